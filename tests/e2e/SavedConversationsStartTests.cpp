// The saved conversations at the start: their file is read off the main thread, so a question
// asked while it is read is taken at once and kept, the rows it holds come when it is in, and the
// settings list of them fills in once it is read.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "support/ControlClient.h"
#include "support/ConversationShapes.h"
#include "support/TestEnvironment.h"

namespace {
// A store of a thousand conversations of every shape, about fifty megabytes, and one about
// marmalade, newest of all, as the program's data folder holds it at the start.
ControlClient::Options withStore() {
  static const QByteArray file = [] {
    QList<SavedConversation> stored = ConversationShapes::make(1000, 20, 1500, 17);
    SavedConversation marmalade;
    marmalade.id = QStringLiteral("MARMALADE");
    marmalade.title = QStringLiteral("what is marmalade");
    marmalade.assistant = QStringLiteral("claude");
    marmalade.created = marmalade.updated = QDateTime::currentDateTimeUtc().addDays(-1);
    marmalade.turns << SavedTurn{QStringLiteral("what is marmalade"), QStringLiteral("Made from *bitter* oranges."), {}};
    stored << marmalade;
    return ConversationStore::encode(stored);
  }();
  ControlClient::Options options;
  options.prepare = [](const QString&, const QString& data) {
    const QString suffix = QFileInfo(data).fileName().mid(7);
    TestEnvironment::writeFile(data + "/conversations" + suffix + ".json", file);
  };
  return options;
}

bool isRead(const QString& reply) { return reply.startsWith(QStringLiteral("searchPrepared: true")); }
}  // namespace

// A question asked as soon as the panel shows: its Return is answered without the main thread
// waiting for the store, the conversation is saved once the store is in, and a query typed
// meanwhile shows the stored conversation it finds without being typed again.
TEST(SavedConversationsStart, AQuestionWhileTheStoreIsReadIsTakenAtOnceAndKept) {
  ControlClient app(withStore());
  ASSERT_TRUE(app.started());
  app.send("fake-assistant on");
  app.send("fake-assistant delay 0");
  app.send("show");
  app.send("type ?asked at the start");
  EXPECT_EQ(app.send("key return"), "ok");
  app.send("key escape");
  app.send("type bitter oranges");
  const QStringList rows = app.rowsOnceShown("what is marmalade", 120000);
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows[0].contains("Made from bitter oranges.")) << rows[0].toStdString();
  const QString ready = app.waitFor("chat saved-ready", isRead, 120000);
  EXPECT_TRUE(ready.endsWith("\nmainThreadWaits: 0")) << ready.toStdString();
  const QString saved = app.send("chat saved", 120000);
  EXPECT_TRUE(saved.startsWith("count: 1002\n")) << saved.left(200).toStdString();
  EXPECT_TRUE(saved.contains("] asked at the start  turns=1")) << "the question asked meanwhile is kept";
}

// The settings list of conversations, opened while the store is read: it is empty and can
// delete nothing until the store is in, then lists every conversation, and the main thread never
// waits for it.
TEST(SavedConversationsStart, TheSettingsListFillsInOnceTheStoreIsRead) {
  ControlClient app(withStore());
  ASSERT_TRUE(app.started());
  app.send("settings open");
  app.send("settings section assistant");
  const QString meanwhile = app.send("chat settings-report");
  if (!isRead(app.send("chat saved-ready"))) {
    EXPECT_EQ(meanwhile, "settingsList: \nsettingsCount: ") << meanwhile.toStdString();
  }
  const QString report = app.waitFor(
      "chat settings-report", [](const QString& r) { return r.endsWith("settingsCount: 1001 conversations saved"); },
      120000);
  EXPECT_TRUE(report.startsWith("settingsList: what is marmalade  \u00B7  ")) << report.left(200).toStdString();
  const QString ready = app.send("chat saved-ready");
  EXPECT_EQ(ready.toStdString(), "searchPrepared: true\nmainThreadWaits: 0");
  const QString deleted = app.send("chat settings-delete MARMALADE", 60000);
  EXPECT_TRUE(deleted.endsWith("settingsCount: 1000 conversations saved")) << deleted.right(200).toStdString();
}
