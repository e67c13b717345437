/*
 * Runs calls over HTTP and a signaling WebSocket, with the calls, tokens and connected peers in
 * one state object. A call starts with the members of its chat; a member joins it and gets a call
 * token, and the two together open the socket, where messages pass to the other peers of the same
 * call. The call routes check account, call, owning host and membership before they act. Changes
 * then go to whole accounts through the SSE and realtime endpoints where these are set, while news
 * for those connected to the call goes through its sockets. Quality reports and security events
 * are kept on the call.
 */
#include "support/fake_call_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_call_keys_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_chat_wire.h"
#include "support/fake_quic_call_relay.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_sse_endpoint.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace tamrix::testing {

using chatwire::error;
using chatwire::isoNow;

namespace {

const QString kCalls = QStringLiteral("/api/v1/webrtc/calls");

// Any other status, such as ended, cancelled or declined, takes the call out of the lists and
// makes its actions answer 409.
bool isLive(const FakeCallState::Call& call) {
  return call.status == QLatin1String("ringing") || call.status == QLatin1String("active");
}

bool contains(const std::vector<QString>& slots, const QString& slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// The error is passed as JSON, so a client can read a code or a lifecycle_state beside the
// message.
FakeResponse conflict(const Json& error) { return FakeResponse::json(Json{{"error", error}}, 409); }

}  // namespace

Json FakeCallState::defaultQosPolicy() {
  return Json{{"profile", "balanced"},          {"revision", 1},
              {"routing_mode", "mesh"},         {"force_relay", false},
              {"telemetry_interval_sec", 8},    {"stats_interval_sec", 4},
              {"key_rotation_interval_sec", 120}, {"anti_downgrade", true},
              {"policy_epoch", "policy-1"},     {"sfu_available", false}};
}

FakeCallServer::FakeCallServer(FakeAuthServer& auth, FakeChatServer& chats, FakeCallState& state, QString host,
                               QObject* parent)
    : QObject(parent), _auth(auth), _chats(chats), _state(state), _host(std::move(host)) {}

// A configured host wins; otherwise it is the host of the service's base URL, and an empty string
// before install. Calls are stamped with this value when they start and compared with it on each
// call route, so a value that changes in between makes earlier calls answer as living on another
// backend.
QString FakeCallServer::_ownHost() const {
  if (!_host.isEmpty() || !_service) return _host;
  return QUrl(_service->baseUrl()).host();
}

void FakeCallServer::install(FakeService& service) {
  _service = &service;
  auto handler = [this](const RecordedRequest& request) { return _route(request); };
  // Two patterns are needed: the exact path takes the creation of a call, the wildcard everything
  // below a call id.
  service.on("*", kCalls, handler);
  service.on("*", kCalls + QStringLiteral("/*"), handler);
  // The lists replace the chat server's empty ones: what is listed is what this state holds.
  for (const bool incoming : {true, false}) {
    service.on("GET", incoming ? kCalls + QStringLiteral("/incoming") : kCalls + QStringLiteral("/rejoinable"),
               [this, incoming](const RecordedRequest& request) {
                 const auto slot = _auth.slotOfBearer(request);
                 if (!slot) return error(401, FakeAuthServer::kInvalidToken);
                 return _list(*slot, incoming);
               });
  }
  // The snapshot batches of a call, outside the call routes' prefix.
  service.on("POST", "/api/v1/calls/*", [this](const RecordedRequest& request) { return handleCallsRoute(request); });
  // By hand: a new QoS policy for a call (`call_id`, else every live call), announced to it.
  service.on("POST", "/dev/call-qos-policy", [this](const RecordedRequest& request) {
    // An unreadable body becomes an empty object and ends in the 400 below.
    const Json body = request.json().value_or(Json::object());
    if (!body.is_object() || !body.contains("policy") || !body["policy"].is_object())
      return FakeResponse::json(Json{{"error", "policy required"}}, 400);
    const QString callId = body.contains("call_id") && body["call_id"].is_string()
                               ? toQString(body["call_id"].get<std::string>())
                               : QString();
    Json changed = Json::array();
    for (auto& [id, held] : _state.calls) {
      // A call named by id gets the policy even after it has ended; without a name only the live
      // ones do. An unknown id changes nothing and answers an empty list.
      if ((!callId.isEmpty() && id != callId) || (callId.isEmpty() && !isLive(held))) continue;
      setQosPolicy(id, body["policy"], body.value("announce", true));
      changed.push_back(toStd(id));
    }
    return FakeResponse::json(Json{{"calls", changed}});
  });
  service.on("POST", "/api/v1/routing/decide", [this](const RecordedRequest& request) {
    if (!_auth.slotOfBearer(request)) return error(401, FakeAuthServer::kInvalidToken);
    return FakeResponse::json(_routingDecision);
  });
  // The service travels along with the socket, so that each peer is later written to through the
  // service that accepted it.
  FakeService* raw = &service;
  connect(&service, &FakeService::webSocketConnected, this,
          [this, raw](QWebSocket* socket, const QUrl& url) { _onSocket(raw, socket, url); });
  connect(&service, &FakeService::webSocketMessage, this,
          [this](QWebSocket* socket, const QString& text) { _onMessage(socket, text); });
}

// Gives 0 for a slot without an account, so that the call's JSON can still be built.
int64_t FakeCallServer::_userIdOf(const QString& slot) const {
  const auto* account = const_cast<FakeAuthServer&>(_auth).account(slot);
  return account ? account->userId : 0;
}

// Makes a ringing or preset call with no permission check and no announcement; _create adds both
// around it. The known keys of fields fill the call and the rest is kept as extra. Without a chat
// the result is a group call with no members, and a call_id already in use replaces the call held
// under it.
QString FakeCallServer::startCall(const QString& creatorSlot, int64_t chatId, Json fields) {
  FakeCallState::Call call;
  call.id = fields.contains("call_id") ? toQString(fields["call_id"].get<std::string>())
                                       : QStringLiteral("call-%1").arg(_state.nextCall++);
  call.chatId = chatId;
  const FakeChatServer::Chat* chat = _chats.chat(chatId);
  call.type = chat && chat->type == QLatin1String("direct") ? QStringLiteral("direct") : QStringLiteral("group");
  // A copy: later invites and removals change the call's members and leave the chat as it is.
  if (chat) call.members = chat->members;
  call.ownerHost = _ownHost();
  call.createdBy = creatorSlot;
  call.createdAt = fields.contains("created_at") ? toQString(fields["created_at"].get<std::string>()) : isoNow();
  if (fields.contains("status")) call.status = toQString(fields["status"].get<std::string>());
  call.withVideo = fields.value("is_video", false);
  // These keys have to go, because _callJson lays extra over the computed fields. A status left in
  // here would still read "ringing" after the call had ended.
  for (const char* own : {"call_id", "status", "created_at", "is_video"}) fields.erase(own);
  call.extra = fields;
  call.qosPolicy = _defaultQosPolicy;
  // Copied before the move below, which leaves call.id unspecified.
  const QString id = call.id;
  _state.calls[id] = std::move(call);
  return id;
}

// Changes the status without telling anyone, and ignores an unknown call. Any text is taken; only
// "ringing" and "active" count as live.
void FakeCallServer::setStatus(const QString& callId, const QString& status) {
  if (auto* held = call(callId)) held->status = status;
}

FakeCallState::Call* FakeCallServer::call(const QString& callId) {
  const auto it = _state.calls.find(callId);
  return it == _state.calls.end() ? nullptr : &it->second;
}

// A call that is not held here is open to all accounts, so bundles can be exchanged under an id
// that was never started; a held call admits its members only.
bool FakeCallServer::mayUseCall(const QString& callId, const QString& slot) const {
  const auto it = _state.calls.find(callId);
  return it == _state.calls.end() || contains(it->second.members, slot);
}

// Counts sockets, not users, and includes the deaf ones, which servedRelayPeersOf leaves out.
int FakeCallServer::relayPeers(const QString& callId) const {
  return static_cast<int>(std::count_if(_state.peers.begin(), _state.peers.end(),
                                        [&](const FakeCallState::Peer& p) { return p.socket && p.callId == callId; }));
}

// The sockets stay open, but _send skips them and _onMessage drops what they say. Only the present
// sockets are marked: if the user connects again, the new one is served.
void FakeCallServer::deafenSignalingOf(const QString& callId, int64_t userId) {
  for (auto& peer : _state.peers)
    if (peer.socket && peer.callId == callId && peer.userId == userId) peer.deaf = true;
}

int FakeCallServer::servedRelayPeersOf(const QString& callId, int64_t userId) const {
  return static_cast<int>(std::count_if(_state.peers.begin(), _state.peers.end(), [&](const FakeCallState::Peer& p) {
    return p.socket && p.callId == callId && p.userId == userId && !p.deaf;
  }));
}

// Finds the account behind a call token, or nothing. The join is looked up when the token is used,
// not when it is issued, so a token fetched before joining starts to work with the join and no
// longer works once the account has left or been removed.
std::optional<QString> FakeCallServer::_slotOfCallToken(const QString& callId, const QString& token) const {
  const auto it = _state.tokens.find(token);
  const auto held = _state.calls.find(callId);
  // Only a token issued for this call lets in, and only a member who joined it.
  if (it == _state.tokens.end() || it->second.first != callId || held == _state.calls.end() ||
      !held->second.joined.count(it->second.second))
    return std::nullopt;
  return it->second.second;
}

std::optional<int64_t> FakeCallServer::userOfCallToken(const QString& callId, const QString& token) const {
  const std::optional<QString> slot = _slotOfCallToken(callId, token);
  if (!slot) return std::nullopt;
  return _userIdOf(*slot);
}

// Gives the relay the same token rule as the signaling socket. The callback captures this object,
// which must therefore outlive the relay's use of it.
void FakeCallServer::gateQuicRelay(FakeQuicCallRelay& relay) const {
  relay.setUserOfToken([this](const QString& callId, const QString& token) { return userOfCallToken(callId, token); });
  relay.setAnnouncesMembers(true);
}

// Builds the one view of a call that answers, lists and announcements share. All members are
// listed whether or not they joined, with "joined" telling them apart; a member without an account
// appears with user id 0 and an empty name.
Json FakeCallServer::_callJson(const FakeCallState::Call& call) const {
  Json participants = Json::array();
  Json allowed = Json::array();
  for (const QString& slot : call.members) {
    const int64_t userId = _userIdOf(slot);
    const auto* account = const_cast<FakeAuthServer&>(_auth).account(slot);
    allowed.push_back(userId);
    participants.push_back(Json{{"user_id", userId},
                                {"slot_id", toStd(slot)},
                                {"display_name", toStd(account ? account->displayName : QString())},
                                {"role", slot == call.createdBy ? "host" : "participant"},
                                {"joined", call.joined.count(slot) > 0}});
  }
  Json map = {{"call_id", toStd(call.id)},
              {"id", toStd(call.id)},
              {"chat_id", call.chatId},
              {"status", toStd(call.status)},
              {"type", toStd(call.type)},
              {"call_type", toStd(call.type)},
              {"is_video", call.withVideo},
              {"owner_host", toStd(call.ownerHost)},
              {"created_by", _userIdOf(call.createdBy)},
              {"created_at", toStd(call.createdAt)},
              {"allowed_participants", allowed},
              {"participants", participants},
              {"media", Json{{"audio", true}, {"video", call.withVideo}}}};
  if (const auto* creator = const_cast<FakeAuthServer&>(_auth).account(call.createdBy)) {
    map["caller_name"] = toStd(creator->displayName);
    map["caller_slot_id"] = toStd(call.createdBy);
  }
  // Goes on last and wins over the computed fields, so a test can put any value into what clients
  // see of a call.
  for (const auto& [key, value] : call.extra.items()) map[key] = value;
  return map;
}

// Checks from the general to the particular: token (401), call (404), owning host (409),
// membership (403), and then the action. The handlers called at the end rely on this and do not
// test membership of the asking account again.
FakeResponse FakeCallServer::_route(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  if (request.path == kCalls) {
    if (request.method != QLatin1String("POST")) return error(405, "Method Not Allowed");
    return _create(request, *slot);
  }
  // The extra 1 drops the slash: "…/calls/c1/join" gives "c1" and "join".
  const QStringList parts = request.path.mid(kCalls.size() + 1).split(QLatin1Char('/'));
  if (request.method == QLatin1String("GET") && parts.size() == 1 &&
      (parts[0] == QLatin1String("incoming") || parts[0] == QLatin1String("rejoinable")))
    return _list(*slot, parts[0] == QLatin1String("incoming"));
  FakeCallState::Call* held = call(parts.value(0));
  if (!held) return error(404, "Call not found");
  // Refuses to act on a call stamped with another host and names that host in owner_host, so the
  // client knows where to turn.
  if (held->ownerHost != _ownHost()) {
    return conflict(Json{{"code", "CALL_WRONG_BACKEND"},
                         {"lifecycle_state", "wrong_backend"},
                         {"message", "Call lives on another backend"},
                         {"owner_host", toStd(held->ownerHost)}});
  }
  if (!contains(held->members, *slot)) return error(403, "У вас нет доступа к этому звонку");
  // Reading a call or its policy also works after the call has ended.
  if (parts.size() == 1 && request.method == QLatin1String("GET")) return FakeResponse::json(_callJson(*held));
  if (parts.size() == 2 && request.method == QLatin1String("GET") && parts[1] == QLatin1String("qos-policy"))
    return _qos(*held, parts[1], request);
  // The endings are picked out before the live test below, because a repeated hangup of a call
  // that is already over must still reach _end to get its first answer again.
  static const QStringList endings{QStringLiteral("hangup"), QStringLiteral("leave"), QStringLiteral("cancel"),
                                   QStringLiteral("decline")};
  if (parts.size() == 2 && request.method == QLatin1String("POST") && endings.contains(parts[1]))
    return _end(*held, *slot, parts[1], request);
  if (parts.size() == 2 && request.method == QLatin1String("POST")) {
    // Guards all the actions below, which do not look at the status themselves.
    if (!isLive(*held)) return conflict(Json{{"message", "Call already ended"}, {"lifecycle_state", "ended"}});
    if (parts[1] == QLatin1String("token")) return _token(*held, *slot);
    if (parts[1] == QLatin1String("qos-telemetry") || parts[1] == QLatin1String("security-events"))
      return _qos(*held, parts[1], request);
    if (parts[1] == QLatin1String("invite")) return _invite(*held, *slot, request);
    if (parts[1] == QLatin1String("reinvite")) return _reinvite(*held, *slot, request);
    if (parts[1] == QLatin1String("remove")) return _remove(*held, *slot, request);
    if (parts[1] == QLatin1String("join"))
      return _join(*held, *slot, QString::fromUtf8(request.header("X-Client-Device-Id")));
  }
  return error(404, "Not Found");
}

// Starts a call in a chat the account belongs to and rings the other members. A body without
// chat_id looks up chat 0.
FakeResponse FakeCallServer::_create(const RecordedRequest& request, const QString& slot) {
  const Json body = request.json().value_or(Json::object());
  const int64_t chatId = body.value("chat_id", int64_t{0});
  const FakeChatServer::Chat* chat = _chats.chat(chatId);
  if (!chat) return error(404, "Chat not found");
  if (!contains(chat->members, slot)) return error(403, "У вас нет доступа к этому чату");
  Json fields = Json::object();
  // Read before media.video, so that the latter wins when both are sent: is_video false with
  // media.video true makes a video call.
  if (body.contains("is_video")) fields["is_video"] = body["is_video"];
  // The program asks for its call's media as `media.video`; without it a video call reached the
  // callee as a voice invite.
  if (body.contains("media") && body["media"].is_object() && body["media"].value("video", Json()).is_boolean())
    fields["is_video"] = body["media"]["video"];
  // The call must be stored before the announcements, since announce looks it up by id and sends
  // nothing for an unknown one.
  const QString id = startCall(slot, chatId, fields);
  // Each recipient account hears of the call on its own, named as the recipient, and so do the
  // other accounts stored on its installations (the accounts that registered a device of its).
  for (const QString& member : _othersOf(_state.calls[id], slot))
    announce(id, QStringLiteral("call_invite"), _installationAccountsOf(member),
             Json{{"recipient_slot_id", toStd(member)}, {"recipient_user_id", _userIdOf(member)}});
  Json answer = _callJson(_state.calls[id]);
  // Set on this answer only: the shared view does not depend on who asks, and here it is the
  // creator.
  answer["is_host"] = true;
  return FakeResponse::json(answer);
}

// Each request adds a new token and leaves the earlier ones in place. Having one is not enough to
// connect: _slotOfCallToken also wants the account to have joined.
FakeResponse FakeCallServer::_token(FakeCallState::Call& call, const QString& slot) {
  const QString token = QStringLiteral("call-token-%1").arg(_state.nextToken++);
  _state.tokens[token] = {call.id, slot};
  return FakeResponse::json(Json{{"token", toStd(token)},
                                 {"expires_in", 3600},
                                 {"call_id", toStd(call.id)},
                                 {"owner_host", toStd(call.ownerHost)}});
}

// Creating a call does not join its creator, who comes through here like the others. The creator's
// own join is not an answer, so nothing is announced for it.
FakeResponse FakeCallServer::_join(FakeCallState::Call& call, const QString& slot, const QString& deviceId) {
  if (call.joined.count(slot)) return conflict(Json{{"message", "Already joined"}});
  call.joined.insert(slot);
  // The first join leaves a new call ringing (size 1), the second makes it active (size 2). A
  // later leave back to 1 does not undo this.
  if (call.joined.size() >= 2) call.status = QStringLiteral("active");
  // The account's other devices stop ringing; the one that answered is named.
  if (slot != call.createdBy) {
    Json fields{{"answered_slot_id", toStd(slot)}};
    if (!deviceId.isEmpty()) fields["answered_device_id"] = toStd(deviceId);
    announce(call.id, QStringLiteral("call_answered_elsewhere"), {slot}, fields);
  }
  Json answer = _callJson(call);
  // Here "status" is the outcome of the join, so the call's own status moves to call_status.
  answer["status"] = "joined";
  answer["call_status"] = toStd(call.status);
  return FakeResponse::json(answer);
}

// Handles the four endings and announces the result. The order matters: a forced fault, then a
// repeat of an earlier request, then the live test, and only then the change.
FakeResponse FakeCallServer::_end(FakeCallState::Call& call, const QString& slot, const QString& action,
                                  const RecordedRequest& request) {
  // Answers before anything is changed or remembered, so the call goes on and a retry with the
  // same id is handled as if it were the first.
  if (_endingFaults > 0) {
    --_endingFaults;
    return _endingFault;
  }
  const Json body = request.json().value_or(Json::object());
  const QString hangupId = body.contains("client_hangup_id") && body["client_hangup_id"].is_string()
                               ? toQString(body["client_hangup_id"].get<std::string>())
                               : QString();
  // The path is part of the key, so the same id sent to another call or with another ending counts
  // as a new request.
  const std::pair<QString, QString> key{hangupId, request.path};
  if (!hangupId.isEmpty()) {
    // A repeat gets the stored answer and announces nothing again. After the live test it would be
    // too late: the first request has usually ended the call, and the retry would get a 409.
    auto first = _state.endings.find(key);
    if (first != _state.endings.end()) return FakeResponse::json(first->second);
  }
  if (!isLive(call)) return conflict(Json{{"message", "Call already ended"}, {"lifecycle_state", "ended"}});
  const QString reason = body.contains("reason") && body["reason"].is_string()
                             ? toQString(body["reason"].get<std::string>())
                             : QString();
  if (action == QLatin1String("leave")) {
    // The call ends with the last one out: with A and B joined, B's leave keeps it going and A's
    // then ends it. A leave while nobody has joined ends it too.
    call.joined.erase(slot);
    if (call.joined.empty()) call.status = QStringLiteral("ended");
  } else if (action == QLatin1String("hangup")) {
    call.status = QStringLiteral("ended");
  } else if (action == QLatin1String("cancel")) {
    call.status = QStringLiteral("cancelled");
  } else if (call.type == QLatin1String("direct")) {
    // One decline ends a direct call only. In a group call the status stays as it was, so nothing
    // is announced below and the others can still answer.
    call.status = QStringLiteral("declined");
  }
  // The status decides, not the action. The call was live on entry, so a final status was set by
  // this very request, and a leave that is not the last one passes by in silence. The client's
  // reason is passed on for a decline only; a call that ended always says "hangup".
  if (call.status == QLatin1String("cancelled"))
    announce(call.id, QStringLiteral("call_cancel"), _othersOf(call, slot), Json{{"reason", "cancelled"}});
  else if (call.status == QLatin1String("ended") || call.status == QLatin1String("declined"))
    announce(call.id, QStringLiteral("call_ended"), _othersOf(call, slot),
             Json{{"reason", toStd(call.status == QLatin1String("declined")
                                       ? (reason.isEmpty() ? QStringLiteral("declined") : reason)
                                       : QStringLiteral("hangup"))}});
  Json answer = _callJson(call);
  answer["action"] = toStd(action);
  // Only a completed ending is remembered; conflicts and forced faults are not repeated from here.
  if (!hangupId.isEmpty()) _state.endings[key] = answer;
  return FakeResponse::json(answer);
}

// Searches all accounts and gives an empty string for an unknown user, which the callers test for.
QString FakeCallServer::_slotOfUser(int64_t userId) const {
  for (const QString& slot : _auth.slotIds())
    if (_userIdOf(slot) == userId) return slot;
  return {};
}

// Reaches all connected peers of the call, the one whose request caused it included.
void FakeCallServer::_relayToCall(const QString& callId, const Json& message) {
  for (const auto& peer : _state.peers)
    if (peer.socket && peer.callId == callId) _send(peer, message);
}

// Adds accounts to a live call, named by user id, by slot id or by both; any member may do it.
// Names that cannot be used are passed over, and invited_participants tells which ones were added.
FakeResponse FakeCallServer::_invite(FakeCallState::Call& call, const QString& slot, const RecordedRequest& request) {
  const Json body = request.json().value_or(Json::object());
  std::vector<QString> wanted;
  if (body.contains("participants") && body["participants"].is_array())
    for (const Json& id : body["participants"])
      if (id.is_number_integer()) wanted.push_back(_slotOfUser(id.get<int64_t>()));
  // Slot ids are trimmed and put in upper case before the lookup, so " ab12 " finds "AB12".
  if (body.contains("participant_slot_ids") && body["participant_slot_ids"].is_array())
    for (const Json& id : body["participant_slot_ids"])
      if (id.is_string()) wanted.push_back(toQString(id.get<std::string>()).trimmed().toUpper());
  Json invited = Json::array();
  std::set<QString> newcomers;
  for (const QString& member : wanted) {
    // Since a member is added at once, this test also catches duplicates: the same account given
    // by user id and by slot id is invited once.
    if (member.isEmpty() || !_auth.account(member) || contains(call.members, member)) continue;
    call.members.push_back(member);
    newcomers.insert(member);
    invited.push_back(_userIdOf(member));
  }
  // The third member turns a direct call into a group call for good: _remove does not turn it back
  // when two are left. From then on a decline no longer ends it, and it can be listed as
  // rejoinable.
  const bool promoted = call.type != QLatin1String("group") && call.members.size() > 2;
  if (promoted) call.type = QStringLiteral("group");
  // Rings the newcomers only after the type has been settled, so their invites already say "group"
  // when the call was promoted.
  for (const QString& member : newcomers)
    announce(call.id, QStringLiteral("call_invite"), _installationAccountsOf(member),
             Json{{"recipient_slot_id", toStd(member)}, {"recipient_user_id", _userIdOf(member)}});
  if (!newcomers.empty()) {
    // The members who were there before hear of an update, except the one who invited; the
    // newcomers have just had their invite.
    std::set<QString> told = _othersOf(call, slot);
    for (const QString& member : newcomers) told.erase(member);
    announce(call.id, QStringLiteral("call_updated"), told,
             Json{{"reason", promoted ? "promoted_to_group" : "participants_invited"}});
  }
  Json answer = _callJson(call);
  answer["invited_participants"] = invited;
  return FakeResponse::json(answer);
}

// Rings members again who have not joined, without changing the call. Ids that are unknown, not
// members or already joined are skipped and missing from invited_participants.
FakeResponse FakeCallServer::_reinvite(FakeCallState::Call& call, const QString& slot,
                                       const RecordedRequest& request) {
  if (slot != call.createdBy) return error(403, "Only the host may reinvite");
  const Json body = request.json().value_or(Json::object());
  Json invited = Json::array();
  if (body.contains("participants") && body["participants"].is_array()) {
    for (const Json& id : body["participants"]) {
      if (!id.is_number_integer()) continue;
      const QString member = _slotOfUser(id.get<int64_t>());
      if (member.isEmpty() || !contains(call.members, member) || call.joined.count(member)) continue;
      announce(call.id, QStringLiteral("call_invite"), _installationAccountsOf(member),
               Json{{"recipient_slot_id", toStd(member)}, {"recipient_user_id", _userIdOf(member)}});
      invited.push_back(id);
    }
  }
  return FakeResponse::json(Json{{"call_id", toStd(call.id)}, {"invited_participants", invited}});
}

// Takes a member out of the call for the host. A missing or non-integer user_id becomes 0.
FakeResponse FakeCallServer::_remove(FakeCallState::Call& call, const QString& slot, const RecordedRequest& request) {
  if (slot != call.createdBy) return error(403, "Only the host may remove participants");
  const Json body = request.json().value_or(Json::object());
  const int64_t userId = body.contains("user_id") && body["user_id"].is_number_integer() ? body["user_id"].get<int64_t>() : 0;
  const QString member = _slotOfUser(userId);
  // Only the host gets this far, so member == slot means the host naming itself, which is refused
  // like an unknown participant.
  if (member.isEmpty() || !contains(call.members, member) || member == slot)
    return error(404, "Participant not found");
  call.members.erase(std::remove(call.members.begin(), call.members.end(), member), call.members.end());
  // Without the join, the account's call tokens no longer open the signaling socket.
  call.joined.erase(member);
  // The whole call hears it, the removed member too, from the server (no sender).
  _relayToCall(call.id, Json{{"type", "participant-removed"},
                             {"removed_user_id", userId},
                             {"removed_by", _userIdOf(slot)},
                             {"call_id", toStd(call.id)}});
  // The member is already erased, so _othersOf no longer includes it: it hears of its removal
  // through its socket above, not through this event.
  announce(call.id, QStringLiteral("call_updated"), _othersOf(call, slot), Json{{"reason", "participant_removed"}});
  return FakeResponse::json(Json{{"call_id", toStd(call.id)}, {"removed_user_id", userId}});
}

// The event name takes the place of the call's type under "type"; whether the call is direct or
// group can still be read from call_type.
Json FakeCallServer::_eventOf(const FakeCallState::Call& call, const QString& type) const {
  Json event = _callJson(call);
  event["type"] = toStd(type);
  event["caller_id"] = _userIdOf(call.createdBy);
  event["with_video"] = call.withVideo;
  if (const FakeChatServer::Chat* chat = _chats.chat(call.chatId)) event["chat_title"] = toStd(chat->title);
  return event;
}

// Goes by membership, so those who have not joined are included.
std::set<QString> FakeCallServer::_othersOf(const FakeCallState::Call& call, const QString& slot) const {
  std::set<QString> others;
  for (const QString& member : call.members)
    if (member != slot) others.insert(member);
  return others;
}

// Finds the accounts that share an installation with this one: those whose encryptionKeys hold at
// least one of its device ids. The account itself is always in the result, so an invite reaches it
// even when it has registered no device.
std::set<QString> FakeCallServer::_installationAccountsOf(const QString& slot) const {
  std::set<QString> accounts{slot};
  const auto* own = const_cast<FakeAuthServer&>(_auth).account(slot);
  if (!own) return accounts;
  for (const QString& other : _auth.slotIds()) {
    const auto* account = const_cast<FakeAuthServer&>(_auth).account(other);
    if (!account || other == slot) continue;
    for (const auto& [device, key] : own->encryptionKeys)
      if (account->encryptionKeys.count(device)) accounts.insert(other);
  }
  return accounts;
}

// Sends one event about a call to the given accounts over both channels. The extra fields go on
// last and win over those of the call. An unknown call or an empty set of accounts sends nothing.
void FakeCallServer::announce(const QString& callId, const QString& type, const std::set<QString>& accounts,
                              const Json& fields) {
  const FakeCallState::Call* held = call(callId);
  if (!held || accounts.empty()) return;
  Json event = _eventOf(*held, type);
  for (const auto& [key, value] : fields.items()) event[key] = value;
  if (_sse) _sse->pushToAccounts(accounts, event);
  Json data = event;
  // The realtime push takes the type as an argument of its own, while the SSE event carries it
  // inside.
  data.erase("type");
  if (_realtime) _realtime->pushToAccounts(accounts, type, data);
}

FakeResponse FakeCallServer::_list(const QString& slot, bool incoming) {
  // Incoming: the live calls of the account's chats that someone else started and it has not
  // joined. Rejoinable: the live group calls of its chats it is not in.
  Json calls = Json::array();
  for (const auto& [id, call] : _state.calls) {
    if (!isLive(call) || !contains(call.members, slot) || call.joined.count(slot)) continue;
    // A group call started by someone else can be in both lists. A creator who left a group call
    // that still goes on finds it only under rejoinable.
    if (incoming ? call.createdBy == slot : call.type != QLatin1String("group")) continue;
    calls.push_back(_callJson(call));
  }
  return FakeResponse::json(Json{{"calls", calls}});
}

void FakeCallServer::_onSocket(FakeService* service, QWebSocket* socket, const QUrl& url) {
  // The signal comes for the service's other sockets too; those are left alone, not closed.
  if (url.path() != QLatin1String("/ws/webrtc")) return;
  const QUrlQuery query(url);
  const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
  const QString callId = query.queryItemValue(QStringLiteral("call_id"), QUrl::FullyDecoded);
  const std::optional<QString> slot = _slotOfCallToken(callId, token);
  if (!slot) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("call token rejected"));
    return;
  }
  FakeCallState::Peer joiner{service, socket, callId, *slot, _userIdOf(*slot), false};
  Json present = Json::array();
  for (const auto& peer : _state.peers) {
    if (!peer.socket || peer.callId != callId) continue;
    // One entry for each socket, so a user connected twice is listed twice.
    present.push_back(peer.userId);
    _send(peer, Json{{"type", "user-joined"}, {"userId", joiner.userId}, {"call_id", toStd(callId)}});
  }
  // Added only after the loop, so the newcomer is neither in its own participants list nor told of
  // its own arrival.
  _state.peers.push_back(joiner);
  _send(joiner, Json{{"type", "participants-list"}, {"participants", present}, {"call_id", toStd(callId)}});
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { _onLeft(socket); });
}

