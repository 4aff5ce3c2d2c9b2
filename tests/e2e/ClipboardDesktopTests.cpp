// The real program on a private X server records what other programs copy to the clipboard, and
// leaves out what a password manager marks as secret; an owner of the clipboard that never
// answers holds nothing up.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "clipboard/ClipboardImages.h"
#include "control/TestImages.h"
#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/XvfbServer.h"

namespace {
// Another program's copy: xclip takes the clipboard with the input (of the type the arguments
// give, if any).
void copyWithXclip(const QProcessEnvironment& environment, const QStringList& arguments, const QByteArray& input) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xclip"), QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard")} + arguments);
  ASSERT_TRUE(tool.waitForStarted(5000));
  tool.write(input);
  tool.closeWriteChannel();
  // xclip hands the selection to a child of its own and returns.
  ASSERT_TRUE(tool.waitForFinished(10000));
}

class ClipboardDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
      GTEST_SKIP() << "Xvfb and xclip are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    const QString root = TestEnvironment::makeFolder(QStringLiteral("clipdesktop"));
    environment = server->programEnvironment(root, QStringLiteral("-clip"));
    historyFile = root + QStringLiteral("/tmp/Brevane-clip/clipboard-clip.json");
    TestEnvironment::pastTheSetup(root, QStringLiteral("-clip"));

    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The history writes its file once it has started.
    ASSERT_TRUE(waitForHistory([](const QByteArray& bytes) { return bytes.startsWith('['); }));
  }

  void TearDown() override {
    TestEnvironment::stop({&owner, &program});
    server.reset();
  }

  QByteArray history() {
    QFile f(historyFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  bool waitForHistory(const std::function<bool(const QByteArray&)>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (done(history())) return true;
      QThread::msleep(100);
    }
    return false;
  }

  void xclip(const QByteArray& text) { copyWithXclip(environment, {}, text); }

  QString xdotool(const QStringList& arguments) { return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments); }

  QString clipboard(const QString& target) {
    return TestEnvironment::run(environment, QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), target});
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess program;
  QProcess owner;
  QString historyFile;
};
}  // namespace

TEST_F(ClipboardDesktopTest, CopiesOfOtherProgramsAreRecordedButNotSecrets) {
  xclip("copied by xclip");
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("copied by xclip"); }));

  owner.setProcessEnvironment(environment);
  owner.start(QStringLiteral(BREVANE_CLIPBOARD_OWNER), {QStringLiteral("hunter2-secret"), QStringLiteral("--secret")});
  ASSERT_TRUE(owner.waitForReadyRead(10000));
  // Several polls pass; then an ordinary copy shows the history is still listening.
  QThread::msleep(2000);
  owner.kill();
  owner.waitForFinished(5000);
  xclip("after the secret");
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("after the secret"); }));
  EXPECT_FALSE(history().contains("hunter2-secret"));
}

namespace {
// The most memory the process has held so far (its peak resident size), in kilobytes.
qint64 peakKilobytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}
}  // namespace

// Another program copies a text far beyond what the history keeps. Its size is read from the X
// server before any of it is fetched, so it is refused without ever passing through the program's
// memory; the next ordinary copy is recorded as usual.
TEST_F(ClipboardDesktopTest, AHugeCopyIsRefusedByItsSizeBeforeItIsFetched) {
  const qint64 pid = program.processId();
  const qint64 before = peakKilobytes(pid);
  ASSERT_GT(before, 0);
  owner.setProcessEnvironment(environment);
  owner.start(QStringLiteral(BREVANE_CLIPBOARD_OWNER), {QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("200000000")});
  ASSERT_TRUE(owner.waitForReadyRead(30000));
  // The program asks for the text (and learns its size).
  QByteArray said = owner.readAllStandardOutput();
  QDeadlineTimer asked(30000);
  while (!said.contains("asked ") && !asked.hasExpired() && owner.waitForReadyRead(1000)) said += owner.readAllStandardOutput();
  ASSERT_TRUE(said.contains("asked ")) << said.toStdString();
  xclip("after the huge copy");
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("after the huge copy"); }, 60000));
  EXPECT_FALSE(history().contains("xxxxxxxxxxxxxxxx"));
  // Far less than the copy's 200 MB came into the program at any moment (a sanitizer build's
  // bookkeeping counted in, which still leaves the copy itself far above the bound).
  EXPECT_LT(peakKilobytes(pid) - before, 50 * 1024 * TestEnvironment::kMemoryOverhead) << "peak before " << before << " kB";
}

TEST_F(ClipboardDesktopTest, TextIsKeptAsTheApplicationHoldsItNotInItsCrlfForm) {
  // Two lines copied in a GTK editor: its charset form of text/plain has CRLF line ends.
  owner.setProcessEnvironment(environment);
  owner.start(QStringLiteral(BREVANE_CLIPBOARD_OWNER), {QStringLiteral("first line\nsecond line"), QStringLiteral("--crlf-forms")});
  ASSERT_TRUE(owner.waitForReadyRead(10000));
  ASSERT_EQ(clipboard(QStringLiteral("text/plain;charset=utf-8")), QStringLiteral("first line\r\nsecond line"));
  EXPECT_TRUE(waitForHistory([](const QByteArray& b) { return b.contains("second line"); }));
  EXPECT_TRUE(history().contains(R"("first line\nsecond line")")) << history().toStdString();
  EXPECT_FALSE(history().contains(R"(\r)")) << history().toStdString();

  // Copied back out from the panel's clipboard mode once the editor has gone, it is as typed.
  TestEnvironment::stop({&owner});
  ASSERT_TRUE(TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 200));
  for (int i = 0; i < 3; ++i) {
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    QThread::msleep(150);
  }
  QThread::msleep(500);
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  QDeadlineTimer copied(15000);
  while (!copied.hasExpired() && clipboard(QStringLiteral("UTF8_STRING")) != u"first line\nsecond line") QThread::msleep(200);
  EXPECT_EQ(clipboard(QStringLiteral("UTF8_STRING")), QStringLiteral("first line\nsecond line"));
  EXPECT_EQ(clipboard(QStringLiteral("text/plain")), QStringLiteral("first line\nsecond line"));
}

