// Text recognition of terminal text, from real screenshots of xterm taken on a private X server
// and cropped as a dragged region hands them over: the default bitmap font, the same in reverse
// video and DejaVu Sans Mono from 7 to 11 points, each with the caret (a filled block) on the
// line below the text.
#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include "platform/files/TextRecognition.h"
#include "support/TestPrograms.h"

namespace {
const QStringList kTerminalLines{
    QStringLiteral("Invoice 2026-117 total 42.50"),
    QStringLiteral("Price 19.99 and 7.5 percent"),
    QStringLiteral("Total 1,250.75 EUR, ref 3.14"),
    QStringLiteral("Host 192.168.1.20 port 8080"),
    QStringLiteral("Version 6.4.2 built 2026-12-16"),
    QStringLiteral("The backup finished without errors."),
    QStringLiteral("Please review the attached notes before Friday."),
};

// Every line as the terminal shows it, numbers with their points, and nothing for the caret.
TEST(TextRecognition, ReadsTerminalScreenshotsExactly) {
  const struct {
    const char* picture;
    QStringList lines;
  } cases[] = {
      {"xterm-fixed.png", kTerminalLines},
      {"xterm-fixed-reverse.png", kTerminalLines},
      {"xterm-fixed-one-line.png", {QStringLiteral("Host 192.168.1.20 port 8080")}},
      {"xterm-dejavu-sans-mono-7pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-8pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-9pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-10pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-11pt.png", kTerminalLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    const QImage picture(QStringLiteral(BREVANE_TEST_FIXTURES "/terminal-text/") + QString::fromLatin1(c.picture));
    ASSERT_FALSE(picture.isNull());
    const TextRecognition::Outcome read = TextRecognition::recognize(picture);
    EXPECT_EQ(read.error, QString());
    EXPECT_EQ(read.lines, c.lines);
  }
}
}  // namespace
