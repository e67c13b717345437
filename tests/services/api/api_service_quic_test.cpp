/*
 * Checks which requests ApiService sends over QUIC, which go over HTTPS, and when a failed QUIC
 * attempt may be repeated over HTTPS. The QUIC listener passes requests to the same fake HTTP
 * service unless a test scripts the route on the listener itself, so tests tell the transports
 * apart by quic.exchanges() and httpsRequests(). Routing, addressing, library defaults and the
 * shared connection are process-wide: SetUp sets them before the client exists and TearDown clears
 * up after it.
 */
#include "config/api_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "platform/preferences.h"
#include "platform/quic/quic_library.h"
#include "services/api/api_service.h"
#include "services/quic/quic_api_bridge_service.h"
#include "services/quic/quic_api_transport_policy.h"
#include "services/quic/quic_server_addressing.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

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

// The REST client with its QUIC attempt policy, against the loopback HTTP service and its QUIC
// listener, with the routing sending the api service over QUIC.
class ApiServiceOverQuic : public ::testing::Test {
protected:
  void SetUp() override {
    QCoreApplication::processEvents();
    QuicRoutingConfig::resetForTests();
    ApiConfig::configure(tamrix::testing::loopbackHosts());
    tamrix::testing::ensureQuicLibrary();
    QuicRoutingConfig::setQuicLibraryReady(true);
    prefs = platform::Preferences::open(dir.path());
    QuicRoutingConfig::setPreferences(prefs.get());
    QuicRoutingConfig::setServiceMode(QuicServiceKind::api, QuicServiceRouteMode::quic);
    QuicLibrary::setClientDefaults(FakeQuicService::trustingClientConfig());
    ASSERT_TRUE(http.start());
    ASSERT_TRUE(quic.start());
    // Needs the listener's port, so it has to follow quic.start().
    QuicServerAddressing::install(tamrix::testing::loopbackAddressing(quic.port()));
    // Drops any connection left by an earlier test; the connection counts below assume a fresh
    // start.
    QuicApiBridgeService::resetSharedState();
    api = std::make_unique<ApiService>(ApiServiceOptions{http.baseUrl(), nullptr, std::nullopt, &clock});
    api->setQuicAttemptPolicy(std::make_shared<QuicApiTransportPolicy>());
    // Without a token even /chats would stay on HTTPS, and the QUIC tests would never reach the
    // listener.
    api->setToken(QStringLiteral("tok"));
    http.onJson("GET", "/api/v1/chats", Json{{"chats", Json::array()}});
  }
  void TearDown() override {
    // The client goes first, before the shared connection and the addressing it uses are taken
    // away.
    api.reset();
    QuicApiBridgeService::resetSharedState();
    QuicServerAddressing::reset();
    QuicLibrary::setClientDefaults({});
    // The config was given a raw pointer to prefs, which is destroyed with the fixture right after
    // this.
    QuicRoutingConfig::setPreferences(nullptr);
    ApiConfig::configure(ServerHostSettings{});
  }

  // The HTTP service also records what the QUIC listener hands it, so the plain number of requests
  // would count both transports.
  int httpsRequests() const {
    return int(
        std::count_if(http.requests().begin(), http.requests().end(), [](const auto& r) { return !r.overQuic; }));
  }

  ManualClock clock;
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  FakeService http;
  // Takes a pointer to http, so it must be declared after it.
  FakeQuicService quic{&http};
  std::unique_ptr<ApiService> api;
};

TEST_F(ApiServiceOverQuic, SharesOneConnectionAndReconnectsAfterAKill) {
  EXPECT_EQ(runTask(api->get("/chats")), (Json{{"chats", Json::array()}}));
  EXPECT_EQ(runTask(api->get("/chats")), (Json{{"chats", Json::array()}}));
  EXPECT_EQ(quic.exchanges().size(), 2u);
  EXPECT_EQ(quic.connectionCount(), 1);
  EXPECT_EQ(httpsRequests(), 0);
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::api).label, QStringLiteral("QUIC API active"));
  EXPECT_TRUE(quic.exchanges()[0].auth["debug_session_id"].get<std::string>().starts_with("api-"));

  quic.killConnections();
  // The next request goes once the kill has reached this side.
  ASSERT_TRUE(tamrix::testing::waitUntil([] { return QuicApiBridgeService::isSharedConnectionClosed(); }));
  runTask(api->get("/chats"));
  // The count covers every connection so far, so 2 means exactly one reconnect after the kill.
  EXPECT_EQ(quic.connectionCount(), 2);
  EXPECT_EQ(httpsRequests(), 0);
}

// Two separate reasons for HTTPS: the login goes there although a token is set, and /chats, which
// otherwise uses QUIC, goes there once the token is removed.
TEST_F(ApiServiceOverQuic, KeepsAuthAndTokenlessRequestsOnHttps) {
  http.onJson("POST", "/api/v1/auth/login", Json{{"ok", true}});
  runTask(api->post("/auth/login", Json{{"u", "x"}}));
  api->setToken(std::nullopt);
  runTask(api->get("/chats"));
  EXPECT_TRUE(quic.exchanges().empty());
  EXPECT_EQ(httpsRequests(), 2);
}

TEST_F(ApiServiceOverQuic, FallsBackToHttpsFromABlackHole) {
  // A bound socket that is never read: packets vanish without a reply or a refusal, so the QUIC
  // attempt can only end by its time-out. It has to stay in scope until the request is done.
  QUdpSocket hole;
  ASSERT_TRUE(hole.bind(QHostAddress::LocalHost, 0));
  QuicServerAddressing::install(tamrix::testing::loopbackAddressing(hole.localPort()));
  tamrix::ApiGetOptions options;
  options.timeout = 1200ms;  // QUIC gets 600 ms of it
  EXPECT_EQ(runTask(api->get("/chats", options)), (Json{{"chats", Json::array()}}));
  EXPECT_EQ(httpsRequests(), 1);
  const auto status = QuicRoutingConfig::runtimeStatus(QuicServiceKind::api);
  EXPECT_EQ(status.label, QStringLiteral("Fallback to Legacy"));
  EXPECT_EQ(status.reason, QStringLiteral("QUIC API timed out, fallback to HTTPS Legacy."));
}

TEST_F(ApiServiceOverQuic, DoesNotReplayAWriteTheServerMayHaveActedOn) {
  // HTTPS would answer this POST, so a wrongful replay would succeed and show up as a missing
  // exception and a counted request.
  http.onJson("POST", "/api/v1/messages", Json{{"id", 1}});
  // An empty header line and then the end of the stream: the server has seen the request, but the
  // client cannot know whether it was carried out.
  FakeQuicResponse cut;
  cut.rawHeaderLine = QByteArray();
  cut.finishAfterHeader = true;
  quic.on("api", "POST", "/api/v1/messages", [cut](const QuicExchange&) { return cut; });
  EXPECT_THROW(runTask(api->post("/messages", Json{{"text", "hi"}})), ApiServiceOfflineException);
  EXPECT_EQ(httpsRequests(), 0);
  // Shows that the POST did reach the QUIC server, so the exception is not from a failed
  // connection.
  EXPECT_GE(quic.exchanges().size(), 1u);

  // A read fails the same way but may be asked again over HTTPS.
  quic.on("api", "GET", "/api/v1/chats", [cut](const QuicExchange&) { return cut; });
  EXPECT_EQ(runTask(api->get("/chats")), (Json{{"chats", Json::array()}}));
  // The POST added nothing to this count, so the single HTTPS request is the repeated read.
  EXPECT_EQ(httpsRequests(), 1);
}

}  // namespace
