// The call's side of its peer connections over real webrtcbin peers in one process: offers once
// per peer, one answer per offer however offers crowd in, answers out of turn, peers on QUIC
// media, hand-over epochs on candidates, and an announced fingerprint that does not match.
#include "calls/webrtc_session/call_peer_connections.h"

#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "services/call_events/call_invite.h"
#include "support/event_loop.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// One side of a pair: user 1 hosts the call and offers, user 2 answers.
struct Side {
  // Builds one end of the call: media services first, then hooks that stand in for the rest of the
  // call, then the peer connections that use both. The sides are not wired together: what one
  // sends stays in its `sent` until a test hands it to the other. The hooks keep `this`, so a side
  // must stay where it was built.
  explicit Side(int64_t self, int pitch)
      : id(self),
        webrtc(CallMediaSources{QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1").arg(pitch),
                                QStringLiteral("videotestsrc is-live=true"), QStringLiteral("fakesink sync=false")},
               Clock::system(), tamrix::remoteLogger()),
        registry(participants, joined, {}),
        tracks(registry, joined, Clock::system(), {}) {
    // The hooks read the side's fields at each call, so a test can change `phase`, `strict` or
    // `quicPeer` after construction and the next step sees it.
    CallPeerConnections::Hooks h;
    h.hasActiveCall = [] { return true; };
    h.currentUserId = [this] { return std::optional<int64_t>(id); };
    h.phase = [this] { return phase; };
    // Both sides apply the same rule, id 1 is the host, so Anna gets true and Boris false without
    // further set-up.
    h.isHost = [this] { return id == 1; };
    h.hostUserId = [] { return std::optional<int64_t>(1); };
    h.withVideo = [] { return false; };
    h.strictE2ee = [this] { return strict; };
    h.shouldSkipWebRtcForQuicMedia = [this](int64_t) { return quicPeer; };
    // Records the message during the call itself and returns a task that is already finished. The
    // inner lambda captures nothing, so its coroutine frame holds no reference that could outlive
    // the closure.
    h.sendSignaling = [this](Json message, int64_t peer) -> QCoro::Task<void> {
      sent.push_back({message, peer});
      return []() -> QCoro::Task<void> { co_return; }();
    };
    h.ensureLocalStream = [this](QString) {
      webrtc.createLocalStream(true, false);
      return []() -> QCoro::Task<void> { co_return; }();
    };
    h.raiseFingerprintMismatch = [this](int64_t) { ++mismatches; };
    h.endCallFailed = [this] {
      ++endedFailed;
      return []() -> QCoro::Task<void> { co_return; }();
    };
    h.log = [this](const QString& line) { lines << line; };
    peers = std::make_unique<CallPeerConnections>(webrtc, tracks, Clock::system(), std::move(h));
    peers->initServices();
    // With no ICE servers the peers gather only this machine's own addresses, so the tests need no
    // STUN or TURN server.
    peers->setPeerConnectionConfig(Json{{"iceServers", Json::array()}, {"sdpSemantics", "unified-plan"}});
  }
  // Runs before any member is destroyed, so the media is shut down while the objects around it
  // still exist.
  ~Side() { webrtc.dispose(); }

  // Returns copies in sending order, whichever peer they went to. A message without a "type" reads
  // as an empty string and is passed over instead of throwing.
  std::vector<Json> sentOf(const char* type) const {
    std::vector<Json> found;
    for (const auto& [message, peer] : sent)
      if (message.value("type", std::string()) == type) found.push_back(message);
    return found;
  }
  // Counts lines that contain `part`, not occurrences, so tests can match the fixed start of a
  // line that ends in variable text.
  int logged(const QString& part) const { return int(lines.filter(part).size()); }

  int64_t id;
  CallPhase phase = CallPhase::connecting;
  bool strict = false;
  bool quicPeer = false;
  WebRTCService webrtc;
  std::map<int64_t, Json> participants;
  std::set<int64_t> joined;
  CallParticipantRegistry registry;
  CallRemoteTracks tracks;
  std::unique_ptr<CallPeerConnections> peers;
  // Each message with the user id it was addressed to, oldest first.
  std::vector<std::pair<Json, int64_t>> sent;
  QStringList lines;
  int mismatches = 0;
  int endedFailed = 0;
};

