// Table parts as objects of the transcript's text: the painter of a document keeps the parts its
// objects name, and sizes and draws each from a small document of its own holding the part's table,
// laid out at the text's width. Only the parts in sight are laid out for drawing, a few kept; a part
// is measured once at each width.
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QTextTable>
#include <cmath>
#include <memory>

#include "chat/MarkdownRenderer.h"

namespace MarkdownRenderer {
namespace {

// The parts laid out for drawing that are kept: those in sight, and a few more.
constexpr qsizetype kLaidOutKept = 48;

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
  for (const qreal x : lefts) p.fillRect(QRectF(x, top, 1, bottom - top), line);
  p.fillRect(QRectF(right, top, 1, bottom - top), line);
  p.setRenderHint(QPainter::Antialiasing, smooth);
}

class TablePainter : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  explicit TablePainter(QTextDocument* document) : QObject(document), document_(document) {}

  int keep(TablePart part) {
    if (parts_.size() >= 2 * liveAtLastLook_ + 256) letGoOfRemoved();
    const int id = next_++;
    parts_.insert(id, Kept{std::make_shared<const TablePart>(std::move(part))});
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
      it->height = std::ceil(laidOut(it.key(), width)->size().height());
      it->width = width;
    }
    return {width, it->height};
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    const int id = format.intProperty(tablePartId);
    const TablePart* p = part(id);
    if (!p) return;
    QTextDocument* doc = laidOut(id, rect.width());
    painter->save();
    painter->translate(rect.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(QPointF(0, 0), rect.size());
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
    for (QTextBlock b = document_->begin(); b.isValid(); b = b.next()) {
      if (b.length() != 2 || document_->characterAt(b.position()) != QChar::ObjectReplacementCharacter) continue;
      const QTextCharFormat f = b.begin().fragment().charFormat();
      if (f.objectType() == kTableObject) named.insert(f.intProperty(tablePartId));
    }
    parts_.removeIf([&](const QHash<int, Kept>::iterator& it) { return !named.contains(it.key()); });
    laidOut_.removeIf([&](const LaidOut& l) { return !named.contains(l.id); });
    liveAtLastLook_ = parts_.size();
  }

  struct Kept {
    std::shared_ptr<const TablePart> part;
    qreal width = -1, height = 0;  // its height at the width it was last measured at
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
  if (block.length() != 2) return nullptr;
  const auto it = block.begin();
  return it.atEnd() ? nullptr : tablePartOf(block.document(), it.fragment().charFormat());
}

QTextDocument* laidOutTablePart(const QTextDocument* document, const QTextFormat& format, qreal width) {
  TablePainter* painter = tablePartOf(document, format) ? painterOf(document) : nullptr;
  return painter ? painter->laidOut(format.intProperty(tablePartId), width) : nullptr;
}

TablePartHit tablePartHit(const QTextDocument* document, const QTextBlock& block, const QPointF& point) {
  const QTextLayout* layout = block.layout();
  if (!tablePartOf(block) || !layout || layout->lineCount() == 0) return {};
  const int id = block.begin().fragment().charFormat().intProperty(tablePartId);
  TablePainter* painter = painterOf(document);
  const qreal width = painter->widthOf(id);
  if (width <= 0) return {};
  QTextDocument* cells = painter->laidOut(id, width);
  const QPointF inside = point - (layout->position() + layout->lineAt(0).position());
  return {block.position(), cells, inside, QSizeF(width, cells->size().height())};
}

TablePartHit tablePartAt(const QTextDocument* document, const QPointF& point) {
  const int at = document->documentLayout()->hitTest(point, Qt::FuzzyHit);
  const TablePartHit hit = tablePartHit(document, document->findBlock(std::max(0, at)), point);
  return hit.cells && QRectF(QPointF(0, 0), hit.size).contains(hit.inside) ? hit : TablePartHit{};
}

QString tableLinkAt(const QTextDocument* document, const QPointF& point) {
  const TablePartHit hit = tablePartAt(document, point);
  return hit.cells ? hit.cells->documentLayout()->anchorAt(hit.inside) : QString();
}

void showTablePartSelection(QTextDocument* document, int block, int anchor, int position, const QColor& fill,
                            const QColor& text) {
  const TablePart* part = block < 0 ? nullptr : tablePartOf(document->findBlock(block));
  const int id = part ? document->findBlock(block).begin().fragment().charFormat().intProperty(tablePartId) : 0;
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
