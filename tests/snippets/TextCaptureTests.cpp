// Reading a captured region: the screen says it is reading from the moment the region is taken
// until the outcome has been handed on, whose own sentence then takes its place.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>

#include "snippets/TextCapture.h"
#include "support/WaitFor.h"
#include "ui/ScreenNotice.h"

namespace {
QImage regionWithText(const QString& text) {
  QImage image(420, 60, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(24);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(10, 10, 400, 40), Qt::AlignLeft | Qt::AlignVCenter, text);
  return image;
}

TEST(TextCapture, SaysItIsReadingUntilTheOutcomeIsHandedOn) {
  const QString reading = QString::fromUtf8(TextCapture::kReading);
  const struct {
    QImage region;
    const char* sentenceAfter;  // what the completion shows, if anything
    TextCapture::Outcome::Kind kind;
  } cases[] = {
      {regionWithText(QStringLiteral("Invoice 42")), "Copied 10 characters from the screen", TextCapture::Outcome::Kind::text},
      {regionWithText(QString()), nullptr, TextCapture::Outcome::Kind::nothingFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentenceAfter ? c.sentenceAfter : "nothing said after");
    std::optional<TextCapture::Outcome> outcome;
    QString shownAtCompletion;
    TextCapture::readRegion(c.region, [&](const TextCapture::Outcome& o) {
      shownAtCompletion = ScreenNotice::shown();
      if (c.sentenceAfter) ScreenNotice::show(QString::fromUtf8(c.sentenceAfter));
      outcome = o;
    });
    EXPECT_EQ(ScreenNotice::shown(), reading) << "nothing on the screen while the region is read";
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }, 60000));
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_EQ(shownAtCompletion, reading);
    // The outcome's sentence stays; with none, the reading notice goes.
    EXPECT_EQ(ScreenNotice::shown(), c.sentenceAfter ? QString::fromUtf8(c.sentenceAfter) : QString());
  }
}
}  // namespace
