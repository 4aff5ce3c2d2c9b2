#include "ui/PathDisplay.h"

#include <QDir>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <cmath>

namespace PathDisplay {
namespace {
const QString kCloudDocs = QStringLiteral("com~apple~CloudDocs");

QString mobileDocuments() {
  static const QString value = home() + QStringLiteral("/Library/Mobile Documents");
  return value;
}

QStringList components(const QString& path) { return path.split(u'/', Qt::SkipEmptyParts); }

QString displayName(const QString& container) {
  if (container == kCloudDocs) return QStringLiteral("iCloud Drive");
  const QStringList parts = container.split(u'~', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return container;
  QString last = parts.last();
  if (!last.isEmpty()) last[0] = last[0].toUpper();
  return last;
}

// A text fits when the width is at least its measured width raised to the next whole point.
bool fits(const QString& text, double width, const QFontMetricsF& metrics) {
  return width >= std::ceil(metrics.horizontalAdvance(text));
}

QString joined(const QStringList& head, const QStringList& tail) {
  QStringList all = head;
  all << ellipsis;
  all += tail;
  return all.join(crumbSeparator);
}

// The first `count` user-perceived characters.
QString leadingCharacters(const QString& text, const QList<qsizetype>& boundaries, qsizetype count) {
  return text.left(boundaries.at(count));
}
}  // namespace

QString home() {
  static const QString value = [] {
    const QString root = qEnvironmentVariable("BREVANE_INDEX_ROOT");
    return root.isEmpty() ? QDir::homePath() : root;
  }();
  return value;
}

QString breadcrumb(const QString& path) {
  const QString mobile = mobileDocuments();
  if (path.startsWith(mobile)) {
    QStringList parts = components(path.mid(mobile.size()));
    if (parts.isEmpty()) return QStringLiteral("iCloud Drive");
    const QString container = parts.takeFirst();
    if (container != kCloudDocs && !parts.isEmpty() && parts.first() == u"Documents") parts.removeFirst();
    parts.prepend(displayName(container));
    return parts.join(crumbSeparator);
  }
  QString label;
  QString rest;
  const QString homePath = home();
  if (path.startsWith(homePath)) {
    label = QStringLiteral("Home");
    rest = path.mid(homePath.size());
  } else if (path.startsWith(QStringLiteral("/Applications"))) {
    label = QStringLiteral("Applications");
    rest = path.mid(13);
  } else if (path.startsWith(QStringLiteral("/Users/Shared"))) {
    label = QStringLiteral("Shared");
    rest = path.mid(13);
  } else if (path.startsWith(QStringLiteral("/Volumes/"))) {
    return components(path.mid(8)).join(crumbSeparator);
  } else {
    label = QStringLiteral("Computer");
    rest = path;
  }
  QStringList parts{label};
  parts += components(rest);
  return parts.join(crumbSeparator);
}

QString fitting(const QString& crumb, double width, const QFont& font) {
  const QStringList parts = crumb.split(crumbSeparator);
  if (parts.size() < 3) return crumb;
  const QFontMetricsF metrics(font);
  if (fits(crumb, width, metrics)) return crumb;

  QStringList head{parts.first()};
  QStringList tail;
  qsizetype boundary = parts.size();
  for (qsizetype i = parts.size() - 1; i >= 1; --i) {
    QStringList candidateTail = tail;
    candidateTail.prepend(parts.at(i));
    if (!fits(joined(head, candidateTail), width, metrics)) {
      boundary = i;
      break;
    }
    tail = candidateTail;
    if (i == 1) boundary = 0;
  }
  if (tail.isEmpty()) tail << parts.last();
  if (boundary > 1) {
    for (qsizetype i = 1; i < boundary; ++i) {
      QStringList candidateHead = head;
      candidateHead << parts.at(i);
      if (!fits(joined(candidateHead, tail), width, metrics)) break;
      head = candidateHead;
    }
  }
  return joined(head, tail);
}

QString fitting(const QString& line, const QString& folder, double width, const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString whole = line + lineSeparator + folder;
  if (fits(whole, width, metrics)) return whole;

  const QString fittedFolder = fitting(folder, width * 0.5, font);
  const double separatorWidth = std::ceil(metrics.horizontalAdvance(lineSeparator + fittedFolder));

  // Boundaries of user-perceived characters: entry k is where the first k characters end.
  QList<qsizetype> boundaries{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
  while (finder.toNextBoundary() != -1) boundaries << finder.position();
  if (boundaries.last() != line.size()) boundaries << line.size();
  const qsizetype count = boundaries.size() - 1;

  qsizetype low = 0, high = count;
  while (low < high) {
    const qsizetype mid = (low + high + 1) / 2;
    if (fits(leadingCharacters(line, boundaries, mid) + ellipsis, width - separatorWidth, metrics)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  QString kept = leadingCharacters(line, boundaries, low);
  qsizetype start = 0, end = kept.size();
  while (start < end && (kept[start] == u' ' || kept[start] == u'\t')) ++start;
  while (end > start && (kept[end - 1] == u' ' || kept[end - 1] == u'\t')) --end;
  kept = kept.mid(start, end - start);
  return kept + ellipsis + lineSeparator + fittedFolder;
}
}  // namespace PathDisplay
