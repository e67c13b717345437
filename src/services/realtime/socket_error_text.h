#pragma once

#include <QAbstractSocket>
#include <QString>

namespace tamrix {

// A WebSocket's failure as the text the error rules of the realtime and call channels read: Qt's
// own texts carry neither the markers those rules look for nor, for an upgrade the server
// answered with another status, that status as a number. The forms:
//   lookup      "SocketException: Failed host lookup: '<host>' (<detail>)"
//   time-out    "TimeoutException: connection timed out (<detail>)"
//   refused     "SocketException: Connection refused (<detail>)"
//   reset       "SocketException: Connection reset by peer (<detail>)"
//   TLS         "HandshakeException: Connection terminated during handshake (<detail>)"
//   HTTP status "WebSocketUpgradeRefused: HTTP <status> <reason>" (whatever the
//               code, when Qt's detail names the status the server answered the upgrade with)
//   other       "SocketException: <detail>"
QString socketErrorText(QAbstractSocket::SocketError error, const QString& detail, const QString& host);

}  // namespace tamrix
