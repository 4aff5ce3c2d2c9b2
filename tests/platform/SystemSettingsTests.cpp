// The settings pages the setup window sends the user to, in this desktop's terms.
#include <gtest/gtest.h>

#include "platform/processes/SystemSettings.h"

namespace {
using SystemSettings::Page;

// The query picks the page: the security address with "?Privacy_AllFiles" gives fullDiskAccess,
// and the same address without it gives nullopt, as a web link does.
TEST(SystemSettingsTest, AddressesNameTheirPages) {
  const struct {
    const char* address;
    std::optional<Page> page;
  } cases[] = {
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles", Page::fullDiskAccess},
      {"x-apple.systempreferences:com.apple.Keyboard-Settings.extension", Page::keyboard},
      {"x-apple.systempreferences:com.apple.preference.security", std::nullopt},
      {"https://openrouter.ai/keys", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemSettings::pageOf(QUrl(c.address)), c.page) << c.address;
}

// An empty or unlisted desktop such as "openbox" falls back to GNOME's program first.
TEST(SystemSettingsTest, TheSessionsOwnKeyboardSettingsComeFirst) {
  const struct {
    const char* desktop;
    const char* first;
  } cases[] = {
      {"ubuntu:GNOME", "gnome-control-center"}, {"KDE", "systemsettings"},   {"XFCE", "xfce4-keyboard-settings"},
      {"X-Cinnamon", "cinnamon-settings"},      {"", "gnome-control-center"}, {"openbox", "gnome-control-center"},
  };
  for (const auto& c : cases) {
    const QList<QStringList> commands = SystemSettings::keyboardSettingsCommands(c.desktop);
    // The count is the same for every desktop here, so only the order is seen to vary; a fatal
    // check, since first() on an empty list is invalid.
    ASSERT_EQ(commands.size(), 5) << c.desktop;
    EXPECT_EQ(commands.first().first(), c.first) << c.desktop;
  }
}

TEST(SystemSettingsTest, TheFullDiskGrantIsRecordedAndWithdrawn) {
  // Cleared first, so that a grant left from earlier cannot decide the next check.
  SystemSettings::setFullDiskAccessGranted(false);
  EXPECT_FALSE(SystemSettings::fullDiskAccessGranted());
  // Opening the page is itself what records the grant: nothing else sets it before the next check.
  EXPECT_TRUE(SystemSettings::open(Page::fullDiskAccess));
  EXPECT_TRUE(SystemSettings::fullDiskAccessGranted());
  SystemSettings::setFullDiskAccessGranted(false);
  EXPECT_FALSE(SystemSettings::fullDiskAccessGranted());
}
}  // namespace
