#include "frontapp/NavigationTestHost.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <limits>

#include "frontapp/WindowManager.h"
#include "platform/dbus/ApplicationMenu.h"

namespace {
// Set by ensure() and never cleared. It is still null while the constructor runs, so code called
// from there must not rely on existing().
NavigationTestHost* gHost = nullptr;
}

const QStringList NavigationTestHost::windowTitles{QStringLiteral("Navcheck Quarterly Report"),
                                                  QStringLiteral("Navcheck Inbox"),
                                                  QStringLiteral("Navcheck Project Plan"),
                                                  QStringLiteral("Navcheck Travel Notes")};

NeverKeyWindow::NeverKeyWindow(const QString& title)
    // Invisible and frameless, so that the frame a layout writes is the frame read back.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
  setWindowTitle(title);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Opacity zero instead of hiding: isVisible() stays true, and frontWindow and stacking skip
  // windows for which it is false.
  setWindowOpacity(0.0);
}

NavigationTestHost* NavigationTestHost::existing() { return gHost; }

NavigationTestHost& NavigationTestHost::ensure() {
  if (!gHost) gHost = new NavigationTestHost;
  return *gHost;
}

NavigationTestHost::NavigationTestHost() {
  install(buildFirstMenu());
  int offset = 0;
  for (const QString& title : windowTitles) {
    auto* window = new NeverKeyWindow(title);
    // Each window is placed 30 further along and made 30 larger, so no two share a frame: the
    // fourth, at offset 90, is asked to sit at 190, 190 with a size of 410 by 290.
    window->setGeometry(100 + offset, 100 + offset, 320 + offset, 200 + offset);
    window->show();
    windows_ << window;
    // Prepending puts the newest in front: the order starts as Travel Notes, Project Plan, Inbox,
    // Quarterly Report.
    frontToBack_.prepend(window);
    offset += 30;
  }
  // Under the control channel the window layouts move the host's front window.
  WindowManager::shared().ownFrontWindow = []() -> std::optional<WindowManager::OwnWindow> {
    // Looked up at each call, so the window handed out is the one in front at that moment; with no
    // visible window there is none to move.
    NavigationTestHost* host = existing();
    QPointer<NeverKeyWindow> window = host ? host->frontWindow() : nullptr;
    if (!window) return std::nullopt;
    // Both functions hold the QPointer by value: they stay bound to this window when another comes
    // to the front, and after its deletion reading gives an empty rectangle and writing does
    // nothing.
    return WindowManager::OwnWindow{[window] { return window ? window->geometry() : QRect(); },
                                    [window](const QRect& frame) {
                                      if (window) window->setGeometry(frame);
                                    }};
  };
}

NeverKeyWindow* NavigationTestHost::frontWindow() const {
  for (NeverKeyWindow* window : frontToBack_)
    if (window->isVisible()) return window;
  return nullptr;
}

void NavigationTestHost::orderFront(NeverKeyWindow* window) {
  // Only the host's own windows may enter the order list; this also turns away a null pointer.
  if (!windows_.contains(window)) return;
  // Removing before prepending keeps each window in the list once. The show() below matters for a
  // hidden window, which would otherwise lead the list and still be skipped.
  frontToBack_.removeAll(window);
  frontToBack_.prepend(window);
  window->show();
  window->raise();
}

bool NavigationTestHost::orderFront(QObject* window) {
  // Compared by address only, so any object pointer can be passed; the match supplies the typed
  // pointer that the other overload needs.
  for (NeverKeyWindow* candidate : windows_)
    if (candidate == window) {
      orderFront(candidate);
      return true;
    }
  return false;
}

QString NavigationTestHost::describe() const {
  const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  QStringList titles;
  bool anyKey = false, anyVisible = false;
  for (const NeverKeyWindow* window : windows_) {
    titles << window->windowTitle();
    anyKey = anyKey || window->isActiveWindow();
    // Looks at opacity and not at isVisible(), so it stays false as long as the windows keep the
    // opacity their constructor set.
    anyVisible = anyVisible || window->windowOpacity() > 0;
  }
  const NeverKeyWindow* front = frontWindow();
  QStringList lines;
  QStringList menuTitles;
  // Read from whichever bar is current, not from the host's own list, so it shows the effect of
  // install(): with the second bar in place it lists Pages, File, Edit, Format.
  if (const QMenuBar* menu = ApplicationMenu::current())
    for (const QAction* top : menu->actions()) menuTitles << top->text();
  lines << QStringLiteral("hostMenu: ") + (ApplicationMenu::current() ? menuTitles.join(QStringLiteral(", ")) : QStringLiteral("none"));
  lines << QStringLiteral("hostWindows: ") + titles.join(QStringLiteral(", "));
  lines << QStringLiteral("hostFrontWindow: ") + (front ? front->windowTitle() : QStringLiteral("none"));
  lines << QStringLiteral("hostWindowsKey: ") + yes(anyKey);
  lines << QStringLiteral("hostWindowsVisibleAlpha: ") + yes(anyVisible);
  lines << QStringLiteral("hostPressed: ") + (pressed.isEmpty() ? QStringLiteral("none") : pressed.join(QStringLiteral("; ")));
  lines << QStringLiteral("applicationActive: ") + yes(QGuiApplication::applicationState() == Qt::ApplicationActive);
  return lines.join(u'\n');
}

