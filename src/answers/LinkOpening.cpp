#include "answers/LinkOpening.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <memory>
#include <mutex>

#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "platform/dbus/Workspace.h"
#include "platform/files/SchemeHandlers.h"

namespace LinkOpening {
namespace {
bool isWeb(const QString& scheme) { return scheme == u"http" || scheme == u"https"; }

// A program, or a desktop entry that names one: the default handler of either would run it.
bool wouldRun(const QString& path) {
  const QFileInfo named(path);
  const QFileInfo target(named.isSymLink() ? named.canonicalFilePath() : path);
  for (const QFileInfo& info : {named, target})
    if (info.fileName().endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return true;
  return target.isFile() && target.isExecutable();
}

// The desktop's answers by scheme, kept while its applications stay as they are. Only a yes is
// kept: an application installed after a no is found the next time.
struct Answers {
  std::mutex lock;
  QSet<QString> taken;
  QHash<QString, QList<std::function<void(bool)>>> waiting;  // asked and not yet answered
  quint64 generation = 0;  // grows when the desktop's applications change
  std::function<bool(const QString&)> lookUp = SchemeHandlers::lookUp;
};

Answers& answers() {
  static Answers a;
  return a;
}

SerialQueue& queue() {
  static SerialQueue q(QStringLiteral("brevane.links"));
  return q;
}
}  // namespace

std::optional<Plan> plan(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (isWeb(scheme) && url.host().isEmpty()) return std::nullopt;
  Plan p;
  p.text = text;
  p.address = url;
  if (url.isLocalFile() && wouldRun(url.toLocalFile())) {
    p.way = Plan::Way::reveal;
    p.path = url.toLocalFile();
  }
  return p;
}

void hasHandler(const QString& scheme, std::function<void(bool)> told) {
  const QString lowered = scheme.toLower();
  // Web pages and files have their openers whatever the scheme tables say.
  if (isWeb(lowered) || lowered == u"file") {
    told(true);
    return;
  }
  static const bool watching = [] {
    SchemeHandlers::whenChanged(forgetHandlers);
    return true;
  }();
  (void)watching;
  Answers& a = answers();
  std::function<bool(const QString&)> lookUp;
  quint64 generation = 0;
  {
    std::lock_guard guard(a.lock);
    if (a.taken.contains(lowered)) {
      lookUp = nullptr;
    } else {
      auto& waiting = a.waiting[lowered];
      waiting << std::move(told);
      if (waiting.size() > 1) return;  // already asked: the one answer tells them all
      lookUp = a.lookUp;
      generation = a.generation;
    }
  }
  if (!lookUp) {
    told(true);
    return;
  }
  queue().async([lowered, lookUp, generation] {
    const bool taken = lookUp(lowered);
    MainThread::async([lowered, taken, generation] {
      Answers& a = answers();
      QList<std::function<void(bool)>> waiting;
      {
        std::lock_guard guard(a.lock);
        waiting = a.waiting.take(lowered);
        if (taken && generation == a.generation) a.taken.insert(lowered);
      }
      for (const auto& tell : waiting) tell(taken);
    });
  });
}

void setLookUpForTesting(std::function<bool(const QString& scheme)> lookUp) {
  Answers& a = answers();
  std::lock_guard guard(a.lock);
  a.lookUp = lookUp ? std::move(lookUp) : std::function<bool(const QString&)>(SchemeHandlers::lookUp);
  a.taken.clear();
  ++a.generation;
}

void forgetHandlers() {
  Answers& a = answers();
  std::lock_guard guard(a.lock);
  a.taken.clear();
  ++a.generation;
}

QString noHandlerSentence(const QString& scheme) {
  return QStringLiteral("No application on this computer opens ") + scheme + QStringLiteral(": addresses.");
}

std::optional<QString> carryOut(const Plan& p, Answered answered) {
  const QString failure = p.way == Plan::Way::reveal
                              ? QStringLiteral("No file manager could show %1.").arg(QFileInfo(p.path).fileName())
                              : QStringLiteral("The desktop could not open the address.");
  const Workspace::Verdict verdict = [answered, failure](bool opened) {
    if (answered) answered(opened ? std::nullopt : std::optional(failure));
  };
  if (p.way == Plan::Way::reveal) {
    if (!Workspace::reveal(p.path, verdict)) return failure;
    return std::nullopt;
  }
  // Known at once for the web, files and schemes asked before: the sentence comes back here then.
  struct Pending {
    bool returned = false;
    std::optional<QString> atOnce;
  };
  auto pending = std::make_shared<Pending>();
  const QString scheme = p.address.scheme();
  const QString text = p.text;
  hasHandler(scheme, [pending, scheme, text, answered, failure, verdict](bool taken) {
    std::optional<QString> refusal;
    if (!taken) refusal = noHandlerSentence(scheme);
    else if (!Workspace::open(text, verdict)) refusal = failure;
    if (!pending->returned) pending->atOnce = refusal;
    else if (refusal && answered) answered(refusal);
  });
  pending->returned = true;
  return pending->atOnce;
}

QString describe(const Plan& p) {
  if (p.way == Plan::Way::reveal) return QStringLiteral("show ") + p.path + QStringLiteral(" in its folder");
  return QStringLiteral("open ") + p.text;
}
}  // namespace LinkOpening
