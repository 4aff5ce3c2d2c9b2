// The "clipboard" family of the control channel (the history without a user: putting content on
// the pasteboard, filling, listing, searching, pinning, copying out, limits, the stored file)
// and the "clipview" commands for text recognition, stored images, collections and screenshots.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

#include "answers/QuickLook.h"
#include "clipboard/ClipboardActions.h"
#include "clipboard/ClipboardBrowser.h"
#include "clipboard/ClipboardCollections.h"
#include "clipboard/ClipboardHistory.h"
#include "clipboard/ClipboardImages.h"
#include "clipboard/ClipboardTextRecognizer.h"
#include "clipboard/ClipboardShortcut.h"
#include "clipboard/ScreenshotWatcher.h"
#include "clipboard/VisualClipboard.h"
#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "control/TestImages.h"
#include "engine/SearchEngine.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"
#include "foundation/TextFolding.h"
#include "platform/x11/Pasteboard.h"
#include "platform/PlatformWords.h"
#include "shell/AppDelegate.h"

namespace {
using Item = ClipboardHistory::Item;

// The answer for a "clipboard" subcommand that no branch takes; kClipviewHelp does the same for
// "clipview". Both are kept by hand and have to follow the branches.
const QString kClipboardHelp = QStringLiteral(
    "clipboard commands: put <text>, put-rich <text>, put-concealed <text>, put-image [seed], put-image-size <w>x<h>, "
    "put-text-file <path>, source <name|none|front>, fill <count>, put-files <path…>, list [n|all], search <query>, "
    "pin <index>, unpin <index>, copy-out <index>, paste-plain <index>, pasteboard, config [<key> <value>], store, "
    "clear");
const QString kClipviewHelp = QStringLiteral(
    "clipview commands: open [scope], press-shortcut, shortcut [spec|none], key "
    "<tab|shift+tab|space|escape|cmd+[|cmd+]|cmd+1…cmd+9|cmd+p|cmd+delete>, scope <name>, select <row>, actions, "
    "action <title>, collections, new-collection <name>, put-text-image <text>, write-image <path> [text], "
    "screenshots [on|off], ocr, images, quicklook");
// Given for a wrong number of words, a value that is not a number, and a count or size below 1. A
// key that is not known has its own reply.
const QString kConfigUsage = QStringLiteral("usage: clipboard config [maxItems|maxAgeDays|maxBytes <number>]");

ClipboardHistory& history() { return ClipboardHistory::shared(); }

// After a write to the pasteboard: the change is recorded now, and the poll never sees it again.
void captureStep() {
  ClipboardHistory& h = history();
  Pasteboard& board = h.pasteboard();
  // An unchanged count means that the latest content was already noted, so a second call without a
  // write in between adds nothing.
  if (board.changeCount() == h.lastChangeCount()) return;
  // The count is noted before the capture, so the change is marked as seen whatever capture()
  // makes of it. The flush at the end lets the next command read the history with this capture
  // worked off.
  h.setLastChangeCount(board.changeCount());
  h.capture(board);
  h.flushCaptures();
}

// Lists what the pasteboard offers, then a digest of its image and its plain text where there are
// any. The prefix opens each line, so a reply tells which command produced it.
QString describePasteboard(const QString& prefix) {
  return CommandSupport::fromPasteboard(history().pasteboard(), [prefix](PasteboardReading& content) {
    QStringList types;
    for (const QString& type : content.types()) {
      const QString id = PasteboardType::identifier(type);
      // Several offered types can map to the same identifier; each identifier is kept once.
      // Sorting then makes the reply independent of the order in which the owner offers them.
      if (!types.contains(id)) types << id;
    }
    std::sort(types.begin(), types.end());
    QStringList lines{prefix + QStringLiteral(" types: ") + types.join(u' ')};
    // PNG is tried before TIFF and the loop stops at the first one with data, so there is at most
    // one digest line even if both are offered.
    for (const QString& image : {PasteboardType::png, PasteboardType::tiff}) {
      const QByteArray bytes = content.data(PasteboardType::mime(image), Pasteboard::kMostBytes).bytes;
      if (bytes.isEmpty()) continue;
      lines << prefix + QStringLiteral(" sha: ") + ClipboardImages::digest(bytes);
      break;
    }
    // The text is asked for only if its type was offered. Its line breaks become spaces so that it
    // stays on one line of the reply.
    if (types.contains(PasteboardType::plainText)) {
      QString text = content.plainText().text;
      text.replace(u'\n', u' ');
      lines << prefix + QStringLiteral(" string: ") + text;
    }
    return lines.join(u'\n');
  });
}

// Only files the tests leave in the shared folder, resolved, so that a link cannot lead out.
bool inSharedFolder(const QString& path) {
  // Both tests must pass: the path as typed has to begin with the folder, so another spelling that
  // leads there is refused too, and isInsideFolder() then has its say.
  return path.startsWith(PlatformWords::sharedFolder()) &&
         CommandSupport::isInsideFolder(path, PlatformWords::sharedFolder());
}

// The text in bold at 18 points, as RTF.
QByteArray boldRTF(const QString& text) {
  // Builds pure ASCII from the UTF-16 units of the text, so the result does not depend on the code
  // page named in the header.
  QByteArray body;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // These three characters are RTF syntax and need a backslash to stand for themselves: "a{b"
    // becomes "a\{b". Unescaped, a brace would open or close a group.
    if (u == u'\\' || u == u'{' || u == u'}') {
      body += '\\';
      body += char(u);
    } else if (u == u'\n') {
      body += "\\par\n";
    } else if (u < 0x80) {
      body += char(u);
    } else {
      body += "\\u" + QByteArray::number(qint16(u)) + '?';
    }
  }
  // \fs counts half points, so 36 means 18 points. The brace that opens the document is closed
  // after the body.
  return "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl\\f0\\fswiss\\fcharset0 DejaVuSans-Bold;}\n\\f0\\b\\fs36 " +
         body + "}";
}

