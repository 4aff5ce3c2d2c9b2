// Key routing while the panel is shown: Command shortcuts first (the clipboard view's before the
// panel's own), then the clipboard view's plain keys, the mode keys and the named keys; whatever
// they leave reaches the search field.
#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

#include "answers/QuickLook.h"
#include "answers/QuickLookView.h"
#include "engine/SearchEngine.h"
#include "frontapp/AppNavigation.h"
#include "platform/x11/Pasteboard.h"
#include "shell/AppDelegate.h"
#include "ui/BrevaneTextField.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"

namespace {
constexpr uint32_t kReturn = 36, kEnter = 76, kTab = 48, kSpace = 49, kEscape = 53;
constexpr uint32_t kRight = 124, kDown = 125, kUp = 126;
// A key the shortcut table has no code for.
constexpr uint32_t kUnknownKey = 0xFFFF;

// Sets a flag for the duration of a call (menus that must not hide the panel while open).
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

AppDelegate::PanelKey panelKeyFrom(const QKeyEvent* event) {
  AppDelegate::PanelKey key;
  const int qt = event->key();
  if (qt == Qt::Key_Enter) {
    key.keyCode = kEnter;
  } else {
    key.keyCode = HotKeySpec::keyCodeForQtKey(qt).value_or(kUnknownKey);
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  // On this desktop the Control key plays the part of Command in a program's own shortcuts;
  // Super counts too.
  key.command = mods & (Qt::ControlModifier | Qt::MetaModifier);
  key.option = mods & Qt::AltModifier;
  key.shift = (mods & Qt::ShiftModifier) || qt == Qt::Key_Backtab;
  // The characters of the key without modifiers, lower-cased.
  if (qt >= Qt::Key_A && qt <= Qt::Key_Z) {
    key.characters = QChar(u'a' + (qt - Qt::Key_A));
  } else if (qt == Qt::Key_Return || qt == Qt::Key_Enter) {
    key.characters = QStringLiteral("\r");
  } else if (qt == Qt::Key_Tab || qt == Qt::Key_Backtab) {
    key.characters = QStringLiteral("\t");
  } else if (qt == Qt::Key_Escape) {
    key.characters = QStringLiteral("\x1b");
  } else if (qt >= 0x20 && qt < 0x7f) {
    key.characters = QChar(char16_t(qt)).toLower();
  } else if (key.command && qt == Qt::Key_Backspace) {
    key.characters = QString(QChar(0x7f));  // the delete character, as the clipboard view's Command+Delete expects
  } else if (!key.command) {
    key.characters = event->text().toLower();
  }
  return key;
}

// The local key monitor: watches the panel's window and nothing else.
class KeyMonitor : public QObject {
 public:
  KeyMonitor(AppDelegate* delegate, QWindow* window) : QObject(delegate), delegate_(delegate), window_(window) {
    window_->installEventFilter(this);
  }
  ~KeyMonitor() override {
    if (window_) window_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || watched != window_) return false;
    if (!delegate_) return false;
    return delegate_->routePanelKey(panelKeyFrom(static_cast<QKeyEvent*>(event)));
  }

 private:
  QPointer<AppDelegate> delegate_;
  QPointer<QWindow> window_;
};

bool sendToFocus(const char* action) {
  QWidget* focus = QApplication::focusWidget();
  return focus && QMetaObject::invokeMethod(focus, action);
}
}  // namespace

void AppDelegate::installMonitors() {
  removeMonitors();
  if (!panel_) return;
  panel_->winId();  // the native window exists from here on
  if (QWindow* window = panel_->windowHandle()) keyMonitor_ = new KeyMonitor(this, window);
}

void AppDelegate::removeMonitors() {
  delete keyMonitor_;
  keyMonitor_ = nullptr;
}

bool AppDelegate::routePanelKey(const PanelKey& key) {
  switch (handleCommandKey(key)) {
    case CommandKeyOutcome::consumed:
      return true;
    case CommandKeyOutcome::passedOn:
      return false;
    case CommandKeyOutcome::notHandled:
      break;
  }
  return handlePlainKey(key.keyCode, key.shift);
}

