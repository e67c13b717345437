/*
 * Sends requests from an ApiService to a loopback HTTP service and checks both ends: the requests
 * that service recorded, and the value or error text the caller got. A fixture test registers
 * answers under full /api/v1 paths and calls the client with the path after that prefix. It then
 * runs the task to its end, or starts it in the background when something must happen while it is
 * pending. The client is given a manual clock, so a test about time-outs has to advance that clock
 * itself. The log preview test at the end is a static check that needs neither server nor clock.
 */
#include "services/api/api_service.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/json.h"
#include "logging/log_redactor.h"
#include "providers/connectivity_provider.h"
#include "providers/network_link_source.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/pending_task.h"

#include <QCoroTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ApiService;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;

namespace {

// Holds one client and the server it talks to, built anew for each test. The host configuration is
// static and outlives the fixture, which is why TearDown replaces the loopback hosts with default
// settings.
class ApiServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    // The base URL is read only after the start succeeded. A fatal failure in SetUp makes
    // GoogleTest skip the test body, so no test runs with a null api.
    ASSERT_TRUE(service.start());
    api = std::make_unique<ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // The text form a caller sees of what the request threw; empty when it succeeded.
  template <typename T>
  QString failureOf(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (...) {
      // Must be called inside the catch block, where current_exception() still refers to what was
      // thrown. Catching everything lets one helper serve HTTP, offline and other errors alike.
      return ApiService::errorText(std::current_exception());
    }
    return {};
  }

  // Members are destroyed in reverse order, so api goes before the service it is connected to and
  // the clock it holds a pointer to. Keep api last.
  tamrix::ManualClock clock;
  FakeService service;
  std::unique_ptr<ApiService> api;
};

TEST_F(ApiServiceTest, QueryAndStandardHeadersInOrder) {
  service.onJson("GET", "/api/v1/x", Json{{"ok", true}});
  tamrix::ApiGetOptions options;
  // The expected target shows the conversion: keys keep the order written here, the space becomes
  // %20 and not a plus sign, and the number 3 is sent as the text "3".
  options.queryParams = Json{{"q", "a b"}, {"n", 3}};
  EXPECT_EQ(runTask(api->get("/x", options)), (Json{{"ok", true}}));
  // The blanks around the id are part of the test: the header must carry it trimmed.
  api->setClientDeviceId("  macos_Mac_abcd1234 ");
  runTask(api->get("/x"));
  api->setToken("tok");
  tamrix::ApiGetOptions extra;
  // The lower-case name has to replace the client's own Content-Type, not travel beside it as a
  // second header.
  extra.headers = {{"X-Extra", "1"}, {"content-type", "text/plain"}};
  runTask(api->get("/x", extra));

  const auto& requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, QByteArray("/api/v1/x?q=a%20b&n=3"));
  EXPECT_EQ(requests[1].target, QByteArray("/api/v1/x"));  // an empty query adds no "?"
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
  EXPECT_EQ(requests[0].header("X-Call-Routing-Capability"),
            QByteArray("strict, owner_host, owner-routing-v1, wrong-backend-handler-v1"));
  EXPECT_EQ(requests[1].header("X-Client-Device-Id"), QByteArray("macos_Mac_abcd1234"));

  // Filters the received header names down to the wanted ones, in the order they arrived but in
  // the list's spelling. Case differences therefore don't matter, while a header sent twice shows
  // up twice and breaks the comparison.
  auto order = [](const RecordedRequest& r, QList<QByteArray> names) {
    QList<QByteArray> seen;
    for (const auto& name : r.headerNames()) {
      for (const auto& wanted : names) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) seen.append(wanted);
      }
    }
    return seen;
  };
  const QList<QByteArray> all = {"Content-Type", "X-Call-Routing-Capability", "Authorization", "X-Client-Device-Id",
                                 "X-Extra"};
  EXPECT_EQ(order(requests[2], all), all);
  EXPECT_EQ(requests[2].header("Authorization"), QByteArray("Bearer tok"));
  EXPECT_EQ(requests[2].header("Content-Type"), QByteArray("text/plain"));
}

