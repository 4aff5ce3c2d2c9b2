// The main shortcut: applying a new one, and the launch-time choice with its fall-back.
#include <gtest/gtest.h>

#include <QAction>

#include "platform/x11/HotKey.h"
#include "shell/ShellTestSupport.h"
#include "shell/StatusItem.h"

namespace {
const QString kTaken = QStringLiteral("Another application already uses that shortcut. Pick a different one.");

QString storedHotKey() { return BrevaneSettings::shared().defaults().stringValue(QStringLiteral("hotkey")); }
QString registered(const AppDelegate& d) { return d.hotKey() ? d.hotKey()->spec().spec() : QStringLiteral("none"); }

using MainHotKey = DelegateTest;

TEST_F(MainHotKey, ANewShortcutReplacesTheOldOneAndIsStored) {
  delegate->buildStatusItem();
  ASSERT_FALSE(delegate->applyHotKey(*HotKeySpec::parse(QStringLiteral("ctrl+opt+k"))));
  EXPECT_EQ(registered(*delegate), "ctrl+opt+k");
  EXPECT_EQ(storedHotKey(), "ctrl+opt+k");
  EXPECT_EQ(delegate->statusItem()->item(StatusItem::openTag)->text(), QStringLiteral("Open Brevane (Ctrl+Alt+K)"));

  ASSERT_FALSE(delegate->applyHotKey(HotKeySpec::optionSpace()));
  EXPECT_EQ(registered(*delegate), "opt+space");
  // The old combination is free again.
  EXPECT_TRUE(HotKey::make(*HotKeySpec::parse(QStringLiteral("ctrl+opt+k")), [] {}).hotKey);
}

TEST_F(MainHotKey, ARefusalKeepsThePreviousShortcutAndSetting) {
  ASSERT_FALSE(delegate->applyHotKey(HotKeySpec::optionSpace()));
  delegate->hotKeyProblem = QStringLiteral("earlier problem");
  EXPECT_EQ(delegate->applyHotKey(*HotKeySpec::parse(QStringLiteral("shift+a"))),
            QStringLiteral("Add Super, Alt or Ctrl. A shortcut without one would take over an ordinary key "
                           "everywhere."));
  auto reservation = HotKeyReservation::occupy(*HotKeySpec::parse(QStringLiteral("ctrl+space")));
  EXPECT_EQ(delegate->applyHotKey(*HotKeySpec::parse(QStringLiteral("ctrl+space"))), kTaken);
  EXPECT_EQ(registered(*delegate), "opt+space");
  EXPECT_EQ(storedHotKey(), "opt+space");
  EXPECT_EQ(delegate->hotKeyProblem, "earlier problem");
}

TEST_F(MainHotKey, ApplyingTheRegisteredShortcutAgainOnlyRewritesTheSetting) {
  ASSERT_FALSE(delegate->applyHotKey(HotKeySpec::optionSpace()));
  const HotKey* before = delegate->hotKey();
  BrevaneSettings::shared().defaults().remove(QStringLiteral("hotkey"));
  delegate->hotKeyProblem = QStringLiteral("kept");
  EXPECT_FALSE(delegate->applyHotKey(HotKeySpec::optionSpace()));
  EXPECT_EQ(delegate->hotKey(), before);
  EXPECT_EQ(storedHotKey(), "opt+space");
  EXPECT_EQ(delegate->hotKeyProblem, "kept");
}

struct FirstRunCase {
  const char* spotlight;   // BREVANE_SPOTLIGHT_SHORTCUT
  const char* stored;      // the stored "hotkey", or nullptr
  bool firstRun;
  const char* expected;
};

class FirstRunChoice : public DelegateTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRunChoice, PicksTheMainShortcut) {
  const FirstRunCase& c = GetParam();
  qputenv("BREVANE_SPOTLIGHT_SHORTCUT", c.spotlight);
  if (c.stored) BrevaneSettings::shared().defaults().set(QStringLiteral("hotkey"), QString::fromLatin1(c.stored));
  delegate->registerSavedHotKey(c.firstRun);
  EXPECT_EQ(registered(*delegate), QString::fromLatin1(c.expected));
  EXPECT_TRUE(delegate->hotKeyProblem.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRunChoice,
    ::testing::Values(FirstRunCase{"on", nullptr, true, "opt+space"}, FirstRunCase{"off", nullptr, true, "cmd+space"},
                      FirstRunCase{"off", "ctrl+opt+k", true, "ctrl+opt+k"},
                      FirstRunCase{"off", "not a shortcut", true, "opt+space"},
                      FirstRunCase{"off", nullptr, false, "opt+space"}));

TEST_F(MainHotKey, ATakenSavedShortcutFallsBackToOptionSpaceAndSaysSo) {
  BrevaneSettings::shared().defaults().set(QStringLiteral("hotkey"), QStringLiteral("ctrl+space"));
  auto reservation = HotKeyReservation::occupy(*HotKeySpec::parse(QStringLiteral("ctrl+space")));
  delegate->registerSavedHotKey(false);
  EXPECT_EQ(registered(*delegate), "opt+space");
  EXPECT_EQ(delegate->hotKeyProblem,
            QStringLiteral("Ctrl+Space is taken, so Brevane fell back to Alt+Space. ") + kTaken);
}

TEST_F(MainHotKey, WhenNothingCanBeRegisteredTheProblemIsKept) {
  // Under the control channel the alert is left out.
  qputenv("BREVANE_CONTROL", "1");
  auto reservation = HotKeyReservation::occupy(HotKeySpec::optionSpace());
  delegate->buildStatusItem();
  delegate->registerSavedHotKey(false);
  EXPECT_EQ(registered(*delegate), "none");
  EXPECT_EQ(delegate->hotKeyProblem, kTaken);
  EXPECT_EQ(delegate->statusItem()->item(StatusItem::openTag)->text(), "Open Brevane");
  delegate->refreshHotKeyMenuTitle();
  EXPECT_EQ(delegate->statusItem()->item(StatusItem::openTag)->text(), "Open Brevane (no shortcut)");
}

TEST_F(MainHotKey, ThePressOfTheMainShortcutTogglesThePanel) {
  delegate->buildPanel();
  ASSERT_FALSE(delegate->applyHotKey(HotKeySpec::optionSpace()));
  ASSERT_TRUE(GlobalHotKeys::shared().simulatePress(49, HotKeySpec::option));
  QCoreApplication::processEvents();
  EXPECT_TRUE(delegate->panelIsVisible());
  delegate->hotKey()->press();
  EXPECT_FALSE(delegate->panelIsVisible());
}
}  // namespace
