/*
 * Shows the AI command panel and sizes its window from the controller's state. A redraw copies
 * that state into the child widgets, measures the texts, tells the window the height it needs
 * through `onHeightChange`, and then places the children. Input travels the other way: typed text
 * goes to the controller's `setFilter`, and a click on a row becomes a call to `choose` with that
 * row's command name. The height sums and the layout use the same insets as separate literal
 * numbers, so a change to one has to be made in the other.
 */
#include "snippets/AICommandPanel.h"

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/Characters.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/WorkingApplication.h"
#include "snippets/AICommandController.h"
#include "ui/BrevaneTextField.h"
#include "ui/Glass.h"
#include "ui/KeyHintsView.h"
#include "ui/ResultCellView.h"
#include "ui/ResultIcons.h"
#include "ui/ThinkingOrb.h"

namespace {
// Counted before the ellipsis and the two quotation marks are added, so a cut preview holds 223
// characters.
constexpr int kPreviewLimit = 220;
// Equals the `W - 72` that `layoutViews` gives both labels at the panel's width of 600. If the two
// differ, text wraps at other places than were measured and the height no longer fits.
constexpr int kTextWidth = 528;    // the width the preview and the message are measured at
constexpr int kAnswerWidth = 506;  // 600 less the answer's side insets of 43

// Stores the colour as resolved at this moment, so it does not follow a later change of appearance
// by itself; `changeEvent` calls this again for that.
void colour(QWidget* w, const Glass::AdaptiveColor& c) {
  QPalette p = w->palette();
  const QColor resolved = c.in(w);
  p.setColor(QPalette::WindowText, resolved);
  p.setColor(QPalette::Text, resolved);
  w->setPalette(p);
}

// The label comes back without a parent; the caller has to set one, which also gives the label its
// owner.
QLabel* label(qreal size, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* l = new QLabel;
  l->setFont(Glass::systemFont(size));
  l->setAlignment(alignment);
  l->setAttribute(Qt::WA_TranslucentBackground);
  return l;
}

// The height a wrapping label's text takes at a width.
int textHeight(const QString& text, const QFont& font, int width) {
  // The text is laid out in a throwaway document. The margin is set to 0 because a document
  // otherwise adds its own on every side, and the result is rounded up so that a fraction of a
  // point does not cut the last line.
  QTextDocument document;
  document.setDefaultFont(font);
  document.setDocumentMargin(0);
  document.setPlainText(text);
  document.setTextWidth(width);
  return int(std::ceil(document.size().height()));
}

// `overTerminal`: Return only copies the result, since the window it came from is a terminal.
QString footerFor(AICommandController::State state, bool overTerminal) {
  using S = AICommandController::State;
  switch (state) {
    case S::choosing: return QStringLiteral("Enter  Run     ↑↓  Choose     Esc  Close");
    case S::reading:
    case S::message: return QStringLiteral("Esc  Close");
    case S::working: return QStringLiteral("Esc  Cancel");
    case S::result:
      return overTerminal ? QStringLiteral("Enter  Copy result     Ctrl+C  Copy     Esc  Cancel")
                          : QStringLiteral("Enter  Replace selection     Ctrl+C  Copy     Esc  Cancel");
    case S::closed: return QString();
  }
  return QString();
}

// A one-point line across the panel.
class Separator : public QWidget {
 public:
  Separator() { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  // The colour is resolved at each paint, so a separator needs no part in the recolouring done by
  // `changeEvent`.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Glass::line().in(this)); }
};
}  // namespace

// ---- AICommandCell -------------------------------------------------------------------------

AICommandCell::AICommandCell(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Mouse events pass through to the row beneath, which is the widget that the view's event filter
  // watches.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AICommandCell::configure(const AICommand& command) {
  command_ = command;
  update();
}

QString AICommandCell::title() const { return command_.name; }
QString AICommandCell::kind() const { return command_.isSaved ? QStringLiteral("Saved prompt") : QString(); }

void AICommandCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool dark = Glass::isDark(this);
  const int w = width(), h = height();
  // Drawn at no less than twice the density, so the symbol stays sharp when shown at 18 points. A
  // null image only leaves its place blank; the name still starts at 52.
  const QImage symbol = ResultIcons::symbolImage(command_.symbolName(), 18, Glass::secondaryLabelColor().resolve(dark),
                                                 std::max<qreal>(2, devicePixelRatioF()));
  if (!symbol.isNull()) p.drawImage(QRectF(22, (h - 18) / 2.0, 18, 18), symbol);
  QFont titleFont = Glass::systemFont(13.5);
  p.setFont(titleFont);
  p.setPen(Glass::labelColor().resolve(dark));
  // The name ends 10 points before the "Saved prompt" column: at a width of 600 it runs from 52 to
  // 460 and the column from 470 to 578. Built-in commands keep the same limit although their
  // column is empty.
  const QRect titleRect(52, (h - 18) / 2, w - 192, 18);
  p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(titleFont).elidedText(command_.name, Qt::ElideRight, titleRect.width()));
  if (!kind().isEmpty()) {
    p.setFont(Glass::systemFont(10, QFont::Medium));
    p.setPen(Glass::tertiaryLabelColor().resolve(dark));
    p.drawText(QRect(w - 130, (h - 14) / 2, 108, 14), Qt::AlignRight | Qt::AlignVCenter, kind());
  }
}

