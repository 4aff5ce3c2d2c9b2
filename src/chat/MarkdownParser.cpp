// The block grammar of assistant answers.
//
// The grammar reads a text line by line, and every rule but one decides on a line from that line
// and what the lines before it left open (a paragraph, a quote, a fenced block, a table, the open
// list levels). The one exception, a row of pipes that the next line may make a table's first row,
// is held until that next line comes. So the state after the whole lines of a text is all a longer
// text needs: a parse of a text that grew reads only the lines added, and reads its last line,
// which may still grow, on a copy of that state. What the grammar asks of a line (its indent, where
// its trimmed text begins and ends, whether all of it could be a rule, a separator row or a closing
// fence) is gathered a character at a time, so the last line too is read only as far as it grew.
#include <QHash>
#include <algorithm>
#include <optional>

#include "chat/MarkdownRenderer.h"

namespace MarkdownRenderer {
namespace {

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
bool isSpace(QChar c) { return c.category() == QChar::Separator_Space; }

QStringView trim(QStringView s) {
  qsizetype a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.sliced(a, b - a);
}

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

bool allAscii(QStringView digits) {
  for (QChar c : digits)
    if (c < u'0' || c > u'9') return false;
  return true;
}

QStringList cells(QStringView line) {
  if (line.startsWith(u'|')) line = line.sliced(1);
  if (line.endsWith(u'|')) line.chop(1);
  QStringList out;
  // The cells past the last column the panel can show stay in that column as written.
  qsizetype from = 0;
  while (out.size() + 1 < kMostTableColumns) {
    const qsizetype pipe = line.indexOf(u'|', from);
    if (pipe < 0) break;
    out << trim(line.sliced(from, pipe - from)).toString();
    from = pipe + 1;
  }
  out << trim(line.sliced(from)).toString();
  return out;
}

// A part of the text: where it begins and how long it is.
struct Range {
  qsizetype from = 0, size = 0;
  QStringView in(const QString& text) const { return QStringView(text).sliced(from, size); }
};

QString joined(const QString& text, const QList<Range>& parts, QChar separator) {
  qsizetype size = parts.isEmpty() ? 0 : parts.size() - 1;
  for (const Range& p : parts) size += p.size;
  QString out;
  out.reserve(size);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i].in(text);
  }
  return out;
}

// Whether every character of a line's trimmed text is of a kind: the first one that is not is kept,
// and it spoils the line once a character that is not blank follows it (blanks at the end are
// trimmed away).
struct AllOf {
  qsizetype firstOther = -1;
  void see(qsizetype at, bool fits) {
    if (!fits && firstOther < 0) firstOther = at;
  }
  bool holds(qsizetype last) const { return firstOther < 0 || firstOther > last; }
};

// What the grammar asks of one line, gathered a character at a time (positions are from the
// line's beginning).
struct LineFacts {
  qsizetype start = 0;   // where the line begins in the text
  qsizetype length = 0;  // the characters seen
  int indent = 0;        // spaces and tabs at its beginning
  bool indenting = true;
  qsizetype lead = -1;   // its first character that is not blank; -1 while it is blank
  qsizetype last = -1;   // its last one
  // The first character that is not blank at or after lead + k, for the few k a rule asks about.
  static constexpr int kAfter = 12;
  std::array<qsizetype, kAfter> nonBlankAfter;
  int unsetAfter = kAfter;
  // Number signs at the end: where their run begins and the last character before it that is not
  // blank (a heading drops them).
  qsizetype hashRun = -1, beforeHashRun = -1;
  bool lastWasHash = false;
  // A rule: spaces and one of "-", "*", "_"; a table's separator row: "|", "-", ":" and spaces; a
  // closing fence: backticks only, or tildes only.
  QChar ruleChar;
  qsizetype ruleCount = 0, dashes = 0, pipes = 0, backticks = 0, tildes = 0;
  AllOf rule, separator, backtickFence, tildeFence;

  LineFacts() { nonBlankAfter.fill(-1); }

