#pragma once

#include "calls/encryption/call_quic_frame_keys.h"
#include "core/json.h"
#include "core/single_flight.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class CallEncryptionManager;
class Clock;

// The call's frame keys: every participant publishes its own audio and video keys for the others
// as a key bundle, fetches theirs, and installs them, its own as the WebRTC sender key and each
// peer's as that peer's receiver key, and all of them on the QUIC media path. This decides when
// to publish and fetch, for whom, in which bundle format, and how the keys reach both media paths;
// the bundles themselves belong to the call key manager.
class CallKeyExchange : public QObject {
  Q_OBJECT
public:
  // Shared by every client: the salt of a call's frame-key ratchet begins with it.
  static constexpr const char* kRatchetSaltPrefix = "tallow_gleams_grist_w8:";

  struct Hooks {
    std::function<bool()> disposed;
    std::function<QString()> callId;
    std::function<Json()> chatId;
    std::function<bool()> withVideo;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<bool()> mediaFrameE2ee;
    std::function<bool()> pfs;
    std::function<bool()> quicFrameE2ee;
    std::function<std::set<int64_t>()> allowedParticipantIds;
    std::function<std::vector<int64_t>()> participantIds;
    std::function<std::vector<int64_t>()> peerConnectionIds;
    std::function<std::set<QString>(int64_t userId)> pendingTrackIds;
    // Asks the server again who may take part in the call.
    std::function<QCoro::Task<void>()> refreshAllowedParticipants;
    std::function<QCoro::Task<void>()> cancelCall;
    // Releases the participant's tracks held for their key.
    std::function<QCoro::Task<void>(int64_t userId)> activatePendingTracks;
    // The WebRTC frame cryptors (participant ids as text, keys in Base64).
    std::function<void(QString ownId, QString audioKey, std::optional<QString> videoKey)> setSenderKey;
    std::function<void(QString participantId, QString audioKey, std::optional<QString> videoKey)> setReceiverKey;
    std::function<void(QString trackId, QString participantId)> updateParticipantIdForTrack;
    CallQuicFrameKeys::Hooks quic;  // its key, participant and record hooks are filled here
    std::function<void(QString line)> log;
    std::function<void(QString message, Json fields, bool warning)> remote;
  };

  CallKeyExchange(CallEncryptionManager& manager, Clock& clock, Hooks hooks, QObject* parent = nullptr);
  ~CallKeyExchange() override;

  static QByteArray deriveRatchetSaltFromCallId(const QString& callId);
  QCoro::Task<void> ensureKeySyncBeforeCall();
  std::set<int64_t> participantsToEncryptFor() const;
  bool shouldUsePfsBundleV2ForTargets(const std::set<int64_t>& targets) const;
  static bool shouldUsePfsBundleV2ForTargetsStatic(const std::set<int64_t>& targets,
                                                   const std::map<int64_t, bool>& capable);
  // A peer's `transport-capabilities` told whether it reads the v2 forward-secrecy bundle.
  void setRemotePfsBundleV2Capable(int64_t userId, bool capable) { _remotePfsBundleV2Capable[userId] = capable; }
  QCoro::Task<void> publishCallKeyBundle(std::set<int64_t> targets);
  // Ends with the publication's answer (or at once when there is nothing to publish); callers
  // that need not wait for it may drop the task.
  QCoro::Task<void> maybePublishCallKeys(bool force = false);
  // One fetch at a time, shared by whoever asks while it runs; asked while its GET is out, it
  // fetches once more after the answer, which may predate the bundle the asker was told of.
  QCoro::Task<void> fetchPeerCallKeys();
  void applyQuicFrameEncryptor() { _quic.apply(); }
  bool isQuicE2EEActive() const { return _quic.isQuicE2EEActive(); }
  bool quicPlainBySettings() const { return _quic.plainBySettings(); }
  // Every remote participant the call knows of, without the own id.
  std::set<int64_t> remoteParticipantIds() const;

  const QString& ownCallAudioKey() const { return _ownCallAudioKey; }
  void setOwnCallAudioKey(QString key) { _ownCallAudioKey = std::move(key); }
  void forgetOwnCallAudioKey() { _ownCallAudioKey.clear(); }
  // The call ended.
  void reset();

Q_SIGNALS:
  // A key was installed or the QUIC keys changed.
  void keysChanged();
  // A participant's key cannot be used on the QUIC media path.
  void quicKeyUnusable(int64_t userId);

private:
  static QCoro::Task<void> _maybePublish(QPointer<CallKeyExchange> self, bool force);
  static QCoro::Task<void> _publishDetached(QPointer<CallKeyExchange> self, std::set<int64_t> targets);
  static QCoro::Task<void> _fetchWhileAsked(QPointer<CallKeyExchange> self);
  QCoro::Task<void> _fetchOnce();
  QCoro::Task<void> _onKeyReceived(int64_t userId, QString audioKey, std::optional<QString> videoKey);
  void _log(const QString& line) const;
  bool _on() const;

  CallEncryptionManager& _manager;
  Clock& _clock;
  Hooks _h;
  CallQuicFrameKeys _quic;
  QString _ownCallAudioKey;
  bool _emptyTargetsRefreshDone = false;
  std::map<int64_t, bool> _remotePfsBundleV2Capable;
  SingleFlight<void> _fetches;
  bool _fetchAskedAgain = false;
};

}  // namespace tamrix
