/*
 * Checks which paths can be previewed and how the preview keeps its current item in step with its
 * window. show() takes a path, stores it if it can be previewed and asks the shared panel to
 * reload, and the panel reads the item back from the QuickLook it is given. The panel is shared by
 * the process, so each test clears it when it ends.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "answers/QuickLook.h"
#include "foundation/Testing.h"
#include "support/TestEnvironment.h"

namespace {
// Stands in for the preview window: remembers what it was asked to show.
class RecordingPanel : public QuickLook::Panel {
 public:
  // A reload without an item is recorded as an empty string, so it still counts in the list.
  void reload(const QuickLook& source) override { shown << source.previewItem(0).value_or(QString()); }
  QStringList shown;
};

class QuickLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so the folder is not needed then.
    if (Testing::isHeadless()) GTEST_SKIP() << "a headless run never reaches the window";
    folder = TestEnvironment::makeFolder(QStringLiteral("preview"));
  }
  void TearDown() override { QuickLook::setSharedPanel(nullptr); }
  QString folder;
};

TEST_F(QuickLookTest, OnlyFilesThatExistAndAreNoApplicationBundle) {
  const QString file = TestEnvironment::writeFile(folder + QStringLiteral("/notes.txt"), "x");
  // An ordinary file, refused for its ".app" name alone; the Bundle.app below is a folder.
  const QString appFile = TestEnvironment::writeFile(folder + QStringLiteral("/Tool.app"), "x");
  QDir().mkpath(folder + QStringLiteral("/Bundle.app"));
  EXPECT_TRUE(QuickLook::canPreview(file));
  EXPECT_FALSE(QuickLook::canPreview(folder));
  EXPECT_FALSE(QuickLook::canPreview(appFile));
  EXPECT_FALSE(QuickLook::canPreview(folder + QStringLiteral("/Bundle.app")));
  EXPECT_FALSE(QuickLook::canPreview(folder + QStringLiteral("/missing.txt")));
}

TEST_F(QuickLookTest, TheWindowShowsTheLastFileAndNothingChangesForAFolder) {
  QuickLook preview;
  const QString first = TestEnvironment::writeFile(folder + QStringLiteral("/a.txt"), "a");
  const QString second = TestEnvironment::writeFile(folder + QStringLiteral("/b.png"), "b");
  EXPECT_EQ(preview.show(first), "The preview panel is unavailable.");
  EXPECT_EQ(preview.url(), first);  // the item is kept even when no window could show it

  RecordingPanel panel;
  // The function returns a pointer to a panel that the test owns, so it has to be withdrawn in
  // TearDown.
  QuickLook::setSharedPanel([&]() -> QuickLook::Panel* { return &panel; });
  EXPECT_EQ(preview.show(first), "previewing a.txt");
  EXPECT_EQ(preview.show(second), "previewing b.png");
  EXPECT_EQ(preview.numberOfPreviewItems(), 1);
  EXPECT_EQ(preview.previewItem(0), second);
  EXPECT_EQ(panel.shown, QStringList({first, second}));

  // The trailing slash must not leave the name in the message empty. The refusal keeps the earlier
  // item and causes no reload, so the window goes on showing b.png.
  EXPECT_EQ(preview.show(folder + u'/'), "There is nothing to preview for " + QDir(folder).dirName() + ".");
  EXPECT_EQ(preview.url(), second);
  EXPECT_EQ(panel.shown.size(), 2);
}
}  // namespace
