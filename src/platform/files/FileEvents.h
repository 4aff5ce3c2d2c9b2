#pragma once
// File-system change events for whole folder trees, in place of the event streams other systems
// offer: an inotify watch on every folder below the roots, which follows folders as they are
// created, moved and removed, with the reported paths coalesced into batches.
//
// A batch holds every path that was created, removed or moved in or out since the last batch,
// each once, in the order first seen. A folder that appears is watched at once and everything
// already inside it is reported too, so nothing created in the moment before its watch counts
// is lost. The first change after a quiet spell is delivered at once; later ones wait until
// `latency` has passed since the previous delivery.
//
// The kernel limits how many folders one user may watch. When the limit is reached the stream
// writes one trace line and goes on with the folders it has; the caller's crawls keep the rest
// current. When the kernel drops events (its queue overflowed) the stream says so through
// `onLostEvents`, so that the caller can crawl again.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class SerialQueue;

class FileEventStream {
 public:
  struct Options {
    QStringList roots;
    std::chrono::milliseconds latency{1000};
    // Whether a folder (absolute path, as UTF-8 bytes) below a root is watched and walked. The
    // roots themselves are always watched. Called on the stream's threads.
    std::function<bool(const QByteArray& folder)> shouldWatch;
    // Batches of changed paths; delivered on `queue`.
    std::function<void(const QStringList& paths)> onChanges;
    std::function<void()> onLostEvents;
    SerialQueue* queue = nullptr;
    // Acts as if the kernel's limit were this many watches (0: the kernel's own limit).
    int watchLimitForTesting = 0;
  };

  // Watches every folder below the roots before it returns, then reports from its own thread.
  // Nothing when inotify cannot be used at all.
  static std::unique_ptr<FileEventStream> start(Options options);
  ~FileEventStream();  // stops; no batch is delivered after it returns
  FileEventStream(const FileEventStream&) = delete;
  FileEventStream& operator=(const FileEventStream&) = delete;

  int watchedFolders() const;
  bool limitReached() const;

 private:
  struct State;
  explicit FileEventStream(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};
