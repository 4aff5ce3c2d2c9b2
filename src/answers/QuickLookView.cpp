#include "answers/QuickLookView.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/DateStyles.h"
#include "foundation/PathBytes.h"
#include "foundation/RegularFile.h"
#include "foundation/Text.h"
#include "platform/files/PdfText.h"
#include "platform/files/WorkspaceIcons.h"
#include "search/FileText.h"
#include "ui/Glass.h"

namespace {
constexpr int kCornerRadius = 18;
constexpr int kGap = 12;             // between the launcher panel and the preview
constexpr int kMaxWidth = 620;
constexpr int kMaxHeight = 680;
constexpr int kMinWidth = 300;
constexpr int kMinBelow = 220;       // the least height worth showing a preview in below the panel
constexpr int kMinBeside = 240;      // the least width worth a narrower preview beside it
constexpr int kHeader = 58;          // the name and detail lines above the content
constexpr int kPdfPages = 3;         // the first pages are enough to recognise a document
constexpr qint64 kTextBytes = 256 * 1024;

QPointer<QuickLookView>& sharedView() {
  static QPointer<QuickLookView> view;
  return view;
}
std::function<QRect()>& installedAnchor() {
  static std::function<QRect()> anchor;
  return anchor;
}

// Formats without a page of their own in the reader's list that still read as code.
bool isCode(const QString& ext) {
  static const QSet<QString> prose = {"txt", "md", "markdown", "rtf", "log", "srt", "vtt", "tex", "csv", "tsv"};
  return !prose.contains(ext);
}

QString sizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

QString dateText(const QDateTime& when) {
  if (!when.isValid()) return QStringLiteral("unknown");
  return DateStyles::shortDateShortTime(when.toLocalTime());
}

// A picture drawn as large as fits, keeping its proportions, centred.
class FittedImage : public QWidget {
 public:
  FittedImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

QLabel* label(const QString& text, const QFont& font, const Glass::AdaptiveColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  Glass::setTextColour(l, colour);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}
}  // namespace

void QuickLookView::install(std::function<QRect()> anchor) {
  installedAnchor() = std::move(anchor);
  QuickLook::setSharedPanel([]() -> QuickLook::Panel* { return shared(); });
}

QuickLookView* QuickLookView::shared() {
  if (!installedAnchor()) return nullptr;
  if (!sharedView()) sharedView() = new QuickLookView(installedAnchor());
  return sharedView();
}

bool QuickLookView::isShown() { return sharedView() && sharedView()->isVisible(); }

bool QuickLookView::closeShared() {
  if (!isShown()) return false;
  sharedView()->hide();
  return true;
}

QuickLookView::QuickLookView(std::function<QRect()> anchor)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      anchor_(std::move(anchor)) {
  setWindowTitle(QStringLiteral("Brevane Preview"));
  setObjectName(QStringLiteral("QuickLookView"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // The launcher keeps the keyboard: the preview is looked at, not typed into.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);

  content_ = new QWidget;
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(18, 14, 18, 18);
  layout_->setSpacing(4);
  title_ = label(QString(), Glass::systemFont(15, QFont::DemiBold), Glass::labelColor(), content_);
  title_->setTextFormat(Qt::PlainText);
  // A long name is shortened in its middle to the window's width rather than cut at its edge.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detail_ = label(QString(), Glass::systemFont(12), Glass::secondaryLabelColor(), content_);
  detail_->setTextFormat(Qt::PlainText);
  // The size, pages and dates wrap onto a second line in a narrow window, whole.
  detail_->setWordWrap(true);
  layout_->addWidget(title_);
  layout_->addWidget(detail_);
  layout_->addSpacing(8);

  setStyleSheet(Glass::thinScrollBarStyle());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(Glass::surface(content_, kCornerRadius));
}

QuickLookView::Kind QuickLookView::kindOf(const QString& path) {
  // Only a regular file's contents are read: a FIFO named "notes.txt" would block the panel.
  const auto file = RegularFile::device(path);
  if (!file) return Kind::file;
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == u"pdf") return Kind::pdf;
  if (FileText::isReadableExtension(ext)) return Kind::text;
  QImageReader reader(file.get());
  if (reader.canRead()) return Kind::image;
  return Kind::file;
}

void QuickLookView::reload(const QuickLook& source) {
  const std::optional<QString> item = source.previewItem(0);
  if (!item) return;
  build(*item);
  show();
  raise();
}

void QuickLookView::build(const QString& path) {
  path_ = path;
  const QFileInfo info(path);
  name_ = PathBytes::display(info.fileName());
  builtWidth_ = room().width;
  title_->setText(name_);
  QString detail = sizeText(info.size()) + QStringLiteral("  \u00b7  modified ") + dateText(info.lastModified());
  detail_->setText(detail);

  if (body_) {
    layout_->removeWidget(body_);
    body_->deleteLater();
    body_ = nullptr;
  }
  QSize wanted;
  aspect_ = 0;
  kind_ = kindOf(path);
  switch (kind_) {
    case Kind::image: body_ = imageBody(path, wanted); break;
    case Kind::pdf: body_ = pdfBody(path, wanted); break;
    case Kind::text: body_ = textBody(path, wanted); break;
    case Kind::file: break;
  }
  // A file the reader turns down is still shown: its icon, name, size and dates.
  if (!body_) {
    kind_ = Kind::file;
    body_ = fileBody(path, wanted);
  }
  layout_->addWidget(body_, 1);
  wanted_ = wanted + QSize(36, kHeader + 32);
  place(wanted_);
}

void QuickLookView::panelMoved() {
  QuickLookView* view = sharedView();
  if (!view || !view->isVisible() || view->wanted_.isEmpty()) return;
  // A page or picture laid out for another width is laid out again; otherwise the window moves.
  if (view->room().width != view->builtWidth_) view->build(view->path_);
  else view->place(view->wanted_);
}

QWidget* QuickLookView::imageBody(const QString& path, QSize& wanted) {
  const auto file = RegularFile::device(path);
  if (!file) return nullptr;
  QImageReader reader(file.get());
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull()) return nullptr;
  shown_ = QStringLiteral("image %1x%2").arg(image.width()).arg(image.height());
  aspect_ = double(image.width()) / image.height();
  detail_->setText(QStringLiteral("%1 \u00d7 %2  \u00b7  ").arg(image.width()).arg(image.height()) + detail_->text());
  wanted = image.size().scaled(QSize(room().width - 36, kMaxHeight - kHeader - 32), Qt::KeepAspectRatio);
  if (wanted.width() > image.width()) wanted = image.size();  // small pictures are not blown up
  wanted = wanted.expandedTo(QSize(kMinWidth - 36, 40));
  return new FittedImage(image, content_);
}

QWidget* QuickLookView::pdfBody(const QString& path, QSize& wanted) {
  const std::unique_ptr<PdfText> pdf = PdfText::open(path);
  if (!pdf || pdf->pageCount() == 0) return nullptr;
  const int width = room().width - 36 - 12;  // the page, beside a thin scroll bar
  auto* pages = new QWidget;
  auto* column = new QVBoxLayout(pages);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const int count = std::min(pdf->pageCount(), kPdfPages);
  int height = 0;
  for (int i = 0; i < count; ++i) {
    const QImage page = pdf->pageImage(i, int(std::lround(width * devicePixelRatioF())));
    if (page.isNull()) continue;
    QImage shown = page;
    shown.setDevicePixelRatio(devicePixelRatioF());
    // A hairline keeps a white page apart from a light surface.
    {
      QPainter edge(&shown);
      edge.setPen(QColor(0, 0, 0, 40));
      edge.drawRect(QRectF(0, 0, shown.width() / shown.devicePixelRatio() - 1, shown.height() / shown.devicePixelRatio() - 1));
    }
    auto* picture = new QLabel(pages);
    picture->setPixmap(QPixmap::fromImage(shown));
    column->addWidget(picture);
    height += int(std::lround(shown.height() / shown.devicePixelRatio())) + 10;
  }
  if (height == 0) {
    delete pages;
    return nullptr;
  }
  const QString pageCount =
      pdf->pageCount() == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(pdf->pageCount());
  shown_ = QStringLiteral("pdf %1 of %2").arg(count).arg(pageCount);
  detail_->setText(pageCount + QStringLiteral("  \u00b7  ") + detail_->text());
  auto* scroll = new QScrollArea(content_);
  scroll->setWidget(pages);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  wanted = QSize(width + 12, std::min(height, kMaxHeight - kHeader - 32));
  return scroll;
}

QWidget* QuickLookView::textBody(const QString& path, QSize& wanted) {
  const auto device = RegularFile::device(path);
  if (!device) return nullptr;
  QFile& file = *device;
  const QByteArray bytes = file.read(kTextBytes);
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  // Text that is not UTF-8 (a cut in the middle of a character aside) is shown as a file.
  if (utf8.hasError() && bytes.size() < kTextBytes) return nullptr;
  if (file.size() > kTextBytes) text += QStringLiteral("\n\u2026");
  const QString ext = QFileInfo(path).suffix().toLower();
  auto* view = new QPlainTextEdit(content_);
  view->setReadOnly(true);
  view->setFocusPolicy(Qt::NoFocus);
  view->setFrameShape(QFrame::NoFrame);
  view->setLineWrapMode(isCode(ext) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
  QFont font = isCode(ext) ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : Glass::systemFont(13);
  if (isCode(ext)) font.setPixelSize(12);
  view->setFont(font);
  view->setPlainText(text);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  view->setPalette(palette);
  Glass::setTextColour(view, Glass::labelColor());
  view->viewport()->setAutoFillBackground(false);
  shown_ = QStringLiteral("text %1 lines").arg(text.count(u'\n') + (text.endsWith(u'\n') ? 0 : 1));
  wanted = QSize(room().width - 36, kMaxHeight - kHeader - 120);
  return view;
}

QWidget* QuickLookView::fileBody(const QString& path, QSize& wanted) {
  const QFileInfo info(path);
  auto* body = new QWidget(content_);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(6);
  auto* icon = new QLabel(body);
  const qreal ratio = devicePixelRatioF();
  QImage picture = WorkspaceIcons::iconForPath(path, int(std::lround(128 * ratio)));
  if (!picture.isNull()) {
    picture.setDevicePixelRatio(ratio);
    icon->setPixmap(QPixmap::fromImage(picture));
  }
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  const QFont font = Glass::systemFont(12);
  for (const QString& line : {QStringLiteral("Size: ") + sizeText(info.size()),
                              QStringLiteral("Created: ") + dateText(info.birthTime()),
                              QStringLiteral("Modified: ") + dateText(info.lastModified())}) {
    QLabel* l = label(line, font, Glass::secondaryLabelColor(), body);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    column->addWidget(l);
  }
  column->addStretch(1);
  QString kind = QMimeDatabase().mimeTypeForFile(info).comment();
  if (!kind.isEmpty()) kind[0] = kind[0].toUpper();
  detail_->setText(kind.isEmpty() ? QStringLiteral("Document") : kind);
  shown_ = QStringLiteral("file");
  wanted = QSize(kMinWidth + 60, 240);
  return body;
}

QuickLookView::Room QuickLookView::room() const {
  Room r;
  r.panel = anchor_ ? anchor_() : QRect();
  QScreen* screen = r.panel.isValid() ? QGuiApplication::screenAt(r.panel.center()) : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  r.visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  r.width = std::min(kMaxWidth, r.visible.width() - 2 * kGap);
  if (!r.panel.isValid()) return r;
  // The preview lies next to the panel and never over it: beside it on the side with more room
  // when a useful preview fits there, else below it, else in a narrower column beside it, else
  // above it; on a screen too small for all of these, in the largest of those spaces.
  r.right = r.visible.right() - r.panel.right() - 2 * kGap;
  r.left = r.panel.left() - r.visible.left() - 2 * kGap;
  r.below = r.visible.bottom() - r.panel.bottom() - 2 * kGap;
  r.above = r.panel.top() - r.visible.top() - 2 * kGap;
  const int side = std::max(r.right, r.left);
  if (side >= kMinWidth) r.where = Where::beside;
  else if (r.below >= kMinBelow) r.where = Where::below;
  else if (side >= kMinBeside) r.where = Where::beside;
  else if (r.above >= kMinBelow) r.where = Where::above;
  else if (side * r.visible.height() >= std::max(r.below, r.above) * r.width) r.where = Where::beside;
  else r.where = r.below >= r.above ? Where::below : Where::above;
  if (r.where == Where::beside) r.width = std::min(kMaxWidth, std::max(side, 1));
  return r;
}

void QuickLookView::place(QSize wanted) {
  const Room r = room();
  // Wide enough for the header's size and dates on one line where the screen allows.
  const int header = int(std::ceil(std::max(QFontMetricsF(detail_->font()).horizontalAdvance(detail_->text()),
                                            QFontMetricsF(title_->font()).horizontalAdvance(name_)))) + 36 + 4;
  wanted.setWidth(std::max(wanted.width(), std::min(header, kMaxWidth)));
  wanted = wanted.expandedTo(QSize(kMinWidth, 160)).boundedTo(QSize(r.width, kMaxHeight));
  QRect frame(QPoint(), wanted);
  const QRect visible = r.visible;
  // A picture made shorter is made narrower too, so no empty bands flank it; and the other way.
  auto shortened = [&](int height) {
    frame.setHeight(std::max(1, std::min(frame.height(), height)));
    if (aspect_ > 0)
      frame.setWidth(std::min(frame.width(), std::max(kMinWidth, int(std::lround((frame.height() - kHeader - 32) * aspect_)) + 36)));
    frame.moveLeft(r.panel.center().x() - frame.width() / 2);
  };
  switch (r.where) {
    case Where::beside:
      if (aspect_ > 0) frame.setHeight(std::min(frame.height(), int(std::lround((frame.width() - 36) / aspect_)) + kHeader + 32));
      frame.setHeight(std::min(frame.height(), visible.height()));
      frame.moveTop(std::max(visible.top(), std::min(r.panel.top(), visible.bottom() - frame.height() + 1)));
      if (r.right >= r.left)
        frame.moveLeft(r.panel.right() + kGap + 1);
      else
        frame.moveRight(r.panel.left() - kGap - 1);
      break;
    case Where::below:
      shortened(r.below);
      frame.moveTop(r.panel.bottom() + kGap + 1);
      break;
    case Where::above:
      shortened(r.above);
      frame.moveBottom(r.panel.top() - kGap - 1);
      break;
    case Where::centred:
      frame.moveCenter(visible.center());
      if (frame.bottom() > visible.bottom()) frame.moveBottom(visible.bottom());
      if (frame.top() < visible.top()) frame.moveTop(visible.top());
      break;
  }
  if (frame.left() < visible.left()) frame.moveLeft(visible.left());
  if (frame.right() > visible.right()) frame.moveRight(visible.right());
  setGeometry(frame);
  title_->setText(QFontMetricsF(title_->font()).elidedText(name_, Qt::ElideMiddle, frame.width() - 36));
}

QString QuickLookView::describe() const {
  const QRect frame = geometry();
  return QStringLiteral("visible: ") + Text::boolean(isVisible()) + QStringLiteral("\nfile: ") + path_ +
         QStringLiteral("\nshows: ") + shown_ + QStringLiteral("\ntitle: ") + title_->text() +
         QStringLiteral("\ndetail: ") + detail_->text() +
         QStringLiteral("\nheaderFits: ") + Text::boolean(headerFits()) +
         QStringLiteral("\nframe: %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

bool QuickLookView::headerFits() const {
  // Each header line is drawn whole within the window: the name as drawn is the whole name or a
  // shortened one that fits, and the details fit the height their wrapping asks for.
  const int room = width() - 36;
  const bool title = QFontMetricsF(title_->font()).horizontalAdvance(title_->text()) <= room + 0.5;
  const bool detail = detail_->width() > 0 && detail_->width() <= room + 1 &&
                      detail_->heightForWidth(detail_->width()) <= detail_->height();
  return title && detail;
}

void QuickLookView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}
