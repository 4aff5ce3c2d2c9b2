#include "platform/files/PdfText.h"

#include <poppler-qt6.h>

#include <QFile>
#include <mutex>

#include "foundation/RegularFile.h"

struct PdfText::Document {
  // The reader reads from the file for as long as the document lives; it goes first.
  std::unique_ptr<QFile> file;
  std::unique_ptr<Poppler::Document> pdf;
};

PdfText::PdfText(std::unique_ptr<Document> document) : document_(std::move(document)) {}
PdfText::~PdfText() = default;

std::unique_ptr<PdfText> PdfText::open(const QString& path) {
  // The reader's complaints about damaged files would otherwise go to standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
  // Opened here, as a regular file only: a FIFO named "report.pdf" would block the reader.
  auto file = RegularFile::device(path);
  if (!file) return nullptr;
  auto pdf = Poppler::Document::load(file.get());
  if (!pdf || pdf->isLocked()) return nullptr;
  auto document = std::make_unique<Document>();
  document->file = std::move(file);
  document->pdf = std::move(pdf);
  return std::unique_ptr<PdfText>(new PdfText(std::move(document)));
}

int PdfText::pageCount() const { return document_->pdf->numPages(); }

std::optional<QString> PdfText::pageText(int index) const {
  if (index < 0 || index >= pageCount()) return std::nullopt;
  const std::unique_ptr<Poppler::Page> page = document_->pdf->page(index);
  if (!page) return std::nullopt;
  QString text = page->text(QRectF());
  if (text.isNull()) return std::nullopt;
  return text;
}

QImage PdfText::pageImage(int index, int width) const {
  if (index < 0 || index >= pageCount() || width <= 0) return {};
  const std::unique_ptr<Poppler::Page> page = document_->pdf->page(index);
  if (!page) return {};
  const QSizeF points = page->pageSizeF();
  if (points.width() <= 0) return {};
  document_->pdf->setRenderHint(Poppler::Document::Antialiasing);
  document_->pdf->setRenderHint(Poppler::Document::TextAntialiasing);
  const double dpi = 72.0 * width / points.width();
  return page->renderToImage(dpi, dpi);
}
