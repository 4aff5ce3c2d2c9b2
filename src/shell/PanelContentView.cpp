/*
 * Shows the panel's content for a SearchEngine it is given: a header with mode icon and field,
 * below or above it a result table, clipboard browser or conversation, then status line and
 * footer. Typed text goes to the engine; its signals come back through handlers queued on the main
 * loop, which read the engine's current values, update the views and mostly end in reportHeight.
 * That hands the wanted height to the host and lays the views out again. The height sums, the two
 * layouts and the field offset share the same fixed sizes, so a change to one must be made in the
 * others. Layout code counts y upwards from the panel's bottom edge, and placeUp turns this into
 * Qt's downward coordinates.
 */
#include "shell/PanelContentView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QWindow>
#include <cmath>

#include "shell/ChatControls.h"
#include "shell/ChatTranscriptView.h"
#include "ui/ThinkingOrb.h"
#include "clipboard/ClipboardBrowserView.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/dbus/Workspace.h"
#include "ui/BrevaneTextField.h"
#include "ui/Glass.h"
#include "ui/IconMotion.h"
#include "ui/KeyHintsView.h"
#include "ui/ResultCellView.h"
#include "ui/ResultIcons.h"
#include "updates/UsageData.h"

namespace {
// Used twice, in the constructor and in refreshPlaceholder for the everything mode, so the field
// reads the same before and after the engine's first report.
const QString kDefaultPlaceholder = QStringLiteral("Search files, apps, clipboard, or ask anything");


// A one-point line in the glass line colour.
class LineView : public QWidget {
 public:
  explicit LineView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Mouse events pass through to whatever lies beneath, so the line takes no click from its
    // neighbours.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Glass::line().in(this)); }
};

// "Stays open" with a pin before it, right-aligned.
class PinnedLabel : public QWidget {
 public:
  explicit PinnedLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = Glass::systemFont(11);
    const QColor colour = Glass::tertiaryLabelColor().in(this);
    const QString text = QStringLiteral("Stays open");
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const qreal space = QFontMetricsF(font).horizontalAdvance(u' ');
    const QImage pin = ResultIcons::symbolImage(QStringLiteral("pin.fill"), 9, colour);
    // The text is placed from the right edge by its measured width, and the pin goes before it. In
    // a view 108 wide with a text 60 wide, the text starts at 48.
    qreal x = width() - textWidth;
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    // The pin's 9 by 9 box ends one space's width before the text and is centred in the height.
    // When the symbol can't be had, the text is drawn alone in the same place.
    if (!pin.isNull()) p.drawImage(QRectF(x - space - 9, (height() - 9) / 2.0, 9, 9), pin);
  }
};

// The actions menu in the panel's colours.
void styleMenu(QMenu& menu) {
  const bool dark = Glass::isDark(&menu);
  const QColor fill = Glass::captureStandIn().resolve(dark);
  const QColor text = Glass::labelColor().resolve(dark);
  const QColor shortcut = Glass::secondaryLabelColor().resolve(dark);
  const QColor edge = Glass::hairline().resolve(dark);
  QColor highlight = Glass::accentColor();
  menu.setFont(Glass::systemFont(13));
  // The fill and highlight are written as plain RRGGBB, which drops any transparency, so the
  // menu's background is opaque. Edge and text keep their alpha through HexArgb.
  menu.setStyleSheet(QStringLiteral("QMenu{background:%1;border:1px solid %2;padding:5px;}"
                                    "QMenu::item{color:%3;padding:5px 28px 5px 12px;border-radius:5px;}"
                                    "QMenu::item:selected{background:%4;color:white;}")
                         .arg(fill.name(), edge.name(QColor::HexArgb), text.name(QColor::HexArgb), highlight.name()));
  QPalette palette = menu.palette();
  palette.setColor(QPalette::Text, shortcut);
  menu.setPalette(palette);
}

// The switch has no default, so a compiler that checks enum switches can point out a mode added
// later without an event here.
std::optional<UsageData::Event> usageEvent(PanelMode mode) {
  switch (mode) {
    case PanelMode::everything: return UsageData::Event::modeEverything;
    case PanelMode::ask: return UsageData::Event::modeAsk;
    case PanelMode::files: return UsageData::Event::modeFiles;
    case PanelMode::clipboard: return UsageData::Event::modeClipboard;
  }
  return std::nullopt;
}

// Decimal with at least one fractional digit: 1.0, 0.5.
QString decimal(qreal v) {
  // With 'g' and 15 digits, 1.0 comes out as "1" and gets ".0" added, while 0.5 stays "0.5". A
  // text with an exponent is left alone, since ".0" after it would not be a number.
  QString text = QString::number(v, 'g', 15);
  if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}
}  // namespace

// This hook answers "no scope" until another function is put in its place. Its callers also test
// it for being empty, so setting it to null means the same.
std::function<std::optional<PanelContentView::NavigationScope>()> PanelContentView::navigationScope = [] {
  return std::optional<NavigationScope>();
};
std::function<void(const QString&)> PanelContentView::openStatusLink = [](const QString& url) {
  // The updater installs its own opener; until then the workspace opens it, never under the channel.
  if (!Testing::controlEnabled()) Workspace::open(url);
};
// A null menu makes showActionsMenu go on to the general menu built from the row's actions.
std::function<QMenu*(const SearchResult&, SearchEngine&)> PanelContentView::clipboardMenu =
    [](const SearchResult&, SearchEngine&) -> QMenu* { return nullptr; };

// ---- DragHandleView ------------------------------------------------------------------------

DragHandleView::DragHandleView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::OpenHandCursor);
}

void DragHandleView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bar((width() - 36) / 2.0, (height() - 3) / 2.0, 36, 3);
  p.fillPath(Glass::roundedRect(bar, 1.5), Glass::tertiaryLabelColor().in(this));
}

void DragHandleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !window()) return;
  // The window handle is null until the native window exists; the press then falls through to the
  // drag by mouse below.
  QWindow* handle = window()->windowHandle();
  // Wayland moves windows only itself; elsewhere the panel follows the mouse, so the drop is known.
  if (QGuiApplication::platformName().startsWith(u"wayland") && handle && handle->startSystemMove()) {
    // On this path grab_ is not set, so mouseReleaseEvent would have nothing to report. onMoved is
    // therefore called once from the event loop, after this press has been handled, and is tested
    // again there because it may have been cleared meanwhile.
    if (onMoved) QMetaObject::invokeMethod(this, [this] { if (onMoved) onMoved(); }, Qt::QueuedConnection);
    return;
  }
  setCursor(Qt::ClosedHandCursor);
  // Keeps the pointer's distance from the frame's corner, which is also the corner that move()
  // places. With the pointer at (500, 300) and the frame at (400, 280) the distance is (100, 20);
  // a pointer at (510, 305) then puts the frame at (410, 285).
  grab_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void DragHandleView::mouseMoveEvent(QMouseEvent* event) {
  if (grab_ && window()) window()->move(event->globalPosition().toPoint() - *grab_);
}

