/*
 * Builds the settings window and its controller, which shows one section's pane at a time beneath
 * a toolbar. A toolbar click or a number key ends in show(), which stores the section, discards
 * the old pane, builds the new one through buildPane() and fits the window to it. A later layout
 * change in the pane comes back through eventFilter() to resizeToPane(), which sizes the content,
 * decides whether it scrolls and keeps the window inside the screen's work area. The control
 * pointers set while a pane is built are shared state that buildPane() clears first, so code
 * reading them has to expect null. The report methods describe the live widgets as text, and
 * writeImage() saves the pane as a PNG.
 */
#include "settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cmath>

#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/PlatformWords.h"
#include "settings/ImportPane.h"
#include "settings/ShortcutsPane.h"
#include "settings/SnippetsPane.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "ui/Appearance.h"
#include "ui/Glass.h"
#include "ui/SettingsKit.h"
#include "ui/HotKeyRecorderView.h"
#include "ui/ResultIcons.h"
#include "ui/ReturnKey.h"

namespace {
using Section = BrevaneSettings::Section;

constexpr int kMinimumContentWidth = 540;
constexpr int kPaneMargin = 20;

// The work area of the screen the window is on (or will open on).
QRect workArea(const QWidget* window) {
  // A hidden window has no reliable screen yet, so the primary one stands in. With no screen at
  // all the result is an invalid rectangle, which callers test with isValid().
  QScreen* screen = window && window->isVisible() && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The height the window manager's frame adds above and below the content; a usual title bar
// before the window has been shown, when the frame is not known yet.
int frameExtra(const QWidget* window) {
  // A frame no taller than the content means the window manager has not reported its extents yet,
  // so the guess below is used instead.
  if (window->isVisible() && window->frameGeometry().height() > window->height())
    return window->frameGeometry().height() - window->height();
  return Testing::isHeadless() ? 0 : 32;
}

// Set by the latest controller constructed. Being a QPointer, it turns null when that controller
// is destroyed, so current() does not return a dangling pointer.
QPointer<SettingsWindowController> gCurrent;

// Command in the window is Ctrl (Super counts too); Option is Alt.
uint32_t modifiersOf(Qt::KeyboardModifiers m) {
  // Ctrl and Super collapse into one bit: Ctrl+Shift and Super+Shift both give command | shift,
  // and holding both adds nothing further.
  uint32_t bits = 0;
  if (m & (Qt::ControlModifier | Qt::MetaModifier)) bits |= HotKeySpec::command;
  if (m & Qt::AltModifier) bits |= HotKeySpec::option;
  if (m & Qt::ShiftModifier) bits |= HotKeySpec::shift;
  return bits;
}


// A rectangle in the container's coordinates, y growing upwards from its bottom edge.
QString frameText(const QWidget* view, const QWidget* container) {
  // Qt's y grows downwards, so it is flipped: in a container 400 high, a view 30 high with its top
  // at 20 gets y = 400 - (20 + 30) = 350.
  const QPoint topLeft = view->mapTo(container, QPoint(0, 0));
  const int y = container->height() - (topLeft.y() + view->height());
  return QStringLiteral("(%1, %2, %3, %4)").arg(topLeft.x()).arg(y).arg(view->width()).arg(view->height());
}
}  // namespace

// ---- Sections ----

QList<Section> SettingsSections::all() {
  // The order here is the order of the toolbar, and the position is the number key: Ctrl+1 is
  // General and Ctrl+8 is About. Moving an entry changes both.
  return {Section::general, Section::snippets,  Section::assistant, Section::privacy,
          Section::shortcuts, Section::imports, Section::updates,   Section::about};
}

QString SettingsSections::title(Section section) {
  switch (section) {
    case Section::general: return QStringLiteral("General");
    case Section::snippets: return QStringLiteral("Snippets");
    case Section::assistant: return QStringLiteral("Assistant");
    case Section::privacy: return QStringLiteral("Privacy");
    case Section::shortcuts: return QStringLiteral("Shortcuts");
    case Section::imports: return QStringLiteral("Import");
    case Section::updates: return QStringLiteral("Updates");
    case Section::about: return QStringLiteral("About");
  }
  return {};
}

// The name is kept in the action's "symbol" property, from which tintToolbarSymbols() draws the
// icon.
QString SettingsSections::symbol(Section section) {
  switch (section) {
    case Section::general: return QStringLiteral("gearshape");
    case Section::snippets: return QStringLiteral("text.cursor");
    case Section::assistant: return QStringLiteral("sparkles");
    case Section::privacy: return QStringLiteral("hand.raised");
    // A keyboard: the ⌘ key is not on this desktop's keyboards.
    case Section::shortcuts: return QStringLiteral("keyboard");
    case Section::imports: return QStringLiteral("square.and.arrow.down");
    case Section::updates: return QStringLiteral("arrow.triangle.2.circlepath");
    case Section::about: return QStringLiteral("info.circle");
  }
  return {};
}

// ---- The window ----

SettingsWindow::SettingsWindow() : ThemedWindow(Qt::WindowMinimizeButtonHint) {
  setObjectName(QStringLiteral("BrevaneSettings"));
  // The section keys and the close key work whichever control has the focus: as the window's
  // shortcuts they come before the control, which would otherwise keep a key it has a use for (a
  // pop-up menu searches its items by the typed character). A recorder that records claims
  // every key first.
  for (const Qt::KeyboardModifier command : {Qt::ControlModifier, Qt::MetaModifier}) {
    // All nine digits are claimed although there are eight sections; the ninth is swallowed here
    // and dropped by the controller's range check.
    for (int n = 1; n <= 9; ++n) {
      auto* key = new QShortcut(QKeySequence(command | Qt::Key(Qt::Key_0 + n)), this);
      connect(key, &QShortcut::activated, this, [this, n] {
        // The command bit is passed whichever of Ctrl or Super was pressed, so both reach the same
        // branch of performKeyEquivalent().
        performKeyEquivalent(HotKeySpec::keyCodeForQtKey(Qt::Key_0 + n).value_or(0), HotKeySpec::command,
                             QString::number(n));
      });
    }
    auto* close = new QShortcut(QKeySequence(command | Qt::Key_W), this);
    // The explicit this-> is needed because the local variable close hides the method of the same
    // name.
    connect(close, &QShortcut::activated, this, [this] { this->close(); });
  }
}

// Translates a Qt key event into the key code, modifier bits and character that
// performKeyEquivalent() takes. A key without a known code gives nullopt, and keyPressEvent() then
// goes straight on to its Escape check.
std::optional<QPair<HotKeySpec, QString>> SettingsWindow::keyEquivalentOf(const QKeyEvent* event) {
  const std::optional<uint32_t> keyCode = HotKeySpec::keyCodeForQtKey(event->key());
  if (!keyCode) return std::nullopt;
  const HotKeySpec spec{*keyCode, modifiersOf(event->modifiers())};
  return QPair<HotKeySpec, QString>(spec, charactersOf(*keyCode));
}

QString SettingsWindow::charactersOf(uint32_t keyCode) {
  const std::optional<QString> name = HotKeySpec::keyName(keyCode);
  // Names longer than one character become a space, which performKeyEquivalent() neither matches
  // as a letter nor parses as a number, so such keys fall through as unhandled.
  return name && name->size() == 1 ? *name : QStringLiteral(" ");
}

// Returns true when the key was used up, and the caller then accepts the event. Both the shortcuts
// and keyPressEvent() end here, so a key behaves the same by either route.
bool SettingsWindow::performKeyEquivalent(uint32_t keyCode, uint32_t modifiers, const QString& characters) {
  // Return as a desktop key: the focused button, else from a text field the default button.
  if (keyCode == 36 && modifiers == 0) return ReturnKey::press(this);
  // An exact comparison: command together with Shift or Option is not a section key and is left to
  // others.
  if (modifiers != HotKeySpec::command) return false;
  if (characters.isEmpty()) return false;
  if (characters == u"w") {
    close();
    return true;
  }
  bool number = false;
  const int n = characters.toInt(&number);
  // Zero and numbers of more than one digit are refused. An accepted digit is turned into a
  // zero-based index, so "3" calls onSectionKey(2).
  if (!number || n < 1 || n > 9) return false;
  if (onSectionKey) onSectionKey(n - 1);
  return true;
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  if (const auto key = keyEquivalentOf(event)) {
    // Key equivalents come first; Escape and the default handling see just the keys that were not
    // used up here.
    if (performKeyEquivalent(key->first.keyCode, key->first.modifiers, key->second)) {
      event->accept();
      return;
    }
  }
  if (event->key() == Qt::Key_Escape) {
    close();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- The controller ----

SettingsWindowController* SettingsWindowController::current() { return gCurrent.data(); }

// Delegates with a default LoginItem; the other constructor lets the caller supply its own.
SettingsWindowController::SettingsWindowController() : SettingsWindowController(LoginItem{}) {}

SettingsWindowController::SettingsWindowController(LoginItem login) : loginItem(std::move(login)) {
  gCurrent = this;
  // The callback captures nothing and looks the controller up at each call, so it follows
  // whichever controller is current and does nothing once that one is gone.
  SettingsKit::setFitCurrentPane([] {
    if (SettingsWindowController* owner = current()) owner->fitToPane();
  });
  window_ = new SettingsWindow;
  window_->setWindowTitle(SettingsSections::title(Section::general));
  ResultIcons::ensureResources();
  window_->setWindowIcon(QIcon(QStringLiteral(":/brevane.png")));

  // The callbacks below hold this weak pointer instead of a plain this, so one that runs after the
  // controller is gone does nothing.
  QPointer<SettingsWindowController> weak(this);
  window_->onSectionKey = [weak](int index) {
    const QList<Section> sections = SettingsSections::all();
    // Index 8, from the digit 9, lies past the eight sections and is ignored here.
    if (weak && index >= 0 && index < sections.size()) weak->show(sections[index]);
  };
  window_->onClose = [weak] {
    if (!weak) return;
    // The recorder no longer reports to a pane that is off screen; it is wired again when the
    // General pane is next built.
    if (weak->recorder) weak->recorder->messageChanged = nullptr;
    // The owner is told whether the window is open and active at the moment of this call, so the
    // value has to be read now and not later.
    if (weak->closed) weak->closed(weak->hasKeyboard());
  };

  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  toolbar_ = new QToolBar(window_);
  toolbar_->setObjectName(QStringLiteral("brevane.settings.toolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->setIconSize(QSize(22, 22));
  toolbar_->setContentsMargins(8, 4, 8, 0);
  // The exclusive group keeps one section checked at a time, and show() walks its actions to move
  // the mark.
  sectionActions_ = new QActionGroup(toolbar_);
  sectionActions_->setExclusive(true);
  const QList<Section> sections = SettingsSections::all();
  for (int i = 0; i < sections.size(); ++i) {
    const Section section = sections[i];
    const QString title = SettingsSections::title(section);
    QAction* action = toolbar_->addAction(title);
    // The object name is the section's stored name; show() compares against it to find the action
    // to check, so the two must stay equal.
    action->setObjectName(BrevaneSettings::sectionRaw(section));
    action->setCheckable(true);
    // The digit shown is i + 1, matching the key that arrives at onSectionKey as index i.
    action->setToolTip(title + QStringLiteral("  ") + PlatformWords::keys(QStringLiteral("\u2318") + QString::number(i + 1)));
    action->setProperty("symbol", SettingsSections::symbol(section));
    sectionActions_->addAction(action);
    connect(action, &QAction::triggered, this, [weak, section] {
      // There is no test for the current section: choosing it again builds its pane afresh.
      if (weak) weak->show(section);
    });
  }
  for (QAction* action : toolbar_->actions()) {
    if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(action))) {
      // Without this, the toolbar's buttons could take the keyboard focus away from the pane's
      // controls.
      button->setFocusPolicy(Qt::NoFocus);
      button->setMinimumWidth(62);
    }
  }
  layout->addWidget(toolbar_);

  // A pane taller than the screen's work area scrolls inside the window instead of running past
  // the screen's edge.
  scroll_ = new QScrollArea(window_);
  scroll_->setObjectName(QStringLiteral("settingsScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The container keeps the fixed size resizeToPane() gives it. If the scroll area resized it to
  // the viewport, a tall pane would be handled by two competing sizes.
  scroll_->setWidgetResizable(false);
  scroll_->verticalScrollBar()->setStyleSheet(Glass::thinScrollBarStyle());
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  container_ = new QWidget;
  container_->setObjectName(QStringLiteral("settingsContent"));
  container_->setAutoFillBackground(false);
  auto* content = new QVBoxLayout(container_);
  content->setContentsMargins(kPaneMargin, kPaneMargin, kPaneMargin, kPaneMargin);
  content->setSpacing(0);
  // The scroll area takes ownership of the container, so it is destroyed together with the window.
  scroll_->setWidget(container_);
  layout->addWidget(scroll_);
  // Tab moves through the pane's controls; the one that takes the focus is scrolled into view.
  connect(qApp, &QApplication::focusChanged, this, [weak](QWidget*, QWidget* now) {
    if (weak && now && weak->container_ && weak->container_->isAncestorOf(now)) weak->scroll_->ensureWidgetVisible(now, 8, 8);
  });

  // Has to come after the loop that adds the actions, because it draws an icon for each action
  // already in the toolbar.
  tintToolbarSymbols();
  // The toolbar's symbols are pictures in the label colour: drawn again when the desktop turns.
  connect(&Appearance::shared(), &Appearance::changed, this, [weak] {
    if (weak) weak->tintToolbarSymbols();
  });

  // The window opens where the user left it; a stored name that is no section means General.
  const QString stored = BrevaneSettings::shared().defaults().stringValue(QStringLiteral("settingsSection"));
  // show() uses the toolbar's actions, the scroll area and the container, so it can run no earlier
  // than this. It also stores the section it shows, so an unknown stored name is replaced by
  // General's.
  show(BrevaneSettings::sectionFromRaw(stored).value_or(Section::general));

  Notifications::shared().observe(
      NotificationNames::settingsDidChange,
      [weak](const QVariant&) {
        if (weak) weak->refreshControls();
      },
      Notifications::Delivery::main, this);
}

SettingsWindowController::~SettingsWindowController() {
  // The pane's helpers go before the window: their destructors then run while the widgets they
  // worked with still exist. Deleting the window takes the toolbar, the scroll area and the
  // current pane with it.
  paneHelper_.reset();
  openRouterSection.reset();
  delete window_;
}

bool SettingsWindowController::isOpen() const { return window_ && window_->isVisible(); }

bool SettingsWindowController::hasKeyboard() const { return isOpen() && window_->isActiveWindow(); }

// Shows the window and gives it the focus. A window already visible keeps its place and is just
// raised; a hidden one is centred on the primary screen first.
void SettingsWindowController::present() {
  if (!window_->isVisible()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      // Half of the window plus its frame is taken from the centre: in a work area 1000 high
      // starting at 0, a window 600 high with 32 of frame gets y = 499 - 316 = 183. A window
      // taller than the area would come out negative, and the next line holds its top at the
      // area's edge.
      QPoint at = area.center() - QPoint(window_->width() / 2, (window_->height() + frameExtra(window_)) / 2);
      at.setY(std::max(at.y(), area.top()));
      window_->move(at);
    }
  }
  if (Testing::isHeadless()) {
    // Nobody looks at a headless run: the window exists, takes no clicks and shows nothing.
    window_->setWindowOpacity(0);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->show();
  } else {
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The window manager's frame is known once it has taken the window in: fit again then.
    QTimer::singleShot(300, this, [weak = QPointer<SettingsWindowController>(this)] {
      // In the 300 ms before this runs the section may have changed or the window been closed, so
      // the pane is read now and not captured.
      if (weak && weak->pane_ && weak->window_->isVisible()) weak->resizeToPane(weak->pane_);
    });
  }
  if (firstControl_) {
    firstControl_->setFocus(Qt::OtherFocusReason);
  } else {
    window_->setFocus(Qt::OtherFocusReason);
  }
}

void SettingsWindowController::close() {
  if (window_) window_->close();
}

void SettingsWindowController::show(Section section) {
  // Set before buildPane(), which chooses what to build from it.
  section_ = section;
  BrevaneSettings::shared().setSection(section);
  window_->setWindowTitle(SettingsSections::title(section));
  // setChecked() does not emit triggered, so moving the mark does not call show() again.
  for (QAction* action : sectionActions_->actions())
    action->setChecked(action->objectName() == BrevaneSettings::sectionRaw(section));

  if (pane_) {
    // Taking the old pane out of the container removes it from the layout and from allViews() at
    // once. The deletion itself waits for the event loop, since this call may come from a signal
    // of a control inside that pane, which must still be able to return.
    pane_->hide();
    pane_->setParent(nullptr);
    pane_->deleteLater();
  }
  QWidget* pane = buildPane();
  pane->setParent(container_);
  container_->layout()->addWidget(pane);
  // A widget given a new parent stays hidden until shown. This has to precede focusableControls(),
  // which skips controls that are not visible within the container.
  pane->show();
  pane_ = pane;
  resizeToPane(pane);
  // From here on the pane's layout requests reach eventFilter().
  pane->installEventFilter(this);

  // The key view loop follows the pane's order of controls.
  const QList<QWidget*> controls = focusableControls();
  // Links each control to the one after it, so Tab runs in the order focusableControls() returns.
  for (int i = 1; i < controls.size(); ++i) QWidget::setTabOrder(controls[i - 1], controls[i]);
  if (firstControl_) {
    firstControl_->setFocus(Qt::OtherFocusReason);
  } else {
    window_->setFocus(Qt::OtherFocusReason);
  }
}

void SettingsWindowController::fitToPane() {
  if (pane_ && window_) resizeToPane(pane_);
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
  // A replaced pane may still send events until it is deleted; comparing with pane_ leaves those
  // out.
  if (event->type() == QEvent::LayoutRequest && watched == pane_ && window_) {
    // After the layout has taken the change in, on the same turn.
    QMetaObject::invokeMethod(this, [this, pane = QPointer<QWidget>(pane_)] {
      // The section can change between posting and running this, so the remembered pane must still
      // exist and still be the current one.
      if (pane && pane == pane_) resizeToPane(pane);
    }, Qt::QueuedConnection);
  }
  // The layout request is passed on, not consumed; the pane needs it to lay itself out.
  return QObject::eventFilter(watched, event);
}

// Computes the content size from the pane's size hint, then derives the window's fixed size from
// it. Every change in a pane's height has to end here, because neither the container nor the
// window resizes by itself.
void SettingsWindowController::resizeToPane(QWidget* pane) {
  pane->ensurePolished();
  // Without activating the layout first, the size hint could still be the one from before the
  // latest change.
  if (pane->layout()) pane->layout()->activate();
  const QSize fitting = pane->sizeHint().expandedTo(pane->minimumSizeHint());
  // The margins are added on both sides before the minimum applies: a pane 480 wide gives 520 and
  // is raised to 540, while one 560 wide gives 600.
  const QSize content(std::max(fitting.width() + 2 * kPaneMargin, kMinimumContentWidth),
                      fitting.height() + 2 * kPaneMargin);
  const int toolbar = toolbar_->sizeHint().height();
  container_->setFixedSize(content);
  // The whole pane when the work area has room for it; otherwise as much as fits, with the rest
  // a scroll away.
  const QRect area = workArea(window_);
  // With a work area 1000 high, a frame of 32 and a toolbar of 68, room is 900: content of 1100
  // scrolls and shows 900, content of 700 is shown whole. Without a valid area, room equals the
  // content and nothing scrolls.
  const int room = area.isValid() ? area.height() - frameExtra(window_) - toolbar : content.height();
  // When frame and toolbar leave no room at all, the content is given its full height, since a
  // height of zero or less would be useless.
  const bool scrolls = content.height() > room && room > 0;
  const int shown = scrolls ? room : content.height();
  // The window is widened by the scroll bar's width, so the bar does not cover the right edge of
  // the content.
  const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  // Top-left stays where it was; a shorter pane shrinks the window upwards.
  window_->setFixedSize(content.width() + bar, toolbar + shown);
  if (window_->layout()) window_->layout()->activate();
  keepInWorkArea();
  // Once more after the window manager has answered the resize.
  if (window_->isVisible())
    QTimer::singleShot(250, this, [weak = QPointer<SettingsWindowController>(this)] {
      if (weak) weak->keepInWorkArea();
    });
}

void SettingsWindowController::keepInWorkArea() {
  const QRect area = workArea(window_);
  if (!area.isValid() || !window_->isVisible()) return;
  // Only a window that would reach past the work area is moved, and then just far enough. The
  // client's place is reliable; the frame around it is the window manager's, known once it has
  // told us its extents, and a usual title bar until then. The size is the one just asked for:
  // the window manager may not have answered the resize yet.
  const QRect client(window_->geometry().topLeft(), window_->size());
  const QRect frame = window_->frameGeometry();
  // A frame top above the client's top means the extents are known and are used; otherwise
  // frameExtra() supplies the guess.
  const int above = frame.top() < window_->geometry().top() ? window_->geometry().top() - frame.top() : frameExtra(window_);
  const int below = std::max(0, frame.bottom() - window_->geometry().bottom());
  const int left = std::max(0, window_->geometry().left() - frame.left());
  const int right = std::max(0, frame.right() - window_->geometry().right());
  const QRect outer = client.adjusted(-left, -above, right, below);
  QPoint move;
  // The far edge is handled first and the near edge second, so the near edge wins when the window
  // does not fit. With an area from 0 to 999 and a window from 20 to 1049, the bottom asks for
  // -50, which would put the top at -30, so the move becomes -20 and the title bar stays on
  // screen.
  if (outer.bottom() > area.bottom()) move.ry() = area.bottom() - outer.bottom();
  if (outer.top() + move.y() < area.top()) move.ry() = area.top() - outer.top();
  if (outer.right() > area.right()) move.rx() = area.right() - outer.right();
  if (outer.left() + move.x() < area.left()) move.rx() = area.left() - outer.left();
  if (!move.isNull()) window_->move(window_->pos() + move);
}

int SettingsWindowController::scrollOffset() const { return scroll_->verticalScrollBar()->value(); }

bool SettingsWindowController::paneScrolls() const {
  // Compares against the viewport actually laid out, so the answer reflects the last resize and
  // not the pane's wishes.
  return container_->height() > scroll_->viewport()->height();
}

QWidget* SettingsWindowController::buildPane() {
  // These point into the pane being replaced, so all of them are cleared before a builder sets
  // those its own section has. Leaving one out would keep a pointer to a control about to be
  // deleted.
  recorder = nullptr;
  recorderMessage = nullptr;
  recorderPrompt = nullptr;
  menuBarCheckbox = nullptr;
  dockCheckbox = nullptr;
  loggingCheckbox = nullptr;
  sentencesCheckbox = nullptr;
  assistantPopUp = nullptr;
  openRouterSection.reset();
  modelField = nullptr;
  firstControl_ = nullptr;
  shownAssistant.reset();
  // The old helper is destroyed before a new one is made, so two helpers do not exist side by
  // side.
  paneHelper_.reset();

  switch (section_) {
    case Section::general: return generalPane();
    case Section::assistant: return assistantPane();
    case Section::privacy: return privacyPane();
    case Section::about: return aboutPane();
    case Section::snippets:
    case Section::shortcuts:
    case Section::imports:
    case Section::updates: {
      // A registered factory takes precedence over the built-in pane. Updates has no built-in one,
      // so without a factory it gets the waiting pane.
      SettingsPlugins::PaneFactory factory = SettingsPlugins::pane(section_);
      if (!factory && section_ == Section::imports)
        factory = [](SettingsWindowController& owner) { return std::make_unique<ImportPane>(owner); };
      if (!factory && section_ == Section::snippets)
        factory = [](SettingsWindowController& owner) { return std::make_unique<SnippetsPane>(owner); };
      if (!factory && section_ == Section::shortcuts)
        factory = [](SettingsWindowController& owner) { return std::make_unique<ShortcutsPane>(owner); };
      if (factory) {
        // The helper is kept in a member because it has to live as long as its view is on screen.
        // One that yields no view is dropped, and the waiting pane is shown.
        paneHelper_ = factory(*this);
        if (paneHelper_ && paneHelper_->view()) {
          firstControl_ = paneHelper_->firstControl();
          return paneHelper_->view();
        }
        paneHelper_.reset();
      }
      return waitingPane(section_);
    }
  }
  return waitingPane(section_);
}

void SettingsWindowController::showRecorderMessage(const QString& text) {
  // Null whenever the current pane has no message label, in which case the text is dropped.
  if (!recorderMessage) return;
  recorderMessage->setText(text);
  // An empty message hides the label so that it takes up no space; the window is then fitted again
  // because the pane's height has changed.
  recorderMessage->setVisible(!text.isEmpty());
  if (pane_ && window_) resizeToPane(pane_);
}

// ---- Reports ----

QList<QWidget*> SettingsWindowController::allViews(QWidget* view) {
  // Walks depth first, each widget before its own children, and leaves out the starting view. This
  // order becomes the Tab order and the order of the report lines.
  QList<QWidget*> views;
  if (!view) return views;
  for (QObject* child : view->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // A child that is a window of its own, such as a pop-up, is skipped along with everything
    // inside it.
    if (!widget || widget->isWindow()) continue;
    views << widget;
    views += allViews(widget);
  }
  return views;
}

QList<QWidget*> SettingsWindowController::focusableControls() const {
  QList<QWidget*> controls;
  for (QWidget* view : allViews(container_)) {
    // Visibility is asked relative to the container, so the list is right even while the window is
    // hidden, as during construction. A widget with a focus proxy is left out because it would
    // hand the focus on to another widget.
    if ((view->focusPolicy() & Qt::TabFocus) && view->isEnabled() && view->isVisibleTo(container_) &&
        !view->focusProxy())
      controls << view;
  }
  return controls;
}

// Names a focused object for the reports. The first matching type wins, and an object of no listed
// type is given by its class name.
QString SettingsWindowController::describe(const QObject* responder) {
  if (!responder) return QStringLiteral("none");
  if (auto* recorderView = qobject_cast<const HotKeyRecorderView*>(responder))
    return QStringLiteral("shortcut recorder (") + recorderView->currentSpec.spec() + u')';
  if (auto* popUp = qobject_cast<const QComboBox*>(responder))
    return QStringLiteral("popup '") + (popUp->currentIndex() < 0 ? QString() : popUp->currentText()) + u'\'';
  if (auto* button = qobject_cast<const QAbstractButton*>(responder))
    return QStringLiteral("button '") + button->text() + u'\'';
  if (auto* field = qobject_cast<const QLineEdit*>(responder)) return QStringLiteral("field '") + field->text() + u'\'';
  if (qobject_cast<const QTextEdit*>(responder) || qobject_cast<const QPlainTextEdit*>(responder))
    return QStringLiteral("text editor");
  return QString::fromLatin1(responder->metaObject()->className());
}

QStringList SettingsWindowController::saveButtonTitles() const {
  static const QStringList forbidden{QStringLiteral("save"), QStringLiteral("apply"), QStringLiteral("ok"),
                                     QStringLiteral("done"), QStringLiteral("cancel"), QStringLiteral("revert")};
  QStringList titles;
  for (QWidget* view : allViews(container_)) {
    auto* button = qobject_cast<QAbstractButton*>(view);
    // The whole text is compared without regard to case: "Save" is listed in its own spelling,
    // while "Save As" is not.
    if (button && forbidden.contains(button->text().toLower())) titles << button->text();
  }
  return titles;
}

QStringList SettingsWindowController::report() const {
  QStringList lines;
  lines << (isOpen() ? QStringLiteral("window: open") : QStringLiteral("window: closed"));
  QStringList titles;
  for (Section s : SettingsSections::all()) titles << SettingsSections::title(s);
  lines << QStringLiteral("sections: ") + titles.join(QStringLiteral(", "));
  QStringList labels;
  for (QAction* action : toolbar_->actions()) labels << action->text();
  lines << QStringLiteral("toolbarItems: ") + labels.join(QStringLiteral(", "));
  lines << QStringLiteral("title: ") + window_->windowTitle();
  const QStringList saves = saveButtonTitles();
  lines << QStringLiteral("saveButtons: ") + (saves.isEmpty() ? QStringLiteral("none") : saves.join(QStringLiteral(", ")));
  lines << QStringLiteral("focusable: ") + QString::number(focusableControls().size());
  // focusWidget() remembers the window's focused child even while the window is inactive, so this
  // line does not depend on activation.
  lines << QStringLiteral("firstResponder: ") + describe(window_->focusWidget());
  // Screen coordinates grow upwards from the bottom of the primary screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenHeight = screen ? screen->geometry().height() : 0;
  // On a screen 1080 high, a frame whose top is 100 pixels down is reported as 980.
  lines << QStringLiteral("windowTop: ") + QString::number(screenHeight - window_->frameGeometry().top());
  if (recorder) {
    lines << (recorder->isRecording ? QStringLiteral("recorder: recording")
                                    : QStringLiteral("recorder: ") + recorder->currentSpec.spec());
  }
  // isHidden() is true for a label hidden by itself, not for one whose window is closed, so a
  // pending message is reported in both cases.
  if (recorderMessage && !recorderMessage->isHidden() && !recorderMessage->text().isEmpty())
    lines << QStringLiteral("hotkeyMessage: ") + recorderMessage->text();
  return lines;
}

QStringList SettingsWindowController::drawnTexts() const {
  QStringList lines;
  for (QAction* action : toolbar_->actions())
    lines << QStringLiteral("toolbar: ") + action->text() + QStringLiteral("  |  ") + action->toolTip() +
                 QStringLiteral("  |  ") + action->property("symbol").toString();
  for (QWidget* view : allViews(container_)) {
    // Hidden controls are left out, but text scrolled out of sight still counts as drawn.
    if (!view->isVisibleTo(container_)) continue;
    if (auto* label = qobject_cast<QLabel*>(view)) {
      if (!label->text().isEmpty()) lines << QStringLiteral("label: ") + Text::oneLine(label->text());
    } else if (auto* button = qobject_cast<QAbstractButton*>(view)) {
      if (!button->text().isEmpty()) lines << QStringLiteral("button: ") + Text::oneLine(button->text());
    } else if (auto* popUp = qobject_cast<QComboBox*>(view)) {
      for (int i = 0; i < popUp->count(); ++i) lines << QStringLiteral("item: ") + popUp->itemText(i);
    }
    // Tested apart from the chain above, so a widget of any type can add a tip line after its
    // text.
    if (!view->toolTip().isEmpty()) lines << QStringLiteral("tip: ") + Text::oneLine(view->toolTip());
  }
  lines << QStringLiteral("paneScrolls: ") + Text::boolean(paneScrolls());
  return lines;
}

QStringList SettingsWindowController::openRouterReport() {
  // Settles pending layout changes first; the frames and widths reported below would otherwise be
  // stale.
  if (pane_ && pane_->layout()) pane_->layout()->activate();
  if (container_->layout()) container_->layout()->activate();
  const QString stored = BrevaneSettings::shared().defaults().stringValue(QStringLiteral("assistant"));
  // An empty or unrecognised stored value is reported as Codex.
  const Assistant assistant = AssistantKind::fromRaw(stored).value_or(Assistant::codex);
  QStringList lines;
  lines << QStringLiteral("section: ") + BrevaneSettings::sectionRaw(section_);
  lines << QStringLiteral("assistant: ") + AssistantKind::rawValue(assistant);
  lines << (openRouterSection ? QStringLiteral("openRouterRows: shown") : QStringLiteral("openRouterRows: hidden"));
  const QList<QWidget*> views = allViews(container_);
  bool note = false, paste = false;
  for (QWidget* view : views) {
    // The note and the Paste button are recognised by their wording, so rewording either in the
    // pane turns its line to hidden or absent.
    if (auto* label = qobject_cast<QLabel*>(view); label && label->text().startsWith(u"Codex and Claude Code answer"))
      note = true;
    if (auto* button = qobject_cast<QAbstractButton*>(view); button && button->text() == u"Paste") paste = true;
  }
  lines << (note ? QStringLiteral("commandLineNote: shown") : QStringLiteral("commandLineNote: hidden"));
  lines << (paste ? QStringLiteral("pasteButton: present") : QStringLiteral("pasteButton: absent"));
  if (openRouterSection) lines += openRouterSection->report();
  for (QWidget* view : views) {
    auto* label = qobject_cast<QLabel*>(view);
    // Only labels with text that sit directly in a widget marked as a settings grid are measured.
    if (!label || label->text().isEmpty() || !view->parentWidget() ||
        !view->parentWidget()->property(SettingsKit::kGridProperty).toBool())
      continue;
    const qreal needs = QFontMetricsF(label->font()).horizontalAdvance(label->text());
    lines << QStringLiteral("label '") + label->text() + QStringLiteral("' frame ") + frameText(label, container_) +
                 QStringLiteral(" needs ") + QString::number(int(std::ceil(needs))) +
                 (needs <= label->width() + 0.5 ? QStringLiteral(" fits") : QStringLiteral(" TRUNCATED"));
  }
  if (openRouterSection) {
    if (QWidget* field = openRouterSection->keyField())
      lines << QStringLiteral("field keyField frame ") + frameText(field, container_);
    if (QWidget* box = openRouterSection->modelBox())
      lines << QStringLiteral("field modelBox frame ") + frameText(box, container_);
  }
  return lines;
}

QString SettingsWindowController::focusNext() {
  const QList<QWidget*> controls = focusableControls();
  if (controls.isEmpty()) return describe(window_->focusWidget());
  // The index is -1 when the focus is outside the list, so the next control is then the first, (-1
  // + 1) % n = 0. From the last control the remainder wraps round to the first as well.
  const int at = controls.indexOf(window_->focusWidget());
  QWidget* next = controls[(at + 1) % controls.size()];
  next->setFocus(Qt::TabFocusReason);
  return describe(next);
}

// Saves the pane's whole content, including what is scrolled out of view but without the toolbar.
// The returned text reports success or the step that failed.
QString SettingsWindowController::writeImage(const QString& path) {
  window_->ensurePolished();
  if (window_->layout()) window_->layout()->activate();
  const QPixmap drawn = container_->grab();
  if (drawn.isNull()) return QStringLiteral("could not create image");
  QImage picture(drawn.size(), QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull()) return QStringLiteral("could not create image");
  // drawn.size() counts device pixels, so the ratio must be set before painting. At a ratio of 2,
  // a container 540 wide gives a picture 1080 wide, and the pixmap then covers it exactly.
  picture.setDevicePixelRatio(drawn.devicePixelRatio());
  // The container paints no background of its own, so the window's colour is laid underneath.
  picture.fill(window_->palette().color(QPalette::Window));
  {
    // The inner scope ends the painter before the picture is encoded.
    QPainter painter(&picture);
    painter.drawPixmap(QPoint(0, 0), drawn);
  }
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return QStringLiteral("could not encode image");
  }
  QFile file(path);
  // A write that stores fewer bytes than were encoded is treated as a failure, just like one that
  // cannot open the file.
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
    return QStringLiteral("could not write: ") + file.errorString();
  }
  file.close();
  // The size reported is the container's logical size, which differs from the file's pixel size on
  // a scaled screen.
  return QStringLiteral("wrote ") + path + QStringLiteral(" (") + QString::number(container_->width()) + u'x' +
         QString::number(container_->height()) + u')';
}

// The icons are pixmaps with their colour already painted in, so they are drawn again, and after
// the window's appearance has been set, since the label colour is resolved against the window.
void SettingsWindowController::setAppearance(std::optional<bool> dark) {
  Glass::setAppearance(window_, dark);
  tintToolbarSymbols();
  window_->update();
}

// The toolbar's symbols follow the window's appearance.
void SettingsWindowController::tintToolbarSymbols() {
  const QColor colour = Glass::labelColor().in(window_);
  for (QAction* action : toolbar_->actions()) {
    const QImage image = ResultIcons::symbolImage(action->property("symbol").toString(), 22, colour);
    action->setIcon(QIcon(QPixmap::fromImage(image)));
  }
}

// ---- Building blocks shared by every pane ----

KeyboardButton* SettingsWindowController::checkbox(const QString& title, std::function<void(bool)> action) {
  auto* box = KeyboardButton::checkbox(title);
  QPointer<KeyboardButton> weak(box);
  // clicked is not emitted by setChecked(), so code can update the box from stored settings
  // without running the action. By the time it is emitted the box has toggled, and isChecked()
  // gives the new state.
  connect(box, &QAbstractButton::clicked, this, [weak, action = std::move(action)] {
    if (weak && action) action(weak->isChecked());
  });
  return box;
}

