// Text recognition of text read off the screen, from real screenshots taken on a private X
// server and cropped as a dragged region hands them over.
#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <random>
#include <ranges>

#include "platform/files/TextRecognition.h"
#include "support/TestPrograms.h"

namespace {
const QStringList kTerminalLines{
    QStringLiteral("Invoice 2026-117 total 42.50"),
    QStringLiteral("Price 19.99 and 7.5 percent"),
    QStringLiteral("Total 1,250.75 EUR, ref 3.14"),
    QStringLiteral("Host 192.168.1.20 port 8080"),
    QStringLiteral("Version 6.4.2 built 2026-12-16"),
    QStringLiteral("The backup finished without errors."),
    QStringLiteral("Please review the attached notes before Friday."),
};

// xterm: the default bitmap font, the same in reverse video and DejaVu Sans Mono from 7 to 11
// points, each with the caret (a filled block) on the line below the text. Every line as the
// terminal shows it, numbers with their points, and nothing for the caret.
TEST(TextRecognition, ReadsTerminalScreenshotsExactly) {
  const struct {
    const char* picture;
    QStringList lines;
  } cases[] = {
      {"xterm-fixed.png", kTerminalLines},
      {"xterm-fixed-reverse.png", kTerminalLines},
      {"xterm-fixed-one-line.png", {QStringLiteral("Host 192.168.1.20 port 8080")}},
      {"xterm-dejavu-sans-mono-7pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-8pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-9pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-10pt.png", kTerminalLines},
      {"xterm-dejavu-sans-mono-11pt.png", kTerminalLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    const QImage picture(QStringLiteral(BREVANE_TEST_FIXTURES "/terminal-text/") + QString::fromLatin1(c.picture));
    ASSERT_FALSE(picture.isNull());
    const TextRecognition::Outcome read = TextRecognition::recognize(picture);
    EXPECT_EQ(read.error, QString());
    EXPECT_EQ(read.lines, c.lines);
  }
}

// The lines of tests/fixtures/screen-text: values of the kinds that a changed character turns
// into another value (hex, addresses, times, links, amounts, paths). One half of them was looked
// at while the reading was tuned, the other never was.
// Where the pictures are: the fixtures, or a set the fixture writer made (see
// BREVANE_SCREEN_TEXT_FROM below).
QString pictureFolder() {
  const QString from = qEnvironmentVariable("BREVANE_SCREEN_TEXT_FROM");
  return from.isEmpty() ? QStringLiteral(BREVANE_TEST_FIXTURES "/screen-text/") : from + u'/';
}

// The lines read in a picture of tests/fixtures/screen-text.
QStringList readFixture(const QString& name) {
  const QImage picture(QStringLiteral(BREVANE_TEST_FIXTURES "/screen-text/") + name);
  if (picture.isNull()) {
    ADD_FAILURE() << "no picture " << name.toStdString();
    return {};
  }
  return TextRecognition::recognize(picture).lines;
}

QStringList fixtureLines(const QString& half) {
  QFile file(pictureFolder() + half + QStringLiteral(".txt"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The recogniser alone on the picture as it is, as its own command reads a file.
QStringList plainReading(const QImage& picture) {
  static std::unique_ptr<tesseract::TessBaseAPI> api;
  if (!api) {
    api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return {};
    api->SetVariable("debug_file", "/dev/null");
  }
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
  api->SetSourceResolution(70);
  const std::unique_ptr<char[]> text(api->GetUTF8Text());
  api->Clear();
  QStringList lines;
  for (const QString& line : QString::fromUtf8(text ? text.get() : "").split(u'\n'))
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  return lines;
}

struct Tally {
  int exact = 0, plainExact = 0, lines = 0, pointsAsDigits = 0;
};

// The line read with as many characters as one shown that agrees with it in most places, and in
// how many; null where no line read is as long.
std::pair<const QString*, int> closestReading(const QString& shown, const QStringList& read) {
  const QString* best = nullptr;
  int agreeing = 0;
  for (const QString& line : read) {
    if (line.size() != shown.size()) continue;
    int same = 0;
    for (qsizetype i = 0; i < line.size(); ++i) same += line[i] == shown[i];
    if (same > agreeing) {
      agreeing = same;
      best = &line;
    }
  }
  return {best, agreeing};
}

// How many of a line's colons and percent signs came out as digits ("06:45" as "06345", "87%"
// as "872"): in the line read with as many characters that agrees with it most, where it
// agrees in most places.
int pointsReadAsDigits(const QString& shown, const QStringList& read) {
  const auto [best, agreeing] = closestReading(shown, read);
  if (!best || agreeing * 5 < shown.size() * 4) return 0;
  int turned = 0;
  for (qsizetype i = 0; i < shown.size(); ++i) turned += (shown[i] == u':' || shown[i] == u'%') && (*best)[i].isDigit();
  return turned;
}

struct Font {
  const char* name;
  // Lines of 20 read exactly in each half, at least: what the reading reaches today, so that no
  // change makes it worse anywhere. The aim is 97 in 100 in every font.
  int tuned, heldOut;
};

class ScreenText : public ::testing::TestWithParam<Font> {};

// Each font's pictures of both halves, ten lines to a picture: no fewer lines come out exactly as
// shown than the recogniser alone reads from the same pictures, nor than the floors, and no colon
// or percent sign comes out as a digit.
// BREVANE_SCREEN_TEXT_TUNED_ONLY reads the tuned half alone (to look at while tuning),
// BREVANE_SCREEN_TEXT_FROM reads instead a fresh set the fixture writer made in that folder (its
// lines in fresh.txt, only counted), and BREVANE_SHOW_READING prints what was read.
TEST_P(ScreenText, ReadsValuesExactlyInBothHalves) {
  const QString font = QString::fromLatin1(GetParam().name);
  const bool fresh = qEnvironmentVariableIsSet("BREVANE_SCREEN_TEXT_FROM");
  QStringList tallies;
  const QStringList halves = fresh ? QStringList{QStringLiteral("fresh")} : QStringList{QStringLiteral("tuned"), QStringLiteral("held-out")};
  for (const QString& half : halves) {
    if (qEnvironmentVariableIsSet("BREVANE_SCREEN_TEXT_TUNED_ONLY") && half != u"tuned") continue;
    const QStringList lines = fixtureLines(half);
    ASSERT_EQ(lines.size(), 20);
    Tally tally;
    for (int part = 1; part * 10 <= lines.size(); ++part) {
      const QString name = QStringLiteral("%1-%2-%3.png").arg(font, half).arg(part);
      const QImage picture(pictureFolder() + name);
      ASSERT_FALSE(picture.isNull()) << name.toStdString();
      const TextRecognition::Outcome read = TextRecognition::recognize(picture);
      EXPECT_EQ(read.error, QString());
      const QStringList plain = plainReading(picture);
      for (const QString& line : lines.mid((part - 1) * 10, 10)) {
        const bool exact = read.lines.contains(line), plainExact = plain.contains(line);
        tally.exact += exact;
        tally.plainExact += plainExact;
        tally.pointsAsDigits += pointsReadAsDigits(line, read.lines);
        ++tally.lines;
        if (!exact)
          std::printf("  %s: \"%s\" not read exactly%s\n", qPrintable(name), qPrintable(line),
                      plainExact ? " (the recogniser alone reads it)" : "");
      }
      if (qEnvironmentVariableIsSet("BREVANE_SHOW_READING"))
        std::printf("%s\n  %s\n", qPrintable(name), qPrintable(read.lines.join(QStringLiteral("\n  "))));
    }
    tallies << QStringLiteral("%1 %2/%3 (the recogniser alone %4)").arg(half).arg(tally.exact).arg(tally.lines).arg(tally.plainExact);
    if (fresh) continue;
    EXPECT_GE(tally.exact, tally.plainExact) << font.toStdString() << " " << half.toStdString();
    EXPECT_EQ(tally.pointsAsDigits, 0) << font.toStdString() << " " << half.toStdString();
    EXPECT_GE(tally.exact, half == u"tuned" ? GetParam().tuned : GetParam().heldOut) << font.toStdString() << " " << half.toStdString();
  }
  std::printf("%s: %s\n", qPrintable(font), qPrintable(tallies.join(QStringLiteral(", "))));
}

// xterm's own font draws a percent sign in one stroke, as it draws a two, and the recogniser reads
// every one in a picture as a 2 ("41%" as "412"): no vote among them can mend it, but a two ends in
// a bar along its foot and a percent sign does not. Likewise every small f of a picture can come
// out a capital F.
TEST(TextRecognition, PercentSignsAndSmallFsOfXtermsFontReadAsDrawn) {
  const QStringList read = readFixture(QStringLiteral("percent-signs-xterm-fixed.png"));
  EXPECT_TRUE(read.contains(QStringLiteral("cpu 41% mem 63.2% swap 0% load 1.07"))) << read.join(u'\n').toStdString();
  // Its small f, read as a capital F all over the same picture, has no bar along its top.
  EXPECT_TRUE(read.contains(QStringLiteral("0xDEAD_BEEF 0x00ff_a1b2 ffff:0000:1234"))) << read.join(u'\n').toStdString();
  for (const QString& shown : {QStringLiteral("cpu 41% mem 63.2% swap 0% load 1.07"), QStringLiteral("fe80::a00:27ff:fe4e:66a1%eth0 link")})
    EXPECT_EQ(pointsReadAsDigits(shown, read), 0) << shown.toStdString();
}

// DejaVu Sans Mono's small l has a foot, and in a small size the recogniser reads every one in a
// picture as a capital L ("exampLe", "Load"): amid small letters, and with no other glyph of the
// picture an l, it is the small letter.
TEST(TextRecognition, SmallLettersReadAsCapitalsAmidSmallOnesAreSmall) {
  const QStringList read = readFixture(QStringLiteral("small-l-dejavu-sans-mono-8pt.png"));
  for (const QString& shown : {QStringLiteral("curl -s \"http://10.1.2.3:9000/api?x=1&y=2\""), QStringLiteral("user_42@example.org <user_42@example.org>"),
                               QStringLiteral("cpu 41% mem 63.2% swap 0% load 1.07"), QStringLiteral("0xDEAD_BEEF 0x00ff_a1b2 ffff:0000:1234")})
    EXPECT_TRUE(read.contains(shown)) << shown.toStdString() << "\n" << read.join(u'\n').toStdString();
  // A capital that stands as tall as capitals do stays one between small letters ("kWh").
  const QStringList units = readFixture(QStringLiteral("capital-amid-small-letters-dejavu-sans-mono-10pt.png"));
  EXPECT_TRUE(units.contains(QStringLiteral("rate 0.0825 EUR/kWh x 342 kWh = 28.22 EUR"))) << units.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fonts, ScreenText,
                         ::testing::Values(Font{"xterm-fixed", 20, 20}, Font{"xterm-fixed-reverse", 20, 20},
                                           Font{"xterm-9x15", 20, 20}, Font{"xterm-dejavu-sans-mono-7pt", 20, 20},
                                           Font{"xterm-dejavu-sans-mono-8pt", 20, 20},
                                           Font{"xterm-dejavu-sans-mono-9pt", 20, 20},
                                           Font{"xterm-dejavu-sans-mono-10pt", 20, 20},
                                           Font{"xterm-dejavu-sans-mono-11pt", 20, 20},
                                           Font{"xterm-dejavu-sans-mono-12pt", 20, 20},
                                           Font{"xterm-liberation-mono-7pt", 20, 20},
                                           Font{"xterm-liberation-mono-8pt", 20, 20},
                                           Font{"xterm-liberation-mono-9pt", 20, 20},
                                           Font{"xterm-liberation-mono-10pt", 20, 20},
                                           Font{"xterm-liberation-mono-11pt", 20, 20},
                                           Font{"xterm-liberation-mono-12pt", 20, 20},
                                           Font{"editor-dejavu-sans-10pt", 20, 19},
                                           Font{"editor-liberation-sans-11pt", 20, 20}),
                         [](const ::testing::TestParamInfo<Font>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });
}  // namespace

// Characters the recogniser takes for their look-alikes, which the value around them shows: a zero
// with a dot inside read as a circled letter or an at sign, a one as an l or i in a number of
// points, straight quotes, double or single, as curly ones that never close, a zero at the end of a
// name as a capital O, a nine of xterm's font beside digits as an S ("1S2.0.2.44", "0.2S") however
// many of the same pixels the vote finds read so, a q as a g and a c as an e where most glyphs of
// the same pixels are read right, a q as a g where its tail goes straight down on its right (and a
// g stays one where its tail turns back under it), a Z of a pixel font (flat on top) as a 2
// (round), a capital O that begins a word as a zero where the picture's zeros are other pixels
// (also where the recogniser cut the word after it where no blank cell is: "from=0s Lo"). An at
// sign before a number of points stays one, and so does the unit after a number ("120G", though
// some of its Gs were read as sixes). Outside character cells, an underscore the recogniser lost
// ("salesdept", "app_2026 10 17") or read three times is one.
TEST(TextRecognition, LookAlikesInValuesReadAsTheValueShowsThem) {
  const struct {
    const char* picture;
    QStringList lines;
  } cases[] = {
      {"look-alikes-liberation-mono-8pt-1.png",
       {QStringLiteral("scp -P 2222 report_q3.pdf lee@10.0.0.5:~/"), QStringLiteral("ff02::1%wlan0 multicast")}},
      {"look-alikes-liberation-mono-8pt-2.png", {QStringLiteral("0xCAFE_F00D 0x1234_abcd ffee:00aa:0b0c")}},
      {"look-alikes-liberation-mono-8pt-3.png",
       {QStringLiteral("dig +short api.example.net @1.1.1.1"), QStringLiteral("release v4.12.0 tagged 2026-09-30 22:10")}},
      {"look-alikes-dejavu-sans-mono-9pt.png", {QStringLiteral("wget -q \"https://cdn.example.com/a.tar.gz?sig=9f2e\"")}},
      {"look-alikes-editor-dejavu-sans-10pt-1.png",
       {QStringLiteral("0xCAFE_F00D 0x1234_abcd ffee:00aa:0b0c"), QStringLiteral("~/tmp/old_logs/app_2026_10_17.log.gz")}},
      {"underscores-editor-dejavu-sans-10pt.png", {QStringLiteral("reply-to: sales_dept@example.com")}},
      {"letters-liberation-mono-11pt.png",
       {QStringLiteral("mtu 1500 qdisc fq_codel state UP qlen 1000"), QStringLiteral("crc32 0x5A3C_91EF offset 0x0040_0000")}},
      {"capital-o-dejavu-sans-mono-9pt.png", {QStringLiteral("mailto:help+billing@example.org?subject=Order%20771")}},
      {"units-dejavu-sans-mono-7pt.png",
       {QStringLiteral("resize2fs /dev/mapper/vg0-root 120G done"), QStringLiteral("vlan 42 link 10GbE mac 7c:d3:0a:55:e1:9f up")}},
      {"single-quotes-dejavu-sans-mono-7pt.png", {QStringLiteral("awk -F: '{print $1}' /etc/passwd | sort | head -3")}},
      {"nines-xterm-fixed.png",
       {QStringLiteral("rsync -av ~/photos_2026/ nas@192.0.2.44:/vol_1/"), QStringLiteral("inet6 fe80::d4a1:9bff:fe03:7c21/64 scope link"),
        QStringLiteral("load average: 0.42, 0.37, 0.29 up 12 days, 4:07"),
        QStringLiteral("token=9b7e_41fa; expires=2027-01-05T08:30:00Z")}},
      {"underscores-editor-liberation-sans-11pt.png", {QStringLiteral("~/work/data_sets/run_07/output_final.csv")}},
      // An underscore low in a 7-point cell, below where a blank cell is looked for ink, read as a
      // space ("JAVA HOME").
      {"lost-underscore-dejavu-sans-mono-7pt.png", {QStringLiteral("export JAVA_HOME=/usr/lib/jvm/java-17")}},
      // An ampersand read twice in one cell, once as an "é" ("dry=1&&n=50").
      {"ampersand-read-twice-dejavu-sans-mono-8pt.png", {QStringLiteral("curl -X POST \"https://api.example.io/v1/jobs?dry=1&n=50\"")}},
      {"look-alikes-editor-dejavu-sans-10pt-2.png", {QStringLiteral("ff02::1%wlan0 multicast")}},
      {"tails-dejavu-sans-mono-10pt.png",
       {QStringLiteral("~/src/kernel_tools/bin/trace_irq.py:57: warning"), QStringLiteral("ip route get 192.168.88.31 via 192.168.88.1 dev br0")}},
      {"capital-o-after-mark-dejavu-sans-mono-10pt.png",
       {QStringLiteral("https://maps.example.org/route?from=Oslo&to=Bergen;mode=train"),
        QStringLiteral("0x7FFE_1A2B 0x00c0ffee 0xDEAD_10CC 0x1badb00c")}},
      {"tails-liberation-mono-11pt.png",
       {QStringLiteral("~/src/kernel_tools/bin/trace_irq.py:57: warning"), QStringLiteral("gc pause 23.4ms heap 812M/2048M (39.6%) gen=2")}},
      // A caret was read as an asterisk, a quote or an A, a bitmap bracket as a parenthesis, and
      // blank cells after a word as one space; a tilde is no caret.
      {"brackets-and-carets-xterm-fixed.png",
       {QStringLiteral("matrix[0][2] = 3.5e-4; // 12% of max"), QStringLiteral("[2] 48213 running   ./build_all.sh &"),
        QStringLiteral("^C at 23:01; retry [y/N]?"), QStringLiteral("regex ^\\d{3}-\\d{4}$ matched 7/9 [OK]")}},
      {"carets-liberation-mono-9pt.png",
       {QStringLiteral("git rebase -i HEAD^^ && git log -3 [main]"), QStringLiteral("grep -E '^[a-f0-9]{40}$' refs.txt > ids_ok.txt"),
        QStringLiteral("x = a[i] ^ b[j]; y = ~x & 0xff"), QStringLiteral("sed 's/^ *//' ~/notes/todo_list.md")}},
      {"carets-and-tildes-liberation-mono-12pt.png",
       {QStringLiteral("chmod 640 ~/.ssh/id_ed25519 && echo ok"), QStringLiteral("^C at 23:01; retry [y/N]?"),
        QStringLiteral("mv ~/Downloads/img_0042.png ~/Pictures/")}},
      {"carets-editor-liberation-sans-11pt.png", {QStringLiteral("^C at 23:01; retry [y/N]?")}},
      // A region dragged tightly cuts its last line's cells at the picture's edge; their ink is
      // still read (a caret was read as a quote there).
      {"last-line-cut-dejavu-sans-mono-11pt.png",
       {QStringLiteral("name    size   owner"), QStringLiteral("^C at 23:01; retry [y/N]?")}},
      // The cut line's s joins the others', whose faint middle stroke looks like two marks: a
      // letter the members agree on stands, and becomes no dollar sign.
      {"last-line-cut-mousepad-monospace.png", {QStringLiteral("~/work/data_sets/run_07/out.csv")}},
      // A full stop after the last word, which the recogniser left out as a speck.
      {"trailing-full-stop-liberation-mono-8pt.png", {QStringLiteral("cat ~/.config/app_name/settings.json | jq .")}},
      // One caret in the picture, and a closing bracket read as a J.
      {"lone-caret-and-bracket-xterm-fixed.png",
       {QStringLiteral("if [ $? -ne 0 ]; then exit 3; fi"), QStringLiteral("0xFFFF_0000 & 0x00ff ^ 0b1010 = 0x5a")}},
      // A caret in the row under a letter that reaches the foot of its cell touches it: the
      // recogniser read the two as one mark, and the word above it was lost.
      {"caret-under-descender-xterm-fixed.png", {QStringLiteral("price 12.50 EUR x 4 = 50.00 EUR (-10%)")}},
      {"caret-under-descender-xterm-9x15.png", {QStringLiteral("git diff HEAD~2 -- src/main.c > ~/fix_01.patch")}},
      // A blank cell over a tall mark of the next line (a parenthesis, a percent sign), whose top
      // reaches into the cell's last row, is a space still.
      {"spaces-above-tall-marks-xterm-fixed.png", {QStringLiteral("mac 3c:22:fb:9a:0e:71 on enp3s0 (up, 1000Mb/s)")}},
      {"spaces-above-tall-marks-xterm-9x15.png", {QStringLiteral("fe80::1c2b:3dff:fe44:a0b1%wlan0 scope link")}},
      // Single quotes the recogniser took for double ones: one stroke, narrower than two would be.
      {"single-quotes-dejavu-sans-mono-10pt.png", {QStringLiteral("PS1='\\u@\\h:\\w\\$ ' # prompt with path")}},
      // A small font smooths a single quote over two columns, a third of its cell: still one
      // stroke, where the double quotes beside it take four.
      {"single-quotes-liberation-mono-7pt.png",
       {QStringLiteral("pip install 'requests>=2.31' pyyaml==6.0.1"), QStringLiteral("ssh-keygen -t ed25519 -C \"lee@work-pc\"")}},
      // The f that begins a line, with no word before it, was read as a hash, a yen or a pound
      // sign; the same pixels elsewhere are an f.
      {"letter-at-line-start-dejavu-sans-mono-8pt.png", {QStringLiteral("fd12:3456:789a:1::2/64 dev eth0 proto kernel")}},
      // An editor's zero read as a capital O ("-ne O", "OxSa", "err O") where the picture's other
      // zeros of the same pixels were read as zeros.
      {"zeros-editor-dejavu-sans-10pt.png",
       {QStringLiteral("if [ $? -ne 0 ]; then exit 3; fi"), QStringLiteral("0xFFFF_0000 & 0x00ff ^ 0b1010 = 0x5a")}},
      {"zeros-editor-liberation-sans-11pt.png", {QStringLiteral("eth1 rx 1.92 GiB tx 884.3 MiB err 0")}},
      // The w's smoothed ink reaches into the next cell: that c was a glyph of its own, and read
      // as the e the language model leans to ("we -l").
      {"wide-neighbours-dejavu-sans-mono-8pt.png", {QStringLiteral("ls ~/.local/share/app_state/*.db | wc -l")}},
      // A G after digits read as the six the language model leans to, where the picture's sixes
      // are other pixels.
      {"capital-after-digits-xterm-fixed.png", {QStringLiteral("load 1.07 0.98 0.91; mem 61% used of 31.2G")}},
      // Straight single quotes read as closing ones where one opens a word ("’*.log’"), or closes
      // what a straight one opened ("'2 weeks’").
      {"straight-quotes-liberation-mono-7pt-1.png", {QStringLiteral("find . -name '*.log' -mtime +7 -delete")}},
      {"straight-quotes-liberation-mono-7pt-2.png", {QStringLiteral("git log --since='2 weeks' --author=jo")}},
      // A caret a pixel from the hash after it, whose ink made its foot look no wider than its top.
      {"caret-beside-mark-editor-liberation-sans-11pt.png", {QStringLiteral("grep -c '^#' ~/.bashrc returned 14 lines")}},
      // A word's first letter capitalised by the language model, no taller than the small
      // letters ("Zram"), or an I as tall as the letters with ascenders ("Is -la").
      {"capitalised-words-liberation-mono-12pt.png", {QStringLiteral("swap 1.5G/8.0G (18%), zram 512M, oom_score 0")}},
      {"capitalised-words-editor-dejavu-sans-10pt.png", {QStringLiteral("cp -r ~/proj/old_ui ~/proj/ui_v2 && ls -la")}},
      // Likewise an F as tall as the letters with ascenders, where those stand taller than the
      // capitals, is a small f ("FF02::1", "oFF").
      {"small-f-liberation-mono-8pt.png",
       {QStringLiteral("ff02::1:ff00:42 multicast"), QStringLiteral("sum 1,024 + 2,048 = 3,072 (0.5% off)")}},
      // Spaces in a row in a proportional font: a break wider by a space holds one more.
      {"spaces-in-a-row-editor-liberation-sans-11pt.png", {QStringLiteral("[2] 48213 running   ./build_all.sh &")}},
      {"spaces-in-a-row-editor-dejavu-sans-10pt.png", {QStringLiteral("xz -9 -T0 dump_2026-12-17.sql  # 3.2G -> 410M")}},
      // An underscore that ends the word the recogniser cut there ("backup_" "home") came out
      // twice: the next glyph's box reached down over its bar.
      {"underscore-ending-a-word-dejavu-sans-mono-12pt.png", {QStringLiteral("cron 30 4 * * 1 /usr/local/bin/backup_home")}},
      // A dollar sign read as the S it is drawn over ("echo SPATH").
      {"dollar-sign-dejavu-sans-mono-7pt.png", {QStringLiteral("echo $PATH | tr ':' '\\n' | grep -c local")}},
      // The recogniser gave the "l" of "-l" a box a pixel wide and stretched the "~" after it
      // over the "l" and the gap, and read an underscore as a gap ("lock file"): the line's runs
      // of inked cells are its words, and the cell between two of them a low bar.
      {"boxes-over-a-gap-dejavu-sans-mono-11pt.png", {QStringLiteral("ls -l ~/.config/brevane/ | grep -v \"lock_file\"")}},
      // Full stops in a row after the last word, which the recogniser left out: each is looked
      // for past the one before ("..." came out "..").
      {"marks-in-a-row-liberation-mono-8pt.png", {QStringLiteral("sha512 cf83e1357eefb8bdf1542850d66d8007d620e405 ...")}},
      // A digit that ends a line, which the recogniser left out ("dev wg"): the same pixels are a
      // zero elsewhere, and its cell continues the word's.
      {"last-digit-left-out-dejavu-sans-mono-9pt.png", {QStringLiteral("ffff:ffff:0000:abcd::/64 via fe80::1 dev wg0")}},
      // A terminal's straight quote read as a curly one by where it stands: an opening one in
      // "'df -h'" and the same pixels as an apostrophe ("m.o‘brien"); a closing double quote read
      // as a caret, then as drawn, after the opening one was settled ("“^#\"").
      {"straight-quotes-by-place-dejavu-sans-mono-10pt.png",
       {QStringLiteral("reach me at m.o'brien@example.ie or +353 1 555 0199"), QStringLiteral("watch -n 5 'df -h | grep /mnt/data_01'")}},
      {"straight-quotes-read-again-dejavu-sans-mono-7pt.png", {QStringLiteral("crontab -l | grep -v \"^#\" > ~/cron_backup.txt")}},
      // One of two marks alike left out ("&&" read "&"), and a single quote closing what a single
      // one opened read as a double by its smoothed stroke.
      {"marks-alike-read-once-dejavu-sans-mono-7pt.png", {QStringLiteral("alias gp='git pull --rebase' && gp")}},
      {"single-quote-read-double-liberation-mono-7pt.png", {QStringLiteral("echo 'export EDITOR=vim' >> ~/.bashrc")}},
      // Lines the recogniser spaced where no cell is blank ("fftt: fFfFfFf: FFFF:0000::/64",
      // "#cQe4di #idcOe4") are a terminal's lines still, and read off their cells.
      {"gaps-in-no-blank-cell-dejavu-sans-mono-9pt.png", {QStringLiteral("ffff:ffff:ffff:0000::/64 allow")}},
      {"cells-of-a-spaced-line-liberation-mono-9pt.png", {QStringLiteral("color #c0e4d1 #1dc0e4 #e41dc0")}},
      // A hexadecimal number in brackets ("(mask OxOf)"), a name ending in a zero after a digit and
      // a letter ("enp5sO"), and a zero whose box took in its neighbour's edge ("CPUO").
      {"enclosed-hex-editor-liberation-sans-11pt.png", {QStringLiteral("0xFFEE_0011 >> 4 = 0x0FFEE001 (mask 0x0f)")}},
      {"names-ending-in-zero-editor-liberation-sans-11pt.png", {QStringLiteral("sudo ip link set dev enp5s0 mtu 9000 up")}},
      {"zero-in-a-wide-box-editor-liberation-sans-11pt.png", {QStringLiteral("CPU0 71% CPU1 64% mem 5.9G/15.5G swap 0%")}},
      // The recogniser's boxes for points stand over whole letters here: a letter of the same
      // pixels stays a letter ("exampl..com" came out).
      {"point-boxes-editor-liberation-sans-11pt.png", {QStringLiteral("https://tickets.example.com/event?id=3381&seat=F12;lang=nl")}},
      // A letter whose two cases differ only in size takes the case its cell's ink stands as tall
      // as: a W between small letters ("kwh"), a z after a small letter ("tZ=UTC").
      {"letter-case-by-ink-liberation-mono-8pt-1.png", {QStringLiteral("rate 0.0825 EUR/kWh x 342 kWh = 28.22 EUR")}},
      {"letter-case-by-ink-liberation-mono-8pt-2.png", {QStringLiteral("tz=UTC+05:30; sunrise 06:12, sunset 18:47")}},
      // Its W's were read as a capital in one place and a small letter in another.
      {"letter-case-by-ink-liberation-mono-7pt.png", {QStringLiteral("rate 0.0825 EUR/kWh x 342 kWh = 28.22 EUR")}},
      // A Q in the group of the picture's O's, its tail too small a part of its ink to part them.
      {"tail-below-dejavu-sans-mono-12pt.png", {QStringLiteral("net 4,907.12 EUR (+3.2% vs Q3)")}},
      // An underscore the recogniser read as a space, under the box of a letter beside it that
      // stretched over the gap: that letter's ink stands clear of it.
      {"underscore-after-digits-editor-dejavu-sans-10pt.png", {QStringLiteral("~/Music/live_2023/track_09_final (copy).flac")}},
      {"carets-editor-dejavu-sans-10pt.png",
       {QStringLiteral("grep -E '^[a-f0-9]{40}$' refs.txt > ids_ok.txt"), QStringLiteral("arr[17] = 0x3f ^ mask; // xor at 09:14")}},
      // An editor's text caret, a bar as tall as the line against the first letter, was read into
      // it ("Bsh" for "ssh").
      {"caret-at-line-start-editor-dejavu-sans-10pt.png", {QStringLiteral("ssh -p 2222 deploy@10.20.30.40 'tail -f /var/log/app_2026.log'")}},
      // One glyph read twice, the second time from a box over half of it and half of its
      // neighbour ("c00e", "7¢c4", "4ced011ce").
      {"glyphs-read-twice-editor-dejavu-sans-10pt.png", {QStringLiteral("commit 7c4e1d0 parent c0e9d1e tree 4c0d1e7")}},
      {"glyphs-read-twice-editor-liberation-sans-11pt.png",
       {QStringLiteral("hash ec41dc0e 4ced01ce d0c4ec1e"), QStringLiteral("patch 1c0e4d9 fixes #4107 and #1c0e")}},
      // An editor's proportional text misread where a bracket, a small f or an underscore stands
      // ("[(######", "--Fix", "TODO fix", "ne -zv"): drawn in the editor's own font, the line as
      // read parts from the picture there, and as written does not.
      {"drawn-marks-editor-dejavu-sans-10pt.png",
       {QStringLiteral("progress [######----] 61% ETA 00:03:12"), QStringLiteral("~/go/bin/golangci-lint run ./... --fix")}},
      {"drawn-gaps-editor-dejavu-sans-10pt.png",
       {QStringLiteral("grep -rn \"TODO_fix\" ~/code/api_server/"), QStringLiteral("nc -zv 10.255.255.1 22-25")}},
      // Liberation Sans at 11 points is 14.67 pixels, where Qt draws 15: a "1" read as "L" and a
      // gap in "0x0000_ 0001" mended by the font drawn at the editor's own size.
      {"drawn-at-a-fraction-editor-liberation-sans-11pt.png",
       {QStringLiteral("curl -X POST \"https://api.example.io/v1/jobs?dry=1&n=50\""), QStringLiteral("0x7fff_5fbf_f8c0 0x0000_0001 0xCAFE_BABE")}},
      // Where the editor kerns ("VAT,") the drawing kerns too, or the gap after it looks too
      // narrow for a space.
      {"drawn-kerning-editor-liberation-sans-11pt.png", {QStringLiteral("total CHF 1,204.50 incl. 7.7% VAT, due 2027-01-15")}},
      // A line of one long word misread once ("$HOME;/", "5e€88") is drawn as the picture shows
      // it on each side of the misreading, and read again.
      {"drawn-long-word-editor-dejavu-sans-10pt.png", {QStringLiteral("export PATH=$HOME/.local/bin:$PATH")}},
      {"drawn-long-word-editor-liberation-sans-11pt.png", {QStringLiteral("sha256 5e884898da28047151d0e56f8dc6292773603d0d")}},
      // A line whose first word is misread ("Is -|") and fits its ink best a row higher than the
      // rest of the line stands: the line is drawn on the baseline its other words show.
      {"drawn-baseline-editor-dejavu-sans-10pt.png", {QStringLiteral("ls -l ~/.config/brevane/ | grep -v \"lock_file\"")}},
      // Short words fit Qt's whole pixel size as well as the editor's 14.67 pixels; the words'
      // spacing tells the size, which FreeType then draws ("/vi/" for "/v1/").
      {"drawn-size-by-spacing-editor-liberation-sans-11pt.png", {QStringLiteral("DELETE /v1/cache?key=user_42&all=true;sync=no 204")}},
      // Zeros read as capital O's ("cOe7d1"), each three pixels wider, stand the words after them
      // aside as a font a third of a pixel larger would: the size whose drawing fits the words
      // better is the picture's, and the lines are read.
      {"drawn-misread-spacing-editor-liberation-sans-11pt.png",
       {QStringLiteral("tag v4.1.0-c0e7d1 built 09:14"), QStringLiteral("etag \"c0e4d1c9e\" len 4c1 ms 41"),
        QStringLiteral("color #c0e4d1 #1dc0e4 #e41dc0")}},
      // A double quote read for a single one: the marks are counted where the single one would
      // stand, not over the wider quote's advance, which takes in the next character's ink.
      {"drawn-narrower-mark-editor-liberation-sans-11pt.png", {QStringLiteral("find . -name '*_old.txt' -mtime +30 -delete")}},
      // A colon the editor left unkerned after an "F", where Qt kerns it: a semicolon drawn there
      // stood where the colon does, its tail over blank paper.
      {"drawn-no-tail-editor-dejavu-sans-10pt.png", {QStringLiteral("awk -F: '{print $1}' /etc/passwd | sort | head")}},
      // Two words run together over a gap a J's hook reaches under ("waterJPY"); a long word
      // misread near its start ("cOff") whose box the recogniser ended short of its last stroke.
      {"drawn-tail-under-a-gap-editor-dejavu-sans-10pt.png", {QStringLiteral("memo: pay rent JPY 98,000 by 25th; water JPY 3,120")}},
      {"drawn-boxed-short-editor-liberation-sans-11pt.png", {QStringLiteral("fe80::c0ff:ee12:3456:789a%wlan0 scope link")}},
      // The last character read twice ("en00"), the second drawn past the recogniser's box.
      {"drawn-past-the-box-editor-dejavu-sans-10pt.png", {QStringLiteral("fe80::1%lo0 fe80::aede:48ff:fe00:1122%en0")}},
      // A character the recogniser left out ("netw" for "net/w", "TODO_ist" for "TODO_list"), and
      // a line's first letter misread ("Is -l"), drawn where its own ink begins.
      {"drawn-left-out-editor-liberation-sans-11pt.png", {QStringLiteral("link \"https://v.example.net/w?v=dQw4&t=42s;hd=1\"")}},
      {"drawn-first-letter-editor-liberation-sans-11pt.png",
       {QStringLiteral("ls -l ~/.config/brevane/ | grep -v \"lock_file\""), QStringLiteral("note: see TODO_list.md at ~/work/q4_plan/")}},
      // Two characters misread a few apart ("we -|"): each is mended with the other.
      {"drawn-two-misread-editor-liberation-sans-11pt.png", {QStringLiteral("mv ~/Desktop/*.png ~/Pictures/shots_2026/ && ls | wc -l")}},
      // One of two zeros alike read once ("0xffff_000").
      {"drawn-alike-read-once-editor-liberation-sans-11pt.png", {QStringLiteral("mask 0xffff_0000 & 0x00ff_ff00 == 0x00ff_0000")}},
      // An e-mail address's at sign read as a G, though the recogniser also offered the at sign.
      {"at-sign-dejavu-sans-mono-11pt.png", {QStringLiteral("bob_smith99@example.co.uk replied 3h ago")}},
      // A picture of hexadecimal values, where the recogniser read most ones as l or i and zeros
      // as O or at signs ("c4le@d9c"), and the vote followed it into the dates and times too
      // ("l0:4l on 2O26-l2-O4"); the letters of words stay letters ("valid", "link").
      {"hex-values-dejavu-sans-mono-8pt.png",
       {QStringLiteral("commit 7c4e1d0 parent c0e9d1e tree 4c0d1e7"), QStringLiteral("build c41e0d9c at 10:41 on 2026-12-04"),
        QStringLiteral("obj 0xc0e1d4 size 0x4d1c flags 0xe0"), QStringLiteral("key ce1d-c40e-0d1c-e4c0 valid")}},
      {"hex-values-dejavu-sans-mono-10pt.png",
       {QStringLiteral("build c41e0d9c at 10:41 on 2026-12-04"), QStringLiteral("hash ec41dc0e 4ced01ce d0c4ec1e"),
        QStringLiteral("mac c4:0e:d1:4c:e0:1d link up")}},
      {"hex-values-liberation-mono-9pt.png",
       {QStringLiteral("id=9d1e4c07-c0e4-41d9-8c4e-d1ec0e74c1d4"), QStringLiteral("sha 0c4d1e9c7e0d4c1e9d0c4e7d1c0e4d9c")}},
  };
  for (const auto& c : cases) {
    const QStringList read = readFixture(QString::fromLatin1(c.picture));
    for (const QString& line : c.lines)
      EXPECT_TRUE(read.contains(line)) << c.picture << ": " << line.toStdString() << " in\n" << read.join(u'\n').toStdString();
  }
}

// The first picture of an editor whose font is set at a fraction of a pixel (11 points, 14.67
// pixels): the whole sizes about it fit its lines alike badly, and another family's ranked first
// kept the face from being found at all ("?o0s=" stayed as read). Run alone, as ctest runs it, no
// face is remembered from an earlier picture.
TEST(TextRecognition, AnEditorsFontAtAFractionIsFoundInItsFirstPicture) {
  const QStringList read = readFixture(QStringLiteral("drawn-first-picture-at-a-fraction-editor-liberation-sans-11pt.png"));
  EXPECT_TRUE(read.contains(QStringLiteral("wget -O - \"https://get.example.sh/?os=linux&arch=x64\" | sh"))) << read.join(u'\n').toStdString();
}

// Lines of values no fixture holds, made from a seed: hexadecimal numbers, identifiers, dates and
// times among words whose letters look like digits ("valid", "Oslo", "ID"), drawn as a terminal
// draws them in its monospace fonts at several sizes. A vote that followed the language model
// over a whole picture turned each one of a picture into an l and each zero into an O; a 9-pixel
// DejaVu Sans Mono's eights came out Bs until the cells were compared with the font's own
// drawings. A terminal's quotes are straight, wherever they stand ("'df -h'", "o'brien"), though
// the recogniser reads them as curly ones by their place. Every line comes out exactly.
// BREVANE_SHOW_READING prints what was read.
TEST(TextRecognition, GeneratedValuesKeepTheirDigitsAndLetters) {
  std::mt19937 random(20261218);
  const auto pick = [&](int below) { return int(random() % unsigned(below)); };
  // Half the pictures draw their numbers mostly from the digits drawn like letters and the letters
  // around which the language model reads them so ("c41e0d9c").
  bool leaning = false;
  const auto hex = [&](int length) {
    QString out;
    for (int i = 0; i < length; ++i) out += leaning && pick(3) > 0 ? QChar(u"01cde4"[pick(6)]) : QChar(u"0123456789abcdef"[pick(16)]);
    return out;
  };
  const QStringList words{QStringLiteral("valid"), QStringLiteral("link"), QStringLiteral("build"), QStringLiteral("Oslo"),
                          QStringLiteral("ID"),    QStringLiteral("pool"), QStringLiteral("level"), QStringLiteral("online"),
                          QStringLiteral("file"),  QStringLiteral("OK"),   QStringLiteral("list"),  QStringLiteral("io"),
                          QStringLiteral("café"),  QStringLiteral("naïve"), QStringLiteral("Größe"), QStringLiteral("été"),
                          QStringLiteral("JAVA_HOME"), QStringLiteral("key_id"), QStringLiteral("__init__"),
                          QStringLiteral("o'brien"), QStringLiteral("don't")};
  const auto value = [&]() -> QString {
    switch (pick(8)) {
      case 6: return pick(2) ? u'\'' + words[pick(int(words.size()))] + u'\'' : u'"' + hex(1 + pick(4)) + u'"';
      case 0: return hex(7);
      case 1: return hex(8) + u'-' + hex(4) + u'-' + hex(4);
      case 2: return QStringLiteral("%1:%2").arg(pick(24), 2, 10, QChar(u'0')).arg(pick(60), 2, 10, QChar(u'0'));
      case 3: return QStringLiteral("2026-%1-%2").arg(1 + pick(12), 2, 10, QChar(u'0')).arg(1 + pick(28), 2, 10, QChar(u'0'));
      case 4: return QStringLiteral("0x") + hex(2 + 2 * pick(4));
      case 5: return hex(2) + u':' + hex(2) + u':' + hex(2) + u':' + hex(2);
      default: return QString::number(10 + pick(990)) + u'.' + QString::number(pick(10));
    }
  };
  int exact = 0, lines = 0, digitsAsLetters = 0, lettersAsDigits = 0;
  for (const QString& family : {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")})
    for (const int pixels : {9, 10, 11, 12, 13, 15, 17}) {
      leaning = !leaning;
      QStringList shown;
      for (int i = 0; i < 8; ++i) {
        QStringList parts;
        for (int k = 0, count = 3 + pick(3); k < count; ++k) parts << (pick(3) == 0 ? words[pick(int(words.size()))] : value());
        shown << parts.join(u' ');
      }
      QFont font(family);
      font.setPixelSize(pixels);
      const QFontMetrics metrics(font);
      // As a terminal draws: each character in a cell a whole number of pixels wide.
      const int step = metrics.height() + 1, cell = qRound(QFontMetricsF(font).horizontalAdvance(u'0'));
      QImage picture(8 + int(std::ranges::max(shown, {}, &QString::size).size()) * cell, 8 + step * int(shown.size()),
                     QImage::Format_RGB32);
      picture.fill(Qt::white);
      QPainter painter(&picture);
      painter.setFont(font);
      painter.setPen(QColor(30, 30, 30));
      for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype k = 0; k < shown[i].size(); ++k)
          painter.drawText(QPointF(4 + cell * int(k), 4 + metrics.ascent() + step * int(i)), QString(shown[i][k]));
      painter.end();
      const QStringList read = TextRecognition::recognize(picture).lines;
      if (qEnvironmentVariableIsSet("BREVANE_SHOW_READING"))
        std::printf("%s %dpx\n  %s\n", qPrintable(family), pixels, qPrintable(read.join(QStringLiteral("\n  "))));
      for (const QString& line : shown) {
        ++lines;
        if (read.contains(line)) {
          ++exact;
          continue;
        }
        std::printf("  %s %dpx: \"%s\" not read exactly\n", qPrintable(family), pixels, qPrintable(line));
        const QString* best = closestReading(line, read).first;
        if (!best) continue;
        for (qsizetype i = 0; i < line.size(); ++i) {
          digitsAsLetters += line[i].isDigit() && (*best)[i].isLetter();
          lettersAsDigits += line[i].isLetter() && (*best)[i].isDigit();
        }
      }
    }
  std::printf("generated values: %d of %d lines exact, %d digits read as letters, %d letters as digits\n", exact, lines,
              digitsAsLetters, lettersAsDigits);
  EXPECT_EQ(exact, lines);
  EXPECT_EQ(digitsAsLetters, 0);
  EXPECT_EQ(lettersAsDigits, 0);
}

// Regions dragged over xterm on a desk, in its default font, in 9x15, in DejaVu Sans Mono 8 pt and
// Liberation Mono 7 pt, most from the window's edge: the edge is no character, and neither it nor
// a blank cell holds a copy of the character beside it ("xx=4", "42ZZsync"); the ampersands,
// semicolons, tildes and the Z after digits, which the recogniser reads as 8, %, W and 7, come out
// as drawn.
TEST(TextRecognition, RegionsOfXtermReadAsTheTerminalShowsThem) {
  const QStringList shown{QStringLiteral("https://shop.example.com/cart?id=8812&qty=3;lang=en"),
                          QStringLiteral("ls -la ~/src/my_project/test_data/"),
                          QStringLiteral("x=4&y=7;z=0 => sum 11"),
                          QStringLiteral("key_id=AKIA7Q3XJ2M4; region=eu-west-1"),
                          QStringLiteral("2026-12-18T08:15:42Z sync done in 1.93s"),
                          QStringLiteral("mac 3c:52:82:0a:ff:19 at 06:45, cpu 87%")};
  for (const char* name : {"window-edge-xterm-fixed.png", "window-edge-xterm-9x15.png", "window-edge-xterm-dejavu-sans-mono-8pt.png",
                           "window-edge-xterm-liberation-mono-7pt.png"}) {
    const QImage picture(QStringLiteral(BREVANE_TEST_FIXTURES "/screen-text/") + QString::fromLatin1(name));
    ASSERT_FALSE(picture.isNull()) << name;
    EXPECT_EQ(TextRecognition::recognize(picture).lines, shown) << name;
  }
}

// A proportional font draws its digits all one width, so a line of numbers fits character cells
// word by word; but its spaces are narrower than a cell, and were all lost ("backupat03:15,87.5%").
TEST(TextRecognition, ALineOfNumbersInAProportionalFontKeepsItsSpaces) {
  const QStringList read = readFixture(QStringLiteral("underscores-editor-liberation-sans-11pt.png"));
  EXPECT_TRUE(std::any_of(read.cbegin(), read.cend(),
                          [](const QString& line) { return line.startsWith(QStringLiteral("backup at 03:15, 87.5% done, 12 GB ")); }))
      << read.join(u'\n').toStdString();
}

// An underline under a link is no underscore, and its text reads as without it.
TEST(TextRecognition, AnUnderlinedLinkReadsWithoutUnderscores) {
  QImage picture(520, 40, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  font.setUnderline(true);
  painter.setFont(font);
  painter.setPen(QColor(20, 60, 200));
  painter.drawText(QPointF(8, 26), QStringLiteral("read the whole math archive at base hall"));
  painter.end();
  const TextRecognition::Outcome read = TextRecognition::recognize(picture);
  ASSERT_EQ(read.lines.size(), 1) << read.lines.join(u'\n').toStdString();
  EXPECT_FALSE(read.lines.first().contains(u'_')) << read.lines.first().toStdString();
}

// The recogniser can take the first words of a block of rows for a column of their own; the rows
// still read whole, each on its line.
TEST(TextRecognition, RowsSplitIntoColumnsReadWhole) {
  const QStringList read = readFixture(QStringLiteral("rows-xterm-9x15.png"));
  for (const QString& line : {QStringLiteral("blake2 c5a1e2f9d03b77e4a1b2c3d4e5f60718 build.tar"),
                              QStringLiteral("lladdr 0e:4f:a1:22:9b:c7 router STALE"),
                              QStringLiteral("uptime 41 days, 3:27, 2 users, load 1.12")})
    EXPECT_TRUE(read.contains(line)) << line.toStdString() << " in\n" << read.join(u'\n').toStdString();
}
