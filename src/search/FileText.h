#pragma once
// A file on disk as plain text for the assistant: PDF documents page by page and a fixed list of
// text formats as UTF-8, capped at 60,000 characters; otherwise one sentence, naming the file,
// that says why the file cannot be used.
#include <QString>
#include <variant>

namespace FileText {

inline constexpr qsizetype kCharacterCap = 60000;

struct Readable {
  QString text;
  bool truncated = false;
};
struct Unreadable {
  QString reason;
};
using Outcome = std::variant<Readable, Unreadable>;

// Blocks while the file is read. Characters are user-perceived characters.
Outcome read(const QString& path);

// Whether files with this lower-case extension are read as UTF-8 text ("pdf" is read apart).
bool isReadableExtension(const QString& lowerExtension);

}  // namespace FileText
