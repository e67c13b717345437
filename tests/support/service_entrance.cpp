/*
 * Accepts TCP connections and joins each to a local socket named after the host address, then
 * passes bytes both ways until one side closes.
 */
#include "support/service_entrance.h"

#include <QLocalSocket>
#include <QTcpSocket>

namespace tamrix::testing {

namespace {

// Carries bytes both ways between two connected sockets and closes each when the other closes.
template <class A, class B>
void splice(A* a, B* b) {
  QObject::connect(a, &QIODevice::readyRead, b, [a, b] { b->write(a->readAll()); });
  QObject::connect(b, &QIODevice::readyRead, a, [a, b] { a->write(b->readAll()); });
  QObject::connect(a, &A::disconnected, b, [a, b] {
    // Bytes still buffered at the close are passed on before the other side is closed, so the end
    // of an answer is not lost.
    if (a->isOpen()) b->write(a->readAll());
    b->close();
    a->deleteLater();
    b->deleteLater();
  });
  QObject::connect(b, &B::disconnected, a, [a, b] {
    if (b->isOpen()) a->write(b->readAll());
    a->close();
    a->deleteLater();
    b->deleteLater();
  });
}

}  // namespace

bool ServiceEntrance::open(const QString& folder, const QStringList& hosts, quint16 port) {
  for (const QString& host : hosts) {
    auto server = std::make_unique<QTcpServer>();
    // Stops at the first address that cannot be bound; servers opened before it keep listening.
    if (!server->listen(QHostAddress(host), port)) return false;
    QTcpServer* raw = server.get();
    const QString path = folder + '/' + host;
    QObject::connect(raw, &QTcpServer::newConnection, raw, [raw, path] {
      while (QTcpSocket* tcp = raw->nextPendingConnection()) {
        auto* local = new QLocalSocket(tcp);
        local->connectToServer(path);
        // Blocks the event loop for up to two seconds; on failure only this client is dropped.
        if (!local->waitForConnected(2000)) {
          tcp->close();
          tcp->deleteLater();
          local->deleteLater();
          continue;
        }
        // Bytes that came before splice() connects would raise no new readyRead, so they are sent
        // by hand.
        local->write(tcp->readAll());
        splice(tcp, local);
      }
    });
    _servers.push_back(std::move(server));
  }
  return true;
}

}  // namespace tamrix::testing
