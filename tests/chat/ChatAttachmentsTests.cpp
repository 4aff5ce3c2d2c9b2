// Attachments: how they are folded into a question, summarised, and how pictures are prepared.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <optional>

#include "chat/ChatAttachments.h"
#include "foundation/Characters.h"
#include "foundation/Testing.h"
#include "platform/x11/Pasteboard.h"
#include "support/TestEnvironment.h"

namespace {
ChatAttachment text(const QString& name, ChatAttachment::Source source, const QString& body, bool truncated = false) {
  ChatAttachment a;
  a.id = name;
  a.name = name;
  a.source = source;
  a.text = body;
  a.truncated = truncated;
  return a;
}
}  // namespace

TEST(ChatAttachments, ComposeFoldsTextsAndNamesPictures) {
  ChatAttachment gone;
  gone.kind = ChatAttachment::Kind::image;
  gone.name = QStringLiteral("Screenshot");
  gone.imagePath = QStringLiteral("/nonexistent/x.jpg");
  EXPECT_EQ(ChatAttachments::compose(QStringLiteral("Why?"), {}), QStringLiteral("Why?"));
  EXPECT_EQ(ChatAttachments::compose(QStringLiteral("What is shown?"),
                                     {text(QStringLiteral("Clipboard"), ChatAttachment::Source::clipboard, QStringLiteral("Total: 12")),
                                      text(QStringLiteral("a.txt"), ChatAttachment::Source::clipboard, QStringLiteral("x"), true), gone}),
            QStringLiteral("The following is attached to this question.\n\n"
                           "--- Clipboard contents ---\nTotal: 12\n--- end of Clipboard contents ---\n\n"
                           "--- File a.txt (only the first part, because it is long) ---\nx\n--- end of File a.txt ---\n\n"
                           "An image named Screenshot was attached earlier and is no longer available.\n\n"
                           "Question: What is shown?"));
}

TEST(ChatAttachments, SummariesCountCharactersAsTheyAreSeen) {
  EXPECT_EQ(ChatAttachmentText::summary(text(QStringLiteral("Clipboard"), ChatAttachment::Source::clipboard,
                                             QString(60000, u'a'), true)),
            QStringLiteral("Clipboard (clipboard, 60000 characters, first part only)"));
  EXPECT_EQ(ChatAttachmentText::summary(text(QStringLiteral("f"), ChatAttachment::Source::file, QStringLiteral("e\u0301"))),
            QStringLiteral("f (file, 1 characters)"));
}

// A name is the user's own text: placeholders in it are shown as they stand, never filled in.
TEST(ChatAttachments, SummariesKeepPercentSignsOfTheName) {
  for (const char* name : {"%1.txt", "report %2 %3.txt", "100%4 done", "%1%2%3%4"}) {
    const QString n = QString::fromUtf8(name);
    EXPECT_EQ(ChatAttachmentText::summary(text(n, ChatAttachment::Source::file, QStringLiteral("abc"), true)),
              n + QStringLiteral(" (file, 3 characters, first part only)"));
    ChatAttachment picture = text(n, ChatAttachment::Source::screenshot, QString());
    picture.kind = ChatAttachment::Kind::image;
    EXPECT_EQ(ChatAttachmentText::summary(picture), n + QStringLiteral(" (screenshot, image)"));
  }
}

