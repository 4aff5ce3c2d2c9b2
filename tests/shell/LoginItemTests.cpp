// Start at login: the wish is always stored; only an installed copy outside test runs writes the
// autostart entry.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "platform/files/AutostartEntry.h"
#include "shell/LoginItem.h"

namespace {
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrevaneSettings::shared().defaults().resetForTesting();
    QFile::remove(AutostartEntry::path());
    qunsetenv("BREVANE_CONTROL");
  }
  void TearDown() override {
    LoginItem::setInstalledForTesting(std::nullopt);
    QFile::remove(AutostartEntry::path());
    qunsetenv("BREVANE_CONTROL");
  }
  static QString line(const QString& report, int index) { return report.split(u'\n').value(index); }
};

TEST_F(LoginItemTest, ABuildTreeKeepsTheWishAndSaysItIsNotInstalled) {
  LoginItem::setInstalledForTesting(std::nullopt);
  ASSERT_FALSE(LoginItem::isInstalledApplication()) << "the tests run from a build tree";
  int notifications = 0;
  const int token = Notifications::shared().observe(NotificationNames::settingsDidChange,
                                                    [&](const QVariant&) { ++notifications; });
  EXPECT_EQ(LoginItem::set(false),
            "This copy is not installed, so it cannot be started at login. The preference is saved and will apply "
            "once it is installed.");
  Notifications::shared().remove(token);
  EXPECT_FALSE(BrevaneSettings::shared().startAtLogin());
  EXPECT_EQ(notifications, 1);
  EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
  EXPECT_EQ(LoginItem::describe(),
            "startAtLogin: false\nstate: unavailable\ninstalledApplication: false\npreference: false\napplied: "
            "false\nwouldRegisterAtNextLaunch: false");
}

TEST_F(LoginItemTest, UnderTheControlChannelTheEntryIsLeftAlone) {
  LoginItem::setInstalledForTesting(true);
  qputenv("BREVANE_CONTROL", "1");
  EXPECT_EQ(LoginItem::set(true), "Login items are left alone while the checks are running.");
  EXPECT_TRUE(BrevaneSettings::shared().startAtLogin());
  EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
}

TEST_F(LoginItemTest, AnInstalledCopyWritesAndRemovesItsAutostartEntry) {
  LoginItem::setInstalledForTesting(true);
  EXPECT_EQ(LoginItem::set(true), "Brevane will start when you log in.");
  ASSERT_TRUE(QFile::exists(AutostartEntry::path()));
  EXPECT_EQ(AutostartEntry::status(), AutostartEntry::Status::enabled);
  EXPECT_EQ(line(LoginItem::describe(), 0), "startAtLogin: true");
  EXPECT_EQ(line(LoginItem::describe(), 1), "state: enabled");

  EXPECT_EQ(LoginItem::set(false), "Brevane will not start when you log in.");
  EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
  EXPECT_EQ(line(LoginItem::describe(), 1), "state: disabled");
}

TEST_F(LoginItemTest, TheDefaultIsAppliedOnceAndNotOverARegistration) {
  LoginItem::setInstalledForTesting(true);
  BrevaneSettings::shared().setHasAppliedLoginDefault(true);
  LoginItem::applyDefaultOnce();
  EXPECT_FALSE(QFile::exists(AutostartEntry::path())) << "already applied";

  BrevaneSettings::shared().setHasAppliedLoginDefault(false);
  LoginItem::applyDefaultOnce();
  EXPECT_TRUE(QFile::exists(AutostartEntry::path()));
  EXPECT_TRUE(BrevaneSettings::shared().hasAppliedLoginDefault());

  // Already registered: marks the default applied and registers nothing again.
  BrevaneSettings::shared().setHasAppliedLoginDefault(false);
  {
    QFile file(AutostartEntry::path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Desktop Entry]\nExec=/usr/bin/brevane --marker\n");
  }
  LoginItem::applyDefaultOnce();
  EXPECT_TRUE(BrevaneSettings::shared().hasAppliedLoginDefault());
  QFile file(AutostartEntry::path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("--marker"));
}

TEST_F(LoginItemTest, AutostartEntriesThatHideThemselvesCountAsOff) {
  const auto write = [](const QByteArray& text) {
    QFile file(AutostartEntry::path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  ASSERT_FALSE(AutostartEntry::registerExecutable(QStringLiteral("/usr/bin/brevane")));
  write("[Desktop Entry]\nExec=/usr/bin/brevane\nHidden=true\n");
  EXPECT_EQ(AutostartEntry::status(), AutostartEntry::Status::notRegistered);
  write("[Desktop Entry]\nExec=/usr/bin/brevane\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(AutostartEntry::status(), AutostartEntry::Status::notRegistered);
  write("[Other]\nExec=x\n");
  EXPECT_EQ(AutostartEntry::status(), AutostartEntry::Status::notRegistered);
}

TEST_F(LoginItemTest, ExecLinesQuoteWhatTheShellAndFieldCodesWouldRead) {
  EXPECT_EQ(AutostartEntry::execLine(QStringLiteral("/opt/Brevane/brevane")), "\"/opt/Brevane/brevane\"");
  EXPECT_EQ(AutostartEntry::execLine(QStringLiteral("/opt/my apps/$x`y\"z%")),
            "\"/opt/my apps/\\\\$x\\\\`y\\\\\"z%%\"");
  EXPECT_EQ(AutostartEntry::execLine(QStringLiteral("/opt/a\\b")), "\"/opt/a\\\\\\\\b\"");
}
}  // namespace

TEST_F(LoginItemTest, TheAutostartEntryComesFromTheInstalledTemplateAndStartsThisCopy) {
  QTemporaryDir prefix;
  const QString program = prefix.filePath(QStringLiteral("bin/brevane"));
  QDir().mkpath(prefix.filePath(QStringLiteral("bin")));
  const auto read = [] {
    QFile file(AutostartEntry::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // Without a template: an entry of our own.
  ASSERT_FALSE(AutostartEntry::registerExecutable(program));
  EXPECT_TRUE(read().contains("\nExec=\"" + program.toUtf8() + "\"\n"));
  EXPECT_TRUE(read().contains("\nName=Brevane\n"));

  QDir().mkpath(QFileInfo(AutostartEntry::templatePath(program)).absolutePath());
  QFile installed(AutostartEntry::templatePath(program));
  ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
  installed.write("[Desktop Entry]\nType=Application\nName=Brevane\nExec=\"/where/it/was/installed\"\nX-Marker=template\n");
  installed.close();
  ASSERT_FALSE(AutostartEntry::registerExecutable(program));
  EXPECT_TRUE(read().contains("\nX-Marker=template\n"));
  EXPECT_TRUE(read().contains("\nExec=\"" + program.toUtf8() + "\"\n")) << read().toStdString();
  EXPECT_FALSE(read().contains("/where/it/was/installed"));
  EXPECT_EQ(AutostartEntry::status(), AutostartEntry::Status::enabled);
}
