#include "calls/core/call_core_fixture.h"
#include "calls/core/state/call_error_model.h"
#include "core/errors/app_exception.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallRestClientTest : public CallCoreFixture {
protected:
  void SetUp() override {
    CallCoreFixture::SetUp();
    anna = &addParty(0);
    boris = &addParty(1);
    chatId = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct"));
    caller = callerOf(*anna);
  }

  // Gives the body of the latest request to the path, or a null Json when there was none or it
  // does not parse.
  Json lastBody(FakeService& on, const QString& path) {
    const auto requests = on.requestsTo(QStringLiteral("/api/v1") + path);
    return requests.empty() ? Json() : requests.back().json().value_or(Json());
  }
  // Builds a request without sending it; each invocation posts anew, which is what a retry needs.
  // It holds the raw client pointer, so `caller` must not be replaced while the request is in use.
  CallRestClient::Request joinOf(const QString& callId) {
    CallRestClient* rest = caller.rest.get();
    return [rest, callId]() { return rest->post(QStringLiteral("/webrtc/calls/%1/join").arg(callId), Json::object()); };
  }

  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  int64_t chatId = 0;
  Caller caller;
};

TEST_F(CallRestClientTest, RequestsCarryTheDeviceIdUnlessTheBodyNamesOne) {
  const Json created = runTask(caller.rest->post(QStringLiteral("/webrtc/calls"), Json{{"chat_id", chatId}}));
  EXPECT_EQ(lastBody(service, "/webrtc/calls")["device_id"], toStd(anna->deviceId()));
  // The camel-case spelling also counts as naming a device, so the client adds no "device_id"
  // beside it.
  const Json own = {{"chat_id", chatId}, {"deviceId", "mine"}};
  runTask(caller.rest->post(QStringLiteral("/webrtc/calls"), own));
  EXPECT_FALSE(lastBody(service, "/webrtc/calls").contains("device_id"));
  EXPECT_EQ(lastBody(service, "/webrtc/calls")["deviceId"], "mine");
  EXPECT_FALSE(own.contains("device_id"));
  EXPECT_EQ(created["owner_host"], "127.0.0.1");
}

TEST_F(CallRestClientTest, AConflictOnCreateRaisesWhileOneUnderACallComesBackAsAMap) {
  service.on("*", "/api/v1/webrtc/calls", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"error", {{"message", "busy"}}}}, 409);
  });
  // The inner catch checks that the status can be read from the message, then rethrows so that the
  // outer macro still sees the exception type.
  EXPECT_THROW(
      {
        try {
          runTask(caller.rest->post(QStringLiteral("/webrtc/calls"), Json{{"chat_id", chatId}}));
        } catch (const AppException& error) {
          EXPECT_EQ(call_errors::extractHttpCode(error.message()), 409) << error.message().toStdString();
          throw;
        }
      },
      AppException);

  const QString there = callsThere.startCall(anna->slot, chatId);
  // Under an existing call the 409 is returned as data, because the retry has to read the owner
  // host out of it.
  const Json conflict = runTask(joinOf(there)());
  EXPECT_TRUE(call_errors::isWrongBackendConflict(conflict)) << conflict.dump();
  EXPECT_EQ(call_errors::extractWrongBackendOwnerHost(conflict), QStringLiteral("127.0.0.2"));
}

TEST_F(CallRestClientTest, AWrongBackendIsRepointedOnceToAReachableEnabledOwner) {
  const QString there = callsThere.startCall(anna->slot, chatId);
  const Json conflict = runTask(joinOf(there)());
  // The conflict names the owner, the owner answers one health ping, the routing session moves
  // there, and the join is sent again.
  const auto joined = runTask(caller.rest->handleWrongBackendAndRetry(there, conflict, joinOf(there), "join"));
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["status"], "joined");
  EXPECT_EQ(ApiConfig::callOwnerHost(), QStringLiteral("127.0.0.2"));
  EXPECT_EQ(second.countOf("GET", "/health"), 1);
  EXPECT_EQ(caller.log->linesWith("✅ wrong_backend_retry_recovered: join on 127.0.0.2"), 1);

  // The same call and host again: the guard, no second ping.
  EXPECT_FALSE(runTask(caller.rest->handleWrongBackendAndRetry(there, conflict, joinOf(there), "join")));
  EXPECT_EQ(second.countOf("GET", "/health"), 1);
  EXPECT_EQ(caller.log->linesWith("🛑 wrong_backend_retry_loop_guard: " + there + "|127.0.0.2 уже retried"), 1);
  bool guarded = false;
  for (const auto& event : caller.log->events()) {
    guarded = guarded || event.fields.value("cause", "") == std::string("wrong_backend_retry_loop_guard");
  }
  EXPECT_TRUE(guarded);
}

