/*
 * Chooses the process-wide service that lists and closes desktop applications, and decides which
 * application is the file manager. The service is made on first use and kept in one slot, which
 * tests can fill beforehand. The simulated service closes nothing: it returns the list it was
 * given and notes each request.
 */
#include "platform/x11/DesktopApplications.h"

#include <QUrl>

#include "foundation/Testing.h"
#include "platform/files/WorkspaceIcons.h"

namespace {
class SimulatedDesktopApplications final : public DesktopApplications {
 public:
  QList<DesktopApplication> applications() override { return applications_; }
  void requestClose(const DesktopApplication& application) override {
    requests_ << QStringLiteral("close ") + QString::number(application.pid);
  }
  void setApplicationsForTesting(QList<DesktopApplication> list) override { applications_ = std::move(list); }
  QStringList requestsForTesting() const override { return requests_; }

 private:
  QList<DesktopApplication> applications_;
  QStringList requests_;
};

std::unique_ptr<DesktopApplications>& slot() {
  static std::unique_ptr<DesktopApplications> service;
  return service;
}

QString withoutSuffix(QString id) {
  if (id.endsWith(u".desktop")) id.chop(8);
  return id;
}
}  // namespace

std::unique_ptr<DesktopApplications> DesktopApplications::makeSimulated() {
  return std::make_unique<SimulatedDesktopApplications>();
}

DesktopApplications& DesktopApplications::shared() {
  auto& service = slot();
  if (!service) {
    if (!Testing::isHeadless() && !Testing::controlEnabled()) service = makeX11(QByteArray());
    // Also reached when the X display cannot be opened, so the reference returned below always has
    // an object behind it.
    if (!service) service = makeSimulated();
  }
  return *service;
}

void DesktopApplications::setSharedForTesting(std::unique_ptr<DesktopApplications> service) {
  // The previous service is destroyed here, so references obtained from `shared` earlier must not
  // be used afterwards. Passing null makes the next `shared` call choose afresh.
  slot() = std::move(service);
}

QStringList DesktopApplications::fileManagerIds() {
  QStringList ids;
  // Known from launch on: the desktop's folders are read for this type first.
  const QString opener = WorkspaceIcons::openerFor(QUrl::fromLocalFile(QStringLiteral("/"))).value_or(QString());
  // A path such as "/usr/share/applications/nemo.desktop" is cut to "nemo"; the same name in the
  // list below is then not added twice.
  if (!opener.isEmpty()) ids << withoutSuffix(opener.section(u'/', -1));
  for (const QString& id : {QStringLiteral("org.gnome.Nautilus"), QStringLiteral("nautilus"), QStringLiteral("org.kde.dolphin"),
                            QStringLiteral("thunar"), QStringLiteral("Thunar"), QStringLiteral("nemo"),
                            QStringLiteral("pcmanfm"), QStringLiteral("pcmanfm-qt"), QStringLiteral("caja")})
    if (!ids.contains(id)) ids << id;
  return ids;
}

bool DesktopApplications::isFileManager(const DesktopApplication& application) {
  if (application.desktopId.isEmpty()) return false;
  // Both sides are compared without the suffix and without regard to case, so "Nemo.desktop"
  // matches "nemo".
  const QString id = withoutSuffix(application.desktopId);
  for (const QString& candidate : fileManagerIds())
    if (id.compare(candidate, Qt::CaseInsensitive) == 0) return true;
  return false;
}