namespace {
// The program with its control channel on a private X server, beside owners of its clipboard.
class ClipboardOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available() || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
      GTEST_SKIP() << "Xvfb and xclip are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    app = std::make_unique<ControlClient>(ControlClient::Options::onDisplay(server->display()));
    ASSERT_TRUE(app->started());
    environment = app->environment();
  }
  void TearDown() override {
    if (owner.state() != QProcess::NotRunning) {
      owner.closeWriteChannel();
      TestEnvironment::stop({&owner});
    }
    app.reset();
    server.reset();
  }

  // Starts the X11 owner with these arguments once it has taken the clipboard.
  void startOwner(const QStringList& arguments) {
    owner.setProcessEnvironment(environment);
    owner.start(QStringLiteral(BREVANE_X_CLIPBOARD_OWNER), arguments);
    ASSERT_TRUE(owner.waitForStarted(5000));
    ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"took"); }));
  }
  // What the owner has said so far, line by line.
  QStringList ownerLines() {
    while (owner.waitForReadyRead(50)) said += owner.readAllStandardOutput();
    said += owner.readAllStandardOutput();
    return QString::fromUtf8(said).split(u'\n', Qt::SkipEmptyParts);
  }
  bool waitForOwner(const std::function<bool(const QStringList&)>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done(ownerLines())) {
      if (deadline.hasExpired()) return false;
      owner.waitForReadyRead(100);
    }
    return true;
  }
  static qsizetype requests(const QStringList& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(u"asked "); });
  }

  void xclip(const QStringList& arguments, const QByteArray& input) { copyWithXclip(environment, arguments, input); }
  // The typing expander's last result line, once it holds `expected`.
  std::string lastExpansion(const QString& expected) {
    const QString status = app->waitFor(QStringLiteral("expander status"),
                                        [&](const QString& reply) { return reply.contains(expected); });
    return status.section(QStringLiteral("lastExpansion: "), 1).toStdString();
  }
  // The newest entry's line of the history, once one whose line contains `expected` is there.
  QString newestOnce(const QString& expected) {
    return app->waitFor(QStringLiteral("clipboard list 1"), [&](const QString& reply) { return reply.contains(expected); }, 20000)
        .section(u'\n', 1);
  }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<ControlClient> app;
  QProcessEnvironment environment;
  QProcess owner;
  QByteArray said;
};
}  // namespace

// A program holds the clipboard and never answers a request for it, taking it again every 600 ms
// as a program that copies over and over does. The control channel answers throughout: the owner
// is asked off the main thread, each of its copies once at most (one that did not answer is not
// asked again, and a copy another has followed before its turn is not asked at all); another
// program's copy after it is recorded as usual.
TEST_F(ClipboardOwnerTest, AnOwnerThatNeverAnswersHoldsNothingUp) {
  const QString empty = QStringLiteral("count: 0  visible: 0  maxItems: 500  maxAgeDays: 30  maxBytes: 268435456");
  ASSERT_EQ(app->send(QStringLiteral("clipboard list 0")), empty);
  startOwner({QStringLiteral("never answered"), QStringLiteral("--silent"), QStringLiteral("--retake"), QStringLiteral("1000")});
  // From the moment the program waits for the owner, through a dozen of its takes. Each command's
  // round trip is placed among what the owner says: the read waits seconds for an answer, over
  // more than two takes a second apart, so one that begins after a request the owner leaves
  // unanswered and ends before the second take after it was served while the program's read
  // waited.
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return requests(lines) > 0; })) << said.toStdString();
  struct RoundTrip {
    qsizetype saidBefore, saidAfter;
  };
  QList<RoundTrip> roundTrips;
  QStringList lines;
  while ((lines = ownerLines()).count(QStringLiteral("took")) < 12) {
    const qsizetype before = lines.size();
    const QString reply = app->send(QStringLiteral("clipboard list 0"));
    roundTrips << RoundTrip{before, ownerLines().size()};
    ASSERT_EQ(reply.toStdString(), empty.toStdString());
  }
  int waits = 0, servedWhileWaiting = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith(u"asked ")) continue;
    const qsizetype firstTake = lines.indexOf(QStringLiteral("took"), i + 1);
    const qsizetype nextTake = firstTake < 0 ? -1 : lines.indexOf(QStringLiteral("took"), firstTake + 1);
    if (nextTake < 0) break;
    ++waits;
    if (std::any_of(roundTrips.begin(), roundTrips.end(),
                    [&](const RoundTrip& r) { return r.saidBefore > i && r.saidAfter <= nextTake; }))
      ++servedWhileWaiting;
  }
  std::printf("%d unanswered requests followed by two takes, %d with a command served meanwhile; %lld commands, %lld takes\n",
              waits, servedWhileWaiting, qlonglong(roundTrips.size()), qlonglong(lines.count(QStringLiteral("took"))));
  // A program that waited for the owner where it answers commands would serve none until it gave up.
  EXPECT_GT(waits, 0);
  EXPECT_EQ(servedWhileWaiting, waits) << lines.join(u' ').toStdString();
  EXPECT_LE(requests(lines), lines.count(QStringLiteral("took")))
      << "a copy of an owner that did not answer is not asked again: " << lines.join(u' ').toStdString();

  owner.closeWriteChannel();
  ASSERT_TRUE(owner.waitForFinished(5000));
  xclip({}, "an ordinary copy");
  EXPECT_EQ(newestOnce(QStringLiteral("an ordinary copy")).toStdString(), "[0] text  pin=no  sha=-  an ordinary copy");
  // This program's own copy is taken from memory as it is made: its main thread, which would
  // answer for it, is the one waiting.
  EXPECT_EQ(app->send(QStringLiteral("clipboard put our own")).toStdString(), "put text: our own");
  EXPECT_EQ(app->send(QStringLiteral("clipboard list 1")).section(u'\n', 1).toStdString(), "[0] text  pin=no  sha=-  our own");
}

