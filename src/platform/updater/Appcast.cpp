/*
 * Turns the bytes of an update feed into release items and picks the one to offer. parse() walks
 * the channels with a streaming reader, readItem() collects an item's raw fields, and problem()
 * accepts the item or names the reason for skipping it. One bad item therefore costs only itself,
 * while malformed XML refuses the whole feed. best() ranks the accepted items with
 * compareVersions(), which needs texts that isVersion() has passed. No state is kept between
 * calls.
 */
#include "platform/updater/Appcast.h"

#include <algorithm>

#include <QXmlStreamReader>

namespace {
// An unusable page address becomes an absent one, so a bad link never costs the item its place in
// the feed.
std::optional<QUrl> webAddress(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!Appcast::isWebAddress(url)) return std::nullopt;
  return url;
}

QString withoutLeadingZeros(QStringView part) {
  // The last digit always stays, so "007" gives "7" and "000" gives "0" rather than an empty text.
  qsizetype i = 0;
  while (i + 1 < part.size() && part[i] == u'0') ++i;
  return part.mid(i).toString();
}

// Raw fields of one item. Versions given as elements wait apart from the enclosure's, so the order
// of the children in the feed does not matter.
struct ItemReader {
  AppcastItem item;
  QString elementBuild;
  QString elementDisplay;
  bool hasEnclosure = false;
  QString enclosureURL;
  QString lengthText;
};

// Reads one <item>; the reader stands on its start element and ends on its end element.
ItemReader readItem(QXmlStreamReader& xml) {
  ItemReader r;
  // Each branch has to consume its element up to the end tag. Otherwise the next call would step
  // into that element's children and take them for children of the item.
  while (xml.readNextStartElement()) {
    const QStringView ns = xml.namespaceUri();
    const QStringView name = xml.name();
    if (ns.isEmpty() && name == u"enclosure") {
      const QXmlStreamAttributes a = xml.attributes();
      r.hasEnclosure = true;
      r.enclosureURL = a.value(QString(), QStringLiteral("url")).toString().trimmed();
      // Kept as text so that problem() can tell a missing length from an unreadable one.
      r.lengthText = a.value(QString(), QStringLiteral("length")).toString().trimmed();
      r.item.buildVersion = a.value(Appcast::kNamespace, QStringLiteral("version")).toString().trimmed();
      r.item.displayVersion = a.value(Appcast::kNamespace, QStringLiteral("shortVersionString")).toString().trimmed();
      r.item.signature = a.value(Appcast::kNamespace, QStringLiteral("edSignature")).toString().trimmed();
      xml.skipCurrentElement();
    } else if (ns.isEmpty() && name == u"title") {
      r.item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    } else if (ns.isEmpty() && name == u"link") {
      r.item.infoPage = webAddress(xml.readElementText(QXmlStreamReader::IncludeChildElements));
    } else if (ns == Appcast::kNamespace) {
      const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
      if (name == u"releaseNotesLink") r.item.releaseNotes = webAddress(text);
      else if (name == u"fullReleaseNotesLink") r.item.fullReleaseNotes = webAddress(text);
      else if (name == u"channel" && !text.isEmpty()) r.item.channel = text;
      else if (name == u"version") r.elementBuild = text;
      else if (name == u"shortVersionString") r.elementDisplay = text;
    } else {
      xml.skipCurrentElement();
    }
  }
  // Runs after all children are read. With a build of "200" and no display version anywhere, the
  // display version becomes "200" as well.
  if (r.item.buildVersion.isEmpty()) r.item.buildVersion = r.elementBuild;
  if (r.item.displayVersion.isEmpty()) r.item.displayVersion = r.elementDisplay;
  if (r.item.displayVersion.isEmpty()) r.item.displayVersion = r.item.buildVersion;
  return r;
}

