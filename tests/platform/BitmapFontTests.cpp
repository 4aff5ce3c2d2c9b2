// Terminals' bitmap fonts read from the X font files, and terminal pictures drawn in them read
// back off their cells.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <random>
#include <ranges>

#include "platform/files/BitmapFont.h"
#include "platform/files/TextRecognition.h"

namespace {
const BitmapFont* installedFont(const QList<BitmapFont>& fonts, const QString& name) {
  for (const BitmapFont& font : fonts)
    if (font.name == name) return &font;
  return nullptr;
}

// Each character's pixels, the other way round from the font's own table.
QHash<QChar, QByteArray> pixelsByCharacter(const BitmapFont& font) {
  QHash<QChar, QByteArray> out;
  for (auto it = font.characters.cbegin(); it != font.characters.cend(); ++it)
    for (const QString& c : it.value())
      if (c.size() == 1) out.insert(c[0], it.key());
  return out;
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// xterm's default font and its bold, as the X folders hold them (the test dependencies install them).
TEST(BitmapFont, ReadsXtermsFontFromItsCompressedFile) {
  const QList<BitmapFont> six = BitmapFont::installed(6);
  const BitmapFont* fixed = installedFont(six, QStringLiteral("6x13"));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->width, 6);
  EXPECT_EQ(fixed->height(), 13);
  ASSERT_NE(installedFont(six, QStringLiteral("6x13B")), nullptr);
  const QHash<QChar, QByteArray> drawn = pixelsByCharacter(*fixed);
  // Every printable ASCII character, each its own pixels; an A's pixels read first as the Latin A.
  for (char16_t c = u'!'; c <= u'~'; ++c) {
    ASSERT_TRUE(drawn.contains(QChar(c))) << char(c);
    EXPECT_EQ(fixed->characters.value(drawn[QChar(c)]).front(), QString(QChar(c))) << char(c);
  }
  // The ampersand reaches across the cell, from its leftmost columns to its right.
  const QByteArray amp = drawn[u'&'];
  int left = 6, right = -1;
  for (int i = 0; i < amp.size(); ++i)
    if (amp[i]) {
      left = std::min(left, i % 6);
      right = std::max(right, i % 6);
    }
  EXPECT_LE(left, 1);
  EXPECT_GE(right, 4);
  EXPECT_TRUE(BitmapFont::installed(3).isEmpty());
}

// Files cut short or damaged anywhere are refused or read within their bounds, never beyond: a
// table's offsets and counts then point anywhere.
TEST(BitmapFont, DamagedFilesAreRefusedNotReadBeyond) {
  QString path;
  for (const char* folder : {"/usr/share/fonts/X11/misc", "/usr/share/X11/fonts/misc"}) {
    const QString candidate = QString::fromLatin1(folder) + QStringLiteral("/6x13.pcf.gz");
    if (QFile::exists(candidate)) path = candidate;
  }
  ASSERT_FALSE(path.isEmpty());
  const QByteArray compressed = fileBytes(path);
  QProcess gunzip;
  gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
  ASSERT_TRUE(gunzip.waitForFinished(10000));
  const QByteArray plain = gunzip.readAllStandardOutput();
  ASSERT_GT(plain.size(), 1000);
  // Compressed or not, the same font.
  const BitmapFont fromPlain = BitmapFont::read(plain, QStringLiteral("6x13"));
  ASSERT_FALSE(fromPlain.isNull());
  EXPECT_EQ(fromPlain.characters, BitmapFont::read(compressed, QStringLiteral("6x13")).characters);
  EXPECT_TRUE(BitmapFont::read(QByteArray(), QStringLiteral("x")).isNull());
  EXPECT_TRUE(BitmapFont::read(QByteArray("\x01" "fcp", 4), QStringLiteral("x")).isNull());
  EXPECT_TRUE(BitmapFont::read(compressed.left(compressed.size() / 2), QStringLiteral("x")).isNull());
  // Cut short, a file is refused, or read as the same font where only what is not read was cut.
  for (qsizetype cut = 0; cut < plain.size(); cut += 997) {
    const BitmapFont font = BitmapFont::read(plain.left(cut), QStringLiteral("x"));
    EXPECT_TRUE(font.isNull() || font.characters == fromPlain.characters) << cut;
  }
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    QByteArray damaged = plain;
    // Half the damage falls in the tables of contents and the tables' heads, where it misleads most.
    const qsizetype at = round % 2 ? qsizetype(random() % 200) : qsizetype(random() % unsigned(plain.size() - 4));
    for (int k = 0; k < 4; ++k) damaged[at + k] = char(random());
    const BitmapFont font = BitmapFont::read(damaged, QStringLiteral("x"));
    EXPECT_TRUE(font.isNull() || (font.width > 0 && font.height() > 0)) << at;
  }
}