// While nothing is copied the program asks the clipboard's owner nothing; when the owner takes
// the clipboard again, what it holds is read again.
TEST_F(ClipboardOwnerTest, AnIdleProgramAsksNothing) {
  startOwner({QStringLiteral("served once")});
  EXPECT_EQ(newestOnce(QStringLiteral("served once")).toStdString(), "[0] text  pin=no  sha=-  served once");
  const qsizetype served = requests(ownerLines());
  EXPECT_GE(served, 1);
  QThread::msleep(3000);
  owner.write("take\n");
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.count(QStringLiteral("took")) == 2; }));
  ASSERT_TRUE(waitForOwner([served](const QStringList& lines) { return requests(lines) > served; }));
  const QStringList lines = ownerLines();
  std::printf("requests for one copy: %lld; in the idle seconds after it: %lld\n", qlonglong(served),
              qlonglong(requests(lines.mid(0, lines.indexOf(QStringLiteral("took"), 1))) - served));
  // Every request came right after a take: none in the idle seconds between.
  EXPECT_EQ(requests(lines.mid(0, lines.indexOf(QStringLiteral("took"), 1))), served) << lines.join(u' ').toStdString();
}

// A picture on the clipboard is recorded as a picture whatever else its owner would answer:
// xclip gives its one value for every target it is asked for, so only the targets it offers
// tell what it holds, and the kinds are taken in the history's order (files, text, picture).
TEST_F(ClipboardOwnerTest, EachCopyIsRecordedAsWhatItsOwnerOffers) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("xclipkinds"));
  const QString file = folder + QStringLiteral("/notes.txt");
  TestEnvironment::writeFile(file, "notes");
  struct Case {
    const char* name;
    QStringList arguments;
    QByteArray input;
    QString line;  // the newest entry's line, from its kind on
  } cases[] = {
      {"a picture", {QStringLiteral("-t"), QStringLiteral("image/png")}, *TestImages::seededPNG(7, 4, 3),
       QStringLiteral("image  pin=no  sha=") + ClipboardImages::digest(*TestImages::seededPNG(7, 4, 3)) +
           QStringLiteral("  Image 4\u00D73")},
      {"a file", {QStringLiteral("-t"), QStringLiteral("text/uri-list")}, QUrl::fromLocalFile(file).toEncoded() + "\r\n",
       QStringLiteral("files  pin=no  sha=-  notes.txt")},
      {"a text", {}, "plain words", QStringLiteral("text  pin=no  sha=-  plain words")},
  };
  for (const Case& c : cases) {
    xclip(c.arguments, c.input);
    const QString tail = c.line.section(u' ', -1);
    EXPECT_EQ(newestOnce(tail).section(u' ', 1).toStdString(), c.line.toStdString()) << c.name;
  }
}

// A program holds the clipboard and never answers. Attaching the clipboard to a question asks it
// off the main thread: a command sent while the attach waits is answered first, and the attach
// ends by saying why nothing was attached.
TEST_F(ClipboardOwnerTest, AttachingFromAnOwnerThatNeverAnswersHoldsNothingUp) {
  startOwner({QStringLiteral("never answered"), QStringLiteral("--silent")});
  ASSERT_FALSE(app->send(QStringLiteral("show")).isEmpty());
  const int attach = ControlClient::connectRaw(app->socketPath());
  ASSERT_GE(attach, 0);
  QElapsedTimer clock;
  clock.start();
  const QByteArray command = "chat attach clipboard\n";
  ASSERT_EQ(::write(attach, command.constData(), size_t(command.size())), command.size());
  // The attach is under way once the owner has been asked.
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return requests(lines) > 0; })) << said.toStdString();
  const QString help = app->send(QStringLiteral("help"), 60000);
  const qint64 helpAt = clock.elapsed();
  pollfd waiting{attach, POLLIN, 0};
  const bool attachFirst = ::poll(&waiting, 1, 0) > 0;
  const QByteArray attached = ControlClient::readToEnd(attach, 60000);
  const qint64 attachAt = clock.elapsed();
  ::close(attach);
  std::printf("silent owner: help answered after %lld ms, the attach after %lld ms\n", qlonglong(helpAt),
              qlonglong(attachAt));
  EXPECT_TRUE(help.startsWith(QStringLiteral("commands: "))) << help.toStdString();
  EXPECT_FALSE(attachFirst) << "the attach held the command sent after it";
  EXPECT_EQ(attached.toStdString(), "nothing attached: The program holding the clipboard does not answer.\n");
  EXPECT_EQ(app->send(QStringLiteral("chat state")).section(u'\n', 4, 5).toStdString(),
            "pending: \nstatus: The program holding the clipboard does not answer.");
}

