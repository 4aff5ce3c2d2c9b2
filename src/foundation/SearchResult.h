#pragma once
// One row of the launcher panel and the small enumerations around it.
#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "foundation/Assistant.h"

enum class ResultKind { application, file, folder, clipboard, answer, hint, command };

namespace ResultKinds {
QString rawValue(ResultKind kind);
// Exactly one of the seven raw values, case-sensitive; anything else gives nothing.
std::optional<ResultKind> fromRaw(const QString& text);
}  // namespace ResultKinds

enum class ResultAction {
  open,
  revealInFinder,
  openContainingFolder,
  copyFile,
  copyPath,
  copyName,
  copyText,
  copyAddress,
  askAboutFile,
  attachToQuestion,
  preview,
  assignShortcut,
};

namespace ResultActions {
QString title(ResultAction action);
const QList<ResultAction>& allCases();
std::optional<ResultAction> fromTitle(const QString& title);
}  // namespace ResultActions

// How a row's icon is found; drawing it belongs to the icon code.
struct ResultIcon {
  struct App { QString bundleIdentifier; QString orSymbol; bool operator==(const App&) const = default; };
  struct AppNamed { QString name; QString orSymbol; bool operator==(const AppNamed&) const = default; };
  struct File { QString path; bool operator==(const File&) const = default; };
  struct AssistantLogo { Assistant assistant; bool operator==(const AssistantLogo&) const = default; };
  struct Maker { ModelMaker maker; bool operator==(const Maker&) const = default; };
  struct Symbol { QString name; bool operator==(const Symbol&) const = default; };
  using Value = std::variant<App, AppNamed, File, AssistantLogo, Maker, Symbol>;
  Value value;

  static ResultIcon app(QString bundleIdentifier, QString orSymbol) { return {App{std::move(bundleIdentifier), std::move(orSymbol)}}; }
  static ResultIcon appNamed(QString name, QString orSymbol) { return {AppNamed{std::move(name), std::move(orSymbol)}}; }
  static ResultIcon file(QString path) { return {File{std::move(path)}}; }
  static ResultIcon assistant(Assistant a) { return {AssistantLogo{a}}; }
  static ResultIcon maker(ModelMaker m) { return {Maker{m}}; }
  static ResultIcon symbol(QString name) { return {Symbol{std::move(name)}}; }

  bool operator==(const ResultIcon&) const = default;
};

// A plain value: copied, never shared. Identity is `id` alone; rows are found again by comparing ids.
struct SearchResult {
  QString id;
  QString title;
  QString subtitle;
  std::optional<QString> path;
  ResultKind kind = ResultKind::hint;
  double score = 0;
  std::optional<QString> payload;
  std::optional<ResultIcon> icon;
};

enum class PanelMode { everything, ask, files, clipboard };

namespace PanelModes {
QString rawValue(PanelMode mode);
std::optional<PanelMode> fromRaw(const QString& text);
const QList<PanelMode>& allCases();
}  // namespace PanelModes