QString listReply(const QString& argument) {
  const QString trimmed = Text::trimBlanks(argument);
  const QList<Item> items = history().items();
  const ClipboardHistory::Limits limits = history().limits();
  // Ten entries are shown unless the argument says otherwise; text that is neither "all" nor a
  // number keeps the ten. A negative number becomes 0, which leaves the heading line alone, and
  // asking for 5 of 3 entries shows 3.
  qint64 wanted = 10;
  if (trimmed == u"all") wanted = items.size();
  else if (const auto n = CommandSupport::parseInteger(trimmed)) wanted = std::max<qint64>(*n, 0);
  const qint64 visible = std::min<qint64>(items.size(), wanted);
  QStringList lines{QStringLiteral("count: %1  visible: %2  maxItems: %3  maxAgeDays: %4  maxBytes: %5")
                        .arg(items.size())
                        .arg(visible)
                        .arg(limits.maxItems)
                        .arg(limits.maxAgeDays)
                        .arg(limits.maxBytes)};
  for (qint64 i = 0; i < visible; ++i) {
    const Item& item = items.at(i);
    // The digest and the title go in with the same arg() call as the other texts, so a "%" and a
    // digit inside a title are not taken for a place to fill. "-" stands for an entry without a
    // digest.
    lines << QStringLiteral("[%1] %2  pin=%3  sha=%4  %5")
                 .arg(i)
                 .arg(toString(item.kind), item.pinned ? QStringLiteral("yes") : QStringLiteral("no"),
                      item.contentDigest().value_or(QStringLiteral("-")), item.displayTitle());
  }
  return lines.join(u'\n');
}

QString limitsLine(const ClipboardHistory::Limits& limits) {
  return QStringLiteral("maxItems: %1  maxAgeDays: %2  maxBytes: %3")
      .arg(limits.maxItems)
      .arg(limits.maxAgeDays)
      .arg(limits.maxBytes);
}