TEST_F(ApiServiceTest, VerbsSendTheirBodies) {
  // One handler answers any verb and any path below the prefix. It echoes the method and the
  // parsed body; a body that doesn't parse comes back as JSON null.
  service.on("*", "/api/v1/items*", [](const RecordedRequest& r) {
    return FakeResponse::json(Json{{"method", r.method.toStdString()}, {"body", r.json().value_or(nullptr)}});
  });
  // Compares printed text, not values, so that key order and number form count: b must stay before
  // a, and 1.0 in the next check must not turn into 1.
  EXPECT_EQ(runTask(api->post("/items", Json{{"b", 1}, {"a", 2}}))["body"].dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(runTask(api->patch("/items/1", Json{{"x", 1.0}}))["body"].dump(), R"({"x":1.0})");
  // For DELETE the second argument goes into the query string, as the recorded target shows; the
  // boolean is written as the word true.
  EXPECT_EQ(runTask(api->del("/items/1", Json{{"hard", true}}))["method"], "DELETE");
  EXPECT_EQ(service.requests().back().target, QByteArray("/api/v1/items/1?hard=true"));
}

TEST_F(ApiServiceTest, ResponsesMapToValuesOrStatusErrors) {
  struct Case {
    int status;
    QByteArray body;
    QString failure;  // empty: success
    Json value;
  };
  // Long bodies are parsed on the background pool: the same values and failures come of them.
  Json longList = Json::array();
  for (int i = 0; i < 4000; ++i) longList.push_back(Json{{"id", i}, {"text", "Сообщение " + std::to_string(i)}});
  const QByteArray longJson = tamrix::dumpJson(longList);
  // The pattern is 9 bytes long, and the extra repeat makes up for integer division. With a limit
  // of 100 bytes it would be 100 / 9 + 1 = 12 repeats, or 108 bytes.
  const QByteArray longText = QByteArray("not json ").repeated(int(ApiService::kPoolDecodeBytes / 9 + 1));
  // If the limit is ever raised above what 4000 rows take, this stops the test; otherwise the long
  // cases would quietly be decoded like the short ones.
  ASSERT_GE(longJson.size(), ApiService::kPoolDecodeBytes);
  // The rows pin the choice of error text. 502 and 503 have a fixed text whatever the body says.
  // Otherwise a trimmed error.message is used, or error itself when it is a string, or the error
  // object printed when it has no message, or a top-level message, and last the generic text. A
  // 2xx body that isn't JSON is no failure: it is returned under "raw", the empty 204 body
  // included.
  const Case cases[] = {
      {200, longJson, "", longList},
      {200, longText, "", Json{{"raw", longText.toStdString()}}},
      {500, longText, "Exception: [500] Некорректный ответ сервера (не‑JSON)", {}},
      {503, R"({"error":{"message":"busy"}})", "Exception: [503] Сервер временно недоступен. Повторите попытку.", {}},
      {502, "", "Exception: [502] Сервер временно недоступен. Повторите попытку.", {}},
      {400, R"({"error":{"message":"  bad field  "}})", "Exception: [400] bad field", {}},
      {400, R"({"error":"plain text"})", "Exception: [400] plain text", {}},
      {400, R"({"error":{"code":"x"}})", "Exception: [400] {code: x}", {}},
      {422, R"({"message":"top level"})", "Exception: [422] top level", {}},
      {400, R"({"other":1})", "Exception: [400] Некорректный ответ сервера (не‑JSON)", {}},
      {500, "<html>oops</html>", "Exception: [500] Некорректный ответ сервера (не‑JSON)", {}},
      {409, R"({"error":{"message":"taken"}})", "Exception: [409] taken", {}},
      {204, "", "", Json{{"raw", ""}}},
      {200, "plain", "", Json{{"raw", "plain"}}},
      {201, "[1,2]", "", Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    // The same path is registered again in each round and the newest handler must win. It captures
    // the case by value because it stays registered after the round ends.
    service.on("GET", "/api/v1/r",
               [c](const auto&) { return FakeResponse::text(c.body, c.status, "application/json"); });
    if (c.failure.isEmpty()) {
      EXPECT_EQ(runTask(api->get("/r")), c.value) << c.status;
    } else {
      EXPECT_EQ(failureOf(api->get("/r")), c.failure) << c.status;
    }
  }
}

TEST_F(ApiServiceTest, CallConflictIsAnAnswer) {
  // On a call's join endpoint a 409 is returned as a value. On an ordinary path, as in the "taken"
  // row of the previous test, the same status throws.
  service.onJson("POST", "/api/v1/webrtc/calls/7/join",
                 Json{{"error", {{"message", " busy "}, {"code", "call_taken"}, {"status", "x"}}}}, 409);
  const Json conflict = runTask(api->post("/webrtc/calls/7/join", Json::object()));
  // The answer is built from the error object: its fields are lifted to the top, status_code is
  // added, and the object itself is kept under "error". The message keeps its blanks here, unlike
  // the text of a thrown error.
  EXPECT_EQ(
      conflict.dump(),
      R"({"status":"x","status_code":409,"message":" busy ","code":"call_taken","error":{"message":" busy ","code":"call_taken","status":"x"}})");
  // With no error object to read, the message falls back to a fixed word.
  service.onJson("POST", "/api/v1/webrtc/calls/8/join", Json::object(), 409);
  EXPECT_EQ(runTask(api->post("/webrtc/calls/8/join", Json::object()))["message"], "Conflict");
}

TEST_F(ApiServiceTest, NetworkFailuresBecomeOffline) {
  QTcpServer closed;
  // Port 0 lets the system pick a free port. Closing the listener leaves a port number on which
  // nothing listens, so the connection is refused.
  ASSERT_TRUE(closed.listen(QHostAddress("127.0.0.1"), 0));
  const quint16 port = closed.serverPort();
  closed.close();
  ApiService offline(
      tamrix::ApiServiceOptions{QString("http://127.0.0.1:%1").arg(port), nullptr, std::nullopt, &clock});
  tamrix::ApiPostOptions once;
  try {
    // Catches the concrete exception type besides checking its text; the later checks in this test
    // look at the text alone.
    runTask(offline.post("/x", Json::object(), once));
    FAIL() << "a refused connection must fail";
  } catch (const tamrix::ApiServiceOfflineException& e) {
    EXPECT_EQ(e.toString(), "Сервер недоступен");
  }
  service.on("POST", "/api/v1/drop", [](const auto&) { return FakeResponse::dropped(); });
  EXPECT_EQ(failureOf(api->post("/drop", Json::object())), "Сервер недоступен");
  service.on("POST", "/api/v1/cut", [](const auto&) { return FakeResponse::cutOff(); });
  EXPECT_EQ(failureOf(api->post("/cut", Json::object())), "Сервер недоступен");
  EXPECT_EQ(service.countOf("POST", "/api/v1/cut"), 1);  // no network retry without retryOnTimeout
}

TEST_F(ApiServiceTest, TimeoutIsANetworkFailure) {
  // The answer is due at 5000 ms, well past the 1000 ms time-out, so neither attempt can end with
  // a response.
  service.on("GET", "/api/v1/slow", [](const auto&) { return FakeResponse::json(Json::object()).after(5000); });
  tamrix::ApiGetOptions options;
  options.timeout = 1000ms;
  options.baseUrlOverride = service.baseUrl();  // no host rotation
  auto pending = tamrix::testing::startTask(api->get("/slow", options));
  // Waits until the server has seen the request, so that the advance below hits an attempt in
  // flight.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return service.countOf("GET", "/api/v1/slow") == 1; }));
  clock.advance(1000ms);  // the time-out
  // The aborted reply comes back on a later turn of the event loop; the retry's timer follows it.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 600ms));  // the one network retry
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return service.countOf("GET", "/api/v1/slow") == 2; }));
  // The second attempt has a time-out of its own. The failure therefore comes after 1000 + 600 +
  // 1000 = 2600 ms of manual time, and after exactly two requests.
  clock.advance(1000ms);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return pending->done; }));
  EXPECT_EQ(ApiService::errorText(pending->error), "Сервер недоступен");
}