// ---- AICommandView -------------------------------------------------------------------------

AICommandView::AICommandView(AICommandController& controller) : controller_(controller) {
  setAttribute(Qt::WA_TranslucentBackground);
  resize(kWidth, 200);

  icon_ = new QLabel(this);
  icon_->setAttribute(Qt::WA_TranslucentBackground);
  field_ = new BrevaneTextField(this);
  field_->setFont(Glass::systemFont(20));
  field_->setPlaceholder(QStringLiteral("Choose an AI command"));
  field_->onTextChange = [this](const QString& text) { controller_.setFilter(text); };
  targetLabel_ = label(11, Qt::AlignRight | Qt::AlignVCenter);
  targetLabel_->setParent(this);
  preview_ = label(12, Qt::AlignLeft | Qt::AlignTop);
  preview_->setParent(this);
  preview_->setWordWrap(true);
  topSeparator_ = new Separator;
  topSeparator_->setParent(this);

  // The list: rows of 38 points, clipped to the body; it scrolls to keep the highlighted row in sight.
  table_ = new QWidget(this);
  table_->setAttribute(Qt::WA_TranslucentBackground);

  orb_ = new ThinkingOrb(this);
  workingLabel_ = label(13);
  workingLabel_->setParent(this);

  resultText_ = new QTextEdit(this);
  resultText_->setReadOnly(true);
  resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  resultText_->setFrameShape(QFrame::NoFrame);
  // The answer can be selected with the mouse without taking the keyboard focus away from where it
  // is.
  resultText_->setFocusPolicy(Qt::NoFocus);
  resultText_->setFont(Glass::systemFont(14));
  resultText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  resultText_->setStyleSheet(Glass::thinScrollBarStyle());
  resultText_->setAttribute(Qt::WA_TranslucentBackground);
  resultText_->viewport()->setAutoFillBackground(false);
  resultText_->document()->setDocumentMargin(0);

  messageLabel_ = label(13, Qt::AlignLeft | Qt::AlignTop);
  messageLabel_->setParent(this);
  messageLabel_->setWordWrap(true);
  footerSeparator_ = new Separator;
  footerSeparator_->setParent(this);
  footer_ = new KeyHintsView(this);

  // Does the first colouring. A null event skips both the base handler and the test of the event
  // type. This and `refresh` use the child widgets without checking them, so they must stay after
  // the last one is made.
  changeEvent(nullptr);
  refresh();
}

void AICommandView::changeEvent(QEvent* event) {
  if (event) QWidget::changeEvent(event);
  // Other changes, such as a new font, leave the colours as they are and stop here.
  if (event && event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange &&
      event->type() != QEvent::ParentChange && event->type() != QEvent::DynamicPropertyChange)
    return;
  // The colours follow the window's appearance each time it changes.
  const bool dark = Glass::isDark(this);
  // The symbol's colour is baked into its pixels, so it has to be drawn again for each appearance;
  // a palette would not reach it.
  icon_->setPixmap(QPixmap::fromImage(
      ResultIcons::symbolImage(QStringLiteral("sparkles"), 22, Glass::secondaryLabelColor().resolve(dark), 2)));
  colour(targetLabel_, Glass::tertiaryLabelColor());
  colour(preview_, Glass::secondaryLabelColor());
  colour(workingLabel_, Glass::secondaryLabelColor());
  colour(messageLabel_, Glass::labelColor());
  colour(resultText_, Glass::labelColor());
  update();
}