  void feed(QStringView chars) {
    for (const QChar c : chars) see(c);
  }
  void see(QChar c) {
    const qsizetype at = length++;
    if (indenting) {
      if (c == u' ' || c == u'\t') ++indent;
      else indenting = false;
    }
    const bool blank = isBlank(c);
    if (blank) {
      lastWasHash = false;
    } else {
      if (lead < 0) {
        lead = at;
        ruleChar = c == u'-' || c == u'*' || c == u'_' ? c : QChar();
      }
      if (c == u'#') {
        if (!lastWasHash) {
          hashRun = at;
          beforeHashRun = last;
        }
        lastWasHash = true;
      } else {
        hashRun = -1;
        lastWasHash = false;
      }
      last = at;
      if (unsetAfter > 0)
        for (int k = 0; k < kAfter; ++k)
          if (nonBlankAfter[size_t(k)] < 0 && at >= lead + k) {
            nonBlankAfter[size_t(k)] = at;
            --unsetAfter;
          }
    }
    if (lead < 0) return;
    rule.see(at, c == u' ' || (c == ruleChar && !ruleChar.isNull()));
    ruleCount += !ruleChar.isNull() && c == ruleChar;
    separator.see(at, c == u'|' || c == u'-' || c == u':' || c == u' ');
    dashes += c == u'-';
    pipes += c == u'|';
    backtickFence.see(at, c == u'`');
    backticks += c == u'`';
    tildeFence.see(at, c == u'~');
    tildes += c == u'~';
  }

  bool isBlankLine() const { return lead < 0; }
  // Three or more of one of "-", "*" and "_", with nothing else but spaces between them.
  bool isRule() const { return !ruleChar.isNull() && rule.holds(last) && ruleCount > 2; }
  bool isTableSeparator() const { return lead >= 0 && separator.holds(last) && dashes > 0 && pipes > 0; }
  bool closesFence(QChar fence, qsizetype length) const {
    if (lead < 0) return length == 0;
    return fence == u'`' ? backtickFence.holds(last) && backticks >= length : tildeFence.holds(last) && tildes >= length;
  }
  // The first character that is not blank from lead + k to the end, or -1.
  qsizetype firstNonBlankFrom(qsizetype k, QStringView line) const {
    if (k < kAfter) return nonBlankAfter[size_t(k)];
    for (qsizetype at = lead + k; at <= last; ++at)
      if (!isBlank(line[at])) return at;
    return -1;
  }
};

// A line as the grammar reads it: its characters (without the line feed and a carriage return
// before it) and its facts.
struct Line {
  QStringView raw;
  const LineFacts* facts;
  QStringView trimmed() const { return facts->lead < 0 ? QStringView() : raw.sliced(facts->lead, facts->last - facts->lead + 1); }
  // The trimmed text from its k-th character on, trimmed.
  Range textFrom(qsizetype k) const {
    const qsizetype from = facts->firstNonBlankFrom(k, raw);
    if (from < 0) return {facts->start + facts->lead + k, 0};
    return {facts->start + from, facts->last - from + 1};
  }
};

struct ListMark {
  bool ordered;
  QString digits;  // as written, for numbered items
  QString marker;  // the bullet for bulleted items
  qsizetype textFrom;  // where the item's text may begin in the trimmed line
};

// A list item's mark at the beginning of a trimmed line, read from its first characters.
std::optional<ListMark> listMark(QStringView line) {
  if (line.size() >= 2 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'+') && isSpace(line[1]))
    return ListMark{false, {}, line.first(1).toString(), 2};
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
  return ListMark{true, line.first(end).toString(), {}, end + 2};
}

}  // namespace

// The grammar's state after the whole lines read so far.
struct ParseResume::State {
  QString text;                 // the text they belong to
  qsizetype lineStart = 0;      // where the first line not yet read whole begins
  LineFacts facts;              // what is known of that line
  qsizetype settled = 0;        // blocks emitted that no longer change
  QList<Block> blocks;          // those emitted after them; the last may still grow when it is an item
  QList<Range> paragraph, quote;  // pending lines
  bool blankSinceBlock = false;
  QList<int> indents;           // of the open list levels, outermost first
  QHash<int, int> counters;     // per list depth, the last number shown
  // A fenced block open.
  bool inFence = false;
  QChar fence;
  qsizetype fenceLength = 0;
  int fenceIndent = 0;
  QString language;
  QList<Range> code;
  // A table open.
  bool inTable = false;
  QList<QStringList> rows;
  // A row of pipes waiting for the next line.
  std::optional<LineFacts> held;

  // The steps of the grammar.
  void take(const Line& line);
  void open(const Line& line, bool tableDecided);
  void fenced(const Line& line);
  void heading(const Line& line, int count);
  void item(const Line& line, const ListMark& mark);
  void finish();

