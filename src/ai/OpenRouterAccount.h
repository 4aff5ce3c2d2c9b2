#pragma once
// The account side of the OpenRouter key: asks the service whether a key works before it is
// stored, stores it unless the service refused it, and fetches the list of models for the model
// chooser, kept in memory after the first success. Every request goes through one transport:
// the network, or under the control channel a scripted stand-in service, so that test runs never
// reach the network. Main thread only; every completion arrives on the main thread.
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ai/OpenRouterClient.h"

namespace OpenRouterAccount {

enum class KeyCheck { works, refused, unreachable };

struct SaveResult {
  bool saved = false;
  QString message;
  bool problem = false;  // shown as an error
  bool operator==(const SaveResult&) const = default;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One GET of the path below the service's API base, with the key as bearer credential when one
  // is given. The completion runs once, later, on the main thread: the HTTP status (nothing when
  // no HTTP answer came) and the body.
  virtual void get(const QString& path, const std::optional<QString>& key,
                   std::function<void(std::optional<int> status, QByteArray body)> completion) = 0;
};

// The network under a normal run, the stand-in service under the control channel; fixed at first
// use.
Transport& transport();

KeyCheck keyCheck(std::optional<int> status);
void check(const QString& key, std::function<void(KeyCheck)> completion);
void checkThenSave(const QString& key, std::function<void(SaveResult)> completion);
// The cached list at once when there is one, else fetched (nothing on any failure).
void models(std::function<void(std::optional<QList<OpenRouterModel>>)> completion);
// The model list of a "models" answer, sorted by name; nothing unless it has a model.
std::optional<QList<OpenRouterModel>> parseModels(std::optional<int> status, const QByteArray& body);
void clearCachedModels();

class NetworkTransport : public Transport {
 public:
  void get(const QString& path, const std::optional<QString>& key,
           std::function<void(std::optional<int>, QByteArray)> completion) override;
};

// The scripted service of the control channel.
class FakeOpenRouter : public Transport {
 public:
  static FakeOpenRouter& shared();
  void get(const QString& path, const std::optional<QString>& key,
           std::function<void(std::optional<int>, QByteArray)> completion) override;
  std::pair<std::optional<int>, QByteArray> answer(const QString& path, const std::optional<QString>& key);
  static const QList<OpenRouterModel>& fixtureModels();

  QSet<QString> accepted;
  bool offline = false;
  bool modelsFail = false;
  QStringList log;
};
}  // namespace OpenRouterAccount
