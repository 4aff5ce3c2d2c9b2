// The panel's conversation from the engine's side: the ask row, questions, answers streaming
// into the transcript, and leaving the conversation.
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include "engine/SearchEngine.h"
#include "chat/ChatAttachments.h"
#include "chat/ConversationStore.h"
#include "foundation/PathBytes.h"
#include "foundation/Text.h"
#include "search/FileText.h"

namespace {
QString newAttachmentID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

const QString kThinking = QStringLiteral("Thinking");
const QString kStillComing = QStringLiteral("The answer is still coming. Press Enter again when it has finished.");

}  // namespace

void SearchEngine::showAskRow(const QString& text) {
  advanceGeneration();
  const QString q = Text::trimBlanks(text);
  if (!q.isEmpty()) {
    setResults({askRow(q)});
  } else {
    SearchResult row = askRow(QString());
    row.title = QStringLiteral("Ask a question");
    row.subtitle = QStringLiteral("Type it, then press Enter");
    row.payload.reset();
    setResults({row});
  }
  setSelection(0);
}

void SearchEngine::ask(const QString& question) {
  recordUsage(QStringLiteral("conversationStarted"));
  setSearchMode(PanelMode::ask);
  setMode(Mode::conversation);
  setQuery(QString());
  setResults({});
  QList<Turn> turns = transcript_;
  turns << Turn{question, QString(), pendingAttachments_};
  setTranscript(turns);
  setPendingAttachments({});
  send(question);
}

bool SearchEngine::askFollowUp(const QString& text) {
  const QString q = text.trimmed();
  if (q.isEmpty()) return false;
  if (isThinking_) {
    // The next question waits in the field, as typed, until this answer is whole.
    setStatus(kStillComing);
    return false;
  }
  QList<Turn> turns = transcript_;
  turns << Turn{q, QString(), pendingAttachments_};
  setTranscript(turns);
  setPendingAttachments({});
  setQuery(QString());
  send(q);
  return true;
}

void SearchEngine::send(const QString& question) {
  waitingQuestion_.reset();
  if (attachmentsUnderWay_.isEmpty()) {
    stream(question);
    return;
  }
  // What was chosen to go with the question goes with it, however long its maker takes: the
  // question is kept at once and asked when they have come in.
  waitingQuestion_ = WaitingQuestion{question, std::exchange(attachmentsUnderWay_, {}), {}};
  setIsThinking(true);
  setStatus(kThinking);
  saveConversation();
}

void SearchEngine::stream(const QString& question) {
  recordUsage(QStringLiteral("assistantAsked"));
  setIsThinking(true);
  // A question that waited for its attachments may have been answered by a follow-up's Enter.
  if (status_ != kStillComing) setStatus(kThinking);
  const ChatRequest request = chatRequest(question, false);
  saveConversation();
  QPointer<SearchEngine> weak(this);
  const qint64 serial = ++answerSerial_;
  const auto onChunk = [weak, serial](const QString& piece) {
    if (!weak || weak->answerSerial_ != serial || weak->transcript_.isEmpty()) return;
    // The answer grows in place: a copy of the whole answer per piece would cost as much as the
    // answer is long, thousands of times a second.
    weak->transcript_.last().answer += piece;
    weak->answerGrew();
    // Only the waiting is over: a sentence said meanwhile stays until the answer is whole.
    if (weak->status_ == kThinking) weak->setStatus(QString());
  };
  // The turn says what failed, after whatever came before it, and where an assistant is set up
  // when that may mend it.
  const auto onFailure = [weak, serial](const AIFailure& failure) {
    if (!weak || weak->answerSerial_ != serial || weak->transcript_.isEmpty()) return;
    QList<Turn> turns = weak->transcript_;
    turns.last().failed = true;
    QString& answer = turns.last().answer;
    if (!answer.isEmpty()) answer += QStringLiteral("\n\n");
    answer += failure.shown();
    weak->setTranscript(turns);
    weak->setStatus(QString());
  };
  const auto onFinish = [weak, serial] {
    if (!weak || weak->answerSerial_ != serial) return;
    weak->announceTranscript();
    weak->setIsThinking(false);
    // The answer's own sentences end with it; one said meanwhile (of an attachment that did not come) stays.
    if (weak->status_ == kThinking || weak->status_ == kStillComing) weak->setStatus(QString());
    weak->saveConversation();
  };
  if (services_->askAssistant) {
    services_->askAssistant(request, route_, onChunk, onFailure, onFinish);
  } else {
    onFailure(AIFailure::noAssistant());
    onFinish();
  }
}

