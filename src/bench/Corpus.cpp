/*
 * Builds invented but repeatable benchmark data: a home folder's files and folders, applications,
 * clipboard items, menu commands with windows, and browser history. The random parts draw from the
 * tables below through a generator that each public builder starts from its own seed constant, so
 * changing one builder leaves the others' draws alone. For the home folder, generate picks a kind
 * of entry, the matching method composes a path, and addFile and addDirectory alone append to the
 * lists while keeping the limit and refusing duplicates. The order of draws is part of the data:
 * adding, removing or moving one changes what follows it.
 */
#include "bench/Corpus.h"

#include <QDateTime>
#include <QDir>
#include <array>
#include <cstdio>

namespace {
// The shared tables. Rows are chosen by index, so their order is part of the data.
constexpr std::array<const char*, 128> kWords = {
    "project", "alpha", "beta", "client", "summit", "harbor", "atlas", "orbit", "pixel", "signal", "vector",
    "canvas", "ledger", "market", "sales", "design", "brand", "launch", "travel", "family", "garden", "kitchen",
    "school", "health", "fitness", "recipe", "house", "car", "insurance", "mortgage", "tax", "payroll",
    "supplier", "team", "roadmap", "strategy", "research", "proposal", "contract", "agreement", "schedule",
    "calendar", "summary", "overview", "draft", "final", "review", "feedback", "plan", "goals", "metrics",
    "analytics", "dashboard", "inventory", "shipping", "order", "customer", "support", "onboarding", "training",
    "policy", "handbook", "guide", "manual", "template", "checklist", "presentation", "deck", "pitch", "logo",
    "banner", "icon", "header", "footer", "profile", "avatar", "landscape", "portrait", "beach", "mountain",
    "wedding", "birthday", "holiday", "vacation", "conference", "workshop", "webinar", "podcast", "video",
    "audio", "lesson", "chapter", "thesis", "lab", "homework", "invite", "flyer", "menu", "lease", "permit",
    "warranty", "estimate", "quote", "receipt", "statement", "account", "billing", "pricing", "forecast",
    "audit", "hiring", "interview", "offer", "benefits", "expense", "mileage", "survey", "results", "notes",
    "ideas", "journal", "letter", "memo", "minutes", "agenda", "status", "update", "rollout"};
// Two names are written precomposed, as a user's files name them.
constexpr std::array<const char*, 22> kClients = {
    "Acme", "Northwind", "Globex", "Initech", "Umbrella", "Contoso", "Stark", "Wayne", "Hooli", "Pied Piper",
    "Soylent", "Wonka", "Vandelay", "Dunder Mifflin", "Cyberdyne", "Fabrikam", "Tailspin", "Litware", "Adatum",
    "Proseware", "Caf\u00e9 Lumi\u00e8re", "Zo\u00eb Studio"};
// The budget names in addDocument index this table with a literal "% 10", so its length and that
// number must stay equal.
constexpr std::array<const char*, 10> kDepartments = {"Marketing", "Engineering", "Sales", "Operations", "Finance",
                                                       "HR", "Design", "Product", "Legal", "Support"};
// Indexed by month number minus one, so the calendar order matters to addDocument and addPhoto.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                  "July", "August", "September", "October", "November", "December"};
constexpr std::array<const char*, 17> kCodeSuffixes = {"View", "Service", "Controller", "Store", "Helper", "Manager",
                                                        "Provider", "Model", "Client", "Router", "Card", "List",
                                                        "Form", "Modal", "Panel", "Parser", "Formatter"};
constexpr std::array<const char*, 17> kModules = {"components", "services", "models", "views", "utils", "api",
                                                   "hooks", "lib", "core", "handlers", "screens", "routes",
                                                   "store", "helpers", "config", "middleware", "schemas"};
// Repeated entries act as weights: png and jpg each take two of the eight places, a quarter of the
// draws. Some callers index with a literal "% 8", so a change of length must reach them too.
constexpr std::array<const char*, 8> kImageExtensions = {"png", "png", "jpg", "jpg", "jpeg", "heic", "gif", "svg"};
// Weighted by repetition as well, with pdf in three of fourteen places and docx in two. The
// downloads index it with a literal "% 14", which must follow the table's length.
constexpr std::array<const char*, 14> kDocumentExtensions = {"pdf", "pdf", "pdf",     "docx", "docx", "xlsx", "pages",
                                                              "numbers", "key", "pptx", "txt", "md", "csv", "rtf"};
// One programming language of an invented repository. The manifest is offered to every package of
// the repository, not just to its root folder.
struct Language {
  const char* extension;
  const char* manifest;
  const char* testEnding;
};
constexpr std::array<Language, 9> kLanguages = {{{"ts", "package.json", "test.ts"},
                                                 {"tsx", "package.json", "test.tsx"},
                                                 {"js", "package.json", "spec.js"},
                                                 {"swift", "Package.swift", "Tests.swift"},
                                                 {"py", "pyproject.toml", "test.py"},
                                                 {"go", "go.mod", "_test.go"},
                                                 {"rb", "Gemfile", "_spec.rb"},
                                                 {"rs", "Cargo.toml", "_test.rs"},
                                                 {"kt", "build.gradle.kts", "Test.kt"}}};
constexpr std::array<const char*, 12> kPhotoSubjects = {"beach",   "mountain", "wedding",    "birthday",
                                                         "holiday", "vacation", "garden",     "school",
                                                         "conference", "family", "travel",    "house"};

// The declared size has to match the number of names. One name too many does not compile, but one
// too few compiles and leaves a null pointer at the end, which would become an application with an
// empty name.
constexpr std::array<const char*, 213> kApplications = {
    "Safari", "Mail", "Calendar", "Contacts", "Notes", "Reminders", "Maps", "Photos", "Messages",
    "FaceTime", "Music", "Podcasts", "TV", "News", "Stocks", "Books", "App Store", "System Settings",
    "Finder", "Preview", "TextEdit", "Terminal", "Activity Monitor", "Console", "Disk Utility",
    "Keychain Access", "Screenshot", "QuickTime Player", "Photo Booth", "Font Book", "Calculator",
    "Dictionary", "Chess", "Stickies", "Image Capture", "Automator", "Shortcuts", "Home", "Freeform",
    "Weather", "Clock", "Journal", "Passwords", "iPhone Mirroring", "Voice Memos", "Find My",
    "Time Machine", "Migration Assistant", "Boot Camp Assistant", "Bluetooth File Exchange",
    "ColorSync Utility", "Digital Color Meter", "Grapher", "Script Editor", "System Information",
    "VoiceOver Utility", "Audio MIDI Setup", "Directory Utility", "Wireless Diagnostics", "Ticket Viewer",
    "Mission Control", "Launchpad", "Siri", "Pages", "Numbers", "Keynote", "GarageBand", "iMovie", "Xcode",
    "Simulator", "Instruments", "Final Cut Pro", "Logic Pro", "Motion", "Compressor", "MainStage",
    "Swift Playgrounds", "TestFlight", "Apple Configurator", "Reality Composer", "Google Chrome", "Firefox",
    "Microsoft Edge", "Arc", "Brave Browser", "Opera", "Vivaldi", "Tor Browser", "Slack", "Discord",
    "zoom.us", "Microsoft Teams", "Skype", "WhatsApp", "Telegram", "Signal", "Spotify", "VLC", "IINA",
    "Visual Studio Code", "Cursor", "Sublime Text", "BBEdit", "Nova", "TextMate", "IntelliJ IDEA",
    "PyCharm", "WebStorm", "GoLand", "CLion", "Rider", "DataGrip", "Android Studio", "Docker", "Postman",
    "Insomnia", "TablePlus", "Sequel Ace", "GitHub Desktop", "Sourcetree", "Tower", "Fork", "iTerm", "Warp",
    "Alacritty", "kitty", "Hyper", "Microsoft Word", "Microsoft Excel", "Microsoft PowerPoint",
    "Microsoft Outlook", "Microsoft OneNote", "OneDrive", "Dropbox", "Google Drive", "Box Drive", "Notion",
    "Obsidian", "Bear", "Evernote", "Craft", "Things 3", "OmniFocus 4", "Todoist", "Fantastical", "Cardhop",
    "Day One", "Ulysses", "Scrivener 3", "Drafts", "1Password 8", "Bitwarden", "Dashlane",
    "Adobe Photoshop 2026", "Adobe Illustrator 2026", "Adobe InDesign 2026", "Adobe Lightroom Classic",
    "Adobe Premiere Pro 2026", "Adobe After Effects 2026", "Adobe Acrobat Reader", "Adobe Creative Cloud",
    "Figma", "Sketch", "Affinity Designer 2", "Affinity Photo 2", "Affinity Publisher 2", "Pixelmator Pro",
    "Blender", "DaVinci Resolve", "HandBrake", "OBS", "Audacity", "CleanShot X", "Bartender 5", "Rectangle",
    "Magnet", "Moom", "BetterTouchTool", "Karabiner-Elements", "SuperDuper!", "Carbon Copy Cloner 6",
    "Backblaze", "CleanMyMac", "DaisyDisk", "The Unarchiver", "Keka", "AppCleaner", "Amphetamine",
    "Transmit 5", "Cyberduck", "FileZilla", "ForkLift", "Path Finder", "Hazel", "Keyboard Maestro",
    "TextExpander", "PopClip", "Paste", "Yoink", "Dropzone 4", "Steam", "Epic Games Launcher", "Minecraft",
    "Battle.net", "Kindle", "calibre", "Zotero", "Anki", "Trello", "Asana", "Linear", "ClickUp", "Miro",};

constexpr std::array<const char*, 3> kBrowsers = {"Safari", "Chrome", "Arc"};
constexpr std::array<const char*, 20> kDomains = {
    "www.google.com",   "docs.google.com",  "github.com",        "stackoverflow.com", "en.wikipedia.org",
    "www.youtube.com",  "www.reddit.com",   "www.amazon.com",    "www.notion.so",     "www.pinterest.com",
    "news.ycombinator.com", "www.nytimes.com", "www.bbc.co.uk",  "medium.com",        "www.linkedin.com",
    "developer.apple.com", "www.figma.com", "mail.google.com",   "www.dropbox.com",   "www.theguardian.com"};

// The clipboard's source applications; the empty row is an entry without one.
constexpr std::array<const char*, 10> kSourceApplications = {
    "Safari", "Google Chrome", "Slack", "Mail", "Notes", "Xcode", "Visual Studio Code", "Terminal", "Messages", ""};
// A reserved documentation domain: no copied address points at a real site.
constexpr const char* kExampleDomain = "example.com";
// A fixed starting time in place of the current one, so the clipboard dates are the same on every
// run.
constexpr qint64 kClipboardReferenceSeconds = 1791000000;

constexpr std::array<const char*, 9> kMenuTitles = {"File", "Edit", "View", "Insert", "Format",
                                                    "Arrange", "Tools", "Window", "Help"};
constexpr std::array<const char*, 6> kVerbs = {"Show", "Hide", "Export", "Insert", "New", "Open"};
constexpr std::array<const char*, 4> kShortcutLetters = {"S", "E", "P", "N"};
constexpr std::array<const char*, 4> kWindowApplications = {"Safari", "Mail", "Notes", "Xcode"};

// Decodes as UTF-8 explicitly, which the accented client names need; the other names are plain
// ASCII.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Raises the first character and leaves the rest as it is, so "tax" becomes "Tax". An empty text
// is returned unchanged, since there is no first character to write to.
QString capitalised(const char* utf8) {
  QString word = text(utf8);
  if (!word.isEmpty()) word[0] = word[0].toUpper();
  return word;
}

QString twoDigits(int value) { return QString::asprintf("%02d", value); }

QString number(int64_t value) { return QString::number(value); }

// For "/a/b" the result is "/a". A slash at position 0, as in "/a", or no slash at all gives "/",
// so the result is never empty.
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
}  // namespace

