// The field codes of a desktop entry's Exec line against hostile values: names, paths and addresses
// full of quotes, command substitutions, backticks, blanks, line breaks, backslashes and bytes that
// are not UTF-8. Each command line is run for real, also through a shell where the line hands one
// a script: every argument must reach the program that reports them exactly, and nothing a value
// holds may run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "foundation/PathBytes.h"
#include "platform/dbus/Workspace.h"
#include "platform/files/DesktopEntry.h"
#include "platform/processes/ChildProcess.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
// A program that writes each of its arguments followed by a zero byte.
QString argumentWriter(const QString& folder) {
  const QString path = TestEnvironment::writeFile(folder + "/bin/args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The arguments the command's program reported, each as its bytes; nothing when it did not run.
std::optional<QList<QByteArray>> reported(QStringList command) {
  ChildProcess::Spec spec;
  spec.program = command.first().startsWith(u'/') ? command.first() : QStandardPaths::findExecutable(command.first());
  spec.arguments = command.mid(1);
  spec.timeLimit = std::chrono::seconds(20);
  QList<QByteArray> lines;
  ChildProcess::Handlers handlers;
  handlers.line = [&](QByteArrayView line) {
    lines << line.toByteArray();
    return true;
  };
  const ChildProcess::Outcome outcome = ChildProcess::run(spec, handlers);
  if (!outcome.started || outcome.exitStatus != 0) return std::nullopt;
  QByteArray all = lines.join('\n');
  if (all.isEmpty()) return QList<QByteArray>{};
  if (!all.endsWith('\0')) return std::nullopt;
  all.chop(1);
  return all.split('\0');
}

QString shellQuoted(const QString& value) {
  QString quoted = value;
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

// Pieces a hostile value is made of; each that could run something would touch `marker`.
QStringList hostilePieces(const QString& marker) {
  const QString m = marker;
  return {QStringLiteral("Evil $(touch %1) `touch %1`").arg(m),
          QStringLiteral("it's"),
          QStringLiteral("say \"hi\""),
          QStringLiteral("'"),
          QStringLiteral("\""),
          QStringLiteral("\\"),
          QStringLiteral("\\\"; touch %1; \\\"").arg(m),
          QStringLiteral("'; touch %1; '").arg(m),
          QStringLiteral("\"; touch %1; \"").arg(m),
          QStringLiteral("x;touch${IFS}%1").arg(m),
          QStringLiteral("$(touch %1)").arg(m),
          QStringLiteral("| touch %1 &&").arg(m),
          QStringLiteral("line one\ntouch %1").arg(m),
          QStringLiteral("\ttabbed  spaced "),
          QStringLiteral("$HOME ~ * ?"),
          QStringLiteral("%c %k %% %u"),
          QStringLiteral("# not a comment"),
          QStringLiteral("back\\slash\\\\n"),
          QStringLiteral("'\\''"),
          QStringLiteral("Caf\u00e9 \u2713 \U0001F600"),
          PathBytes::decode("raw \xff\xfe bytes"),
          QStringLiteral("-rf")};
}

// Every piece alone, and some joined in pairs.
QStringList hostileValues(const QString& marker) {
  const QStringList pieces = hostilePieces(marker);
  QStringList values = pieces;
  for (qsizetype i = 0; i < pieces.size(); i += 3) values << pieces[i] + pieces[(i * 7 + 3) % pieces.size()];
  return values;
}

// How a line uses its codes: the line opens, then each code is put in as `unit` says, then the line
// closes. What must arrive for each code: "@" stands for its value, "Q@" for the value in the
// single quotes GIO gives a code inside quotes (for %i "@" is "--icon" and the icon follows as an
// argument of its own; "Q@" is both in one); then whatever the close adds.
struct Shape {
  const char* open;  // "{w}" is the argument writer
  const char* unit;  // "{c}" is the code
  const char* close;
  const char* arrives;
  QStringList closing;
};
const Shape kShapes[] = {
    {"{w}", " {c}", "", "@", {}},
    {"{w}", " --value={c}", " tail", "--value=@", {"tail"}},
    {"sh -c \"{w}", " {c}", "\"", "@", {}},
    {"sh -c \"{w}", " --value={c}", " tail\"", "--value=@", {"tail"}},
    {"sh -c '{w}", " {c}", "'", "@", {}},
    {"{w}", " \"{c}\"", "", "Q@", {}},
};

// Runs the entry's line with the codes put into the shape, and compares what arrived with the
// values they stand for.
void expectExact(DesktopEntry entry, const QUrl& address, const QList<std::pair<QString, QString>>& codesAndValues,
                 const Shape& shape, const QString& writer) {
  entry.exec = QString::fromUtf8(shape.open).replace(QStringLiteral("{w}"), writer);
  QList<QByteArray> expected;
  for (const auto& [code, value] : codesAndValues) {
    entry.exec += QString::fromUtf8(shape.unit).replace(QStringLiteral("{c}"), code);
    const QString arrives = QString::fromUtf8(shape.arrives);
    if (code == u"%i" && arrives != u"Q@") {
      // "--icon" and the icon: two arguments, also where a shell reads them out of a script.
      expected << PathBytes::native(QString(arrives).replace(u'@', QStringLiteral("--icon"))) << PathBytes::native(value);
    } else {
      const QString given = code == u"%i" ? QStringLiteral("--icon ") + shellQuoted(value) : shellQuoted(value);
      expected << PathBytes::native(arrives == u"Q@" ? given : QString(arrives).replace(u'@', value));
    }
  }
  entry.exec += QString::fromUtf8(shape.close);
  for (const QString& word : shape.closing) expected << word.toUtf8();
  const std::optional<QStringList> command = entry.commandLine(address);
  ASSERT_TRUE(command) << entry.exec.toStdString();
  EXPECT_EQ(reported(*command), expected) << entry.exec.toStdString();
}
}  // namespace

TEST(ExecFieldCodes, HostileValuesArriveExactlyAndRunNothing) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("field-codes"));
  const QString writer = argumentWriter(folder);
  const QString marker = folder + QStringLiteral("/ran");
  for (const QString& value : hostileValues(marker)) {
    DesktopEntry entry;
    entry.name = value;
    entry.icon = value;
    entry.path = QStringLiteral("/apps/") + value;
    const QString localFile = QStringLiteral("/files/") + QString(value).replace(u'/', u'_');
    const QUrl fileAddress = Workspace::address(localFile);
    const QUrl webAddress(QStringLiteral("https://example.com/") + PathBytes::display(value), QUrl::TolerantMode);
    for (const Shape& shape : kShapes) {
      // Each of the codes that take the item, in turn: a file goes as its path for %u %U too, as
      // GIO passes it; an address as it is written.
      const qsizetype turn = &shape - kShapes;
      const QString fileCode = QStringList{"%f", "%u", "%F", "%U"}[turn % 4];
      expectExact(entry, fileAddress, {{"%c", value}, {"%k", entry.path}, {"%i", value}, {fileCode, localFile}}, shape, writer);
      if (webAddress.isValid())
        expectExact(entry, webAddress, {{turn % 2 ? "%u" : "%U", QString::fromLatin1(webAddress.toEncoded())}}, shape, writer);
    }
  }
  EXPECT_FALSE(QFile::exists(marker)) << "a value ran a command";
}

