// Accepting Anna's call on Boris's service over the loopback call server: the join on the call's
// owner, the signaling relay, the held media signaling played in arrival order once the local
// stream is up, the repeats two surfaces make, the failures and where they end, the crossing
// call merged into the ringing one, and the signaling token refresh with its grace and fallback.
#include "calls/core/call_incoming_fixture.h"
#include "calls/qos/call_qos_controller.h"
#include "logging/leveled_logger.h"
#include "support/log_capture.h"

#include <QRegularExpression>

#include <algorithm>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallAcceptFlowTest : public CallIncomingFixture {
protected:
  // Boris learns of the call by his incoming poll and accepts it.
  CallInvite polledInvite() {
    // The poll made at the service's start found nothing; the next one finds the call.
    EXPECT_TRUE(pollSettled());
    EXPECT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
    EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ringingIn; }));
    return bs().pendingInvite.value_or(CallInvite{});
  }
  QString joinPath(const QString& callId) const { return QStringLiteral("/api/v1/webrtc/calls/%1/join").arg(callId); }

  // Boris's own host shell, for the tests that give him a call window; it outlives his service.
  platform::HostChannel borisWindow;
  FakeHost borisShell{borisWindow, clock};
};

TEST_F(CallAcceptFlowTest, AnAcceptedCallJoinsConnectsAndEndsWithTheCallersHangup) {
  const QString callId = placeCall(directChat());
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  const CallInvite invite = polledInvite();
  ASSERT_EQ(invite.callId, callId);
  EXPECT_EQ(invite.callerUserId, anna->userId);
  EXPECT_FALSE(invite.withVideo);

  runTask(borisCalls->acceptInvite(invite, false), 15s);
  EXPECT_EQ(bs().phase, CallPhase::connecting);
  EXPECT_EQ(bs().hostUserId, anna->userId);
  EXPECT_FALSE(bs().isHost);
  EXPECT_FALSE(bs().pendingInvite);
  // Anna's join at her start and Boris's.
  EXPECT_EQ(requestsTo(joinPath(callId)), 2);
  EXPECT_TRUE(borisChannel->isConnected());
  EXPECT_TRUE(callsHere.call(callId)->joined.count(boris->slot));
  EXPECT_TRUE(waitUntil([&] { return callsHere.relayPeers(callId) == 2; }));
  EXPECT_TRUE(waitUntil([&] { return calls->state().phase == CallPhase::connecting; }, 10s))
      << callPhaseName(calls->state().phase).toStdString();

  runTask(calls->hangup(), 5s);
  EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ended; }, 10s)) << callPhaseName(bs().phase).toStdString();
}

// Boris's floating call window rings with the invite and its accept button takes the call.
TEST_F(CallAcceptFlowTest, TheCallWindowsAcceptTakesTheRingingCall) {
  for (const char* method : {"callPanelReady", "showCallWindow", "updateCallWindow"})
    borisShell.answer("call_window", method, QVariant());
  borisHost = &borisWindow;
  buildBoris();
  const auto lastWindowPayload = [&]() -> Json {
    std::vector<FakeHost::Call> sent = borisShell.callsTo("call_window", "updateCallWindow");
    if (sent.empty()) sent = borisShell.callsTo("call_window", "showCallWindow");
    return sent.empty() ? Json() : sent.back().arguments.value<Json>();
  };

  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  ASSERT_TRUE(waitUntil([&] { return lastWindowPayload().value("status", "") == "ringing_in"; }));
  EXPECT_EQ(lastWindowPayload()["callId"], toStd(callId));
  EXPECT_EQ(lastWindowPayload()["canAccept"], true);

  runTask(borisWindow.invoke("call_window", "callPanelAction", QVariantMap{{"action", "accept"}, {"withVideo", false}}),
          15s);
  EXPECT_EQ(bs().phase, CallPhase::connecting) << callPhaseName(bs().phase).toStdString();
  EXPECT_FALSE(bs().pendingInvite);
  EXPECT_FALSE(bs().withVideo);
  EXPECT_EQ(requestsTo(joinPath(callId)), 1);
  EXPECT_TRUE(callsHere.call(callId)->joined.count(boris->slot));
  EXPECT_EQ(lastWindowPayload()["status"], "connecting");
  EXPECT_EQ(lastWindowPayload()["canAccept"], false);

  // The window's accept once the call is taken has no invite left to accept.
  runTask(borisWindow.invoke("call_window", "callPanelAction", QVariantMap{{"action", "accept"}}), 5s);
  EXPECT_EQ(requestsTo(joinPath(callId)), 1);
}