// Passes a peer's message on to the rest of its call. Text that is not a JSON object is dropped
// without an answer.
void FakeCallServer::_onMessage(QWebSocket* socket, const QString& text) {
  const auto sender = std::find_if(_state.peers.begin(), _state.peers.end(),
                                   [&](const FakeCallState::Peer& peer) { return peer.socket == socket; });
  // Sockets that never became peers, because of another path or a rejected token, end here too.
  if (sender == _state.peers.end() || sender->deaf) return;
  auto message = parseJson(text.toUtf8());
  if (!message || !message->is_object()) return;
  const FakeCallState::Peer from = *sender;
  // The server says who sent it: a client cannot speak for another member.
  (*message)["userId"] = from.userId;
  // Runs once per message, after the sender is stamped and before the target is read, so the hook
  // can change either and all receivers get the same result.
  if (_relayRewrite) _relayRewrite(*message);
  std::optional<int64_t> target;
  // An integer target narrows the delivery to that user; with none, or one of another type, all
  // others in the call get the message.
  if (const auto t = message->find("target"); t != message->end() && t->is_number_integer()) target = t->get<int64_t>();
  for (const auto& peer : _state.peers) {
    // The sender is left out by socket, not by user, so a second connection of the same user does
    // get the message.
    if (!peer.socket || peer.callId != from.callId || peer.socket == socket) continue;
    if (target && peer.userId != *target) continue;
    _send(peer, *message);
  }
}

