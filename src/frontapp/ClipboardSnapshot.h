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
  // The program holding the clipboard let an answer pass: what it held could not all be saved.
  bool unanswered = false;

  // Saves everything the pasteboard offers, read as Pasteboard::read reads it: `done` runs on the
  // main thread, at once for content in memory (this program's own copy), otherwise once the
  // program holding the clipboard has handed over each of its representations.
  static void take(const Pasteboard& pasteboard, std::function<void(const ClipboardSnapshot&)> done);
  // The same on the calling thread.
  static ClipboardSnapshot takeFrom(PasteboardReading& content);
  // Clears the pasteboard and writes the saved items back (nothing when none were saved).
  void restore(Pasteboard& pasteboard) const;
  // Replaces the pasteboard with borrowed text, marked so that clipboard managers leave it alone.
  static void writeTransient(const QString& text, Pasteboard& pasteboard);
  // Whether the pasteboard still holds exactly the borrowed text written by `writeTransient`:
  // never when another program has taken the clipboard since, which is not asked anything.
  static bool holdsTransient(const QString& text, const Pasteboard& pasteboard);
};