// A program that hangs for a while and then comes back, copying anew every 1.5 s from the same
// window: the copies it makes once it answers again are recorded, though its first ones went
// unanswered.
TEST_F(ClipboardOwnerTest, AnOwnerThatWasSlowOnceIsReadAgainAtItsNextCopy) {
  startOwner({QStringLiteral("copy"), QStringLiteral("--ignore-for"), QStringLiteral("2500"), QStringLiteral("--retake"),
              QStringLiteral("1500"), QStringLiteral("--numbered")});
  // It let a request pass while it hung.
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(u"ignored "); });
  })) << said.toStdString();
  const auto copies = [](const QString& list) {
    const QStringList lines = list.split(u'\n');
    return std::count_if(lines.begin(), lines.end(), [](const QString& line) { return line.contains(QStringLiteral("  copy ")); });
  };
  const QString list =
      app->waitFor(QStringLiteral("clipboard list 10"), [&](const QString& reply) { return copies(reply) >= 2; }, 30000);
  std::printf("copies recorded from an owner that hung for 2.5 s: %lld of its %lld\n", qlonglong(copies(list)),
              qlonglong(ownerLines().count(QStringLiteral("took"))));
  EXPECT_GE(copies(list), 2) << list.toStdString() << "\nowner: " << ownerLines().join(u' ').toStdString();
}

// With a program holding the clipboard that never answers, the other readers of the clipboard say
// so too: a snippet's expansion, and a snippet's shortcut, which types nothing in its place.
TEST_F(ClipboardOwnerTest, EveryReaderOfTheClipboardSaysWhenItsOwnerDoesNotAnswer) {
  const QString added = app->send(QStringLiteral("snippet add Quote|qq|> {clipboard}"));
  ASSERT_TRUE(added.startsWith(QStringLiteral("added "))) << added.toStdString();
  startOwner({QStringLiteral("never answered"), QStringLiteral("--silent")});
  const struct {
    QString command;
    QString reply;
  } cases[] = {
      {QStringLiteral("snippet expand a{clipboard}b"), QStringLiteral("The program holding the clipboard does not answer.")},
      {QStringLiteral("snippet fire ") + added.mid(6),
       QStringLiteral("Quote: not typed, the program holding the clipboard does not answer")},
      {QStringLiteral("chat attach clipboard"),
       QStringLiteral("nothing attached: The program holding the clipboard does not answer.")},
  };
  for (const auto& c : cases) EXPECT_EQ(app->send(c.command, 60000).toStdString(), c.reply.toStdString()) << c.command.toStdString();
  // A launcher row that shows the clipboard waits for it, then shows what could be read: nothing.
  EXPECT_EQ(app->waitFor(QStringLiteral("snippet results qq"), [](const QString& reply) { return reply.startsWith(u"Quote"); })
                .toStdString(),
            "Quote: > || > ");

  // Typed as a trigger, it is left as typed, and the notice on the screen says why.
  app->send(QStringLiteral("expander on"));
  app->send(QStringLiteral("expander feed ;qq"));
  EXPECT_EQ(lastExpansion(QStringLiteral("Quote")), "Quote: not typed, the program holding the clipboard does not answer");
  EXPECT_TRUE(app->send(QStringLiteral("host read")).startsWith(QStringLiteral("hostText: ;qq\n")));
  EXPECT_EQ(app->waitFor(QStringLiteral("drawn notice"), [](const QString& reply) { return reply != u"notice: "; })
                .toStdString(),
            "notice: \u201cQuote\u201d was not typed: the program holding the clipboard does not answer.");
}

// A program holds the clipboard and never answers. A paste into a field of ours goes through the
// program's reader, the settings window's editable model box as every other field (the combo box
// hands its line the keys itself, past the program's watch of the paste keys): it knows that this
// owner let its answer pass, asks it nothing more, and says why nothing was pasted, just under the
// box. In the panel's field, the paste keys say it on the status line.
TEST_F(ClipboardOwnerTest, APasteIntoAFieldThatGotNothingSaysWhy) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is needed";
  startOwner({QStringLiteral("never answered"), QStringLiteral("--silent")});
  // The clipboard history asks the new copy's owner, in vain.
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return requests(lines) > 0; })) << said.toStdString();
  const std::string sentence = "The program holding the clipboard does not answer.";
  const auto xdotool = [this](const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  };

  // The model box of the settings window, with the keyboard's focus.
  app->send(QStringLiteral("assistant apiKey"));
  ASSERT_FALSE(app->send(QStringLiteral("settings openrouter state")).startsWith(QStringLiteral("the OpenRouter rows")));
  QString focused;
  for (int i = 0; i < 40 && !focused.startsWith(u"popup '"); ++i) {
    focused = app->send(QStringLiteral("settings focus next"));
    if (focused.startsWith(u"popup 'OpenRouter")) focused.clear();  // the assistant's chooser
  }
  ASSERT_TRUE(focused.startsWith(u"popup '")) << focused.toStdString();
  const QString title = app->send(QStringLiteral("settings snapshot")).section(QStringLiteral("\ntitle: "), 1).section(u'\n', 0, 0);
  const QString window = TestEnvironment::waitForWindow(environment, title, 15000);
  ASSERT_FALSE(window.isEmpty()) << title.toStdString();
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
  // The history's own question may still be waiting for its time to run out, and a reader that
  // came before then would rightly ask again: a reading of our own that ends first settles that
  // this owner let its answer pass.
  ASSERT_EQ(app->send(QStringLiteral("snippet expand {clipboard}"), 60000).toStdString(), sentence);
  const qsizetype asked = requests(ownerLines());
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
  EXPECT_EQ(app->waitFor(QStringLiteral("drawn notice"), [](const QString& reply) { return reply != u"notice: "; })
                .toStdString(),
            "notice: " + sentence);
  EXPECT_EQ(requests(ownerLines()), asked) << "the toolkit asked the owner itself: " << said.toStdString();
  app->send(QStringLiteral("settings close"));

  // The panel's field, by both paste keys.
  const auto status = [](const QString& snapshot) {
    for (const QString& line : snapshot.split(u'\n'))
      if (line.startsWith(u"status: ")) return line.mid(8);
    return QString();
  };
  for (const char* keys : {"ctrl+v", "shift+Insert"}) {
    SCOPED_TRACE(keys);
    app->send(QStringLiteral("hide"));
    ASSERT_EQ(status(app->send(QStringLiteral("show"))), QString());
    const QString panel = TestEnvironment::waitForWindow(environment, QStringLiteral("Brevane"), 15000);
    ASSERT_FALSE(panel.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), panel});
    xdotool({QStringLiteral("key"), QString::fromLatin1(keys)});
    EXPECT_EQ(status(app->waitFor(QStringLiteral("snapshot"), [&](const QString& reply) { return !status(reply).isEmpty(); }))
                  .toStdString(),
              "'" + sentence + "'");
  }
}

