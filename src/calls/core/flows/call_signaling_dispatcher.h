#pragma once

#include "calls/core/flows/call_membership_questions.h"
#include "core/json.h"
#include "core/paced_single_flight.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class CallLog;
class Clock;
struct CallSessionState;

// Every message that arrives on the call's signaling channel enters here: it reads the envelope,
// holds back media signaling while an accepted call's media is being prepared, and routes by type.
// Membership, terminal messages, key notices and call updates are handled here; the members that
// negotiate transports, offers, keys and quality are filled by the parts that own them and only
// log until then. A terminal message or a removal is believed only from whoever may send it: the
// other party of a direct call, the host of a group call, the server. Only a message that names
// no sender at all is the server's own; one whose sender is there but no user id is an unknown
// peer's, refused wherever the server's word counts. Who is in the call is the server's answer to
// a GET of the call alone: a `call_updated` from any channel only makes us ask, and a relayed
// `user-joined` or `participants-list`, and the offers, candidates and transport or key messages
// of an id the server has not listed, are checked against that answer before anything is done
// for that id. The questions go one at a time and at most one a second, as do the publication
// and fetch of keys that joins start, and a plain message of a kind that travels sealed is
// refused from a sender known to seal and sign.
class CallSignalingDispatcher : public QObject {
  Q_OBJECT
public:
  static constexpr int kPendingCapacity = 24;
  static constexpr std::chrono::milliseconds kPendingMaxAge{20000};

  struct Hooks {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<void()> notify;
    std::function<void(CallPhase, QString reason)> setPhase;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    // The active channel's unwrapping of an `e2e_signaling` payload.
    std::function<QCoro::Task<std::optional<Json>>(Json payload, std::optional<int64_t> sender)> decryptE2E;
    std::function<void(QString reason)> forceReconnectSignaling;
    std::function<void(int64_t peer, QString trigger)> scheduleIceRestart;
    // GET on the call's owner backend.
    std::function<QCoro::Task<Json>(QString path)> get;
    std::function<QCoro::Task<void>()> playConnectionLost;
    // The structured remote event (standard fields added by the call log).
    std::function<void(QString name, Json fields)> event;
    // The call's keys: fetch and publication (each task ends with its request's answer), the
    // fallback notice and the direct key exchange.
    std::function<QCoro::Task<void>()> fetchPeerCallKeys;
    std::function<QCoro::Task<void>(bool force)> maybePublishCallKeys;
    std::function<QCoro::Task<void>(Json payload, std::optional<int64_t> sender)> handleE2EFallbackNotify;
    std::function<QCoro::Task<void>(std::optional<int64_t> sender, Json payload)> handlePublicKeyRequest;
    std::function<QCoro::Task<void>(std::optional<int64_t> sender, Json payload)> handlePublicKeyResponse;
    // The WebRTC media path: a peer's offer, answer or candidate, the preparation of a peer
    // (this side offers when it is the pair's offerer), the participant records and the remote
    // tracks held for a participant's key.
    std::function<QCoro::Task<void>(QString type, Json payload, std::optional<int64_t> sender)> handleWebRtcSignaling;
    std::function<QCoro::Task<void>(int64_t peer, QString reason)> preparePeerTransport;
    // A direct peer joining again: whether this side offers to it, the offer sent again when the
    // first one still waits for its answer (whether it went), and its ICE restarts counted anew.
    std::function<bool(int64_t peer)> isOffererForPeer;
    std::function<bool(int64_t peer)> reofferStuckInitialOffer;
    std::function<void(int64_t peer)> resetIceRestartAttempts;
    std::function<void(const Json& ids)> ingestParticipantsList;
    std::function<void(int64_t userId, const Json& message)> upsertParticipant;
    std::function<void(int64_t userId)> activatePendingTracks;
    // The group membership: the server's allowed list and type, its refresh, the local removal
    // of a participant, the direct peer's grace and its end by the peer's own signaling, and the
    // solo wait a joiner ends.
    std::function<void(const Json& list, const QString& serverType)> setAllowedParticipantIds;
    // Asks the server who may take part (GET of the call); awaited where a peer's word is checked.
    std::function<QCoro::Task<void>()> refreshAllowedParticipants;
    std::function<void(int64_t userId, QString reason)> removeRemoteParticipant;
    std::function<void(int64_t peer)> scheduleDirectPeerLeftGrace;
    std::function<void(int64_t sender, QString type)> signalingFromPeer;
    std::function<void()> cancelGroupSoloAutoLeave;
    // The call's QoS: the server's current policy fetched and applied on its notice, a peer's
    // SFU acknowledgement, and a critical security event of a peer reported to the server.
    std::function<QCoro::Task<void>(QString source)> applyQosPolicyFromServer;
    std::function<void()> noteSfuAck;
    std::function<void(Json details, QString event, QString severity)> reportSecurityEvent;
    // A plain message of a kind that is sent sealed: refused in the strict end-to-end signaling
    // mode, and from a sender whose signed envelopes this call has already verified.
    std::function<bool()> strictE2eSignaling;
    std::function<bool(int64_t sender)> senderSealsAndSigns;
    // The media transport: a peer's `transport-capabilities` or `transport-selected` (with the
    // message), the server's session transport requests (with their payload), and the group
    // mesh's reconcile and conference promotion.
    std::function<void(QString type, Json message, int64_t sender)> handlePeerTransport;
    std::function<void(QString type, Json payload)> handleSessionTransport;
    std::function<QCoro::Task<void>(QString reason)> reconcileGroupMesh;
    std::function<QCoro::Task<void>(QString reason)> promotePendingGroupQuic;
    // "p2p_offer", "p2p_ready", "p2p_ack" and "p2p_failed", whole, for the running QUIC P2P upgrade.
    std::function<void(const Json& message)> handleP2PSignaling;
  };

