// The block grammar of assistant answers, and the inline reader of emphasis, code and links.
#include <QHash>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "chat/MarkdownRenderer.h"

namespace MarkdownRenderer {
namespace {

// The lines are read as views into the answer: an answer is parsed again at every redraw while
// it streams, and copying a long line several times over cost more than reading it.

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
bool isSpace(QChar c) { return c.category() == QChar::Separator_Space; }

QStringView trim(QStringView s) {
  qsizetype a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.sliced(a, b - a);
}

int indentOf(QStringView raw) {
  int n = 0;
  while (n < raw.size() && (raw[n] == u' ' || raw[n] == u'\t')) ++n;
  return n;
}

std::optional<Heading> heading(QStringView line) {
  int count = 0;
  while (count < line.size() && line[count] == u'#') ++count;
  if (count < 1 || count > 6) return std::nullopt;
  const QStringView rest = line.sliced(count);
  if (!rest.isEmpty() && !isSpace(rest[0])) return std::nullopt;
  QStringView text = trim(rest);
  while (text.endsWith(u'#')) text.chop(1);
  return Heading{count, trim(text).toString()};
}

// Three or more of one of "-", "*" and "_", with nothing else but spaces between them.
bool isRule(QStringView line) {
  QChar first;
  int count = 0;
  for (QChar d : line) {
    if (d == u' ') continue;
    if (count == 0) {
      if (d != u'-' && d != u'*' && d != u'_') return false;
      first = d;
    } else if (d != first) {
      return false;
    }
    ++count;
  }
  return count > 2;
}

bool isTableSeparator(QStringView raw) {
  const QStringView s = trim(raw);
  if (!s.contains(u'-') || !s.contains(u'|')) return false;
  for (QChar c : s)
    if (c != u'|' && c != u'-' && c != u':' && c != u' ') return false;
  return true;
}

QStringList cells(QStringView line) {
  if (line.startsWith(u'|')) line = line.sliced(1);
  if (line.endsWith(u'|')) line.chop(1);
  QStringList out;
  for (const QStringView piece : line.split(u'|')) out << trim(piece).toString();
  return out;
}

struct ListMark {
  bool ordered;
  QString digits;  // as written, for numbered items
  QString marker;  // the bullet for bulleted items
  QString text;
};

bool isNumeric(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

std::optional<ListMark> listItem(QStringView line) {
  if (line.size() >= 2 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'+') && isSpace(line[1]))
    return ListMark{false, {}, line.first(1).toString(), trim(line.sliced(2)).toString()};
  int digits = 0;
  qsizetype end = 0;
  while (end < line.size() && digits <= 3) {
    char32_t c = line[end].unicode();
    qsizetype width = 1;
    if (line[end].isHighSurrogate() && end + 1 < line.size() && line[end + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(line[end], line[end + 1]);
      width = 2;
    }
    if (!isNumeric(c)) break;
    ++digits;
    end += width;
  }
  if (digits < 1 || digits > 3) return std::nullopt;
  if (end + 1 >= line.size()) return std::nullopt;
  if (line[end] != u'.' && line[end] != u')') return std::nullopt;
  if (!isSpace(line[end + 1])) return std::nullopt;
  return ListMark{true, line.first(end).toString(), {}, trim(line.sliced(end + 2)).toString()};
}

bool allAscii(const QString& digits) {
  for (QChar c : digits)
    if (c < u'0' || c > u'9') return false;
  return true;
}

QString joined(const QList<QStringView>& parts, QChar separator) {
  qsizetype size = parts.isEmpty() ? 0 : parts.size() - 1;
  for (const QStringView p : parts) size += p.size();
  QString out;
  out.reserve(size);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

qsizetype parseOn(const QString& text, QList<Block>& blocks, ParseResume& resume) {
  // The lines already read before the last block of the earlier text are read again only when
  // that text is not a beginning of this one.
  const bool resuming = resume.offset >= 0 && text.size() >= resume.checkedTo &&
                        QStringView(text).first(resume.checkedTo) == QStringView(resume.text).first(resume.checkedTo) &&
                        blocks.size() >= resume.blockCount;
  qsizetype kept = 0;
  QList<QStringView> paragraph, quote;
  bool blankSinceBlock = false;
  QList<int> indents;
  QHash<int, int> counters;
  qsizetype from = 0;
  if (resuming) {
    blocks.resize(resume.blockCount);
    if (resume.lastBlock) blocks.last() = *resume.lastBlock;
    kept = resume.lastBlock && std::holds_alternative<Item>(*resume.lastBlock) ? resume.blockCount - 1 : resume.blockCount;
    blankSinceBlock = resume.blankSinceBlock;
    indents = resume.indents;
    counters = resume.counters;
    from = resume.offset;
  } else {
    blocks.clear();
  }
  resume.text = text;
  resume.offset = -1;
  resume.linesRead = 0;

  // The lines from `from` on: cut at every line feed, a carriage return before a line feed dropped.
  QList<QStringView> lines;
  QList<qsizetype> starts;  // where each begins in the text, and where a next one would
  for (qsizetype at = from;;) {
    starts << at;
    const qsizetype feed = text.indexOf(u'\n', at);
    const qsizetype stop = feed < 0 ? text.size() : feed;
    const qsizetype end = stop > at && feed >= 0 && text[stop - 1] == u'\r' ? stop - 1 : stop;
    lines << QStringView(text).sliced(at, end - at);
    if (feed < 0) break;
    at = feed + 1;
  }
  starts << text.size() + 1;

  const auto emit = [&](Block b) {
    blocks << std::move(b);
    blankSinceBlock = false;
  };
  const auto flushParagraph = [&] {
    if (paragraph.isEmpty()) return;
    emit(Paragraph{joined(paragraph, u' ')});
    paragraph.clear();
  };
  const auto flushQuote = [&] {
    if (quote.isEmpty()) return;
    emit(Quote{joined(quote, u' ')});
    quote.clear();
  };
  const auto resetList = [&] {
    indents.clear();
    counters.clear();
  };
  const auto lastIsItem = [&] { return !blocks.isEmpty() && std::holds_alternative<Item>(blocks.last()); };

  qsizetype i = 0;
  while (i < lines.size()) {
    // A later, longer text goes on from here when nothing is pending and this line and the one
    // before it, which decided on it, are whole: the last line may still grow.
    if (paragraph.isEmpty() && quote.isEmpty() && i + 1 < lines.size()) {
      resume.offset = starts[i];
      resume.checkedTo = starts[i + 1];
      resume.blockCount = blocks.size();
      resume.lastBlock = blocks.isEmpty() ? std::nullopt : std::optional<Block>(blocks.last());
      resume.blankSinceBlock = blankSinceBlock;
      resume.indents = indents;
      resume.counters = counters;
    }
    ++resume.linesRead;
    const QStringView raw = lines[i];
    const QStringView line = trim(raw);
    const int indent = indentOf(raw);

    if (line.startsWith(QLatin1String("```")) || line.startsWith(QLatin1String("~~~"))) {
      flushParagraph();
      flushQuote();
      const QChar fence = line[0];
      int length = 0;
      while (length < line.size() && line[length] == fence) ++length;
      const QString language = trim(line.sliced(length)).toString();
      QList<QStringView> code;
      ++i;
      for (; i < lines.size(); ++i) {
        ++resume.linesRead;
        const QStringView t = trim(lines[i]);
        bool closes = t.size() >= length;
        for (QChar c : t) closes = closes && c == fence;
        if (closes) {
          ++i;
          break;
        }
        const QStringView l = lines[i];
        int cut = 0;
        while (cut < indent && cut < l.size() && l[cut] == u' ') ++cut;
        code << l.sliced(cut);
      }
      emit(Code{language, joined(code, u'\n')});
      continue;
    }
    if (line.isEmpty()) {
      flushParagraph();
      flushQuote();
      blankSinceBlock = true;
      ++i;
      continue;
    }
    if (auto h = heading(line)) {
      flushParagraph();
      flushQuote();
      resetList();
      emit(*h);
      ++i;
      continue;
    }
    if (isRule(line)) {
      flushParagraph();
      flushQuote();
      resetList();
      emit(Rule{});
      ++i;
      continue;
    }
    if (line.startsWith(u'|') && i + 1 < lines.size() && isTableSeparator(lines[i + 1])) {
      flushParagraph();
      flushQuote();
      resetList();
      Table table;
      table.rows << cells(line);
      i += 2;
      for (; i < lines.size(); ++i) {
        ++resume.linesRead;
        const QStringView t = trim(lines[i]);
        if (!t.startsWith(u'|')) break;
        table.rows << cells(t);
      }
      emit(table);
      continue;
    }
    if (line.startsWith(u'>')) {
      flushParagraph();
      quote << trim(line.sliced(1));
      ++i;
      continue;
    }
    if (auto mark = listItem(line)) {
      flushParagraph();
      flushQuote();
      while (!indents.isEmpty() && indents.last() > indent) indents.removeLast();
      if (indents.isEmpty() || indents.last() != indent) indents << indent;
      const int depth = int(indents.size()) - 1;
      for (auto it = counters.begin(); it != counters.end();) it = it.key() > depth ? counters.erase(it) : std::next(it);
      Item item{mark->ordered, mark->marker, depth, mark->text};
      if (mark->ordered) {
        int number = 1;
        if (counters.contains(depth)) number = counters.value(depth) + 1;
        else if (allAscii(mark->digits)) number = mark->digits.toInt();
        counters[depth] = number;
        item.marker = QString::number(number) + u'.';
      } else {
        counters.remove(depth);
      }
      emit(item);
      ++i;
      continue;
    }
    if (paragraph.isEmpty() && lastIsItem() && (!blankSinceBlock || indent >= 2)) {
      Item& item = std::get<Item>(blocks.last());
      item.text += (blankSinceBlock ? QString(QChar(0x2028)) : QStringLiteral(" "));
      item.text += line;
      blankSinceBlock = false;
      ++i;
      continue;
    }
    if (blankSinceBlock || !lastIsItem()) resetList();
    flushQuote();
    paragraph << line;
    ++i;
  }
  flushParagraph();
  flushQuote();
  return std::min<qsizetype>(kept, blocks.size());
}

QList<Block> parse(const QString& text) {
  QList<Block> blocks;
  ParseResume resume;
  parseOn(text, blocks, resume);
  return blocks;
}

// ---------------------------------------------------------------------------------------------
// Inline spans
//
// One pass over the text finds escapes, code spans, automatic links, brackets and runs of
// delimiters; links are made at their closing bracket and emphasis is matched as CommonMark does it,
// each closing run with the nearest opening run that fits. Nothing is read again from an opener
// to its end and nothing nests on the call stack: the work grows with the text alone, however many
// openers never close and however deeply spans nest. What each match does to the text is noted
// as a change at a position (a span begins or ends, characters are left out), and a last pass turns
// the text and those changes into runs.

namespace {

enum Mark { hidden, strong, emphasis, code, strike, kMarks };

class InlineReader {
 public:
  InlineReader(const QString& s, qsizetype* steps) : s_(s), n_(s.size()), steps_(steps) {}

  QList<InlineRun> read() {
    marks_.assign(size_t(n_) + 1, {});
    qsizetype i = 0;
    while (i < n_) {
      step();
      const QChar c = s_[i];
      if (!isSyntax(c)) {
        ++i;
        while (i < n_ && !isSyntax(s_[i])) ++i;
        continue;
      }
      switch (c.unicode()) {
        case u'\\':
          if (i + 1 < n_ && isEscapable(s_[i + 1])) {
            hide(i, i + 1);
            i += 2;
          } else {
            ++i;
          }
          break;
        case u'`': i = codeSpan(i); break;
        case u'<': i = automaticLink(i); break;
        case u'[':
          brackets_.push_back(Bracket{i, lastDelimiter_, true});
          ++i;
          break;
        case u']': i = closeBracket(i); break;
        default: i = delimiterRun(i); break;
      }
    }
    processEmphasis(-1);
    return runs();
  }

 private:
  struct Delimiter {
    qsizetype pos, length;
    qsizetype count;           // characters of the run not yet used
    qsizetype usedFront = 0;   // used as a closer, from its beginning
    QChar c;
    bool canOpen, canClose;
    qsizetype prev = -1, next = -1;
  };
  struct Bracket {
    qsizetype pos;
    qsizetype bottom;  // the last delimiter run before it
    bool active;
  };
  struct Link {
    qsizetype from, to;
    QString address;
  };

  static bool isSyntax(QChar c) {
    switch (c.unicode()) {
      case u'\\': case u'`': case u'[': case u']': case u'<': case u'*': case u'_': case u'~':
        return true;
      default:
        return false;
    }
  }
  static bool isEscapable(QChar c) { return QStringView(u"\\`*_~[]()#>|!-+.{}").contains(c); }
  static bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }

  void step() {
    if (steps_) ++*steps_;
  }
  void change(qsizetype at, Mark mark, qint8 by) { marks_[size_t(at)][mark] = qint8(marks_[size_t(at)][mark] + by); }
  void span(qsizetype from, qsizetype to, Mark mark) {
    if (from >= to) return;
    change(from, mark, 1);
    change(to, mark, -1);
  }
  void hide(qsizetype from, qsizetype to) { span(from, to, hidden); }

  // A run of n backticks opens a code span that the next run of exactly n closes; without one the
  // backticks are text. The runs of each length are found once, and each length's search only goes
  // forward.
  qsizetype codeSpan(qsizetype i) {
    qsizetype n = 0;
    while (i + n < n_ && s_[i + n] == u'`') ++n;
    if (tickRuns_.isEmpty()) {
      for (qsizetype j = 0; j < n_;) {
        step();
        if (s_[j] != u'`') {
          const qsizetype next = s_.indexOf(u'`', j);
          if (next < 0) break;
          j = next;
          continue;
        }
        qsizetype m = 0;
        while (j + m < n_ && s_[j + m] == u'`') ++m;
        tickRuns_[m].starts.push_back(j);
        j += m;
      }
    }
    auto runs = tickRuns_.find(n);
    qsizetype close = -1;
    if (runs != tickRuns_.end()) {
      Runs& r = runs.value();
      while (r.next < r.starts.size() && r.starts[r.next] < i + n) {
        step();
        ++r.next;
      }
      if (r.next < r.starts.size()) close = r.starts[r.next];
    }
    if (close < 0) return i + n;
    qsizetype from = i + n, to = close;
    hide(i, from);
    hide(to, to + n);
    // One space on each side goes when both are there and the code is not all spaces.
    if (to - from >= 2 && s_[from] == u' ' && s_[to - 1] == u' ' && !QStringView(s_).sliced(from, to - from).trimmed().isEmpty()) {
      hide(from, from + 1);
      hide(to - 1, to);
    }
    span(from, to, code);
    return to + n;
  }

  // "<" and an address of the web or of mail up to the next ">", with no space in it.
  qsizetype automaticLink(qsizetype i) {
    // The search goes on from the last one found: a text without ">" after some place is searched once.
    if (greater_ == -2 || (greater_ >= 0 && greater_ <= i)) greater_ = s_.indexOf(u'>', i + 1);
    if (greater_ < 0) return i + 1;
    const QStringView inner = QStringView(s_).sliced(i + 1, greater_ - i - 1);
    if (inner.contains(u' ') || !(inner.startsWith(u"http://") || inner.startsWith(u"https://") || inner.startsWith(u"mailto:")))
      return i + 1;
    hide(i, i + 1);
    hide(greater_, greater_ + 1);
    links_.push_back(Link{i + 1, greater_, inner.toString()});
    return greater_ + 1;
  }

  // "]" after an open "[" and before "(address)" makes a link; links hold no links.
  qsizetype closeBracket(qsizetype q) {
    if (brackets_.empty()) return q + 1;
    const Bracket b = brackets_.back();
    brackets_.pop_back();
    if (!b.active) return q + 1;
    const qsizetype r = q + 1 < n_ && s_[q + 1] == u'(' ? parenthesisPartner(q + 1) : -1;
    if (r < 0) return q + 1;
    processEmphasis(b.bottom);
    // An address in angle brackets inside the text is shown as text of this link.
    while (!links_.empty() && links_.back().from > b.pos) links_.pop_back();
    hide(b.pos, b.pos + 1);
    hide(q, r + 1);
    links_.push_back(Link{b.pos + 1, q, s_.mid(q + 2, r - q - 2).trimmed()});
    for (auto it = brackets_.rbegin(); it != brackets_.rend() && it->active; ++it) {
      step();
      it->active = false;
    }
    return r + 1;
  }

  // The ")" that closes the "(" at `at`, counted over the whole text once, a character after a
  // backslash left out.
  qsizetype parenthesisPartner(qsizetype at) {
    if (parentheses_.empty()) {
      parentheses_.assign(size_t(n_), -1);
      std::vector<qsizetype> open;
      for (qsizetype j = 0; j < n_; ++j) {
        step();
        if (s_[j] == u'\\') ++j;
        else if (s_[j] == u'(') open.push_back(j);
        else if (s_[j] == u')' && !open.empty()) {
          parentheses_[size_t(open.back())] = j;
          open.pop_back();
        }
      }
    }
    return parentheses_[size_t(at)];
  }

  // A run of "*" or "_", or of exactly two "~": whether it may open or close by the characters
  // around it.
  qsizetype delimiterRun(qsizetype i) {
    const QChar c = s_[i];
    qsizetype n = 0;
    while (i + n < n_ && s_[i + n] == c) ++n;
    if (c == u'~' && n != 2) return i + n;
    const QChar before = i > 0 ? s_[i - 1] : QChar(u' ');
    const QChar after = i + n < n_ ? s_[i + n] : QChar(u' ');
    const bool left = !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
    const bool right = !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
    bool canOpen = left, canClose = right;
    if (c == u'_') {
      canOpen = left && (!right || isPunctuation(before));
      canClose = right && (!left || isPunctuation(after));
    }
    if (canOpen || canClose) {
      Delimiter d{i, n, n, 0, c, canOpen, canClose, lastDelimiter_, -1};
      delimiters_.push_back(d);
      const qsizetype index = qsizetype(delimiters_.size()) - 1;
      if (lastDelimiter_ >= 0) delimiters_[size_t(lastDelimiter_)].next = index;
      lastDelimiter_ = index;
    }
    return i + n;
  }

  void unlink(qsizetype d) {
    Delimiter& x = delimiters_[size_t(d)];
    if (x.prev >= 0) delimiters_[size_t(x.prev)].next = x.next;
    if (x.next >= 0) delimiters_[size_t(x.next)].prev = x.prev;
    if (lastDelimiter_ == d) lastDelimiter_ = x.prev;
    x.prev = x.next = -1;
  }

  static int kind(QChar c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; }

  // Matches the runs after `bottom`, each closer with the nearest fitting opener before it. Where a
  // search for an opener of some kind failed, a later one for that kind stops there.
  void processEmphasis(qsizetype bottom) {
    qsizetype openersBottom[3][3][2];
    for (auto& a : openersBottom)
      for (auto& b : a) b[0] = b[1] = bottom;
    qsizetype closer = bottom >= 0 ? delimiters_[size_t(bottom)].next : first();
    while (closer >= 0) {
      step();
      Delimiter& cl = delimiters_[size_t(closer)];
      if (!cl.canClose) {
        closer = cl.next;
        continue;
      }
      qsizetype& floor = openersBottom[kind(cl.c)][cl.length % 3][cl.canOpen ? 1 : 0];
      qsizetype opener = cl.prev;
      bool found = false;
      while (opener >= 0 && opener != bottom && opener != floor) {
        step();
        const Delimiter& op = delimiters_[size_t(opener)];
        if (op.c == cl.c && op.canOpen) {
          const bool odd = cl.c != u'~' && (cl.canOpen || op.canClose) && cl.length % 3 != 0 &&
                           (op.length + cl.length) % 3 == 0;
          if (!odd) {
            found = true;
            break;
          }
        }
        opener = op.prev;
      }
      if (!found) {
        const qsizetype next = cl.next;
        floor = cl.prev;
        if (!cl.canOpen) unlink(closer);
        closer = next;
        continue;
      }
      Delimiter& op = delimiters_[size_t(opener)];
      const qsizetype use = cl.c == u'~' ? 2 : (cl.count >= 2 && op.count >= 2 ? 2 : 1);
      const qsizetype openEnd = op.pos + op.usedFront + op.count;
      const qsizetype closeStart = cl.pos + cl.usedFront;
      hide(openEnd - use, openEnd);
      hide(closeStart, closeStart + use);
      span(openEnd, closeStart, cl.c == u'~' ? strike : use == 2 ? strong : emphasis);
      op.count -= use;
      cl.count -= use;
      cl.usedFront += use;
      for (qsizetype d = cl.prev; d != opener;) {
        step();
        const qsizetype prev = delimiters_[size_t(d)].prev;
        unlink(d);
        d = prev;
      }
      if (op.count == 0) unlink(opener);
      if (cl.count == 0) {
        const qsizetype next = cl.next;
        unlink(closer);
        closer = next;
      }
    }
    // What is left above the bottom closes nothing after it.
    while (lastDelimiter_ >= 0 && lastDelimiter_ != bottom) {
      step();
      unlink(lastDelimiter_);
    }
  }

  qsizetype first() const {
    qsizetype d = lastDelimiter_;
    while (d >= 0 && delimiters_[size_t(d)].prev >= 0) d = delimiters_[size_t(d)].prev;
    return d;
  }

  QList<InlineRun> runs() {
    QList<InlineRun> out;
    std::array<int, kMarks> depth{};
    qsizetype link = 0;             // the next link to begin
    const QString* address = nullptr;
    qsizetype linkEnd = -1;
    qsizetype from = 0;             // where the text of the current run begins
    QString text;
    InlineRun style;
    const auto flush = [&](qsizetype to) {
      if (to > from && depth[hidden] == 0) text += QStringView(s_).sliced(from, to - from);
      from = to;
    };
    const auto restyle = [&] {
      InlineRun now;
      now.code = depth[code] > 0;
      now.strong = depth[strong] > 0 && !now.code;
      now.emphasis = depth[emphasis] > 0 && !now.code;
      now.strikethrough = depth[strike] > 0;
      if (address) now.link = *address;
      if (now.strong == style.strong && now.emphasis == style.emphasis && now.code == style.code &&
          now.strikethrough == style.strikethrough && now.link == style.link)
        return;
      if (!text.isEmpty()) {
        style.text = text;
        out << style;
        text.clear();
      }
      style = now;
    };
    std::sort(links_.begin(), links_.end(), [](const Link& a, const Link& b) { return a.from < b.from; });
    for (qsizetype at = 0; at <= n_; ++at) {
      const auto& m = marks_[size_t(at)];
      const bool linkChanges = at == linkEnd || (link < qsizetype(links_.size()) && links_[size_t(link)].from == at);
      if (!linkChanges && m == std::array<qint8, kMarks>{}) continue;
      step();
      flush(at);
      for (int k = 0; k < kMarks; ++k) depth[size_t(k)] += m[size_t(k)];
      if (at == linkEnd) {
        address = nullptr;
        linkEnd = -1;
      }
      if (link < qsizetype(links_.size()) && links_[size_t(link)].from == at) {
        address = &links_[size_t(link)].address;
        linkEnd = links_[size_t(link)].to;
        ++link;
      }
      restyle();
    }
    flush(n_);
    if (!text.isEmpty()) {
      style.text = text;
      out << style;
    }
    return out;
  }

  struct Runs {
    std::vector<qsizetype> starts;
    size_t next = 0;
  };

  const QString& s_;
  const qsizetype n_;
  qsizetype* steps_;
  std::vector<std::array<qint8, kMarks>> marks_;  // per position: the spans that begin (+1) or end (-1) there
  std::vector<Delimiter> delimiters_;
  qsizetype lastDelimiter_ = -1;
  std::vector<Bracket> brackets_;
  std::vector<Link> links_;
  QHash<qsizetype, Runs> tickRuns_;
  std::vector<qsizetype> parentheses_;
  qsizetype greater_ = -2;  // the next ">" found, -1 for none, -2 not looked for
};

}  // namespace

QList<InlineRun> inlineRuns(const QString& text, qsizetype* steps) {
  if (steps) *steps = 0;
  return InlineReader(text, steps).read();
}

}  // namespace MarkdownRenderer
