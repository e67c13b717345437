/*
 * Accepts local socket connections, one socket file per host address, and carries each on to the
 * TCP port at that address. Both sockets of a pair are closed and deleted together.
 */
#include "support/service_exit.h"

#include <QHostAddress>
#include <QLocalSocket>
#include <QTcpSocket>

namespace tamrix::testing {

bool ServiceExit::open(const QString& folder, const QStringList& hosts, quint16 port) {
  for (const QString& host : hosts) {
    auto server = std::make_unique<QLocalServer>();
    // A socket file left by an earlier run would make listen() fail, so it is removed first.
    QLocalServer::removeServer(folder + '/' + host);
    if (!server->listen(folder + '/' + host)) return false;
    QLocalServer* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, host, port] {
      while (QLocalSocket* local = raw->nextPendingConnection()) {
        auto* tcp = new QTcpSocket(local);
        tcp->connectToHost(QHostAddress(host), port);
        // Bytes the client sent before the service's socket connected are held until then.
        QObject::connect(tcp, &QTcpSocket::connected, tcp, [local, tcp] { tcp->write(local->readAll()); });
        QObject::connect(local, &QLocalSocket::readyRead, tcp, [local, tcp] {
          // Until the TCP side is connected the bytes stay in the local socket's buffer, where the
          // connected handler picks them up.
          if (tcp->state() == QAbstractSocket::ConnectedState) tcp->write(local->readAll());
        });
        QObject::connect(tcp, &QTcpSocket::readyRead, local, [local, tcp] { local->write(tcp->readAll()); });
        QObject::connect(tcp, &QTcpSocket::disconnected, local, [local, tcp] {
          if (tcp->isOpen()) local->write(tcp->readAll());
          local->close();
          local->deleteLater();
          tcp->deleteLater();
        });
        // A refused connection emits no disconnected signal, so the client is closed here; its own
        // disconnected handler then deletes both sockets.
        QObject::connect(tcp, &QTcpSocket::errorOccurred, local, [local] { local->close(); });
        QObject::connect(local, &QLocalSocket::disconnected, tcp, [local, tcp] {
          tcp->close();
          local->deleteLater();
          tcp->deleteLater();
        });
      }
    });
    _servers.push_back(std::move(server));
  }
  return true;
}

}  // namespace tamrix::testing
