// Per-peer negotiation of the media transport and the fallback to WebRTC, on the test clock.
#include "calls/transport/call_transport_fixture.h"
#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Must differ from kSelf, 10, which is the local user and the host of the call.
constexpr int64_t kPeer = 20;

class CallTransportNegotiatorTest : public CallTransportFixture {
protected:
  // Settles after the call because part of the preparation runs in coroutines; expectations placed
  // right after it then see the finished result.
  void prepare(int64_t peer, const QString& trigger) {
    negotiator().preparePeerTransportForSignaling(peer, trigger);
    settle();
  }
  Json capabilities(bool quic) { return Json{{"type", "transport-capabilities"}, {"quic_capable", quic}}; }
};

// The flag may be a boolean, a number or a string, may sit at the top level or inside "payload" or
// "transport", and a QUIC media or selected transport value is enough without it.
TEST(CallTransportReadersTest, CapabilityAndSelectionReadersAreLenient) {
  using N = CallTransportNegotiator;
  // Numbers count as true unless zero. Strings are trimmed and compared without case, so " YeS "
  // passes, but "on" is not an accepted word. A QUIC media name wins even over an explicit false.
  const std::vector<std::pair<Json, bool>> capable{
      {Json{{"quic_capable", true}}, true},
      {Json{{"quic_capable", false}, {"media", "quic_datagram"}}, true},
      {Json{{"quic_capable", false}, {"media", "quic-media"}}, true},
      {Json{{"quic_capable", " YeS "}}, true},
      {Json{{"quic_capable", "on"}}, false},
      {Json{{"quic_capable", 2}}, true},
      {Json{{"quic_capable", 0}}, false},
      {Json{{"payload", {{"supportsQuic", "1"}}}}, true},
      {Json{{"transport", {{"selected_transport", "QUIC"}}}}, true},
      {Json{{"media", "webrtc"}}, false},
      {Json::object(), false},
  };
  for (const auto& [message, expected] : capable) EXPECT_EQ(N::readQuicCapable(message), expected) << message.dump();
  EXPECT_TRUE(N::readPfsBundleV2(Json{{"transport", {{"pfsBundleV2", "true"}}}}));
  EXPECT_FALSE(N::readPfsBundleV2(Json::object()));
  // What is absent or unknown becomes webrtc, so QUIC is chosen only when it is plainly named; "
  // Quic-Media " is trimmed, lowercased and shortened to "quic".
  EXPECT_EQ(N::normalizeTransportSelection(Json()), QStringLiteral("webrtc"));
  EXPECT_EQ(N::normalizeTransportSelection(Json(" Quic-Media ")), QStringLiteral("quic"));
  EXPECT_EQ(N::normalizeTransportSelection(Json("sctp")), QStringLiteral("webrtc"));
}

