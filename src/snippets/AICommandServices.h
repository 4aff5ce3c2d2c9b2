#pragma once
// The entry through which another program hands Brevane its selected text and an AI command to
// run on it: the session-bus method of ServicesBus.h, and the same call for the control channel.
#include <QList>
#include <QString>
#include <optional>

class Pasteboard;

class AICommandServices {
 public:
  struct Item {
    QString title;      // what a desktop shortcut or menu calling the entry shows
    QString commandID;  // "choose" or a command identifier
  };

  // The longest language name a "translate:" command takes from a caller; the name goes into the
  // prompt as it stands, and no language has a name near this long.
  static constexpr qsizetype kLongestLanguage = 100;

  static AICommandServices& shared();
  // The entries offered, in order.
  static const QList<Item>& items();

  // The pasteboard's plain text with the command the user data names ("choose" opens the list);
  // nothing on success, or the refusal sentence.
  std::optional<QString> perform(const Pasteboard& pasteboard, const QString& userData);
  // The same with the text handed over directly (the session bus).
  std::optional<QString> perform(const std::optional<QString>& text, const QString& userData);
  // Publishes the entry on the session bus; false when it could not be.
  bool install();
  bool isInstalled() const;
  QString lastCall = QStringLiteral("none");

 private:
  AICommandServices() = default;
};