// Forgets the peer and tells the rest of the call. The account stays joined and the status stays
// the same: a dropped socket is not a leave, and the client can connect again with its token.
void FakeCallServer::_onLeft(QWebSocket* socket) {
  const auto it = std::find_if(_state.peers.begin(), _state.peers.end(),
                               [&](const FakeCallState::Peer& peer) { return peer.socket == socket; });
  if (it == _state.peers.end()) return;
  // Copied first, because erasing the peer invalidates the iterator and the loop still needs its
  // user and call.
  const FakeCallState::Peer left = *it;
  _state.peers.erase(it);
  for (const auto& peer : _state.peers) {
    if (peer.socket && peer.callId == left.callId)
      _send(peer, Json{{"type", "user-left"}, {"userId", left.userId}, {"call_id", toStd(left.callId)}});
  }
}

// Takes the snapshot batches of a call. Neither the status nor the owning host is looked at, so a
// batch sent after the hangup is still stored.
FakeResponse FakeCallServer::handleCallsRoute(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  const QStringList parts = request.path.mid(QStringLiteral("/api/v1/calls/").size()).split(QLatin1Char('/'));
  FakeCallState::Call* held = call(parts.value(0));
  // Tested before the call, so an unknown route says "Not Found" whether or not the call exists.
  if (parts.size() != 2 || parts[1] != QLatin1String("qos-metrics-batch")) return error(404, "Not Found");
  if (!held) return error(404, "Call not found");
  if (!contains(held->members, *slot)) return error(403, "У вас нет доступа к этому звонку");
  return _qos(*held, parts[1], request);
}

