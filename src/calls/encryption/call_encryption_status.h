#pragma once

#include "calls/encryption/call_encryption_state.h"
#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace tamrix {

class Clock;
class ClockTimer;

// How well the current call is protected, and the user's consent before a participant's media
// runs unencrypted. It keeps each remote participant's status, condenses it with what the call
// holds (pending tracks, streams, key records, QUIC media) into one call-level state, and runs
// the 15 s consent that the call screen shows as a dialog, including the `e2e_fallback_notify`
// that asks the other side to send unencrypted.
//
// The call-level state is read on every repaint of the call screen's badge, and each evaluation
// writes a diagnostic line and a remote event: it is kept and evaluated again only when one of
// its inputs changed.
class CallEncryptionStatus : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kFallbackConfirmTimeout{15000};

  // What the call-level state is computed from, besides the participant statuses.
  struct Inputs {
    // A call is being set up or rings and nobody answered yet: no key was exchanged with anyone
    // and nothing flows, so nothing is protected yet whatever the settings say.
    bool notAnsweredYet = false;
    bool mediaFrameE2ee = false;
    std::optional<int64_t> ownUserId;
    int pendingRemoteTracks = 0;
    int allowedCount = 0;  // the allowed participants, else the known participants
    int remoteStreams = 0;
    int remoteParticipants = 0;
    std::set<int64_t> keyRecordUserIds;
    // Of those, the records whose bundle carried no signature: installed, but not verified.
    std::set<int64_t> unauthenticatedKeyUserIds;
    // Publishers whose bundle was refused for its signature: no key of theirs will open media.
    std::set<int64_t> refusedKeyUserIds;
    // QUIC media runs for the call; its frames are sealed and opened with installed keys; a
    // setting or the policy turned media or QUIC frame encryption off.
    bool quicMediaRunning = false;
    bool quicE2eeActive = false;
    bool quicPlainBySettings = false;

    bool operator==(const Inputs&) const = default;
  };

  struct Hooks {
    std::function<Inputs()> inputs;
    std::function<bool()> e2eSignalingEnabled;
    std::function<bool()> strictE2eSignaling;
    std::function<bool()> strictE2eeCalls;
    std::function<bool()> allKeysQrVerified;
    // Whether the user is a member of the current call (a participant or an allowed id).
    std::function<bool(int64_t userId)> isCurrentParticipant;
    std::function<QCoro::Task<void>()> endCallAsFailed;
    // Turns frame encryption off for every cryptor bound to the participant (its id as text).
    std::function<QCoro::Task<void>(QString participantId)> disableParticipantEncryption;
    std::function<void(Json message, int64_t targetUserId)> sendSignaling;
    // Releases the participant's held tracks unencrypted (their status becomes fallback).
    std::function<QCoro::Task<void>(int64_t userId)> activatePendingTracksInFallback;
    std::function<void()> notifyListeners;
    std::function<void(QString line)> log;
    std::function<void(QString message, Json fields, bool warning)> remote;
  };

  CallEncryptionStatus(Clock& clock, Hooks hooks, QObject* parent = nullptr);
  ~CallEncryptionStatus() override;

  // True when the status changed.
  bool setParticipantEncryptionStatus(int64_t userId, EncryptionStatus status);
  const std::map<int64_t, EncryptionStatus>& participantEncryptionStatus() const { return _statuses; }

  CallEncryptionState encryptionStatusState() const;
  bool isE2EVerified() const;
  int verifiedParticipantCount() const;
  QString encryptionStatusDescription() const;
  // How many times the call-level state was evaluated (each one logged and reported).
  int evaluations() const { return _evaluations; }

  // --- plaintext fallback consent ---
  bool pendingFallbackConfirmation() const { return _pending; }
  std::optional<int64_t> pendingFallbackParticipantId() const { return _pendingParticipant; }
  std::optional<QString> pendingFallbackReason() const { return _pendingReason; }
  bool fallbackNotifyPeerOnConfirm() const { return _notifyPeerOnConfirm; }
  // A participant's key did not arrive or cannot be used here: asks the user, and on consent
  // tells the participant. Nothing while a request is pending.
  void requestFallbackConsent(int64_t userId, const QString& reason);
  // `e2e_fallback_notify` from `senderUserId`.
  QCoro::Task<void> handleE2EFallbackNotify(Json payload, std::optional<int64_t> senderUserId);
  QCoro::Task<void> confirmFallbackToPlain();
  QCoro::Task<void> denyFallbackAndEndCall();
  void notifyE2EFallback(int64_t userId, const QString& reason);

  // The call ended: statuses and the consent are forgotten, the timer is cancelled.
  void reset();

Q_SIGNALS:
  // The call-level state or the consent request changed.
  void changed();

private:
  void _open(int64_t userId, const QString& reason, bool notifyPeerOnConfirm);
  void _clearRequest();
  void _confirmTimedOut(ClockTimer* timer);
  CallEncryptionState _evaluate(const Inputs& inputs) const;

  Clock& _clock;
  Hooks _h;
  LeveledLogger _logger{QStringLiteral("CallEncryptionStatus")};
  std::map<int64_t, EncryptionStatus> _statuses;

  bool _pending = false;
  std::optional<int64_t> _pendingParticipant;
  std::optional<QString> _pendingReason;
  bool _notifyPeerOnConfirm = true;
  // A request opened by a peer's notice: on consent only the cryptors towards that peer stop.
  bool _openedByPeer = false;
  QPointer<ClockTimer> _confirmTimer;

  // The last evaluation and what it was made from.
  mutable std::optional<Inputs> _cachedInputs;
  mutable std::map<int64_t, EncryptionStatus> _cachedStatuses;
  mutable CallEncryptionState _cached = CallEncryptionState::pending;
  mutable int _evaluations = 0;
};

}  // namespace tamrix
