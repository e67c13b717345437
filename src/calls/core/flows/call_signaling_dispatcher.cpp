/*
 * Takes the signaling messages of a call, works out who sent each one and whether that sender
 * belongs to the call, then hands the work to injected hooks or changes the shared
 * CallSessionState. Messages enter at handleSignalingMessage and branch by type in _dispatch.
 * Media messages may first wait in _pending until a flush feeds them back, and a decrypted
 * envelope passes through _dispatch again with `sealed` set. A sender the state does not confirm
 * is checked with the server through _questions. Handlers are coroutines, so those that use the
 * object after a wait check a QPointer first.
 */
#include "calls/core/flows/call_signaling_dispatcher.h"

#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/core/state/call_session_state.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "services/api/api_service.h"
#include "utils/json_text_form.h"

#include <algorithm>
#include <set>

namespace tamrix {

namespace {

// Built on first use and shared by every dispatcher; the call's own lines go to _log instead.
const LeveledLogger& dispatchLog() {
  static const LeveledLogger log(QStringLiteral("CallSignaling"));
  return log;
}

// The first of `keys` present and not null in `map`.
Json signalingDispatcherFirstOf(const Json& map, std::initializer_list<const char*> keys) {
  if (!map.is_object()) return Json();
  for (const char* key : keys) {
    const auto it = map.find(key);
    // The order of `keys` is the priority, and a null value counts as absent: for keys "user_id",
    // "userId" the map {"user_id": null, "userId": 9} gives 9. When nothing matches the result is
    // a null Json, which callers test with is_null().
    if (it != map.end() && !it->is_null()) return *it;
  }
  return Json();
}

// The fallback also replaces a value whose text is empty, not just a missing one.
QString textOr(const Json& value, const QString& fallback) {
  const QString text = jsonTextOrEmpty(value);
  return text.isEmpty() ? fallback : text;
}

QString idText(std::optional<int64_t> id) { return id ? QString::number(*id) : QStringLiteral("null"); }

// A map with text keys; anything that is not an object is an empty one.
Json textKeyed(const Json& payload) { return payload.is_object() ? payload : Json::object(); }

}  // namespace

// Both helpers call back into this object through lambdas that capture `this`; being members, they
// go when the dispatcher goes. _questions runs the membership refresh and _joinKeys runs the
// publish-and-fetch round, spaced by kJoinKeysSpacing.
CallSignalingDispatcher::CallSignalingDispatcher(CallSessionState& state, Clock& clock, CallLog& log, Hooks hooks,
                                                 QObject* parent)
    : QObject(parent),
      _state(state),
      _clock(clock),
      _log(log),
      _hooks(std::move(hooks)),
      _questions(std::make_unique<CallMembershipQuestions>(
          clock, log, [this] { return _awaitRefreshAllowedParticipants(); }, this)),
      _joinKeys(std::make_unique<PacedSingleFlight>(
          clock, kJoinKeysSpacing, [this] { return _publishAndFetchCallKeys(); }, this)) {}

CallSignalingDispatcher::~CallSignalingDispatcher() = default;

// The outer message wins over the payload. Once the outer message has a "userId" key, the
// payload's is not consulted even if the outer one cannot be read as a number, so an inner field
// cannot stand in for a broken or null outer sender.
std::optional<int64_t> CallSignalingDispatcher::senderOf(const Json& message, const Json& payload) {
  if (message.is_object() && message.contains("userId")) {
    if (const auto id = CallSessionReadout::safeInt(message["userId"])) return id;
    return std::nullopt;
  }
  if (payload.is_object() && payload.contains("userId")) return CallSessionReadout::safeInt(payload["userId"]);
  return std::nullopt;
}

// Looks in the same place as senderOf but asks only whether something is written there. The two
// differ for a "userId" that is present but not a readable id: senderOf gives none while this
// gives true, and _dispatch then treats the message as an unknown peer's, not the server's. A null
// "userId" names nobody.
bool CallSignalingDispatcher::namesSender(const Json& message, const Json& payload) {
  const Json* holder = message.is_object() && message.contains("userId")   ? &message
                       : payload.is_object() && payload.contains("userId") ? &payload
                                                                           : nullptr;
  return holder && !(*holder)["userId"].is_null();
}

// The types that are held while media is not ready. The envelope type is among them because what
// it carries is known only after decryption and may itself be an offer, answer or candidate.
bool CallSignalingDispatcher::isMediaSignalingType(const QString& type) {
  return type == QLatin1String("offer") || type == QLatin1String("answer") || type == QLatin1String("ice-candidate") ||
         type == QLatin1String("e2e_signaling");
}

bool CallSignalingDispatcher::shouldDeferIncomingMediaSignaling(const Json& message) const {
  if (!_state.deferIncomingMediaSignaling || !message.is_object()) return false;
  return isMediaSignalingType(jsonTextOrEmpty(signalingDispatcherFirstOf(message, {"type"})));
}

// Keeps at most kPendingCapacity messages by dropping the oldest before adding. The arrival time
// lets the flush discard stale entries, and `sealed` is stored so that a replayed message is
// judged as it would have been on arrival.
void CallSignalingDispatcher::enqueuePendingIncomingMediaSignaling(const Json& message, bool sealed) {
  if (static_cast<int>(_pending.size()) >= kPendingCapacity) {
    _pending.erase(_pending.begin());
    dispatchLog().info(QStringLiteral("🧹 Pending incoming signaling capacity reached, evict oldest"));
  }
  _pending.push_back(Pending{message, _clock.monotonicMs(), sealed});
  _log.add(QStringLiteral("📨 Incoming signaling queued until media ready: type=") +
           jsonTextOrEmpty(signalingDispatcherFirstOf(message, {"type"})));
}

// Turning the hold off does not replay anything by itself; flushPendingIncomingMediaSignaling has
// to be called afterwards, and it returns at once while the hold is still on.
void CallSignalingDispatcher::holdIncomingMediaSignaling(bool hold) { _state.deferIncomingMediaSignaling = hold; }

// Ends the hold and forgets what was waiting, so none of it reaches a later flush.
void CallSignalingDispatcher::dropPendingIncomingMediaSignaling() {
  _state.deferIncomingMediaSignaling = false;
  _pending.clear();
}

// Replays the held messages in arrival order, one after another. The call must be live and the
// hold already lifted.
QCoro::Task<void> CallSignalingDispatcher::flushPendingIncomingMediaSignaling() {
  // _flushing keeps a second flush from starting while this one is suspended in a handler; without
  // it newer messages could overtake the older ones still being replayed.
  if ((_hooks.disposed && _hooks.disposed()) || _state.deferIncomingMediaSignaling || _flushing || _pending.empty())
    co_return;
  QPointer<CallSignalingDispatcher> self(this);
  _flushing = true;
  const int64_t now = _clock.monotonicMs();
  std::vector<Pending> kept;
  int stale = 0;
  for (const Pending& entry : _pending) {
    // The limit is inclusive: an entry exactly kPendingMaxAge old is still replayed, one a
    // millisecond older is counted as stale. All entries are measured against the same `now`, so
    // time spent in handlers does not age the later ones.
    if (now - entry.arrivedMs <= kPendingMaxAge.count())
      kept.push_back(entry);
    else
      ++stale;
  }
  // Emptied before the replay, which walks the local `kept`. _dispatch may queue into _pending
  // again if the hold comes back, and appending to a vector while iterating over it would
  // invalidate the loop.
  _pending.clear();
  if (stale > 0) _log.add(QStringLiteral("🧹 Pending incoming signaling drop stale: ") + QString::number(stale));
  _log.add(
      QStringLiteral("📨 Flushing pending incoming signaling: %1 item(s), reason=accept_media_ready").arg(kept.size()));
  try {
    for (const Pending& entry : kept) {
      if (!self) co_return;
      // Checked again before each entry because the previous message or another event may have
      // ended the call during the wait. The entries left over are dropped, since _pending no
      // longer holds them.
      if (!(_hooks.hasActiveCall && _hooks.hasActiveCall()) || _state.phase == CallPhase::ended ||
          _state.phase == CallPhase::failed)
        break;
      co_await _dispatch(entry.message, entry.sealed);
    }
  } catch (...) {
    // The flag must be cleared on the error path too, or every later flush would return at once.
    // The error itself goes on to the caller.
    if (self) _flushing = false;
    throw;
  }
  if (self) _flushing = false;
}

// With no signed-in user id known, nobody counts as self.
bool CallSignalingDispatcher::_isSelf(int64_t userId) const {
  const std::optional<int64_t> own = _hooks.currentUserId ? _hooks.currentUserId() : std::nullopt;
  return own && *own == userId;
}

// Own id is excluded even if it was stored as the direct peer.
bool CallSignalingDispatcher::_isDirectPeer(int64_t userId) const {
  return !_isSelf(userId) && _state.directPeerUserId && *_state.directPeerUserId == userId;
}

// When this client hosts the call its own id is the answer and _state.hostUserId is not read.
std::optional<int64_t> CallSignalingDispatcher::_hostUserId() const {
  if (_state.isHost) return _hooks.currentUserId ? _hooks.currentUserId() : std::nullopt;
  return _state.hostUserId;
}

bool CallSignalingDispatcher::_isHost(int64_t userId) const {
  const std::optional<int64_t> host = _hostUserId();
  return host && *host == userId;
}

// Decides from local state alone, without asking the server. Own id and ids below 1 are refused;
// the allowed ids, the other party of a direct call and the host are accepted.
bool CallSignalingDispatcher::confirmedParticipant(int64_t userId) const {
  if (userId <= 0 || _isSelf(userId)) return false;
  if (_state.allowedParticipantIds.count(userId) || _isDirectPeer(userId) || _isHost(userId)) return true;
  // Until the server names the call's participants, the members of its join answer stand for them.
  const bool allowedNamesOthers = std::any_of(_state.allowedParticipantIds.begin(), _state.allowedParticipantIds.end(),
                                              [this](int64_t id) { return !_isSelf(id); });
  // Own id in the allowed set does not count as the server having named the participants. With own
  // id 7, allowed {7} and participants {7, 9}, user 9 is accepted; once allowed becomes {7, 8},
  // user 9 is refused although still listed in participants.
  return !allowedNamesOthers && _state.participants.count(userId) > 0;
}

// Tells whether the state has anyone to compare a sender with. Own id in the allowed set or as
// host is no such source: with own id 7, allowed {7}, host 7, no participants and no direct peer
// the result is false.
bool CallSignalingDispatcher::knowsParticipants() const {
  const bool allowedNamesOthers = std::any_of(_state.allowedParticipantIds.begin(), _state.allowedParticipantIds.end(),
                                              [this](int64_t id) { return !_isSelf(id); });
  const std::optional<int64_t> host = _hostUserId();
  return allowedNamesOthers || !_state.participants.empty() || _state.directPeerUserId || (host && !_isSelf(*host));
}

// Accepts at once what the state already confirms, and otherwise asks the server and looks at the
// state again. A failed question counts as a refusal.
QCoro::Task<bool> CallSignalingDispatcher::confirmParticipant(int64_t userId) {
  if (confirmedParticipant(userId)) co_return true;
  // The rule of confirmedParticipant repeated here, so that ids that can never be confirmed cost
  // no server question.
  if (userId <= 0 || _isSelf(userId)) co_return false;
  QPointer<CallSignalingDispatcher> self(this);
  auto asking = _questions->askOrReuse();
  const bool answered = co_await asking;
  // The dispatcher may be destroyed while the answer is awaited; `self` turns null then and no
  // member may be touched.
  if (!self || !answered) co_return false;
  co_return confirmedParticipant(userId);
}

// Starts the question without waiting for it. With no call id there is no call to ask about.
void CallSignalingDispatcher::requestServerMembership() {
  if (!_state.currentCallId().isEmpty()) _questions->request();
}

// Resets the two helpers at the boundary between calls. Held media messages are separate and are
// cleared by dropPendingIncomingMediaSignaling.
void CallSignalingDispatcher::resetCall() {
  _questions->reset();
  _joinKeys->reset();
}

void CallSignalingDispatcher::_refuse(const QString& line) { _questions->refuse(line); }

// The common gate for peer messages that act on a connection or keys. Order matters: the server's
// own messages pass without a sender, a missing sender is refused, own messages pass, and only
// then is the server asked about the rest.
QCoro::Task<bool> CallSignalingDispatcher::_admitPeerMessage(QString type, std::optional<int64_t> sender,
                                                             bool fromServer) {
  if (fromServer) co_return true;  // the server's own; the branches that need a sender check for one
  if (!sender) {
    _refuse(
        QStringLiteral("⚠️ %1 от неизвестного отправителя проигнорирован")
            .arg(type));
    co_return false;
  }
  // Own id is let through here because confirmParticipant answers false for it.
  if (_isSelf(*sender)) co_return true;
  QPointer<CallSignalingDispatcher> self(this);
  const bool confirmed = co_await confirmParticipant(*sender);
  if (!self) co_return false;
  if (!confirmed)
    _refuse(
        QStringLiteral("⚠️ %1 от user %2 проигнорирован: сервер не подтвердил "
                       "участника")
            .arg(type)
            .arg(*sender));
  co_return confirmed;
}

// Gate for media messages that came outside an envelope. Either condition alone refuses: with
// strict mode off but senderSealsAndSigns true for user 42, a plain offer from 42 is rejected with
// the note "sender signs". An unset hook counts as "no". An unknown sender passes here when strict
// mode is off and is then left to _admitPeerMessage.
bool CallSignalingDispatcher::_admitPlain(const QString& type, std::optional<int64_t> sender) {
  const bool strict = _hooks.strictE2eSignaling && _hooks.strictE2eSignaling();
  const bool signer = sender && _hooks.senderSealsAndSigns && _hooks.senderSealsAndSigns(*sender);
  if (!strict && !signer) return true;
  _log.add(QStringLiteral("🛑 %1 от user %2 пришёл без E2E конверта — отклонён (%3)")
               .arg(type, idText(sender), strict ? QStringLiteral("strict") : QStringLiteral("sender signs")));
  if (_hooks.reportSecurityEvent)
    _hooks.reportSecurityEvent(
        Json{{"from_user_id", sender ? Json(*sender) : Json()}, {"message_type", toStd(type)}, {"strict", strict}},
        QStringLiteral("plain_signaling_refused"), QStringLiteral("warning"));
  return false;
}

// Messages from outside always start unsealed; `sealed` becomes true only through
// _handleE2ESignaling, or when a message queued as sealed is replayed.
QCoro::Task<void> CallSignalingDispatcher::handleSignalingMessage(Json message) {
  co_await _dispatch(std::move(message), false);
}

// Takes the message by value because a coroutine can outlive its caller's argument; a reference
// could dangle after the first suspension. The coroutine handlers below follow the same rule.
QCoro::Task<void> CallSignalingDispatcher::_dispatch(Json message, bool sealed) {
  // Comes before everything else so that a held message has no effect at all until it is replayed,
  // when it runs through this function from the top.
  if (shouldDeferIncomingMediaSignaling(message)) {
    enqueuePendingIncomingMediaSignaling(message, sealed);
    co_return;
  }
  if (!message.is_object()) co_return;
  const QString type = jsonTextOrEmpty(signalingDispatcherFirstOf(message, {"type"}));
  // A message without a payload, or with a null one, serves as its own payload, so {"type":
  // "user-left", "user_id": 9} is read the same way as one with the id nested under "payload".
  const Json payload = message.contains("payload") && !message["payload"].is_null() ? message["payload"] : message;
  const std::optional<int64_t> sender = senderOf(message, payload);
  // Only a message in the open that names no sender at all is the server's own: a sender that is
  // there but no user id is an unknown peer, and an envelope's inner message is always a peer's.
  const bool fromServer = !sealed && !namesSender(message, payload);
  // Runs for any readable sender before the branches check membership, so the hook also hears of
  // users not yet confirmed.
  if (sender) _markDirectPeerRecoveredBySignaling(*sender, type.isEmpty() ? QStringLiteral("unknown") : type);
  QPointer<CallSignalingDispatcher> self(this);

  if (type == QLatin1String("call-updated") || type == QLatin1String("call_updated")) {
    _handleCallUpdated(payload, sender, fromServer);
  } else if (type == QLatin1String("participants-list")) {
    co_await _handleParticipantsList(payload, sender, fromServer);
  } else if (type == QLatin1String("offer") || type == QLatin1String("answer") ||
             type == QLatin1String("ice-candidate")) {
    // A message taken out of an envelope skips this check but still has to pass the membership
    // check below. The plain check comes first, so a refused message causes no server question.
    if (!sealed && !_admitPlain(type, sender)) co_return;
    const bool admitted = co_await _admitPeerMessage(type, sender, fromServer);
    // The object may have gone during the check, and _hooks with it.
    if (!self || !admitted) co_return;
    if (_hooks.handleWebRtcSignaling) {
      auto handling = _hooks.handleWebRtcSignaling(type, payload, sender);
      co_await handling;
    } else
      _later(QStringLiteral("_handleWebRtc_") + type, idText(sender));
  } else if (type == QLatin1String("transport-capabilities") || type == QLatin1String("transport-selected")) {
    const bool admitted = co_await _admitPeerMessage(type, sender, fromServer);
    if (!self || !admitted) co_return;
    // Only a message of the server's own can get here without a sender; _admitPeerMessage has
    // already turned away unknown peers.
    if (!sender) {
      _log.add(QStringLiteral("⚠️ %1: fromUserId is null").arg(type));
    } else if (_hooks.handlePeerTransport) {
      // This hook gets the whole message, not just the payload.
      _hooks.handlePeerTransport(type, message, *sender);
    } else {
      _later(type == QLatin1String("transport-capabilities") ? QStringLiteral("_handlePeerTransportCapabilities")
                                                             : QStringLiteral("_handlePeerTransportSelected"),
             idText(sender));
    }
  } else if (type == QLatin1String("session_transport_prepare") || type == QLatin1String("session_transport_commit") ||
             type == QLatin1String("session_transport_abort")) {
    // A payload that is not an object is handed on as an empty map. When no handler is set, the
    // logged name is made with type.mid(18), which cuts the 18 characters of "session_transport_":
    // "session_transport_commit" leaves "commit".
    const Json map = textKeyed(payload);
    if (_hooks.handleSessionTransport)
      _hooks.handleSessionTransport(type, map.is_object() ? map : Json::object());
    else
      _later(QStringLiteral("_handleSessionTransport") + type.mid(18),
             jsonTextOrEmpty(signalingDispatcherFirstOf(map, {"epoch"})));
  } else if (type == QLatin1String("session_transport_ready") || type == QLatin1String("session_transport_applied")) {
    // These two types are only logged; they change no state.
    _log.add(QStringLiteral("🔁 %1: from=%2 epoch=%3 target=%4")
                 .arg(type, sender ? QString::number(*sender) : QStringLiteral("n/a"),
                      textOr(signalingDispatcherFirstOf(payload, {"epoch"}), QStringLiteral("n/a")),
                      textOr(signalingDispatcherFirstOf(payload, {"targetTransport", "target_transport"}),
                             QStringLiteral("n/a"))));
  } else if (type == QLatin1String("user-joined")) {
    co_await _handleUserJoined(message, fromServer);
  } else if (type == QLatin1String("decline")) {
    co_await _handleDecline(message, payload, sender);
  } else if (type == QLatin1String("hangup")) {
    co_await _handleHangup(sender);
  } else if (type == QLatin1String("user-left")) {
    co_await _handleUserLeft(payload, sender, fromServer);
  } else if (type == QLatin1String("participant-removed") || type == QLatin1String("participant_removed")) {
    co_await _handleParticipantRemoved(payload, sender, fromServer);
  } else if (type == QLatin1String("key-update") || type == QLatin1String("keys-ready")) {
    const std::optional<int64_t> subject =
        CallSessionReadout::safeInt(signalingDispatcherFirstOf(payload, {"userId", "user_id"}));
    _log.add(QStringLiteral("🔔 Получено оповещение о ключах (user=%1)").arg(idText(subject)));
    // Keys are fetched for any such notice, even one that names no user. The fetch is not awaited,
    // so activatePendingTracks may run before the keys have arrived.
    _fetchPeerCallKeys();
    if (subject && _hooks.activatePendingTracks)
      _hooks.activatePendingTracks(*subject);
    else if (subject)
      _later(QStringLiteral("_activatePendingTracks"), QString::number(*subject));
  } else if (type == QLatin1String("qos-policy-update")) {
    // A peer cannot set the call's policy: it only makes us ask the server for the current one.
    co_await _requestQosPolicyFetch(QStringLiteral("signaling"));
  } else if (type == QLatin1String("routing-preference")) {
    _log.add(QStringLiteral("🧭 routing-preference от %1: mode=%2")
                 .arg(idText(sender), textOr(signalingDispatcherFirstOf(payload, {"mode", "routing_mode"}),
                                             QStringLiteral("unknown"))));
  } else if (type == QLatin1String("sfu-subscribe") || type == QLatin1String("sfu-unsubscribe")) {
    // Subscribe and unsubscribe both count as a sign of life and refresh the same time mark.
    _lastSfuAckMs = _clock.monotonicMs();
    if (_hooks.noteSfuAck) _hooks.noteSfuAck();
    if (type == QLatin1String("sfu-subscribe"))
      _log.add(QStringLiteral("📡 sfu-subscribe от %1: peer=%2")
                   .arg(idText(sender),
                        textOr(signalingDispatcherFirstOf(payload, {"peerId", "peer_id"}), QStringLiteral("-"))));
    else
      _log.add(QStringLiteral("📡 sfu-unsubscribe от %1").arg(idText(sender)));
  } else if (type == QLatin1String("security-event")) {
    _handleSecurityEvent(payload, sender);
  } else if (type == QLatin1String("e2e_fallback_notify")) {
    if (_hooks.handleE2EFallbackNotify)
      co_await _hooks.handleE2EFallbackNotify(payload, sender);
    else
      _later(QStringLiteral("_handleE2EFallbackNotify"), idText(sender));
  } else if (type == QLatin1String("public_key_request") || type == QLatin1String("public_key_response")) {
    // Unlike media messages, key requests and responses have no plain-text check; they depend on
    // membership alone.
    const bool admitted = co_await _admitPeerMessage(type, sender, fromServer);
    if (!self || !admitted) co_return;
    const bool request = type == QLatin1String("public_key_request");
    const auto& handler = request ? _hooks.handlePublicKeyRequest : _hooks.handlePublicKeyResponse;
    if (handler)
      co_await handler(sender, payload);
    else
      _later(request ? QStringLiteral("_handlePublicKeyRequest") : QStringLiteral("_handlePublicKeyResponse"),
             idText(sender));
  } else if (type == QLatin1String("e2e_signaling")) {
    co_await _handleE2ESignaling(payload, sender);
  } else if (type == QLatin1String("p2p_offer") || type == QLatin1String("p2p_ready") ||
             type == QLatin1String("p2p_ack") || type == QLatin1String("p2p_failed")) {
    // The running P2P upgrade checks the call and the sender itself; without one nothing changes.
    if (_hooks.handleP2PSignaling) _hooks.handleP2PSignaling(message);
  }
  // Any other type (the QUIC channel's "pong" and "welcome" among them) has no effect.
}

// The payload is used for the log line only. Participant ids and call type are taken from the
// server's answer, whether the notice came from the server or a member; a notice whose sender
// cannot be read is refused.
void CallSignalingDispatcher::_handleCallUpdated(const Json& payload, std::optional<int64_t> sender, bool fromServer) {
  if (!fromServer && !sender) {
    _refuse(QStringLiteral(
        "⚠️ call_updated от неизвестного отправителя проигнорирован"));
    return;
  }
  if (!fromServer) {
    // A member's copy only makes us ask the server.
    _log.add(
        QStringLiteral("⚠️ call_updated от user %1: участники сверяются с сервером")
            .arg(*sender));
  } else {
    _log.add(
        QStringLiteral("📞 call_updated: type=%1, reason=%2")
            .arg(textOr(signalingDispatcherFirstOf(payload, {"call_type", "callType", "type"}), QStringLiteral("?")),
                 textOr(signalingDispatcherFirstOf(payload, {"reason", "update_reason"}), QStringLiteral("n/a"))));
  }
  // Whoever tells of a change, the ids and the type are what the server's own answer names.
  requestServerMembership();
  // The membership question was started, not awaited, so this refresh may come before its answer.
  if (_hooks.notify) _hooks.notify();
}

// Accepts the list from the server only, filters it to confirmed users, stores it, and then brings
// up transports: the mesh in a group call, each listed peer in a direct one.
QCoro::Task<void> CallSignalingDispatcher::_handleParticipantsList(Json payload, std::optional<int64_t> sender,
                                                                   bool fromServer) {
  const Json given = signalingDispatcherFirstOf(payload, {"participants"});
  if (!given.is_array()) co_return;
  if (!fromServer) {
    _refuse(sender ? QStringLiteral("⚠️ participants-list от user %1 проигнорирован: список участников "
                                    "даёт "
                                    "сервер")
                         .arg(*sender)
                   : QStringLiteral("⚠️ participants-list от неизвестного отправителя "
                                    "проигнорирован"));
    co_return;
  }
  QPointer<CallSignalingDispatcher> self(this);
  // Who is on the relay is not who is in the call: only the ids the server allows are taken.
  Json list = Json::array();
  for (const Json& entry : given) {
    // An entry may be a bare id or an object carrying one under any of three names.
    const Json id = entry.is_object() ? signalingDispatcherFirstOf(entry, {"user_id", "userId", "id"}) : entry;
    const std::optional<int64_t> userId = CallSessionReadout::safeInt(id);
    // Entries without a positive id are skipped silently, while users the server does not confirm
    // are skipped with a refusal line.
    if (!userId || *userId < 1) continue;
    // Own entry stays in the list without a check, since confirmParticipant would refuse it.
    if (!_isSelf(*userId)) {
      const bool confirmed = co_await confirmParticipant(*userId);
      // The wait sits inside the loop, so the object has to be checked after every entry, not once
      // at the end.
      if (!self) co_return;
      if (!confirmed) {
        _refuse(QStringLiteral(
                    "⚠️ participants-list: user %1 не подтверждён сервером — пропуск")
                    .arg(*userId));
        continue;
      }
    }
    // The entry is kept as it came, with its other fields, for the ingest step.
    list.push_back(entry);
  }
  _ingestParticipantsList(list);
  // Logs how many entries were received, which can exceed the number taken in: three given with
  // one refused still logs 3.
  _log.add(QStringLiteral("👥 Получен participants-list: ") + QString::number(given.size()));
  if (_state.isGroupCall) {
    if (_hooks.reconcileGroupMesh) {
      QPointer<CallSignalingDispatcher> guard(this);
      auto reconciling = _hooks.reconcileGroupMesh(QStringLiteral("participants_list"));
      co_await reconciling;
      if (!guard) co_return;
    } else
      _later(QStringLiteral("_reconcileGroupMeshPeers"), QStringLiteral("participants_list"));
  } else {
    std::vector<int64_t> peers;
    std::set<int64_t> seen;
    for (const Json& entry : list) {
      const Json id = entry.is_object() ? signalingDispatcherFirstOf(entry, {"user_id", "userId", "id"}) : entry;
      const std::optional<int64_t> userId = CallSessionReadout::safeInt(id);
      // insert().second is false for an id already seen, so a peer listed twice is prepared once.
      // With own id 5, the entries 9, 5, 9 give the single peer 9.
      if (!userId || *userId < 1 || _isSelf(*userId) || !seen.insert(*userId).second) continue;
      peers.push_back(*userId);
    }
    for (int64_t peer : peers) {
      if (!_hooks.preparePeerTransport) {
        _later(QStringLiteral("_preparePeerTransportForSignaling"), QStringLiteral("%1 participants_list").arg(peer));
        continue;
      }
      auto preparing = _hooks.preparePeerTransport(peer, QStringLiteral("participants_list"));
      // Peers are prepared one at a time, each waiting for the one before.
      co_await preparing;
      if (!self) co_return;
    }
  }
  if (_hooks.notify) _hooks.notify();
}

// Admits a user who joined: confirm them, record them, set up the connection, then exchange keys.
// Nothing is changed for a user the server does not confirm.
QCoro::Task<void> CallSignalingDispatcher::_handleUserJoined(Json message, bool fromServer) {
  // The id is read from the message itself, not from the payload.
  const std::optional<int64_t> joined = CallSessionReadout::safeInt(signalingDispatcherFirstOf(message, {"userId"}));
  if (!joined) {
    if (!fromServer) {
      _refuse(QStringLiteral(
          "⚠️ user-joined от неизвестного отправителя проигнорирован"));
      co_return;
    }
    // The server's notice without an id still means somebody joined, so the key round is requested
    // although there is no one to record.
    _joinKeys->request();
    co_return;
  }
  // Own join needs no peer setup; it only stops the solo auto-leave and refreshes the membership.
  if (_isSelf(*joined)) {
    if (_hooks.cancelGroupSoloAutoLeave) _hooks.cancelGroupSoloAutoLeave();
    requestServerMembership();
    _log.add(QStringLiteral("👋 user-joined: self join (user=%1)").arg(*joined));
    co_return;
  }
  // Anyone on the relay can say they joined; only an id the server allows in the call is taken
  // in, offered to and given keys.
  const bool listed = confirmedParticipant(*joined);
  QPointer<CallSignalingDispatcher> self(this);
  if (!listed) {
    const bool confirmed = co_await confirmParticipant(*joined);
    if (!self) co_return;
    if (!confirmed) {
      _refuse(
          QStringLiteral(
              "⚠️ user-joined от user %1 проигнорирован: сервер не подтвердил "
              "участника")
              .arg(*joined));
      co_return;
    }
  }
  // Comes after the confirmation so that an unconfirmed join cannot keep a lonely group call open.
  if (_hooks.cancelGroupSoloAutoLeave) _hooks.cancelGroupSoloAutoLeave();
  // A user who was not listed has just been confirmed by a fresh server answer. A listed one was
  // accepted from local state, so the refresh is requested here without waiting for it.
  if (listed) requestServerMembership();
  // _handleHangup later accepts a group hangup from anyone in joinedPeers, even if the other sets
  // do not name them.
  _state.joinedPeers.insert(*joined);
  _upsertParticipant(*joined, message);
  // Without a known own id the connection steps are skipped; the user is still recorded and keys
  // are still requested.
  const std::optional<int64_t> own = _hooks.currentUserId ? _hooks.currentUserId() : std::nullopt;
  if (own) {
    if (_state.isGroupCall) {
      if (_hooks.reconcileGroupMesh) {
        QPointer<CallSignalingDispatcher> guard(this);
        auto reconciling = _hooks.reconcileGroupMesh(QStringLiteral("user_joined"));
        co_await reconciling;
        if (!guard) co_return;
        // Promotion waits for the reconcile to finish, and is skipped when there is no reconcile
        // hook.
        if (_hooks.promotePendingGroupQuic) {
          auto promoting = _hooks.promotePendingGroupQuic(QStringLiteral("user_joined"));
          co_await promoting;
          if (!guard) co_return;
        }
      } else
        _later(QStringLiteral("_reconcileGroupMeshPeers"), QStringLiteral("user_joined"));
    } else {
      // Only an outgoing ringing call moves forward here; a rejoin during any later phase leaves
      // the phase as it is.
      if (_state.phase == CallPhase::ringingOut && _hooks.setPhase)
        _hooks.setPhase(CallPhase::connecting, QStringLiteral("user_joined_remote"));
      if (_hooks.preparePeerTransport) {
        auto preparing = _hooks.preparePeerTransport(*joined, QStringLiteral("user_joined"));
        co_await preparing;
        if (!self) co_return;
      } else
        _later(QStringLiteral("_preparePeerTransportForSignaling"), QStringLiteral("%1 user_joined").arg(*joined));
      // Runs after the transport has been prepared, because the repeated offer relies on the peer
      // being set up.
      _reofferRejoinedPeer(*joined);
    }
  }
  // A peer that joins anew starts its connection's repair from the first attempt.
  if (_hooks.resetIceRestartAttempts) _hooks.resetIceRestartAttempts(*joined);
  _joinKeys->request();
  if (_hooks.notify) _hooks.notify();
}

// Repeats an offer only when this side is the one that offers to the peer, so the two ends do not
// both start one. While reconnecting nothing is sent, as recovery is already under way.
void CallSignalingDispatcher::_reofferRejoinedPeer(int64_t peer) {
  if (!_hooks.isOffererForPeer || !_hooks.isOffererForPeer(peer)) return;
  if (_state.phase == CallPhase::reconnecting) {
    _log.add(QStringLiteral("⏭️ user-joined: автоматический offer для %1 пропущен — соединение "
                            "восстанавливается")
                 .arg(peer));
    return;
  }
  // The first offer made to it still waits for an answer it will never send: it goes again.
  if (_hooks.reofferStuckInitialOffer && _hooks.reofferStuckInitialOffer(peer))
    _log.add(QStringLiteral("👋 user-joined: повторяем initial-offer для %1 (HaveLocalOffer)").arg(peer));
}

// Ends a direct call, or takes one member out of a group call, depending on who declined. A reason
// in the payload takes precedence over one in the message; with neither, normalizeTerminalReason
// gets no value and chooses the text.
QCoro::Task<void> CallSignalingDispatcher::_handleDecline(Json message, Json payload, std::optional<int64_t> sender) {
  const Json reasonValue = signalingDispatcherFirstOf(payload, {"reason"}).is_null()
                               ? signalingDispatcherFirstOf(message, {"reason"})
                               : signalingDispatcherFirstOf(payload, {"reason"});
  const QString reason = CallPhaseRunner::normalizeTerminalReason(
      reasonValue.is_null() ? std::nullopt : std::optional<QString>(jsonTextOrEmpty(reasonValue)));
  if (!sender || _isSelf(*sender)) co_return;
  // The host test has to come before the membership test, otherwise a host's decline would only
  // remove one participant and leave the call running.
  if (_state.isGroupCall) {
    // Any member may decline for themself and only leaves; the host's decline speaks for the call.
    if (_isHost(*sender)) {
      // The host declining speaks for the call, as the host's hangup does.
      _log.add(QStringLiteral("📵 Организатор %1 отклонил звонок (%2): звонок завершён")
                   .arg(QString::number(*sender), reason));
      if (_hooks.cleanup) co_await _hooks.cleanup(CallPhase::ended);
      co_return;
    }
    // Someone known neither as allowed nor as a participant has nothing to decline, so the message
    // changes nothing.
    if (!_state.allowedParticipantIds.count(*sender) && !_state.participants.count(*sender)) {
      _log.add(QStringLiteral("⚠️ decline ignored: user %1 is not in this call").arg(*sender));
      co_return;
    }
    _log.add(QStringLiteral("🙅 Участник %1 отклонил звонок (%2)").arg(QString::number(*sender), reason));
    _removeRemoteParticipant(*sender, QStringLiteral("decline_") + reason);
    if (_hooks.notify) _hooks.notify();
    co_return;
  }
  // In a direct call only the other party's word counts.
  if (!_isDirectPeer(*sender)) {
    _log.add(QStringLiteral("⚠️ decline ignored: user %1 is not the other party of this call").arg(*sender));
    co_return;
  }
  // Set before cleanup so that the text is in the state when the call is closed. Any other reason
  // leaves endText as it was.
  if (reason == QLatin1String("busy"))
    _state.endText = QStringLiteral("Собеседник занят");
  else if (reason == QLatin1String("no_answer"))
    _state.endText = QStringLiteral("Собеседник не ответил");
  else if (reason == QLatin1String("declined"))
    _state.endText = QStringLiteral("Собеседник сбросил звонок");
  _log.add(QStringLiteral("📵 Участник %1 отклонил звонок (%2)").arg(QString::number(*sender), reason));
  if (_hooks.cleanup) co_await _hooks.cleanup(CallPhase::ended);
}

// Follows the same split as a decline: the host ends a group call, a member only leaves it, and a
// direct call ends on the other party's hangup.
QCoro::Task<void> CallSignalingDispatcher::_handleHangup(std::optional<int64_t> sender) {
  if (!sender || _isSelf(*sender)) {
    _log.add(QStringLiteral("⚠️ hangup ignored: no sender"));
    co_return;
  }
  if (_state.isGroupCall) {
    if (_isHost(*sender)) {
      _log.add(QStringLiteral("📴 hangup от организатора %1: звонок завершён").arg(*sender));
      if (_hooks.cleanup) co_await _hooks.cleanup(CallPhase::ended);
      co_return;
    }
    // joinedPeers is accepted as well, so a member whose join was recorded can leave even when
    // neither of the other sets names them.
    if (_state.allowedParticipantIds.count(*sender) || _state.participants.count(*sender) ||
        _state.joinedPeers.count(*sender)) {
      // A member hanging up leaves the call; the call itself goes on.
      _log.add(QStringLiteral("👋 Участник %1 покинул звонок (hangup)").arg(*sender));
      _removeRemoteParticipant(*sender, QStringLiteral("hangup"));
      if (_hooks.notify) _hooks.notify();
      co_return;
    }
    _log.add(QStringLiteral("⚠️ hangup ignored: user %1 is not in this call").arg(*sender));
    co_return;
  }
  if (!_isDirectPeer(*sender)) {
    _log.add(QStringLiteral("⚠️ hangup ignored: user %1 is not the other party of this call").arg(*sender));
    co_return;
  }
  _log.add(QStringLiteral("📴 hangup от собеседника %1: звонок завершён").arg(*sender));
  if (_hooks.cleanup) co_await _hooks.cleanup(CallPhase::ended);
}

// Treats a departure as final in a group call or before a direct call is under way. In a live
// direct call it may be a dropped connection, so the peer gets a grace period and recovery starts
// instead.
QCoro::Task<void> CallSignalingDispatcher::_handleUserLeft(Json payload, std::optional<int64_t> sender,
                                                           bool fromServer) {
  if (!fromServer && !sender) {
    _refuse(QStringLiteral(
        "⚠️ user-left от неизвестного отправителя проигнорирован"));
    co_return;
  }
  // Only the server speaks of another user leaving.
  const std::optional<int64_t> leaver =
      sender ? sender : CallSessionReadout::safeInt(signalingDispatcherFirstOf(payload, {"userId", "user_id"}));
  // The sender takes precedence over ids in the payload, so a peer can only report its own
  // departure: a message from 4 that names 9 is read as 4 leaving. The payload's id is used when
  // there is no sender, that is, for the server's message.
  if (!leaver || _isSelf(*leaver)) co_return;
  if (!_state.isGroupCall && !_isDirectPeer(*leaver)) {
    // Only the other party leaving touches a direct call; anyone else's word starts no recovery.
    _log.add(QStringLiteral("⚠️ user-left ignored: user %1 is not the other party of this call").arg(*leaver));
    co_return;
  }
  QPointer<CallSignalingDispatcher> self(this);
  if (_hooks.event)
    _hooks.event(QStringLiteral("CALL_PARTICIPANT_LEFT"), Json{{"user_id", *leaver}, {"source", "user_left_signal"}});
  // The phase is copied because setPhase below changes it, and the steps after must follow the
  // phase the departure was met in.
  const CallPhase phase = _state.phase;
  const bool live = phase == CallPhase::connecting || phase == CallPhase::connected || phase == CallPhase::reconnecting;
  if (_state.isGroupCall || !live) {
    _log.add(QStringLiteral("👋 Участник %1 покинул звонок").arg(*leaver));
    _removeRemoteParticipant(*leaver, QStringLiteral("user_left_signal"));
    if (_hooks.notify) _hooks.notify();
    co_return;
  }
  _log.add(QStringLiteral("📡 Собеседник %1 временно недоступен, ждём переподключения").arg(*leaver));
  if (_hooks.scheduleDirectPeerLeftGrace)
    _hooks.scheduleDirectPeerLeftGrace(*leaver);
  else
    _later(QStringLiteral("_scheduleDirectPeerLeftGrace"), QString::number(*leaver));
  // The phase change and the sound belong to a call that was up. One still connecting, or already
  // reconnecting, goes straight to the recovery steps.
  if (phase == CallPhase::connected) {
    if (_hooks.setPhase) _hooks.setPhase(CallPhase::reconnecting, QStringLiteral("direct_peer_left_signal"));
    if (_hooks.playConnectionLost) {
      co_await _hooks.playConnectionLost();
      if (!self) co_return;
    }
  }
  // Signaling is renewed before the ICE restart is scheduled, since a restart has to exchange a
  // new offer and answer over it.
  if (_hooks.forceReconnectSignaling) _hooks.forceReconnectSignaling(QStringLiteral("direct_peer_left_signal"));
  if (_hooks.scheduleIceRestart)
    _hooks.scheduleIceRestart(*leaver, QStringLiteral("direct_peer_left_signal"));
  else
    _later(QStringLiteral("_scheduleIceRestartForPeer"), QString::number(*leaver));
}

// True only when the server answered and its answer leaves the user out. No call id, a failed
// question or a changed call all give false, so doubt keeps the user in the call.
QCoro::Task<bool> CallSignalingDispatcher::_serverNoLongerAllows(int64_t userId) {
  const QString callId = _state.currentCallId();
  if (callId.isEmpty()) co_return false;
  QPointer<CallSignalingDispatcher> self(this);
  // Asked as every other question of who is in the call; an answer that failed leaves the
  // allowed participants as they were, the user among them.
  auto asking = _questions->askOrReuse();
  const bool answered = co_await asking;
  // A different call id means the allowed set now belongs to another call and says nothing about
  // the one that was asked about.
  if (!self || !answered || _state.currentCallId() != callId) co_return false;
  co_return _state.allowedParticipantIds.count(userId) == 0;
}

QCoro::Task<void> CallSignalingDispatcher::_handleParticipantRemoved(Json payload, std::optional<int64_t> sender,
                                                                     bool fromServer) {
  // Past this check `sender` holds a value whenever fromServer is false; the dereferences below
  // depend on it.
  if (!fromServer && !sender) {
    _refuse(
        QStringLiteral("⚠️ participant_removed от неизвестного отправителя "
                       "проигнорирован"));
    co_return;
  }
  std::optional<int64_t> removed =
      CallSessionReadout::safeInt(signalingDispatcherFirstOf(payload, {"removed_user_id", "userId", "user_id"}));
  // A notice that names nobody is taken as the sender removing themself, which also makes it
  // trusted below.
  if (!removed) removed = sender;
  if (!removed) {
    _log.add(QStringLiteral("⚠️ participant_removed: user_id отсутствует"));
    co_return;
  }
  QPointer<CallSignalingDispatcher> self(this);
  // Remembered so that a confirmation that arrives after the call has changed is not applied to
  // the new one.
  const QString callId = _state.currentCallId();
  // The server (no sender), the host and the removed user may say so; anyone else's word is
  // checked against the call the server holds.
  const bool trusted = fromServer || _isHost(*sender) || *sender == *removed;
  if (!trusted) {
    const bool confirmed = co_await _serverNoLongerAllows(*removed);
    if (!self) co_return;
    if (!confirmed || _state.currentCallId() != callId) {
      _log.add(QStringLiteral("⚠️ participant_removed ignored: user %1 named by %2, the server still lists them")
                   .arg(QString::number(*removed), QString::number(*sender)));
      co_return;
    }
  }
  // Decides between two outcomes: own removal ends the call here, another user's removal only
  // takes them out of it.
  const bool isSelf = _isSelf(*removed);
  if (_hooks.event)
    _hooks.event(QStringLiteral("CALL_PARTICIPANT_REMOVED"),
                 Json{{"user_id", *removed},
                      {"removed_by",
                       CallSessionReadout::safeInt(signalingDispatcherFirstOf(payload, {"removed_by"}))
                           ? Json(*CallSessionReadout::safeInt(signalingDispatcherFirstOf(payload, {"removed_by"})))
                           : Json()},
                      {"self", isSelf}});
  if (isSelf) {
    _log.add(QStringLiteral("🚪 Вас отключили от группового звонка"));
    if (_hooks.cleanup) co_await _hooks.cleanup(CallPhase::ended);
    co_return;
  }
  _log.add(QStringLiteral("➖ Участник %1 удалён из звонка").arg(*removed));
  _removeRemoteParticipant(*removed, QStringLiteral("participant_removed"));
  // _removeRemoteParticipant does not touch the allowed set in its built-in path. If the id stayed
  // there, confirmedParticipant would go on accepting the removed user without a server question.
  _state.allowedParticipantIds.erase(*removed);
  if (_hooks.notify) _hooks.notify();
}

// Opens an envelope and sends the inner message through _dispatch as a peer's message. Without a
// decrypt hook, after a failed decryption, or when the inner message has no type, nothing further
// happens.
QCoro::Task<void> CallSignalingDispatcher::_handleE2ESignaling(Json payload, std::optional<int64_t> sender) {
  _log.add(QStringLiteral("🔐 Получено E2E signaling от ") + idText(sender));
  if (!_hooks.decryptE2E) co_return;
  QPointer<CallSignalingDispatcher> self(this);
  const std::optional<Json> inner = co_await _hooks.decryptE2E(payload, sender);
  if (!self) co_return;
  if (!inner) {
    _log.add(QStringLiteral("⚠️ Не удалось расшифровать E2E signaling"));
    co_return;
  }
  if (!inner->is_object() || !inner->contains("type") || (*inner)["type"].is_null()) co_return;
  _log.add(QStringLiteral("🔓 E2E Signaling: внутренний тип=") + jsonTextOrEmpty((*inner)["type"]));
  // Works on a copy whose "userId" is overwritten: an envelope from 42 whose content claims 7 is
  // handled as 42's. With no sender the key is set to null rather than left out, which keeps
  // senderOf from falling back to an id inside the inner payload.
  Json replay = *inner;
  // The server stamped who sent the envelope; the inner message cannot claim another sender.
  replay["userId"] = sender ? Json(*sender) : Json();
  // With `sealed` true the plain-text check is skipped, and the message can never pass as the
  // server's own; without a sender it is refused wherever admission is checked.
  co_await _dispatch(replay, true);
}

// Uses the hook when there is one, and its errors go to the caller. Otherwise the policy is
// fetched and only logged, and an error on that path is logged instead of raised.
QCoro::Task<void> CallSignalingDispatcher::_requestQosPolicyFetch(QString source) {
  const QString callId = _state.currentCallId();
  if (_hooks.applyQosPolicyFromServer) {
    co_await _hooks.applyQosPolicyFromServer(source);
    co_return;
  }
  // The path below is built from the call id, so there is nothing to fetch without one.
  if (callId.isEmpty() || !_hooks.get) co_return;
  QPointer<CallSignalingDispatcher> self(this);
  try {
    const Json policy =
        co_await _hooks.get(QStringLiteral("/webrtc/calls/%1/qos-policy").arg(ApiService::requirePathSegment(callId)));
    // Needed before _later and the log line, both of which use the object after the request.
    if (!self) co_return;
    _later(QStringLiteral("_applyQosPolicy"),
           source + QLatin1Char(' ') + jsonTextOrEmpty(signalingDispatcherFirstOf(policy, {"revision"})));
  } catch (...) {
    if (self)
      _log.add(QStringLiteral("⚠️ QoS policy fetch (%1) failed: ").arg(source) +
               call_errors::errorText(std::current_exception()));
  }
}

// Logs every event but reports only critical ones. Severity is lowercased first, so "CRITICAL"
// counts too, and a missing or empty severity is read as "warning".
void CallSignalingDispatcher::_handleSecurityEvent(const Json& payload, std::optional<int64_t> sender) {
  const QString severity =
      textOr(signalingDispatcherFirstOf(payload, {"severity"}), QStringLiteral("warning")).toLower();
  const QString name = textOr(signalingDispatcherFirstOf(payload, {"event"}), QStringLiteral("unknown"));
  _log.add(QStringLiteral("🔐 Security event from %1: %2 (%3)").arg(idText(sender), name, severity));
  if (severity == QLatin1String("critical") && _hooks.reportSecurityEvent)
    _hooks.reportSecurityEvent(Json{{"from_user_id", sender ? Json(*sender) : Json()}, {"remote_event", toStd(name)}},
                               QStringLiteral("remote_critical_security_event"), QStringLiteral("critical"));
  else if (severity == QLatin1String("critical"))
    _later(QStringLiteral("_reportSecurityEvent"), QStringLiteral("remote_critical_security_event ") + name);
}

void CallSignalingDispatcher::_markDirectPeerRecoveredBySignaling(int64_t sender, const QString& type) {
  if (_hooks.signalingFromPeer) _hooks.signalingFromPeer(sender, type);
}

// Replaces the allowed set as a whole; nothing from the old one is merged in. With own id 7, the
// list 9, 0, 9 becomes {7, 9}.
void CallSignalingDispatcher::_setAllowedParticipantIdsFromServer(const Json& list, const QString& serverType) {
  if (_hooks.setAllowedParticipantIds) {
    _hooks.setAllowedParticipantIds(list, serverType);
    return;
  }
  std::set<int64_t> ids;
  for (const Json& entry : list) {
    if (const std::optional<int64_t> id = CallSessionReadout::safeInt(entry); id && *id > 0) ids.insert(*id);
  }
  // Own id is always added, which is why the checks for "names others" leave it out.
  if (const std::optional<int64_t> own = _hooks.currentUserId ? _hooks.currentUserId() : std::nullopt) ids.insert(*own);
  _state.allowedParticipantIds = std::move(ids);
  // "group" turns the flag on; any other type leaves it as it is, so a group call is never turned
  // back into a direct one here.
  if (serverType == QLatin1String("group")) _state.isGroupCall = true;
}

// The question behind _questions. It returns no ids: the result shows up in the shared state,
// which is why confirmParticipant and _serverNoLongerAllows read the state again after waiting.
QCoro::Task<void> CallSignalingDispatcher::_awaitRefreshAllowedParticipants() {
  if (!_hooks.refreshAllowedParticipants) {
    _later(QStringLiteral("_refreshAllowedParticipantsFromServer"));
    co_return;
  }
  auto refreshing = _hooks.refreshAllowedParticipants();
  co_await refreshing;
}

void CallSignalingDispatcher::_ingestParticipantsList(const Json& list) {
  if (_hooks.ingestParticipantsList) {
    _hooks.ingestParticipantsList(list);
    return;
  }
  _later(QStringLiteral("_ingestParticipantsList"), QString::number(list.size()));
}

// Without a hook the new fields are merged into the stored entry, and absent ones keep their old
// value: a message carrying only a slot does not wipe a name learned earlier.
void CallSignalingDispatcher::_upsertParticipant(int64_t userId, const Json& message) {
  if (_hooks.upsertParticipant) {
    _hooks.upsertParticipant(userId, message);
    return;
  }
  Json entry = _state.participants.count(userId) ? _state.participants[userId] : Json::object();
  entry["user_id"] = userId;
  const Json name = signalingDispatcherFirstOf(message, {"displayName", "display_name", "userName", "name"});
  const Json slot = signalingDispatcherFirstOf(message, {"slot_id", "slotId"});
  const Json avatar = signalingDispatcherFirstOf(message, {"avatar_url", "avatarUrl", "avatar"});
  if (!name.is_null()) entry["display_name"] = name;
  if (!slot.is_null()) entry["slot_id"] = slot;
  if (!avatar.is_null()) entry["avatar_url"] = avatar;
  _state.participants[userId] = entry;
}

// The built-in path clears what the state holds about the user's presence but leaves
// allowedParticipantIds alone, so an allowed member who hung up can join again without being
// confirmed anew.
void CallSignalingDispatcher::_removeRemoteParticipant(int64_t userId, const QString& reason) {
  if (_hooks.removeRemoteParticipant) {
    _hooks.removeRemoteParticipant(userId, reason);
    return;
  }
  _state.joinedPeers.erase(userId);
  _state.participants.erase(userId);
  _state.voiceActivity.erase(userId);
  _later(QStringLiteral("_removeRemoteParticipant"), QStringLiteral("%1 %2").arg(userId).arg(reason));
}

void CallSignalingDispatcher::_fetchPeerCallKeys() const {
  if (_hooks.fetchPeerCallKeys)
    _hooks.fetchPeerCallKeys();  // a peer's notice: started, not awaited
  else
    _later(QStringLiteral("_fetchPeerCallKeys"));
}

// Raises both requests before waiting for either; a QCoro task starts running when it is called,
// so awaiting the first one in place would put the fetch behind the publish. After the waits only
// local variables are used, so no QPointer is needed.
QCoro::Task<void> CallSignalingDispatcher::_publishAndFetchCallKeys() {
  // Both go out at once; the round ends, and its spacing counts, from the later of their answers.
  std::optional<QCoro::Task<void>> publishing;
  std::optional<QCoro::Task<void>> fetching;
  if (_hooks.maybePublishCallKeys)
    publishing.emplace(_hooks.maybePublishCallKeys(true));
  else
    _later(QStringLiteral("_maybePublishCallKeys"), QStringLiteral("force"));
  if (_hooks.fetchPeerCallKeys)
    fetching.emplace(_hooks.fetchPeerCallKeys());
  else
    _later(QStringLiteral("_fetchPeerCallKeys"));
  if (publishing) co_await std::move(*publishing);
  if (fetching) co_await std::move(*fetching);
}

// Notes that a step was reached for which no hook is set. It writes to the shared logger, not to
// the call's own log.
void CallSignalingDispatcher::_later(const QString& member, const QString& detail) const {
  dispatchLog().info(QStringLiteral("📭 %1 (%2): not handled in this build").arg(member, detail));
}

}  // namespace tamrix
