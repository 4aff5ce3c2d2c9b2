// The keyboard controls and the grid every settings pane is built from, and the launcher row
// that opens the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/TextFolding.h"
#include "search/Matcher.h"
#include "ui/KeyboardButton.h"
#include "settings/SettingsCommand.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"

namespace {
// Qt buttons click on the release of Space, so both halves are sent. sendEvent returns after the
// event is handled, so callers can check the result at once.
void pressSpace(QWidget* target) {
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(target, &up);
}

TEST(KeyboardControls, SpaceWorksAButtonOnceAndDisabledControlsAreSkipped) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* box = KeyboardButton::checkbox(QStringLiteral("Animate icons"));
  auto* push = KeyboardButton::push(QStringLiteral("Reveal Data Folder"));
  auto* popUp = new KeyboardPopUpButton;
  popUp->addItem(QStringLiteral("One"), QStringLiteral("one"));
  // Adding the controls to the layout makes them children of the window, which deletes them when
  // it leaves scope.
  for (QWidget* w : {static_cast<QWidget*>(box), static_cast<QWidget*>(push), static_cast<QWidget*>(popUp)})
    layout->addWidget(w);
  int boxClicks = 0, pushClicks = 0;
  QObject::connect(box, &QAbstractButton::clicked, [&] { ++boxClicks; });
  QObject::connect(push, &QAbstractButton::clicked, [&] { ++pushClicks; });
  window.show();

  pressSpace(box);
  // One Space both toggles the box and reports a single click; a second click would toggle it
  // back.
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(boxClicks, 1);
  pressSpace(push);
  EXPECT_EQ(pushClicks, 1);

  for (QWidget* control : {static_cast<QWidget*>(box), static_cast<QWidget*>(push), static_cast<QWidget*>(popUp)}) {
    // The focus policy itself is checked, because it has to follow the enabled state in both
    // directions: lost on disabling and restored on enabling.
    EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
    control->setEnabled(false);
    EXPECT_FALSE(control->focusPolicy() & Qt::TabFocus) << "a disabled control takes no focus";
    control->setEnabled(true);
    EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << "enabled again, it is reachable again";
  }
  // Return on the focused button presses that button, as Space does (the desktop's way).
  push->setFocus();
  // No release is sent, so Return has to act on the press; the count goes from 1 to 2.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(push, &enter);
  EXPECT_EQ(pushClicks, 2);
}

TEST(SettingsGrid, TheLabelColumnIsAtLeast96PointsAndFitsTheWidestTitle) {
  const QString longTitle = QStringLiteral("A title far wider than the column:");
  // The expected width is measured in the font of a label with this size and role, so it follows
  // the fonts of the machine.
  const QFont font = SettingsLabel(QString(), 13, SettingsLabel::Role::label, 0).font();
  // Rounding up keeps the last letter whole: a text 210.2 wide needs a column of 211.
  const int longWidth = int(std::ceil(QFontMetricsF(font).horizontalAdvance(longTitle)));
  // In a font so narrow that the long title fits into 96, the second case would prove nothing.
  ASSERT_GT(longWidth, 96);
  // The column is the larger of 96 and the widest title. Short titles, and an empty one beside
  // them, stay at 96; the long title sets its own width.
  const struct {
    QStringList titles;
    int column;
  } cases[] = {{{QStringLiteral("Data:"), QStringLiteral("Usage data:")}, 96},
               {{QStringLiteral("Data:"), longTitle}, longWidth},
               {{QString(), QStringLiteral("Data:")}, 96}};
  for (const auto& c : cases) {
    QList<QPair<QString, QWidget*>> rows;
    for (const QString& title : c.titles) rows << qMakePair(title, new QLabel(QStringLiteral("content")));
    // The grid has no parent, so the pointer deletes it, with the labels placed in it, at the end
    // of the round.
    std::unique_ptr<QWidget> grid(SettingsKit::grid(rows));
    auto* layout = qobject_cast<QGridLayout*>(grid->layout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->columnMinimumWidth(0), c.column) << c.titles.join(u'|').toStdString();
    EXPECT_EQ(layout->rowCount(), c.titles.size());
    for (int row = 0; row < c.titles.size(); ++row) {
      // Every row, an empty title too, holds its label on the left and its view on the right.
      auto* label = qobject_cast<QLabel*>(layout->itemAtPosition(row, 0)->widget());
      ASSERT_TRUE(label);
      EXPECT_EQ(label->text(), c.titles[row]);
      EXPECT_TRUE(label->alignment() & Qt::AlignRight);
      ASSERT_TRUE(layout->itemAtPosition(row, 1));
      EXPECT_EQ(qobject_cast<QLabel*>(layout->itemAtPosition(row, 1)->widget())->text(), QStringLiteral("content"));
    }
  }
}

