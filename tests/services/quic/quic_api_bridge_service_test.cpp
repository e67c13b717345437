/*
 * Runs the API bridge against a loopback QUIC server that hands requests on to a fake HTTP
 * service, and checks the bytes sent, the reuse of the connection and the handling of failures. A
 * bridge object serves a caller, but the connection behind it is shared by the whole process, so
 * the tests count connections and compare a generation number to see when it was kept or replaced.
 * Because of that sharing, the state is reset around each fixture test and again inside some of
 * them. The last test needs no server and checks how errors are shortened and classified.
 */
#include "services/quic/quic_api_bridge_service.h"

#include "config/quic_routing_config.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "services/quic/quic_api_attempt_policy.h"
#include "services/quic/quic_http_wire.h"
#include "services/quic/quic_server_addressing.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeQuicResponse;
using tamrix::testing::FakeQuicService;
using tamrix::testing::FakeService;
using tamrix::testing::QuicExchange;
using tamrix::testing::runTask;

namespace {

class QuicApiBridge : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::testing::ensureQuicLibrary();
    QuicRoutingConfig::setQuicLibraryReady(true);
    QuicLibrary::setClientDefaults(FakeQuicService::trustingClientConfig());
    // Both servers must be running before the addressing is installed, because the hooks are built
    // with the port that the QUIC server received. A failed assertion here also keeps the test
    // body from running.
    ASSERT_TRUE(http.start());
    ASSERT_TRUE(quic.start());
    useAddressing({});
    QuicApiBridgeService::resetSharedState();
  }
  void TearDown() override {
    QuicApiBridgeService::resetSharedState();
    QuicServerAddressing::reset();
    QuicLibrary::setClientDefaults({});
  }

  // The loopback addressing with the given operations replaced.
  void useAddressing(const QuicServerAddressing::Hooks& overrides) {
    // Starts from a working loopback setup and replaces just the operations that are set, so a
    // test states what it changes and an empty argument gives the plain loopback. The port stays
    // that of the running server, whatever the overrides carry.
    QuicServerAddressing::Hooks hooks = tamrix::testing::loopbackAddressing(quic.port());
    if (overrides.fallbackHosts) hooks.fallbackHosts = overrides.fallbackHosts;
    if (overrides.resolve) hooks.resolve = overrides.resolve;
    if (overrides.reportResolvedHost) hooks.reportResolvedHost = overrides.reportResolvedHost;
    QuicServerAddressing::install(std::move(hooks));
  }

  QuicHttpResponse get(const QString& endpoint, std::optional<Json> query = std::nullopt,
                       std::chrono::milliseconds timeout = 3000ms, const QString& base = {}) {
    // A new bridge is made for each call, so any reuse seen between two calls comes from the
    // shared state and not from the object. The method is passed in lower case on purpose, since
    // the wire must show "GET".
    QuicApiBridgeService bridge(base.isEmpty() ? http.baseUrl() : base, QStringLiteral("dbg-1"), QStringLiteral("tok"));
    // The task is run to its end before the bridge goes out of scope. The outer 10000 ms limit is
    // looser than the default request timeout, so the bridge's own timeout is normally the one
    // that shows.
    return runTask(bridge.request(std::nullopt, endpoint, "get", std::move(query), timeout), 10000ms);
  }

  // Declared before the QUIC server, which holds a pointer to it, so it is built first and
  // destroyed last.
  FakeService http;
  FakeQuicService quic{&http};
};

