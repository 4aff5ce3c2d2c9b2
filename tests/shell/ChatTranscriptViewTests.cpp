// The transcript view: what it renders again, its report, and its Copy buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <functional>
#include <optional>

#include "shell/ChatTranscriptView.h"
#include "platform/x11/Pasteboard.h"
#include "support/MarkdownPatterns.h"
#include "ui/Glass.h"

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

std::unique_ptr<ChatTranscriptView> makeView(int width = 700) {
  std::unique_ptr<ChatTranscriptView> view(ChatTranscriptView::make());
  view->resize(width, 400);
  view->setVisible(true);  // laid out at its width, as in the panel
  return view;
}
// Lets the view take its further steps.
void settle(ChatTranscriptView& view) {
  for (int i = 0; i < 10000 && view.isCatchingUp(); ++i) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

QString words(int count) {
  QString out;
  for (int w = 0; w < count; ++w) out += (w ? QStringLiteral(" ") : QString()) + QStringLiteral("w%1ord").arg(w % 97);
  return out;
}

// The table parts the view shows.
int tables(const ChatTranscriptView& view) {
  int n = 0;
  for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) n += MarkdownRenderer::tablePartOf(b) != nullptr;
  return n;
}

QString tableRows(int count) {
  QString out;
  for (int n = 1; n <= count; ++n) out += QStringLiteral("| %1 | row %1 of the table |\n").arg(n);
  return out;
}