TEST_F(CallAcceptFlowTest, BorisDecliningEndsAnnasCall) {
  const QString callId = placeCall(directChat());
  polledInvite();
  runTask(borisCalls->declineInviteById(callId));
  EXPECT_EQ(bs().phase, CallPhase::idle);
  EXPECT_EQ(callsHere.call(callId)->status, QStringLiteral("declined"));
  // The decline reaches Anna by her next status poll, or before it by the decline Boris signals,
  // which under load can come first and stop the poll: either ends her call.
  const auto ended = [&] { return calls->state().phase == CallPhase::ended; };
  const auto pollDue = [&] {
    const auto delays = clock.armedTimerDelays();
    return std::find(delays.begin(), delays.end(), CallStatusPoller::kInterval) != delays.end();
  };
  ASSERT_TRUE(waitUntil([&] { return ended() || pollDue(); }, 15s));
  if (!ended()) clock.advance(CallStatusPoller::kInterval);
  EXPECT_TRUE(waitUntil(ended, 10s)) << callPhaseName(calls->state().phase).toStdString();
}

TEST_F(CallAcceptFlowTest, MediaSignalingDuringTheJoinIsPlayedAfterTheLocalStreamInArrivalOrder) {
  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  QStringList played;
  const LeveledLogger::Observer previous =
      LeveledLogger::setObserver([&](LeveledLogger::Level, const QString&, const QString& line) {
        const QRegularExpressionMatch handled = QRegularExpression(QStringLiteral("_handleWebRtc_[a-z-]+")).match(line);
        if (handled.hasMatch()) played << handled.captured(0);
      });
  int heldAtJoin = -1;
  QObject::connect(&service, &FakeService::requestArrived,
                   [&, joined = joinPath(callId)](const QString&, const QString& path) {
                     if (path != joined) return;
                     for (const char* type : {"ice-candidate", "offer", "ice-candidate"})
                       borisCalls->handleSignalingMessage(
                           Json{{"type", type}, {"userId", anna->userId}, {"payload", Json::object()}});
                     heldAtJoin = static_cast<int>(borisCalls->dispatcher().pendingIncomingMediaSignaling().size());
                   });
  runTask(borisCalls->acceptInvite(invite, false), 15s);
  EXPECT_EQ(heldAtJoin, 3);
  EXPECT_TRUE(borisCalls->mediaAccess().ports().currentStream().has_value());
  EXPECT_TRUE(borisCalls->dispatcher().pendingIncomingMediaSignaling().empty());
  LeveledLogger::setObserver(previous);
  EXPECT_EQ(played, (QStringList{"_handleWebRtc_ice-candidate", "_handleWebRtc_offer", "_handleWebRtc_ice-candidate"}));
}

