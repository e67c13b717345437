#pragma once

#include "calls/models/call_audio_device.h"
#include "core/json.h"
#include "services/call_events/call_invite.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tamrix {

// What the call screen reads of the one call; compared whole, so the screen rebuilds only when
// something it shows changed.
struct CallScreenCallState {
  bool hasActiveCall = false;
  bool hasIncomingInvite = false;
  bool incomingVideoInvite = false;
  // The call shows video: a video call, the own camera on, or QUIC video running.
  bool videoCall = false;
  std::optional<QString> callId;
  CallPhase phase = CallPhase::idle;
  QString title;
  // The status line's short text ("Звоним...", "На связи", or the call's own detail).
  QString statusText;
  std::chrono::seconds duration{0};
  // The call rings out or is being prepared: ending it withdraws it ("Отмена").
  bool outgoingPending = false;
  bool operator==(const CallScreenCallState&) const = default;
};

// One person of the call as the active-call view lists them.
struct CallScreenParticipant {
  int64_t userId = 0;
  QString displayName;
  QString slotId;
  std::optional<QString> avatarUrl;
  QString role;
  bool isLocal = false;
  bool audioEnabled = true;
  bool videoEnabled = false;
  bool operator==(const CallScreenParticipant&) const = default;
};

// A remote participant's media as it arrived: the tracks by kind.
struct CallScreenTrack {
  QString kind;  // "audio" or "video"
  QString id;
  bool enabled = true;
  bool muted = false;
  bool operator==(const CallScreenTrack&) const = default;
};

struct CallScreenStream {
  int64_t userId = 0;
  std::vector<CallScreenTrack> tracks;
  // The texture the WebRTC renderer paints this stream's decoded video into; none before it.
  std::optional<int> videoTextureId;
  bool hasVideo() const;
  bool hasEnabledVideo() const;
  bool operator==(const CallScreenStream&) const = default;
};

// How the call's keys stand, as the encryption badge tells it.
enum class CallScreenEncryption { secure, partial, pending, fallback };

enum class CallScreenPresence { connected, connecting, reconnecting, offline };

// Everything the active-call view shows of the call besides the status line: media flags, the
// people and their streams, audio outputs and the key state. Read on each change of the service.
struct CallScreenMedia {
  bool isVideoCall = false;
  bool isGroupCall = false;
  bool isHost = false;
  bool isMicEnabled = true;
  bool isLocalVideoOn = false;
  bool hasLocalStream = false;
  bool localStreamHasVideo = false;
  bool isQuicVideoActive = false;
  bool canSwitchCamera = false;
  std::optional<int64_t> currentUserId;
  std::optional<QString> currentSlotId;
  std::vector<CallScreenParticipant> participants;  // in the service's order, the own entry too
  std::vector<CallScreenStream> remoteStreams;
  std::vector<CallAudioDevice> audioRouteOptions;
  std::optional<CallAudioDevice> selectedAudioOutput;
  CallAudioRoute audioRoute = CallAudioRoute::earpiece;
  std::optional<QString> peerName;
  std::optional<QString> peerAvatarUrl;
  std::optional<QString> chatType;
  std::optional<CallInvite> incomingInvite;
  std::optional<int> quicLocalVideoTextureId;
  // The texture the WebRTC renderer paints the own camera into.
  std::optional<int> localVideoTextureId;
  std::optional<int> quicRemoteVideoTextureId;
  std::set<int64_t> speaking;
  std::set<int64_t> locallyMuted;
  std::map<int64_t, CallScreenPresence> presence;
  // Allowed and present participants without the signed-in user, ascending.
  std::vector<int64_t> groupRemoteParticipantIds;
  std::set<QString> allowedParticipantSlotIds;
  bool hasFingerprintMismatchWarning = false;
  bool hasKeyMismatchWarning = false;
  bool mediaFrameE2eeEnabled = false;
  CallScreenEncryption encryption = CallScreenEncryption::secure;
  bool allKeysQrVerified = false;
  bool isQuicE2EEActive = false;
  bool isOpusCodecActive = false;
  // The plaintext fallback the call asks the user about: the participant (none: the whole call)
  // and the reason; none while nothing is asked.
  struct FallbackQuestion {
    std::optional<int64_t> participantId;
    QString reason;
    bool operator==(const FallbackQuestion&) const = default;
  };
  std::optional<FallbackQuestion> fallbackQuestion;

  const CallScreenStream* streamOf(int64_t userId) const;
  std::vector<CallScreenParticipant> remoteParticipants() const;
  CallScreenPresence presenceOf(int64_t userId) const;
};

