#pragma once
// One row of the panel's result list: icon, title, subtitle (a path shown as a breadcrumb fitted
// to the row's width) and a pill naming the kind of row. `SelectionRowView` draws the selected
// row as a rounded glass pill with a soft shadow; `ResultTableView` is the scrolling list of rows
// that makes cells only for the rows in sight (and any other on request).
#include <QHash>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/SearchResult.h"
#include "ui/PillLabel.h"
#include "ui/ResultIcons.h"

// A label that truncates its text in the middle to fit one line, or, when it may take two lines,
// breaks it where a line may break and cuts only the end of the second. The text's own line
// breaks are drawn as blanks, as a line edit draws them: a query pasted from two lines reads in a
// row's title on one line, as it does in the search field.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  // The text as it is drawn before any cut: its line breaks and other control characters (but
  // the tab) as blanks.
  QString line() const { return line_; }
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  void setColor(const Glass::AdaptiveColor& colour);
  // The width of the whole text in the label's font.
  qreal textWidth() const;
  // How many lines the text may take (1 or 2).
  void setLines(int lines);
  // The text as drawn in the current width, its lines joined by line feeds.
  QString shownText() const;
  static constexpr qreal inset = 2;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QString line_;
  QFont font_;
  Glass::AdaptiveColor colour_;
  int lines_ = 1;
};

class IconView : public QWidget {
  Q_OBJECT
 public:
  explicit IconView(QWidget* parent = nullptr);
  const IconImage& image() const { return image_; }
  void setImage(const IconImage& image);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  IconImage image_;
};

class ResultCellView : public QWidget {
  Q_OBJECT
 public:
  struct MatchedLine {
    QString line;
    QString folder;
  };

  explicit ResultCellView(QWidget* parent = nullptr);

  void configure(const SearchResult& result);
  static QString hintPill(const QString& identifier);
  // "title: … | subtitle: … | titleEnd: … | subtitleEnd: … | pillStart: …"
  QString drawnDescription();

  IconView* icon() const { return icon_; }
  ElidedLabel* title() const { return title_; }
  ElidedLabel* subtitle() const { return subtitle_; }
  PillLabel* kindLabel() const { return kindLabel_; }
  const std::optional<QString>& breadcrumb() const { return breadcrumb_; }
  const std::optional<MatchedLine>& matchedLine() const { return matchedLine_; }
  const QString& identifier() const { return identifier_; }

  // The pill of a built-in command row; installed by the commands' owner.
  static std::function<QString(const SearchResult&)> commandLabel;
  // Whether an identifier is the command of an import source; installed by the importer.
  static std::function<bool(const QString&)> isImportCommand;
  // Whether a row's subtitle is a sentence to be read whole, so that it takes a second line when
  // one is too narrow; installed by the features whose rows say such sentences.
  static std::function<bool(const QString&)> wrapsSubtitle;

  // Places the subviews for the current size (also run on every resize).
  void layoutCell();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  IconView* icon_;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  PillLabel* kindLabel_;
  std::optional<QString> breadcrumb_;
  std::optional<MatchedLine> matchedLine_;
  QString identifier_;
};

class SelectionRowView : public QWidget {
  Q_OBJECT
 public:
  explicit SelectionRowView(QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool selected_ = false;
};

class ResultTableView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int rowHeight = 56;

  explicit ResultTableView(QWidget* parent = nullptr);

  std::function<int()> numberOfRows;
  std::function<void(ResultCellView*, int row)> configureCell;

  int rowCount() const { return rowCount_; }
  void reloadData();
  void selectRow(int row);
  void deselectAll();
  int selectedRow() const { return selected_; }
  void scrollRowToVisible(int row);
  int scrollOffset() const { return offset_; }
  // The row's rectangle in the table's coordinates; empty when the row is out of sight.
  QRect rectOfRow(int row) const;
  // The cell of a row: the one on screen, or one made for it when asked.
  ResultCellView* cellView(int row, bool makeIfNecessary);

 Q_SIGNALS:
  void rowClicked(int row);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setOffset(int offset);
  void layoutRows(bool reconfigure);
  int maxOffset() const;

  struct Visible {
    SelectionRowView* row;
    ResultCellView* cell;
  };
  int rowCount_ = 0;
  int selected_ = -1;
  int offset_ = 0;
  QHash<int, Visible> visible_;
  QList<Visible> spare_;
  QHash<int, ResultCellView*> offscreen_;
  QScrollBar* scroller_;
};
