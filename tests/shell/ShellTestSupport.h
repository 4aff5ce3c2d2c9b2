/*
 * A fixture that builds a fresh AppDelegate for each test over simulated hot keys and running
 * applications, with the stored settings reset, and clears the shared services and environment
 * variables afterwards.
 */
#pragma once
// A delegate over simulated desktop services, for the shell's unit tests.
#include <QCoreApplication>
#include <memory>

#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/RunningApplications.h"
#include "shell/AppDelegate.h"

class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulations are installed before the delegate is built, so its constructor already finds
    // them.
    GlobalHotKeys::setSharedForTesting(GlobalHotKeys::makeSimulated());
    RunningApplications::setSharedForTesting(RunningApplications::makeSimulated());
    BrevaneSettings::shared().defaults().resetForTesting();
    qunsetenv("BREVANE_SPOTLIGHT_SHORTCUT");
    delegate = std::make_unique<AppDelegate>();
  }
  void TearDown() override {
    // The delegate goes first, while the simulated services are still installed.
    delegate.reset();
    qunsetenv("BREVANE_SPOTLIGHT_SHORTCUT");
    qunsetenv("BREVANE_CONTROL");
    GlobalHotKeys::setSharedForTesting(nullptr);
    RunningApplications::setSharedForTesting(nullptr);
  }

  static RunningApplication application(qint64 pid, const char* identifier) {
    RunningApplication a;
    a.processIdentifier = pid;
    a.bundleIdentifier = QString::fromLatin1(identifier);
    // Pid 42 gets window 420.
    a.window = quint64(pid) * 10;
    return a;
  }

  std::unique_ptr<AppDelegate> delegate;
};