// The codes that give nothing, and the spare cases around them: no empty argument is left where a
// word was only codes, and %i gives two arguments.
TEST(ExecFieldCodes, CodesThatGiveNothingLeaveNoArgument) {
  DesktopEntry entry;
  entry.name = QStringLiteral("Demo");
  entry.icon = QStringLiteral("demo-icon");
  entry.path = QStringLiteral("/e/demo.desktop");
  const QUrl web(QStringLiteral("https://example.com/a#b"));
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/f/a b.txt"));
  struct Case {
    const char* exec;
    QUrl address;
    QStringList expected;
  } cases[] = {
      {"app %f %F %u %U", {}, {"app"}},
      {"app %d %D %n %N %v %m %z", file, {"app", "/f/a b.txt"}},  // deprecated and unknown: nothing; the file goes last
      {"app %f", web, {"app"}},                                     // no local path for it
      {"app %u", web, {"app", "https://example.com/a#b"}},
      {"app %u %u", file, {"app", "/f/a b.txt"}},                   // one address, taken once
      {"app x%iy", {}, {"app", "x--icon", "demo-icony"}},
      {"sh -c \"app %i\"", {}, {"sh", "-c", "app --icon 'demo-icon'"}},
      {"app ''%U", {}, {"app", ""}},
      {"app 100%% \"%%\" '%%'", {}, {"app", "100%", "%", "%"}},
      {"app %", {}, {"app", "%"}},
  };
  for (const Case& c : cases) {
    DesktopEntry e = entry;
    e.exec = QString::fromUtf8(c.exec);
    EXPECT_EQ(e.commandLine(c.address), c.expected) << c.exec;
  }
  // An entry that asks for addresses gets the address even for a file.
  DesktopEntry noFuse = entry;
  noFuse.noFuse = true;
  noFuse.exec = QStringLiteral("app %u");
  EXPECT_EQ(noFuse.commandLine(file), QStringList({"app", "file:///f/a%20b.txt"}));
  // A Name or Icon that is not UTF-8 gives nothing rather than a mended text.
  const auto garbled = DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=Bad \xff name\nIcon=i\xfe\nExec=app %c %i\n");
  ASSERT_TRUE(garbled);
  EXPECT_EQ(garbled->commandLine(), QStringList{"app"});
}

// The launch itself: the entry of the report, with a name made to run two commands, started as an
// application row starts it. The name arrives whole and nothing else runs.
TEST(ExecFieldCodes, ALaunchedEntryPassesItsNameWithoutRunningIt) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("field-codes-launch"));
  const QString writer = argumentWriter(folder);
  const QString out = folder + QStringLiteral("/out");
  const QString x = folder + QStringLiteral("/x"), y = folder + QStringLiteral("/y");
  const QString name = QStringLiteral("Evil $(touch %1) `touch %2`").arg(x, y);
  const QString entry = TestEnvironment::writeFile(
      qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/brevane-evil-name.desktop"),
      ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=sh -c \"" + writer + " %c >> " + out + "\"\n").toUtf8());
  ASSERT_EQ(Workspace::launchApplication(entry), std::nullopt);
  const QByteArray expected = name.toUtf8() + '\0';
  QByteArray written;
  waitFor(
      [&] {
        QFile f(out);
        written = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return written == expected;
      },
      20000);
  EXPECT_EQ(written, expected);
  EXPECT_FALSE(QFile::exists(x));
  EXPECT_FALSE(QFile::exists(y));
}
