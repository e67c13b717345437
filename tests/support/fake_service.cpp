/*
 * Runs an HTTP and WebSocket server on one port and answers requests from the registered routes.
 * The TCP server copies incoming bytes, `HttpFront::handleRequest` pairs the next recorded head
 * with the parsed request, `_handle` records it and picks a route, and `_respond` writes the
 * answer on the socket: at once, after a delay, or when a hold is released. A ticket from `_open`
 * follows the request until `_close`, which the answer or a lost connection triggers. Accepted
 * upgrades go to `_acceptWebSockets` instead, which keeps the sockets and turns their messages
 * into frames and signals. `start` must succeed before `baseUrl` and `wsUrl` name a reachable
 * port.
 */
#include "support/fake_service.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QTcpServer>
#include <QTimer>

#include <map>

namespace tamrix::testing {
namespace {

// Text for the status line that `_respond` writes. A code outside the list still gets a
// well-formed line: 418 becomes "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// `_handle` compares these names with the registered methods as plain strings, so routes must be
// registered in upper case. A request that maps to "UNKNOWN" is matched by a "*" route.
QString methodName(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "UNKNOWN";
  }
}

// Keeps a copy of every byte a connection sent, so that request heads can be read as they were
// written (header order and the exact request target), which the parsed request does not keep.
class RecordingTcpServer : public QTcpServer {
public:
  using QTcpServer::QTcpServer;
  // Bytes per connection that `takeHead` has not consumed yet.
  std::map<QTcpSocket*, QByteArray> raw;

protected:
  // Creates the socket itself so that the recording slot is in place before the HTTP server sees
  // the connection. `peek` leaves the bytes in the socket for the parser to read.
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    raw[socket] = {};
    // Connected before the HTTP parser's own slot, so it sees every chunk first.
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { raw[socket] += socket->peek(socket->bytesAvailable()); });
    // The keys are addresses, and a later socket may get the same one; without the erase it would
    // start with the old connection's bytes.
    connect(socket, &QObject::destroyed, this, [this, socket] { raw.erase(socket); });
    // An override of `incomingConnection` has to queue the socket itself; otherwise the client
    // would connect but the HTTP server would never be given the connection.
    addPendingConnection(socket);
  }
};

struct RawHead {
  QByteArray target;
  QList<QPair<QByteArray, QByteArray>> headers;
};

// Takes the next request head (and skips its body) from the front of `buffer`.
std::optional<RawHead> takeHead(QByteArray& buffer) {
  // An incomplete head returns nothing and leaves the buffer untouched.
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  RawHead head;
  qsizetype contentLength = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Splitting on '\n' leaves a '\r' at the end of each line, which `trimmed` removes.
    const QByteArray line = lines[i].trimmed();
    if (i == 0) {
      const QList<QByteArray> parts = line.split(' ');
      // "GET /a?x=1 HTTP/1.1" splits into three parts, and the middle one is the target, still
      // percent-encoded.
      if (parts.size() >= 2) head.target = parts[1];
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    QByteArray name = line.left(colon).trimmed();
    QByteArray value = line.mid(colon + 1).trimmed();
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
    head.headers.append(QPair<QByteArray, QByteArray>(name, value));
  }
  // The 4 is the blank-line marker. With the marker at offset 50 and Content-Length 10, 64 bytes
  // go and the next request on the same connection starts at the front. The minimum covers a body
  // that has not fully arrived.
  buffer.remove(0, std::min<qsizetype>(buffer.size(), end + 4 + contentLength));
  return head;
}

}  // namespace

