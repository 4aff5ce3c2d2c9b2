#include <gtest/gtest.h>

#include <QPainter>

#include "ui/Glass.h"
#include "ui/IconCache.h"
#include "ui/ResultIcons.h"
#include "support/TestEnvironment.h"

namespace {
class Icons : public ::testing::Test {
 protected:
  void SetUp() override {
    ResultIcons::resetForTesting();
    IconCache::shared().resetForTesting();
  }
};

SearchResult row(const QString& id, ResultKind kind, std::optional<QString> path = std::nullopt,
                 std::optional<QString> payload = std::nullopt) {
  SearchResult r;
  r.id = id;
  r.title = id;
  r.kind = kind;
  r.path = std::move(path);
  r.payload = std::move(payload);
  return r;
}
}  // namespace

TEST_F(Icons, UnknownApplicationFallsBackToItsSymbolAndIsNotLookedUpAgain) {
  const ResultIcon icon = ResultIcon::app(QStringLiteral("org.example.NoSuchApp"), QStringLiteral("star"));
  EXPECT_EQ(ResultIcons::image(icon).origin(), QStringLiteral("symbol:star"));
  const int after = ResultIcons::lookups();
  EXPECT_EQ(after, 1);
  EXPECT_EQ(ResultIcons::image(icon).origin(), QStringLiteral("symbol:star"));
  EXPECT_EQ(ResultIcons::lookups(), after) << "a known miss runs no loader";
}

TEST_F(Icons, EmptyApplicationNameIsItsSymbolAndARememberedMiss) {
  const ResultIcon nameless = ResultIcon::appNamed(QString(), QStringLiteral("app"));
  EXPECT_EQ(ResultIcons::image(nameless).origin(), QStringLiteral("symbol:app"));
  EXPECT_EQ(ResultIcons::lookups(), 1);
  EXPECT_EQ(ResultIcons::image(nameless).origin(), QStringLiteral("symbol:app"));
  EXPECT_EQ(ResultIcons::lookups(), 1) << "the miss is remembered";
}

