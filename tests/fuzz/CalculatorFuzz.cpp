// libFuzzer target: the calculator's evaluator on raw bytes, then the calculator and the
// conversions on the same bytes read as text, and the answer formatter on raw doubles. Nothing
// may crash, hang or trip a sanitizer, and every value must be finite.
#include <stdlib.h>

#include <QByteArray>
#include <QDir>
#include <QLocale>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "answers/AnswerFormat.h"
#include "answers/Calculator.h"
#include "answers/Conversions.h"
#include "answers/Expression.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private, isolated run: no preferences of the user, no download of exchange rates.
  QByteArray home = QDir::tempPath().toUtf8() + "/brevane-fuzz-XXXXXX";
  if (!::mkdtemp(home.data())) ::abort();
  ::setenv("HOME", home.constData(), 1);
  ::setenv("TMPDIR", home.constData(), 1);
  ::setenv("BREVANE_HEADLESS", "1", 1);
  ::setenv("TZ", "Europe/London", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Expression::Result direct = Expression::evaluate(bytes);
  if (direct.value && !std::isfinite(*direct.value)) __builtin_trap();
  if (!direct.value && direct.failure.empty()) __builtin_trap();

  const QString text = QString::fromUtf8(bytes.data(), qsizetype(size));
  if (const auto answer = Calculator::evaluate(text); answer && answer->isEmpty()) __builtin_trap();
  if (const auto row = Conversions::row(text); row && row->title.isEmpty()) __builtin_trap();

  if (size >= sizeof(double) + 1) {
    double value = 0;
    std::memcpy(&value, data + 1, sizeof value);
    if (std::isfinite(value)) {
      static const QLocale locales[] = {QLocale::c(), QLocale(QStringLiteral("de_DE")), QLocale(QStringLiteral("hi_IN"))};
      const QLocale& locale = locales[data[0] % 3];
      if (AnswerFormat::decimal(value, data[0] % 12, data[0] % 3, locale).isEmpty()) __builtin_trap();
      if (AnswerFormat::scientific(value, 1 + data[0] % 17, locale).isEmpty()) __builtin_trap();
    }
  }
  return 0;
}
