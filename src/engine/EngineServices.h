#pragma once
// What the search engine asks of the features around it: row sources for the instant pass and
// its merge, the clipboard browser, the front-application navigation, the assistant, the
// activation of feature rows, usage counts and recent-use records.
//
// `EngineServices::standard()` wires each entry to its feature; an entry whose feature is not in
// the program leaves the default, which contributes nothing. Tests build an engine over
// `EngineServices::none()` with fakes for the entries they exercise.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ai/AIFailure.h"
#include "ai/AIRoute.h"
#include "search/SmartQuery.h"
#include "chat/ChatAttachments.h"
#include "chat/ConversationStore.h"
#include "clipboard/ClipboardBrowse.h"
#include "foundation/SearchResult.h"

class SearchEngine;

// A question as sent to the assistant: the attachments folded into its text, the earlier turns
// and the attached images.
struct ChatRequest {
  QString question;
  QList<std::pair<QString, QString>> history;  // earlier (question, answer) pairs
  QStringList images;                          // paths of attached images
};

// The front application's menus and windows as read when the panel opened; a plain value copied
// on the main thread and handed to the search queue. Defined by the front-application navigation.
struct InlineNavigationSnapshot;
using NavigationSnapshot = std::shared_ptr<const InlineNavigationSnapshot>;

struct EngineServices {
  using Rows = QList<SearchResult>;

  // ---- Sources asked on the engine's search queue: they must be safe off the main thread. ----
  std::function<Rows(const QByteArray& folded, int limit)> applications;     // catalogue, frecency-weighted
  std::function<Rows(const QByteArray& folded, int limit)> files;            // file-name index, frecency-weighted
  std::function<Rows(const QByteArray& folded, int limit)> clipboardSearch;  // clipboard history
  // Whether a clipboard row is of a long entry, which its words alone found: such a row never
  // stands above the offer to ask about a sentence.
  std::function<bool(const SearchResult& row)> clipboardFoundByWords;
  std::function<Rows(const QString& trimmed, int limit)> browserHistory;
  std::function<Rows(const QString& trimmed, const NavigationSnapshot&)> navigationRows;
  std::function<Rows(const QString& trimmed, int limit)> conversations;  // saved conversations by their words

  // ---- Main-thread sources of the merge. ----
  std::function<NavigationSnapshot()> navigationSnapshot;
  std::function<Rows(const QString& q, int limit)> quicklinks;
  std::function<Rows(const QString& q, int limit)> snippets;
  std::function<Rows(const QString& q)> textActions;
  std::function<Rows(const QString& q)> textCapture;
  std::function<Rows(const QString& q)> importCommands;
  std::function<Rows(const QString& q, int limit)> meetings;
  std::function<Rows(int limit)> clipboardRecent;
  std::function<std::optional<QString>(const QString& q)> calculator;
  std::function<std::optional<SearchResult>(const QString& q)> conversion;
  std::function<Rows(const QString& q)> windowCommands;
  std::function<Rows(const QString& q)> textCommands;
  std::function<Rows(const QString& q)> emoji;
  std::function<std::optional<SearchResult>(const QString& q)> contentHint;  // the content-search offer
  std::function<Rows(const QString& q)> importTrailing;
  std::function<Rows(const Rows& merged, const QString& q)> quickCommandsMerge;
  std::function<QStringList(int limit)> recentPaths;           // most-weighted existing paths
  std::function<QString(const QString& folder)> breadcrumb;    // subtitle of a recent file row
  // The name of the installed application whose desktop entry is exactly this path; nothing for
  // any other path, a desktop entry elsewhere included (it is a file, and opens as one).
  std::function<std::optional<QString>(const QString& path)> installedApplication;

  // ---- Front-application navigation scope. ----
  std::function<bool()> navigationScopeActive;
  // Stores the filter and, unless a reading is loading, publishes the scope's rows.
  std::function<void(const QString& filter)> navigationFilter;
  // Leaves the scope (when there is one) and posts "brevane.navigationScope".
  std::function<void()> endNavigationScope;

  // ---- Clipboard browser. ----
  std::function<std::optional<ClipboardBrowse>(const QString& text, const std::optional<ClipboardBrowse>& current)>
      clipboardBrowseFor;
  std::function<Rows(const ClipboardBrowse&)> clipboardRows;
  std::function<QList<ClipboardScope>()> clipboardScopes;  // in the scope bar's order
  struct ClipboardOutcome {
    bool done = true;
    std::optional<QString> message;
  };
  std::function<ClipboardOutcome(const SearchResult&, ResultAction, SearchEngine&)> clipboardActivate;

  // ---- Assistant. ----
  std::function<bool()> assistantAvailable;
  std::function<AIRoute()> defaultRoute;
  std::function<std::optional<QString>()> fallbackNote;
  // Stops the running answer and forgets its number, so late pieces are ignored.
  std::function<void()> stopAssistant;
  std::function<QString(const AIRoute&, const QString& q)> askTitle;
  std::function<QString(const AIRoute&)> askSubtitle;

