#include "platform/MachineFacts.h"

#include <QFile>
#include <QSysInfo>
#include <unistd.h>

namespace {
QByteArray read(const char* path) {
  QFile file(QString::fromLatin1(path));
  // Files under /proc and /sys report no size: read until the end.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The value after "key:" on the first line that starts with the key.
QString field(const QByteArray& text, const QByteArray& key) {
  for (const QByteArray& line : text.split('\n')) {
    if (!line.startsWith(key)) continue;
    const qsizetype colon = line.indexOf(':');
    if (colon >= 0 && line.left(colon).trimmed() == key) return QString::fromUtf8(line.mid(colon + 1).trimmed());
  }
  return {};
}
}  // namespace

namespace MachineFacts {
QString model() {
  // Virtual machines and containers often leave the firmware's name out.
  const QString name = QString::fromUtf8(read("/sys/class/dmi/id/product_name").trimmed());
  return name.isEmpty() ? QStringLiteral("unknown") : name;
}

QString chip() { return field(read("/proc/cpuinfo"), "model name"); }

int64_t cores() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 0;
}

int64_t memoryGB() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return (int64_t(pages) * int64_t(size)) >> 30;
}

QString system() { return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')'; }

std::optional<int64_t> residentBytes() {
  const QString resident = field(read("/proc/self/status"), "VmRSS");  // "12345 kB"
  bool ok = false;
  const int64_t kilobytes = resident.section(u' ', 0, 0).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return kilobytes * 1024;
}
}  // namespace MachineFacts
