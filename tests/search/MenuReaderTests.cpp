/*
 * Checks how a program's menus become a flat list of commands, each with its path of titles and
 * its shortcut text, and how long such a list may be reused. A tree built with item() is wrapped
 * by nodes(), walked by MenuReader::read() and turned into comparable strings by paths(). Other
 * tests cover the shortcut conversions by themselves, real Qt menus, and MenuCache with times
 * passed in by hand. The reading delay is shared by the whole process, so a test that sets it has
 * to put it back to 0.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "platform/dbus/AtspiBus.h"
#include "search/MenuCache.h"
#include "search/MenuReader.h"
#include "search/MenuShortcut.h"
#include "search/SearchTestSupport.h"

using MenuShortcut::Mask;
using MenuShortcut::Shortcut;

namespace {
// A menu item of a fake accessibility tree: an item with children has one child, its menu,
// whose children are the items, as the reader expects.
struct FakeItem final : AXElement::Impl, std::enable_shared_from_this<FakeItem> {
  QString title;
  bool enabled = true;
  QString character;
  int glyph = 0;
  // Bits as the shortcut tests below show them: 1 is shift, 2 option, 4 control, and 8 leaves
  // Command out. The default 0 therefore means Command alone.
  int modifiers = 0;
  QList<std::shared_ptr<FakeItem>> items;
  // Kept apart from items so that a submenu with nothing in it can be built.
  bool submenu = false;
  bool failRead = false;
  int* reads = nullptr;

  // The item acts as its own menu bar, so its children are the top-level menus. shared_from_this()
  // needs the item to be held by a shared_ptr already, which item() sees to.
  int32_t menuBar(AXElement& out) override {
    out = AXElement(shared_from_this());
    return AXError::success;
  }
  int32_t children(QList<AXElement>& out) override {
    for (const auto& i : items) out.append(AXElement(i));
    return AXError::success;
  }
  int32_t menuItemValues(AXMenuItemValues& out) override {
    if (reads) ++*reads;
    // Fails before anything is written to out, so the reader gets no title or state from a broken
    // item.
    if (failRead) return AXError::cannotComplete;
    out.title = title;
    out.enabled = enabled;
    // The one object plays both the item and its menu: the reader asks this child for its children
    // and gets items. For an empty submenu it gets a menu without entries.
    if (submenu) out.children = QList<AXElement>{AXElement(shared_from_this())};
    out.commandCharacter = character;
    out.commandGlyph = glyph;
    out.commandModifiers = modifiers;
    return AXError::success;
  }
  void setMessagingTimeout(double) override {}
  int32_t press() override { return AXError::success; }
};

// An item counts as a submenu as soon as it is given children; a test that wants an empty one sets
// submenu itself.
std::shared_ptr<FakeItem> item(const QString& title, QList<std::shared_ptr<FakeItem>> items = {}) {
  auto i = std::make_shared<FakeItem>();
  i->title = title;
  i->items = std::move(items);
  i->submenu = !i->items.isEmpty();
  return i;
}

QList<MenuNode> nodes(const QList<std::shared_ptr<FakeItem>>& menus) {
  QList<MenuNode> out;
  for (const auto& m : menus) out.append(MenuNode::accessibility(AXElement(m), 4242));
  return out;
}

// Gives for example "File > Save [⌘S]", and leaves the brackets out for a command without a
// shortcut.
QStringList paths(const MenuReading& reading) {
  QStringList out;
  for (const auto& c : reading.commands) out << c.path.join(" > ") + (c.shortcut.isEmpty() ? "" : " [" + c.shortcut + "]");
  return out;
}
}  // namespace

TEST(MenuShortcut, DisplayText) {
  struct Case {
    const char* character;
    qint64 glyph;
    qint64 modifiers;
    QString shown;
  };
  // Modifiers 4 | 2 lack bit 8, so Command is shown after control and option. With no character
  // and no glyph the text stays empty, even when modifiers are set. Return, Escape and Space have
  // a sign or word of their own.
  const std::vector<Case> cases = {
      {"c", 0, 0, "\u2318C"},
      {"s", 0, 1, "\u21e7\u2318S"},
      {"", 100, 8, "\u2190"},
      {"x", 0, 8, "X"},
      {"", 0, 15, ""},
      {"k", 999, 0, "\u2318K"},  // a glyph with no name falls back to the character
      {"\r", 0, 4 | 2, "\u2303\u2325\u2318\u21a9"},
      {"\x1b", 0, 8, "\u238b"},
      {" ", 0, 0, "\u2318Space"},
      {"", 122, 0, "\u2318F12"},
      {"", 136, 8, "F14"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MenuShortcut::display(QString::fromUtf8(c.character), c.glyph, c.modifiers), c.shown) << c.character;
}

// The mask's flags stand for shift, option, control and Command, in that order. A capital letter
// implies shift even where the flag is off: "S" with option and Command gives 1 + 2 = 3.
TEST(MenuShortcut, FromKeyEquivalent) {
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent("", {}), Shortcut("", 0, 8));
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent("s", Mask{false, false, false, true}), Shortcut("S", 0, 0));
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent("S", Mask{false, false, false, true}), Shortcut("S", 0, 1));
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent("s", Mask{true, false, false, true}), Shortcut("S", 0, 1));
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent("S", Mask{false, true, false, true}), Shortcut("S", 0, 3));
  // Option is 2, control is 4, and 8 is added because Command is missing.
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent("s", Mask{false, true, true, false}), Shortcut("S", 0, 2 + 4 + 8));
  // The left arrow's function-key character becomes glyph 100 with no character, which display()
  // shows as an arrow.
  EXPECT_EQ(MenuShortcut::fromKeyEquivalent(QString(QChar(0xF702)), Mask{false, false, false, true}),
            Shortcut("", 100, 0));
  // The sizes are pinned, so adding or dropping an entry in either table needs a change here too.
  EXPECT_EQ(MenuShortcut::specialCharacters().size(), 29);
  EXPECT_EQ(MenuShortcut::glyphNames().size(), 34);
}

TEST(MenuShortcut, QtShortcutsOfTheProgramsOwnMenus) {
  // Meta in a Qt sequence stands for Command, while Ctrl stands for control and Alt for option.
  EXPECT_EQ(MenuShortcut::display("S", 0, MenuShortcut::fromKeySequence(QKeySequence("Meta+S")).modifiers), "\u2318S");
  const auto ctrlShiftN = MenuShortcut::fromKeySequence(QKeySequence("Ctrl+Shift+N"));
  EXPECT_EQ(MenuShortcut::display(ctrlShiftN.character, ctrlShiftN.glyph, ctrlShiftN.modifiers), "\u2303\u21e7N");
  const auto left = MenuShortcut::fromKeySequence(QKeySequence("Alt+Left"));
  EXPECT_EQ(MenuShortcut::display(left.character, left.glyph, left.modifiers), "\u2325\u2190");
  EXPECT_EQ(MenuShortcut::fromKeySequence(QKeySequence()), Shortcut("", 0, 8));
  // Three spellings of one shortcut. In the form with semicolons the last part counts, and Primary
  // is read as Ctrl.
  for (const char* binding : {"<Control><Shift>n", "n;<Alt>f:n;<Primary><Shift>n", "Ctrl+Shift+N"}) {
    const auto seq = AtspiBus::parseKeyBinding(binding);
    ASSERT_TRUE(seq) << binding;
    EXPECT_EQ(*seq, QKeySequence("Ctrl+Shift+N")) << binding;
  }
  EXPECT_EQ(AtspiBus::parseKeyBinding("<Control>Page_Up"), QKeySequence("Ctrl+PgUp"));
  EXPECT_FALSE(AtspiBus::parseKeyBinding(""));
  // Modifiers without a key make no shortcut.
  EXPECT_FALSE(AtspiBus::parseKeyBinding("<Control>"));
}

TEST(MenuReader, WalksEnabledTitledCommandsAndSkipsTheSystemMenu) {
  auto disabledSub = item("Disabled Sub", {item("Hidden")});
  disabledSub->enabled = false;
  auto save = item("Save");
  save->character = "s";
  auto emptySub = item("Empty Submenu");
  emptySub->submenu = true;
  // An item that can't be read is dropped by itself: its neighbours are still listed and the
  // reading stays complete.
  auto broken = item("Broken");
  broken->failRead = true;
  auto file = item("File", {item("New"), save, item("  "), disabledSub, emptySub, broken,
                            item("Export", {item("PDF\u2026"), item("PNG")})});
  auto apple = item("Apple", {item("About This Computer")});
  auto disabledTop = item("Window", {item("Zoom")});
  disabledTop->enabled = false;

  // The first menu adds nothing here, whereas the "appkit" reading of the program's own menus
  // below keeps its first one. A disabled or untitled menu hides the items under it as well.
  const auto reading = MenuReader::read(nodes({apple, file, disabledTop, item("", {item("Nameless")})}), "accessibility", 2);
  EXPECT_TRUE(reading.complete);
  EXPECT_EQ(reading.route, "accessibility");
  EXPECT_EQ(paths(reading), QStringList({"File > New", "File > Save [\u2318S]", "File > Export > PDF\u2026",
                                         "File > Export > PNG"}));
  // The order numbers run without gaps over the commands kept: "PDF…" is 2, although four skipped
  // items stand between it and "Save".
  for (int i = 0; i < reading.commands.size(); ++i) EXPECT_EQ(reading.commands[i].order, i);
}

TEST(MenuReader, DepthAndCommandLimits) {
  // Seven levels of submenus under a top-level menu: commands stop five submenu levels down.
  std::shared_ptr<FakeItem> deepest = item("Leaf");
  // Built from the inside out, so each level holds one leaf and the next deeper level.
  for (int level = 7; level >= 1; --level) deepest = item("L" + QString::number(level), {item("Leaf" + QString::number(level)), deepest});
  auto reading = MenuReader::read(nodes({item("Top", {deepest})}), "accessibility", 2);
  EXPECT_TRUE(reading.complete);
  int longest = 0;
  for (const auto& c : reading.commands) longest = std::max<int>(longest, int(c.path.size()));
  // "Top", then "L1" to "L5", then "Leaf5" make seven titles. Cutting off at the depth limit
  // doesn't make the reading incomplete.
  EXPECT_EQ(longest, 7);
  EXPECT_EQ(reading.commands.size(), 5);  // Leaf1 to Leaf5; L6 and below lie too deep

  QList<std::shared_ptr<FakeItem>> many;
  // Exactly 3000 commands still fit. The one added afterwards makes the reading incomplete, but
  // the first 3000 are kept.
  for (int i = 0; i < 3000; ++i) many.append(item("Item " + QString::number(i)));
  reading = MenuReader::read(nodes({item("Big", many)}), "accessibility", 10);
  EXPECT_TRUE(reading.complete);
  EXPECT_EQ(reading.commands.size(), 3000);

  many.append(item("One too many"));
  reading = MenuReader::read(nodes({item("Big", many)}), "accessibility", 10);
  EXPECT_FALSE(reading.complete);
  EXPECT_EQ(reading.commands.size(), 3000);
}

TEST(MenuReader, DeadlineKeepsWhatWasFound) {
  QList<std::shared_ptr<FakeItem>> slow;
  for (int i = 0; i < 50; ++i) slow.append(item("Item " + QString::number(i)));
  // Each item costs 40 ms against a 400 ms budget: the first few are read even on a loaded
  // machine, and all fifty (two seconds) never are.
  MenuReader::delayForTesting() = 0.04;
  const auto reading = MenuReader::read(nodes({item("Slow", slow)}), "accessibility", 0.4);
  // Back to 0 before the checks, so that later tests in this process don't read slowly.
  MenuReader::delayForTesting() = 0;
  EXPECT_FALSE(reading.complete);
  EXPECT_GT(reading.commands.size(), 0);
  EXPECT_LT(reading.commands.size(), 50);

  MenuCache cache;
  cache.store(7, reading);
  EXPECT_FALSE(cache.reading(7));  // an incomplete reading is never served
}

TEST(MenuReader, MenuBarNotesWhenNothingCanBeRead) {
  const auto [none, note] = MenuReader::menuBar(Accessibility::application(999999), 999999);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_TRUE(note.startsWith("no menu bar (")) << qPrintable(note);
  // The bar answers with itself, and its only child "File" becomes the single menu; the note
  // "none" means there was no trouble.
  auto bar = item("bar", {item("File", {item("Open")})});
  const auto [menus, ok] = MenuReader::menuBar(AXElement(bar), 4242);
  EXPECT_EQ(ok, "none");
  EXPECT_EQ(menus.size(), 1);
}

TEST(MenuReader, TheProgramsOwnMenusReadThroughQt) {
  QMenu app("Ignored");
  app.addAction("About Brevane");
  app.addSeparator();
  QAction* quit = app.addAction("&Quit Brevane");
  quit->setShortcut(QKeySequence("Meta+Q"));
  QMenu edit("&Edit");
  QAction* hidden = edit.addAction("Secret");
  hidden->setVisible(false);
  QMenu* find = edit.addMenu("Find");
  find->addAction("Find &Next")->setShortcut(QKeySequence("Meta+G"));
  // The given name replaces the first menu's own title "Ignored"; the other menus keep theirs,
  // without the & that marks a mnemonic.
  const auto top = MenuReader::ownMenus({&app, &edit}, "Brevane");
  const auto reading = MenuReader::read(top, "appkit", 2);
  EXPECT_EQ(paths(reading), QStringList({"Brevane > About Brevane", "Brevane > Quit Brevane [\u2318Q]",
                                         "Edit > Find > Find Next [\u2318G]"}));
  // std::get throws if the command holds another kind of node, which fails the test.
  const auto& quitNode = std::get<MenuNode::AppKit>(reading.commands[1].press.value);
  EXPECT_EQ(quitNode.item->action, quit);
  // The index counts the separator too: "About" is 0, the separator 1, "Quit" 2.
  EXPECT_EQ(quitNode.item->index, 2);
}

// Times are passed in, so no test has to wait. A reading is served at 9.9 seconds but no longer at
// exactly 10.
TEST(MenuCache, ServesFreshCompleteReadingsForTenSeconds) {
  MenuCache cache;
  MenuReading good;
  good.route = "accessibility";
  const auto t0 = MenuCache::Clock::now();
  cache.store(42, good, t0);
  EXPECT_TRUE(cache.reading(42, t0 + std::chrono::milliseconds(9900)));
  EXPECT_EQ(cache.hits(), 1);
  EXPECT_FALSE(cache.reading(42, t0 + std::chrono::seconds(10)));
  EXPECT_FALSE(cache.reading(43, t0));
  MenuReading troubled = good;
  // A reading with a problem text is refused even while fresh, and the refused lookups leave the
  // hit count at 1.
  troubled.problem = "Other did not list any menu commands: none";
  cache.store(44, troubled, t0);
  EXPECT_FALSE(cache.reading(44, t0));
  EXPECT_EQ(cache.hits(), 1);
  cache.clear();
  // Clearing resets the hit counter along with the stored readings.
  EXPECT_EQ(cache.hits(), 0);
  EXPECT_EQ(cache.count(), 0);
}
