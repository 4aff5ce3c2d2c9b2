#include "settings/FirstRunSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "ai/AI.h"
#include "foundation/PrivateStore.h"

namespace FirstRunSetup {
namespace {
bool gShownAtLaunch = false;
QString recordPath() { return PrivateStore::url(QStringLiteral("setup.json")); }
}  // namespace

bool decodeCompleted(const QByteArray& data) {
  const QJsonDocument doc = QJsonDocument::fromJson(data);
  if (!doc.isObject()) return false;
  const QJsonValue completed = doc.object().value(QStringLiteral("completed"));
  return completed.isBool() && completed.toBool();
}

namespace {
// The record as stored: a damaged one is set aside by the private store, and counts as not done.
bool readCompleted() {
  bool completed = false;
  PrivateStore::load(recordPath(), [&](const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QStringLiteral("completed")).isBool())
      return false;
    completed = decodeCompleted(bytes);
    return true;
  });
  return completed;
}
}  // namespace

QByteArray encodedCompleted() {
  return QJsonDocument(QJsonObject{{QStringLiteral("completed"), true}}).toJson(QJsonDocument::Compact);
}

bool isCompleted() {
  return readCompleted();
}

void recordCompleted() {
  if (isCompleted()) return;
  PrivateStore::write(encodedCompleted(), recordPath());
}

bool shownAtLaunch() { return gShownAtLaunch; }
void setShownAtLaunch() { gShownAtLaunch = true; }
}  // namespace FirstRunSetup

namespace AssistantDetection {
QString home() {
  const QString configured = qEnvironmentVariable("BREVANE_AI_HOME");
  return configured.isEmpty() ? QDir::homePath() : configured;
}

State codexState(const std::optional<QString>& executable, const QString& home) {
  if (!executable) return State::notInstalled;
  // The sign-in file's presence is the sign-in; its contents are the tool's own business.
  return QFileInfo::exists(home + QStringLiteral("/.codex/auth.json")) ? State::signedIn : State::notSignedIn;
}

State claudeState(const std::optional<QString>& executable, const QString& home) {
  if (!executable) return State::notInstalled;
  QFile file(home + QStringLiteral("/.claude.json"));
  if (!file.open(QIODevice::ReadOnly)) return State::notSignedIn;
  // The account member's name anywhere in the file is enough; the file is not parsed.
  return file.readAll().contains("\"oauthAccount\"") ? State::signedIn : State::notSignedIn;
}

State codex() { return codexState(AI::shared().executable(AIBackend::codex), home()); }
State claude() { return claudeState(AI::shared().executable(AIBackend::claude), home()); }
}  // namespace AssistantDetection
