/*
 * Runs CallJoinFlow directly against two loopback call servers and checks what it sends, what it
 * writes into the session state and which errors it raises. SetUp creates two parties with a
 * direct and a group chat, and useParty builds the flow for one of them. A test first puts a call
 * into the shared state, usually through holdCall, because the flow reads the call id and phase
 * from there, and then runs issueCallToken or joinCall. Failures come back as messages through
 * raised, so most checks compare plain strings.
 */
#include "calls/core/flows/call_join_flow.h"

#include "calls/core/call_core_fixture.h"
#include "core/errors/app_exception.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallJoinFlowTest : public CallCoreFixture {
protected:
  void SetUp() override {
    // The base has to be set up first, since the parties and chats below are created with what it
    // provides.
    CallCoreFixture::SetUp();
    anna = &addParty(0);
    boris = &addParty(1);
    direct = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct"));
    group = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("group"));
    useParty(*anna);
  }
  void useParty(CallParty& party) {
    // The old flow was built on the rest client and log of the old caller, so it goes before that
    // caller is replaced.
    flow.reset();
    caller = callerOf(party);
    // The account lambdas copy this pointer and read the id and slot when they are asked, so the
    // party must outlive the flow.
    CallParty* p = &party;
    flow = std::make_unique<CallJoinFlow>(state, *caller.rest, *party.deviceIds, clock, *caller.log,
                                          CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                                [p] { return std::optional<QString>(p->slot); }});
  }
  // A call the server holds on `server`, current on this device in phase preparing.
  QString holdCall(FakeCallServer& server, int64_t chatId, bool host = true) {
    // Anna starts the call whichever party the flow runs for; host only changes what this device
    // believes about itself.
    const QString id = server.startCall(anna->slot, chatId);
    state.callId = id;
    state.phase = CallPhase::preparing;
    state.isHost = host;
    state.isGroupCall = chatId == group;
    return id;
  }
  // Returns the message of an AppException, or an empty string when the task succeeds. Exceptions
  // of other types pass through and fail the test.
  QString raised(QCoro::Task<void> task) {
    try {
      runTask(std::move(task));
    } catch (const AppException& error) {
      return error.message();
    }
    return {};
  }
  // Searches from the newest request back, so after several token requests it gives the last body.
  // The result is null if there was none or it was not JSON.
  Json tokenBody() {
    const auto requests = service.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->path.endsWith(QLatin1String("/token"))) return it->json().value_or(Json());
    }
    return {};
  }

  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  int64_t direct = 0;
  int64_t group = 0;
  CallSessionState state;
  Caller caller;
  // Declared after state and caller, so it is destroyed before the objects it was built on.
  std::unique_ptr<CallJoinFlow> flow;
};

