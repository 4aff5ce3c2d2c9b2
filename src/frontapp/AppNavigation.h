#pragma once
// The panel narrowed to the front application: "Search Menus" lists every menu command of the
// application the user was in, "Switch Windows" the open windows of every other application.
// Entering a scope starts a reading in the background; a reading that comes back after the scope
// changed is dropped. The rows of the current reading are ranked for the text typed in the
// scope and handed to the panel; Return presses the command or brings the window forward.
// Main thread only.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "answers/QuickCommands.h"
#include "foundation/SearchResult.h"
#include "frontapp/WindowReader.h"
#include "platform/x11/RunningApplications.h"
#include "search/MenuReader.h"

// A menu command's shortcut text as the rows draw it.
QString shortcutWords(const QString& glyphs);

class AppNavigation {
 public:
  enum class Scope { menus, windows };
  static QString rawValue(Scope scope);

  // A row among ordinary results that enters a scope.
  struct Entry {
    QString id;
    QString title;
    QString subtitle;
    QStringList names;  // lower-case names the typed query is matched against
  };
  static const QList<Entry>& entries();

  static AppNavigation& shared();

  std::optional<Scope> scope;
  // Entered from an entry row: Escape then goes back to the ordinary results.
  bool openedFromList = false;
  QString lastOutcome = QStringLiteral("nothing run yet");
  QString accessibilityProblem = QStringLiteral("none");

  // ---- What the engine and the shell hand down ----
  // Shows rows and a status line in the live panel; false when there is no live panel.
  std::function<bool(const QList<SearchResult>& rows, const QString& status)> present;
  // Shows the panel when it is not visible (the shortcut commands open it before a scope).
  std::function<void()> showPanel;
  // Whether the desktop's windows can be listed at all.
  std::function<bool()> canListWindows;

  // ---- Scopes ----
  void enter(Scope scope, bool fromList);
  void leave();
  // The query as typed; ranked once no reading is under way.
  void update(const QString& filter);
  void publish();
  QString status() const;
  QString placeholder() const;
  // The control channel's sixteen-line report.
  QString describe() const;
  // "qc:nav:menus" and "qc:nav:windows" as shortcut commands.
  static void registerShortcutCommands();

  // ---- Rows and actions ----
  // The entry rows named by an ordinary query (none below three characters).
  static QList<SearchResult> results(const QString& query);
  QList<SearchResult> menuRows() const;
  QList<SearchResult> windowRows() const;
  // The row that asks for the permission an action needs ("Allow Brevane to " + the action).
  static SearchResult permissionRow(const QString& action);
  QString label(const SearchResult& row) const;
  ResultIcon icon(const SearchResult& row) const;
  QuickCommands::Outcome activate(const SearchResult& row);
  QuickCommands::Outcome run(const MenuCommand& command);
  QuickCommands::Outcome raise(const SwitchableWindow& window);

  // ---- Read by reports and tests ----
  const QString& filter() const { return filter_; }
  bool loading() const { return loading_; }
  qint64 generation() const { return generation_; }
  const MenuReading& menuReading() const { return menuReading_; }
  const WindowReading& windowReading() const { return windowReading_; }
  const QString& menuApplication() const { return menuApplication_; }
  qint64 menuPid() const { return menuPid_; }

  // Tests: put readings in place as if they had been read for the process.
  void setMenuReadingForTesting(MenuReading reading, qint64 pid, const QString& application);
  void setWindowReadingForTesting(WindowReading reading);
  void resetForTesting();

  // Pieces of an identifier ("qc:nav:menu:412:37"): the last as a number, the one before it as
  // a process id; nothing when it is not a decimal number.
  static std::optional<qint64> lastNumber(const QString& id);
  static std::optional<qint64> processNumber(const QString& id);
  // The icon of a running application by its process (the windows listed for it name it first),
  // or nothing when the desktop does not know it.
  static std::optional<ResultIcon> applicationIcon(qint64 pid, const QList<SwitchableWindow>& windows,
                                                   const QString& orSymbol);
  // The other applications whose windows may be listed, as the window lister reads them; each is
  // counted as a call to another process, a refused one is left out.
  static QList<WindowReader::Target> otherApplicationTargets();

 private:
  AppNavigation();
  void loadMenus();
  void loadWindows();
  void showMessage(const QString& message, const QString& detail);
  void presentRows(const QList<SearchResult>& rows, const QString& status);
  QString count(qint64 total, const QString& noun) const;
  void bringApplicationForward(qint64 pid);

  QString filter_;
  qint64 generation_ = 0;
  bool loading_ = false;
  MenuReading menuReading_;
  WindowReading windowReading_;
  QString menuApplication_;
  qint64 menuPid_ = 0;
  qint64 matching_ = 0;
  // Application icons by row kind and process, found once per scope visit: rows are drawn often.
  mutable QHash<QString, std::optional<ResultIcon>> icons_;
};
