/*
 * Sends questions to OpenRouter and turns its answers into callbacks: a streamed answer, a
 * one-shot completion and the model list. Each request first reads the key on the credentials
 * queue and then runs on the network thread. One streamed answer is current at a time: current_
 * points to it, generation_ marks later questions and stops, and lock_ guards both. Bytes, timer,
 * end of reply and cancel each compare or clear current_ under that lock, so whichever comes first
 * settles the answer and the others find nothing to do. Callbacks are handed on after the lock is
 * released.
 */
#include "ai/OpenRouterClient.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include "ai/AI.h"
#include "ai/APIKeyStore.h"
#include "ai/AnswerLimit.h"
#include "foundation/Assistant.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "platform/NetworkThread.h"

namespace {
const QString kServiceBase = QStringLiteral("https://openrouter.ai/api/v1/");
const QString kSystemText = QStringLiteral("Answer directly and briefly. Use short paragraphs.");

// Strict decoding: one invalid byte gives nothing instead of text with replacement characters.
// Stateless makes a sequence cut off at the end an error too, and hasError is meaningful only
// after the conversion above it has run.
std::optional<QString> utf8(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QJsonObject message(const QString& role, const QJsonValue& content) {
  return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// 0 stands for "no HTTP answer yet"; the stream and isConnectionError both rely on it.
int statusOf(QNetworkReply* reply) {
  const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return v.isValid() ? v.toInt() : 0;
}

// Redirects are not followed, so the bearer key goes to the given address alone and a 3xx comes
// back as an ordinary status, which callers treat as a failure. Cache and cookies are off, so no
// reply is answered from or written to the cache.
QNetworkRequest makeRequest(const QUrl& url, const QString& key, int idleTimeoutMs) {
  QNetworkRequest request(url);
  request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  // An idle limit: a long answer that keeps arriving is never cut, a silent one is given up.
  request.setTransferTimeout(idleTimeoutMs);
  return request;
}

// Errors of the connection itself rather than of an HTTP answer (which has its status).
bool isConnectionError(int error, int status) { return error != QNetworkReply::NoError && (status == 0 || error < 100); }

// Qt reports an expired transfer timeout as a cancelled operation, whose own text would mislead.
// Deliberate aborts do not reach this wording: a stopped stream is no longer current when its
// reply finishes, and fetchOnce replaces the error of a reply it cut.
QString connectionProblem(int error, const QString& errorText) {
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
    return QStringLiteral("the connection went silent");
  return errorText;
}

// One request whose reply is read whole (at most kReplyCap bytes); `done` runs on the network
// thread with the status, the error and the body.
using Done = std::function<void(int status, int error, const QString& errorText, const QByteArray& body)>;

// With a body the request is a POST, without one a GET. The body and the flag are shared pointers
// because the two handlers below outlive this call and both need them.
void fetchOnce(const QNetworkRequest& request, std::optional<QByteArray> postBody, Done done) {
  NetworkThread::post([request, postBody, done = std::move(done)](QNetworkAccessManager& nam) {
    QNetworkReply* reply = postBody ? nam.post(request, *postBody) : nam.get(request);
    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLong] {
      const QByteArray bytes = reply->readAll();
      if (body->size() + bytes.size() > OpenRouterClient::kReplyCap) {
        *tooLong = true;
        // abort makes the reply emit finished, possibly before it returns, and that handler is the
        // one place that calls done. The flag must therefore be set first, or the partial body
        // would be passed on as a whole answer.
        reply->abort();
        return;
      }
      body->append(bytes);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, tooLong, done] {
      if (*tooLong) done(statusOf(reply), QNetworkReply::UnknownContentError,
                         QStringLiteral("the answer was larger than 16 MB"), QByteArray());
      else done(statusOf(reply), reply->error(), reply->errorString(), *body);
      // The reply is still emitting its signal here, so it may not be deleted directly.
      reply->deleteLater();
    });
  });
}
}  // namespace