// A program that takes 0.7 s to hand over the clipboard, attached to a question just before
// Return: the question waits for it and goes with it, and the next question goes alone. Attached
// just before the conversation is left, it goes with no later question.
TEST_F(ClipboardOwnerTest, AClipboardAttachmentGoesWithTheQuestionItWasChosenFor) {
  startOwner({QStringLiteral("slow words"), QStringLiteral("--delay"), QStringLiteral("700")});
  // The history has read the copy: what the owner is asked from now on, the attachment asks.
  ASSERT_EQ(newestOnce(QStringLiteral("slow words")).toStdString(), "[0] text  pin=no  sha=-  slow words");
  app->send(QStringLiteral("fake-assistant on"));
  app->send(QStringLiteral("show"));
  const auto lineOf = [](const QString& text, const QString& start) {
    for (const QString& line : text.split(u'\n'))
      if (line.startsWith(start)) return line;
    return QString();
  };
  const auto answered = [&] {
    return app->waitFor(QStringLiteral("chat state"), [](const QString& s) { return s.contains(QStringLiteral("\nthinking: false")); });
  };
  // Chooses the clipboard, and once its owner has been asked (before it answers) presses `key`.
  const auto attachThen = [&](const QString& key) {
    const qsizetype asked = requests(ownerLines());
    const int attach = ControlClient::connectRaw(app->socketPath());
    EXPECT_GE(attach, 0);
    const QByteArray command = "chat attach clipboard\n";
    EXPECT_EQ(::write(attach, command.constData(), size_t(command.size())), command.size());
    EXPECT_TRUE(waitForOwner([&](const QStringList& lines) { return requests(lines) > asked; }));
    EXPECT_EQ(app->send(QStringLiteral("key ") + key), QStringLiteral("ok"));
    const QByteArray reply = ControlClient::readToEnd(attach, 60000);
    ::close(attach);
    return reply;
  };

  app->send(QStringLiteral("type ?what do these words say"));
  ASSERT_FALSE(app->rowsOnceShown(QStringLiteral("Ask ")).isEmpty());
  attachThen(QStringLiteral("return"));
  QString state = answered();
  EXPECT_EQ(lineOf(state, QStringLiteral("turn[0] attachments: ")).toStdString(),
            "turn[0] attachments: Clipboard (clipboard, 10 characters)");
  EXPECT_EQ(lineOf(state, QStringLiteral("pending: ")).toStdString(), "pending: ");
  EXPECT_TRUE(app->send(QStringLiteral("fake-assistant last")).contains(QStringLiteral("--- Clipboard contents ---\nslow words\n")));
  app->send(QStringLiteral("type and then?"));
  app->send(QStringLiteral("key return"));
  state = answered();
  EXPECT_TRUE(state.contains(QStringLiteral("\nturn[0] attachments: ")));
  EXPECT_FALSE(state.contains(QStringLiteral("\nturn[1] attachments: "))) << state.toStdString();

  attachThen(QStringLiteral("escape"));
  EXPECT_EQ(lineOf(app->send(QStringLiteral("chat state")), QStringLiteral("pending: ")).toStdString(), "pending: ");
  app->send(QStringLiteral("type ?one more question"));
  ASSERT_FALSE(app->rowsOnceShown(QStringLiteral("Ask ")).isEmpty());
  app->send(QStringLiteral("key return"));
  state = answered();
  EXPECT_FALSE(state.contains(QStringLiteral("attachments: "))) << state.toStdString();
}

namespace {
// What the clipboard holds in one of its types, byte for byte.
QByteArray clipboardBytes(const QProcessEnvironment& environment, const QString& type) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                       QStringLiteral("-t"), type});
  tool.waitForFinished(10000);
  return tool.readAllStandardOutput();
}
}  // namespace

