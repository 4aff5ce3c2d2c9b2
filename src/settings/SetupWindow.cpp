/*
 * Drives the first-run setup: a fixed-size window whose panel shows one of five steps, from the
 * welcome to the closing page. A button's action changes the controller's state or the stored
 * settings, then either calls rebuildStep to draw the same step again or goTo to move to another
 * one. rebuildStep throws away the step's widgets and builds new ones from the present state, so
 * the builders hold no state of their own. A one-second timer and the window's activation pick up
 * changes made outside the window. Closing the window records the setup as completed, and the last
 * step's checkboxes are applied at that point. The functions at the end describe the step as text,
 * press its buttons by title and write a picture of the window.
 */
#include "settings/SetupWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>
#include <QWindow>

#include "foundation/Assistant.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Testing.h"
#include "platform/PlatformWords.h"
#include "settings/FirstRunSetup.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "settings/SetupViews.h"
#include "settings/SpotlightShortcut.h"
#include "ui/Glass.h"
#include "ui/HotKeyRecorderView.h"
#include "ui/IconMotion.h"
#include "ui/ReturnKey.h"
#include "ui/TextPasting.h"
#include "updates/UsageData.h"

using Step = SetupWindowController::Step;
using FileAccess::Kind;

// Its host and path also appear in the assistant step's texts, so a change here changes what the
// user reads there.
const QString SetupWindowController::keysPage = QStringLiteral("https://openrouter.ai/keys");
// saveKey turns away a text that does not begin with this, and quotes it in the refusal. The
// field's placeholder is a separate text.
const QString SetupWindowController::keyPrefix = QStringLiteral("sk-");

namespace {
// The panel, the backdrop and the orb tile are placed by hand from these two numbers, and the
// window's size is fixed to them.
constexpr int kWidth = 640;
constexpr int kHeight = 520;
// The shortcut the texts call Super+Space. buildWelcome compares the one in force with it, and
// useCommandSpace asks for it.
const HotKeySpec kCommandSpace{49, HotKeySpec::command};

// Set by the constructor; a later controller takes the place of an earlier one. It turns null by
// itself when the controller is destroyed, so current() does not return a dangling pointer.
QPointer<SetupWindowController> gCurrent;

// True when hide() was called on the view itself. A widget that has not been shown yet, or whose
// window is closed, does not count, so the reports below also work while nothing is on screen.
bool explicitlyHidden(const QWidget* view) {
  return view->testAttribute(Qt::WA_WState_ExplicitShowHide) && view->testAttribute(Qt::WA_WState_Hidden);
}

// Direct children only: the recursive walks below can then stop at a hidden view or a button
// without meeting what is inside it.
QList<QWidget*> childViews(const QWidget* view) {
  return view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

// ---- Row builders ----

SettingsLabel* label(const QString& text, qreal size, SettingsLabel::Role role, int wrap,
                     QFont::Weight weight = QFont::Normal) {
  auto* made = new SettingsLabel(text, size, role, wrap);
  // A normal weight leaves the font the label came with; a heavier one replaces it at the same
  // size.
  if (weight != QFont::Normal) made->setFont(Glass::systemFont(size, weight));
  return made;
}

SettingsLabel* title(const QString& text) { return label(text, 24, SettingsLabel::Role::label, 0, QFont::Bold); }
// 540 is the width left for the step: 640 for the window, less 20 on each side of the panel and 30
// on each side of the host.
SettingsLabel* body(const QString& text) { return label(text, 13, SettingsLabel::Role::secondary, 540); }
SettingsLabel* caption(const QString& text, SettingsLabel::Role role) { return label(text, 11.5, role, 540); }

// stackOf still puts its own gap on both sides of a spacer, so spacer(4) among views 8 apart opens
// 8 + 4 + 8 = 20 points.
QWidget* spacer(int height) {
  auto* made = new QWidget;
  made->setFixedHeight(height);
  made->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  return made;
}

// Null entries are skipped, which lets a caller pass a control that may not exist, as buildWelcome
// does with its row button. The stretch at the end keeps the views together on the left.
QWidget* hstack(const QList<QWidget*>& views, int spacing, Qt::Alignment align = Qt::AlignVCenter) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* view : views) {
    if (view) layout->addWidget(view, 0, align);
  }
  layout->addStretch(1);
  return row;
}

// Aligned at the top so that the mark stays beside the first line when the text wraps.
QWidget* statusLine(const QString& symbol, const Glass::AdaptiveColor& colour, const QString& text) {
  auto* mark = new SymbolView(symbol, 15, colour);
  auto* line = label(text, 13, SettingsLabel::Role::label, 540);
  return hstack({mark, line}, 8, Qt::AlignTop);
}

// The action lives in the connection and goes with the button. It often rebuilds the step, and so
// discards the button being clicked; rebuildStep uses deleteLater, which keeps the button alive
// until the click has returned.
CapsuleButton* button(const QString& title, bool large, std::function<void()> action, bool primary = false) {
  auto* made = new CapsuleButton(title, large, primary);
  QObject::connect(made, &QAbstractButton::clicked, made, [action = std::move(action)] { action(); });
  return made;
}

KeyboardButton* checkbox(const QString& title, bool on) {
  auto* made = KeyboardButton::checkbox(title);
  // collect recognises a checkbox by this name and lists it with the texts, with its tick, instead
  // of with the buttons.
  made->setObjectName(QStringLiteral("checkbox"));
  made->setFont(Glass::systemFont(13));
  made->setChecked(on);
  return made;
}

// The accessory stands at the right edge and may be null. The extra controls form a row under the
// detail, inside the text column.
CardView* card(const QString& symbol, const QString& cardTitle, const QString& detail, QWidget* accessory,
               const QList<QWidget*>& extra, int detailWidth) {
  auto* made = new CardView;
  auto* row = new QHBoxLayout(made);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(10);
  // The same width of 26 for each symbol makes the titles of stacked cards start at one line.
  row->addWidget(new SymbolView(symbol, 16, {Glass::accentColor(), Glass::accentColor()}, 26), 0, Qt::AlignVCenter);
  auto* texts = new QWidget;
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  column->addWidget(label(cardTitle, 13, SettingsLabel::Role::label, 0, QFont::DemiBold));
  column->addWidget(label(detail, 11.5, SettingsLabel::Role::secondary, detailWidth));
  if (!extra.isEmpty()) column->addWidget(hstack(extra, 8));
  row->addWidget(texts, 0, Qt::AlignVCenter);
  row->addStretch(1);
  if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
  return made;
}

LinkButton* link(const QString& title, std::function<void()> action) {
  auto* made = new LinkButton(title);
  QObject::connect(made, &QAbstractButton::clicked, made, [action = std::move(action)] { action(); });
  return made;
}

// "Press", one cap per modifier and one for the key, "from any app."; read as one sentence.
QWidget* keycapSentence(const HotKeySpec& spec) {
  const QString shown = PlatformWords::shortcut(spec, PlatformWords::KeyPlace::global);
  // One cap per piece: a text such as Ctrl+K gives the caps Ctrl and K.
  QStringList caps = shown.split(u'+');
  // A key that is itself "+" leaves an empty piece behind.
  if (shown.endsWith(u'+')) {
    // For example, Ctrl++ splits into Ctrl and two empty pieces; both empty ones go and a single +
    // is added back.
    caps.removeAll(QString());
    caps << QStringLiteral("+");
  }
  QList<QWidget*> views{label(QStringLiteral("Press"), 15, SettingsLabel::Role::label, 0, QFont::Medium)};
  for (const QString& cap : caps) views << new Keycap(cap);
  views << label(QStringLiteral("from any app."), 15, SettingsLabel::Role::label, 0, QFont::Medium);
  QWidget* sentence = hstack(views, 6);
  // collect takes the accessible name of a view with this name as one line of text. It has no
  // branch for key caps, so without the name the shortcut would be missing from the snapshot.
  sentence->setObjectName(QStringLiteral("sentence"));
  sentence->setAccessibleName(QStringLiteral("Press ") + shown + QStringLiteral(" from any app."));
  return sentence;
}