TEST_F(QuicApiBridge, WritesTheExactLinesThenFinishes) {
  http.onJson("GET", "/api/v1/chat", Json{{"ok", true}});
  // The endpoint already has a query, so the extra parameter has to be joined with "&" and not a
  // second "?". The value "b c/" is form-encoded to "b+c%2F".
  QuicHttpResponse response = get("/chat?x=1", Json{{"a", "b c/"}});
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, QByteArray(R"({"ok":true})"));
  EXPECT_EQ(response.headers.count("content-type"), 1u);

  ASSERT_EQ(quic.exchanges().size(), 1u);
  const QuicExchange& e = quic.exchanges()[0];
  // Compares raw bytes, so key order and line ends count too: one auth line, one request line,
  // each closed by a newline. Changing the order of the fields breaks this even though the JSON
  // means the same.
  EXPECT_EQ(e.rawBeforeBody(), QByteArray(R"({"type":"auth","service":"api","token":"tok","debug_session_id":"dbg-1"})"
                                          "\n"
                                          R"({"type":"request","method":"GET","path":"/api/v1/chat?x=1&a=b+c%2F"})"
                                          "\n"));
  // The client ended its send side with no bytes after the request line.
  EXPECT_TRUE(e.finished);
  EXPECT_EQ(e.bodyBytes, 0);
  ASSERT_EQ(http.requests().size(), 1u);
  // The request reached the ordinary HTTP handler, marked as having come over QUIC, and the
  // encoded value decodes back to the original.
  EXPECT_TRUE(http.requests()[0].overQuic);
  EXPECT_EQ(http.requests()[0].query.queryItemValue("a", QUrl::FullyDecoded), QStringLiteral("b c/"));

  // A body travels as its JSON text.
  http.on("POST", "/api/v1/items", [](const tamrix::testing::RecordedRequest& r) {
    return tamrix::testing::FakeResponse::json(r.json().value_or(nullptr), 201);
  });
  QuicApiBridgeService bridge(http.baseUrl(), std::nullopt, QStringLiteral("tok"));
  Json body = Json::object();
  // "z" is set before "a" to show that insertion order is kept and keys are not sorted. The
  // non-ASCII letter shows that text goes out as UTF-8 and not as an escape.
  body["z"] = 1;
  body["a"] = "ü";
  QuicHttpResponse created = runTask(bridge.request(body, "/items", "post", std::nullopt, 3000ms));
  EXPECT_EQ(created.statusCode, 201);
  EXPECT_EQ(created.body, QByteArray(R"({"z":1,"a":"ü"})"));
  // In the request line the body is a string holding JSON text, not a nested object.
  EXPECT_EQ(quic.exchanges()[1].request["body"], "{\"z\":1,\"a\":\"ü\"}");
  // Without a debug session id the field reads as null.
  EXPECT_EQ(quic.exchanges()[1].auth["debug_session_id"], nullptr);
  EXPECT_TRUE(bridge.requestFullyWritten());
}

TEST_F(QuicApiBridge, SharesOneConnectionAndReconnectsAfterTheServerKillsIt) {
  http.onJson("GET", "/api/v1/ping", Json{{"pong", 1}});
  EXPECT_EQ(get("/ping").statusCode, 200);
  EXPECT_EQ(get("/ping").statusCode, 200);
  ASSERT_EQ(quic.exchanges().size(), 2u);
  EXPECT_EQ(quic.connectionCount(), 1);
  // One connection with two stream ids: each request opens its own stream.
  EXPECT_NE(quic.exchanges()[0].streamId, quic.exchanges()[1].streamId);

  quic.killConnections();
  // The next request goes once the kill has reached this side.
  ASSERT_TRUE(tamrix::testing::waitUntil([] { return QuicApiBridgeService::isSharedConnectionClosed(); }));
  EXPECT_EQ(get("/ping").statusCode, 200);
  EXPECT_EQ(quic.connectionCount(), 2);

  // Two requests started together: the second waits for the lock and reuses the connection.
  QuicApiBridgeService::resetSharedState();
  // Both requests are created before either is awaited, and QCoro tasks start at once, so they
  // overlap. The address is passed by value and lives in the coroutine frame, and both bridges
  // outlive their requests because both are awaited before the return.
  auto both = runTask([](QString base) -> QCoro::Task<int> {
    QuicApiBridgeService a(base, std::nullopt, QStringLiteral("tok"));
    QuicApiBridgeService b(base, std::nullopt, QStringLiteral("tok"));
    auto first = a.request(std::nullopt, "/ping", "GET", std::nullopt, 3000ms);
    auto second = b.request(std::nullopt, "/ping", "GET", std::nullopt, 3000ms);
    QuicHttpResponse r1 = co_await first;
    QuicHttpResponse r2 = co_await second;
    co_return r1.statusCode + r2.statusCode;
  }(http.baseUrl()));
  // Two answers of 200 add up to 400. The reset dropped the old connection, so the count goes from
  // 2 to 3; if each request had dialled for itself it would be 4.
  EXPECT_EQ(both, 400);
  EXPECT_EQ(quic.connectionCount(), 3);
}

