#pragma once
// The whole pasteboard saved before it is borrowed and written back afterwards: every item, with
// every type it offers and that type's bytes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

class Pasteboard;
class PasteboardReading;

struct ClipboardSnapshot {
  using Item = QList<std::pair<QString, QByteArray>>;
  QList<Item> items;
  // Every type the pasteboard offered was saved, each whole. Otherwise something is missing (its
  // owner did not answer in time, or it was more than a snapshot keeps), and writing the
  // snapshot back would not give the user's clipboard back as it was.
  bool whole = true;

  // The longest the save waits for the program holding the clipboard, all its answers together:
  // the paste waits for it. What is not read by then is left out.
  static constexpr int kMostMs = 2000;

  // Saves everything the pasteboard offers, read as Pasteboard::read reads it: `done` runs on the
  // main thread, at once for content in memory (this program's own copy), otherwise once the
  // program holding the clipboard has handed over each of its representations, or `kMostMs`
  // after this call at the latest.
  static void take(const Pasteboard& pasteboard, std::function<void(const ClipboardSnapshot&)> done);
  // The same on the calling thread, with the time the reading was given.
  static ClipboardSnapshot takeFrom(PasteboardReading& content);
  // Writes the saved items back in place of what the pasteboard holds. A snapshot that is not
  // whole writes back what it saved, and with nothing saved leaves the pasteboard as it is: it
  // never empties a clipboard whose content it could not save.
  void restore(Pasteboard& pasteboard) const;
  // Replaces the pasteboard with borrowed text, marked so that clipboard managers leave it alone.
  static void writeTransient(const QString& text, Pasteboard& pasteboard);
  // Whether the pasteboard still holds exactly the borrowed text written by `writeTransient`:
  // never when another program has taken the clipboard since, which is not asked anything.
  static bool holdsTransient(const QString& text, const Pasteboard& pasteboard);
};