QString configReply(const QString& argument) {
  // No words shows the limits, two words set one, and any other number is answered with the usage.
  // The value is parsed before the key is looked at, so "size big" gives the usage while "size 5"
  // gives "unknown setting".
  const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return limitsLine(history().limits());
  if (parts.size() != 2) return kConfigUsage;
  const auto value = CommandSupport::parseInteger(parts.at(1));
  if (!value) return kConfigUsage;
  // The change is made on a copy of the current limits, so setting one keeps the other two.
  ClipboardHistory::Limits limits = history().limits();
  const QString& key = parts.at(0);
  // A count or size below 1 would empty the history at once; an age below 1 only switches the
  // age rule off.
  if (key == u"maxItems" || key == u"maxBytes") {
    if (*value < 1) return kConfigUsage;
    (key == u"maxItems" ? limits.maxItems : limits.maxBytes) = *value;
  } else if (key == u"maxAgeDays") {
    limits.maxAgeDays = *value;
  } else {
    return QStringLiteral("unknown setting: ") + key;
  }
  // The reply reads the limits back from the history after they were set and flushed, so it
  // reports what is in force and not what was typed.
  history().setLimits(limits);
  history().flush();
  return limitsLine(history().limits());
}

// Serves pin, unpin, copy-out and paste-plain, which share the parsing of the index and the reply
// for a missing entry. The caller passes no other word, and the last branch relies on that.
QString indexReply(const QString& sub, const QString& argument) {
  const auto index = CommandSupport::parseInteger(Text::trimBlanks(argument));
  if (!index) return QStringLiteral("usage: clipboard ") + sub + QStringLiteral(" <index>");
  const QString missing = QStringLiteral("no entry at index ") + QString::number(*index);
  // The check comes before the casts to int below, where 4294967296 would otherwise turn into
  // entry 0.
  if (*index < 0 || *index > INT_MAX) return missing;
  if (sub == u"pin" || sub == u"unpin") {
    const auto item = history().setPinned(sub == u"pin", int(*index));
    history().flush();
    if (!item) return missing;
    // The reply is formed from the command's own word, "pin" giving "pinned" and "unpin" giving
    // "unpinned". The pin state comes from the returned entry, so it shows the result and not the
    // request.
    return sub + QStringLiteral("ned [") + QString::number(*index) + QStringLiteral("] pin=") +
           (item->pinned ? QStringLiteral("yes") : QStringLiteral("no")) + QStringLiteral("  ") + item->displayTitle();
  }
  const auto item = history().item(int(*index));
  if (!item) return missing;
  // What remains after copy-out is paste-plain, which puts out the text alone. The pasteboard is
  // then described, so the reply shows which types are there afterwards.
  if (sub == u"copy-out")
    history().copyOut(*item);
  else
    history().copyOutPlainText(*item);
  return describePasteboard(sub);
}

// Takes the optional as the image builders return it, so a picture that could not be made is
// answered here for all callers. The digest is that of the bytes written, which lets it be
// compared with the one describePasteboard() prints.
QString putImage(const std::optional<QByteArray>& png) {
  if (!png) return QStringLiteral("could not build a test image");
  history().pasteboard().write({{PasteboardType::mime(PasteboardType::png), *png}});
  captureStep();
  return QStringLiteral("put image sha: ") + ClipboardImages::digest(*png);
}

QString putTextFile(const QString& path) {
  const QString usage = QStringLiteral("usage: clipboard put-text-file <") + PlatformWords::sharedFolder() +
                        QStringLiteral("…>");
  // A path outside the folder, a file that cannot be opened and bytes that are not UTF-8 all give
  // the same usage reply, and in each case the pasteboard is left untouched.
  if (!inSharedFolder(path)) return usage;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return usage;
  const QByteArray bytes = file.readAll();
  // A stateless decoder treats a sequence cut off at the end of the file as an error instead of
  // keeping it for a next call. Storing the result as a QString makes the decoding happen there,
  // so hasError() has something to report when it is asked.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return usage;
  history().pasteboard().setString(text);
  captureStep();
  return QStringLiteral("put text: ") + QString::number(Characters::count(text)) + QStringLiteral(" characters");
}

QString putFiles(const QString& argument) {
  // Spaces separate the paths, so one path cannot contain a space here, unlike the argument of
  // put-text-file.
  const QStringList paths = argument.split(u' ', Qt::SkipEmptyParts);
  if (paths.isEmpty()) return QStringLiteral("usage: clipboard put-files <path>[ <path>…]");
  QByteArray list;
  for (const QString& path : paths) list += QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "\r\n";
  history().pasteboard().write({{PasteboardType::mime(PasteboardType::fileURL), list}});
  captureStep();
  return QStringLiteral("put files: ") + QString::number(paths.size());
}

