/*
 * Keeps the panel's chat controls in step with the engine. The widgets are made once, hidden; a
 * refresh then copies the engine's route, mode and pending attachments into them, and the layout
 * calls place what that refresh left. A refresh therefore has to come before a layout, or the
 * layout works with old titles, chips and visibility. Chip widths are measured with the same font
 * and margins that painting uses, so those numbers have to change together.
 */
#include "chat/ChatControls.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "engine/SearchEngine.h"
#include "ui/Glass.h"
#include "shell/PanelContentView.h"
#include "ui/PillLabel.h"
#include "ui/ResultIcons.h"

namespace {
// The part after the last slash names a model: "a/b" gives "b", and a name without a slash is kept
// whole. The assistant decides only when the route names no model.
QString routeTitle(const AIRoute& route) {
  if (!route.model.isEmpty()) return route.model.section(u'/', -1);
  switch (route.assistant) {
    case Assistant::codex: return QStringLiteral("ChatGPT");
    case Assistant::claude: return QStringLiteral("Claude");
    case Assistant::apiKey: return QStringLiteral("OpenRouter");
  }
  return {};
}

QString sourceName(ChatAttachment::Source source) {
  switch (source) {
    case ChatAttachment::Source::clipboard: return QStringLiteral("clipboard");
    case ChatAttachment::Source::file: return QStringLiteral("file");
    case ChatAttachment::Source::screenshot: return QStringLiteral("screenshot");
  }
  return {};
}

// One pending attachment: its name on a pill.
class Chip : public QWidget {
 public:
  Chip(const QString& title, QWidget* parent) : QWidget(parent), title_(title) { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen of width 0.5 is centred on its path, so an inset of 0.25 keeps the whole outline
    // inside the widget instead of clipping its outer half.
    const QPainterPath path = Glass::roundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 7);
    p.fillPath(path, Glass::pill().in(this));
    p.setPen(QPen(Glass::hairline().in(this), 0.5));
    p.drawPath(path);
    p.drawImage(QRectF(6, 3, 18, 18), ResultIcons::symbolImage(QStringLiteral("paperclip"), 18, Glass::secondaryLabelColor().in(this)));
    p.setFont(Glass::systemFont(12));
    p.setPen(Glass::labelColor().in(this));
    // The name starts right of the paperclip and leaves 24 free at the right end. The widest chip,
    // 220, has 220 - 54 = 166 for it; a longer name loses its middle, so its start and its
    // extension stay readable.
    const QRectF label(30, 4, width() - 54, 16);
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(title_, Qt::ElideMiddle, label.width()));
  }

 private:
  QString title_;
};
}  // namespace

// Until this has run, the other methods return early on their null checks. The view is the parent
// of the widgets and so deletes them.
void ChatControls::install(PanelContentView* view, SearchEngine* engine) {
  view_ = view;
  engine_ = engine;
  modelButton_ = new PillButton(view);
  modelButton_->setIconSize(QSize(16, 16));
  modelButton_->hide();
  attachButton_ = new QPushButton(view);
  attachButton_->setFlat(true);
  attachButton_->setFocusPolicy(Qt::NoFocus);
  attachButton_->setIcon(QIcon(QPixmap::fromImage(ResultIcons::symbolImage(QStringLiteral("paperclip"), 16, Glass::secondaryLabelColor().in(view)))));
  attachButton_->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  attachButton_->hide();
  strip_ = new QWidget(view);
  strip_->setAttribute(Qt::WA_TranslucentBackground);
  strip_->hide();
}

void ChatControls::refresh() {
  if (!engine_ || !view_) return;
  const AIRoute route = engine_->effectiveRoute();
  const QString title = routeTitle(route);
  if (modelButton_->text() != title) modelButton_->setText(title);
  // Rendered at every refresh, so the logo follows a change between light and dark.
  modelButton_->setIcon(QIcon(QPixmap::fromImage(ResultIcons::logo(ModelMakers::of(route.assistant, route.model)).render(Glass::isDark(view_)))));
  const bool conversation = engine_->mode() == SearchEngine::Mode::conversation;
  modelButton_->setVisible(conversation);
  attachButton_->setVisible(conversation);
  QStringList ids, titles;
  for (const ChatAttachment& a : engine_->pendingAttachments()) {
    ids << a.id;
    titles << a.name;
  }
  // Chips are rebuilt only when the ids or their order differ, so an ordinary refresh leaves the
  // widgets alone.
  if (ids != chipIDs_) {
    qDeleteAll(chips_);
    chips_.clear();
    for (const QString& t : titles) {
      auto* chip = new Chip(t, strip_);
      // A child made after its parent was shown stays hidden until it is shown itself.
      chip->show();
      chips_ << chip;
    }
    chipIDs_ = ids;
    chipTitles_ = titles;
  }
  strip_->setVisible(!ids.isEmpty());
}