  struct Pending {
    Json message;
    int64_t arrivedMs = 0;
    bool sealed = false;  // the inner message of an envelope that opened
  };

  CallSignalingDispatcher(CallSessionState& state, Clock& clock, CallLog& log, Hooks hooks, QObject* parent = nullptr);
  ~CallSignalingDispatcher() override;

  // The channel's message callback; several may run at once.
  QCoro::Task<void> handleSignalingMessage(Json message);

  // Held from the start of an accepted call's join until its media is prepared.
  void holdIncomingMediaSignaling(bool hold);
  static bool isMediaSignalingType(const QString& type);
  bool shouldDeferIncomingMediaSignaling(const Json& message) const;
  void enqueuePendingIncomingMediaSignaling(const Json& message, bool sealed = false);
  // Replays what was held back, once the accepted call's media is ready.
  QCoro::Task<void> flushPendingIncomingMediaSignaling();
  // Ending, failing or resetting the call drops the held messages unplayed.
  void dropPendingIncomingMediaSignaling();
  const std::vector<Pending>& pendingIncomingMediaSignaling() const { return _pending; }

  // The sender of the envelope: `userId` of the message, else of the payload, as a number or
  // numeric text; anything else is no sender.
  static std::optional<int64_t> senderOf(const Json& message, const Json& payload);
  // Whether the envelope names a sender at all (a `userId` that is there and not null), valid or not.
  static bool namesSender(const Json& message, const Json& payload);

  // Whether the server listed `userId` in this call: its allowed participants, the other party of
  // a direct call, the host (and, while the server has named no other participant, the members
  // its join answer listed).
  bool confirmedParticipant(int64_t userId) const;
  // Whether the server has said anything yet of who is in the call.
  bool knowsParticipants() const;
  // The same, asking the server once more when `userId` is not listed yet; callers arriving while
  // one question runs share its answer, and an id the last answer did not list is not asked
  // about again for `kConfirmationReuse`.
  QCoro::Task<bool> confirmParticipant(int64_t userId);
  static constexpr std::chrono::milliseconds kConfirmationReuse = CallMembershipQuestions::kAnswerReuse;
  // Asks the server who is in the call, not awaited: at once, unless a question runs or the last
  // answer is less than `kConfirmationReuse` old; then one more question follows when that
  // second is over, however many asked meanwhile.
  void requestServerMembership();
  bool followUpQuestionArmed() const { return _questions->followUpArmed(); }

