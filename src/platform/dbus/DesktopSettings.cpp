#include "platform/dbus/DesktopSettings.h"

#include <gio/gio.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace DesktopSettings {
namespace {
struct Key {
  const char* schema;
  const char* key;
};

constexpr Key kColourScheme{"org.gnome.desktop.interface", "color-scheme"};
constexpr Key kHiddenFiles[] = {
    {"org.gtk.gtk4.Settings.FileChooser", "show-hidden"},
    {"org.gtk.Settings.FileChooser", "show-hidden"},
    {"org.nemo.preferences", "show-hidden-files"},
    {"org.mate.caja.preferences", "show-hidden-files"},
};

// The settings object of an installed schema that has the key; nullptr otherwise (GSettings
// would abort the program on a schema that is not installed, so it is looked up first).
GSettings* open(const Key& key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, key.schema, TRUE);
  if (!schema) return nullptr;
  GSettings* settings = nullptr;
  if (g_settings_schema_has_key(schema, key.key)) settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return settings;
}

QString name(const Key& key) { return QString::fromLatin1(key.schema) + u' ' + QString::fromLatin1(key.key); }

// The appearance the desktop portal reports: 1 means the user prefers dark.
bool portalPrefersDark() {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("ReadOne"));
  ask << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  QVariant value = reply.arguments().first();
  if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value.toUInt() == 1;
}
}  // namespace

bool prefersDark() {
  GSettings* settings = open(kColourScheme);
  if (!settings) return portalPrefersDark();
  gchar* value = g_settings_get_string(settings, kColourScheme.key);
  const bool dark = value && QString::fromUtf8(value).toLower() == u"prefer-dark";
  g_free(value);
  g_object_unref(settings);
  return dark;
}

bool setPrefersDark(bool dark) {
  GSettings* settings = open(kColourScheme);
  if (!settings) return false;
  const bool written = g_settings_set_string(settings, kColourScheme.key, dark ? "prefer-dark" : "default");
  g_settings_sync();
  g_object_unref(settings);
  return written;
}

QString colourSchemeSetting() {
  GSettings* settings = open(kColourScheme);
  if (!settings) return {};
  g_object_unref(settings);
  return name(kColourScheme);
}

bool hiddenFilesShown() {
  for (const Key& key : kHiddenFiles) {
    GSettings* settings = open(key);
    if (!settings) continue;
    const bool shown = g_settings_get_boolean(settings, key.key);
    g_object_unref(settings);
    return shown;
  }
  return false;
}

bool setHiddenFilesShown(bool shown) {
  bool written = false;
  for (const Key& key : kHiddenFiles) {
    GSettings* settings = open(key);
    if (!settings) continue;
    written = g_settings_set_boolean(settings, key.key, shown) || written;
    g_object_unref(settings);
  }
  g_settings_sync();
  return written;
}

QStringList hiddenFilesSettings() {
  QStringList names;
  for (const Key& key : kHiddenFiles) {
    if (GSettings* settings = open(key)) {
      names << name(key);
      g_object_unref(settings);
    }
  }
  return names;
}
}  // namespace DesktopSettings