// The state of one streamed answer, shared by current_ and the handlers of its reply. It is filled
// before it is published in current_; after that the callbacks, status, buffers and limit change
// under lock_, while the key is just read. Empty callbacks mean that the answer has been ended or
// cancelled.
struct OpenRouterClient::Stream {
  DeliveryQueue delivery;
  Chunk onChunk;
  Failure onFailure;
  Finish onFinish;
  QString key;  // for redaction only
  int status = 0;
  QByteArray buffer;       // bytes of a 200 answer not yet ended by a line feed
  QByteArray failureBody;  // the body of any other answer, capped
  bool sawText = false;
  AnswerLimit limit;
  qint64 received = 0;  // every byte of the body, answer or not
  QPointer<QNetworkReply> reply;  // used on the network thread only
  QPointer<QTimer> noText;        // runs until the next piece of text; network thread only
};

OpenRouterClient& OpenRouterClient::shared() {
  static auto* instance = new OpenRouterClient;  // answers may arrive while the program ends
  return *instance;
}

OpenRouterClient::OpenRouterClient()
    : credentials_(std::make_unique<SerialQueue>(QStringLiteral("brevane.openrouter.credential"))) {}

OpenRouterClient::~OpenRouterClient() = default;

bool OpenRouterClient::hasKey() { return APIKeyStore::shared().hasKey(); }

std::optional<QUrl> OpenRouterClient::apiBase() {
  // Under the control channel the real service is out of reach: a test address that does not pass
  // the check gives nothing, and the callers then fail without sending a request.
  if (!Testing::controlEnabled()) return QUrl(kServiceBase);
  QString test = qEnvironmentVariable("BREVANE_OPENROUTER_URL");
  if (!Testing::isTestEndpoint(test)) return std::nullopt;
  // Resolving a relative path replaces whatever follows the last slash. Against "/api/v1" the path
  // "models" would become "/api/models"; against "/api/v1/" it becomes "/api/v1/models".
  if (!test.endsWith(u'/')) test += u'/';
  return QUrl(test);
}

// makeRequest copies the value into each request, so a change affects later requests and leaves
// running ones alone. The lock is needed because the value is read on the credentials queue.
void OpenRouterClient::setIdleTimeoutForTesting(int milliseconds) {
  std::lock_guard guard(lock_);
  idleTimeoutMs_ = milliseconds;
}

int OpenRouterClient::idleTimeout() const {
  std::lock_guard guard(lock_);
  return idleTimeoutMs_;
}

// Read when a question is posted to the network thread; a timer already running keeps its old
// length, also when new text restarts it.
void OpenRouterClient::setContentTimeoutForTesting(int milliseconds) {
  std::lock_guard guard(lock_);
  contentTimeoutMs_ = milliseconds;
}

int OpenRouterClient::contentTimeout() const {
  std::lock_guard guard(lock_);
  return contentTimeoutMs_;
}

QString OpenRouterClient::noTextSentence(int milliseconds) {
  // Rounded up to whole seconds and at least 1: 1500 ms gives 2499 / 1000 = 2, and 0 ms gives 0,
  // raised to 1.
  const int seconds = std::max(1, (milliseconds + 999) / 1000);
  return QStringLiteral("The answer was stopped because OpenRouter sent no text for ") + QString::number(seconds) +
         (seconds == 1 ? QStringLiteral(" second.") : QStringLiteral(" seconds."));
}

// ---------------------------------------------------------------------------------------------
// Texts and bytes

QString OpenRouterClient::redacted(const QString& text, const QString& key) {
  // A very short key, or an empty one, could match inside ordinary words and spoil the message, so
  // it is not replaced.
  if (Characters::count(key) < 8) return text;
  QString out = text;
  out.replace(key, QStringLiteral("[redacted]"));
  return out;
}