void DragHandleView::mouseReleaseEvent(QMouseEvent*) {
  // Without a grab there was no drag of our own, as after a press of another button, so onMoved
  // must not be told of a move.
  if (!grab_) return;
  grab_.reset();
  setCursor(Qt::OpenHandCursor);
  if (onMoved) onMoved();
}

// ---- Construction --------------------------------------------------------------------------

PanelContentView::PanelContentView(SearchEngine* engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setGeometry(0, 0, 720, 60);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);

  // Header.
  modeIcon_ = new ModeIconView(this);
  // Not animated, as there is no earlier picture to fade from.
  modeIcon_->show(ModeIconView::Icon::mode(PanelMode::everything), false);
  searchField_ = new BrevaneTextField(this);
  searchField_->setPlaceholder(kDefaultPlaceholder);
  separator_ = new LineView(this);
  separator_->hide();
  // The callbacks below hold a QPointer instead of this, so a call that comes after the view is
  // gone finds null and does nothing.
  QPointer<PanelContentView> weak(this);
  searchField_->onTextChange = [weak](const QString& text) {
    if (weak && weak->engine_) weak->engine_->update(text);
  };
  engine_->onQueryRewritten = [weak](const QString& text) {
    if (!weak) return;
    weak->searchField_->setText(text);
    // New text can leave the caret anywhere, so it goes to the end, where typing goes on. A field
    // that isn't being edited is left alone.
    if (weak->searchField_->isEditing()) weak->searchField_->setCursorPosition(int(text.size()));
  };

  // Result table and clipboard browser.
  table_ = new ResultTableView(this);
  table_->numberOfRows = [weak] { return weak ? int(weak->results_.size()) : 0; };
  table_->configureCell = [weak](ResultCellView* cell, int row) {
    // A row outside the current results leaves the cell as it is, instead of reading past the
    // list.
    if (weak && row >= 0 && row < weak->results_.size()) cell->configure(weak->results_[row]);
  };
  connect(table_, &ResultTableView::rowClicked, this, [this](int row) { rowClicked(row); });
  table_->hide();
  clipboardBrowser_ = new ClipboardBrowserView(this);
  clipboardBrowser_->hide();
  clipboardBrowser_->onPickScope = [weak](const ClipboardScope& scope) {
    if (weak && weak->engine_) weak->engine_->setClipboardScope(scope);
  };
  clipboardBrowser_->onClickRow = [weak](int row) {
    if (!weak || !weak->engine_) return;
    // The selection has to be set before the notification goes out: activate carries no row, so
    // whoever handles it can only go by the engine's selection.
    weak->engine_->setSelection(row);
    Notifications::shared().post(NotificationNames::activate);
  };

  // Conversation.
  transcriptView_ = ChatTranscriptView::make(this);
  transcriptView_->hide();
  chat_ = std::make_unique<ChatControls>();
  chat_->install(this, engine_);
  engine_->onFieldCleared = [weak] {
    if (weak) weak->searchField_->setText(QString());
  };

  // Status line and footer.
  statusLabel_ = new QLabel(this);
  statusLabel_->setFont(Glass::systemFont(11));
  statusLabel_->setTextFormat(Qt::PlainText);
  statusLabel_->hide();
  // QLabel has no signal for a plain click, and the link is drawn as a styled span, not as an
  // anchor. The clicks are taken in eventFilter instead.
  statusLabel_->installEventFilter(this);
  orb_ = new ThinkingOrb(this);
  orb_->hide();
  footerSeparator_ = new LineView(this);
  footerSeparator_->hide();
  footerLabel_ = new KeyHintsView(this);
  footerLabel_->hide();
  pinnedLabel_ = new PinnedLabel(this);
  pinnedLabel_->hide();
  dragHandle_ = new DragHandleView(this);
  dragHandle_->hide();

  refreshEdge();
  observeEngine();
}

PanelContentView::~PanelContentView() {
  // Gives back the two subscriptions made in observeEngine.
  for (int token : observers_) Notifications::shared().remove(token);
  // These two callbacks were set on the engine, which this view does not create; they are taken
  // back so that the engine keeps no handler of a view that is gone.
  if (engine_) {
    engine_->onQueryRewritten = nullptr;
    engine_->onFieldCleared = nullptr;
  }
}

QWidget* PanelContentView::conversationScroll() const { return transcriptView_; }