  // Messages refused because the server did not list their sender, or named none: each of the
  // first `kRefusalLinesPerWindow` in a `kRefusalWindow` is written with its sender, the rest as
  // one count when the window ends.
  int refusedMessages() const { return _questions->refused(); }
  static constexpr int kRefusalLinesPerWindow = CallMembershipQuestions::kRefusalLinesPerWindow;
  static constexpr std::chrono::milliseconds kRefusalWindow = CallMembershipQuestions::kRefusalWindow;

  // A member joining (or the server's word that someone did) gets the call's keys published anew
  // and the peers' keys fetched. However often that comes, the two are started at most once a
  // `kJoinKeysSpacing` after the end of the last round, the answers of its POST and GET: at once,
  // or by one more round when that time is over, which takes in every join meanwhile. The key
  // manager refuses a second publication or fetch while one runs, so a round that takes longer
  // than the spacing has its trailing round wait for it rather than start into that refusal.
  static constexpr std::chrono::milliseconds kJoinKeysSpacing{1000};
  bool joinKeysFollowUpArmed() const { return _joinKeys->followUpArmed(); }
  bool joinKeysInFlight() const { return _joinKeys->inFlight(); }

  // The call's end: its questions, refusals and pending key work go with it.
  void resetCall();

  // The server's allowed participants (and the call type it names) of the current call.
  void setAllowedParticipantIdsFromServer(const Json& list, const QString& serverType) {
    _setAllowedParticipantIdsFromServer(list, serverType);
  }

private:
  bool _isSelf(int64_t userId) const;
  // The one other party of a direct call, or in a group call the host: whose terminal messages end it.
  bool _isDirectPeer(int64_t userId) const;
  bool _isHost(int64_t userId) const;
  std::optional<int64_t> _hostUserId() const;

  QCoro::Task<void> _dispatch(Json message, bool sealed);
  void _handleCallUpdated(const Json& payload, std::optional<int64_t> sender, bool fromServer);
  QCoro::Task<void> _handleParticipantsList(Json payload, std::optional<int64_t> sender, bool fromServer);
  // False (and logged) when the sender is not a participant the server confirmed.
  QCoro::Task<bool> _admitPeerMessage(QString type, std::optional<int64_t> sender, bool fromServer);
  // False (and reported) for a plain message that should have come sealed.
  bool _admitPlain(const QString& type, std::optional<int64_t> sender);
  void _refuse(const QString& line);
  QCoro::Task<void> _handleUserJoined(Json message, bool fromServer);
  void _reofferRejoinedPeer(int64_t peer);
  QCoro::Task<void> _handleDecline(Json message, Json payload, std::optional<int64_t> sender);
  QCoro::Task<void> _handleHangup(std::optional<int64_t> sender);
  QCoro::Task<void> _handleUserLeft(Json payload, std::optional<int64_t> sender, bool fromServer);
  QCoro::Task<void> _handleParticipantRemoved(Json payload, std::optional<int64_t> sender, bool fromServer);
  QCoro::Task<bool> _serverNoLongerAllows(int64_t userId);
  QCoro::Task<void> _handleE2ESignaling(Json payload, std::optional<int64_t> sender);
  QCoro::Task<void> _requestQosPolicyFetch(QString source);
  void _handleSecurityEvent(const Json& payload, std::optional<int64_t> sender);

  // Members the transport, offer, key, quality and group parts fill.
  void _markDirectPeerRecoveredBySignaling(int64_t sender, const QString& type);
  void _setAllowedParticipantIdsFromServer(const Json& list, const QString& serverType);
  QCoro::Task<void> _awaitRefreshAllowedParticipants();
  void _ingestParticipantsList(const Json& list);
  void _upsertParticipant(int64_t userId, const Json& message);
  void _removeRemoteParticipant(int64_t userId, const QString& reason);
  void _later(const QString& member, const QString& detail = {}) const;
  void _fetchPeerCallKeys() const;
  QCoro::Task<void> _publishAndFetchCallKeys();

  CallSessionState& _state;
  Clock& _clock;
  CallLog& _log;
  Hooks _hooks;
  std::vector<Pending> _pending;
  bool _flushing = false;
  std::optional<int64_t> _lastSfuAckMs;
  std::unique_ptr<CallMembershipQuestions> _questions;
  std::unique_ptr<PacedSingleFlight> _joinKeys;
};

}  // namespace tamrix
