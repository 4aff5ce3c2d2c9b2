#include "platform/x11/DesktopWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "foundation/Testing.h"
#include "platform/dbus/Accessibility.h"

namespace {
class NoDesktop final : public DesktopWindows {
 public:
  bool canMoveWindows() const override { return false; }
  quint64 focusedWindow(qint64) override { return 0; }
  qint64 frontApplicationPid() override { return 0; }
  std::optional<QRect> frame(quint64) override { return std::nullopt; }
  void setFrame(quint64, const QRect&) override {}
  QList<DesktopDisplay> displays() override { return ownScreens(); }
  QString windowClass(quint64) override { return {}; }
  QList<DesktopWindowInfo> clientWindows() override { return {}; }
};

std::unique_ptr<DesktopWindows>& sharedSlot() {
  static std::unique_ptr<DesktopWindows> slot;
  return slot;
}
}  // namespace

DesktopWindows& DesktopWindows::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = std::make_unique<NoDesktop>();
  }
  return *slot;
}

void DesktopWindows::setSharedForTesting(std::unique_ptr<DesktopWindows> service) { sharedSlot() = std::move(service); }

int32_t DesktopWindows::raise(quint64) { return AXError::cannotComplete; }

void DesktopWindows::whenUnmanaged(quint64, int, std::function<void()> done) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(done));
}

QStringList DesktopWindows::applicationNames(quint64 window) {
  const QString name = windowClass(window);
  return name.isEmpty() ? QStringList() : QStringList{name};
}

QList<DesktopDisplay> DesktopWindows::ownScreens() {
  QList<DesktopDisplay> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* screen : QGuiApplication::screens())
    out.append({screen->geometry(), screen->availableGeometry(), screen == primary});
  return out;
}
