/*
 * Runs a QUIC listener for tests and plays a gateway on it. Each accepted connection gets a
 * coroutine that accepts streams, and each stream gets another, so a slow answer on one does not
 * hold up the rest. After its first line a stream is either handed to the call relay or to a
 * registered taker, or read to its end, recorded as an exchange and answered through the route
 * table, with the attached HTTP service behind it. The coroutines are not awaited by the service
 * and may outlive it, so they hold a QPointer and test it after suspending before they touch the
 * service.
 */
#include "support/fake_quic_service.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "support/fake_service.h"
#include "support/test_certificate.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace tamrix::testing {

using namespace std::chrono_literals;

// The check makes repeated calls harmless; every start of a listener goes through here.
void ensureQuicLibrary() {
  if (!QuicLibrary::isInitialized()) QuicLibrary::initialize();
}

QuicServerAddressing::Hooks loopbackAddressing(quint16 port) {
  QuicServerAddressing::Hooks hooks;
  hooks.port = port;
  hooks.fallbackHosts = [](const QString&) { return QStringList{}; };
  // Address literals come back in normal form, "LocalHost" in any letter case becomes the loopback
  // address, and any other name throws, so no lookup leaves the machine. The host is taken by
  // value because the coroutine keeps its parameters in its own frame.
  hooks.resolve = [](QString host) -> QCoro::Task<QString> {
    const QHostAddress literal(host);
    if (!literal.isNull()) co_return literal.toString();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) co_return QStringLiteral("127.0.0.1");
    throw QuicIoException(QStringLiteral("Failed host lookup: '%1'").arg(host));
  };
  hooks.reportResolvedHost = [](const QString&, const QString&) {};
  return hooks;
}

FakeQuicResponse FakeQuicResponse::json(const Json& body, int status) {
  FakeQuicResponse r;
  r.status = status;
  r.headers = Json{{"Content-Type", "application/json"}};
  r.body = QByteArray::fromStdString(body.dump());
  return r;
}

FakeQuicResponse FakeQuicResponse::bytes(const QByteArray& body, int status) {
  FakeQuicResponse r;
  r.status = status;
  r.body = body;
  return r;
}

// The relay is a QObject child, so it is destroyed after the destructor body has run stop(). The
// HTTP service is only pointed to and has to live as long as requests may be routed to it.
FakeQuicService::FakeQuicService(FakeService* http, QObject* parent)
    : QObject(parent), _http(http), _callRelay(new FakeQuicCallRelay(this)) {}

FakeQuicService::~FakeQuicService() { stop(); }

QByteArray FakeQuicService::caPem() { return TestCertificate::loopback().caPem; }

QString FakeQuicService::alpn() { return QStringLiteral("tamrix-quic/1"); }

QuicClientConfig FakeQuicService::trustingClientConfig() {
  QuicClientConfig config;
  config.alpn = alpn();
  config.trustedCaPem = caPem();
  return config;
}

// Returns false when the endpoint cannot be created. On success, port() tells the port in use.
bool FakeQuicService::start(const QHostAddress& address, quint16 port) {
  ensureQuicLibrary();
  QuicServerConfig config;
  config.alpn = alpn();
  config.certificatePem = TestCertificate::loopback().certificatePem;
  config.privateKeyPem = TestCertificate::loopback().privateKeyPem;
  try {
    _endpoint = QuicEndpoint::createServer(config, address, port);
  } catch (const QuicException&) {
    return false;
  }
  QPointer<FakeQuicService> self(this);
  QObject::connect(_endpoint.get(), &QuicEndpoint::incomingConnection, this, [self](QuicConnectionHandle c) {
    if (!self) return;
    // A counter of its own, because killConnections empties the list: after two connections and a
    // kill, the next one is still number 2 and recorded exchanges stay distinct.
    const int index = self->_connectionCount++;
    self->_connections.push_back(c);
    // The returned task is dropped on purpose; a QCoro task starts at once and runs on without its
    // owner.
    _serveConnection(self, c, index);
  });
  return true;
}

quint16 FakeQuicService::port() const { return _endpoint ? _endpoint->localPort() : 0; }

QString FakeQuicService::address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

void FakeQuicService::takeStreams(const QString& service, StreamTaker taker) {
  _streamTakers[service] = std::move(taker);
}

// Registering the same triple again replaces the old handler and moves the route to the end, which
// matters because the earlier of two equal matches wins.
void FakeQuicService::on(const QString& service, const QString& method, const QString& path, Handler handler) {
  std::erase_if(_routes, [&](const Route& r) { return r.service == service && r.method == method && r.path == path; });
  _routes.push_back({service, method, path, std::move(handler)});
}

// A handle that throws when asked counts as not live.
int FakeQuicService::liveConnections() const {
  int live = 0;
  for (const auto& c : _connections) {
    try {
      if (!c.isClosed()) ++live;
    } catch (const QuicException&) {
    }
  }
  return live;
}

