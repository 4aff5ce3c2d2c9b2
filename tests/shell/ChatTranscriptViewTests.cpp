// The transcript view: what it renders again, its report, and its Copy buttons.
#include <gtest/gtest.h>

#include "shell/ChatTranscriptView.h"
#include "platform/Pasteboard.h"

namespace {
using Turns = QList<SearchEngine::Turn>;

SearchEngine::Turn turn(const QString& q, const QString& a) { return {q, a, {}}; }

QString line(const QString& report, const QString& start) {
  for (const QString& l : report.split(u'\n'))
    if (l.startsWith(start)) return l.mid(start.size());
  return {};
}

struct Counters {
  int updates, full, earlier;
  bool operator==(const Counters&) const = default;
};
Counters counters(const ChatTranscriptView& v) { return {v.updates(), v.fullRebuilds(), v.earlierTurnRewrites()}; }

std::unique_ptr<ChatTranscriptView> makeView() {
  std::unique_ptr<ChatTranscriptView> view(ChatTranscriptView::make());
  view->resize(700, 400);
  view->setVisible(true);  // laid out at its width, as in the panel
  return view;
}
}  // namespace

TEST(ChatTranscriptView, RendersAgainOnlyFromTheFirstChangedTurn) {
  auto view = makeView();
  const Turns three{turn("a", "1"), turn("b", "2"), turn("c", "3")};
  view->show(three);
  EXPECT_EQ(counters(*view), (Counters{1, 1, 0}));
  view->show(three);  // the same turns change nothing
  EXPECT_EQ(counters(*view), (Counters{1, 1, 0}));
  struct Step {
    Turns turns;
    Counters after;
  };
  const QList<Step> steps{
      {{turn("a", "1"), turn("b", "2"), turn("c", "3 more")}, {2, 1, 0}},  // the last turn streams
      {{turn("a", "1"), turn("b", "2!"), turn("c", "3 more")}, {3, 1, 1}},  // an earlier turn changed
      {{turn("a!", "1"), turn("b", "2!"), turn("c", "3 more")}, {4, 2, 1}},  // the first turn changed
      {{turn("a!", "1"), turn("b", "2!"), turn("c", "3 more"), turn("d", "")}, {5, 2, 1}},  // a new turn alone
      {{}, {6, 3, 1}},  // leaving the conversation empties the text
  };
  for (const Step& s : steps) {
    view->show(s.turns);
    EXPECT_EQ(counters(*view), s.after) << s.turns.size();
  }
  EXPECT_TRUE(view->document()->toPlainText().trimmed().isEmpty());
}

TEST(ChatTranscriptView, ReportsWhatTheAnswerRenderedAs) {
  auto view = makeView();
  view->show({turn("q", "- one\n- two\n\n```swift\nlet a = 1\n```\n")});
  const QString report = view->renderReport();
  EXPECT_EQ(line(report, "bulletItems: "), "2");
  EXPECT_EQ(line(report, "codeBlocks: "), "1");
  EXPECT_EQ(line(report, "copyButtons: "), "1");
  EXPECT_EQ(line(report, "copyButtonTitles: "), "Copy");
  EXPECT_EQ(line(report, "rawMarkdown: "), "none");
  EXPECT_TRUE(report.endsWith("\ncodeBlock[0]: swift, 9 characters")) << report.toStdString();
  // The language comes from the answer's text: a placeholder in it stays as written.
  view->show({turn("q", "```%1\nlet a = 1\n```\n")});
  EXPECT_TRUE(view->renderReport().endsWith("\ncodeBlock[0]: %1, 9 characters")) << view->renderReport().toStdString();
  // Unfinished emphasis while streaming stays as written, and is reported.
  view->show({turn("q", "**half and __more")});
  EXPECT_EQ(line(view->renderReport(), "rawMarkdown: "), "**, __");
}

TEST(ChatTranscriptView, CopyButtonsFollowTheCodeBlocks) {
  auto view = makeView();
  view->show({turn("q", "```\na\n\nb\n```\n\n```\nc\n```")});
  ASSERT_TRUE(view->pressCopyButton(1));
  EXPECT_EQ(Pasteboards::general().string(), QStringLiteral("c"));
  ASSERT_TRUE(view->pressCopyButton(0));
  EXPECT_EQ(Pasteboards::general().string(), QStringLiteral("a\n\nb"));  // empty lines stay empty
  EXPECT_EQ(line(view->renderReport(), "copyButtonTitles: "), "Copied, Copied");  // both pressed within the moment
  view->show({turn("q", "```\nonly\n```")});
  EXPECT_FALSE(view->pressCopyButton(1));  // its button is hidden now
  EXPECT_EQ(line(view->renderReport(), "copyButtons: "), "1");
}

TEST(ChatTranscriptView, AStreamedAnswerEndsAsIfRenderedWhole) {
  const QString answer = QStringLiteral(
      "# Title\n\nText with **bold**\nand more.\n\n1. one\n   ```sh\n   ls -l\n   ```\n2. two\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\n---\n\n```\nlast\n\n```\ntail");
  for (const int step : {1, 7, 40}) {
    auto streamed = makeView();
    auto whole = makeView();
    const SearchEngine::Turn earlier = turn("before", "- kept");
    for (qsizetype n = 0; n <= answer.size(); n += step)
      streamed->show({earlier, turn("q", answer.left(n))});
    streamed->show({earlier, turn("q", answer)});
    whole->show({earlier, turn("q", answer)});
    EXPECT_EQ(streamed->document()->toHtml(), whole->document()->toHtml()) << step;
    EXPECT_EQ(streamed->renderReport().section(u'\n', 0, 12), whole->renderReport().section(u'\n', 0, 12)) << step;
  }
}
