#pragma once
// What every application has besides its panel: the main menu (so the editing shortcuts work in
// every field and the application menu offers About, Settings and Quit), the Dock menu, the
// About box, and focus return — when the panel hides and no window of the program is left, the
// keyboard goes back to the application that was in front before.
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/x11/RunningApplications.h"

class QAction;
class QMenu;
class QMenuBar;

class AppShell : public QObject {
  Q_OBJECT
 public:
  static AppShell& shared();

  // The most recently activated application that is not this process.
  const std::optional<RunningApplication>& lastOtherApplication() const { return lastOtherApplication_; }

  // Begins tracking `lastOtherApplication`; called once at launch.
  void start();
  // Builds the main menu once; `settingsTarget` also receives "Check for Updates…" through its
  // `menuCheckForUpdates` slot when it has one.
  void installMainMenu(QObject* settingsTarget, std::function<void()> settingsAction);
  QMenuBar* mainMenu() const { return mainMenu_.get(); }

  // Gives the focus back to `application` (or lets the desktop choose) after 0.6 s, unless a
  // window of the program still holds it. Does nothing in test runs.
  void returnFocusIfStranded(const std::optional<RunningApplication>& application);

  QString describeMainMenu() const;
  static QString describe(const QMenu* menu, const QString& prefix);
  // The item's shortcut in symbols ("⌥⌘H"), nothing without one.
  static std::optional<QString> shortcut(const QAction* item);

  static QString website();
  static QIcon icon();
  // The About box's credits as rich text; `aboutCreditsPlainText` is what the control channel prints.
  static QString aboutCredits();
  static QString aboutCreditsPlainText();

  void showAbout();
  void openWebsite();

  // The colour picker's screen sampler, while open, keeps the focus where it is. The feature
  // that owns the sampler installs the check.
  void setSamplerOpenCheck(std::function<bool()> check) { samplerOpen_ = std::move(check); }

  // Tests: run the stranded-focus check now, without the delay.
  void checkStrandedFocusForTesting(const std::optional<RunningApplication>& application) {
    checkStrandedFocus(application);
  }

 private:
  AppShell();
  ~AppShell() override;
  void checkStrandedFocus(const std::optional<RunningApplication>& application);

  std::optional<RunningApplication> lastOtherApplication_;
  // The service whose activations are followed (tests may replace the service).
  const RunningApplications* observed_ = nullptr;
  std::unique_ptr<QMenuBar> mainMenu_;
  std::function<bool()> samplerOpen_;
};

namespace MenuBarReport {
// The status item's report: visibility, icon and menu titles.
QString describe();
}  // namespace MenuBarReport