// Fills a corpus with exactly `entries` paths, folders included. The draws do not depend on the
// limit, so for the same home a smaller corpus is the beginning of a larger one.
Corpus Corpus::generate(qsizetype entries, const QString& home) {
  Corpus corpus;
  corpus.limit = entries;
  // A negative count would be no valid size to reserve. It is raised to 0 here, and the loop below
  // then does not run, giving an empty corpus.
  const qsizetype room = std::max<qsizetype>(entries, 0);
  corpus.paths.reserve(room);
  corpus.dirs.reserve(room);
  corpus.seen.reserve(room);
  SplitMix64 rng(kSeed);
  int repositories = 0;
  // A round may add nothing when its path already exists, so the loop watches the size of the list
  // and does not count rounds. It still comes to an end, because every repository has a new number
  // in its folder name and so brings new paths.
  while (corpus.paths.size() < entries) {
    // The bounds are cumulative: 6 percent of the rounds make repositories, 54 documents, 20
    // downloads, 10 photos and 10 desktop files. The shares of the finished list differ, since one
    // repository adds many files and a document adds one file and any new folders.
    const int64_t r = rng.uniform(100);
    if (r < 6) {
      corpus.addRepository(home, ++repositories, rng);
    } else if (r < 60) {
      corpus.addDocument(home, rng);
    } else if (r < 80) {
      corpus.addDownload(home, rng);
    } else if (r < 90) {
      corpus.addPhoto(home, rng);
    } else {
      corpus.addDesktop(home, rng);
    }
  }
  return corpus;
}

