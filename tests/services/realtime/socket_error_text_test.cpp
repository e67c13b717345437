#include "services/realtime/socket_error_text.h"

#include "support/event_loop.h"
#include "support/fake_service.h"

#include <QNetworkRequest>
#include <QTcpServer>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The text a real socket's failure turns into.
QString failureOf(const QUrl& url) {
  QWebSocket socket;
  std::optional<QString> text;
  QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &socket,
                   [&](QAbstractSocket::SocketError error) {
                     if (!text) text = socketErrorText(error, socket.errorString(), url.host());
                   });
  socket.open(QNetworkRequest(url));
  if (!waitUntil([&] { return text.has_value(); })) return QStringLiteral("no error within the time-out");
  return *text;
}

TEST(SocketErrorText, RefusedUpgradesCarryTheirStatusAndRefusedConnectionsSaySo) {
  FakeService service;
  ASSERT_TRUE(service.start());
  struct Case {
    int status;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{401, "WebSocketUpgradeRefused: HTTP 401 Unauthorized"},
                                         {403, "WebSocketUpgradeRefused: HTTP 403 Forbidden"},
                                         {502, "WebSocketUpgradeRefused: HTTP 502 Bad Gateway"}}) {
    service.refuseWebSocket("/ws/webrtc", c.status);
    EXPECT_EQ(failureOf(QUrl(service.wsUrl() + "/ws/webrtc?token=t")), QString::fromUtf8(c.text)) << c.status;
  }
  EXPECT_EQ(service.countOf("GET", "/ws/webrtc"), 3) << "refused upgrades are recorded";
  service.acceptWebSocket("/ws/webrtc");
  QWebSocket accepted;
  accepted.open(QNetworkRequest(QUrl(service.wsUrl() + "/ws/webrtc")));
  EXPECT_TRUE(waitUntil([&] { return accepted.state() == QAbstractSocket::ConnectedState; }));

  // A port nobody listens on: taken and released again.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 closedPort = probe.serverPort();
  probe.close();
  const QString refused = failureOf(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort)));
  EXPECT_TRUE(refused.startsWith("SocketException: Connection refused")) << refused.toStdString();
}

TEST(SocketErrorText, EachKindOfFailureReadsAsItsClass) {
  struct Case {
    QAbstractSocket::SocketError error;
    const char* detail;
    const char* text;
  };
  const std::vector<Case> cases = {
      {QAbstractSocket::HostNotFoundError, "Host not found",
       "SocketException: Failed host lookup: 'h' (Host not found)"},
      {QAbstractSocket::SocketTimeoutError, "Socket operation timed out",
       "TimeoutException: connection timed out (Socket operation timed out)"},
      {QAbstractSocket::RemoteHostClosedError, "The remote host closed the connection",
       "SocketException: Connection reset by peer (The remote host closed the connection)"},
      {QAbstractSocket::SslHandshakeFailedError, "certificate expired",
       "HandshakeException: Connection terminated during handshake (certificate expired)"},
      {QAbstractSocket::NetworkError, "Network unreachable", "SocketException: Network unreachable"},
      {QAbstractSocket::ConnectionRefusedError,
       "QWebSocketPrivate::processHandshake: Unhandled http status code: 503 (Service Unavailable).",
       "WebSocketUpgradeRefused: HTTP 503 Service Unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(socketErrorText(c.error, c.detail, "h"), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
