/*
 * Runs the QUIC realtime transport against a fake server, first by itself and then inside
 * RealtimeChatService with its retry, cooldown and token rules. The base fixture records what a
 * transport reports, through its fallback callback and through its typed events; the derived one
 * hands the service a factory that builds the same transport. Timeouts, cooldowns and retry delays
 * follow a clock moved by hand, while the network traffic takes real time. Tests therefore wait
 * until the traffic they need has happened before they advance the clock or count reports.
 */
#include "services/realtime/quic_realtime_chat_service.h"

#include "core/clock.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"
#include "platform/quic/quic_library.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/realtime_doubles.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::AppLifecycle;
using tamrix::AppLifecycleState;
using tamrix::Json;
using tamrix::makeRealtimeHandler;
using tamrix::ManualClock;
using tamrix::QuicRealtimeChatService;
using tamrix::RealtimeChatService;
using tamrix::TransportPreference;
using namespace tamrix::testing;

namespace {

TEST(QuicRealtimeDiagnostics, MessagesListFieldsInOrderAndCutLongValues) {
  // The 200 characters are cut to 157 and three dots, 160 in all. The null field is left out
  // entirely, name included.
  const QString longValue(200, QLatin1Char('x'));
  const Json fields{{"event", "ping"},
                    {"skipped", nullptr},
                    {"list", Json::array({"a", "b"})},
                    {"n", 3},
                    {"long", tamrix::toStd(longValue)}};
  EXPECT_EQ(QuicRealtimeChatService::formatDiagMessage("QUIC_RT_DIAG", fields),
            QStringLiteral("QUIC_RT_DIAG event=ping list=[a,b] n=3 long=") + longValue.left(157) + "...");
  // With no field left to print there is no trailing space after the tag either.
  EXPECT_EQ(QuicRealtimeChatService::formatDiagMessage("TAG", Json{{"a", nullptr}}), QStringLiteral("TAG"));
}

class QuicRealtimeTest : public ::testing::Test {
protected:
  // The transport is given no client configuration of its own, so the one that accepts the fake
  // server's certificate is set as the library default. Those defaults are shared by the whole
  // process; the old ones are kept for TearDown to put back.
  void SetUp() override {
    ensureQuicLibrary();
    previousDefaults = tamrix::QuicLibrary::clientDefaults();
    tamrix::QuicLibrary::setClientDefaults(FakeQuicService::trustingClientConfig());
    ASSERT_TRUE(http.start());
    quic = std::make_unique<FakeQuicService>(&http);
    ASSERT_TRUE(quic->start());
    endpoint = std::make_unique<FakeRealtimeEndpoint>(http);
    // One endpoint stands behind both servers, so a test can count QUIC streams and WebSocket
    // channels on the same object.
    endpoint->attachQuic(*quic);
    addressing.setBaseUrl(http.baseUrl());
    addressing.port = quic->port();
  }
  void TearDown() override {
    // The call flag is static and would carry over into the next test.
    QuicRealtimeChatService::setCallInProgress(false);
    tamrix::QuicLibrary::setClientDefaults(previousDefaults);
  }
  // Builds a transport whose every report ends up in the fixture. A fallback is stored as its
  // reason, followed by " | " and the error when there is one. The handlers are registered before
  // the caller can connect, so the first event is not missed.
  std::unique_ptr<QuicRealtimeChatService> makeTransport(const QString& token = QStringLiteral("tok-1")) {
    auto transport = std::make_unique<QuicRealtimeChatService>(
        http.baseUrl(), QStringLiteral("rt-1700000000000-1"),
        [this](const QString& reason, const std::optional<QString>& error) {
          fallbacks.append(reason + (error ? QStringLiteral(" | ") + *error : QString()));
        },
        token, addressing, routing, clock);
    for (const char* type : {"connected", "disconnected", "chat_message", "fallback_required", "auth_failed"}) {
      transport->on(type, makeRealtimeHandler([this, t = QString(type)](const Json& p) { events.append({t, p}); }));
    }
    return transport;
  }
  QStringList types() const {
    QStringList out;
    for (const auto& e : events) out.append(e.first);
    return out;
  }