TEST_F(CallAcceptFlowTest, AcceptFailuresEndWhereTheirCauseSays) {
  struct Case {
    const char* name;
    FakeResponse join;
    CallPhase phase;
    std::optional<QString> endText;
    bool suppressed;
  };
  const std::vector<Case> cases{
      {"call gone", FakeResponse::json(Json{{"message", "Call not found"}}, 404), CallPhase::ended, std::nullopt, true},
      {"server error", FakeResponse::json(Json{{"message", "boom"}}, 500), CallPhase::failed, QStringLiteral("boom"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildBoris();
    // Boris's first poll answers before Anna calls: an answer that came during the accept would
    // ring whatever the server lists then.
    ASSERT_TRUE(pollSettled());
    const auto [callId, invite] = annaCallsBoris(directChat());
    service.on("POST", joinPath(callId), [response = c.join](const RecordedRequest&) { return response; });
    borisCalls->receiveIncomingInvite(invite);
    runTask(borisCalls->acceptInvite(invite, false), 30s);
    // The server answered the join with an ending; it no longer lists the call as ringing, or the
    // next case's Boris would find it ringing on his incoming poll.
    callsHere.call(callId)->status = QStringLiteral("failed");
    EXPECT_EQ(bs().phase, c.phase) << callPhaseName(bs().phase).toStdString();
    if (c.endText) {
      EXPECT_EQ(borisCalls->callStatus().phase, c.phase);
    }
    if (c.endText) {
      EXPECT_TRUE(borisLogged(QStringLiteral("❌ Ошибка приема: ") + *c.endText));
    }
    EXPECT_EQ(borisCalls->statusPoller().isIncomingCallSuppressed(callId), c.suppressed);
    EXPECT_FALSE(borisCalls->accepts().isAcceptRecentlyCommitted(callId));
  }
}

TEST_F(CallAcceptFlowTest, AnAcceptUnderTheWrongUserThrowsBeforeAnythingIsCleanedUp) {
  const auto [callId, invite] = annaCallsBoris(
      directChat(), Json{{"recipient_slot_id", "OTHER"}, {"recipient_user_id", 77}});
  borisCalls->receiveIncomingInvite(invite);
  switchLandsOn = std::pair<QString, int64_t>{QStringLiteral("OTHER"), 78};
  QString failure;
  try {
    runTask(borisCalls->acceptInvite(bs().pendingInvite.value(), false));
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  EXPECT_EQ(failure, QStringLiteral("Не удалось активировать целевой аккаунт для звонка"));
  EXPECT_EQ(bs().phase, CallPhase::ringingIn);
  EXPECT_TRUE(bs().pendingInvite);
  EXPECT_EQ(requestsTo(joinPath(callId)), 0);
}

TEST_F(CallAcceptFlowTest, RepeatedAcceptsOfOneCallJoinItOnce) {
  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  runTask(borisCalls->acceptInvite(invite, false), 15s);
  ASSERT_EQ(bs().phase, CallPhase::connecting);
  runTask(borisCalls->acceptInvite(invite, false));
  EXPECT_TRUE(borisLogged(QStringLiteral("🧷 acceptInvite: duplicate suppressed for callId=") + callId));

  // Once the markers have aged, a connected call takes a repeat as already under way.
  borisCalls->setPhase(CallPhase::connected, QStringLiteral("test"));
  clock.advance(26s);
  EXPECT_FALSE(borisCalls->accepts().isAcceptRecentlyCommitted(callId));
  EXPECT_FALSE(borisCalls->isLocalAcceptInFlightForCall(callId));
  runTask(borisCalls->acceptInvite(invite, false));
  EXPECT_EQ(bs().phase, CallPhase::connected);
  EXPECT_TRUE(borisCalls->accepts().isAcceptRecentlyCommitted(callId));
  EXPECT_EQ(requestsTo(joinPath(callId)), 1);
}

TEST_F(CallAcceptFlowTest, AStartTowardTheCallerOfTheRingingInviteAcceptsItAndCreatesNoCall) {
  const int64_t chat = directChat();
  const auto [callId, invite] = annaCallsBoris(chat);
  borisCalls->receiveIncomingInvite(invite);
  const int created = static_cast<int>(callState.calls.size());
  LogCapture logs;
  runTask(borisCalls->starts().startCallFromChat(chat, QStringLiteral("Anna"),
                                                 Json::array({member(*boris), member(*anna)}), false,
                                                 QStringLiteral("direct")));
  EXPECT_EQ(logs.infosStartingWith(QStringLiteral("CALL_GLARE_MERGE")).size(), 1);
  EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::connecting; }, 15s)) << callPhaseName(bs().phase).toStdString();
  EXPECT_EQ(static_cast<int>(callState.calls.size()), created);
  EXPECT_EQ(requestsTo(joinPath(callId)), 1);
}

