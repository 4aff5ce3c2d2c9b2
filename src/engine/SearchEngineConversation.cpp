// The panel's conversation from the engine's side: the ask row, questions, answers streaming
// into the transcript, and leaving the conversation.
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include "engine/SearchEngine.h"
#include "foundation/Text.h"
#include "search/FileText.h"

void SearchEngine::showAskRow(const QString& text) {
  advanceGeneration();
  const QString q = Text::trimBlanks(text);
  if (!q.isEmpty()) {
    setResults({askRow(q)});
  } else {
    SearchResult row = askRow(QString());
    row.title = QStringLiteral("Ask a question");
    row.subtitle = QStringLiteral("Type it, then press Return");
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
  stream(question);
}

void SearchEngine::askFollowUp(const QString& text) {
  const QString q = text.trimmed();
  if (q.isEmpty() || isThinking_) return;
  QList<Turn> turns = transcript_;
  turns << Turn{q, QString(), pendingAttachments_};
  setTranscript(turns);
  setPendingAttachments({});
  setQuery(QString());
  stream(q);
}

void SearchEngine::stream(const QString& question) {
  recordUsage(QStringLiteral("assistantAsked"));
  setIsThinking(true);
  setStatus(QStringLiteral("Thinking"));
  const ChatRequest request = chatRequest(question, false);
  saveConversation();
  QPointer<SearchEngine> weak(this);
  const qint64 serial = ++answerSerial_;
  const auto onChunk = [weak, serial](const QString& piece) {
    if (!weak || weak->answerSerial_ != serial || weak->transcript_.isEmpty()) return;
    QList<Turn> turns = weak->transcript_;
    turns.last().answer += piece;
    weak->setTranscript(turns);
    weak->setStatus(QString());
  };
  const auto onFinish = [weak, serial] {
    if (!weak || weak->answerSerial_ != serial) return;
    weak->setIsThinking(false);
    weak->setStatus(QString());
    weak->saveConversation();
  };
  if (services_->askAssistant) {
    services_->askAssistant(request, route_, onChunk, onFinish);
  } else {
    onChunk(QStringLiteral("No assistant is set up yet. Choose one in Brevane Settings, under Assistant."));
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
  (void)identifier;
  // Saved conversations are not kept yet, so none can be found.
  setStatus(QStringLiteral("That conversation no longer exists"));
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
  attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  attachment.kind = ChatAttachment::Kind::text;
  attachment.source = ChatAttachment::Source::file;
  attachment.name = QFileInfo(path).fileName();
  attachment.text = readable.text;
  attachment.truncated = readable.truncated;
  const QString question = QStringLiteral("Summarise this file.");
  QList<ChatAttachment> attachments = pendingAttachments_;
  attachments << attachment;
  QList<Turn> turns = transcript_;
  turns << Turn{question, QString(), attachments};
  setTranscript(turns);
  setPendingAttachments({});
  stream(question);
}

SearchEngine::ChatRequest SearchEngine::chatRequest(const QString& question, bool previewing) const {
  (void)previewing;
  ChatRequest request;
  request.question = question;
  for (qsizetype i = 0; i + 1 < transcript_.size(); ++i)
    request.history << std::pair{transcript_[i].question, transcript_[i].answer};
  if (!transcript_.isEmpty())
    for (const ChatAttachment& a : transcript_.last().attachments)
      if (a.kind == ChatAttachment::Kind::image && !a.imagePath.isEmpty()) request.images << a.imagePath;
  return request;
}

void SearchEngine::saveConversation() {
  if (transcript_.isEmpty()) return;
  if (!conversationID) conversationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void SearchEngine::discardAttachments() {
  const auto removeFile = [](const ChatAttachment& a) {
    if (!a.imagePath.isEmpty()) QFile::remove(a.imagePath);
  };
  for (const Turn& turn : transcript_)
    for (const ChatAttachment& a : turn.attachments) removeFile(a);
  for (const ChatAttachment& a : pendingAttachments_) removeFile(a);
  setPendingAttachments({});
  conversationID.reset();
  setRoute(std::nullopt);
}

void SearchEngine::attachFromResults(const QString& path) {
  (void)path;
  setStatus(QStringLiteral("Attaching files is not available in this build of Brevane."));
}
