// Table parts as objects of the transcript's text: the painter of a document keeps the parts its
// objects name, and sizes and draws each from a small document of its own holding the part's table,
// laid out at the text's width. Only the parts in sight are laid out for drawing, a few kept; a part
// is measured once at each width, or takes the height measured for another of the same look.
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QTimer>
#include <cmath>
#include <memory>

#include "chat/MarkdownRenderer.h"

namespace MarkdownRenderer {
namespace {

// The parts laid out for drawing that are kept: those in sight, and a few more.
constexpr qsizetype kLaidOutKept = 48;
// The heights of parts' looks that are kept (see `TablePainter::lookOf`).
constexpr qsizetype kLooksKept = 4096;
// A cell's padding left and right, past its text.
constexpr qreal kCellPadding = 13;
// A part's columns fit their widest lines when these take this share of its width at most: the
// text's advance is the font's, and Qt's layout may round each cell's up.
constexpr qreal kRoomToSpare = 0.8;

// The lines around and between the cells of a part laid out at the origin, a pixel wide. A row
// begins its cell's padding above where the layout put its first cell's text, a column as far left
// of its first row's. A part after the first goes on from the line that ends the part before it.
void drawLines(QPainter& p, QTextDocument& doc, const TablePart& part) {
  auto* table = qobject_cast<QTextTable*>(doc.rootFrame()->childFrames().value(0));
  if (!table || table->rows() == 0 || table->columns() == 0) return;
  QAbstractTextDocumentLayout* layout = doc.documentLayout();
  const auto cellBox = [&](int row, int column) {
    const QTextTableCell cell = table->cellAt(row, column);
    const QTextTableCellFormat f = cell.format().toTableCellFormat();
    const QRectF text = layout->blockBoundingRect(cell.firstCursorPosition().block());
    return QPointF(std::round(text.left() - f.leftPadding()), std::round(text.top() - f.topPadding()));
  };
  QList<qreal> tops, lefts;
  for (int r = 0; r < table->rows(); ++r) tops << cellBox(r, 0).y();
  for (int c = 0; c < table->columns(); ++c) lefts << cellBox(0, c).x();
  const QRectF box = layout->frameBoundingRect(table);
  // A table as wide as the text ends a pixel inside it, where its last line shows.
  const qreal left = lefts.first(), right = left + std::round(box.width()) - 1;
  const qreal bottom = tops.first() + std::round(box.height()) - 1;
  const qreal top = part.first ? tops.first() : tops.first() - 1;
  const QColor line = ChatStyle::tableBorder().resolve(part.dark);
  const bool smooth = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int r = part.first ? 0 : 1; r < tops.size(); ++r) p.fillRect(QRectF(left, tops[r], right - left, 1), line);
  p.fillRect(QRectF(left, bottom, right - left + 1, 1), line);
  for (const qreal x : lefts) ChatStyle::fillColumn(p, QRectF(x, top, 1, bottom - top), line);
  ChatStyle::fillColumn(p, QRectF(right, top, 1, bottom - top), line);
  p.setRenderHint(QPainter::Antialiasing, smooth);
}

// The id of the part a block shows; 0 for a block that shows none.
int partIdOf(const QTextBlock& block) {
  if (block.length() != 2) return 0;
  const auto it = block.begin();
  if (it.atEnd()) return 0;
  const QTextCharFormat f = it.fragment().charFormat();
  return f.objectType() == kTableObject ? f.intProperty(tablePartId) : 0;
}

class TablePainter : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  explicit TablePainter(QTextDocument* document) : QObject(document), document_(document) {}

  int keep(TablePart part) {
    if (parts_.size() >= 2 * liveAtLastLook_ + 256) letGoOfRemoved();
    const int id = next_++;
    parts_.insert(id, Kept{std::make_shared<const TablePart>(std::move(part)), -1, 0, {}});
    return id;
  }