// The direct wait is held between 1000 and 30000 ms, with 3000 as the default, and the group wait
// defaults to 5000 but is raised to the direct one when that is longer.
TEST(CallTransportReadersTest, TheProbePolicyIsClampedAndItsTriggersNormalised) {
  TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  ManualClock clock;
  CallSessionState state;
  CallLog log{clock, nullptr};
  CallQuicPermission permission{CallQuicPermission::Facts{}};
  CallTransportContext context{state, log, clock, permission};
  // The context's callbacks are left unset here, which is enough for loading the policy;
  // negotiating with a peer would need those of the fixture.
  CallTransportNegotiator negotiator(context);
  struct Case {
    Json direct, group, triggers;
    int directMs, groupMs;
    QStringList deferred;
  };
  const QStringList defaults{QStringLiteral("participants_list"), QStringLiteral("allowed_participants_refresh")};
  // In the second row 45000 is cut to 30000, and the group default of 5000 is then raised to the
  // same 30000. "4000" is read as a number and "x" falls back to the default. "[]" and a JSON
  // object give the default triggers, while the comma list is lowercased, trimmed and loses its
  // blank entry.
  const std::vector<Case> cases{
      {Json(500), Json(), Json(), 1000, 5000, defaults},
      {Json(45000), Json(), Json(), 30000, 30000, defaults},
      {Json(3000), Json(2000), Json("[]"), 3000, 3000, defaults},
      {Json("4000"), Json("x"), Json("{\"a\":1}"), 4000, 5000, defaults},
      {Json(),
       Json(),
       Json("User_Joined, ,Invite_Participants"),
       3000,
       5000,
       {QStringLiteral("user_joined"), QStringLiteral("invite_participants")}},
  };
  const QString directKey = QStringLiteral("calls_quic_capability_probe_timeout_ms");
  const QString groupKey = QStringLiteral("calls_quic_capability_probe_timeout_group_ms");
  const QString triggerKey = QStringLiteral("calls_quic_capability_probe_defer_triggers");
  for (const Case& c : cases) {
    // Without this a null in the row would not mean an unset key, since the value of the row
    // before would still be stored.
    prefs->clear();
    // Stores integers and strings under their own type and writes nothing for null, so the loader
    // meets both kinds as well as an absent key.
    const auto put = [&](const QString& key, const Json& value) {
      if (value.is_number_integer()) prefs->setInt(key, value.get<int64_t>());
      if (value.is_string()) prefs->setString(key, QString::fromStdString(value.get<std::string>()));
    };
    put(directKey, c.direct);
    put(groupKey, c.group);
    put(triggerKey, c.triggers);
    negotiator.loadQuicCapabilityProbePolicyPrefs(*prefs);
    EXPECT_EQ(negotiator.directProbeTimeout().count(), c.directMs);
    EXPECT_EQ(negotiator.groupProbeTimeout().count(), c.groupMs);
    EXPECT_EQ(negotiator.deferTriggers(), c.deferred);
  }
}

// Follows the whole exchange: own capabilities go out, the peer's matching ones commit QUIC and
// send one selection, and the peer's own selection brings no further message.
TEST_F(CallTransportNegotiatorTest, BothSidesCapableCommitQuicAndSayItOnce) {
  joined(kPeer);
  prepare(kPeer, QStringLiteral("user_joined"));
  const auto caps = sentTo(kPeer, "transport-capabilities");
  ASSERT_EQ(caps.size(), 1u);
  QStringList keys;
  for (const auto& [key, value] : caps[0].items()) keys << QString::fromStdString(key);
  // QStringList compares in order, so this pins the order of the keys in the message as well as
  // their names.
  EXPECT_EQ(keys,
            (QStringList{"type", "quic_capable", "supports_session_transport_sync", "supportsSessionTransportSync",
                         "pfs_bundle_v2", "quic_version", "media", "preferred_transport", "platform", "reason"}));
  EXPECT_EQ(caps[0]["quic_capable"], true);
  EXPECT_EQ(caps[0]["media"], "quic_datagram");
  EXPECT_EQ(caps[0]["platform"], "macos");
  EXPECT_EQ(caps[0]["reason"], "user_joined");
  EXPECT_EQ(clock.activeTimerCount(), 1) << "the 3 s probe";

  negotiator().handlePeerTransportCapabilities(kPeer, capabilities(true));
  // The peer states the same choice that was just committed here, so it is recorded in
  // remoteSelections and not answered.
  negotiator().handlePeerTransportSelected(kPeer,
                                           Json{{"selected_transport", "quic"}, {"reason", "capabilities_match"}});
  settle();
  EXPECT_TRUE(peers().negotiated.count(kPeer));
  EXPECT_EQ(sentTo(kPeer, "transport-capabilities").size(), 1u) << "no reply to an answer";
  const auto selected = sentTo(kPeer, "transport-selected");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]["selected_transport"], "quic");
  EXPECT_EQ(selected[0]["reason"], "capabilities_match");
  EXPECT_EQ(peers().remoteSelections[kPeer], QStringLiteral("quic"));
  // The commit must cancel the probe, or its timeout would later move a negotiated peer to WebRTC.
  EXPECT_FALSE(peers().probeTimers.count(kPeer));
  EXPECT_EQ(webRtcPrepared[kPeer], 0);
  // The same value is not sent again unless forced.
  negotiator().sendTransportSelectedToPeer(kPeer, QStringLiteral("again"), QStringLiteral("quic"));
  EXPECT_EQ(sentTo(kPeer, "transport-selected").size(), 1u);
  negotiator().sendTransportSelectedToPeer(kPeer, QStringLiteral("again"), QStringLiteral("quic"), true);
  EXPECT_EQ(sentTo(kPeer, "transport-selected").size(), 2u);
}

