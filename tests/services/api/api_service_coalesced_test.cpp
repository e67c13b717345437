#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "services/api/api_service.h"
#include "support/answer_hold.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/pending_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ApiService;
using tamrix::CoalescedRequestDebugInfo;
using tamrix::Json;
using tamrix::testing::AnswerHold;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::runTask;
using tamrix::testing::startTask;

namespace {

class CoalescedTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    api = std::make_unique<ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, QString("t1"), &clock});
    service.on("GET", "/api/v1/chat", [this](const auto&) {
      if (failing) return FakeResponse::json(Json{{"error", "down"}}, 503);
      return FakeResponse::json(Json{{"n", ++served}}).after(30);
    });
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  ApiService::OnDebug record() {
    return [this](const CoalescedRequestDebugInfo& info) { debug.push_back(info); };
  }

  tamrix::ManualClock clock;
  FakeService service;
  std::unique_ptr<ApiService> api;
  std::vector<CoalescedRequestDebugInfo> debug;
  int served = 0;
  bool failing = false;
};

TEST_F(CoalescedTest, ConcurrentCallsShareOneRequest) {
  auto a = startTask(api->getCoalesced("/chat", 3s, record()));
  auto b = startTask(api->getCoalesced("/chat", 3s, record()));
  auto c = startTask(api->getCoalesced("/chat", 3s, record()));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return a->done && b->done && c->done; }));
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), 1);
  EXPECT_EQ(*a->value, (Json{{"n", 1}}));
  EXPECT_EQ(*b->value, (Json{{"n", 1}}));
  EXPECT_EQ(*c->value, (Json{{"n", 1}}));
  ASSERT_EQ(debug.size(), 3u);
  EXPECT_EQ(debug[0].source, "network");
  EXPECT_EQ(debug[0].cacheTtlLeftMs, 3000);
  EXPECT_EQ(debug[1].source, "single_flight_join");
  EXPECT_EQ(debug[2].source, "single_flight_join");
}

// A list the server just said changed: neither the kept answer nor a fetch that began before the
// change may stand in for it, and that older fetch must not put its answer back.
TEST_F(CoalescedTest, AForgottenGetAsksAgainAndAnOlderFetchKeepsOutOfTheCache) {
  // The third answer is the slow one, so the fetch begun before the change ends last.
  service.on("GET", "/api/v1/chat", [this](const auto&) {
    ++served;
    return FakeResponse::json(Json{{"n", served}}).after(served == 3 ? 400 : 10);
  });
  EXPECT_EQ(runTask(api->getCoalesced("/chat", 3s)), (Json{{"n", 1}}));
  api->forgetCoalescedGet("/chat");
  EXPECT_EQ(runTask(api->getCoalesced("/chat", 3s)), (Json{{"n", 2}}));

  clock.advance(3s);
  auto older = startTask(api->getCoalesced("/chat", 3s));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return service.countOf("GET", "/api/v1/chat") == 2 + 1; }));
  api->forgetCoalescedGet("/chat");
  auto newer = startTask(api->getCoalesced("/chat", 3s));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return older->done && newer->done; }));
  EXPECT_EQ(*older->value, (Json{{"n", 3}}));
  EXPECT_EQ(*newer->value, (Json{{"n", 4}}));
  // The older fetch ended last, yet the kept answer is the newer one's.
  EXPECT_EQ(runTask(api->getCoalesced("/chat", 3s)), (Json{{"n", 4}}));
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), 4);
}

TEST_F(CoalescedTest, CacheHitsThenRefreshThenStaleThenError) {
  runTask(api->getCoalesced("/chat", 3s));
  clock.advance(2s);
  EXPECT_EQ(runTask(api->getCoalesced("/chat", 3s, record())), (Json{{"n", 1}}));
  EXPECT_EQ(debug.back().source, "cache_hit");
  EXPECT_EQ(debug.back().cacheAgeMs, 2000);
  EXPECT_EQ(debug.back().cacheTtlLeftMs, 1000);
  clock.advance(2s);
  EXPECT_EQ(runTask(api->getCoalesced("/chat", 3s)), (Json{{"n", 2}}));
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), 2);

  failing = true;
  clock.advance(13s);  // 10 s after the entry expired
  EXPECT_EQ(runTask(api->getCoalesced("/chat", 3s, record())), (Json{{"n", 2}}));
  EXPECT_EQ(debug.back().source, "stale_fallback");
  EXPECT_EQ(debug.back().cacheTtlLeftMs, 0);
  clock.advance(15s);  // 25 s after expiry
  EXPECT_THROW(runTask(api->getCoalesced("/chat", 3s, record())), tamrix::ApiHttpException);
  EXPECT_EQ(debug.back().source, "error");
}

