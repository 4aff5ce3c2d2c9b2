#pragma once
// The disks "eject all" acts on: every mounted filesystem that UDisks2 reports on an ejectable,
// removable or external drive, and every network filesystem of the mount table; never the root
// filesystem. Ejecting unmounts each through UDisks2 (a network filesystem with the system's
// umount program, or fusermount for one mounted through FUSE) and then ejects its drive, or
// powers it off when it cannot be ejected.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace RemovableVolumes {
struct Volume {
  QString mountPoint;
  QString filesystem;  // UDisks2 object of the filesystem; empty for a network filesystem
  QString drive;       // UDisks2 object of its drive; may be empty
  QString type;        // the mount table's type of a network filesystem ("nfs4", "fuse.sshfs")
  QString name() const;  // the mount point's last component
  bool operator==(const Volume&) const = default;
};

// What is known of one mounted volume; a value the system does not supply is left unset and
// never counts for or against.
struct Facts {
  bool isRoot = false;
  std::optional<bool> ejectable, removable, internal, local;
};
bool isEjectable(const Facts& facts);

// Whether a type of the mount table is a network filesystem.
bool isNetworkType(const QString& type);

// Blocking but short (one call to UDisks2 and the mount table); main thread or any thread.
QList<Volume> ejectable();
// Blocking: run it off the main thread. The names of the volumes that did not eject.
QStringList eject(const QList<Volume>& volumes);
}  // namespace RemovableVolumes