// Video rules QUIC out on this side. Preparing the peer goes straight to WebRTC, and only the
// peer's own capabilities draw a reply, which denies QUIC and is followed by the webrtc selection.
TEST_F(CallTransportNegotiatorTest, AVideoCallAnswersCapabilitiesWithWebRtcAndPinsThePeer) {
  state.withVideo = true;
  joined(kPeer);
  prepare(kPeer, QStringLiteral("user_joined"));
  EXPECT_TRUE(sent.empty()) << "no capabilities of its own";
  EXPECT_EQ(webRtcPrepared[kPeer], 1);
  negotiator().handlePeerTransportCapabilities(kPeer, capabilities(true));
  settle();
  const auto caps = sentTo(kPeer, "transport-capabilities");
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0]["quic_capable"], false);
  EXPECT_EQ(caps[0]["media"], "webrtc");
  EXPECT_EQ(caps[0]["preferred_transport"], "webrtc");
  EXPECT_EQ(caps[0]["reason"], "capabilities_reply");
  const auto selected = sentTo(kPeer, "transport-selected");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]["selected_transport"], "webrtc");
  EXPECT_EQ(selected[0]["reason"], "local_quic_disabled");
  // A pinned peer stays on WebRTC even when QUIC signaling is restored later.
  EXPECT_TRUE(peers().pinned.count(kPeer));
}

// The probe runs for the 3000 ms direct default, so the peer is still pending at 2999 ms and in
// fallback one millisecond later.
TEST_F(CallTransportNegotiatorTest, ASilentPeerFallsBackAtTheProbeTimeoutAndALateAnswerIsLocked) {
  joined(kPeer);
  // Makes the local side the offerer for this peer, which is why the fallback is expected to send
  // an offer.
  offerer.insert(kPeer);
  prepare(kPeer, QStringLiteral("user_joined"));
  clock.advance(2999ms);
  settle();
  EXPECT_TRUE(peers().pending.count(kPeer));
  clock.advance(1ms);
  settle();
  EXPECT_TRUE(peers().fallback.count(kPeer));
  // Silence is not a choice for WebRTC, so the peer is not pinned and may be negotiated again
  // after QUIC signaling returns.
  EXPECT_FALSE(peers().pinned.count(kPeer));
  ASSERT_EQ(sentTo(kPeer, "transport-selected").size(), 1u);
  // The reason is built from the trigger given to prepare: "probe_timeout_" followed by
  // "user_joined".
  EXPECT_EQ(sentTo(kPeer, "transport-selected")[0]["reason"], "probe_timeout_user_joined");
  EXPECT_EQ(offers, (std::vector<int64_t>{kPeer}));
  EXPECT_EQ(log.linesWith(
                QStringLiteral("⏱️ QUIC capability timeout for 20 (3s, trigger=user_joined) → fallback WebRTC")),
            1);

  // Its late capabilities meet the fallback: a second fallback writes no line and sends nothing.
  const int lines = log.linesWith(QStringLiteral("↘️ Transport fallback"));
  negotiator().handlePeerTransportCapabilities(kPeer, capabilities(true));
  settle();
  EXPECT_EQ(log.linesWith(QStringLiteral("↘️ Transport fallback")), lines);
  EXPECT_EQ(sentTo(kPeer, "transport-selected").size(), 1u);
  EXPECT_EQ(offers.size(), 1u);
  EXPECT_FALSE(peers().negotiated.count(kPeer));
}