  // The characters of one part's document drawn selected, in colours of their own.
  void select(int id, int anchor, int position, const QColor& fill, const QColor& text) {
    selected_ = {id, anchor, position, fill, text};
  }

  // The width the part was last measured at, which its object has: -1 before it is.
  qreal widthOf(int id) const { return parts_.value(id).width; }

  const TablePart* part(int id) const {
    const auto it = parts_.constFind(id);
    return it == parts_.constEnd() ? nullptr : it->part.get();
  }

  // The part's document laid out at `width`, made when it is not kept.
  QTextDocument* laidOut(int id, qreal width) {
    for (qsizetype i = 0; i < laidOut_.size(); ++i) {
      if (laidOut_[i].id != id || laidOut_[i].width != width) continue;
      if (i > 0) laidOut_.move(i, 0);
      return laidOut_.first().doc.get();
    }
    const TablePart* p = part(id);
    if (!p) return nullptr;
    // The document drawn longest ago is written again: making one and letting it go costs as much
    // as laying a small part out.
    std::shared_ptr<QTextDocument> doc;
    if (laidOut_.size() >= kLaidOutKept) {
      doc = std::move(laidOut_.last().doc);
      laidOut_.removeLast();
      doc->clear();
    } else {
      doc = std::make_shared<QTextDocument>();
      doc->setUndoRedoEnabled(false);
      doc->setDocumentMargin(0);
    }
    doc->setDefaultFont(document_->defaultFont());
    doc->setUseDesignMetrics(document_->useDesignMetrics());
    doc->documentLayout()->setPaintDevice(document_->documentLayout()->paintDevice());
    doc->setTextWidth(width);
    writeTablePart(*doc, *p);
    doc->size();  // lays it out
    laidOut_.prepend(LaidOut{id, width, std::move(doc)});
    return laidOut_.first().doc.get();
  }

