/*
 * Finds files by the words in their text and hands the paths to a completion callback. run() ends
 * the search in progress, splits the query into words, folds them into a MetadataFilter and starts
 * a Run, which owns the MetadataQuery. The global `current` keeps that Run alive until it finishes
 * or is cancelled. It has no lock, so everything here must stay on the main thread.
 */
#include "search/SpotlightContents.h"

#include <memory>

#include "foundation/BrevaneLog.h"
#include "foundation/CatchException.h"
#include "foundation/MainThread.h"
#include "foundation/TextFolding.h"
#include "search/ContentSearch.h"
#include "search/MetadataQuery.h"

namespace SpotlightContents {
namespace {
// One run: delivered by the end of gathering, the time-out or cancellation, whichever is first.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(int limit, std::function<void(QStringList)> completion) : limit_(limit), completion_(std::move(completion)) {}

  void start(const QStringList& roots, const MetadataFilter& filter) {
    // Both callbacks hold the run weakly, so a timer that fires after the run has ended finds
    // nothing and does not prolong its life.
    std::weak_ptr<Run> weak = weak_from_this();
    query_ = MetadataQuery::start(roots, filter, limit_, [weak] {
      if (auto self = weak.lock()) self->finish();
    });
    MainThread::after(kTimeoutMs, [weak] {
      if (auto self = weak.lock()) self->finish();
    });
  }

  void finish() {
    if (!completion_) return;
    // Taking the completion first makes a later finish() return at once. A moved-from
    // std::function has no specified content, hence the explicit reset.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    QStringList paths;
    if (query_) {
      // On a time-out this holds whatever was found so far, so a slow search still delivers a
      // partial list.
      const auto items = query_->results();
      for (qsizetype i = 0; i < items.size() && i < limit_; ++i) paths << items[i].path;
      query_->stop();
    }
    release();
    // Comes last, after `current` is released, so a completion that starts a new search does not
    // find this run and cancel it.
    completion(paths);
  }

  void cancel() {
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (query_) query_->stop();
    release();
    // A cancelled run still answers its caller, with an empty list.
    if (completion) completion({});
  }

 private:
  void release();
  int limit_;
  std::function<void(QStringList)> completion_;
  std::shared_ptr<MetadataQuery> query_;
};

std::shared_ptr<Run> current;

void Run::release() {
  // Leaves `current` alone when it already points to another run.
  if (current.get() == this) current.reset();
}
}  // namespace

// "Café-crème 2024" gives "café", "crème" and "2024". A combining mark with no letter before it
// acts as a separator.
QStringList words(const QString& query) {
  QStringList out;
  QString word;
  const QString lower = query.toLower();
  const auto flush = [&] {
    if (!word.isEmpty()) out << word;
    word.clear();
  };
  // A combining mark belongs to the letter before it: "e" and an accent are one letter.
  const auto keeps = [&](char32_t scalar) {
    return QChar::isLetterOrNumber(scalar) || (!word.isEmpty() && QChar::isMark(scalar));
  };
  for (qsizetype i = 0; i < lower.size(); ++i) {
    const QChar c = lower[i];
    // Letters beyond U+FFFF take two QChars, which have to be judged and added together.
    if (c.isHighSurrogate() && i + 1 < lower.size()) {
      const char32_t scalar = QChar::surrogateToUcs4(c, lower[i + 1]);
      if (keeps(scalar)) word += QStringView(lower).sliced(i, 2);
      else flush();
      ++i;
    } else if (keeps(c.unicode())) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  if (out.size() > 6) out.resize(6);
  return out;
}

void run(const QString& query, const QStringList& roots, int limit, std::function<void(QStringList)> completion) {
  // The local copy keeps the old run alive while cancel() clears `current`.
  if (auto previous = current) previous->cancel();

  if (const auto injected = FileContentSearch::spotlightPathsForTesting()) {
    QStringList paths;
    for (const QString& p : *injected) {
      if (paths.size() >= limit) break;
      for (const QString& root : roots)
        if (p.startsWith(root + u'/')) {
          paths << p;
          break;
        }
    }
    MainThread::async([completion = std::move(completion), paths] { completion(paths); });
    return;
  }

  const QStringList list = words(query);
  if (list.isEmpty()) {
    completion({});
    return;
  }
  MetadataFilter filter;
  filter.filesOnly = true;
  for (const QString& w : list) filter.contentWords << TextFolding::folded(w);

  auto run = std::make_shared<Run>(limit, std::move(completion));
  // Once this function returns, `current` holds the lasting reference; without it the weak
  // callbacks would find no run and the completion would never be called.
  current = run;
  QString failure;
  const bool started = BrevaneCatchException([&] { run->start(roots, filter); }, &failure);
  if (!started) {
    BrevaneLog::trace(QStringLiteral("content search: Spotlight would not start: ") +
                      (failure.isEmpty() ? QStringLiteral("unknown") : failure));
    FileContentSearch::markSpotlightFailed();
    // Still delivers, so the caller is not left waiting; finish() copes with a query that was
    // never created and gives an empty list.
    run->finish();
  }
}
}  // namespace SpotlightContents
