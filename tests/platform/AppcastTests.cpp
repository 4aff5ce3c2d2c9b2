/*
 * Checks how update feed XML becomes items, how dotted versions are ordered, and which item is
 * offered to a running copy. Small builders wrap item XML into a whole feed, while another makes
 * items directly, so choosing an offer is tested without any parsing. Parsing gives either a feed
 * or a sentence saying why it was refused: an unreadable item costs only itself and leaves a note
 * in the skipped list, but a broken document loses everything.
 */
#include <gtest/gtest.h>

#include "platform/updater/Appcast.h"

namespace {
// Items go in unescaped, so a test can pass several or faulty ones. The namespace is declared on
// the root, where the prefixed names inside the items find it.
QByteArray feedOf(const QByteArray& items) {
  return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:brevane=\"https://brevane.mirelquist.com/xml/appcast\">"
         "<channel><title>Brevane</title>" +
         items + "</channel></rss>";
}

// The build goes into both the address and the version attribute, so build 200 must come back with
// the address ending in b-200.AppImage.
QByteArray enclosure(const QByteArray& build, const QByteArray& display = "2.0", const QByteArray& extra = {}) {
  return "<enclosure url=\"https://example.com/b-" + build + ".AppImage\" length=\"10\" brevane:version=\"" + build +
         "\" brevane:shortVersionString=\"" + display + "\" brevane:edSignature=\"c2ln\" " + extra + "/>";
}

// Without a channel the item is open to every copy; with one, only to copies that allow that
// channel.
AppcastItem item(const QString& build, std::optional<QString> channel = std::nullopt) {
  AppcastItem i;
  i.buildVersion = build;
  i.displayVersion = build;
  i.channel = std::move(channel);
  return i;
}

TEST(Appcast, ReadsEveryFieldOfAnItem) {
  const auto parsed = Appcast::parse(feedOf(
      "<item><title>Brevane 2.0</title><link>https://example.com/2.0</link>"
      "<brevane:releaseNotesLink>https://example.com/notes</brevane:releaseNotesLink>"
      "<brevane:fullReleaseNotesLink>https://example.com/all</brevane:fullReleaseNotesLink>"
      "<brevane:channel>internal</brevane:channel>" +
      enclosure("200") + "</item>"));
  // Asserted rather than expected, because std::get on the other alternative throws.
  ASSERT_TRUE(std::holds_alternative<Appcast::Feed>(parsed));
  const auto& feed = std::get<Appcast::Feed>(parsed);
  ASSERT_EQ(feed.items.size(), 1);
  const AppcastItem& i = feed.items.first();
  EXPECT_EQ(i.title, "Brevane 2.0");
  EXPECT_EQ(i.buildVersion, "200");
  EXPECT_EQ(i.displayVersion, "2.0");
  EXPECT_EQ(i.fileURL, QUrl("https://example.com/b-200.AppImage"));
  EXPECT_EQ(i.length, 10);
  EXPECT_EQ(i.signature, "c2ln");
  EXPECT_EQ(i.channel, "internal");
  EXPECT_EQ(i.notesAddress(), QUrl("https://example.com/notes"));
  EXPECT_EQ(i.fullReleaseNotes, QUrl("https://example.com/all"));
  EXPECT_EQ(i.infoPage, QUrl("https://example.com/2.0"));
}

TEST(Appcast, VersionsFromElementsSignatureAndLengthMayBeMissing) {
  const auto parsed = Appcast::parse(feedOf(
      "<item><brevane:version>7</brevane:version><link>file:///etc/passwd</link>"
      "<brevane:releaseNotesLink>javascript:alert(1)</brevane:releaseNotesLink>"
      "<enclosure url=\"https://example.com/x\"/></item>"));
  ASSERT_TRUE(std::holds_alternative<Appcast::Feed>(parsed));
  // An empty list gives a default item here, so a wrongly skipped item shows up as failed
  // expectations and not as an access out of range.
  const AppcastItem& i = std::get<Appcast::Feed>(parsed).items.value(0);
  EXPECT_EQ(i.buildVersion, "7");
  EXPECT_EQ(i.displayVersion, "7");  // no display version: the build stands for it
  // A missing length leaves the item usable, whereas a length that is present but unreadable, such
  // as "ten", gets the item skipped.
  EXPECT_FALSE(i.length.has_value());
  EXPECT_TRUE(i.signature.isEmpty());
  // Addresses that are not web addresses are never kept, so never opened.
  EXPECT_FALSE(i.notesAddress().has_value());
}

TEST(Appcast, UnreadableItemsAreSkippedOthersKept) {
  const auto parsed = Appcast::parse(feedOf(
      "<item><title>no enclosure</title></item>"
      "<item>" + enclosure("2.x") + "</item>"
      "<item><enclosure url=\"https://e.com/a\" length=\"ten\" brevane:version=\"3\"/></item>"
      "<item><enclosure url=\"https://e.com/a\" length=\"-5\" brevane:version=\"3\"/></item>"
      "<item><enclosure url=\"relative/file\" length=\"5\" brevane:version=\"3\"/></item>"
      "<item>" + enclosure("300") + "</item>"));
  ASSERT_TRUE(std::holds_alternative<Appcast::Feed>(parsed));
  const auto& feed = std::get<Appcast::Feed>(parsed);
  ASSERT_EQ(feed.items.size(), 1);
  EXPECT_EQ(feed.items.first().buildVersion, "300");
  // Numbers count from 1 over all items in feed order, kept or not, so a note points at the item's
  // place in the feed.
  EXPECT_EQ(feed.skipped,
            (QStringList{"item 1 has no enclosure", "item 2 has no readable version", "item 3 has an unreadable length",
                         "item 4 has an unreadable length", "item 5 has no download address"}));
}

TEST(Appcast, MalformedFeedsAreRefusedWhole) {
  // Only the start of each sentence is compared, since the rest can carry the XML parser's own
  // wording and a line number.
  const struct {
    QByteArray xml;
    const char* startsWith;
  } cases[] = {
      {"", "The update feed is not"},
      {"not xml at all", "The update feed is not"},
      {"<feed><entry/></feed>", "The update feed is not an RSS document."},
      {"<rss version=\"2.0\"></rss>", "The update feed has no channel."},
      {"<rss><channel><item>" + enclosure("2") + "</item>", "The update feed is not well-formed"},  // cut short
      {"<rss><channel><item>" + enclosure("2") + "</channel></rss>", "The update feed is not well-formed"},
      {feedOf("<item>" + enclosure("2") + "</item>") + "<rss/>", "The update feed is not well-formed"},
  };
  for (const auto& c : cases) {
    const auto parsed = Appcast::parse(c.xml);
    ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.xml.toStdString();
    EXPECT_TRUE(std::get<QString>(parsed).startsWith(QString::fromUtf8(c.startsWith)))
        << std::get<QString>(parsed).toStdString();
  }
}

// The parser's words can quote the feed; a placeholder quoted from it stays as it was.
TEST(Appcast, AFeedsOwnTextInTheParsersWordsIsNotFilledIn) {
  // The encoding name is itself a placeholder. Filling in the parser's words first and the line
  // number in a second pass would turn the quoted %1 into 1.
  const auto parsed = Appcast::parse("<?xml version=\"1.0\" encoding=\"%1\"?><rss/>");
  ASSERT_TRUE(std::holds_alternative<QString>(parsed));
  EXPECT_EQ(std::get<QString>(parsed), "The update feed is not well-formed: %1 is an invalid encoding name. (line 1).");
}

TEST(Appcast, VersionsCompareNumericallyPartByPart) {
  // Parts compare as numbers, so 1.10 is above 1.9 because 10 is above 9, though as text it would
  // sort below. A missing part counts as zero (2 equals 2.0) and leading zeros do not matter. The
  // twenty-digit pair is too large for a 64-bit integer and must still differ in its last digit.
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"2", "2.0", 0},   {"2.0.1", "2.0", 1}, {"10", "9", 1},
      {"0010", "10", 0},   {"200", "200", 0},   {"99999999999999999999", "99999999999999999998", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Appcast::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  for (const char* text : {"1", "1.2.3", "007"}) EXPECT_TRUE(Appcast::isVersion(text)) << text;
  // Every part needs at least one digit: empty parts, letters, suffixes and spaces are all
  // refused.
  for (const char* text : {"", "1.", ".1", "1..2", "v1", "1.2-beta", " 1"}) EXPECT_FALSE(Appcast::isVersion(text)) << text;
}

TEST(Appcast, BestOfferIsTheNewestOnAnAllowedChannelAndNewerThanThisCopy) {
  // The list is out of order, holds 250 twice and has its highest build on a restricted channel,
  // so neither position nor number alone gives the right answer.
  const QList<AppcastItem> items{item("150"), item("300", QStringLiteral("internal")), item("250"), item("250"),
                                 item("90")};
  // Allowed channels add to the items without a channel rather than replace them: allowing only
  // beta still offers 250. With no running version there is nothing to be newer than, so the
  // newest allowed item wins.
  const struct {
    QSet<QString> channels;
    std::optional<QString> running;
    std::optional<QString> expected;
  } cases[] = {
      {{}, QStringLiteral("100"), QStringLiteral("250")},
      {{QStringLiteral("internal")}, QStringLiteral("100"), QStringLiteral("300")},
      {{}, QStringLiteral("250"), std::nullopt},  // not newer: nothing offered
      {{}, QStringLiteral("1000"), std::nullopt},
      {{}, std::nullopt, QStringLiteral("250")},
      {{QStringLiteral("beta")}, QStringLiteral("100"), QStringLiteral("250")},
  };
  for (const auto& c : cases) {
    const auto best = Appcast::best(items, c.channels, c.running);
    EXPECT_EQ(best ? std::optional<QString>(best->buildVersion) : std::nullopt, c.expected)
        << c.running.value_or("none").toStdString();
  }
}
}  // namespace