  QSizeF intrinsicSize(QTextDocument* document, int posInDocument, const QTextFormat& format) override {
    const auto it = parts_.find(format.intProperty(tablePartId));
    if (it == parts_.end()) return {0, 0};
    const qreal width = widthAt(document, posInDocument);
    if (it->width != width) {
      it->look = lookOf(*it->part, width);
      const auto known = it->look.isEmpty() ? heightsByLook_.constEnd() : heightsByLook_.constFind(it->look);
      it->height = known != heightsByLook_.constEnd() ? *known : std::ceil(laidOut(it.key(), width)->size().height());
      if (!it->look.isEmpty() && known == heightsByLook_.constEnd()) {
        if (heightsByLook_.size() >= kLooksKept) heightsByLook_.clear();
        heightsByLook_.insert(it->look, it->height);
      }
      it->width = width;
    }
    return {width, it->height};
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int posInDocument, const QTextFormat& format) override {
    const int id = format.intProperty(tablePartId);
    const TablePart* p = part(id);
    if (!p) return;
    QTextDocument* doc = laidOut(id, rect.width());
    // A part sized by its look that its own layout makes otherwise takes its own height, laid out
    // again once the paint is over, and its look is measured afresh from then on.
    if (Kept& kept = parts_[id]; kept.width == rect.width() && kept.height != std::ceil(doc->size().height())) {
      kept.height = std::ceil(doc->size().height());
      heightsByLook_.remove(kept.look);
      QTimer::singleShot(0, document_, [document = QPointer<QTextDocument>(document_), posInDocument] {
        if (document) document->markContentsDirty(posInDocument, 1);
      });
    }
    painter->save();
    painter->translate(rect.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    // Only what the paint exposes of the part is drawn: a view's paint after a step that scrolled
    // it exposes only the strip that came in sight.
    context.clip = QRectF(QPointF(0, 0), rect.size());
    if (const QPaintEngine* engine = painter->paintEngine(); engine && !engine->systemClip().isEmpty())
      context.clip &= painter->deviceTransform().inverted().mapRect(QRectF(engine->systemClip().boundingRect()));
    if (painter->hasClipping()) context.clip &= painter->clipBoundingRect();
    if (selected_.id == id && selected_.anchor != selected_.position) {
      QAbstractTextDocumentLayout::Selection selection;
      selection.cursor = QTextCursor(doc);
      selection.cursor.setPosition(std::min(selected_.anchor, doc->characterCount() - 1));
      selection.cursor.setPosition(std::min(selected_.position, doc->characterCount() - 1), QTextCursor::KeepAnchor);
      selection.format.setBackground(selected_.fill);
      selection.format.setForeground(selected_.text);
      context.selections << selection;
    }
    doc->documentLayout()->draw(painter, context);
    drawLines(*painter, *doc, *p);
    painter->restore();
  }

 private:
  // The width a part takes in the block at `at`: the text's, inside the block's margins, in whole
  // pixels so that it fits its line.
  static qreal widthAt(QTextDocument* document, int at) {
    qreal width = document->textWidth();
    if (width <= 0) width = 600;  // a document that is not shown lays out at no width
    const QTextFrameFormat root = document->rootFrame()->frameFormat();
    width -= root.leftMargin() + root.rightMargin() + 2 * (root.padding() + root.border());
    const QTextBlockFormat block = document->findBlock(at).blockFormat();
    width -= block.leftMargin() + block.rightMargin();
    return std::max<qreal>(1, std::floor(width));
  }

  // Lets go of the parts no object of the document names any longer: looked for when the parts kept
  // have doubled, so each costs the look once at most.
  void letGoOfRemoved() {
    QSet<int> named;
    for (QTextBlock b = document_->begin(); b.isValid(); b = b.next())
      if (const int id = partIdOf(b)) named.insert(id);
    parts_.removeIf([&](const QHash<int, Kept>::iterator& it) { return !named.contains(it.key()); });
    laidOut_.removeIf([&](const LaidOut& l) { return !named.contains(l.id); });
    liveAtLastLook_ = parts_.size();
  }

  // What a part's height depends on where every cell of it fits in one line of Latin text: the
  // width, its lines' fonts, cell by cell; empty for any other part, which only its own layout
  // sizes. Where the widest line of each column fits, with room to spare, Qt's table gives every
  // column that width at least, so no cell wraps and each line is as tall as its fonts make it.
  static QString lookOf(const TablePart& part, qreal width) {
    QString look = QStringLiteral("%1:%2%3%4").arg(width).arg(part.columns).arg(part.first).arg(part.last);
    QList<qreal> widest(part.columns, 0);
    for (const TablePart::Line& line : part.lines) {
      look += line.row == 0 ? u'h' : u'b';
      for (qsizetype col = 0; col < line.cells.size() && col < part.columns; ++col) {
        qreal cell = 0;
        for (const TablePart::Run& r : line.cells[col]) {
          for (const QChar ch : r.run.text)
            if (ch.unicode() < 0x20 || (ch.unicode() >= 0x7F && ch.unicode() < 0xA0) || ch.unicode() > 0xFF) return {};
          cell += QFontMetricsF(cellRunFont(line.row, r.run)).horizontalAdvance(r.run.text);
          look += QChar(u'a' + (r.run.strong | r.run.emphasis << 1 | r.run.code << 2 | r.run.strikethrough << 3 |
                                !r.run.link.isEmpty() << 4));
        }
        widest[col] = std::max(widest[col], cell + kCellPadding);
        look += u',';
      }
      look += u';';
    }
    qreal all = 0;
    for (const qreal w : widest) all += w;
    return all <= kRoomToSpare * width ? look : QString();
  }

  struct Kept {
    std::shared_ptr<const TablePart> part;
    qreal width = -1, height = 0;  // its height at the width it was last measured at
    QString look;                  // and its look there (see `lookOf`)
  };
  struct LaidOut {
    int id;
    qreal width;
    std::shared_ptr<QTextDocument> doc;
  };
  struct Selected {
    int id = 0;
    int anchor = 0, position = 0;
    QColor fill, text;
  };
  QTextDocument* document_;
  Selected selected_;
  QHash<QString, qreal> heightsByLook_;
  QHash<int, Kept> parts_;
  qsizetype liveAtLastLook_ = 0;
  int next_ = 1;
  QList<LaidOut> laidOut_;  // the most recently drawn first
};

TablePainter* painterOf(const QTextDocument* document) {
  return qobject_cast<TablePainter*>(
      dynamic_cast<QObject*>(document->documentLayout()->handlerForObject(kTableObject)));
}

}  // namespace

