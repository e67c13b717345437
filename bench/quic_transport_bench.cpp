// Loopback transport figures: a 100 MiB download over our QUIC layer versus HTTPS and plain HTTP
// through QNetworkAccessManager, and 1,000 small GETs over one QUIC connection (through the API
// bridge) versus HTTP keep-alive. Both peers run in this process, so the CPU time printed covers
// client and server together (and, for QUIC and HTTPS, both sides' encryption).
#include "config/quic_routing_config.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_library.h"
#include "services/quic/quic_api_bridge_service.h"
#include "services/quic/quic_http_wire.h"
#include "services/quic/quic_server_addressing.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/test_certificate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

using namespace std::chrono_literals;
using namespace tamrix;

namespace {

// The LL suffix makes the product 64-bit. All three download benchmarks move this many bytes,
// 104,857,600, so a complete run prints 100.0 MiB.
constexpr qint64 kDownloadBytes = 100LL * 1024 * 1024;
constexpr int kSmallGets = 1000;

// Built on the first call and never deleted, so it outlives every benchmark and no destructor runs
// at exit. `argc` and `argv` are static because QCoreApplication keeps referring to them after its
// constructor returns.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "quic_transport_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// User plus system time of the whole process since it started, so only the difference of two calls
// means anything. Seconds and microseconds are summed apart: 1 s + 250,000 us of user time and 0 s
// + 500,000 us of system time give 1.75.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Lets a plain function wait for a coroutine: a small driver coroutine awaits the task and stores
// its result, while this function turns the event loop that the task's I/O depends on.
template <typename T>
T run(QCoro::Task<T> task) {
  bool done = false;
  std::optional<T> value;
  // The closure needs a name that outlives the coroutine: captures live in the closure object, not
  // in the coroutine frame, so calling a temporary lambda would leave them dangling after the
  // first suspension. The task comes in as a parameter, which the frame does own.
  auto driver = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
    T v = co_await t;
    value = std::move(v);
    done = true;
  };
  // QCoro tasks start when called, so this runs up to the first suspension, and `done` may already
  // be true before the loop begins.
  auto d = driver(std::move(task));
  // The loop polls: without WaitForMoreEvents, `processEvents` returns as soon as nothing is
  // pending. The CPU figures therefore include this spinning, in the QUIC runs as in the
  // QNetworkAccessManager loops written the same way.
  QDeadlineTimer deadline(120s);
  while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Must come before the dereference below, as `value` is still empty when the time runs out.
  if (!done) throw std::runtime_error("benchmark step did not finish");
  return std::move(*value);
}

// `http` is declared before `quic` because `quic` is built with its address; destruction runs in
// reverse, so `quic` goes first.
struct Loopback {
  testing::FakeService http;
  testing::FakeQuicService quic{&http};
  Loopback() {
    app();
    testing::ensureQuicLibrary();
    QuicRoutingConfig::setQuicLibraryReady(true);
    QuicLibrary::setClientDefaults(testing::FakeQuicService::trustingClientConfig());
    http.start();
    quic.start();
    // Read after `quic.start()`, since the hooks carry the port of this instance. Each benchmark
    // that builds a Loopback installs its own.
    QuicServerAddressing::Hooks hooks = tamrix::testing::loopbackAddressing(quic.port());
    QuicServerAddressing::install(hooks);
  }
};

// Fetches the file over a fresh connection and returns the number of bytes received. `address` is
// taken by value because a reference could dangle once the coroutine suspends.
QCoro::Task<qint64> quicDownload(QString address) {
  auto endpoint = QuicEndpoint::createClient();
  auto connect = QuicEndpoint::connect(endpoint, address, "127.0.0.1", 5000ms);
  QuicConnectionHandle c = co_await connect;
  auto open = c.openBidirectionalStream(5000ms);
  QuicStream s = co_await open;
  // The purpose and path here must match the handler that BM_Download100MiB_Quic registers.
  auto write = s.writeAll(QuicHttpWire::authLine("file_download", "bench", std::nullopt) +
                              QuicHttpWire::downloadRequestLine("/files/big", 0),
                          5000ms);
  co_await write;
  auto finish = s.finish(5000ms);
  co_await finish;
  qint64 total = 0;
  while (true) {
    // The 30 s limit applies to each read, not to the download; the whole is bounded by the 120 s
    // in `run`.
    auto read = s.read(65536, 30000ms);
    std::optional<QByteArray> piece = co_await read;
    // An empty optional ends the download, whereas a present piece of size 0 would merely add
    // nothing. Pieces are dropped once counted, so memory does not grow with the body.
    if (!piece) break;
    total += piece->size();
  }
  co_return total;
}

// `bytes` is what arrived, not what was asked for, so a short download shows in the printed size.
// For example 104,857,600 bytes in 0.5 s give 200.0 MiB/s. `seconds` must be above zero.
void report(benchmark::State& state, const char* what, double seconds, double cpu, qint64 bytes) {
  const double mibps = double(bytes) / (1024.0 * 1024.0) / seconds;
  state.counters["MiB_per_s"] = mibps;
  state.counters["cpu_s"] = cpu;
  state.counters["wall_s"] = seconds;
  std::printf("%s: %.1f MiB in %.3f s wall, %.3f s CPU (both peers) -> %.1f MiB/s\n", what,
              double(bytes) / (1024.0 * 1024.0), seconds, cpu, mibps);
}