TEST_F(CallRestClientTest, AnOwnerOutsideTheEnabledHostsIsNotRepointed) {
  ApiConfig::configureRuntimeRouting(true, true, {QStringLiteral("127.0.0.1")});
  const QString there = callsThere.startCall(anna->slot, chatId);
  const Json conflict = runTask(joinOf(there)());
  EXPECT_FALSE(runTask(caller.rest->handleWrongBackendAndRetry(there, conflict, joinOf(there), "join")));
  EXPECT_EQ(second.countOf("GET", "/health"), 0);
  EXPECT_EQ(caller.log->linesWith("🛑 wrong_backend_retry_failed: 127.0.0.2 не в enabled_hosts"), 1);
  EXPECT_FALSE(ApiConfig::callRoutingSessionActive());
}

TEST_F(CallRestClientTest, TheOwnerCountsAsReachableOnAnyAnswerBelow500) {
  struct Case {
    int health;
    bool repointed;
  };
  for (const Case c : {Case{404, true}, Case{500, false}}) {
    SCOPED_TRACE(c.health);
    // Drops the session left by the previous pass; with it in place the join would go straight to
    // the owner and give no conflict.
    ApiConfig::endCallRoutingSession();
    secondHealth = c.health;
    // A new call in each pass gives a new guard key, so the second pass is not stopped as a
    // repeat.
    const QString there = callsThere.startCall(anna->slot, chatId);
    const Json conflict = runTask(joinOf(there)());
    const auto answer = runTask(caller.rest->handleWrongBackendAndRetry(there, conflict, joinOf(there), "join"));
    EXPECT_EQ(answer.has_value(), c.repointed);
    EXPECT_EQ(ApiConfig::callOwnerHost() == QStringLiteral("127.0.0.2"), c.repointed);
    // Both passes write to one log, so the counts hold only with the reachable case first: 0 after
    // it, 1 after the failing one.
    EXPECT_EQ(caller.log->linesWith("⚠️ wrong_backend_retry_unreachable: 127.0.0.2 (no /health response)"),
              c.repointed ? 0 : 1);
  }
}

TEST_F(CallRestClientTest, ThePreflightReroutesOnlyToAKnownEnabledBackendAndTakesOnlyABooleanRelayFlag) {
  DeploymentSettings deployment;
  deployment.primaryRoutingBackendId = QStringLiteral("p1");
  deployment.secondaryRoutingBackendId = QStringLiteral("s2");
  DeploymentSettings::apply(deployment);
  ApiConfig::configure(loopbackHosts(service.port()));

  // "zz" matches neither configured id, so nothing is rerouted, but the relay flag is a real
  // boolean and is taken all the same.
  callsHere.setRoutingDecision(Json{{"decision", "direct_reroute"}, {"target_dc", "zz"}, {"force_relay", true}});
  runTask(caller.rest->preflightRoutingDecide(chatId, boris->userId));
  EXPECT_FALSE(ApiConfig::callRoutingSessionActive());
  EXPECT_TRUE(caller.rest->forceRelay());
  EXPECT_EQ(lastBody(service, "/routing/decide"), (Json{{"target_user_id", boris->userId}, {"chat_id", chatId}}));

  // Cleared so that the false below shows the string "true" was ignored, not that an earlier value
  // survived.
  caller.rest->clearForceRelay();
  // "S2" finds the backend configured as "s2": ids are matched without regard to case.
  callsHere.setRoutingDecision(Json{{"decision", "direct_reroute"}, {"target_dc", "S2"}, {"force_relay", "true"}});
  runTask(caller.rest->preflightRoutingDecide(chatId, boris->userId));
  EXPECT_EQ(ApiConfig::callOwnerHost(), QStringLiteral("127.0.0.2"));
  EXPECT_FALSE(caller.rest->forceRelay());
  EXPECT_EQ(caller.log->linesWith("🧭 Pre-flight reroute: переключаю call session на 127.0.0.2"), 1);

  // The create request then already goes to the owner the preflight chose.
  runTask(caller.rest->post(QStringLiteral("/webrtc/calls"), Json{{"chat_id", chatId}}));
  EXPECT_EQ(second.countOf("POST", "/api/v1/webrtc/calls"), 1);
}

