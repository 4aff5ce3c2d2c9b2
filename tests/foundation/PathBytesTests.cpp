/*
 * Checks that a path of arbitrary bytes survives decoding to a QString and back, and that outside
 * text is put on one line by escaping its breaks.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "foundation/PathBytes.h"
#include "foundation/Text.h"

TEST(PathBytes, EveryNameComesBackAsItsOwnBytes) {
  struct Case {
    QByteArray native;
    const char* shown;  // UTF-8
  };
  // Each byte outside valid UTF-8 is shown as one U+FFFD of its own: the cut sequence e2 82 gives
  // two, the encoded surrogate ed b2 80 three.
  const Case cases[] = {
      {"/home/u/plain.txt", "/home/u/plain.txt"},
      {"/home/u/Caf\xc3\xa9 \xf0\x9f\x8d\xb0.txt", "/home/u/Caf\xc3\xa9 \xf0\x9f\x8d\xb0.txt"},
      {"/home/u/caf\xe9.txt", "/home/u/caf\xef\xbf\xbd.txt"},                      // Latin-1
      {"/x/\xff\xfe", "/x/\xef\xbf\xbd\xef\xbf\xbd"},                                // no UTF-8 at all
      {"/x/\xe2\x82", "/x/\xef\xbf\xbd\xef\xbf\xbd"},                                // cut short
      {"/x/\xed\xb2\x80", "/x/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                // an encoded surrogate
      {"/x/\xc0\xaf", "/x/\xef\xbf\xbd\xef\xbf\xbd"},                                // an overlong slash
      {"/x/\xf0\x9f\x8d\xb0\xe9", "/x/\xf0\x9f\x8d\xb0\xef\xbf\xbd"},               // a real pair, then a stray byte
  };
  for (const Case& c : cases) {
    const QString text = PathBytes::decode(c.native);
    EXPECT_EQ(PathBytes::native(text), c.native) << c.shown;
    EXPECT_EQ(PathBytes::display(text), QString::fromUtf8(c.shown)) << c.shown;
    EXPECT_EQ(PathBytes::holdsRawBytes(text), !QByteArrayView(c.native).isValidUtf8()) << c.shown;
    if (QByteArrayView(c.native).isValidUtf8()) { EXPECT_EQ(text, QFile::decodeName(c.native)); }
    EXPECT_EQ(QByteArray::fromPercentEncoding(PathBytes::fileAddress(text).mid(7)), c.native) << c.shown;
  }
}

TEST(TextOneLine, OutsideTextNeverStartsALineOfItsOwn) {
  // A break turns into its visible escape, so the four characters a, CR, LF, b become six. A tab
  // starts no new line and stays.
  const std::pair<QString, QString> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"two\nlines.txt", "two\\nlines.txt"},
      {"a\r\nb", "a\\r\\nb"},
      {QString::fromUtf8("x\u2028y\u2029z\u0085w"), "x\\u2028y\\u2029z\\u0085w"},
      {"tab\tstays", "tab\tstays"},
      {"\v\f", "\\v\\f"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Text::oneLine(in), out) << in.toStdString();
}