TEST(SettingsLabels, AWrappedCaptionIsTallEnoughForEveryLine) {
  const QString text = SettingsWindowController::privacyStatement(
      SettingsWindowController::UpdateCheck{QStringLiteral("brevane.mirelquist.com"), false});
  SettingsLabel caption(text, 11, SettingsLabel::Role::secondary, 360);
  // 360 is a limit on the width, and the height must suit the width the hint settles on.
  const QSize size = caption.sizeHint();
  EXPECT_LE(size.width(), 360);
  // The rectangle is far taller than the text needs, so the width alone decides where the lines
  // break and the result is the full wrapped height.
  const QRect needed = QFontMetrics(caption.font()).boundingRect(QRect(0, 0, size.width(), 100000),
                                                                  Qt::TextWordWrap, text);
  EXPECT_GE(size.height(), needed.height());
  // A short one-line caption is only as wide as its text.
  SettingsLabel shortCaption(QStringLiteral("Short."), 11, SettingsLabel::Role::secondary, 360);
  EXPECT_LT(shortCaption.sizeHint().width(), 100);
}

// Query and name are folded to the same byte form before scoring, and the letter mask is taken
// from the folded name, since mask and bytes must describe the same text.
double matcherScore(const QString& query, const char* name) {
  const QByteArray q = TextFolding::foldedBytes(query);
  const QByteArray n = TextFolding::foldedBytes(QString::fromLatin1(name));
  return Matcher::score(Matcher::Query(q), Matcher::letterMask(n), n);
}

// Part of a name is enough, and case and accents are folded away. A character that none of the
// names contains, such as the 2 in "settings2" or the q in "qu", gives no row, and neither does
// empty input.
TEST(SettingsLauncherRow, NamesThatOpenTheSettings) {
  const struct {
    const char* typed;
    bool row;
  } cases[] = {
      {"set", true},       {"prefs", true},      {"short", true},    {"SETTINGS", true}, {"Sëttings", true},
      {"brevane set", true}, {"settings2", false}, {"zap", false},    {"", false},        {"qu", false},
  };
  for (const auto& c : cases) {
    const std::optional<SearchResult> row = SettingsCommand::result(TextFolding::foldedBytes(QString::fromUtf8(c.typed)));
    // The check stops the test on a mismatch, and rows that are rightly absent are skipped before
    // the result is read.
    ASSERT_EQ(row.has_value(), c.row) << c.typed;
    if (!row) continue;
    EXPECT_EQ(row->id, QStringLiteral("hint:settings"));
    EXPECT_EQ(row->title, QStringLiteral("Brevane Settings"));
    EXPECT_EQ(row->subtitle, QStringLiteral("Shortcut, assistant and privacy"));
    EXPECT_EQ(row->kind, ResultKind::hint);
    EXPECT_FALSE(row->icon);
    double best = 0;
    // The row takes the best score among its four names and raises it by 1.6: a best of 10 gives
    // 16. Changing a name or the factor in the command means changing it here too.
    for (const char* name : {"brevane settings", "settings", "preferences", "shortcut"})
      best = std::max(best, matcherScore(QString::fromUtf8(c.typed), name));
    EXPECT_DOUBLE_EQ(row->score, 1.6 * best) << c.typed;
  }
}
}  // namespace
