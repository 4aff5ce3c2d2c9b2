#include "clipboard/ClipboardBrowserView.h"

#include "ui/ResultCellView.h"

ClipboardBrowserView::ClipboardBrowserView(QWidget* parent) : QWidget(parent), table_(new ResultTableView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  table_->numberOfRows = [this] { return int(rows_.size()); };
  table_->configureCell = [this](ResultCellView* cell, int row) { cell->configure(rows_.value(row)); };
  connect(table_, &ResultTableView::rowClicked, this, [this](int row) {
    if (onClickRow) onClickRow(row);
  });
}

void ClipboardBrowserView::resizeEvent(QResizeEvent*) { table_->setGeometry(rect().adjusted(0, 8, 0, -8)); }

void ClipboardBrowserView::show(const ClipboardBrowse& browse, const QList<SearchResult>& results, int selection) {
  browse_ = browse;
  rows_ = results;
  table_->reloadData();
  select(selection);
}

void ClipboardBrowserView::select(int index) {
  if (index >= 0 && index < rows_.size()) {
    table_->selectRow(index);
    table_->scrollRowToVisible(index);
  } else {
    table_->deselectAll();
  }
}

QStringList ClipboardBrowserView::drawnLines() {
  QStringList lines;
  for (int i = 0; i < rows_.size(); ++i)
    if (ResultCellView* cell = table_->cellView(i, true))
      lines << QStringLiteral("drawnRow[%1] ").arg(i) + cell->drawnDescription();
  return lines;
}

QStringList ClipboardBrowserView::snapshotLines() const { return {}; }
