#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;
class FakeCallKeysServer;
class FakeChatServer;
class FakeQuicCallRelay;
class FakeRealtimeEndpoint;
class FakeSseEndpoint;

// The calls the loopback service holds, shared by every host that serves them: a call lives on
// the host it was created on (its owner), and the others answer its requests with 409
// CALL_WRONG_BACKEND naming that owner, as the real backends do.
struct FakeCallState {
  struct Call {
    QString id;
    int64_t chatId = 0;
    QString type;                                // "direct" or "group", from the chat
    QString ownerHost;                           // the host it was created on
    QString createdBy;                           // slot
    QString status = QStringLiteral("ringing");  // ringing, active, ended, cancelled, declined, failed
    QString createdAt;
    bool withVideo = false;
    std::vector<QString> members;  // slots, from the chat
    std::set<QString> joined;      // slots
    Json extra = Json::object();   // further fields of the call map, as a test set them
    // The call's QoS policy (balanced until a test or `/dev/call-qos-policy` changes it), and
    // what the members sent of the call's quality: report bodies, snapshot batches, security events.
    Json qosPolicy = FakeCallState::defaultQosPolicy();
    std::vector<Json> qosReports;
    std::vector<Json> qosBatches;
    std::vector<Json> securityEvents;
  };
  static Json defaultQosPolicy();
  struct Peer {
    QPointer<FakeService> service;
    QPointer<QWebSocket> socket;
    QString callId;
    QString slot;
    int64_t userId = 0;
    bool deaf = false;  // the relay neither takes nor delivers its frames (`deafenSignalingOf`)
  };
  std::map<QString, Call> calls;
  std::map<QString, std::pair<QString, QString>> tokens;  // call token -> (call id, slot)
  // (client hang-up id, path) -> the first answer: a repeat answers as the first did.
  std::map<std::pair<QString, QString>, Json> endings;
  std::vector<Peer> peers;  // open `/ws/webrtc` connections
  int nextCall = 1;
  int nextToken = 1;
};

// The call endpoints of one host of the loopback service: POST `/webrtc/calls` (members from the
// chat), `/webrtc/calls/<id>/token`, `/join`, the endings `/hangup`, `/leave`, `/cancel` and
// `/decline` (a repeated `client_hangup_id` answers as the first), the membership changes `/invite`
// (any member: users by id or slot join the call's members, three or more make it a group call),
// `/reinvite` (the host rings members who have not joined again) and `/remove` (the host takes a
// member out; the relay tells the call `participant-removed`), GET `/webrtc/calls/<id>`, the incoming and
// rejoinable lists, POST `/routing/decide`, and the `/ws/webrtc?token=&call_id=` relay between
// the call's joined members: a message with `target` goes to that user, any other to the rest of
// the call, with the sender's `userId` stamped over whatever it wrote; a joiner hears
// `participants-list`, the others `user-joined` and, when it goes, `user-left`.
class FakeCallServer : public QObject {
  Q_OBJECT
public:
  // `host` is the address this service answers as (its calls' owner host); empty: the address of
  // the service it is installed on.
  FakeCallServer(FakeAuthServer& auth, FakeChatServer& chats, FakeCallState& state, QString host = {},
                 QObject* parent = nullptr);

  // Installs the endpoints under "/api/v1" and the relay on `service`; this object must outlive them.
  void install(FakeService& service);