QJsonArray OpenRouterClient::messages(const QString& question, const ChatHistory& history, const QStringList& images,
                                      QString* problem) {
  QJsonArray out{message(QStringLiteral("system"), kSystemText)};
  // The newest turns that fit the budget whole; the first that does not ends the history.
  qsizetype budget = kHistoryBudget;
  qsizetype first = history.size();
  // Walks from the newest turn back, so what is sent is an unbroken run up to the present. With a
  // budget of 100 and costs of 10, 60 and 50 from oldest to newest, the 50 fits, the 60 exceeds
  // the remaining 50 and ends the walk, and the 10 is left out although it would fit.
  for (qsizetype i = history.size() - 1; i >= 0 && i >= history.size() - kHistoryTurns; --i) {
    const qsizetype cost = Characters::count(history[i].first) + Characters::count(history[i].second);
    if (cost > budget) break;
    budget -= cost;
    first = i;
  }
  for (qsizetype i = first; i < history.size(); ++i) {
    out.append(message(QStringLiteral("user"), history[i].first));
    out.append(message(QStringLiteral("assistant"), history[i].second));
  }
  // Without images the content is a plain string; with images it must be a list of parts, the
  // question first.
  if (images.isEmpty()) {
    out.append(message(QStringLiteral("user"), question));
    return out;
  }
  QJsonArray content{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), question}}};
  for (const QString& path : images) {
    const QFileInfo info(path);
    if (!info.isFile()) continue;  // missing, a folder or a pipe: left out
    // An image over the cap stops the whole question rather than being dropped silently. The
    // returned list then lacks the user's question, so a caller has to check the problem text
    // before using it.
    if (info.size() > kImageCap) {
      if (problem)
        *problem = QStringLiteral("The image ") + info.fileName() +
                   QStringLiteral(" is larger than 20 MB, too large to send to OpenRouter.");
      return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Asks for one byte more than the cap: a file that grew after the size check then shows up as
    // too large and is left out, without reading it all into memory.
    const QByteArray bytes = file.read(kImageCap + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kImageCap) continue;
    const QString address = QStringLiteral("data:") + AI::mediaType(path) + QStringLiteral(";base64,") +
                            QString::fromLatin1(bytes.toBase64());
    content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                               {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), address}}}});
  }
  out.append(message(QStringLiteral("user"), content));
  return out;
}

QString OpenRouterClient::describeBody(const QString& question, const ChatHistory& history, const QString& model,
                                       const QStringList& images) {
  // Builds the body from the same fields as ask does, for showing instead of sending. A problem
  // with an image is returned in place of the body, and image data is shortened to keep the text
  // readable.
  QString problem;
  const QJsonObject body{{QStringLiteral("model"), model.isEmpty() ? AssistantSettings::shared().apiModel() : model},
                         {QStringLiteral("stream"), true},
                         {QStringLiteral("messages"), messages(question, history, images, &problem)}};
  if (!problem.isEmpty()) return problem;
  const auto text = utf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
  if (!text) return QStringLiteral("could not encode");
  return AI::shortenBase64(*text);
}

// Gives the text carried by one line of the event stream, or nothing for comments, blank lines,
// the end mark and anything that does not parse. For example, data:
// {"choices":[{"delta":{"content":"Hi"}}]} gives Hi. An error object inside the stream comes back
// as text too, so it appears within the answer and counts as text seen.
std::optional<QString> OpenRouterClient::textFromEventLine(QByteArrayView line, const QString& key) {
  const auto decoded = utf8(line);
  if (!decoded) return std::nullopt;
  // Trimming also removes the carriage return of a line that ended in CR LF, since the caller
  // splits at the line feed.
  const QString text = decoded->trimmed();
  if (!text.startsWith(QStringLiteral("data:"))) return std::nullopt;
  const QString payload = text.mid(5).trimmed();
  if (payload == u"[DONE]") return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const QJsonValue error = o.value(QStringLiteral("error"));
  if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
    return QStringLiteral("OpenRouter error: ") + redacted(error.toObject().value(QStringLiteral("message")).toString(), key);
  const QJsonValue choices = o.value(QStringLiteral("choices"));
  if (!choices.isArray() || choices.toArray().isEmpty()) return std::nullopt;
  // One entry of the wrong kind discards the whole line, even when the first choice is well
  // formed.
  for (const QJsonValue& c : choices.toArray())
    if (!c.isObject()) return std::nullopt;
  const QJsonObject firstChoice = choices.toArray().first().toObject();
  const QJsonValue delta = firstChoice.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"));
  if (delta.isString()) return delta.toString();
  // A piece normally sits in "delta"; this accepts a complete message sent in its place.
  const QJsonValue whole = firstChoice.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
  if (whole.isString()) return whole.toString();
  return std::nullopt;
}

