// The panel's conversation through the "chat" family, with the fake assistant answering.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// Asks questions in the panel and reads the outcome from text reports: snapshot for what the panel
// shows, chat state for the conversation and chat render for how the Markdown was laid out. The
// fake assistant is switched on before a question is asked, so the answers are known in advance.
// askInPanel takes a question from typing to the finished answer, lineOf picks one line out of a
// report, and fixture writes files into the run's temporary folder. The answer below holds the
// headings, bullets, link, code, table and quote that the first test counts, so text and counts
// must change together.
const QString kAnswer = QStringLiteral(
    "## Plan\n\nA **bold** start with `code` and a [link](https://example.org).\n\n"
    "- first\n- second\n\n"
    "```python\nprint(1)\n\nprint(2)\n```\n\n"
    "| Name | Size |\n|---|---:|\n| a | 1 |\n| b | 2 |\n\n"
    "> quoted words\n");

// Returns the first line that begins with the given text, leading spaces included, so "  [0] Q: "
// finds an indented turn. Without a match the result is an empty string, which makes a comparison
// fail visibly and also serves to show that a line is absent.
QString lineOf(const QString& text, const QString& start) {
  for (const QString& line : text.split(u'\n'))
    if (line.startsWith(start)) return line;
  return {};
}

// The run's temporary folder, the one the fake assistant reads fixtures from.
QString tmpOf(const ControlClient& app) { return QFileInfo(app.home()).dir().filePath(QStringLiteral("tmp")); }

// The path that writeFile returns is what the tests put into their commands.
QString fixture(const ControlClient& app, const QString& name, const QByteArray& bytes) {
  return TestEnvironment::writeFile(tmpOf(app) + u'/' + name, bytes);
}

// The panel's picture, and how many of its pixels are the faint grey of code and table fills.
int greyPixels(ControlClient& app, const QString& name) {
  const QString path = tmpOf(app) + u'/' + name;
  // The program writes the picture and the test reads it back from disk. A picture that cannot be
  // loaded has no width or height, so the count stays 0.
  app.send("image " + path);
  const QImage image(path);
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // Both bounds are exclusive, so greys from 201 to 244 count: a fill of 230 does, while white
      // at 255 and dark text do not. Fully transparent pixels are left out.
      if (qAlpha(p) > 0 && qGray(p) < 245 && qGray(p) > 200) ++count;
    }
  return count;
}

// Asks a question in the panel and waits until its answer has come in whole.
QString askInPanel(ControlClient& app, const QString& question) {
  app.send("show");
  app.send("type ?" + question);
  // Return has to wait for the row that asks the question; pressed earlier it would meet the rows
  // of a shorter text.
  app.rowsOnceShown("Ask ");
  app.send("key return");
  // The line breaks around the words make the match cover a whole line of the snapshot.
  return app.waitFor("snapshot", [](const QString& s) { return s.contains("\nthinking: false\n"); });
}
}  // namespace

