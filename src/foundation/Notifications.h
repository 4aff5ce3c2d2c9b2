#pragma once
// The program's one notification hub: features tell each other of changes by name
// ("brevane.settings.didChange", "brevane.activate", ...), with an optional object.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <mutex>
#include <vector>

class Notifications {
 public:
  using Handler = std::function<void(const QVariant& object)>;
  enum class Delivery {
    postingThread,  // synchronously, on the thread that posts
    main,           // on the main thread: at once when posted there, else queued onto it
  };

  static Notifications& shared();

  // Returns a token for `remove`. The observer stays until removed or its context is destroyed.
  int observe(const QString& name, Handler handler, Delivery delivery = Delivery::postingThread,
              QObject* context = nullptr);
  void remove(int token);
  void post(const QString& name, const QVariant& object = {});

 private:
  struct Observer {
    int token;
    QString name;
    Handler handler;
    Delivery delivery;
    QPointer<QObject> context;
    bool hasContext;
  };
  std::mutex lock_;
  std::vector<Observer> observers_;
  int nextToken_ = 1;
};

namespace NotificationNames {
inline const QString settingsDidChange = QStringLiteral("brevane.settings.didChange");
inline const QString activate = QStringLiteral("brevane.activate");
inline const QString keepOpen = QStringLiteral("brevane.keepOpen");
inline const QString dismiss = QStringLiteral("brevane.dismiss");
inline const QString showQuery = QStringLiteral("brevane.showQuery");
inline const QString navigationScope = QStringLiteral("brevane.navigationScope");
inline const QString iconMotionDidChange = QStringLiteral("brevane.iconMotion.didChange");
// The clipboard history gained or lost an entry.
inline const QString clipboardDidChange = QStringLiteral("brevane.clipboard.didChange");
// The installed applications were read (again).
inline const QString applicationsDidChange = QStringLiteral("brevane.applications.didChange");
}  // namespace NotificationNames