// Counts only the visible windows ahead of this one: when the frontmost is hidden, the next one
// gets 0. Hidden and foreign windows fall through to the largest value and so sort behind the
// visible ones.
qint64 NavigationTestHost::stacking(const NeverKeyWindow* window) const {
  qint64 position = 0;
  for (const NeverKeyWindow* w : frontToBack_) {
    if (!w->isVisible()) continue;
    if (w == window) return position;
    ++position;
  }
  return std::numeric_limits<qint64>::max();
}

QList<std::shared_ptr<AppKitWindow>> NavigationTestHost::snapshot() const {
  QList<std::shared_ptr<AppKitWindow>> out;
  for (NeverKeyWindow* window : windows_) {
    // A new entry on each call: the title, minimized state and position are those of this moment
    // and do not follow later changes.
    auto entry = std::make_shared<AppKitWindow>();
    entry->title = window->windowTitle();
    entry->minimized = window->isMinimized();
    entry->standard = true;  // every host window stands for a titled window
    entry->stacking = stacking(window);
    entry->window = window;
    out << entry;
  }
  return out;
}

void NavigationTestHost::usePagesMenu() { install(buildPagesMenu()); }

void NavigationTestHost::install(std::unique_ptr<QMenuBar> menu) {
  std::shared_ptr<QMenuBar> kept(std::move(menu));
  // ApplicationMenu gets only a raw pointer, so this list is what keeps the bar alive; replaced
  // bars stay in it as well.
  menus_ << kept;
  ApplicationMenu::set(kept.get());
}

void NavigationTestHost::addCommand(QMenu* menu, const QStringList& path, const QString& title, const QKeySequence& key,
                                    bool enabled) {
  QAction* item = menu->addAction(title);
  item->setShortcut(key);
  // The fake menus are never on screen: their keys must not fire in the program's own windows.
  item->setShortcutContext(Qt::WidgetShortcut);
  // Triggering a disabled QAction emits nothing, so a press of such a command is not recorded.
  item->setEnabled(enabled);
  // The path is passed in, not read from the menus, so callers must keep it in step with the
  // nesting. Bigger, for example, is recorded as Format › Font › Size › Bigger.
  const QString recorded = (path + QStringList{title}).join(QStringLiteral(" \u203a "));
  QObject::connect(item, &QAction::triggered, [this, recorded] { pressed << recorded; });
}

namespace {
// A submenu whose title is that of the item holding it.
QMenu* submenu(QMenu* parent, const QString& title, bool enabled = true) {
  QMenu* menu = parent->addMenu(title);
  // Disables only the item that opens the submenu; the commands inside keep their own enabled
  // state.
  menu->menuAction()->setEnabled(enabled);
  return menu;
}
// The modifiers of the fake key equivalents: Command is Super here, as the menu reader reads it.
constexpr auto kCommand = Qt::META;
constexpr auto kOption = Qt::ALT;
constexpr auto kControl = Qt::CTRL;
constexpr auto kShift = Qt::SHIFT;
}  // namespace

