/*
 * Gives the program its desktop shell: a main menu, an About box, a record of the last other
 * application in front, and a way to hand the keyboard back once no window here needs it. One
 * shared object holds that record and the menu bar; start() and installMainMenu() each take effect
 * once, and later calls return early. Menu items act on the focused widget, on the active window,
 * through a posted notification or through the callbacks given at installation. The describe
 * functions turn the live menus into plain text, and MenuBarReport does the same for the tray item
 * it reaches through AppDelegate. In headless or controlled runs the About box and the website are
 * only logged, and focus is not handed back.
 */
#include "shell/AppShell.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/dbus/ApplicationMenu.h"
#include "platform/PlatformWords.h"
#include "shell/AppDelegate.h"
#include "ui/ResultIcons.h"
#include "ui/TextPasting.h"
#include "shell/StatusItem.h"

namespace {
// Sends an editing action to whatever field has the keyboard, as the standard items do.
void sendToFocus(const char* slot) {
  // The slot is looked up by name at run time, so one helper serves every kind of text field. With
  // no focus widget, or one that lacks the slot, the menu item does nothing.
  QWidget* focus = QApplication::focusWidget();
  if (focus) QMetaObject::invokeMethod(focus, slot);
}

// An empty key leaves the item without a shortcut, and an empty action gives an item that does
// nothing when triggered. The item is returned so that the caller can go on to change it, for
// instance to switch it off.
QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& key, std::function<void()> action) {
  QAction* item = menu->addAction(title);
  if (!key.isEmpty()) item->setShortcut(key);
  // The item is also the connection's context object, so the stored action lives exactly as long
  // as the item does.
  QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] {
    if (action) action();
  });
  return item;
}

// Both texts must stay plain, without markup: the About box escapes them for HTML, while the
// plain-text credits use them as they stand.
const QString kAcknowledgements = QStringLiteral(
    "Brevane is built with Qt, used under the GNU Lesser General Public License version 3, and the X C "
    "Binding (xcb) libraries, used under the MIT licence. The animated orb and every symbol are drawn by "
    "Brevane itself.");
const QString kDescription =
    QStringLiteral("Brevane opens apps, files, clipboard history and answers from a few keystrokes.");
}  // namespace

AppShell::AppShell() = default;
AppShell::~AppShell() = default;

AppShell& AppShell::shared() {
  // Allocated once and never deleted, so the reference stays valid even while other statics are
  // being destroyed at exit. The destructor therefore never runs for this instance, and the menu
  // bar it owns lives until the process ends.
  static AppShell* instance = new AppShell();
  return *instance;
}

QString AppShell::website() {
  static const QString address = QStringLiteral("https://brevane.mirelquist.com");
  return address;
}

QIcon AppShell::icon() {
  static const QIcon image = [] {
    // The resources have to be registered before the path below is read, otherwise the icon would
    // come out empty and the static would keep it that way.
    ResultIcons::ensureResources();
    return QIcon(QStringLiteral(":/brevane.png"));
  }();
  return image;
}

void AppShell::start() {
  RunningApplications& workspace = RunningApplications::shared();
  // A second call must stop here, or every activation would be delivered to one more observer.
  if (observed_ == &workspace) return;
  observed_ = &workspace;
  const qint64 self = RunningApplications::thisProcessIdentifier();
  workspace.observeActivations([this, self](const RunningApplication& application) {
    // Activations of this process are skipped, so the record still names the program the user came
    // from after one of our own windows comes forward.
    if (application.processIdentifier != self) lastOtherApplication_ = application;
  });
  // The observer reports changes, so the application already in front is recorded by hand. When
  // this process is in front the record is left alone; when nothing is, it becomes empty.
  const std::optional<RunningApplication> front = workspace.frontmostApplication();
  if (!front || front->processIdentifier != self) lastOtherApplication_ = front;
}