  tamrix::QuicClientConfig previousDefaults;
  FakeService http;
  std::unique_ptr<FakeQuicService> quic;
  std::unique_ptr<FakeRealtimeEndpoint> endpoint;
  TestAddressing addressing;
  TestRouting routing;
  ManualClock clock;
  QStringList fallbacks;
  QList<QPair<QString, Json>> events;
};

TEST_F(QuicRealtimeTest, LinesSplitAcrossReadsArriveWholeOnceEachAndInOrder) {
  auto transport = makeTransport();
  transport->connect();
  ASSERT_TRUE(waitUntil([&] { return transport->isConnected(); }, 8000ms));
  ASSERT_EQ(types(), QStringList{"connected"});
  // The transport counts as connected once the server has answered, and the event names the type
  // of that first line. Here it is the pong, which is why one pong is already counted below.
  EXPECT_EQ(events[0].second, (Json{{"first_server_event", "pong"}}));
  EXPECT_EQ(transport->pongsReceived(), 1);
  ASSERT_EQ(endpoint->quicStreamCount(), 1);
  const Json& auth = endpoint->quicAuthLines()[0];
  EXPECT_EQ(auth.value("service", ""), "realtime_chat");
  EXPECT_EQ(auth.value("token", ""), "tok-1");
  EXPECT_EQ(auth.value("debug_session_id", ""), "rt-1700000000000-1");

  const QByteArray third = tamrix::dumpJson(Json{{"type", "chat_message"}, {"data", {{"text", "Привет"}}}}) + '\n';
  const qsizetype cut = third.indexOf("\xd0\x9f") + 1;  // inside the two bytes of "П"
  // One push holds a first event, a blank line, a list, a second event and the start of a third.
  // The blank line and the list are passed over without ending the stream.
  const QByteArray firstPart =
      tamrix::dumpJson(Json{{"type", "chat_message"}, {"data", {{"n", 1}}}}) + "\n   \n[1,2]\n" +
      tamrix::dumpJson(Json{{"type", "chat_message"}, {"data", {{"n", 2}}}}) + '\n' + third.left(cut);
  const int64_t readBefore = transport->bytesRead();
  endpoint->pushBytes(firstPart);
  // The rest of the cut line is sent only once its first part was read and held.
  ASSERT_TRUE(waitUntil([&] { return transport->bytesRead() == readBefore + firstPart.size(); }));
  // These are "connected" and the events with n 1 and 2; the half line has produced nothing yet.
  ASSERT_EQ(events.size(), 3);
  endpoint->pushBytes(third.mid(cut));
  ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
  // A pong after them on the one stream: once it is read, any event those bytes made has come.
  endpoint->pushBytes(R"({"type":"pong"})"
                      "\n");
  ASSERT_TRUE(waitUntil([&] { return transport->pongsReceived() == 2; }));
  ASSERT_EQ(types(), (QStringList{"connected", "chat_message", "chat_message", "chat_message"}));
  EXPECT_EQ(events[1].second, (Json{{"n", 1}}));
  EXPECT_EQ(events[2].second, (Json{{"n", 2}}));
  EXPECT_EQ(events[3].second, (Json{{"text", "Привет"}}));
  EXPECT_TRUE(fallbacks.isEmpty());

  // A line whose data is a list ends the stream with a read error, reported once.
  endpoint->pushBytes(R"({"type":"chat_message","data":[1]})"
                      "\n");
  ASSERT_TRUE(waitUntil([&] { return !fallbacks.isEmpty(); }));
  // A second report could only come from the ended connection: wait until the server saw it go.
  ASSERT_TRUE(waitUntil([&] { return quic->liveConnections() == 0; }));
  // Lets calls that are already queued run, so that a second report still on its way would be
  // counted.
  ASSERT_TRUE(waitForQueuedCalls());
  ASSERT_EQ(fallbacks.size(), 1);
  EXPECT_TRUE(fallbacks[0].startsWith("quic_read_error | ")) << fallbacks[0].toStdString();
  // One failure is told twice by design of the interface: once through the callback and once as
  // this event.
  EXPECT_EQ(types().count("fallback_required"), 1);
  EXPECT_FALSE(transport->isConnected());
}

// The read loop waits an hour for the server's next line. Letting go of the transport, by a
// disconnect or by destroying it, ends that wait, or its frame keeps the stream and the
// connection open at the server; the ended read is no error and asks for no fallback.
TEST_F(QuicRealtimeTest, LettingGoOfTheTransportEndsItsPendingReadAndClosesTheConnection) {
  // The list of fallbacks is not cleared between the rounds, so the second check covers both.
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disconnected");
    auto transport = makeTransport();
    transport->connect();
    ASSERT_TRUE(waitUntil([&] { return transport->isConnected(); }, 8000ms));
    ASSERT_EQ(quic->liveConnections(), 1);
    if (destroy) {
      transport.reset();
    } else {
      transport->disconnect();
    }
    // Five seconds is far less than the hour the read would wait, so a read left pending fails
    // here.
    EXPECT_TRUE(waitUntil([&] { return quic->liveConnections() == 0; }, 5000ms));
    EXPECT_TRUE(fallbacks.isEmpty());
  }
}

