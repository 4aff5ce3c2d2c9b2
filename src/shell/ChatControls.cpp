/*
 * Puts the model pill, the paperclip and the strip of attachment chips on a host view and keeps
 * them in step with the search engine, which holds the route, the mode and the pending
 * attachments. The widgets must be installed first; a refresh then copies the engine's state into
 * them, and layout places what that refresh left visible. A click or a shortcut builds a new menu,
 * whose lines are recorded before it pops up, and the chosen item calls back into the engine.
 * Those calls do not refresh the controls themselves, so a change appears at the next refresh.
 */
#include "shell/ChatControls.h"

#include <QAction>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <cmath>

#include "ai/AI.h"
#include "ai/ChatModels.h"
#include "chat/ChatAttachments.h"
#include "engine/SearchEngine.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "ui/BrevaneTextField.h"
#include "ui/Glass.h"
#include "ui/PillLabel.h"
#include "ui/ResultIcons.h"

namespace {
// Dynamic properties that mark menu items. An item with kIndent has four spaces in front of its
// text, which show() and pick() cut off with mid(4), so the property and the padding must be set
// together or four real letters are lost. An item with kHeader is a group title that pick() passes
// over.
constexpr const char* kIndent = "brevaneIndent";
constexpr const char* kHeader = "brevaneHeader";

QImage symbol(const QString& name, qreal size, const QColor& colour) { return ResultIcons::symbolImage(name, size, colour); }

ModelMaker makerOf(const AIRoute& route) { return ModelMakers::of(route.assistant, route.model); }

// The model pill: the maker's logo, the route's name and the up-down chevron of a menu.
class ModelPill : public PillButton {
 public:
  explicit ModelPill(QWidget* parent) : PillButton(parent) { setFont(Glass::systemFont(11.5, QFont::Medium)); }
  QImage logo;
  QSize sizeHint() const override {
    // The text measured here includes the seven spaces refresh() puts in front, which make room
    // for the logo. An advance of 100.2 gives ceil(115.2) = 116.
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 9 + 6)), 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor fill = Glass::pill().in(this);
    // A pressed pill is 1.6 times as opaque, capped at 1, the highest alpha there is: 0.5 becomes
    // 0.8, while 0.7 would give 1.12 and stops at 1.
    if (isDown()) fill.setAlphaF(std::min(1.0, fill.alphaF() * 1.6));
    p.fillPath(Glass::roundedRect(rect(), Glass::pillCornerRadius), fill);
    if (!logo.isNull()) p.drawImage(QRectF(7, 4, 16, 16), logo);
    const QColor tint = Glass::secondaryLabelColor().in(this);
    p.setFont(font());
    p.setPen(Glass::labelColor().in(this));
    // The text begins at 28, clear of the logo that ends at 7 + 16 = 23, and stops 22 before the
    // right edge, where the chevron starts at 19. A pill 200 wide leaves 150 for the name. The
    // padding spaces are trimmed, as the offset already does their work.
    const QRectF textRect(28, 0, width() - 28 - 22, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font()).elidedText(text().trimmed(), Qt::ElideRight, textRect.width()));
    p.drawImage(QRectF(width() - 19, 7.5, 9, 9), symbol(QStringLiteral("chevron.up.chevron.down"), 9, tint));
  }
};
}  // namespace