  void emit(Block b) {
    blocks << std::move(b);
    blankSinceBlock = false;
  }
  void flushParagraph() {
    if (paragraph.isEmpty()) return;
    emit(Paragraph{joined(text, paragraph, u' ')});
    paragraph.clear();
  }
  void flushQuote() {
    if (quote.isEmpty()) return;
    emit(Quote{joined(text, quote, u' ')});
    quote.clear();
  }
  void flushTable() {
    if (!inTable) return;
    inTable = false;
    emit(Table{rows});
    rows.clear();
  }
  void resetList() {
    indents.clear();
    counters.clear();
  }
  bool lastIsItem() const { return !blocks.isEmpty() && std::holds_alternative<Item>(blocks.last()); }
  Line lineOf(const LineFacts& facts, qsizetype length) const {
    return Line{QStringView(text).sliced(facts.start, length), &facts};
  }
};

// A whole line: inside a fenced block or a table it goes on with it; a row of pipes waits for the
// line after it; every other line is read by the rules of an open line.
void ParseResume::State::take(const Line& line) {
  if (inFence) return fenced(line);
  if (inTable) {
    if (line.trimmed().startsWith(u'|')) {
      rows << cells(line.trimmed());
      return;
    }
    flushTable();
  }
  if (held) {
    const LineFacts row = *held;
    held.reset();
    if (line.facts->isTableSeparator()) {
      // The held row and this separator begin a table.
      flushParagraph();
      flushQuote();
      resetList();
      inTable = true;
      rows = {cells(lineOf(row, row.length).trimmed())};
      return;
    }
    open(lineOf(row, row.length), true);
  }
  open(line, false);
}

