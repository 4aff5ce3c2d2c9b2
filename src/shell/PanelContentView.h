#pragma once
// The one view inside the launcher panel: header (mode icon and search field), result list,
// clipboard browser, conversation area with the chat controls, status line with its orb, and the
// footer of key hints. It owns no search logic: it observes the engine's published state (queued,
// so every handler runs on the main loop after the engine stored the value), forwards every edit
// of the field to the engine, and tells the panel how tall it wants to be.
//
// Geometry is worked out with y upwards from the bottom edge, as the reports give it, and turned
// into Qt's top-down frames in one place (`placeUp`).
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "shell/ChatControls.h"
#include "engine/SearchEngine.h"
#include "shell/ActionsMenu.h"
#include "shell/ModeIconView.h"

class BrevaneTextField;
class ChatTranscriptView;
class ClipboardBrowserView;
class KeyHintsView;
class QMenu;
class ResultCellView;
class ResultTableView;
class ThinkingOrb;

// The grab bar at the top edge in conversation: dragging it moves the panel.
class DragHandleView : public QWidget {
  Q_OBJECT
 public:
  explicit DragHandleView(QWidget* parent = nullptr);
  // Called once the user has dropped the panel at its new place.
  std::function<void()> onMoved;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::optional<QPoint> grab_;  // where in the window the drag took hold
};

class PanelContentView : public QWidget, public ChatControlsHost {
  Q_OBJECT
 public:
  struct StatusLink {
    QString text;
    QString linkText;
    QString url;
  };
  // The front application's menus or windows while they are browsed in the panel.
  struct NavigationScope {
    enum class Kind { menus, windows };
    Kind kind;
    QString placeholder;
  };

  explicit PanelContentView(SearchEngine* engine, QWidget* parent = nullptr);
  ~PanelContentView() override;

  SearchEngine* engine() const { return engine_; }
  std::function<void(qreal)> onHeightChange;

  // ---- Field ----
  BrevaneTextField* searchField() const { return searchField_; }
  void typeText(const QString& text);
  void focusSearchField() override;
  bool isCaretAtEndOfQuery() const;
  std::optional<QString> selectedFilePath() const override;

  // What the chat controls ask of the panel.
  QWidget* chatHostView() override { return this; }
  QRect searchFieldGeometry() const override;

  // ---- Height and layout ----
  qreal preferredHeight() const;
  qreal fieldTopOffsetFromBottom(qreal height) const;
  void layoutPanel();
  // Sets a subview's frame from a rectangle given with y upwards.
  void placeUp(QWidget* view, const QRectF& upRect) override;

  // ---- Status, placeholder, footer, edge ----
  void showLinkedStatus(const QString& text, const std::optional<QString>& link, const QString& linkText);
  void clickStatusForTesting() { statusClicked(); }
  // Whether the status line shows nothing now.
  bool statusIsEmpty() const { return statusText_.isEmpty(); }
  void refreshPlaceholder() override;
  void refreshFooter();
  void refreshEdge();
  QColor edgeColour() const { return edgeColour_; }
  const std::optional<StatusLink>& statusLink() const { return statusLink_; }

  // ---- Actions menu ----
  void showActionsMenu(bool besideSelectedRow);
  QPointF menuOrigin(const QMenu& menu, bool besideSelectedRow) const;
  QString runFromActionsMenu(ResultAction action, const SearchResult& row);
  QString runActionNamed(const QString& name);
  const std::optional<ActionsMenuReport>& lastActionsMenu() const { return lastActionsMenu_; }

  // ---- Chat ----
  bool handleChatShortcut(const QString& key, bool shift);
  QStringList chatSnapshotLines() const;

  // ---- Reports and picture ----
  QString snapshot() const;
  QStringList modeReport() const;
  QStringList drawnReport();
  QString writeImage(const QString& path, const std::optional<QImage>& backdrop);

  // ---- Mode ----
  void refreshMode();
  std::optional<PanelMode> recordedMode;

  // ---- Hooks installed by the features that own them ----
  // The navigation scope of the front application, while there is one.
  static std::function<std::optional<NavigationScope>()> navigationScope;
  // Opens the address of a linked status line (the updater's opener).
  static std::function<void(const QString&)> openStatusLink;
  // The clipboard item's own actions menu (nothing: the general menu serves).
  static std::function<QMenu*(const SearchResult&, SearchEngine&)> clipboardMenu;

  // ---- Parts, for the panel, the features and the tests ----
  ModeIconView* modeIcon() const { return modeIcon_; }
  ResultTableView* table() const { return table_; }
  ClipboardBrowserView* clipboardBrowser() const { return clipboardBrowser_; }
  ChatControls* chat() const { return chat_.get(); }
  ChatTranscriptView* transcriptView() const { return transcriptView_; }
  ThinkingOrb* orb() const { return orb_; }
  KeyHintsView* footerLabel() const { return footerLabel_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QWidget* separator() const { return separator_; }
  QWidget* footerSeparator() const { return footerSeparator_; }
  QWidget* pinnedLabel() const { return pinnedLabel_; }
  DragHandleView* dragHandle() const { return dragHandle_; }
  QWidget* conversationScroll() const;
  const QList<SearchResult>& results() const { return results_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyStatusColour();
  void observeEngine();
  void reportHeight();
  void applyResults();
  void applySelection();
  void applyMode();
  void applyBrowse();
  void applyStatus();
  void refreshAskOrb();
  void recordModeIfChanged();
  void rowClicked(int row);
  void statusClicked();
  void present(QMenu* menu, bool besideSelectedRow);
  void layoutSearch(qreal width);
  void layoutConversation(qreal width);
  bool windowVisible() const;
  QWidget* hostWindow() const;

  QPointer<SearchEngine> engine_;
  ModeIconView* modeIcon_ = nullptr;
  BrevaneTextField* searchField_ = nullptr;
  QWidget* separator_ = nullptr;
  ResultTableView* table_ = nullptr;
  ClipboardBrowserView* clipboardBrowser_ = nullptr;
  ChatTranscriptView* transcriptView_ = nullptr;
  std::unique_ptr<ChatControls> chat_;
  QLabel* statusLabel_ = nullptr;
  QString statusText_;
  std::optional<StatusLink> statusLink_;
  ThinkingOrb* orb_ = nullptr;
  QWidget* footerSeparator_ = nullptr;
  KeyHintsView* footerLabel_ = nullptr;
  QWidget* pinnedLabel_ = nullptr;
  DragHandleView* dragHandle_ = nullptr;
  QList<SearchResult> results_;
  std::optional<ActionsMenuReport> lastActionsMenu_;
  std::optional<ClipboardBrowse> shownBrowse_;
  QColor edgeColour_;
  QList<int> observers_;
};