void AppShell::installMainMenu(QObject* settingsTarget, std::function<void()> settingsAction) {
  // The first installation wins: a later call with another target or action changes nothing.
  if (mainMenu_) return;
  auto bar = std::make_unique<QMenuBar>();
  // The menu can outlive the target, so it is held weakly, and "Check for Updates" does nothing
  // once the target is gone. The settings action has no such guard: whatever it captures must live
  // as long as the menu.
  QPointer<QObject> target(settingsTarget);

  // On this desktop Control plays the part of Command in the program's own shortcuts.
  QMenu* app = bar->addMenu(QStringLiteral("Brevane"));
  addItem(app, QStringLiteral("About Brevane"), {}, [] { AppShell::shared().showAbout(); });
  addItem(app, QStringLiteral("Check for Updates\u2026"), {}, [target] {
    // Called by name, so the target's method must keep this exact name and stay invokable; a
    // rename would still compile and fail only at run time.
    if (target) QMetaObject::invokeMethod(target, "menuCheckForUpdates");
  });
  app->addSeparator();
  addItem(app, QStringLiteral("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma), std::move(settingsAction));
  app->addSeparator();
  QAction* services = app->addAction(QStringLiteral("Services"));
  // setMenu() does not take ownership, which is why the bar is made the submenu's parent. The
  // submenu is left empty here.
  services->setMenu(new QMenu(QStringLiteral("Services"), bar.get()));
  app->addSeparator();
  addItem(app, QStringLiteral("Hide Brevane"), QKeySequence(Qt::CTRL | Qt::Key_H), [] {
    // Hiding the program: the panel goes through its own hiding, other windows simply hide.
    Notifications::shared().post(NotificationNames::dismiss);
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && !(window->windowFlags() & Qt::Popup)) window->hide();
  });
  // The desktop offers no way to hide or show other applications' windows: the items stay for
  // the menu's shape and are switched off.
  addItem(app, QStringLiteral("Hide Others"), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H), {})->setEnabled(false);
  addItem(app, QStringLiteral("Show All"), {}, {})->setEnabled(false);
  app->addSeparator();
  addItem(app, QStringLiteral("Quit Brevane"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QCoreApplication::quit(); });

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  addItem(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [] { sendToFocus("undo"); });
  addItem(edit, QStringLiteral("Redo"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z), [] { sendToFocus("redo"); });
  edit->addSeparator();
  addItem(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocus("cut"); });
  addItem(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [] { sendToFocus("copy"); });
  addItem(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [] {
    if (QWidget* focus = QApplication::focusWidget()) TextPasting::pasteClipboard(focus);
  });
  addItem(edit, QStringLiteral("Delete"), {}, [] { sendToFocus("del"); });
  addItem(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), [] { sendToFocus("selectAll"); });

  QMenu* window = bar->addMenu(QStringLiteral("Window"));
  addItem(window, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [] {
    if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
  });
  addItem(window, QStringLiteral("Zoom"), {}, [] {
    if (QWidget* w = QApplication::activeWindow()) w->isMaximized() ? w->showNormal() : w->showMaximized();
  });
  addItem(window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
    if (QWidget* w = QApplication::activeWindow()) w->close();
  });
  window->addSeparator();
  addItem(window, QStringLiteral("Bring All to Front"), {}, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->raise();
  });

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  addItem(help, QStringLiteral("Brevane Website"), {}, [] { AppShell::shared().openWebsite(); });

  // Ownership moves to the member before the raw pointer is handed out, so the bar does not die
  // with this function. The filled member is also what the check at the top tests.
  mainMenu_ = std::move(bar);
  ApplicationMenu::set(mainMenu_.get());
}

void AppShell::returnFocusIfStranded(const std::optional<RunningApplication>& application) {
  if (Testing::isHeadless() || Testing::controlEnabled()) return;
  // The check runs 600 ms later and judges the state at that moment, so a window or program that
  // appears in between counts. The application is captured by value because the caller's reference
  // may be gone by then.
  QTimer::singleShot(600, this, [this, application] { checkStrandedFocus(application); });
}

