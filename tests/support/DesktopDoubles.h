#pragma once
// Stand-ins for what would otherwise reach the desktop: synthetic keys that are only recorded,
// and a pasteboard of the test's own.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

#include "platform/x11/Pasteboard.h"
#include "platform/x11/SyntheticKeys.h"

// Records what would have gone to the desktop.
class RecordingKeys final : public SyntheticKeys {
 public:
  bool available() const override { return true; }
  bool postKey(uint32_t keyCode, uint32_t modifiers) override {
    log << QStringLiteral("key %1/%2").arg(keyCode).arg(modifiers);
    return true;
  }
  bool postText(const QString& text) override {
    log << QStringLiteral("text ") + text;
    return true;
  }
  QStringList log;
};

// A pasteboard of the test's own.
class MemoryPasteboard final : public Pasteboard {
 public:
  QString name() const override { return QStringLiteral("memory"); }
  qint64 changeCount() const override { return changes; }
  QStringList types() const override {
    ++looks;
    QStringList out;
    for (const auto& item : items) out << item.first;
    return out;
  }
  QByteArray data(const QString& type) const override {
    for (const auto& item : items)
      if (item.first == type) return item.second;
    return {};
  }
  void write(const QList<std::pair<QString, QByteArray>>& list) override {
    items = list;
    ++changes;
  }
  void clearContents() override {
    items.clear();
    ++changes;
  }
  bool isGeneral() const override { return false; }
  QList<std::pair<QString, QByteArray>> items;
  qint64 changes = 0;
  // How often its kinds were asked for: every look at the pasteboard begins there.
  mutable int looks = 0;
};
