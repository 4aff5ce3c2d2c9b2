/*
 * Keeps the clipboard preferences as a compact JSON object in PrivateStore and turns the
 * screenshot watcher on or off to match. The first call of preferences() loads the file into one
 * heap object that later calls share, so a change made through the returned reference is seen by
 * every later caller but reaches the file only through save(). setSaveScreenshots() shows the
 * order to follow: change, save, apply.
 */
#include "clipboard/VisualClipboard.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "clipboard/ScreenshotWatcher.h"
#include "foundation/PrivateStore.h"

namespace {
QString file() { return PrivateStore::url(QStringLiteral("clipboard-visual.json")); }
}  // namespace

QByteArray VisualClipboardPreferences::encode() const {
  QJsonObject o;
  // An unset shortcut leaves the key out while an empty one is written as "", so decode() can tell
  // the two apart.
  if (shortcut) o.insert(QStringLiteral("shortcut"), *shortcut);
  o.insert(QStringLiteral("saveScreenshots"), saveScreenshots);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<VisualClipboardPreferences> VisualClipboardPreferences::decode(const QByteArray& bytes) {
  const QJsonDocument document = QJsonDocument::fromJson(bytes);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject o = document.object();
  VisualClipboardPreferences out;
  const QJsonValue shortcut = o.value(QStringLiteral("shortcut"));
  const QJsonValue screenshots = o.value(QStringLiteral("saveScreenshots"));
  // A missing or null field keeps its default, but a wrong type rejects the whole object:
  // {"saveScreenshots":1} gives nullopt even beside a valid shortcut.
  if ((!shortcut.isUndefined() && !shortcut.isNull() && !shortcut.isString()) ||
      (!screenshots.isUndefined() && !screenshots.isNull() && !screenshots.isBool()))
    return std::nullopt;
  if (shortcut.isString()) out.shortcut = shortcut.toString();
  if (screenshots.isBool()) out.saveScreenshots = screenshots.toBool();
  return out;
}

void VisualClipboardPreferences::save() const { PrivateStore::write(encode(), file()); }

namespace VisualClipboard {
VisualClipboardPreferences& preferences() {
  static VisualClipboardPreferences* loaded = [] {
    auto* made = new VisualClipboardPreferences;
    PrivateStore::load(file(), [made](const QByteArray& bytes) {
      const auto decoded = VisualClipboardPreferences::decode(bytes);
      // Bytes that do not decode leave the defaults in place, and the false result reports that to
      // PrivateStore.
      if (decoded) *made = *decoded;
      return decoded.has_value();
    });
    return made;
  }();
  return *loaded;
}

void applyScreenshotSetting() {
  if (preferences().saveScreenshots)
    ScreenshotWatcher::shared().start();
  else
    ScreenshotWatcher::shared().stop();
}

void setSaveScreenshots(bool save) {
  preferences().saveScreenshots = save;
  preferences().save();
  applyScreenshotSetting();
}
}  // namespace VisualClipboard