TEST(ChatCommands, AnAnswerStreamsInRenderedWithItsCodeTableAndCopyButton) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("fake-assistant on"), "testAssistant: on, mode: echo, delay: 40ms");
  // The reply is given as a file because it runs over many lines, while a command is a single
  // line.
  const QString answer = fixture(app, "answer.md", kAnswer.toUtf8());
  app.send("fake-assistant reply-file " + answer);
  const QString done = askInPanel(app, "hello");
  EXPECT_TRUE(done.startsWith("mode: conversation\n")) << done.toStdString();
  EXPECT_EQ(lineOf(done, "  [0] Q: "), "  [0] Q: hello");
  const QString state = app.send("chat state");
  EXPECT_TRUE(state.startsWith("mode: conversation\nroute: Claude \u00b7 Default model\nrouteChosen: settings\nconversation: "))
      << state.toStdString();
  // Once the answer is whole, no attachment is waiting and no status message is left behind.
  EXPECT_TRUE(state.endsWith("\npending: \nstatus: \nthinking: false")) << state.toStdString();

  const QString render = app.send("chat render");
  EXPECT_EQ(lineOf(render, "headings: "), "headings: 1");
  EXPECT_EQ(lineOf(render, "bulletItems: "), "bulletItems: 2");
  EXPECT_EQ(lineOf(render, "links: "), "links: 1");
  EXPECT_EQ(lineOf(render, "inlineCode: "), "inlineCode: 1");
  EXPECT_EQ(lineOf(render, "quotes: "), "quotes: 1");
  EXPECT_EQ(lineOf(render, "tables: "), "tables: 1");
  EXPECT_EQ(lineOf(render, "codeBlocks: "), "codeBlocks: 1");
  EXPECT_EQ(lineOf(render, "copyButtons: "), "copyButtons: 1");
  EXPECT_EQ(lineOf(render, "copyButtonTitles: "), "copyButtonTitles: Copy");
  EXPECT_EQ(lineOf(render, "rawMarkdown: "), "rawMarkdown: none");
  // The 18 characters are two calls of 8 each and the two line breaks between them; the break
  // before the closing fence is not counted.
  EXPECT_EQ(lineOf(render, "codeBlock[0]: "), "codeBlock[0]: python, 18 characters");

  // The reply shows each line break as a return sign with a space on either side, so the blank
  // line gives two signs in a row.
  EXPECT_EQ(app.send("chat copy-code 0"), "copied: print(1) \u23CE  \u23CE print(2)");
  // Blocks are numbered from 0, so with one block 1 is already out of range. A word in place of a
  // number gets the same answer.
  EXPECT_EQ(app.send("chat copy-code 1"), "no code block at 1");
  EXPECT_EQ(app.send("chat copy-code one"), "no code block at one");
  EXPECT_TRUE(app.send("chat scroll report").endsWith("\nshowingEnd: true\nfollowing: true"));

  // A follow-up streams into its own turn: the first turn's text is never rendered again.
  const QString rebuilds = lineOf(render, "fullRebuilds: ");
  app.send("fake-assistant mode echo");
  // The conversation is already open, so the follow-up is typed without the leading question mark.
  app.send("type and then?");
  app.send("key return");
  // Both conditions are needed: just after Return the first turn alone could still satisfy
  // "thinking: false".
  app.waitFor("snapshot", [](const QString& s) { return s.contains("\nturns: 2\n") && s.contains("\nthinking: false\n"); });
  const QString second = app.send("chat render");
  EXPECT_EQ(lineOf(second, "fullRebuilds: "), rebuilds);
  EXPECT_EQ(lineOf(second, "earlierTurnRewrites: "), "earlierTurnRewrites: 0");
  EXPECT_EQ(app.send("chat scroll top").section(u'\n', 0, 0), "scrollY: 0");
  // Scrolling away from the end stops the view from following new text; going to the bottom turns
  // that on again.
  EXPECT_TRUE(app.send("chat scroll report").endsWith("\nfollowing: false")) << app.send("chat scroll report").toStdString();
  EXPECT_TRUE(app.send("chat scroll bottom").endsWith("\nshowingEnd: true\nfollowing: true"));

  // The picture of the panel shows the code block's and the table's fills and borders: far more
  // of their faint grey than the same panel answering in plain words.
  const int drawn = greyPixels(app, "with-blocks.png");
  // Escape leaves this conversation, so the next question opens a new one and the wait below can
  // look for a single turn.
  EXPECT_EQ(app.send("key escape"), "ok");
  app.send("fake-assistant reply Plain words, nothing else, in one short paragraph of text.");
  app.send("type ?hello");
  ASSERT_FALSE(app.rowsOnceShown("Ask ").isEmpty());
  app.send("key return");
  app.waitFor("snapshot", [](const QString& s) { return s.contains("\nturns: 1\n") && s.contains("\nthinking: false\n"); });
  const int plain = greyPixels(app, "plain.png");
  // The margin of 10000 pixels, the area of a 100 by 100 square, keeps small differences such as
  // the edges of letters from deciding the result.
  EXPECT_GT(drawn, plain + 10000) << drawn << " against " << plain;
}