TEST_F(Icons, ApplicationsAreFoundThroughTheirDesktopEntries) {
  const QString icon = TestEnvironment::writeFile(TestEnvironment::root() + QStringLiteral("/icons/calc.png"), QByteArray());
  QImage picture(16, 16, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  picture.save(icon);
  TestEnvironment::writeFile(TestEnvironment::root() + QStringLiteral("/data/applications/org.example.Calc.desktop"),
                             "[Desktop Entry]\nType=Application\nName=Example Calc\nIcon=" + icon.toUtf8() + "\nExec=calc\n");
  qputenv("XDG_DATA_HOME", (TestEnvironment::root() + QStringLiteral("/data")).toUtf8());
  const IconImage byId = ResultIcons::image(ResultIcon::app(QStringLiteral("org.example.Calc"), QStringLiteral("star")));
  EXPECT_EQ(byId.origin(), QStringLiteral("app:org.example.Calc"));
  EXPECT_FALSE(byId.bitmap().isNull());
  const IconImage byName = ResultIcons::image(ResultIcon::appNamed(QStringLiteral("Example Calc"), QStringLiteral("star")));
  EXPECT_EQ(byName.origin(), QStringLiteral("named:Example Calc"));
  qunsetenv("XDG_DATA_HOME");
}

TEST_F(Icons, UnknownSymbolIsAPlainPillTile) {
  const IconImage tile = ResultIcons::symbol(QStringLiteral("no.such.symbol"));
  EXPECT_EQ(tile.size(), QSizeF(34, 34));
  const QImage plain = tile.render(false, 1);
  const QImage star = ResultIcons::symbol(QStringLiteral("star")).render(false, 1);
  EXPECT_EQ(plain.pixel(17, 17), plain.pixel(10, 10)) << "nothing but the pill fill";
  EXPECT_NE(plain, star);
  EXPECT_GT(qAlpha(plain.pixel(17, 17)), 0);
  EXPECT_FALSE(ResultIcons::hasSymbol(QStringLiteral("no.such.symbol")));
  EXPECT_TRUE(ResultIcons::hasSymbol(QStringLiteral("magnifyingglass")));
}

TEST_F(Icons, MakersArtworkAndLetterMarks) {
  const QList<QPair<ModelMaker, QString>> names{
      {ModelMaker::openai, "logo-chatgpt"}, {ModelMaker::anthropic, "logo-claude"}, {ModelMaker::google, "mark-gemini"},
      {ModelMaker::meta, "mark-meta"},      {ModelMaker::mistral, "mark-mistral"},  {ModelMaker::xai, "lettermark-xai"},
      {ModelMaker::deepseek, "mark-deepseek"}, {ModelMaker::qwen, "mark-qwen"},     {ModelMaker::openrouter, "logo-openrouter"}};
  for (const auto& [maker, name] : names) {
    EXPECT_EQ(ResultIcons::logoName(maker), name);
    EXPECT_TRUE(ResultIcons::hasArtwork(maker)) << name.toStdString();
    EXPECT_FALSE(ResultIcons::logo(maker).isNull());
  }
  EXPECT_EQ(ResultIcons::logo(ModelMaker::xai).origin(), QStringLiteral("mark:xai"));
  EXPECT_EQ(ResultIcons::logo(ModelMaker::anthropic).origin(), QStringLiteral("logo:claude"));
  EXPECT_EQ(ResultIcons::logo(ModelMaker::google).origin(), QStringLiteral("mark:google"));
}

TEST_F(Icons, CacheEmptiesWholeWhenItOverflows) {
  auto make = [](int i) {
    return ResultIcons::cached(QStringLiteral("test:%1").arg(i), [] {
      QImage picture(4, 4, QImage::Format_ARGB32);
      picture.fill(Qt::blue);
      return std::optional<IconImage>(IconImage::fromImage(picture, QStringLiteral("test")));
    });
  };
  ResultIcons::resetForTesting();
  for (int i = 0; i < 501; ++i) make(i);
  EXPECT_EQ(ResultIcons::cachedCount(), 501);
  make(501);
  EXPECT_EQ(ResultIcons::cachedCount(), 1) << "a store into 501 entries empties the cache first";
  for (int i = 0; i < 502; ++i) ResultIcons::cached(QStringLiteral("miss:%1").arg(i), [] { return std::optional<IconImage>(); });
  EXPECT_EQ(ResultIcons::missCount(), 1);
}

TEST_F(Icons, RowIconsByKind) {
  EXPECT_TRUE(IconCache::shared().icon(row(QStringLiteral("f"), ResultKind::file)).isNull()) << "a file row without a path";
  EXPECT_TRUE(IconCache::shared().icon(row(QStringLiteral("a"), ResultKind::application)).isNull());
  EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("c"), ResultKind::clipboard)).origin(), QStringLiteral("symbol:doc.on.clipboard"));
  {
    // No calculator or file manager installed: their rows keep their own symbol tiles.
    const QByteArray systemDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", TestEnvironment::makeFolder(QStringLiteral("no-apps")).toUtf8());
    EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("calc"), ResultKind::answer)).origin(),
              QStringLiteral("symbol:plus.forwardslash.minus"));
    EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("hint:contents"), ResultKind::hint)).origin(),
              QStringLiteral("symbol:doc.text.magnifyingglass"));
    if (systemDirs.isNull()) qunsetenv("XDG_DATA_DIRS");
    else qputenv("XDG_DATA_DIRS", systemDirs);
  }
  EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("snippet:1"), ResultKind::hint)).origin(), QStringLiteral("symbol:text.alignleft"));
  EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("hint:settings"), ResultKind::hint)).origin(), QStringLiteral("brevane"));
  EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("import:problem:1"), ResultKind::hint)).origin(),
            QStringLiteral("symbol:exclamationmark.triangle"));
  EXPECT_EQ(IconCache::shared().icon(row(QStringLiteral("whatever"), ResultKind::hint)).origin(), QStringLiteral("symbol:magnifyingglass"));

  const QString doc = TestEnvironment::writeFile(TestEnvironment::root() + QStringLiteral("/docs/notes.txt"), "hello");
  const IconImage file = IconCache::shared().icon(row(QStringLiteral("f"), ResultKind::file, doc));
  EXPECT_FALSE(file.isNull());
  EXPECT_EQ(file.size(), QSizeF(34, 34));
  EXPECT_EQ(IconCache::shared().count(), 1);
  IconCache::shared().icon(row(QStringLiteral("f"), ResultKind::file, doc));
  EXPECT_EQ(IconCache::shared().count(), 1);
}