std::unique_ptr<QMenuBar> NavigationTestHost::buildFirstMenu() {
  auto bar = std::make_unique<QMenuBar>();
  bar->setWindowTitle(QStringLiteral("Main"));
  const QString host = QStringLiteral("Navcheck Host");
  QMenu* app = bar->addMenu(host);
  addCommand(app, {host}, QStringLiteral("About Navcheck Host"), {});
  app->addSeparator();
  addCommand(app, {host}, QStringLiteral("Hide Navcheck Host"), QKeySequence(kCommand | Qt::Key_H));

  const QString file = QStringLiteral("File");
  QMenu* fileMenu = bar->addMenu(file);
  addCommand(fileMenu, {file}, QStringLiteral("New Note"), QKeySequence(kCommand | Qt::Key_N));
  QMenu* recent = submenu(fileMenu, QStringLiteral("Open Recent"));
  const QStringList recentPath{file, QStringLiteral("Open Recent")};
  addCommand(recent, recentPath, QStringLiteral("Notes from Monday"), {});
  addCommand(recent, recentPath, QStringLiteral("Notes from Tuesday"), {}, false);
  fileMenu->addSeparator();
  addCommand(fileMenu, {file}, QStringLiteral("Export as PDF\u2026"), QKeySequence(kShift | kCommand | Qt::Key_E));
  addCommand(fileMenu, {file}, QStringLiteral("Print Navcheck\u2026"), QKeySequence(kCommand | Qt::Key_P), false);

  const QString format = QStringLiteral("Format");
  QMenu* formatMenu = bar->addMenu(format);
  QMenu* font = submenu(formatMenu, QStringLiteral("Font"));
  const QStringList fontPath{format, QStringLiteral("Font")};
  addCommand(font, fontPath, QStringLiteral("Bold"), QKeySequence(kCommand | Qt::Key_B));
  addCommand(font, fontPath, QStringLiteral("Italic"), QKeySequence(kCommand | Qt::Key_I));
  addCommand(font, fontPath, QStringLiteral("Underline"), QKeySequence(kCommand | Qt::Key_U), false);
  QMenu* size = submenu(font, QStringLiteral("Size"));
  const QStringList sizePath = fontPath + QStringList{QStringLiteral("Size")};
  addCommand(size, sizePath, QStringLiteral("Bigger"), QKeySequence(kCommand | Qt::Key_Plus));
  addCommand(size, sizePath, QStringLiteral("Smaller"), QKeySequence(kCommand | Qt::Key_Minus));
  QMenu* text = submenu(formatMenu, QStringLiteral("Text"));
  const QStringList textPath{format, QStringLiteral("Text")};
  addCommand(text, textPath, QStringLiteral("Move Line Up"), QKeySequence(kOption | kCommand | Qt::Key_Up));
  addCommand(text, textPath, QStringLiteral("Delete Line"), QKeySequence(kControl | Qt::Key_Backspace));
  addCommand(text, textPath, QStringLiteral("Align Navcheck Center"),
             QKeySequence(kControl | kOption | kShift | kCommand | Qt::Key_Bar));
  // The submenu is disabled but the command in it is not, so looking at the command alone would
  // make it seem available.
  QMenu* share = submenu(formatMenu, QStringLiteral("Share"), false);
  addCommand(share, {format, QStringLiteral("Share")}, QStringLiteral("Send by Navcheck Mail"), {});

  const QString window = QStringLiteral("Window");
  QMenu* windowMenu = bar->addMenu(window);
  addCommand(windowMenu, {window}, QStringLiteral("Zoom Navcheck"), {});
  addCommand(windowMenu, {window}, QStringLiteral("Bring All Navcheck to Front"), {}, false);
  return bar;
}

// Each usePagesMenu() call builds another bar here. Earlier presses stay in pressed across the
// switch.
std::unique_ptr<QMenuBar> NavigationTestHost::buildPagesMenu() {
  auto bar = std::make_unique<QMenuBar>();
  bar->setWindowTitle(QStringLiteral("Main"));
  const QString pages = QStringLiteral("Pages");
  QMenu* app = bar->addMenu(pages);
  addCommand(app, {pages}, QStringLiteral("About Pages"), {});
  addCommand(app, {pages}, QStringLiteral("Hide Pages"), QKeySequence(kCommand | Qt::Key_H));

  const QString file = QStringLiteral("File");
  QMenu* fileMenu = bar->addMenu(file);
  addCommand(fileMenu, {file}, QStringLiteral("New"), QKeySequence(kCommand | Qt::Key_N));
  addCommand(fileMenu, {file}, QStringLiteral("Open\u2026"), QKeySequence(kCommand | Qt::Key_O));
  QMenu* exportTo = submenu(fileMenu, QStringLiteral("Export To"));
  const QStringList exportPath{file, QStringLiteral("Export To")};
  for (const QString& kind : {QStringLiteral("PDF\u2026"), QStringLiteral("Word\u2026"), QStringLiteral("EPUB\u2026"),
                              QStringLiteral("Plain Text\u2026")})
    addCommand(exportTo, exportPath, kind, {});
  // The first menu has a command with this same path, but with Shift where this one has Option, so
  // a recorded path alone does not tell which bar was pressed.
  addCommand(fileMenu, {file}, QStringLiteral("Export as PDF\u2026"), QKeySequence(kOption | kCommand | Qt::Key_E));
  addCommand(fileMenu, {file}, QStringLiteral("Print\u2026"), QKeySequence(kCommand | Qt::Key_P));

  const QString edit = QStringLiteral("Edit");
  QMenu* editMenu = bar->addMenu(edit);
  addCommand(editMenu, {edit}, QStringLiteral("Undo"), QKeySequence(kCommand | Qt::Key_Z));
  addCommand(editMenu, {edit}, QStringLiteral("Copy"), QKeySequence(kCommand | Qt::Key_C));
  addCommand(editMenu, {edit}, QStringLiteral("Paste"), QKeySequence(kCommand | Qt::Key_V));

  const QString format = QStringLiteral("Format");
  QMenu* font = submenu(bar->addMenu(format), QStringLiteral("Font"));
  const QStringList fontPath{format, QStringLiteral("Font")};
  addCommand(font, fontPath, QStringLiteral("Bold"), QKeySequence(kCommand | Qt::Key_B));
  addCommand(font, fontPath, QStringLiteral("Italic"), QKeySequence(kCommand | Qt::Key_I));
  return bar;
}
