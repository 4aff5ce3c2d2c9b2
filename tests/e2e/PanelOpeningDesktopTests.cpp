// The real program on a private X server with openbox, watched from outside as the main shortcut
// opens its panel: the X server's record of every client's requests says when the panel was
// mapped and which parts of the screen were read, and a stand-in for the accessibility bus on a
// private session bus says what the panel's window looked like when the opening asked it a
// question. Nothing of the program's own reports is used.
#include <gtest/gtest.h>
#include <xcb/record.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/PrivateBus.h"
#include "support/RequestRecord.h"
#include "support/TestEnvironment.h"

namespace {
constexpr uint8_t kMapWindow = RequestRecord::kMapWindow, kConfigureWindow = RequestRecord::kConfigureWindow,
                  kGetImage = RequestRecord::kGetImage, kShmGetImage = RequestRecord::kShmGetImage;

// The accessibility bus launcher as the program finds it on the session bus: it gives the bus's
// address (this same bus) and says that accessibility is off. Each question about its status
// notes whether the panel's window was on screen as it came in.
class StandInAccessibility {
 public:
  StandInAccessibility(const QString& busAddress, const QString& display)
      : object_(std::make_unique<Object>(busAddress, display)),
        connectionName_(QStringLiteral("stand-in-a11y-") + QUuid::createUuid().toString(QUuid::Id128)) {
    thread_.start();
    object_->moveToThread(&thread_);
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connectionName_);
    serving_ = connection.isConnected() &&
               connection.registerVirtualObject(QStringLiteral("/org/a11y/bus"), object_.get(),
                                                QDBusConnection::SingleNode) &&
               connection.registerService(QStringLiteral("org.a11y.Bus"));
  }
  ~StandInAccessibility() {
    QDBusConnection::disconnectFromBus(connectionName_);
    thread_.quit();
    thread_.wait();
  }

  bool serving() const { return serving_; }
  // From now on, questions note whether this window is viewable; earlier ones are forgotten.
  void watch(uint32_t window) {
    std::lock_guard guard(object_->lock);
    object_->window = window;
    object_->asked.clear();
  }
  // For each question since `watch`: whether the window was on screen when it came.
  std::vector<bool> questions() const {
    std::lock_guard guard(object_->lock);
    return object_->asked;
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    Object(const QString& address, const QString& display)
        : address_(address), x_(xcb_connect(display.toLatin1().constData(), nullptr)) {}
    ~Object() override { xcb_disconnect(x_); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      QDBusMessage reply;
      if (message.interface() == u"org.a11y.Bus" && message.member() == u"GetAddress") {
        reply = message.createReply(address_);
      } else if (message.interface() == u"org.freedesktop.DBus.Properties" && message.member() == u"Get") {
        note();
        reply = message.createReply(QVariant::fromValue(QDBusVariant(false)));
      } else if (message.interface() == u"org.freedesktop.DBus.Properties" && message.member() == u"GetAll") {
        note();
        reply = message.createReply(QVariantMap{{QStringLiteral("IsEnabled"), false},
                                                {QStringLiteral("ScreenReaderEnabled"), false}});
      } else {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member());
      }
      connection.send(reply);
      return true;
    }

    std::mutex lock;
    uint32_t window = 0;
    std::vector<bool> asked;

   private:
    void note() {
      std::lock_guard guard(lock);
      if (!window) return;
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr);
      asked.push_back(attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
      std::free(attributes);
    }

    QString address_;
    xcb_connection_t* x_;
  };

  std::unique_ptr<Object> object_;
  QThread thread_;
  QString connectionName_;
  bool serving_ = false;
};

class PanelOpeningDesktopTest : public OpenboxDesktopTest {
 protected:
  void TearDown() override {
    TestEnvironment::stop({&program});
    OpenboxDesktopTest::TearDown();
  }

  static bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      if (done()) return true;
      QThread::msleep(50);
    }
    return false;
  }

  QString panel() { return TestEnvironment::visibleWindow(environment, QStringLiteral("Brevane"), 400); }

  struct Panel {
    QString id;
    int x = -1, width = 0, height = 0;
  };
  Panel geometry(const QString& id) {
    Panel found{id};
    for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(u'\n')) {
      if (line.startsWith(u"X=")) found.x = line.mid(2).toInt();
      if (line.startsWith(u"WIDTH=")) found.width = line.mid(6).toInt();
      if (line.startsWith(u"HEIGHT=")) found.height = line.mid(7).toInt();
    }
    return found;
  }

  // The program started as a user starts it, on the given session bus (or none), opened once by
  // its shortcut, once it holds it, and hidden again: the panel as the next opening maps it. An
  // empty id when it never opened.
  Panel openedOnceAndHidden(const QString& busAddress) {
    if (!startProgram(program, QStringLiteral("opening"), busAddress) ||
        !TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 400))
      return {};
    const QString id = panel();
    if (id.isEmpty()) return {};
    const Panel found = geometry(id);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    if (!waitUntil([&] { return panel().isEmpty(); })) return {};
    QThread::msleep(500);
    return found;
  }

  QProcess program;
};
}  // namespace

