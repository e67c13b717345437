// A direct audio call between two accounts over the loopback call server, each side a whole call
// service with its own WebRTC media: both reach connected on real media, hear each other, and
// end together when one hangs up; once over host candidates, once relayed through coturn.
#include "calls/call_log_tally.h"
#include "calls/recovery/call_ice_recovery.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_two_party_fixture.h"
#include "support/coturn_relay.h"

#include <QElapsedTimer>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallTwoPartyTest : public CallTwoPartyFixture {
protected:
  // Both sides connected, audio flowing both ways for two seconds, then Anna hangs up.
  void talkAndHangUp(const std::function<void()>& whileTalking = {}) {
    const QString callId = callAndAccept();
    ASSERT_FALSE(callId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
        << "anna=" << callPhaseName(anna.calls->state().phase).toStdString()
        << " boris=" << callPhaseName(boris.calls->state().phase).toStdString() << "\n"
        << anna.calls->log().lines().join('\n').toStdString();
    // The screens read who takes part and the remote media by participant.
    const std::vector<CallParticipant> seen = anna.calls->participants();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const CallParticipant& p) {
      return p.userId == boris.party->userId && !p.isLocal && !p.displayName.isEmpty();
    }));
    EXPECT_EQ(boris.calls->remoteStreams().count(anna.party->userId), 1u);
    EXPECT_GT(anna.trackSignals, 0);
    // Neither side called the call connected before the other's audio came to it.
    EXPECT_EQ(anna.audioAtConnected, std::optional<bool>(true));
    EXPECT_EQ(boris.audioAtConnected, std::optional<bool>(true));

    for (const auto& ends : {std::pair{&anna, boris.party->userId}, std::pair{&boris, anna.party->userId}}) {
      auto* const side = ends.first;
      const auto peer = ends.second;
      const auto first = inbound(*side, peer);
      ASSERT_TRUE(first);
      ASSERT_TRUE(waitUntil(
          [&] {
            const auto now = inbound(*side, peer);
            return now && now->packetsReceived > first->packetsReceived;
          },
          10s));
    }
    // The decoded level stays audible at both ends while the call runs.
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto a = inbound(anna, boris.party->userId);
          const auto b = inbound(boris, anna.party->userId);
          return a && b && a->audioLevel.value_or(0) >= 0.02 && b->audioLevel.value_or(0) >= 0.02;
        },
        10s));
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 2000) {
      const auto a = inbound(anna, boris.party->userId);
      const auto b = inbound(boris, anna.party->userId);
      ASSERT_TRUE(a && b);
      EXPECT_GE(a->audioLevel.value_or(0), 0.02);
      EXPECT_GE(b->audioLevel.value_or(0), 0.02);
      waitUntil([] { return false; }, 200ms);
    }

    if (whileTalking) whileTalking();

    runTask(anna.calls->hangup(), 10s);
    EXPECT_EQ(anna.calls->state().phase, CallPhase::ended);
    EXPECT_TRUE(waitUntil([&] { return boris.calls->state().phase == CallPhase::ended; }, 1s))
        << callPhaseName(boris.calls->state().phase).toStdString();
    // Each side's call is one entry of its history, and nothing of it stays behind.
    EXPECT_TRUE(waitUntil([&] { return anna.calls->history().history().size() == 1; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return boris.calls->history().history().size() == 1; }, 5s));
    for (Side* side : {&anna, &boris}) {
      EXPECT_TRUE(side->calls->participants().empty());
      EXPECT_TRUE(side->calls->remoteStreams().empty());
      EXPECT_TRUE(side->webrtc->peerUserIds().empty());
    }
  }
};

TEST_F(CallTwoPartyTest, ADirectCallConnectsOnRealMediaBothWaysAndEndsOnBothSides) {
  // Counted as written: the call's log keeps only its last lines, and a busy call writes many.
  const CallLogTally annaLog(anna.calls->log());
  const CallLogTally borisLog(boris.calls->log());
  talkAndHangUp();
  // Each side named the other from what the call told it.
  EXPECT_EQ(annaLog.count(QStringLiteral("✅ Offer отправлен пользователю")), 1);
  EXPECT_EQ(borisLog.count(QStringLiteral("✅ Answer отправлен пользователю")), 1);
}

