// The inline reader of emphasis, code spans, strikethrough and links, over a whole text or over one
// that grows at its end (an answer's last paragraph while it streams).
//
// One pass over the text finds escapes, code spans, automatic links, brackets and runs of
// delimiters; links are made at their closing bracket and emphasis is matched as CommonMark does it,
// each closing run with the nearest opening run that fits. Nothing is read again from an opener
// to its end and nothing nests on the call stack: the work grows with the text alone, however many
// openers never close and however deeply spans nest. What each match does to the text is noted
// as a change at a position (a span begins or ends, characters are left out), and a last pass turns
// the text and those changes into runs.
//
// A text that grows is read on from where the last reading stopped. Most of what was read stays:
// a closing run is matched as soon as it is read (the opening runs before it are all known by then),
// and that is what matching them all at the end gives. What a later character may still change is
// read again, from where it began, once that character comes:
// - a run of backticks, an automatic link or a link's parenthesis that found no end yet (it was
//   text so far), once its end comes;
// - the runs of delimiters inside brackets that turn out to be a link: a link matches the runs inside
//   it among themselves first, so the text is read again from the bracket, with the runs inside
//   waiting for the link's end;
// - the syntax at the very end (a run that may grow, a backslash or bracket whose next character
//   decides), which each reading reads as the end of the text and then takes back.
// Every change of the reading's state is noted in a log, so going back to an earlier place of the
// text undoes the log to the last mark at or before it and reads on from there.
//
// Syntax reaches `kReach` characters at most: a code span, an automatic link, a link or emphasis
// closes only what opened that far back or nearer, and an opener further back is text for good, in
// a text read whole as in one that grows. So a character added changes the reading that far back
// at most, and the log needs to reach only about that far: a text that reopens syntax at every
// piece is read again a bounded stretch per piece, however long it has grown.
#include <QHash>
#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "chat/MarkdownRenderer.h"

namespace MarkdownRenderer {
namespace {

enum Mark { hidden, strong, emphasis, code, strike, kMarks };
using Marks = std::array<qint8, kMarks>;

bool isSyntax(QChar c) {
  switch (c.unicode()) {
    case u'\\': case u'`': case u'[': case u']': case u'<': case u'*': case u'_': case u'~':
      return true;
    default:
      return false;
  }
}
bool isEscapable(QChar c) { return QStringView(u"\\`*_~[]()#>|!-+.{}").contains(c); }
bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }
int kind(QChar c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; }

constexpr qsizetype kReach = kSyntaxReach;
// How far back the log reaches at least: a character added goes back to the opener it closes, within
// the reach, or to a link that holds that opener, within the reach of it. A reading that had to go
// back further would read the whole text again.
constexpr qsizetype kLogReach = 2 * kReach + 4096;

bool inReach(qsizetype opener, qsizetype closer) { return closer - opener <= kReach; }
// Marks in the log are this many characters apart at most, and so are the marks of the runs.
constexpr qsizetype kMarkSpacing = 32;
constexpr qsizetype kRunMarkSpacing = 512;

// What the log's changes took away, kept for undoing them; the oldest go with the log's beginning.
template <typename T>
struct Kept {
  std::vector<T> items;
  qsizetype base = 0;
  qsizetype size() const { return base + qsizetype(items.size()); }
  void push(T t) { items.push_back(std::move(t)); }
  T pop() {
    T t = std::move(items.back());
    items.pop_back();
    return t;
  }
  void dropBelow(qsizetype size) {
    if (size <= base) return;
    items.erase(items.begin(), items.begin() + (size - base));
    base = size;
  }
  void clear() {
    items.clear();
    base = 0;
  }
};

}  // namespace

class InlineReading::Reader {
 public:
  explicit Reader(qsizetype* steps) : steps_(steps) {}

  // A whole text at once, that nothing will be added to.
  void readWhole(const QString& text) {
    read_ = 0;
    s_ = text;
    n_ = s_.size();
    reset();
    scan(true);
    if (heldWrongLink()) scan(true);
    makeRuns();
  }

  void read(const QString& text) {
    read_ = 0;
    const qsizetype oldSize = n_;
    qsizetype same = -1;
    if (oldSize > 0 && text.size() >= oldSize) {
      if (beginsWith(text, s_)) {
        same = oldSize;
      } else if (std::as_const(s_)[oldSize - 1] == u'\r' && text[oldSize - 1].isSpace() && !isPunctuation(text[oldSize - 1]) &&
                 beginsWith(text, QStringView(s_).first(oldSize - 1))) {
        // A line's carriage return that its line feed took away, and the space that joins the next
        // line in its place: both are spaces to every rule that looked at it.
        same = oldSize - 1;
      }
    }
    s_ = text;
    n_ = s_.size();
    if (same < 0) {
      reset();
    } else {
      marks_.resize(size_t(n_) + 1);
      dirty(same);
      greater_ = greater_ == -1 ? -2 : greater_;
      space_ = space_ == -1 ? -2 : space_;
      qsizetype target = n_;
      target = std::min(target, findBackticks());
      target = std::min(target, findParentheses());
      target = std::min(target, autolinkEnds(same));
      if (target < at_) goBack(target, true);
    }
    scan(false);
    showWhole();
    trimLog();
  }

