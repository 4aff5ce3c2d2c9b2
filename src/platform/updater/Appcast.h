#pragma once
// The update feed: an RSS document whose items each offer one release of the program through
// an enclosure that carries the download's address, its length in bytes, its build and display
// versions and its detached ed25519 signature. Our own elements and attributes live in the
// namespace `Appcast::kNamespace`:
//
//   <rss version="2.0" xmlns:brevane="https://brevane.mirelquist.com/xml/appcast">
//     <channel>
//       <item>
//         <title>Brevane 2.0</title>
//         <link>https://…/2.0</link>                                   (information page)
//         <brevane:releaseNotesLink>https://…</brevane:releaseNotesLink>
//         <brevane:fullReleaseNotesLink>https://…</brevane:fullReleaseNotesLink>
//         <brevane:channel>internal</brevane:channel>                  (absent: every copy)
//         <enclosure url="https://…/Brevane-2.0.AppImage" length="81234567"
//                    brevane:version="200" brevane:shortVersionString="2.0"
//                    brevane:edSignature="…base64…"/>
//       </item>
//     </channel>
//   </rss>
//
// The versions may also stand as elements of the item; the enclosure's attributes win.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <variant>

struct AppcastItem {
  QString title;
  QString displayVersion;  // the shortVersionString; the build version when the feed gives none
  QString buildVersion;    // numbers separated by dots; compared numerically
  QUrl fileURL;
  std::optional<qint64> length;  // bytes; a download without one is refused
  QString signature;             // base64, empty when the feed gives none
  std::optional<QString> channel;
  std::optional<QUrl> releaseNotes;
  std::optional<QUrl> fullReleaseNotes;
  std::optional<QUrl> infoPage;

  // Release notes, else full release notes, else the information page.
  std::optional<QUrl> notesAddress() const;
};

namespace Appcast {
inline const QString kNamespace = QStringLiteral("https://brevane.mirelquist.com/xml/appcast");

struct Feed {
  QList<AppcastItem> items;  // in the feed's order
  QStringList skipped;       // one reason per item that could not be read
};

// The items of a feed, or the sentence saying why the feed cannot be read at all.
std::variant<Feed, QString> parse(const QByteArray& xml);

// Whether a text is a version: whole numbers separated by single dots.
bool isVersion(const QString& text);
// Negative, zero or positive as `a` is older than, the same as or newer than `b`, part by part
// as whole numbers of any length; a missing part counts as 0, so "2" and "2.0" are the same.
// Both must be versions.
int compareVersions(const QString& a, const QString& b);

// The newest item offered to a copy on these channels (an item without a channel is offered to
// every copy) whose build version is newer than the running one; the first of equals wins.
// Without a running build version every item counts as newer.
std::optional<AppcastItem> best(const QList<AppcastItem>& items, const QSet<QString>& allowedChannels,
                                const std::optional<QString>& runningBuild);

// Only web addresses are ever opened from a feed.
bool isWebAddress(const QUrl& url);
}  // namespace Appcast
