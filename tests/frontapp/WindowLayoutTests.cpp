// The window layouts' geometry and names, and the rows a query offers.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "frontapp/WindowCommandRows.h"
#include "frontapp/WindowManager.h"

namespace {
// Checks the frames that window commands produce, the text forms of those commands, and the rows
// offered for a typed query. Rectangles are x, y, width and height, with y growing downwards. Most
// geometry tests hand displays and a current frame straight to static WindowManager functions, so
// no real screen matters. The placing test instead runs apply() on the shared manager, after
// replacing its sources of displays and of the front window with functions over local variables.
DesktopDisplay display(QRect frame, QRect visible, bool main = false) { return {frame, visible, main}; }

// A display whose usable area is exactly (0, 25, 1511, 957), with nothing along its bottom.
const DesktopDisplay kLaptop = display({0, 0, 1511, 982}, {0, 25, 1511, 957}, true);

// Unwraps a result that should be a frame. A failure is recorded with its reason and an empty
// rectangle returned, so the test carries on; std::get alone would throw there.
QRect frameOf(const FrameResult& result) {
  if (const auto* failure = std::get_if<WindowFailure>(&result)) {
    ADD_FAILURE() << failure->reason.toStdString();
    return {};
  }
  return std::get<QRect>(result);
}

// The reverse of frameOf: a frame where a failure was due gives a marker text, so the comparison
// fails with something readable.
QString failureOf(const FrameResult& result) {
  const auto* failure = std::get_if<WindowFailure>(&result);
  return failure ? failure->reason : QStringLiteral("(a frame)");
}

struct LayoutCase {
  WindowCommand command;
  QRect expected;
};

class LayoutFrames : public ::testing::TestWithParam<LayoutCase> {};

// The current frame matters only to centre, which keeps its size: (1511 - 400) / 2 = 555.5 gives x
// 556, and 25 + (957 - 300) / 2 = 353.5 gives y 354. For halves, 755.5 becomes a width of 756, and
// the right half starts at 1511 - 756 = 755 so that it ends on the area's edge.
TEST_P(LayoutFrames, OnTheLaptopArea) {
  const QRect current(100, 100, 400, 300);
  EXPECT_EQ(frameOf(WindowManager::targetFrame(GetParam().command, current, {kLaptop})), GetParam().expected)
      << WindowCommands::rawValue(GetParam().command).toStdString();
}

// Halves and quarters overlap by one point on odd sizes; the thirds leave a gap before the
// right third.
INSTANTIATE_TEST_SUITE_P(Every, LayoutFrames,
                         ::testing::Values(LayoutCase{WindowCommand::leftHalf, {0, 25, 756, 957}},
                                           LayoutCase{WindowCommand::rightHalf, {755, 25, 756, 957}},
                                           LayoutCase{WindowCommand::topHalf, {0, 25, 1511, 479}},
                                           LayoutCase{WindowCommand::bottomHalf, {0, 503, 1511, 479}},
                                           LayoutCase{WindowCommand::topLeftQuarter, {0, 25, 756, 479}},
                                           LayoutCase{WindowCommand::topRightQuarter, {755, 25, 756, 479}},
                                           LayoutCase{WindowCommand::bottomLeftQuarter, {0, 503, 756, 479}},
                                           LayoutCase{WindowCommand::bottomRightQuarter, {755, 503, 756, 479}},
                                           LayoutCase{WindowCommand::leftThird, {0, 25, 504, 957}},
                                           LayoutCase{WindowCommand::centreThird, {504, 25, 504, 957}},
                                           LayoutCase{WindowCommand::rightThird, {1007, 25, 504, 957}},
                                           LayoutCase{WindowCommand::firstTwoThirds, {0, 25, 1007, 957}},
                                           LayoutCase{WindowCommand::lastTwoThirds, {504, 25, 1007, 957}},
                                           LayoutCase{WindowCommand::maximize, {0, 25, 1511, 957}},
                                           LayoutCase{WindowCommand::centre, {556, 354, 400, 300}}));

TEST(WindowGeometry, ThirdsOfAThousandLeaveAGapBeforeTheRightThird) {
  const DesktopDisplay d = display({0, 0, 1000, 800}, {0, 0, 1000, 800});
  // Any frame on the display will do, since these layouts take their size from the area and not
  // from the window.
  const QRect any(10, 10, 100, 100);
  const auto x_w = [&](WindowCommand c) {
    const QRect r = frameOf(WindowManager::targetFrame(c, any, {d}));
    return std::make_pair(r.x(), r.width());
  };
  EXPECT_EQ(x_w(WindowCommand::leftThird), std::make_pair(0, 333));
  EXPECT_EQ(x_w(WindowCommand::centreThird), std::make_pair(333, 333));
  // A third is 333.33, rounded to 333. The right third is set against the right edge, at 1000 -
  // 333 = 667, while the centre one ends at 333 + 333 = 666, which leaves one column free.
  EXPECT_EQ(x_w(WindowCommand::rightThird), std::make_pair(667, 333));
  EXPECT_EQ(x_w(WindowCommand::firstTwoThirds).second, 667);
}

TEST(WindowGeometry, CentreKeepsTheSizeAndRoundsHalvesAway) {
  const DesktopDisplay d = display({0, 0, 1440, 900}, {0, 25, 1440, 875});
  // Across, (1440 - 400) / 2 = 520. Down, 25 + (875 - 300) / 2 = 312.5, which becomes 313.
  EXPECT_EQ(frameOf(WindowManager::targetFrame(WindowCommand::centre, {3, 4, 400, 300}, {d})), QRect(520, 313, 400, 300));
  // Larger than the area: centred all the same, reaching beyond it on both sides.
  EXPECT_EQ(frameOf(WindowManager::targetFrame(WindowCommand::centre, {0, 0, 1600, 300}, {d})),
            QRect(-80, 313, 1600, 300));
}

TEST(WindowGeometry, ABarAlongTheBottomCostsOneMoreRow) {
  // The usable area ends at 25 + 800 = 825, short of the display's 900, so a row is taken off. In
  // the second case 25 + 875 reaches 900 exactly and the height stays.
  EXPECT_EQ(WindowManager::visibleArea(display({0, 0, 1440, 900}, {0, 25, 1440, 800})), QRect(0, 25, 1440, 799));
  EXPECT_EQ(WindowManager::visibleArea(display({0, 0, 1440, 900}, {0, 25, 1440, 875})), QRect(0, 25, 1440, 875));
}

TEST(WindowGeometry, AdjacentDisplaysWrapAndScale) {
  const DesktopDisplay left = display({0, 0, 1440, 900}, {0, 0, 1440, 900}, true);
  const DesktopDisplay right = display({1440, 0, 2560, 1440}, {1440, 0, 2560, 1440});
  const QList<DesktopDisplay> both{right, left};  // the system's order is not the left-to-right order
  const QRect leftHalf(0, 0, 720, 900);
  // Position and size scale with the areas: 720 * 2560 / 1440 = 1280 wide and 900 * 1440 / 900 =
  // 1440 high.
  EXPECT_EQ(frameOf(WindowManager::targetFrame(WindowCommand::nextDisplay, leftHalf, both)), QRect(1440, 0, 1280, 1440));
  // From the left display backwards wraps round to the right one; from the right forwards, to the left.
  EXPECT_EQ(frameOf(WindowManager::targetFrame(WindowCommand::previousDisplay, leftHalf, both)),
            QRect(1440, 0, 1280, 1440));
  EXPECT_EQ(frameOf(WindowManager::targetFrame(WindowCommand::nextDisplay, {1440, 0, 2560, 1440}, both)),
            QRect(0, 0, 1440, 900));
  // Wider than the target after scaling: cut to its width, pushed back inside on the right.
  const DesktopDisplay small = display({1440, 0, 800, 600}, {1440, 0, 800, 600});
  // The 1 asks for the next display to the right. The width scales to 2000 * 800 / 1440 = 1111 and
  // is cut to 800. The left edge scales to about 1496, from where 800 would run past the display's
  // end at 2240, so it goes back to 1440.
  EXPECT_EQ(frameOf(WindowManager::frameOnAdjacentDisplay({100, 0, 2000, 900}, left, 1, {left, small})),
            QRect(1440, 0, 800, 600));
}

// A window that keeps a minimum size, placed by the layouts on displays of many sizes: every
// move leaves it inside the usable area of its display (where it fits there), and moving it
// back and forth never makes it grow.
TEST(WindowPlacing, AWindowLargerThanAskedStaysOnItsDisplayAndNeverGrows) {
  qputenv("BREVANE_CONTROL", "1");
  WindowManager& manager = WindowManager::shared();
  // The manager is shared by the whole process, and the window function installed below refers to
  // local variables of this test. Both originals are put back after the last round, so later tests
  // don't call into variables that are gone.
  const auto savedDisplays = manager.displays;
  const auto savedWindow = manager.ownFrontWindow;
  QRect frame;
  QSize minimum;
  // Stands in for a window that refuses to shrink below its minimum but accepts the position asked
  // for. With a minimum of 700 on a display 1000 wide, a right half asked for at 500 would end at
  // 1200. The manager has to notice the size it really got and move the window back.
  manager.ownFrontWindow = [&]() -> std::optional<WindowManager::OwnWindow> {
    return WindowManager::OwnWindow{[&] { return frame; },
                                    [&](const QRect& r) { frame = QRect(r.topLeft(), r.size().expandedTo(minimum)); }};
  };
  // A fixed seed repeats the same rounds with the same build, so a round number in a failure
  // message can be run again. Another standard library may draw other numbers from it.
  std::mt19937 random(7);
  // Both ends are included, so pick(0, 4) reaches all five entries of the second command list.
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const WindowCommand moves[] = {WindowCommand::nextDisplay, WindowCommand::previousDisplay};
  const WindowCommand others[] = {WindowCommand::rightHalf, WindowCommand::bottomRightQuarter,
                                  WindowCommand::rightThird, WindowCommand::lastTwoThirds, WindowCommand::centre};
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    // Two to four displays side by side, of different sizes, some with a bar at the top.
    QList<DesktopDisplay> displays;
    int x = 0;
    for (int i = pick(2, 4); i > 0; --i) {
      const QRect whole(x, 0, pick(640, 3840), pick(480, 2160));
      const int bar = pick(0, 1) * 30;
      // Only the top edge moves down, so the area still reaches the display's bottom and loses no
      // extra row there. The list is empty just for the first display, which makes that one the
      // main display.
      displays << display(whole, whole.adjusted(0, bar, 0, 0), displays.isEmpty());
      x += whole.width();
    }
    // Captured by value, unlike the frame: the manager keeps its own copy of this round's list.
    manager.displays = [displays] { return displays; };
    int smallestWidth = INT_MAX, smallestHeight = INT_MAX;
    for (const DesktopDisplay& d : displays) {
      smallestWidth = std::min(smallestWidth, WindowManager::visibleArea(d).width());
      smallestHeight = std::min(smallestHeight, WindowManager::visibleArea(d).height());
    }
    // The minimum is no larger than the smallest usable area in either direction, so the window
    // fits on every display of the round. That is what allows the containment check to run after
    // each step without exceptions.
    minimum = QSize(pick(200, smallestWidth), pick(150, smallestHeight));
    const QRect first = WindowManager::visibleArea(displays.first());
    frame = QRect(first.x() + pick(0, 50), first.y() + pick(0, 50), minimum.width() + pick(0, 300),
                  minimum.height() + pick(0, 200));
    // Leaves room for the offset of up to 50, but the minimum is applied again afterwards and may
    // undo that. On an area 800 wide, a minimum of 780 at offset 30 starts 10 beyond the edge.
    // Only frames that follow a command are checked.
    frame.setWidth(std::min(frame.width(), first.width() - 50));
    frame.setHeight(std::min(frame.height(), first.height() - 50));
    frame = QRect(frame.topLeft(), frame.size().expandedTo(minimum));
    const QSize start = frame.size();
    for (int step = 0; step < 12; ++step) {
      // Steps 3, 7 and 11 apply a layout and the other nine change display, so layouts meet
      // windows that have already been scaled.
      const WindowCommand command = step % 4 == 3 ? others[pick(0, 4)] : moves[pick(0, 1)];
      const WindowCommandOutcome outcome = manager.apply(command);
      ASSERT_EQ(outcome.kind, WindowCommandOutcome::Kind::moved) << outcome.message.toStdString();
      // The area is that of the display now holding most of the frame, whichever one the command
      // aimed at.
      const QRect area = WindowManager::visibleArea(*WindowManager::screenHolding(frame, displays));
      EXPECT_TRUE(area.contains(frame)) << "round " << round << ", step " << step << ": " << frame.x() << " "
                                        << frame.y() << " " << frame.width() << " " << frame.height();
      ++checked;
    }
    // Back and forth between two displays many times: the size comes back to where it began on
    // the first display, up to the rounding of one scaling, and stays there.
    manager.displays = [displays] { return displays.mid(0, 2); };
    const QRect a = WindowManager::visibleArea(displays[0]), b = WindowManager::visibleArea(displays[1]);
    // Rounding on the other display can be half a point off, and scaling back multiplies that by
    // the ratio of the sizes. The divisions are whole-number ones: for 3000 and 800 the ratio is
    // 3, half of it 1, and the allowance 2. Equal sizes allow 1.
    const auto rounding = [](int p, int q) { return std::max(p, q) / std::min(p, q) / 2 + 1; };
    // The random steps may have left the window on any display and at another size, so it is put
    // back on the first one at its starting size.
    frame = QRect(first.topLeft(), start);
    QSize afterFirstTrip;
    for (int trip = 0; trip < 10; ++trip) {
      manager.apply(WindowCommand::nextDisplay);
      manager.apply(WindowCommand::nextDisplay);
      if (trip == 0) afterFirstTrip = frame.size();
    }
    EXPECT_LE(std::abs(frame.width() - start.width()), rounding(a.width(), b.width())) << "round " << round;
    EXPECT_LE(std::abs(frame.height() - start.height()), rounding(a.height(), b.height())) << "round " << round;
    // The allowance covers one trip only. The nine later trips must change nothing, or small
    // roundings would add up to a growing window.
    EXPECT_EQ(frame.size(), afterFirstTrip) << "round " << round;
  }
  // Shows that no round or step was skipped, which would otherwise pass unnoticed.
  EXPECT_EQ(checked, 300 * 12);
  manager.displays = savedDisplays;
  manager.ownFrontWindow = savedWindow;
  qunsetenv("BREVANE_CONTROL");
}