// The paste rehearsal borrows the clipboard from another program and puts every form of it back,
// each whole: a passage as text, HTML and a picture; a text in two forms of 3,000,000 bytes, each
// handed over in pieces of 256 KiB as xclip hands a large copy over.
TEST_F(ClipboardOwnerTest, APasteGivesBackEveryFormOfWhatTheClipboardHeld) {
  const QString large(3000000, u'x');
  const struct {
    const char* name;
    QString owner;
    QStringList arguments;
    QStringList types;
    // What the owner says once the history has read its copy, so that nothing else asks it then.
    QString historyDone;
  } cases[] = {
      {"a passage with a picture", QStringLiteral(BREVANE_CLIPBOARD_OWNER),
       {QStringLiteral("held words"), QStringLiteral("--html"), QStringLiteral("--png")},
       {QStringLiteral("UTF8_STRING"), QStringLiteral("text/html"), QStringLiteral("image/png")}, QString()},
      {"two large forms in pieces", QStringLiteral(BREVANE_X_CLIPBOARD_OWNER),
       {QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"), QStringLiteral("--forms"),
        QStringLiteral("1"), QStringLiteral("--incr"), QStringLiteral("262144")},
       {QStringLiteral("UTF8_STRING"), QStringLiteral("text/x-form-1")}, QStringLiteral("finished UTF8_STRING 3000000")},
  };
  app->send(QStringLiteral("workapp target-host"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    owner.setProcessEnvironment(environment);
    owner.start(c.owner, c.arguments);
    ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"ready") || lines.contains(u"took"); }));
    if (!c.historyDone.isEmpty()) {
      ASSERT_TRUE(waitForOwner([&](const QStringList& lines) { return lines.contains(c.historyDone); })) << said.toStdString();
    }
    QList<QByteArray> before;
    for (const QString& type : c.types) before << clipboardBytes(environment, type);
    ASSERT_FALSE(before.first().isEmpty());

    app->send(QStringLiteral("host set hello world"));
    app->send(QStringLiteral("host select 6 5"));
    EXPECT_EQ(app->send(QStringLiteral("workapp paste-rehearsal borrowed words")).toStdString(),
              "replaced by pasting, and the clipboard was put back");
    EXPECT_TRUE(app->send(QStringLiteral("host read")).startsWith(QStringLiteral("hostText: hello borrowed words\n")));
    // The program that copied has gone: what the clipboard holds now is what was put back.
    owner.closeWriteChannel();
    owner.kill();
    owner.waitForFinished(5000);
    for (qsizetype i = 0; i < c.types.size(); ++i) {
      const QByteArray after = clipboardBytes(environment, c.types[i]);
      EXPECT_EQ(after.size(), before[i].size()) << c.types[i].toStdString();
      EXPECT_TRUE(after == before[i]) << c.types[i].toStdString();
    }
  }
}

// A paste whose save of the clipboard is not whole (its owner does not answer, stalls in the
// middle of a transfer, holds more than a save keeps, or hands its forms over too slowly for the
// save's two seconds) never takes the clipboard from its owner: the text is typed instead, and the
// owner keeps the clipboard. The save asks a slow owner only what fits in its time.
TEST_F(ClipboardOwnerTest, APasteNeverTakesAClipboardItCouldNotSaveWhole) {
  const QString typed = QStringLiteral(
      "replaced by typing, since what the clipboard held could not all be saved, and the clipboard was left as it was");
  const auto saying = [](const QString& line) { return [line](const QStringList& lines) { return lines.contains(line); }; };
  const struct {
    const char* name;
    QStringList arguments;
    // What the owner says once the history has asked it what it holds.
    std::function<bool(const QStringList&)> historyAsked;
  } cases[] = {
      {"an owner that never answers", {QStringLiteral("kept words"), QStringLiteral("--silent")},
       saying(QStringLiteral("asked TARGETS"))},
      {"a transfer that stalls",
       {QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"), QStringLiteral("--incr"),
        QStringLiteral("262144"), QStringLiteral("--stall-after"), QStringLiteral("3")},
       saying(QStringLiteral("asked UTF8_STRING"))},
      {"more than a save keeps",
       {QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"), QStringLiteral("--incr"),
        QStringLiteral("262144"), QStringLiteral("--announce"), QStringLiteral("300000000")},
       saying(QStringLiteral("finished UTF8_STRING 3000000"))},
      {"twenty forms, each after 1.9 s",
       {QStringLiteral("slow forms"), QStringLiteral("--forms"), QStringLiteral("19"), QStringLiteral("--value-delay"),
        QStringLiteral("1900")},
       saying(QStringLiteral("asked UTF8_STRING"))},
  };
  app->send(QStringLiteral("workapp target-host"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    startOwner(c.arguments);
    ASSERT_TRUE(waitForOwner(c.historyAsked)) << said.toStdString();
    // The history has read what it could (a copy it records is in its list).
    if (c.arguments.contains(QStringLiteral("--value-delay"))) newestOnce(QStringLiteral("slow forms"));
    const qsizetype asked = requests(ownerLines());

    app->send(QStringLiteral("host set hello world"));
    app->send(QStringLiteral("host select 6 5"));
    EXPECT_EQ(app->send(QStringLiteral("workapp paste-rehearsal borrowed words"), 120000).toStdString(), typed.toStdString());
    EXPECT_TRUE(app->send(QStringLiteral("host read")).startsWith(QStringLiteral("hostText: hello borrowed words\n")));
    const QStringList lines = ownerLines();
    const qsizetype askedBySave = requests(lines) - asked;
    std::printf("%s: the save asked the owner %lld times\n", c.name, qlonglong(askedBySave));
    // TARGETS and the two forms that its two seconds reach, at most (not the owner's twenty).
    EXPECT_LE(askedBySave, 3) << lines.join(u' ').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("lost"))) << "the owner keeps the clipboard: " << lines.join(u' ').toStdString();

    owner.closeWriteChannel();
    TestEnvironment::stop({&owner});
  }
}

