#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QString>
#include <QUdpSocket>

namespace tamrix::testing {

// A UDP hop on the loopback between a client and a server, that can stop carrying packets both
// ways or one way, as a path that stalls: the client sends to `address()`, the hop forwards to
// the server from a socket of its own and hands the server's packets back. While it holds, every
// packet of a held direction is dropped (and counted), so nothing is acknowledged and the
// sender's congestion window fills; once it lets go, packets pass again.
class UdpHoldProxy {
public:
  // `server` as "127.0.0.1:<port>".
  explicit UdpHoldProxy(const QString& server) {
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    _server = QHostAddress(server.left(colon));
    _serverPort = quint16(server.mid(colon + 1).toUInt());
    _front.bind(QHostAddress::LocalHost, 0);
    _back.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&_front, &QUdpSocket::readyRead, &_front, [this] { _fromClient(); });
    QObject::connect(&_back, &QUdpSocket::readyRead, &_back, [this] { _fromServer(); });
  }

  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(_front.localPort()); }
  void setHolding(bool holding) { setHolding(holding, holding); }
  void setHolding(bool towardsServer, bool towardsClient) {
    _holdingToServer = towardsServer;
    _holdingToClient = towardsClient;
  }
  int dropped() const { return _droppedFromClient + _droppedFromServer; }
  int droppedFromClient() const { return _droppedFromClient; }

private:
  void _fromClient() {
    while (_front.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = _front.receiveDatagram();
      _client = datagram.senderAddress();
      _clientPort = quint16(datagram.senderPort());
      if (_holdingToServer) {
        ++_droppedFromClient;
        continue;
      }
      _back.writeDatagram(datagram.data(), _server, _serverPort);
    }
  }
  void _fromServer() {
    while (_back.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = _back.receiveDatagram();
      if (_holdingToClient || _clientPort == 0) {
        ++_droppedFromServer;
        continue;
      }
      _front.writeDatagram(datagram.data(), _client, _clientPort);
    }
  }

  QUdpSocket _front;
  QUdpSocket _back;
  QHostAddress _server;
  quint16 _serverPort = 0;
  QHostAddress _client;
  quint16 _clientPort = 0;
  bool _holdingToServer = false;
  bool _holdingToClient = false;
  int _droppedFromClient = 0;
  int _droppedFromServer = 0;
};

}  // namespace tamrix::testing
