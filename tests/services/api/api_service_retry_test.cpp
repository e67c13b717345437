#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "logging/remote_logger_service.h"
#include "services/api/api_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/pending_task.h"

#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace std::chrono_literals;
using tamrix::ApiService;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::startTask;
using tamrix::testing::waitForArmedTimer;
using tamrix::testing::waitUntil;

namespace {

// Counts the client's "HTTP <method> <endpoint>" events: each is logged right before the answer is
// handled, so once it is seen the client has reached its back-off sleep.
class HttpEvents {
public:
  HttpEvents() {
    _connection = QObject::connect(&tamrix::remoteLogger(), &tamrix::RemoteLoggerService::entryLogged,
                                   [this](tamrix::LogLevel, const QString& message) {
                                     if (message.startsWith(QLatin1String("HTTP "))) ++count;
                                   });
  }
  ~HttpEvents() { QObject::disconnect(_connection); }
  int count = 0;

private:
  QMetaObject::Connection _connection;
};

class ApiRetryTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    api = std::make_unique<ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // Moves the clock by `ms` and checks that exactly then the next attempt goes out.
  void expectNextAttemptAfter(int64_t ms, int attemptsSoFar) {
    ASSERT_TRUE(waitUntil([&] { return events.count == attemptsSoFar; })) << attemptsSoFar;
    ASSERT_TRUE(waitForArmedTimer(clock, std::chrono::milliseconds(ms))) << "the back-off before " << ms << " ms";
    clock.advance(std::chrono::milliseconds(ms - 1));
    // The attempt goes out from the back-off's timer, which still has its last millisecond.
    EXPECT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 1ms)) << "too early, before " << ms << " ms";
    EXPECT_EQ(events.count, attemptsSoFar) << "too early, before " << ms << " ms";
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return events.count == attemptsSoFar + 1; })) << "not after " << ms << " ms";
  }

  tamrix::ManualClock clock;
  FakeService service;
  std::unique_ptr<ApiService> api;
  HttpEvents events;
};

TEST_F(ApiRetryTest, RateLimitBacksOffThenFails) {
  service.onJson("GET", "/api/v1/limited", Json{{"error", "slow down"}}, 429);
  auto pending = startTask(api->get("/limited"));
  expectNextAttemptAfter(800, 1);
  expectNextAttemptAfter(1600, 2);
  expectNextAttemptAfter(3200, 3);
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(service.countOf("GET", "/api/v1/limited"), 4);
  try {
    std::rethrow_exception(pending->error);
  } catch (const tamrix::ApiRateLimitException& e) {
    EXPECT_EQ(e.toString(), "[429] Лимит запросов, повторите позже.");
    EXPECT_EQ(e.retryAfterSeconds, std::nullopt);
    EXPECT_EQ(e.endpoint, "/limited");
  }
}

