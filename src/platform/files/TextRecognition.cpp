#include "platform/files/TextRecognition.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QPainter>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/files/TextPicture.h"

namespace TextRecognition {
namespace {
std::mutex engineLock;

// What a screen shows per inch; a picture enlarged f times has f times as many.
constexpr int kScreenResolution = 96;

// The recogniser's parallel loops keep spare threads spinning while they wait for each other;
// on a busy machine one picture then takes many seconds of every core. Run from a background
// queue, one thread is both faster and kinder to the rest of the desktop. The loops name their
// own thread counts, so parallel regions are switched off as a whole (nothing else in the
// program uses them). Looked up at run time: the library brings its own threading runtime.
void useOneThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
  });
}

// Made once: loading the language data costs more than reading a picture.
tesseract::TessBaseAPI* engine(QString& error) {
  static std::unique_ptr<tesseract::TessBaseAPI> api;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto made = std::make_unique<tesseract::TessBaseAPI>();
    if (made->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
      made->SetPageSegMode(tesseract::PSM_AUTO);
      // Every character's other likely readings, which the picture's own glyphs choose among.
      made->SetVariable("lstm_choice_mode", "2");
      // Warnings about guessed resolutions would otherwise go to the terminal.
      made->SetVariable("debug_file", "/dev/null");
      api = std::move(made);
    }
  }
  if (!api) error = QStringLiteral("The English text-recognition data is not installed.");
  return api.get();
}

// What the recogniser read, character by character, with each one's other readings and its ink.
QList<TextPicture::Line> readLines(tesseract::TessBaseAPI& api, const TextPicture& picture) {
  QList<TextPicture::Line> lines;
  const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  it->Begin();
  do {
    if (it->Empty(tesseract::RIL_SYMBOL)) continue;
    if (lines.isEmpty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) lines.append(TextPicture::Line());
    if (lines.last().isEmpty() || it->IsAtBeginningOf(tesseract::RIL_WORD)) lines.last().append(TextPicture::Word());
    TextPicture::Glyph glyph;
    const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    glyph.text = QString::fromUtf8(text ? text.get() : "");
    glyph.confidence = it->Confidence(tesseract::RIL_SYMBOL);
    int left = 0, top = 0, right = 0, bottom = 0;
    if (it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom))
      glyph.box = picture.inkWithin(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    tesseract::ChoiceIterator choice(*it);
    do {
      if (const char* other = choice.GetUTF8Text()) glyph.choices.append({QString::fromUtf8(other), choice.Confidence()});
    } while (choice.Next());
    lines.last().last().append(glyph);
  } while (it->Next(tesseract::RIL_SYMBOL));
  TextPicture::joinRows(lines);
  return lines;
}
}  // namespace

Outcome recognize(const QImage& source) {
  Outcome outcome;
  if (source.isNull()) {
    outcome.error = QStringLiteral("The picture could not be read.");
    return outcome;
  }
  QImage image = source;
  if (image.width() > kMaxSide || image.height() > kMaxSide)
    image = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Transparent pixels count as white paper, not black.
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
      QPainter painter(&flat);
      painter.drawImage(0, 0, image);
    }
    image = flat;
  }
  const TextPicture picture(image);
  const QImage& enlarged = picture.enlarged();

  std::lock_guard guard(engineLock);
  useOneThread();
  tesseract::TessBaseAPI* api = engine(outcome.error);
  if (!api) return outcome;
  const auto read = [&](const QImage& view, QList<TextPicture::Line>& lines) {
    api->SetImage(view.constBits(), view.width(), view.height(), 1, int(view.bytesPerLine()));
    api->SetSourceResolution(kScreenResolution * picture.factor());
    const bool done = api->Recognize(nullptr) == 0;
    if (done) lines = readLines(*api, picture);
    api->Clear();
    return done;
  };
  QList<TextPicture::Line> lines;
  if (!read(enlarged, lines)) {
    outcome.error = QStringLiteral("The text in the picture could not be recognised.");
    return outcome;
  }
  // The other views only ever settle digits: text without one is read once.
  const bool digits = std::any_of(lines.cbegin(), lines.cend(), [](const TextPicture::Line& line) {
    return std::any_of(line.cbegin(), line.cend(), [](const TextPicture::Word& word) {
      return std::any_of(word.cbegin(), word.cend(), [](const TextPicture::Glyph& g) { return g.text.size() == 1 && g.text[0].isDigit(); });
    });
  });
  QList<QList<TextPicture::Line>> others;
  if (digits)
    for (const QImage& view : picture.otherViews())
      if (QList<TextPicture::Line> other; read(view, other)) others << other;
  if (!others.isEmpty()) picture.weigh(lines, others);
  picture.settle(lines);
  outcome.lines = TextPicture::text(lines);
  return outcome;
}
}  // namespace TextRecognition
