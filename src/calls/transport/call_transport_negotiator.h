#pragma once

#include "calls/transport/call_transport_context.h"
#include "calls/transport/call_transport_peers.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace tamrix {

namespace platform {
class Preferences;
}
class CallGroupQuicPromotion;
class CallQuicMediaPipeline;

// Per remote peer of the current call, whether its media runs over QUIC media or WebRTC. Both
// sides announce what they can in `transport-capabilities` and confirm their choice in
// `transport-selected`; both capable gives QUIC, anything else WebRTC; a peer that stays silent
// past the probe time-out falls back alone. A peer that cannot use QUIC media (refused, timed
// out, media failed) moves to WebRTC with one offer from the offering side; a peer whose WebRTC
// media flows stays there. It also holds the gate the WebRTC side asks before offering or
// answering: whether QUIC media serves the peer.
class CallTransportNegotiator : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDefaultProbeTimeout{3000};
  static constexpr std::chrono::milliseconds kDefaultGroupProbeTimeout{5000};
  static constexpr int kMinProbeTimeoutMs = 1000;
  static constexpr int kMaxProbeTimeoutMs = 30000;

  CallTransportNegotiator(CallTransportContext& context, QObject* parent = nullptr);
  ~CallTransportNegotiator() override;

  void bind(CallQuicMediaPipeline* pipeline, CallGroupQuicPromotion* promotion);
  CallTransportPeers& peers() { return _peers; }
  const CallTransportPeers& peers() const { return _peers; }

  // Entry point when a remote peer becomes known.
  QCoro::Task<void> preparePeerTransportForSignaling(int64_t peer, QString trigger);
  void armQuicCapabilityProbeForPeer(int64_t peer, const QString& trigger, bool resendCapabilities = false);
  void cancelQuicCapabilityTimeout(int64_t peer);
  bool shouldDeferQuicCapabilityTimeout(const QString& trigger) const;
  std::chrono::milliseconds probeTimeoutFor(const QString& trigger) const;

  void sendTransportCapabilitiesToPeer(int64_t peer, const QString& reason);
  void sendTransportSelectedToPeer(int64_t peer, const QString& reason, const QString& selection, bool force = false);
  void handlePeerTransportCapabilities(int64_t peer, const Json& payload);
  void handlePeerTransportSelected(int64_t peer, const Json& payload);
  void markQuicNegotiatedForPeer(int64_t peer, const QString& reason);

  bool isPeerEligibleForQuicMediaStart(int64_t peer) const;
  bool isPeerReadyForQuicMedia(int64_t peer) const;
  std::set<int64_t> eligibleQuicMediaPeers(std::optional<int64_t> peer = std::nullopt) const;
  std::set<int64_t> readyQuicMediaPeers() const;
  bool hasReadyQuicMediaPeer() const { return !readyQuicMediaPeers().empty(); }

  // Fallback to WebRTC.
  void applyWebRtcFallbackForPeer(int64_t peer, const QString& reason, bool notifyPeer = true);
  void maybeStartWebRtcOfferAfterFallback(int64_t peer, const QString& reason);
  QCoro::Task<std::set<int64_t>> migrateQuicPeersToWebRtcForCurrentCall(QString reason);
  static bool shouldPinPeerToWebRtc(const QString& reason);
  bool shouldSkipWebRTCForQuicMedia(std::optional<int64_t> peer = std::nullopt) const;

  // The probe policy from the call preferences.
  void loadQuicCapabilityProbePolicyPrefs(const platform::Preferences& preferences);
  std::chrono::milliseconds directProbeTimeout() const { return _directTimeout; }
  std::chrono::milliseconds groupProbeTimeout() const { return _groupTimeout; }
  const QStringList& deferTriggers() const { return _deferTriggers; }

  // Remote-log events of the negotiation and of the call's transport state.
  void emitQuicNegotiationEvent(const QString& event, const Json& fields, std::optional<int64_t> peer,
                                bool warning = false);
  void emitCallTransportState(const QString& event, const Json& fields, std::optional<int64_t> peer = std::nullopt,
                              bool warning = false);

  // QUIC signaling came back after a fallback to WebSocket: every peer in fallback that is not
  // pinned and has no WebRTC media is negotiated afresh.
  void restartQuicNegotiationAfterSignalingRestore(const QString& reason);

  // The call ended: every set, map and timer goes.
  void resetCall();

  static QString normalizeTransportSelection(const Json& value);
  static bool parseBoolish(const Json& value);
  static bool readQuicCapable(const Json& payload);
  static bool readPfsBundleV2(const Json& payload);
  static int clampQuicCapabilityProbeTimeoutMs(int value);
  static QStringList decodeProbeTriggersFromString(const QString& text);
  static QStringList normalizeQuicCapabilityProbeTriggers(const QStringList& triggers);

private:
  void _scheduleQuicCapabilityTimeout(int64_t peer, const QString& trigger);
  void _onProbeTimeout(int64_t peer, QString trigger, std::chrono::milliseconds timeout);
  bool _negotiationEnabled() const;
  bool _quicMediaActive() const;
  void _launch(std::function<QCoro::Task<void>()> step, const QString& failurePrefix);

  CallTransportContext& _c;
  CallTransportPeers _peers;
  QPointer<CallQuicMediaPipeline> _pipeline;
  QPointer<CallGroupQuicPromotion> _promotion;
  std::chrono::milliseconds _directTimeout = kDefaultProbeTimeout;
  std::chrono::milliseconds _groupTimeout = kDefaultGroupProbeTimeout;
  QStringList _deferTriggers{QStringLiteral("participants_list"), QStringLiteral("allowed_participants_refresh")};
};

}  // namespace tamrix