// Sits between Qt's HTTP server and `FakeService`: it turns parsed requests into
// `RecordedRequest`s and leaves routing and answering to the owner. `tcp` stays null until `start`
// is listening, hence the null checks.
class HttpFront : public QAbstractHttpServer {
public:
  explicit HttpFront(FakeService* owner) : _owner(owner) {}
  RecordingTcpServer* tcp = nullptr;

protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    // An upgrade request taken without an answer goes on to the WebSocket side.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
      if (tcp) tcp->raw.erase(socket);
      // A refused path answers the upgrade with its status, as a gateway or an auth check does.
      const auto refused = _owner->_refusedUpgrades.find(request.url().path());
      if (refused != _owner->_refusedUpgrades.end()) {
        // The recorded bytes were just dropped, so the target and headers come from the parsed
        // request here.
        RecordedRequest recorded;
        recorded.method = methodName(request.method());
        recorded.path = request.url().path();
        recorded.query = request.query();
        recorded.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        for (const auto& h : request.headers()) recorded.headers.append(h);
        _owner->_requests.push_back(recorded);
        Q_EMIT _owner->requestArrived(recorded.method, recorded.path);
        FakeResponse answer = FakeResponse::json(Json{{"detail", reasonPhrase(refused->second).toStdString()}},
                                                 refused->second);
        // A `stream` callback makes `_respond` send the head with "Connection: close" and then run
        // it, so the refused connection ends right after the head.
        answer.stream = [](QTcpSocket* s) { s->disconnectFromHost(); };
        _owner->_respond(socket, answer, _owner->_open(socket, recorded.method + ' ' + recorded.path));
        return true;
      }
      return true;
    }
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    recorded.path = request.url().path();
    recorded.query = request.query();
    recorded.body = request.body();
    // One head is taken per request, which keeps the buffer in step with the parser when a
    // connection carries several requests.
    if (tcp && tcp->raw.contains(socket)) {
      if (auto head = takeHead(tcp->raw[socket])) {
        recorded.target = head->target;
        recorded.headers = head->headers;
      }
    }
    // Without a recorded head, the parsed headers and a re-encoded URL stand in, so the order and
    // spelling may differ from what was sent.
    if (recorded.headers.isEmpty()) {
      for (const auto& h : request.headers()) recorded.headers.append(h);
    }
    if (recorded.target.isEmpty())
      recorded.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    // Opened before the handler runs, so `openRequests` already lists the request while the
    // handler or a `requestArrived` slot executes.
    const quint64 ticket = _owner->_open(socket, recorded.method + ' ' + recorded.path);
    const FakeResponse response = _owner->_handle(recorded);
    _owner->_respond(socket, response, ticket);
    return true;
  }
  // `handleRequest` returns true on every path, so no request is left over for this.
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
  FakeService* _owner;
};

// With repeated headers the first one sent wins. An empty result may also be a header sent with an
// empty value; `hasHeader` tells the two apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QList<QByteArray> RecordedRequest::headerNames() const {
  QList<QByteArray> names;
  for (const auto& [key, value] : headers) names.append(key);
  return names;
}

FakeResponse FakeResponse::json(const Json& body, int status) {
  FakeResponse r;
  r.status = status;
  r.body = dumpJson(body);
  r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
  return r;
}

FakeResponse FakeResponse::text(const QByteArray& body, int status, const QByteArray& contentType) {
  FakeResponse r;
  r.status = status;
  r.body = body;
  r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", contentType));
  return r;
}

FakeResponse FakeResponse::dropped() {
  FakeResponse r;
  r.drop = true;
  return r;
}

// Sends 11 of the 100 promised bytes. The length is set here because `_respond` adds none to a
// streamed answer.
FakeResponse FakeResponse::cutOff(int status) {
  FakeResponse r;
  r.status = status;
  r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
  r.headers.append(QPair<QByteArray, QByteArray>("Content-Length", "100"));
  r.stream = [](QTcpSocket* socket) {
    socket->write("{\"partial\":");
    socket->flush();
    socket->disconnectFromHost();
  };
  return r;
}

// Appends without replacing: giving a name that is already present sends both lines.
FakeResponse& FakeResponse::withHeader(const QByteArray& name, const QByteArray& value) {
  headers.append(QPair<QByteArray, QByteArray>(name, value));
  return *this;
}