// The peer has already decided, so no selection is sent back, and its explicit choice pins it,
// unlike a probe timeout.
TEST_F(CallTransportNegotiatorTest, ARemoteWebRtcChoiceFallsBackSilentlyAndReconnectingOffersNothing) {
  joined(kPeer);
  offerer.insert(kPeer);
  prepare(kPeer, QStringLiteral("user_joined"));
  state.phase = CallPhase::reconnecting;
  // The selection is also found inside "payload" and under the camelCase key.
  negotiator().handlePeerTransportSelected(kPeer, Json{{"payload", {{"selectedTransport", "webrtc"}}}});
  settle();
  EXPECT_TRUE(peers().fallback.count(kPeer));
  EXPECT_TRUE(peers().pinned.count(kPeer));
  EXPECT_TRUE(sentTo(kPeer, "transport-selected").empty());
  // While the call is reconnecting the fallback still ensures the peer connection but makes no
  // offer, although this side is the offerer.
  EXPECT_EQ(connectionsEnsured[kPeer], 1);
  EXPECT_TRUE(offers.empty());
  EXPECT_EQ(peers().remoteSelections[kPeer], QStringLiteral("webrtc"));
}

TEST_F(CallTransportNegotiatorTest, APeerOfAnotherOwnerHostIsNotEligible) {
  joined(kPeer);
  // Entered directly to skip the handshake, so that only the host comparison and the membership
  // decide the results below.
  peers().negotiated.insert(kPeer);
  state.ownerHost = QStringLiteral("a.example");
  // The blanks are trimmed before the comparison with ownerHost, so the two count as the same
  // host.
  routingHost = QStringLiteral(" a.example ");
  EXPECT_TRUE(negotiator().isPeerEligibleForQuicMediaStart(kPeer));
  routingHost = QStringLiteral("b.example");
  EXPECT_FALSE(negotiator().isPeerEligibleForQuicMediaStart(kPeer));
  // An unknown routing host does not exclude the peer; only a known one that differs does.
  routingHost.reset();
  EXPECT_TRUE(negotiator().isPeerEligibleForQuicMediaStart(kPeer));
  state.allowedParticipantIds.clear();
  state.participants.clear();
  EXPECT_FALSE(negotiator().isPeerEligibleForQuicMediaStart(kPeer));
}

// While the promotion is pending, peers without a decision must not start WebRTC, since they are
// expected to move to QUIC.
TEST_F(CallTransportNegotiatorTest, WithAGroupPromotionPendingTheGateSkipsEveryPeerNotInFallback) {
  state.isGroupCall = true;
  transport->permission().setSwitches({false, false, false, false});
  transport->promotion().markGroupQuicPromotionPending(QStringLiteral("promote_direct_to_group"));
  EXPECT_TRUE(negotiator().shouldSkipWebRTCForQuicMedia(21));
  // With no peer named, the gate answers for the call as a whole and also skips.
  EXPECT_TRUE(negotiator().shouldSkipWebRTCForQuicMedia(std::nullopt));
  // Fallback and pinning each open the gate alone: 22 is only in fallback and 23 only pinned.
  peers().fallback.insert(22);
  peers().pinned.insert(23);
  EXPECT_FALSE(negotiator().shouldSkipWebRTCForQuicMedia(22));
  EXPECT_FALSE(negotiator().shouldSkipWebRTCForQuicMedia(23));
  // The pending promotion holds WebRTC back only while signaling is QUIC; for the same peer 21 the
  // answer turns from true to false.
  quicSignaling = false;
  EXPECT_FALSE(negotiator().shouldSkipWebRTCForQuicMedia(21));
}