TEST(ChatAttachments, PicturesAreBoundedPrivateJpegsWithThumbnails) {
  struct Row {
    QSize size, stored, thumbnail;
  };
  for (const Row& r : {Row{{4096, 1024}, {2048, 512}, {160, 72}}, Row{{100, 200}, {100, 200}, {36, 72}}}) {
    QImage image(r.size, QImage::Format_RGB32);
    image.fill(Qt::red);
    const AttachmentOutcome outcome = ChatAttachments::prepareImage(image, QStringLiteral("P"), ChatAttachment::Source::file);
    ASSERT_TRUE(std::holds_alternative<ChatAttachment>(outcome));
    const ChatAttachment& a = std::get<ChatAttachment>(outcome);
    EXPECT_EQ(QImageReader(a.imagePath).size(), r.stored);
    EXPECT_EQ(QImageReader(a.imagePath).format(), QByteArray("jpeg"));
    EXPECT_EQ(QFileInfo(a.imagePath).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
    ASSERT_TRUE(a.thumbnail.has_value());
    EXPECT_EQ((a.thumbnail->deviceIndependentSize().toSize()), r.thumbnail);
    ChatAttachments::discard({a});
    EXPECT_FALSE(QFileInfo::exists(a.imagePath));
  }
  EXPECT_EQ(std::get<AttachmentError>(ChatAttachments::prepareImage(QImage(), QStringLiteral("P"), ChatAttachment::Source::file)),
            AttachmentError{QStringLiteral("The image is empty.")});
}

TEST(ChatAttachments, FilesAreReadByKind) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("attach"));
  const QString note = TestEnvironment::writeFile(folder + QStringLiteral("/note.txt"), "hello");
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(Qt::blue);
  image.save(folder + QStringLiteral("/PIC.PNG"), "png");
  TestEnvironment::writeFile(folder + QStringLiteral("/bad.png"), "not a picture");
  const auto a = std::get<ChatAttachment>(ChatAttachments::fromFile(note));
  EXPECT_EQ(ChatAttachmentText::summary(a), QStringLiteral("note.txt (file, 5 characters)"));
  const auto p = std::get<ChatAttachment>(ChatAttachments::fromFile(folder + QStringLiteral("/PIC.PNG")));
  EXPECT_EQ(ChatAttachmentText::summary(p), QStringLiteral("PIC.PNG (file, image)"));
  ChatAttachments::discard({p});
  EXPECT_EQ(std::get<AttachmentError>(ChatAttachments::fromFile(folder + QStringLiteral("/none.txt"))).message,
            QStringLiteral("none.txt does not exist."));
  EXPECT_EQ(std::get<AttachmentError>(ChatAttachments::fromFile(folder)).message,
            QFileInfo(folder).fileName() + QStringLiteral(" is a folder. Choose a file inside it."));
  EXPECT_EQ(std::get<AttachmentError>(ChatAttachments::fromFile(folder + QStringLiteral("/bad.png"))).message,
            QStringLiteral("bad.png could not be opened as an image."));
}

// A clipboard text of any length is attached by its first characters, taken from no more than the
// beginning of it; a text taken in part never ends inside a character, however many bytes one is.
TEST(ChatAttachments, TheClipboardsTextIsAttachedByItsBeginningAndNeverCutInsideACharacter) {
  const QString marked = u'e' + QString(20, QChar(0x0301));        // one character of 41 bytes
  const QString longerMarked = u'e' + QString(40, QChar(0x0301));  // of 81 bytes
  const QString emoji = QStringLiteral("\U0001F600");
  const struct {
    const char* name;
    QString text;
    qsizetype characters;
    bool truncated;
  } cases[] = {
      {"exactly as many as are kept", QString(60000, u'a'), 60000, false},
      {"one more", QString(60001, u'a'), 60000, true},
      {"megabytes of it", QString(3000000, u'a'), 60000, true},
      {"four bytes each", emoji.repeated(300000), 60000, true},
      {"long characters", marked.repeated(30000), 30000, false},
      {"more long characters than are kept", marked.repeated(120000), 60000, true},
      // What is taken (4 MiB) holds 51781 whole ones: the one it cuts is left out.
      {"very long characters", longerMarked.repeated(60000), 51781, true},
      {"a short text", QStringLiteral("Total: 12"), 9, false},
  };
  // The run's private pasteboard, never the desktop's clipboard.
  qputenv("BREVANE_HEADLESS", "1");
  Testing::resetForTesting();
  Pasteboard& board = Pasteboards::general();
  qunsetenv("BREVANE_HEADLESS");
  Testing::resetForTesting();
  ASSERT_FALSE(board.isGeneral());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.setString(c.text);
    std::optional<AttachmentOutcome> outcome;
    ChatAttachments::fromClipboard([&](AttachmentOutcome made) { outcome = std::move(made); });
    ASSERT_TRUE(outcome);
    const ChatAttachment* attached = std::get_if<ChatAttachment>(&*outcome);
    ASSERT_TRUE(attached);
    EXPECT_EQ(Characters::count(attached->text), c.characters);
    EXPECT_EQ(attached->truncated, c.truncated);
    EXPECT_TRUE(c.text.startsWith(attached->text));
    EXPECT_FALSE(attached->text.contains(QChar::ReplacementCharacter));
  }
  board.release();
}
