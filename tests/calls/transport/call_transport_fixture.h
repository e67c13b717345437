/*
 * Runs a real CallTransport whose surroundings are callbacks into the fixture, so tests steer it
 * through plain members and read back what it did. SetUp fills the callbacks for the permission
 * facts, the context and the media pipeline; they read the fixture's fields when called, so a flag
 * changed after SetUp takes effect on the next call. Messages, offers and prepared connections
 * collect in containers that the helpers filter. Work queued on the Qt event loop is done only
 * after settle(), and time moves only when a test advances the clock.
 */
#pragma once

#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_state.h"
#include "calls/transport/call_transport.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/quic/quic_connection_handle.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix::testing {

// One call's transport side over a call state and log of its own, on the test clock: what it
// sends is recorded with its target, the WebRTC side is a set of flags and counters, and the
// signaling channel is the QUIC one, connected, unless a test says otherwise.
class CallTransportFixture : public ::testing::Test {
protected:
  struct Sent {
    Json message;
    // Empty for a message that names no peer, as the session transport replies do.
    std::optional<int64_t> target;
  };

  void SetUp() override {
    state.callId = QStringLiteral("call-7");
    state.phase = CallPhase::connecting;
    state.isHost = true;
    state.hostUserId = kSelf;
    CallQuicPermission::Facts facts;
    facts.withVideo = [this] { return state.withVideo; };
    facts.isGroupCall = [this] { return state.isGroupCall; };
    facts.hasVpnInPath = [this] { return vpn; };
    facts.quicSignalingConnected = [this] { return quicSignaling; };
    facts.callIdForLogs = [this] { return state.effectiveCallIdForLogs(); };
    facts.phaseName = [this] { return callPhaseName(state.phase); };
    // Reads transport when it runs, and that pointer is set only after the CallTransport
    // constructor has returned, so this callback must not fire during construction.
    facts.emitTransportState = [this](QString tag, Json fields) {
      transport->negotiator().emitCallTransportState(tag, fields);
    };
    // A function rather than a finished object, because the context needs a CallQuicPermission
    // that is passed in only when CallTransport calls it.
    auto context = [this](CallQuicPermission& permission) {
      CallTransportContext c{state, log, clock, permission};
      c.disposed = [] { return false; };
      c.currentUserId = [] { return std::optional<int64_t>(kSelf); };
      c.hasActiveCall = [this] { return activeCall; };
      c.routingSessionHost = [this] { return routingHost; };
      c.hasRemoteStream = [this](int64_t peer) { return remoteStreams.count(peer) > 0; };
      c.send = [this](Json message, std::optional<int64_t> target) { sent.push_back({std::move(message), target}); };
      c.signalingIsQuic = [this] { return quicSignaling; };
      // There is no co_await inside, so the count is already up when the call returns. The next
      // two coroutines work the same way.
      c.prepareWebRtc = [this](int64_t peer, QString) -> QCoro::Task<void> {
        ++webRtcPrepared[peer];
        co_return;
      };
      c.ensurePeerConnection = [this](int64_t peer) -> QCoro::Task<void> {
        ++connectionsEnsured[peer];
        co_return;
      };
      c.createAndSendOffer = [this](int64_t peer) -> QCoro::Task<void> {
        offers.push_back(peer);
        co_return;
      };
      c.isOfferer = [this](int64_t peer) { return offerer.count(peer) > 0; };
      c.initialOfferSent = [this](int64_t peer) { return initialOffers.count(peer) > 0; };
      c.forgetInitialOffer = [this](int64_t peer) { initialOffers.erase(peer); };
      c.offerInFlight = [this](int64_t peer) { return offerInFlight.count(peer) > 0; };
      c.iceRestartInFlight = [this](int64_t peer) { return iceRestarting.count(peer) > 0; };
      c.signalingState = [this](int64_t peer) -> std::optional<QString> {
        const auto it = signalingStates.find(peer);
        if (it == signalingStates.end()) return std::nullopt;
        return it->second;
      };
      c.webRtcPeers = [this] { return webRtcPeers; };
      return c;
    };
    CallQuicMediaPipeline::Media media;
    media.forceReconnectSignaling = [this](QString reason) { reconnects.push_back(reason); };
    // The two results lead to different paths: nullopt says the channel is not QUIC, which sends
    // the QUIC peers to WebRTC, while an empty handle says the channel is QUIC but not ready,
    // which defers the media start.
    media.cloneConnection = [this]() -> std::optional<QuicConnectionHandle> {
      if (!quicSignaling || !mediaOnQuicChannel) return std::nullopt;
      return QuicConnectionHandle();  // the QUIC connection is not up
    };
    transport = std::make_unique<CallTransport>(std::move(context), std::move(facts), std::move(media));
  }

  // Handling one event can queue another, so several rounds are run; a chain that needs more than
  // five would be left unfinished.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  CallTransportNegotiator& negotiator() { return transport->negotiator(); }
  CallTransportPeers& peers() { return transport->negotiator().peers(); }
  // The messages of a type sent to a peer.
  std::vector<Json> sentTo(int64_t peer, const std::string& type) const {
    std::vector<Json> out;
    // An empty target compares unequal to any peer id, so untargeted messages are left out here.
    for (const Sent& s : sent)
      if (s.target == peer && s.message.value("type", "") == type) out.push_back(s.message);
    return out;
  }
  std::vector<Json> sentUntargeted(const std::string& type) const {
    std::vector<Json> out;
    for (const Sent& s : sent)
      if (!s.target && s.message.value("type", "") == type) out.push_back(s.message);
    return out;
  }
  int eventsWith(const QString& name, const std::string& key, const std::string& value) const {
    int count = 0;
    // A key that is absent yields null, which differs from the string looked for, so such an event
    // is not counted.
    for (const CallLog::Event& e : log.events())
      if (e.name == name && e.fields.is_object() && e.fields.value(key, Json()) == Json(value)) ++count;
    return count;
  }
  // `peer` is on the call's signaling (its user-joined, or the participants list, came).
  void joined(int64_t peer) {
    // QUIC media eligibility needs more than joinedPeers: a peer taken out of participants and
    // allowedParticipantIds is refused even while it is still in that set.
    state.participants[peer] = Json{{"display_name", "p"}};
    state.allowedParticipantIds.insert(peer);
    state.joinedPeers.insert(peer);
  }

  static constexpr int64_t kSelf = 10;
  // Must stay ahead of log, whose initializer uses it: members are initialised in the order of
  // their declaration.
  ManualClock clock;
  CallSessionState state;
  CallLog log{clock, nullptr};
  bool quicSignaling = true;
  bool mediaOnQuicChannel = true;  // the channel the media clone comes from is the QUIC one
  bool vpn = false;
  bool activeCall = true;
  std::optional<QString> routingHost;
  std::set<int64_t> remoteStreams, offerer, initialOffers, offerInFlight, iceRestarting, webRtcPeers;
  std::map<int64_t, QString> signalingStates;
  std::map<int64_t, int> webRtcPrepared, connectionsEnsured;
  std::vector<int64_t> offers;
  std::vector<QString> reconnects;
  std::vector<Sent> sent;
  // Declared last and so destroyed first, while the members its callbacks reach through the
  // fixture still exist.
  std::unique_ptr<CallTransport> transport;
};

}  // namespace tamrix::testing