TEST_F(CallJoinFlowTest, TheTokenRequestSaysWhyAndTheAnswerRepointsTheCall) {
  const QString id = holdCall(callsHere, direct);
  runTask(flow->issueCallToken());
  // Compares the whole body, so an added or missing key fails too. A first request sends
  // reconnect_attempt as an explicit null.
  EXPECT_EQ(tokenBody(), (Json{{"client_phase", "preparing"},
                               {"token_reason", "bootstrap"},
                               {"reconnect_attempt", nullptr},
                               {"is_reconnect", false},
                               {"device_id", toStd(anna->deviceId())}}));
  ASSERT_TRUE(state.callToken);
  EXPECT_TRUE(callState.tokens.count(*state.callToken));
  EXPECT_EQ(state.tokenLifetimeSeconds, 3600);
  EXPECT_EQ(state.ownerHost, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(ApiConfig::callOwnerHost(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(caller.log->linesWith("📍 Token owner_host: 127.0.0.1"), 1);

  state.phase = CallPhase::reconnecting;
  // The attempt number is taken from the end of the reason: "ws_reconnect_3" gives 3 and marks the
  // request as a reconnect.
  runTask(flow->issueCallToken(id, QStringLiteral("ws_reconnect_3")));
  EXPECT_EQ(tokenBody()["client_phase"], "reconnecting");
  EXPECT_EQ(tokenBody()["reconnect_attempt"], 3);
  EXPECT_EQ(tokenBody()["is_reconnect"], true);
}

TEST_F(CallJoinFlowTest, ACallIdFromOutsideStaysOneSegmentOfTheTokenAndJoinPaths) {
  // Each special character could break out of the path: the slashes and dots climb, the question
  // mark opens a query, and %41 would decode to "A". Encoding the percent sign too turns it into
  // %2541, so the server gets the id back unchanged.
  state.callId = QStringLiteral("c/../1?x=%41");
  state.phase = CallPhase::preparing;
  state.isHost = true;
  service.clearRequests();
  // The outcome is ignored here and for the join, as no server holds such a call; only the paths
  // requested matter.
  raised(flow->issueCallToken());
  raised(flow->joinCall());
  std::vector<QByteArray> targets;
  for (const RecordedRequest& r : service.requests())
    if (r.target.startsWith("/api/v1/webrtc/calls/")) targets.push_back(r.target);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(targets.empty());
  for (const QByteArray& target : targets)
    EXPECT_TRUE(target == "/api/v1/webrtc/calls/c%2F..%2F1%3Fx%3D%2541/token" ||
                target == "/api/v1/webrtc/calls/c%2F..%2F1%3Fx%3D%2541/join")
        << target.toStdString();
  EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [](const QByteArray& t) { return t.endsWith("/join"); }));
}

TEST_F(CallJoinFlowTest, TheTokenIsFoundAtTheTopOrInTheFirstNestedMapOnly) {
  struct Case {
    const char* answer;
    std::optional<QString> token;
  };
  // Tokens are trimmed, and "null" in any case counts as none, so " NULL " gives way to ws_token.
  // A data that is a string is passed over for result, but a data that is a map ends the search
  // even when it holds no token.
  for (const Case& c : {Case{R"({"data": {"token": "d"}})", QStringLiteral("d")},
                        Case{R"({"token": " NULL ", "ws_token": " w "})", QStringLiteral("w")},
                        Case{R"({"token": "", "data": "x", "result": {"call_token": "r"}})", QStringLiteral("r")},
                        Case{R"({"token": "", "data": {"x": 1}, "result": {"token": "r"}})", std::nullopt},
                        Case{R"({"token": "null"})", std::nullopt}, Case{R"(["t"])", std::nullopt}}) {
    EXPECT_EQ(CallJoinFlow::extractCallToken(Json::parse(c.answer)), c.token) << c.answer;
  }
}

TEST_F(CallJoinFlowTest, AnAnswerWithoutAUsableTokenOrLifetimeIsReadAsSuch) {
  const QString id = holdCall(callsHere, direct);
  const QString path = QStringLiteral("/api/v1/webrtc/calls/%1/token").arg(id);
  service.on("POST", path, [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"token", "null"}, {"x", 1}});
  });
  // The message lists the keys of the answer but not their values.
  EXPECT_EQ(raised(flow->issueCallToken()), QStringLiteral("Сервер не вернул token для signaling (keys: token, x)"));
  EXPECT_FALSE(state.callToken);

  for (const auto& [lifetime, stored] : {std::pair<Json, std::optional<int64_t>>{"120", 120},
                                         std::pair<Json, std::optional<int64_t>>{"soon", std::nullopt}}) {
    // The init-capture copies the value into the handler, which runs later, on the request; a
    // structured binding cannot be captured by plain name before C++20.
    service.on("POST", path, [lifetime = lifetime](const RecordedRequest&) {
      return FakeResponse::json(Json{{"token", "t"}, {"expires_in", lifetime}});
    });
    runTask(flow->issueCallToken());
    // "soon" comes after "120", so the empty result also shows that an unreadable lifetime clears
    // the earlier one.
    EXPECT_EQ(state.tokenLifetimeSeconds, stored) << lifetime.dump();
  }
}

