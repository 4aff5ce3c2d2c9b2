/*
 * Lists the mounted volumes that a user could detach and unmounts the chosen ones. ejectable()
 * joins two sources: the objects UDisks2 reports over the system bus, and the network mounts in
 * the kernel's mount table. Both are reduced to the same set of facts, which isEjectable() judges.
 * A volume's `filesystem` path records its source: UDisks2 volumes carry one, network volumes
 * leave it empty, and eject() picks the way to unmount by it. Nothing is cached between calls, and
 * the bus calls and unmount tools block the calling thread until they answer or time out.
 */
#include "platform/files/RemovableVolumes.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;
// The aliases are needed here: a map type written out has a comma, which the macro would take as a
// second argument.
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

namespace RemovableVolumes {
namespace {
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

// Keeps "not known" apart from false: a property that is missing or not a boolean gives nothing,
// and isEjectable() counts that neither way.
std::optional<bool> flag(const QVariantMap& properties, const QString& name) {
  const auto it = properties.constFind(name);
  if (it == properties.constEnd() || it->typeId() != QMetaType::Bool) return std::nullopt;
  return it->toBool();
}

QStringList mountPoints(const QVariant& value) {
  QList<QByteArray> raw;
  // The list may still be in its D-Bus form or already be unpacked. A missing property ends up as
  // an empty list, which ejectable() reads as not mounted.
  if (value.canConvert<QDBusArgument>()) raw = qdbus_cast<QList<QByteArray>>(value.value<QDBusArgument>());
  else raw = value.value<QList<QByteArray>>();
  QStringList out;
  for (QByteArray point : raw) {
    if (point.endsWith('\0')) point.chop(1);  // stored with their terminating zero
    if (!point.isEmpty()) out << QFile::decodeName(point);
  }
  return out;
}

ManagedObjects udisksObjects() {
  static const bool registered = [] {
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
    return true;
  }();
  (void)registered;
  QDBusConnection bus = QDBusConnection::systemBus();
  // No bus, an error reply and a timeout all give an empty map, so callers see no UDisks2 volumes
  // while network mounts are still listed.
  if (!bus.isConnected()) return {};
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/UDisks2"),
                                                          QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                          QStringLiteral("GetManagedObjects"));
  const QDBusMessage reply = bus.call(ask, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return qdbus_cast<ManagedObjects>(reply.arguments().first().value<QDBusArgument>());
}

// Unescapes the octal escapes (\040 for a space) of the mount table.
QString unescape(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. "\134" is read as octal 92, a backslash; i moves
    // on by 3 here and by 1 in the loop, past the whole escape. Anything that is not octal is
    // copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int code = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += char(code);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return QFile::decodeName(out);
}

QList<Volume> networkVolumes() {
  QList<Volume> out;
  QFile table(QStringLiteral("/proc/self/mountinfo"));
  if (!table.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : table.readAll().split('\n')) {
    // "id parent major:minor root mountpoint options [optional fields] - type source super"
    const qsizetype dash = line.indexOf(" - ");
    // The first " - " is the real separator, because spaces inside paths are escaped in this
    // table. The optional fields before it vary in number, so the type can only be found from
    // here, while the mount point stays at index 4.
    if (dash < 0) continue;
    const QList<QByteArray> before = line.left(dash).split(' ');
    const QList<QByteArray> after = line.mid(dash + 3).split(' ');
    if (before.size() < 5 || after.isEmpty()) continue;
    const QString type = QString::fromLatin1(after[0]);
    if (!isNetworkType(type)) continue;
    Volume volume;
    volume.mountPoint = unescape(before[4]);
    volume.type = type;
    // `filesystem` and `drive` stay empty, which is how eject() knows a network volume.
    out << volume;
  }
  return out;
}

bool call(const QString& object, const QString& interface, const QString& method) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, object, interface, method);
  message << QVariantMap();
  // The system may ask the user for a password before it answers, hence the wait of up to a
  // minute. A timeout counts as failure, though the service may still finish the work.
  message.setInteractiveAuthorizationAllowed(true);
  const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, 60000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool unmountNetwork(const Volume& volume) {
  QString program;
  QStringList arguments;
  // FUSE mounts go through their own helper, which lets the user who mounted them unmount without
  // root rights. The newer name is tried first.
  if (volume.type.startsWith(u"fuse.")) {
    for (const char* name : {"fusermount3", "fusermount"}) {
      program = QStandardPaths::findExecutable(QString::fromLatin1(name));
      if (!program.isEmpty()) break;
    }
    arguments << QStringLiteral("-u");
  } else {
    program = QStandardPaths::findExecutable(QStringLiteral("umount"));
  }
  if (program.isEmpty()) return false;
  arguments << QStringLiteral("--") << volume.mountPoint;
  QProcess tool;
  tool.start(program, arguments);
  // False when the tool cannot start, crashes, reports an error or runs past a minute; in the last
  // case it is killed as `tool` goes out of scope.
  return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
}  // namespace

QString Volume::name() const {
  // "/run/media/STICK" gives "STICK"; "/" has an empty last section and so gives the whole path.
  const QString last = mountPoint.section(u'/', -1);
  return last.isEmpty() ? mountPoint : last;
}

// One known sign is enough, and an unknown fact is no sign, since an empty optional equals neither
// true nor false. The root is refused whatever else is known.
bool isEjectable(const Facts& facts) {
  if (facts.isRoot) return false;
  return facts.ejectable == true || facts.removable == true || facts.local == false || facts.internal == false;
}

// Matches the whole type exactly, so a FUSE file system counts only if it is listed by its full
// name.
bool isNetworkType(const QString& type) {
  static const QSet<QString> types = {
      QStringLiteral("nfs"),   QStringLiteral("nfs4"),      QStringLiteral("cifs"),       QStringLiteral("smb3"),
      QStringLiteral("smbfs"), QStringLiteral("ncpfs"),     QStringLiteral("afs"),        QStringLiteral("ceph"),
      QStringLiteral("9p"),    QStringLiteral("glusterfs"), QStringLiteral("davfs"),      QStringLiteral("fuse.sshfs"),
      QStringLiteral("fuse.rclone"), QStringLiteral("fuse.davfs2"), QStringLiteral("fuse.glusterfs")};
  return types.contains(type);
}

QList<Volume> ejectable() {
  QList<Volume> out;
  const ManagedObjects objects = udisksObjects();
  for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
    const InterfaceProperties& interfaces = it.value();
    if (!interfaces.contains(kFilesystem) || !interfaces.contains(kBlock)) continue;
    const QStringList points = mountPoints(interfaces.value(kFilesystem).value(QStringLiteral("MountPoints")));
    if (points.isEmpty()) continue;
    const QVariantMap block = interfaces.value(kBlock);
    const QString drivePath = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
    Facts facts;
    facts.isRoot = points.contains(QStringLiteral("/"));
    facts.local = true;
    if (const auto system = flag(block, QStringLiteral("HintSystem"))) facts.internal = *system;
    // A block device without a drive has "/" or an empty path here; the drive's facts then stay
    // unknown.
    if (drivePath.size() > 1) {
      const QVariantMap drive = objects.value(QDBusObjectPath(drivePath)).value(kDrive);
      facts.ejectable = flag(drive, QStringLiteral("Ejectable"));
      const auto removable = flag(drive, QStringLiteral("Removable"));
      const auto media = flag(drive, QStringLiteral("MediaRemovable"));
      // Tests whether either property is known, not whether it is true: false with a missing one
      // gives false, false with true gives true, and two missing ones leave the fact unknown.
      if (removable || media) facts.removable = removable.value_or(false) || media.value_or(false);
    }
    if (flag(block, QStringLiteral("HintIgnore")) == true || !isEjectable(facts)) continue;
    Volume volume;
    volume.mountPoint = points.first();
    volume.filesystem = it.key().path();
    volume.drive = drivePath.size() > 1 ? drivePath : QString();
    out << volume;
  }
  // Sorted before the network volumes are added, so those follow in mount table order.
  std::sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.mountPoint < b.mountPoint; });
  for (const Volume& volume : networkVolumes()) {
    Facts facts;
    facts.isRoot = volume.mountPoint == u"/";
    facts.local = false;
    if (isEjectable(facts)) out << volume;
  }
  return out;
}