TEST_F(PanelOpeningDesktopTest, ThePanelMapsBeforeTheOpeningReadsMoreThanItsStripOfScreenOrAsksTheSessionBus) {
  if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  StandInAccessibility accessibility(bus.address(), server->display());
  ASSERT_TRUE(accessibility.serving());
  RequestRecord record(server->display());
  if (!record.recording()) GTEST_SKIP() << "the X server records no requests (RECORD)";
  if (!record.shmMajor()) GTEST_SKIP() << "the X server offers no shared memory (MIT-SHM)";

  const Panel opened = openedOnceAndHidden(bus.address());
  ASSERT_GE(opened.x, 0) << "the shortcut never opened the panel";
  const int panelX = opened.x, panelWidth = opened.width;

  // The opening watched.
  const uint32_t window = opened.id.toUInt();
  record.clear();
  accessibility.watch(window);
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
  ASSERT_TRUE(waitUntil([&] { return !panel().isEmpty(); })) << "the shortcut opened no panel";
  // Every opening asks whether accessibility is on (to read the front application's menus).
  ASSERT_TRUE(waitUntil([&] { return !accessibility.questions().empty(); }))
      << "the opening asked the accessibility bus nothing";
  for (const bool onScreen : accessibility.questions())
    EXPECT_TRUE(onScreen) << "a question on the session bus came before the panel was on screen";

  // The screen beside the panel's strip is read too, for a drag across it: once all of it has
  // been, the record holds the whole opening.
  const int screenWidth = 1280;
  auto covered = [&](const std::vector<RequestRecord::Request>& requests) {
    std::vector<bool> read(screenWidth, false);
    for (const auto& r : requests)
      if (r.major == record.shmMajor() && r.minor == kShmGetImage)
        for (int x = std::max(0, r.x); x < std::min(screenWidth, r.x + r.width); ++x) read[size_t(x)] = true;
    return std::all_of(read.begin(), read.end(), [](bool b) { return b; });
  };
  std::vector<RequestRecord::Request> requests;
  EXPECT_TRUE(waitUntil([&] { return covered(requests = record.requests()); }))
      << "the screen beside the panel was never read";

  bool mapped = false;
  for (const RequestRecord::Request& r : requests) {
    EXPECT_NE(r.major, kGetImage) << "pixels streamed over the X socket (" << r.width << " wide) instead of shared memory";
    if (r.major == kMapWindow && r.window == window) mapped = true;
    if (mapped || r.major != record.shmMajor()) continue;
    // Before the map, only the panel's strip of screen: its columns with room for the blur.
    EXPECT_LE(r.x, panelX);
    EXPECT_GE(r.x + r.width, panelX + panelWidth);
    EXPECT_LE(r.width, panelWidth + 2 * 104) << "read before the panel was mapped: " << r.x << " +" << r.width;
  }
  EXPECT_TRUE(mapped) << "the panel's map request was not seen";
}

// A window that the window manager is asked to resize just after it mapped it is drawn twice: the
// first frame, at the size it was mapped at, is replaced before anyone could read it.
TEST_F(PanelOpeningDesktopTest, ThePanelIsMappedAtTheSizeItIsDrawnAt) {
  RequestRecord record(server->display());
  if (!record.recording()) GTEST_SKIP() << "the X server records no requests (RECORD)";
  const Panel opened = openedOnceAndHidden(QString());
  ASSERT_FALSE(opened.id.isEmpty()) << "the shortcut never opened the panel";
  const uint32_t window = opened.id.toUInt();

  record.clear();
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
  ASSERT_TRUE(waitUntil([&] { return !panel().isEmpty(); })) << "the shortcut opened no panel";
  // Whatever the opening itself changes has long reached the server by now.
  QThread::msleep(1500);
  const Panel shown = geometry(opened.id);
  ASSERT_GT(shown.height, 0);

  // The height the window had when it was mapped: as the last opening left it, unless this one
  // set another before the map.
  int heightAtMap = opened.height;
  bool mapped = false;
  for (const RequestRecord::Request& r : record.requests()) {
    if (r.window != window) continue;
    if (r.major == kMapWindow) mapped = true;
    if (r.major != kConfigureWindow || r.height < 0) continue;
    if (!mapped) heightAtMap = r.height;
    else EXPECT_EQ(r.height, heightAtMap) << "the panel was mapped " << heightAtMap << " high and then resized";
  }
  EXPECT_TRUE(mapped) << "the panel's map request was not seen";
  EXPECT_EQ(shown.height, heightAtMap);
}

