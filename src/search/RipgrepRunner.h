#pragma once
// The ripgrep engine of the search inside files: one run of the tool over the search roots with
// a fixed command line, a watchdog and a bounded capture of its error output, turned into pairs
// of file path and matched line.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

namespace RipgrepRunner {

struct Hit {
  QString path;
  QString line;
  bool operator==(const Hit&) const = default;
};

struct Result {
  QList<Hit> pairs;                 // in the tool's output order, at most `limit`
  std::optional<QString> problem;   // a sentence for the status line, when the tool found nothing for a known reason
};

// Runs the tool and waits for it (call it off the main thread). The query is always passed as a
// pattern, never as an option, and no shell is involved.
Result ripgrep(const QString& tool, const QString& query, const QStringList& roots, int limit);

// The installed tool: the first executable of /usr/local/bin/rg, /usr/bin/rg and ~/.cargo/bin/rg.
std::optional<QString> installedTool();

// One run of the tool with any arguments, without a shell, under the watchdog, with its error
// output capped. Every output line goes to `line` as it arrives; once `line` answers false, or
// `stop` is set, the tool is ended and the rest of its output ignored.
struct Run {
  bool started = false;
  int status = 0;          // the exit status, or the signal that ended the tool
  qsizetype outputBytes = 0;
  QString errorText;       // the error tail's text
};
Run run(const QString& tool, const QStringList& args, const std::function<bool(QByteArrayView)>& line,
        const std::atomic<bool>* stop = nullptr);

// The exact argument list handed to the tool.
QStringList arguments(const QString& query, const QStringList& roots);

// One output line ("path:number:text") to a pair; anything else gives nothing.
std::optional<Hit> parse(QStringView line);

// The folders named by the error lines that say access was refused, by last path component,
// sorted and joined with ", ".
QString blockedFolders(const QString& errorText);

// The problem sentence for error output of a run that printed nothing, or nothing.
std::optional<QString> problemFor(const QString& errorText);

// The last part of the tool's error output, capped so a chatty tool cannot grow it without end.
class ErrorTail {
 public:
  static constexpr qsizetype kCap = 16384;
  void append(const QByteArray& bytes);
  // The kept bytes as text; once bytes were dropped, the partial first line is left out.
  QString text() const;
  bool truncated() const { return truncated_; }
  const QByteArray& data() const { return data_; }

 private:
  QByteArray data_;
  bool truncated_ = false;
};

inline constexpr int kWatchdogSeconds = 12;
}  // namespace RipgrepRunner
