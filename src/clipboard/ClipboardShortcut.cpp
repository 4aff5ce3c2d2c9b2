/*
 * Keeps one global hot key in step with a stored preference. The stored text is parsed into a
 * spec, checked against the launcher's and the snippets' hot keys, and only then registered; the
 * outcome is either a live hotKey_ or a sentence in problem_. A change goes through set, which
 * writes the preference, lets reload do the registering, and puts the former value back if that
 * reports a problem.
 */
#include "clipboard/ClipboardShortcut.h"

#include "clipboard/VisualClipboard.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Testing.h"
#include "platform/PlatformWords.h"
#include "snippets/SnippetStore.h"

namespace {
QString words(const HotKeySpec& spec) { return PlatformWords::shortcut(spec, PlatformWords::KeyPlace::global); }
}  // namespace

ClipboardShortcut& ClipboardShortcut::shared() {
  static ClipboardShortcut* instance = new ClipboardShortcut;
  return *instance;
}

std::optional<HotKeySpec> ClipboardShortcut::effective() const {
  const std::optional<QString>& stored = VisualClipboard::preferences().shortcut;
  // Absent and unreadable text differ: nothing stored gives the default, while stored text that
  // does not parse gives no shortcut at all.
  return stored ? HotKeySpec::parse(*stored) : std::optional(defaultSpec());
}

std::optional<QString> ClipboardShortcut::conflict(const HotKeySpec& spec) const {
  if (auto reason = spec.refusalReason()) return reason;
  const std::optional<HotKeySpec> launcher =
      HotKeySpec::parse(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("hotkey")));
  // With no readable launcher setting the comparison is made with optionSpace, so that combination
  // is still refused.
  const HotKeySpec opens = launcher.value_or(HotKeySpec::optionSpace());
  if (opens.keyCode == spec.keyCode && opens.modifiers == spec.modifiers)
    return words(spec) + QStringLiteral(" already opens Brevane. Pick a different one.");
  if (const auto snippet = SnippetStore::shared().snippetWithHotKey(spec.spec()))
    return words(spec) + QStringLiteral(" already types the snippet \u201C") + snippet->name +
           QStringLiteral("\u201D. Pick a different one.");
  return std::nullopt;
}

void ClipboardShortcut::reload() {
  // Both are cleared first, so a removed shortcut ends with neither a registration nor an old
  // sentence.
  hotKey_.reset();
  problem_.clear();
  const std::optional<HotKeySpec> spec = effective();
  if (!spec) return;
  if (auto refusal = conflict(*spec)) {
    problem_ = *refusal;
    return;
  }
  // A headless run stops here with an empty problem_, so set counts as successful there although
  // isRegistered stays false.
  if (Testing::isHeadless()) return;
  // The callback captures nothing and reads onPress at the moment of the press, so a replaced
  // action works without another reload.
  HotKey::Made made = HotKey::make(*spec, [] {
    ClipboardShortcut& self = shared();
    if (self.onPress) self.onPress();
  });
  if (made.hotKey)
    hotKey_ = std::move(made.hotKey);
  else
    problem_ = made.error ? made.error->message() : QStringLiteral("That shortcut could not be taken.");
}

std::optional<QString> ClipboardShortcut::set(const std::optional<HotKeySpec>& spec) {
  if (spec) {
    // Checked before the preference is touched, so this refusal has nothing to undo.
    if (auto refusal = conflict(*spec)) return refusal;
  }
  VisualClipboardPreferences& preferences = VisualClipboard::preferences();
  const std::optional<QString> previous = preferences.shortcut;
  // Removal is stored as empty text; an absent value would bring the default back.
  preferences.shortcut = spec ? spec->spec() : QString();
  reload();
  if (!problem_.isEmpty()) {
    // Copied because the reload below, which registers the previous shortcut again, clears
    // problem_.
    const QString sentence = problem_;
    preferences.shortcut = previous;
    reload();
    return sentence;
  }
  // Reached only without a problem, so a rolled-back choice is not saved from here.
  preferences.save();
  return std::nullopt;
}

QString ClipboardShortcut::describe() const {
  const std::optional<QString>& stored = VisualClipboard::preferences().shortcut;
  const std::optional<HotKeySpec> spec = effective();
  QStringList lines{
      QStringLiteral("clipboardShortcut: ") + (spec ? spec->spec() : QStringLiteral("none")),
      QStringLiteral("clipboardShortcutSource: ") +
          (!stored ? QStringLiteral("default") : stored->isEmpty() ? QStringLiteral("removed") : QStringLiteral("chosen")),
      QStringLiteral("clipboardShortcutRegistered: ") + (hotKey_ ? QStringLiteral("true") : QStringLiteral("false")),
  };
  if (!problem_.isEmpty()) lines << QStringLiteral("clipboardShortcutProblem: ") + problem_;
  return lines.join(u'\n');
}

namespace VisualClipboard {
void start(std::function<void()> opening) {
  ClipboardShortcut& shortcut = ClipboardShortcut::shared();
  shortcut.onPress = std::move(opening);
  shortcut.reload();
  applyScreenshotSetting();
}
}  // namespace VisualClipboard