// A word typed right after the main shortcut, at the keyboard tool's full speed or 12 ms a key,
// goes whole and in order into the panel's field, and none of it to the terminal that had the
// keyboard when the shortcut was pressed: the keys that come before the panel has the keyboard
// are kept for it.
TEST_F(PanelOpeningDesktopTest, KeysTypedRightAfterTheShortcutAllGoToThePanel) {
  if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
    GTEST_SKIP() << "xterm and xclip are needed";
  // The program started, and holding its shortcut, before anything can type into the terminal.
  ASSERT_TRUE(startProgram(program, QStringLiteral("typing")));
  ASSERT_TRUE(TestEnvironment::pressUntilShown(environment, QStringLiteral("ctrl+alt+b"), QStringLiteral("Brevane"), 400));
  // Escape, pressed again only when the panel is still there long after: a press that came once
  // it had gone would reach the terminal.
  const auto closePanel = [&] {
    for (int press = 0; press < 4; ++press) {
      if (panel().isEmpty()) return true;
      xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
      if (waitUntil([&] { return panel().isEmpty(); }, 5000)) return true;
    }
    return false;
  };
  ASSERT_TRUE(closePanel());
  // A terminal in front that writes every key reaching it to a file, as it comes.
  const QString typed = TestEnvironment::makeFolder(QStringLiteral("typedbehind")) + QStringLiteral("/typed");
  QProcess terminal;
  terminal.setProcessEnvironment(environment);
  terminal.start(QStringLiteral("xterm"), {QStringLiteral("-title"), QStringLiteral("behind"), QStringLiteral("-e"),
                                           QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("stty raw -echo; exec cat > '%1'").arg(typed)});
  const QString behind = TestEnvironment::waitForWindow(environment, QStringLiteral("behind"), 20000);
  ASSERT_FALSE(behind.isEmpty()) << "the terminal never showed";
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(typed); }));
  const auto clipboard = [&] {
    return TestEnvironment::run(environment, QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  };
  // The field's text, copied out of it as a user copies it.
  const auto field = [&] {
    QString text;
    for (int attempt = 0; attempt < 10 && text.isEmpty(); ++attempt) {
      xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
      QThread::msleep(200);
      text = clipboard();
      if (text == u"-") text.clear();
    }
    return text;
  };

  const struct {
    const char* delay;
    QString word;
  } runs[] = {
      {"0", QStringLiteral("quickword")}, {"0", QStringLiteral("Notes 2024")}, {"0", QStringLiteral("x")},
      {"0", QStringLiteral("calendarxyz")}, {"0", QStringLiteral("terminal tabs")}, {"0", QStringLiteral("A1b2C3")},
      {"12", QStringLiteral("letters")},  {"12", QStringLiteral("Mixed Words")}, {"12", QStringLiteral("q")},
      {"12", QStringLiteral("firefoxes")},
  };
  int whole = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.word.toStdString());
    TestEnvironment::run(environment, QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf - | xclip -selection clipboard")});
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), behind});
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("ctrl+alt+b"),
             QStringLiteral("type"), QStringLiteral("--delay"), QString::fromLatin1(run.delay), run.word});
    ASSERT_TRUE(waitUntil([&] { return !panel().isEmpty(); })) << "the shortcut opened no panel";
    const QString got = field();
    whole += got == run.word;
    EXPECT_EQ(got.toStdString(), run.word.toStdString()) << "at " << run.delay << " ms a key";
    ASSERT_TRUE(closePanel());
  }
  QFile file(typed);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray reached = file.readAll();
  std::printf("words whole in the panel: %d of %d; bytes that reached the terminal: %lld\n", whole, int(std::size(runs)),
              qlonglong(reached.size()));
  EXPECT_TRUE(reached.isEmpty()) << reached.toHex(' ').toStdString();
  TestEnvironment::stop({&terminal});
}