// Works from the right edge inwards. With a width of 700 and a natural button width of 100, the
// button is 112 wide at x 568, the paperclip sits at 534, and the field must end at 526. Without
// the buttons it may run to 670.
qreal ChatControls::layoutButtons(qreal rowY, qreal width) {
  // Asks whether the button itself was hidden; isVisible would also be false while the panel is
  // off screen.
  if (!view_ || modelButton_->isHidden()) return width - 30;
  const qreal natural = modelButton_->sizeHint().width();
  const qreal w = std::min<qreal>(natural + 12, 300);
  const qreal x = width - 20 - w;
  view_->placeUp(modelButton_, QRectF(x, rowY + 20, w, 24));
  view_->placeUp(attachButton_, QRectF(x - 34, rowY + 20, 26, 24));
  return x - 34 - 8;
}

// Chips are placed in the strip's own coordinates, 5 from its top (34 - 5 - 24). A name measuring
// 80.3 gives a chip 81 + 66 = 147 wide, so the second one starts at 54 + 147 + 8 = 209.
void ChatControls::layoutStrip(qreal y, qreal width) {
  if (!view_) return;
  view_->placeUp(strip_, QRectF(0, y, width, 34));
  qreal x = 54;
  const QFontMetricsF metrics(Glass::systemFont(12));
  for (int i = 0; i < chips_.size(); ++i) {
    const qreal w = std::min<qreal>(std::ceil(metrics.horizontalAdvance(chipTitles_.value(i))) + 66, 220);
    chips_[i]->setGeometry(QRectF(x, 34 - 5 - 24, w, 24).toRect());
    x += w + 8;
  }
}

// Asks the engine, not the chips, so the height is right even before the next refresh. It has to
// equal the strip height used in layoutStrip.
qreal ChatControls::stripHeight() const {
  if (!engine_) return 0;
  return engine_->pendingAttachments().isEmpty() ? 0 : 34;
}

// The route and attachments come from the engine, the button text and chip titles from what the
// last refresh left, so a missed refresh shows up as a difference between the lines.
QStringList ChatControls::snapshotLines() const {
  QStringList lines;
  if (!engine_) return lines;
  if (engine_->mode() == SearchEngine::Mode::conversation) {
    lines << QStringLiteral("route: ") + routeTitle(engine_->effectiveRoute());
    lines << QStringLiteral("modelButton: ") +
                 (modelButton_->isHidden() ? QStringLiteral("hidden") : modelButton_->text().trimmed());
  }
  if (!engine_->pendingAttachments().isEmpty()) {
    QStringList parts;
    for (const ChatAttachment& a : engine_->pendingAttachments()) {
      if (a.kind == ChatAttachment::Kind::image)
        parts << QStringLiteral("%1 (%2, image)").arg(a.name, sourceName(a.source));
      else
        parts << QStringLiteral("%1 (%2, %3 characters%4)")
                     .arg(a.name, sourceName(a.source))
                     .arg(a.text.size())
                     .arg(a.truncated ? QStringLiteral(", first part only") : QString());
    }
    lines << QStringLiteral("attachments: ") + parts.join(QStringLiteral("; "));
    lines << QStringLiteral("attachmentChips: ") + chipTitles_.join(QStringLiteral(", "));
  }
  return lines;
}

// True means the key was used up. Only a lower-case "o" with shift is taken, outside a
// conversation and with a file selected; everything else is left to the caller.
bool ChatControls::handleShortcut(const QString& key, bool shift) {
  if (!engine_ || !view_) return false;
  if (shift) {
    if (key != u"o" || engine_->mode() == SearchEngine::Mode::conversation) return false;
    const std::optional<QString> path = view_->selectedFilePath();
    if (!path) return false;
    engine_->attachFromResults(*path);
    return true;
  }
  return false;
}