QString imageSizeReply(const QString& argument) {
  QList<qint64> numbers;
  // Parts that are not numbers are dropped, and the size is accepted if exactly two are left:
  // "640x480" gives 640 and 480, while "640xwide" leaves one and gets the usage. A size for which
  // seededPNG() returns nothing gets the same reply.
  for (const QString& part : argument.split(u'x', Qt::SkipEmptyParts))
    if (const auto n = CommandSupport::parseInteger(part)) numbers << *n;
  const auto png = numbers.size() == 2 ? TestImages::seededPNG(1, numbers.at(0), numbers.at(1)) : std::nullopt;
  if (!png) return QStringLiteral("usage: clipboard put-image-size <width>x<height>");
  return putImage(png);
}

// ---- clipview ----

QString collectionsReport() {
  // Membership is stored on the entries as collection ids, not on the collections, so the history
  // is gone through once for each collection. An entry in two collections is counted in both.
  const QList<ClipboardCollection> collections = ClipboardCollections::shared().all();
  const QList<Item> items = history().items();
  QStringList lines{QStringLiteral("collections: ") + QString::number(collections.size())};
  for (const ClipboardCollection& c : collections) {
    QStringList titles;
    for (const Item& item : items)
      if (item.collectionIDs.contains(c.id)) titles << item.displayTitle();
    lines << QStringLiteral("  ") + c.name + QStringLiteral(": ") + QString::number(titles.size()) +
                 QStringLiteral("  ") + titles.join(QStringLiteral(" | "));
  }
  return lines.join(u'\n');
}

QString recognitionReport() {
  ClipboardTextRecognizer& recognizer = ClipboardTextRecognizer::shared();
  QStringList lines{QStringLiteral("waiting: %1  finished: %2").arg(recognizer.pendingCount()).arg(recognizer.finished()),
                    QStringLiteral("recognisedOnMainThread: ") +
                        (recognizer.everRanOnMainThread() ? QStringLiteral("yes") : QStringLiteral("no"))};
  const QList<Item> items = history().items();
  // The index counts all entries, not just the images, so the numbers printed may have gaps.
  for (qsizetype i = 0; i < items.size(); ++i) {
    const Item& item = items.at(i);
    if (item.kind != ClipboardHistory::Kind::image) continue;
    // Three states are kept apart: no value means the image has not been read yet, an empty text
    // means it was read and nothing was found, and anything else is the text, put on one line.
    QString text = QStringLiteral("(not read yet)");
    if (item.recognizedText) {
      text = item.recognizedText->isEmpty() ? QStringLiteral("(none)") : *item.recognizedText;
      text.replace(u'\n', u' ');
    }
    lines << QStringLiteral("[%1] ").arg(i) + item.text + QStringLiteral("  text: ") + text;
  }
  return lines.join(u'\n');
}

QString imagesReport() {
  // Waiting captures are worked off before the history is flushed, and both come before the folder
  // is measured, so the file totals and the entries listed below describe the same state.
  history().flushCaptures();
  history().flush();
  const QString folder = ClipboardImages::folder();
  const ClipboardImages::Usage usage = ClipboardImages::usage();
  const QList<Item> items = history().items();
  // This sums the size of entries of every kind, while imageBytes above comes from the image
  // folder, so the two need not agree.
  qint64 historyBytes = 0;
  for (const Item& item : items) historyBytes += item.byteSize();
  QStringList lines{QStringLiteral("imageFolder: ") + folder,
                    QStringLiteral("folderPermissions: ") + PrivateStore::permissions(folder),
                    QStringLiteral("imageFiles: ") + QString::number(usage.files),
                    QStringLiteral("imageBytes: ") + QString::number(usage.bytes),
                    QStringLiteral("historyBytes: ") + QString::number(historyBytes)};
  for (const Item& item : items) {
    if (item.kind != ClipboardHistory::Kind::image) continue;
    // An image entry can name a file, hold its data itself, or both: "file" and "inline" are read
    // from separate fields. The mode is that of the file, so it is "-" when no file is named.
    const bool onFile = item.imageFile.has_value();
    lines << QStringLiteral("  ") + item.displayTitle() + QStringLiteral("  file: ") +
                 (onFile ? *item.imageFile : QStringLiteral("(inline)")) + QStringLiteral("  mode: ") +
                 (onFile ? PrivateStore::permissions(ClipboardImages::path(*item.imageFile)) : QStringLiteral("-")) +
                 QStringLiteral("  inline: ") + (item.data ? QStringLiteral("yes") : QStringLiteral("no")) +
                 QStringLiteral("  kept: ") + (item.isProtected() ? QStringLiteral("yes") : QStringLiteral("no"));
  }
  return lines.join(u'\n');
}