TEST_F(ApiRetryTest, RetryAfterRaisesAndCapsTheDelay) {
  int n = 0;
  service.on("GET", "/api/v1/limited", [&n](const auto&) {
    ++n;
    const QByteArray after = n == 1 ? "2" : "30";
    return FakeResponse::json(Json{{"error", {{"bucket", "chat"}}}}, 429).withHeader("Retry-After", after);
  });
  auto pending = startTask(api->get("/limited"));
  expectNextAttemptAfter(2000, 1);
  expectNextAttemptAfter(20'000, 2);
  expectNextAttemptAfter(20'000, 3);
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  try {
    std::rethrow_exception(pending->error);
  } catch (const tamrix::ApiRateLimitException& e) {
    EXPECT_EQ(e.message(), "Лимит запросов, повтор через 30 сек.");
    EXPECT_EQ(e.retryAfterSeconds, 30);
    EXPECT_EQ(e.bucket, "chat");
  }
}

TEST(ApiRetryAfter, HeaderAndBodyForms) {
  const QDateTime now(QDate(2026, 10, 21), QTime(7, 28), Qt::UTC);
  struct Case {
    QString header;
    std::optional<int64_t> seconds;
  };
  const Case cases[] = {{"7", 7},
                        {" 0 ", 0},
                        {"-3", std::nullopt},
                        {"", std::nullopt},
                        {"Wed, 21 Oct 2026 07:28:45 GMT", 45},
                        {"Wed, 21 Oct 2026 07:27:00 GMT", 0},
                        {"soon", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(ApiService::parseRetryAfterHeader(c.header, now), c.seconds) << c.header.toStdString();
  }
}

TEST_F(ApiRetryTest, BodyRetryAfterAndZeroHeader) {
  // Rate limits are never retried by a budget of zero: use the message of the fourth answer.
  struct Case {
    QByteArray header;
    Json body;
    std::optional<int64_t> seconds;
    QString message;
  };
  const Case cases[] = {
      {"0", Json::object(), 0, "Лимит запросов, повторите позже."},
      {"", Json{{"retry_after_seconds", 3}}, 3, "Лимит запросов, повтор через 3 сек."},
      {"", Json{{"error", {{"retry_after_seconds", "4"}}}}, 4, "Лимит запросов, повтор через 4 сек."},
      {"", Json{{"retry_after_seconds", -1}}, std::nullopt, "Лимит запросов, повторите позже."},
  };
  for (const auto& c : cases) {
    service.on("DELETE", "/api/v1/limited", [c](const auto&) {
      FakeResponse r = FakeResponse::json(c.body, 429);
      if (!c.header.isEmpty()) r.withHeader("Retry-After", c.header);
      return r;
    });
    const int before = events.count;
    auto pending = startTask(api->del("/limited"));
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(waitUntil([&] { return events.count == before + i; }));
      ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 20s)) << "the back-off after attempt " << i;
    }
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    try {
      std::rethrow_exception(pending->error);
    } catch (const tamrix::ApiRateLimitException& e) {
      EXPECT_EQ(e.retryAfterSeconds, c.seconds);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST_F(ApiRetryTest, OneNetworkRetryForGetsAndABudgetPerEndpoint) {
  service.on("GET", "/api/v1/flaky", [](const auto&) { return FakeResponse::cutOff(); });
  // The first six failing GETs of a window get their retry 600 ms later; the seventh fails at once.
  for (int i = 0; i < 7; ++i) {
    const int before = service.countOf("GET", "/api/v1/flaky");
    auto pending = startTask(api->get("/flaky"));
    ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/api/v1/flaky") == before + 1; }));
    if (i < 6) {
      // The cut-off reaches the client after the server counted the request: wait for the retry
      // timer this request arms, not any timer that happens to be due as soon.
      ASSERT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 600ms)) << i;
      clock.advance(599ms);
      EXPECT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 1ms)) << "the retry waits its last millisecond";
      EXPECT_EQ(service.countOf("GET", "/api/v1/flaky"), before + 1);
      clock.advance(1ms);
      ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/api/v1/flaky") == before + 2; }));
    }
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(ApiService::errorText(pending->error), "Сервер недоступен");
    EXPECT_EQ(service.countOf("GET", "/api/v1/flaky"), before + (i < 6 ? 2 : 1)) << i;
  }
  // More than 35 s after the window began, the budget is full again.
  clock.advance(35s);
  const int before = service.countOf("GET", "/api/v1/flaky");
  auto pending = startTask(api->get("/flaky"));
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/api/v1/flaky") == before + 1; }));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmedFor(clock, 600ms));
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(service.countOf("GET", "/api/v1/flaky"), before + 2);
}

// A response held past the client's time-out: the server may have acted on the request already.
class HeldResponseTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    service.on("*", "/api/v1/held", [](const auto&) { return FakeResponse::json(Json{{"ok", true}}).after(600'000); });
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // Starts `request` on `api`, lets it reach the service and then time out on the test clock.
  template <typename Start>
  auto timeOut(const ApiService& api, const QString& method, Start start, std::chrono::milliseconds timeout = 1s) {
    const int before = service.countOf(method, "/api/v1/held");
    std::set<QNetworkReply*> earlier;
    for (QNetworkReply* reply : api.findChildren<QNetworkReply*>()) earlier.insert(reply);
    auto pending = startTask(start());
    // The request's reply is made before its first wait, so its reports cannot have come yet.
    QNetworkReply* reply = nullptr;
    for (QNetworkReply* made : api.findChildren<QNetworkReply*>())
      if (!earlier.count(made) && made->url().path() == QLatin1String("/api/v1/held")) reply = made;
    EXPECT_NE(reply, nullptr);
    if (!reply) return pending;
    auto handedOver = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [handedOver] { *handedOver = true; });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [handedOver](qint64 sent, qint64) {
      if (sent > 0) *handedOver = true;
    });
    EXPECT_TRUE(waitUntil([&] { return service.countOf(method, "/api/v1/held") == before + 1; }));
    // The HTTP stack reports the request as sent from its own thread: the service can count it
    // before that report reaches the client, which would then rightly take the request as never
    // delivered. The report arrives first (the test clock does not move meanwhile).
    EXPECT_TRUE(waitUntil([&] { return *handedOver; }));
    // Then the request's own time-out, the timer its reply holds, not just any timer due as soon.
    EXPECT_TRUE(waitUntil([&] {
      const auto* own = reply->findChild<tamrix::ClockTimer*>();
      return own && own->isActive() && own->remaining() == timeout;
    }));
    clock.advance(timeout);
    return pending;
  }

  tamrix::ManualClock clock;
  FakeService service;
};