void AICommandView::paintEvent(QPaintEvent*) {
  // The panel's border in the glass edge colour.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(Glass::edge().in(this), 1);
  p.setPen(pen);
  // A pen one point wide is centred on its path. Moving the path in by half a point keeps the
  // whole stroke inside the widget, from 599 to 600 at the right edge, where it would otherwise be
  // half clipped.
  p.drawPath(Glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Glass::panelCornerRadius));
}

QString AICommandView::preview(const QString& selectedText) {
  QString text = selectedText;
  // Line breaks become spaces so that the preview runs on as one paragraph and wraps only at the
  // label's width.
  text.replace(u'\n', u' ');
  text = Text::trimBlanks(text);
  if (text.isEmpty()) return QString();
  text = text.trimmed();
  // The outer blanks are gone by now, so they use up none of the limit. A selection of 300
  // characters shows its first 220 and an ellipsis.
  if (Characters::count(text) > kPreviewLimit) text = Characters::first(text, kPreviewLimit) + QStringLiteral("…");
  return QStringLiteral("“") + text + QStringLiteral("”");
}

// A widget counts as visible only while its window is shown too. `orbShown_` remembers what the
// last redraw decided, so the text can also be read while the panel is hidden.
QString AICommandView::workingText() const { return workingLabel_->isVisible() || orbShown_ ? workingLabel_->text() : QString(); }
QString AICommandView::footerText() const { return footer_->stringValue(); }
QString AICommandView::targetText() const { return targetLabel_->text(); }
QString AICommandView::previewText() const { return preview_->text(); }

// Brings every child in line with the controller. The texts are set before the height is asked
// for, because `preferredHeight` measures what the labels hold.
void AICommandView::refresh() {
  using S = AICommandController::State;
  const S state = controller_.state;
  // Kept as a copy so that a clicked row number is looked up in the same list the rows were built
  // from.
  commands_ = controller_.visibleCommands();
  const QString name = WorkingApplication::shared().name;
  targetLabel_->setText(name.isEmpty() ? QString() : QStringLiteral("in ") + name);
  preview_->setText(preview(controller_.selectedText));

  field_->setReadOnly(state != S::choosing);
  field_->setPlaceholder(state == S::choosing ? QStringLiteral("Choose an AI command") : QStringLiteral("AI Command"));
  if (state == S::working || state == S::result)
    field_->setText(controller_.runningCommand ? controller_.runningCommand->name : QString());
  table_->setVisible(state == S::choosing);
  // Both are hidden first, and then only the branch for the current state shows its own again.
  resultText_->hide();
  messageLabel_->hide();

  QString working;
  if (state == S::choosing) {
    rebuildRows();
  } else if (state == S::reading) {
    working = QStringLiteral("Reading the selected text");
  } else if (state == S::working) {
    // While working, `answerOrMessage` holds the answer so far, so an empty one means that no text
    // has arrived yet.
    working = controller_.answerOrMessage.isEmpty() ? QStringLiteral("Asking ") + AICommandController::answererName()
                                                    : QStringLiteral("Receiving the answer");
  } else if (state == S::result) {
    resultText_->setPlainText(controller_.answerOrMessage);
    // The answer is laid out 43 points in from the panel's sides and 10 below the separator.
    QTextFrameFormat inset = resultText_->document()->rootFrame()->frameFormat();
    // The text view itself stands 4 points in and 6 points down in `layoutViews`, so margins of 39
    // and 4 make up the 43 and 10. They are set after the text, since replacing the text starts
    // the document afresh.
    inset.setLeftMargin(39);
    inset.setRightMargin(39);
    inset.setTopMargin(4);
    inset.setBottomMargin(4);
    resultText_->document()->rootFrame()->setFrameFormat(inset);
    resultText_->show();
  } else if (state == S::message) {
    messageLabel_->setText(controller_.answerOrMessage);
    messageLabel_->show();
  }
  footer_->setStringValue(footerFor(state, state == S::result && controller_.resultStaysOnClipboard()));
  footer_->setVisible(state != S::closed);
  footerSeparator_->setVisible(state != S::closed);

  const bool showOrb = !working.isEmpty();
  workingLabel_->setText(working);
  workingLabel_->setVisible(showOrb);
  orb_->setVisible(showOrb);
  // The orb is told only when its state flips, so repeated redraws during a streamed answer do not
  // set the animation going again.
  if (showOrb != orbShown_) {
    orbShown_ = showOrb;
    orb_->setAnimating(showOrb);
  }
  // The window takes its new height first, so that the layout works with the final size. The
  // layout is called even so, because an unchanged height brings no resize event. During the
  // constructor's own redraw the callback is still empty.
  if (onHeightChange) onHeightChange(preferredHeight());
  layoutViews();
}