class CallPeerConnectionsTest : public ::testing::Test {
protected:
  // Anna's offer to Boris, as signaling would carry it.
  Json annasOffer() {
    // Returns null if nothing was sent, which callers check with `is_object`. A second call in the
    // same test sends no new plain offer, so `back()` would then return the first one again.
    runTask(anna.peers->createAndSendOfferToPeer(2), 20s);
    const auto offers = anna.sentOf("offer");
    return offers.empty() ? Json() : offers.back();
  }

  Side anna{1, 440};
  Side boris{2, 660};
};

TEST_F(CallPeerConnectionsTest, AnInitialOfferGoesOncePerPeerAndAnOfferWithExtraOnlyNotWhileOneIsInFlight) {
  // The second plain call must add nothing: one offer is sent and one line tells of the skipped
  // duplicate.
  runTask(anna.peers->createAndSendOfferToPeer(2), 20s);
  runTask(anna.peers->createAndSendOfferToPeer(2), 20s);
  ASSERT_EQ(anna.sentOf("offer").size(), 1u);
  EXPECT_EQ(anna.logged(QStringLiteral("🧯 Offer[2]: пропускаем дубль initial-offer (уже отправлен)")), 1);
  const Json offer = anna.sentOf("offer").front();
  EXPECT_TRUE(offer.contains("certificate_fingerprint") && offer["certificate_fingerprint"].is_string());
  EXPECT_FALSE(offer.contains("handover_epoch"));

  // A QCoro task starts running when it is called, so both calls are made before either is
  // awaited; the second then meets the first still in flight. Awaiting the first one earlier would
  // remove the overlap. One of the two gets through, which takes the total from 1 to 2.
  auto first = anna.peers->createAndSendOfferToPeer(2, Json{{"videoAdded", true}});
  auto second = anna.peers->createAndSendOfferToPeer(2, Json{{"videoAdded", true}});
  runTask(std::move(first), 20s);
  runTask(std::move(second), 20s);
  EXPECT_EQ(anna.sentOf("offer").size(), 2u);
  EXPECT_EQ(anna.logged(QStringLiteral("🧯 Offer[2]: уже создаётся/отправляется, пропускаем")), 1);
}

TEST_F(CallPeerConnectionsTest, TwoOffersBackToBackGetOneAnswer) {
  const Json offer = annasOffer();
  ASSERT_TRUE(offer.is_object());
  // Both handlers are started before either is awaited, so the duplicate arrives while the first
  // offer is still being worked on.
  auto first = boris.peers->handleOffer(offer, 1);
  auto second = boris.peers->handleOffer(offer, 1);
  runTask(std::move(first), 20s);
  runTask(std::move(second), 20s);
  ASSERT_EQ(boris.sentOf("answer").size(), 1u);
  EXPECT_EQ(boris.logged(QStringLiteral("🧯 Anti-glare: duplicate offer ignored")), 1);
  // The answer reaches Anna in her own offer's turn; a repeat finds her stable and is dropped.
  const Json answer = boris.sentOf("answer").front();
  runTask(anna.peers->handleAnswer(answer, 2), 20s);
  // A missing signaling state becomes an empty string and fails the check, where reading an empty
  // optional would be undefined.
  EXPECT_TRUE(anna.webrtc.getSignalingStateForPeer(2).value_or(QString()).contains(QLatin1String("Stable")));
  runTask(anna.peers->handleAnswer(answer, 2), 20s);
  EXPECT_EQ(anna.logged(QStringLiteral("⚠️ answer игнорируем: неожиданный signaling=")), 1);
}

TEST_F(CallPeerConnectionsTest, TheOffererDropsAPlainOfferOfItsPeer) {
  const Json offer = annasOffer();
  Side& host = anna;
  // Anna gets her own offer back as if user 2 had sent it. That gives a genuine description
  // without making Boris offer, and as the host with an offer outstanding she must not answer it.
  runTask(host.peers->handleOffer(offer, 2), 20s);
  EXPECT_EQ(host.logged(QStringLiteral("🧯 Anti-glare: offer от 2")), 1);
  EXPECT_TRUE(host.sentOf("answer").empty());
}

