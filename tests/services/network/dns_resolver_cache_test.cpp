/*
 * Checks how looked-up host addresses are cached, using a scripted resolver and a hand-moved
 * clock. An answer is fresh for 120 s; after that the resolver is asked again, and if it fails the
 * old answer serves until it is 600 s old. Then the built-in addresses from the server
 * configuration take over, and a host without any gives an error. Only the last test asks the
 * system's resolver.
 */
#include "services/network/dns_resolver_cache.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "support/event_loop.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ApiConfig;
using tamrix::DnsResolverCache;
using tamrix::testing::runTask;

namespace {

// A resolver whose answer the test sets; every call is counted.
struct ScriptedResolver {
  int calls = 0;
  bool failing = false;
  QList<QHostAddress> answer;

  // The function reads the fields when it is called, so a test can change the answer or the
  // failure between lookups. It keeps a pointer to this object, which must outlive the cache.
  DnsResolverCache::Resolver fn() {
    return [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
      ++calls;
      return reply(failing, answer, host);
    };
  }
  // A static coroutine taking its arguments by value keeps its own copies, whatever happens to the
  // lambda or the script. A throw in here reaches the caller when the task is awaited.
  static QCoro::Task<QList<QHostAddress>> reply(bool failing, QList<QHostAddress> answer, QString host) {
    if (failing) throw tamrix::AppException("SocketException: Failed host lookup: '" + host + "'");
    co_return answer;
  }
};

class DnsResolverCacheTest : public ::testing::Test {
protected:
  void SetUp() override { ApiConfig::configure(tamrix::testing::namedHosts()); }
  void TearDown() override { ApiConfig::configure(tamrix::ServerHostSettings{}); }
  tamrix::ManualClock clock;
  ScriptedResolver resolver;
  // Declared last because its initializer uses the resolver and the clock, and members are built
  // in order of declaration.
  DnsResolverCache cache{resolver.fn(), &clock};
};

TEST_F(DnsResolverCacheTest, LiteralsNeedNoLookup) {
  EXPECT_EQ(runTask(cache.resolve("127.0.0.9")), "127.0.0.9");
  EXPECT_EQ(runTask(cache.resolve("::1")), "::1");
  EXPECT_EQ(runTask(cache.resolveCandidates("::1")), QStringList{"::1"});
  EXPECT_EQ(resolver.calls, 0);
  EXPECT_FALSE(cache.hasEntry("127.0.0.9"));
}

TEST_F(DnsResolverCacheTest, FreshThenStaleThenBuiltIn) {
  resolver.answer = {QHostAddress("::2"), QHostAddress("10.0.0.7"), QHostAddress("10.0.0.8")};
  EXPECT_EQ(runTask(cache.resolve("p.example")), "10.0.0.7");  // the first IPv4 address
  clock.advance(119s);
  EXPECT_EQ(runTask(cache.resolve("p.example")), "10.0.0.7");
  EXPECT_EQ(resolver.calls, 1);

  resolver.failing = true;
  // Now exactly 120 s old, so no longer fresh: the resolver is called a second time, and only its
  // failure brings back the old answer.
  clock.advance(1s);
  EXPECT_EQ(runTask(cache.resolve("p.example")), "10.0.0.7");  // stale
  EXPECT_EQ(resolver.calls, 2);
  clock.advance(479s);
  EXPECT_EQ(runTask(cache.resolve("p.example")), "10.0.0.7");  // 599 s old: still usable
  clock.advance(1s);
  EXPECT_EQ(runTask(cache.resolve("p.example")), "127.0.0.3");  // built-in: the IPv4 fallback
}

TEST_F(DnsResolverCacheTest, FailingResolverWithEmptyCacheUsesBuiltInFor120Seconds) {
  resolver.failing = true;
  EXPECT_EQ(runTask(cache.resolve("p.example")), "127.0.0.3");
  clock.advance(119s);
  EXPECT_EQ(runTask(cache.resolve("p.example")), "127.0.0.3");
  EXPECT_EQ(resolver.calls, 1);
  // The built-in answer is kept for 120 s too: at 119 s there was still one call, and here the
  // second is made.
  clock.advance(1s);
  runTask(cache.resolve("p.example"));
  EXPECT_EQ(resolver.calls, 2);

  EXPECT_EQ(runTask(cache.resolve("s.example")), "127.0.0.6");
  EXPECT_THROW(runTask(cache.resolve("elsewhere.example")), tamrix::AppException);
}

TEST_F(DnsResolverCacheTest, OnlyIpv6AndEmptyAnswers) {
  resolver.answer = {QHostAddress("::5"), QHostAddress("::6")};
  EXPECT_EQ(runTask(cache.resolve("v6.example")), "::5");
  resolver.answer = {};
  // Caught by hand because the message, with the host's name in it, is part of what is checked.
  try {
    runTask(cache.resolve("empty.example"));
    FAIL() << "an empty answer is an error";
  } catch (const tamrix::AppException& e) {
    EXPECT_EQ(e.message(), "DNS lookup returned empty result for empty.example");
  }
}

TEST_F(DnsResolverCacheTest, CandidatesAppendTheBuiltInRow) {
  resolver.answer = {QHostAddress("127.0.0.5")};
  EXPECT_EQ(runTask(cache.resolveCandidates("p.example")),
            (QStringList{"127.0.0.5", "127.0.0.3", "127.0.0.4", "127.0.0.6"}));
  resolver.failing = true;
  cache.invalidateAll();
  EXPECT_EQ(runTask(cache.resolveCandidates("s.example")), (QStringList{"127.0.0.6", "127.0.0.5"}));
  EXPECT_THROW(runTask(cache.resolveCandidates("elsewhere.example")), tamrix::AppException);
}

// Only a non-empty answer is required, since localhost may resolve to IPv4, IPv6 or both depending
// on the machine.
TEST(DnsSystemResolver, ResolvesLocalhost) {
  const auto addresses = runTask(DnsResolverCache::systemLookup("localhost"));
  EXPECT_FALSE(addresses.isEmpty());
}

}  // namespace