int pieces(const ChatTranscriptView& view) {
  int n = 0;
  for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
    n += b.blockFormat().boolProperty(MarkdownRenderer::pieceOfParagraph);
  return n;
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
  // A long quote shown in pieces is one quote.
  view->show({turn("q", "> " + words(6000) + "\n\n> " + words(20))});
  settle(*view);
  EXPECT_EQ(line(view->renderReport(), "quotes: "), "2");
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
  // An answer of thousands of code blocks makes buttons for those in sight alone, and every block's
  // code is copied by its own.
  QString many;
  for (int i = 0; i < 3000; ++i) many += QStringLiteral("```\ncode %1\n```\n\n").arg(i);
  view->show({turn("q", many)});
  settle(*view);
  EXPECT_EQ(line(view->renderReport(), "copyButtons: "), "3000");
  EXPECT_LE(view->viewport()->findChildren<QToolButton*>().size(), 20);
  ASSERT_TRUE(view->pressCopyButton(2999));
  EXPECT_EQ(Pasteboards::general().string(), QStringLiteral("code 2999"));
  ASSERT_TRUE(view->pressCopyButton(5));
  EXPECT_EQ(Pasteboards::general().string(), QStringLiteral("code 5"));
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

// However much of an answer arrives at once, one rendering adds at most a step's length of it; the
// rest follows from the main loop, and the text ends as the answer's whole.
TEST(ChatTranscriptView, ALongAnswerIsAddedInBoundedSteps) {
  const QString answer = words(12000);
  auto view = makeView();
  view->show({turn("q", answer)});
  EXPECT_TRUE(view->isCatchingUp());
  EXPECT_LE(view->document()->characterCount(), ChatTranscriptView::kStepLength + 100);
  settle(*view);
  EXPECT_FALSE(view->isCatchingUp());
  EXPECT_EQ(counters(*view), (Counters{1, 1, 0}));  // steps are not updates
  EXPECT_GT(pieces(*view), 0);
  auto streamed = makeView();
  for (qsizetype n = 0; n < answer.size(); n += 5000) streamed->show({turn("q", answer.left(n))});
  streamed->show({turn("q", answer)});
  settle(*streamed);
  EXPECT_EQ(streamed->document()->toHtml(), view->document()->toHtml());
  EXPECT_EQ(streamed->contentHeight(), view->contentHeight());
}

// A long answer that streams in pieces is read a step at a time, also when it is one paragraph,
// list item, quote or table cell of syntax or one line of code, and when each piece reopens syntax
// at its edges: however long it has grown, no step reads much more than a step adds (and what
// the reach of syntax goes back over, when pieces reopen it), and the text is laid out in short
// pieces, also at a width where Qt would run a line of it on past the edge. It ends as the answer
// shown whole.
TEST(ChatTranscriptView, AStreamingAnswerIsReadAStepAtATime) {
  using MarkdownPatterns::repeated;
  const struct {
    const char* name;
    QString answer;
    int width = 700;
    bool reopens = false;  // whether its pieces close what opened up to the reach of syntax back
    bool table = false;    // shown in parts of a table rather than in pieces of a paragraph
  } cases[] = {
      {"brackets, then runs of syntax", MarkdownPatterns::bracketsAndSyntax(200'000)},
      {"a quote of greater-than signs", QString(200'000, u'>')},
      {"ampersands and number signs", repeated(QStringLiteral("&#"), 200'000)},
      {"a code block of one long line", QStringLiteral("```\n") + QString(200'000, u'x')},
      // At the width the panel gives the transcript, a line of it overhangs, after which Qt would run
      // the rest of the item on in one line.
      {"a list item of brackets and runs of syntax", QStringLiteral("- ") + MarkdownPatterns::bracketsAndSyntax(200'000), 704},
      {"a table cell of brackets and runs of syntax",
       QStringLiteral("| a | b |\n|---|---|\n| 1 | ") + MarkdownPatterns::bracketsAndSyntax(100'000), 700, false, true},
      {"a table of many short rows", QStringLiteral("| a | b |\n|---|---|\n") + tableRows(3000), 700, false, true},
      {"pieces that reopen code spans", MarkdownPatterns::reopening(200'000), 700, true},
      {"a list item of pieces that reopen code spans", QStringLiteral("- ") + MarkdownPatterns::reopening(200'000), 700, true},
  };
  for (const auto& c : cases) {
    auto streamed = makeView(c.width);
    for (qsizetype n = 4000;; n = std::min(n + 4000, c.answer.size())) {
      streamed->show({turn("q", c.answer.left(n))});
      settle(*streamed);
      if (n == c.answer.size()) break;
    }
    EXPECT_LE(streamed->mostReadInOneStep(), 5 * ChatTranscriptView::kStepLength + (c.reopens ? 4 * MarkdownRenderer::kSyntaxReach : 0))
        << c.name;
    // And all the steps together read about what the answer holds: none begins the answer again.
    if (!c.reopens) {
      EXPECT_LE(streamed->readInAll(), 6 * c.answer.size()) << c.name;
    }
    if (c.table) EXPECT_GT(tables(*streamed), int(c.answer.size() / (MarkdownRenderer::kTablePartLength + 2 * MarkdownRenderer::kTableLineLength))) << c.name;
    else EXPECT_GT(pieces(*streamed), 0) << c.name;
    int longest = 0;
    for (QTextBlock b = streamed->document()->begin(); b.isValid(); b = b.next()) longest = std::max(longest, b.length());
    EXPECT_LT(longest, MarkdownRenderer::kPieceLength + 1200) << c.name;
    auto whole = makeView(c.width);
    whole->show({turn("q", c.answer)});
    settle(*whole);
    EXPECT_EQ(streamed->document()->toHtml(), whole->document()->toHtml()) << c.name;
  }
  // The code of a long line shown in pieces is copied whole.
  auto view = makeView();
  view->show({turn("q", cases[3].answer + QStringLiteral("\n\nand more\n```"))});
  settle(*view);
  ASSERT_TRUE(view->pressCopyButton(0));
  EXPECT_EQ(Pasteboards::general().string(), cases[3].answer.sliced(4) + QStringLiteral("\n\nand more"));
}

// Pieces are cut where lines begin at one width: at another the answer is rendered again, and ends
// as it would be rendered at that width from the start.
TEST(ChatTranscriptView, AtAnotherWidthAnAnswerInPiecesIsRenderedAgain) {
  // Both turns within what a conversation shown afresh begins with.
  const QList<SearchEngine::Turn> turns{turn("a", words(3000)), turn("b", words(5000))};
  auto view = makeView(700);
  view->show({turns[0]});
  settle(*view);
  view->show(turns);
  settle(*view);
  ASSERT_GT(pieces(*view), 1);
  view->resize(520, 400);
  QCoreApplication::processEvents();
  settle(*view);
  auto fresh = makeView(520);
  fresh->show(turns);
  settle(*fresh);
  EXPECT_EQ(view->document()->textWidth(), fresh->document()->textWidth());
  EXPECT_EQ(view->document()->toHtml(), fresh->document()->toHtml());
  EXPECT_EQ(view->contentHeight(), fresh->contentHeight());
}

// The panel makes the view taller or shorter as its status line comes and goes: the text keeps
// its width, and is not laid out again, however long it is.
TEST(ChatTranscriptView, AViewMadeTallerOrShorterLaysNothingOutAgain) {
  auto view = makeView();
  view->show({turn("q", words(20000))});
  settle(*view);
  int laidOut = 0;
  QObject::connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::update, [&] { ++laidOut; });
  for (const int height : {300, 520, 400}) {
    view->resize(view->width(), height);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(laidOut, 0);
  view->resize(view->width() - 40, 400);  // narrower: laid out at its new width
  QCoreApplication::processEvents();
  EXPECT_GT(laidOut, 0);
}

// Copying across the pieces of a paragraph gives the paragraph's text, without breaks.
TEST(ChatTranscriptView, CopyingAcrossPiecesGivesTheParagraphsText) {
  const QString answer = words(5000);
  auto view = makeView();
  view->show({turn("q", answer + QStringLiteral("\n\nlast"))});
  settle(*view);
  ASSERT_GT(pieces(*view), 0);
  view->selectAll();
  view->copy();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.contains(QStringLiteral("q\n") + answer + QStringLiteral("\nlast")));
}

// A table is shown in parts that draw documents of their own: copying it gives its cells, a line of
// them to a row, and clicking a link in a cell follows it, as in the text around it.
TEST(ChatTranscriptView, ATablesCellsCopyAndTheirLinksAreFollowed) {
  auto view = makeView();
  view->show({turn("q", QStringLiteral("before\n\n| Name | Where |\n|---|---|\n| one | [the site](https://example.org/one) |\n"
                                      "| two | **bold** and `code` |\n\nafter"))});
  settle(*view);
  view->selectAll();
  view->copy();
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.contains(QStringLiteral("before\nName\tWhere\none\tthe site\ntwo\tbold and code\nafter"))) << copied.toStdString();
  const QString html = QApplication::clipboard()->mimeData()->html();
  EXPECT_TRUE(html.contains(QStringLiteral("<table")) && html.contains(QStringLiteral("https://example.org/one"))) << html.toStdString();

  QList<QUrl> followed;
  QObject::connect(view.get(), &QTextBrowser::anchorClicked, [&](const QUrl& url) { followed << url; });
  QTextBlock part = view->document()->begin();
  while (part.isValid() && !MarkdownRenderer::tablePartOf(part)) part = part.next();
  ASSERT_TRUE(part.isValid());
  const QTextLine line = part.layout()->lineAt(0);
  const QPointF origin = part.layout()->position() + line.position() - QPointF(0, view->verticalScrollBar()->value());
  QTextDocument* cells = MarkdownRenderer::tablePartHit(view->document(), part, {}).cells;
  ASSERT_NE(cells, nullptr);
  const auto click = [&](const QString& text) {
    const QTextCursor found = cells->find(text);
    const QRectF box = cells->documentLayout()->blockBoundingRect(found.block());
    const QPointF at = origin + QPointF(box.left() + 4, box.center().y());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(view->viewport(), &event);
    }
  };
  click(QStringLiteral("one"));
  EXPECT_TRUE(followed.isEmpty());
  click(QStringLiteral("the site"));
  EXPECT_EQ(followed, QList<QUrl>{QUrl(QStringLiteral("https://example.org/one"))});

  // A few words of a cell are selected by dragging over them, or a word by a double click, and
  // the menu's Copy copies them alone.
  const auto pointOf = [&](const QString& text, bool end) {
    QTextCursor found = cells->find(text);
    found.setPosition(end ? found.selectionEnd() : found.selectionStart());
    const QRectF caret = cells->documentLayout()->blockBoundingRect(found.block());
    const QTextLine line = found.block().layout()->lineForTextPosition(found.positionInBlock());
    return origin + caret.topLeft() + QPointF(line.cursorToX(found.positionInBlock()), line.y() + line.height() / 2);
  };
  const auto mouse = [&](QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &event);
  };
  const auto copiedByMenu = [&] {
    QApplication::clipboard()->clear();
    QTimer::singleShot(50, [] {
      if (QWidget* menu = QApplication::activePopupWidget()) {
        for (QAction* action : menu->actions())
          if (action->objectName() == QStringLiteral("edit-copy")) action->trigger();
        menu->close();
      }
    });
    const QPoint at = pointOf(QStringLiteral("the site"), false).toPoint();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &menu);
    return QApplication::clipboard()->text();
  };
  mouse(QEvent::MouseButtonPress, pointOf(QStringLiteral("the site"), false), Qt::LeftButton);
  mouse(QEvent::MouseMove, pointOf(QStringLiteral("the s"), true), Qt::LeftButton);
  mouse(QEvent::MouseMove, pointOf(QStringLiteral("the site"), true), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, pointOf(QStringLiteral("the site"), true), Qt::NoButton);
  EXPECT_TRUE(view->hasCellSelection());
  EXPECT_EQ(followed.size(), 1);  // a drag over a link follows none
  EXPECT_EQ(copiedByMenu(), QStringLiteral("the site"));
  mouse(QEvent::MouseButtonDblClick, pointOf(QStringLiteral("bold"), false) + QPointF(3, 0), Qt::LeftButton);
  EXPECT_EQ(copiedByMenu(), QStringLiteral("bold"));
  // A selection of the text leaves none in the cells.
  view->selectAll();
  EXPECT_FALSE(view->hasCellSelection());
}

// A document keeps what it ever held (removed text, every format, every picture) until it is
// cleared: a conversation left behind takes none of it along into the next one.
TEST(ChatTranscriptView, AConversationLeftBehindLeavesNothingInTheDocument) {
  auto view = makeView();
  const QString code = QStringLiteral("```text\n") + QString(200000, u'x') + QStringLiteral("\n```\n\n") + words(2000);
  ChatAttachment picture;
  picture.id = QStringLiteral("picture-1");
  picture.kind = ChatAttachment::Kind::image;
  picture.source = ChatAttachment::Source::screenshot;
  picture.name = QStringLiteral("Screenshot");
  QImage thumbnail(40, 30, QImage::Format_ARGB32);
  thumbnail.fill(Qt::red);
  picture.thumbnail = thumbnail;
  view->show({turn("first", code), {QStringLiteral("second"), code, {picture}}});
  settle(*view);
  const QUrl thumbnailName(QStringLiteral("brevane-thumbnail://picture-1"));
  ASSERT_FALSE(view->document()->resource(QTextDocument::ImageResource, thumbnailName).isNull());
  const auto holdsCode = [&] {
    const QList<QTextFormat> formats = view->document()->allFormats();
    return std::any_of(formats.begin(), formats.end(), [](const QTextFormat& f) { return f.hasProperty(MarkdownRenderer::codeLanguage); });
  };
  ASSERT_TRUE(holdsCode());
  view->show({});
  settle(*view);
  EXPECT_FALSE(holdsCode()) << "the code blocks' formats went with them";
  EXPECT_TRUE(view->document()->resource(QTextDocument::ImageResource, thumbnailName).isNull());
  EXPECT_LE(view->document()->characterCount(), 1);
  EXPECT_EQ(view->fullRebuilds(), 2);
  // The next conversation is shown as usual.
  view->show({turn("again", "**bold** answer")});
  settle(*view);
  EXPECT_EQ(line(view->renderReport(), "bold: "), "1");
}

// A long conversation's questions put no frames into the text, since every frame put in makes the
// document look through all of itself again, at every turn; and their bubbles are still drawn
// behind them, wherever the view is scrolled.
TEST(ChatTranscriptView, QuestionsOfALongConversationAddNoFramesAndKeepTheirBubbles) {
  auto view = makeView();
  Glass::setAppearance(view.get(), true);  // dark: a bubble stands out from the background
  Turns turns;
  for (int k = 0; k < 300; ++k) turns << turn(QStringLiteral("question %1").arg(k), QStringLiteral("answer %1").arg(k));
  for (qsizetype n = 1; n <= turns.size(); ++n) view->show(turns.mid(0, n));
  settle(*view);
  EXPECT_TRUE(view->document()->rootFrame()->childFrames().isEmpty());

  // Beside a question's text its bubble shows; beside its answer's, the background.
  const auto colourBeside = [&](const QString& text) -> std::optional<QRgb> {
    const QTextCursor found = view->document()->find(text);
    if (found.isNull()) return std::nullopt;
    QImage shown(view->viewport()->size(), QImage::Format_ARGB32);
    shown.fill(Qt::black);
    view->viewport()->render(&shown);
    const QPoint beside(view->viewport()->width() - 40, view->cursorRect(found).center().y());
    if (!shown.rect().contains(beside)) return std::nullopt;
    return shown.pixel(beside);
  };
  const auto bubbleDrawnAt = [&](int k) {
    const auto question = colourBeside(QStringLiteral("question %1").arg(k));
    const auto answer = colourBeside(QStringLiteral("answer %1").arg(k));
    return question && answer && *question != *answer;
  };
  view->scrollToEnd();
  settle(*view);
  EXPECT_TRUE(bubbleDrawnAt(299));
  view->scrollToTop();
  settle(*view);
  EXPECT_TRUE(bubbleDrawnAt(0));
  EXPECT_TRUE(bubbleDrawnAt(2));
}

// Code blocks and quotes are runs of blocks the view draws behind, not frames: every frame put in
// makes the document look through all of itself again, and a change inside one lays all of it out
// again. Streamed in pieces of any size, each code block still has its box and its copy button, and
// each quote its bar.
TEST(ChatTranscriptView, CodeBlocksAndQuotesAreBlocksWithTheirBoxesBarsAndButtons) {
  QString answer;
  for (int i = 0; i < 40; ++i)
    answer += QStringLiteral("```c\nint a%1 = 1;\n\nreturn a%1;\n```\n> quote %1\n\n").arg(i);
  answer += QStringLiteral("| a |\n|---|\n| 1 |\n\n```\n") + QStringLiteral("line of code\n").repeated(500) + QStringLiteral("end");
  for (const qsizetype piece : {1, 37, 1000}) {
    auto view = makeView();
    for (qsizetype n = piece; n < answer.size() + piece; n += piece) view->show({turn("q", answer.left(n))});
    settle(*view);
    EXPECT_EQ(view->document()->rootFrame()->childFrames().size(), 0) << piece;
    EXPECT_EQ(tables(*view), 1) << piece;
    EXPECT_EQ(line(view->renderReport(), "codeBlocks: "), "41") << piece;
    EXPECT_EQ(line(view->renderReport(), "quotes: "), "40") << piece;
    ASSERT_TRUE(view->pressCopyButton(7));
    EXPECT_EQ(Pasteboards::general().string(), QStringLiteral("int a7 = 1;\n\nreturn a7;"));
    ASSERT_TRUE(view->pressCopyButton(40));
    EXPECT_EQ(Pasteboards::general().string(), QStringLiteral("line of code\n").repeated(500) + QStringLiteral("end"));
  }
  // In sight: the box behind a line of code and the bar beside a quote, in colours of their own.
  auto view = makeView();
  view->show({turn("q", answer)});
  settle(*view);
  view->scrollToTop();
  settle(*view);
  QImage shown(view->viewport()->size(), QImage::Format_ARGB32);
  view->viewport()->render(&shown);
  const auto at = [&](const QString& text, int x) {
    const QTextCursor found = view->document()->find(text);
    return shown.pixelColor(x, view->cursorRect(found).center().y());
  };
  const QColor background = at(QStringLiteral("quote 0"), view->viewport()->width() - 5);
  EXPECT_NE(at(QStringLiteral("int a0"), view->viewport()->width() - 20), background);
  EXPECT_NE(at(QStringLiteral("quote 0"), 1), background);
  EXPECT_EQ(at(QStringLiteral("quote 0"), 8), background);
}

namespace {
// What the document lays out again after a change: each block the change touched, whole, and a
// table the change is in, whole (every cell of it).
struct LayoutWork {
  QTextDocument* doc;
  QList<std::pair<int, int>> changes;  // from, characters added
  qsizetype count() const {
    qsizetype work = 0;
    for (const auto& [from, added] : changes) {
      for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= from + added; b = b.next()) {
        work += b.length();
        // A table part is a document of its own, laid out whole.
        if (const MarkdownRenderer::TablePart* part = MarkdownRenderer::tablePartOf(b)) work += MarkdownRenderer::textOf(*part).size();
      }
    }
    return work;
  }
};

// One answer of a shape streamed into a view in pieces, the view's further steps taken between them;
// the most work any one step did.
struct Streamed {
  std::unique_ptr<ChatTranscriptView> view = makeView(704);
  qsizetype mostLaidOut = 0;
  explicit Streamed(const QString& answer, qsizetype piece) {
    LayoutWork work{view->document(), {}};
    QObject::connect(view->document(), &QTextDocument::contentsChange,
                     [&](int from, int, int added) { work.changes << std::pair{from, added}; });
    const auto counted = [&](const std::function<void()>& step) {
      work.changes.clear();
      step();
      mostLaidOut = std::max(mostLaidOut, work.count());
    };
    for (qsizetype n = std::min(piece, answer.size());; n = std::min(n + piece, answer.size())) {
      counted([&] { view->show({turn("q", answer.left(n))}); });
      for (int i = 0; i < 10000 && view->isCatchingUp(); ++i) counted([] { QCoreApplication::processEvents(); });
      if (n == answer.size()) break;
    }
    QObject::disconnect(view->document(), &QTextDocument::contentsChange, nullptr, nullptr);
  }
  int longestBlock() const {
    int longest = 0;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) longest = std::max(longest, b.length());
    return longest;
  }
};

class EveryShape : public ::testing::TestWithParam<MarkdownPatterns::Shape> {};
}  // namespace

// Answers of every construct of the grammar: however each is written (lines that begin with digits,
// brackets or dots, text that breaks nowhere, in any script), the document holds it in short blocks,
// since it lays a block out again whole whenever any of it changes.
TEST_P(EveryShape, IsShownInShortBlocks) {
  const Streamed streamed(GetParam().text(60'000), 4000);
  EXPECT_LE(streamed.longestBlock(), 2 * MarkdownRenderer::kPieceLength + 1200);
}

INSTANTIATE_TEST_SUITE_P(ChatTranscriptView, EveryShape, ::testing::ValuesIn(MarkdownPatterns::shapes()),
                         [](const ::testing::TestParamInfo<MarkdownPatterns::Shape>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) name += std::isalnum(uchar(*c)) ? *c : '_';
                           return name;
                         });

// Pictures (emoji, flags, sequences joined into one, characters asking for their picture form) are
// objects of the text drawn from a picture made once, never characters the layout shapes: Qt decodes
// a colour emoji's picture each time it shapes one. However an answer of them arrives, in steps cut
// inside a cluster or not, each cluster is one picture, and the text reads and copies as the answer.
TEST(ChatTranscriptView, PicturesAreObjectsThatReadAndCopyAsTheirCharacters) {
  const QString clusters[] = {
      QStringLiteral("\U0001F600"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
      QStringLiteral("\U0001F1EB\U0001F1F7"), QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("1\uFE0F\u20E3"),
      QStringLiteral("\u2705"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"),
  };
  QRandomGenerator r(11);
  QString answer;
  int pictures = 0;
  while (answer.size() < 12000) {
    const int n = int(r.bounded(6));
    if (n < 3) {
      answer += clusters[r.bounded(int(std::size(clusters)))];
      ++pictures;
    } else {
      answer += n == 3 ? QStringLiteral(" ") : QStringLiteral("word ");
    }
  }
  for (const qsizetype piece : {7, 1000, 12000}) {
    const Streamed streamed(answer, piece);
    QTextDocument* doc = streamed.view->document();
    EXPECT_FALSE(MarkdownRenderer::holdsPicture(doc->toPlainText())) << piece;
    int shown = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().objectType() == MarkdownRenderer::kPictureObject &&
            !it.fragment().charFormat().stringProperty(MarkdownRenderer::pictureText).isEmpty())
          shown += it.fragment().length();
    EXPECT_EQ(shown, pictures) << piece;
    streamed.view->selectAll();
    streamed.view->copy();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(answer)) << piece;
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->html().contains(clusters[1])) << piece;
  }
  // Pictures joined one to the next without end are no one picture any font draws: they are cut
  // into pictures of a few characters, which the lines wrap, and still copy as they were written.
  const QString joined = QStringLiteral("\U0001F600\u200D").repeated(3000);
  const Streamed chain(joined, 1000);
  qsizetype longest = 0;
  for (QTextBlock b = chain.view->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().objectType() == MarkdownRenderer::kPictureObject)
        longest = std::max(longest, it.fragment().charFormat().stringProperty(MarkdownRenderer::pictureText).size());
  EXPECT_LE(longest, 32);
  EXPECT_LE(chain.view->document()->size().width(), chain.view->document()->textWidth() + 1);
  chain.view->selectAll();
  chain.view->copy();
  EXPECT_TRUE(QApplication::clipboard()->text().contains(joined));

  // A picture is drawn where its characters would be drawn, as they would be, and the line is as
  // tall: a line of pictures and letters looks as the same text written as characters.
  const auto drawn = [](bool pictures, const QFont& font) {
    QTextDocument doc;
    MarkdownRenderer::showPictures(&doc);
    doc.setTextWidth(640);
    QTextCursor c(&doc);
    QTextCharFormat f;
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    const QString text = QStringLiteral("Faces \U0001F600 flags \U0001F1EB\U0001F1F7 a family \U0001F468\u200D\U0001F469\u200D\U0001F467 ") +
                         QStringLiteral("waves \U0001F44B\U0001F3FD keycap 1\uFE0F\u20E3 check \u2705 heart \u2764\uFE0F end");
    if (pictures) MarkdownRenderer::insertText(c, text, f);
    else c.insertText(text, f);
    QImage image(660, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    doc.drawContents(&p);
    return std::pair{image, doc.size().height()};
  };
  for (const QFont& font : {Glass::systemFont(14), Glass::systemFont(18, QFont::Bold)}) {
    const auto [letters, lettersHeight] = drawn(false, font);
    const auto [objects, objectsHeight] = drawn(true, font);
    EXPECT_EQ(objectsHeight, lettersHeight);
    // A pixel differs when no pixel of the other drawing within one of it is about as light (a glyph
    // may stand a fraction of a pixel elsewhere).
    const auto lightness = [](const QImage& image, int x, int y) {
      return image.pixelColor(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1)).lightness();
    };
    int ink = 0, differing = 0;
    for (int y = 0; y < letters.height(); ++y)
      for (int x = 0; x < letters.width(); ++x) {
        ink += lightness(letters, x, y) < 200;
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) near = std::abs(lightness(letters, x, y) - lightness(objects, x + dx, y + dy)) <= 48;
        differing += !near;
      }
    EXPECT_GT(ink, 1000);
    EXPECT_LT(differing, ink / 50) << font.pixelSize();
  }
}

TEST(ChatTranscriptView, ThaiAndPicturesAreShownInStepsAsCostlyAsTheyAre) {
  using MarkdownRenderer::kPictureWeight;
  // Thai, written without spaces, is laid out with a dictionary for its words, and marks are placed
  // on their letters: pieces hold as many times fewer of them as one weighs, and every block of
  // them keeps its shapes for the paints to come.
  for (const QString& costly : {QStringLiteral("\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22").repeated(9000),
                                QStringLiteral("e\u0301\u0302\u0303\u0304 ").repeated(12000)}) {
    const Streamed streamed(costly, 4000);
    qsizetype longest = 0;
    int reshaped = 0;
    for (QTextBlock b = streamed.view->document()->begin(); b.isValid(); b = b.next()) {
      longest = std::max<qsizetype>(longest, b.length());
      reshaped += MarkdownRenderer::costlyToShape(b.text()) && !b.layout()->cacheEnabled();
    }
    EXPECT_LE(longest, 2 * MarkdownRenderer::kPieceLength / MarkdownRenderer::kClusteredWeight + 64);
    EXPECT_EQ(reshaped, 0);
  }
  // Where a step ends: a budget's worth of letters, a picture weighing as many, never inside one.
  const struct {
    const char* text;
    qsizetype from, weight, end;
  } cases[] = {
      {"abcdef", 0, 3, 3}, {"abcdef", 4, 10, 6}, {"abc", 3, 5, 3}, {"ab\U0001F600cd", 0, 3, 4},
      {"ab\U0001F600cd", 2, 1, 4}, {"\U0001F600\U0001F600", 0, kPictureWeight + 1, 4}, {"\u00e9\u4e00x", 0, 2, 2}, {"a\u2705b", 0, 2, 2},
      {"\u0e01\u0e02\u0e03", 0, MarkdownRenderer::kClusteredWeight + 1, 2}, {"|ab|", 0, MarkdownRenderer::kCellWeight, 1},
      {"a|b", 0, MarkdownRenderer::kCellWeight + 1, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MarkdownRenderer::weighedEnd(QString::fromUtf8(c.text), c.from, c.weight), c.end) << c.text << " " << c.from;
}

// A table of long cells streamed into a view: however long its cells and however many stand before
// the one that grows, no step lays out more when the table is longer, for the document lays out a
// table part whole whenever any of it changes.
TEST(ChatTranscriptView, ATableOfLongCellsLaysOutNoMoreInAStepAsItGrows) {
  for (const MarkdownPatterns::Shape& shape : MarkdownPatterns::shapes()) {
    const std::string name = shape.name;
    if (name.find("long") == std::string::npos || name.find("columns") == std::string::npos) continue;
    const qsizetype small = Streamed(shape.text(24'000), 4000).mostLaidOut;
    const qsizetype large = Streamed(shape.text(120'000), 4000).mostLaidOut;
    EXPECT_LE(large, small + ChatTranscriptView::kStepLength) << name << ": " << small << " at 24,000 characters";
  }
}

namespace {
// A conversation of `count` turns whose answers take the shapes of the grammar in turn, of sizes
// from a few hundred characters to a few steps, with one answer of `longOne` characters among the
// earlier ones.
Turns conversationOf(int count, qsizetype longOne) {
  const QList<MarkdownPatterns::Shape> shapes = MarkdownPatterns::shapes();
  Turns turns;
  for (int k = 0; k < count; ++k) {
    const qsizetype length = k == count / 3 ? longOne : 300 + (k * 7919) % (3 * ChatTranscriptView::kStepLength);
    turns << turn(QStringLiteral("question %1").arg(k), shapes[k % shapes.size()].text(length) + QStringLiteral("\n\nend of answer %1").arg(k));
  }
  return turns;
}

// The most the document laid out in one step of the view while `step` and the view's further
// steps ran.
qsizetype mostLaidOutInAStep(ChatTranscriptView& view, const std::function<void()>& step) {
  LayoutWork work{view.document(), {}};
  const QMetaObject::Connection counting = QObject::connect(
      view.document(), &QTextDocument::contentsChange, [&](int from, int, int added) { work.changes << std::pair{from, added}; });
  qsizetype most = 0;
  const auto counted = [&](const std::function<void()>& run) {
    work.changes.clear();
    run();
    most = std::max(most, work.count());
  };
  counted(step);
  for (int i = 0; i < 100000 && view.isCatchingUp(); ++i) counted([] { QCoreApplication::processEvents(); });
  QObject::disconnect(counting);
  return most;
}
}  // namespace

// A saved conversation shown afresh begins with its last turns, whatever its length: no step lays
// out more when the conversation is longer, and its end is in sight. Scrolling up brings the turns
// before, a step at a time with what was in sight kept in its place, a very long one from its start,
// until the conversation is shown whole.
TEST(ChatTranscriptView, AConversationShownAfreshBeginsWithItsLastTurnsAndBringsTheEarlierOnesInSteps) {
  // A step's text, and the blocks and table parts it reaches into: far less than the long turn or
  // the conversation.
  constexpr qsizetype kMostInAStep = 16 * ChatTranscriptView::kStepLength;
  for (const int count : {12, 120, 1200}) {
    const Turns turns = conversationOf(count, 200'000);
    auto view = makeView();
    EXPECT_LE(mostLaidOutInAStep(*view, [&] { view->show(turns); }), kMostInAStep) << count << " turns";
    EXPECT_TRUE(view->isShowingEnd()) << count;
    EXPECT_FALSE(view->document()->find(QStringLiteral("end of answer %1").arg(count - 1)).isNull()) << count;
    if (count > 12) {
      EXPECT_GT(view->firstShownTurn(), 0) << count;
    }
  }

  const Turns turns = conversationOf(60, 60'000);
  auto view = makeView();
  view->show(turns);
  settle(*view);
  ASSERT_GT(view->firstShownTurn(), 0);
  // One step up: the turn that was first stays where it was in the view.
  const QString first = QStringLiteral("question %1").arg(view->firstShownTurn());
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - 1);  // out of following the end
  view->scrollToTop();
  const int shownAt = view->cursorRect(view->document()->find(first)).top();
  const qsizetype before = view->firstShownTurn();
  for (int i = 0; i < 100 && view->firstShownTurn() == before; ++i) QCoreApplication::processEvents();
  ASSERT_LT(view->firstShownTurn(), before);
  if (view->firstShownTurn() + 1 == before) {
    EXPECT_EQ(view->cursorRect(view->document()->find(first)).top(), shownAt);
  }
  // Up to the first turn, no step laying out more (the long turn is shown from its start).
  for (int round = 0; round < 200 && view->firstShownTurn() > 0; ++round)
    EXPECT_LE(mostLaidOutInAStep(*view, [&] { view->scrollToTop(); }), kMostInAStep);
  settle(*view);
  ASSERT_EQ(view->firstShownTurn(), 0);
  // Whole and in order, as a view that saw the conversation grow shows it.
  auto grown = makeView();
  for (qsizetype n = 1; n <= turns.size(); ++n) {
    grown->show(turns.mid(0, n));
    settle(*grown);
  }
  const auto text = [](ChatTranscriptView& v) {
    QString t = v.document()->toPlainText();
    t.remove(QChar::ParagraphSeparator).remove(u'\n').remove(QChar::LineSeparator).remove(QChar(0xfdd0)).remove(QChar(0xfdd1));
    return t;
  };
  EXPECT_EQ(text(*view), text(*grown));
  EXPECT_EQ(line(view->renderReport(), "codeBlocks: "), line(grown->renderReport(), "codeBlocks: "));
  EXPECT_EQ(line(view->renderReport(), "tables: "), line(grown->renderReport(), "tables: "));
}
