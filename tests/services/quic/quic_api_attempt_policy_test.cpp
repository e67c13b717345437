/*
 * Exercises the rules that decide whether an API request tries QUIC, how long that try may take,
 * and whether the request may afterwards be repeated over HTTPS. The first tests feed plain tables
 * to static functions and need no setup. The fixture tests work on process-wide state (routing
 * configuration, client defaults, addressing hooks, the bridge's shared connection), which is set
 * before a test and undone after it. The last test joins the pieces: it takes a share of the
 * budget, lets the QUIC try time out, reports the fallback, and spends the remaining time on a
 * real HTTP request.
 */
#include "services/quic/quic_api_attempt_policy.h"

#include "config/quic_routing_config.h"
#include "platform/preferences.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "services/quic/quic_api_bridge_service.h"
#include "services/quic/quic_server_addressing.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using P = tamrix::QuicApiAttemptPolicy;
using tamrix::testing::runTask;

namespace {

TEST(QuicApiAttemptPolicy, EndpointSets) {
  struct Case {
    const char* endpoint;
    bool forceLegacy, latencySensitive;
  };
  // The near misses matter most here. "/webrtc/calls" is forced to legacy but is not latency
  // sensitive, while paths below it are both. "/chats" and "/authors" share leading letters with
  // "/chat" and "/auth/..." and must match neither set, so a bare prefix comparison would fail
  // these rows.
  const std::vector<Case> cases = {
      {"/auth/login", true, false},
      {"/auth/refresh", true, false},
      {"/routing/decide", true, false},
      {"/webrtc/turn-credentials", true, false},
      {"/webrtc/calls", true, false},
      {"/webrtc/calls/17/join", true, true},
      {"/webrtc/calls/incoming", true, true},
      {"/chat", false, true},
      {"/chat/invites", false, true},
      {"/chats", false, false},
      {"/contacts", false, false},
      {"/authors", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(P::shouldForceLegacyHttpForEndpoint(c.endpoint), c.forceLegacy);
    EXPECT_EQ(P::isLatencySensitiveEndpoint(c.endpoint), c.latencySensitive);
  }
  // The method is compared without regard to case, and a write to the same endpoint does not count
  // as a read.
  EXPECT_TRUE(P::isUxCriticalReadGet("/contacts", "get"));
  EXPECT_FALSE(P::isUxCriticalReadGet("/contacts", "POST"));
  // The id joins the millisecond timestamp and the lower-cased method.
  EXPECT_EQ(P::makeDebugSessionId(1700000000123, "PATCH"), QStringLiteral("api-1700000000123-patch"));
}

TEST(QuicApiAttemptPolicy, SplitsTheBudget) {
  struct Case {
    std::chrono::milliseconds total, quic;
  };
  // The share is not a fixed fraction of the total. 3000 ms gives half, 6000 ms gives a third, and
  // both 9000 ms and 30000 ms give 4000 ms. A short budget such as 800 ms still gives QUIC 500 ms,
  // and a zero or negative total gives zero rather than a negative timeout.
  for (const Case& c : std::vector<Case>{{30000ms, 4000ms},
                                         {6000ms, 2000ms},
                                         {3000ms, 1500ms},
                                         {800ms, 500ms},
                                         {4000ms, 2000ms},
                                         {9000ms, 4000ms},
                                         {0ms, 0ms},
                                         {-5ms, 0ms}}) {
    SCOPED_TRACE(c.total.count());
    EXPECT_EQ(P::quicAttemptTimeout("/x", "GET", c.total), c.quic);
  }
  // Time already spent comes first and the total second: 30000 - 4000 leaves 26000 ms.
  EXPECT_EQ(P::remainingTimeout(4000ms, 30000ms), 26000ms);
}

TEST(QuicApiAttemptPolicy, ReplaysOnlyWhatTheServerCannotHaveActedOn) {
  // The second argument says whether the request was fully written. A GET may be repeated even
  // then, and a write may be repeated as long as it was not sent whole.
  EXPECT_TRUE(P::mayFallBackToHttps("GET", true));
  EXPECT_TRUE(P::mayFallBackToHttps("post", false));
  EXPECT_TRUE(P::mayFallBackToHttps("delete", false));
  // Writes that were sent whole go out again only when their caller marked them idempotent.
  for (const char* method : {"POST", "patch", "delete"}) {
    SCOPED_TRACE(method);
    EXPECT_FALSE(P::mayFallBackToHttps(method, true));
    EXPECT_TRUE(P::mayFallBackToHttps(method, true, true));
  }

  struct Case {
    const char* error;
    const char* reason;
  };
  // Matching is on parts of the error text and ignores case, as the capitals in "Stream Closed"
  // show. Text that fits no known pattern, such as "boom", gets the general reason, and the raw
  // error does not leak into the result.
  for (const Case& c : std::vector<Case>{
           {"SocketException: Failed host lookup: 'x'", "QUIC API DNS lookup failed, fallback to HTTPS Legacy."},
           {"QUIC connect to 1.2.3.4:4433 timed out", "QUIC API timed out, fallback to HTTPS Legacy."},
           {"QUIC API Stream Closed before header", "QUIC API stream closed unexpectedly, fallback to HTTPS Legacy."},
           {"boom", "QUIC API bridge request failed, fallback to HTTPS Legacy."}}) {
    EXPECT_EQ(P::fallbackReason(c.error), QString::fromUtf8(c.reason));
  }
}

class QuicApiAttempt : public ::testing::Test {
protected:
  void SetUp() override {
    // Events still queued from an earlier test run now, before the reset, so that they cannot
    // change the fresh routing state afterwards.
    QCoreApplication::processEvents();
    QuicRoutingConfig::resetForTests();
    tamrix::testing::ensureQuicLibrary();
    prefs = platform::Preferences::open(dir.path());
    QuicRoutingConfig::setPreferences(prefs.get());
    QuicLibrary::setClientDefaults(tamrix::testing::FakeQuicService::trustingClientConfig());
    QuicApiBridgeService::resetSharedState();
  }
  void TearDown() override {
    // The configuration was given a raw pointer to the fixture's preferences. It is cleared here
    // because the fixture's members are destroyed after TearDown.
    QuicRoutingConfig::setPreferences(nullptr);
    QuicServerAddressing::reset();
    QuicApiBridgeService::resetSharedState();
    QuicLibrary::setClientDefaults({});
  }

  // Declared before the preferences so that it is destroyed after them, which keeps the directory
  // in place while they are still open.
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
};

// The expectations build on each other: each configuration call changes shared state for the lines
// below it, so reordering them changes the results.
TEST_F(QuicApiAttempt, DecidesFromRoutingTokenAndEndpoint) {
  const std::optional<QString> token = QStringLiteral("tok");
  EXPECT_FALSE(P::shouldAttemptQuicApi("/chats", false, token, prefs.get()));  // no routing keys: legacy
  QuicRoutingConfig::setServiceMode(QuicServiceKind::api, QuicServiceRouteMode::quic);
  EXPECT_FALSE(P::shouldAttemptQuicApi("/chats", false, token, prefs.get()));  // library not ready
  QuicRoutingConfig::setQuicLibraryReady(true);
  EXPECT_TRUE(P::shouldAttemptQuicApi("/chats", false, token, prefs.get()));
  // From here the route and the library both allow QUIC, so one changed argument alone explains
  // each refusal: the flag, a missing token, or a null token string.
  EXPECT_FALSE(P::shouldAttemptQuicApi("/chats", true, token, prefs.get()));
  EXPECT_FALSE(P::shouldAttemptQuicApi("/chats", false, std::nullopt, prefs.get()));
  EXPECT_FALSE(P::shouldAttemptQuicApi("/chats", false, QString(), prefs.get()));
  // These stay on legacy although "/chats" has just been accepted with the same token and routing.
  for (const char* e :
       {"/auth/login", "/routing/decide", "/webrtc/turn-credentials", "/webrtc/calls", "/webrtc/calls/9"}) {
    EXPECT_FALSE(P::shouldAttemptQuicApi(e, false, token, prefs.get())) << e;
  }

  // Latency-sensitive reads follow the realtime channel's health.
  EXPECT_TRUE(P::shouldPreferLegacyPathForEndpoint("/chat/invites"));
  // With no status reported yet, the endpoint prefers legacy. Reporting the realtime channel as
  // running over QUIC, with its fallback cleared, turns that preference off.
  QuicRuntimeStatus::Changes clear;
  clear.clearFallback = true;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::quic, "QUIC", clear);
  EXPECT_FALSE(P::shouldPreferLegacyPathForEndpoint("/chat/invites"));
}

// A GET whose QUIC try meets a UDP port that never answers gives up after its share of the budget
// and still reaches the server over HTTP within the rest of it.
TEST_F(QuicApiAttempt, BlackHoleFallsBackWithinTheBudget) {
  tamrix::testing::FakeService http;
  ASSERT_TRUE(http.start());
  http.onJson("GET", "/api/v1/chats", Json{{"via", "http"}});
  // The socket is bound but not read. Binding keeps the port occupied, so the system does not
  // answer with a port-unreachable error, and the QUIC try has to run into its timeout instead of
  // failing early.
  QUdpSocket hole;
  ASSERT_TRUE(hole.bind(QHostAddress::LocalHost, 0));
  QuicServerAddressing::Hooks hooks = tamrix::testing::loopbackAddressing(hole.localPort());
  QuicServerAddressing::install(hooks);
  QuicRoutingConfig::setQuicLibraryReady(true);

  const auto total = 1200ms;
  const auto share = P::quicAttemptTimeout("/chats", "GET", total);
  // Pins the share first, since the rest of the test relies on this split: 600 ms for QUIC out of
  // 1200 ms.
  ASSERT_EQ(share, 600ms);
  QElapsedTimer started;
  started.start();
  QString error;
  try {
    runTask(P::sendQuicJsonApiRequest(std::nullopt, "/chats", "GET", http.baseUrl(), share, std::nullopt, std::nullopt,
                                      QStringLiteral("tok")));
  } catch (const QuicException& e) {
    error = e.message();
  }
  // The error is still empty if the request unexpectedly succeeded, so this check covers both a
  // missing failure and a failure of the wrong kind.
  ASSERT_TRUE(error.contains("timed out")) << error.toStdString();
  // The raw error goes in, and the runtime status shows the readable reason chosen from it.
  P::reportQuicApiFallback(error, std::nullopt, "/chats", "GET", http.baseUrl());
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::api).label, QStringLiteral("Fallback to Legacy"));
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::api).reason,
            QStringLiteral("QUIC API timed out, fallback to HTTPS Legacy."));

  // The try gave up at its share, not at the whole budget: the rest is the fallback's. Its timer
  // fires at 600 ms; on a loaded machine the turn that runs it may come a few hundred later.
  const auto left = P::remainingTimeout(std::chrono::milliseconds(started.elapsed()), total);
  // A positive remainder matters for the request below as well, because Qt takes a transfer
  // timeout of zero to mean no timeout.
  EXPECT_GT(left, 0ms);
  QNetworkAccessManager nam;
  QNetworkRequest request(QUrl(http.baseUrl() + "/api/v1/chats"));
  request.setTransferTimeout(int(left.count()));
  // Declared after the manager, so the reply is deleted first. The manager is the reply's parent
  // and would otherwise delete it a second time.
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return reply->isFinished(); }, left));
  EXPECT_EQ(reply->readAll(), QByteArray(R"({"via":"http"})"));
  // The clock has run since before the QUIC try, so this bounds both attempts together and not
  // just the HTTP one.
  EXPECT_LT(started.elapsed(), total.count());
}

}  // namespace