TEST_F(CallAcceptFlowTest, TheTokenRefreshFallsBackToAStillValidTokenOnlyInAnActiveCall) {
  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  runTask(borisCalls->acceptInvite(invite, false), 15s);
  ASSERT_EQ(bs().phase, CallPhase::connecting);
  CallAcceptFlow& accepts = borisCalls->accepts();
  const QString held = bs().callToken.value();
  const QString tokenPath = QStringLiteral("/api/v1/webrtc/calls/%1/token").arg(callId);

  // A reason without trailing digits sends no attempt number; a success gives the new token.
  service.on("POST", tokenPath, [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"token", "t-600"}, {"expires_in", 600}, {"owner_host", "127.0.0.1"}});
  });
  const std::optional<QString> fresh = runTask(accepts.refreshCallTokenForSignalingReconnect("connect_auth_error"));
  EXPECT_EQ(fresh, QStringLiteral("t-600"));
  EXPECT_NE(held, QStringLiteral("t-600"));
  EXPECT_TRUE(service.requestsTo(tokenPath).back().json().value_or(Json())["reconnect_attempt"].is_null());

  // Short trouble in a connected call: retries after 1, 2, 4 and 8 s, none past 20 s.
  borisCalls->setPhase(CallPhase::connected, QStringLiteral("test"));
  service.on("POST", tokenPath,
             [](const RecordedRequest&) { return FakeResponse::json(Json{{"message", "boom"}}, 500); });
  int requests = static_cast<int>(service.requestsTo(tokenPath).size());
  std::optional<std::optional<QString>> retried;
  auto collect = [](QCoro::Task<std::optional<QString>> task,
                    std::optional<std::optional<QString>>* out) -> QCoro::Task<void> { *out = co_await task; };
  auto running = collect(accepts.refreshCallTokenForSignalingReconnect("quic_reconnect_attempt_1"), &retried);
  for (const auto delay : {1s, 2s, 4s, 8s}) ASSERT_TRUE(advanceWhenArmedFor(clock, delay));
  ASSERT_TRUE(waitUntil([&] { return retried.has_value(); }));
  EXPECT_EQ(*retried, QStringLiteral("t-600"));
  EXPECT_EQ(static_cast<int>(service.requestsTo(tokenPath).size()) - requests, 5);
  EXPECT_TRUE(borisLogged(QStringLiteral("🛟 signaling_token_grace_entered reason=quic_reconnect_attempt_1 window_ms=20000")));
  EXPECT_EQ(borisWritten->count(QStringLiteral("⏳ signaling_token_retry reason=quic_reconnect_attempt_1")), 4);
  EXPECT_EQ(accepts.shortRetryCyclesStarted(), 1);

  // Later the server refuses for good: the held token, issued with 600 s, is reused while it has time.
  clock.advance(45s);
  ASSERT_EQ(bs().phase, CallPhase::connected);
  service.on("POST", tokenPath,
             [](const RecordedRequest&) { return FakeResponse::json(Json{{"message", "bad request"}}, 400); });
  EXPECT_EQ(accepts.currentCallTokenRemaining(), std::chrono::milliseconds(540'000));
  EXPECT_TRUE(accepts.canReuseCurrentCallTokenForReconnect());
  EXPECT_EQ(runTask(accepts.refreshCallTokenForSignalingReconnect("scheduled_reconnect_attempt_3")),
            QStringLiteral("t-600"));
  EXPECT_TRUE(borisLogged(QStringLiteral(
      "🛟 Signaling token refresh fallback: reusing still-valid token (reason=scheduled_reconnect_attempt_3)")));
  EXPECT_EQ(service.requestsTo(tokenPath).back().json().value_or(Json()).value("reconnect_attempt", 0), 3);

  // In preparing one failure gives nothing, however valid the held token is.
  borisCalls->setPhase(CallPhase::preparing, QStringLiteral("test"));
  const int before = static_cast<int>(service.requestsTo(tokenPath).size());
  EXPECT_FALSE(runTask(accepts.refreshCallTokenForSignalingReconnect("force_reconnect_x")));
  EXPECT_EQ(static_cast<int>(service.requestsTo(tokenPath).size()), before + 1);
}

}  // namespace

namespace {

// The accepted call fetches its QoS policy twice, beside the media preparation and once its
// signaling is up, inside the start-up window it opened on entering preparing.
TEST_F(CallAcceptFlowTest, TheAcceptBootstrapsTheCallsQosPolicyInItsStartupWindow) {
  const QString callId = placeCall(directChat());
  const CallInvite invite = polledInvite();
  runTask(borisCalls->acceptInvite(invite, false), 15s);
  ASSERT_EQ(bs().phase, CallPhase::connecting);
  const QString path = QStringLiteral("/api/v1/webrtc/calls/%1/qos-policy").arg(callId);
  // Anna's at her start, and Boris's two.
  EXPECT_TRUE(waitUntil([&] { return service.countOf("GET", path) == 3; })) << service.countOf("GET", path);
  CallQosController& qos = borisCalls->qos();
  ASSERT_TRUE(waitUntil([&] { return qos.policy().has_value(); }));
  EXPECT_TRUE(qos.window().isStartupWindowActive());
  EXPECT_EQ(borisWritten->count(QStringLiteral("🚀 startup_window_started entry=incoming")), 1);
  EXPECT_EQ(borisWritten->count(QStringLiteral("📶 QoS policy[accept_")), 2);
  // The invite named the call's owner, which the routing session now holds.
  bool diagnosed = false;
  for (const CallLog::Event& event : borisCalls->log().events())
    if (event.name == QLatin1String("CALL_ROUTING_DIAG") && event.fields.value("stage", "") == "accept_invite") {
      diagnosed = true;
      EXPECT_EQ(event.fields["cause"], "invite_carries_owner_host") << event.fields.dump();
    }
  EXPECT_TRUE(diagnosed);
  runTask(calls->hangup(), 5s);
  EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ended; }, 10s));
}

}  // namespace
