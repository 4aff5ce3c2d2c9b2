#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "platform/files/TextRecognition.h"
#include "ui/ScreenNotice.h"

namespace {
QWidget* noticeWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == u"Brevane Notice" && w->isVisible()) return w;
  return nullptr;
}
}  // namespace

// Whatever the sentence, the notice shows all of it, read back from its own painting: on one line
// where the screen has room, wrapped at words where it has not, and always inside the screen.
TEST(ScreenNotice, ShowsTheWholeSentenceInsideTheScreen) {
  const QString sentences[] = {
      QStringLiteral("Copied 15 characters from the screen to the clipboard"),
      QStringLiteral("No text was found in that region"),
      QStringLiteral("The text could not be read: the recogniser stopped before the end of the picture because "
                     "it ran out of memory while reading the third of several long columns of small print"),
  };
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QString& sentence : sentences) {
    SCOPED_TRACE(sentence.toStdString());
    ScreenNotice::show(sentence);
    QWidget* notice = noticeWindow();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(screen.contains(notice->frameGeometry()));
    QImage picture(notice->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    {
      QPainter painter(&picture);
      painter.drawPixmap(0, 0, notice->grab());
    }
    const TextRecognition::Outcome read = TextRecognition::recognize(picture);
    EXPECT_EQ(read.lines.join(u' ').toStdString(), sentence.toStdString());
    EXPECT_EQ(ScreenNotice::shown(), sentence);
  }
  noticeWindow()->hide();
}
