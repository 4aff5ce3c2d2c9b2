#pragma once
// The inline calculator: reads the launcher query as arithmetic and gives the result as display
// text, or nothing. Asked on every keystroke, so ordinary search text is turned away by cheap
// character tests before any parsing starts.
#include <QString>
#include <optional>

namespace Calculator {
// The formatted result ("1,024", "3.5", "1E20"), or nothing when the text is no expression, is
// malformed, or gives a number that is not finite. Never throws.
std::optional<QString> evaluate(const QString& query);

// The characters an expression may hold, its digits and its operators.
inline constexpr char allowed[] = "0123456789+-*/()., %^";
inline constexpr char digits[] = "0123456789";
inline constexpr char operators[] = "+-*/^%";
inline constexpr int kMaxLength = 120;
inline constexpr int kMinLength = 3;
}  // namespace Calculator