QString writeImage(const QString& argument) {
  const QString usage = QStringLiteral("usage: clipview write-image <") + PlatformWords::sharedFolder() +
                        QStringLiteral("…> [text]");
  // The first space ends the path, and the rest is the text to draw, spaces included. Without any
  // text the word "screenshot" is drawn.
  const qsizetype space = argument.indexOf(u' ');
  const QString path = space < 0 ? argument : argument.left(space);
  QString text = space < 0 ? QString() : argument.mid(space + 1);
  if (text.isEmpty()) text = QStringLiteral("screenshot");
  if (path.isEmpty() || !inSharedFolder(path)) return usage;
  const auto png = TestImages::textPNG(text);
  const QString failed = QStringLiteral("could not write ") + path;
  if (!png) return failed;
  // QSaveFile writes beside the target and puts the file in place at commit(), so a watcher of the
  // folder does not find a half-written picture under this name. A return before the commit leaves
  // an existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit()) return failed;
  return QStringLiteral("wrote image sha: ") + ClipboardImages::digest(*png);
}

// The first scope whose title is the text, ignoring case.
std::optional<ClipboardScope> scopeNamed(const QString& title) {
  if (title.isEmpty()) return std::nullopt;
  for (const auto& [scope, name] : ClipboardBrowser::scopes())
    if (name.compare(title, Qt::CaseInsensitive) == 0) return scope;
  return std::nullopt;
}

// Goes from the highlighted row to the history entry behind it. No value comes back if nothing is
// highlighted, if the row is not a clipboard entry, or if the history does not have the entry.
std::optional<Item> selectedItem(const SearchEngine& engine) {
  const std::optional<SearchResult> row = engine.selectedResult();
  // A clipboard row's id is the entry's id after "clip:", which is five characters long:
  // "clip:abc" leads to the entry "abc".
  if (!row || !row->id.startsWith(QStringLiteral("clip:"))) return std::nullopt;
  return history().item(row->id.mid(5));
}

QString selectReply(SearchEngine& engine, const QString& argument) {
  const QList<SearchResult>& rows = engine.results();
  std::optional<qsizetype> found;
  // A number is taken as a row position and nothing else: if it is out of range there is no search
  // for it in the titles. Other text picks the first row whose title contains it, with case
  // respected.
  if (const auto n = CommandSupport::parseInteger(argument)) {
    if (*n >= 0 && *n < rows.size()) found = *n;
  } else if (!argument.isEmpty()) {
    for (qsizetype i = 0; i < rows.size() && !found; ++i)
      if (rows[i].title.contains(argument)) found = i;
  }
  if (!found) return QStringLiteral("no row ") + argument;
  engine.setSelection(int(*found));
  return QStringLiteral("selected ") + QString::number(*found);
}

// The history's commands read or change its list: while it is still being read one answers once
// it has been, and the commands after it are served meanwhile.
std::optional<QString> onceLoaded(const std::function<std::optional<QString>()>& handle) {
  if (history().isLoaded()) return handle();
  // The outer function refers to the caller's handler, but the callback given to whenLoaded()
  // copies it, since it may run after this function has returned. An answer without a value is
  // sent as an empty text.
  return ControlServer::answerLater([&handle](const ControlServer::Answer& answer) {
    history().whenLoaded([handle, answer] { answer(handle().value_or(QString())); });
  });
}