void SearchEngine::exitConversation() {
  stopAssistant();
  setSearchMode(PanelMode::everything);
  setMode(Mode::search);
  discardAttachments();
  setTranscript({});
  setIsThinking(false);
  setStatus(QString());
  setQuery(QString());
  setResults({});
  setSelection(0);
}

void SearchEngine::reopenConversation(const QString& identifier) {
  const std::optional<SavedConversation> saved = fetch(services_->savedConversation, identifier);
  if (!saved) {
    setStatus(QStringLiteral("That conversation no longer exists"));
    return;
  }
  stopAssistant();
  setSearchMode(PanelMode::ask);
  setMode(Mode::conversation);
  setQuery(QString());
  setResults({});
  setStatus(QString());
  setIsThinking(false);
  conversationID = saved->id;
  if (const auto assistant = AssistantKind::fromRaw(saved->assistant))
    setRoute(AIRoute{*assistant, saved->model});
  else
    setRoute(std::nullopt);
  QList<Turn> turns;
  for (const SavedTurn& t : saved->turns) {
    Turn turn{t.question, t.answer, {}};
    for (const SavedAttachment& a : t.attachments) {
      ChatAttachment attachment;
      attachment.id = newAttachmentID();
      attachment.kind = a.kind == u"image" ? ChatAttachment::Kind::image : ChatAttachment::Kind::text;
      attachment.source = a.source == u"clipboard"    ? ChatAttachment::Source::clipboard
                          : a.source == u"screenshot" ? ChatAttachment::Source::screenshot
                                                      : ChatAttachment::Source::file;
      attachment.name = a.name;
      attachment.text = a.text;
      attachment.truncated = a.truncated;
      turn.attachments << attachment;
    }
    turns << turn;
  }
  setTranscript(turns);
}

void SearchEngine::askAboutFile(const QString& path) {
  const FileText::Outcome outcome = FileText::read(path);
  if (const auto* failure = std::get_if<FileText::Unreadable>(&outcome)) {
    setStatus(failure->reason);
    return;
  }
  const auto& readable = std::get<FileText::Readable>(outcome);
  recordUsage(QStringLiteral("conversationStarted"));
  setSearchMode(PanelMode::ask);
  setMode(Mode::conversation);
  setQuery(QString());
  setResults({});
  ChatAttachment attachment;
  attachment.id = newAttachmentID();
  attachment.kind = ChatAttachment::Kind::text;
  attachment.source = ChatAttachment::Source::file;
  attachment.name = PathBytes::display(QFileInfo(path).fileName());
  attachment.text = readable.text;
  attachment.truncated = readable.truncated;
  const QString question = QStringLiteral("Summarise this file.");
  QList<ChatAttachment> attachments = pendingAttachments_;
  attachments << attachment;
  QList<Turn> turns = transcript_;
  turns << Turn{question, QString(), attachments};
  setTranscript(turns);
  setPendingAttachments({});
  send(question);
}

