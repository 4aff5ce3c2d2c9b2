#pragma once
// PDF documents through poppler (in place of the system's PDF reader): the text layer page by
// page, and pictures of pages for the file preview.
#include <QImage>
#include <QString>
#include <memory>
#include <optional>

class PdfText {
 public:
  // Nothing when the file is no PDF the reader can open, or is locked by a password.
  static std::unique_ptr<PdfText> open(const QString& path);
  ~PdfText();

  int pageCount() const;
  // The page's text; nothing when the page or its text is missing.
  std::optional<QString> pageText(int index) const;
  // The page drawn `width` pixels wide on white; a null image when the page cannot be drawn.
  QImage pageImage(int index, int width) const;

 private:
  struct Document;
  explicit PdfText(std::unique_ptr<Document> document);
  std::unique_ptr<Document> document_;
};