TEST(ChatCommands, ModelsAttachmentsAndTheRequestOfAQuestion) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("chat"), "chat state | models | attach-menu | model <assistant> <model|default> | attach "
                              "clipboard|screenshot|file <path>|fixture <path>|selected | shortcut [shift+]<key> | detach "
                              "<n> | invocation [<assistant> <model>] | render | copy-code <n> | scroll top|bottom|report | "
                              "maker <model id> | saved | saved-ready | settings-report | settings-delete <id> | "
                              "settings-delete-all");
  app.send("fake-assistant on");
  app.send("show");
  const QString models = app.send("chat models");
  // This is the first line of the reply and so has no line break before it, unlike the entries
  // checked next.
  EXPECT_TRUE(models.startsWith("ChatGPT through Codex  (not installed)\n")) << models.toStdString();
  EXPECT_TRUE(models.contains("\nClaude through Claude Code  (not installed)\n")) << models.toStdString();
  EXPECT_TRUE(models.contains("\nOpenRouter API Key  (no key stored)\n")) << models.toStdString();
  EXPECT_TRUE(models.contains(" [unavailable]")) << models.toStdString();
  // The assistant's name is matched with its case, so "Codex" is answered with the usage line.
  EXPECT_EQ(app.send("chat model Codex gpt"), "usage: chat model <codex|claude|apiKey> <model|default>");
  // Leaving out the model is accepted as a form of the command; the refusal is about the missing
  // tool.
  EXPECT_EQ(app.send("chat model claude"), "refused: The Claude Code command line tool is not installed.");
  EXPECT_EQ(app.send("chat model apiKey default"), "refused: No OpenRouter key is stored. Add one in settings to use this path.");

  const QString notes = fixture(app, "notes.txt", "Total: 12\n");
  // "Total: 12" has 9 characters and the line break makes 10.
  EXPECT_EQ(app.send("chat attach file " + notes), "pending: notes.txt (file, 10 characters)");
  // An attachment that fails leaves the pending ones as they were and adds a status line with the
  // reason.
  EXPECT_EQ(app.send("chat attach file " + tmpOf(app) + "/missing.txt"),
            "pending: notes.txt (file, 10 characters)\nstatus: missing.txt does not exist.");
  EXPECT_EQ(app.send("chat attach file"), "usage: chat attach file <path>");
  EXPECT_EQ(app.send("chat attach screenshot"),
            "pending: notes.txt (file, 10 characters)\nstatus: The screen is never captured under the test control "
            "channel. Attach a fixture image instead.");
  // A plainly filled picture takes the place of a screen capture, which the channel refuses.
  QImage shot(400, 100, QImage::Format_RGB32);
  shot.fill(Qt::darkCyan);
  const QString shotPath = tmpOf(app) + "/shot.png";
  shot.save(shotPath);
  // The picture is listed as Screenshot and not by its file name, and the status of the refused
  // capture is gone.
  EXPECT_EQ(app.send("chat attach fixture " + shotPath),
            "pending: notes.txt (file, 10 characters); Screenshot (screenshot, image)");
  const QString state = app.send("chat state");
  // "imageFile: " is 11 characters long, so the rest of the line is the path.
  const QString imageFile = lineOf(state, "imageFile: ").mid(11);
  ASSERT_FALSE(imageFile.isEmpty()) << state.toStdString();
  EXPECT_TRUE(QFile::exists(imageFile));
  // Only the read bits of the group and of others are looked at, and neither may be set.
  EXPECT_EQ(QFile::permissions(imageFile) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  const QString snapshot = app.send("snapshot");
  EXPECT_TRUE(snapshot.contains("\nattachmentChips: notes.txt, Screenshot")) << snapshot.toStdString();

  // The request can be shown although the tool is not installed. The text file's contents are
  // written into it, while the image is only mentioned by name.
  const QString invocation = app.send("chat invocation claude");
  EXPECT_TRUE(invocation.contains("--- File notes.txt ---")) << invocation.toStdString();
  EXPECT_TRUE(invocation.contains("An image is attached: Screenshot.")) << invocation.toStdString();
  EXPECT_TRUE(invocation.contains("Question: Invocation probe question")) << invocation.toStdString();

  // Numbers outside the list, negative ones included, are named in the reply and remove nothing.
  EXPECT_EQ(app.send("chat detach 5"), "no attachment at 5");
  EXPECT_EQ(app.send("chat detach -1"), "no attachment at -1");
  // Attachments count from 0, so 1 is the screenshot and the text file stays pending.
  EXPECT_EQ(app.send("chat detach 1"), "pending: notes.txt (file, 10 characters)");
  // Detaching the image also deletes the file the program kept for it.
  EXPECT_FALSE(QFile::exists(imageFile));

  EXPECT_EQ(app.send("chat shortcut k"), "shortcut not used");
  EXPECT_TRUE(app.send("chat shortcut o").startsWith("shortcut used\nClipboard\nFile\u2026\nScreenshot"));
  // The maker is the part of the model id before the slash; the route shows a readable model name
  // made from the rest.
  EXPECT_EQ(app.send("chat maker anthropic/claude-x").toStdString(),
            "maker: anthropic\nlogo: logo-claude\nroute: Claude \u00b7 Claude X via OpenRouter");

  // The pending file goes with the next question and is part of its turn.
  askInPanel(app, "sum it");
  EXPECT_EQ(lineOf(app.send("chat state"), "turn[0] attachments: "), "turn[0] attachments: notes.txt (file, 10 characters)");
  // The file's own line break comes first and a blank line follows it before the end marker.
  EXPECT_TRUE(app.send("fake-assistant last").contains("--- File notes.txt ---\nTotal: 12\n\n--- end of File notes.txt ---"));
}

