/*
 * Checks how TURN credentials are fetched, parsed, reused and shared among callers. The service
 * posts to a fake HTTP service on loopback through ApiService and keeps the bundle for a time
 * measured on a manual clock, so expiry is tested by advancing that clock. Counting the requests
 * that reach the fake tells a reused bundle from a new one.
 */
#include "calls/webrtc/turn_credentials_service.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_turn_credentials.h"
#include "support/loopback_hosts.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::TurnCredentialsBundle;
using tamrix::TurnCredentialsService;
using tamrix::testing::FakeResponse;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

constexpr const char* kRoute = "/api/v1/webrtc/turn-credentials";

TEST(TurnCredentialsBundle, ResponsesAreReadLeniently) {
  struct Case {
    const char* name;
    const char* json;
    TurnCredentialsBundle want;
  };
  // Fields of the wrong type fall back one by one and do not fail the whole reply. A ttl must be
  // whole: 90.5 is not cut to 90 but replaced by the default 60, while the text "120" is read as
  // 120.
  const Case cases[] = {
      {"urls as one text",
       R"({"urls":"turn:a:3478","username":"u","credential":"c","ttl":120})",
       {{"turn:a:3478"}, "u", "c", 120}},
      {"urls as a number, no ttl", R"({"urls":5,"username":"u","credential":"c"})", {{}, "u", "c", 60}},
      {"empty urls dropped, fractional ttl",
       R"({"urls":["","turn:b"],"username":7,"credential":null,"ttl":90.5})",
       {{"turn:b"}, "7", "", 60}},
      {"ttl as decimal text", R"({"urls":[],"ttl":"120"})", {{}, "", "", 120}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TurnCredentialsBundle::fromResponse(*tamrix::parseJson(QByteArray(c.json))), c.want) << c.name;
  }
}

class TurnCredentialsServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    // This configuration is process-wide, so TearDown sets it back to defaults for the tests that
    // follow.
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{fake.baseUrl(), nullptr, QString("tok"), nullptr});
    service = std::make_unique<TurnCredentialsService>(*api, clock);
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  void answerTtl(int ttl) {
    fake.onJson(
        "POST", kRoute,
        Json{{"urls", Json::array({"turn:127.0.0.1:3478"})}, {"username", "u"}, {"credential", "c"}, {"ttl", ttl}});
  }
  int asked() const { return fake.countOf("POST", kRoute); }

  // Declared in order of dependence: members are destroyed in reverse, so the service goes before
  // the API object and the clock it was built on.
  tamrix::testing::FakeService fake;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<TurnCredentialsService> service;
};

TEST_F(TurnCredentialsServiceTest, ABundleIsKeptUntilFiveSecondsBeforeItExpires) {
  struct Case {
    int ttl;
    std::chrono::milliseconds reusedFor;
  };
  // ttl 0 or below: every call asks.
  const Case cases[] = {{3600, 3595s}, {6, 1s}, {5, 5s}, {0, 0s}, {-3, 0s}};
  for (const Case& c : cases) {
    fake.clearRequests();
    // A new service starts without a bundle; the clock just runs on, as only differences matter.
    service = std::make_unique<TurnCredentialsService>(*api, clock);
    answerTtl(c.ttl);
    runTask(service->getCredentials(1));
    ASSERT_EQ(asked(), 1) << c.ttl;
    if (c.reusedFor > 0s) {
      clock.advance(c.reusedFor - 1ms);
      // Another chat id gets the same bundle, so it is not kept per chat.
      runTask(service->getCredentials(2));
      EXPECT_EQ(asked(), 1) << "ttl " << c.ttl << " reused";
      // Reaching the limit exactly already counts as expired.
      clock.advance(1ms);
    }
    runTask(service->getCredentials(2));
    EXPECT_EQ(asked(), 2) << "ttl " << c.ttl << " expired";
  }
}

TEST_F(TurnCredentialsServiceTest, ConcurrentCallersShareOneRequestAndItsFailure) {
  // The reply is held back for 200 ms so that the three calls overlap.
  fake.on("POST", kRoute, [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"detail", "down"}}, 400).after(200);
  });
  int failed = 0;
  // A coroutine lambda reads its captures through the lambda object, so that object is named and
  // outlives the suspended calls.
  auto ask = [&](qint64 chat) -> QCoro::Task<void> {
    try {
      co_await service->getCredentials(chat);
    } catch (const std::exception&) {
      ++failed;
    }
  };
  auto a = ask(1);
  auto b = ask(2);
  auto c = ask(3);
  ASSERT_TRUE(waitUntil([&] { return failed == 3; }, 10s));
  EXPECT_EQ(asked(), 1);
  const auto body = fake.requestsTo(kRoute).front().json();
  ASSERT_TRUE(body);
  // The shared request carries the chat of the caller that started it.
  EXPECT_EQ(*body, (Json{{"chat_id", 1}}));

  // A failure is not kept: the next call sends a request of its own, here without a chat and so
  // with an empty object as body.
  answerTtl(600);
  const TurnCredentialsBundle bundle = runTask(service->getCredentials());
  EXPECT_EQ(asked(), 2);
  EXPECT_EQ(bundle.urls, QStringList{"turn:127.0.0.1:3478"});
  EXPECT_EQ(*fake.requestsTo(kRoute).back().json(), Json::object());
}

TEST_F(TurnCredentialsServiceTest, TheLoopbackServiceSignsCredentialsForItsRelay) {
  tamrix::testing::FakeTurnCredentials turn;
  turn.setRelay({"127.0.0.1", 3479, "s3cret", 600});
  turn.install(fake, [](const RecordedRequest&) { return QStringLiteral("42"); });
  const TurnCredentialsBundle bundle = runTask(service->getCredentials(9));
  EXPECT_EQ(bundle.urls, (QStringList{"turn:127.0.0.1:3479?transport=udp", "turn:127.0.0.1:3479?transport=tcp"}));
  EXPECT_TRUE(bundle.username.endsWith(":42")) << bundle.username.toStdString();
  // The username is an expiry in Unix seconds, a colon and the user id. The expiry is compared
  // with the system time, as the fake does not run on the manual clock.
  EXPECT_GT(bundle.username.section(':', 0, 0).toLongLong(), QDateTime::currentSecsSinceEpoch());
  EXPECT_EQ(bundle.credential, tamrix::testing::FakeTurnCredentials::passwordFor(bundle.username, "s3cret"));
  EXPECT_EQ(bundle.ttl, 600);
  EXPECT_TRUE(bundle.usable());
}

}  // namespace
