#pragma once
// The pictures of built-in command rows: what the quick commands choose for a row, drawn, and
// kept by row identifier (the emoji, colour, pending-currency and system command rows) for the
// life of the process. The cache empties itself when it holds more than 500 pictures. Main
// thread only, as the pictures are.
#include <QString>

#include "answers/QuickCommands.h"
#include "ui/ResultIcons.h"

namespace CommandIcons {
IconImage icon(const SearchResult& row);
// A character drawn in the middle of a 32-point square, in the system font at 24 points (an
// emoji in the colour emoji font, where the desktop has one: the interface font may hold a
// plain outline of the same character).
IconImage glyphImage(const QString& text, bool emoji = false);
IconImage draw(const QuickCommands::Icon& icon);

int cachedCount();
void resetForTesting();
}  // namespace CommandIcons