TEST_F(CallPeerConnectionsTest, APeerOnQuicMediaChangesNothing) {
  const Json offer = annasOffer();
  // Set after Anna's offer exists and only on Boris, so a normal WebRTC offer reaches a side that
  // treats the peer as being on QUIC.
  boris.quicPeer = true;
  runTask(boris.peers->handleOffer(offer, 1), 5s);
  runTask(boris.peers->handleAnswer(Json{{"sdp", "v=0"}}, 1), 5s);
  runTask(boris.peers->handleIceCandidate(
              Json{{"candidate", Json{{"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}, {"sdpMid", "0"}}}}, 1),
          5s);
  // Not even an idle connection may be left behind: the messages have to be dropped before one is
  // created.
  EXPECT_FALSE(boris.webrtc.hasPeerConnectionForPeer(1));
  EXPECT_TRUE(boris.sent.empty());
  EXPECT_EQ(boris.logged(QStringLiteral("📡 offer: ignored (QUIC media mode)")), 1);
  EXPECT_EQ(boris.logged(QStringLiteral("📡 answer: ignored (QUIC media mode)")), 1);
}

TEST_F(CallPeerConnectionsTest, ACandidateCarriesTheHandoverEpochOnlyWhileReconnecting) {
  // Epoch 3 stays set for both cases, so only the phase decides whether the candidate carries it.
  // A null expected epoch means the field must be absent.
  anna.peers->setLocalHandoverEpoch(2, 3);
  const WebRtcIceCandidate candidate{QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host"), QStringLiteral("0"), 0};
  struct Case {
    CallPhase phase;
    Json epoch;
  } cases[] = {{CallPhase::reconnecting, 3}, {CallPhase::connected, Json()}};
  for (const Case& c : cases) {
    // Emptied for each case so that `front()` is this case's message and not the previous one's.
    anna.sent.clear();
    anna.phase = c.phase;
    anna.peers->onLocalIceCandidate(2, candidate);
    // The candidate is reported without a task to await, so the test runs the event loop until the
    // message appears.
    ASSERT_TRUE(waitUntil([&] { return !anna.sent.empty(); }));
    const Json& message = anna.sent.front().first;
    // `contains` comes first because reading a missing key from a const Json object with `[]` is
    // not allowed.
    EXPECT_EQ(message.contains("handover_epoch") ? message["handover_epoch"] : Json(), c.epoch) << callPhaseName(c.phase).toStdString();
    EXPECT_EQ(message["candidate"]["candidate"], toStd(candidate.candidate));
  }
}

TEST_F(CallPeerConnectionsTest, AStaleOfferOfAnOlderNetworkPathIsDropped) {
  Json offer = annasOffer();
  offer["handover_epoch"] = 5;
  // This candidate alone tells Boris that user 1 has reached epoch 5, before any offer was
  // handled. The offer below carries 3, and 3 is older than 5, so it is dropped.
  boris.peers->handleIceCandidate(Json{{"candidate", Json{{"candidate", "x"}, {"sdpMid", "0"}}}, {"handover_epoch", 5}}, 1);
  offer["handover_epoch"] = 3;
  runTask(boris.peers->handleOffer(offer, 1), 5s);
  EXPECT_EQ(boris.logged(QStringLiteral("🧹 stale offer ignored from 1")), 1);
  EXPECT_TRUE(boris.sentOf("answer").empty());
}

// The certificate a description carries must be the one its sender announced: otherwise the
// description is never applied, and under strict encryption the call ends.
TEST_F(CallPeerConnectionsTest, AnAnnouncedFingerprintThatDoesNotMatchCutsThePeerOff) {
  // Each pass builds its own pair, so the counters start at zero and no earlier offer or mismatch
  // affects the second pass.
  for (bool strict : {false, true}) {
    Side a{1, 440};
    Side b{2, 660};
    b.strict = strict;
    runTask(a.peers->createAndSendOfferToPeer(2), 20s);
    // `at` throws if no offer was sent, so the test fails here instead of reading past the end.
    Json offer = a.sentOf("offer").at(0);
    // Only the announced value is replaced; the SDP keeps the fingerprint of the real certificate.
    // The replacement has the 32 bytes of a SHA-256 digest, so it differs in value and not in
    // form.
    offer["certificate_fingerprint"] =
        "sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    runTask(b.peers->handleOffer(offer, 1), 20s);
    EXPECT_TRUE(b.sentOf("answer").empty()) << strict;
    EXPECT_FALSE(b.webrtc.hasPeerConnectionForPeer(1)) << strict;
    EXPECT_EQ(b.mismatches, 1) << strict;
    EXPECT_EQ(b.logged(QStringLiteral("🚨 ВНИМАНИЕ: Несовпадение certificate fingerprint!")), 1) << strict;
    EXPECT_EQ(b.endedFailed, strict ? 1 : 0);
  }
}

TEST_F(CallPeerConnectionsTest, ConfigurationFollowsThePolicyProfileAndTheRelayHint) {
  const Json servers = Json::array({Json{{"urls", "stun:s.example:3478"}}});
  // Without a profile or relay hint the pool is 2 and no transport policy is set. "good" raises
  // the pool to 4, "critical" lowers it to 1, and the hint restricts ICE to relay candidates.
  const Json plain = anna.peers->buildPeerConnectionConfiguration(servers, false);
  EXPECT_EQ(plain["iceCandidatePoolSize"], 2);
  EXPECT_FALSE(plain.contains("iceTransportPolicy"));
  EXPECT_EQ(plain["sdpSemantics"], "unified-plan");
  EXPECT_EQ(anna.peers->buildPeerConnectionConfiguration(servers, false, false, QStringLiteral("good"))["iceCandidatePoolSize"], 4);
  EXPECT_EQ(anna.peers->buildPeerConnectionConfiguration(servers, false, false, QStringLiteral("critical"))["iceCandidatePoolSize"], 1);
  EXPECT_EQ(anna.peers->buildPeerConnectionConfiguration(servers, true)["iceTransportPolicy"], "relay");
  EXPECT_EQ(anna.logged(QStringLiteral("🧊 ICE policy: relay (cross_dc_routing_hint)")), 1);
  // An unknown peer gives an empty state and not an error; a null and an empty QString compare
  // equal here.
  EXPECT_EQ(anna.peers->getPeerIceState(99), QString());
}

// While an invite rings, the TURN credentials are fetched once for it; they are kept only while
// that invite still rings.
TEST_F(CallPeerConnectionsTest, APreWarmKeepsTheCredentialsOfTheInviteThatStillRings) {
  int fetches = 0;
  // Captured by reference in the lambdas below, so assigning it later changes which call they
  // report as ringing.
  std::optional<QString> ringing = QStringLiteral("c1");
  std::function<QCoro::Task<Json>(int64_t)> credentials = [&fetches](int64_t) -> QCoro::Task<Json> {
    // Counted when the credentials are asked for, whether or not the result is kept afterwards.
    ++fetches;
    return []() -> QCoro::Task<Json> {
      Json entry{{"urls", Json::array({"turn:t.example:3478"})}, {"username", "u"}, {"credential", "c"}};
      co_return entry;
    }();
  };
  CallInvite invite;
  invite.callId = QStringLiteral("c1");
  invite.chatId = 4;
  runTask(anna.peers->preWarmIceGathering(invite, credentials, [&ringing] { return ringing; }));
  ASSERT_TRUE(anna.peers->prewarmedTurnServer());
  EXPECT_EQ(anna.logged(QStringLiteral("✅ Pre-warmed TURN credentials ready (1 URLs)")), 1);
  runTask(anna.peers->preWarmIceGathering(invite, credentials, [&ringing] { return ringing; }));
  EXPECT_EQ(fetches, 1) << "the same call is not warmed twice";

  // Without this the repeat guard seen above would return early for "c1" and the fetch below would
  // not happen.
  anna.peers->clearPreWarmedData();
  ringing = QStringLiteral("c2");
  // The invite is still "c1" while "c2" rings. The credentials are fetched, taking the count from
  // 1 to 2, and then discarded.
  runTask(anna.peers->preWarmIceGathering(invite, credentials, [&ringing] { return ringing; }));
  EXPECT_EQ(fetches, 2);
  EXPECT_FALSE(anna.peers->prewarmedTurnServer()) << "an invite that no longer rings keeps nothing";
}

}  // namespace