TEST_F(ApiServiceTest, RequestsInFlightEndWhenTheServiceGoes) {
  // Held past the test: only the service's own teardown can end these requests.
  service.on("GET", "/api/v1/held", [](const auto&) { return FakeResponse::json(Json::object()).after(60000); });
  service.on("POST", "/api/v1/held", [](const auto&) { return FakeResponse::json(Json::object()).after(60000); });
  tamrix::ApiGetOptions options;
  options.baseUrlOverride = service.baseUrl();
  // One GET and one POST, so that both ways of sending are shown to end with the service.
  auto reading = tamrix::testing::startTask(api->get("/held", options));
  auto writing = tamrix::testing::startTask(api->post("/held", Json::object()));
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return service.countOf("GET", "/api/v1/held") == 1 && service.countOf("POST", "/api/v1/held") == 1; }));

  // Both coroutines are suspended in the service here, and their pending objects outlive it.
  // Destroying it has to finish them with an error before reset() returns, since no event loop
  // runs between this line and the checks.
  api.reset();
  // At once, not on a later turn of the event loop: a wait left for later would never end, as
  // the network manager deletes its replies without a last signal.
  ASSERT_TRUE(reading->done);
  ASSERT_TRUE(writing->done);
  EXPECT_EQ(ApiService::errorText(reading->error), "Сервер недоступен");
  EXPECT_EQ(ApiService::errorText(writing->error), "Сервер недоступен");
}