// Goes through the reasons to leave the keyboard where it is, and the first that holds ends the
// check. Only when none does is focus given away: to the given application if it still runs,
// otherwise by hiding this process.
void AppShell::checkStrandedFocus(const std::optional<RunningApplication>& application) {
  RunningApplications& workspace = RunningApplications::shared();
  if (!workspace.thisProcessIsActive()) {
    BrevaneLog::trace(QStringLiteral("focus: another program has the keyboard; nothing to give back"));
    return;
  }
  // The hook is optional and counts as "not open" when unset; calling an empty std::function would
  // throw.
  if (samplerOpen_ && samplerOpen_()) {
    BrevaneLog::trace(QStringLiteral("focus: the colour sampler keeps the keyboard"));
    return;
  }
  // A window of the program the user can still type in keeps the focus here.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // A fully transparent window still reports itself visible, but the user cannot see it to type
    // in it, so it does not hold the focus.
    if (!window->isVisible() || window->windowOpacity() <= 0) continue;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) continue;
    // Windows shown without activation do not ask for the keyboard, so they are no reason to keep
    // it.
    if (window->testAttribute(Qt::WA_ShowWithoutActivating)) continue;
    BrevaneLog::trace(QStringLiteral("focus: a window of ours keeps the keyboard"));
    return;
  }
  // This has to come before the previous program is activated, which could otherwise take the
  // keyboard from the one just starting.
  if (workspace.anyApplicationLaunching()) {
    BrevaneLog::trace(QStringLiteral("focus: an application is starting; it will take the keyboard"));
    return;
  }
  if (application && !workspace.isTerminated(*application)) {
    BrevaneLog::trace(QStringLiteral("focus: given back to the program of before"));
    workspace.activate(*application);
    return;
  }
  BrevaneLog::trace(QStringLiteral("focus: given to the topmost window of another program"));
  workspace.hideThisProcess();
}

// Writes the item's shortcut as symbols, in the fixed order Control, Option, Shift, Command, then
// the key. Redo, set as Shift+Ctrl+Z, gives "⇧⌘Z". Nothing is returned for a null item or one
// without a shortcut.
std::optional<QString> AppShell::shortcut(const QAction* item) {
  if (!item) return std::nullopt;
  const QKeySequence sequence = item->shortcut();
  if (sequence.isEmpty()) return std::nullopt;
  // Only the first combination is read; further steps of a multi-step shortcut would be left out.
  const QKeyCombination combination = sequence[0];
  const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
  QString text;
  // Control stands for Command here, and Meta for the Control key.
  if (mods & Qt::MetaModifier) text += u'\u2303';
  if (mods & Qt::AltModifier) text += u'\u2325';
  if (mods & Qt::ShiftModifier) text += u'\u21e7';
  if (mods & Qt::ControlModifier) text += u'\u2318';
  text += QKeySequence(combination.key()).toString(QKeySequence::PortableText).toUpper();
  return text;
}

QString AppShell::describeMainMenu() const {
  if (!mainMenu_) return QStringLiteral("no main menu");
  QStringList menus;
  // Top-level entries without a submenu are skipped, and each menu's own title becomes the prefix
  // of its lines.
  for (const QAction* top : mainMenu_->actions())
    if (const QMenu* submenu = top->menu()) menus << describe(submenu, submenu->title());
  return menus.join(u'\n');
}

// Gives one line per visible item, such as "Edit > Undo" followed by two spaces and its keys.
// Disabled items are listed like the others, and submenus are not entered, so Services appears as
// a single line. A null menu gives the prefix and ": none".
QString AppShell::describe(const QMenu* menu, const QString& prefix) {
  if (!menu) return prefix + QStringLiteral(": none");
  QStringList lines;
  for (const QAction* item : menu->actions()) {
    if (item->isSeparator() || !item->isVisible()) continue;
    QString line = prefix + QStringLiteral(" > ") + item->text();
    // The menus draw their keys in this desktop's words; the report says what they draw.
    if (const auto keys = shortcut(item)) line += QStringLiteral("  ") + PlatformWords::keys(*keys);
    lines << line;
  }
  return lines.join(u'\n');
}