// The vertical stack of a step: leading-aligned, the gap after the title its own.
QWidget* stackOf(const QList<QWidget*>& views, int afterTitle, int spacing = 8) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < views.size(); ++i) {
    // With afterTitle 10 and spacing 8 the gaps are 10, 8, 8 and so on. Each gap is a layout item
    // of its own, so it stays when the view beside it is hidden, and a walk over the layout meets
    // items that have no widget.
    if (i > 0) layout->addSpacing(i == 1 ? afterTitle : spacing);
    layout->addWidget(views[i], 0, Qt::AlignLeft);
  }
  // Takes up the spare height, so the views stay at the top of the host.
  layout->addStretch(1);
  return content;
}

QString toolStatus(AssistantDetection::State state, const QString& plan, const QString& hint, const QString& name) {
  // The hint is used only when the tool is not signed in and the plan only when it is. The hint is
  // set into a sentence that goes on with ", then come back.", so it must not end with a full
  // stop.
  switch (state) {
    case AssistantDetection::State::notInstalled: return name + QStringLiteral(" is not installed on this computer.");
    case AssistantDetection::State::notSignedIn:
      return QStringLiteral("Installed but not signed in. ") + hint + QStringLiteral(", then come back.");
    case AssistantDetection::State::signedIn:
      return QStringLiteral("Signed in. Answers use your ") + plan + QStringLiteral(" plan.");
  }
  return {};
}

// The stored assistant as the setup reads it: claude and apiKey, anything else codex.
Assistant storedAssistant() {
  const std::optional<QString> stored = AssistantSettings::shared().storedAssistant();
  const std::optional<Assistant> parsed = stored ? AssistantKind::fromRaw(*stored) : std::nullopt;
  // Nothing stored and a name that cannot be read end the same way, so a first run shows Codex as
  // the chosen assistant when it is installed.
  return parsed.value_or(Assistant::codex);
}

// One Bézier segment from (0, 0) to (1, 1) with the two given control points. Both x values must
// lie between 0 and 1, or the curve is no function of time.
QEasingCurve curve(qreal x1, qreal y1, qreal x2, qreal y2) {
  QEasingCurve made(QEasingCurve::BezierSpline);
  made.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return made;
}

// The panel's content: the step host, the dots at the bottom left and the footer at the bottom
// right, placed by hand as the panel grows and shrinks between steps.
class PanelContent : public QWidget {
 public:
  // The controller sets these three before the panel is first laid out: place() uses them without
  // a null check, and the footer must already have its layout.
  QWidget* host = nullptr;
  StepDots* dots = nullptr;
  QWidget* footer = nullptr;
  // Works from the bottom up. In a panel 274 high with a footer 32 high, the footer's top is at
  // 274 - 20 - 32 = 222, and the host runs from 26 down to 210, which leaves 12 points between
  // them. The dots are centred on the footer's row.
  void place() {
    const QSize footerSize = footer->sizeHint();
    const int footerTop = height() - 20 - footerSize.height();
    footer->setGeometry(width() - 22 - footerSize.width(), footerTop, footerSize.width(), footerSize.height());
    const QSize dotSize = dots->sizeHint();
    dots->setGeometry(30, footerTop + (footerSize.height() - dotSize.height()) / 2, dotSize.width(), dotSize.height());
    const bool footerEmpty = footer->layout()->count() == 0;
    const int bottom = footerEmpty ? height() - 20 : footerTop - 12;
    // The gap above the footer gives way before the step's own text is squeezed.
    const int wanted = host->layout() ? host->layout()->minimumSize().height() : 0;
    // The host gets the room above the footer, or more when its content needs it, but ends at
    // least 4 points above the panel's edge. The lower bound is at most height - 46 and so stays
    // below the upper one, as std::clamp requires.
    host->setGeometry(30, 26, width() - 60, std::clamp(wanted, bottom - 26, std::max(0, height() - 30)));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
};
}  // namespace

// ---- The window ----

SetupWindow::SetupWindow() {
  setObjectName(QStringLiteral("BrevaneSetup"));
  setWindowTitle(QStringLiteral("Welcome to Brevane"));
  // Fixed because the controller places the window's parts from the same two constants and does
  // not follow a resize.
  setFixedSize(kWidth, kHeight);
}

// Returns whether the key was used up. The modifiers must be exactly the command key: with Shift
// held as well, the key is left to the normal handling.
bool SetupWindow::performKeyEquivalent(uint32_t modifiers, const QString& characters) {
  if (modifiers != HotKeySpec::command) return false;
  if (characters == u"w") {
    close();
    return true;
  }
  // The edit keys are answered with true even when no text field has the focus, so they go no
  // further; without a field they change nothing.
  auto* field = qobject_cast<QLineEdit*>(focusWidget());
  if (characters == u"v" || characters == u"c" || characters == u"x" || characters == u"a") {
    if (field) {
      if (characters == u"v") TextPasting::pasteClipboard(field);
      else if (characters == u"c") field->copy();
      else if (characters == u"x") field->cut();
      else field->selectAll();
    }
    return true;
  }
  return false;
}

void SetupWindow::keyPressEvent(QKeyEvent* event) {
  if (const auto key = SettingsWindow::keyEquivalentOf(event)) {
    if (performKeyEquivalent(key->first.modifiers, key->second)) {
      event->accept();
      return;
    }
  }
  // Keys that are no shortcut of the window, or that it does not use, keep Qt's normal course.
  QWidget::keyPressEvent(event);
}

void SetupWindow::changeEvent(QEvent* event) {
  ThemedWindow::changeEvent(event);
  // The event comes both when the window gains activation and when it loses it; only the gain is
  // reported.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && onBecameKey) onBecameKey();
}

// The window moves when its background is dragged, and only while the button is held. The move
// follows the drag itself: a move handed to the window manager as the button goes down starts
// after a quick click's release, and the window would then follow the pointer with no button held.
void SetupWindow::mousePressEvent(QMouseEvent* event) {
  // Keeps the pointer's place inside the window. With the window at (400, 250) and the pointer at
  // (500, 300) the offset is (100, 50); when the pointer reaches (520, 310) the window moves to
  // (420, 260). A headless run sets no offset, so there the window cannot be dragged.
  if (event->button() == Qt::LeftButton && !Testing::isHeadless()) dragOffset_ = event->globalPosition().toPoint() - pos();
  QWidget::mousePressEvent(event);
}

void SetupWindow::mouseMoveEvent(QMouseEvent* event) {
  // The buttons are checked as well as the offset: if the release did not arrive here, the next
  // move without the button ends the drag.
  if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) {
    dragOffset_.reset();
    QWidget::mouseMoveEvent(event);
    return;
  }
  // Where windows cannot place themselves (a Wayland session), the compositor moves it, still
  // only once the drag is under way.
  if (QGuiApplication::platformName() == u"wayland") {
    // Dropped before the compositor takes over, so further moves of the same press do not ask for
    // a second system move.
    dragOffset_.reset();
    if (windowHandle()) windowHandle()->startSystemMove();
    return;
  }
  move(event->globalPosition().toPoint() - *dragOffset_);
}

void SetupWindow::mouseReleaseEvent(QMouseEvent* event) {
  dragOffset_.reset();
  QWidget::mouseReleaseEvent(event);
}

// ---- Steps ----

QString SetupWindowController::rawValue(Step step) {
  // These names appear in the snapshot and are what stepFromRaw accepts, so each must stay
  // different from the others.
  switch (step) {
    case Step::welcome: return QStringLiteral("welcome");
    case Step::files: return QStringLiteral("files");
    case Step::folders: return QStringLiteral("folders");
    case Step::ai: return QStringLiteral("ai");
    case Step::done: return QStringLiteral("done");
  }
  return {};
}

const QList<Step>& SetupWindowController::allSteps() {
  // stepFromRaw searches this list: a new step that is missing here could not be found by its
  // name.
  static const QList<Step> steps{Step::welcome, Step::files, Step::folders, Step::ai, Step::done};
  return steps;
}

std::optional<Step> SetupWindowController::stepFromRaw(const QString& raw) {
  // The comparison is exact, including case. An unknown name gives no step rather than a default
  // one.
  for (Step step : allSteps())
    if (rawValue(step) == raw) return step;
  return std::nullopt;
}