TEST_F(CallRestClientTest, BootstrapRetryRepeatsOnceAfter250msOnlyWhatMayPass) {
  struct Case {
    const char* error;
    int attempts;
  };
  // A 503 and an unavailable message without a code may pass and are tried twice; 409 and 404 are
  // answers that a repeat would not change.
  for (const Case c : {Case{"[503] Сервер временно недоступен. Повторите попытку.", 2}, Case{"Сервер недоступен", 2},
                       Case{"[409] Conflict", 1}, Case{"[404] Not Found", 1}}) {
    SCOPED_TRACE(c.error);
    int attempts = 0;
    const QString error = QString::fromUtf8(c.error);
    CallRestClient::Request failing = [&attempts, error]() -> QCoro::Task<Json> {
      ++attempts;
      throw AppException(error);
      // Never reached, but it makes the lambda a coroutine, so the exception travels through the
      // task instead of leaving the call itself.
      co_return Json();
    };
    bool raised = false;
    auto run = [](CallRestClient* rest, CallRestClient::Request action, bool* out) -> QCoro::Task<void> {
      try {
        co_await rest->withBootstrapRetry(std::move(action), QStringLiteral("join_call"));
      } catch (const AppException&) {
        *out = true;
      }
    };
    auto task = run(caller.rest.get(), failing, &raised);
    if (c.attempts == 2) {
      ASSERT_TRUE(waitForArmedTimer(clock, std::chrono::milliseconds(250)));
      // The first attempt has failed and the second waits for the timer, so the count is still 1
      // until the clock moves.
      EXPECT_EQ(attempts, 1);
      clock.advance(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(waitUntil([&] { return raised; }));
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(caller.log->linesWith("⏳ join_call: retry 1/2 через 250ms"), c.attempts == 2 ? 1 : 0);
    // A fresh caller brings an empty log for the next case. It is replaced only after the
    // coroutine has ended, since that holds the raw client pointer.
    caller = callerOf(*anna);
  }
}

}  // namespace

namespace {

// Why a call's requests go where they go: the first row that holds names the cause.
TEST(CallRoutingDiagCauseTest, TheOwnerHostIsWeighedAgainstTheEnabledHostsAndTheRoutingHost) {
  const QStringList enabled{QStringLiteral("a.example"), QStringLiteral("b.example")};
  struct Case {
    const char* owner;
    const char* routing;
    const char* cause;
  };
  // Order matters: c.example is not enabled, which is decided first. An enabled owner equal to the
  // routing host came with the invite, while b.example is enabled but differs from it. The last
  // two rows have no owner and are told apart by whether a routing host exists.
  const std::vector<Case> cases = {
      {"c.example", "a.example", "enabled_hosts_excludes_owner"},
      {"a.example", "a.example", "invite_carries_owner_host"},
      {"b.example", "a.example", "sanitize_returned_null"},
      {"", "a.example", "fallback_to_resolved_baseUrl"},
      {"", "", "no_routing_host_selected"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallRestClient::classifyRoutingDiagCause(enabled, QString::fromLatin1(c.owner), QString::fromLatin1(c.routing)),
              QString::fromLatin1(c.cause))
        << c.owner << " " << c.routing;
}

}  // namespace