// Makes sure a folder and its ancestors below home are listed, parents before children, and tells
// whether the folder is there. The path must lie below home written in the same way, because
// reaching home is what ends the recursion when no ancestor is known yet. Home itself is never
// listed.
bool Corpus::addDirectory(const QString& path, const QString& home) {
  // Paths that differ only in case count as one, and the first spelling is the one kept. Files and
  // folders share this set.
  const QString folded = path.toLower();
  if (seen.contains(folded)) return true;
  const QString parent = parentOf(path);
  if (parent != home && !addDirectory(parent, home)) return false;
  // Checked after the recursion, since the ancestors may have used the last places. With one place
  // left and both "dev" and a repository folder new, "dev" takes it and the repository folder is
  // refused.
  if (paths.size() >= limit) return false;
  seen.insert(folded);
  // The two lists run in parallel: the flag at an index tells whether the path at that index is a
  // folder. Each append to one needs an append to the other.
  paths << path;
  dirs << true;
  return true;
}

void Corpus::addFile(const QString& path, const QString& home) {
  const QString folded = path.toLower();
  if (seen.contains(folded)) return;
  // The folder goes in first and may take the last free place, which is why the limit is tested
  // again below. The corpus can therefore end with a folder whose file was left out.
  if (!addDirectory(parentOf(path), home)) return;
  if (paths.size() >= limit) return;
  seen.insert(folded);
  paths << path;
  dirs << false;
}

// Draws a date from 2019 to 2026. Days stop at 28, so the date exists in every month, February
// included. The three draws stand in separate statements to fix their order.
Corpus::Day Corpus::date(SplitMix64& rng) {
  Day d{};
  d.year = 2019 + int(rng.uniform(8));
  d.month = int(rng.uniform(12)) + 1;
  d.day = int(rng.uniform(28)) + 1;
  return d;
}