// A title is the user's own question: its percent signs are listed as they stand.
TEST(ChatCommands, ASavedTitleWithPlaceholdersIsListedAsWritten) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("fake-assistant on");
  // QString's arg would replace %1 and %2 if the title were put into a pattern before the other
  // values, so this title shows whether it is kept apart.
  askInPanel(app, "is %1 the same as %2");
  const QString entry = lineOf(app.send("chat saved"), "[");
  // Only the end is compared because the id in brackets differs from run to run.
  EXPECT_TRUE(entry.endsWith("] is %1 the same as %2  turns=1  assistant=claude  model=")) << entry.toStdString();
}

TEST(ChatCommands, ASavedConversationIsFoundAgainAfterARestart) {
  // These are declared outside the block because they have to outlive the first program and set up
  // the second.
  QString tmp, home, suffix, id;
  {
    ControlClient app;
    ASSERT_TRUE(app.started());
    app.send("fake-assistant on");
    app.send("fake-assistant reply Marmalade is made from *bitter* oranges.");
    askInPanel(app, "what is marmalade");
    const QString saved = app.send("chat saved");
    EXPECT_TRUE(saved.startsWith("count: 1\npath: ")) << saved.toStdString();
    EXPECT_EQ(lineOf(saved, "permissions: "), "permissions: 600");
    EXPECT_EQ(lineOf(saved, "loadFailed: "), "loadFailed: false");
    const QString entry = lineOf(saved, "[");
    EXPECT_TRUE(entry.endsWith("] what is marmalade  turns=1  assistant=claude  model=")) << entry.toStdString();
    // Takes the text between the brackets: for "[ab12] title" the closing bracket is at 5, so 4
    // characters from position 1 give "ab12".
    id = entry.mid(1, entry.indexOf(u']') - 1);
    tmp = tmpOf(app);
    home = app.home();
    suffix = app.suffix();
    app.quit();
  }
  ControlClient::Options options;
  // The second program needs the same temporary folder, home and store suffix as the first, or it
  // would look for the saved conversation somewhere else.
  options.extraEnvironment.insert("TMPDIR", tmp);
  options.extraEnvironment.insert("HOME", home);
  options.extraEnvironment.insert("BREVANE_STORE_SUFFIX", suffix);
  ControlClient again(options);
  ASSERT_TRUE(again.started());
  again.send("show");
  // These words occur in the answer and not in the title, so a hit shows that answers are searched
  // too.
  again.send("type bitter oranges");
  const QStringList rows = again.rowsOnceShown("what is marmalade");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows[0].startsWith("what is marmalade  |  Conversation  \u00b7  ")) << rows[0].toStdString();
  // The reply had asterisks around "bitter"; the row shows the text without the Markdown signs.
  EXPECT_TRUE(rows[0].contains("Marmalade is made from bitter oranges.")) << rows[0].toStdString();
  // Return reopens it: the turns come back, and the conversation goes on under the same record.
  again.send("key return");
  const QString state = again.send("chat state");
  // The route was chosen by the saved record and not by the settings. No model was saved, which
  // leaves a space at the end of that line, and the id is the one from before the restart.
  EXPECT_TRUE(state.startsWith("mode: conversation\nroute: Claude \u00b7 Default model\nrouteChosen: claude \nconversation: " + id))
      << state.toStdString();
  EXPECT_EQ(lineOf(again.send("snapshot"), "  [0] Q: "), "  [0] Q: what is marmalade");
}

