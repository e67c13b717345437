#pragma once

#include "calls/webrtc/e2ee_state_manager.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tamrix {

class Clock;
class KeyProvider;
class RemoteLoggerService;
class WebRtcPeerRegistry;
struct WebRtcCallbacks;
struct WebRtcPeer;

// The frame encryption of a call over WebRTC (our own layer on the encoded frames: webrtcbin has
// none): the call's key provider, one cryptor per sent and per received track registered with the
// registry (`E2EEStateManager`), which enables it once its participant's key is there, the
// participants' keys, the rebinding of a received track to another participant and the fallback
// to clear frames for one participant.
class WebRtcFrameEncryption : public QObject {
  Q_OBJECT
public:
  WebRtcFrameEncryption(WebRtcPeerRegistry& peers, Clock& clock, RemoteLoggerService& remote,
                        const WebRtcCallbacks& callbacks, QObject* parent = nullptr);
  ~WebRtcFrameEncryption() override;

  E2EEStateManager& cryptors() { return _cryptors; }
  bool enabled() const { return _enabled; }

  // Every cryptor of the previous call disposed; with `enabled` a key provider for this one.
  void initialize(bool enabled, std::optional<QByteArray> ratchetSalt);
  // A local track joined the peer's connection under `cryptorId`: with frame encryption its sender
  // cryptor, disabled until the own key is there. A track of the call's stream logs the cryptor's
  // states and keeps going clear when the cryptor fails; one added later (`addedLater`) logs no
  // states and throws the failure.
  void addSender(WebRtcPeer& peer, const QString& cryptorId, const QString& ownParticipantId, const QString& trackId,
                 bool video, bool addedLater);
  // A received track was linked under `cryptorId`: found by its track id from now on.
  void bindReceivedTrack(const QString& cryptorId, int peer, const QString& trackId);
  // With frame encryption the received track's cryptor, disabled until its sender's key is there;
  // failures are logged.
  void addReceiver(WebRtcPeer& peer, const QString& trackId, const QString& kind);

  void setSenderKey(const QString& ownParticipantId, const QString& audioKeyBase64,
                    std::optional<QString> videoKeyBase64);
  void setReceiverKey(const QString& participantId, const QString& audioKeyBase64,
                      std::optional<QString> videoKeyBase64);
  void updateParticipantIdForTrack(const QString& trackId, const QString& participantId);
  void disableParticipantEncryption(const QString& participantId);
  // The call's cryptors disposed, its tracks forgotten and its key provider dropped; the flag stays
  // until the next `initialize`.
  void dispose();

private:
  void _setupSenderCryptor(WebRtcPeer& peer, const QString& cryptorId, const QString& ownParticipantId,
                           const QString& trackId, bool video, bool logState);
  void _setupReceiverEncryption(WebRtcPeer& peer, const QString& trackId, const QString& kind);

  WebRtcPeerRegistry& _peers;
  RemoteLoggerService& _remote;
  const WebRtcCallbacks& _callbacks;
  E2EEStateManager _cryptors;
  bool _enabled = false;
  std::shared_ptr<KeyProvider> _keyProvider;
  QHash<QString, QString> _trackBindings;  // remote track id → receiver cryptor id
  QHash<QString, int> _receivers;          // receiver cryptor id → peer
  QHash<QString, int> _senders;            // sender cryptor id → peer
};

}  // namespace tamrix
