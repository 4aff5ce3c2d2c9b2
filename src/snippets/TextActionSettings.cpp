/*
 * Keeps one process-wide copy of the text action settings, filled from a JSON file the first time
 * it is asked for. Later reads are answered from that copy; a change replaces it at once and
 * queues the encoded file on a serial queue, so writes land in the order of the changes. The first
 * read also decides whether changes are written at all. The copy has no lock, so reads and changes
 * belong on one thread.
 */
#include "snippets/TextActionSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/BrevaneLog.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"

namespace {
struct Cache {
  // Empty until the first read; after that it holds a value even when the defaults had to stand
  // in, so the file is not tried again at each call.
  std::optional<TextActionSettings> settings;
  // The file is there but could neither be read nor set aside: it is never written over.
  bool loadFailed = false;
};

Cache& cache() {
  static Cache value;
  return value;
}

SerialQueue& io() {
  // Made on first use and never deleted; the exit hook flushes it so that writes still queued run
  // before the program ends.
  static SerialQueue* queue = [] {
    auto* made = new SerialQueue(QStringLiteral("brevane.text-actions.io"));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *queue;
}

QString file() { return PrivateStore::url(QStringLiteral("text-actions.json")); }
}  // namespace

std::optional<TextActionSettings> TextActionSettings::decode(const QByteArray& bytes, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<TextActionSettings> {
    if (error) *error = why;
    return std::nullopt;
  };
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
  if (parse.error != QJsonParseError::NoError) return fail(parse.errorString());
  if (!document.isObject()) return fail(QStringLiteral("the file does not hold an object"));
  const QJsonObject object = document.object();
  TextActionSettings out;
  for (const auto& [key, field] : {std::pair{"aiCommandShortcut", &out.aiCommandShortcut},
                                   std::pair{"expansionPrefix", &out.expansionPrefix}}) {
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing member keeps the default `out` was built with, so `{}` decodes to the defaults. A
    // null member is present but no string, so it fails the whole decode.
    if (value.isUndefined()) continue;
    if (!value.isString()) return fail(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    *field = value.toString();
  }
  const QJsonValue expand = object.value(QLatin1String("expandWhileTyping"));
  if (!expand.isUndefined()) {
    if (!expand.isBool()) return fail(QStringLiteral("\"expandWhileTyping\" is not a boolean"));
    out.expandWhileTyping = expand.toBool();
  }
  return out;
}

QByteArray TextActionSettings::encode(const TextActionSettings& settings) {
  const QJsonObject object{{QStringLiteral("aiCommandShortcut"), settings.aiCommandShortcut},
                           {QStringLiteral("expandWhileTyping"), settings.expandWhileTyping},
                           {QStringLiteral("expansionPrefix"), settings.expansionPrefix}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TextActionSettings TextActionSettings::current() {
  Cache& c = cache();
  if (c.settings) return *c.settings;
  std::optional<TextActionSettings> decoded;
  const PrivateStore::Load outcome = PrivateStore::load(file(), [&](const QByteArray& bytes) {
    decoded = decode(bytes);
    return decoded.has_value();
  });
  c.settings = outcome == PrivateStore::Load::Loaded ? *decoded : TextActionSettings{};
  // Every outcome but `Loaded` gives the defaults, yet only `Failed` blocks writing: after a
  // missing file the next change may create one.
  c.loadFailed = outcome == PrivateStore::Load::Failed;
  return *c.settings;
}

void TextActionSettings::setCurrent(const TextActionSettings& settings) {
  current();  // the first read decides whether the file may be written
  Cache& c = cache();
  c.settings = settings;
  if (c.loadFailed) {
    BrevaneLog::trace(QStringLiteral("text actions: settings kept in memory only; the unreadable file is left alone"));
    return;
  }
  // The bytes are encoded here, before queuing, so a later change cannot alter what this write
  // stores.
  io().async([bytes = encode(settings), path = file()] {
    if (!PrivateStore::write(bytes, path)) BrevaneLog::trace(QStringLiteral("text actions: the settings could not be written"));
  });
}

void TextActionSettings::flush() { io().flush(); }

void TextActionSettings::forgetForTesting() {
  // Queued writes must finish first, or the next read could find an older file.
  flush();
  cache() = Cache{};
}