TEST(WindowGeometry, TheFailuresSayWhy) {
  EXPECT_EQ(failureOf(WindowManager::targetFrame(WindowCommand::nextDisplay, {0, 0, 10, 10}, {kLaptop})),
            "only one display is connected");
  EXPECT_EQ(failureOf(WindowManager::targetFrame(WindowCommand::previousDisplay, {0, 0, 10, 10}, {kLaptop})),
            "only one display is connected");
  EXPECT_EQ(failureOf(WindowManager::targetFrame(WindowCommand::leftHalf, {0, 0, 10, 10}, {})),
            "no display holds the frontmost window");
  // Restore gives no frame here, so a caller has to deal with it before asking for one.
  EXPECT_EQ(failureOf(WindowManager::targetFrame(WindowCommand::restore, {0, 0, 10, 10}, {kLaptop})),
            "restore is handled before this point");
}

TEST(WindowGeometry, AFrameOnNoDisplayGoesToTheMainOne) {
  const DesktopDisplay first = display({0, 0, 800, 600}, {0, 0, 800, 600});
  const DesktopDisplay main = display({800, 0, 1000, 600}, {800, 0, 1000, 600}, true);
  // The main display is chosen though it stands second in the list. When none is marked as main,
  // as in the next case, the first in the list is taken.
  EXPECT_EQ(WindowManager::screenHolding({5000, 5000, 10, 10}, {first, main}), main);
  EXPECT_EQ(WindowManager::screenHolding({5000, 5000, 10, 10}, {first, display({800, 0, 10, 10}, {800, 0, 10, 10})}),
            first);
  // Most of the frame decides, not where it starts.
  EXPECT_EQ(WindowManager::screenHolding({700, 0, 300, 100}, {first, main}), main);
}