// Adds one source repository below "dev", with one or several packages and their code, test,
// documentation and image files. The number at the end of the root keeps two repositories apart
// even when they draw the same two words.
void Corpus::addRepository(const QString& home, int repositoryNumber, SplitMix64& rng) {
  const Language& lang = rng.pick(kLanguages);
  const char* a = rng.pick(kWords);
  const char* b = rng.pick(kWords);
  const QString root = home + QStringLiteral("/dev/") + text(a) + u'-' + text(b) + u'-' + number(repositoryNumber);
  QStringList packages;
  // Three in ten repositories hold two to six packages. The others get a single empty name, which
  // stands for the root itself and also keeps the list from being empty, as the division further
  // down requires. Two packages may draw the same word; their files then fall into one folder and
  // equal paths are dropped.
  if (rng.fraction() < 0.3) {
    const int64_t k = rng.uniform(5) + 2;
    for (int64_t i = 0; i < k; ++i) packages << QStringLiteral("packages/") + text(rng.pick(kWords));
  } else {
    packages << QString();
  }
  const QString extension = text(lang.extension);
  // These languages name source files like "alpha_beta.py", while the others use the joined form,
  // like "AlphaBetaView.ts". The suffix is drawn in both cases, so the choice does not shift the
  // sequence.
  const bool snakeCase = extension == u"py" || extension == u"rb" || extension == u"rs" || extension == u"go";
  for (const QString& package : packages) {
    const QString dir = package.isEmpty() ? root : root + u'/' + package;
    const std::array<std::pair<const char*, double>, 4> metaFiles = {
        {{"README.md", 0.95}, {"LICENSE", 0.6}, {"CHANGELOG.md", 0.6}, {lang.manifest, 0.6}}};
    // Each file has its own chance, so a package may get all four or none. A number is drawn for
    // each of them whether or not the file is added.
    for (const auto& [name, threshold] : metaFiles)
      if (rng.fraction() < threshold) addFile(dir + u'/' + text(name), home);
    // Between 40 and 600 files, drawn anew for each package and divided by the number of packages.
    // With four packages a draw of 400 gives this one 100 files, so a repository with many
    // packages stays about as large as a plain one.
    const int64_t total = rng.uniform(561) + 40;
    const int64_t files = total / packages.size();
    for (int64_t i = 0; i < files; ++i) {
      const char* x = rng.pick(kWords);
      const char* y = rng.pick(kWords);
      const char* suffix = rng.pick(kCodeSuffixes);
      const QString type = capitalised(x) + capitalised(y) + text(suffix);
      // Of ten values, 0 to 5 make source files, 6 and 7 tests, 8 documentation and 9 images. The
      // branches draw different numbers of values, so moving a bound also changes the files that
      // come after.
      const int64_t kind = rng.uniform(10);
      QString path;
      if (kind <= 5) {
        const char* module = rng.pick(kModules);
        const QString sub = rng.fraction() < 0.4 ? u'/' + text(x) : QString();
        const QString name = snakeCase ? text(x) + u'_' + text(y) : type;
        path = dir + QStringLiteral("/src/") + text(module) + sub + u'/' + name + u'.' + extension;
      } else if (kind <= 7) {
        path = dir + QStringLiteral("/tests/") + type + text(lang.testEnding);
      } else if (kind == 8) {
        const QString name = rng.fraction() < 0.15 ? QStringLiteral("README.md") : text(x) + u'-' + text(y) + QStringLiteral(".md");
        const QString sub = rng.fraction() < 0.5 ? QString() : text(x) + u'/';
        path = dir + QStringLiteral("/docs/") + sub + name;
      } else {
        const double f = rng.fraction();
        const uint64_t v = rng.next();
        const QString name = f < 0.3 ? QStringLiteral("icon@") + number(int64_t(v % 3 + 1)) + QStringLiteral("x.png")
                                     : text(x) + u'-' + text(y) + u'.' + text(kImageExtensions[v % 8]);
        path = dir + QStringLiteral("/assets/images/") + name;
      }
      addFile(path, home);
    }
  }
}