SearchEngine::ChatRequest SearchEngine::chatRequest(const QString& question, bool previewing) const {
  const qsizetype earlier = previewing ? transcript_.size() : std::max<qsizetype>(0, transcript_.size() - 1);
  QList<ChatAttachment> all;
  for (qsizetype i = 0; i < earlier; ++i) all << transcript_[i].attachments;
  if (previewing) all << pendingAttachments_;
  else if (!transcript_.isEmpty()) all << transcript_.last().attachments;
  // The last four texts and the last four pictures, each in their order.
  const auto lastFour = [&](ChatAttachment::Kind kind) {
    QList<ChatAttachment> kept;
    for (qsizetype i = all.size() - 1; i >= 0 && kept.size() < 4; --i)
      if (all[i].kind == kind) kept.prepend(all[i]);
    return kept;
  };
  const QList<ChatAttachment> texts = lastFour(ChatAttachment::Kind::text);
  const QList<ChatAttachment> images = lastFour(ChatAttachment::Kind::image);
  ChatRequest request;
  request.question = ChatAttachments::compose(question, texts + images);
  for (const ChatAttachment& a : images)
    if (!a.imagePath.isEmpty() && QFileInfo::exists(a.imagePath)) request.images << a.imagePath;
  for (qsizetype i = 0; i < earlier; ++i) {
    const Turn& turn = transcript_[i];
    // A failure sentence is no answer the assistant gave: the assistant never hears it again.
    if (turn.failed) continue;
    QString asked = turn.question;
    if (!turn.attachments.isEmpty()) {
      QStringList names;
      for (const ChatAttachment& a : turn.attachments) names << a.name;
      asked += QStringLiteral(" [attached: ") + names.join(QStringLiteral(", ")) + u']';
    }
    request.history << std::pair{asked, turn.answer};
  }
  return request;
}

void SearchEngine::saveConversation() {
  if (transcript_.isEmpty()) return;
  if (!conversationID) conversationID = newAttachmentID();
  const std::optional<SavedConversation> stored = fetch(services_->savedConversation, *conversationID);
  const AIRoute route = effectiveRoute();
  SavedConversation c;
  c.id = *conversationID;
  c.title = stored ? stored->title : ConversationStore::titleFrom(transcript_.first().question);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  c.created = stored ? stored->created : now;
  c.updated = now;
  c.assistant = AssistantKind::rawValue(route.assistant);
  c.model = route.model;
  for (const Turn& turn : transcript_) {
    SavedTurn t{turn.question, turn.answer, {}};
    for (const ChatAttachment& a : turn.attachments) {
      const bool image = a.kind == ChatAttachment::Kind::image;
      t.attachments << SavedAttachment{image ? QStringLiteral("image") : QStringLiteral("text"),
                                       ChatAttachmentText::sourceName(a.source), a.name, image ? QString() : a.text,
                                       a.truncated};
    }
    c.turns << t;
  }
  if (services_->keepConversation) services_->keepConversation(c);
}

std::optional<QString> SearchEngine::choose(const AIRoute& route) {
  static const auto toolName = [](Assistant a) {
    return a == Assistant::codex ? QStringLiteral("Codex") : QStringLiteral("Claude Code");
  };
  if (!fetch(services_->assistantConfigured, route.assistant)) {
    if (route.assistant == Assistant::apiKey)
      return QStringLiteral("No OpenRouter key is stored. Add one in settings to use this path.");
    return QStringLiteral("The %1 command line tool is not installed.").arg(toolName(route.assistant));
  }
  if (!fetch(services_->modelsFor, route.assistant).contains(route.model)) {
    const QString name = route.assistant == Assistant::apiKey ? QStringLiteral("OpenRouter") : toolName(route.assistant);
    return QStringLiteral("%1 is not one of the models offered for %2.").arg(route.model, name);
  }
  setRoute(route);
  if (conversationID) saveConversation();
  return std::nullopt;
}

void SearchEngine::attach(const AttachmentOutcome& outcome) {
  if (const auto* error = std::get_if<AttachmentError>(&outcome)) {
    setStatus(error->message);
    return;
  }
  QList<ChatAttachment> pending = pendingAttachments_;
  pending << std::get<ChatAttachment>(outcome);
  setPendingAttachments(pending);
  setStatus(QString());
}