FakeResponse& FakeResponse::after(int ms) {
  delayMs = ms;
  return *this;
}

// One gate may be shared by several answers; its release lets them all go. A gate already released
// holds nothing back.
FakeResponse& FakeResponse::heldBy(std::shared_ptr<AnswerHold> gate) {
  hold = std::move(gate);
  return *this;
}

FakeService::FakeService(QObject* parent) : QObject(parent) {}

// Aborting comes first, while the members that the sockets' slots use still exist.
FakeService::~FakeService() {
  for (auto& socket : _sockets) {
    if (socket) socket->abort();
  }
  // The connections still open go with the front, after the members that track their requests.
  for (const auto& [ticket, request] : _openRequests) {
    disconnect(request.dropped);
    disconnect(request.gone);
  }
  _openRequests.clear();
}

bool FakeService::start(quint16 port, const QHostAddress& address) {
  _front = std::make_unique<HttpFront>(this);
  auto* tcp = new RecordingTcpServer(_front.get());
  if (!tcp->listen(address, port)) return false;
  _host = address.toString();
  _front->tcp = tcp;
  _front->bind(tcp);
  // Read back from the server, since port 0 lets the system choose.
  _port = tcp->serverPort();
  connect(_front.get(), &QAbstractHttpServer::newWebSocketConnection, this, &FakeService::_acceptWebSockets);
  return true;
}

QString FakeService::baseUrl() const { return QStringLiteral("http://%1:%2").arg(_host).arg(_port); }

QString FakeService::wsUrl() const { return QStringLiteral("ws://%1:%2").arg(_host).arg(_port); }

// A route is identified by the exact method and path strings, so "GET" and "*" on one path are two
// routes. Replacing keeps the route's place in the list, which decides ties in `_handle`.
void FakeService::on(const QString& method, const QString& path, Handler handler) {
  for (auto& route : _routes) {
    if (route.method == method && route.path == path) {
      route.handler = std::move(handler);
      return;
    }
  }
  _routes.push_back({method, path, std::move(handler)});
}

void FakeService::onJson(const QString& method, const QString& path, const Json& body, int status) {
  on(method, path, [body, status](const RecordedRequest&) { return FakeResponse::json(body, status); });
}

std::vector<RecordedRequest> FakeService::requestsTo(const QString& path) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : _requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

int FakeService::countOf(const QString& method, const QString& path) const {
  int n = 0;
  for (const auto& r : _requests) {
    if (r.method == method && r.path == path) ++n;
  }
  return n;
}

// Closed sockets stay in `_sockets`, so the state check is what leaves them out.
QList<QWebSocket*> FakeService::webSockets() const {
  QList<QWebSocket*> out;
  for (const auto& s : _sockets) {
    if (s && s->state() == QAbstractSocket::ConnectedState) out.append(s.get());
  }
  return out;
}

void FakeService::sendFrame(QWebSocket* socket, const QString& text, const QString& account) {
  if (!socket) return;
  recordFrame({RecordedFrame::Channel::webSocket, true, account, text.toUtf8()});
  socket->sendTextMessage(text);
}

// The request is stored before the signal, so a slot finds it in `requests()`. Routes are searched
// after the signal, so a slot can still register the one that will answer.
FakeResponse FakeService::_handle(const RecordedRequest& request) {
  _requests.push_back(request);
  Q_EMIT requestArrived(request.method, request.path);
  // The most specific route wins: exact paths before prefixes, longer prefixes first.
  const Route* best = nullptr;
  qsizetype bestScore = -1;
  for (const auto& route : _routes) {
    if (route.method != "*" && route.method != request.method) continue;
    qsizetype score = -1;
    if (route.path == request.path)
      score = 1'000'000;
    else if (route.path.endsWith('*') && request.path.startsWith(route.path.chopped(1)))
      score = route.path.size();
    if (score > bestScore) {
      best = &route;
      bestScore = score;
    }
  }
  if (!best) return FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
  return best->handler(request);
}

