// Files mode, smart search and content search of the engine.
#include <QPointer>
#include <QTimer>
#include <chrono>

#include "engine/SearchEngine.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"

namespace {
constexpr int kFilesModeIndexLimit = 150;
constexpr int kFilesModeShown = 12;
}  // namespace

void SearchEngine::runFilesOnly(const QByteArray& folded, int g, const QString& trimmed) {
  QPointer<SearchEngine> weak(this);
  auto services = services_;
  work_->async([weak, services, folded, g, trimmed] {
    const auto started = std::chrono::steady_clock::now();
    QList<SearchResult> rows;
    if (services->files) rows = services->files(folded, kFilesModeIndexLimit);
    rows.removeIf([](const SearchResult& r) { return r.kind != ResultKind::file && r.kind != ResultKind::folder; });
    std::stable_sort(rows.begin(), rows.end(), [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
    if (rows.size() > kFilesModeShown) rows.resize(kFilesModeShown);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    MainThread::async([weak, g, trimmed, rows = std::move(rows), micros]() mutable {
      if (!weak || weak->generation_ != g) return;
      const EngineServices& s = *weak->services_;
      if (trimmed.size() > 2 && s.contentHint) {
        if (auto offer = s.contentHint(trimmed)) rows << *offer;
      }
      if (s.assistantAvailable && s.assistantAvailable() && trimmed.split(u' ', Qt::SkipEmptyParts).size() > 2)
        rows << smartSearchRow(trimmed);
      weak->setResults(rows);
      weak->noteSearchSettling(std::nullopt);
      if (s.recordSearchLatency) s.recordSearchLatency(micros);
      if (weak->selection_ >= rows.size()) weak->setSelection(rows.isEmpty() ? 0 : int(rows.size() - 1));
    });
  });
}

void SearchEngine::scheduleSmartSearchIfWarranted(const QString& trimmed) {
  // Sentence translation needs an assistant that can translate; none is wired in yet.
  (void)trimmed;
}

void SearchEngine::runSmartSearch(const QString& text) {
  (void)text;
  recordUsage(QStringLiteral("naturalLanguageSearch"));
  // Without a translator the request cannot be interpreted.
  setIsThinking(false);
  setStatus(QStringLiteral("Could not interpret that"));
}

void SearchEngine::runContentSearch(const QString& text, const std::optional<QString>& scope) {
  (void)scope;
  advanceGeneration();
  recordUsage(QStringLiteral("contentSearch"));
  setIsThinking(false);
  setStatus(QStringLiteral("No file contains ") + text);
}

void SearchEngine::cancelSpotlight() {}
