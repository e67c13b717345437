#pragma once

#include "calls/models/call_participant.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "core/json.h"
#include "models/contact.h"
#include "services/call_events/call_invite.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class ApiService;
class CallAudioManager;
class CallEncryptionManager;
class CallIceRecovery;
class CallIceServerResolver;
class CallNetworkHandover;
class CallQualityWatch;
class ConnectivityProvider;
class CallParticipantRegistry;
class CallPeerConnections;
class CallService;
class CallStartupAudioProbe;
class Clock;
class QuicMediaService;
class TurnCredentialsService;
class WebRTCService;
struct CallSessionState;

// The WebRTC media path of the call service: the ICE servers of a call, its peer connections
// with their offers, answers and candidates, the participants and their remote tracks, and the
// start-up audio probe that moves the call to connected. It is built once with the service and
// acts on the service's current call; the call's clean-up resets it.
class CallWebRtcPath : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    ApiService& api;
    Clock& clock;
    WebRTCService* webrtc = nullptr;  // none: this build has no WebRTC media
    CallAudioManager* audio = nullptr;
    CallEncryptionManager* encryption = nullptr;
    std::function<QCoro::Task<std::vector<Contact>>()> loadStoredContacts;
    std::function<Json()> currentUserProfile;
    // The QUIC media service of the running call; none while QUIC media does not run.
    std::function<QuicMediaService*()> quicMedia{};
  };

  explicit CallWebRtcPath(Services services, QObject* parent = nullptr);
  ~CallWebRtcPath() override;

  bool available() const { return _s.webrtc != nullptr; }
  CallParticipantRegistry& registry() { return *_registry; }
  CallRemoteTracks& tracks() { return *_tracks; }
  CallPeerConnections* peers() { return _peers.get(); }
  CallStartupAudioProbe* probe() { return _probe.get(); }
  CallIceServerResolver* iceServers() { return _ice.get(); }
  // The recovery of a broken peer, the network hand-over and the in-call watches; none without
  // WebRTC media.
  CallIceRecovery* iceRecovery() { return _iceRecovery.get(); }
  CallNetworkHandover* handover() { return _handover.get(); }
  CallQualityWatch* qualityWatch() { return _quality.get(); }
  // What the peers' events, the dispatcher and the phase watchdog ask of the recovery.
  void scheduleIceRestart(int64_t peer, const QString& trigger);
  QCoro::Task<void> handleConnectionFailedForPeer(int64_t peer, QString trigger);
  bool iceRestartInFlight(int64_t peer) const;
  void cancelPeerRecoveryTimers(int64_t peer);
  void restorePeer(int64_t peer);
  void softReconnectHint(int64_t peer, const QString& reason);
  void triggerNetworkRecovery(const QString& trigger);
  void maybeAutoVoiceRecovery(int64_t peer, const QString& reason);
  void maybeSilentPlayoutRecovery(int64_t peer, const QString& reason);
  // The hand-over follows this provider's network switch and path change.
  void attachConnectivity(ConnectivityProvider* connectivity);
  // The speaking monitor follows a visible call screen.
  void runVoiceActivityMonitor(bool run);

  // The outgoing start and the accept: the ICE servers and the connection configuration of the
  // call, before any peer connection exists.
  QCoro::Task<void> prepareIceConfiguration(bool forceRelay);
  // The dispatcher's negotiation messages and its peer preparation.
  QCoro::Task<void> handleSignaling(QString type, Json payload, std::optional<int64_t> sender);
  QCoro::Task<void> preparePeerTransportForSignaling(int64_t peer, QString reason);
  void preWarmIceGathering(const CallInvite& invite);
  void clearPreWarmedData();
  // The phase reached connected (the probe starts) or left it (the probe stops).
  void syncConnectedProbes(bool connected, const QString& reason);
  bool hasMediaReadyPeerForConnectedPhase();
  void transitionToConnectedPhase(const QString& reason);
  QString peerIceState(int64_t peer) const;
  // Every field of one call goes back to nothing (the call-state reset).
  void clearCallStateCore();
  void cancelIceTimers();

Q_SIGNALS:
  void participantsChanged();
  void remoteTracksChanged();

private:
  void _notify();
  void _log(const QString& line);
  void _remote(const QString& message, const Json& fields, int level);
  void _buildRegistryAndTracks();
  void _buildPeers();
  void _buildProbe();
  // call_webrtc_path_recovery.cpp
  void _buildRecovery();
  void _syncRecoveryWatches(const QString& reason);
  void _clearRecovery();
  std::optional<std::map<QString, int64_t>> _activeQuicMediaCounters() const;

  Services _s;
  std::unique_ptr<TurnCredentialsService> _turn;
  std::unique_ptr<CallIceServerResolver> _ice;
  std::unique_ptr<CallParticipantRegistry> _registry;
  std::unique_ptr<CallRemoteTracks> _tracks;
  std::unique_ptr<CallPeerConnections> _peers;
  std::unique_ptr<CallStartupAudioProbe> _probe;
  std::unique_ptr<CallIceRecovery> _iceRecovery;
  std::unique_ptr<CallNetworkHandover> _handover;
  std::unique_ptr<CallQualityWatch> _quality;
  std::optional<CallPhase> _watchedPhase;
};

}  // namespace tamrix