// An empty argument changes nothing and just describes the shortcut, and "none" removes it. Text
// that does not parse and a shortcut that is refused both return early, with the reason.
QString shortcutReply(const QString& argument) {
  ClipboardShortcut& shortcut = ClipboardShortcut::shared();
  if (argument == u"none") {
    shortcut.set(std::nullopt);
  } else if (!argument.isEmpty()) {
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(argument);
    if (!spec) return QStringLiteral("not a shortcut: ") + argument;
    if (const auto refusal = shortcut.set(*spec)) return QStringLiteral("refused: ") + *refusal;
  }
  return shortcut.describe();
}
}  // namespace

std::optional<QString> AppDelegate::handleClipboardCommand(const QString& verb, const QString& rest) {
  if (verb != u"clipboard") return std::nullopt;
  // While the history is loading, the same command is run again once it has loaded; isLoaded() is
  // then true and the call goes on below. The verb and the rest are captured by value because the
  // references may be gone by then.
  if (!history().isLoaded()) return onceLoaded([this, verb, rest] { return handleClipboardCommand(verb, rest); });
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  Pasteboard& board = history().pasteboard();
  if (sub == u"put" || sub == u"put-rich" || sub == u"put-concealed") {
    if (argument.isEmpty()) return QStringLiteral("usage: clipboard ") + sub + QStringLiteral(" <text>");
    if (sub == u"put") {
      board.setString(argument);
    } else if (sub == u"put-rich") {
      // Both forms go out in one write, so a reader can take the RTF or the plain text of the same
      // content.
      board.write({{PasteboardType::mime(PasteboardType::rtf), boldRTF(argument)}, {Pasteboard::kText, argument.toUtf8()}});
    } else {
      // The concealed type accompanies the text in the same write. The reply below says what was
      // put and not whether the history kept it; "list" shows that.
      board.write({{Pasteboard::kText, argument.toUtf8()}, {PasteboardType::concealed, QByteArray(1, '\0')}});
    }
    captureStep();
    if (sub == u"put") return QStringLiteral("put text: ") + argument;
    if (sub == u"put-rich") return QStringLiteral("put rich text: ") + argument;
    return QStringLiteral("put concealed: ") + argument;
  }
  if (sub == u"put-image") {
    // A missing seed, or one that is not a number, counts as 1.
    const qint64 seed = CommandSupport::parseInteger(Text::trimBlanks(argument)).value_or(1);
    return putImage(TestImages::seededPNG(seed, 64, 48));
  }
  if (sub == u"put-image-size") return imageSizeReply(argument);
  if (sub == u"put-text-file") return putTextFile(argument);
  if (sub == u"put-files") return putFiles(argument);
  if (sub == u"source") {
    // The setting has three states: no value means the front application, an empty string means no
    // source at all, and other text is the source's name. That is why "front" resets the optional
    // while "none" assigns an empty string; the reply below tells them apart in the same way.
    if (argument == u"front") history().sourceAppForTesting.reset();
    else if (argument == u"none") history().sourceAppForTesting = QString();
    else history().sourceAppForTesting = argument;
    const auto& source = history().sourceAppForTesting;
    return QStringLiteral("source: ") +
           (!source ? QStringLiteral("front") : source->isEmpty() ? QStringLiteral("none") : *source);
  }
  if (sub == u"fill") {
    const auto count = CommandSupport::parseInteger(argument);
    // Zero, negative numbers and anything above INT_MAX are turned away before the cast, so the
    // count passed on is at least 1.
    if (!count || *count <= 0 || *count > INT_MAX) return QStringLiteral("usage: clipboard fill <count>");
    history().addForTesting(int(*count));
    history().flush();
    return QStringLiteral("count: ") + QString::number(history().count());
  }
  if (sub == u"list") return listReply(argument);
  if (sub == u"search") {
    if (argument.isEmpty()) return QStringLiteral("usage: clipboard search <query>");
    const QList<SearchResult> rows = history().search(TextFolding::foldedBytes(argument), 50);
    QStringList lines{QStringLiteral("matches: ") + QString::number(rows.size())};
    for (const SearchResult& row : rows) lines << row.id + QStringLiteral("  ") + row.title;
    return lines.join(u'\n');
  }
  if (sub == u"pin" || sub == u"unpin" || sub == u"copy-out" || sub == u"paste-plain") return indexReply(sub, argument);
  if (sub == u"pasteboard") return describePasteboard(QStringLiteral("pasteboard"));
  if (sub == u"config") return configReply(argument);
  if (sub == u"store") {
    // Captures and history are flushed first, so the permissions are read from the file after the
    // latest changes were handled.
    history().flushCaptures();
    history().flush();
    const QString path = history().historyFile();
    return QStringLiteral("path: ") + path + QStringLiteral("\npermissions: ") + PrivateStore::permissions(path);
  }
  if (sub == u"clear") {
    // Captures still waiting are worked off before the list is emptied; one that finished later
    // could otherwise put an entry back after the clearing.
    history().flushCaptures();
    history().removeAll();
    history().flush();
    return QStringLiteral("cleared");
  }
  return kClipboardHelp;
}