void BM_Download100MiB_Quic(benchmark::State& state) {
  Loopback loop;
  loop.quic.on("file_download", "*", "/files/big", [](const testing::QuicExchange&) {
    testing::FakeQuicResponse r;
    r.status = 200;
    // Only a length is given here, while the HTTP and HTTPS runs serve a body already held in
    // memory.
    r.generatedBodyBytes = kDownloadBytes;
    return r;
  });
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    // `quicDownload` makes its endpoint and connection anew, so connection setup is inside the
    // timed span.
    const qint64 got = run(quicDownload(loop.quic.address()));
    report(state, "QUIC download", double(t.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0, got);
  }
}

void BM_Download100MiB_Http(benchmark::State& state) {
  Loopback loop;
  const QByteArray body(kDownloadBytes, 'h');
  loop.http.on("GET", "/files/big", [&body](const testing::RecordedRequest&) {
    return testing::FakeResponse::text(body, 200, "application/octet-stream");
  });
  QNetworkAccessManager nam;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(loop.http.baseUrl() + "/files/big"))));
    qint64 got = 0;
    // Draining on each signal keeps the reply from buffering the whole body. The lambda uses `got`
    // and `reply` by reference; the connection ends when the reply is destroyed, before either
    // goes out of scope for good.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { got += reply->readAll().size(); });
    QDeadlineTimer deadline(120s);
    while (!reply->isFinished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Picks up whatever arrived after the last `readyRead` was handled.
    got += reply->readAll().size();
    report(state, "HTTP download (QNetworkAccessManager)", double(t.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0, got);
  }
}

// The smallest HTTPS server that answers every request with one fixed body, written in pieces as
// the socket drains, over TLS with the test CA's certificate.
class FixedBodyHttpsServer {
public:
  // Keeps a reference to `body` rather than a copy, so the caller's array must outlive the server.
  explicit FixedBodyHttpsServer(const QByteArray& body) : _body(body) {
    const testing::TestCertificate& cert = testing::TestCertificate::loopback();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(cert.certificatePem));
    // The algorithm has to match the PEM key; a mismatch yields a null key.
    tls.setPrivateKey(QSslKey(cert.privateKeyPem, QSsl::Ec));
    _server.setSslConfiguration(tls);
    // QSslServer queues a socket here only after its TLS handshake, so `_serve` receives sockets
    // ready for plain reads and writes.
    QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) _serve(qobject_cast<QSslSocket*>(socket));
    });
    // Port 0 lets the system pick a free port, which `url()` reads back.
    _server.listen(QHostAddress::LocalHost, 0);
  }

  QString url() const { return QStringLiteral("https://127.0.0.1:%1/files/big").arg(_server.serverPort()); }

  // A client configuration that trusts the test CA only.
  static QSslConfiguration clientTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the CA list instead of adding to it.
    tls.setCaCertificates(QSslCertificate::fromData(testing::TestCertificate::loopback().caPem));
    return tls;
  }

private:
  void _serve(QSslSocket* socket) {
    // -1 until a request has come, then the count of body bytes queued. It is shared because the
    // lambdas below are copied into separate connections and must see one position.
    auto sent = std::make_shared<qint64>(-1);
    // Queues 256 KiB pieces until about 4 MiB wait unencrypted, then stops until the socket
    // drains. If nothing drains meanwhile, the first call queues 16 of the 400 pieces. While
    // `sent` is -1 it does nothing, so an early drain signal cannot put body bytes ahead of the
    // header.
    auto pump = [this, socket, sent] {
      while (*sent >= 0 && *sent < _body.size() && socket->bytesToWrite() < 4 * 1024 * 1024) {
        const qint64 n = std::min<qint64>(256 * 1024, _body.size() - *sent);
        socket->write(_body.constData() + *sent, n);
        *sent += n;
      }
    };
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, sent, pump] {
      if (!socket->readAll().contains("\r\n\r\n") || *sent >= 0) return;
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(_body.size()) + "\r\n\r\n");
      *sent = 0;
      pump();
    });
    // Refills the queue as encrypted data leaves; without it the body would stop after the first
    // fill.
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  }

  const QByteArray& _body;
  QSslServer _server;
};

void BM_Download100MiB_Https(benchmark::State& state) {
  app();
  const QByteArray body(kDownloadBytes, 's');
  FixedBodyHttpsServer server(body);
  QNetworkAccessManager nam;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    QNetworkRequest request{QUrl(server.url())};
    // Without this the certificate would be checked against the system's CAs instead of the test
    // CA.
    request.setSslConfiguration(FixedBodyHttpsServer::clientTls());
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    qint64 got = 0;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { got += reply->readAll().size(); });
    QDeadlineTimer deadline(120s);
    while (!reply->isFinished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    got += reply->readAll().size();
    if (reply->error() != QNetworkReply::NoError) {
      std::printf("HTTPS download failed: %s\n", qPrintable(reply->errorString()));
    }
    report(state, "HTTPS download (QNetworkAccessManager)", double(t.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0, got);
  }
}

