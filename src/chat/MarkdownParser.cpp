// The block grammar of assistant answers, and the inline reader of emphasis, code and links.
#include <QHash>
#include <algorithm>
#include <limits>
#include <map>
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

// The lines of a text: cut at every line feed, a carriage return before a line feed dropped.
QList<QStringView> linesOf(const QString& text) {
  QList<QStringView> lines;
  qsizetype from = 0;
  for (;;) {
    const qsizetype feed = text.indexOf(u'\n', from);
    if (feed < 0) break;
    qsizetype end = feed;
    if (end > from && text[end - 1] == u'\r') --end;
    lines << QStringView(text).sliced(from, end - from);
    from = feed + 1;
  }
  lines << QStringView(text).sliced(from);
  return lines;
}

}  // namespace

QList<Block> parse(const QString& text) {
  const QList<QStringView> lines = linesOf(text);

  QList<Block> blocks;
  QList<QStringView> paragraph, quote;
  bool blankSinceBlock = false;
  QList<int> indents;
  QHash<int, int> counters;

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
  return blocks;
}

// ---------------------------------------------------------------------------------------------
// Inline spans

namespace {

struct Style {
  bool strong = false, emphasis = false, strike = false;
  QString link;
};

class InlineReader {
 public:
  explicit InlineReader(QList<InlineRun>& out) : out_(out) {}

  void read(const QString& s, Style style) {
    qsizetype i = 0;
    QString plain;
    // An answer can hold thousands of openers that never close ("*a *a *a …"): each would search
    // to the end again. A search that found nothing from one place finds nothing from any later
    // place it passed through, so the failures are remembered and the text is read in linear time.
    std::map<qsizetype, qsizetype> noFenceFrom;  // code fence length -> where a search for it failed
    qsizetype noAngleFrom = -1;                  // where a search for ">" failed
    std::map<QString, Failed> noCloser;          // emphasis delimiter -> its failed search
    Partners brackets{u'[', u']'}, parentheses{u'(', u')'};
    const auto flush = [&] {
      if (!plain.isEmpty()) add(plain, style, false);
      plain.clear();
    };
    while (i < s.size()) {
      const QChar c = s[i];
      if (!isSyntax(c)) {
        // A stretch of plain characters is taken at once.
        qsizetype end = i + 1;
        while (end < s.size() && !isSyntax(s[end])) ++end;
        plain += QStringView(s).sliced(i, end - i);
        i = end;
        continue;
      }
      if (c == u'\\' && i + 1 < s.size() && QStringLiteral("\\`*_~[]()#>|!-+.{}").contains(s[i + 1])) {
        plain += s[i + 1];
        i += 2;
        continue;
      }
      if (c == u'`') {
        qsizetype ticks = 0;
        while (i + ticks < s.size() && s[i + ticks] == u'`') ++ticks;
        const QString fence(ticks, u'`');
        const auto failed = noFenceFrom.find(ticks);
        qsizetype close = failed != noFenceFrom.end() && failed->second <= i + ticks ? -1 : s.indexOf(fence, i + ticks);
        if (close < 0 && (failed == noFenceFrom.end() || failed->second > i + ticks)) noFenceFrom[ticks] = i + ticks;
        while (close >= 0 && close + ticks < s.size() && s[close + ticks] == u'`') close = s.indexOf(fence, close + ticks + 1);
        if (close < 0) {
          plain += fence;
          i += ticks;
          continue;
        }
        flush();
        QString inner = s.mid(i + ticks, close - i - ticks);
        if (inner.size() >= 2 && inner.startsWith(u' ') && inner.endsWith(u' ') && !inner.trimmed().isEmpty())
          inner = inner.mid(1, inner.size() - 2);
        add(inner, style, true);
        i = close + ticks;
        continue;
      }
      if (c == u'[') {
        const qsizetype closeText = brackets.partner(s, i);
        if (closeText > 0 && closeText + 1 < s.size() && s[closeText + 1] == u'(') {
          const qsizetype closeURL = parentheses.partner(s, closeText + 1);
          if (closeURL > 0) {
            flush();
            Style inner = style;
            inner.link = s.mid(closeText + 2, closeURL - closeText - 2).trimmed();
            read(s.mid(i + 1, closeText - i - 1), inner);
            i = closeURL + 1;
            continue;
          }
        }
      }
      if (c == u'<') {
        const qsizetype close = noAngleFrom >= 0 && noAngleFrom <= i + 1 ? -1 : s.indexOf(u'>', i + 1);
        if (close < 0 && (noAngleFrom < 0 || noAngleFrom > i + 1)) noAngleFrom = i + 1;
        const QString inner = close > 0 ? s.mid(i + 1, close - i - 1) : QString();
        if (close > 0 && !inner.contains(u' ') &&
            (inner.startsWith(QStringLiteral("http://")) || inner.startsWith(QStringLiteral("https://")) ||
             inner.startsWith(QStringLiteral("mailto:")))) {
          flush();
          Style linked = style;
          linked.link = inner;
          add(inner, linked, false);
          i = close + 1;
          continue;
        }
      }
      if (c == u'*' || c == u'_' || c == u'~') {
        qsizetype run = 0;
        while (i + run < s.size() && s[i + run] == c) ++run;
        const bool tilde = c == u'~';
        if (tilde && run != 2) {
          plain += QString(run, c);
          i += run;
          continue;
        }
        const int use = tilde ? 2 : int(std::min<qsizetype>(run, 3));
        const QString delim(use, c);
        const bool opens = i + run < s.size() && !s[i + run].isSpace() &&
                           (c != u'_' || i == 0 || !s[i - 1].isLetterOrNumber());
        qsizetype close = -1;
        if (opens) {
          Failed& failed = noCloser[delim];
          if (!failed.covers(i + use)) {
            Failed attempt;
            close = findCloser(s, i + use, delim, c, &attempt.skipped);
            if (close < 0) {
              attempt.from = i + use;
              failed = std::move(attempt);
            }
          }
        }
        if (close < 0) {
          plain += QString(run, c);
          i += run;
          continue;
        }
        flush();
        Style inner = style;
        if (tilde) inner.strike = true;
        else {
          if (use >= 2) inner.strong = true;
          if (use != 2) inner.emphasis = true;
        }
        read(s.mid(i + use, close - i - use), inner);
        i = close + use;
        continue;
      }
      plain += c;
      ++i;
    }
    flush();
  }