QStringList FakeService::openRequests() const {
  QStringList open;
  for (const auto& [ticket, request] : _openRequests) open << request.what;
  return open;
}

// Tickets only grow and the map is sorted by them, which gives `openRequests` its oldest-first
// order.
quint64 FakeService::_open(QTcpSocket* socket, const QString& what) {
  const quint64 ticket = ++_lastTicket;
  // A connection that drops (or goes away) takes its unanswered requests with it.
  const auto close = [this, ticket] { _close(ticket); };
  _openRequests.emplace(ticket, OpenRequest{what, connect(socket, &QAbstractSocket::disconnected, this, close),
                                            connect(socket, &QObject::destroyed, this, close)});
  return ticket;
}

// May be called again for a ticket already closed, which does nothing. Both connections are cut
// because a kept-alive socket outlives its requests and would otherwise gather slots with each
// one.
void FakeService::_close(quint64 ticket) {
  const auto open = _openRequests.find(ticket);
  if (open == _openRequests.end()) return;
  disconnect(open->second.dropped);
  disconnect(open->second.gone);
  _openRequests.erase(open);
}

// Works in up to two passes: a held answer is parked until the release, then comes back here
// without its hold and takes the delay path. If the socket was deleted meanwhile, nothing is sent,
// and its `destroyed` signal has already closed the ticket.
void FakeService::_respond(QTcpSocket* socket, const FakeResponse& held, quint64 ticket) {
  if (held.hold && !held.hold->isReleased()) {
    // The answer waits in a connection of the hold's own; the copy it keeps holds no reference
    // to the hold, which would keep the hold alive through its own connection.
    FakeResponse later = held;
    later.hold.reset();
    QPointer<QTcpSocket> guard(socket);
    ++held.hold->_waiting;
    connect(
        held.hold.get(), &AnswerHold::released, this,
        [this, guard, later, ticket] {
          if (guard) _respond(guard.data(), later, ticket);
        },
        Qt::SingleShotConnection);
    return;
  }
  const FakeResponse& response = held;
  QPointer<QTcpSocket> guard(socket);
  // The lambda keeps its own copy of the response, since the caller's is gone when the timer
  // fires.
  auto send = [this, guard, response, ticket] {
    // Closed before the socket check, so the ticket ends whether the answer is written, dropped or
    // has nowhere to go.
    _close(ticket);
    if (!guard) return;
    if (response.drop) {
      guard->abort();
      return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // `body` is not used for a streamed answer: after the head, the callback decides what is
    // written and when the connection ends.
    if (response.stream) {
      head += "Connection: close\r\n\r\n";
      guard->write(head);
      response.stream(guard.data());
      return;
    }
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    guard->write(head + response.body);
  };
  // The two delays add up: `after(200)` with `setAnswerDelay(50)` waits 250 ms. The service-wide
  // delay is read now, so changing it later does not affect an answer already scheduled.
  const int delay = response.delayMs + _answerDelayMs;
  if (delay > 0)
    QTimer::singleShot(delay, this, send);
  else
    send();
}

void FakeService::_acceptWebSockets() {
  // Takes everything queued, as more than one connection may be waiting when the signal is
  // handled.
  while (_front->hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = _front->nextPendingWebSocketConnection();
    if (!socket) break;
    QWebSocket* raw = socket.get();
    connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& message) {
      // Recorded before the signal, so a reply sent from a slot comes after its cause in
      // `frames()`.
      recordFrame({RecordedFrame::Channel::webSocket, false, {}, message.toUtf8()});
      Q_EMIT webSocketMessage(raw, message);
    });
    connect(raw, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
      recordFrame({RecordedFrame::Channel::webSocket, false, {}, message});
    });
    // Stored before the signal, so a slot finds the new client in `webSockets()`. `raw` stays
    // valid after the move because ownership passes to `_sockets`.
    _sockets.push_back(std::move(socket));
    Q_EMIT webSocketConnected(raw, raw->requestUrl());
  }
}

}  // namespace tamrix::testing