// Joins each engine signal to the handler that redraws what depends on it. Calls are not merged:
// two signals in a row queue two runs, and both read the newest values, so a handler must give the
// same result when run again without a change.
void PanelContentView::observeEngine() {
  // Each handler runs on the main loop after the engine stored the new value, and re-reads
  // whatever else it needs from the engine then.
  auto later = [this](std::function<void()> handler) {
    // Having this view as the context object means that Qt drops a call still waiting when the
    // view is destroyed. That is why the handlers can use this directly.
    return [this, handler] { QMetaObject::invokeMethod(this, handler, Qt::QueuedConnection); };
  };
  // The orb is refreshed with the transcript because its phase depends on whether the last answer
  // has any text yet.
  const std::function<void()> transcript = [this] {
    if (!engine_) return;
    transcriptView_->show(engine_->transcript());
    refreshAskOrb();
    reportHeight();
  };
  const std::function<void()> chatState = [this] {
    chat_->refresh();
    reportHeight();
  };
  // A new search mode changes the icon, the placeholder and the footer, but not the rows, which
  // come with their own signal.
  const std::function<void()> searchMode = [this] {
    refreshMode();
    refreshFooter();
    reportHeight();
  };
  // In the first round the results run first and fill results_, which the selection, mode and
  // browse handlers then read. Queued calls to one object are delivered in the order they were
  // posted, so the list's order counts.
  const std::function<void()> results = [this] { applyResults(); };
  const std::function<void()> selection = [this] { applySelection(); };
  const std::function<void()> mode = [this] { applyMode(); };
  const std::function<void()> status = [this] { applyStatus(); };
  const std::function<void()> browse = [this] { applyBrowse(); };

  connect(engine_, &SearchEngine::resultsChanged, this, later(results));
  connect(engine_, &SearchEngine::selectionChanged, this, later(selection));
  connect(engine_, &SearchEngine::transcriptChanged, this, later(transcript));
  connect(engine_, &SearchEngine::modeChanged, this, later(mode));
  connect(engine_, &SearchEngine::pendingAttachmentsChanged, this, later(chatState));
  connect(engine_, &SearchEngine::routeChanged, this, later(chatState));
  // Text and thinking share one handler, since the line is shown when either is there.
  connect(engine_, &SearchEngine::statusChanged, this, later(status));
  connect(engine_, &SearchEngine::isThinkingChanged, this, later(status));
  connect(engine_, &SearchEngine::clipboardBrowseChanged, this, later(browse));
  connect(engine_, &SearchEngine::searchModeChanged, this, later(searchMode));
  // Once shortly after subscribing, with the values current then.
  for (const auto& handler : {results, selection, transcript, mode, chatState, status, browse, searchMode})
    later(handler)();

  QPointer<PanelContentView> weak(this);
  observers_ << Notifications::shared().observe(
      NotificationNames::clipboardDidChange,
      [weak](const QVariant&) {
        if (!weak || !weak->engine_) return;
        const auto browse = weak->engine_->clipboardBrowse();
        // Asks for the same browse again so that the new entry appears. While a collection is
        // being named this is skipped, and the naming goes on undisturbed.
        if (browse && !browse->namingFor) weak->engine_->showClipboard(browse, true);
      },
      Notifications::Delivery::main, this);
  observers_ << Notifications::shared().observe(
      NotificationNames::navigationScope,
      [weak](const QVariant&) {
        if (!weak) return;
        // Moving into or out of a scope starts with an empty field, so a search typed before is
        // not taken over as a filter.
        weak->searchField_->setText(QString());
        weak->refreshMode();
      },
      Notifications::Delivery::main, this);
}

// ---- Field ---------------------------------------------------------------------------------

void PanelContentView::typeText(const QString& text) {
  // The queued calls delivered in the loop can run any handler, including one that destroys this
  // view, so it is checked after each delivery.
  const QPointer<PanelContentView> alive(this);
  searchField_->setText(QString());
  QString typed;
  // One keystroke per character as the user sees it: an emoji or a letter with its accent
  // arrives whole, never as half a surrogate pair.
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  // The finder walks over the text passed in, not over the field, so its positions stay right even
  // when the engine rewrites what was typed.
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = characters.toNextBoundary();
    // toNextBoundary gives -1 when there is none left. Taking the rest of the text then makes sure
    // that start moves on and the loop ends.
    if (end <= start) end = text.size();
    // Adds to what the field holds now, not to a prefix of the wanted text. If the engine turned
    // "a" into "x", typing "b" next gives "xb".
    typed += text.mid(start, end - start);
    start = end;
    searchField_->setText(typed);
    searchField_->setCursorPosition(int(typed.size()));
    if (engine_) engine_->update(typed);
    // What this keystroke set going is taken in before the next one, as between keys typed by
    // hand. Left for the end, every keystroke's search result would wait with its own copy of the
    // text so far: a text of n characters would hold n copies at once. Only the queued calls are
    // delivered here; painting and input wait for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (!alive) return;
    // The engine may have rewritten the text.
    typed = searchField_->text();
  }
}

QRect PanelContentView::searchFieldGeometry() const { return searchField_->geometry(); }

void PanelContentView::focusSearchField() {
  // Without a host window around this view there is nothing to focus the field in, so the call
  // leaves the focus as it is.
  if (hostWindow()) searchField_->setFocus(Qt::OtherFocusReason);
  if (searchField_->isEditing()) searchField_->setCursorPosition(int(searchField_->text().size()));
}

bool PanelContentView::isCaretAtEndOfQuery() const {
  // A field that isn't being edited counts as being at the end. While editing, a selection makes
  // the answer false, even with the caret at its right end.
  if (!searchField_->isEditing()) return true;
  return !searchField_->hasSelectedText() && searchField_->cursorPosition() >= searchField_->text().size();
}

std::optional<QString> PanelContentView::selectedFilePath() const {
  if (!engine_) return std::nullopt;
  const auto row = engine_->selectedResult();
  // Only file rows give a path; another kind of row or no selection gives nothing.
  if (!row || row->kind != ResultKind::file) return std::nullopt;
  return row->path;
}

// ---- Engine handlers -----------------------------------------------------------------------

void PanelContentView::reportHeight() {
  // The host hears of the height first and may resize the panel at once, which lays it out by
  // resizeEvent. The layout after it is still needed: when the size stays the same no resize event
  // comes, although views may have been shown or hidden.
  if (onHeightChange) onHeightChange(preferredHeight());
  layoutPanel();
}

void PanelContentView::applyResults() {
  if (!engine_) return;
  // This copy is what the table's callbacks, the height and the click checks read, so it must be
  // replaced before the table reloads.
  results_ = engine_->results();
  if (engine_->clipboardBrowse()) {
    clipboardBrowser_->show(*engine_->clipboardBrowse(), results_, engine_->selection());
    refreshFooter();
  } else {
    // Reloading alone does not set the highlight, so applySelection follows and also brings the
    // footer up to date.
    table_->reloadData();
    table_->setHidden(results_.isEmpty());
    applySelection();
  }
  reportHeight();
}

// While the clipboard is browsed the index goes to the browser as it is. The table gets only an
// index within results_; others, such as -1 or one left from a longer list, clear its highlight.
void PanelContentView::applySelection() {
  if (!engine_) return;
  const int index = engine_->selection();
  if (engine_->clipboardBrowse()) {
    clipboardBrowser_->select(index);
  } else if (index >= 0 && index < results_.size()) {
    table_->selectRow(index);
    table_->scrollRowToVisible(index);
  } else {
    table_->deselectAll();
  }
  refreshFooter();
}

void PanelContentView::applyMode() {
  if (!engine_) return;
  const bool conversation = engine_->mode() == SearchEngine::Mode::conversation;
  refreshEdge();
  pinnedLabel_->setVisible(conversation);
  dragHandle_->setVisible(conversation);
  // Clears the question that opened the conversation once the engine has dropped its query. If
  // something was typed before this queued call ran, the query isn't empty and the text stays.
  if (conversation && !searchField_->text().isEmpty() && engine_->query().isEmpty()) searchField_->setText(QString());
  transcriptView_->setVisible(conversation);
  // Leaving a conversation brings back the table only when there are rows to show.
  table_->setHidden(conversation || results_.isEmpty());
  refreshMode();
  chat_->refresh();
  refreshFooter();
  reportHeight();
}

