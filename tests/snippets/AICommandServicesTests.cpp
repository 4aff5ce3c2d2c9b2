// The AI command entry on the session bus, on a bus of the test's own: what another program may
// hand over is held to what the AI command panel takes.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include "platform/dbus/ServicesBus.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommandServices.h"
#include "support/PrivateBus.h"

namespace {
constexpr qsizetype kLimit = AICommandController::kLongestText;
const QString kRefusal = QStringLiteral(
    "The text is longer than 200,000 characters, the most an AI command takes. Select less text, then try again.");
const QString kSmile = QString::fromUtf16(u"\U0001F600");  // one character, two UTF-16 units
}  // namespace

TEST(AICommandServices, LengthIsCountedInCharactersUpToThePanelsLimit) {
  struct Case {
    const char* name;
    QString text;
    bool refused;
  };
  const Case cases[] = {
      {"the limit", QString(kLimit, u'a'), false},
      {"one more", QString(kLimit + 1, u'a'), true},
      {"the limit in two-unit characters", kSmile.repeated(kLimit), false},
      {"one more two-unit character", kSmile.repeated(kLimit + 1), true},
      {"fifty megabytes", QString(25 * 1024 * 1024, u'x'), true},
  };
  for (const Case& c : cases) {
    const auto refusal = AICommandController::refusalForLength(c.text);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    if (refusal) {
      EXPECT_EQ(*refusal, kRefusal) << c.name;
    }
  }
}

TEST(AICommandServices, ATextLongerThanThePanelTakesIsRefusedOnTheBusAndNothingOpens) {
  if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  ASSERT_TRUE(AICommandServices::shared().install());
  QDBusConnection caller = QDBusConnection::connectToBus(bus.address(), QStringLiteral("caller"));
  ASSERT_TRUE(caller.isConnected());

  // "choose" only opens the list, so nothing would be sent anywhere even if the text got through.
  for (const qsizetype length : {kLimit + 1, qsizetype(20 * 1024 * 1024)}) {
    QDBusMessage call = QDBusMessage::createMethodCall(ServicesBus::kService, ServicesBus::kPath,
                                                       ServicesBus::kInterface, QStringLiteral("RunAICommand"));
    call << QStringLiteral("choose") << QString(length, u'a');
    const QDBusMessage reply = caller.call(call, QDBus::BlockWithGui, 60000);
    ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage) << length;
    EXPECT_EQ(reply.errorName(), ServicesBus::kRefused) << length;
    EXPECT_EQ(reply.errorMessage(), kRefusal) << length;
    EXPECT_EQ(AICommandController::shared().state, AICommandController::State::closed) << length;
    EXPECT_EQ(AICommandServices::shared().lastCall, QStringLiteral("choose refused: more than 200000 characters"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
}

// The language of a "translate:" command goes into the prompt as it stands: a caller may not make
// it a second text of any length.
TEST(AICommandServices, ALanguageNameLongerThanAHundredCharactersIsRefusedOnTheBus) {
  if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  ASSERT_TRUE(AICommandServices::shared().install());
  QDBusConnection caller = QDBusConnection::connectToBus(bus.address(), QStringLiteral("language caller"));
  ASSERT_TRUE(caller.isConnected());
  const QString refusal = QStringLiteral(
      "The language name is longer than 100 characters, the most a translation takes. Choose a shorter name, then "
      "try again.");
  struct Case {
    const char* name;
    QString language;
    bool refused;
  };
  const Case cases[] = {
      {"a hundred characters", QString(100, u'k'), false},
      {"a hundred two-unit characters", kSmile.repeated(100), false},
      {"one more", QString(101, u'k'), true},
      {"ten million characters", QString(10 * 1000 * 1000, u'k'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A blank text opens the panel with its note and runs nothing, so a language let through
    // reaches no assistant.
    QDBusMessage call = QDBusMessage::createMethodCall(ServicesBus::kService, ServicesBus::kPath,
                                                       ServicesBus::kInterface, QStringLiteral("RunAICommand"));
    call << QStringLiteral("translate:") + c.language << QStringLiteral("  ");
    const QDBusMessage reply = caller.call(call, QDBus::BlockWithGui, 60000);
    if (!c.refused) {
      EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
      EXPECT_EQ(AICommandServices::shared().lastCall, QStringLiteral("translate:") + c.language +
                                                          QStringLiteral(" with 2 characters"));
      continue;
    }
    ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), ServicesBus::kRefused);
    EXPECT_EQ(reply.errorMessage(), refusal);
    EXPECT_EQ(AICommandServices::shared().lastCall,
              QStringLiteral("translate refused: a language name of more than 100 characters"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("language caller"));
}