TEST_F(CallJoinFlowTest, TokenAndJoinMeetingAWrongBackendTogetherRepointOnce) {
  // The call lives on the second server while both requests start at the first, so each of them
  // meets the wrong backend.
  const QString id = holdCall(callsThere, direct);
  std::optional<QString> tokenError;
  std::optional<QString> joinError;
  // Leaves the error unset while the task runs, empty on success and filled on failure. Everything
  // the coroutine needs comes as a parameter, since those are kept in its frame.
  auto run = [](QCoro::Task<void> task, std::optional<QString>* error) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
      *error = QString();
    } catch (const AppException& failure) {
      *error = failure.message();
    }
  };
  auto token = run(flow->issueCallToken(), &tokenError);
  auto join = run(flow->joinCall(), &joinError);
  ASSERT_TRUE(waitUntil([&] { return tokenError && joinError; }));
  // One health check for two conflicts: the second request must not start a re-pointing of its
  // own.
  EXPECT_EQ(second.countOf("GET", "/health"), 1);
  EXPECT_EQ(ApiConfig::callOwnerHost(), QStringLiteral("127.0.0.2"));
  EXPECT_EQ(caller.log->linesWith("🛑 wrong_backend_retry_loop_guard"), 1);
  EXPECT_EQ(caller.log->linesWith("✅ wrong_backend_retry_recovered"), 1);
  // The one that re-pointed went through; the other keeps its conflict.
  EXPECT_NE(tokenError->isEmpty(), joinError->isEmpty());
  const QString stood = tokenError->isEmpty() ? *joinError : *tokenError;
  EXPECT_TRUE(stood.startsWith(QStringLiteral("[409][CALL_WRONG_BACKEND][wrong_backend] "))) << stood.toStdString();
  // The server's list has to agree: Anna is in the call exactly when the join was the request that
  // went through.
  EXPECT_EQ(callState.calls[id].joined.count(anna->slot) > 0, joinError->isEmpty());
}

TEST_F(CallJoinFlowTest, JoinConflictsAreSoftOnlyOnGroupCallsAndEndedCallsEndIt) {
  const QString call = holdCall(callsHere, direct);
  runTask(flow->joinCall());
  EXPECT_EQ(state.allowedParticipantIds, (std::set<int64_t>{anna->userId, boris->userId}));
  EXPECT_EQ(state.participants.size(), 2u);
  // A second join of a direct call raises the conflict. The same repeat on the group call below is
  // logged and counts as success.
  EXPECT_EQ(raised(flow->joinCall()), QStringLiteral("[409] Already joined"));

  holdCall(callsHere, group);
  runTask(flow->joinCall());
  EXPECT_EQ(raised(flow->joinCall()), QString());
  EXPECT_EQ(caller.log->linesWith("🧷 join_call: non-terminal group conflict accepted as soft success"), 1);

  // A call the server no longer knows, or one it ended.
  state.callId = QStringLiteral("gone");
  // The state still says group call here, so this also shows that the soft treatment does not
  // extend to a call that is over.
  EXPECT_EQ(raised(flow->joinCall()), QStringLiteral("[409] Call already ended"));
  state.callId = call;
  callsHere.setStatus(call, QStringLiteral("ended"));
  EXPECT_TRUE(raised(flow->joinCall()).startsWith(QStringLiteral("[409]")));
}

TEST_F(CallJoinFlowTest, GuardsRefuseBeforeAnyRequest) {
  const QString id = holdCall(callsHere, direct, false);
  // Taken after holdCall; the same count at the end proves that each refusal came without a
  // request.
  const int before = static_cast<int>(service.requests().size());

  // The caller's id no longer matches the one in the state, as when a newer call began while the
  // join was waiting.
  EXPECT_EQ(raised(flow->joinCall(QStringLiteral("older"))), QStringLiteral("[409] Call already ended"));
  EXPECT_EQ(caller.log->linesWith("🧯 join_call aborted: call session changed (older -> " + id + ")"), 1);
  state.phase = CallPhase::ended;
  EXPECT_EQ(raised(flow->issueCallToken()), QStringLiteral("[409] Call already ended"));
  EXPECT_EQ(caller.log->linesWith("🧯 issue_call_token aborted: terminal phase=ended"), 1);
  // Put back, or the terminal-phase guard would answer in place of the recipient check that
  // follows.
  state.phase = CallPhase::preparing;

  // The flow runs on Anna's account while the invite is bound to Boris, so the join must stop.
  state.inviteRecipientUserId = boris->userId;
  EXPECT_EQ(raised(flow->joinCall()), QStringLiteral("[409] Incoming call recipient mismatch"));
  EXPECT_EQ(caller.log->linesWith(QStringLiteral("🛑 Invite recipient mismatch before join_call (call_id=%1, "
                                                 "expected_user=%2, current_user=%3")
                                      .arg(id)
                                      .arg(boris->userId)
                                      .arg(anna->userId)),
            1);
  EXPECT_EQ(static_cast<int>(service.requests().size()), before);

  // A bound user id that matches wins over a slot that does not.
  state.inviteRecipientUserId = anna->userId;
  // Set only after the request count was compared, because this join passes the guards and does
  // reach the server.
  state.inviteRecipientSlotId = QStringLiteral("OTHER1");
  EXPECT_EQ(raised(flow->joinCall()), QString());
}

}  // namespace