// Prefers the service's own error.message and falls back to the raw body, as with a page that is
// not JSON or a body cut short by the cap. A body that is not valid UTF-8 adds nothing. Status 401
// with the message "Bad key" gives "OpenRouter rejected the request (401). The key may be wrong or
// expired. Bad key".
QString OpenRouterClient::failureMessage(int status, const QByteArray& body, const QString& key) {
  QString detail;
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  const QJsonValue message = doc.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
  if (doc.isObject() && message.isString()) detail = message.toString();
  else detail = utf8(body).value_or(QString()).trimmed();
  QString sentence = QStringLiteral("OpenRouter rejected the request (") + QString::number(status) + QStringLiteral(").");
  if (status == 401 || status == 403) sentence += QStringLiteral(" The key may be wrong or expired.");
  if (!detail.isEmpty()) sentence += u' ' + Characters::first(detail, 300);
  return redacted(sentence, key);
}

// Compares composed code points, so two spellings of the same accented letter rank as equal and
// keep their order. Comparing QString directly would go by UTF-16 units and put characters above
// U+FFFF before those from U+E000 to U+FFFF.
void OpenRouterClient::sortById(QList<OpenRouterModel>& models) {
  std::stable_sort(models.begin(), models.end(), [](const OpenRouterModel& a, const OpenRouterModel& b) {
    return a.id.normalized(QString::NormalizationForm_C).toUcs4() < b.id.normalized(QString::NormalizationForm_C).toUcs4();
  });
}

// ---------------------------------------------------------------------------------------------
// The streamed answer

void OpenRouterClient::ask(const QString& question, const ChatHistory& history, const QString& model,
                           const QStringList& images, DeliveryQueue deliveringOn, Chunk onChunk, Failure onFailure,
                           Finish onFinish) {
  // Drops the previous answer before this question takes its number; the callbacks of that answer
  // are cleared, so its onFinish is not called from here on.
  cancel();
  qint64 generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = ++generation_;
  }
  credentials_->async([=, this] {
    // Ends a question that sent no request: first the failure, then the finish, the same order as
    // for a streamed answer.
    const auto early = [&](const QString& sentence, bool setupMayHelp) {
      deliveringOn([onFailure, failure = AIFailure{sentence, setupMayHelp}] { onFailure(failure); });
      deliveringOn(onFinish);
    };
    const auto key = APIKeyStore::shared().read();
    if (!key) return early(noKeySentence, true);
    const auto base = apiBase();
    if (!base) return early(notUnderTestSentence, false);
    QString problem;
    const QJsonObject body{{QStringLiteral("model"), model.isEmpty() ? AssistantSettings::shared().apiModel() : model},
                           {QStringLiteral("stream"), true},
                           {QStringLiteral("messages"), messages(question, history, images, &problem)}};
    if (!problem.isEmpty()) return early(problem, false);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkRequest request = makeRequest(base->resolved(QUrl(QStringLiteral("chat/completions"))), *key, idleTimeout());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");

    auto stream = std::make_shared<Stream>();
    stream->delivery = deliveringOn;
    stream->onChunk = onChunk;
    stream->onFailure = onFailure;
    stream->onFinish = onFinish;
    stream->key = *key;
    {
      std::lock_guard guard(lock_);
      // Check and publication share one lock. A cancel that came before has changed generation_,
      // so the question ends here; one that comes later finds the stream in current_ and can stop
      // it.
      if (generation_ != generation) return;  // a later question or a stop came meanwhile
      current_ = stream;
    }
    NetworkThread::post([this, stream, request, json, noTextMs = contentTimeout()](QNetworkAccessManager& nam) {
      {
        std::lock_guard guard(lock_);
        // Covers a cancel between publication and this point. Its abort may already have run on
        // this thread while reply was still null, so the request must not be started now.
        if (current_ != stream) return;
      }
      QNetworkReply* reply = nam.post(request, json);
      stream->reply = reply;
      // The transfer timeout is reset by any byte, so comments or empty pieces could keep an
      // answer open without end. This timer is restarted by text alone. As a child of the reply it
      // goes when the reply goes, which clears the QPointer.
      auto* noText = new QTimer(reply);
      noText->setSingleShot(true);
      QObject::connect(noText, &QTimer::timeout, reply,
                       [this, stream, noTextMs] { endEarly(stream, noTextSentence(noTextMs)); });
      noText->start(noTextMs);
      stream->noText = noText;
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, stream, reply] {
        {
          std::lock_guard guard(lock_);
          // Must be known before onBytes runs, which uses it to tell an answer from an error page.
          if (stream->status == 0) stream->status = statusOf(reply);
        }
        onBytes(stream, reply->readAll());
      });
      QObject::connect(reply, &QNetworkReply::finished, reply, [this, stream, reply] {
        {
          std::lock_guard guard(lock_);
          // An answer without a body may reach its end without a readyRead, so the status is taken
          // here as well.
          if (stream->status == 0) stream->status = statusOf(reply);
        }
        onEnd(stream, reply->error(), reply->errorString());
        reply->deleteLater();
      });
    });
  });
}

