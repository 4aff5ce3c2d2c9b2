#pragma once
// Typed access to the general preferences, the one change notification, and the text report and
// setter the control channel uses.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class Defaults;

class BrevaneSettings {
 public:
  enum class Section { general, snippets, assistant, privacy, shortcuts, imports, updates, about };
  static QString sectionRaw(Section s);
  static std::optional<Section> sectionFromRaw(const QString& text);

  static BrevaneSettings& shared();
  Defaults& defaults() const;

  bool boolForKey(const QString& key, bool fallback) const;
  // Stores, writes through, then posts "brevane.settings.didChange" with the key.
  void write(const QVariant& value, const QString& key);

  bool showMenuBarIcon() const { return boolForKey(QStringLiteral("showMenuBarIcon"), true); }
  void setShowMenuBarIcon(bool v) { write(v, QStringLiteral("showMenuBarIcon")); }
  bool showInDock() const { return boolForKey(QStringLiteral("showInDock"), true); }
  void setShowInDock(bool v) { write(v, QStringLiteral("showInDock")); }
  bool animateIcons() const { return boolForKey(QStringLiteral("animateIcons"), true); }
  void setAnimateIcons(bool v) { write(v, QStringLiteral("animateIcons")); }
  bool closeAfterAction() const { return boolForKey(QStringLiteral("closeAfterAction"), true); }
  void setCloseAfterAction(bool v) { write(v, QStringLiteral("closeAfterAction")); }
  bool answerSentencesAutomatically() const { return boolForKey(QStringLiteral("answerSentencesAutomatically"), true); }
  void setAnswerSentencesAutomatically(bool v) { write(v, QStringLiteral("answerSentencesAutomatically")); }
  bool diagnosticLogging() const { return boolForKey(QStringLiteral("diagnosticLogging"), false); }
  void setDiagnosticLogging(bool v) { write(v, QStringLiteral("diagnosticLogging")); }
  bool startAtLogin() const { return boolForKey(QStringLiteral("startAtLogin"), true); }
  void setStartAtLogin(bool v) { write(v, QStringLiteral("startAtLogin")); }
  bool hasAppliedLoginDefault() const { return boolForKey(QStringLiteral("hasAppliedLoginDefault"), false); }
  void setHasAppliedLoginDefault(bool v) { write(v, QStringLiteral("hasAppliedLoginDefault")); }

  Section section() const;
  void setSection(Section s);
  // The assistant's own keys, written here for the control channel and the setup window.
  void setAssistant(const QString& raw);
  void setCodexModel(const QString& model);

  static QString version();
  static QString copyright();
  static std::optional<bool> boolean(const QString& text);

  QStringList report() const;
  // Nothing when the key is not one this setter knows.
  std::optional<QString> apply(const QString& key, const QString& value);

  // Start at login is carried out by the shell's login item; it stores the key and answers a
  // sentence. Installed at launch.
  std::function<QString(bool)> loginItemSetter;

 private:
  BrevaneSettings() = default;
};
