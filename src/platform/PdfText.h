#pragma once
// The text layer of PDF documents, page by page (poppler in place of the system's PDF reader).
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

 private:
  struct Document;
  explicit PdfText(std::unique_ptr<Document> document);
  std::unique_ptr<Document> document_;
};
