#pragma once

#include "core/json.h"
#include "support/answer_hold.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tamrix::testing {

// One request as it reached the loopback service.
struct RecordedRequest {
  QString method;
  QString path;       // decoded path, no query
  QByteArray target;  // the request target as sent: "/api/v1/x?q=a%20b&n=3"
  QUrlQuery query;
  QList<QPair<QByteArray, QByteArray>> headers;  // in the order they were sent
  QByteArray body;
  bool overQuic = false;  // came through the loopback QUIC listener (HTTP over QUIC)

  QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
  bool hasHeader(const QByteArray& name) const;
  QList<QByteArray> headerNames() const;
  std::optional<Json> json() const { return parseJson(body); }
};

// One frame of a long-lived channel as it went over the loopback service, either way: a WebSocket
// text or binary message, a chunk written to a server-sent event stream, or bytes written to a
// QUIC realtime stream.
struct RecordedFrame {
  enum class Channel { webSocket, serverSentEvents, quicStream };
  Channel channel = Channel::webSocket;
  bool fromService = true;
  QString account;  // the signed-in account of the connection, when the service knows it
  QByteArray bytes;
};

// What the service answers. `stream` keeps the connection open after the head and hands the
// socket to the caller (server-sent events, slow bodies); `drop` closes without any answer.
struct FakeResponse {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  int delayMs = 0;
  // Held until the test releases it (the delay, if any, runs from the release); HTTP answers only.
  std::shared_ptr<AnswerHold> hold;
  bool drop = false;
  std::function<void(QTcpSocket*)> stream;

  static FakeResponse json(const Json& body, int status = 200);
  static FakeResponse text(const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain");
  static FakeResponse dropped();
  // Answers a head that promises more body than it sends, then closes: a connection lost in the
  // middle of a response (clients do not resend it the way they resend a request that got nothing).
  static FakeResponse cutOff(int status = 200);
  FakeResponse& withHeader(const QByteArray& name, const QByteArray& value);
  FakeResponse& after(int ms);
  FakeResponse& heldBy(std::shared_ptr<AnswerHold> gate);
};

class HttpFront;

// The loopback fake of the service: a real HTTP server on 127.0.0.1 with a random port and a
// WebSocket endpoint on the same port. Tests register handlers per method and path and read the
// requests that arrived. Unknown routes answer 404 with {"detail":"Not Found"}.
class FakeService : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;

  explicit FakeService(QObject* parent = nullptr);
  ~FakeService() override;

  // Listens on 127.0.0.1, or another loopback address such as 127.0.0.2 for a foreign host (port
  // 0: a free one). False when it cannot.
  bool start(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
  quint16 port() const { return _port; }
  QString baseUrl() const;  // "http://<address>:<port>"
  QString wsUrl() const;    // "ws://<address>:<port>"

  // `path` is matched exactly, or as a prefix when it ends with '*'. "*" as method matches all.
  // A later registration of the same route replaces the earlier one.
  void on(const QString& method, const QString& path, Handler handler);
  void onJson(const QString& method, const QString& path, const Json& body, int status = 200);

  // Records and answers a request that reached the service another way (the loopback QUIC
  // listener forwards HTTP-over-QUIC API requests here, so one route serves both transports).
  FakeResponse answer(const RecordedRequest& request) { return _handle(request); }

  const std::vector<RecordedRequest>& requests() const { return _requests; }
  std::vector<RecordedRequest> requestsTo(const QString& path) const;
  int countOf(const QString& method, const QString& path) const;
  void clearRequests() { _requests.clear(); }

  // The HTTP requests that reached the service and have no answer written yet, as "GET /path"
  // lines, oldest first: those a handler holds or delays, and those whose answer waits for its turn.
  // A request leaves it once its answer (or the head of a streamed one) is written, or when its
  // connection drops first. Requests forwarded through `answer` are the forwarder's to answer.
  QStringList openRequests() const;

  // Every HTTP answer waits `ms` more before it goes (a distant server); 0: none. A response's
  // own delay comes on top.
  void setAnswerDelay(int ms) { _answerDelayMs = ms; }

  // Upgrades to `path` are answered with `status` (401, 403, 502...) instead of being taken;
  // `acceptWebSocket` takes them again. Refused upgrades are recorded among the requests.
  void refuseWebSocket(const QString& path, int status) { _refusedUpgrades[path] = status; }
  void acceptWebSocket(const QString& path) { _refusedUpgrades.erase(path); }

  // Open WebSocket connections, oldest first.
  QList<QWebSocket*> webSockets() const;

  // Every frame of the WebSocket, event stream and QUIC realtime channels, in the order they went:
  // those the clients sent are recorded here, those the endpoints send through `sendFrame` and
  // `recordFrame`.
  const std::vector<RecordedFrame>& frames() const { return _frames; }
  void recordFrame(RecordedFrame frame) {
    if (_recordingFrames) _frames.push_back(std::move(frame));
  }
  // Off: frames go on but are no longer kept (a benchmark measuring the client's memory in this
  // process through a flood of frames).
  void setRecordingFrames(bool recording) { _recordingFrames = recording; }
  // Sends a text frame to a WebSocket client and records it.
  void sendFrame(QWebSocket* socket, const QString& text, const QString& account = {});

Q_SIGNALS:
  void requestArrived(const QString& method, const QString& path);
  // A WebSocket client connected; `url` is its request URL (path and query).
  void webSocketConnected(QWebSocket* socket, const QUrl& url);
  void webSocketMessage(QWebSocket* socket, const QString& message);

private:
  friend class HttpFront;
  FakeResponse _handle(const RecordedRequest& request);
  // Answers `ticket`, an entry of the open requests, on `socket`.
  void _respond(QTcpSocket* socket, const FakeResponse& response, quint64 ticket);
  quint64 _open(QTcpSocket* socket, const QString& what);
  void _close(quint64 ticket);
  void _acceptWebSockets();

  std::unique_ptr<HttpFront> _front;
  quint16 _port = 0;
  QString _host = QStringLiteral("127.0.0.1");
  struct Route {
    QString method;
    QString path;
    Handler handler;
  };
  std::vector<Route> _routes;
  std::vector<RecordedRequest> _requests;
  std::vector<std::unique_ptr<QWebSocket>> _sockets;
  std::vector<RecordedFrame> _frames;
  bool _recordingFrames = true;
  std::map<QString, int> _refusedUpgrades;
  int _answerDelayMs = 0;
  struct OpenRequest {
    QString what;
    QMetaObject::Connection dropped;
    QMetaObject::Connection gone;
  };
  std::map<quint64, OpenRequest> _openRequests;
  quint64 _lastTicket = 0;
};

}  // namespace tamrix::testing