// Another program copies a text larger than the history keeps, handed over in pieces as xclip
// hands it: one transfer at a time, each piece waited for without end. The history refuses it and
// still takes the transfer to its end, so the next program that pastes gets every byte.
TEST_F(ClipboardOwnerTest, ACopyTooLargeToRecordIsStillPastedWholeElsewhere) {
  startOwner({QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"), QStringLiteral("--incr"),
              QStringLiteral("1048576")});
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"asked UTF8_STRING"); })) << said.toStdString();
  EXPECT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"finished UTF8_STRING 3000000"); }))
      << said.toStdString();
  const QByteArray pasted = clipboardBytes(environment, QStringLiteral("UTF8_STRING"));
  EXPECT_EQ(pasted.size(), 3000000);
  EXPECT_TRUE(pasted.startsWith("abcdefghijklmnopqrstuvwxyzabc"));
  EXPECT_EQ(app->send(QStringLiteral("clipboard list 0")).section(QStringLiteral("  "), 0, 0).toStdString(), "count: 0");
}

// An owner that answers every request after 1.5 s, as the clipboard bridge of a virtual machine
// or a remote desktop does: each of its copies is recorded, each ownership asked once.
TEST_F(ClipboardOwnerTest, EveryCopyOfAnOwnerThatAnswersSlowlyIsRecorded) {
  startOwner({QStringLiteral("bridged"), QStringLiteral("--delay"), QStringLiteral("1500"), QStringLiteral("--numbered")});
  int recorded = 0;
  for (int copy = 1; copy <= 5; ++copy) {
    if (copy > 1) {
      owner.write("take\n");
      ASSERT_TRUE(waitForOwner([copy](const QStringList& lines) { return lines.count(QStringLiteral("took")) == copy; }));
    }
    const QString expected = QStringLiteral("bridged %1").arg(copy);
    if (!newestOnce(expected).endsWith(expected)) break;
    ++recorded;
  }
  std::printf("copies recorded of an owner that answers after 1.5 s: %d of 5\n", recorded);
  EXPECT_EQ(recorded, 5);
  EXPECT_EQ(ownerLines().count(QStringLiteral("asked TARGETS")), 5) << said.toStdString();
}

// A paste's save of the clipboard that stops taking a transfer its two seconds do not cover leaves
// the rest of it to be taken after the save has answered: the owner, stalled in the middle, still
// has its transfer taken to its end once it goes on, and so can serve the next program. The save
// asks it only what it offers and the text.
TEST_F(ClipboardOwnerTest, APastesSaveLeavesTheTransferItStoppedTakingToGoOnAfterIt) {
  const QString typed = QStringLiteral(
      "replaced by typing, since what the clipboard held could not all be saved, and the clipboard was left as it was");
  const auto finished = [](int count) {
    return [count](const QStringList& lines) { return lines.count(QStringLiteral("finished UTF8_STRING 3000000")) == count; };
  };
  startOwner({QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"), QStringLiteral("--incr"),
              QStringLiteral("262144"), QStringLiteral("--stall-after"), QStringLiteral("3")});
  // The history's own reading stalls too: it is let go on, and taken to its end.
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"stalled UTF8_STRING"); })) << said.toStdString();
  owner.write("resume\n");
  ASSERT_TRUE(waitForOwner(finished(1))) << said.toStdString();

  app->send(QStringLiteral("workapp target-host"));
  app->send(QStringLiteral("host set hello world"));
  app->send(QStringLiteral("host select 6 5"));
  const qsizetype asked = requests(ownerLines());
  EXPECT_EQ(app->send(QStringLiteral("workapp paste-rehearsal borrowed words"), 120000).toStdString(), typed.toStdString());
  QStringList lines = ownerLines();
  std::printf("the save asked the stalling owner %lld times\n", qlonglong(requests(lines) - asked));
  EXPECT_LE(requests(lines) - asked, 2) << lines.join(u' ').toStdString();
  // The save answered while the owner held its transfer back, and left it open for it.
  EXPECT_EQ(lines.count(QStringLiteral("stalled UTF8_STRING")), 2) << lines.join(u' ').toStdString();
  EXPECT_FALSE(lines.contains(QStringLiteral("abandoned UTF8_STRING 786432"))) << lines.join(u' ').toStdString();
  owner.write("resume\n");
  EXPECT_TRUE(waitForOwner(finished(2))) << said.toStdString();
  EXPECT_FALSE(ownerLines().contains(u"lost")) << "the owner keeps the clipboard";
}

// A reading that waits for its owner holds up no other: a paste's save asked while another
// reading takes a slow transfer (a snippet's {clipboard}) answers before that one does.
TEST_F(ClipboardOwnerTest, APastesSaveIsNotQueuedBehindAnotherReading) {
  // Concealed, so that the history asks it only what it offers and leaves its text alone.
  startOwner({QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("600000"), QStringLiteral("--incr"),
              QStringLiteral("131072"), QStringLiteral("--piece-delay"), QStringLiteral("1500"), QStringLiteral("--conceal")});
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"asked TARGETS"); })) << said.toStdString();
  app->send(QStringLiteral("workapp target-host"));
  app->send(QStringLiteral("host set hello world"));
  app->send(QStringLiteral("host select 6 5"));
  const int expand = ControlClient::connectRaw(app->socketPath());
  ASSERT_GE(expand, 0);
  const QByteArray command = "snippet expand a{clipboard}b\n";
  ASSERT_EQ(::write(expand, command.constData(), size_t(command.size())), command.size());
  // The expansion's transfer is under way.
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"sent UTF8_STRING 131072"); }))
      << said.toStdString();
  const QString pasted = app->send(QStringLiteral("workapp paste-rehearsal borrowed words"), 120000);
  pollfd waiting{expand, POLLIN, 0};
  const bool expandedFirst = ::poll(&waiting, 1, 0) > 0;
  const QByteArray expanded = ControlClient::readToEnd(expand, 60000);
  ::close(expand);
  EXPECT_TRUE(pasted.startsWith(QStringLiteral("replaced by typing"))) << pasted.toStdString();
  EXPECT_FALSE(expandedFirst) << "the paste's save waited for the expansion's reading";
  QByteArray letters(600000, 'a');
  for (qsizetype k = 0; k < letters.size(); ++k) letters[k] = char('a' + k % 26);
  EXPECT_TRUE(expanded == "cursor: none\ntext: a" + letters + "b\n") << expanded.left(40).toStdString();
}

