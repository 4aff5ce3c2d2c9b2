/*
 * Translates window commands to their stored text and title and back, all through one constant
 * table. Going from a command to its strings uses the enum value as the index; going from text to
 * a command scans the rows and gives nothing when none fits.
 */
#include "frontapp/WindowCommand.h"

namespace {
struct Entry {
  WindowCommand command;
  const char* raw;
  const char* title;
};

// The rows must stand in the declaration order of the enum, because entry() indexes by enum value:
// topHalf has the value 2 and reads the third row. A command added or moved in one place only
// would get the strings of another.
constexpr Entry kEntries[] = {
    {WindowCommand::leftHalf, "left-half", "Left Half"},
    {WindowCommand::rightHalf, "right-half", "Right Half"},
    {WindowCommand::topHalf, "top-half", "Top Half"},
    {WindowCommand::bottomHalf, "bottom-half", "Bottom Half"},
    {WindowCommand::topLeftQuarter, "top-left-quarter", "Top Left Quarter"},
    {WindowCommand::topRightQuarter, "top-right-quarter", "Top Right Quarter"},
    {WindowCommand::bottomLeftQuarter, "bottom-left-quarter", "Bottom Left Quarter"},
    {WindowCommand::bottomRightQuarter, "bottom-right-quarter", "Bottom Right Quarter"},
    {WindowCommand::leftThird, "left-third", "Left Third"},
    {WindowCommand::centreThird, "centre-third", "Centre Third"},
    {WindowCommand::rightThird, "right-third", "Right Third"},
    {WindowCommand::firstTwoThirds, "first-two-thirds", "First Two Thirds"},
    {WindowCommand::lastTwoThirds, "last-two-thirds", "Last Two Thirds"},
    {WindowCommand::maximize, "maximize", "Maximize Window"},
    {WindowCommand::centre, "centre", "Centre Window"},
    {WindowCommand::restore, "restore", "Restore Window Size"},
    {WindowCommand::nextDisplay, "next-display", "Move to Next Display"},
    {WindowCommand::previousDisplay, "previous-display", "Move to Previous Display"},
};

const Entry& entry(WindowCommand command) { return kEntries[static_cast<int>(command)]; }
}  // namespace

namespace WindowCommands {
const QList<WindowCommand>& allCases() {
  static const QList<WindowCommand> all = [] {
    QList<WindowCommand> out;
    for (const Entry& e : kEntries) out << e.command;
    return out;
  }();
  return all;
}

QString rawValue(WindowCommand command) { return QString::fromLatin1(entry(command).raw); }
QString title(WindowCommand command) { return QString::fromLatin1(entry(command).title); }

std::optional<WindowCommand> fromRaw(const QString& text) {
  for (const Entry& e : kEntries)
    if (text == QLatin1String(e.raw)) return e.command;
  return std::nullopt;
}

std::optional<WindowCommand> fromName(const QString& text) {
  QString name = text.trimmed().toLower();
  // These steps bring typed text to the form of the raw values: " Center_Window " ends as
  // "centre-window".
  name.replace(QStringLiteral("center"), QStringLiteral("centre"));
  name.replace(QStringLiteral("maximise"), QStringLiteral("maximize"));
  name.replace(u' ', u'-');
  name.replace(u'_', u'-');
  for (const Entry& e : kEntries) {
    if (name == QLatin1String(e.raw)) return e.command;
    // A title can differ from its raw value by more than case and blanks, so both are tried:
    // "centre-window" matches the title "Centre Window", while the raw value is "centre".
    if (name == QString::fromLatin1(e.title).toLower().replace(u' ', u'-')) return e.command;
  }
  return std::nullopt;
}
}  // namespace WindowCommands