void PanelContentView::applyBrowse() {
  if (!engine_) return;
  const std::optional<ClipboardBrowse> now = engine_->clipboardBrowse();
  const std::optional<ClipboardBrowse> old = shownBrowse_;
  // The state shown last is kept here because the engine gives only the current one, and the test
  // below needs both to see what changed.
  shownBrowse_ = now;
  if (now) {
    clipboardBrowser_->setVisible(true);
    table_->hide();
  } else {
    clipboardBrowser_->hide();
    table_->setHidden(results_.isEmpty());
  }
  if (now) {
    const bool becameExplicit = now->isExplicit && (!old || !old->isExplicit);
    const bool wasNaming = old && old->namingFor.has_value();
    const bool naming = now->namingFor.has_value();
    // The field is emptied when browsing becomes explicit and when naming a collection starts or
    // ends, so that a search isn't taken for a name, nor a name for a search. It is left alone if
    // it already holds the filter: with "inv" in both it stays, with "inv" against an empty filter
    // it is cleared.
    if ((becameExplicit || naming != wasNaming) && searchField_->text() != now->filter) searchField_->setText(QString());
  }
  refreshMode();
  refreshFooter();
  reportHeight();
}

void PanelContentView::applyStatus() {
  if (!engine_) return;
  const QString s = engine_->status();
  const bool thinking = engine_->isThinking();
  // The link belongs to one exact text. As soon as the engine reports another status, the old
  // address no longer applies.
  const bool linked = statusLink_ && statusLink_->text == s && s.contains(statusLink_->linkText);
  statusText_ = s;
  const QString& drawn = s;
  const QString drawnLink = linked ? statusLink_->linkText : QString();
  // Only the first place where the link text occurs is underlined. In "Ready. Open notes" with
  // "Open notes" as the link, at is 7: "Ready. " comes before the span and nothing after it.
  const qsizetype at = linked ? drawn.indexOf(drawnLink) : -1;
  if (linked && at >= 0) {
    const QString link = Glass::linkColor().in(this).name();
    // From here the label reads its text as HTML, so all three pieces are escaped. Otherwise a
    // status holding "<" would be taken for markup and lose characters.
    statusLabel_->setTextFormat(Qt::RichText);
    statusLabel_->setText(drawn.left(at).toHtmlEscaped() +
                          QStringLiteral("<span style=\"color:%1; text-decoration:underline\">").arg(link) +
                          drawnLink.toHtmlEscaped() + QStringLiteral("</span>") +
                          drawn.mid(at + drawnLink.size()).toHtmlEscaped());
    statusLabel_->setToolTip(statusLink_->url);
    statusLabel_->setCursor(Qt::PointingHandCursor);
  } else {
    // A status that doesn't match drops the link, but an empty one keeps it, so the same text is
    // drawn with its link again if it returns after a pause.
    if (!s.isEmpty()) statusLink_.reset();
    // Back to plain text, or a status without a link would still be read as HTML after one that
    // had it.
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setText(drawn);
    statusLabel_->setToolTip(QString());
    statusLabel_->unsetCursor();
  }
  applyStatusColour();
  // While the engine is thinking the line stays even without text, because the orb is drawn in it
  // and preferredHeight counts its 34 points only when the label isn't hidden.
  statusLabel_->setHidden(s.isEmpty() && !thinking);
  // In ask mode the orb in the mode icon shows the work already, so the one in the status line
  // stays hidden and still.
  const bool orbShown = thinking && engine_->panelMode() != PanelMode::ask;
  orb_->setVisible(orbShown);
  orb_->setAnimating(orbShown);
  refreshAskOrb();
  reportHeight();
}

void PanelContentView::refreshMode() {
  if (!engine_) return;
  ModeIconView::Icon icon = ModeIconView::Icon::mode(engine_->panelMode());
  // A navigation scope goes before clipboard browsing, and both go before the panel mode.
  // refreshPlaceholder follows the same order, so icon and placeholder agree.
  if (const auto scope = navigationScope ? navigationScope() : std::nullopt) {
    icon = ModeIconView::Icon::symbol(scope->kind == NavigationScope::Kind::menus ? QStringLiteral("filemenu.and.selection")
                                                                                 : QStringLiteral("macwindow.on.rectangle"));
  } else if (engine_->clipboardBrowse()) {
    icon = ModeIconView::Icon::mode(PanelMode::clipboard);
  }
  // Fades only when the window can be seen; otherwise the new icon is there at once when the panel
  // opens.
  modeIcon_->show(icon, windowVisible());
  refreshAskOrb();
  refreshPlaceholder();
  recordModeIfChanged();
}

void PanelContentView::refreshAskOrb() {
  if (!engine_) return;
  AskOrbView::Phase phase = AskOrbView::Phase::listening;
  if (engine_->isThinking() && engine_->panelMode() == PanelMode::ask) {
    const auto& turns = engine_->transcript();
    // Searching lasts until the last turn has the first text of its answer, then composing begins.
    // An empty transcript counts as searching too, which also keeps last() from being called on an
    // empty list.
    phase = turns.isEmpty() || turns.last().answer.isEmpty() ? AskOrbView::Phase::searching : AskOrbView::Phase::composing;
  }
  AskOrbView* orb = modeIcon_->orb();
  // This runs on every transcript change, and refresh rebuilds the orb, so it is called only when
  // the phase really differs.
  if (orb->phase() != phase) {
    orb->setPhase(phase);
    orb->refresh();
  }
}

void PanelContentView::recordModeIfChanged() {
  // Only a mode that can be seen is counted. A change while the window is hidden is left to a
  // later refresh with the window visible.
  if (!engine_ || !windowVisible()) return;
  if (navigationScope && navigationScope()) return;
  const PanelMode mode = engine_->panelMode();
  // Refreshes in the same mode count once. With everything, files, files, everything, three events
  // are recorded.
  if (recordedMode && *recordedMode == mode) return;
  recordedMode = mode;
  if (const auto event = usageEvent(mode)) UsageData::shared().record(*event);
}

// ---- Status, placeholder, footer, edge -----------------------------------------------------

void PanelContentView::showLinkedStatus(const QString& text, const std::optional<QString>& link, const QString& linkText) {
  // The link is stored before the engine gets the text, since applyStatus compares the two when
  // the engine's change comes back. Without a link the old one is dropped, even if the text is the
  // same.
  if (link) statusLink_ = StatusLink{text, linkText, *link};
  else statusLink_.reset();
  if (engine_) engine_->setStatus(text);
}