  // ---- Smart search and content search (main thread). ----
  // Translates a sentence; the completion runs once on the main thread, with nothing when the
  // sentence cannot be translated.
  std::function<void(const QString& sentence, std::function<void(std::optional<SmartQuery>)> completion)> translate;
  // Runs a translated query over the files; the completion runs at most once (never after a cancel).
  std::function<void(const SmartQuery&, int limit, std::function<void(QList<SearchResult>)> completion)> spotlightRun;
  std::function<void()> spotlightCancel;
  // Searches inside files; the completion runs exactly once on the main thread with the rows and
  // an optional sentence for the status line.
  std::function<void(const QString& text, const std::optional<QString>& scope, int limit,
                     std::function<void(QList<SearchResult>, std::optional<QString>)> completion)>
      contentSearch;

  // ---- Activation of feature rows. ----
  std::function<bool(const QString& id)> isImportCommand;
  std::function<bool(const SearchResult&)> importActivate;
  // What Return does on one of the importer's rows ("Import", "Close"), empty where it does
  // nothing; nothing for any other row.
  std::function<std::optional<QString>(const QString& id)> importReturnTitle;
  // A feature's answer to a row action: whether the panel may close, and a sentence for the
  // status line when it stays.
  struct ActionOutcome {
    bool done = true;
    std::optional<QString> message;
  };
  // Told once, at once or when the desktop has answered an opening the action handed it.
  using ActionSettled = std::function<void(const ActionOutcome&)>;
  std::function<void(const QString& payload, ActionSettled)> quicklinkOpen;
  std::function<bool(const SearchResult&)> browserActivate;
  std::function<bool(const SearchResult&)> textActionsActivate;
  std::function<void(const SearchResult&, ActionSettled)> meetingsActivate;
  // Under the control channel: what the last feature action recorded instead of doing it
  // ("would open …"), taken once; reported as the engine's last opened item.
  std::function<std::optional<QString>()> recordedEffect;
  struct QuickCommandOutcome {
    enum class Kind { stay, replace, close, rerun };
    Kind kind = Kind::close;
    QString status;
    Rows rows;
  };
  std::function<QuickCommandOutcome(const SearchResult&)> quickCommandsActivate;
  struct CaptureOutcome {
    enum class Kind { text, failed, cancelled, noText };
    Kind kind = Kind::cancelled;
    QString text;  // the recognised text, or the failure message
  };
  std::function<void(std::function<void(const CaptureOutcome&)> completion)> captureRegion;
  // Says a sentence on the screen itself, for an outcome that arrives after the panel has gone.
  std::function<void(const QString& sentence)> sayOnScreen;
  std::function<bool(const SearchResult&)> canAssignShortcut;  // an item-shortcut target can be made
  std::function<void(const SearchResult&)> beginAssigningShortcut;
  std::function<bool(const QString& path)> canPreview;
  std::function<QString(const QString& path)> preview;  // the status sentence
  std::function<bool(const QString& lowerExtension)> isReadableText;  // the file-text reader's extensions

  // ---- Conversation. ----
  // Streams an answer: pieces in order on the main thread, the failure when there is one, then
  // the end once.
  std::function<void(const ChatRequest&, const std::optional<AIRoute>&, std::function<void(const QString&)> onChunk,
                     std::function<void(const AIFailure&)> onFailure, std::function<void()> onFinish)>
      askAssistant;
  // Whether an assistant can be chosen (its tool is installed, or a key is stored), and the
  // models offered for it.
  std::function<bool(Assistant)> assistantConfigured;
  std::function<QStringList(Assistant)> modelsFor;
  // The saved conversations: one by its identifier, and keeping one (replaced or added).
  std::function<std::optional<SavedConversation>(const QString& id)> savedConversation;
  std::function<void(const SavedConversation&)> keepConversation;
  // The conversation kept so far is left (the panel was reset or left the ask mode): what the
  // store held to write it quickly is given back.
  std::function<void()> leftConversation;
  // Makes an attachment of what the clipboard holds; the completion runs once on the main thread,
  // once the program holding the clipboard has answered or let its time pass.
  std::function<void(std::function<void(AttachmentOutcome)>)> clipboardAttachment;

  // ---- Counts and records. ----
  std::function<void(const QString& event)> recordUsage;  // a usage event by its raw name
  std::function<void(qint64 microseconds)> recordSearchLatency;
  std::function<void(const QString& path)> recordUse;     // recent-use weighting

  // Every entry wired to the features present in the program.
  static EngineServices standard();
  // Only the five sources of the instant pass, wired as `standard` wires them: what the search
  // benchmark measures, without the main-thread features around the panel.
  static EngineServices instantSources();
  // Every entry answering nothing (empty rows, no answer, not available, false).
  static EngineServices none();
};

// Calls a service entry, or answers the empty value when the entry is not wired.
template <typename F, typename... Args>
auto fetch(const F& fn, Args&&... args) -> decltype(fn(std::forward<Args>(args)...)) {
  if (!fn) return {};
  return fn(std::forward<Args>(args)...);
}
