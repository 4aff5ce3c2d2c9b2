#pragma once
// The clipboard browser inside the panel: the rows of the clipboard history that the engine's
// browse state asks for, shown instead of the result list. This is the plain list; the scope bar
// and preview come with the clipboard feature.
#include <QWidget>
#include <functional>

#include "clipboard/ClipboardBrowse.h"
#include "foundation/SearchResult.h"

class ResultTableView;

class ClipboardBrowserView : public QWidget {
  Q_OBJECT
 public:
  ClipboardBrowserView(QWidget* parent = nullptr);

  std::function<void(const ClipboardScope&)> onPickScope;
  std::function<void(int)> onClickRow;

  void show(const ClipboardBrowse& browse, const QList<SearchResult>& results, int selection);
  void select(int index);
  ResultTableView* table() const { return table_; }
  QStringList drawnLines();
  QStringList snapshotLines() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  ResultTableView* table_;
  QList<SearchResult> rows_;
  ClipboardBrowse browse_;
};
