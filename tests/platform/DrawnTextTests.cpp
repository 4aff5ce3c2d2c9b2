// Lines of an editor's proportional font read again by drawing what the recogniser read of them.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <random>

#include "platform/files/DrawnText.h"

namespace {
constexpr int kLinePitch = 17, kLeft = 4;

QFont editorFont() {
  // DejaVu Sans 10 pt (a test dependency) as a desktop at 96 dots an inch draws it, fully hinted.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(10);
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setStyleStrategy(QFont::NoSubpixelAntialias);
  return font;
}

// A picture of lines as an editor shows them, and each character's ink in it.
struct Page {
  QImage grey;
  QList<QList<QRect>> ink;  // a line's characters', empty for a space
};

Page drawLines(const QStringList& lines) {
  QImage picture(640, kLinePitch * int(lines.size()) + 8, QImage::Format_RGB32);
  picture.setDotsPerMeterX(3780);
  picture.setDotsPerMeterY(3780);
  picture.fill(Qt::white);
  QList<QList<qreal>> pens;
  {
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      QTextLayout layout(lines[i], editorFont(), &picture);
      layout.beginLayout();
      QTextLine line = layout.createLine();
      layout.endLayout();
      QList<qreal> at;
      for (int k = 0; k <= lines[i].size(); ++k) at << kLeft + line.cursorToX(k);
      pens << at;
      layout.draw(&painter, QPointF(kLeft, 4 + i * kLinePitch));
    }
  }
  Page page;
  page.grey = picture.convertToFormat(QImage::Format_Grayscale8);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QList<QRect> boxes;
    for (qsizetype k = 0; k < lines[i].size(); ++k) {
      QRect box;
      for (int y = 4 + int(i) * kLinePitch; y < 4 + int(i + 1) * kLinePitch; ++y)
        for (int x = int(pens[i][k]); x < int(pens[i][k + 1]); ++x)
          if (page.grey.constScanLine(y)[x] < 192) box |= QRect(x, y, 1, 1);
      boxes << (lines[i][k] == u' ' ? QRect() : box);
    }
    page.ink << boxes;
  }
  return page;
}

// What the recogniser read of a line: the reading, and each word's ink as the line's own
// characters at the same places stand.
DrawnText::Line readingOf(const QString& reading, const QList<int>& from, const QList<QRect>& ink) {
  DrawnText::Line line;
  line.text = reading;
  QRect word;
  for (qsizetype k = 0; k <= reading.size(); ++k) {
    if (k == reading.size() || reading[k] == u' ') {
      if (!word.isEmpty()) line.words << word;
      word = QRect();
      continue;
    }
    word |= ink[from[k]];
  }
  for (const QRect& w : line.words) line.box |= w;
  return line;
}

// Lines of the values people copy off a screen, built from random parts.
QStringList generatedLines(std::mt19937& random, int count) {
  const auto pick = [&](const QStringList& from) { return from[int(random() % from.size())]; };
  const auto hex = [&](int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += QStringLiteral("0123456789abcdef")[int(random() % 16)];
    return out;
  };
  const auto number = [&](int most) { return QString::number(random() % most); };
  QStringList lines;
  while (lines.size() < count) {
    switch (random() % 8) {
      case 0: lines << QStringLiteral("commit %1 %2 %3").arg(hex(7), pick({"fix", "add", "drop"}), pick({"queue_worker.go", "api_server.py", "test_data.json"})); break;
      case 1: lines << QStringLiteral("ping %1.%2.%3.%4 time=%5 ms").arg(number(256), number(256), number(256), number(256), number(900)); break;
      case 2: lines << QStringLiteral("https://%1.example.org/%2?id=%3&lang=%4;v=%5").arg(pick({"docs", "shop", "api"}), pick({"guide", "cart", "items"}), number(9999), pick({"nl", "en", "fi"}), number(9)); break;
      case 3: lines << QStringLiteral("ls -la ~/%1/%2_%3/ | wc -l").arg(pick({"src", "Pictures", "code"}), pick({"my", "old", "new"}), pick({"project", "files", "holiday"})); break;
      // Tails that reach under a gap (a J's hook, a y's).
      case 5: lines << QStringLiteral("%1 JPY %2; %3 Jy %4").arg(pick({"pay", "water", "tax"}), number(9999), pick({"key", "copy", "gray"}), number(99)); break;
      case 4: lines << QStringLiteral("EUR %1.%2 paid %3% of total; due %4:%5").arg(number(9999), number(90) + "0", number(100), number(24), number(50) + "0"); break;
      // A word of forty characters, and runs of characters alike.
      case 6: lines << QStringLiteral("sha1 %1").arg(hex(40)); break;
      case 7: lines << QStringLiteral("mask 0x%1_%2 & 0x%3 == %4::/64").arg(pick({"ffff", "0000", "00ff"}), pick({"ff00", "0000", "ffff"}), pick({"00ff", "ffff"}), pick({"fe80", "ffff"})); break;
      default: lines << QStringLiteral("%1@mail.example.%2 at %3:%4").arg(pick({"sam.lee", "mary.o_neil", "ari"}), pick({"de", "com", "io"}), number(24), number(60)); break;
    }
  }
  return lines;
}