// Closing ends the accept loops, whose pending call then throws. One handle that fails to close
// does not keep the others open.
void FakeQuicService::killConnections(uint64_t code, const QString& reason) {
  for (const auto& c : _connections) {
    try {
      c.close(code, reason);
    } catch (const QuicException&) {
    }
  }
  _connections.clear();
}

// May run more than once, as the destructor calls it after a test already has: the second time the
// lists are empty and the endpoint is null. Connections are closed first, while the endpoint still
// exists to carry the close.
void FakeQuicService::stop() {
  killConnections(0, QStringLiteral("listener stopped"));
  _silentStreams.clear();
  if (_endpoint) _endpoint->dispose();
  _endpoint.reset();
}

QCoro::Task<void> FakeQuicService::_serveConnection(QPointer<FakeQuicService> self, QuicConnectionHandle connection,
                                                    int index) {
  try {
    while (self) {
      auto streamTask = connection.acceptStream(600s);
      QuicStream stream = co_await streamTask;
      if (!self) co_return;
      // Not awaited, so the next stream is accepted while this one is still being read or
      // answered.
      _serveStream(self, connection, stream, index);
    }
  } catch (const QuicException&) {
    // The connection ended; its streams end with it.
  }
}

// Splits the stream into two lines and a body, whatever the read boundaries. The pieces `ab` and
// `c`, line feed, `de`, line feed, `fg` give the auth line `abc`, the request line `de` and the
// body `fg`.
QCoro::Task<void> FakeQuicService::_serveStream(QPointer<FakeQuicService> self, QuicConnectionHandle connection,
                                                QuicStream stream, int index) {
  QuicExchange exchange;
  exchange.connectionIndex = index;
  exchange.streamId = stream.id();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray head;
  int lines = 0;
  try {
    while (true) {
      auto pieceTask = stream.read(65536, 60s);
      std::optional<QByteArray> piece = co_await pieceTask;
      if (!piece) break;
      ++exchange.writes;
      QByteArray data = *piece;
      while (lines < 2 && !data.isEmpty()) {
        const qsizetype lf = data.indexOf('\n');
        if (lf < 0) {
          head += data;
          data.clear();
          break;
        }
        head += data.left(lf);
        data = data.mid(lf + 1);
        if (lines == 0)
          exchange.authLineRaw = head;
        else
          exchange.requestLineRaw = head;
        head.clear();
        ++lines;
        // A long-lived service (the realtime channel) takes the stream over after its auth line.
        if (lines == 1 && self) {
          const Json auth = parseJson(exchange.authLineRaw).value_or(Json());
          // Tested before the takers, so a line with a call_id goes to the relay even when it also
          // names a service that has a taker.
          if (auth.is_object() && auth.value("type", "") == "auth" && auth.contains("call_id")) {
            // The line feed cut off above is put back and bytes read along with the line are
            // added, so the receiver sees the stream from its first byte.
            self->_callRelay->take(connection, stream, exchange.authLineRaw + '\n' + data);
            co_return;
          }
          const QString service = auth.is_object() ? QString::fromStdString(auth.value("service", "")) : QString();
          const auto taker = self->_streamTakers.find(service);
          if (taker != self->_streamTakers.end()) {
            taker->second(auth, connection, stream, exchange.authLineRaw + '\n' + data);
            co_return;
          }
        }
      }
      if (!data.isEmpty()) {
        // The count and the hash cover the whole body while the copy stops at 1 MiB: a 3 MiB
        // upload gives 3145728 counted bytes and 1048576 kept ones.
        exchange.bodyBytes += data.size();
        hash.addData(data);
        if (exchange.body.size() < 1024 * 1024) exchange.body += data.left(1024 * 1024 - exchange.body.size());
      }
    }
    // Reached only through the end of the stream. A time-out or a reset skips it, and such an
    // exchange is recorded but not answered.
    exchange.finished = true;
  } catch (const QuicException&) {
    // A client that went away before its FIN is still recorded.
  }
  if (!self) co_return;
  exchange.bodySha256 = hash.result();
  exchange.auth = parseJson(exchange.authLineRaw).value_or(Json());
  exchange.request = parseJson(exchange.requestLineRaw).value_or(Json());
  self->_exchanges.push_back(exchange);
  const int exchangeIndex = int(self->_exchanges.size()) - 1;
  // Emitted before routing, so a test hears of a request even when its answer is silent or late. A
  // slot may delete the service, hence the new check of self below.
  Q_EMIT self->exchangeArrived(exchangeIndex);
  if (!self || !exchange.finished) co_return;

  const FakeQuicResponse response = self->_route(exchange);
  try {
    if (response.silent) {
      // Held open by the service rather than by a sleeping frame, which nothing would end if the
      // test finished first.
      self->_silentStreams.push_back(stream);
      co_return;
    }
    // The delay precedes the kill and the reset, so either can strike late; a silent response has
    // already left.
    if (response.delayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(response.delayMs));
    if (response.killConnection) {
      connection.close(0x101, QStringLiteral("killed by test"));
      co_return;
    }
    if (response.resetStream) {
      stream.reset(0x10c);
      co_return;
    }
    QByteArray header =
        response.rawHeaderLine
            ? *response.rawHeaderLine
            : QByteArray::fromStdString(Json{{"status", response.status}, {"headers", response.headers}}.dump()) + '\n';
    // With finishAfterHeader a body that is set is not sent.
    if (response.finishAfterHeader || (response.body.isEmpty() && response.generatedBodyBytes == 0)) {
      auto step = stream.writeAllAndFinish(header, 30s);
      co_await step;
      co_return;
    } else if (response.generatedBodyBytes > 0) {
      {
        // A generated body takes precedence over a body that is set as well.
        auto step = stream.writeAll(header, 30s);
        co_await step;
      }
      // Byte i of the body is i % 251; one precomputed run serves every offset.
      static const QByteArray pattern = [] {
        // The extra 251 bytes let a full chunk start at any remainder: the highest start, 250,
        // plus 65536 is 65786, within the 65787 bytes here.
        QByteArray p(64 * 1024 + 251, '\0');
        for (qsizetype i = 0; i < p.size(); ++i) p[i] = char(i % 251);
        return p;
      }();
      for (qint64 sent = 0; sent < response.generatedBodyBytes;) {
        const qint64 n = std::min<qint64>(64 * 1024, response.generatedBodyBytes - sent);
        {
          // The second chunk starts at offset 65536, and 65536 % 251 is 25, so it is cut from
          // pattern byte 25 and the sequence continues without a break.
          auto step = stream.writeAll(pattern.mid(sent % 251, n), 30s);
          co_await step;
        }
        sent += n;
      }
    } else {
      auto step = stream.writeAllAndFinish(header + response.body, 30s);
      co_await step;
      co_return;
    }
    {
      // Only the generated body gets here; the other branches finished the stream with their last
      // write.
      auto step = stream.finish(30s);
      co_await step;
    }
  } catch (const QuicException&) {
    // The client gave up on the exchange.
  }
}