// Counted from 1, while StepDots counts from 0, so goTo subtracts 1. Files and folders share dot
// 2, which is why five steps need four dots; the constructor and snapshot() both use that 4.
int SetupWindowController::dot(Step step) {
  switch (step) {
    case Step::welcome: return 1;
    case Step::files:
    case Step::folders: return 2;
    case Step::ai: return 3;
    case Step::done: return 4;
  }
  return 1;
}

// The panel's top edge for each step before topWithRoom adjusts it to the content. The panel
// always ends 20 points above the window's bottom, so 226 gives a height of 520 - 20 - 226 = 274,
// and 186 gives 314.
int SetupWindowController::panelTop(Step step) {
  switch (step) {
    case Step::welcome: return 226;
    case Step::done: return 186;
    default: return 44;
  }
}

// ---- The controller ----

SetupWindowController* SetupWindowController::current() { return gCurrent.data(); }

SetupWindowController::SetupWindowController() {
  gCurrent = this;
  window_ = new SetupWindow;
  QPointer<SetupWindowController> weak(this);
  // The window's callbacks hold a weak pointer, so a late event finds null instead of a destroyed
  // controller.
  window_->onClose = [weak] {
    if (weak) weak->windowWillClose();
  };
  window_->onBecameKey = [weak] {
    if (weak) weak->windowDidBecomeKey();
  };

  backdrop_ = new BackdropView(window_);
  backdrop_->setGeometry(0, 0, kWidth, kHeight);

  orbTile_ = new OrbTile(window_);
  // tileRect() starts at (20, 14) inside its view, which leaves room for the shadow. The view
  // therefore goes to (276 - 20, 46 - 14) = (256, 32), and the tile itself appears centred with
  // its top at 46.
  orbTile_->move((kWidth - 88) / 2 - OrbTile::tileRect().x(), 46 - OrbTile::tileRect().y());

  panel_ = new GlassPanel(backdrop_, window_);
  // layoutPanel takes the content view's first direct child and expects it to be this one, so no
  // other widget may be put there before it.
  auto* content = new PanelContent;
  content->setParent(panel_->contentView());
  // The panel's content view is the holder of everything inside the panel.
  auto* fill = new QVBoxLayout(panel_->contentView());
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(content);
  stepHost_ = new QWidget(content);
  stepHost_->setObjectName(QStringLiteral("stepHost"));
  auto* hostLayout = new QVBoxLayout(stepHost_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  // Lets eventFilter see the host's layout requests, through which the panel grows when a line of
  // text appears.
  stepHost_->installEventFilter(this);
  dots_ = new StepDots(4, content);
  footer_ = new QWidget(content);
  footerLayout_ = new QHBoxLayout(footer_);
  footerLayout_->setContentsMargins(0, 0, 0, 0);
  footerLayout_->setSpacing(10);
  content->host = stepHost_;
  content->dots = dots_;
  content->footer = footer_;
  // Only a starting place until the first goTo. It runs PanelContent::place(), so it must come
  // after the host, dots and footer have been handed over.
  setPanelTop(196);

  // present() starts the timer and windowWillClose() stops it, so nothing is polled while the
  // window is closed.
  tickTimer_.setInterval(1000);
  connect(&tickTimer_, &QTimer::timeout, this, [this] { tick(); });
}

SetupWindowController::~SetupWindowController() {
  tickTimer_.stop();
  // The window has no parent, so it is deleted here, and the backdrop, the orb tile and the panel
  // go with it as its children.
  delete window_;
}

// Also true in a headless run, where the window is shown with an opacity of 0.
bool SetupWindowController::isUp() const { return window_ && window_->isVisible(); }

// Only the top edge moves; the bottom stays at 500. panelTop_ keeps the present place, from which
// the next animation in goTo starts.
void SetupWindowController::setPanelTop(int top) {
  panelTop_ = top;
  panel_->setGeometry(20, top, kWidth - 40, kHeight - 20 - top);
  layoutPanel();
}

int SetupWindowController::topWithRoom(int top) const {
  // The panel's room below its top: the step's content 26 points in, then the footer's row 12
  // points under it, 20 above the panel's bottom edge.
  const int content = stepHost_->layout() ? stepHost_->layout()->minimumSize().height() : 0;
  const bool footerEmpty = footerLayout_->count() == 0;
  // Uses the same distances as PanelContent::place(), and the two must change together. Content
  // 200 high over a footer 32 high needs 26 + 200 + 12 + 32 + 20 = 290, so on the welcome step the
  // panel's top goes from 226 up to 500 - 290 = 210.
  const int needed = 26 + content + (footerEmpty ? 0 : 12 + footer_->sizeHint().height()) + 20;
  // Never over the orb's tile.
  constexpr int kHighest = 150;
  return std::clamp(kHeight - 20 - needed, kHighest, top);
}

bool SetupWindowController::eventFilter(QObject* watched, QEvent* event) {
  // A line of the step that appears or goes (a refusal under the shortcut) may need more room
  // than the step's place gives: the panel grows upwards instead of squeezing the text.
  if (event->type() == QEvent::LayoutRequest && watched == stepHost_ && !panelAnimation_) {
    // Queued, because setPanelTop lays out the host that is just handling this event. An animation
    // may have started by the time it runs, so that is checked again. The top is worked out from
    // the step's own place, not the present one, so the panel also shrinks back when the line
    // goes.
    QMetaObject::invokeMethod(this, [weak = QPointer<SetupWindowController>(this)] {
      if (weak && !weak->panelAnimation_) weak->setPanelTop(weak->topWithRoom(panelTop(weak->step_)));
    }, Qt::QueuedConnection);
  }
  // The event is watched, not taken: the host's layout still has to receive it.
  return QObject::eventFilter(watched, event);
}

void SetupWindowController::layoutPanel() {
  if (auto* content = panel_->contentView()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // PanelContent has no Q_OBJECT, so qobject_cast cannot recognise it.
    if (auto* placed = dynamic_cast<PanelContent*>(content)) {
      placed->setGeometry(panel_->contentView()->rect());
      // Called outright because setGeometry sends no resize event when the size is unchanged,
      // while the step or the footer may well have changed.
      placed->place();
    }
  }
}

// Starts a fresh run. The state of an earlier one is cleared before goTo, since the builders read
// it. A window that is already visible stays where the user has moved it and is only brought to
// the front.
void SetupWindowController::present(Step step) {
  if (!window_) return;
  finished = false;
  waitingForFullDisk = false;
  askingFolder = false;
  folderAnswers.clear();
  keyMessage.clear();
  goTo(step, false);
  if (!window_->isVisible()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // On a free area of 1920 x 1040 at the origin the centre is (959, 519), which puts the
      // window at (639, 259).
      window_->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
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
  }
  startTicking();
}

void SetupWindowController::goTo(Step step, bool animated) {
  // The wait belongs to the files step alone. Coming back to that step shows the offer again, not
  // the waiting card.
  if (step != Step::files) waitingForFullDisk = false;
  step_ = step;
  // The last step says what the one-time notice about usage counts would have said.
  if (step == Step::done) UsageData::shared().setNoticeShown(true);
  // Must come before topWithRoom, which measures the content and the footer of the new step.
  rebuildStep();
  dots_->setCurrent(dot(step) - 1);
  const bool lively = step == Step::welcome || step == Step::done;
  orbTile_->orb()->setAnimating(lively);
  const int top = topWithRoom(panelTop(step));
  // Two running animations would both move the panel. The new one starts from panelTop_, so a step
  // changed in mid-movement carries on from where the panel stands.
  if (panelAnimation_) panelAnimation_->stop();
  if (!animated || Testing::isHeadless()) {
    setPanelTop(top);
    orbTile_->setTileOpacity(lively ? 1 : 0);
    return;
  }
  const bool reduced = IconMotion::shared().reducedMotion();
  // With reduced motion the panel goes to its place at once and only the fades of the tile and the
  // step remain.
  if (reduced) setPanelTop(top);
  auto* drawer = new QVariantAnimation(this);
  drawer->setDuration(300);
  drawer->setEasingCurve(curve(0.32, 0.72, 0, 1));
  drawer->setStartValue(0.0);
  drawer->setEndValue(1.0);
  const int fromTop = panelTop_;
  const qreal fromOpacity = orbTile_->tileOpacity();
  const qreal toOpacity = lively ? 1 : 0;
  QPointer<SetupWindowController> weak(this);
  connect(drawer, &QVariantAnimation::valueChanged, this, [weak, fromTop, top, fromOpacity, toOpacity,
                                                           reduced](const QVariant& value) {
    if (!weak) return;
    // The value already has the easing applied. Halfway by value, a panel going from 226 to 186
    // stands at 206.
    const qreal t = value.toReal();
    if (!reduced) weak->setPanelTop(int(std::lround(fromTop + (top - fromTop) * t)));
    weak->orbTile_->setTileOpacity(fromOpacity + (toOpacity - fromOpacity) * t);
  });
  // While this is set, eventFilter leaves the panel's place to the animation.
  panelAnimation_ = drawer;
  drawer->start(QAbstractAnimation::DeleteWhenStopped);

  auto* hostFade = new QGraphicsOpacityEffect(stepHost_);
  hostFade->setOpacity(0);
  stepHost_->setGraphicsEffect(hostFade);
  auto* appear = new QVariantAnimation(stepHost_);
  appear->setDuration(200);
  appear->setEasingCurve(curve(0.23, 1, 0.32, 1));
  appear->setStartValue(0.0);
  appear->setEndValue(1.0);
  // The effect is the connection's context. Setting a newer effect on the host deletes this one,
  // and an older animation then stops writing to it.
  connect(appear, &QVariantAnimation::valueChanged, hostFade, [hostFade](const QVariant& v) { hostFade->setOpacity(v.toReal()); });
  // Once shown, the host draws without the effect (text stays sharp and cheap to draw).
  connect(appear, &QVariantAnimation::finished, stepHost_, [host = stepHost_] { host->setGraphicsEffect(nullptr); });
  appear->start(QAbstractAnimation::DeleteWhenStopped);
}

void SetupWindowController::rebuildStep() {
  if (stepContent_) {
    // A rebuild is often started by a button or the recorder inside this content, so it may only
    // be deleted later. Taking its parent away removes it from the host at once, and the old step
    // no longer counts when the new one is measured.
    stepContent_->hide();
    stepContent_->deleteLater();
    stepContent_->setParent(nullptr);
  }
  // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
  while (QLayoutItem* item = footerLayout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  // Both point into the content just discarded. Only the welcome and assistant builders set them
  // again; on the other steps they stay null.
  recorder = nullptr;
  keyField = nullptr;
  Built built;
  switch (step_) {
    case Step::welcome: built = buildWelcome(); break;
    case Step::files: built = buildFiles(); break;
    case Step::folders: built = buildFolders(); break;
    case Step::ai: built = buildAi(); break;
    case Step::done: built = buildDone(); break;
  }
  stepContent_ = built.content;
  stepHost_->layout()->addWidget(built.content);
  for (QAbstractButton* b : built.buttons) footerLayout_->addWidget(b);
  // A widget added to a visible window counts as hidden until it is shown, and a layout gives
  // hidden widgets no room. Showing them here lets the footer and the panel be measured correctly
  // below. In a window not yet shown they appear along with it.
  if (window_->isVisible()) {
    built.content->show();
    for (QAbstractButton* b : built.buttons) b->show();
  }
  footer_->adjustSize();
  layoutPanel();
  // No control has the focus after a rebuild: the window keeps it itself, so that showing the
  // window hands it to none of its controls either (Return then goes to the step's blue button,
  // and Tab to the first control).
  window_->setFocus(Qt::OtherFocusReason);
}

HotKeySpec SetupWindowController::shortcutInForce() const {
  // The running program's answer comes first, since the stored text may differ from what is really
  // registered. A stored text that is missing or cannot be parsed gives the default.
  if (currentHotKey) return currentHotKey();
  const auto stored = HotKeySpec::parse(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("hotkey")));
  return stored.value_or(HotKeySpec::optionSpace());
}

// ---- Step welcome ----

SetupWindowController::Built SetupWindowController::buildWelcome() {
  const HotKeySpec inForce = shortcutInForce();
  const bool spotlight = SpotlightShortcut::holdsCommandSpace();
  // tick() compares the desktop's present state with this and rebuilds only when it has changed.
  drawnSpotlightState = spotlight;
  const bool commandSpace = inForce == kCommandSpace;
  QPointer<SetupWindowController> weak(this);

  auto* recorderView = new HotKeyRecorderView(inForce);
  recorderView->setMaximumWidth(170);
  recorder = recorderView;
  // Three cases: the desktop holds Super+Space, so its settings are offered; the shortcut is free
  // but not used, so it is offered; or Brevane has it already, the pointer stays null and hstack
  // leaves the button out.
  QWidget* rowButton = nullptr;
  if (spotlight) {
    rowButton = button(QStringLiteral("Open Keyboard Settings"), false, [weak] {
      if (weak) weak->openKeyboardSettings();
    });
  } else if (!commandSpace) {
    rowButton = button(QStringLiteral("Use Super+Space"), false, [weak] {
      if (weak) weak->useCommandSpace();
    });
  }
  QWidget* shortcutRow =
      hstack({label(QStringLiteral("Open Brevane with"), 13, SettingsLabel::Role::label, 0, QFont::Medium),
              recorderView, rowButton},
             10);

  SettingsLabel* error = caption(QString(), SettingsLabel::Role::error);
  // Hidden explicitly, so it stays hidden when the step is shown and the snapshot leaves it out.
  error->setVisible(false);
  if (!commandSpaceRefusal_.isEmpty()) {
    error->setText(commandSpaceRefusal_);
    error->setVisible(true);
    // Shown once: useCommandSpace leaves the text here for the rebuild that follows, and the next
    // rebuild begins without it.
    commandSpaceRefusal_.clear();
  }
  QPointer<SettingsLabel> weakError(error);
  QPointer<HotKeyRecorderView> weakRecorder(recorderView);
  // The recorder keeps this callback, so it holds weak pointers to itself and the label. A message
  // that appears here makes the host ask for a new layout, and eventFilter then gives the panel
  // more height.
  recorderView->messageChanged = [weakError, weakRecorder] {
    if (!weakError || !weakRecorder) return;
    weakError->setText(weakRecorder->message);
    weakError->setVisible(!weakRecorder->message.isEmpty());
  };
  recorderView->onCapture = [weak](const HotKeySpec& spec) -> std::optional<QString> {
    if (!weak) return std::nullopt;
    // No value means the shortcut was accepted; a text is the refusal that goes back to the
    // recorder. Without an applyHotKey hook nothing refuses.
    const std::optional<QString> refusal = weak->applyHotKey ? weak->applyHotKey(spec) : std::nullopt;
    if (!refusal) {
      // The row's button and the caption follow the new shortcut once the recorder has taken it.
      QTimer::singleShot(0, weak, [weak] {
        if (weak && weak->step_ == Step::welcome) weak->rebuildStep();
      });
    }
    return refusal;
  };

  QString explanation;
  // Tested first: once Super+Space is Brevane's own, the text says so whatever the desktop
  // reports.
  if (commandSpace) {
    explanation = QStringLiteral(
        "The desktop's shortcut is off, so Super+Space opens Brevane. Click the shortcut to record a different one.");
  } else if (spotlight) {
    explanation = QStringLiteral(
        "The desktop uses Super+Space. To use it for Brevane, open the desktop's keyboard "
        "settings and turn off its shortcut on Super+Space. This window then offers Super+Space. Click the "
        "shortcut to record a different one.");
  } else {
    explanation = QStringLiteral(
        "The desktop's shortcut is off, so Super+Space is free for Brevane. Click the shortcut "
        "to record a different one.");
  }

  Built built;
  built.content = stackOf(
      {title(QStringLiteral("Welcome to Brevane")),
       body(QStringLiteral("Brevane finds apps, files and anything you copied, and answers "
                           "questions with an assistant you already use. Setup takes a minute, and nothing on this "
                           "computer is asked for until you click for it.")),
       spacer(6), shortcutRow, error, caption(explanation, SettingsLabel::Role::secondary)},
      10);
  built.buttons << button(QStringLiteral("Continue"), true, [weak] {
    if (weak) weak->continueFromWelcome();
  }, true);
  return built;
}

void SetupWindowController::useCommandSpace() {
  const std::optional<QString> refusal = applyHotKey ? applyHotKey(kCommandSpace) : std::nullopt;
  if (refusal) {
    // Kept in a field because the rebuild replaces the label that would show it; buildWelcome puts
    // it into the new one.
    commandSpaceRefusal_ = *refusal;
    if (recorder) {
      recorder->currentSpec = shortcutInForce();
      recorder->redraw();
    }
  }
  rebuildStep();
}

void SetupWindowController::openKeyboardSettings() {
  FileAccess::open(QUrl(FileAccess::keyboardSettingsURL));
  // Nothing waits for the settings here. A change made there is noticed by tick(), or when this
  // window becomes active again.
  rebuildStep();
}

void SetupWindowController::continueFromWelcome() { goTo(Step::files, true); }

// ---- Step files ----

SetupWindowController::Built SetupWindowController::buildFiles() {
  QPointer<SetupWindowController> weak(this);
  // Turns a method of the controller into a button's action that does nothing once the controller
  // is gone.
  auto act = [weak](void (SetupWindowController::*action)()) {
    return [weak, action] {
      if (weak) (weak.data()->*action)();
    };
  };
  QList<QWidget*> views{
      title(QStringLiteral("Search your files")),
      body(QStringLiteral("Your apps and home folder are already searchable. Linux has no "
                          "per-folder permission, so Brevane reads nothing in Documents, Desktop, Downloads or on "
                          "external drives until you choose here.")),
      spacer(4)};
  Built built;
  // Reached with access already granted, and also drawn by tick() as the short confirmation before
  // the setup moves on by itself.
  if (FileAccess::hasFullDiskAccess()) {
    views << statusLine(QStringLiteral("checkmark.circle.fill"), SetupColours::green(),
                        QStringLiteral("Full Disk Access is on. Brevane can search every folder."));
    built.content = stackOf(views, 10, 10);
    built.buttons << button(QStringLiteral("Continue"), true, act(&SetupWindowController::acceptFullDisk), true);
    return built;
  }
  // A card is 540 wide; its margins, the symbol and the gap after it take 12 + 26 + 10 + 12 = 60.
  // With a detail of 290 that leaves 190 for the button and the gaps around it.
  constexpr int kDetail = 290;
  CapsuleButton* first;
  if (waitingForFullDisk) {
    first = button(QStringLiteral("Allow Again"), false, act(&SetupWindowController::openFullDiskSettings));
    views << card(QStringLiteral("hourglass"), QStringLiteral("Waiting for Full Disk Access"),
                  QStringLiteral("Brevane records your choice itself; there is nothing to switch "
                                 "on in the desktop's settings. This window moves on by itself."),
                  first, {}, kDetail);
  } else {
    first = button(QStringLiteral("Allow Full Disk Access"), false, act(&SetupWindowController::openFullDiskSettings),
                   true);
    views << card(QStringLiteral("internaldrive"), QStringLiteral("Full Disk Access"),
                  QStringLiteral("Recommended. Linux has no per-folder permission: this click "
                                 "lets Brevane search every folder you can open. There is no password to type, and "
                                 "this window moves on by itself."),
                  first, {}, kDetail);
  }
  views << card(QStringLiteral("folder"), QStringLiteral("Choose folders"),
                QStringLiteral("Brevane asks for Documents, Desktop and Downloads one at a time, each after a click."),
                button(QStringLiteral("Choose Folders Instead"), false, act(&SetupWindowController::chooseFolders)), {},
                kDetail);
  views << card(QStringLiteral("arrow.right.circle"), QStringLiteral("Not now"),
                QStringLiteral("Apps, clipboard history, snippets and everything else still work. Settings, Privacy "
                               "has Run Setup Again for later."),
                button(QStringLiteral("Skip for Now"), false, act(&SetupWindowController::skipFiles)), {}, kDetail);
  built.content = stackOf(views, 10);
  // The cards are as wide as the stack.
  auto* layout = static_cast<QVBoxLayout*>(built.content->layout());
  for (int i = 0; i < layout->count(); ++i)
    if (auto* c = qobject_cast<CardView*>(layout->itemAt(i)->widget())) layout->setAlignment(c, {});
  return built;
}

void SetupWindowController::openFullDiskSettings() {
  FileAccess::hasFullDiskAccess();
  FileAccess::open(QUrl(FileAccess::fullDiskSettingsURL));
  // Allow Again finds the wait already on and leaves the step as drawn. tick() is what notices the
  // access and moves on.
  if (!waitingForFullDisk) {
    waitingForFullDisk = true;
    rebuildStep();
  }
}

void SetupWindowController::acceptFullDisk() {
  // The list of folders is filled in only for Choice::folders; the other two choices pass an empty
  // one.
  FileAccess::commit(FileAccess::Choice::fullDisk, {});
  goTo(Step::ai, true);
}

void SetupWindowController::skipFiles() {
  FileAccess::commit(FileAccess::Choice::skipped, {});
  goTo(Step::ai, true);
}

void SetupWindowController::chooseFolders() {
  // Each visit from the files step asks from the beginning, so answers from an earlier visit do
  // not count.
  folderAnswers.clear();
  goTo(Step::folders, true);
}

// ---- Step folders ----

std::optional<FileAccess::Root> SetupWindowController::nextFolder() const {
  // The first folder without an answer, in the order of askableRoots(). Skipped and refused are
  // answers too, so such a folder is not offered again. Answers are kept by kind, so two roots of
  // one kind would share an answer.
  for (const FileAccess::Root& root : FileAccess::askableRoots())
    if (!folderAnswers.contains(root.kind)) return root;
  return std::nullopt;
}

SetupWindowController::Built SetupWindowController::buildFolders() {
  QPointer<SetupWindowController> weak(this);
  auto act = [weak](void (SetupWindowController::*action)()) {
    return [weak, action] {
      if (weak) (weak.data()->*action)();
    };
  };
  QList<QWidget*> views{
      title(QStringLiteral("Choose folders")),
      body(QStringLiteral("Linux has no per-folder permission, so Brevane asks you instead: one "
                          "folder at a time, and only when you click.")),
      spacer(4)};
  for (const FileAccess::Root& root : FileAccess::askableRoots()) {
    const QString name = FileAccess::folderName(root);
    // A folder that has no entry gives an empty string and falls through to "not asked yet".
    const QString answer = folderAnswers.value(root.kind);
    if (answer == u"allowed") {
      views << statusLine(QStringLiteral("checkmark.circle.fill"), SetupColours::green(), name + QStringLiteral(": allowed"));
    } else if (answer == u"refused") {
      views << statusLine(QStringLiteral("xmark.circle.fill"), SetupColours::red(),
                          name + QStringLiteral(": not readable. Check the folder's permissions "
                                                "in the file manager."));
    } else if (answer == u"skipped") {
      views << statusLine(QStringLiteral("minus.circle"), Glass::secondaryLabelColor(), name + QStringLiteral(": skipped"));
    } else {
      views << statusLine(QStringLiteral("circle"), Glass::tertiaryLabelColor(), name + QStringLiteral(": not asked yet"));
    }
  }
  views << spacer(4);
  Built built;
  built.buttons << button(QStringLiteral("Back"), true, act(&SetupWindowController::backToFiles));
  QString next;
  if (const auto root = nextFolder()) {
    const QString name = FileAccess::folderName(*root);
    next = askingFolder ? QStringLiteral("Brevane is checking your ") + name + QStringLiteral(" folder now.")
                        : QStringLiteral("Next, Brevane will check that it can read your ") + name +
                              QStringLiteral(" folder.");
    CapsuleButton* skip = button(QStringLiteral("Skip ") + name, true, act(&SetupWindowController::skipFolder));
    CapsuleButton* ask = button(QStringLiteral("Ask for ") + name, true, act(&SetupWindowController::askFolder), true);
    // While a check runs, neither button may act: the folder being checked must not be skipped,
    // nor a second check begun. Back stays enabled, and askFolder allows for the step having
    // changed.
    skip->setEnabled(!askingFolder);
    ask->setEnabled(!askingFolder);
    built.buttons << skip << ask;
  } else {
    next = QStringLiteral("Every folder has been asked about.");
    built.buttons << button(QStringLiteral("Continue"), true, act(&SetupWindowController::finishFolders), true);
  }
  views << label(next, 13, SettingsLabel::Role::label, 540, QFont::DemiBold);
  built.content = stackOf(views, 10);
  return built;
}

void SetupWindowController::backToFiles() { goTo(Step::files, true); }

void SetupWindowController::skipFolder() {
  if (const auto root = nextFolder()) {
    folderAnswers.insert(root->kind, QStringLiteral("skipped"));
    rebuildStep();
  }
}

void SetupWindowController::askFolder() {
  const auto root = nextFolder();
  if (!root || askingFolder) return;
  // Set and drawn before the request goes out, so that an answer arriving at once is drawn last
  // and not covered by the waiting state.
  askingFolder = true;
  rebuildStep();
  QPointer<SetupWindowController> weak(this);
  const Kind kind = root->kind;
  FileAccess::request(*root, [weak, kind](bool granted) {
    if (!weak) return;
    weak->askingFolder = false;
    // The answer is stored even if the user has gone back meanwhile; only the drawing depends on
    // the step still being shown. The kind was copied beforehand because the answer may come after
    // askFolder has returned.
    weak->folderAnswers.insert(kind, granted ? QStringLiteral("allowed") : QStringLiteral("refused"));
    if (weak->step_ == Step::folders) weak->rebuildStep();
  });
}

void SetupWindowController::finishFolders() {
  // Holds each allowed kind once. It may be empty, when every folder was skipped or refused, and
  // the choice is still recorded as folders.
  QList<Kind> allowed;
  for (const FileAccess::Root& root : FileAccess::askableRoots())
    if (folderAnswers.value(root.kind) == u"allowed" && !allowed.contains(root.kind)) allowed << root.kind;
  FileAccess::commit(FileAccess::Choice::folders, allowed);
  goTo(Step::ai, true);
}

// ---- Step ai ----

SetupWindowController::Built SetupWindowController::buildAi() {
  QPointer<SetupWindowController> weak(this);
  auto act = [weak](void (SetupWindowController::*action)()) {
    return [weak, action] {
      if (weak) (weak.data()->*action)();
    };
  };
  const Assistant assistant = storedAssistant();
  // Asked again on each rebuild. A sign-in done in a terminal therefore shows when the window
  // becomes active again, which rebuilds this step.
  const AssistantDetection::State codex = AssistantDetection::codex();
  const AssistantDetection::State claude = AssistantDetection::claude();
  const bool hasKey = hasStoredKey && hasStoredKey();
  constexpr int kDetail = 330;

  auto toolButton = [&](AssistantDetection::State state, Assistant tool, const QString& useTitle,
                        void (SetupWindowController::*action)()) {
    const bool installed = state != AssistantDetection::State::notInstalled;
    const bool chosen = assistant == tool;
    // Only an installed tool that is not yet chosen can be pressed; being signed in is not
    // required. A chosen tool reads "Selected", but if it is not installed it keeps its "Use"
    // title and is disabled.
    CapsuleButton* made = button(installed && chosen ? QStringLiteral("Selected") : useTitle, false, act(action));
    made->setEnabled(installed && !chosen);
    return made;
  };

  // A message from saveKey comes before the general status and survives rebuilds until the next
  // message, or until present() clears it.
  QString keyStatus = keyMessage;
  if (keyStatus.isEmpty()) {
    if (hasKey) {
      keyStatus = assistant == Assistant::apiKey ? QStringLiteral("Your key is saved in the secret store and in use.")
                                                 : QStringLiteral("Your key is saved in the secret store.");
    } else if (usedOpenRouterBefore && usedOpenRouterBefore()) {
      keyStatus = QStringLiteral("You used an OpenRouter key with Vorl. Paste your OpenRouter key to keep using it.");
    } else {
      keyStatus = QStringLiteral("Paste a key to pay OpenRouter for each question. It is kept in your secret store.");
    }
  }
  auto* field = new QLineEdit;
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(QStringLiteral("sk-or-\u2026"));
  field->setFixedWidth(200);
  // checkingKey is drawn here and on the Save Key button, so both stay disabled until the check
  // has answered.
  field->setEnabled(!checkingKey);
  // Return in the field saves the key rather than pressing the window's default button.
  ReturnKey::setFieldKeepsReturn(field);
  connect(field, &QLineEdit::returnPressed, this, [weak] {
    if (weak) weak->saveKey();
  });
  // saveKey and fillKeyField reach the field through this pointer, which each rebuild replaces.
  keyField = field;
  CapsuleButton* save = button(QStringLiteral("Save Key"), false, act(&SetupWindowController::saveKey));
  save->setEnabled(!checkingKey);
  LinkButton* keysLink =
      link(QStringLiteral("Get a key at ") + QUrl(keysPage).host() + QUrl(keysPage).path(), act(&SetupWindowController::openKeysPage));

  Built built;
  built.content = stackOf(
      {title(QStringLiteral("Connect an assistant")),
       body(QStringLiteral("Brevane answers questions with an assistant you already use. Codex "
                           "and Claude Code run on this computer with your own sign-in and send your questions to "
                           "OpenAI or Anthropic. An OpenRouter key sends the key and your questions to ") +
            QUrl(keysPage).host() + u'.'),
       spacer(2),
       card(QStringLiteral("terminal"), QStringLiteral("ChatGPT through Codex"),
            toolStatus(codex, QStringLiteral("ChatGPT"), QStringLiteral("Run codex login in a terminal"), QStringLiteral("Codex")),
            toolButton(codex, Assistant::codex, QStringLiteral("Use ChatGPT"), &SetupWindowController::useCodex), {}, kDetail),
       card(QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("Claude through Claude Code"),
            toolStatus(claude, QStringLiteral("Claude"), QStringLiteral("Run claude in a terminal and sign in"),
                       QStringLiteral("Claude Code")),
            toolButton(claude, Assistant::claude, QStringLiteral("Use Claude"), &SetupWindowController::useClaude), {}, kDetail),
       card(QStringLiteral("key"), QStringLiteral("OpenRouter key"), keyStatus, nullptr, {field, save, keysLink}, kDetail)},
      10);
  auto* layout = static_cast<QVBoxLayout*>(built.content->layout());
  for (int i = 0; i < layout->count(); ++i)
    if (auto* c = qobject_cast<CardView*>(layout->itemAt(i)->widget())) layout->setAlignment(c, {});
  built.buttons << button(QStringLiteral("Skip for Now"), true, act(&SetupWindowController::skipAssistant))
                << button(QStringLiteral("Continue"), true, act(&SetupWindowController::continueFromAssistant), true);
  return built;
}

void SetupWindowController::useCodex() {
  // Stored at once, so leaving the step has nothing more to save. The rebuild then turns this
  // tool's button into "Selected".
  BrevaneSettings::shared().setAssistant(QStringLiteral("codex"));
  rebuildStep();
}

void SetupWindowController::useClaude() {
  BrevaneSettings::shared().setAssistant(QStringLiteral("claude"));
  rebuildStep();
}

void SetupWindowController::saveKey() {
  // Copied before anything else, because each rebuild below replaces the field.
  const QString text = keyField ? keyField->text().trimmed() : QString();
  // Return in the field also leads here, so an empty field and a second press during a check must
  // both do nothing.
  if (text.isEmpty() || checkingKey) return;
  // Only the beginning is compared, which spares a request for a text that is plainly something
  // else. The real check is made by checkThenSave.
  if (!text.startsWith(keyPrefix)) {
    keyMessage = QStringLiteral("That does not look like an OpenRouter key. They begin with ") + keyPrefix + u'.';
    rebuildStep();
    return;
  }
  if (!checkThenSave) return;
  // Set before the rebuild so that the new field and button are drawn disabled.
  checkingKey = true;
  keyMessage = QStringLiteral("Checking the key with OpenRouter\u2026");
  rebuildStep();
  QPointer<SetupWindowController> weak(this);
  checkThenSave(text, [weak](bool saved, const QString& sentence) {
    if (!weak) return;
    weak->checkingKey = false;
    // The assistant changes only once the key has been saved; after a failed check the earlier
    // choice stays in force.
    if (saved) {
      BrevaneSettings::shared().setAssistant(QStringLiteral("apiKey"));
      weak->keyMessage = sentence + QStringLiteral(" OpenRouter is now the assistant.");
    } else {
      weak->keyMessage = sentence;
    }
    if (weak->step_ == Step::ai) {
      weak->rebuildStep();
      ReturnKey::holdAfterChange(weak->window_);
    }
  });
}

void SetupWindowController::openKeysPage() { FileAccess::open(QUrl(keysPage)); }

// The same as Continue: whatever was chosen on this step is stored already, so there is nothing to
// undo or save.
void SetupWindowController::skipAssistant() { goTo(Step::done, true); }

void SetupWindowController::continueFromAssistant() { goTo(Step::done, true); }

// ---- Step done ----

bool SetupWindowController::loginCheckboxInitialState() const {
  const bool installed = loginItem.installed && loginItem.installed();
  // On an installed copy whose login default has been applied, the box shows what the desktop
  // really does, even if that was changed elsewhere. Before that, or on a copy that is not
  // installed, it shows the stored setting.
  if (BrevaneSettings::shared().hasAppliedLoginDefault() && installed)
    return loginItem.enabled && loginItem.enabled();
  return BrevaneSettings::shared().startAtLogin();
}

SetupWindowController::Built SetupWindowController::buildDone() {
  QPointer<SetupWindowController> weak(this);
  QString assistantSentence;
  switch (storedAssistant()) {
    case Assistant::claude:
      // Only the installation counts here: a tool that is installed but not signed in is still
      // named as the assistant.
      assistantSentence = AssistantDetection::claude() != AssistantDetection::State::notInstalled
                              ? QStringLiteral("Assistant: Claude through Claude Code.")
                              : QStringLiteral("Assistant: not connected yet.");
      break;
    case Assistant::apiKey:
      assistantSentence = hasStoredKey && hasStoredKey() ? QStringLiteral("Assistant: OpenRouter.")
                                                         : QStringLiteral("Assistant: not connected yet.");
      break;
    case Assistant::codex:
      assistantSentence = AssistantDetection::codex() != AssistantDetection::State::notInstalled
                              ? QStringLiteral("Assistant: ChatGPT through Codex.")
                              : QStringLiteral("Assistant: not connected yet.");
      break;
  }
  KeyboardButton* login = checkbox(QStringLiteral("Open Brevane when you log in"), loginCheckboxInitialState());
  KeyboardButton* usage = checkbox(QStringLiteral("Send anonymous usage counts"), UsageData::shared().isEnabled());
  // finish() reads the two boxes when the window closes; ticking them changes nothing until then.
  loginCheckbox = login;
  usageCheckbox = usage;
  // What happens to the login choice on this copy: only an installed one can be started at login.
  const QString loginNote = loginItem.installed && loginItem.installed()
                                ? QStringLiteral("Brevane starts at login through the desktop's autostart folder.")
                                : QStringLiteral("This copy is not installed, so the desktop cannot start it at login.");
  Built built;
  built.content = stackOf(
      {title(QStringLiteral("Brevane is ready")), keycapSentence(shortcutInForce()),
       caption(FileAccess::summary() + u'\n' + assistantSentence, SettingsLabel::Role::secondary), spacer(2), login,
       usage,
       caption(loginNote + QStringLiteral(" Usage counts never include what you type or find, and Settings, Privacy "
                                          "shows exactly what is sent."),
               SettingsLabel::Role::secondary)},
      12);
  built.buttons << button(QStringLiteral("Close"), true, [weak] {
    if (weak) weak->closeFromDone();
  }, true);
  return built;
}

void SetupWindowController::closeFromDone() {
  // Comes before close(), so that windowWillClose finds the setup finished and does not run
  // finish() a second time.
  finish(true);
  if (window_) window_->close();
}

// ---- Finishing, closing and the poll ----

void SetupWindowController::finish(bool applyingChoices) {
  // With applyingChoices false the checkboxes are left alone, but the setup still counts as
  // completed, so closing the window at an early step ends it too.
  finished = true;
  if (applyingChoices) {
    applyLoginChoice();
    if (usageCheckbox) UsageData::shared().setEnabled(usageCheckbox->isChecked());
  }
  FirstRunSetup::recordCompleted();
}

void SetupWindowController::applyLoginChoice() {
  if (!loginCheckbox) return;
  const bool on = loginCheckbox->isChecked();
  BrevaneSettings& settings = BrevaneSettings::shared();
  // The first time, the choice is written to the settings and then the hook for the one-time
  // default runs. After that, set is called only for a difference: with the box ticked and login
  // start already enabled, nothing happens.
  if (!settings.hasAppliedLoginDefault()) {
    settings.write(on, QStringLiteral("startAtLogin"));
    if (loginItem.applyDefaultOnce) loginItem.applyDefaultOnce();
    return;
  }
  if (loginItem.installed && loginItem.installed()) {
    const bool enabled = loginItem.enabled && loginItem.enabled();
    if (enabled != on && loginItem.set) loginItem.set(on);
  } else if (on != settings.startAtLogin() && loginItem.set) {
    loginItem.set(on);
  }
}

void SetupWindowController::windowWillClose() {
  tickTimer_.stop();
  orbTile_->orb()->setAnimating(false);
  // Closing the window on the last step without its button applies the checkboxes just as the
  // button does; on an earlier step it only records the completion.
  if (!finished) finish(step_ == Step::done);
}

void SetupWindowController::windowDidBecomeKey() {
  // The user may come back from the desktop's settings or from a terminal. These two steps show
  // what could have changed there, and building them reads it again.
  if (step_ == Step::welcome || step_ == Step::ai) rebuildStep();
}

void SetupWindowController::startTicking() {
  if (!tickTimer_.isActive()) tickTimer_.start();
}

void SetupWindowController::tick() {
  if (step_ == Step::welcome) {
    // A rebuild would take the recorder away in the middle of a recording.
    if (recorder && recorder->isRecording) return;
    const bool spotlight = SpotlightShortcut::holdsCommandSpace();
    if (!drawnSpotlightState || *drawnSpotlightState != spotlight) {
      rebuildStep();
      ReturnKey::holdAfterChange(window_);
    }
    return;
  }
  // The access is recorded here without a click, which is how the window moves on by itself after
  // the user has allowed it.
  if (step_ == Step::files && waitingForFullDisk && FileAccess::hasFullDiskAccess()) {
    waitingForFullDisk = false;
    FileAccess::commit(FileAccess::Choice::fullDisk, {});
    rebuildStep();
    ReturnKey::holdAfterChange(window_);
    QPointer<SetupWindowController> weak(this);
    // Leaves the confirmation on screen for 0.8 seconds. If the user presses Continue or goes
    // elsewhere in that time, the step has changed and the timer does nothing.
    QTimer::singleShot(800, this, [weak] {
      if (!weak || weak->step_ != Step::files) return;
      // A Return meant for the step that moved on must not press the next step's buttons.
      weak->goTo(Step::ai, true);
      ReturnKey::holdAfterChange(weak->window_);
    });
  }
}

// ---- Appearance and the key field ----

void SetupWindowController::setAppearance(std::optional<bool> dark) {
  Glass::setAppearance(window_, dark);
  window_->followAppearance();
  for (QWidget* view : window_->findChildren<QWidget*>()) {
    // Labels take their colours for the appearance as they are polished again.
    QEvent change(QEvent::StyleChange);
    QApplication::sendEvent(view, &change);
  }
  window_->update();
}

// Replaces the field's text without saving it. False means that no key field is drawn, which is so
// on every step but the assistant one.
bool SetupWindowController::fillKeyField(const QString& text) {
  if (!keyField) return false;
  keyField->setText(text);
  return true;
}

// ---- Reports ----

QList<QWidget*> SetupWindowController::walkRoots() const {
  // Content first, then the footer. This is the order of the snapshot, and press() takes the
  // content's button when a title occurs in both.
  QList<QWidget*> roots;
  if (stepContent_) roots << stepContent_;
  for (int i = 0; i < footerLayout_->count(); ++i)
    if (QWidget* b = footerLayout_->itemAt(i)->widget()) roots << b;
  return roots;
}

namespace {
struct Collected {
  QStringList texts;
  QStringList buttons;
};

// Walks down the views and stops at the first one it recognises, so parts inside a button or field
// are not listed again. Views of no known kind, such as cards and rows, only pass the walk on to
// their children.
void collect(QWidget* view, Collected& out) {
  if (explicitlyHidden(view)) return;
  if (view->objectName() == u"sentence" && !view->accessibleName().isEmpty()) {
    out.texts << view->accessibleName();
    return;
  }
  if (auto* b = qobject_cast<QAbstractButton*>(view)) {
    if (b->objectName() == u"checkbox") {
      out.texts << (b->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + b->text();
    } else {
      out.buttons << u'[' + b->text() + (b->isEnabled() ? QString() : QStringLiteral(", disabled")) + u']';
    }
    return;
  }
  if (auto* field = qobject_cast<QLineEdit*>(view)) {
    // A field that hides its input is reported as empty or filled, which keeps the typed key out
    // of the text.
    if (field->echoMode() != QLineEdit::Normal) {
      out.texts << (field->text().isEmpty() ? QStringLiteral("field: empty") : QStringLiteral("field: filled"));
    } else if (!field->text().isEmpty()) {
      out.texts << field->text();
    }
    return;
  }
  if (auto* recorder = qobject_cast<HotKeyRecorderView*>(view)) {
    out.texts << QStringLiteral("shortcut: ") +
                     PlatformWords::shortcut(recorder->currentSpec, PlatformWords::KeyPlace::global);
    return;
  }
  if (auto* text = qobject_cast<QLabel*>(view)) {
    if (!text->text().isEmpty()) out.texts << text->text();
    return;
  }
  for (QWidget* child : childViews(view)) collect(child, out);
}

// Searches in depth for a whole title, ignoring case. Checkboxes and links are found as well, and
// so are disabled buttons, which press() then reports as disabled.
QAbstractButton* findButton(QWidget* view, const QString& name) {
  if (explicitlyHidden(view)) return nullptr;
  if (auto* b = qobject_cast<QAbstractButton*>(view))
    if (b->text().compare(name, Qt::CaseInsensitive) == 0) return b;
  for (QWidget* child : childViews(view))
    if (QAbstractButton* found = findButton(child, name)) return found;
  return nullptr;
}
}  // namespace

QString SetupWindowController::snapshot() const {
  Collected collected;
  for (QWidget* root : walkRoots()) collect(root, collected);
  QStringList lines;
  // Only this line depends on the window being open; the step is described from its widgets even
  // when the window is closed.
  lines << (isUp() ? QStringLiteral("setup: open") : QStringLiteral("setup: closed"));
  lines << QStringLiteral("step: ") + rawValue(step_);
  lines << QStringLiteral("dot: ") + QString::number(dot(step_)) + QStringLiteral(" of 4");
  lines << QStringLiteral("text:");
  for (const QString& text : collected.texts) lines << QStringLiteral("  ") + text;
  lines << QStringLiteral("buttons: ") + collected.buttons.join(u' ');
  return lines.join(u'\n');
}

QString SetupWindowController::press(const QString& name) {
  QAbstractButton* found = nullptr;
  for (QWidget* root : walkRoots()) {
    found = findButton(root, name);
    if (found) break;
  }
  if (!found) return QStringLiteral("no button named ") + name;
  if (!found->isEnabled()) return QStringLiteral("button is disabled: ") + name;
  // Read before the click, whose action may replace the step and discard the button. The reply
  // uses the real title: press("continue") answers "pressed Continue".
  const QString title = found->text();
  found->click();
  return QStringLiteral("pressed ") + title;
}

QString SetupWindowController::focused() const {
  return SettingsWindowController::describe(window_ ? window_->focusWidget() : nullptr);
}

QString SetupWindowController::writeImage(const QString& path) {
  if (!window_) return QStringLiteral("no window");
  window_->ensurePolished();
  layoutPanel();
  const int w = window_->width();
  const int h = window_->height();
  const bool dark = Glass::isDark(window_);

  // Leaves just the backdrop and the tile in the grab; the panel is back before the first possible
  // return.
  panel_->hide();
  const QPixmap under = window_->grab();
  panel_->show();
  if (under.isNull()) return QStringLiteral("could not create image");

  // Pixels per point. At scale 2 the blur radius is 48, and a panel at (20, 226) of 600 x 274 is
  // cut out at (40, 452) with 1200 x 548 pixels.
  const qreal scale = under.width() / qreal(w);
  const QImage blurredAll = Glass::blurred(under.toImage(), scale * 24);
  const QRect cut(QPointF(panel_->pos()) .toPoint() * scale, panel_->size() * scale);
  // QImage::copy fills whatever lies outside the picture with transparent pixels, so a cut that
  // goes over the edge is refused instead.
  if (blurredAll.isNull() || !blurredAll.rect().contains(cut)) return QStringLiteral("could not blur");
  QImage background = blurredAll.copy(cut);
  background.setDevicePixelRatio(scale);

  panel_->beginCapture(background);
  // A push button taken out of the grab, its place in window coordinates, and the size policy flag
  // to put back afterwards.
  struct Held {
    QPointer<QAbstractButton> button;
    QRect rect;
    bool retained;
  };
  QList<Held> held;
  std::function<void(QWidget*)> gather = [&](QWidget* view) {
    if (explicitlyHidden(view)) return;
    auto* push = qobject_cast<KeyboardButton*>(view);
    // Checkboxes stay in the grab, and so do links, which are no KeyboardButton.
    if (push && !push->isCheckbox()) {
      held.append({push, {}, push->sizePolicy().retainSizeWhenHidden()});
      return;
    }
    for (QWidget* child : childViews(view)) gather(child);
  };
  gather(panel_->contentView());
  for (Held& item : held) {
    QSizePolicy policy = item.button->sizePolicy();
    // A hidden widget normally gives up its room; keeping it stops the texts from moving while the
    // buttons are away.
    policy.setRetainSizeWhenHidden(true);
    item.button->setSizePolicy(policy);
    item.button->hide();
  }
  layoutPanel();
  for (Held& item : held) item.rect = QRect(item.button->mapTo(window_, QPoint()), item.button->size());
  const QPixmap drawn = window_->grab();
  for (Held& item : held) {
    item.button->show();
    QSizePolicy policy = item.button->sizePolicy();
    policy.setRetainSizeWhenHidden(item.retained);
    item.button->setSizePolicy(policy);
  }
  panel_->endCapture();
  layoutPanel();
  if (drawn.isNull()) return QStringLiteral("could not create image");

  QImage picture(drawn.size(), QImage::Format_ARGB32_Premultiplied);
  // Makes the painter work in points, the unit in which the button places were measured.
  picture.setDevicePixelRatio(drawn.devicePixelRatio());
  picture.fill(Qt::transparent);
  {
    // The block ends the painter before the picture is saved.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawPixmap(QPoint(0, 0), drawn);
    for (const Held& item : held) {
      if (!item.button) continue;
      CapsuleButton::draw(painter, QRectF(item.rect), item.button->text(), item.button->property("large").toBool(),
                          item.button->objectName() == u"primary", item.button->isEnabled(), dark);
    }
  }
  QByteArray png;
  {
    // Encoded in memory first, so a failure to encode leaves an existing file at the path
    // untouched.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return QStringLiteral("could not encode image");
  }
  QFile file(path);
  // A short write counts as a failure too, not only an error on opening.
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
    return QStringLiteral("could not write: ") + file.errorString();
  file.close();
  // The size is given in points: at scale 2 the sentence says 640x520 while the file holds 1280 x
  // 1040 pixels.
  return QStringLiteral("wrote ") + path + QStringLiteral(" (") + QString::number(w) + u'x' + QString::number(h) +
         QStringLiteral(", glass and buttons drawn as an approximation)");
}