class RealtimeOverQuicTest : public QuicRealtimeTest {
protected:
  void SetUp() override {
    QuicRealtimeTest::SetUp();
    prefs = tamrix::platform::Preferences::open(dir.path());
    // A fixed interface list makes the network look the same on each lookup. The preference is
    // remembered per network, so a changing address could hide a stored value.
    cache = std::make_unique<tamrix::TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<tamrix::NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    routing.quicWanted = true;
    service = std::make_unique<RealtimeChatService>(session, addressing, routing, *cache, clock);
    // The factory has to be in place before the first connect, which picks the transport.
    service->setQuicTransportFactory(QuicRealtimeChatService::factory(addressing, routing, clock));
    service->addExternalListener("disconnected", makeRealtimeHandler([this](const Json&) { ++disconnects; }));
  }

  TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::TransportPreferenceCache> cache;
  TestSession session;
  std::unique_ptr<RealtimeChatService> service;
  int disconnects = 0;
};

TEST_F(RealtimeOverQuicTest, NoLineWithinThreeSecondsOfTheAuthLineMeansWebSocketWithACooldown) {
  RealtimeLogCapture logs;
  // The server still takes the stream and counts the ping but sends nothing back, so the transport
  // never sees its first line.
  endpoint->setSilent(true);
  service->connectWebSocket();
  // The clock may move only after the auth line and the ping have gone out; moved earlier, it
  // could pass before the three-second wait has begun.
  ASSERT_TRUE(waitUntil([&] { return endpoint->quicStreamCount() == 1 && endpoint->quicPings() == 1; }, 8000ms));
  EXPECT_EQ(service->currentTransportLabel(), QStringLiteral("QUIC"));
  // 2999 ms must change nothing and one more millisecond, 3000 in all, must switch, which pins the
  // limit exactly.
  clock.advance(2999ms);
  EXPECT_EQ(service->currentTransportLabel(), QStringLiteral("QUIC"));
  clock.advance(1ms);
  EXPECT_EQ(service->currentTransportLabel(), QStringLiteral("WS")) << "WebSocket at once, no QUIC retry";
  EXPECT_TRUE(service->isWebSocketCooldownActive());
  // This reason has no retry budget, so the cooldown starts with attempts=0.
  EXPECT_EQ(logs.countRemote("QUIC_RT_RECOVERY event=legacy_fallback_cooldown reason=quic_bootstrap_timeout "
                             "attempts=0 cooldown_sec=180"),
            1);
  EXPECT_EQ(logs.countRemote("event=bootstrap_timeout"), 1);
  ASSERT_TRUE(waitUntil([&] { return service->isWebSocketConnected(); }));
  EXPECT_EQ(runTask(cache->get()), TransportPreference::ws);

  // During the cooldown every connect builds a WebSocket; afterwards the sticky preference still
  // keeps QUIC away on this network.
  clock.advance(180s);
  EXPECT_FALSE(service->isWebSocketCooldownActive());
  // The end of the cooldown opens no QUIC stream by itself; the one from the start is still the
  // only one.
  EXPECT_EQ(endpoint->quicStreamCount(), 1);
}