// A question typed and sent while the answer still comes is not thrown away: it stays in the field
// as typed, the status line says why until the answer is whole, and Return then asks it.
TEST(ChatCommands, AQuestionSentWhileTheAnswerComesStaysInTheField) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("fake-assistant on");
  app.send("fake-assistant reply One two three four five six seven eight nine ten eleven twelve.");
  // The usual delay is 40 ms; this much longer one leaves time to type and send a second question
  // before the answer ends.
  app.send("fake-assistant delay 1500");
  app.send("show");
  app.send("type ?first question");
  ASSERT_FALSE(app.rowsOnceShown("Ask ").isEmpty());
  app.send("key return");
  // Its first piece is in, and the status line empty, while the answer still comes.
  const auto streaming = [](const QString& s) {
    // The empty status is part of the condition so that the sentence checked later can only come
    // from the second Return.
    return s.contains("\nthinking: true\n") && s.contains("\nstatus: ''\n") && s.contains("  [0] A: One");
  };
  // The same condition is tested again on the returned snapshot, since the wait may also end by
  // running out of time.
  ASSERT_TRUE(streaming(app.waitFor("snapshot", streaming, 20000)));
  app.send("type and the next one?");
  app.send("key return");
  const QString kept = app.send("snapshot");
  // The remaining checks only mean something while the answer is still coming, so the test stops
  // here with a clear message if it ended too soon.
  ASSERT_EQ(lineOf(kept, "thinking: ").toStdString(), "thinking: true") << "the answer ended before Return; nothing was shown";
  EXPECT_EQ(lineOf(kept, "field: ").toStdString(), "field: 'and the next one?'");
  EXPECT_EQ(lineOf(kept, "status: ").toStdString(), "status: 'The answer is still coming. Press Enter again when it has finished.'");
  // Still one turn: the second question has not been asked yet.
  EXPECT_EQ(lineOf(kept, "turns: ").toStdString(), "turns: 1");
  // The status line is drawn once the panel next lays itself out, which may be just after the end.
  const QString answered = app.waitFor(
      "snapshot", [](const QString& s) { return s.contains("\nthinking: false\n") && !s.contains("\nstatus: "); }, 30000);
  EXPECT_EQ(lineOf(answered, "field: ").toStdString(), "field: 'and the next one?'");
  // lineOf gives an empty string when no line begins with the label, so this checks that the
  // status line is gone and not merely blank.
  EXPECT_EQ(lineOf(answered, "status: ").toStdString(), "") << "the sentence goes with the answer's end";
  app.send("fake-assistant delay 0");
  // Nothing is typed again before this Return, so the question asked must be the text kept in the
  // field.
  app.send("key return");
  const QString asked =
      app.waitFor("snapshot", [](const QString& s) { return s.contains("\nturns: 2\n") && s.contains("\nthinking: false\n"); });
  EXPECT_EQ(lineOf(asked, "  [1] Q: ").toStdString(), "  [1] Q: and the next one?");
  // Once the question has been taken, the field is emptied.
  EXPECT_EQ(lineOf(asked, "field: ").toStdString(), "field: ''");
}