TEST_F(CallTwoPartyTest, ARelayOnlyCallTalksThroughTheTurnServer) {
  if (!CoturnRelay::available()) GTEST_SKIP() << "turnserver is not installed (scripts/install-deps)";
  CoturnRelay relay;
  ASSERT_TRUE(relay.start()) << relay.output().toStdString();
  turn.setRelay({QStringLiteral("127.0.0.1"), relay.port(), relay.secret(), 600});
  callsHere.setRoutingDecision(Json{{"decision", "direct"}, {"target_dc", ""}, {"force_relay", true}});
  // Counted as written: the call's log keeps only its last lines.
  const CallLogTally annaLog(anna.calls->log());
  talkAndHangUp([&] {
    EXPECT_GE(annaLog.count(QStringLiteral("🧊 ICE policy: relay (cross_dc_routing_hint)")), 1);
    // Anna's side offers relay candidates only: whatever pair carries the call starts at the relay.
    const std::optional<QString> pair = anna.webrtc->lastSelectedCandidatePairSignature(int(boris.party->userId));
    if (pair) {
      EXPECT_TRUE(pair->startsWith(QStringLiteral("relay"))) << pair->toStdString();
    }
  });
  // A call that never connected through the relay is told with the relay's own account of it.
  if (HasFailure()) ADD_FAILURE() << "the relay's log:\n" << relay.output().toStdString();
}

// The relay loses Anna's first offer, and her ICE restart's: Boris answers neither and the call
// stays in connecting. He is announced as joined again (as after a reconnect): the offer waiting
// in have-local-offer goes once more instead of counting as sent, his ICE restarts count from the
// first again, and the call connects on that offer.
TEST_F(CallTwoPartyTest, APeerJoiningAgainGetsTheOfferItNeverAnswered) {
  const CallLogTally annaLog(anna.calls->log());
  const int64_t a = anna.party->userId;
  const int64_t b = boris.party->userId;
  bool losing = true;
  callsHere.setRelayRewrite([&losing, a](Json& message) {
    if (losing && message.value("userId", Json()) == a && message.value("type", "") == "offer")
      message["type"] = "offer-lost-on-the-way";
  });
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  const auto waiting = [&] {
    return anna.webrtc->getSignalingStateForPeer(int(b)).value_or(QString()).contains(QStringLiteral("HaveLocalOffer"));
  };
  ASSERT_TRUE(
      waitUntil([&] { return anna.calls->webrtcPath().peers()->initialOfferSentPeers().count(b) && waiting(); }, 20s));
  CallIceRecovery& recovery = *anna.calls->webrtcPath().iceRecovery();
  runTask(recovery.handleConnectionFailedForPeer(b, QStringLiteral("ice_failed")), 20s);
  ASSERT_EQ(recovery.attempts(b), 1);
  ASSERT_TRUE(waiting());
  EXPECT_FALSE(connected(anna));

  losing = false;
  callsHere.sendToRelay(callId, Json{{"type", "user-joined"}, {"userId", b}}, b);
  ASSERT_TRUE(
      waitUntil([&] { return annaLog.has(QStringLiteral("👋 user-joined: повторяем initial-offer для %1").arg(b)); }));
  EXPECT_EQ(recovery.attempts(b), 0);
  EXPECT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString();
  runTask(anna.calls->hangup(), 20s);
}

// The server's participant list of a direct call names its ids as numbers or as texts, with 0 and
// the own id among them: the one peer it names is prepared once.
TEST_F(CallTwoPartyTest, AParticipantListPreparesItsPeerOnce) {
  const CallLogTally borisLog(boris.calls->log());
  ASSERT_FALSE(callAndAccept().isEmpty());
  const int64_t a = anna.party->userId;
  const int64_t b = boris.party->userId;
  const QString prepared = QStringLiteral("⏳ Peer %1 (participants_list)").arg(a);
  const int before = borisLog.count(prepared);
  runTask(boris.calls->handleSignalingMessage(
      Json{{"type", "participants-list"}, {"participants", Json::array({0, b, a, std::to_string(a)})}}));
  EXPECT_EQ(borisLog.count(prepared) - before, 1);
  EXPECT_EQ(borisLog.count(QStringLiteral("⏳ Peer %1 (participants_list)").arg(b)), 0);
  EXPECT_EQ(borisLog.count(QStringLiteral("⏳ Peer 0 (participants_list)")), 0);
  runTask(anna.calls->hangup(), 20s);
}

// The system activating the call's audio session mid-call: the peer's playout is recovered,
// between two snapshots of the route, as a silent playout is.
TEST_F(CallTwoPartyTest, AnAudioSessionActivatedDuringTheCallRecoversThePeersPlayout) {
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString();
  const CallLogTally annaLog(anna.calls->log());
  runTask(anna.calls->handleNativeAudioSessionActivated(QStringLiteral("native-1"), Json{{"sampleRate", 48000}}), 10s);
  EXPECT_EQ(annaLog.count(QStringLiteral("audio_route_snapshot reason=before_callkit_audio_session_activated ")), 1);
  EXPECT_EQ(annaLog.count(QStringLiteral("audio_route_snapshot reason=after_callkit_audio_session_activated")), 1);
  EXPECT_EQ(annaLog.count(QStringLiteral("recovery deferred")), 0);
  runTask(anna.calls->hangup(), 10s);
}

}  // namespace
