#pragma once
// A text or image attached to a question, from the clipboard, a file or a screenshot.
#include <QImage>
#include <QString>
#include <optional>

struct ChatAttachment {
  enum class Kind { text, image };
  enum class Source { clipboard, file, screenshot };

  QString id;
  Kind kind = Kind::text;
  Source source = Source::file;
  QString name;
  QString text;
  QString imagePath;
  bool truncated = false;
  std::optional<QImage> thumbnail;
};