QString AppShell::aboutCredits() {
  const QString host = QUrl(website()).host();
  // All four values go into one arg() call, so a percent sign inside one of them is not taken for
  // a placeholder. Each is escaped first because the label renders the result as HTML.
  return QStringLiteral(
             "<div align=\"center\" style=\"font-size:11pt; color:palette(mid);\">%1<br/></div>"
             "<div align=\"center\" style=\"font-size:11pt;\"><a href=\"%2\">%3</a></div>"
             "<div align=\"left\" style=\"font-size:11pt; font-weight:600;\"><br/><br/>Acknowledgements<br/></div>"
             "<div align=\"left\" style=\"font-size:10pt; color:palette(mid);\"><br/>%4<br/></div>")
      .arg(kDescription.toHtmlEscaped(), website().toHtmlEscaped(), host.toHtmlEscaped(),
           kAcknowledgements.toHtmlEscaped());
}

QString AppShell::aboutCreditsPlainText() {
  return kDescription + u'\n' + QUrl(website()).host() + QStringLiteral("\n\nAcknowledgements\n") + u'\n' +
         kAcknowledgements + u'\n';
}

void AppShell::showAbout() {
  if (Testing::isHeadless() || Testing::controlEnabled()) {
    BrevaneLog::trace(QStringLiteral("would show the About box"));
    return;
  }
  // One About box at a time, brought to the front when asked again.
  static QPointer<QDialog> box;
  if (!box) {
    box = new QDialog(nullptr, Qt::Dialog);
    // The box has no parent, so closing it is what frees it. The static QPointer then reads null,
    // and the next request builds a new box instead of touching a deleted one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About Brevane"));
    auto* layout = new QVBoxLayout(box);
    auto* picture = new QLabel(box);
    picture->setPixmap(icon().pixmap(96, 96));
    picture->setAlignment(Qt::AlignHCenter);
    auto* name = new QLabel(QStringLiteral("<b style=\"font-size:15pt\">Brevane</b><br/>Version %1<br/>%2")
                                .arg(BrevaneSettings::version().toHtmlEscaped(),
                                     BrevaneSettings::copyright().toHtmlEscaped()),
                            box);
    name->setAlignment(Qt::AlignHCenter);
    auto* credits = new QLabel(aboutCredits(), box);
    credits->setWordWrap(true);
    credits->setOpenExternalLinks(true);
    // These flags let the user select the text and follow the link by mouse or keyboard; without
    // link access, opening external links would have no effect.
    credits->setTextInteractionFlags(Qt::TextBrowserInteraction);
    credits->setFixedWidth(320);
    auto* close = new QPushButton(QStringLiteral("OK"), box);
    QObject::connect(close, &QPushButton::clicked, box, &QDialog::accept);
    layout->addWidget(picture);
    layout->addWidget(name);
    layout->addWidget(credits);
    layout->addWidget(close, 0, Qt::AlignRight);
  }
  // Runs for a new box and an existing one alike, so asking again brings the open box forward.
  box->show();
  box->raise();
  box->activateWindow();
}

void AppShell::openWebsite() {
  if (Testing::isHeadless() || Testing::controlEnabled()) {
    BrevaneLog::trace(QStringLiteral("would open ") + website());
    return;
  }
  QDesktopServices::openUrl(QUrl(website()));
}

namespace MenuBarReport {
QString describe() {
  AppDelegate* delegate = AppDelegate::current();
  StatusItem* item = delegate ? delegate->statusItem() : nullptr;
  // Covers both a delegate that is not set yet and one that has no status item.
  if (!item) return QStringLiteral("no menu bar item");
  // What the menu shows once opened, which brings its lines up to date.
  item->refreshLines();
  const bool headless = Testing::isHeadless();
  QStringList lines;
  // A headless run reports the user's setting instead of the real state, because the icon is kept
  // off the screen there; the extra line below says so.
  const bool visible = headless ? BrevaneSettings::shared().showMenuBarIcon() : item->isVisible();
  lines << QStringLiteral("visible: ") + Text::boolean(visible);
  if (headless) lines << QStringLiteral("onScreen: false, hidden during checks");
  lines << QStringLiteral("hasIcon: ") + Text::boolean(item->hasIcon());
  // Separators are left out, but hidden items are not filtered, unlike in the main menu's report.
  for (const QAction* action : item->menu()->actions())
    if (!action->isSeparator()) lines << QStringLiteral("item: ") + action->text();
  return lines.join(u'\n');
}
}  // namespace MenuBarReport