TEST_F(HeldResponseTest, WritesTheServerMayHaveAreNeitherRepeatedNorSentToAnotherHost) {
  // 127.0.0.1 is the primary host here: a repeatable failure would rotate to 127.0.0.2.
  tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
  ApiService api(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
  tamrix::ApiPostOptions retrying;
  retrying.timeout = 1s;
  retrying.retryOnTimeout = true;
  struct Case {
    const char* method;
    std::function<QCoro::Task<Json>()> start;
    std::chrono::milliseconds timeout;
  };
  for (const Case& c : std::vector<Case>{
           {"POST",
            [&] {
              return api.post("/held", Json{{"n", 1}}, retrying);
            },
            1s},
           {"PATCH",
            [&] {
              return api.patch("/held", Json{{"n", 1}});
            },
            ApiService::kDefaultTimeout},
           {"DELETE", [&] { return api.del("/held", nullptr, 1s); }, 1s},
       }) {
    SCOPED_TRACE(c.method);
    auto pending = timeOut(api, c.method, c.start, c.timeout);
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(ApiService::errorText(pending->error), "Сервер недоступен");
    // No back-off is waiting to send it again, and no other host was tried.
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_EQ(api.dnsFallbackIndex(), -1);
    EXPECT_EQ(service.countOf(c.method, "/api/v1/held"), 1);
  }
}

TEST_F(HeldResponseTest, AWriteWhoseConnectionClosesUnansweredIsNotResentBelowUs) {
  // The HTTP stack resends a request on its own when the connection closes before any answer.
  tamrix::ApiConfig::configure(tamrix::testing::namedHosts());
  service.on("*", "/api/v1/dropped", [](const auto&) { return FakeResponse::dropped(); });
  ApiService api(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
  tamrix::ApiPostOptions retrying;
  retrying.retryOnTimeout = true;
  auto post = startTask(api.post("/dropped", Json{{"n", 1}}, retrying));
  ASSERT_TRUE(waitUntil([&] { return post->done; }));
  EXPECT_EQ(ApiService::errorText(post->error), "Сервер недоступен");
  auto patch = startTask(api.patch("/dropped", Json{{"n", 1}}));
  ASSERT_TRUE(waitUntil([&] { return patch->done; }));
  EXPECT_EQ(service.countOf("POST", "/api/v1/dropped"), 1);
  EXPECT_EQ(service.countOf("PATCH", "/api/v1/dropped"), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(HeldResponseTest, ReadsAndIdempotentWritesAreRetried) {
  // Hosts outside the managed ones: the retry goes to the same service, which counts it.
  tamrix::ApiConfig::configure(tamrix::testing::namedHosts());
  ApiService api(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
  tamrix::ApiGetOptions get;
  get.timeout = 1s;
  tamrix::ApiPostOptions idempotent;
  idempotent.timeout = 1s;
  idempotent.retryOnTimeout = true;
  idempotent.idempotent = true;
  struct Case {
    const char* method;
    std::function<QCoro::Task<Json>()> start;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", [&] { return api.get("/held", get); }},
           {"POST",
            [&] {
              return api.post("/held", Json{{"n", 1}}, idempotent);
            }},
       }) {
    SCOPED_TRACE(c.method);
    auto pending = timeOut(api, c.method, c.start);
    // The one network retry follows 600 ms later, to the same service, with its own time-out.
    ASSERT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 600ms));
    EXPECT_FALSE(pending->done);
    clock.advance(600ms);
    ASSERT_TRUE(waitUntil([&] { return service.countOf(c.method, "/api/v1/held") == 2; }));
    ASSERT_TRUE(tamrix::testing::advanceWhenArmedFor(clock, 1s));
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(ApiService::errorText(pending->error), "Сервер недоступен");
    EXPECT_EQ(service.countOf(c.method, "/api/v1/held"), 2);
  }
}

// Host rotation: the primary host (127.0.0.2) refuses, the secondary (127.0.0.1) serves.
class DnsFallbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auto hosts = tamrix::testing::loopbackHosts();
    hosts.primaryHost = "127.0.0.2";
    hosts.secondaryHost = "127.0.0.1";
    tamrix::ApiConfig::configure(hosts);
    service.onJson("*", "/api/v1/*", Json{{"ok", true}});
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }
  QString primaryUrl() const { return QString("http://127.0.0.2:%1").arg(service.port()); }

  tamrix::ManualClock clock;
  FakeService service;
};