TEST_F(QuicApiBridge, ClassifiesFailuresAndKeepsOrDropsTheConnection) {
  http.onJson("GET", "/api/v1/ok", Json::object());
  // This answer sends no header line and ends the stream, while the silent one below leaves the
  // client waiting until its timeout.
  FakeQuicResponse cut;
  cut.rawHeaderLine = QByteArray();
  cut.finishAfterHeader = true;
  quic.on("api", "GET", "/api/v1/cut", [cut](const QuicExchange&) { return cut; });
  FakeQuicResponse silent;
  silent.silent = true;
  quic.on("api", "GET", "/api/v1/slow", [silent](const QuicExchange&) { return silent; });

  ASSERT_EQ(get("/ok").statusCode, 200);
  // Read after a successful request, so that it belongs to the live connection and the later
  // comparisons have a firm base.
  const int64_t generation = QuicApiBridgeService::connectionGeneration();

  // A read time-out leaves the shared connection for the next request.
  EXPECT_THROW(get("/slow", std::nullopt, 200ms), QuicTimeoutException);
  EXPECT_TRUE(QuicApiBridgeService::hasSharedConnection());
  EXPECT_EQ(QuicApiBridgeService::connectionGeneration(), generation);
  ASSERT_EQ(get("/ok").statusCode, 200);
  EXPECT_EQ(quic.connectionCount(), 1);

  // A stream that ends before its header counts as a closed connection: the next one is new.
  try {
    get("/cut");
    ADD_FAILURE() << "no failure";
  } catch (const QuicIoException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("QUIC API stream closed before header"));
  }
  // The generation moves by exactly one and the shared connection is gone, so the next request has
  // to dial, which raises the count to 2.
  EXPECT_EQ(QuicApiBridgeService::connectionGeneration(), generation + 1);
  EXPECT_FALSE(QuicApiBridgeService::hasSharedConnection());
  ASSERT_EQ(get("/ok").statusCode, 200);
  EXPECT_EQ(quic.connectionCount(), 2);

  // A POST that fails while its answer is read was complete on the wire: not to be replayed.
  quic.on("api", "POST", "/api/v1/cut", [cut](const QuicExchange&) { return cut; });
  QuicApiBridgeService poster(http.baseUrl(), std::nullopt, QStringLiteral("tok"));
  EXPECT_THROW(runTask(poster.request(Json{{"a", 1}}, "/cut", "POST", std::nullopt, 3000ms)), QuicIoException);
  EXPECT_TRUE(poster.requestFullyWritten());
  // The last stage is still the end of sending, which shows that the failure came while reading.
  // The policy then refuses to repeat the POST, because the server may already have acted on it.
  EXPECT_EQ(poster.lastStage(), QStringLiteral("request_finish_ok"));
  EXPECT_FALSE(QuicApiAttemptPolicy::mayFallBackToHttps("POST", poster.requestFullyWritten()));

  // No token: nothing is sent.
  QuicApiBridgeService anonymous(http.baseUrl(), std::nullopt, std::nullopt);
  try {
    runTask(anonymous.request(std::nullopt, "/ok", "GET", std::nullopt, 1000ms));
    ADD_FAILURE() << "no failure";
  } catch (const QuicStateException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("QUIC API bridge requires bearer token"));
  }
  // The six are /ok, /slow, /ok, /cut and /ok by GET, then /cut by POST. Failed requests count
  // too, because the server did receive them.
  EXPECT_EQ(quic.exchanges().size(), 6u);  // the anonymous request sent nothing
}