// Attaching the clipboard waits two seconds at most for its owner, and says why nothing came. An
// owner that would send for ever gives the attachment the first part of its text, and no more of it
// passes through the program than the attachment keeps; one that sends too slowly is said to.
TEST_F(ClipboardOwnerTest, AttachingTheClipboardKeepsToItsTwoSecondsAndSaysWhyNothingCame) {
  const struct {
    const char* name;
    QStringList arguments;
    QString reply;
  } cases[] = {
      {"an owner that sends for ever",
       {QStringLiteral("--incr"), QStringLiteral("65536"), QStringLiteral("--endless")},
       QStringLiteral("pending: Clipboard (clipboard, 60000 characters, first part only)")},
      {"an owner that sends slowly",
       {QStringLiteral("--incr"), QStringLiteral("262144"), QStringLiteral("--piece-delay"), QStringLiteral("800")},
       QStringLiteral("nothing attached: The program holding the clipboard was still sending it after 2 seconds.")},
  };
  ASSERT_FALSE(app->send(QStringLiteral("show")).isEmpty());
  const qint64 pid = app->process().processId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    startOwner(QStringList{QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("3000000"),
                           QStringLiteral("--conceal")} +
               c.arguments);
    ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"asked TARGETS"); })) << said.toStdString();
    const qsizetype asked = requests(ownerLines());
    const qint64 before = peakKilobytes(pid);
    const QString reply = app->send(QStringLiteral("chat attach clipboard"), 60000);
    const qint64 grown = peakKilobytes(pid) - before;
    std::printf("%s: %s; the attachment asked %lld times, the peak memory grew %lld kB\n", c.name, qPrintable(reply),
                qlonglong(requests(ownerLines()) - asked), qlonglong(grown));
    EXPECT_EQ(reply.toStdString(), c.reply.toStdString());
    EXPECT_LE(requests(ownerLines()) - asked, 2) << said.toStdString();
    EXPECT_LT(grown, 24 * 1024 * TestEnvironment::kMemoryOverhead);
    app->send(QStringLiteral("chat detach 0"));
    owner.closeWriteChannel();
    TestEnvironment::stop({&owner});
  }
}

// A program that is busy for a moment lets the history's request pass; another program copies
// every 1.5 s from then on. The history gives up on the busy one the moment the next copy is
// there, so each of the other program's copies is recorded.
TEST_F(ClipboardOwnerTest, CopiesMadeWhileTheHistoryWaitsForABusyOwnerAreRecorded) {
  startOwner({QStringLiteral("busy"), QStringLiteral("--ignore-for"), QStringLiteral("4000")});
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"ignored TARGETS"); })) << said.toStdString();
  QProcess copier;
  copier.setProcessEnvironment(environment);
  copier.start(QStringLiteral(BREVANE_X_CLIPBOARD_OWNER),
               {QStringLiteral("copy"), QStringLiteral("--retake"), QStringLiteral("1500"), QStringLiteral("--numbered")});
  ASSERT_TRUE(copier.waitForStarted(5000));
  const QString list = app->waitFor(QStringLiteral("clipboard list 10"),
                                    [](const QString& reply) { return reply.contains(QStringLiteral("  copy 4")); }, 30000);
  int recorded = 0;
  for (int copy = 1; copy <= 4; ++copy) recorded += list.contains(QStringLiteral("  copy %1\n").arg(copy)) ||
                                                    list.endsWith(QStringLiteral("  copy %1").arg(copy));
  std::printf("copies recorded of the four made after the busy owner: %d\n", recorded);
  EXPECT_EQ(recorded, 4) << list.toStdString();
  copier.closeWriteChannel();
  TestEnvironment::stop({&copier});
}

// A program hands its copy over slowly, a piece a second. Another program's copy made meanwhile
// is recorded at once, not after the slow one's transfer, which is still taken to its end.
TEST_F(ClipboardOwnerTest, AnOwnerThatSendsSlowlyBlindsTheHistoryToNoLaterCopy) {
  startOwner({QStringLiteral("-"), QStringLiteral("--bytes"), QStringLiteral("600000"), QStringLiteral("--incr"),
              QStringLiteral("65536"), QStringLiteral("--piece-delay"), QStringLiteral("1000")});
  ASSERT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"sent UTF8_STRING 65536"); }))
      << said.toStdString();
  xclip({}, "copied meanwhile");
  EXPECT_EQ(newestOnce(QStringLiteral("copied meanwhile")).toStdString(), "[0] text  pin=no  sha=-  copied meanwhile");
  const QStringList lines = ownerLines();
  const qsizetype pieces = std::count_if(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(u"sent "); });
  std::printf("pieces the slow owner had sent when the next copy was recorded: %lld of 10\n", qlonglong(pieces));
  EXPECT_LE(pieces, 3) << lines.join(u' ').toStdString();
  EXPECT_TRUE(waitForOwner([](const QStringList& lines) { return lines.contains(u"finished UTF8_STRING 600000"); }, 30000))
      << said.toStdString();
}