void BM_SmallGets_QuicBridge(benchmark::State& state) {
  Loopback loop;
  loop.http.onJson("GET", "/api/v1/ping", Json{{"ok", true}});
  for (auto _ : state) {
    // Drops what earlier runs left in the bridge, outside the timed span. The bridge object is
    // rebuilt for every GET, so a connection can be reused only through this shared state.
    QuicApiBridgeService::resetSharedState();
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kSmallGets; ++i) {
      QuicApiBridgeService bridge(loop.http.baseUrl(), std::nullopt, QStringLiteral("bench"));
      QuicHttpResponse r = run(bridge.request(std::nullopt, "/ping", "GET", std::nullopt, 5000ms));
      benchmark::DoNotOptimize(r.statusCode);
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    state.counters["us_per_get"] = seconds * 1e6 / kSmallGets;
    std::printf("QUIC bridge: %d GETs in %.3f s (%.0f us each), %.3f s CPU, %d connection(s)\n", kSmallGets, seconds,
                seconds * 1e6 / kSmallGets, cpuSeconds() - cpu0, loop.quic.connectionCount());
  }
}

void BM_SmallGets_HttpKeepAlive(benchmark::State& state) {
  Loopback loop;
  loop.http.onJson("GET", "/api/v1/ping", Json{{"ok", true}});
  // One manager for all GETs, since it owns the connection cache; a new one per request would lose
  // keep-alive.
  QNetworkAccessManager nam;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kSmallGets; ++i) {
      std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(loop.http.baseUrl() + "/api/v1/ping"))));
      QDeadlineTimer deadline(5s);
      while (!reply->isFinished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      benchmark::DoNotOptimize(reply->readAll());
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    state.counters["us_per_get"] = seconds * 1e6 / kSmallGets;
    std::printf("HTTP keep-alive: %d GETs in %.3f s (%.0f us each), %.3f s CPU\n", kSmallGets, seconds,
                seconds * 1e6 / kSmallGets, cpuSeconds() - cpu0);
  }
}

// Both transports in one run, in alternating rounds so that the machine's load falls on both
// alike; the figure is QUIC's time per GET over HTTP keep-alive's (at most 1.0 is the aim).
void BM_SmallGets_QuicBridgeOverHttpKeepAlive(benchmark::State& state) {
  constexpr int kRounds = 10;
  // 1,000 / 10 = 100 GETs per round. `kRounds` must divide `kSmallGets` evenly, because the
  // per-GET figures below divide by `kSmallGets`.
  constexpr int kPerRound = kSmallGets / kRounds;
  Loopback loop;
  loop.http.onJson("GET", "/api/v1/ping", Json{{"ok", true}});
  QNetworkAccessManager nam;
  for (auto _ : state) {
    // Done once, ahead of all rounds, so only the first QUIC round starts from a cleared bridge.
    QuicApiBridgeService::resetSharedState();
    qint64 quicNs = 0, httpNs = 0;
    for (int round = 0; round < kRounds; ++round) {
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < kPerRound; ++i) {
        QuicApiBridgeService bridge(loop.http.baseUrl(), std::nullopt, QStringLiteral("bench"));
        QuicHttpResponse r = run(bridge.request(std::nullopt, "/ping", "GET", std::nullopt, 5000ms));
        benchmark::DoNotOptimize(r.statusCode);
      }
      quicNs += t.nsecsElapsed();
      t.restart();
      for (int i = 0; i < kPerRound; ++i) {
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(loop.http.baseUrl() + "/api/v1/ping"))));
        QDeadlineTimer deadline(5s);
        while (!reply->isFinished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        benchmark::DoNotOptimize(reply->readAll());
      }
      httpNs += t.nsecsElapsed();
    }
    state.counters["quic_us_per_get"] = quicNs / 1e3 / kSmallGets;
    state.counters["http_us_per_get"] = httpNs / 1e3 / kSmallGets;
    // Both sums cover the same number of GETs, so totals can be divided directly: 200 ms over 250
    // ms gives 0.80.
    state.counters["ratio_to_http"] = double(quicNs) / double(httpNs);
    std::printf("Small GETs, QUIC bridge / HTTP keep-alive: %.2fx (%.0f us against %.0f us)\n",
                double(quicNs) / double(httpNs), quicNs / 1e3 / kSmallGets, httpNs / 1e3 / kSmallGets);
  }
}

}  // namespace

// One iteration is fixed because the counters are overwritten and a line is printed on every pass;
// otherwise the library would choose the count itself.
BENCHMARK(BM_Download100MiB_Quic)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download100MiB_Https)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download100MiB_Http)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets_QuicBridge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets_HttpKeepAlive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets_QuicBridgeOverHttpKeepAlive)->Iterations(1)->Unit(benchmark::kMillisecond);