// Each route has its own answer and a count of how often to give it: with 2, two requests get the
// fault and the third is handled normally.
std::optional<FakeResponse> FakeCallServer::_qosFault(const QString& route) {
  const auto it = _qosFaults.find(route);
  if (it == _qosFaults.end() || it->second.second <= 0) return std::nullopt;
  --it->second.second;
  return it->second.first;
}

// A faulted request is not recorded on the call, so the stored reports are those that were
// accepted.
FakeResponse FakeCallServer::_qos(FakeCallState::Call& call, const QString& route, const RecordedRequest& request) {
  if (std::optional<FakeResponse> fault = _qosFault(route)) return *fault;
  const Json body = request.json().value_or(Json::object());
  if (route == QLatin1String("qos-policy")) return FakeResponse::json(Json{{"policy", call.qosPolicy}});
  if (route == QLatin1String("qos-telemetry")) {
    call.qosReports.push_back(body);
    // The answer carries the current policy, so a client that missed the pushed update learns of
    // it with its next report.
    return FakeResponse::json(Json{{"status", "ok"}, {"policy", call.qosPolicy}});
  }
  if (route == QLatin1String("qos-metrics-batch")) {
    call.qosBatches.push_back(body);
    // A batch is stored as one entry, but its snapshots are counted: three snapshots add one entry
    // and answer 3.
    return FakeResponse::json(Json{{"accepted", body.contains("snapshots") ? body["snapshots"].size() : 0}});
  }
  // Reached by security-events, the one route name left of those the callers pass; a new route
  // needs its own branch above.
  call.securityEvents.push_back(body);
  return FakeResponse::json(Json{{"status", "ok"}});
}

