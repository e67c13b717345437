// The group mesh's reconcile and the direct-to-group promotion window, on the test clock.
#include "calls/transport/call_transport_fixture.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Starts each test as a group call with all four switches off, which lets the group use QUIC.
// Tests that want the WebRTC mesh put the default switches back with setSwitches({}).
class CallGroupQuicPromotionTest : public CallTransportFixture {
protected:
  void SetUp() override {
    CallTransportFixture::SetUp();
    state.isGroupCall = true;
    // The switches that allow QUIC media for a group call.
    transport->permission().setSwitches({false, false, false, false});
  }
  CallGroupQuicPromotion& promotion() { return transport->promotion(); }
};

// Follows one promotion window from its mark to its deadline. Peer 21 begins in negotiated and
// must end in fallback, with negotiated empty, because no third participant came within 6000 ms.
TEST_F(CallGroupQuicPromotionTest, AGroupOfTwoNeverSwitchesToConferenceAndFallsBackAtSixSeconds) {
  joined(21);
  state.joinedPeers.insert(21);
  peers().negotiated.insert(21);
  promotion().markGroupQuicPromotionPending(QStringLiteral("promote_direct_to_group"));
  EXPECT_TRUE(promotion().pending());
  EXPECT_EQ(log.eventsNamed(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_PENDING_MARKED")), 1);
  // This side and peer 21 make two participants, so the join neither completes the promotion nor
  // closes the window.
  promotion().maybePromotePendingGroupQuicConference(QStringLiteral("user_joined"));
  settle();
  EXPECT_TRUE(promotion().pending()) << "two participants are no conference";
  // The deadline is checked from both sides: at 5999 ms the window is still open, and the next
  // millisecond makes 6000 and fires it.
  clock.advance(5999ms);
  settle();
  EXPECT_TRUE(promotion().pending());
  clock.advance(1ms);
  settle();
  EXPECT_FALSE(promotion().pending());
  EXPECT_EQ(log.eventsNamed(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_DEADLINE_FIRED")), 1);
  // The logged reason is the deadline's own prefix followed by the reason given when the promotion
  // was marked.
  EXPECT_EQ(eventsWith(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_FALLBACK_ALL_WEBRTC"), "reason",
                       "group_quic_promotion_deadline_promote_direct_to_group"),
            1);
  EXPECT_TRUE(peers().fallback.count(21));
  EXPECT_TRUE(peers().negotiated.empty());
  EXPECT_FALSE(promotion().fallbackInProgress());
}

// While a promotion is pending the group moves as one: the fallback of peer 22 takes 21 along,
// although nothing went wrong with 21, and closes the window before its deadline.
TEST_F(CallGroupQuicPromotionTest, APeerFallingBackWhilePendingMovesTheWholeGroup) {
  for (int64_t peer : {21, 22}) {
    joined(peer);
    peers().negotiated.insert(peer);
  }
  promotion().markGroupQuicPromotionPending(QStringLiteral("promote_direct_to_group"));
  negotiator().applyWebRtcFallbackForPeer(22, QStringLiteral("quic_media_bootstrap_timeout"));
  settle();
  EXPECT_FALSE(promotion().pending());
  EXPECT_FALSE(promotion().windowArmed());
  EXPECT_EQ(peers().fallback, (std::set<int64_t>{21, 22}));
  EXPECT_EQ(eventsWith(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_FALLBACK_ALL_WEBRTC"), "reason",
                       "peer_webrtc_fallback_quic_media_bootstrap_timeout"),
            1);
}

TEST_F(CallGroupQuicPromotionTest, TheReconcileVisitsPeersInOrderAndHoldsOffersWhileReconnecting) {
  // Without QUIC media for the group, every peer is a WebRTC peer of the mesh.
  transport->permission().setSwitches({});
  // The ids are inserted out of order, so the ascending offers expected below come from the
  // reconcile and not from the order of joining.
  for (int64_t peer : {40, 25, 31, 27, 33}) {
    joined(peer);
    offerer.insert(peer);
  }
  // This side is listed as a participant as well, and must not turn up among the peers offered to
  // or prepared.
  state.participants[kSelf] = Json::object();
  promotion().reconcileGroupMeshPeers(QStringLiteral("participants_list"));
  settle();
  EXPECT_EQ(offers, (std::vector<int64_t>{25, 27, 31, 33, 40}));
  std::vector<int64_t> prepared;
  for (const auto& [peer, count] : webRtcPrepared) prepared.push_back(peer);
  EXPECT_EQ(prepared, (std::vector<int64_t>{25, 27, 31, 33, 40}));

  offers.clear();
  state.phase = CallPhase::reconnecting;
  // Each of four peers is held back for its own cause: 25 has an ICE restart running, 27 an offer
  // in flight, 31 a local offer not yet answered, and 33 its initial offer out. They are the 4
  // blocked peers of the log line; 40 has no connection and gets an offer.
  webRtcPeers = {25, 27, 31, 33};
  iceRestarting = {25};
  offerInFlight = {27};
  signalingStates[31] = QStringLiteral("RTCSignalingState.RTCSignalingStateHaveLocalOffer");
  initialOffers = {33};
  promotion().reconcileGroupMeshPeers(QStringLiteral("ice_restart_restored"));
  settle();
  EXPECT_EQ(offers, (std::vector<int64_t>{40})) << "only the peer without a connection is bootstrapped";
  EXPECT_EQ(log.linesWith(QStringLiteral(
                "👥 group_mesh_reconcile: 4 peer(s) still blocked (phase=reconnecting, reason=ice_restart_restored)")),
            1);
}

// The host of a group call reconciles its mesh as soon as it is on the call's signaling, while the
// members it invited are still ringing. What it sends them then the relay drops, and an offer
// counted as the initial one was never made again: the member waited for it for the whole call.
TEST_F(CallGroupQuicPromotionTest, AnInvitedMemberGetsItsOfferOnlyOnceItIsOnTheCallsSignaling) {
  transport->permission().setSwitches({});
  joined(25);
  state.allowedParticipantIds.insert(40);  // invited, still ringing
  // Both peers are ones this side offers to, so what separates 25 from 40 is that 40 has not
  // joined yet.
  offerer = {25, 40};
  promotion().reconcileGroupMeshPeers(QStringLiteral("participants_list"));
  settle();
  EXPECT_EQ(offers, (std::vector<int64_t>{25}));
  EXPECT_FALSE(webRtcPrepared.count(40)) << "no connection is made for a member not on the signaling";
  EXPECT_EQ(log.linesWith(QStringLiteral("⏳ group_mesh_reconcile: ждём user-joined от 40 (reason=participants_list)")), 1);

  // Its user-joined: the reconcile offers to it, and to it alone.
  offers.clear();
  joined(40);
  promotion().reconcileGroupMeshPeers(QStringLiteral("user_joined"));
  settle();
  EXPECT_EQ(std::count(offers.begin(), offers.end(), 40), 1);
  EXPECT_EQ(webRtcPrepared[40], 1);
}

// The same replay request has two outcomes. While peer 21 is on QUIC, 22 is taken out of fallback,
// made pending and told to use quic; without such a peer it is told webrtc and gets an offer.
TEST_F(CallGroupQuicPromotionTest, ALateJoinerWithoutWebRtcMediaIsPutBackIntoQuicWhileQuicPeersExist) {
  joined(21);
  joined(22);
  peers().negotiated.insert(21);
  peers().fallback.insert(22);
  offerer.insert(22);
  promotion().maybeReplayGroupWebRtcFallbackForJoinedPeer(22, QStringLiteral("user_joined"));
  settle();
  EXPECT_FALSE(peers().fallback.count(22));
  EXPECT_TRUE(peers().pending.count(22));
  ASSERT_EQ(sentTo(22, "transport-selected").size(), 1u);
  EXPECT_EQ(sentTo(22, "transport-selected")[0]["selected_transport"], "quic");
  EXPECT_EQ(sentTo(22, "transport-selected")[0]["reason"], "late_join_group_quic_hold_user_joined");
  EXPECT_EQ(log.eventsNamed(QStringLiteral("CALL_GROUP_QUIC_LATE_JOIN_WEBRTC_REPLAY_HELD")), 1);

  // With no QUIC peer left and nothing pending its WebRTC fallback is replayed instead.
  peers().negotiated.clear();
  // The hold above left 22 in pending, so this set has to be emptied as well for the second half
  // to begin with nothing of QUIC left.
  peers().pending.clear();
  peers().localSelections.clear();
  peers().fallback.insert(22);
  promotion().maybeReplayGroupWebRtcFallbackForJoinedPeer(22, QStringLiteral("user_joined"));
  settle();
  // The last message is read because the quic selection from the first half is still in the list.
  EXPECT_EQ(sentTo(22, "transport-selected").back()["selected_transport"], "webrtc");
  EXPECT_EQ(sentTo(22, "transport-selected").back()["reason"], "late_join_user_joined_webrtc_fallback");
  // One offer in total, which also shows that the held replay in the first half made none.
  EXPECT_EQ(offers, (std::vector<int64_t>{22}));
}

TEST_F(CallGroupQuicPromotionTest, AnInboundStallIsOnlyLoggedDuringAPromotionAndReconnectsADirectCall) {
  promotion().markGroupQuicPromotionPending(QStringLiteral("promote_direct_to_group"));
  transport->pipeline().onInboundStall(QStringLiteral("rx_datagrams_stall"));
  EXPECT_TRUE(reconnects.empty());
  EXPECT_EQ(
      log.eventsNamed(QStringLiteral("QUIC_MEDIA_RX_STALL_SKIPPED_DURING_GROUP_PROMOTION reason=rx_datagrams_stall "
                                     "call_id=call-7 pending=true fallback=false")),
      1);
  // The reset ends the pending promotion, and the call is then made direct, so the same stall now
  // asks for a reconnect instead of being logged as skipped.
  transport->resetCallState();
  state.isGroupCall = false;
  transport->pipeline().onInboundStall(QStringLiteral("rx_datagrams_stall"));
  EXPECT_EQ(reconnects, (std::vector<QString>{QStringLiteral("media_inbound_stall:rx_datagrams_stall")}));
}

}  // namespace
