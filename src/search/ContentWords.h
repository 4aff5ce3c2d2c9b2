#pragma once
// Which files hold given words in their text, each at the start of a word of the text, whatever
// the case and the accents: the text part of the metadata stand-in. Plain text is searched by
// ripgrep, the files named one by one; PDF and word-processor documents, which ripgrep cannot
// read, go through the excerpt readers. Files of kinds that hold no text are never read.
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

namespace ContentWords {

struct Need {
  QString path;
  QStringList words;  // folded; every one must hold
};

// For each file, whether its text holds all of its words. `tool` is the ripgrep executable, or
// nothing to read plain text here as well. Once `stop` is set the files not yet decided answer
// false. Blocks; call it off the main thread.
std::vector<bool> holding(const QList<Need>& needs, const std::optional<QString>& tool, const std::atomic<bool>& stop);

// The regular expression ripgrep gets for one folded word: the word after the start of a line or
// a character that is no letter, digit or mark, each of its characters standing for every
// character that folds to it, and combining marks allowed after each.
QString pattern(const QString& foldedWord);
// Every character that folds to the folded one, in code point order, itself included when it
// folds to itself; nothing when that is the only one.
QList<char16_t> foldingVariants(char16_t folded);

// Whether the folded text holds the folded word at the start of a word.
bool startsAWord(const QString& foldedText, const QString& foldedWord);

// Lower-case extensions whose text only the excerpt readers take out (PDF, word processors).
bool isDocument(const QString& extension);
// Whether ripgrep reads the file's text itself: any file but such a document.
bool toolReads(const QString& path);
// Whether the file is of a kind without text (pictures, sound, film, archives, programs), by
// its extension: ripgrep would only find binary data in it, which never counts.
bool hasNoText(const QString& path);

}  // namespace ContentWords