  const QList<InlineRun>& runs() const { return runs_; }
  qsizetype runStart(qsizetype run) const { return runShown_[size_t(run)]; }
  qsizetype runAt(qsizetype at) const {
    const auto it = std::upper_bound(runShown_.begin(), runShown_.end(), at);
    return std::max<qsizetype>(0, qsizetype(it - runShown_.begin()) - 1);
  }
  qsizetype changedFrom() const { return changedFrom_; }
  qsizetype charactersRead() const { return read_; }
  const QString& text() const { return s_; }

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
    bool linking;      // known to become a link: the runs inside it wait for its end
  };
  struct Link {
    qsizetype from, to;
    QString address;
  };
  struct Ticks {
    std::vector<qsizetype> starts;  // of the whole runs of this length
    size_t next = 0;                // the first that may still close a span
  };
  using Floors = std::array<qsizetype, 3 * 3 * 2>;

  // One change of the state, with what undoes it.
  struct Change {
    enum Kind : quint8 {
      mark, delimiterAdded, delimiterField, lastDelimiter, bracketAdded,
      bracketRemoved, bracketActive, linkAdded, linkRemoved, floor, tickNext, pendingTick, autolinkAdded,
      autolinksCleared, parenLinkAdded, linking
    };
    Kind kind;
    qint8 detail;
    qint32 index;
    qint64 value;
  };
  struct LogMark {
    qsizetype at;    // a place the scan began a step at
    qsizetype size;  // the log's length then
    qsizetype brackets, links, autolinks;  // and what it kept for undoing
  };
  struct RunMark {
    qsizetype at = 0;  // the position the runs' pass was about to look at
    qsizetype runs = 0, text = 0, from = 0, shown = 0;
    std::array<int, kMarks> depth{};
    qsizetype link = 0, address = -1, linkEnd = -1;
    InlineRun style;
  };

  void step() {
    if (steps_) ++*steps_;
  }

  // --- The log -----------------------------------------------------------------------------------

  void note(Change::Kind kind, qsizetype index, qint64 value, qint8 detail = 0) {
    log_.push_back(Change{kind, detail, qint32(index), value});
  }
  qsizetype logSize() const { return logBase_ + qsizetype(log_.size()); }

  void change(qsizetype at, Mark mark, qint8 by) {
    Marks& m = marks_[size_t(at)];
    m[mark] = qint8(m[mark] + by);
    note(Change::mark, at, by, qint8(mark));
    dirty(at);
  }
  void span(qsizetype from, qsizetype to, Mark mark) {
    if (from >= to) return;
    change(from, mark, 1);
    change(to, mark, -1);
  }
  void hide(qsizetype from, qsizetype to) { span(from, to, hidden); }

  // The fields of a delimiter run that matching changes.
  enum Field : qint8 { countField, usedField, prevField, nextField };
  static qsizetype& field(Delimiter& d, Field f) {
    switch (f) {
      case countField: return d.count;
      case usedField: return d.usedFront;
      case prevField: return d.prev;
      case nextField: break;
    }
    return d.next;
  }
  void set(qsizetype d, Field f, qsizetype v) {
    qsizetype& x = field(delimiters_[size_t(d)], f);
    note(Change::delimiterField, d, x, f);
    x = v;
  }
  void setLastDelimiter(qsizetype v) {
    note(Change::lastDelimiter, 0, lastDelimiter_);
    lastDelimiter_ = v;
  }
  void setFloor(Floors& floors, size_t k, qsizetype v) {
    // Only the floors of the matching that lasts the whole text are state; a link's own are not.
    if (&floors == &floors_) note(Change::floor, qsizetype(k), floors[k]);
    floors[k] = v;
  }
  void pushBracket(const Bracket& b) {
    brackets_.push_back(b);
    note(Change::bracketAdded, 0, 0);
    if (b.linking) setLinking(linking_ + 1);
  }
  Bracket popBracket() {
    const Bracket b = brackets_.back();
    brackets_.pop_back();
    removedBrackets_.push(b);
    note(Change::bracketRemoved, 0, 0);
    return b;
  }
  void setLinking(qsizetype v) {
    note(Change::linking, 0, linking_);
    linking_ = v;
  }
  void pushLink(Link l) {
    dirty(l.from);
    links_.push_back(std::move(l));
    note(Change::linkAdded, 0, 0);
  }
  void popLink() {
    dirty(links_.back().from);
    removedLinks_.push(std::move(links_.back()));
    links_.pop_back();
    note(Change::linkRemoved, 0, 0);
  }

  void undo(const Change& c) {
    switch (c.kind) {
      case Change::mark: {
        Marks& m = marks_[size_t(c.index)];
        m[size_t(c.detail)] = qint8(m[size_t(c.detail)] - c.value);
        dirty(c.index);
        break;
      }
      case Change::delimiterAdded: delimiters_.pop_back(); break;
      case Change::delimiterField: field(delimiters_[size_t(c.index)], Field(c.detail)) = c.value; break;
      case Change::lastDelimiter: lastDelimiter_ = c.value; break;
      case Change::bracketAdded: brackets_.pop_back(); break;
      case Change::bracketRemoved:
        brackets_.push_back(removedBrackets_.pop());
        break;
      case Change::bracketActive: brackets_[size_t(c.index)].active = c.value != 0; break;
      case Change::linkAdded:
        dirty(links_.back().from);
        links_.pop_back();
        break;
      case Change::linkRemoved:
        links_.push_back(removedLinks_.pop());
        dirty(links_.back().from);
        break;
      case Change::floor: floors_[size_t(c.index)] = c.value; break;
      case Change::tickNext: ticks_[c.index].next = size_t(c.value); break;
      case Change::pendingTick:
        if (c.value < 0) pendingTicks_.remove(c.index);
        else pendingTicks_[c.index] = c.value;
        break;
      case Change::autolinkAdded: pendingAutolinks_.pop_back(); break;
      case Change::autolinksCleared:
        pendingAutolinks_ = clearedAutolinks_.pop();
        break;
      case Change::parenLinkAdded: pendingParenLinks_.remove(c.index); break;
      case Change::linking: linking_ = c.value; break;
    }
  }

  void undoTo(qsizetype size) {
    while (logSize() > size) {
      undo(log_.back());
      log_.pop_back();
    }
  }

  void markPlace() {
    if (!logMarks_.empty() && at_ - logMarks_.back().at < kMarkSpacing) return;
    logMarks_.push_back(LogMark{at_, logSize(), removedBrackets_.size(), removedLinks_.size(), clearedAutolinks_.size()});
  }

  // Goes back to the last place at or before `to` that the log still reaches, or to the beginning.
  // `forget` drops what was learnt of links that end at or after `to`, which what changed there
  // may undo, and goes back to their brackets.
  void goBack(qsizetype to, bool forget) {
    // A bracket read as a link that `to` may now undo is read again too.
    if (forget)
      known_.removeIf([&to, at = to](const QHash<qsizetype, qsizetype>::iterator& k) {
        if (k.value() < at) return false;
        to = std::min(to, k.key());
        return true;
      });
    greater_ = space_ = -2;
    auto it = std::upper_bound(logMarks_.begin(), logMarks_.end(), to, [](qsizetype at, const LogMark& m) { return at < m.at; });
    if (it == logMarks_.begin() || (it - 1)->size < logBase_) {
      restart();
      return;
    }
    --it;
    undoTo(it->size);
    at_ = it->at;
    logMarks_.erase(it + 1, logMarks_.end());
  }

  // Drops what the log keeps from before the earliest place a later reading may go back to, or
  // from before the reach of the log.
  void trimLog() {
    qsizetype keepFrom = at_;
    // The brackets still active are the last ones: a link makes every bracket before it inactive.
    // Only what a later character may still close counts: what opened beyond the reach stays text.
    const qsizetype reached = std::min(at_, ticksTo_) - kReach;
    auto active = std::partition_point(brackets_.begin(), brackets_.end(), [](const Bracket& b) { return !b.active; });
    active = std::partition_point(active, brackets_.end(), [reached](const Bracket& b) { return b.pos < reached; });
    if (active != brackets_.end()) keepFrom = std::min(keepFrom, active->pos);
    for (auto it = pendingTicks_.cbegin(); it != pendingTicks_.cend(); ++it)
      if (it.value() >= reached) keepFrom = std::min(keepFrom, it.value());
    const auto autolink = std::lower_bound(pendingAutolinks_.begin(), pendingAutolinks_.end(), reached);
    if (autolink != pendingAutolinks_.end()) keepFrom = std::min(keepFrom, *autolink);
    for (auto it = pendingParenLinks_.cbegin(); it != pendingParenLinks_.cend(); ++it)
      if (it.value() >= reached) keepFrom = std::min(keepFrom, it.key());
    keepFrom = std::max(keepFrom, at_ - kLogReach);
    // What was learnt of links long before can no longer be read again.
    if (!logMarks_.empty() && known_.size() > 64)
      known_.removeIf([first = logMarks_.front().at](const QHash<qsizetype, qsizetype>::iterator& k) { return k.key() < first; });
    auto it = std::upper_bound(logMarks_.begin(), logMarks_.end(), keepFrom,
                               [](qsizetype at, const LogMark& m) { return at < m.at; });
    if (it == logMarks_.begin()) return;
    --it;
    if (it == logMarks_.begin()) return;
    removedBrackets_.dropBelow(it->brackets);
    removedLinks_.dropBelow(it->links);
    clearedAutolinks_.dropBelow(it->autolinks);
    const qsizetype drop = it->size - logBase_;
    logMarks_.erase(logMarks_.begin(), it);
    // The changes before the first mark can no longer be undone; they go once they are half the log.
    if (drop * 2 < qsizetype(log_.size())) return;
    log_.erase(log_.begin(), log_.begin() + drop);
    logBase_ += drop;
  }

  // --- What the text itself says ahead of the scan ----------------------------------------------

  // Records the whole runs of backticks the text holds past the last one recorded (a run at the end
  // may still grow). Answers the earliest span opener that one of them now closes.
  qsizetype findBackticks() {
    qsizetype target = n_;
    qsizetype j = ticksTo_;
    while (j < n_) {
      step();
      if (std::as_const(s_)[j] != u'`') {
        const qsizetype next = s_.indexOf(u'`', j);
        read_ += (next < 0 ? n_ : next) - j;
        if (next < 0) {
          j = n_;
          break;
        }
        j = next;
        continue;
      }
      qsizetype m = 0;
      while (j + m < n_ && std::as_const(s_)[j + m] == u'`') ++m;
      read_ += m;
      if (j + m == n_) break;
      ticks_[m].starts.push_back(j);
      if (auto p = pendingTicks_.find(m); p != pendingTicks_.end() && p.value() + m <= j) {
        // An opener this run is too far from to close stays text, and this run may open in its place.
        if (inReach(p.value(), j)) target = std::min(target, p.value());
        else pendingTicks_.erase(p);
      }
      j += m;
    }
    ticksTo_ = j;
    return target;
  }

  // Pairs parentheses in the text past the last one read, once links have been looked for: a
  // character after a backslash left out. Answers the earliest link whose address now ends.
  qsizetype findParentheses() {
    if (!parentheses_) return n_;
    qsizetype target = n_;
    qsizetype j = parenthesesTo_;
    for (; j < n_; ++j) {
      step();
      ++read_;
      const QChar c = std::as_const(s_)[j];
      if (c == u'\\') {
        if (j + 1 == n_) break;  // what it leaves out is still to come
        ++j;
      } else if (c == u'(') {
        open_.push_back(j);
      } else if (c == u')' && !open_.empty()) {
        partners_.insert(open_.back(), j);
        if (auto link = pendingParenLinks_.constFind(open_.back() - 1); link != pendingParenLinks_.cend() && inReach(link.value(), j))
          target = std::min(target, open_.back() - 1);
        open_.pop_back();
      }
    }
    parenthesesTo_ = j;
    return target;
  }

  // Automatic links that found no ">" yet: the first that the text's first ">" now ends, with no
  // space before it. Text from `from` on is new.
  qsizetype autolinkEnds(qsizetype from) {
    if (pendingAutolinks_.empty()) return n_;
    const qsizetype greater = s_.indexOf(u'>', from);
    const qsizetype space = s_.indexOf(u' ', from);
    read_ += (greater < 0 ? n_ : greater) - from;
    if (space >= 0 && (greater < 0 || space < greater)) {
      clearAutolinks();  // none of them can end any more
      return n_;
    }
    if (greater < 0) return n_;
    for (const qsizetype p : pendingAutolinks_)
      if (inReach(p, greater) && isAutolink(QStringView(s_).sliced(p + 1, greater - p - 1))) return p;
    clearAutolinks();
    return n_;
  }
  void clearAutolinks() {
    clearedAutolinks_.push(pendingAutolinks_);
    pendingAutolinks_.clear();
    note(Change::autolinksCleared, 0, 0);
  }
  static bool isAutolink(QStringView inner) {
    return !inner.contains(u' ') &&
           (inner.startsWith(u"http://") || inner.startsWith(u"https://") || inner.startsWith(u"mailto:"));
  }
  // Whether what follows a "<" may still become an address, as more text comes.
  static bool mayBecomeAutolink(QStringView rest) {
    for (const QStringView scheme : {QStringView(u"http://"), QStringView(u"https://"), QStringView(u"mailto:")}) {
      const qsizetype n = std::min(rest.size(), scheme.size());
      if (rest.first(n) == scheme.first(n)) return true;
    }
    return false;
  }

  // --- The scan ---------------------------------------------------------------------------------

  // Reads on from `at_`. Short of the end of the text it stops before syntax that a character still
  // to come decides on.
  void scan(bool atEnd) {
    while (at_ < n_) {
      if (at_ >= nextTrim_ && !ending_) {
        trimLog();
        nextTrim_ = at_ + kLogReach;
      }
      markPlace();
      step();
      const qsizetype i = at_;
      const QChar c = std::as_const(s_)[i];
      if (!isSyntax(c)) {
        qsizetype j = i + 1;
        while (j < n_ && !isSyntax(std::as_const(s_)[j])) ++j;
        read_ += j - i;
        at_ = j;
        continue;
      }
      qsizetype next = -1;
      switch (c.unicode()) {
        case u'\\':
          if (i + 1 == n_ && !atEnd) return;
          if (i + 1 < n_ && isEscapable(std::as_const(s_)[i + 1])) {
            hide(i, i + 1);
            next = i + 2;
          } else {
            next = i + 1;
          }
          break;
        case u'`': next = codeSpan(i, atEnd); break;
        case u'<': next = automaticLink(i, atEnd); break;
        case u'[':
          pushBracket(Bracket{i, lastDelimiter_, true, isKnownLink(i)});
          next = i + 1;
          break;
        case u']':
          if (i + 1 == n_ && !atEnd) return;
          next = closeBracket(i, atEnd);
          if (next == kWentBack) continue;
          break;
        default: next = delimiterRun(i, atEnd); break;
      }
      if (next < 0) return;
      read_ += next - i;
      at_ = next;
    }
  }
  static constexpr qsizetype kWentBack = -2;

  // A run of n backticks opens a code span that the next whole run of exactly n closes; without one
  // the backticks are text.
  qsizetype codeSpan(qsizetype i, bool atEnd) {
    qsizetype n = 0;
    while (i + n < n_ && std::as_const(s_)[i + n] == u'`') ++n;
    if (i + n == n_ && !atEnd) return -1;
    qsizetype close = -1;
    if (auto runs = ticks_.find(n); runs != ticks_.end()) {
      Ticks& r = runs.value();
      const size_t before = r.next;
      while (r.next < r.starts.size() && r.starts[r.next] < i + n) {
        step();
        ++r.next;
      }
      if (r.next != before) note(Change::tickNext, n, qint64(before));
      if (r.next < r.starts.size()) close = r.starts[r.next];
    }
    // At the end of the text the last run is whole too.
    if (close < 0 && atEnd && ticksTo_ < n_ && n_ - ticksTo_ == n && ticksTo_ >= i + n) close = ticksTo_;
    // A closer beyond the reach leaves the run text, as does the end of the text beyond it.
    if (close >= 0 && !inReach(i, close)) return i + n;
    if (close < 0) {
      if (!atEnd && inReach(i, ticksTo_)) setPendingTick(n, i);
      return i + n;
    }
    const qsizetype from = i + n, to = close;
    hide(i, from);
    hide(to, to + n);
    // One space on each side goes when both are there and the code is not all spaces.
    if (to - from >= 2 && std::as_const(s_)[from] == u' ' && std::as_const(s_)[to - 1] == u' ' && !QStringView(s_).sliced(from, to - from).trimmed().isEmpty()) {
      hide(from, from + 1);
      hide(to - 1, to);
    }
    span(from, to, code);
    return to + n;
  }
  // Only the first opener of a length with no closer matters: the run that closes it is read again
  // from there, and a later one of that length lies inside the span.
  void setPendingTick(qsizetype n, qsizetype at) {
    if (pendingTicks_.contains(n)) return;
    note(Change::pendingTick, n, -1);
    pendingTicks_[n] = at;
  }

  // "<" and an address of the web or of mail up to the next ">", with no space in it.
  qsizetype automaticLink(qsizetype i, bool atEnd) {
    // The search goes on from the last one found: a text without ">" after some place is searched once.
    if (greater_ == -2 || (greater_ >= 0 && greater_ <= i)) {
      greater_ = s_.indexOf(u'>', i + 1);
      read_ += (greater_ < 0 ? n_ : greater_) - i;
    }
    if (greater_ < 0) {
      if (!atEnd && inReach(i, n_)) {
        if (space_ == -2 || (space_ >= 0 && space_ <= i)) space_ = s_.indexOf(u' ', i + 1);
        if (space_ < 0 && mayBecomeAutolink(QStringView(s_).sliced(i + 1))) {
          pendingAutolinks_.push_back(i);
          note(Change::autolinkAdded, 0, 0);
        }
      }
      return i + 1;
    }
    if (!inReach(i, greater_)) return i + 1;
    const QStringView inner = QStringView(s_).sliced(i + 1, greater_ - i - 1);
    if (!isAutolink(inner)) return i + 1;
    hide(i, i + 1);
    hide(greater_, greater_ + 1);
    pushLink(Link{i + 1, greater_, inner.toString()});
    return greater_ + 1;
  }

  bool isKnownLink(qsizetype bracket) const { return known_.contains(bracket); }

  // "]" after an open "[" and before "(address)" makes a link; links hold no links.
  qsizetype closeBracket(qsizetype q, bool atEnd) {
    if (brackets_.empty()) return q + 1;
    const Bracket b = popBracket();
    if (b.linking) setLinking(linking_ - 1);
    qsizetype r = -1;
    if (b.active && q + 1 < n_ && std::as_const(s_)[q + 1] == u'(') {
      r = parenthesisPartner(q + 1);
      if (r >= 0 && !inReach(b.pos, r)) r = -1;
      else if (r < 0 && !atEnd && inReach(b.pos, n_)) {
        pendingParenLinks_.insert(q, b.pos);
        note(Change::parenLinkAdded, q, 0);
      }
    }
    if (r < 0) {
      if (b.linking) staleHint_ = true;
      return q + 1;
    }
    if (!b.linking) {
      // The runs of delimiters inside were matched as if no link held them: the text is read again
      // from the bracket, the runs inside waiting for this end.
      known_.insert(b.pos, q);
      goBack(b.pos, false);
      return kWentBack;
    }
    matchAll(b.bottom);
    // An address in angle brackets inside the text is shown as text of this link.
    while (!links_.empty() && links_.back().from > b.pos) popLink();
    hide(b.pos, b.pos + 1);
    hide(q, r + 1);
    pushLink(Link{b.pos + 1, q, s_.mid(q + 2, r - q - 2).trimmed()});
    for (qsizetype k = qsizetype(brackets_.size()) - 1; k >= 0 && brackets_[size_t(k)].active; --k) {
      step();
      note(Change::bracketActive, k, 1);
      brackets_[size_t(k)].active = false;
      if (brackets_[size_t(k)].linking) staleHint_ = true;
    }
    return r + 1;
  }

  // The ")" that closes the "(" at `at`, the parentheses of the text paired once, a character after
  // a backslash left out; -1 while it has none.
  qsizetype parenthesisPartner(qsizetype at) {
    if (!parentheses_) {
      parentheses_ = true;
      findParentheses();
    }
    return partners_.value(at, -1);
  }

  // A run of "*" or "_", or of exactly two "~": whether it may open or close by the characters
  // around it. A run that may close is matched at once with the openers before it, unless it waits
  // for a link's end.
  qsizetype delimiterRun(qsizetype i, bool atEnd) {
    const QChar c = std::as_const(s_)[i];
    qsizetype n = 0;
    while (i + n < n_ && std::as_const(s_)[i + n] == c) ++n;
    if (i + n == n_ && !atEnd) return -1;
    if (c == u'~' && n != 2) return i + n;
    const QChar before = i > 0 ? std::as_const(s_)[i - 1] : QChar(u' ');
    const QChar after = i + n < n_ ? std::as_const(s_)[i + n] : QChar(u' ');
    const bool left = !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
    const bool right = !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
    bool canOpen = left, canClose = right;
    if (c == u'_') {
      canOpen = left && (!right || isPunctuation(before));
      canClose = right && (!left || isPunctuation(after));
    }
    if (canOpen || canClose) {
      delimiters_.push_back(Delimiter{i, n, n, 0, c, canOpen, canClose, lastDelimiter_, -1});
      note(Change::delimiterAdded, 0, 0);
      const qsizetype index = qsizetype(delimiters_.size()) - 1;
      if (lastDelimiter_ >= 0) set(lastDelimiter_, nextField, index);
      setLastDelimiter(index);
      if (canClose && linking_ == 0)
        for (qsizetype closer = index; closer == index;) closer = matchCloser(closer, -1, floors_);
    }
    return i + n;
  }

  void unlink(qsizetype d) {
    const Delimiter x = delimiters_[size_t(d)];
    if (x.prev >= 0) set(x.prev, nextField, x.next);
    if (x.next >= 0) set(x.next, prevField, x.prev);
    if (lastDelimiter_ == d) setLastDelimiter(x.prev);
    set(d, prevField, -1);
    set(d, nextField, -1);
  }

  // One step of matching `closer` with the nearest fitting opener before it and above `bottom`;
  // answers the closer to look at next (the same one while it has characters left to close with).
  // Where a search for an opener of some kind failed, a later one for that kind stops there.
  qsizetype matchCloser(qsizetype closer, qsizetype bottom, Floors& floors) {
    step();
    const Delimiter& cl = delimiters_[size_t(closer)];
    if (!cl.canClose) return cl.next;
    const size_t floorIndex = size_t(kind(cl.c) * 6 + (cl.length % 3) * 2 + (cl.canOpen ? 1 : 0));
    const qsizetype floor = floors[floorIndex];
    qsizetype opener = cl.prev;
    bool found = false;
    while (opener >= 0 && opener != bottom && opener != floor && inReach(delimiters_[size_t(opener)].pos, cl.pos)) {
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
      setFloor(floors, floorIndex, cl.prev);
      if (!cl.canOpen) unlink(closer);
      return next;
    }
    const Delimiter op = delimiters_[size_t(opener)];
    const Delimiter close = cl;
    const qsizetype use = close.c == u'~' ? 2 : (close.count >= 2 && op.count >= 2 ? 2 : 1);
    const qsizetype openEnd = op.pos + op.usedFront + op.count;
    const qsizetype closeStart = close.pos + close.usedFront;
    hide(openEnd - use, openEnd);
    hide(closeStart, closeStart + use);
    span(openEnd, closeStart, close.c == u'~' ? strike : use == 2 ? strong : emphasis);
    set(opener, countField, op.count - use);
    set(closer, countField, close.count - use);
    set(closer, usedField, close.usedFront + use);
    for (qsizetype d = close.prev; d != opener;) {
      step();
      const qsizetype prev = delimiters_[size_t(d)].prev;
      unlink(d);
      d = prev;
    }
    if (delimiters_[size_t(opener)].count == 0) unlink(opener);
    if (delimiters_[size_t(closer)].count == 0) {
      const qsizetype next = delimiters_[size_t(closer)].next;
      unlink(closer);
      return next;
    }
    return closer;
  }

  // Matches every run after `bottom` with its own floors, as a link does with the runs inside it;
  // what is left above the bottom closes nothing after it.
  void matchAll(qsizetype bottom) {
    Floors floors;
    floors.fill(bottom);
    qsizetype closer = bottom >= 0 ? delimiters_[size_t(bottom)].next : first();
    while (closer >= 0) closer = matchCloser(closer, bottom, floors);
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

  // --- Starting over and reading to the end ------------------------------------------------------

  void clearState() {
    marks_.assign(size_t(n_) + 1, {});
    delimiters_.clear();
    lastDelimiter_ = -1;
    brackets_.clear();
    links_.clear();
    floors_.fill(-1);
    for (auto it = ticks_.begin(); it != ticks_.end(); ++it) it->next = 0;
    pendingTicks_.clear();
    pendingAutolinks_.clear();
    pendingParenLinks_.clear();
    linking_ = 0;
    log_.clear();
    logBase_ = 0;
    logMarks_.clear();
    removedBrackets_.clear();
    removedLinks_.clear();
    clearedAutolinks_.clear();
    at_ = 0;
    nextTrim_ = kLogReach;
    greater_ = space_ = -2;
    staleHint_ = false;
    dirty(0);
  }

  // A text that does not go on from the last: everything is read again.
  void reset() {
    known_.clear();
    ticks_.clear();
    ticksTo_ = 0;
    parentheses_ = false;
    partners_.clear();
    open_.clear();
    parenthesesTo_ = 0;
    runs_.clear();
    runShown_.clear();
    runMarks_.clear();
    clearState();
    findBackticks();
  }

  // Reads the same text again from its beginning, with what is known of its links.
  void restart() { clearState(); }

  // The runs of the whole text, as if it ended here: the syntax at the end is read as the end, the
  // runs are made, and the reading then goes back to where it stopped.
  void showWhole() {
    const qsizetype stoppedAt = at_;
    const qsizetype logged = logSize();
    const size_t marks = logMarks_.size();
    // A run of backticks at the end that closes a span opened before the stop.
    qsizetype from = at_;
    if (ticksTo_ < n_) {
      const qsizetype n = n_ - ticksTo_;
      if (auto p = pendingTicks_.constFind(n); p != pendingTicks_.cend() && p.value() + n <= ticksTo_ && inReach(p.value(), ticksTo_))
        from = p.value();
    }
    if (from < at_) goBack(from, true);
    const qsizetype resumed = at_;
    ending_ = true;
    scan(true);
    ending_ = false;
    if (heldWrongLink()) {
      scan(false);
      showWhole();
      return;
    }
    makeRuns();
    if (resumed == stoppedAt) {
      undoTo(logged);
      logMarks_.resize(std::min(logMarks_.size(), marks));
      at_ = stoppedAt;
    } else {
      // The end read a span from before the stop: the text is read again to the stop, as before.
      goBack(resumed, false);
      scan(false);
    }
  }

  // Whether a bracket was read as a link that did not become one after all (it should not happen);
  // everything is then read again from the beginning.
  bool heldWrongLink() {
    if (linking_ == 0 && !staleHint_) return false;
    known_.clear();
    clearState();
    return true;
  }

  // --- The runs ----------------------------------------------------------------------------------

  void dirty(qsizetype at) { dirty_ = std::min(dirty_, at); }

  // Turns the text and its marks into runs, from the last mark of the runs before the first change.
  void makeRuns() {
    // Where to begin: the last mark before the first position that changed since the runs were made
    // (the end read and taken back last time counts as a change too).
    const qsizetype changed = std::min(dirty_, shownEnd_);
    while (!runMarks_.empty() && runMarks_.back().at > changed) runMarks_.pop_back();
    RunMark m;
    if (!runMarks_.empty()) m = runMarks_.back();
    // The runs from the one under way at the mark are made again: that one's text so far is taken
    // over (a run may be as long as the text), the rest of the old runs kept to find what changed.
    QString text;
    QList<InlineRun> old;
    if (m.runs < runs_.size()) {
      text = std::move(runs_[m.runs].text);
      old << runs_[m.runs];
      old.first().text = text.sliced(m.text);
      text.truncate(m.text);
      for (qsizetype i = m.runs + 1; i < runs_.size(); ++i) old << std::move(runs_[i]);
    }
    runs_.resize(m.runs);
    runShown_.resize(size_t(m.runs));

    std::array<int, kMarks> depth = m.depth;
    qsizetype link = m.link;
    qsizetype address = m.address;
    qsizetype linkEnd = m.linkEnd;
    qsizetype from = m.from;
    qsizetype shown = m.shown;
    InlineRun style = m.style;
    qsizetype runStart = shown - text.size();
    const auto flush = [&](qsizetype to) {
      if (to > from && depth[hidden] == 0) {
        text += QStringView(s_).sliced(from, to - from);
        shown += to - from;
      }
      from = to;
    };
    const auto emit = [&] {
      runStart += text.size();
      runShown_.push_back(runStart - text.size());
      style.text = std::move(text);
      runs_ << style;
      style.text.clear();
      text = QString();
    };
    const auto restyle = [&] {
      InlineRun now;
      now.code = depth[code] > 0;
      now.strong = depth[strong] > 0 && !now.code;
      now.emphasis = depth[emphasis] > 0 && !now.code;
      now.strikethrough = depth[strike] > 0;
      if (address >= 0) now.link = links_[size_t(address)].address;
      if (now.strong == style.strong && now.emphasis == style.emphasis && now.code == style.code &&
          now.strikethrough == style.strikethrough && now.link == style.link)
        return;
      if (!text.isEmpty()) emit();
      style = now;
    };
    qsizetype nextMark = runMarks_.empty() ? 0 : runMarks_.back().at + kRunMarkSpacing;
    const qsizetype begin = m.at;
    for (qsizetype at = begin; at <= n_; ++at) {
      if (at >= nextMark && at < n_) {
        flush(at);
        runMarks_.push_back(RunMark{at, runs_.size(), text.size(), from, shown, depth, link, address, linkEnd, style});
        nextMark = at + kRunMarkSpacing;
      }
      const Marks& mk = marks_[size_t(at)];
      const bool linkChanges = at == linkEnd || (link < qsizetype(links_.size()) && links_[size_t(link)].from == at);
      if (!linkChanges && (mk[0] | mk[1] | mk[2] | mk[3] | mk[4]) == 0) continue;
      step();
      flush(at);
      for (int k = 0; k < kMarks; ++k) depth[size_t(k)] += mk[size_t(k)];
      if (at == linkEnd) {
        address = -1;
        linkEnd = -1;
      }
      if (link < qsizetype(links_.size()) && links_[size_t(link)].from == at) {
        address = link;
        linkEnd = links_[size_t(link)].to;
        ++link;
      }
      restyle();
    }
    read_ += n_ + 1 - begin;
    flush(n_);
    if (!text.isEmpty()) emit();
    shownEnd_ = n_;
    dirty_ = n_ + 1;
    // The first character whose text or style differs from the runs before.
    // The first character whose text or style differs from the runs before (the run under way at
    // the mark is the same up to it).
    changedFrom_ = m.shown;
    for (qsizetype i = m.runs, j = 0; i < runs_.size() && j < old.size(); ++i, ++j) {
      const InlineRun& a = runs_[i];
      const InlineRun& b = old[j];
      const bool sameStyle = a.strong == b.strong && a.emphasis == b.emphasis && a.code == b.code &&
                             a.strikethrough == b.strikethrough && a.link == b.link;
      if (!sameStyle) {
        if (j == 0) changedFrom_ = m.shown - m.text;
        break;
      }
      const QStringView x = j == 0 ? QStringView(a.text).sliced(std::min(m.text, a.text.size())) : QStringView(a.text);
      const QStringView y = b.text;
      qsizetype k = 0;
      const qsizetype n = std::min(x.size(), y.size());
      while (k < n && x[k] == y[k]) ++k;
      changedFrom_ += k;
      if (k < x.size() || k < y.size()) break;
    }
  }

  qsizetype* steps_;
  qsizetype read_ = 0;
  QString s_;
  qsizetype n_ = 0;
  qsizetype at_ = 0;  // where the scan goes on
  qsizetype nextTrim_ = kLogReach;
  bool ending_ = false;  // reading the end of a text that may still grow, to be taken back

  // What grows with the text is kept in pieces that stay where they are: a container laid out in one
  // piece would be copied whole each time it doubled, all of them in the same step, which holds up
  // that step as much as the text is long.
  std::deque<Marks> marks_;  // per position: the spans that begin (+1) or end (-1) there
  std::deque<Delimiter> delimiters_;
  qsizetype lastDelimiter_ = -1;
  std::deque<Bracket> brackets_;
  qsizetype linking_ = 0;  // brackets open that are known to become links
  std::vector<Link> links_;
  Floors floors_ = [] {
    Floors f;
    f.fill(-1);
    return f;
  }();
  QHash<qsizetype, qsizetype> pendingTicks_;  // per length, the opener with no closer yet
  std::vector<qsizetype> pendingAutolinks_;   // "<" with no ">" yet that may still become links
  QHash<qsizetype, qsizetype> pendingParenLinks_;  // "](" whose ")" has not come yet, and its "["
  QHash<qsizetype, qsizetype> known_;  // where a bracket became a link: the bracket and its "]"
  bool staleHint_ = false;

  QHash<qsizetype, Ticks> ticks_;
  qsizetype ticksTo_ = 0;  // where a run still to be recorded may begin
  bool parentheses_ = false;
  QHash<qsizetype, qsizetype> partners_;
  std::vector<qsizetype> open_;
  qsizetype parenthesesTo_ = 0;
  qsizetype greater_ = -2;  // the next ">" found, -1 for none, -2 not looked for
  qsizetype space_ = -2;    // the next space found, the same way

  std::vector<Change> log_;
  qsizetype logBase_ = 0;  // changes dropped from the log's beginning
  std::vector<LogMark> logMarks_;
  Kept<Bracket> removedBrackets_;
  Kept<Link> removedLinks_;
  Kept<std::vector<qsizetype>> clearedAutolinks_;

  QList<InlineRun> runs_;
  std::deque<qsizetype> runShown_;
  std::vector<RunMark> runMarks_;
  qsizetype dirty_ = 0;
  qsizetype shownEnd_ = 0;
  qsizetype changedFrom_ = 0;
};

InlineReading::InlineReading() : InlineReading(nullptr) {}
InlineReading::InlineReading(qsizetype* steps) : reader_(std::make_unique<Reader>(steps)) {}
InlineReading::~InlineReading() = default;
InlineReading::InlineReading(InlineReading&&) noexcept = default;
InlineReading& InlineReading::operator=(InlineReading&&) noexcept = default;
void InlineReading::read(const QString& text) { reader_->read(text); }
const QList<InlineRun>& InlineReading::runs() const { return reader_->runs(); }
qsizetype InlineReading::runStart(qsizetype run) const { return reader_->runStart(run); }
qsizetype InlineReading::runAt(qsizetype at) const { return reader_->runAt(at); }
qsizetype InlineReading::changedFrom() const { return reader_->changedFrom(); }
qsizetype InlineReading::charactersRead() const { return reader_->charactersRead(); }
const QString& InlineReading::text() const { return reader_->text(); }

QList<InlineRun> inlineRuns(const QString& text, qsizetype* steps) {
  if (steps) *steps = 0;
  InlineReading::Reader reader(steps);
  reader.readWhole(text);
  return reader.runs();
}

}  // namespace MarkdownRenderer