// Adds newly arrived bytes to the stream and hands on the text of the lines they complete.
// Everything is decided under the lock and acted on after it, because endEarly takes the same
// lock.
void OpenRouterClient::onBytes(const std::shared_ptr<Stream>& stream, const QByteArray& bytes) {
  QStringList texts;
  Chunk chunk;
  DeliveryQueue delivery;
  bool overflow = false;
  QString shown;
  bool cut = false;
  bool spent = false;
  {
    std::lock_guard guard(lock_);
    if (current_ != stream) return;
    // Comments, empty pieces or an error page that never end are followed no further than this.
    stream->received += bytes.size();
    // Once the total passes the limit, the bytes of this call are not read for text; the answer is
    // ended below. An error page counts towards the total as well.
    spent = stream->received > AnswerLimit::kOutputBytes;
    if (stream->status != 200) {
      const qsizetype room = kFailureBodyCap - stream->failureBody.size();
      if (room > 0) stream->failureBody.append(bytes.left(room));
    } else if (!spent) {
      // A network piece may end in the middle of a line or a character, so lines are read from the
      // buffer. With "ab", "cd" and an unfinished "ef" separated by line feeds, from goes 0, 3, 6
      // and "ef" stays for the next call.
      stream->buffer.append(bytes);
      qsizetype from = 0;
      for (qsizetype lf = stream->buffer.indexOf('\n'); lf >= 0; lf = stream->buffer.indexOf('\n', from)) {
        const QByteArrayView line = QByteArrayView(stream->buffer).sliced(from, lf - from);
        from = lf + 1;
        // Lines before the oversized one have been collected already and are still shown before
        // the answer ends.
        if (line.size() > kLineCap) {
          overflow = true;
          break;
        }
        if (const auto text = textFromEventLine(line, stream->key); text && !text->isEmpty()) texts << *text;
      }
      // Removed once after the loop: line is a view into the buffer, and removing per line would
      // move the rest each time.
      stream->buffer.remove(0, from);
      // The unfinished rest is held to the same cap, or a line without an end would grow in
      // memory.
      if (stream->buffer.size() > kLineCap) overflow = true;
      if (!texts.isEmpty()) stream->sawText = true;
      shown = stream->limit.take(texts.join(QString()));
      cut = stream->limit.reached();
      chunk = stream->onChunk;
      delivery = stream->delivery;
    }
  }
  // Handed over before any endEarly below, so the last text precedes the failure and the finish.
  if (!shown.isEmpty() && chunk) delivery([chunk, shown] { chunk(shown); });
  if (!texts.isEmpty() && stream->noText) stream->noText->start();
  if (spent) endEarly(stream, AnswerLimit::outputSentence(QStringLiteral("OpenRouter")));
  else if (cut) endEarly(stream, {});
  else if (overflow) endEarly(stream, QStringLiteral("OpenRouter sent a line of more than 1 MB, so the answer stops here."));
}