// Adds one document whose folder and name share the same date, client and words. All of these are
// drawn first, whether or not the chosen folder and name use them, so the two switches can combine
// them freely.
void Corpus::addDocument(const QString& home, SplitMix64& rng) {
  const Day d = date(rng);
  const QString client = text(rng.pick(kClients));
  const char* a = rng.pick(kWords);
  const char* b = rng.pick(kWords);
  const QString year = number(d.year);
  const QString mm = twoDigits(d.month);
  const QString dd = twoDigits(d.day);
  QString folder;
  switch (rng.uniform(10)) {
    case 0: folder = QStringLiteral("Documents/Finance/") + year; break;
    case 1: folder = QStringLiteral("Documents/Work/") + text(rng.pick(kDepartments)); break;
    case 2: folder = QStringLiteral("Documents/Clients/") + client + u'/' + year; break;
    case 3: folder = QStringLiteral("Documents/Taxes/") + year; break;
    case 4: folder = QStringLiteral("Documents/Personal/") + capitalised(a); break;
    case 5: folder = QStringLiteral("Documents/School/") + capitalised(a); break;
    case 6: folder = QStringLiteral("Documents/Projects/") + capitalised(a) + u' ' + capitalised(b); break;
    case 7: folder = QStringLiteral("Documents/Receipts/") + year; break;
    case 8: folder = QStringLiteral("Documents/Meeting Notes/") + year; break;
    default: folder = QStringLiteral("Documents/Reports/") + year; break;
  }
  const QString ext = text(rng.pick(kDocumentExtensions));
  const int64_t style = rng.uniform(16);
  // Lists the name styles that need one more number. The list has to agree with the uses of v in
  // the switch: a style that reads v without being listed would see 0 each time, and style 0 would
  // then always write "Invoice 1000".
  const bool drawsMore = style == 0 || style == 2 || style == 4 || style == 10 || style == 11;
  const uint64_t v = drawsMore ? rng.next() : 0;
  QString name;
  switch (style) {
    case 0: name = QStringLiteral("Invoice ") + number(int64_t(v % 9000 + 1000)) + QStringLiteral(" - ") + client + QStringLiteral(".pdf"); break;
    case 1: name = client + QStringLiteral(" Invoice ") + year + u'-' + mm + QStringLiteral(".pdf"); break;
    // With a remainder of 2, the year 2024 and the word "sales", this gives "Q3 2024 Sales
    // Report." and the extension.
    case 2: name = u'Q' + number(int64_t(v % 4 + 1)) + u' ' + year + u' ' + capitalised(a) + QStringLiteral(" Report.") + ext; break;
    case 3: name = capitalised(a) + QStringLiteral(" Report ") + text(kMonths[size_t(d.month - 1)]) + u' ' + year + u'.' + ext; break;
    case 4: name = QStringLiteral("Budget ") + year + u' ' + text(kDepartments[v % 10]) + QStringLiteral(".xlsx"); break;
    case 5: name = QStringLiteral("budget-") + year + u'-' + mm + QStringLiteral(".csv"); break;
    case 6: name = QStringLiteral("Meeting Notes - ") + client + u' ' + year + u'-' + mm + u'-' + dd + QStringLiteral(".docx"); break;
    case 7: name = text(a) + QStringLiteral(" notes.txt"); break;
    case 8: name = QStringLiteral("Contract - ") + client + u' ' + year + QStringLiteral(".pdf"); break;
    case 9: name = QStringLiteral("Statement ") + year + u'-' + mm + QStringLiteral(".pdf"); break;
    case 10: name = QStringLiteral("Receipt ") + number(int64_t(v % 99900 + 100)) + QStringLiteral(".pdf"); break;
    case 11: name = capitalised(a) + u' ' + capitalised(b) + QStringLiteral(" v") + number(int64_t(v % 9 + 1)) + u'.' + ext; break;
    // Month and day are padded to two digits so that the date keeps eight: 7 March 2026 becomes
    // "20260307".
    case 12: name = text(a) + u'_' + text(b) + u'_' + year + mm + dd + u'.' + ext; break;
    // The accents are precomposed characters. The name varies by year alone, so a second one for
    // the same year in the same folder is dropped as a duplicate.
    case 13: name = QStringLiteral("R\u00e9sum\u00e9 ") + year + QStringLiteral(".pdf"); break;
    case 14: name = client + u' ' + capitalised(a) + QStringLiteral(" Proposal.") + ext; break;
    default: name = capitalised(a) + u' ' + text(b) + u'.' + ext; break;
  }
  addFile(home + u'/' + folder + u'/' + name, home);
}

// Adds one file below "Downloads", named by one of ten patterns. The number of further draws
// depends on the pattern.
void Corpus::addDownload(const QString& home, SplitMix64& rng) {
  const Day d = date(rng);
  const char* a = rng.pick(kWords);
  const char* b = rng.pick(kWords);
  const QString year = number(d.year);
  QString name;
  switch (rng.uniform(10)) {
    case 0: name = QStringLiteral("IMG_") + number(int64_t(rng.next() % 9000 + 1000)) + QStringLiteral(".HEIC"); break;
    case 1: {
      // Three statements and not one expression, because C++ does not fix the order in which the
      // operands of + are evaluated. Draws of 17, 65 and 130 become "6.05.10 PM": the hour runs
      // from 1 to 12 without padding, while minutes and seconds are padded.
      const uint64_t h = rng.next();
      const uint64_t m = rng.next();
      const uint64_t s = rng.next();
      name = QStringLiteral("Screenshot ") + year + u'-' + twoDigits(d.month) + u'-' + twoDigits(d.day) +
             QStringLiteral(" at ") + number(int64_t(h % 12 + 1)) + u'.' + twoDigits(int(m % 60)) + u'.' +
             twoDigits(int(s % 60)) + QStringLiteral(" PM.png");
      break;
    }
    case 2: name = text(a) + u'-' + text(b) + u'-' + number(int64_t(rng.next() % 999 + 1)) + QStringLiteral(".zip"); break;
    case 3: name = QStringLiteral("invoice-") + number(int64_t(rng.next() % 90000 + 10000)) + QStringLiteral(".pdf"); break;
    case 4: name = QStringLiteral("photo-") + number(int64_t(rng.next() % 9999 + 1)) + QStringLiteral(".jpg"); break;
    case 5: name = text(a) + u'_' + text(b) + QStringLiteral("_v") + number(int64_t(rng.next() % 20 + 1)) + QStringLiteral(".dmg"); break;
    case 6: name = QStringLiteral("report (") + number(int64_t(rng.next() % 30 + 1)) + QStringLiteral(").pdf"); break;
    case 7: name = capitalised(a) + u' ' + capitalised(b) + u'.' + text(kDocumentExtensions[rng.next() % 14]); break;
    case 8: name = text(a) + u'-' + text(b) + u'.' + text(kImageExtensions[rng.next() % 8]); break;
    default: {
      const uint64_t v = rng.next();
      const uint64_t u = rng.next();
      name = text(a) + number(int64_t(v % 999 + 1)) + u'.' + text(kDocumentExtensions[u % 14]);
      break;
    }
  }
  QString folder = QStringLiteral("Downloads");
  // One download in five goes into a subfolder such as "Alpha 12". Its number, 1 to 40, is drawn
  // only when the subfolder is used.
  if (rng.fraction() < 0.2) folder += u'/' + capitalised(a) + u' ' + number(rng.uniform(40) + 1);
  addFile(home + u'/' + folder + u'/' + name, home);
}