void PanelContentView::statusClicked() {
  // The click counts on the whole label, not just on the underlined part, so it is checked that
  // the text drawn now is the one the link came with.
  if (!statusLink_ || statusText_ != statusLink_->text) return;
  if (openStatusLink) openStatusLink(statusLink_->url);
}

// The first case that fits wins: navigation scope, naming a collection, browsing, conversation,
// attachments, then the search mode. Attachments are passed over in files mode, where the text
// stays "Search files".
void PanelContentView::refreshPlaceholder() {
  if (!engine_) return;
  QString text;
  const auto browse = engine_->clipboardBrowse();
  if (const auto scope = navigationScope ? navigationScope() : std::nullopt) text = scope->placeholder;
  else if (browse && browse->namingFor) text = QStringLiteral("Name the new collection");
  else if (browse) text = QStringLiteral("Search clipboard");
  else if (engine_->mode() == SearchEngine::Mode::conversation) text = QStringLiteral("Ask a follow-up");
  else if (!engine_->pendingAttachments().isEmpty() && engine_->searchMode() != PanelMode::files)
    text = QStringLiteral("Ask about what is attached");
  else {
    switch (engine_->searchMode()) {
      case PanelMode::everything: text = kDefaultPlaceholder; break;
      case PanelMode::ask: text = QStringLiteral("Ask anything"); break;
      case PanelMode::files: text = QStringLiteral("Search files"); break;
      case PanelMode::clipboard: text = QStringLiteral("Search clipboard"); break;
    }
  }
  searchField_->setPlaceholder(text);
}

// Shows the keys that work now. The footer's visibility adds 40 points to preferredHeight, so
// applyResults, applyMode and applyBrowse have this run before they report the height.
void PanelContentView::refreshFooter() {
  if (!engine_) return;
  QString text;
  if (engine_->mode() == SearchEngine::Mode::conversation) {
    // The fixed texts are spaced like those joined from segments below: two spaces between a key
    // and its label, five between hints.
    text = QStringLiteral("Enter  Send     Ctrl+C  Copy answer     Ctrl+O  Attach     Ctrl+M  Model     Esc  Back to search");
  } else if (engine_->panelMode() == PanelMode::ask) {
    text = QStringLiteral("Enter  Ask     Ctrl+O  Attach     Ctrl+M  Model     Tab  Next mode     Esc  Everything");
  } else {
    const auto row = engine_->selectedResult();
    // In a list, the hints are about the highlighted row; with none, both the text and its line go
    // away and their room is given to the list.
    if (!row) {
      footerLabel_->hide();
      footerSeparator_->hide();
      return;
    }
    if (const auto browse = engine_->clipboardBrowse()) {
      text = browse->namingFor ? QStringLiteral("Enter  Create Collection     Esc  Cancel")
                               : QStringLiteral(
                                   "Enter  Copy     Ctrl+1–9  Copy by Number     Space  Preview     Ctrl+[ Ctrl+]  Collections     "
                                   "Tab  Next mode     →  All Actions");
    } else {
      QStringList segments;
      const QList<ResultAction> actions = SearchEngine::actions(*row);
      for (const ResultAction action : actions) {
        // An action without a footer key is left out here and can still be found in the menu.
        const QString key = ActionsMenu::footerKey(action);
        if (!key.isEmpty()) segments << key + QStringLiteral("  ") + SearchEngine::actionTitle(action, *row);
      }
      // The row that offers to ask also takes attachments and a model, so it gets the keys that
      // ask mode shows.
      if (row->id == u"hint:ask") segments << QStringLiteral("Ctrl+O  Attach") << QStringLiteral("Ctrl+M  Model");
      segments << QStringLiteral("Tab  Next mode");
      // A row that offers no action has no menu to show.
      if (!actions.isEmpty()) segments << QStringLiteral("→  All Actions");
      text = segments.join(QStringLiteral("     "));
    }
  }
  footerLabel_->setStringValue(text);
  footerLabel_->show();
  footerSeparator_->show();
}

void PanelContentView::refreshEdge() {
  // A conversation holds the panel open; its edge says so.
  const bool held = engine_ && engine_->mode() == SearchEngine::Mode::conversation;
  // Fully transparent stands for no edge; paintEvent tests the alpha and then draws nothing.
  edgeColour_ = held ? Glass::heldEdge().in(this) : QColor(Qt::transparent);
  update();
}

void PanelContentView::applyStatusColour() {
  QPalette palette = statusLabel_->palette();
  // QLabel draws plain text in the WindowText role.
  palette.setColor(QPalette::WindowText, Glass::secondaryLabelColor().in(this));
  statusLabel_->setPalette(palette);
}

void PanelContentView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The edge and the status line's colours depend on the appearance.
  if (event->type() == QEvent::StyleChange) {
    refreshEdge();
    applyStatusColour();
  }
}

void PanelContentView::paintEvent(QPaintEvent*) {
  if (edgeColour_.alpha() == 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(edgeColour_, 1));
  // A pen one point wide is centred on its path. Moving the path in by half a point keeps the
  // whole line inside the view, and the radius shrinks by the same half so that the line follows
  // the panel's corner.
  p.drawPath(Glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Glass::panelCornerRadius - 0.5));
}

