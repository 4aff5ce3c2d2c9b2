#include "platform/files/TextRecognition.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>

#include <QPainter>

#include <memory>
#include <mutex>

namespace TextRecognition {
namespace {
std::mutex engineLock;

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
      // Warnings about guessed resolutions would otherwise go to the terminal.
      made->SetVariable("debug_file", "/dev/null");
      api = std::move(made);
    }
  }
  if (!api) error = QStringLiteral("The English text-recognition data is not installed.");
  return api.get();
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
  image = image.convertToFormat(QImage::Format_Grayscale8);
  // The recogniser reads letters some twenty pixels tall and more; a terminal's bitmap font is
  // nine, and came out as junk. A small picture (a dragged region) is enlarged first, by a whole
  // factor up to kMostEnlarged and within kEnlargedPixels, which leaves a whole screen as it is.
  const qint64 area = qint64(image.width()) * image.height();
  int factor = 1;
  while (factor < kMostEnlarged && area * (factor + 1) * (factor + 1) <= kEnlargedPixels) ++factor;
  if (factor > 1) image = image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  std::lock_guard guard(engineLock);
  useOneThread();
  tesseract::TessBaseAPI* api = engine(outcome.error);
  if (!api) return outcome;
  api->SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
  api->SetSourceResolution(96);
  if (api->Recognize(nullptr) != 0) {
    api->Clear();
    outcome.error = QStringLiteral("The text in the picture could not be recognised.");
    return outcome;
  }
  const std::unique_ptr<char[]> text(api->GetUTF8Text());
  api->Clear();
  if (text) {
    for (const QString& line : QString::fromUtf8(text.get()).split(u'\n')) {
      const QString trimmed = line.trimmed();
      if (!trimmed.isEmpty()) outcome.lines << trimmed;
    }
  }
  return outcome;
}
}  // namespace TextRecognition