// Adds one photo to a folder made of year, subject and month, such as "Documents/Photos/2024/Beach
// July". The dated file names reuse the same date, so they agree with their folder.
void Corpus::addPhoto(const QString& home, SplitMix64& rng) {
  const Day d = date(rng);
  const char* subject = rng.pick(kPhotoSubjects);
  const QString year = number(d.year);
  const QString folder = QStringLiteral("Documents/Photos/") + year + u'/' + capitalised(subject) + u' ' +
                         text(kMonths[size_t(d.month - 1)]);
  QString name;
  switch (rng.uniform(4)) {
    case 0: name = QStringLiteral("IMG_") + number(rng.uniform(9000) + 1000) + QStringLiteral(".JPG"); break;
    case 1:
      name = QStringLiteral("Photo ") + year + u'-' + twoDigits(d.month) + u'-' + twoDigits(d.day) + u' ' +
             number(rng.uniform(999) + 1) + QStringLiteral(".jpg");
      break;
    case 2: name = QStringLiteral("DSC") + number(rng.uniform(90000) + 10000) + QStringLiteral(".jpg"); break;
    default: {
      // Drawn into a variable first, so that the number comes before the extension in the sequence
      // whatever order the expression below is evaluated in.
      const int64_t n = rng.uniform(300) + 1;
      name = capitalised(subject) + u' ' + number(n) + u'.' + text(rng.pick(kImageExtensions));
      break;
    }
  }
  addFile(home + u'/' + folder + u'/' + name, home);
}

// Adds one file on the desktop: a screenshot, a text, a note, a recording or a document.
void Corpus::addDesktop(const QString& home, SplitMix64& rng) {
  const Day d = date(rng);
  const char* a = rng.pick(kWords);
  const QString day = number(d.year) + u'-' + twoDigits(d.month) + u'-' + twoDigits(d.day);
  QString name;
  switch (rng.uniform(5)) {
    case 0: {
      const int64_t hour = rng.uniform(12) + 1;
      const int minute = int(rng.uniform(60));
      const int second = int(rng.uniform(60));
      name = QStringLiteral("Screenshot ") + day + QStringLiteral(" at ") + number(hour) + u'.' + twoDigits(minute) +
             u'.' + twoDigits(second) + QStringLiteral(" AM.png");
      break;
    }
    case 1: name = QStringLiteral("Untitled ") + number(rng.uniform(200) + 1) + QStringLiteral(".txt"); break;
    case 2: name = text(a) + QStringLiteral(" notes ") + number(rng.uniform(50) + 1) + QStringLiteral(".md"); break;
    case 3: name = QStringLiteral("Screen Recording ") + day + u' ' + number(rng.uniform(999) + 1) + QStringLiteral(".mov"); break;
    default: {
      const int64_t n = rng.uniform(99) + 1;
      name = capitalised(a) + u' ' + number(n) + u'.' + text(rng.pick(kDocumentExtensions));
      break;
    }
  }
  // Three in ten go into a subfolder named after the word drawn at the start. This draw follows
  // those for the name, and moving it above the switch would change the corpus.
  const QString folder = rng.fraction() < 0.3 ? QStringLiteral("Desktop/") + capitalised(a) : QStringLiteral("Desktop");
  addFile(home + u'/' + folder + u'/' + name, home);
}

// Pairs each name with its bundle path, "Safari" with "/Applications/Safari.app", in table order.
// Nothing is random here and nothing is looked up on disk.
QList<std::pair<QString, QString>> Corpus::applications() {
  QList<std::pair<QString, QString>> pairs;
  pairs.reserve(qsizetype(kApplications.size()));
  for (const char* name : kApplications)
    pairs.append({text(name), QStringLiteral("/Applications/") + text(name) + QStringLiteral(".app")});
  return pairs;
}