bool PanelContentView::eventFilter(QObject* watched, QEvent* event) {
  // The release is consumed here, so the label itself does not handle it, whether or not there is
  // a link to open.
  if (watched == statusLabel_ && event->type() == QEvent::MouseButtonRelease) {
    statusClicked();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void PanelContentView::rowClicked(int row) {
  // The list may have become shorter since the clicked row was drawn.
  if (!engine_ || row < 0 || row >= results_.size()) return;
  engine_->setSelection(row);
  Notifications::shared().post(NotificationNames::activate);
}

// ---- Layout --------------------------------------------------------------------------------

qreal PanelContentView::preferredHeight() const {
  // Header and chat strip, then the list, status line and footer, with the sizes that the layouts
  // use. Three results and a footer give 64 + 3 × 56 + 16 + 40 = 288; from the tenth row on the
  // list stops growing and scrolls.
  qreal h = chat_->stripHeight() + 64;
  if (engine_ && engine_->mode() == SearchEngine::Mode::conversation) h += 396;
  else if (engine_ && engine_->clipboardBrowse()) h += 460;
  else if (!results_.isEmpty()) h += 56 * std::min<qsizetype>(results_.size(), 10) + 16;
  // isHidden asks for the view's own flag. isVisible would be false for every child while the
  // window is closed, and the height would come out too small.
  if (!statusLabel_->isHidden()) h += 34;
  if (!footerLabel_->isHidden()) h += 40;
  return h;
}

qreal PanelContentView::fieldTopOffsetFromBottom(qreal height) const {
  // Distance from the panel's bottom to the field's top edge. In a conversation the field sits at
  // the bottom: 17 + 30 = 47, plus 40 for a footer. In a search it hangs 17 points below the top,
  // hence the height less 17.
  if (engine_ && engine_->mode() == SearchEngine::Mode::conversation) return footerLabel_->isHidden() ? 47 : 87;
  return height - 17;
}

// Takes a rectangle with y counted up from the panel's bottom. In a panel 288 high, one at y 48
// with height 168 gets the Qt y 288 - 48 - 168 = 72. Negative sizes, which a narrow or low panel
// can give, become 0.
void PanelContentView::placeUp(QWidget* view, const QRectF& r) {
  const QSize old = view->size();
  view->setGeometry(QRectF(r.x(), height() - r.y() - r.height(), std::max<qreal>(0, r.width()), std::max<qreal>(0, r.height()))
                        .toRect());
  // Off screen Qt holds resize events back until the view is shown; the reports read the views
  // as they stand, so their own layout runs now.
  if (view->testAttribute(Qt::WA_PendingResizeEvent) && view->size() != old) {
    QResizeEvent event(view->size(), old);
    QCoreApplication::sendEvent(view, &event);
  }
}

void PanelContentView::resizeEvent(QResizeEvent*) { layoutPanel(); }

void PanelContentView::layoutPanel() {
  if (engine_ && engine_->mode() == SearchEngine::Mode::conversation) layoutConversation(width());
  else layoutSearch(width());
}

// Works from the top down: y is the bottom of the last part placed, and each part takes its height
// off before it is placed. With three rows and a footer in 288 points, y goes from 224 to 40 after
// the list and to 0 after the footer.
void PanelContentView::layoutSearch(qreal W) {
  const qreal H = height();
  qreal y = H - 64;
  placeUp(modeIcon_, QRectF(18, y + 19, 26, 26));
  // The field runs from 54 to 130 points before the right edge; in a panel 720 wide that is 536
  // points.
  placeUp(searchField_, QRectF(54, y + 17, W - 184, 30));
  const qreal strip = chat_->stripHeight();
  const bool browse = engine_ && engine_->clipboardBrowse();
  // The line divides the header from what follows, so it goes when there are no rows, browser,
  // status or strip.
  separator_->setHidden(results_.isEmpty() && !browse && statusLabel_->isHidden() && strip == 0);
  placeUp(separator_, QRectF(0, y - 1, W, 1));
  chat_->layoutButtons(y, W);
  if (strip > 0) {
    y -= strip;
    chat_->layoutStrip(y, W);
  }
  // What the status line and the footer take below the list; the list gets the rest of a panel
  // that the screen's work area made shorter than the content wants, and scrolls.
  const qreal below = (statusLabel_->isHidden() ? 0 : 34) + (footerLabel_->isHidden() ? 0 : 40);
  // Held at 0 so that a panel too low for the status line and footer gives the list no negative
  // height.
  const qreal room = std::max<qreal>(0, y - below);
  if (browse) {
    const qreal b = std::min<qreal>(460, room);
    y -= b;
    placeUp(clipboardBrowser_, QRectF(0, y, W, b));
  } else if (!results_.isEmpty()) {
    // The 16 are the margins of 8 above and below the rows. Ten rows and a footer want 680 points;
    // in a panel of 500, room is 436 - 40 = 396 and the table gets 380 of its 560.
    const qreal r = std::min<qreal>(56 * std::min<qsizetype>(results_.size(), 10), std::max<qreal>(0, room - 16));
    y -= r + 16;
    placeUp(table_, QRectF(0, y + 8, W, r));
  }
  if (!statusLabel_->isHidden()) {
    y -= 34;
    placeUp(orb_, QRectF(16, y - 4, 36, 36));
    // The text starts at 62 to clear the orb, which reaches from 16 to 52, or at 20 when no orb is
    // shown.
    const qreal x0 = orb_->isHidden() ? 20 : 62;
    placeUp(statusLabel_, QRectF(x0, y + 6, W - x0 - 20, 16));
  }
  if (!footerLabel_->isHidden()) {
    y -= 40;
    // The line takes the top point of the footer's 40, and the hints the 39 below it.
    placeUp(footerSeparator_, QRectF(0, y + 39, W, 1));
    placeUp(footerLabel_, QRectF(18, y, W - 36, 39));
  }
}

// Works from the bottom up, the other way round than layoutSearch: a is the top of the last part
// placed. Footer, field, strip and status line stack upwards, and the transcript takes what is
// left beneath the drag handle.
void PanelContentView::layoutConversation(qreal W) {
  const qreal H = height();
  qreal a = 0;
  if (!footerLabel_->isHidden()) {
    placeUp(footerLabel_, QRectF(18, 0, W - 160, 39));
    // The hints end at W - 142, which leaves 12 points before the pinned label at W - 130.
    placeUp(pinnedLabel_, QRectF(W - 130, 12, 108, 16));
    placeUp(footerSeparator_, QRectF(0, 39, W, 1));
    a = 40;
  }
  placeUp(modeIcon_, QRectF(18, a + 19, 26, 26));
  const qreal x1 = chat_->layoutButtons(a, W);
  // layoutButtons returns how far the field may reach, so it has to run before the field is
  // placed.
  placeUp(searchField_, QRectF(54, a + 17, x1 - 54, 30));
  a += 64;
  const qreal strip = chat_->stripHeight();
  if (strip > 0) {
    chat_->layoutStrip(a, W);
    a += strip;
  }
  separator_->show();
  placeUp(separator_, QRectF(0, a, W, 1));
  if (!statusLabel_->isHidden()) {
    placeUp(orb_, QRectF(16, a - 4, 36, 36));
    const qreal x0 = orb_->isHidden() ? 20 : 62;
    placeUp(statusLabel_, QRectF(x0, a + 6, W - x0 - 20, 16));
    a += 34;
  }
  placeUp(dragHandle_, QRectF(0, H - 16, W, 16));
  // Ends right under the handle's 16 points. With H at 500 and a at 104 it starts at 108 and is
  // 376 high, which makes 484.
  placeUp(transcriptView_, QRectF(8, a + 4, W - 16, std::max<qreal>(0, H - a - 20)));
  // applyResults shows the table whenever there are rows, without looking at the mode. Without any
  // area it covers nothing of the conversation.
  table_->setGeometry(0, 0, 0, 0);
}

// ---- Actions menu --------------------------------------------------------------------------

void PanelContentView::showActionsMenu(bool besideSelectedRow) {
  if (!engine_) return;
  const auto row = engine_->selectedResult();
  if (!row) return;
  // While the clipboard is browsed its own menu goes first; the general one follows only if the
  // hook is empty or gives no menu.
  if (engine_->clipboardBrowse() && clipboardMenu) {
    if (QMenu* menu = clipboardMenu(*row, *engine_)) {
      styleMenu(*menu);
      present(menu, besideSelectedRow);
      // The menu from the hook is disposed of here, so the hook must hand out one that nobody else
      // deletes. deleteLater lets events still waiting for it finish first.
      menu->deleteLater();
      return;
    }
  }
  const QList<ResultAction> actions = SearchEngine::actions(*row);
  if (actions.isEmpty()) return;
  QMenu menu(this);
  styleMenu(menu);
  for (const ResultAction action : actions) {
    QAction* item = menu.addAction(ActionsMenu::itemText(action, SearchEngine::actionTitle(action, *row)));
    item->setShortcut(ActionsMenu::keyEquivalent(action));
    item->setShortcutVisibleInContextMenu(true);
    // The item keeps its row even when the selection moves while the menu is open.
    connect(item, &QAction::triggered, this, [this, action, row = *row] { runFromActionsMenu(action, row); });
  }
  present(&menu, besideSelectedRow);
}

// Gives the menu's top-left corner with y counted upwards. x keeps the menu 12 points from the
// right edge: 220 wide in a panel of 720, it starts at 488. A menu wider than the panel starts at
// 12.
QPointF PanelContentView::menuOrigin(const QMenu& menu, bool besideSelectedRow) const {
  const qreal x = std::max<qreal>(width() - menu.sizeHint().width() - 12, 12);
  // The height used when no row can be found: just above the footer, or 8 points from the bottom
  // without one.
  qreal y = footerLabel_->isHidden() ? 8 : 48;
  const int selection = engine_ ? engine_->selection() : -1;
  if (besideSelectedRow && selection >= 0 && selection < results_.size()) {
    const bool browsing = engine_->clipboardBrowse().has_value();
    QWidget* table = browsing ? static_cast<QWidget*>(clipboardBrowser_->table()) : table_;
    const QRect rowRect = browsing ? clipboardBrowser_->table()->rectOfRow(selection) : table_->rectOfRow(selection);
    // An empty rectangle means that the row has no place in the table, so the default height
    // stays.
    if (!rowRect.isEmpty()) {
      const QRect inView(table->mapTo(this, rowRect.topLeft()), rowRect.size());
      // The middle of the row, turned to count upwards. A row 56 high at the Qt y 72 in a panel of
      // 288 has its middle at 100, so y is 188.
      if (inView.height() > 0) y = height() - (inView.y() + inView.height() / 2.0);
    }
  }
  return QPointF(x, y);
}

void PanelContentView::present(QMenu* menu, bool besideSelectedRow) {
  const QPointF origin = menuOrigin(*menu, besideSelectedRow);
  // Stored before anything pops up, so the reports can tell where the menu would be and what it
  // holds even when it isn't shown. The last value says whether it starts in the right half of the
  // panel.
  lastActionsMenu_ = ActionsMenuReport{ActionsMenu::titles(*menu), origin, besideSelectedRow,
                                       engine_ ? engine_->selection() : 0, width() / 2.0 < origin.x()};
  // Headless (and on the offscreen platform, where nobody could pick an item) nothing pops up.
  if (Testing::isHeadless() || QGuiApplication::platformName() == u"offscreen") return;
  // The menu's top-left corner at the origin (y upwards in the report, down in Qt).
  menu->exec(mapToGlobal(QPointF(origin.x(), height() - origin.y()).toPoint()));
}

// Shared by the menu's items and runActionNamed, so both run and report an action the same way.
// The row is the one the menu was built for, not the one selected now.
QString PanelContentView::runFromActionsMenu(ResultAction action, const SearchResult& row) {
  // Named as it was offered: what the action does may change what the row's Return does next.
  const QString title = SearchEngine::actionTitle(action, row);
  const bool done = engine_ && engine_->perform(action, row);
  QString suffix;
  // The panel closes only if the action worked and the setting asks for it. A failed action leaves
  // it open, so that a message can still be read.
  if (done && BrevaneSettings::shared().closeAfterAction()) {
    Notifications::shared().post(NotificationNames::dismiss);
    suffix = QStringLiteral(", panel dismissed");
  } else {
    // This branch is also reached when one of these four failed, so keepOpen does not mean that
    // the action was done.
    if (action == ResultAction::open || action == ResultAction::revealInFinder ||
        action == ResultAction::openContainingFolder || action == ResultAction::preview)
      Notifications::shared().post(NotificationNames::keepOpen);
    // The menu may have taken the keyboard focus, so it is given back for typing to go on.
    focusSearchField();
    suffix = QStringLiteral(", panel stayed open");
  }
  return QStringLiteral("ran ") + title + suffix;
}

QString PanelContentView::runActionNamed(const QString& name) {
  const auto row = engine_ ? engine_->selectedResult() : std::nullopt;
  if (!row) return QStringLiteral("nothing is highlighted");
  // Goes by the exact title as the menu would show it for this row, and the first match is run. No
  // menu needs to be open.
  for (const ResultAction action : SearchEngine::actions(*row))
    if (SearchEngine::actionTitle(action, *row) == name) return runFromActionsMenu(action, *row);
  return QStringLiteral("no action called ") + name;
}

// ---- Chat ----------------------------------------------------------------------------------

bool PanelContentView::handleChatShortcut(const QString& key, bool shift) { return chat_->handleShortcut(key, shift); }
QStringList PanelContentView::chatSnapshotLines() const { return chat_->snapshotLines(); }

// ---- Reports -------------------------------------------------------------------------------

QWidget* PanelContentView::hostWindow() const {
  QWidget* top = window();
  return top == this ? nullptr : top;
}

bool PanelContentView::windowVisible() const {
  QWidget* w = hostWindow();
  return w && w->isVisible();
}

QStringList PanelContentView::modeReport() const {
  AskOrbView* orb = modeIcon_->orb();
  const bool animateIcons = IconMotion::shared().animateIcons();
  const bool reduced = IconMotion::shared().reducedMotion();
  // The orb is asked with isVisibleTo, which tells whether it would show if its icon did. The
  // report therefore reads the same with the window closed.
  return {
      QStringLiteral("panelMode: ") + PanelModes::rawValue(engine_ ? engine_->panelMode() : PanelMode::everything),
      QStringLiteral("modeIcon: ") + (modeIcon_->icon() ? modeIcon_->icon()->name() : QStringLiteral("none")),
      QStringLiteral("orbShown: ") + Text::boolean(orb->isVisibleTo(modeIcon_) && !modeIcon_->isHidden()),
      QStringLiteral("orbState: ") + AskOrbView::phaseName(orb->phase()),
      QStringLiteral("orbAnimating: ") + Text::boolean(orb->isAnimating()),
      QStringLiteral("orbPaused: ") + Text::boolean(!animateIcons || reduced),
      QStringLiteral("animateIcons: ") + Text::boolean(animateIcons),
      QStringLiteral("reduceMotion: ") + Text::boolean(reduced),
  };
}

QString PanelContentView::snapshot() const {
  // Outside text (what was typed, file names, titles, answers) goes through Text::oneLine: a name
  // holding a line break must not add a row of its own to the report.
  QStringList lines;
  const bool conversation = engine_ && engine_->mode() == SearchEngine::Mode::conversation;
  lines << QStringLiteral("mode: ") + (conversation ? QStringLiteral("conversation") : QStringLiteral("search"));
  lines << modeReport();
  lines << QStringLiteral("field: '") + Text::oneLine(searchField_->text()) + u'\'';
  lines << QStringLiteral("placeholder: '") + searchField_->placeholderText() + u'\'';
  QWidget* w = hostWindow();
  // Without a host window the height is reported as 0 and the opacity as 1.0, so both lines are
  // there in each report.
  lines << QStringLiteral("panelHeight: ") + QString::number(w ? w->frameGeometry().height() : 0);
  lines << QStringLiteral("panelAlpha: ") + decimal(w ? w->windowOpacity() : 1.0);
  lines << QStringLiteral("panelVisible: ") + Text::boolean(w && w->isVisible());
  if (w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      // Adds the field's place in the window to the window's own and then takes off the screen's
      // origin. On a screen that starts at 1080, a window at 1280 with the field 17 below its top
      // gives 217.
      const int fieldTop = w->geometry().y() + searchField_->mapTo(w, QPoint(0, 0)).y();
      lines << QStringLiteral("fieldFromScreenTop: ") + QString::number(fieldTop - screen->geometry().y());
    }
  }
  lines << QStringLiteral("thinking: ") + Text::boolean(engine_ && engine_->isThinking());
  lines << QStringLiteral("caretAtEnd: ") + Text::boolean(isCaretAtEndOfQuery());
  if (!statusLabel_->isHidden()) {
    lines << QStringLiteral("status: '") + Text::oneLine(statusText_) + u'\'';
    if (statusLink_ && statusText_ == statusLink_->text) lines << QStringLiteral("statusLink: ") + statusLink_->url;
  }
  if (!footerLabel_->isHidden()) lines << QStringLiteral("footer: '") + Text::oneLine(footerLabel_->stringValue()) + u'\'';
  lines << chatSnapshotLines();
  if (conversation) {
    // The engine is known to be there, since conversation is false without one.
    const auto& turns = engine_->transcript();
    lines << QStringLiteral("turns: ") + QString::number(turns.size());
    for (int i = 0; i < turns.size(); ++i) {
      lines << QStringLiteral("  [%1] Q: ").arg(i) + Text::oneLine(turns[i].question);
      QString answer = turns[i].answer;
      // Line breaks become a visible sign before the text is put on one line, so the report still
      // shows where they were.
      answer.replace(u'\n', QStringLiteral(" \u23CE "));
      lines << QStringLiteral("  [%1] A: ").arg(i) + (answer.isEmpty() ? QStringLiteral("(empty)") : Text::oneLine(answer));
    }
  } else {
    const int selection = engine_ ? engine_->selection() : 0;
    lines << QStringLiteral("rows: %1, selected: %2").arg(results_.size()).arg(selection);
    for (int i = 0; i < results_.size(); ++i) {
      const SearchResult& r = results_[i];
      // The selected row is marked with ">", the others with a space, which keeps the columns in
      // line.
      lines << QStringLiteral("  ") + (i == selection ? u'>' : u' ') + u' ' + Text::oneLine(r.title) +
                   QStringLiteral("  |  ") + Text::oneLine(r.subtitle) + QStringLiteral("  |  ") +
                   ResultKinds::rawValue(r.kind);
    }
    if (engine_ && engine_->clipboardBrowse())
      for (const QString& line : clipboardBrowser_->snapshotLines()) lines << Text::oneLine(line);
  }
  // The last menu stays in the report after it closes, until another one is presented.
  if (lastActionsMenu_) lines << lastActionsMenu_->describe();
  return lines.join(u'\n');
}

QStringList PanelContentView::drawnReport() {
  if (engine_ && engine_->clipboardBrowse()) return clipboardBrowser_->drawnLines();
  QStringList lines;
  // A row for which the table gives no cell is left out, so the numbers in the report can have
  // gaps.
  for (int i = 0; i < results_.size(); ++i)
    if (ResultCellView* cell = table_->cellView(i, true)) lines << QStringLiteral("drawnRow[%1] ").arg(i) + cell->drawnDescription();
  for (const SearchResult& r : results_) {
    if (r.id != u"hint:ask") continue;
    if (r.icon) {
      if (const auto* maker = std::get_if<ResultIcon::Maker>(&r.icon->value))
        lines << QStringLiteral("askLogo: ") + ResultIcons::logoName(maker->maker);
    }
    // Only the first ask row is looked at, with or without a logo.
    break;
  }
  return lines;
}

QString PanelContentView::writeImage(const QString& path, const std::optional<QImage>& backdrop) {
  AskOrbView* orb = modeIcon_->orb();
  // The orb draws in its capture manner only while the picture is made. Glass::writeImage has to
  // return before the flag is put back, so a return added in between would leave the orb in that
  // state.
  orb->setDrawsForCapture(true);
  const QString message = Glass::writeImage(this, Glass::panelCornerRadius, path, backdrop);
  orb->setDrawsForCapture(false);
  return message;
}
