/*
 * Checks how files on disk become text, or become a one-sentence reason why they can't. The tests
 * write real files into folders from TestEnvironment, pass their paths to FileText::read, and
 * inspect the returned variant, which holds either Readable (text plus a truncated flag) or
 * Unreadable (a reason). The two small helpers below unpack that variant for the assertions. One
 * table-driven test goes wider and hands FIFOs to the excerpt, PDF, desktop entry, preview and
 * image message readers too, running each on its own thread.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "ai/AI.h"
#include "answers/QuickLookView.h"
#include "foundation/PathBytes.h"
#include "platform/files/DesktopEntry.h"
#include "platform/files/PdfText.h"
#include "search/Excerpts.h"

#include "search/FileText.h"
#include "search/SearchTestSupport.h"
#include "support/TestEnvironment.h"

namespace {
// Yields the word "readable" when there was no failure, so a wrong success shows up as a plain
// string mismatch rather than an exception.
QString reasonOf(const FileText::Outcome& outcome) {
  const auto* u = std::get_if<FileText::Unreadable>(&outcome);
  return u ? u->reason : QString("readable");
}
// Throws std::bad_variant_access on an Unreadable outcome. The reference points into the outcome,
// so the outcome must outlive it.
const FileText::Readable& readable(const FileText::Outcome& outcome) { return std::get<FileText::Readable>(outcome); }
}  // namespace

TEST(FileText, UnreadableFilesExplainWhyInOneSentence) {
  const QString root = TestEnvironment::makeFolder("filetext");
  EXPECT_EQ(reasonOf(FileText::read(root + "/gone.txt")), "gone.txt no longer exists.");
  // The content is plain ASCII, so the refusal has to come from the kind of file, not from failed
  // decoding.
  EXPECT_EQ(reasonOf(FileText::read(TestEnvironment::writeFile(root + "/letter.docx", "PK"))),
            "letter.docx is not a kind of file that can be read as text.");
  // In UTF-8, 0xE9 opens a three-byte sequence, but a space follows it, so decoding fails in the
  // middle of the file.
  EXPECT_EQ(reasonOf(FileText::read(TestEnvironment::writeFile(root + "/latin.txt", "caf\xe9 au lait"))),
            "latin.txt could not be read as text.");
  // These are the first two bytes of a three-byte sequence. The error shows only when the input
  // ends with the character incomplete.
  EXPECT_EQ(reasonOf(FileText::read(TestEnvironment::writeFile(root + "/cut.txt", "ends in \xe2\x82"))),
            "cut.txt could not be read as text.");
  EXPECT_EQ(reasonOf(FileText::read(TestEnvironment::writeFile(root + "/broken.pdf", "not a pdf"))),
            "broken.pdf could not be opened. It may be encrypted.");
}

TEST(FileText, TextFilesAreCappedAtSixtyThousandCharacters) {
  const QString root = TestEnvironment::makeFolder("filetext");
  const QByteArray exact(60000, 'x');
  // The cap is inclusive: exactly 60000 characters is not a cut. The upper-case extension also has
  // to be recognised.
  const auto atCap = FileText::read(TestEnvironment::writeFile(root + "/exact.JSON", exact));
  EXPECT_EQ(readable(atCap).text.size(), 60000);
  EXPECT_FALSE(readable(atCap).truncated);

  // Characters, not bytes or code units: "é" written decomposed is one character of two units.
  QByteArray decomposed;
  // Each round adds one character made of three bytes and two UTF-16 units. Of 60001 characters
  // 60000 are kept, which gives 60000 * 2 = 120000 units.
  for (int i = 0; i < 60001; ++i) decomposed += "e\xcc\x81";
  const auto cut = FileText::read(TestEnvironment::writeFile(root + "/accents.md", decomposed));
  EXPECT_TRUE(readable(cut).truncated);
  EXPECT_EQ(readable(cut).text.size(), 120000);

  // Leading spaces and the final newline must survive, since nothing is trimmed.
  const auto small = FileText::read(TestEnvironment::writeFile(root + "/small.py", "  print('hi')\n"));
  EXPECT_EQ(readable(small).text, "  print('hi')\n");
  EXPECT_FALSE(readable(small).truncated);
}

// A huge file is not read whole: invalid bytes far past the cap are never reached.
TEST(FileText, HugeTextFileStopsAtTheCap) {
  const QString root = TestEnvironment::makeFolder("filetext");
  QByteArray big(8 * 1024 * 1024, 'a');
  big += "\xff\xfe";
  const auto outcome = FileText::read(TestEnvironment::writeFile(root + "/big.log", big));
  ASSERT_TRUE(std::holds_alternative<FileText::Readable>(outcome)) << qPrintable(reasonOf(outcome));
  EXPECT_TRUE(readable(outcome).truncated);
  EXPECT_EQ(readable(outcome).text.size(), 60000);
}

TEST(FileText, PdfTextAndScans) {
  const QString root = TestEnvironment::makeFolder("filetext");
  const QString text = root + "/report.PDF";
  {
    // The block matters: the painter is destroyed before the writer, which finishes the PDF before
    // it is read back.
    QPdfWriter writer(text);
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 12));
    painter.drawText(QPointF(200, 400), "Quarterly report");
    writer.newPage();
    painter.drawText(QPointF(200, 400), "Second page");
  }
  const auto outcome = FileText::read(text);
  ASSERT_TRUE(std::holds_alternative<FileText::Readable>(outcome)) << qPrintable(reasonOf(outcome));
  EXPECT_TRUE(readable(outcome).text.startsWith("Quarterly report"));
  EXPECT_TRUE(readable(outcome).text.contains("Second page"));
  EXPECT_FALSE(readable(outcome).truncated);

  const QString scan = root + "/scan.pdf";
  {
    QPdfWriter writer(scan);
    QPainter painter(&writer);
    // The page carries pixels only, so the PDF opens properly but has no text to extract.
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::gray);
    painter.drawImage(QPointF(100, 100), image);
  }
  EXPECT_EQ(reasonOf(FileText::read(scan)),
            "scan.pdf holds no text. It is probably a scan of a page rather than a document.");
}

namespace {
// Runs `read` on a FIFO and says whether it came back without a writer. A reader that blocks is
// freed by opening the FIFO for writing, so the test fails instead of hanging.
bool returnsWithoutAWriter(const QString& fifo, const std::function<void()>& read) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread reader([read, done] {
    read();
    done->set_value();
  });
  // The verdict is taken before the reader is freed, so a reader that returns only thanks to the
  // line below still counts as blocked.
  const bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // With O_NONBLOCK this open fails at once if nobody is reading, instead of blocking here too.
  // Closing straight away gives a waiting reader end of file.
  if (!returned) ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
  // The callback refers to the caller's locals, so the thread must end before this returns.
  reader.join();
  return returned;
}
}  // namespace

TEST(FileText, AFifoOrOtherSpecialFileIsNeverOpenedForText) {
  // Each reader of file text, given a FIFO with the name of a file it reads.
  struct Reader {
    const char* name;
    // True when the reader gave up in its own way: a reason, an empty result, or a fallback kind.
    std::function<bool(const QString& path)> readsNothing;
  };
  const Reader readers[] = {
      {"notes.txt", [](const QString& p) { return reasonOf(FileText::read(p)) == "notes.txt could not be read as text."; }},
      {"report.pdf", [](const QString& p) { return std::holds_alternative<FileText::Unreadable>(FileText::read(p)); }},
      {"excerpt.md", [](const QString& p) { return !Excerpts::documentText(p); }},
      {"letter.docx", [](const QString& p) { return !Excerpts::documentText(p); }},
      {"paper.pdf", [](const QString& p) { return !PdfText::open(p); }},
      {"tool.desktop", [](const QString& p) { return !DesktopEntry::read(p); }},
      {"preview.txt", [](const QString& p) { return QuickLookView::kindOf(p) == QuickLookView::Kind::file; }},
      {"picture.png", [](const QString& p) { return QuickLookView::kindOf(p) == QuickLookView::Kind::file; }},
      {"shot.png", [](const QString& p) { return !AI::claudeImageMessage("look", {p}).value_or("").contains("base64"); }},
  };
  const QString folder = TestEnvironment::makeFolder("fifos");
  for (const Reader& r : readers) {
    const QString path = folder + "/" + r.name;
    // Mode 0600 lets the owner read, so a refusal can't be put down to permissions.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Written on the reader thread and read only after the join.
    bool nothing = false;
    EXPECT_TRUE(returnsWithoutAWriter(path, [&] { nothing = r.readsNothing(path); })) << r.name;
    EXPECT_TRUE(nothing) << r.name;
  }
}

TEST(FileText, ANameThatIsNotUtf8IsReadThroughItsOwnBytes) {
  // The lone 0xE9 is not valid UTF-8, so the name is joined as bytes and created with POSIX calls.
  // The read succeeds only if the decoded path leads back to those same bytes.
  const QByteArray raw = QFile::encodeName(TestEnvironment::makeFolder("raw-name")) + "/caf\xe9.txt";
  const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "menu", 4), 4);
  ::close(fd);
  const auto outcome = FileText::read(PathBytes::decode(raw));
  ASSERT_TRUE(std::holds_alternative<FileText::Readable>(outcome)) << reasonOf(outcome).toStdString();
  EXPECT_EQ(readable(outcome).text, "menu");
}
