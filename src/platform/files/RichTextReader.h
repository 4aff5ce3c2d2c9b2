#pragma once
// Plain text of word-processor documents (in place of the system's attributed-string document
// reader). Office Open XML (.docx) and OpenDocument text (.odt) are read; formats without a
// reader here give nothing.
#include <QString>
#include <optional>

namespace RichTextReader {
// The document's text with one line per paragraph; nothing when the file cannot be read.
std::optional<QString> plainText(const QString& path);
// Whether documents with this lower-case extension have a reader here.
bool readsExtension(const QString& extension);
}  // namespace RichTextReader