// Re-authentication on 401: one hook call for concurrent requests, and a replay that meets 401 again fails.
class ReauthTest : public ApiServiceTest {
protected:
  // The count rises before the wait, so it tells how often the hook was started, not how often it
  // finished. The wait leaves time for a second request to meet its 401 while the first hook is
  // still running. Parameters are copied into the coroutine frame, so token survives the wait, but
  // the counter behind calls must outlive it.
  static QCoro::Task<std::optional<QString>> slowToken(int* calls, std::optional<QString> token) {
    ++*calls;
    co_await QCoro::sleepFor(50ms);
    co_return token;
  }
};

TEST_F(ReauthTest, ConcurrentUnauthorizedRequestsShareOneReauthentication) {
  api->setToken("old");
  // Only the new token is accepted, so both requests meet a 401 first and can succeed only by a
  // replay with the token from the hook.
  service.on("GET", "/api/v1/me*", [](const RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer new") return FakeResponse::json(Json{{"path", r.path.toStdString()}});
    return FakeResponse::json(Json{{"error", "expired"}}, 401);
  });
  int calls = 0;
  api->setReauthHandler([&calls]() { return slowToken(&calls, QString("new")); });
  auto a = tamrix::testing::startTask(api->get("/me/a"));
  auto b = tamrix::testing::startTask(api->get("/me/b"));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return a->done && b->done; }));
  ASSERT_FALSE(a->error) << ApiService::errorText(a->error).toStdString();
  ASSERT_FALSE(b->error) << ApiService::errorText(b->error).toStdString();
  EXPECT_EQ((*a->value)["path"], "/api/v1/me/a");
  EXPECT_EQ((*b->value)["path"], "/api/v1/me/b");
  // Two failed requests, one hook call: the second request waited for the first one's result. The
  // client also keeps the new token for later requests.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(api->token(), "new");
}