// Makes 500 clipboard items of mixed kinds and lengths, newest first. The texts are the same on
// each run, except that copied file paths begin with the current user's home folder and so differ
// between users.
QList<ClipboardHistory::Item> Corpus::clipboard() {
  QList<ClipboardHistory::Item> items;
  items.reserve(500);
  SplitMix64 rng(kClipboardSeed);
  const QString home = QDir::homePath();
  // Words drawn one by one and joined by single spaces.
  const auto words = [&rng](int64_t count) {
    QStringList out;
    for (int64_t w = 0; w < count; ++w) out << text(rng.pick(kWords));
    return out.join(u' ');
  };
  for (int i = 0; i < 500; ++i) {
    // These three are drawn for every item, even where its kind uses none of them.
    const char* a = rng.pick(kWords);
    const char* b = rng.pick(kWords);
    const QString client = text(rng.pick(kClients));
    ClipboardHistory::Item item;
    switch (rng.uniform(10)) {
      case 0:
        item.text = QStringLiteral("https://") + text(a) + u'.' + text(kExampleDomain) + u'/' + text(b) + u'/' +
                    number(rng.uniform(99999) + 1) + QStringLiteral("?ref=") + text(a);
        break;
      case 1: item.text = capitalised(a) + u' ' + text(b); break;
      case 2:
      // Two of the ten values lead here, so about a fifth of the items are long prose: 8 to 60
      // sentences of 6 to 16 words, up to 960 words in one item.
      case 3: {
        QStringList sentences;
        const int64_t n = rng.uniform(53) + 8;
        for (int64_t k = 0; k < n; ++k) sentences << words(rng.uniform(11) + 6) + u'.';
        item.text = sentences.join(u' ');
        break;
      }
      case 4: {
        // A block of 10 to 80 lines that look like code. The three words of a line are drawn in
        // separate statements to keep their order fixed.
        QStringList lines;
        const int64_t n = rng.uniform(71) + 10;
        for (int64_t k = 0; k < n; ++k) {
          const QString name = text(rng.pick(kWords));
          const QString object = text(rng.pick(kWords));
          const QString method = text(rng.pick(kWords));
          lines << QStringLiteral("    let ") + name + QStringLiteral(" = ") + object + u'.' + method + u'(' +
                       number(rng.uniform(101)) + u')';
        }
        item.text = lines.join(u'\n');
        break;
      }
      case 5: {
        const int64_t invoice = rng.uniform(9000) + 1000;
        const QString month = text(rng.pick(kMonths));
        const int64_t day = rng.uniform(28) + 1;
        item.text = client + QStringLiteral(" invoice ") + number(invoice) + QStringLiteral(" due ") + month + u' ' +
                    number(day);
        break;
      }
      case 6: {
        // Spaces cannot stand in a domain, so "Pied Piper" becomes "piedpiper".
        QString domain = client.toLower();
        domain.remove(u' ');
        item.text = text(a) + u'.' + text(b) + u'@' + domain + QStringLiteral(".com");
        break;
      }
      case 7: {
        // Each half lies between 100000 and 999999, so no leading zero is lost and exactly twelve
        // digits follow the prefix.
        const int64_t first = rng.uniform(900000) + 100000;
        const int64_t second = rng.uniform(900000) + 100000;
        item.text = QStringLiteral("1Z") + number(first) + number(second);
        break;
      }
      case 8: {
        const int64_t n = rng.uniform(3) + 1;
        // One to three paths in the same folder, differing in their number, which may repeat. This
        // is the one case that sets the kind; the text repeats the paths, one to a line.
        for (int64_t k = 0; k < n; ++k)
          item.filePaths << home + QStringLiteral("/Documents/") + capitalised(a) + u'/' + text(b) + u' ' +
                                number(rng.uniform(99) + 1) + QStringLiteral(".pdf");
        item.kind = ClipboardHistory::Kind::files;
        item.text = item.filePaths.join(u'\n');
        break;
      }
      default: {
        const uint64_t v = rng.next();
        const int64_t year = rng.uniform(3) + 2024;
        item.text = u'Q' + number(int64_t(v % 4 + 1)) + u' ' + number(year) + u' ' + text(a) + u' ' + text(b) +
                    QStringLiteral(" numbers");
        break;
      }
    }
    item.sourceApp = text(rng.pick(kSourceApplications));
    item.id = QStringLiteral("bench-clip-") + number(i);
    // Each item is ten minutes older than the one before, so the last, number 499, lies 299400
    // seconds or about three and a half days behind the first.
    item.copiedAt = QDateTime::fromSecsSinceEpoch(kClipboardReferenceSeconds - 600 * qint64(i), Qt::UTC);
    items << item;
  }
  return items;
}

