#include <gtest/gtest.h>

#include "foundation/CatchException.h"
#include "foundation/Characters.h"
#include "foundation/TextFolding.h"
#include "foundation/Testing.h"
#include "platform/dbus/KeychainWrite.h"
#include "platform/x11/Pasteboard.h"

TEST(TextFolding, FoldsCaseAndDiacritics) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"Café", "cafe"}, {"CAFE", "cafe"}, {"Ärger Über", "arger uber"},
                        {"Crème Brûlée.PDF", "creme brulee.pdf"}, {"日本語", "日本語"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(TextFolding::foldedBytes(QString::fromUtf8(c.in)), QByteArray(c.out)) << c.in;
}

TEST(Characters, CountAndCutByWhatAReaderSees) {
  struct Case { QString text; qsizetype count; qsizetype firstTwoEnd; };
  const Case cases[] = {
      {QStringLiteral("abc"), 3, 2},
      {QStringLiteral("e\u0301te\u0301"), 3, 3},  // decomposed accents
      {QStringLiteral("a\r\nb"), 3, 3},         // CR LF is one
      {QStringLiteral("\U0001F1EC\U0001F1E7\U0001F44D\U0001F3FDx"), 3, 8},  // a flag, a toned thumb
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Characters::count(c.text), c.count) << c.text.toStdString();
    EXPECT_EQ(Characters::endOfFirst(c.text, 2), c.firstTwoEnd) << c.text.toStdString();
    EXPECT_EQ(Characters::first(c.text, 2), c.text.left(c.firstTwoEnd)) << c.text.toStdString();
  }
  EXPECT_FALSE(Characters::endOfFirst(QStringLiteral("ab"), 2));  // nothing is cut
  EXPECT_FALSE(Characters::endOfFirst(QStringLiteral("e\u0301"), 1));
  EXPECT_EQ(Characters::first(QStringLiteral("ab"), 5), QStringLiteral("ab"));
}

TEST(CatchException, TurnsExceptionsIntoSentences) {
  QString error;
  EXPECT_TRUE(BrevaneCatchException([] {}, &error));
  EXPECT_FALSE(BrevaneCatchException([] { throw BrevaneException("NSInvalidArgumentException", ""); }, &error));
  EXPECT_EQ(error, "NSInvalidArgumentException: no reason given");
  EXPECT_FALSE(BrevaneCatchException([] { throw BrevaneException("Bad", "it broke"); }, &error));
  EXPECT_EQ(error, "Bad: it broke");
  EXPECT_FALSE(BrevaneCatchException([] { throw 7; }));
}

TEST(KeychainWrite, AddsOnlyWhenUpdateFindsNothing) {
  int adds = 0;
  QVariantMap added;
  KeychainWrite::Calls calls;
  int32_t updateStatus = KeychainWrite::kItemNotFound;
  calls.update = [&](const QVariantMap&, const QVariantMap&) { return updateStatus; };
  calls.add = [&](const QVariantMap& a) { ++adds; added = a; return 0; };
  const QVariantMap query{{"service", "s"}, {"account", "a"}, {"data", "old"}};
  EXPECT_EQ(KeychainWrite::save(query, {{"data", "new"}}, calls), 0);
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(added, (QVariantMap{{"service", "s"}, {"account", "a"}, {"data", "new"}}));
  updateStatus = 0;
  EXPECT_EQ(KeychainWrite::save(query, {{"data", "x"}}, calls), 0);
  updateStatus = -34018;
  EXPECT_EQ(KeychainWrite::save(query, {{"data", "x"}}, calls), -34018);
  EXPECT_EQ(adds, 1);
}

TEST(Pasteboards, HeadlessRunsUseAPrivatePasteboard) {
  qputenv("BREVANE_HEADLESS", "1");
  Testing::resetForTesting();
  Pasteboard& board = Pasteboards::general();
  qunsetenv("BREVANE_HEADLESS");
  Testing::resetForTesting();
  EXPECT_FALSE(board.isGeneral());
  EXPECT_EQ(board.name(), QStringLiteral("com.mirelquist.brevane.checks.%1").arg(QCoreApplication::applicationPid()));
  const qint64 before = board.changeCount();
  board.setString("héllo");
  EXPECT_EQ(board.string(), "héllo");
  EXPECT_EQ(board.data("text/plain"), QByteArray("héllo"));
  EXPECT_EQ(board.changeCount(), before + 1);
  board.release();
  EXPECT_TRUE(board.types().isEmpty());
}

// What a snapshot saves of another program's copy before borrowing the clipboard: each of its
// forms once, its text once whatever names its owner gives it, and none of the selection
// protocol's own targets, which are no content.
TEST(Pasteboards, EverythingTakesEachFormOnceAndNoneOfTheProtocolsTargets) {
  class Offered final : public PasteboardReading {
   public:
    QStringList types() override {
      return {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT",
              "text/plain", "text/plain;charset=utf-8", "text/html", "image/png", "x-special/gnome-copied-files",
              PasteboardMarks::concealed};
    }
    Bounded data(const QString& type, qint64) override {
      asked << type;
      if (type == Pasteboard::kText) return {"words"};
      if (type == u"text/html") return {"<b>words</b>"};
      if (type == u"image/png") return {"\x89PNG"};
      if (type == u"x-special/gnome-copied-files") return {"copy\nfile:///a"};
      return {};
    }
    QStringList asked;
  } offered;
  const QList<std::pair<QString, QByteArray>> expected{{Pasteboard::kText, "words"},
                                                       {"text/html", "<b>words</b>"},
                                                       {"image/png", "\x89PNG"},
                                                       {"x-special/gnome-copied-files", "copy\nfile:///a"},
                                                       {PasteboardMarks::concealed, ""}};
  const Pasteboard::Everything saved = Pasteboard::everything(offered);
  EXPECT_EQ(saved.items, expected);
  EXPECT_TRUE(saved.whole);
  EXPECT_EQ(offered.asked, QStringList({Pasteboard::kText, "text/html", "image/png", "x-special/gnome-copied-files",
                                        PasteboardMarks::concealed}));
}

TEST(Testing, TestEndpointsAreLocalHttpUnderTheChannelOnly) {
  qunsetenv("BREVANE_CONTROL");
  EXPECT_FALSE(Testing::isTestEndpoint("http://127.0.0.1:8080/x"));
  qputenv("BREVANE_CONTROL", "1");
  EXPECT_TRUE(Testing::isTestEndpoint("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(Testing::isTestEndpoint("http://localhost/any/path?q=1"));
  EXPECT_TRUE(Testing::isTestEndpoint("http://localhost"));
  EXPECT_TRUE(Testing::isTestEndpoint("http://me@127.0.0.1:9/a@b"));
  for (const char* bad : {"https://127.0.0.1/x", "http://example.com/", "http://127.0.0.2/", "ftp://localhost/",
                          "http://localhost.evil.com/", "none", "http://127.1/", "http://2130706433/",
                          "http://LOCALHOST/", "HTTP://localhost/", "http://[::1]/", "http://127.0.0.1./",
                          "http://localhost@example.com/", "http:/localhost/"})
    EXPECT_FALSE(Testing::isTestEndpoint(bad)) << bad;
  qunsetenv("BREVANE_CONTROL");
}