std::optional<QString> AppDelegate::handleVisualClipboardCommand(const QString& verb, const QString& rest) {
  if (verb != u"clipview") return std::nullopt;
  if (!history().isLoaded()) return onceLoaded([this, verb, rest] { return handleVisualClipboardCommand(verb, rest); });
  // The engine is dereferenced further down without another check. The reports and the image
  // commands in between stop here as well when there is no panel.
  if (!SearchEngine::current()) return QStringLiteral("no panel");
  const auto [sub, raw] = CommandSupport::splitSubcommand(rest);
  const QString argument = Text::trimBlanks(raw);
  if (sub == u"collections") return collectionsReport();
  if (sub == u"new-collection") {
    const auto made = ClipboardCollections::shared().create(argument);
    if (!made) return QStringLiteral("usage: clipview new-collection <name>");
    ClipboardCollections::shared().flush();
    // The name is taken from the collection that was created and not from the argument, so the
    // reply shows it as it was stored.
    return QStringLiteral("collection: ") + made->name;
  }
  if (sub == u"put-text-image") {
    if (argument.isEmpty()) return QStringLiteral("usage: clipview put-text-image <text>");
    const auto png = TestImages::textPNG(argument);
    if (!png) return QStringLiteral("could not draw the image");
    history().pasteboard().write({{PasteboardType::mime(PasteboardType::png), *png}});
    captureStep();
    return QStringLiteral("put text image sha: ") + ClipboardImages::digest(*png);
  }
  if (sub == u"write-image") return writeImage(argument);
  if (sub == u"screenshots") {
    // Any argument other than "on" or "off" leaves the preference alone, so the bare command works
    // as a query.
    if (argument == u"on" || argument == u"off") VisualClipboard::setSaveScreenshots(argument == u"on");
    return ScreenshotWatcher::shared().describe() + QStringLiteral("\nsaveScreenshots: ") +
           Text::boolean(VisualClipboard::preferences().saveScreenshots);
  }
  if (sub == u"ocr") return recognitionReport();
  if (sub == u"images") return imagesReport();
  SearchEngine& engine = *SearchEngine::current();
  // The panel applies the change (queued work, redraws, the engine's published state) first.
  const auto settle = [this] {
    MainThread::pump(150);
    return panelSnapshot();
  };
  if (sub == u"open") {
    // The view is toggled only if it is not already open on a visible panel, as a toggle would
    // otherwise close it. The scope is looked up afterwards, so an unknown scope name still leaves
    // the view open.
    if (!(engine.clipboardBrowse() && panelIsVisible())) toggleClipboardView();
    if (!argument.isEmpty()) {
      const std::optional<ClipboardScope> scope = scopeNamed(argument);
      if (!scope) return QStringLiteral("no scope called ") + argument;
      engine.setClipboardScope(*scope);
    }
    return settle();
  }
  if (sub == u"press-shortcut") {
    // Calls what the shortcut would call, without a key press. The callback may be unset, and
    // calling an empty one would throw.
    if (ClipboardShortcut::shared().onPress) ClipboardShortcut::shared().onPress();
    return settle();
  }
  if (sub == u"shortcut") return shortcutReply(argument);
  if (sub == u"key") return pressClipboardKey(argument, engine);
  if (sub == u"scope") {
    const std::optional<ClipboardScope> scope = scopeNamed(argument);
    if (!scope) return QStringLiteral("no scope called ") + argument;
    engine.setClipboardScope(*scope);
    return settle();
  }
  if (sub == u"select") return selectReply(engine, argument);
  if (sub == u"actions" || sub == u"action") {
    const std::optional<Item> item = selectedItem(engine);
    if (!item) return QStringLiteral("no clipboard entry is highlighted");
    // The actions offered depend on the entry and on the scope in view; outside the clipboard view
    // the scope of all entries is used.
    const ClipboardScope scope = engine.clipboardBrowse() ? engine.clipboardBrowse()->scope : ClipboardScope::all();
    const auto titled = ClipboardActions::titledActions(*item, scope);
    if (sub == u"actions") {
      QStringList titles;
      for (const auto& [title, action] : titled) titles << title;
      return QStringLiteral("actions: ") + titles.join(QStringLiteral(", "));
    }
    // The title must match exactly, case included, so what "actions" prints is what "action"
    // accepts. The first match is run by the entry's id.
    for (const auto& [title, action] : titled)
      if (title == argument)
        return QStringLiteral("ran ") + title + QStringLiteral(": ") +
               ClipboardActions::run(action, item->id, engine.clipboardHooks());
    return QStringLiteral("no action called ") + argument;
  }
  if (sub == u"quicklook") {
    const std::optional<QString>& shown = QuickLook::shared().url();
    return QStringLiteral("previewing: ") + (shown ? *shown : QStringLiteral("nothing"));
  }
  return kClipviewHelp;
}

