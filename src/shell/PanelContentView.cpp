#include "shell/PanelContentView.h"

#include <QLabel>

#include "engine/SearchEngine.h"
#include "shell/BrevaneTextField.h"

namespace {
QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

PanelContentView::PanelContentView(SearchEngine* engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  resize(720, 60);
  searchField_ = new BrevaneTextField(this);
  searchField_->setGeometry(54, 13, 720 - 184, 30);
  searchField_->setPlaceholderText(QStringLiteral("Search files, apps, clipboard, or ask anything"));
  rowsLabel_ = new QLabel(this);
  rowsLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  rowsLabel_->hide();

  QPointer<PanelContentView> weak(this);
  searchField_->onTextChange = [weak](const QString& text) {
    if (weak && weak->engine_) weak->engine_->update(text);
  };
  if (!engine_) return;
  engine_->onQueryRewritten = [weak](const QString& text) {
    if (!weak) return;
    weak->searchField_->setText(text);
    if (weak->searchField_->isEditing()) weak->searchField_->setCursorPosition(int(text.size()));
  };
  engine_->onFieldCleared = [weak] {
    if (weak) weak->searchField_->clear();
  };
  connect(engine_, &SearchEngine::resultsChanged, this, [this] { applyResults(); }, Qt::QueuedConnection);
  connect(engine_, &SearchEngine::selectionChanged, this, [this] { applyResults(); }, Qt::QueuedConnection);
  connect(engine_, &SearchEngine::modeChanged, this, [this] { reportHeight(); }, Qt::QueuedConnection);
}

PanelContentView::~PanelContentView() = default;

void PanelContentView::applyResults() {
  results_ = engine_->results();
  QStringList lines;
  for (qsizetype i = 0; i < results_.size(); ++i)
    lines << (i == engine_->selection() ? QStringLiteral("\u25B8 ") : QStringLiteral("  ")) + results_.at(i).title;
  rowsLabel_->setText(lines.join(u'\n'));
  rowsLabel_->setVisible(!results_.isEmpty());
  rowsLabel_->setGeometry(24, 64, width() - 48, int(std::min<qsizetype>(results_.size(), 10) * 56));
  reportHeight();
}

void PanelContentView::reportHeight() {
  if (onHeightChange) onHeightChange(preferredHeight());
}

double PanelContentView::preferredHeight() const {
  double h = 64;
  if (engine_ && engine_->mode() == SearchEngine::Mode::conversation) return h + 396;
  if (!results_.isEmpty()) h += 56 * std::min<qsizetype>(results_.size(), 10) + 16;
  return h;
}

double PanelContentView::fieldTopOffsetFromBottom(double height) const {
  if (engine_ && engine_->mode() == SearchEngine::Mode::conversation) return 47;
  return height - 17;
}

void PanelContentView::typeText(const QString& text) {
  searchField_->setText(QString());
  QString typed;
  for (const QChar c : text) {
    typed += c;
    searchField_->setText(typed);
    searchField_->setCursorPosition(int(typed.size()));
    if (engine_) engine_->update(typed);
    typed = searchField_->text();
  }
}

void PanelContentView::focusSearchField() {
  if (window()) searchField_->setFocus(Qt::OtherFocusReason);
  if (searchField_->isEditing()) searchField_->setCursorPosition(int(searchField_->text().size()));
}

bool PanelContentView::isCaretAtEndOfQuery() const {
  if (!searchField_->isEditing()) return true;
  return !searchField_->hasSelectedText() && searchField_->cursorPosition() >= searchField_->text().size();
}

bool PanelContentView::handleChatShortcut(QChar, bool) { return false; }

void PanelContentView::showActionsMenu(bool) {}

QStringList PanelContentView::modeReport() const {
  return {QStringLiteral("panelMode: ") + PanelModes::rawValue(engine_ ? engine_->panelMode() : PanelMode::everything)};
}

QString PanelContentView::snapshot() const {
  const QWidget* panel = window() != this ? window() : nullptr;
  QStringList lines;
  lines << QStringLiteral("mode: ") +
               (engine_ && engine_->mode() == SearchEngine::Mode::conversation ? QStringLiteral("conversation")
                                                                                : QStringLiteral("search"));
  lines += modeReport();
  lines << QStringLiteral("field: '") + searchField_->text() + u'\'';
  lines << QStringLiteral("placeholder: '") + searchField_->placeholderText() + u'\'';
  lines << QStringLiteral("panelHeight: ") + QString::number(panel ? panel->height() : 0);
  const double alpha = panel ? panel->windowOpacity() : 1.0;
  lines << QStringLiteral("panelAlpha: ") + QString::number(alpha, 'f', 1);
  lines << QStringLiteral("panelVisible: ") + yesNo(panel && panel->isVisible());
  lines << QStringLiteral("thinking: ") + yesNo(engine_ && engine_->isThinking());
  lines << QStringLiteral("caretAtEnd: ") + yesNo(isCaretAtEndOfQuery());
  lines << QStringLiteral("rows: %1, selected: %2").arg(results_.size()).arg(engine_ ? engine_->selection() : 0);
  for (qsizetype i = 0; i < results_.size(); ++i) {
    const SearchResult& row = results_.at(i);
    lines << QStringLiteral("  ") + (i == engine_->selection() ? u'>' : u' ') + u' ' + row.title +
                 QStringLiteral("  |  ") + row.subtitle + QStringLiteral("  |  ") + ResultKinds::rawValue(row.kind);
  }
  return lines.join(u'\n');
}