// Terminal pictures no fixture holds, made from a seed: lines of values, paths, addresses, URLs
// with "&" and ";", quotes and brackets, and characters drawn at random from all of printable
// ASCII, with single and double spaces, drawn cell by cell in xterm's bitmap fonts (some words
// bold) in dark on light, light on dark and coloured, with the text anywhere in the picture, some
// beside a window's edge and a scroll bar's. Every
// line comes out exactly (31 of 96 did before the cells were read off the font's own pixels).
// BREVANE_SHOW_READING prints what was read.
TEST(BitmapFont, GeneratedTerminalLinesReadExactly) {
  std::mt19937 random(20261218);
  const auto pick = [&](int below) { return int(random() % unsigned(below)); };
  const auto digits = [&](int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += QChar(u'0' + pick(10));
    return out;
  };
  const auto hex = [&](int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += QChar(u"0123456789abcdef"[pick(16)]);
    return out;
  };
  const QStringList words{QStringLiteral("ssh"), QStringLiteral("deploy"), QStringLiteral("Illegal"), QStringLiteral("OK"),
                          QStringLiteral("lll1"), QStringLiteral("O0o"), QStringLiteral("rn"), QStringLiteral("Zone"),
                          QStringLiteral("sum"), QStringLiteral("WINTER25"), QStringLiteral("key_id"), QStringLiteral("~/src")};
  const auto token = [&]() -> QString {
    switch (pick(10)) {
      case 0: return QStringLiteral("%1:%2:%3").arg(digits(2), digits(2), digits(2));
      case 1: return QStringLiteral("%1.%2.%3.%4:%5").arg(pick(256)).arg(pick(256)).arg(pick(256)).arg(pick(256)).arg(digits(4));
      case 2: return QStringLiteral("https://x.example/a?b=%1&c=%2;d=%3").arg(digits(2), hex(3), words[pick(12)]);
      case 3: return QStringLiteral("~/%1/%2_%3.log").arg(words[pick(12)], hex(2), digits(3));
      case 4: return QStringLiteral("%1% $%2.%3 EUR;").arg(digits(2), digits(3), digits(2));
      case 5: return QStringLiteral("fe80::%1:%2").arg(hex(4), hex(3));
      case 6: return QStringLiteral("'%1' \"%2\" [%3] {%4} (%5) <%6>").arg(words[pick(12)], hex(3), digits(2), words[pick(12)], hex(2), digits(1));
      case 7: {
        QString any;
        for (int i = 0, n = 3 + pick(12); i < n; ++i) any += QChar(char16_t(u'!' + pick(94)));
        return any;
      }
      default: return words[pick(int(words.size()))];
    }
  };
  struct Look {
    QColor ink, paper;
  };
  const QList<Look> looks{{Qt::black, Qt::white}, {Qt::white, Qt::black}, {QColor(0, 205, 0), Qt::black},
                          {QColor(229, 229, 229), QColor(0, 0, 139)}, {QColor(40, 40, 40), QColor(255, 255, 221)}};
  int exact = 0, lines = 0;
  for (const QString& name : {QStringLiteral("6x13"), QStringLiteral("9x15"), QStringLiteral("7x13"), QStringLiteral("8x13"),
                             QStringLiteral("10x20"), QStringLiteral("6x10")}) {
    const int width = name.section(u'x', 0, 0).toInt();
    const QList<BitmapFont> fonts = BitmapFont::installed(width);
    const BitmapFont* font = installedFont(fonts, name);
    ASSERT_NE(font, nullptr) << name.toStdString();
    const BitmapFont* bold = installedFont(fonts, name + u'B');
    const QHash<QChar, QByteArray> regular = pixelsByCharacter(*font);
    const QHash<QChar, QByteArray> heavy = bold ? pixelsByCharacter(*bold) : regular;
    for (int picture = 0; picture < 2; ++picture) {
      QStringList shown;
      QList<QList<bool>> boldCells;
      for (int i = 0; i < 8; ++i) {
        QString line;
        QList<bool> boldLine;
        while (line.size() < 24 + pick(30)) {
          if (!line.isEmpty()) {
            line += pick(6) == 0 ? QStringLiteral("  ") : QStringLiteral(" ");
            while (boldLine.size() < line.size()) boldLine << false;
          }
          const QString t = token();
          const bool heavyWord = bold && pick(5) == 0;
          line += t;
          for (qsizetype k = 0; k < t.size(); ++k) boldLine << heavyWord;
        }
        shown << line;
        boldCells << boldLine;
      }
      const Look look = looks[pick(int(looks.size()))];
      // Some terminals leave a row or two between lines.
      const int margin = 2 + pick(12), across = int(std::ranges::max(shown, {}, &QString::size).size());
      const int step = font->height() + pick(3);
      QImage image(2 * margin + across * width + pick(40), 2 * margin + 8 * step, QImage::Format_RGB32);
      image.fill(look.paper);
      for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype k = 0; k < shown[i].size(); ++k) {
          if (shown[i][k] == u' ') continue;
          const QByteArray pixels = (boldCells[i][k] ? heavy : regular).value(shown[i][k]);
          ASSERT_FALSE(pixels.isEmpty()) << shown[i].toStdString();
          for (int y = 0; y < font->height(); ++y)
            for (int x = 0; x < width; ++x)
              if (pixels[y * width + x]) image.setPixelColor(margin + int(k) * width + x, margin + int(i) * step + y, look.ink);
        }
      // A region dragged loosely takes in the window's edge, and a scroll bar's beside the text.
      // Any of the columns of the cell before the text can hold it, which a vertical line of a rare
      // sign stands in.
      if (pick(3)) {
        const int edge = std::max(0, margin - 1 - pick(width));
        for (int y = 0; y < image.height(); ++y) image.setPixelColor(edge, y, look.ink);
        for (int y = 0; y < image.height(); ++y) image.setPixelColor(margin + across * width + 1 + pick(2), y, look.ink);
      }
      const QStringList read = TextRecognition::recognize(image).lines;
      if (qEnvironmentVariableIsSet("BREVANE_SHOW_READING"))
        std::printf("%s\n  %s\n", qPrintable(name), qPrintable(read.join(QStringLiteral("\n  "))));
      for (const QString& line : shown) {
        ++lines;
        exact += read.contains(line);
        if (!read.contains(line)) std::printf("  %s: \"%s\" not read exactly\n", qPrintable(name), qPrintable(line));
      }
    }
  }
  std::printf("generated terminal lines: %d of %d exact\n", exact, lines);
  EXPECT_EQ(exact, lines);
}

}  // namespace