void SearchEngine::attachScreenshot(QWidget* beneath) {
  setStatus(QStringLiteral("Capturing the screen"));
  startAttachment([beneath = QPointer<QWidget>(beneath)](std::function<void(AttachmentOutcome)> completion) {
    ChatAttachments::captureScreen(beneath, std::move(completion));
  });
}

void SearchEngine::attachClipboard() {
  if (services_->clipboardAttachment) startAttachment(services_->clipboardAttachment);
}

void SearchEngine::startAttachment(const std::function<void(std::function<void(AttachmentOutcome)>)>& make) {
  const qint64 ticket = ++lastAttachmentTicket_;
  attachmentsUnderWay_ << ticket;
  QPointer<SearchEngine> weak(this);
  make([weak, ticket](AttachmentOutcome outcome) {
    if (weak) weak->attachmentArrived(ticket, outcome);
    else if (const auto* made = std::get_if<ChatAttachment>(&outcome)) ChatAttachments::discard({*made});
  });
}

void SearchEngine::attachmentArrived(qint64 ticket, const AttachmentOutcome& outcome) {
  const ChatAttachment* made = std::get_if<ChatAttachment>(&outcome);
  if (attachmentsUnderWay_.removeOne(ticket)) {
    attach(outcome);
  } else if (waitingQuestion_ && waitingQuestion_->tickets.removeOne(ticket)) {
    if (made) {
      QList<Turn> turns = transcript_;
      turns.last().attachments << *made;
      setTranscript(turns);
    } else {
      waitingQuestion_->failure = std::get<AttachmentError>(outcome).message;
    }
    if (waitingQuestion_->tickets.isEmpty()) {
      const WaitingQuestion waited = *std::exchange(waitingQuestion_, std::nullopt);
      stream(waited.question);
      // The question went without what failed to come, and the status says why.
      if (!waited.failure.isEmpty()) setStatus(waited.failure);
    }
  } else if (made) {
    // Chosen for a question or conversation that is gone: it goes with no other.
    ChatAttachments::discard({*made});
  }
  releaseAttachmentWaiters();
}

void SearchEngine::releaseAttachmentWaiters() {
  if (!attachmentsUnderWay_.isEmpty() || waitingQuestion_) return;
  const QList<std::function<void()>> waiting = std::exchange(afterAttaching_, {});
  for (const auto& then : waiting) then();
}

void SearchEngine::afterAttaching(std::function<void()> then) {
  afterAttaching_ << std::move(then);
  releaseAttachmentWaiters();
}

void SearchEngine::detach(const QString& identifier) {
  QList<ChatAttachment> pending = pendingAttachments_;
  for (qsizetype i = 0; i < pending.size(); ++i) {
    if (pending.at(i).id != identifier) continue;
    ChatAttachments::discard({pending.at(i)});
    pending.removeAt(i);
    setPendingAttachments(pending);
    return;
  }
}

void SearchEngine::discardAttachments() {
  for (const Turn& turn : transcript_) ChatAttachments::discard(turn.attachments);
  ChatAttachments::discard(pendingAttachments_);
  setPendingAttachments({});
  // Attachments still on their way were chosen for this conversation: they go with no other.
  attachmentsUnderWay_.clear();
  releaseAttachmentWaiters();
  if (conversationID && services_->leftConversation) services_->leftConversation();
  conversationID.reset();
  setRoute(std::nullopt);
}

void SearchEngine::attachFromResults(const QString& path) {
  const qsizetype before = pendingAttachments_.size();
  attach(ChatAttachments::fromFile(path));
  if (pendingAttachments_.size() > before && mode_ == Mode::search) {
    update(QString());
    if (onFieldCleared) onFieldCleared();
  }
}