// The rules for a line outside fenced blocks and tables, in their order; `tableDecided` when the
// line after it was not a separator.
void ParseResume::State::open(const Line& line, bool tableDecided) {
  const LineFacts& f = *line.facts;
  const QStringView t = line.trimmed();
  if (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"))) {
    flushParagraph();
    flushQuote();
    fence = t[0];
    fenceLength = 0;
    while (fenceLength < t.size() && t[fenceLength] == fence) ++fenceLength;
    language = line.textFrom(fenceLength).in(text).toString();
    fenceIndent = f.indent;
    code.clear();
    inFence = true;
    return;
  }
  if (f.isBlankLine()) {
    flushParagraph();
    flushQuote();
    blankSinceBlock = true;
    return;
  }
  int hashes = 0;
  while (hashes < t.size() && hashes < 7 && t[hashes] == u'#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && (t.size() == hashes || isSpace(t[hashes]))) return heading(line, hashes);
  if (f.isRule()) {
    flushParagraph();
    flushQuote();
    resetList();
    emit(Rule{});
    return;
  }
  if (t.startsWith(u'|') && !tableDecided) {
    held = f;
    return;
  }
  if (t.startsWith(u'>')) {
    flushParagraph();
    quote << line.textFrom(1);
    return;
  }
  if (auto mark = listMark(t.first(std::min<qsizetype>(t.size(), LineFacts::kAfter - 1)))) return item(line, *mark);
  if (paragraph.isEmpty() && lastIsItem() && (!blankSinceBlock || f.indent >= 2)) {
    // The line goes on with the item before it.
    Item& last = std::get<Item>(blocks.last());
    last.text += (blankSinceBlock ? QString(QChar(0x2028)) : QStringLiteral(" "));
    last.text += t;
    blankSinceBlock = false;
    return;
  }
  if (blankSinceBlock || !lastIsItem()) resetList();
  flushQuote();
  paragraph << Range{f.start + f.lead, t.size()};
}

void ParseResume::State::fenced(const Line& line) {
  if (line.facts->closesFence(fence, fenceLength)) {
    inFence = false;
    emit(Code{language, joined(text, code, u'\n')});
    code.clear();
    return;
  }
  int cut = 0;
  while (cut < fenceIndent && cut < line.raw.size() && line.raw[cut] == u' ') ++cut;
  code << Range{line.facts->start + cut, line.raw.size() - cut};
}

// The text after the number signs, trimmed, without the number signs that end it.
void ParseResume::State::heading(const Line& line, int count) {
  const LineFacts& f = *line.facts;
  flushParagraph();
  flushQuote();
  resetList();
  const Range rest = line.textFrom(count);
  qsizetype end = rest.size > 0 ? f.last : -1;  // its last character, in the line
  const qsizetype from = rest.from - f.start;
  if (rest.size > 0 && f.hashRun >= 0 && f.hashRun >= from) end = f.beforeHashRun;
  const qsizetype size = end >= from ? end - from + 1 : 0;
  emit(Heading{count, line.raw.sliced(from, size).toString()});
}

void ParseResume::State::item(const Line& line, const ListMark& mark) {
  flushParagraph();
  flushQuote();
  const int indent = line.facts->indent;
  while (!indents.isEmpty() && indents.last() > indent) indents.removeLast();
  if (indents.isEmpty() || indents.last() != indent) indents << indent;
  const int depth = int(indents.size()) - 1;
  for (auto it = counters.begin(); it != counters.end();) it = it.key() > depth ? counters.erase(it) : std::next(it);
  Item made{mark.ordered, mark.marker, depth, line.textFrom(mark.textFrom).in(text).toString()};
  if (mark.ordered) {
    int number = 1;
    if (counters.contains(depth)) number = counters.value(depth) + 1;
    else if (allAscii(mark.digits)) number = mark.digits.toInt();
    counters[depth] = number;
    made.marker = QString::number(number) + u'.';
  } else {
    counters.remove(depth);
  }
  emit(made);
}

// The end of the text: whatever is open is emitted.
void ParseResume::State::finish() {
  if (held) {
    const LineFacts row = *held;
    held.reset();
    open(lineOf(row, row.length), true);
  }
  if (inFence) {
    inFence = false;
    emit(Code{language, joined(text, code, u'\n')});
  }
  flushTable();
  flushParagraph();
  flushQuote();
}

ParseResume::ParseResume() = default;
ParseResume::~ParseResume() = default;
ParseResume::ParseResume(ParseResume&&) noexcept = default;
ParseResume& ParseResume::operator=(ParseResume&&) noexcept = default;

qsizetype parseTail(const QString& text, QList<Block>& tail, ParseResume& resume) {
  resume.linesRead = 0;
  resume.charactersRead = 0;
  // A text that does not go on from the last one is read from its beginning.
  std::unique_ptr<ParseResume::State>& s = resume.state;
  if (!s || !beginsWith(text, s->text))
    s = std::make_unique<ParseResume::State>();
  s->text = text;
  // The blocks before the item still open, if any, are as they were.
  const qsizetype kept = s->settled;

  // The whole lines added; a carriage return at the end is left for the line's end to decide on.
  for (;;) {
    LineFacts& f = s->facts;
    const qsizetype seen = f.start + f.length;
    const qsizetype feed = text.indexOf(u'\n', seen);
    if (feed < 0) {
      qsizetype end = text.size();
      if (end > seen && text[end - 1] == u'\r') --end;
      f.feed(QStringView(text).sliced(seen, end - seen));
      resume.charactersRead += end - seen;
      break;
    }
    const qsizetype end = feed > f.start && text[feed - 1] == u'\r' ? feed - 1 : feed;
    if (end > seen) f.feed(QStringView(text).sliced(seen, end - seen));
    resume.charactersRead += feed + 1 - seen;
    ++resume.linesRead;
    s->take(s->lineOf(f, f.length));
    s->lineStart = feed + 1;
    s->facts = LineFacts();
    s->facts.start = s->lineStart;
  }

  // The last line, which may still grow, read on a copy as if the text ended with it. The state
  // holds only the blocks emitted since the last parse, so the copy costs what was read.
  ParseResume::State last = *s;
  LineFacts facts = s->facts;
  const qsizetype end = text.size();
  if (facts.start + facts.length < end) facts.feed(QStringView(text).sliced(facts.start + facts.length));
  ++resume.linesRead;
  last.take(last.lineOf(facts, end - facts.start));
  last.finish();
  tail = std::move(last.blocks);
  resume.blocksWritten = s->blocks.size() + tail.size();
  // What the whole lines emitted is settled but an item, which the next line may go on with.
  const qsizetype open = s->lastIsItem() ? 1 : 0;
  s->settled += s->blocks.size() - open;
  s->blocks.remove(0, s->blocks.size() - open);
  return kept;
}

qsizetype parseOn(const QString& text, QList<Block>& blocks, ParseResume& resume) {
  QList<Block> tail;
  const qsizetype kept = parseTail(text, tail, resume);
  Q_ASSERT(kept <= blocks.size());
  blocks.remove(kept, blocks.size() - kept);
  blocks.append(std::move(tail));
  return kept;
}

QList<Block> parse(const QString& text) {
  QList<Block> blocks;
  ParseResume resume;
  parseOn(text, blocks, resume);
  return blocks;
}

}  // namespace MarkdownRenderer