TEST_F(ReauthTest, OneReauthenticationPerRequest) {
  // The connectivity provider gets its own clock, apart from the one the client uses.
  tamrix::ManualClock links;
  struct NoLinks : tamrix::NetworkLinkSource {
    QCoro::Task<tamrix::NetworkLinks> checkLinks() override { return answer(); }
    static QCoro::Task<tamrix::NetworkLinks> answer() { co_return tamrix::NetworkLinks{tamrix::NetworkType::wifi}; }
    void startWatching() override {}
    void stopWatching() override {}
  } source;
  tamrix::ConnectivityProvider connectivity(links, &source);
  runTask(connectivity.initialize());
  api->setConnectivityProvider(&connectivity);
  service.onJson("GET", "/api/v1/locked", Json{{"error", "nope"}}, 401);
  int calls = 0;
  api->setReauthHandler([&calls]() { return slowToken(&calls, QString("fresh")); });
  // The server refuses any token. The sequence is request, 401, hook, replay, 401, error: two
  // requests and one hook call. Asking the hook again after the replay would loop for as long as
  // the server refuses.
  EXPECT_EQ(failureOf(api->get("/locked")), "Exception: [401] nope");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(service.countOf("GET", "/api/v1/locked"), 2);
  EXPECT_EQ(connectivity.status(), tamrix::AppConnectionStatus::sessionExpired);

  // /auth/ endpoints and allowReauth=false never re-authenticate.
  service.onJson("POST", "/api/v1/auth/login", Json{{"error", "bad"}}, 401);
  EXPECT_EQ(failureOf(api->post("/auth/login", Json{{"password", "x"}})), "Exception: [401] bad");
  tamrix::ApiGetOptions noReauth;
  noReauth.allowReauth = false;
  EXPECT_EQ(failureOf(api->get("/locked", noReauth)), "Exception: [401] nope");
  // Still 1 from the first part: neither of the two requests above reached the hook.
  EXPECT_EQ(calls, 1);

  // A hook without a token leaves the 401.
  api->setReauthHandler([&calls]() { return slowToken(&calls, std::nullopt); });
  EXPECT_EQ(failureOf(api->get("/locked")), "Exception: [401] nope");
  EXPECT_EQ(calls, 2);
}

TEST(ApiLogPreview, SecretsNeverReachALogLine) {
  // For a login the whole body is replaced, so even the harmless slot doesn't show. On the chat
  // path below only the secret field is masked and the text stays readable.
  const Json login = {{"slot", "AB12CD"}, {"password", "hunter2"}, {"signature", "c2ln"}};
  EXPECT_EQ(ApiService::logPreview(login, "/auth/login", 100), "<redacted>");
  EXPECT_EQ(ApiService::logPreview(Json{{"publicKey", "PUB"}}, "/encryption/devices/register", 100), "<redacted>");
  const QString chat = ApiService::logPreview(Json{{"text", "hi"}, {"refresh_token", "rt-123"}}, "/chat/5", 100);
  EXPECT_TRUE(chat.contains("hi"));
  EXPECT_FALSE(chat.contains("rt-123"));
  // The printed object is longer than the limit, so the result is 100 characters plus the three
  // dots, 103 in all.
  EXPECT_EQ(ApiService::logPreview(Json{{"t", std::string(200, 'x')}}, "/chat", 100).size(), 103);

  // A long list previews as its whole print would begin, and a secret deep in a row stays masked
  // although the preview stops long before the row ends.
  Json chats = Json::array();
  for (int i = 0; i < 2000; ++i)
    chats.push_back(Json{{"id", i}, {"title", "chat " + std::to_string(i)}, {"access_token", "tok-" + std::to_string(i)}});
  const Json list = {{"chats", chats}};
  const QString whole = QString::fromUtf8(tamrix::dumpJson(tamrix::LogRedactor::redactJson(list)));
  // The expected text is made the slow way, by redacting and printing the entire list and then
  // cutting it. A preview that stops early must match it character for character.
  EXPECT_EQ(ApiService::logPreview(list, "/chat", 200), whole.left(200) + "...");
  EXPECT_FALSE(ApiService::logPreview(list, "/chat", 200).contains("tok-"));

  // A bot's token comes back once, in these answers; none of them is shown. The other bot calls are.
  const Json token{{"token", "7:AAbbCCdd"}, {"deep_link", "tamrix-bot-integration:7:AAbbCCdd"}};
  for (const char* endpoint : {"/bots", "/bots?x=1", "/bots/7/regenerate-token", "/bots/7/integration-tokens"})
    EXPECT_EQ(ApiService::logPreview(token, endpoint, 100), "<redacted>") << endpoint;
  EXPECT_TRUE(ApiService::logPreview(Json{{"total", 3}}, "/bots/7/sent-messages", 100).contains("3"));
  // Shares its first letters with /bots but is another endpoint, so matching must not stop at a
  // bare prefix. The "/bots?x=1" case above shows that a query string doesn't prevent a match.
  EXPECT_TRUE(ApiService::logPreview(Json{{"ok", true}}, "/bots-catalog", 100).contains("ok"));
}

}  // namespace
