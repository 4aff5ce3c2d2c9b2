#pragma once
// The named window layouts: halves, quarters, thirds, two thirds, the whole usable area, the
// centre, back to where the window was, and the next or previous display. Their raw values are
// the stored and transmitted form ("qc:win:" + raw value identifies a row and a shortcut target).
#include <QList>
#include <QString>
#include <optional>

enum class WindowCommand {
  leftHalf,
  rightHalf,
  topHalf,
  bottomHalf,
  topLeftQuarter,
  topRightQuarter,
  bottomLeftQuarter,
  bottomRightQuarter,
  leftThird,
  centreThird,
  rightThird,
  firstTwoThirds,
  lastTwoThirds,
  maximize,
  centre,
  restore,
  nextDisplay,
  previousDisplay,
};

namespace WindowCommands {
// Every command in declaration order.
const QList<WindowCommand>& allCases();
QString rawValue(WindowCommand command);
QString title(WindowCommand command);
// The command whose raw value is exactly the text.
std::optional<WindowCommand> fromRaw(const QString& text);
// The command a typed name means: letter case, blanks at the ends, "center", "maximise",
// spaces and underscores do not matter ("Center Window", "left half", "MAXIMISE").
std::optional<WindowCommand> fromName(const QString& text);
}  // namespace WindowCommands
