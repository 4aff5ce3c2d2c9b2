#pragma once
// Stand-ins for what would otherwise reach the desktop: synthetic keys that are only recorded,
// and a pasteboard of the test's own.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

#include "platform/x11/Pasteboard.h"
#include "platform/x11/SyntheticKeys.h"

// Records what would have gone to the desktop, at once: "text …" for a text step, "key code/mods"
// for each press of a key step. A delivery whose process no longer has the keyboard (`front`)
// sends nothing.
class RecordingKeys final : public SyntheticKeys {
 public:
  bool available() const override { return true; }
  void deliver(Delivery delivery, std::function<void(const Outcome&)> done) override {
    if (front && front() != delivery.pid) return done({Outcome::Kind::windowChanged, 0, {}});
    qsizetype typed = 0;
    for (const Step& step : delivery.steps) {
      if (step.kind == Step::Kind::text) {
        log << QStringLiteral("text ") + typeable(step.text);
        typed += typeable(step.text).size();
        continue;
      }
      for (qint64 i = 0; i < step.count; ++i) log << QStringLiteral("key %1/%2").arg(step.keyCode).arg(step.modifiers);
    }
    done({Outcome::Kind::delivered, typed, {}});
  }
  int missingCharacters(const QString& text) override {
    int missing = 0;
    for (const QChar c : text) missing += c.unicode() > 0x7f ? 1 : 0;
    return missing;
  }
  int spareKeys() override { return spares; }
  std::function<qint64()> front;
  QStringList log;
  int spares = 8;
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
  // A change is a copy of this program's own, which answers for everything it holds.
  void write(const QList<std::pair<QString, QByteArray>>& list) override {
    items = list;
    unanswered.clear();
    ++changes;
  }
  void clearContents() override {
    items.clear();
    unanswered.clear();
    ++changes;
  }
  bool isGeneral() const override { return false; }
  // A reading that offers every type but reads nothing of those in `unanswered`, and says so, as
  // another program holding the clipboard that lets those answers pass.
  std::shared_ptr<PasteboardReading> reading(Moment moment = Moment::now) const override {
    std::shared_ptr<PasteboardReading> held = Pasteboard::reading(moment);
    if (unanswered.isEmpty()) return held;
    return std::make_shared<Unanswering>(std::move(held), unanswered);
  }
  QList<std::pair<QString, QByteArray>> items;
  QStringList unanswered;
  qint64 changes = 0;
  // How often its kinds were asked for: every look at the pasteboard begins there.
  mutable int looks = 0;

 private:
  class Unanswering final : public PasteboardReading {
   public:
    Unanswering(std::shared_ptr<PasteboardReading> held, QStringList unanswered)
        : held_(std::move(held)), unanswered_(std::move(unanswered)) {}
    QStringList types() override { return held_->types(); }
    Bounded data(const QString& type, qint64 maxBytes) override {
      if (!unanswered_.contains(type)) return held_->data(type, maxBytes);
      missed_ = true;
      return {};
    }
    bool unanswered() const override { return missed_; }

   private:
    std::shared_ptr<PasteboardReading> held_;
    QStringList unanswered_;
    bool missed_ = false;
  };
};
