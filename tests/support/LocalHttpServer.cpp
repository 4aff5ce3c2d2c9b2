#include "support/LocalHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

LocalHttpServer::LocalHttpServer() : server_(new QTcpServer(this)) {
  server_->listen(QHostAddress::LocalHost, 0);
  connect(server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
    }
  });
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listening() const { return server_->isListening(); }

quint16 LocalHttpServer::port() const { return server_->serverPort(); }

QString LocalHttpServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QString LocalHttpServer::deadUrl(const QString& path) {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

bool LocalHttpServer::waitForRequests(qsizetype count, int timeoutMs) {
  return pumpUntil([&] { return requests_.size() >= count; }, timeoutMs);
}

void LocalHttpServer::serve(QTcpSocket* socket) {
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;
  Request request;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = QString::fromLatin1(first.value(0));
  request.path = QString::fromLatin1(first.value(1));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  if (buffer.size() < headerEnd + 4 + length) return;
  request.body = buffer.mid(headerEnd + 4, length);
  buffer.clear();
  requests_.append(request);
  if (respond) {
    respond(socket, request);
    return;
  }

  if (const auto route = routes.find(request.path); route != routes.end()) {
    serveRoute(socket, request, *route);
    return;
  }
  const int status = script_.isEmpty() ? defaultStatus : script_.takeFirst();
  socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " Scripted\r\nContent-Length: " +
                QByteArray::number(responseBody.size()) + "\r\nConnection: close\r\n\r\n" + responseBody);
  socket->flush();
  socket->disconnectFromHost();
}

void LocalHttpServer::serveRoute(QTcpSocket* socket, const Request& request, Route& route) {
  const QByteArray& body = route.body;
  QByteArray head = "HTTP/1.1 200 OK\r\n";
  qsizetype from = 0;
  const QByteArray range = request.headers.value("range");
  if (route.ranges && range.startsWith("bytes=") && range.endsWith('-')) {
    from = range.mid(6, range.size() - 7).toLongLong();
    if (from >= body.size()) {
      socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->flush();
      socket->disconnectFromHost();
      return;
    }
    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-' +
           QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size()) + "\r\n";
  }
  const QByteArray part = body.mid(from);
  head += "Content-Length: " + QByteArray::number(part.size()) + "\r\nConnection: close\r\n\r\n";
  socket->write(head);
  if (route.cutOnce >= 0) {
    socket->write(part.left(route.cutOnce));
    route.cutOnce = -1;
    socket->flush();
    socket->disconnectFromHost();
    return;
  }
  socket->write(part);
  socket->flush();
  socket->disconnectFromHost();
}