// Readings the recogniser gives of such lines: one or two characters taken for others they look
// like, an underscore taken for a gap, a gap read twice or not at all (two words run together), a
// mark read where there is none, a character left out, one of two characters alike read once.
QString misread(const QString& line, std::mt19937& random, QList<int>& from) {
  static const QList<std::pair<QChar, QString>> lookAlikes = {
      {u'l', QStringLiteral("I1|")}, {u'1', QStringLiteral("lI")}, {u'0', QStringLiteral("O")}, {u'o', QStringLiteral("0")},
      {u'e', QStringLiteral("c")},   {u'c', QStringLiteral("e")},  {u'5', QStringLiteral("S")}, {u'f', QStringLiteral("F")},
      {u'&', QStringLiteral("8")},   {u';', QStringLiteral(",:")}, {u'_', QStringLiteral(" ")}, {u'.', QStringLiteral(",")},
      {u'=', QStringLiteral("-")},   {u'%', QStringLiteral("8")},  {u'i', QStringLiteral("l")}};
  QString out = line;
  from.clear();
  for (int k = 0; k < line.size(); ++k) from << k;
  const int edits = 1 + int(random() % 2);
  for (int e = 0; e < edits; ++e) {
    QList<int> at;
    // The first character too (an "l" read as "I" starts "Is -la"), but nothing is added before it.
    for (int k = 0; k + 1 < out.size(); ++k)
      if (std::any_of(lookAlikes.cbegin(), lookAlikes.cend(), [&](const auto& l) { return l.first == out[k]; }) || out[k] == u' ') at << k;
    if (at.isEmpty()) break;
    const int k = at[int(random() % at.size())];
    if (k > 0 && random() % 4 == 0) {  // a mark read where there is none
      out.insert(k, QStringLiteral(";,.:'")[int(random() % 5)]);
      from.insert(k, from[k]);
      continue;
    }
    if (k > 0 && out[k] != u' ' && random() % 5 == 0) {  // a character left out
      out.remove(k, 1);
      from.remove(k);
      continue;
    }
    if (out[k] == out[k + 1] && out[k] != u' ') {  // two alike read once
      out.remove(k, 1);
      from.remove(k);
      continue;
    }
    if (out[k] == u' ' && random() % 3 == 0) {  // a gap left out, two words run together
      out.remove(k, 1);
      from.remove(k);
      continue;
    }
    if (out[k] == u' ') {  // a gap read twice
      out.insert(k, u' ');
      from.insert(k, from[k]);
      continue;
    }
    const QString& to = std::find_if(lookAlikes.cbegin(), lookAlikes.cend(), [&](const auto& l) { return l.first == out[k]; })->second;
    out[k] = to[int(random() % to.size())];
  }
  return out;
}

