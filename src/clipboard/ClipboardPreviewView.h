#pragma once
// The preview pane beside the clipboard list: a large stage with the selected entry's picture,
// icon, colour, symbol or text, a headline and detail for links and files, and up to five facts
// (size, dimensions, words, source, time copied, collections, pinned). For the control channel it
// keeps a description of what it shows and the size of the drawn picture.
#include <QLabel>
#include <QWidget>
#include <optional>
#include <variant>

#include "clipboard/ClipboardHistory.h"
#include "foundation/SearchResult.h"

class StageView : public QWidget {
  Q_OBJECT
 public:
  struct Picture { QImage image; };
  struct Icon { QImage image; };
  struct Symbol { QString name; };
  struct Swatch { QColor colour; QString label; };
  struct None {};
  struct Panel {};
  struct Loading {};
  using Content = std::variant<None, Picture, Icon, Symbol, Swatch, Panel, Loading>;

  explicit StageView(QWidget* parent = nullptr);
  void setContent(Content content);
  const Content& content() const { return content_; }
  void setSymbolOffset(qreal offset);
  // The drawn picture's visible rectangle, when a picture is shown.
  std::optional<QRectF> pictureRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void drawSymbol(QPainter& p, const QString& name, qreal pointSize);
  Content content_ = None{};
  qreal symbolOffset_ = 0;
};

class ClipboardPreviewView : public QWidget {
  Q_OBJECT
 public:
  using Fact = std::pair<QString, QString>;

  explicit ClipboardPreviewView(QWidget* parent = nullptr);
  void configure(const std::optional<ClipboardHistory::Item>& item, const std::optional<SearchResult>& result);
  // "none", or the drawn picture's size in whole points ("320x212").
  QString drawnPicture() const;
  const QStringList& describedAs() const { return describedAs_; }
  const QString& shownID() const { return shownID_; }
  StageView* stage() const { return stage_; }
  static bool looksLikeCode(const QString& text);
  // "1,204 characters, 198 words, 23 lines".
  static QString contentFact(const QString& text);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutPane();
  void showFacts(const QList<Fact>& facts);

  StageView* stage_;
  QLabel* text_;
  QLabel* headline_;
  QLabel* detail_;
  QWidget* facts_;
  QStringList describedAs_;
  QString shownID_;
};