  // The members hear of the calls as they change, as the real servers tell them, over the
  // notification stream and the realtime channel (either may be null): `call_invite` when a call
  // starts (one per recipient account, naming it, also to the other accounts stored on its installations), `call_answered_elsewhere` to the accounts of a
  // member who joined, `call_cancel` when the caller withdraws, `call_ended` when a call is hung
  // up or declined, `call_updated` to the call's other members when its membership changes.
  void setPushes(FakeSseEndpoint* sse, FakeRealtimeEndpoint* realtime) {
    _sse = sse;
    _realtime = realtime;
  }
  // Sends one call event of `callId` to these accounts, with `fields` over the call's own.
  void announce(const QString& callId, const QString& type, const std::set<QString>& accounts,
                const Json& fields = Json::object());
  // What `/routing/decide` answers next ({"decision": "direct"} by default).
  void setRoutingDecision(Json answer) { _routingDecision = std::move(answer); }
  // A call as if `creatorSlot` had started it in `chatId` on this host; `fields` may set `call_id`,
  // `status`, `created_at` and further fields of the call map. Gives its id.
  QString startCall(const QString& creatorSlot, int64_t chatId, Json fields = Json::object());
  void setStatus(const QString& callId, const QString& status);
  // The next `times` ending requests (hang-up, leave, cancel, decline) answer `response` (a 5xx, a
  // conflict, a delayed answer) instead of acting; the call stays as it was.
  void failEndings(FakeResponse response, int times = 1) {
    _endingFault = std::move(response);
    _endingFaults = times;
  }
  // The call's QoS routes: GET `/webrtc/calls/<id>/qos-policy` answers `{"policy": ...}`, POST
  // `/webrtc/calls/<id>/qos-telemetry` keeps the report and answers the current policy, POST
  // `/calls/<id>/qos-metrics-batch` and `/webrtc/calls/<id>/security-events` keep their bodies.
  // The next `times` requests of `route` ("qos-policy", "qos-telemetry", "qos-metrics-batch",
  // "security-events") answer `response` instead (a 5xx, a 409, a stall with `after`).
  void failQos(const QString& route, FakeResponse response, int times = 1) { _qosFaults[route] = {std::move(response), times}; }
  // A new policy for the call; with `announce` the relay tells the call `qos-policy-update`, as
  // the server does when it changes a call's policy.
  void setQosPolicy(const QString& callId, Json policy, bool announce = true);
  // The policy calls created from now on start with (balanced by default).
  void setDefaultQosPolicy(Json policy) { _defaultQosPolicy = std::move(policy); }
  // POST `/api/v1/calls/<id>/...` (the snapshot batches); another server sharing that prefix hands
  // what is not its own here.
  FakeResponse handleCallsRoute(const RecordedRequest& request);
  FakeCallState::Call* call(const QString& callId);
  // Whether `slot` may use what belongs to the call (its key bundles): a member of a call held
  // here; a call id this state does not hold is not ours to judge.
  bool mayUseCall(const QString& callId, const QString& slot) const;
  // Open relay connections of the call.
  int relayPeers(const QString& callId) const;
  // The user's relay connections open in the call now go deaf: the socket stays open, but what
  // it sends is dropped and nothing reaches it (a path that died under a live TCP connection).
  // Connections the user opens later are served as usual.
  void deafenSignalingOf(const QString& callId, int64_t userId);
  // Open relay connections of the user in the call that are served (not deaf).
  int servedRelayPeersOf(const QString& callId, int64_t userId) const;
  // The server's own message to every relay connection of the call but those of `exceptUserId`.
  void sendToRelay(const QString& callId, const Json& message, std::optional<int64_t> exceptUserId = std::nullopt);
  // A relay that rewrites what it carries, as a lax or hostile server would: called for every
  // member's message after the sender's user was stamped on it, before it is delivered; the
  // rewrite may change anything, the stamped `userId` included. None: carried as stamped.
  void setRelayRewrite(std::function<void(Json& message)> rewrite) { _relayRewrite = std::move(rewrite); }
  // `keys-ready` to the call's other members whenever a member publishes a call key bundle.
  void announceKeyBundles(FakeCallKeysServer& keys);
  // The user of a call token this state issued for `callId` to a member who joined it; none for
  // any other token. Both relays, WebSocket and QUIC, admit by it.
  std::optional<int64_t> userOfCallToken(const QString& callId, const QString& token) const;
  // Makes the QUIC call relay admit only what `userOfCallToken` admits, stamping that user; the
  // relay only gets the lookup. This object must outlive the relay.
  void gateQuicRelay(FakeQuicCallRelay& relay) const;

private:
  FakeResponse _route(const RecordedRequest& request);
  FakeResponse _create(const RecordedRequest& request, const QString& slot);
  FakeResponse _token(FakeCallState::Call& call, const QString& slot);
  FakeResponse _join(FakeCallState::Call& call, const QString& slot, const QString& deviceId);
  FakeResponse _end(FakeCallState::Call& call, const QString& slot, const QString& action,
                    const RecordedRequest& request);
  FakeResponse _list(const QString& slot, bool incoming);
  FakeResponse _invite(FakeCallState::Call& call, const QString& slot, const RecordedRequest& request);
  FakeResponse _reinvite(FakeCallState::Call& call, const QString& slot, const RecordedRequest& request);
  FakeResponse _remove(FakeCallState::Call& call, const QString& slot, const RecordedRequest& request);
  QString _slotOfUser(int64_t userId) const;
  // Every relay peer of the call hears `message`.
  void _relayToCall(const QString& callId, const Json& message);
  Json _callJson(const FakeCallState::Call& call) const;
  std::optional<QString> _slotOfCallToken(const QString& callId, const QString& token) const;
  int64_t _userIdOf(const QString& slot) const;
  QString _ownHost() const;
  void _onSocket(FakeService* service, QWebSocket* socket, const QUrl& url);
  void _onMessage(QWebSocket* socket, const QString& text);
  void _onLeft(QWebSocket* socket);
  void _send(const FakeCallState::Peer& peer, const Json& message);
  Json _eventOf(const FakeCallState::Call& call, const QString& type) const;
  std::set<QString> _othersOf(const FakeCallState::Call& call, const QString& slot) const;
  std::set<QString> _installationAccountsOf(const QString& slot) const;

  FakeAuthServer& _auth;
  FakeChatServer& _chats;
  FakeCallState& _state;
  QString _host;
  QPointer<FakeService> _service;
  Json _routingDecision = Json{{"decision", "direct"}, {"target_dc", ""}, {"force_relay", false}};
  FakeSseEndpoint* _sse = nullptr;
  FakeRealtimeEndpoint* _realtime = nullptr;
  FakeResponse _endingFault;
  int _endingFaults = 0;
  std::function<void(Json&)> _relayRewrite;
  std::optional<FakeResponse> _qosFault(const QString& route);
  FakeResponse _qos(FakeCallState::Call& call, const QString& route, const RecordedRequest& request);
  std::map<QString, std::pair<FakeResponse, int>> _qosFaults;
  Json _defaultQosPolicy = FakeCallState::defaultQosPolicy();
};

}  // namespace tamrix::testing
