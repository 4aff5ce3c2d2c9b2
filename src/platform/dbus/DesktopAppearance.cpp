#include "platform/dbus/DesktopAppearance.h"

#include <gio/gio.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr const char* kSchema = "org.gnome.desktop.interface";

using Scheme = DesktopAppearance::Scheme;

// The portal's value without the variants around it: ReadOne answers one, the older Read two.
QVariant unwrapped(QVariant value) {
  for (int i = 0; i < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
    value = value.value<QDBusVariant>().variant();
  return value;
}

// 1 asks for dark, 2 for light; 0 (no preference) and anything else say nothing.
Scheme portalScheme(const QVariant& value) {
  bool ok = false;
  const uint number = unwrapped(value).toUInt(&ok);
  if (!ok) return Scheme::unknown;
  if (number == 1) return Scheme::dark;
  if (number == 2) return Scheme::light;
  return Scheme::unknown;
}

class LinuxAppearance : public DesktopAppearance {
  Q_OBJECT
 public:
  LinuxAppearance(const QDBusConnection& bus, bool useGSettings) : bus_(bus) {
    if (useGSettings) openGSettings();
    if (bus_.isConnected()) {
      // The whole message: a slot typed with QDBusVariant is refused until that type is known.
      bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                   SLOT(settingChanged(QDBusMessage)));
      // A portal that starts (or starts again) after the program is read afresh.
      auto* watcher = new QDBusServiceWatcher(kService, bus_,
                                              QDBusServiceWatcher::WatchForRegistration |
                                                  QDBusServiceWatcher::WatchForUnregistration,
                                              this);
      connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { readPortal(false); });
      connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        portal_ = Scheme::unknown;
        update();
      });
      // Running already: asked at once, so the first windows are drawn right. Otherwise the
      // question may start the portal, and the answer comes when it does.
      const bool running = bus_.interface() && bus_.interface()->isServiceRegistered(kService).value();
      if (running) readPortalNow();
      else readPortal(false);
    }
    update();
  }

  ~LinuxAppearance() override {
    if (settings_) {
      g_signal_handlers_disconnect_by_data(settings_, this);
      g_object_unref(settings_);
    }
  }

  Scheme scheme() const override { return scheme_; }
  QString source() const override { return source_; }

 private Q_SLOTS:
  void settingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != kNamespace || arguments.at(1).toString() != kKey) return;
    portal_ = portalScheme(arguments.at(2));
    update();
  }

 private:
  QDBusMessage question(bool legacy) const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, legacy ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << kNamespace << kKey;
    return call;
  }

  // A portal from before ReadOne answers only the older Read.
  static bool askAgainWithRead(const QDBusMessage& reply, bool legacy) {
    return !legacy && reply.type() == QDBusMessage::ErrorMessage &&
           reply.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod";
  }

  void answered(const QDBusMessage& reply) {
    // No portal, or one without an appearance setting: GSettings and the toolkit decide.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    portal_ = portalScheme(reply.arguments().constFirst());
    update();
  }

  void readPortalNow() {
    QDBusMessage reply = bus_.call(question(false), QDBus::Block, 1000);
    if (askAgainWithRead(reply, false)) reply = bus_.call(question(true), QDBus::Block, 1000);
    answered(reply);
  }

  void readPortal(bool legacy) {
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(question(legacy), 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, legacy](QDBusPendingCallWatcher* call) {
      call->deleteLater();
      const QDBusMessage reply = call->reply();
      if (askAgainWithRead(reply, legacy)) {
        readPortal(true);
        return;
      }
      answered(reply);
    });
  }

  // GSettings would end the program on a schema or key that is not installed: both are looked
  // up first.
  void openGSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return;
    hasColourScheme_ = g_settings_schema_has_key(schema, "color-scheme");
    hasTheme_ = g_settings_schema_has_key(schema, "gtk-theme");
    if (hasColourScheme_ || hasTheme_) settings_ = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    if (!settings_) return;
    // Connected before the first read: GSettings reports changes only of keys read since.
    g_signal_connect(settings_, "changed", G_CALLBACK(+[](GSettings*, gchar*, gpointer self) {
                       static_cast<LinuxAppearance*>(self)->update();
                     }),
                     this);
  }

  QString gsettingsText(const char* key) const {
    gchar* value = g_settings_get_string(settings_, key);
    const QString text = value ? QString::fromUtf8(value) : QString();
    g_free(value);
    return text;
  }

  void update() {
    Scheme scheme = Scheme::unknown;
    QString source = QStringLiteral("nothing");
    if (portal_ != Scheme::unknown) {
      scheme = portal_;
      source = QStringLiteral("desktop portal");
    } else if (settings_) {
      if (hasColourScheme_) {
        const QString colourScheme = gsettingsText("color-scheme");
        if (colourScheme == u"prefer-dark") scheme = Scheme::dark;
        else if (colourScheme == u"prefer-light") scheme = Scheme::light;
        if (scheme != Scheme::unknown) source = QStringLiteral("GSettings color-scheme");
      }
      if (scheme == Scheme::unknown && hasTheme_) {
        // "Adwaita-dark", or a theme with its dark variant named after a colon.
        const QString theme = gsettingsText("gtk-theme").toLower();
        if (theme.endsWith(u"-dark") || theme.endsWith(u":dark")) {
          scheme = Scheme::dark;
          source = QStringLiteral("GTK theme");
        }
      }
    }
    if (scheme == scheme_ && source == source_) return;
    scheme_ = scheme;
    source_ = source;
    Q_EMIT changed();
  }

  QDBusConnection bus_;
  GSettings* settings_ = nullptr;
  bool hasColourScheme_ = false;
  bool hasTheme_ = false;
  Scheme portal_ = Scheme::unknown;
  Scheme scheme_ = Scheme::unknown;
  QString source_ = QStringLiteral("nothing");
};
}  // namespace

DesktopAppearance& DesktopAppearance::shared() {
  // Lives as long as the process: windows ask it until the very end.
  static DesktopAppearance* appearance = make(QDBusConnection::sessionBus(), true).release();
  return *appearance;
}

std::unique_ptr<DesktopAppearance> DesktopAppearance::make(const QDBusConnection& bus, bool useGSettings) {
  return std::make_unique<LinuxAppearance>(bus, useGSettings);
}

QString DesktopAppearance::name(Scheme scheme) {
  switch (scheme) {
    case Scheme::light: return QStringLiteral("light");
    case Scheme::dark: return QStringLiteral("dark");
    case Scheme::unknown: break;
  }
  return QStringLiteral("unknown");
}

#include "DesktopAppearance.moc"