TEST_F(DnsFallbackTest, RefusedConnectionRotatesToTheNextHost) {
  ApiService api(tamrix::ApiServiceOptions{primaryUrl(), nullptr, std::nullopt, &clock});
  EXPECT_EQ(api.dnsFallbackChain(), QStringList{"127.0.0.1"});
  EXPECT_EQ(tamrix::testing::runTask(api.post("/x", Json::object())), (Json{{"ok", true}}));
  EXPECT_EQ(api.dnsFallbackIndex(), 0);
  EXPECT_EQ(api.resolvedBaseUrl(), QString("http://127.0.0.1:%1").arg(service.port()));
  // Once rotated, /auth/ requests go to the fallback host as well.
  EXPECT_EQ(tamrix::testing::runTask(api.post("/auth/login", Json::object())), (Json{{"ok", true}}));
  // A new server choice starts over.
  api.setBaseUrl(primaryUrl());
  EXPECT_EQ(api.dnsFallbackIndex(), -1);
}

TEST_F(DnsFallbackTest, AuthEndpointsNeverRotate) {
  ApiService api(tamrix::ApiServiceOptions{primaryUrl(), nullptr, std::nullopt, &clock});
  EXPECT_THROW(tamrix::testing::runTask(api.post("/auth/login", Json::object())), tamrix::ApiServiceOfflineException);
  EXPECT_EQ(api.dnsFallbackIndex(), -1);
  EXPECT_EQ(tamrix::testing::runTask(api.post("/auth/refresh-token", Json::object())), (Json{{"ok", true}}));
}

TEST_F(DnsFallbackTest, ClientWithoutBaseUrlBuildsTheChainOnItsFirstFailure) {
  tamrix::ApiConfig::applyBaseUrl(primaryUrl());
  ApiService api(tamrix::ApiServiceOptions{std::nullopt, nullptr, std::nullopt, &clock});
  EXPECT_TRUE(api.dnsFallbackChain().isEmpty());
  EXPECT_THROW(tamrix::testing::runTask(api.post("/x", Json::object())), tamrix::ApiServiceOfflineException);
  EXPECT_EQ(api.dnsFallbackChain(), QStringList{"127.0.0.1"});
  EXPECT_EQ(tamrix::testing::runTask(api.post("/x", Json::object())), (Json{{"ok", true}}));
}

TEST(ApiRotationErrors, PhrasesThatRotate) {
  for (const char* text : {"SocketException: Failed host lookup: 'x'", "HandshakeException: CERTIFICATE_VERIFY_FAILED",
                           "TimeoutException after 30000 ms", "SocketException: Connection refused",
                           "Connection reset by peer", "Network is unreachable", "No route to host"}) {
    EXPECT_TRUE(ApiService::isFallbackRotationError(text)) << text;
  }
  EXPECT_FALSE(ApiService::isFallbackRotationError("Exception: [500] boom"));
  EXPECT_FALSE(ApiService::isFallbackRotationError("connection refused"));  // case-sensitive
  EXPECT_TRUE(ApiService::shouldDisableDnsFallbackForEndpoint("/auth/login"));
  EXPECT_FALSE(ApiService::shouldDisableDnsFallbackForEndpoint("/auth/refresh-token"));
  EXPECT_FALSE(ApiService::shouldDisableDnsFallbackForEndpoint("/chat"));
}

}  // namespace
