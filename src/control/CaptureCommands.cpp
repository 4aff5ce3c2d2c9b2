// The "capture" family: the screen-text capture tested without a screen, through a test image
// drawn from a text and recognised like a captured region.
#include "control/CommandSupport.h"
#include "shell/AppDelegate.h"
#include "snippets/TextCapture.h"

// Answers only the verb "capture" and returns nullopt for any other. A word that matches no branch
// gets the short list of words.
std::optional<QString> AppDelegate::handleCaptureCommand(const QString& verb, const QString& rest) {
  if (verb != u"capture") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  if (sub == u"permission")
    return TextCapture::readsScreenWithoutAsking() ? QStringLiteral("granted") : QStringLiteral("not granted");
  if (sub == u"make-image") {
    const QStringList parts = argument.split(u'|');
    if (parts.size() != 2) return QStringLiteral("capture make-image <path>|<text>");
    // The command names the path first but writeTestImage() takes the text first, hence the
    // swapped parts. A '|' inside the text makes a third part and gets the usage line.
    return TextCapture::writeTestImage(parts[1], parts[0]) ? QStringLiteral("written")
                                                           : QStringLiteral("could not write the image");
  }
  if (sub == u"recognise" || sub == u"recognize") {
    const TextCapture::Outcome outcome = TextCapture::recognise(argument);
    using Kind = TextCapture::Outcome::Kind;
    switch (outcome.kind) {
      // replace() changes the string it is called on, so it works on a copy. Line breaks become
      // spaces to keep the reply on one line: "ab", a break and "cd" give "recognised: ab cd".
      case Kind::text: return QStringLiteral("recognised: ") + QString(outcome.text).replace(u'\n', u' ');
      // Here the same text field holds the reason for the failure.
      case Kind::failed: return QStringLiteral("failed: ") + outcome.text;
      case Kind::nothingFound: return QStringLiteral("no text found");
      case Kind::cancelled: return QStringLiteral("cancelled");
    }
  }
  if (sub == u"results") {
    QStringList titles;
    // Lists the titles of the rows offered for this query without running one of them.
    for (const SearchResult& row : TextCapture::results(argument)) titles << row.title;
    return titles.isEmpty() ? QStringLiteral("no capture result offered") : titles.join(u'\n');
  }
  return QStringLiteral("capture permission | make-image | recognise | results");
}
