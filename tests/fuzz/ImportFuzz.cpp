// libFuzzer targets for the importer's readers of outside files, one binary each (chosen by
// IMPORT_FUZZ_KIND): "json" reads the bytes as a Raycast export and as an Alfred snippet file,
// "plist" parses them as a property list and reads them as Alfred web-search preferences and
// share links, "zip" unpacks them as an Alfred snippet collection. Nothing may crash, hang,
// trip a sanitizer or leave a file outside the run's temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>

#include "importer/Importer.h"
#include "importer/PropertyList.h"

namespace {
QString gFolder;

QString writeInput(const char* name, const uint8_t* data, size_t size) {
  const QString path = gFolder + QStringLiteral("/") + QString::fromLatin1(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) ::abort();
  file.write(reinterpret_cast<const char*>(data), qint64(size));
  file.close();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QByteArray home = QDir::tempPath().toUtf8() + "/brevane-fuzz-XXXXXX";
  if (!::mkdtemp(home.data())) ::abort();
  ::setenv("HOME", home.constData(), 1);
  ::setenv("TMPDIR", home.constData(), 1);
  ::setenv("BREVANE_HEADLESS", "1", 1);
  gFolder = QString::fromUtf8(home) + QStringLiteral("/inputs");
  QDir().mkpath(gFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  ImportPlan plan;
#if IMPORT_FUZZ_KIND == 1
  Importer::readRaycast(writeInput("export.json", data, size), plan);
  if (plan.items.isEmpty() && plan.problems.isEmpty() && !bytes.trimmed().startsWith('[')) __builtin_trap();
  (void)Importer::alfredSnippetFile(writeInput("snippet.json", data, size), {QStringLiteral(";"), {}});
#elif IMPORT_FUZZ_KIND == 2
  QString why;
  const auto value = PropertyList::parse(bytes, &why);
  if (!value && why.isEmpty()) __builtin_trap();
  (void)Importer::alfredCustomSearches(writeInput("prefs.plist", data, size));
  (void)Importer::alfredShareLinks(QString::fromUtf8(bytes));
#else
  Importer::readAlfred(writeInput("collection.alfredsnippets", data, size), plan);
  // The unpacked folder is always gone afterwards.
  if (!QDir(QDir::tempPath()).entryList({QStringLiteral("brevane-import-*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
    __builtin_trap();
#endif
  for (const ImportItem& item : plan.items)
    if (item.name.isEmpty() && item.outcome.which != ImportItem::Outcome::Case::cannot) __builtin_trap();
  return 0;
}