TEST_F(QuicApiBridge, TriesTheCandidatesAndReportsWhichServed) {
  http.onJson("GET", "/api/v1/ok", Json::object());
  std::vector<std::pair<QString, QString>> reported;
  QuicServerAddressing::Hooks hooks;
  // The base host is listed again among the fallbacks and fails its lookup there as well, so the
  // request can succeed only through the edge name.
  hooks.fallbackHosts = [](const QString&) { return QStringList{"localhost", "edge.tamrix.test"}; };
  hooks.resolve = [](QString host) -> QCoro::Task<QString> {
    if (host == "edge.tamrix.test") co_return QStringLiteral("127.0.0.1");
    throw QuicIoException("no address for " + host);
  };
  hooks.reportResolvedHost = [&reported](const QString& host, const QString& service) {
    reported.emplace_back(host, service);
  };
  useAddressing(hooks);
  // The base host fails its lookup; the certificate is checked against it all the same.
  const QString base = QStringLiteral("http://localhost:%1").arg(http.port());
  EXPECT_EQ(get("/ok", std::nullopt, 3000ms, base).statusCode, 200);
  // Just the host that served is reported, once, under its name and not its address. Hosts that
  // failed leave no entry.
  EXPECT_EQ(reported, (std::vector<std::pair<QString, QString>>{{"edge.tamrix.test", "quic_api"}}));

  // Every candidate failing gives the one summary message.
  QUdpSocket hole;
  ASSERT_TRUE(hole.bind(QHostAddress::LocalHost, 0));
  QuicServerAddressing::install(tamrix::testing::loopbackAddressing(hole.localPort()));
  // Without this reset the request would reuse the connection made above and would not dial the
  // silent port at all.
  QuicApiBridgeService::resetSharedState();
  try {
    get("/ok", std::nullopt, 200ms);
    ADD_FAILURE() << "no failure";
  } catch (const QuicIoException& e) {
    // The message names the path, the last stage reached, the candidate, its resolved address and
    // the underlying error, so one log line is enough to place the failure.
    EXPECT_EQ(e.message(), QStringLiteral("QUIC API connect failed for /api/v1/ok (stage=endpoint_connect_started, "
                                          "candidate=127.0.0.1, resolved=127.0.0.1, error=QUIC connect to "
                                          "127.0.0.1:%1 timed out)")
                               .arg(hole.localPort()));
  }
}

TEST(QuicApiBridgeErrors, SummariesAndClasses) {
  EXPECT_EQ(QuicApiBridgeService::errorSummary("  "), QStringLiteral("unknown_error"));
  // The limit is 240 characters before the dots: 300 become 243 with "..." added, while exactly
  // 240 stay as they are. Text made of blanks alone counts as no text.
  EXPECT_EQ(QuicApiBridgeService::errorSummary(QString(300, 'e')), QString(240, 'e') + "...");
  EXPECT_EQ(QuicApiBridgeService::errorSummary(QString(240, 'e')), QString(240, 'e'));

  // Takes the error by its own type, so the exception pointer keeps the concrete class that the
  // classification depends on.
  auto of = [](auto e) { return std::make_exception_ptr(e); };
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool disposed, invalidating, closed;
  };
  // The three answers are independent. A disposed handle invalidates the generation without
  // counting as closed, a reset stream counts as closed without invalidating, and a timeout is
  // neither, which matches the connection surviving a slow read. The last row has no QUIC type and
  // is recognised by its message alone.
  const std::vector<Case> cases = {
      {"disposed", of(QuicDisposedException("endpoint")), true, true, false},
      {"peer closed", of(QuicApplicationClosedException(0, "bye", true)), false, true, true},
      {"lost", of(QuicConnectionLostException("idle timeout")), false, true, true},
      {"stream reset", of(QuicStreamClosedException("reset by peer", 1)), false, false, true},
      {"closed before header", of(QuicIoException("QUIC API stream closed before header")), false, false, true},
      {"time-out", of(QuicTimeoutException("stream read")), false, false, false},
      {"text only", of(std::runtime_error("transport_reset by middlebox")), false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuicApiBridgeService::isDisposedHandleError(c.error), c.disposed);
    EXPECT_EQ(QuicApiBridgeService::isGenerationInvalidatingError(c.error), c.invalidating);
    EXPECT_EQ(QuicApiBridgeService::isConnectionClosedError(c.error), c.closed);
  }
}

}  // namespace