AppDelegate::CommandKeyOutcome AppDelegate::handleCommandKey(const PanelKey& key) {
  if (!key.command) return CommandKeyOutcome::notHandled;
  const QString& c = key.characters;

  if (clipboardCommandKey) {
    if (const std::optional<bool> handled = clipboardCommandKey(c, *engine))
      return *handled ? CommandKeyOutcome::consumed : CommandKeyOutcome::passedOn;
  }
  PanelContentView* content = panel_ ? panel_->content() : nullptr;
  if (!key.option && content && !c.isEmpty()) {
    bool handled = false;
    {
      FlagScope menus(isShowingActionsMenu);
      handled = content->handleChatShortcut(c.front(), key.shift);
    }
    if (handled) {
      content->focusSearchField();
      return CommandKeyOutcome::consumed;
    }
  }

  if (c == u"\r" || key.keyCode == kReturn) {
    runKey(key.shift ? ResultAction::openContainingFolder : ResultAction::revealInFinder);
    return CommandKeyOutcome::consumed;
  }
  if (c == u",") {
    openSettings();
    return CommandKeyOutcome::consumed;
  }
  if (c == u"k") {
    {
      FlagScope menus(isShowingActionsMenu);
      if (content) content->showActionsMenu(false);
    }
    if (content) content->focusSearchField();
    return CommandKeyOutcome::consumed;
  }
  if (c == u"y") {
    runKey(ResultAction::preview);
    return CommandKeyOutcome::consumed;
  }
  if (c == u"a" && key.shift) {
    runKey(ResultAction::askAboutFile);
    return CommandKeyOutcome::consumed;
  }
  if (c == u"c") {
    if (engine->mode() == SearchEngine::Mode::conversation) {
      // Writing replaces the whole contents: the clipboard is never empty in between.
      const QList<SearchEngine::Turn>& turns = engine->transcript();
      Pasteboards::general().setString(turns.isEmpty() ? QString() : turns.last().answer);
    } else if (key.shift) {
      runKey(ResultAction::copyPath);
    } else if (key.option) {
      runKey(ResultAction::copyName);
    } else if (content && content->searchField()->hasSelectedText()) {
      // The query's selected text goes to the clipboard in use.
      Pasteboards::general().setString(content->searchField()->selectedText());
    } else {
      runKey(ResultAction::copyFile);
    }
    return CommandKeyOutcome::consumed;
  }
  static const std::pair<QStringView, const char*> kEditing[] = {
      {u"a", "selectAll"}, {u"v", "paste"}, {u"x", "cut"}, {u"z", "undo"}};
  for (const auto& [character, action] : kEditing) {
    if (c == character) return sendToFocus(action) ? CommandKeyOutcome::consumed : CommandKeyOutcome::passedOn;
  }
  return CommandKeyOutcome::notHandled;
}

bool AppDelegate::handlePlainKey(uint32_t keyCode, bool shift) {
  // An open preview is looked at, not typed into: Space or Escape closes it, and the panel stays.
  if ((keyCode == kSpace || keyCode == kEscape) && QuickLookView::closeShared()) {
    // The line that said what the preview showed goes with it.
    if (engine && engine->status().startsWith(QStringLiteral("previewing "))) engine->setStatus(QString());
    return true;
  }
  SearchEngine* current = SearchEngine::current();
  if (current && panel_ && current->clipboardBrowse()) {
    if (keyCode == kSpace && current->spaceOpensQuickLook(panel_->content()->searchField()->text())) {
      run(ResultAction::preview);
      return true;
    }
    if (keyCode == kEscape && current->cancelNamingCollection()) return true;
  }
  // Space previews the selected file when it cannot be part of the query: in an empty field, or
  // as a second space after the words.
  if (keyCode == kSpace && current && panel_ && !current->clipboardBrowse() &&
      current->mode() == SearchEngine::Mode::search) {
    const QString field = panel_->content()->searchField()->text();
    const std::optional<SearchResult> row = current->selectedResult();
    if ((field.isEmpty() || field.endsWith(u' ')) && row && row->path &&
        (row->kind == ResultKind::file || row->kind == ResultKind::folder) && QuickLook::canPreview(*row->path)) {
      run(ResultAction::preview);
      return true;
    }
  }
  if (handleModeKey(keyCode, shift)) return true;
  return handleNamedKey(keyCode);
}

bool AppDelegate::handleModeKey(uint32_t keyCode, bool shift) {
  SearchEngine* current = SearchEngine::current();
  if (!current || !panel_) return false;
  PanelContentView* content = panel_->content();
  if (keyCode == kEscape) {
    const auto& scopeActive = current->services().navigationScopeActive;
    if (scopeActive && scopeActive()) return false;
    if (current->mode() == SearchEngine::Mode::conversation || current->panelMode() == PanelMode::everything)
      return false;
    current->switchMode(PanelMode::everything, content->searchField()->text());
    content->focusSearchField();
    return true;
  }
  if (keyCode == kTab) {
    const QList<PanelMode>& modes = PanelModes::allCases();
    const qsizetype found = modes.indexOf(current->panelMode());
    const qsizetype at = found < 0 ? 0 : found;
    const qsizetype next = (at + (shift ? modes.size() - 1 : 1)) % modes.size();
    current->switchMode(modes.at(next), content->searchField()->text());
    content->focusSearchField();
    return true;
  }
  return false;
}

bool AppDelegate::handleNamedKey(uint32_t keyCode) {
  const bool conversation = engine->mode() == SearchEngine::Mode::conversation;
  PanelContentView* content = panel_ ? panel_->content() : nullptr;
  switch (keyCode) {
    case kReturn:
    case kEnter:
      if (!conversation) {
        run(ResultAction::open);
      } else if (content && engine->askFollowUp(content->searchField()->text())) {
        content->searchField()->setText(QString());
      }
      return true;
    case kEscape:
      if (conversation) {
        engine->exitConversation();
        if (content) {
          content->searchField()->setText(QString());
          content->focusSearchField();
        }
      } else if (AppNavigation& navigation = AppNavigation::shared(); navigation.scope && navigation.openedFromList) {
        // A scope entered from a row goes back to the ordinary results; one entered by a shortcut
        // ends with the panel.
        navigation.leave();
        engine->update(QString());
      } else {
        hide(true);
      }
      return true;
    case kRight:
      if (!conversation && engine->selectedResult() && content && content->isCaretAtEndOfQuery()) {
        {
          FlagScope menus(isShowingActionsMenu);
          content->showActionsMenu(true);
        }
        content->focusSearchField();
        return true;
      }
      return false;
    case kDown:
    case kUp:
      if (conversation) return false;
      engine->moveSelection(keyCode == kDown ? 1 : -1);
      return true;
    default:
      return false;
  }
}
