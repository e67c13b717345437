// The loopback service's calls as the dev service runs them: the lists each account sees and who
// the call signaling relay lets in.
#include "support/fake_call_server.h"

#include "platform/quic/quic_endpoint.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_quic_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace tamrix::testing::fake_call_server_test {
namespace {

// Each test runs against its own started service with three accounts and two chats, because
// GoogleTest builds a new fixture object per test. Calls, tokens and relay members of one test
// therefore never show up in another.
class FakeCallServerTest : public ::testing::Test {
protected:
  // A fatal assertion here stops the setup, and GoogleTest then skips the test body, so no test
  // talks to a service that failed to start.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    // The 32 bytes repeat the first letter of the slot, so the three accounts get different ones.
    // Tokens are kept by slot for call() and the sockets.
    for (const char* slot : {"AAAAA1", "BBBBB2", "CCCCC3"}) {
      routes.auth->addAccount(QByteArray(32, slot[0]), QString::fromLatin1(slot));
      tokens[QString::fromLatin1(slot)] = routes.auth->issueAccessToken(QString::fromLatin1(slot));
    }
    // CCCCC3 is in the group chat but not in the direct one. The tests use that gap to see what an
    // outsider to a call is refused.
    group = routes.chats->createChat("AAAAA1", {"BBBBB2", "CCCCC3"}, QStringLiteral("group"));
    direct = routes.chats->createChat("AAAAA1", {"BBBBB2"}, QStringLiteral("direct"));
  }

  // Sends one request as the slot's account and runs the event loop until the reply finishes. HTTP
  // error statuses don't fail the test here; a caller that cares passes status and checks it.
  Json call(const QByteArray& method, const QString& path, const QString& slot, const Json& body = nullptr,
            int* status = nullptr) {
    QNetworkRequest request(QUrl(service.baseUrl() + QStringLiteral("/api/v1") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + tokens[slot].toUtf8());
    // A null body sends no bytes, while Json::object() sends "{}". The GET calls use the first
    // form and the POST calls without fields the second.
    QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : dumpJson(body));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    // Reads 0 when no HTTP answer arrived, so a timeout or a refused connection can't pass for an
    // expected 200 or 403.
    if (status) *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An answer that doesn't parse as JSON comes back as a null value.
    const Json answer = parseJson(reply->readAll()).value_or(Json());
    reply->deleteLater();
    return answer;
  }
  // Keeps the order of the answer, so the comparisons below check the order of the calls as well
  // as their presence.
  std::vector<std::string> listed(const QString& list, const QString& slot) {
    std::vector<std::string> ids;
    const Json answer = call("GET", "/webrtc/calls/" + list, slot);
    for (const Json& entry : answer["calls"]) ids.push_back(entry["call_id"]);
    return ids;
  }

  // Members are destroyed in reverse order: the network manager goes first, and the service stays
  // until after the routes installed on it are gone.
  FakeService service;
  DevRoutes routes;
  std::map<QString, QString> tokens;
  int64_t group = 0;
  int64_t direct = 0;
  QNetworkAccessManager network;
};

// Walks two live calls through a join and an ending, and reads the lists after each step from the
// account that should notice the change.
TEST_F(FakeCallServerTest, EachAccountListsTheLiveCallsOfItsChatsItIsNotIn) {
  const std::string groupCall = call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", group}})["call_id"];
  const std::string directCall = call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", direct}})["call_id"];
  // The starter has sent no join request, yet its own calls are not incoming to it.
  EXPECT_TRUE(listed("incoming", "AAAAA1").empty());

  // Both chats include BBBBB2, so it sees both calls, in the order they were started.
  EXPECT_EQ(listed("incoming", "BBBBB2"), (std::vector<std::string>{groupCall, directCall}));
  // Only the group call appears, since CCCCC3 is no member of the direct chat.
  EXPECT_EQ(listed("rejoinable", "CCCCC3"), std::vector<std::string>{groupCall});

  // Once BBBBB2 is in the group call, that call leaves its incoming list and the direct one stays.
  call("POST", QStringLiteral("/webrtc/calls/%1/join").arg(QString::fromStdString(groupCall)), "BBBBB2",
       Json::object());
  EXPECT_EQ(listed("incoming", "BBBBB2"), std::vector<std::string>{directCall});
  // Sets the state on the server object with no request, so the empty list below follows from the
  // status alone and not from a hang-up route.
  routes.calls->setStatus(QString::fromStdString(groupCall), QStringLiteral("ended"));
  EXPECT_TRUE(listed("rejoinable", "CCCCC3").empty());

  // A chat the account is not in keeps its calls to itself.
  int status = 0;
  call("POST", QStringLiteral("/webrtc/calls/%1/token").arg(QString::fromStdString(directCall)), "CCCCC3",
       Json::object(), &status);
  EXPECT_EQ(status, 403);
  // Nor its key bundles.
  call("GET", QStringLiteral("/encryption/calls/%1/keys").arg(QString::fromStdString(directCall)), "CCCCC3", nullptr,
       &status);
  EXPECT_EQ(status, 403);
  // The same path answers 200 to a member, which shows that the 403 above came from membership and
  // not from a wrong path or a call without keys.
  call("GET", QStringLiteral("/encryption/calls/%1/keys").arg(QString::fromStdString(directCall)), "BBBBB2", nullptr,
       &status);
  EXPECT_EQ(status, 200);
}

