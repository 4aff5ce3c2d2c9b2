#pragma once
// A tiny HTTP server on the loopback interface, run inside the test process, that records every
// request and answers with scripted status codes. Serves only while the test's event loop turns.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

class LocalHttpServer : public QObject {
 public:
  struct Request {
    QString method;
    QString path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };
  LocalHttpServer();
  ~LocalHttpServer() override;

  bool listening() const;
  quint16 port() const;
  // "http://127.0.0.1:<port>" followed by the path.
  QString url(const QString& path = QStringLiteral("/")) const;
  // An address on the loopback where nothing listens.
  static QString deadUrl(const QString& path = QStringLiteral("/"));

  // Answers used one per request, in order; afterwards every request gets `defaultStatus`.
  void script(QList<int> statuses) { script_ = std::move(statuses); }
  int defaultStatus = 200;
  // The body of every answer (empty by default).
  QByteArray responseBody;
  // When set, answers every request in place of the script: it may write to the socket over
  // time and keep it open (streamed answers, stalls).
  std::function<void(QTcpSocket* socket, const Request& request)> respond;

  // A file served at a path, with byte ranges ("Range: bytes=N-") answered 206 when `ranges`
  // is on. `cutOnce` bytes into the body the next answer stops and the connection closes, as a
  // dropped transfer would (then it serves whole again).
  struct Route {
    QByteArray body;
    bool ranges = true;
    qsizetype cutOnce = -1;
  };
  QMap<QString, Route> routes;

  const QList<Request>& requests() const { return requests_; }
  // Turns the event loop until the number of requests reaches `count` or the time passes.
  bool waitForRequests(qsizetype count, int timeoutMs = 10000);

 private:
  void serve(QTcpSocket* socket);
  void serveRoute(QTcpSocket* socket, const Request& request, Route& route);

  QTcpServer* server_;
  QList<int> script_;
  QList<Request> requests_;
  QMap<QTcpSocket*, QByteArray> buffers_;
};

// Turns the event loop until the condition holds or the time passes; answers the condition.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