FakeQuicResponse FakeQuicService::_route(const QuicExchange& exchange) {
  const QString service = exchange.service();
  const QString method = exchange.method();
  QString path = exchange.path();
  const QString plainPath = path.section('?', 0, 0);
  const Route* best = nullptr;
  qsizetype bestScore = -1;
  for (const auto& route : _routes) {
    if (route.service != "*" && route.service != service) continue;
    if (route.method != "*" && route.method != method) continue;
    qsizetype score = -1;
    if (route.path == plainPath)
      score = 1'000'000;
    else if (route.path.endsWith('*') && plainPath.startsWith(route.path.chopped(1)))
      score = route.path.size();
    if (score > bestScore) {
      best = &route;
      bestScore = score;
    }
  }
  if (best) return best->handler(exchange);
  if (service != "api" || !_http) return FakeQuicResponse::json(Json{{"detail", "Not Found"}}, 404);

  RecordedRequest request;
  request.method = method;
  request.target = path.toUtf8();
  request.overQuic = true;
  const QString queryText = path.section('?', 1);
  request.path = QUrl::fromPercentEncoding(plainPath.toUtf8());
  QString forQuery = queryText;
  // QUrlQuery leaves a plus as it is, while in form encoding it means a space: `a+b` becomes
  // `a%20b` and decodes to `a b`. A real plus, sent as %2B, is untouched.
  request.query = QUrlQuery(forQuery.replace('+', QStringLiteral("%20")));
  // HTTP routes expect the token in a header, whereas over QUIC it came in the auth line.
  request.headers.append({"Authorization", "Bearer " + QByteArray::fromStdString(exchange.auth.value("token", ""))});
  // The HTTP body is the text under "body" in the request line; a value of another type is not
  // passed on.
  if (exchange.request.contains("body") && exchange.request["body"].is_string()) {
    request.body = QByteArray::fromStdString(exchange.request["body"].get<std::string>());
  }
  const FakeResponse answer = _http->answer(request);
  FakeQuicResponse out;
  out.status = answer.status;
  Json headers = Json::object();
  // Names are keys of one JSON object, so of two headers with the same name the later one stays.
  for (const auto& [k, v] : answer.headers) headers[k.toStdString()] = v.toStdString();
  out.headers = headers;
  out.body = answer.body;
  out.delayMs = answer.delayMs;
  // A dropped HTTP answer closes the whole QUIC connection, along with the other streams on it.
  out.killConnection = answer.drop;
  return out;
}

}  // namespace tamrix::testing
