#pragma once
// The clipboard view's own preferences ("clipboard-visual.json"): its global shortcut and whether
// new screenshots join the clipboard history. Read once, on first use; main thread.
#include <QByteArray>
#include <QString>
#include <optional>

struct VisualClipboardPreferences {
  // None: the default shortcut applies; empty: the user removed it; else the chosen one.
  std::optional<QString> shortcut;
  bool saveScreenshots = true;

  QByteArray encode() const;
  // Nothing when the bytes do not decode (the defaults then apply).
  static std::optional<VisualClipboardPreferences> decode(const QByteArray& bytes);
  void save() const;
  bool operator==(const VisualClipboardPreferences&) const = default;
};

namespace VisualClipboard {
VisualClipboardPreferences& preferences();
// Starts the screenshot watcher when screenshots are to be saved, else stops it.
void applyScreenshotSetting();
// Sets the screenshot preference, saves it and starts or stops the watcher.
void setSaveScreenshots(bool save);
}  // namespace VisualClipboard