// The call service as the call screen sees it: the call's state, starting a call from a chat,
// ending the current one, and the screen's visibility with the generation that keeps an older
// screen from hiding a newer one. `changed` follows every change of the service.
class CallScreenPort : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~CallScreenPort() override = default;

  virtual CallScreenCallState callState() const = 0;
  // `members`: maps with `slot_id`, `user_id`, `avatar_url`, `display_name`, `name`. The outcome
  // is the call's phase; nothing is thrown back.
  virtual void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                 const QString& chatType) = 0;
  // Ends the call as its phase asks: withdraws one that rings out, refuses a ringing invite,
  // leaves a running call.
  virtual QCoro::Task<void> hangup() = 0;

  // Marks the screen shown (or hidden) and returns the new generation.
  virtual int setCallScreenVisible(bool visible) = 0;
  // Hides the screen only when `generation` is still the newest; false otherwise.
  virtual bool clearCallScreenVisibleIfGeneration(int generation) = 0;
  virtual bool isCallScreenVisible() const = 0;
  // The user leaves a running call's screen for the rest of the program: the location to go to.
  virtual QString minimizeToApp() = 0;

  // The active-call view's side.
  virtual CallScreenMedia media() const = 0;
  // Withdraws the call that rings out or is prepared (awaited) and leaves a running one (not
  // awaited by the screen).
  virtual QCoro::Task<void> cancelCall() = 0;
  virtual QCoro::Task<void> hangupCall() = 0;
  virtual bool isHost() const = 0;
  // Hands out the stored way back and forgets it; then the location it leads to.
  virtual QString consumeReturnLocation() = 0;
  virtual QCoro::Task<void> toggleAudio() = 0;
  virtual QCoro::Task<void> toggleVideo() = 0;
  virtual QCoro::Task<bool> enableVideoInCall() = 0;
  virtual QCoro::Task<void> switchCamera() = 0;
  virtual QCoro::Task<void> setAudioRouteOption(CallAudioDevice device) = 0;
  virtual QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo) = 0;
  virtual QCoro::Task<void> declineInviteById(QString callId) = 0;
  virtual QCoro::Task<void> inviteParticipantsToCall(std::vector<int64_t> userIds, std::vector<QString> slotIds) = 0;
  virtual QCoro::Task<std::vector<int64_t>> reinviteParticipantsInCall(std::vector<int64_t> userIds) = 0;
  virtual QCoro::Task<void> removeParticipantFromCall(int64_t userId) = 0;
  virtual QCoro::Task<void> setPeerLocallyMuted(int64_t userId, bool muted) = 0;
  // The answer to `media().fallbackQuestion`: go on unencrypted, or end the call.
  virtual QCoro::Task<void> answerFallbackQuestion(bool goOnUnencrypted) {
    Q_UNUSED(goOnUnencrypted);
    co_return;
  }
  // The service's hint for the user (the microphone stopped recovering), taken once: the hint is
  // none afterwards.
  virtual std::optional<QString> takeMicRecoveryUserHint() { return std::nullopt; }
  // POST `/calls/<id>/feedback` with `body` as given; throws on a failure or after `timeout`.
  virtual QCoro::Task<void> sendCallFeedback(QString callId, Json body, std::chrono::milliseconds timeout) = 0;
  // The contact book as UI rows (`ContactsService.loadContactsForUi`) and its forced server sync.
  virtual QCoro::Task<Json> loadContactsForUi(bool refreshInBackground) = 0;
  virtual QCoro::Task<void> syncContactsWithServer(bool force) = 0;
  // The API base, the bearer token for avatar downloads of the API's own files.
  virtual QString apiBaseUrl() const = 0;
  // The headers an avatar picture is requested with (`ActiveCallLayout::avatarHeaders`).
  virtual std::map<QString, QString> avatarHeaders(const QString& url) const {
    Q_UNUSED(url);
    return {};
  }

  // The call window asks for the add-participants sheet, opening the call screen first: the
  // screen takes the request at once, or when it is built.
  void requestInviteParticipants() {
    _inviteRequested = true;
    Q_EMIT inviteParticipantsRequested();
  }
  bool takeInviteParticipantsRequest() { return std::exchange(_inviteRequested, false); }

Q_SIGNALS:
  void changed();
  // The service asks the screen to open the invite sheet.
  void inviteParticipantsRequested();

private:
  bool _inviteRequested = false;
};

}  // namespace tamrix
