/*
 * Keeps the one file to preview and asks the installed panel to reload it, with each outcome
 * returned from show as a sentence.
 */
#include "answers/QuickLook.h"

#include <QDir>
#include <QFileInfo>

#include "foundation/Testing.h"

namespace {
std::function<QuickLook::Panel*()>& panelProvider() {
  static std::function<QuickLook::Panel*()> provider;
  return provider;
}

// cleanPath drops a trailing slash; the file name of "/a/b/" would otherwise be empty.
QString lastComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }
}  // namespace

QuickLook& QuickLook::shared() {
  static QuickLook instance;
  return instance;
}

bool QuickLook::canPreview(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && !info.isDir() && !path.endsWith(QStringLiteral(".app"));
}

QString QuickLook::show(const QString& path) {
  const QString name = lastComponent(path);
  if (!canPreview(path)) return QStringLiteral("There is nothing to preview for ") + name + u'.';
  // Set before reload, which can read the item back through previewItem; a refused path leaves the
  // earlier item in place.
  url_ = QFileInfo(path).absoluteFilePath();
  if (Testing::isHeadless()) return QStringLiteral("would preview ") + name;
  Panel* panel = panelProvider() ? panelProvider()() : nullptr;
  if (!panel) return QStringLiteral("The preview panel is unavailable.");
  panel->reload(*this);
  return QStringLiteral("previewing ") + name;
}

std::optional<QString> QuickLook::previewItem(int) const { return url_; }

void QuickLook::setSharedPanel(std::function<Panel*()> provider) { panelProvider() = std::move(provider); }
