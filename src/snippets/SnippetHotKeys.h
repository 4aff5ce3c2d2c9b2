#pragma once
// Each snippet can carry a global shortcut of its own; pressing it types the snippet's text into
// the window that has the keyboard (and presses Return when the snippet asks for it). The
// registry keeps why a shortcut could not be taken, for the settings pane, and the result of the
// last typing. Main thread only.
#include <QString>
#include <functional>
#include <map>
#include <memory>

class HotKey;

class SnippetHotKeys {
 public:
  static SnippetHotKeys& shared();

  // Registers the shortcut of every snippet that has one, dropping those held before.
  void reload();
  // Types the snippet as its shortcut does; the result line is kept as `lastOutcome` and handed
  // to `settled` (on the main thread). It is answered too when the typing is done at once; a
  // snippet that shows another program's clipboard is typed once that program has answered, and
  // the answer then says so.
  QString fire(const QString& snippetID, std::function<void(const QString& outcome)> settled = {});
  QString describe() const;

  // Why a snippet's shortcut is not held, by snippet identifier.
  const std::map<QString, QString>& problems() const { return problems_; }
  bool isRegistered(const QString& snippetID) const { return registered_.count(snippetID) > 0; }
  const QString& lastOutcome() const { return lastOutcome_; }

  void resetForTesting();

  // Lets item shortcuts name, find, type and measure snippets (at launch, before they load).
  static void installItemShortcutHooks();

 private:
  SnippetHotKeys();
  ~SnippetHotKeys();

  std::map<QString, std::unique_ptr<HotKey>> registered_;
  std::map<QString, QString> problems_;
  QString lastOutcome_ = QStringLiteral("nothing has been pressed");
};