TEST_F(CoalescedTest, BatchDeviceBodiesShareAKeyAndCanBeInvalidated) {
  int lookups = 0;
  service.on("POST", "/api/v1/encryption/keys/batch-devices", [&lookups](const auto&) {
    return FakeResponse::json(Json{{"lookup", ++lookups}});
  });
  EXPECT_EQ(api->buildRequestKey("/e", "post", Json{{"userIds", {3, 1}}, {"a", {{"z", 1}, {"b", 2}}}}),
            api->buildRequestKey("/e", "POST", Json{{"a", {{"b", 2}, {"z", 1}}}, {"userIds", {1, 3}}}));
  EXPECT_EQ(ApiService::canonicalize(Json{{"userIds", {10, 9}}, {"x", nullptr}}), R"({"userIds":["10","9"],"x":null})");

  runTask(api->postCoalesced(Json{{"userIds", {3, 1}}}, std::nullopt, 45s));
  EXPECT_EQ(runTask(api->postCoalesced(Json{{"userIds", {1, 3}}}, std::nullopt, 45s)), (Json{{"lookup", 1}}));
  runTask(api->getCoalesced("/chat", 30s));
  api->invalidateCoalescedCache();
  EXPECT_EQ(runTask(api->postCoalesced(Json{{"userIds", {1, 3}}}, std::nullopt, 45s)), (Json{{"lookup", 2}}));
  runTask(api->getCoalesced("/chat", 30s));
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), 1);

  // A new token is a new key space.
  api->setToken("t2");
  runTask(api->getCoalesced("/chat", 30s));
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), 2);
}

TEST_F(CoalescedTest, CacheKeepsTheNewest128Entries) {
  service.onJson("GET", "/api/v1/c/*", Json{{"ok", true}});
  for (int i = 0; i < 129; ++i) {
    runTask(api->getCoalesced(QString("/c/%1").arg(i), 60s));
    clock.advance(1ms);
  }
  EXPECT_EQ(api->responseCacheSize(), 128);
  runTask(api->getCoalesced("/c/1", 60s));
  EXPECT_EQ(service.countOf("GET", "/api/v1/c/1"), 1);
  runTask(api->getCoalesced("/c/0", 60s));
  EXPECT_EQ(service.countOf("GET", "/api/v1/c/0"), 2);
}

// A kept answer is stored packed, not as the tree: what a hit or a stale fallback gives back must
// still be the answer as it came, key order, number kinds and texts included.
TEST_F(CoalescedTest, AKeptAnswerComesBackInTheFormItCameIn) {
  const QByteArray body =
      R"({"z":1,"a":1.0,"m":{"neg":-7,"max":18446744073709551615,"min":-9223372036854775808,"tiny":2.5e-08,)"
      R"("f":0.1},"s":"Привет \u0000 ✓ 😀","l":[null,true,false,[],{}],"e":"","k":{"b":[3,2,1],"a":{}}})";
  service.on("GET", "/api/v1/forms", [this, body](const auto&) {
    if (failing) return FakeResponse::json(Json{{"error", "down"}}, 503);
    return FakeResponse::text(body, 200, "application/json");
  });
  const QByteArray asSent = tamrix::dumpJson(Json::parse(body.toStdString()));
  EXPECT_EQ(tamrix::dumpJson(runTask(api->getCoalesced("/forms", 3s))), asSent);
  EXPECT_EQ(tamrix::dumpJson(runTask(api->getCoalesced("/forms", 3s, record()))), asSent);
  EXPECT_EQ(debug.back().source, "cache_hit");
  failing = true;
  clock.advance(5s);
  EXPECT_EQ(tamrix::dumpJson(runTask(api->getCoalesced("/forms", 3s, record()))), asSent);
  EXPECT_EQ(debug.back().source, "stale_fallback");
}

