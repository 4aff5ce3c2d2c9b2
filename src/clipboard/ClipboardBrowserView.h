#pragma once
// The panel's content in clipboard mode: the scope bar across the top, the clipboard rows on the
// left (thumbnail, title, facts and the Command-digit badge), a thin divider, and the selected
// entry's preview on the right; a centred message instead when there are no rows. Keys never
// reach it: they stay with the panel's search field.
#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <optional>

#include "clipboard/ClipboardBrowse.h"
#include "clipboard/ClipboardHistory.h"
#include "foundation/SearchResult.h"

class ClipboardPreviewView;
class ClipboardThumbnailView;
class ElidedLabel;
class ScopeBarView;
class SelectionRowView;

// What one row shows, made afresh each time a cell is configured.
struct ClipboardRowModel {
  std::optional<ClipboardHistory::Item> item;
  QString title;
  QString subtitle;
  // The subtitle's facts, and which of them (the age) is never shortened; -1: none is kept whole.
  QStringList subtitleParts;
  int wholePart = -1;
  QString badge;  // the Command-digit key of the first nine rows, in this desktop's words
  QString look;   // "colour", "link", "text", "image", "file" or "hint"
  QString resultID;

  static ClipboardRowModel make(const SearchResult& result, int index);
  // "Just now", "5m ago", "2h ago", "Yesterday", "3d ago".
  static QString relative(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTimeUtc());
};

class BadgeView : public QWidget {
  Q_OBJECT
 public:
  explicit BadgeView(QWidget* parent = nullptr);
  QString text;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class DividerView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class ClipboardRowView : public QWidget {
  Q_OBJECT
 public:
  explicit ClipboardRowView(QWidget* parent = nullptr);
  void configure(const ClipboardRowModel& model);
  const QString& shownID() const { return shownID_; }
  ClipboardThumbnailView* thumbnail() const { return thumbnail_; }
  ElidedLabel* title() const { return title_; }
  ElidedLabel* subtitle() const { return subtitle_; }
  BadgeView* badge() const { return badge_; }
  // The facts joined with dots and fitted to `width`: whole when they fit; else the facts after
  // the one kept whole are shortened first, then those before it; that one is never cut.
  static QString fittedSubtitle(const QStringList& parts, int whole, qreal width, const QFont& font);
  // "title: <as drawn>  |  subtitle: <as drawn>", and whether each is drawn whole.
  QString drawnDescription() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutCell();
  ClipboardThumbnailView* thumbnail_;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  BadgeView* badge_;
  QString shownID_;
  QStringList subtitleParts_;
  int wholePart_ = -1;
};

class ClipboardEmptyStateView : public QWidget {
  Q_OBJECT
 public:
  explicit ClipboardEmptyStateView(QWidget* parent = nullptr);
  void configure(const ClipboardBrowse& browse);
  const QString& headline() const { return headline_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* title_;
  QLabel* caption_;
  QString headline_;
};

// The scrolling list of clipboard rows: cells only for the rows in sight, reused as it scrolls.
class ClipboardListView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int rowHeight = 46;
  explicit ClipboardListView(QWidget* parent = nullptr);

  std::function<int()> numberOfRows;
  std::function<ClipboardRowModel(int row)> rowModel;
  std::function<void(int row)> onClick;

  void reloadData();
  void selectRow(int row);  // -1 deselects
  void scrollRowToVisible(int row);
  QRect rectOfRow(int row) const;
  ClipboardRowView* cellView(int row) const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  struct Slot {
    SelectionRowView* row;
    ClipboardRowView* cell;
    int index = -1;
  };
  void layoutRows(bool reconfigure);
  void setOffset(int offset);
  int rowCount_ = 0;
  int selected_ = -1;
  int offset_ = 0;
  QList<Slot> slots_;
};

class ClipboardBrowserView : public QWidget {
  Q_OBJECT
 public:
  explicit ClipboardBrowserView(QWidget* parent = nullptr);

  std::function<void(const ClipboardScope&)> onPickScope;
  std::function<void(int)> onClickRow;

  void show(const ClipboardBrowse& browse, const QList<SearchResult>& results, int selection);
  void select(int index);
  QStringList drawnLines() const;
  // One line per row in sight: its title and facts as drawn (see ClipboardRowView::drawnDescription).
  QStringList drawnRowLines() const;
  QStringList snapshotLines() const;

  ClipboardListView* table() const { return table_; }
  ScopeBarView* scopeBar() const { return scopeBar_; }
  ClipboardPreviewView* preview() const { return preview_; }
  ClipboardEmptyStateView* emptyState() const { return emptyState_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutBrowser();
  ScopeBarView* scopeBar_;
  ClipboardListView* table_;
  DividerView* divider_;
  ClipboardPreviewView* preview_;
  ClipboardEmptyStateView* emptyState_;
  ClipboardBrowse browse_;
  QList<SearchResult> results_;
  int selection_ = 0;
};