void showTables(QTextDocument* document) {
  QAbstractTextDocumentLayout* layout = document->documentLayout();
  if (!layout->handlerForObject(kTableObject)) layout->registerHandler(kTableObject, new TablePainter(document));
}

int keepTablePart(QTextDocument* document, TablePart part) {
  showTables(document);
  return painterOf(document)->keep(std::move(part));
}

const TablePart* tablePartOf(const QTextDocument* document, const QTextFormat& format) {
  if (format.objectType() != kTableObject) return nullptr;
  const TablePainter* painter = painterOf(document);
  return painter ? painter->part(format.intProperty(tablePartId)) : nullptr;
}

const TablePart* tablePartOf(const QTextBlock& block) {
  const int id = partIdOf(block);
  const TablePainter* painter = id ? painterOf(block.document()) : nullptr;
  return painter ? painter->part(id) : nullptr;
}

int TablePartHit::position() const { return cells ? cells->documentLayout()->hitTest(inside, Qt::FuzzyHit) : -1; }

TablePartHit tablePartHit(const QTextDocument* document, const QTextBlock& block, const QPointF& point) {
  const QTextLayout* layout = block.layout();
  if (!tablePartOf(block) || !layout || layout->lineCount() == 0) return {};
  const int id = partIdOf(block);
  TablePainter* painter = painterOf(document);
  const qreal width = painter->widthOf(id);
  if (width <= 0) return {};
  QTextDocument* cells = painter->laidOut(id, width);
  const QPointF inside = point - (layout->position() + layout->lineAt(0).position());
  return {block.position(), cells, inside, QSizeF(width, cells->size().height())};
}

TablePartHit tablePartAt(const QTextDocument* document, const QPointF& point) {
  // Asked at every move of the pointer, so not through the layout's hit test (see `blockReaching`).
  const TablePartHit hit = tablePartHit(document, blockReaching(document, point.y()), point);
  return hit.cells && QRectF(QPointF(0, 0), hit.size).contains(hit.inside) ? hit : TablePartHit{};
}

QString tableLinkAt(const QTextDocument* document, const QPointF& point) {
  const TablePartHit hit = tablePartAt(document, point);
  return hit.cells ? hit.cells->documentLayout()->anchorAt(hit.inside) : QString();
}

void showTablePartSelection(QTextDocument* document, int block, int anchor, int position, const QColor& fill,
                            const QColor& text) {
  const QTextBlock shown = block < 0 ? QTextBlock() : document->findBlock(block);
  const int id = tablePartOf(shown) ? partIdOf(shown) : 0;
  if (TablePainter* painter = painterOf(document)) painter->select(id, anchor, position, fill, text);
}

QString textOf(const TablePart& part) {
  QStringList lines;
  for (const TablePart::Line& line : part.lines) {
    QString text;
    for (qsizetype col = 0; col < line.cells.size(); ++col) {
      if (col > 0) text += u'\t';
      for (const TablePart::Run& r : line.cells[col]) text += r.run.text;
    }
    lines << text;
  }
  return lines.join(u'\n');
}

}  // namespace MarkdownRenderer

#include "TableParts.moc"