// A chat list of thousands is kept in a fraction of its MessagePack form, and comes back from the
// cache and as the stale fallback exactly as it came, key order and number kinds included.
TEST_F(CoalescedTest, ALongAnswerIsKeptCompressedAndComesBackAsItCame) {
  Json chats = Json::array();
  for (int i = 0; i < 2000; ++i) {
    chats.push_back(
        Json{{"id", i},
             {"type", "direct"},
             {"members", {{{"user_id", 100}, {"slot_id", "AAAAAA"}}, {{"user_id", 100 + i}, {"slot_id", "B"}}}},
             {"unread_count", i % 7},
             {"rate", 0.5 + i},
             {"last_message", {{"id", 5000 + i}, {"text", "Сообщение " + std::to_string(i)}}}});
  }
  const Json answer{{"chats", chats}};
  const QByteArray body = tamrix::dumpJson(answer);
  service.on("GET", "/api/v1/chat", [this, body](const auto&) {
    if (failing) return FakeResponse::json(Json{{"error", "down"}}, 503);
    return FakeResponse::text(body, 200, "application/json");
  });
  EXPECT_EQ(tamrix::dumpJson(runTask(api->getCoalesced("/chat", 3s))), body);
  const auto packedSize = static_cast<int64_t>(Json::to_msgpack(answer).size());
  EXPECT_LT(api->responseCacheBytes() * 5, packedSize);
  EXPECT_EQ(tamrix::dumpJson(runTask(api->getCoalesced("/chat", 3s, record()))), body);
  EXPECT_EQ(debug.back().source, "cache_hit");
  failing = true;
  clock.advance(5s);
  EXPECT_EQ(tamrix::dumpJson(runTask(api->getCoalesced("/chat", 3s, record()))), body);
  EXPECT_EQ(debug.back().source, "stale_fallback");

  // A short answer is only packed.
  service.onJson("GET", "/api/v1/c/1", Json{{"ok", true}});
  api->forgetCoalescedGet("/chat");
  runTask(api->getCoalesced("/c/1", 3s));
  EXPECT_EQ(api->responseCacheBytes(), static_cast<int64_t>(Json::to_msgpack(Json{{"ok", true}}).size()));
}

// Every caller of one long answer gets it whole and as its own: a caller that only reads it shares
// it, whether it holds it past the others or lets go at once, and the others' values are theirs
// to change.
TEST_F(CoalescedTest, CallersOfALongAnswerEachGetItWholeWhetherAReaderHoldsItOrNot) {
  Json chats = Json::array();
  for (int i = 0; i < 1500; ++i) {
    chats.push_back(Json{{"id", i},
                         {"members", {{{"user_id", 100}}, {{"user_id", 100 + i}}}},
                         {"unread_count", i % 7},
                         {"last_message", {{"id", 5000 + i}, {"text", "Сообщение " + std::to_string(i)}}}});
  }
  const QByteArray body = tamrix::dumpJson(Json{{"chats", chats}});
  service.on("GET", "/api/v1/chat", [body](const auto&) {
    return FakeResponse::text(body, 200, "application/json").after(30);
  });
  for (const bool readerHolds : {true, false}) {
    SCOPED_TRACE(readerHolds);
    api->forgetCoalescedGet("/chat");
    auto first = startTask(api->getCoalesced("/chat", 3s));
    auto reader = startTask(api->getCoalescedShared("/chat", 3s, std::nullopt));
    auto joined = startTask(api->getCoalesced("/chat", 3s));
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return reader->done; }));
    ASSERT_TRUE(reader->value && *reader->value);
    std::shared_ptr<const Json> held = *reader->value;
    EXPECT_EQ(tamrix::dumpJson(*held), body);
    reader->value.reset();
    if (!readerHolds) held.reset();
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return first->done && joined->done; }));
    ASSERT_TRUE(first->value && joined->value);
    EXPECT_EQ(tamrix::dumpJson(*first->value), body);
    EXPECT_EQ(tamrix::dumpJson(*joined->value), body);
    (*first->value)["chats"].clear();
    EXPECT_EQ(tamrix::dumpJson(*joined->value), body);
    if (held) {
      EXPECT_EQ(tamrix::dumpJson(*held), body);
    }
  }
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), 2);
}

// An answer past its stale window can serve no one and goes at the next call, but not while a
// fetch of its own key is under way: that fetch, begun inside the window, may still fall back on it.
TEST_F(CoalescedTest, AnswersPastTheirStaleWindowGoButNotOneAFetchUnderWayMayFallBackOn) {
  service.onJson("GET", "/api/v1/c/*", Json{{"ok", true}});
  runTask(api->getCoalesced("/chat", 3s));
  runTask(api->getCoalesced("/c/1", 3s));
  ASSERT_EQ(api->responseCacheSize(), 2);

  clock.advance(3s + 19s);  // 19 s past both expiries
  auto hold = std::make_shared<AnswerHold>();
  service.on("GET", "/api/v1/chat", [hold](const auto&) {
    return FakeResponse::json(Json{{"error", "down"}}, 503).heldBy(hold);
  });
  auto refetch = startTask(api->getCoalesced("/chat", 3s));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return hold->waiting() == 1; }));
  clock.advance(2s);
  runTask(api->getCoalesced("/c/2", 3s));
  EXPECT_EQ(api->responseCacheSize(), 2) << "/c/1 went, /chat stays for the fetch under way";

  hold->release();
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return refetch->done; }));
  ASSERT_TRUE(refetch->value) << "the fetch fell back on the kept answer";
  EXPECT_EQ(*refetch->value, (Json{{"n", 1}}));
  runTask(api->getCoalesced("/c/3", 3s));
  EXPECT_EQ(api->responseCacheSize(), 2) << "with its fetch over, /chat went too";
}

}  // namespace