// Makes a menu snapshot of 260 commands and 24 windows for an application called "Pages", without
// asking the system for any real menu or window.
InlineNavigation::Snapshot Corpus::navigation() {
  InlineNavigation::Snapshot snapshot;
  SplitMix64 rng(kNavigationSeed);
  // Never pressed: the benchmark only searches the commands and windows.
  const AXElement element;
  snapshot.commands.reserve(260);
  for (int order = 0; order < 260; ++order) {
    // A path starts with a menu title, passes through a submenu in three of ten cases and ends
    // with the command, so it has two or three parts: "File", "Client Options", "Client ledger…".
    // Submenu and command share the word x.
    QStringList path{text(rng.pick(kMenuTitles))};
    const char* x = rng.pick(kWords);
    const char* y = rng.pick(kWords);
    if (rng.fraction() < 0.3) path << capitalised(x) + QStringLiteral(" Options");
    if (rng.fraction() < 0.5) {
      path << capitalised(x) + u' ' + text(y) + QChar(0x2026);
    } else {
      path << text(rng.pick(kVerbs)) + u' ' + capitalised(x);
    }
    QString shortcut;
    // The command-key sign followed by one of four letters, so many commands share a shortcut. The
    // others keep an empty one.
    if (rng.fraction() < 0.3) shortcut = QChar(0x2318) + text(rng.pick(kShortcutLetters));
    snapshot.commands << MenuCommand{path, shortcut, order, MenuNode::accessibility(element, 0)};
  }
  // Derived from the finished command list, so it has to come after the loop; a command added
  // later would have no words here.
  snapshot.commandWords = InlineNavigation::words(snapshot.commands);
  // About half the windows are titled like "Q3 Ledger Report.docx" and the rest like "Ledger memo
  // - Mail". The order number follows their place in the list.
  for (int order = 0; order < 24; ++order) {
    SwitchableWindow window;
    if (rng.fraction() < 0.5) {
      const int64_t quarter = rng.uniform(4) + 1;
      window.title = u'Q' + number(quarter) + u' ' + capitalised(rng.pick(kWords)) + QStringLiteral(" Report.docx");
    } else {
      const QString first = capitalised(rng.pick(kWords));
      const QString second = text(rng.pick(kWords));
      window.title = first + u' ' + second + QStringLiteral(" - ") + text(rng.pick(kWindowApplications));
    }
    window.application = QStringLiteral("Pages");
    window.order = order;
    snapshot.windows << window;
  }
  snapshot.application = QStringLiteral("Pages");
  snapshot.pid = 0;
  return snapshot;
}

// Makes 4000 entries for each of three browsers, 12000 in all as reserved. One generator runs
// through all three, so the browsers do not receive copies of the same entries.
QList<BrowserSearch::Entry> Corpus::browserHistory() {
  QList<BrowserSearch::Entry> entries;
  entries.reserve(12000);
  SplitMix64 rng(kBrowserSeed);
  for (const char* browser : kBrowsers) {
    for (int i = 0; i < 4000; ++i) {
      const QString domain = text(rng.pick(kDomains));
      const char* a = rng.pick(kWords);
      const char* b = rng.pick(kWords);
      const QString client = text(rng.pick(kClients));
      const int64_t p = rng.uniform(999999) + 1;
      const int64_t q = rng.uniform(99999) + 1;
      const QString address = QStringLiteral("https://") + domain + u'/' + text(a) + u'/' + text(b) + u'/' + number(p) +
                              QStringLiteral("?utm_source=") + text(a) + QStringLiteral("&id=") + number(q);
      const int64_t style = rng.uniform(12);
      // As for the documents, this list must agree with the styles that read v below. Style 11 is
      // the default branch; left out of the list, it would number each of its titles 1.
      const bool drawsMore = style == 1 || style == 3 || style == 4 || style == 11;
      const uint64_t v = drawsMore ? rng.next() : 0;
      QString title;
      switch (style) {
        case 0: title = capitalised(a) + u' ' + text(b) + QStringLiteral(" - Google Docs"); break;
        case 1: title = QStringLiteral("Budget ") + number(int64_t(v % 3 + 2024)) + QStringLiteral(" - Google Sheets"); break;
        case 2: title = QStringLiteral("README.md \u00b7 ") + text(a) + u'/' + text(b) + QStringLiteral(" \u00b7 GitHub"); break;
        case 3: title = QStringLiteral("Invoice #") + number(int64_t(v % 99000 + 1000)) + QStringLiteral(" | ") + client; break;
        case 4: title = u'Q' + number(int64_t(v % 4 + 1)) + u' ' + capitalised(a) + QStringLiteral(" Report | ") + client; break;
        case 5: title = QStringLiteral("How do I ") + text(a) + QStringLiteral(" the ") + text(b) + QStringLiteral(" in Python? - Stack Overflow"); break;
        case 6: title = capitalised(a) + u' ' + text(b) + QStringLiteral(" notes - Notion"); break;
        // This style repeats the address as the title and the next leaves the title empty, so a
        // search also meets entries that have no title text of their own.
        case 7: title = address; break;
        case 8: break;
        case 9: title = capitalised(a) + QStringLiteral(" - Wikipedia"); break;
        case 10: title = capitalised(a) + u' ' + text(b) + QStringLiteral(" photo ideas | Pinterest"); break;
        default:
          title = capitalised(a) + u' ' + capitalised(b) + u' ' + number(int64_t(v % 999 + 1)) + QStringLiteral(" - ") + domain;
          break;
      }
      entries.append({address, title, text(browser)});
    }
  }
  return entries;
}