// Nothing when the item is usable, else why not.
std::optional<QString> problem(ItemReader& r) {
  if (!r.hasEnclosure) return QStringLiteral("has no enclosure");
  if (!Appcast::isVersion(r.item.buildVersion)) return QStringLiteral("has no readable version");
  const QUrl url(r.enclosureURL, QUrl::StrictMode);
  // Only the form of the address is judged here; the updater checks its scheme before it
  // downloads.
  if (r.enclosureURL.isEmpty() || !url.isValid() || url.isRelative() || url.host().isEmpty())
    return QStringLiteral("has no download address");
  r.item.fileURL = url;
  // A missing length is accepted at this point and leaves item.length empty.
  if (!r.lengthText.isEmpty()) {
    bool ok = false;
    const qint64 length = r.lengthText.toLongLong(&ok);
    // toLongLong() alone would accept a sign, so "+100" is refused by this test, while a number
    // too large for 64 bits is refused through `ok`.
    const bool digits = std::all_of(r.lengthText.cbegin(), r.lengthText.cend(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digits || length <= 0) return QStringLiteral("has an unreadable length");
    r.item.length = length;
  }
  return std::nullopt;
}
}  // namespace

std::optional<QUrl> AppcastItem::notesAddress() const {
  if (releaseNotes) return releaseNotes;
  if (fullReleaseNotes) return fullReleaseNotes;
  return infoPage;
}

namespace Appcast {
std::variant<Feed, QString> parse(const QByteArray& data) {
  QXmlStreamReader xml(data);
  Feed feed;
  bool sawChannel = false;
  if (!xml.readNextStartElement() || xml.name() != u"rss" || !xml.namespaceUri().isEmpty()) {
    if (xml.hasError())
      return QStringLiteral("The update feed is not well-formed: %1 (line %2).").arg(xml.errorString(), QString::number(xml.lineNumber()));
    return QStringLiteral("The update feed is not an RSS document.");
  }
  while (xml.readNextStartElement()) {
    if (xml.name() != u"channel" || !xml.namespaceUri().isEmpty()) {
      xml.skipCurrentElement();
      continue;
    }
    sawChannel = true;
    // Items of several channel elements all land in the same list.
    while (xml.readNextStartElement()) {
      if (xml.name() != u"item" || !xml.namespaceUri().isEmpty()) {
        xml.skipCurrentElement();
        continue;
      }
      ItemReader r = readItem(xml);
      if (const auto why = problem(r)) {
        // Accepted plus skipped plus one is the item's position: after two accepted and one
        // skipped, the next is item 4.
        feed.skipped << QStringLiteral("item %1 %2").arg(feed.items.size() + feed.skipped.size() + 1).arg(*why);
      } else {
        feed.items << r.item;
      }
    }
  }
  // The rest of the document must be well-formed too: a feed cut short is no feed.
  while (!xml.atEnd() && !xml.hasError()) xml.readNext();
  if (xml.hasError())
    return QStringLiteral("The update feed is not well-formed: %1 (line %2).").arg(xml.errorString(), QString::number(xml.lineNumber()));
  if (!sawChannel) return QStringLiteral("The update feed has no channel.");
  return feed;
}

bool isVersion(const QString& text) {
  if (text.isEmpty()) return false;
  bool partHasDigit = false;
  for (const QChar c : text) {
    if (c == u'.') {
      // Refuses an empty part, as in ".5" or "1..2"; a trailing dot, as in "2.", is caught by the
      // final return.
      if (!partHasDigit) return false;
      partHasDigit = false;
    } else if (c >= u'0' && c <= u'9') {
      partHasDigit = true;
    } else {
      return false;
    }
  }
  return partHasDigit;
}

int compareVersions(const QString& a, const QString& b) {
  const QStringList left = a.split(u'.');
  const QStringList right = b.split(u'.');
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    const QString x = withoutLeadingZeros(i < left.size() ? QStringView(left[i]) : QStringView(u"0"));
    const QString y = withoutLeadingZeros(i < right.size() ? QStringView(right[i]) : QStringView(u"0"));
    // Without leading zeros the longer number is the larger, so "10" beats "9" without a
    // conversion that could overflow. At equal length, text order is numeric order.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

std::optional<AppcastItem> best(const QList<AppcastItem>& items, const QSet<QString>& allowedChannels,
                                const std::optional<QString>& runningBuild) {
  // An unreadable running build counts like a missing one: no item is ruled out as too old.
  const bool runningReadable = runningBuild && isVersion(*runningBuild);
  std::optional<AppcastItem> chosen;
  for (const AppcastItem& item : items) {
    if (item.channel && !allowedChannels.contains(*item.channel)) continue;
    if (runningReadable && compareVersions(item.buildVersion, *runningBuild) <= 0) continue;
    if (!chosen || compareVersions(item.buildVersion, chosen->buildVersion) > 0) chosen = item;
  }
  return chosen;
}

bool isWebAddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}
}  // namespace Appcast
