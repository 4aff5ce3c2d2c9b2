/*
 * Tests when the usage notice appears and what its two answers do to the shared counter. The alert
 * blocks the call that shows it, so a timer running in the alert's event loop records its texts
 * and clicks the chosen button. Tests therefore set the answer before the call and read the
 * records after it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "shell/AppDelegate.h"
#include "updates/UsageData.h"

namespace {
// Watches for the notice's alert and answers it with one of its buttons.
class UsageNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousControl_ = qgetenv("BREVANE_CONTROL");
    // With the variable set, the notice would be marked as shown without any alert.
    qunsetenv("BREVANE_CONTROL");
    usage().setNoticeShown(false);
    usage().setEnabled(true);
    watcher_.setInterval(10);
    QObject::connect(&watcher_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Counts timer ticks that find a box. A click closes it, so one alert gives 1.
      ++alerts;
      text = box->text();
      informativeText = box->informativeText();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      escapeText = box->escapeButton() ? box->escapeButton()->text() : QString();
      // Read before the click, to prove that the flag is set before the user answers.
      shownBeforeAnswer = usage().noticeShown();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == answer) b->click();
    });
    watcher_.start();
  }

  void TearDown() override {
    watcher_.stop();
    // The shared counter outlives the test, so a switched-off state would leak into later ones.
    usage().setEnabled(true);
    if (previousControl_.isNull())
      qunsetenv("BREVANE_CONTROL");
    else
      qputenv("BREVANE_CONTROL", previousControl_);
  }

  static UsageData& usage() { return UsageData::shared(); }

  // Must match a button's text exactly, or the alert stays open and the test hangs.
  QString answer = QStringLiteral("Keep It On");
  int alerts = 0;
  QString text, informativeText, escapeText;
  QStringList buttons;
  bool shownBeforeAnswer = false;

 private:
  QTimer watcher_;
  QByteArray previousControl_;
};

TEST_F(UsageNoticeTest, AlertExplainsTheCountsOnceAndKeepsThemOn) {
  AppDelegate delegate;
  delegate.showUsageNoticeIfNeeded(false);
  ASSERT_EQ(alerts, 1);
  EXPECT_EQ(text, QStringLiteral("Brevane counts how it is used"));
  EXPECT_EQ(informativeText, UsageData::noticeText());
  EXPECT_TRUE(informativeText.startsWith(QStringLiteral("Brevane counts how it is used, so its rough edges")));
  EXPECT_EQ(informativeText.count(QStringLiteral("\n\n")), 3);
  // Sorted so that the order in which the box lists its buttons does not matter.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("Keep It On"), QStringLiteral("Turn It Off")}));
  EXPECT_EQ(escapeText, QStringLiteral("Keep It On"));  // closing the alert changes nothing
  EXPECT_TRUE(shownBeforeAnswer);
  EXPECT_TRUE(usage().noticeShown());
  EXPECT_TRUE(usage().isEnabled());

  delegate.showUsageNoticeIfNeeded(false);
  EXPECT_EQ(alerts, 1);
}

TEST_F(UsageNoticeTest, TurnItOffSwitchesCountingOff) {
  answer = QStringLiteral("Turn It Off");
  AppDelegate delegate;
  delegate.showUsageNoticeIfNeeded(false);
  ASSERT_EQ(alerts, 1);
  EXPECT_TRUE(usage().noticeShown());
  EXPECT_FALSE(usage().isEnabled());
}

TEST_F(UsageNoticeTest, SetupOrTheControlChannelShowNoAlert) {
  AppDelegate delegate;
  delegate.showUsageNoticeIfNeeded(true);  // the setup window says it; the notice stays due
  EXPECT_EQ(alerts, 0);
  // The flag must still be unset here, or the next call would stay silent for the wrong reason.
  EXPECT_FALSE(usage().noticeShown());

  qputenv("BREVANE_CONTROL", "1");
  delegate.showUsageNoticeIfNeeded(false);
  EXPECT_EQ(alerts, 0);
  EXPECT_TRUE(usage().noticeShown());
  EXPECT_TRUE(usage().isEnabled());
}
}  // namespace