 private:
  // The characters that may begin inline syntax; every other one is plain text.
  static bool isSyntax(QChar c) {
    switch (c.unicode()) {
      case u'\\':
      case u'`':
      case u'[':
      case u'<':
      case u'*':
      case u'_':
      case u'~':
        return true;
      default:
        return false;
    }
  }
  // The closing partner of each opening bracket, found for the whole text in one pass the first
  // time one is asked for, rather than by a search to the end from every opener. The search skips
  // the character after a backslash; the pass sees a place as that search would unless an odd
  // run of backslashes stands before it, and there the search itself answers.
  struct Partners {
    QChar open, close;
    std::vector<qsizetype> found;  // per position; -1 for none
    bool made = false;

    qsizetype partner(const QString& s, qsizetype at) {
      qsizetype backslashes = 0;
      while (at - backslashes > 0 && s[at - backslashes - 1] == u'\\') ++backslashes;
      if (backslashes % 2) return matching(s, at, open, close);
      if (!made) make(s);
      return found[size_t(at)];
    }

    void make(const QString& s) {
      made = true;
      found.assign(size_t(s.size()), -1);
      std::vector<qsizetype> opened;
      for (qsizetype j = 0; j < s.size(); ++j) {
        if (s[j] == u'\\') {
          ++j;
          continue;
        }
        if (s[j] == open) {
          opened.push_back(j);
        } else if (s[j] == close && !opened.empty()) {
          found[size_t(opened.back())] = j;
          opened.pop_back();
        }
      }
    }
  };

  static qsizetype matching(const QString& s, qsizetype open, QChar o, QChar c) {
    int depth = 0;
    for (qsizetype j = open; j < s.size(); ++j) {
      if (s[j] == u'\\') {
        ++j;
        continue;
      }
      if (s[j] == o) ++depth;
      else if (s[j] == c && --depth == 0) return j;
    }
    return -1;
  }
  // A search for a closing delimiter that found none: where it started, and the stretches it
  // jumped over (an escaped character, a code span). It visited every other place after its start,
  // and a search from such a place goes on exactly as it did, so it finds none either.
  struct Failed {
    qsizetype from = -1;
    std::vector<std::pair<qsizetype, qsizetype>> skipped;  // [first, last], in order
    bool covers(qsizetype start) const {
      if (from < 0 || start <= from) return false;
      const auto after = std::upper_bound(skipped.begin(), skipped.end(), std::pair(start, std::numeric_limits<qsizetype>::max()));
      return after == skipped.begin() || std::prev(after)->second < start;
    }
  };

  // The closing delimiter: not after a space, not inside a code span.
  static qsizetype findCloser(const QString& s, qsizetype from, const QString& delim, QChar c,
                              std::vector<std::pair<qsizetype, qsizetype>>* skipped) {
    for (qsizetype j = from; j < s.size(); ++j) {
      if (s[j] == u'\\') {
        ++j;
        skipped->push_back({j, j});
        continue;
      }
      if (s[j] == u'`') {
        qsizetype ticks = 0;
        while (j + ticks < s.size() && s[j + ticks] == u'`') ++ticks;
        const qsizetype close = s.indexOf(QString(ticks, u'`'), j + ticks);
        if (close >= 0) {
          skipped->push_back({j + 1, close + ticks - 1});
          j = close + ticks - 1;
        }
        continue;
      }
      if (QStringView(s).mid(j, delim.size()) != delim || j == from || s[j - 1].isSpace()) continue;
      qsizetype run = 0;
      while (j + run < s.size() && s[j + run] == c) ++run;
      if (run > 1) skipped->push_back({j + 1, j + run - 1});
      if (c == u'_' && j + run < s.size() && s[j + run].isLetterOrNumber()) {
        j += run - 1;
        continue;
      }
      // A longer run closes an inner span first unless it is exactly ours.
      if (run == delim.size() || run >= 3) return j + run - delim.size();
      j += run - 1;
    }
    return -1;
  }

  void add(const QString& text, const Style& style, bool code) {
    InlineRun run{text, style.strong && !code, style.emphasis && !code, code, style.strike, style.link};
    if (!out_.isEmpty()) {
      InlineRun& last = out_.last();
      InlineRun probe = run;
      probe.text = last.text;
      if (probe == last) {
        last.text += text;
        return;
      }
    }
    out_ << run;
  }

  QList<InlineRun>& out_;
};

}  // namespace

QList<InlineRun> inlineRuns(const QString& text) {
  QList<InlineRun> out;
  InlineReader(out).read(text, Style{});
  return out;
}

}  // namespace MarkdownRenderer