QStringList eject(const QList<Volume>& volumes) {
  QStringList failed;
  // A set, so a drive with two unmounted partitions is ejected once.
  QSet<QString> drivesLeft;
  for (const Volume& volume : volumes) {
    bool ok = false;
    if (volume.filesystem.isEmpty()) {
      ok = unmountNetwork(volume);
    } else {
      ok = call(volume.filesystem, kFilesystem, QStringLiteral("Unmount"));
      if (ok && !volume.drive.isEmpty()) drivesLeft.insert(volume.drive);
    }
    if (!ok) failed << volume.name();
  }
  // A drive goes once all of its filesystems are unmounted.
  const ManagedObjects objects = udisksObjects();
  for (const QString& drive : drivesLeft) {
    const QVariantMap properties = objects.value(QDBusObjectPath(drive)).value(kDrive);
    // Eject is preferred to cutting the power. A drive that has gone from the fresh object list
    // has no known flags and gets neither call. The result is not added to `failed`, which names
    // only volumes that did not unmount.
    if (flag(properties, QStringLiteral("Ejectable")) == true) call(drive, kDrive, QStringLiteral("Eject"));
    else if (flag(properties, QStringLiteral("CanPowerOff")) == true) call(drive, kDrive, QStringLiteral("PowerOff"));
  }
  return failed;
}
}  // namespace RemovableVolumes
