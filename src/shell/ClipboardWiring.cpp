// The clipboard view's place in the shell: its global shortcut taken like every other, its
// Command keys in the panel, its actions menu, and its controls in the settings window.
#include <QPointer>

#include "clipboard/ClipboardActions.h"
#include "clipboard/ClipboardActionsMenu.h"
#include "clipboard/ClipboardSettingsView.h"
#include "clipboard/ClipboardShortcut.h"
#include "engine/SearchEngine.h"
#include "ui/SettingsPaneHelper.h"
#include "shell/AppDelegate.h"
#include "shell/PanelContentView.h"

void AppDelegate::startClipboardView() {
  QPointer<AppDelegate> weak(this);
  clipboardCommandKey = [weak](const QString& key, SearchEngine& engine) -> std::optional<bool> {
    if (!weak) return std::nullopt;
    return weak->handleClipboardCommandKey(key, engine);
  };
  PanelContentView::clipboardMenu = [](const SearchResult& row, SearchEngine& engine) -> QMenu* {
    const ClipboardScope scope = engine.clipboardBrowse() ? engine.clipboardBrowse()->scope : ClipboardScope::all();
    return ClipboardActionsMenu::make(row, scope, engine.clipboardHooks());
  };
  SettingsPlugins::installGroup(SettingsPlugins::Group::clipboard, [] { return new ClipboardSettingsView; });
  VisualClipboard::start([weak] {
    if (weak) weak->toggleClipboardView();
  });
}

std::optional<bool> AppDelegate::handleClipboardCommandKey(const QString& key, SearchEngine& engine) {
  const auto& browse = engine.clipboardBrowse();
  if (!browse || browse->namingFor) return std::nullopt;
  if (key == u"[" || key == u"]") {
    engine.cycleClipboardScope(key == u"[");
    return true;
  }
  bool isNumber = false;
  const int number = key.toInt(&isNumber, 10);
  if (isNumber && key.size() == 1 && number >= 1 && number <= 9) {
    if (engine.selectClipboardNumber(number)) run(ResultAction::open);
    return true;
  }
  const std::optional<SearchResult> row = engine.selectedResult();
  if (!row || !row->id.startsWith(QStringLiteral("clip:"))) return std::nullopt;
  const QString itemID = row->id.mid(5);
  const auto item = ClipboardHistory::shared().item(itemID);
  if (!item) return std::nullopt;
  using Kind = ClipboardAction::Kind;
  // The entry's Quick Look, as its actions menu offers it.
  if (key == u"y") {
    run(ResultAction::preview);
    return true;
  }
  if (key == u"p") {
    ClipboardActions::run(ClipboardAction::make(item->pinned ? Kind::unpin : Kind::pin), itemID, engine.clipboardHooks());
    return true;
  }
  if (key == QString(QChar(0x08)) || key == QString(QChar(0x7F))) {
    ClipboardActions::run(ClipboardAction::make(Kind::remove), itemID, engine.clipboardHooks());
    return true;
  }
  return std::nullopt;
}
