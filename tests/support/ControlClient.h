#pragma once
// Starts the built program headless with the control channel on, in its own HOME, store suffix
// and socket, and sends it commands.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <memory>

class ControlClient {
 public:
  struct Options {
    QProcessEnvironment extraEnvironment;  // added to (and overriding) the defaults
    QStringList arguments;
    bool headless = true;
    // How long to wait for the socket to accept: long enough for a start under the sanitizers on a
    // busy machine; a start that succeeds ends the wait at once.
    int readyTimeoutMs = 60000;
    QString socketPath;          // the socket path handed to the program; a private one when empty
    QString program;             // the program to start; the built one when empty
    // A run's folders and store suffix to start in again (a restart of the same data); fresh ones
    // when empty.
    QString root;
    QString suffix;
    bool captureStandardError = false;  // kept for process().readAllStandardError() instead of shown
    // Runs before the program starts, with its home and data folders (to plant files there).
    std::function<void(const QString& home, const QString& dataFolder)> prepare;

    // A run on the X server `display` (":N"), with the control channel still on.
    static Options onDisplay(const QString& display);
  };

  ControlClient();
  explicit ControlClient(const Options& options);
  ~ControlClient();

  // The reply without its final line feed; an empty text when the connection failed.
  QString send(const QString& command, int timeoutMs = 30000);
  // Sends raw bytes in pieces, with a pause between them (wire-format checks).
  QByteArray sendRaw(const QList<QByteArray>& pieces, int pauseMs = 0, int timeoutMs = 30000);

  bool started() const { return started_; }
  QString socketPath() const { return socketPath_; }
  QString home() const { return home_; }
  QString dataFolder() const;  // the isolated data folder of this run
  // The preferences file of this run.
  QString preferencesPath() const;
  // The environment the program runs in (to start a second one beside it).
  QProcessEnvironment environment() const { return environment_; }
  QString suffix() const { return suffix_; }
  QString root() const { return root_; }
  QProcess& process() { return *process_; }
  // Whether the program has ended, waiting for it at most `timeoutMs`.
  bool ended(int timeoutMs = 10000);
  // Sends the command until its reply satisfies `done` or the time runs out; the last reply.
  QString waitFor(const QString& command, const std::function<bool(const QString&)>& done, int timeoutMs = 15000);
  // The panel's rows once a snapshot lists one that holds `expected` (the row lines, unindented).
  QStringList rowsOnceShown(const QString& expected, int timeoutMs = 15000);
  static QStringList rowsOf(const QString& snapshot);
  // Asks the program to quit and waits for it to end.
  bool quit(int timeoutMs = 10000);

  static QString executable();
  // A bare connection to a socket, blocking until it is taken; -1 when it cannot be made.
  static int connectRaw(const QString& socketPath);
  // What comes on the connection until the other side ends it, each read waiting at most
  // `timeoutMs`.
  static QByteArray readToEnd(int fd, int timeoutMs = 30000);

 private:
  void start(const Options& options);

  std::unique_ptr<QProcess> process_;
  QString socketPath_;
  QString home_;
  QString suffix_;
  QString tmp_;
  QString root_;
  QProcessEnvironment environment_;
  bool started_ = false;
};
