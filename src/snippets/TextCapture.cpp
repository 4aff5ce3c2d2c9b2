#include "snippets/TextCapture.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QThreadPool>
#include <QUuid>

#include "foundation/MainThread.h"
#include "foundation/RegularFile.h"
#include "foundation/Testing.h"
#include "platform/files/TextRecognition.h"
#include "platform/x11/ScreenRegionCapture.h"
#include "ui/ScreenNotice.h"

namespace TextCapture {
namespace {
const QStringList& keywords() {
  static const QStringList words{QStringLiteral("capture"),         QStringLiteral("screenshot"),
                                 QStringLiteral("ocr"),             QStringLiteral("text from screen"),
                                 QStringLiteral("screen text"),     QStringLiteral("grab text")};
  return words;
}

// Where one capture keeps its picture while the text is read.
QString temporaryFile() {
  return QDir::tempPath() + QStringLiteral("/brevane-capture-") +
         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
}
}  // namespace

bool readsScreenWithoutAsking() { return ScreenRegionCapture::readsWithoutAsking(); }

QList<SearchResult> results(const QString& query) {
  const QString lower = query.toLower();
  const bool matches = std::any_of(keywords().begin(), keywords().end(), [&](const QString& word) {
    return word.startsWith(lower) || lower.startsWith(word);
  });
  if (!matches) return {};
  SearchResult row;
  row.id = QStringLiteral("capture:screen");
  row.title = QStringLiteral("Capture Text From Screen");
  row.subtitle = readsScreenWithoutAsking()
                     ? QStringLiteral("Drag out a region and its text goes to the clipboard")
                     : QStringLiteral("Drag out a region. The desktop will ask to share the screen the first time.");
  row.kind = ResultKind::hint;
  row.score = 0;
  return {row};
}

void captureRegion(std::function<void(const Outcome&)> completion) {
  const auto deliver = [completion](const Outcome& outcome) { runOnMain([completion, outcome] { completion(outcome); }); };
  if (Testing::controlEnabled()) {
    // The screen is one of the outward effects the test channel never touches.
    completion({Outcome::Kind::failed, QStringLiteral("The screen is never captured under the test control channel.")});
    return;
  }
  if (Testing::isHeadless()) {
    completion({Outcome::Kind::failed, QStringLiteral("No display was found to capture.")});
    return;
  }
  ScreenRegionCapture::capture([deliver, completion](const ScreenRegionCapture::Result& result) {
    using Kind = ScreenRegionCapture::Result::Kind;
    if (result.kind == Kind::cancelled) {
      deliver({});
      return;
    }
    if (result.kind == Kind::failed) {
      deliver({Outcome::Kind::failed, result.message});
      return;
    }
    readRegion(result.image, completion);
  });
}

void readRegion(const QImage& region, std::function<void(const Outcome&)> completion) {
  // Reading takes seconds and no window of ours is shown by now: the screen says it is under way
  // until the outcome has been handed on, whose own sentence then takes its place.
  const QString reading = QString::fromUtf8(kReading);
  ScreenNotice::showUntilReplaced(reading);
  const auto deliver = [completion = std::move(completion), reading](const Outcome& outcome) {
    runOnMain([completion, outcome, reading] {
      completion(outcome);
      ScreenNotice::withdraw(reading);
    });
  };
  // The picture is read off the main thread, through a file of its own that goes with the capture.
  QThreadPool::globalInstance()->start([deliver, region] {
    const QString path = temporaryFile();
    if (!region.save(path, "PNG")) {
      QFile::remove(path);
      deliver({Outcome::Kind::failed, QStringLiteral("That image could not be opened.")});
      return;
    }
    const Outcome outcome = recognise(path);
    QFile::remove(path);
    deliver(outcome);
  });
}

Outcome recognise(const QString& path) {
  const std::optional<QImage> image = RegularFile::image(path, RegularFile::kMaxImageBytes);
  if (!image) return {Outcome::Kind::failed, QStringLiteral("That image could not be opened.")};
  const TextRecognition::Outcome read = TextRecognition::recognize(*image);
  if (!read.error.isEmpty()) return {Outcome::Kind::failed, QStringLiteral("The text could not be read: ") + read.error};
  if (read.lines.isEmpty()) return {Outcome::Kind::nothingFound, {}};
  return {Outcome::Kind::text, read.lines.join(u'\n')};
}

bool writeTestImage(const QString& text, const QString& path) {
  QImage image(900, 220, QImage::Format_RGB32);
  if (image.isNull()) return false;
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QFont font = QGuiApplication::font();
    font.setPixelSize(56);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The text's box starts 80 points above the bottom edge and grows upwards with its lines.
    const int height = QFontMetrics(font).height() * int(text.count(u'\n') + 1);
    painter.drawText(QRect(40, image.height() - 80 - height, image.width() - 40, height),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
  }
  return image.save(path, "PNG");
}
}  // namespace TextCapture