// Generated lines drawn as an editor draws them, each misread once or twice where characters look
// alike, come back as drawn; lines read right stay as they are; and no line costs more drawings
// than a bounded number for each of its characters, whatever it holds.
TEST(DrawnText, MisreadingsOfAnEditorsLinesComeBackAsDrawn) {
  std::mt19937 random(20261218);
  const QStringList lines = generatedLines(random, 48);
  const Page page = drawLines(lines);
  QList<DrawnText::Line> read;
  QStringList readings;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QList<int> from;
    // Every third line is read right.
    const QString reading = i % 3 == 0 ? lines[i] : misread(lines[i], random, from);
    if (i % 3 == 0)
      for (int k = 0; k < lines[i].size(); ++k) from << k;
    read << readingOf(reading, from, page.ink[i]);
    readings << reading;
  }
  qint64 work = 0;
  const QList<DrawnText::Reading> again = DrawnText::read(page.grey, 255, 0, read, &work);
  ASSERT_EQ(again.size(), lines.size());
  int mended = 0, misreadings = 0, kept = 0, right = 0;
  qsizetype characters = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    characters += readings[i].size();
    const QString result = again[i].text.isEmpty() ? readings[i] : again[i].text;
    if (readings[i] == lines[i]) {
      ++right;
      if (result == lines[i]) ++kept;
      else ADD_FAILURE() << lines[i].toStdString() << " became " << result.toStdString();
      continue;
    }
    ++misreadings;
    if (result == lines[i]) ++mended;
    else std::cout << "  " << readings[i].toStdString() << " -> " << result.toStdString() << " (drawn " << lines[i].toStdString() << ")\n";
  }
  std::cout << mended << " of " << misreadings << " misread lines mended, " << kept << " of " << right << " kept; "
            << work << " drawings for " << characters << " characters\n";
  EXPECT_EQ(kept, right);
  EXPECT_GE(mended, misreadings - 1);
  EXPECT_LE(work, 150 * characters);
}

// A look-alike the recogniser misreads the same way wherever it stands (every "l" of a picture
// read "I", as in "Is -Ia"): the places agree with each other, pixel for pixel, and a character
// the picture shows so alike everywhere was kept as read, as a desktop's own drawing of it
// would be. The picture shows Qt's drawing of another character there, and the lines come back
// as drawn.
TEST(DrawnText, ALookAlikeMisreadEverywhereComesBackAsDrawn) {
  std::mt19937 random(20261220);
  const QStringList lines = generatedLines(random, 24);
  const Page page = drawLines(lines);
  QList<DrawnText::Line> read;
  int misread = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QList<int> from;
    for (int k = 0; k < lines[i].size(); ++k) from << k;
    QString reading = lines[i];
    reading.replace(u'l', u'I');
    misread += reading != lines[i];
    read << readingOf(reading, from, page.ink[i]);
  }
  const QList<DrawnText::Reading> again = DrawnText::read(page.grey, 255, 0, read);
  ASSERT_EQ(again.size(), lines.size());
  ASSERT_GE(misread, 6);
  for (qsizetype i = 0; i < lines.size(); ++i)
    EXPECT_EQ((again[i].text.isEmpty() ? read[i].text : again[i].text).toStdString(), lines[i].toStdString());
}

// A picture drawn at another measure than any face draws (here smoothly narrowed) is left as the
// recogniser read it: there a character's drawing fits another's by chance about as closely as
// its own.
TEST(DrawnText, APictureDrawnAtAnotherMeasureIsLeftAsRead) {
  std::mt19937 random(7);
  const QStringList lines = generatedLines(random, 12);
  const Page page = drawLines(lines);
  Page narrower;
  narrower.grey = page.grey.scaled(page.grey.width() * 44 / 45, page.grey.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QList<DrawnText::Line> read;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QList<QRect> ink;
    for (const QRect& box : page.ink[i])
      ink << (box.isEmpty() ? box : QRect(QPoint(box.left() * 44 / 45, box.top()), QPoint(box.right() * 44 / 45, box.bottom())));
    QList<int> from;
    for (int k = 0; k < lines[i].size(); ++k) from << k;
    read << readingOf(lines[i], from, ink);
  }
  for (const DrawnText::Reading& reading : DrawnText::read(narrower.grey, 255, 0, read)) EXPECT_TRUE(reading.text.isEmpty()) << reading.text.toStdString();
}
}  // namespace