// Ends the answer from our side, on the network thread. An empty sentence means the length limit
// was reached, which is no failure. Moving the callbacks out and clearing current_ under the lock
// makes a second end, such as the one the abort causes, return without effect.
void OpenRouterClient::endEarly(const std::shared_ptr<Stream>& stream, const QString& sentence) {
  Failure fail;
  Finish finish;
  DeliveryQueue delivery;
  {
    std::lock_guard guard(lock_);
    if (current_ != stream) return;
    fail = std::move(stream->onFailure);
    stream->onChunk = nullptr;
    finish = std::move(stream->onFinish);
    delivery = stream->delivery;
    current_.reset();
  }
  BrevaneLog::trace(QStringLiteral("openrouter: ") +
                    (sentence.isEmpty() ? QStringLiteral("the answer reached its limit") : sentence));
  // An answer cut at its limit has already ended with its sentence; anything else is a failure.
  if (fail && !sentence.isEmpty()) delivery([fail, sentence] { fail(AIFailure{sentence, false}); });
  if (finish) delivery(finish);
  // Outside the lock, because abort can emit finished at once and that handler takes lock_ itself.
  if (stream->reply) stream->reply->abort();
}

// Settles an answer whose reply finished by itself: at most one failure, then the finish. Text
// already handed on stays, even if a failure follows it.
void OpenRouterClient::onEnd(const std::shared_ptr<Stream>& stream, int networkError, const QString& errorText) {
  Failure fail;
  Finish finish;
  DeliveryQueue delivery;
  int status = 0;
  QByteArray failureBody;
  bool sawText = false;
  {
    std::lock_guard guard(lock_);
    if (current_ != stream) return;
    fail = std::move(stream->onFailure);
    stream->onChunk = nullptr;
    finish = std::move(stream->onFinish);
    delivery = stream->delivery;
    status = stream->status;
    failureBody = std::move(stream->failureBody);
    sawText = stream->sawText;
    stream->buffer.clear();  // a last line without a line feed is not read
    current_.reset();
  }
  if (!finish) return;
  std::optional<AIFailure> failure;
  // Qt also reports an error for HTTP refusals, so the status helps decide. A 401 carries a
  // content error above 100 and is described by failureMessage; a connection lost in the middle of
  // a 200 answer has a code below 100 and is reported as a connection problem.
  if (isConnectionError(networkError, status)) {
    failure = AIFailure{QStringLiteral("Could not reach OpenRouter: ") +
                            redacted(connectionProblem(networkError, errorText), stream->key),
                        false};
  } else if (status == 200) {
    if (!sawText) failure = AIFailure{QStringLiteral("No answer came back from OpenRouter."), false};
  } else {
    // A refused key is mended in the settings; other refusals are the service's own.
    failure = AIFailure{failureMessage(status, failureBody, stream->key), status == 401 || status == 403};
  }
  if (failure) {
    BrevaneLog::trace(QStringLiteral("openrouter: ") + failure->sentence);
    if (fail) delivery([fail, f = *failure] { fail(f); });
  }
  delivery(finish);
}

// Stops the current answer without calling its failure or finish. Text passed to the delivery
// queue before this carries its own copy of the callback and may still arrive.
void OpenRouterClient::cancel() {
  std::shared_ptr<Stream> taken;
  {
    std::lock_guard guard(lock_);
    // Raised even when no stream exists, which stops a question still waiting on the credentials
    // queue.
    ++generation_;
    taken = std::move(current_);
    current_.reset();
    if (taken) {
      taken->onChunk = nullptr;
      taken->onFailure = nullptr;
      taken->onFinish = nullptr;
    }
  }
  if (!taken) return;
  // The reply belongs to the network thread, so it is aborted there; the captured pointer keeps
  // the stream alive until then.
  NetworkThread::post([taken](QNetworkAccessManager&) {
    if (taken->reply) taken->reply->abort();
  });
}

// ---------------------------------------------------------------------------------------------
// One-shot completion and the model list