QString AppDelegate::pressClipboardKey(const QString& name, SearchEngine& engine) {
  // The handler's answer has three states, and this helper folds two of them: no value and false
  // both read "not handled". The number keys below keep them apart.
  const auto commandKey = [&](const QString& key) {
    const std::optional<bool> handled = handleClipboardCommandKey(key, engine);
    return handled && *handled ? QStringLiteral("ok") : QStringLiteral("not handled");
  };
  // The key handlers are called directly with a key code, 48 for Tab here and 53 for Escape below,
  // so no key event is needed.
  if (name == u"tab" || name == u"shift+tab")
    return handlePlainKey(48, name == u"shift+tab") ? QStringLiteral("ok") : QStringLiteral("not handled");
  if (name == u"cmd+[" || name == u"cmd+]") return commandKey(name.right(1));
  if (name == u"space") {
    // Space opens the preview only in the clipboard view and if the engine agrees for the current
    // query; otherwise it counts as typing.
    if (engine.clipboardBrowse() && engine.spaceOpensQuickLook(engine.query())) {
      run(ResultAction::preview);
      return QStringLiteral("quick look: ") + engine.status();
    }
    return QStringLiteral("space typed");
  }
  // One press undoes one layer, tried from the innermost outwards: the naming of a collection,
  // then the mode, then the general handling of Escape. Each step that succeeds returns, so the
  // outer layers stay as they are.
  if (name == u"escape") {
    if (engine.clipboardBrowse() && engine.cancelNamingCollection()) return QStringLiteral("naming cancelled");
    if (handleModeKey(53, false)) return QStringLiteral("back to everything");
    handleNamedKey(53);
    return QStringLiteral("ok");
  }
  if (name == u"cmd+p") return commandKey(QStringLiteral("p"));
  // The delete key is passed as the control character 0x7F, in the form of a one-character key
  // like the others.
  if (name == u"cmd+delete") return commandKey(QString(QChar(0x7F)));
  if (name.startsWith(QStringLiteral("cmd+"))) {
    // Cutting off the four characters of "cmd+" turns "cmd+3" into the key "3". No value from the
    // handler means that the clipboard view is not open, while false means that the key did
    // nothing there. A remainder that is not a number falls through to "unknown key".
    if (const auto n = CommandSupport::parseInteger(name.mid(4))) {
      const std::optional<bool> handled = handleClipboardCommandKey(QString::number(*n), engine);
      if (!handled) return QStringLiteral("not in the clipboard view");
      return *handled ? QStringLiteral("ok") : QStringLiteral("not handled");
    }
  }
  return QStringLiteral("unknown key: ") + name;
}
