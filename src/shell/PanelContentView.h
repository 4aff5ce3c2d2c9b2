#pragma once
// The one view inside the launcher panel: the search field and the rows of the engine. It owns
// no search logic: it hands every edit of the field to the engine, redraws from the engine's
// published state, and tells the panel how tall it wants to be.
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/SearchResult.h"

class BrevaneTextField;
class QLabel;
class SearchEngine;

class PanelContentView : public QWidget {
  Q_OBJECT
 public:
  explicit PanelContentView(SearchEngine* engine, QWidget* parent = nullptr);
  ~PanelContentView() override;

  SearchEngine* engine() const { return engine_; }
  BrevaneTextField* searchField() const { return searchField_; }

  // Installed by the panel: called with `preferredHeight` whenever the content changes size.
  std::function<void(double)> onHeightChange;
  // The mode last counted for usage; cleared each time the panel opens.
  std::optional<PanelMode> recordedMode;

  double preferredHeight() const;
  // For a panel height, the distance from the panel's bottom edge to the top of the field line.
  double fieldTopOffsetFromBottom(double height) const;

  // Types a text as if keyed, one character at a time.
  void typeText(const QString& text);
  void focusSearchField();
  bool isCaretAtEndOfQuery() const;

  // The chat controls' Command shortcuts; true when one was handled.
  bool handleChatShortcut(QChar key, bool shift);
  void showActionsMenu(bool besideSelectedRow);

  // Reports for the control channel.
  QString snapshot() const;
  QStringList modeReport() const;

 private:
  void applyResults();
  void reportHeight();

  SearchEngine* engine_;
  BrevaneTextField* searchField_ = nullptr;
  QLabel* rowsLabel_ = nullptr;
  QList<SearchResult> results_;
};