void OpenRouterClient::complete(const QString& system, const QString& user,
                                std::function<void(std::optional<QString>)> completion) {
  // Independent of current_ and generation_, so neither cancel nor a new question stops a
  // completion. The caller gets the text or nothing, on the main thread; the reason for a failure
  // goes to the trace alone.
  credentials_->async([=, this] {
    const auto none = [completion] { MainThread::async([completion] { completion(std::nullopt); }); };
    const auto key = APIKeyStore::shared().read();
    if (!key) return none();
    const auto base = apiBase();
    if (!base) return none();
    const QJsonObject body{{QStringLiteral("model"), AssistantSettings::shared().apiModel()},
                           {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("system"), system),
                                                                   message(QStringLiteral("user"), user)}}};
    QNetworkRequest request = makeRequest(base->resolved(QUrl(QStringLiteral("chat/completions"))), *key, idleTimeout());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    fetchOnce(request, QJsonDocument(body).toJson(QJsonDocument::Compact),
              [completion, key = *key](int status, int error, const QString& errorText, const QByteArray& reply) {
                // Both conditions are needed: a connection that broke after the headers still has
                // status 200, but its body may be incomplete.
                if (status == 200 && error == QNetworkReply::NoError) {
                  const QJsonDocument doc = QJsonDocument::fromJson(reply);
                  const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
                  const QJsonValue content = choices.isEmpty() ? QJsonValue()
                                                               : choices.first().toObject().value(QStringLiteral("message"))
                                                                     .toObject().value(QStringLiteral("content"));
                  if (doc.isObject() && content.isString()) {
                    MainThread::async([completion, text = content.toString()] { completion(text); });
                    return;
                  }
                }
                const QString reason = isConnectionError(error, status)
                                           ? redacted(connectionProblem(error, errorText), key)
                                           : failureMessage(status, reply, key);
                BrevaneLog::trace(QStringLiteral("openrouter completion failed: ") + reason);
                MainThread::async([completion] { completion(std::nullopt); });
              });
  });
}

void OpenRouterClient::availableModels(
    DeliveryQueue deliveringOn, std::function<void(std::optional<QList<OpenRouterModel>>, std::optional<QString>)> completion) {
  // The completion receives either a list or a sentence saying why there is none, and, like a
  // completion, the request is not affected by cancel.
  credentials_->async([=, this] {
    const auto fail = [deliveringOn, completion](const QString& sentence) {
      deliveringOn([completion, sentence] { completion(std::nullopt, sentence); });
    };
    const auto key = APIKeyStore::shared().read();
    if (!key) return fail(noKeySentence);
    const auto base = apiBase();
    if (!base) return fail(notUnderTestSentence);
    const QNetworkRequest request = makeRequest(base->resolved(QUrl(QStringLiteral("models"))), *key, idleTimeout());
    fetchOnce(request, std::nullopt,
              [deliveringOn, completion, fail, key = *key](int status, int error, const QString& errorText,
                                                                 const QByteArray& reply) {
                if (isConnectionError(error, status))
                  return fail(QStringLiteral("Could not reach OpenRouter: ") +
                              redacted(connectionProblem(error, errorText), key));
                const QJsonDocument doc = QJsonDocument::fromJson(reply);
                const QJsonValue data = doc.object().value(QStringLiteral("data"));
                // One entry that is not an object rejects the whole answer, as does a missing
                // "data". An empty array passes and gives an empty list, not a failure.
                bool objects = data.isArray();
                for (const QJsonValue& v : data.toArray()) objects = objects && v.isObject();
                if (status != 200 || !doc.isObject() || !objects) return fail(failureMessage(status, reply, key));
                QList<OpenRouterModel> models;
                for (const QJsonValue& v : data.toArray()) {
                  const QJsonObject o = v.toObject();
                  // An entry without a textual id cannot be chosen and is skipped, while one
                  // without a name is shown under its id.
                  if (!o.value(QStringLiteral("id")).isString()) continue;
                  const QString id = o.value(QStringLiteral("id")).toString();
                  const QJsonValue name = o.value(QStringLiteral("name"));
                  models << OpenRouterModel{id, name.isString() ? name.toString() : id};
                }
                sortById(models);
                deliveringOn([completion, models] { completion(models, std::nullopt); });
              });
  });
}