// Covers the case where the peers agree on QUIC but the connection does not become ready. The
// fixture's media clone is an empty handle, so the start is deferred and a bootstrap timer of 4000
// ms guards the wait.
TEST_F(CallTransportNegotiatorTest, AQuicConnectionThatNeverComesMovesTheNegotiatedPeerToWebRtcAtFourSeconds) {
  joined(kPeer);
  offerer.insert(kPeer);
  prepare(kPeer, QStringLiteral("user_joined"));
  negotiator().handlePeerTransportCapabilities(kPeer, capabilities(true));
  settle();
  ASSERT_TRUE(peers().negotiated.count(kPeer));
  EXPECT_EQ(
      log.linesWith(QStringLiteral("⚠️ QUIC media: connection not ready (accept_early_ws race) — deferring")), 1);
  // Without this timer the deferred peer would stay negotiated with no media on either transport.
  EXPECT_TRUE(peers().bootstrapTimers.count(kPeer));
  clock.advance(3999ms);
  settle();
  EXPECT_TRUE(peers().negotiated.count(kPeer));
  clock.advance(1ms);
  settle();
  EXPECT_TRUE(peers().fallback.count(kPeer));
  // Reads the last selection because an earlier one, for quic, went out when the capabilities
  // matched.
  EXPECT_EQ(sentTo(kPeer, "transport-selected").back()["reason"], "quic_media_bootstrap_timeout");
  EXPECT_EQ(offers, (std::vector<int64_t>{kPeer}));
  EXPECT_EQ(log.linesWith(QStringLiteral("⏱️ QUIC media bootstrap timeout for 20 (4s, "
                                         "reason=quic_negotiated_capabilities_match) → WebRTC safety")),
            1);
}

// Both a negotiated and a still pending peer must move, since neither can get QUIC media from a
// channel that is not QUIC.
TEST_F(CallTransportNegotiatorTest, AStartOffTheQuicChannelMovesEveryQuicPeerToWebRtc) {
  joined(kPeer);
  joined(21);
  peers().negotiated.insert(kPeer);
  peers().pending.insert(21);
  // Signaling as reported by quicSignaling stays QUIC; only the clone for the media yields
  // nullopt, which makes this start fail at the channel check.
  mediaOnQuicChannel = false;
  runTask(transport->pipeline().ensureQuicMediaPipelineReady(QStringLiteral("accept_invite_ready")));
  settle();
  EXPECT_EQ(peers().fallback, (std::set<int64_t>{kPeer, 21}));
  for (int64_t peer : {kPeer, int64_t(21)}) {
    ASSERT_EQ(sentTo(peer, "transport-selected").size(), 1u);
    EXPECT_EQ(sentTo(peer, "transport-selected")[0]["reason"], "signaling_not_quic");
  }
  EXPECT_EQ(log.linesWith(QStringLiteral("⚠️ QUIC media: signaling service is not QUIC")), 1);
  // The start is given up and not deferred, so no bootstrap timer may be left to cause a second
  // fallback.
  EXPECT_TRUE(peers().bootstrapTimers.empty());
}

// The three peers start in fallback and differ in one point: 21 has nothing more, 22 is pinned to
// WebRTC and 23 already has a remote WebRTC stream.
TEST_F(CallTransportNegotiatorTest, QuicSignalingBackRenegotiatesOnlyUnpinnedPeersWithoutWebRtcMedia) {
  for (int64_t peer : {21, 22, 23}) {
    joined(peer);
    peers().fallback.insert(peer);
  }
  peers().pinned.insert(22);
  remoteStreams.insert(23);
  negotiator().restartQuicNegotiationAfterSignalingRestore(QStringLiteral("return_probe"));
  // Moving 22 would go against its pin, and moving 23 would disturb media that is already
  // arriving.
  EXPECT_EQ(peers().fallback, (std::set<int64_t>{22, 23}));
  EXPECT_EQ(peers().pending, (std::set<int64_t>{21}));
  // The quic selection takes back the earlier webrtc choice. The capabilities go out as well, with
  // a reason made of "quic_signaling_restored_" and the argument "return_probe".
  ASSERT_EQ(sentTo(21, "transport-selected").size(), 1u);
  EXPECT_EQ(sentTo(21, "transport-selected")[0]["selected_transport"], "quic");
  EXPECT_EQ(sentTo(21, "transport-capabilities")[0]["reason"], "quic_signaling_restored_return_probe");
  EXPECT_TRUE(sentTo(22, "transport-capabilities").empty());
  EXPECT_TRUE(sentTo(23, "transport-capabilities").empty());
}

}  // namespace
