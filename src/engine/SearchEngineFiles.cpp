// Files mode, smart search and content search of the engine.
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <chrono>

#include "engine/SearchEngine.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"

namespace {
constexpr int kFilesModeIndexLimit = 150;
constexpr int kFilesModeShown = 12;
}  // namespace

void SearchEngine::runFilesOnly(const QByteArray& folded, int g, const QString& trimmed) {
  QPointer<SearchEngine> weak(this);
  auto services = services_;
  work_->async([weak, services, latest = latestGeneration_, folded, g, trimmed] {
    if (latest->load() != g) return;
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
      if (Characters::count(trimmed) > 2 && s.contentHint) {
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

namespace {
constexpr int kSmartSearchDelayMs = 700;
constexpr int kSpotlightLimit = 12;
constexpr int kContentLimit = 40;

const QSet<QString>& sentenceMarkers() {
  static const QSet<QString> markers{
      QStringLiteral("find"),      QStringLiteral("my"),         QStringLiteral("the"),       QStringLiteral("from"),
      QStringLiteral("last"),      QStringLiteral("this"),       QStringLiteral("week"),      QStringLiteral("month"),
      QStringLiteral("year"),      QStringLiteral("yesterday"),  QStringLiteral("today"),     QStringLiteral("about"),
      QStringLiteral("with"),      QStringLiteral("that"),       QStringLiteral("where"),     QStringLiteral("which"),
      QStringLiteral("for"),       QStringLiteral("sent"),       QStringLiteral("received"),  QStringLiteral("signed"),
      QStringLiteral("containing"), QStringLiteral("mentioning"), QStringLiteral("ago"),      QStringLiteral("recent")};
  return markers;
}

QString matchCount(qsizetype n) {
  return QString::number(n) + QStringLiteral(" match") + (n == 1 ? QString() : QStringLiteral("es"));
}
}  // namespace

bool SearchEngine::looksLikeFileRequest(const QString& t) {
  const QStringList words = t.toLower().split(u' ', Qt::SkipEmptyParts);
  if (words.size() <= 3) return false;
  int markers = 0;
  for (const QString& w : words)
    if (sentenceMarkers().contains(w)) ++markers;
  return markers > 1;
}

QString SearchEngine::describe(const SmartQuery& query) {
  QStringList parts;
  if (!query.terms.isEmpty()) parts << query.terms.join(u' ');
  if (!query.extensions.isEmpty()) parts << query.extensions.join(u'/');
  if (query.after) parts << QStringLiteral("since ") + *query.after;
  return parts.join(QStringLiteral(", "));
}

void SearchEngine::scheduleSmartSearchIfWarranted(const QString& trimmed) {
  if (!BrevaneSettings::shared().answerSentencesAutomatically()) return;
  if (!services_->assistantAvailable || !services_->assistantAvailable()) return;
  if (!looksLikeFileRequest(trimmed)) return;
  // The previous pending search was cancelled by the keystroke that led here.
  smartTimer_->disconnect(this);
  connect(smartTimer_, &QTimer::timeout, this, [this, trimmed] { runSmartSearch(trimmed); });
  smartTimer_->start(kSmartSearchDelayMs);
}

void SearchEngine::runSmartSearch(const QString& text) {
  recordUsage(QStringLiteral("naturalLanguageSearch"));
  setIsThinking(true);
  setStatus(QStringLiteral("Interpreting the request"));
  QPointer<SearchEngine> weak(this);
  const auto interpreted = [weak](std::optional<SmartQuery> query) {
    if (!weak) return;
    if (!query || (query->terms.isEmpty() && query->extensions.isEmpty())) {
      weak->setIsThinking(false);
      weak->setStatus(QStringLiteral("Could not interpret that"));
      return;
    }
    const QString description = describe(*query);
    weak->setStatus(QStringLiteral("Searching ") + description);
    const auto found = [weak, description](QList<SearchResult> rows) {
      if (!weak) return;
      weak->setIsThinking(false);
      if (rows.isEmpty()) {
        weak->setStatus(QStringLiteral("No matches for ") + description);
        return;
      }
      weak->setStatus(matchCount(rows.size()) + QStringLiteral(" for ") + description);
      weak->setResults(rows);
      weak->setSelection(0);
    };
    if (weak->services_->spotlightRun) weak->services_->spotlightRun(*query, kSpotlightLimit, found);
    else found({});
  };
  if (services_->translate) services_->translate(text, interpreted);
  else interpreted(std::nullopt);
}

void SearchEngine::runContentSearch(const QString& text, const std::optional<QString>& scope) {
  const int g = advanceGeneration();
  recordUsage(QStringLiteral("contentSearch"));
  setIsThinking(true);
  setStatus(QStringLiteral("Searching inside files for ") + text);
  QPointer<SearchEngine> weak(this);
  auto completion = [weak, g, text](QList<SearchResult> rows, std::optional<QString> sentence) {
    if (!weak || weak->generation_ != g) return;
    weak->setIsThinking(false);
    if (sentence) {
      weak->setStatus(*sentence);
    } else if (!rows.isEmpty()) {
      weak->setStatus(matchCount(rows.size()) + QStringLiteral(" inside files"));
      weak->setResults(rows);
      weak->setSelection(0);
    } else {
      weak->setStatus(QStringLiteral("No file contains ") + text);
    }
  };
  if (services_->contentSearch) services_->contentSearch(text, scope, kContentLimit, completion);
  else completion({}, std::nullopt);
}

void SearchEngine::cancelSpotlight() {
  if (services_->spotlightCancel) services_->spotlightCancel();
}
