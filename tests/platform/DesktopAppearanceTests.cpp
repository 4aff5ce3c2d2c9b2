// The desktop's light or dark appearance: the portal's colour scheme on a private bus (read at
// start, followed through SettingChanged, the older Read too), and GSettings where the portal
// says nothing (the test process keeps GSettings in memory).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "platform/dbus/DesktopAppearance.h"
#include "support/PrivateBus.h"
#include "support/WaitFor.h"

namespace {
using Scheme = DesktopAppearance::Scheme;

// Has to be asked before an InterfaceSettings is made: GLib aborts the process when a schema or
// key is missing, where a test should only be skipped. The default source is borrowed, but the
// schema found is a reference of our own and is released here.
bool interfaceSchemaInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  const bool installed = schema && g_settings_schema_has_key(schema, "color-scheme") && g_settings_schema_has_key(schema, "gtk-theme");
  if (schema) g_settings_schema_unref(schema);
  return installed;
}

// GSettings' interface settings, set for one test and put back after it.
class InterfaceSettings {
 public:
  InterfaceSettings() : settings_(g_settings_new("org.gnome.desktop.interface")) {}
  // Resetting drops the values written, so both keys read as the schema's defaults again for
  // whatever runs next in this process.
  ~InterfaceSettings() {
    g_settings_reset(settings_, "color-scheme");
    g_settings_reset(settings_, "gtk-theme");
    g_object_unref(settings_);
  }
  // These are two separate writes, so a listener can briefly see the new colour scheme beside the
  // old theme. Tests therefore wait for the final state.
  void set(const char* colourScheme, const char* theme) {
    g_settings_set_string(settings_, "color-scheme", colourScheme);
    g_settings_set_string(settings_, "gtk-theme", theme);
  }

 private:
  GSettings* settings_;
};

TEST(DesktopAppearance, FollowsThePortalsColourSchemeFromTheStartAndAsItChanges) {
  if (!PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  // Gives each round's client a connection name of its own, since Qt looks connections up by name.
  int run = 0;
  // Today's portal answers ReadOne; one from before it only Read, with the value wrapped twice.
  for (const bool onlyRead : {false, true}) {
    SCOPED_TRACE(onlyRead ? "Read only" : "ReadOne");
    StandInPortal portal(bus.address(), 1, onlyRead);
    ASSERT_TRUE(portal.serving());
    const QString name = QStringLiteral("appearance-client-%1").arg(++run);
    {
      QDBusConnection client = QDBusConnection::connectToBus(bus.address(), name);
      ASSERT_TRUE(client.isConnected());
      // With false GSettings stays out of it, so a portal without a preference must end as unknown
      // from "nothing".
      const std::unique_ptr<DesktopAppearance> appearance = DesktopAppearance::make(client, false);
      // Checked without waiting: the portal's starting value 1 must already be known when make()
      // returns.
      EXPECT_EQ(appearance->scheme(), Scheme::dark) << "asked at start, before the first window";
      EXPECT_EQ(appearance->source(), "desktop portal");
      int changes = 0;
      QObject::connect(appearance.get(), &DesktopAppearance::changed, [&changes] { ++changes; });

      // Starting from 1, the values go 2, 0, 1, so each step differs from the one before and has a
      // change to announce.
      const struct {
        uint value;
        Scheme scheme;
        const char* source;
      } steps[] = {{2, Scheme::light, "desktop portal"}, {0, Scheme::unknown, "nothing"}, {1, Scheme::dark, "desktop portal"}};
      for (const auto& step : steps) {
        // Counted before the portal is told, so that a signal from an earlier step cannot satisfy
        // the wait.
        const int before = changes;
        portal.setColourScheme(step.value);
        EXPECT_TRUE(waitFor([&] { return appearance->scheme() == step.scheme && changes > before; })) << step.value;
        EXPECT_EQ(appearance->source(), step.source);
      }
    }
    // Comes after the inner block, where the watcher and the client handle have already been
    // destroyed.
    QDBusConnection::disconnectFromBus(name);
  }
}

TEST(DesktopAppearance, WhereThePortalSaysNothingGSettingsDecides) {
  if (!interfaceSchemaInstalled()) GTEST_SKIP() << "the GNOME interface settings are not installed";
  // Declared before the watcher and so destroyed after it: the reset in its destructor happens
  // when nobody is following the settings any more.
  InterfaceSettings interface;
  // No bus at all: GSettings alone.
  const std::unique_ptr<DesktopAppearance> appearance = DesktopAppearance::make(QDBusConnection(QStringLiteral("none")), true);
  // An explicit colour scheme wins even against a dark theme, as in the third row. With "default"
  // the theme's name decides: the endings "-dark" and ":dark" count, while "Darkly" does not, and
  // a plain name gives unknown rather than light.
  const struct {
    const char* colourScheme;
    const char* theme;
    Scheme scheme;
    const char* source;
  } cases[] = {
      {"prefer-dark", "Adwaita", Scheme::dark, "GSettings color-scheme"},
      {"default", "Adwaita", Scheme::unknown, "nothing"},
      {"prefer-light", "Adwaita-dark", Scheme::light, "GSettings color-scheme"},
      {"default", "Adwaita-dark", Scheme::dark, "GTK theme"},
      {"default", "Materia:dark", Scheme::dark, "GTK theme"},
      {"default", "Darkly", Scheme::unknown, "nothing"},
  };
  for (const auto& c : cases) {
    interface.set(c.colourScheme, c.theme);
    EXPECT_TRUE(waitFor([&] { return appearance->scheme() == c.scheme && appearance->source() == c.source; }))
        << c.colourScheme << " " << c.theme << ": " << DesktopAppearance::name(appearance->scheme()).toStdString();
  }
}

TEST(DesktopAppearance, ThePortalComesBeforeGSettings) {
  if (!PrivateBus::available() || !interfaceSchemaInstalled()) GTEST_SKIP() << "dbus-daemon and GNOME's settings are needed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  InterfaceSettings interface;
  // GSettings says dark while the portal below starts with 2, light, so the scheme reported tells
  // which of them was followed.
  interface.set("prefer-dark", "Adwaita");
  StandInPortal portal(bus.address(), 2);
  ASSERT_TRUE(portal.serving());
  {
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("appearance-both"));
    const std::unique_ptr<DesktopAppearance> appearance = DesktopAppearance::make(client, true);
    EXPECT_EQ(appearance->scheme(), Scheme::light);
    // The portal without a preference leaves it to GSettings.
    portal.setColourScheme(0);
    // The watcher made earlier has to fall back by itself; dark can only come from the GSettings
    // value set at the top.
    EXPECT_TRUE(waitFor([&] { return appearance->scheme() == Scheme::dark; }));
    EXPECT_EQ(appearance->source(), "GSettings color-scheme");
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("appearance-both"));
}
}  // namespace