TEST_F(Icons, PathsOfOneKindShareOnePicture) {
  // The rows of many searches: two hundred notes and a hundred folders.
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("many"));
  QList<IconImage> notes, folders;
  for (int i = 0; i < 200; ++i) {
    const QString note = TestEnvironment::writeFile(folder + QStringLiteral("/note%1.txt").arg(i), "hello");
    notes << IconCache::shared().icon(row(QStringLiteral("f"), ResultKind::file, note));
  }
  for (int i = 0; i < 100; ++i) {
    const QString sub = TestEnvironment::makeFolder(QStringLiteral("many/sub%1").arg(i));
    folders << IconCache::shared().icon(row(QStringLiteral("d"), ResultKind::folder, sub));
  }
  ASSERT_FALSE(notes.first().bitmap().isNull());
  ASSERT_FALSE(folders.first().bitmap().isNull());
  for (const IconImage& note : notes) EXPECT_EQ(note.bitmap().constBits(), notes.first().bitmap().constBits());
  for (const IconImage& sub : folders) EXPECT_EQ(sub.bitmap().constBits(), folders.first().bitmap().constBits());
  EXPECT_NE(notes.first().bitmap().constBits(), folders.first().bitmap().constBits());
  EXPECT_EQ(notes.first().size(), QSizeF(34, 34));
  EXPECT_EQ(IconCache::shared().count(), 300);
  EXPECT_EQ(IconCache::shared().pictureCount(), 2);
  EXPECT_EQ(IconCache::shared().pictureBytes(), notes.first().bitmap().sizeInBytes() + folders.first().bitmap().sizeInBytes());
}

TEST_F(Icons, PicturesAreHeldWithinTheirByteBoundAndPathsWithinTheirCount) {
  IconCache& cache = IconCache::shared();
  const auto keyOf = cache.pathIconKey;
  const auto pictureOf = cache.pictureForKey;
  // Every path a picture of its own, each of a megabyte.
  cache.pathIconKey = [](const QString& path) { return QStringLiteral("type:") + path; };
  cache.pictureForKey = [](const QString&) {
    QImage picture(512, 512, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    return picture;
  };
  for (int i = 0; i < 50; ++i) {
    const IconImage made = cache.icon(row(QStringLiteral("f"), ResultKind::file, QStringLiteral("/p/%1").arg(i)));
    EXPECT_FALSE(made.bitmap().isNull()) << i;
    EXPECT_LE(cache.pictureBytes(), IconCache::kMaxPictureBytes) << i;
  }
  EXPECT_EQ(cache.pictureCount(), 50 % 20);
  // The paths alone are counted: one past the most empties their table.
  cache.pictureForKey = [](const QString&) { return QImage(); };
  cache.resetForTesting();
  for (qsizetype i = 0; i < IconCache::kMaxPaths; ++i)
    cache.icon(row(QStringLiteral("f"), ResultKind::file, QStringLiteral("/q/%1").arg(i)));
  EXPECT_EQ(cache.count(), IconCache::kMaxPaths);
  EXPECT_EQ(cache.icon(row(QStringLiteral("f"), ResultKind::file, QStringLiteral("/q/last"))).origin(), QStringLiteral("symbol:doc"));
  EXPECT_EQ(cache.count(), 0);
  cache.pathIconKey = keyOf;
  cache.pictureForKey = pictureOf;
}

TEST_F(Icons, QuicklinksOfOneSchemeShareTheirOpenerKey) {
  const QString before = QString::number(ResultIcons::lookups());
  ResultIcons::hint(row(QStringLiteral("quicklink:a"), ResultKind::hint, std::nullopt, QStringLiteral("https://a.example")));
  const int once = ResultIcons::lookups();
  ResultIcons::hint(row(QStringLiteral("quicklink:b"), ResultKind::hint, std::nullopt, QStringLiteral("https://b.example/x")));
  EXPECT_EQ(ResultIcons::lookups(), once) << "one opener key per scheme";
  EXPECT_EQ(ResultIcons::hint(row(QStringLiteral("quicklink:c"), ResultKind::hint)).origin(), QStringLiteral("symbol:link"));
  EXPECT_EQ(ResultIcons::hint(row(QStringLiteral("quicklink:d"), ResultKind::hint, std::nullopt, QStringLiteral("not a [url]"))).origin(),
            QStringLiteral("symbol:link"));
  EXPECT_EQ(ResultIcons::lookups(), once) << "a payload that is no address asks nobody";
  ResultIcons::hint(row(QStringLiteral("quicklink:e"), ResultKind::hint, std::nullopt, QStringLiteral("example.com/docs")));
  EXPECT_EQ(ResultIcons::lookups(), once + 1) << "an address without a scheme has its own opener key";
}