TEST(WindowGeometry, NumbersRoundHalvesAwayFromZero) {
  EXPECT_EQ(WindowManager::numbers(QRectF(0.4, 24.5, 755.5, 957.49)), "0 25 756 957");
  // Rounding halves upwards would turn -0.5 into 0 instead of -1. Each number is rounded by
  // itself: the width 20.4 prints as 20, although the rounded edges, -1 and 20, lie 21 apart.
  EXPECT_EQ(WindowManager::numbers(QRectF(-0.5, 10.5, 20.4, 1.5)), "-1 11 20 2");
}

// fromName is for typed text: it ignores case, outer spaces and the choice of space, hyphen or
// underscore, and takes both spellings of centre and maximise. fromRaw wants the exact stored
// form, so "Left-Half" passes the first and fails the second.
TEST(WindowCommandNames, TypedNamesAndRawValues) {
  const std::pair<const char*, std::optional<WindowCommand>> cases[] = {
      {"Center Window", WindowCommand::centre},  {"centre_window", WindowCommand::centre},
      {"MAXIMISE", WindowCommand::maximize},     {"  left half \n", WindowCommand::leftHalf},
      {"move to next display", WindowCommand::nextDisplay}, {"Center Third", WindowCommand::centreThird},
      {"maximise window", WindowCommand::maximize}, {"Left-Half", WindowCommand::leftHalf},
      {"middle", std::nullopt},                  {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(WindowCommands::fromName(text), expected) << text;
  EXPECT_EQ(WindowCommands::fromRaw("Left-Half"), std::nullopt);
  EXPECT_EQ(WindowCommands::fromRaw("restore"), WindowCommand::restore);
  // The fifteen layouts in the table above, the two display moves and restore. A new command has
  // to change this number, and the loop below then checks that its raw value leads back to it.
  ASSERT_EQ(WindowCommands::allCases().size(), 18);
  for (const WindowCommand c : WindowCommands::allCases())
    EXPECT_EQ(WindowCommands::fromRaw(WindowCommands::rawValue(c)), c);
}

QStringList titles(const QString& query) {
  QStringList out;
  for (const SearchResult& row : WindowCommandRows::results(query)) out << row.title;
  return out;
}

// The order of rows counts, as whole lists are compared. Each typed word must begin some word of
// the title, in any order, so "right top" finds Top Right Quarter. Two typed words may share one
// title word: "t t" offers Top Half. "le" offers nothing although Left Half begins with it, while
// "lef" is enough.
TEST(WindowCommandRows, QueriesOfferTheLayoutsWhoseWordsTheyBegin) {
  const std::pair<const char*, QStringList> cases[] = {
      {"le", {}},
      {"to", {}},
      {"tow", {}},
      {"left", {"Left Half", "Left Third", "Top Left Quarter", "Bottom Left Quarter"}},
      {"window", {"Maximize Window", "Centre Window", "Restore Window Size"}},
      {"third", {"Left Third", "Centre Third", "Right Third", "First Two Thirds", "Last Two Thirds"}},
      {"center", {"Centre Third", "Centre Window"}},
      {"maximise", {"Maximize Window"}},
      {"half", {"Left Half", "Right Half", "Top Half", "Bottom Half"}},
      {"right top", {"Top Right Quarter"}},
      {"t t", {"Top Half", "Top Left Quarter", "Top Right Quarter", "Left Third", "Centre Third", "Right Third"}},
      {"  LEFT\t", {"Left Half", "Left Third", "Top Left Quarter", "Bottom Left Quarter"}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(titles(query), expected) << query;
  EXPECT_EQ(titles("lef").mid(0, 2), QStringList({"Left Half", "Left Third"}));
}

TEST(WindowCommandRows, ARowCarriesItsIdentifierAndTheWorkingApplication) {
  const SearchResult row = WindowCommandRows::row(WindowCommand::leftHalf);
  EXPECT_EQ(row.id, "qc:win:left-half");
  EXPECT_EQ(row.kind, ResultKind::command);
  // Only the start is fixed, since the rest may depend on the application being worked in.
  EXPECT_TRUE(row.subtitle.startsWith("Window"));
  EXPECT_EQ(WindowCommandRows::iconName(row), "rectangle.lefthalf.filled");
  SearchResult bad = row;
  // The title still says left half, so the fallback icon shows that the icon is found through the
  // identifier. Activating an unknown identifier stays put with an empty status.
  bad.id = "qc:win:diagonal";
  EXPECT_EQ(WindowCommandRows::iconName(bad), "macwindow");
  const QuickCommands::Outcome outcome = WindowCommandRows::activate(bad);
  EXPECT_EQ(outcome.kind, QuickCommands::Outcome::Kind::stay);
  EXPECT_EQ(outcome.status, "");
}
}  // namespace
