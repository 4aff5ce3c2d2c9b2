#include "foundation/BrevaneSettings.h"

#include <QCoreApplication>

#include "foundation/Assistant.h"
#include "foundation/Defaults.h"
#include "foundation/HotKeySpec.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"

namespace {
const QString kSectionKey = QStringLiteral("settingsSection");
const QString kAssistantKey = QStringLiteral("assistant");
const QString kCodexModelKey = QStringLiteral("codexModel");
}  // namespace

QString BrevaneSettings::sectionRaw(Section s) {
  switch (s) {
    case Section::general: return QStringLiteral("general");
    case Section::snippets: return QStringLiteral("snippets");
    case Section::assistant: return QStringLiteral("assistant");
    case Section::privacy: return QStringLiteral("privacy");
    case Section::shortcuts: return QStringLiteral("shortcuts");
    case Section::imports: return QStringLiteral("imports");
    case Section::updates: return QStringLiteral("updates");
    case Section::about: return QStringLiteral("about");
  }
  return {};
}

std::optional<BrevaneSettings::Section> BrevaneSettings::sectionFromRaw(const QString& text) {
  for (Section s : {Section::general, Section::snippets, Section::assistant, Section::privacy, Section::shortcuts,
                    Section::imports, Section::updates, Section::about})
    if (sectionRaw(s) == text) return s;
  return std::nullopt;
}

BrevaneSettings& BrevaneSettings::shared() {
  static auto* instance = new BrevaneSettings;  // never destroyed, like the store it reads
  return *instance;
}

Defaults& BrevaneSettings::defaults() const { return PrivateStore::defaults(); }

bool BrevaneSettings::boolForKey(const QString& key, bool fallback) const {
  const QVariant v = defaults().value(key);
  if (!v.isValid()) return fallback;
  return Defaults::readBool(v);
}

void BrevaneSettings::write(const QVariant& value, const QString& key) {
  defaults().set(key, value);
  Notifications::shared().post(NotificationNames::settingsDidChange, key);
}

BrevaneSettings::Section BrevaneSettings::section() const {
  return sectionFromRaw(defaults().stringValue(kSectionKey)).value_or(Section::general);
}

void BrevaneSettings::setSection(Section s) { write(sectionRaw(s), kSectionKey); }

void BrevaneSettings::setAssistant(const QString& raw) {
  defaults().set(kAssistantKey, raw);
  Notifications::shared().post(NotificationNames::settingsDidChange, kAssistantKey);
}

void BrevaneSettings::setCodexModel(const QString& model) {
  defaults().set(kCodexModelKey, model);
  Notifications::shared().post(NotificationNames::settingsDidChange, kCodexModelKey);
}

QString BrevaneSettings::version() {
  const QString v = QCoreApplication::applicationVersion();
  return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

QString BrevaneSettings::copyright() { return QStringLiteral("Copyright \u00a9 2026 Mirelquist. All rights reserved."); }

std::optional<bool> BrevaneSettings::boolean(const QString& text) {
  const QString t = text.toLower();
  if (t == u"true" || t == u"yes" || t == u"on" || t == u"1") return true;
  if (t == u"false" || t == u"no" || t == u"off" || t == u"0") return false;
  return std::nullopt;
}

QStringList BrevaneSettings::report() const {
  const Defaults& d = defaults();
  const auto stored = HotKeySpec::parse(d.stringValue(QStringLiteral("hotkey")));
  const HotKeySpec hotkey = stored.value_or(HotKeySpec::optionSpace());
  const Assistant assistant = AssistantKind::fromRaw(d.stringValue(kAssistantKey)).value_or(Assistant::codex);
  const QString codexModel = AssistantSettings::shared().codexModel();
  return {
      QStringLiteral("hotkey: ") + hotkey.spec(),
      QStringLiteral("showMenuBarIcon: ") + Text::boolean(showMenuBarIcon()),
      QStringLiteral("showInDock: ") + Text::boolean(showInDock()),
      QStringLiteral("animateIcons: ") + Text::boolean(animateIcons()),
      QStringLiteral("closeAfterAction: ") + Text::boolean(closeAfterAction()),
      QStringLiteral("assistant: ") + AssistantKind::rawValue(assistant),
      QStringLiteral("codexModel: ") + codexModel,
      QStringLiteral("answerSentencesAutomatically: ") + Text::boolean(answerSentencesAutomatically()),
      QStringLiteral("diagnosticLogging: ") + Text::boolean(diagnosticLogging()),
      QStringLiteral("section: ") + sectionRaw(section()),
  };
}

std::optional<QString> BrevaneSettings::apply(const QString& key, const QString& value) {
  static const QStringList boolKeys{QStringLiteral("showMenuBarIcon"),   QStringLiteral("showInDock"),
                                    QStringLiteral("animateIcons"),      QStringLiteral("closeAfterAction"),
                                    QStringLiteral("startAtLogin"),      QStringLiteral("diagnosticLogging"),
                                    QStringLiteral("answerSentencesAutomatically")};
  if (boolKeys.contains(key)) {
    const auto b = boolean(value);
    if (!b) return QStringLiteral("not a true or false value: ") + value;
    if (key == u"startAtLogin") {
      QString sentence;
      if (loginItemSetter) {
        sentence = loginItemSetter(*b);
      } else {
        write(*b, key);
      }
      return key + QStringLiteral(": ") + Text::boolean(*b) + QStringLiteral(". ") + sentence;
    }
    write(*b, key);
    return key + QStringLiteral(": ") + Text::boolean(*b);
  }
  if (key == u"assistant") {
    if (!AssistantKind::fromRaw(value)) return QStringLiteral("unknown assistant: ") + value;
    setAssistant(value);
    return QStringLiteral("assistant: ") + value;
  }
  if (key == u"codexModel") {
    const QString trimmed = Text::trimBlanks(value);
    if (trimmed.isEmpty()) return QStringLiteral("the model name cannot be empty");
    setCodexModel(trimmed);
    return QStringLiteral("codexModel: ") + trimmed;
  }
  if (key == u"section") {
    const auto s = sectionFromRaw(value);
    if (!s) return QStringLiteral("unknown section: ") + value;
    setSection(*s);
    return QStringLiteral("section: ") + value;
  }
  return std::nullopt;
}