// Keeps the existing rows and only adds or removes at the end, then fills each one afresh, so a
// row is tied to a position and not to a command.
void AICommandView::rebuildRows() {
  while (rows_.size() > commands_.size()) delete rows_.takeLast();
  while (rows_.size() < commands_.size()) {
    auto* row = new SelectionRowView(table_);
    auto* cell = new AICommandCell(row);
    cell->setObjectName(QStringLiteral("commandRow"));
    row->installEventFilter(this);
    // A child added to a parent that is already on screen stays hidden until it is shown
    // explicitly.
    row->show();
    rows_ << row;
  }
  for (int i = 0; i < rows_.size(); ++i) {
    rows_[i]->findChild<AICommandCell*>()->configure(commands_[i]);
    rows_[i]->setSelected(i == controller_.selection);
  }
}

bool AICommandView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    // The cast pointer is only compared with the known rows. Any other watched object gives -1 and
    // goes on to the base class.
    const int row = int(rows_.indexOf(static_cast<SelectionRowView*>(watched)));
    if (row >= 0 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      rowClicked(row);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The command is passed by name, not by position. The range check matters because this method is
// public and can be called with any number.
void AICommandView::rowClicked(int row) {
  if (row < 0 || row >= commands_.size()) return;
  controller_.choose(commands_[row].name);
}

int AICommandView::previewHeight() const {
  if (preview_->text().isEmpty()) return 0;
  // Counts lines at about 16 points each: a measured height of 31 gives 1.94, rounded to 2 lines
  // and so 46. The label gets 14 less than the value returned, which is 16 points for one line and
  // 32 for two. Longer previews stay at 46.
  const int lines = int(std::lround(textHeight(preview_->text(), preview_->font(), kTextWidth) / 16.0));
  return lines < 2 ? 30 : 46;
}

int AICommandView::answerHeight() const {
  return textHeight(controller_.answerOrMessage, resultText_->font(), kAnswerWidth);
}

int AICommandView::bodyHeight() const {
  using S = AICommandController::State;
  switch (controller_.state) {
    // Room for one to eight rows, plus 4 points above and below the list: three commands take 122,
    // twenty take 312 and scroll, and an empty list still takes 46.
    case S::choosing: return kRowHeight * int(std::clamp<qsizetype>(commands_.size(), 1, 8)) + 8;
    case S::reading:
    case S::working: return 76;
    // Answers measuring more than 244 points reach the limit of 280 and scroll inside the text
    // view.
    case S::result: return std::min(answerHeight() + 36, 280);
    case S::message:
      // The 28 is the 14 points that `layoutViews` leaves above and below the message.
      return std::max(textHeight(messageLabel_->text(), messageLabel_->font(), kTextWidth) + 28, 52);
    case S::closed: return 0;
  }
  return 0;
}

// Header of 56, separator of 1, preview, body and footer band of 30. Three commands under a
// one-line preview make 57 + 30 + 122 + 30 = 239.
int AICommandView::preferredHeight() const { return 57 + previewHeight() + bodyHeight() + 30; }

void AICommandView::resizeEvent(QResizeEvent*) { layoutViews(); }

void AICommandView::layoutViews() {
  // Qt's coordinates run downwards from the top; the header is 56 points, the footer band 30.
  const int W = width(), H = height();
  icon_->setGeometry(20, 17, 22, 22);
  // Ends at `W - 170`, exactly where the target label begins.
  field_->setGeometry(52, 14, W - 222, 28);
  targetLabel_->setGeometry(W - 170, 20, 150, 15);
  const int P = previewHeight();
  preview_->setVisible(P > 0);
  if (P > 0) preview_->setGeometry(52, 60, W - 72, P - 14);
  const int header = 56 + P;
  topSeparator_->setGeometry(0, header, W, 1);
  const int bodyTop = header + 1;
  // The window may be lower than its content needs, as at the first size of 200, so the remaining
  // height is kept from going negative.
  const int B = std::max(0, H - bodyTop - 30);
  table_->setGeometry(0, bodyTop + 4, W, std::max(0, B - 8));
  const int shown = std::max(1, table_->height() / kRowHeight);
  // Scrolls just far enough to show the highlighted row. With eight rows in sight from row 0,
  // selecting row 9 gives 9 - 8 + 1 = 2, so rows 2 to 9 show.
  if (controller_.selection < firstShown_) firstShown_ = int(controller_.selection);
  if (controller_.selection >= firstShown_ + shown) firstShown_ = int(controller_.selection) - shown + 1;
  // After filtering has shortened the list, this pulls it back so that no gap is left at the end:
  // with three rows and room for eight, the first is row 0. The inner maximum keeps the upper
  // bound from falling below 0, which `std::clamp` does not allow.
  firstShown_ = std::clamp(firstShown_, 0, std::max(0, int(rows_.size()) - shown));
  for (int i = 0; i < rows_.size(); ++i) {
    // Rows out of sight get positions outside the table, which clips them: with row 2 first, row 0
    // lies at -76.
    rows_[i]->setGeometry(0, (i - firstShown_) * kRowHeight, W, kRowHeight);
    rows_[i]->findChild<AICommandCell*>()->setGeometry(rows_[i]->rect());
  }
  resultText_->setGeometry(4, bodyTop + 6, W - 8, std::max(0, B - 12));
  messageLabel_->setGeometry(52, bodyTop + 14, W - 72, std::max(0, B - 28));
  orb_->setGeometry(9, bodyTop + (B - 40) / 2, 40, 40);
  workingLabel_->setGeometry(52, bodyTop + (B - 17) / 2, W - 72, 17);
  footerSeparator_->setGeometry(0, H - 30, W, 1);
  footer_->setGeometry(22, H - 23, W - 44, 15);
}

// ---- AICommandPanel ------------------------------------------------------------------------

AICommandPanel::AICommandPanel(AICommandView* view)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), view_(view) {
  setWindowTitle(QStringLiteral("Brevane AI Command"));
  setObjectName(QStringLiteral("AICommandPanel"));
  // The appearance switch of the control channel reaches every floating panel by this mark.
  setProperty("brevaneFloatingPanel", true);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // Closing only hides the window. The controller holds the panel in a `unique_ptr`, so the panel
  // must not delete itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);
  // A headless panel is drawn for the checks but never takes the keyboard (the offscreen platform
  // activates every window it shows except a tooltip).
  if (Testing::isHeadless())
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
  surface_ = Glass::surface(view_, Glass::panelCornerRadius);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(surface_);
  resize(AICommandView::kWidth, 200);
  // The callback is stored in the view, so it holds a guarded pointer and does nothing once the
  // panel is gone.
  QPointer<AICommandPanel> weak(this);
  view_->onHeightChange = [weak](int height) {
    if (weak) weak->setContentHeight(height);
  };
}

void AICommandPanel::positionOnActiveScreen() {
  // There is no screen at the pointer when it lies outside all of them; the primary one is used
  // then, and with no screen at all the window stays where it is.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect visible = screen->availableGeometry();
  // On a screen at the origin with 1920 by 1040 points available, a panel 600 wide goes to x = 660
  // and y = 187. The content height plays no part, so this can be called before the height is
  // known.
  const int x = int(std::lround(visible.x() + visible.width() / 2.0 - width() / 2.0));
  const int top = int(std::lround(visible.y() + 0.18 * visible.height()));
  move(x, top);
}

void AICommandPanel::setContentHeight(int height) {
  // The top edge and the width stay; only the height follows the content.
  const QRect frame(geometry().x(), geometry().y(), AICommandView::kWidth, height);
  if (frame == geometry()) return;
  setGeometry(frame);
}

QString AICommandPanel::writeImage(const QString& path) {
  // Gives the view its full height before the redraw, so that the layout is not squeezed into the
  // size of an earlier state.
  view_->resize(AICommandView::kWidth, view_->preferredHeight());
  view_->refresh();
  return Glass::writeImage(view_, Glass::panelCornerRadius, path, std::nullopt);
}