void FakeCallServer::setQosPolicy(const QString& callId, Json policy, bool announce) {
  FakeCallState::Call* held = call(callId);
  if (!held) return;
  // Replaces the whole policy and merges nothing, so the new one must hold every key that clients
  // still need.
  held->qosPolicy = policy;
  if (announce) sendToRelay(callId, Json{{"type", "qos-policy-update"}, {"payload", policy}});
}

// The excepted user is skipped on all of that user's sockets, not just one.
void FakeCallServer::sendToRelay(const QString& callId, const Json& message, std::optional<int64_t> exceptUserId) {
  for (const auto& peer : _state.peers) {
    if (!peer.socket || peer.callId != callId || (exceptUserId && peer.userId == *exceptUserId)) continue;
    _send(peer, message);
  }
}

// Links the key endpoints to the signaling sockets: the others in the call hear at once that a
// bundle is ready, and the publisher does not. The callback captures this object, which must
// outlive its use by keys.
void FakeCallServer::announceKeyBundles(FakeCallKeysServer& keys) {
  keys.setOnPublished([this](const QString& callId, int64_t userId) {
    sendToRelay(callId, Json{{"type", "keys-ready"}, {"userId", userId}, {"call_id", toStd(callId)}}, userId);
  });
}

// All signaling frames written here go through this one place, which is what makes a deafened peer
// miss every kind of message, relayed or from the server.
void FakeCallServer::_send(const FakeCallState::Peer& peer, const Json& message) {
  if (peer.service && peer.socket && !peer.deaf)
    peer.service->sendFrame(peer.socket, QString::fromUtf8(dumpJson(message)), peer.slot);
}

}  // namespace tamrix::testing
