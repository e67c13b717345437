#pragma once

#include "core/json.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_endpoint.h"
#include "services/quic/quic_server_addressing.h"
#include "support/fake_quic_call_relay.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix::testing {

class FakeService;

// Initialises the QUIC library once per test process.
void ensureQuicLibrary();

// Addressing that stays on this machine: no fallback hosts, address literals and "localhost"
// resolve to themselves (127.0.0.1), nothing is reported, the listener's UDP port.
QuicServerAddressing::Hooks loopbackAddressing(quint16 port);

// One HTTP-over-QUIC exchange as the loopback listener saw it.
struct QuicExchange {
  int connectionIndex = -1;  // connections are numbered in the order they were accepted
  int64_t streamId = -1;
  QByteArray authLineRaw;     // without its line feed
  QByteArray requestLineRaw;  // without its line feed
  Json auth;
  Json request;
  QByteArray body;       // request bytes after the request line (the first 1 MiB of them)
  qint64 bodyBytes = 0;  // all of them
  QByteArray bodySha256;
  bool finished = false;  // the client ended its send side
  int writes = 0;         // stream reads that brought bytes (a hint of the client's writes)

  QString service() const { return QString::fromStdString(auth.value("service", "")); }
  QString path() const { return QString::fromStdString(request.value("path", "")); }
  QString method() const { return QString::fromStdString(request.value("method", "")); }
  QByteArray rawBeforeBody() const { return authLineRaw + '\n' + requestLineRaw + '\n'; }
};

// What the listener answers on a stream.
struct FakeQuicResponse {
  Json status = 200;  // written as given: a number, a text, anything
  Json headers = Json::object();
  QByteArray body;
  std::optional<QByteArray> rawHeaderLine;  // sent instead of {"status","headers"} (no line feed added)
  qint64 generatedBodyBytes = 0;            // a body of this many pattern bytes, made as it is written
  int delayMs = 0;
  bool killConnection = false;     // close the whole connection instead of answering
  bool resetStream = false;        // reset the stream instead of answering
  bool silent = false;             // never answer (time-outs)
  bool finishAfterHeader = false;  // header line, then FIN at once

  static FakeQuicResponse json(const Json& body, int status = 200);
  static FakeQuicResponse bytes(const QByteArray& body, int status = 200);
};

// The loopback QUIC gateway of the fake service: a real QUIC server (our transport layer) on
// 127.0.0.1 with a certificate made at test time. It reads the auth line, the request line and
// the request bytes up to FIN, records them, and answers with a header line and a body.
// Requests of the "api" service without a QUIC route of their own go to the HTTP routes of the
// attached `FakeService`; call streams go to its call relay.
class FakeQuicService : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<FakeQuicResponse(const QuicExchange&)>;

  explicit FakeQuicService(FakeService* http = nullptr, QObject* parent = nullptr);
  ~FakeQuicService() override;

  bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
  quint16 port() const;
  QString address() const;  // "127.0.0.1:<port>"
  // The test CA the client must be handed to trust the listener.
  static QByteArray caPem();
  static QString alpn();
  // Client defaults that trust the listener (set them with `QuicLibrary::setClientDefaults`).
  static QuicClientConfig trustingClientConfig();

  // `path` exactly, or a prefix ending in '*'; "*" as service or method matches all.
  void on(const QString& service, const QString& method, const QString& path, Handler handler);

  // Streams whose auth line names `service` are handed over once the auth line arrived: (auth,
  // connection, stream, the bytes read so far from the auth line on). No exchange is recorded.
  using StreamTaker =
      std::function<void(const Json& auth, QuicConnectionHandle connection, QuicStream stream, QByteArray received)>;
  void takeStreams(const QString& service, StreamTaker taker);

  // Streams whose auth line is a call's ({"type":"auth","call_id":…}) join that call here.
  FakeQuicCallRelay& callRelay() { return *_callRelay; }
  const FakeQuicCallRelay& callRelay() const { return *_callRelay; }

  const std::vector<QuicExchange>& exchanges() const { return _exchanges; }
  int connectionCount() const { return _connectionCount; }
  int liveConnections() const;
  // Closes every connection with an application error (the server side "kills" them).
  void killConnections(uint64_t code = 0x101, const QString& reason = QStringLiteral("killed by test"));
  void stop();

Q_SIGNALS:
  void exchangeArrived(int index);

private:
  static QCoro::Task<void> _serveConnection(QPointer<FakeQuicService> self, QuicConnectionHandle connection, int index);
  static QCoro::Task<void> _serveStream(QPointer<FakeQuicService> self, QuicConnectionHandle connection,
                                        QuicStream stream, int index);
  FakeQuicResponse _route(const QuicExchange& exchange);

  FakeService* _http;
  FakeQuicCallRelay* _callRelay;
  std::shared_ptr<QuicEndpoint> _endpoint;
  struct Route {
    QString service, method, path;
    Handler handler;
  };
  std::vector<Route> _routes;
  std::map<QString, StreamTaker> _streamTakers;
  std::vector<QuicExchange> _exchanges;
  std::vector<QuicConnectionHandle> _connections;
  // Streams left unanswered on purpose, kept open here until the service stops.
  std::vector<QuicStream> _silentStreams;
  int _connectionCount = 0;
};

}  // namespace tamrix::testing