// One pending attachment: its icon, its name and a button that removes it.
class AttachmentChip : public QWidget {
 public:
  AttachmentChip(const ChatAttachment& a, QWidget* parent) : QWidget(parent), attachmentID(a.id), name(a.name) {
    setAttribute(Qt::WA_TranslucentBackground);
    icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    const QColor tint = Glass::secondaryLabelColor().in(this);
    if (a.thumbnail && !a.thumbnail->isNull()) {
      icon->setPixmap(QPixmap::fromImage(a.thumbnail->scaled(QSize(36, 36), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      icon->setScaledContents(false);
    } else {
      // The source is asked before the kind, so an image from the clipboard gets the clipboard
      // symbol and a screenshot the viewfinder; the photo symbol is left for images from
      // elsewhere.
      QString name = QStringLiteral("doc");
      if (a.source == ChatAttachment::Source::clipboard) name = QStringLiteral("doc.on.clipboard");
      else if (a.source == ChatAttachment::Source::screenshot) name = QStringLiteral("camera.viewfinder");
      else if (a.kind == ChatAttachment::Kind::image) name = QStringLiteral("photo");
      QPixmap pm = QPixmap::fromImage(symbol(name, 14, tint));
      pm.setDevicePixelRatio(2);
      icon->setPixmap(pm);
    }
    label = new QLabel(this);
    label->setFont(Glass::systemFont(11.5));
    label->setText(a.name);
    label->setToolTip(ChatAttachmentText::summary(a));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Glass::labelColor().in(this));
    label->setPalette(palette);
    removeButton = new QToolButton(this);
    removeButton->setAutoRaise(true);
    removeButton->setFocusPolicy(Qt::NoFocus);
    removeButton->setIcon(QIcon(QPixmap::fromImage(symbol(QStringLiteral("xmark.circle.fill"), 16, Glass::tertiaryLabelColor().in(this)))));
    removeButton->setIconSize(QSize(14, 14));
    removeButton->setAccessibleName(QStringLiteral("Remove"));
    removeButton->setToolTip(QStringLiteral("Remove ") + a.name);
    removeButton->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    // The click just reports the id. The chip stays in the strip until refresh() finds that the
    // engine's list of ids has changed.
    QObject::connect(removeButton, &QToolButton::clicked, this, [this] {
      if (onRemove) onRemove(attachmentID);
    });
  }
  QString title() const { return name; }
  // Measures the whole name, not the label's text: that may already be shortened, and a chip sized
  // from it would not grow back.
  qreal naturalWidth() const { return std::ceil(QFontMetricsF(label->font()).horizontalAdvance(name)); }

  QString attachmentID;
  QString name;
  QLabel* label = nullptr;
  QToolButton* removeButton = nullptr;
  QLabel* icon = nullptr;
  // Empty until refresh() sets it, hence the check before the call.
  std::function<void(const QString&)> onRemove;

 protected:
  void resizeEvent(QResizeEvent*) override {
    icon->setGeometry(6, 3, 18, 18);
    removeButton->setGeometry(width() - 22, 4, 16, 16);
    // The label gives up 30 on the left for the icon and 24 on the right for the button, so a chip
    // 220 wide leaves 166 for the name. The lower bound of 0 keeps a very narrow chip from asking
    // for a negative width.
    label->setGeometry(30, 4, std::max(0, width() - 54), 16);
    // A name wider than its place is cut in the middle; the title stays whole.
    label->setText(QFontMetricsF(label->font()).elidedText(name, Qt::ElideMiddle, label->width()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is 0.5 wide and centred on its path, so an inset of 0.25 keeps all of it inside
    // the widget.
    const QPainterPath path = Glass::roundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 7);
    p.fillPath(path, Glass::pill().in(this));
    p.setPen(QPen(Glass::hairline().in(this), 0.5));
    p.drawPath(path);
  }
};

// Call this once, before the controls are used. The widgets become children of the host's view and
// are deleted with it; the host itself is kept as a plain pointer, so it must live as long as the
// controls are in use.
void ChatControls::install(ChatControlsHost* host, SearchEngine* engine) {
  host_ = host;
  QWidget* view = host->chatHostView();
  view_ = view;
  engine_ = engine;
  auto* pill = new ModelPill(view);
  modelButton_ = pill;
  modelButton_->setToolTip(QStringLiteral("Choose the assistant and model for this conversation (Ctrl+M)"));
  connect(modelButton_, &QPushButton::clicked, this, [this] { show(modelMenu(), modelButton_); });
  modelButton_->hide();
  attachButton_ = new QPushButton(view);
  attachButton_->setFlat(true);
  attachButton_->setFocusPolicy(Qt::NoFocus);
  attachButton_->setCursor(Qt::PointingHandCursor);
  attachButton_->setIcon(QIcon(QPixmap::fromImage(symbol(QStringLiteral("paperclip"), 14, Glass::secondaryLabelColor().in(view)))));
  attachButton_->setIconSize(QSize(14, 14));
  attachButton_->setAccessibleName(QStringLiteral("Attach"));
  attachButton_->setToolTip(QStringLiteral("Attach the clipboard, a file or a screenshot (Ctrl+O)"));
  attachButton_->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  connect(attachButton_, &QPushButton::clicked, this, [this] { show(attachMenu(), attachButton_); });
  attachButton_->hide();
  strip_ = new QWidget(view);
  strip_->setAttribute(Qt::WA_TranslucentBackground);
  strip_->hide();
}

void ChatControls::refresh() {
  // Both are QPointers: they are null before install() and become null again when the view or the
  // engine is destroyed.
  if (!engine_ || !view_) return;
  const AIRoute route = engine_->effectiveRoute();
  // The leading spaces widen the measured title to fit the logo; painting and snapshotLines() trim
  // them off.
  const QString title = QStringLiteral("       ") + route.displayName() + u' ';
  if (modelButton_->text() != title) modelButton_->setText(title);
  // The cast holds because install() makes this button a ModelPill. The logo is a plain field, so
  // the update() below is what gets it painted.
  static_cast<ModelPill*>(modelButton_)->logo = ResultIcons::logo(makerOf(route)).render(Glass::isDark(view_));
  modelButton_->update();
  const bool conversation = engine_->mode() == SearchEngine::Mode::conversation;
  modelButton_->setVisible(conversation);
  attachButton_->setVisible(conversation);
  QStringList ids;
  for (const ChatAttachment& a : engine_->pendingAttachments()) ids << a.id;
  // Chips are compared by id and order alone. An unchanged list keeps its widgets, while an
  // attachment added, removed or moved makes all the chips again; the new ones get their places
  // from layoutStrip().
  if (ids != chipIDs_) {
    qDeleteAll(chips_);
    chips_.clear();
    // The callbacks hold a guarded pointer, so a click after the engine is gone does nothing.
    QPointer<SearchEngine> engine = engine_;
    for (const ChatAttachment& a : engine_->pendingAttachments()) {
      auto* chip = new AttachmentChip(a, strip_);
      chip->onRemove = [engine](const QString& id) {
        if (engine) engine->detach(id);
      };
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      chip->show();
      chips_ << chip;
    }
    chipIDs_ = ids;
  }
  strip_->setVisible(!ids.isEmpty());
  host_->refreshPlaceholder();
  view_->update();
}

QStringList ChatControls::chipTitles() const {
  QStringList titles;
  for (const AttachmentChip* chip : chips_) titles << chip->title();
  return titles;
}

qreal ChatControls::layoutButtons(qreal rowY, qreal width) {
  // Asks isHidden() rather than isVisible(), so the answer follows what refresh() set even while
  // the window itself is not on screen. Without the buttons the field ends 30 before the right
  // edge.
  if (!view_ || modelButton_->isHidden()) return width - 30;
  // With a width of 700 and a size hint of 140, the pill is 152 wide at x = 528, the paperclip
  // stands at 494 and the field must end at 486. A long name stops at 300 and is elided by the
  // pill.
  const qreal w = std::min<qreal>(std::ceil(modelButton_->sizeHint().width()) + 12, 300);
  const qreal x = width - 20 - w;
  host_->placeUp(modelButton_, QRectF(x, rowY + 20, w, 24));
  host_->placeUp(attachButton_, QRectF(x - 34, rowY + 20, 26, 24));
  return x - 34 - 8;
}

void ChatControls::layoutStrip(qreal y, qreal width) {
  if (!view_) return;
  host_->placeUp(strip_, QRectF(0, y, width, 34));
  qreal x = 54;
  for (AttachmentChip* chip : chips_) {
    // The 66 covers the icon, the button and 12 to spare. A name 100 wide gives a chip of 166 and
    // puts the next one at 54 + 166 + 8 = 228; a name 200 wide is held to 220 and shortened by the
    // chip.
    const qreal w = std::min<qreal>(chip->naturalWidth() + 66, 220);
    // Inside the strip y runs downwards, unlike in the rectangle given to placeUp(): 34 - 5 - 24
    // puts the chip 5 below the top and leaves 5 beneath it.
    chip->setGeometry(QRectF(x, 34 - 5 - 24, w, 24).toRect());
    x += w + 8;
  }
}

qreal ChatControls::stripHeight() const {
  if (!engine_) return 0;
  // Reads the engine, not the chips, so the height is right even before refresh() has run. The 34
  // must match the height layoutStrip() gives the strip.
  return engine_->pendingAttachments().isEmpty() ? 0 : 34;
}

QStringList ChatControls::snapshotLines() const {
  QStringList lines;
  if (!engine_) return lines;
  if (engine_->mode() == SearchEngine::Mode::conversation) {
    lines << QStringLiteral("route: ") + engine_->effectiveRoute().displayName();
    // The route comes from the engine and this text from the widget, so the two lines differ when
    // a refresh is still due. The same goes for the attachments and their chips below.
    lines << QStringLiteral("modelButton: ") +
                 (modelButton_->isHidden() ? QStringLiteral("hidden") : modelButton_->text().trimmed());
  }
  if (!engine_->pendingAttachments().isEmpty()) {
    QStringList parts;
    for (const ChatAttachment& a : engine_->pendingAttachments()) parts << ChatAttachmentText::summary(a);
    lines << QStringLiteral("attachments: ") + parts.join(QStringLiteral("; "));
    lines << QStringLiteral("attachmentChips: ") + chipTitles().join(QStringLiteral(", "));
  }
  return lines;
}

// True means the key was used. With Shift, the one key taken is "o", outside a conversation and
// with a file selected. Plain "m" and "o" work in every mode; where the buttons are hidden, show()
// finds another place for the menu.
bool ChatControls::handleShortcut(const QString& key, bool shift) {
  if (!engine_ || !view_) return false;
  if (shift) {
    if (key != u"o" || engine_->mode() == SearchEngine::Mode::conversation) return false;
    const std::optional<QString> path = host_->selectedFilePath();
    if (!path) return false;
    engine_->attachFromResults(*path);
    return true;
  }
  if (key == u"m") {
    show(modelMenu(), modelButton_);
    return true;
  }
  if (key == u"o") {
    show(attachMenu(), attachButton_);
    return true;
  }
  return false;
}

QMenu* ChatControls::modelMenu() {
  auto* menu = new QMenu(view_);
  // A menu that pops up deletes itself on closing. One that is not shown has to be deleted by
  // whoever took it, as show() and pick() do.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  std::optional<AIRoute> current;
  if (engine_) current = engine_->effectiveRoute();
  AI& ai = AI::shared();
  for (Assistant assistant : {Assistant::codex, Assistant::claude, Assistant::apiKey}) {
    bool available = false;
    QString header;
    switch (assistant) {
      case Assistant::codex:
        available = ai.executable(AIBackend::codex).has_value();
        header = QStringLiteral("ChatGPT through Codex") + (available ? QString() : QStringLiteral("  (not installed)"));
        break;
      case Assistant::claude:
        available = ai.executable(AIBackend::claude).has_value();
        header = QStringLiteral("Claude through Claude Code") + (available ? QString() : QStringLiteral("  (not installed)"));
        break;
      case Assistant::apiKey:
        available = ai.isConfigured(Assistant::apiKey);
        header = QStringLiteral("OpenRouter API Key") + (available ? QString() : QStringLiteral("  (no key stored)"));
        break;
    }
    QAction* h = menu->addAction(header);
    h->setProperty(kHeader, true);
    h->setEnabled(false);
    QFont bold = h->font();
    bold.setBold(true);
    h->setFont(bold);
    for (const QString& model : ChatModels::models(assistant)) {
      QAction* item = menu->addAction(QStringLiteral("    ") + (model.isEmpty() ? QStringLiteral("Default model") : model));
      item->setProperty(kIndent, 1);
      item->setData(model);
      // Models of an assistant that is not available stay listed but disabled; show() records them
      // as unavailable and pick() skips them.
      item->setEnabled(available);
      item->setCheckable(true);
      // Without an engine there is no current route, and no item is checked.
      item->setChecked(current && current->assistant == assistant && current->model == model);
      // Captured by value below, since the loop's variables are gone by the time the item is
      // clicked.
      const AIRoute route{assistant, model};
      connect(item, &QAction::triggered, this, [this, route] { modelPicked(route); });
    }
  }
  return menu;
}

void ChatControls::modelPicked(const AIRoute& route) {
  if (!engine_) return;
  // A message from choose() goes to the status line; without one the status is left as it is.
  if (const std::optional<QString> message = engine_->choose(route)) engine_->setStatus(*message);
}

QMenu* ChatControls::attachMenu() {
  auto* menu = new QMenu(view_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QColor tint = view_ ? Glass::labelColor().in(view_) : QColor(Qt::black);
  if (engine_ && engine_->mode() == SearchEngine::Mode::search) {
    const std::optional<SearchResult> row = engine_->selectedResult();
    if (row && row->kind == ResultKind::file && row->path) {
      menu->addAction(QStringLiteral("Highlighted File: ") + QFileInfo(*row->path).fileName(), this,
                      [this] { attachHighlighted(); });
      menu->addSeparator();
    }
  }
  // The captures by reference serve just the calls below; the connection keeps only this object
  // and the member pointer, so nothing dangles when the menu is used later.
  const auto add = [&](const QString& title, const QString& symbolName, void (ChatControls::*action)()) {
    QAction* item = menu->addAction(QIcon(QPixmap::fromImage(symbol(symbolName, 16, tint))), title);
    connect(item, &QAction::triggered, this, action);
  };
  add(QStringLiteral("Clipboard"), QStringLiteral("doc.on.clipboard"), &ChatControls::attachClipboard);
  add(QStringLiteral("File\u2026"), QStringLiteral("doc"), &ChatControls::attachFile);
  add(QStringLiteral("Screenshot"), QStringLiteral("camera.viewfinder"), &ChatControls::attachScreenshot);
  return menu;
}

void ChatControls::attachHighlighted() {
  if (!engine_) return;
  // The row is read afresh instead of being kept from the menu, so what is selected at the moment
  // of the click counts, and without a path nothing is attached.
  const std::optional<SearchResult> row = engine_->selectedResult();
  if (row && row->path) engine_->attachFromResults(*row->path);
}

void ChatControls::attachClipboard() {
  if (engine_) engine_->attachClipboard();
}

void ChatControls::attachScreenshot() {
  if (engine_) engine_->attachScreenshot(view_ ? view_->window() : nullptr);
}

void ChatControls::attachFile() {
  // A modal dialog would wait for an answer that a headless run cannot give.
  if (Testing::isHeadless() || !engine_) return;
  Notifications::shared().post(NotificationNames::keepOpen);
  QFileDialog dialog(view_ ? view_->window() : nullptr, QStringLiteral("Choose files to attach to your question"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Attach"));
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (dialog.exec() == QDialog::Accepted) {
    for (const QString& path : dialog.selectedFiles()) {
      // exec() runs its own event loop, during which the engine or the view may be destroyed, so
      // both are checked again afterwards.
      if (!engine_) break;
      engine_->attach(ChatAttachments::fromFile(path));
    }
  }
  if (view_) {
    // Runs after a cancelled dialog too, so the keyboard returns to the search field either way.
    view_->window()->raise();
    view_->window()->activateWindow();
    host_->focusSearchField();
  }
}

void ChatControls::show(QMenu* menu, QWidget* from) {
  lastMenuTitles_.clear();
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      lastMenuTitles_ << QStringLiteral("---");
      continue;
    }
    const bool header = a->property(kHeader).toBool();
    const int indent = a->property(kIndent).toInt();
    QString line = QString(indent * 2, u' ');
    if (a->isChecked()) line += QStringLiteral("* ");
    // A checked item "    Fast" is recorded as "  * Fast", a disabled one as "  Fast
    // [unavailable]". Headers and items without an indent keep their whole text, and headers,
    // though disabled, are not marked.
    line += header || indent == 0 ? a->text() : a->text().mid(4);
    if (!header && !a->isEnabled()) line += QStringLiteral(" [unavailable]");
    lastMenuTitles_ << line;
  }
  // The lines are recorded by now, so a headless run can still read them from lastMenuTitles().
  if (Testing::isHeadless() || !view_) {
    menu->deleteLater();
    return;
  }
  QPoint at;
  // A shortcut can ask for a menu while its button is hidden. It then opens 4 below the search
  // field and 260 in from the view's right edge, at x = 440 in a view 700 wide.
  if (!from || from->isHidden()) {
    const QRect field = host_->searchFieldGeometry();
    at = QPoint(view_->width() - 260, field.bottom() + 4);
  } else {
    const QRect r = from->geometry();
    at = QPoint(r.left(), r.bottom() + 4);
  }
  Notifications::shared().post(NotificationNames::keepOpen);
  // popup() returns at once, unlike exec(), so the menu must outlive this call; it is a child of
  // the view until it closes.
  menu->popup(view_->mapToGlobal(at));
}

bool ChatControls::pick(const QString& title, QMenu* menu) {
  bool picked = false;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() || a->property(kHeader).toBool() || !a->isEnabled()) continue;
    const QString text = a->property(kIndent).toInt() ? a->text().mid(4) : a->text();
    // The match is exact and sees the text without its padding. If two assistants list the same
    // model name, the first enabled one in menu order is taken.
    if (text != title) continue;
    a->trigger();
    picked = true;
    break;
  }
  // Deleted later rather than at once, so that whatever the trigger set off can finish with the
  // menu and its action first.
  menu->deleteLater();
  return picked;
}

bool ChatControls::pressRemove(int index) {
  if (index < 0 || index >= chips_.size()) return false;
  // Goes through the button's own click, so it takes the same path as the mouse. The index counts
  // the chips of the last refresh.
  chips_[index]->removeButton->click();
  return true;
}
