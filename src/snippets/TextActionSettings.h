#pragma once
// The settings of the text actions: the AI command panel's global shortcut, whether snippets
// expand while the user types, and the prefix typed before a trigger. Kept in text-actions.json;
// read once and then served from memory. Main thread only.
#include <QByteArray>
#include <QString>
#include <optional>

struct TextActionSettings {
  QString aiCommandShortcut = QStringLiteral("ctrl+cmd+a");  // a shortcut's text form; empty for none
  bool expandWhileTyping = false;
  QString expansionPrefix = QStringLiteral(";");
  bool operator==(const TextActionSettings&) const = default;

  // The stored settings: read from the file on first use (the defaults when it is missing or
  // damaged), then from memory.
  static TextActionSettings current();
  // Keeps the settings in memory at once and writes the file.
  static void setCurrent(const TextActionSettings& settings);
  // Returns once the writes queued so far have finished.
  static void flush();
  // Forgets what was read, so the next `current` reads the file again (tests).
  static void forgetForTesting();

  // One JSON object; each missing member takes its default, a member of the wrong type fails.
  static std::optional<TextActionSettings> decode(const QByteArray& bytes, QString* error = nullptr);
  static QByteArray encode(const TextActionSettings& settings);
};