// The endings change the call's state; a repeat of one request (its client hang-up id) answers
// as the first did, any other request for a call that is over is a terminal conflict.
TEST_F(FakeCallServerTest, EndingsChangeTheCallAndARepeatedRequestAnswersAsTheFirst) {
  // One ending route, the chat its call is started in, and the status the call must hold
  // afterwards.
  struct Case {
    const char* action;
    int64_t chat;
    const char* status;
  };
  // The first three end a direct call. For "leave" the call is in the group chat and AAAAA1 is the
  // only one who joined, so its leaving is expected to end the call.
  const Case cases[] = {{"hangup", direct, "ended"},
                        {"cancel", direct, "cancelled"},
                        {"decline", direct, "declined"},
                        {"leave", group, "ended"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Every case starts a call of its own, because an ended call would answer the next case with a
    // conflict.
    const QString id =
        QString::fromStdString(call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", c.chat}})["call_id"]);
    call("POST", QStringLiteral("/webrtc/calls/%1/join").arg(id), "AAAAA1", Json::object());
    const QString path = QStringLiteral("/webrtc/calls/%1/%2").arg(id, QLatin1String(c.action));
    int status = 0;
    const Json first = call("POST", path, "AAAAA1", Json{{"client_hangup_id", "h-1"}}, &status);
    EXPECT_EQ(status, 200);
    // Looks at the server's own record, so an answer of 200 that left the call running would fail
    // here.
    EXPECT_EQ(routes.calls->call(id)->status, QLatin1String(c.status));
    // The same id "h-1" must bring back an equal body and 200, as a client needs when it retries
    // after losing the first answer.
    EXPECT_EQ(call("POST", path, "AAAAA1", Json{{"client_hangup_id", "h-1"}}, &status), first);
    EXPECT_EQ(status, 200);
    // A new id on the same ended call is a new request, hence 409 rather than the remembered
    // answer.
    const Json again = call("POST", path, "AAAAA1", Json{{"client_hangup_id", "h-2"}}, &status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(again["error"]["message"], "Call already ended");
  }
}

// Opens one socket per account and counts the call frames each receives. Later steps index into
// those lists, so an extra or missing frame at one step also breaks the ones after it.
TEST_F(FakeCallServerTest, MembersHearOfACallAsItChangesEachAccountNamedAsTheRecipient) {
  // Each account's realtime connection, as the program keeps one open.
  std::map<QString, std::vector<Json>> heard;
  // Declared before the sockets, as is the map of heard frames: the socket callbacks hold
  // references to both, and the sockets must be destroyed first.
  std::set<QString> welcomed;
  std::vector<std::unique_ptr<QWebSocket>> sockets;
  for (const char* slot : {"AAAAA1", "BBBBB2", "CCCCC3"}) {
    auto socket = std::make_unique<QWebSocket>();
    const QString account = QString::fromLatin1(slot);
    // The first text frame of whatever type marks the account as welcomed. Only types starting
    // with "call_" are stored, so presence and other pushes don't shift the indexes used below.
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&heard, &welcomed, account](const QString& text) {
      welcomed.insert(account);
      const Json frame = parseJson(text.toUtf8()).value_or(Json());
      if (frame.value("type", std::string()).rfind("call_", 0) == 0) heard[account].push_back(frame);
    });
    socket->open(QUrl(service.wsUrl() + QStringLiteral("/ws?token=") + tokens[account]));
    sockets.push_back(std::move(socket));
  }
  // The endpoint's welcome: it knows each connection's account by now.
  ASSERT_TRUE(waitUntil([&] { return welcomed.size() == 3; }));

  // Started only after all three welcomes; an invite sent earlier could miss a socket the endpoint
  // had not yet tied to its account.
  const QString id = QString::fromStdString(call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", group}})["call_id"]);
  ASSERT_TRUE(waitUntil([&] { return heard["BBBBB2"].size() == 1 && heard["CCCCC3"].size() == 1; }));
  // Checked once both invites have arrived, when a frame for the starter would have been sent too.
  EXPECT_TRUE(heard["AAAAA1"].empty());
  for (const char* slot : {"BBBBB2", "CCCCC3"}) {
    const Json& invite = heard[QString::fromLatin1(slot)][0];
    EXPECT_EQ(invite["type"], "call_invite");
    EXPECT_EQ(invite["data"]["call_id"], toStd(id));
    // The two members get separate frames, each carrying the receiver's own slot rather than a
    // shared list.
    EXPECT_EQ(invite["data"]["recipient_slot_id"], slot);
    EXPECT_EQ(invite["data"]["call_type"], "group");
    EXPECT_EQ(invite["data"]["media"]["video"], false);
  }

  // The join is announced to the joining account itself, so that its other devices can stop
  // ringing. It is that account's second frame, index 1.
  call("POST", QStringLiteral("/webrtc/calls/%1/join").arg(id), "BBBBB2", Json::object());
  ASSERT_TRUE(waitUntil([&] { return heard["BBBBB2"].size() == 2; }));
  EXPECT_EQ(heard["BBBBB2"][1]["type"], "call_answered_elsewhere");
  EXPECT_EQ(heard["BBBBB2"][1]["data"]["answered_slot_id"], "BBBBB2");

  call("POST", QStringLiteral("/webrtc/calls/%1/hangup").arg(id), "AAAAA1", Json::object());
  // Two frames in all, the invite and the ending, so the join of BBBBB2 sent nothing to CCCCC3.
  ASSERT_TRUE(waitUntil([&] { return heard["CCCCC3"].size() == 2; }));
  EXPECT_EQ(heard["CCCCC3"][1]["type"], "call_ended");
  EXPECT_EQ(heard["CCCCC3"][1]["data"]["reason"], "hangup");

  // An account stored on the recipient's installation (a device both registered) hears its invites.
  routes.auth->account("BBBBB2")->encryptionKeys["box-1"] = "k1";
  // Both accounts now hold a key under the same id "box-1". The key values differ, so it is the
  // shared id that links them.
  routes.auth->account("CCCCC3")->encryptionKeys["box-1"] = "k2";
  const QString other = QString::fromStdString(call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", direct}})["call_id"]);
  // CCCCC3 is not in the direct chat and still gets the invite as its third frame. The recipient
  // in it remains BBBBB2, which tells the device whom the call is for.
  ASSERT_TRUE(waitUntil([&] { return heard["CCCCC3"].size() == 3; }));
  EXPECT_EQ(heard["CCCCC3"][2]["type"], "call_invite");
  EXPECT_EQ(heard["CCCCC3"][2]["data"]["call_id"], toStd(other));
  EXPECT_EQ(heard["CCCCC3"][2]["data"]["recipient_slot_id"], "BBBBB2");
}

// Uses one token throughout and changes one condition at a time: first not joined, then joined
// with a wrong call id, then joined with the right one.
TEST_F(FakeCallServerTest, TheRelayLetsInOnlyAJoinedMemberWithTheCallsToken) {
  const QString id =
      QString::fromStdString(call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", direct}})["call_id"]);
  // Fetched before the join, so being a chat member is enough to get a token, though not to use
  // it.
  const QString token = QString::fromStdString(
      call("POST", QStringLiteral("/webrtc/calls/%1/token").arg(id), "AAAAA1", Json::object())["token"]);
  // Returns the owning pointer because the socket has to stay alive while the test waits for the
  // relay to close or admit it.
  auto open = [&](const QString& callId) {
    auto socket = std::make_unique<QWebSocket>();
    QUrl url(service.wsUrl() + QStringLiteral("/ws/webrtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("call_id"), callId);
    url.setQuery(query);
    socket->open(url);
    return socket;
  };
  // Not joined yet: the token alone does not let in.
  auto early = open(id);
  QWebSocket* earlyRaw = early.get();
  EXPECT_TRUE(waitUntil([&] { return earlyRaw->closeCode() == QWebSocketProtocol::CloseCodePolicyViolated; }));
  // The refused socket must not be counted as a peer, not even after it was closed.
  EXPECT_EQ(routes.calls->relayPeers(id), 0);

  call("POST", QStringLiteral("/webrtc/calls/%1/join").arg(id), "AAAAA1", Json::object());
  // The account has joined and its token is good, so only the unknown call id can be the cause of
  // this refusal.
  auto wrongCall = open(QStringLiteral("call-404"));
  QWebSocket* wrongRaw = wrongCall.get();
  EXPECT_TRUE(waitUntil([&] { return wrongRaw->closeCode() == QWebSocketProtocol::CloseCodePolicyViolated; }));
  // The token refused at the first attempt now works without being issued again.
  auto joined = open(id);
  EXPECT_TRUE(waitUntil([&] { return routes.calls->relayPeers(id) == 1; }));
}

// Connects four real QUIC clients to the relay, each with a different token for the same group
// call, and checks how the relay recorded each.
TEST_F(FakeCallServerTest, TheQuicRelayAdmitsOnlyATokenIssuedForTheCallAndStampsItsUser) {
  FakeQuicService quic(&service);
  ASSERT_TRUE(quic.start());
  // Hands the relay the call server's decision on tokens; the admissions checked below depend on
  // it.
  routes.calls->gateQuicRelay(quic.callRelay());
  // Starts a call in the chat and joins it as AAAAA1, so that account is a joined member of both
  // calls.
  auto start = [&](int64_t chat) {
    const QString id =
        QString::fromStdString(call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", chat}})["call_id"]);
    call("POST", QStringLiteral("/webrtc/calls/%1/join").arg(id), "AAAAA1", Json::object());
    return id;
  };
  auto tokenOf = [&](const QString& id, const QString& slot) {
    return QString::fromStdString(
        call("POST", QStringLiteral("/webrtc/calls/%1/token").arg(id), slot, Json::object())["token"]);
  };
  const QString groupCall = start(group);
  const QString directCall = start(direct);
  call("POST", QStringLiteral("/webrtc/calls/%1/join").arg(groupCall), "BBBBB2", Json::object());
  const QString boris = tokenOf(groupCall, "BBBBB2");
  const QString carol = tokenOf(groupCall, "CCCCC3");  // a member who never joined
  const QString elsewhere = tokenOf(directCall, "AAAAA1");

  struct Case {
    const char* what;
    QString token;
    // The user id the relay must stamp on the member, or nullopt where the token must be refused.
    std::optional<int64_t> admittedAs;
  };
  // The second call's token belongs to an account that did join that call, so its refusal tests
  // the binding to the call and not the join.
  const std::vector<Case> cases = {
      {"a joined member's token", boris, routes.auth->account("BBBBB2")->userId},
      {"a token never issued", QStringLiteral("call-token-999"), std::nullopt},
      {"another call's token", elsewhere, std::nullopt},
      {"the token of a member not joined", carol, std::nullopt},
  };
  // Kept outside the loop so that earlier connections stay open while later cases run and when the
  // active members are counted.
  std::vector<std::shared_ptr<QuicEndpoint>> endpoints;
  std::vector<QuicConnectionHandle> connections;
  std::vector<QuicStream> streams;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The relay lists refused members too, so each case adds one and the new one sits at the old
    // count. In the first case before is 0, the wait is for 1, and member(0) is read.
    const int before = quic.callRelay().memberCount();
    endpoints.push_back(QuicEndpoint::createClient(FakeQuicService::trustingClientConfig()));
    connections.push_back(runTask(
        QuicEndpoint::connect(endpoints.back(), quic.address(), QStringLiteral("127.0.0.1"), std::chrono::seconds(3))));
    streams.push_back(runTask(connections.back().openBidirectionalStream(std::chrono::seconds(3))));
    // The first line on the stream is the auth message, ended by a newline. Every case names the
    // group call, so only the token varies.
    runTask(streams.back().writeAll(
        dumpJson(Json{{"type", "auth"}, {"call_id", toStd(groupCall)}, {"token", toStd(c.token)}}) + '\n',
        std::chrono::seconds(3)));
    ASSERT_TRUE(waitUntil([&] { return quic.callRelay().memberCount() == before + 1; }));
    const FakeQuicCallRelay::Member& member = quic.callRelay().member(before);
    EXPECT_EQ(member.active, c.admittedAs.has_value());
    EXPECT_EQ(member.userId, c.admittedAs);
  }
  // Four clients were listed, but only the joined member's token made one active.
  EXPECT_EQ(quic.callRelay().activeMembers(groupCall), 1);
}

}  // namespace
}  // namespace tamrix::testing::fake_call_server_test

namespace tamrix::testing::fake_call_server_test {
namespace {

// The per-call QoS routes: the policy (balanced until changed by hand or by a test), the reports
// answered with it, the batches under the feedback's prefix, the security events, the faults.
TEST_F(FakeCallServerTest, EachCallKeepsItsQosPolicyReportsBatchesAndSecurityEvents) {
  // The call is in the direct chat, so BBBBB2 may read its policy and CCCCC3 may not.
  const Json created = call("POST", "/webrtc/calls", "AAAAA1", Json{{"chat_id", direct}});
  const QString id = QString::fromStdString(created["call_id"].get<std::string>());
  const QString base = "/webrtc/calls/" + id;
  int status = 0;
  EXPECT_EQ(call("GET", base + "/qos-policy", "BBBBB2")["policy"], FakeCallState::defaultQosPolicy());
  call("GET", base + "/qos-policy", "CCCCC3", nullptr, &status);
  EXPECT_EQ(status, 403);

  // By hand, as a person trying the program changes a running call's policy.
  QNetworkRequest dev(QUrl(service.baseUrl() + QStringLiteral("/dev/call-qos-policy")));
  // Sent without call(), since this route lies outside "/api/v1" and takes no bearer token.
  dev.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = network.post(dev, dumpJson(Json{{"call_id", toStd(id)}, {"policy", {{"revision", 4}, {"force_relay", true}}}}));
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  reply->deleteLater();
  const Json policy{{"revision", 4}, {"force_relay", true}};
  EXPECT_EQ(call("GET", base + "/qos-policy", "AAAAA1")["policy"], policy);
  // A report's answer carries the policy now in force, so a client that reports learns of a change
  // without asking for it.
  EXPECT_EQ(call("POST", base + "/qos-telemetry", "AAAAA1", Json{{"rtt_ms", 12}})["policy"], policy);
  // Accepted counts the snapshots, 2 here, while the server stores the request as a single batch,
  // as the size check below shows.
  EXPECT_EQ(call("POST", "/calls/" + id + "/qos-metrics-batch", "BBBBB2", Json{{"snapshots", Json::array({1, 2})}})["accepted"], 2);
  call("POST", base + "/security-events", "AAAAA1", Json{{"event", "x"}}, &status);
  EXPECT_EQ(status, 200);
  const FakeCallState::Call* held = routes.calls->call(id);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->qosReports, (std::vector<Json>{Json{{"rtt_ms", 12}}}));
  EXPECT_EQ(held->qosBatches.size(), 1u);
  EXPECT_EQ(held->securityEvents.size(), 1u);

  // A fault answers once in place of the route.
  routes.calls->failQos(QStringLiteral("qos-telemetry"), FakeResponse::json(Json{{"detail", "busy"}}, 503));
  call("POST", base + "/qos-telemetry", "AAAAA1", Json::object(), &status);
  EXPECT_EQ(status, 503);
  call("POST", base + "/qos-telemetry", "AAAAA1", Json::object(), &status);
  EXPECT_EQ(status, 200);
  // A call that is over answers its reports 409.
  call("POST", base + "/hangup", "AAAAA1", Json::object());
  // The same route answered 200 just before, so the 409 comes from the hang-up alone.
  call("POST", base + "/qos-telemetry", "AAAAA1", Json::object(), &status);
  EXPECT_EQ(status, 409);
}

}  // namespace
}  // namespace tamrix::testing::fake_call_server_test
