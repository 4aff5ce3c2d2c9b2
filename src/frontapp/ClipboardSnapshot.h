#pragma once
// The whole pasteboard saved before it is borrowed and written back afterwards: every item, with
// every type it offers and that type's bytes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

class Pasteboard;

struct ClipboardSnapshot {
  using Item = QList<std::pair<QString, QByteArray>>;
  QList<Item> items;

  static ClipboardSnapshot take(Pasteboard& pasteboard);
  // Clears the pasteboard and writes the saved items back (nothing when none were saved).
  void restore(Pasteboard& pasteboard) const;
  // Replaces the pasteboard with borrowed text, marked so that clipboard managers leave it alone.
  static void writeTransient(const QString& text, Pasteboard& pasteboard);
  // Whether the pasteboard still holds exactly the borrowed text written by `writeTransient`.
  static bool holdsTransient(const QString& text, const Pasteboard& pasteboard);
};