TEST_F(RealtimeOverQuicTest, ARejectedTokenOverQuicRefreshesOnceAndDoesNotReconnect) {
  RealtimeLogCapture logs;
  endpoint->setAcceptedToken(QStringLiteral("good"));
  session.setToken(QStringLiteral("stale"));
  session.refreshUrl = http.baseUrl() + "/api/v1/auth/refresh-token";
  http.onJson("POST", "/api/v1/auth/refresh-token", Json{{"token", "good"}});
  service->connectWebSocket();
  // Both reports of the rejection are in and the refresh they share has ended: a second refresh
  // or a reconnect would have started by now (each starts as its cause is handled).
  ASSERT_TRUE(waitUntil(
      [&] {
        return logs.countLocal("🛑 QUIC realtime auth_invalid") == 2 &&
               logs.countRemote("event=auth_refresh_completed") == 1;
      },
      8000ms));
  EXPECT_EQ(session.refreshCalls, 1) << "the rejection is reported twice and shares one refresh";
  EXPECT_EQ(http.countOf("POST", "/api/v1/auth/refresh-token"), 1);
  EXPECT_EQ(logs.countLocal("🛑 QUIC realtime auth_invalid"), 2);
  EXPECT_EQ(service->currentTransport(), nullptr);
  // Two reports of the rejection still tell the listeners only once that the channel is gone.
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(service->isWebSocketCooldownActive());
  EXPECT_EQ(logs.countRemote("event=server_auth_failed"), 1);
  EXPECT_EQ(endpoint->quicStreamCount(), 1);
  // This counts WebSocket channels, so zero also rules out a switch to WebSocket after the
  // rejection.
  EXPECT_EQ(endpoint->connectionCount(), 0) << "no reconnect until asked";
}

TEST_F(RealtimeOverQuicTest, ADroppedConnectionRetriesQuicAndAConnectResetsTheBudget) {
  service->connectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return service->isWebSocketConnected(); }, 8000ms));
  EXPECT_EQ(runTask(cache->get()), TransportPreference::quic);
  endpoint->dropAll();
  ASSERT_TRUE(waitUntil([&] { return service->quicRetryAttempts() == 1; }, 8000ms));
  // Between the drop and the retry there is no transport at all; the retry builds a new one.
  EXPECT_EQ(service->currentTransport(), nullptr);
  // The first retry is due within one second of the manual clock, so nothing reconnects before
  // this line.
  clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return service->isWebSocketConnected(); }, 8000ms));
  EXPECT_EQ(service->currentTransportLabel(), QStringLiteral("QUIC"));
  EXPECT_EQ(endpoint->quicStreamCount(), 2);
  // The successful connect sets the count back to 0, so a later drop starts again with the full
  // number of retries.
  EXPECT_EQ(service->quicRetryAttempts(), 0);
}

// Uses the transport without the service, so a fallback is only recorded and nothing reacts to it.
TEST_F(QuicRealtimeTest, PingsFollowTheLifecycleAndAStaleResumeGivesUp) {
  auto transport = makeTransport();
  transport->connect();
  ASSERT_TRUE(waitUntil([&] { return transport->isConnected(); }, 8000ms));
  const int pingsBefore = transport->pingsSent();
  const int pongsBefore = transport->pongsReceived();
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  EXPECT_EQ(transport->pingInterval(), 5000ms);
  // The flag is set before the state changes, so the interval chosen for that state takes the call
  // into account: 20 seconds in place of the 5 seconds without a call.
  QuicRealtimeChatService::setCallInProgress(true);
  AppLifecycle::instance().setState(AppLifecycleState::inactive);
  EXPECT_EQ(transport->pingInterval(), 20000ms);
  QuicRealtimeChatService::setCallInProgress(false);

  // The pongs of the lifecycle pings come back first; the silence starts after them, and the last
  // of them is what goes stale.
  ASSERT_TRUE(waitUntil(
      [&] { return transport->pongsReceived() - pongsBefore == transport->pingsSent() - pingsBefore; }, 8000ms))
      << transport->pongsReceived() - pongsBefore << " of " << transport->pingsSent() - pingsBefore
      << " pings answered";
  endpoint->setSilent(true);
  clock.advance(50s);
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  // There is no wait here: the resume checks the age of the last pong and reports within setState.
  // The silence of 50 seconds had made no report until then.
  ASSERT_EQ(fallbacks.size(), 1);
  EXPECT_EQ(fallbacks[0], QStringLiteral("resume_stale_pong"));
}

}  // namespace
