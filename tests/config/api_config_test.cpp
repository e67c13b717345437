/*
 * Checks ApiConfig, which is driven through static calls, so its hosts, penalties, remembered
 * hosts and call session are state that outlives a single call. The fixture puts a manual clock
 * and named test hosts in place before a test and hands back the built-in ones after it. The tests
 * feed in base URLs, reports of resolved hosts, penalties and routing switches, then read back
 * normalised URLs, fallback chains and the host a call is bound to. Order matters inside a test: a
 * report or penalty made early still steers the expectations after it.
 */
#include "config/api_config.h"

#include "core/clock.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ApiConfig;

namespace {

// These must match what namedHosts() configures: P is the primary host, S the other managed domain
// and F the IP fallback address.
const QString P = "p.example", S = "s.example", F = "127.0.0.3";

class ApiConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::setClock(&clock);
    ApiConfig::configure(tamrix::testing::namedHosts());
  }
  void TearDown() override {
    // ApiConfig was given the address of a fixture member, so it has to let go of it here, before
    // the clock is destroyed with the fixture.
    ApiConfig::setClock(nullptr);
    ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  // Time stands still until a test advances it, which lets penalties of several minutes be checked
  // to the second without waiting.
  tamrix::ManualClock clock;
};

TEST_F(ApiConfigTest, NormalisesUrls) {
  struct Case {
    // One input followed by the result expected from each of the three normalisers.
    QString in, publicForm, tlsSafe, api;
  };
  const Case cases[] = {
      {"https://p.example", "https://p.example", "https://p.example", "https://p.example/api/v1"},
      {"  https://p.example/  ", "https://p.example/", "https://p.example/", "https://p.example/"},
      {"https://p.example/api/v1", "https://p.example/api/v1", "https://p.example/api/v1", "https://p.example/api/v1"},
      // A further address with port 0: rewritten to the primary host, port dropped (https only).
      {"https://127.0.0.4:0", "https://p.example", "https://p.example", "https://p.example/api/v1"},
      {"http://127.0.0.4:0/x", "http://127.0.0.4/x", "http://p.example/x", "http://127.0.0.4/x"},
      // The IPv4 fallback address keeps its literal except in the TLS-safe form.
      {"https://127.0.0.3:8443", "https://127.0.0.3:8443", "https://p.example:8443", "https://127.0.0.3:8443/api/v1"},
      {"https://custom.example:9000/base", "https://custom.example:9000/base", "https://custom.example:9000/base",
       "https://custom.example:9000/base"},
      {"", "", "", ""},
      {"http://[::1", "http://[::1", "http://[::1", "http://[::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiConfig::normalizePublicBaseUrl(c.in), c.publicForm) << c.in.toStdString();
    EXPECT_EQ(ApiConfig::normalizeTlsSafeBaseUrl(c.in), c.tlsSafe) << c.in.toStdString();
    EXPECT_EQ(ApiConfig::normalizeApiBaseUrl(c.in), c.api) << c.in.toStdString();
  }
  EXPECT_TRUE(ApiConfig::isIpFallbackHost(F));
  // The address is compared as given, without trimming: one leading space and it no longer counts
  // as the fallback host.
  EXPECT_FALSE(ApiConfig::isIpFallbackHost(" 127.0.0.3"));
}

TEST_F(ApiConfigTest, AppliesBaseUrlWithOneApiSuffix) {
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://p.example");
  // The suffix is cut off for the public base and put back once for baseUrl(), so an input that
  // already carries it doesn't end as /api/v1/api/v1.
  ApiConfig::applyBaseUrl("https://s.example/api/v1/");
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://s.example");
  EXPECT_EQ(ApiConfig::baseUrl(), "https://s.example/api/v1");
}

TEST_F(ApiConfigTest, RemembersOnlyEnabledManagedHostsPerChannel) {
  // The reported host is trimmed and lower-cased before it is matched: "  S.EXAMPLE " is
  // remembered as s.example.
  ApiConfig::reportResolvedHost("  S.EXAMPLE ", "http");
  EXPECT_EQ(ApiConfig::lastHttpHost(), S);
  // An unmanaged host, an empty one and a missing one are all dropped, so the realtime slot stays
  // unset.
  ApiConfig::reportResolvedHost("other.example", "ws");
  ApiConfig::reportResolvedHost("", "ws");
  ApiConfig::reportResolvedHost(std::nullopt, "ws");
  EXPECT_EQ(ApiConfig::lastRealtimeHost(), std::nullopt);
  // An upload doesn't count as the HTTP channel: S stays remembered although P is managed and
  // enabled.
  ApiConfig::reportResolvedHost(P, "file_upload");
  EXPECT_EQ(ApiConfig::lastHttpHost(), S);
  ApiConfig::reportResolvedHost(P, "sse");
  EXPECT_EQ(ApiConfig::lastSseHost(), P);
  // Being managed is not enough. With P alone enabled, the report of S on the next line leaves no
  // trace.
  ApiConfig::configureRuntimeRouting(true, true, {P});
  ApiConfig::reportResolvedHost(S, "ws");
  EXPECT_EQ(ApiConfig::lastRealtimeHost(), std::nullopt);
}

TEST_F(ApiConfigTest, PenaltiesExpireByHost) {
  // All three penalties start at the same instant, as the clock doesn't move between them. P and F
  // are held at 299 s and free at exactly 300 s, while S is still held then and free by 600 s, so
  // the length depends on the host.
  ApiConfig::penalizeRealtimeHost(S);
  ApiConfig::penalizeRealtimeHost(P);
  ApiConfig::penalizeRealtimeHost(F);
  clock.advance(299s);
  EXPECT_TRUE(ApiConfig::isHostPenalized(P));
  clock.advance(1s);
  EXPECT_FALSE(ApiConfig::isHostPenalized(P));
  EXPECT_FALSE(ApiConfig::isHostPenalized(F));
  EXPECT_TRUE(ApiConfig::isHostPenalized(S));
  clock.advance(300s);
  EXPECT_FALSE(ApiConfig::isHostPenalized(S));

  // The host that owns the call session stays usable: the call that held P for 300 s above has no
  // visible effect on it now.
  ApiConfig::beginCallRoutingSession(P);
  ApiConfig::penalizeRealtimeHost(P);
  EXPECT_FALSE(ApiConfig::isHostPenalized(P));
}

TEST_F(ApiConfigTest, DnsFallbackChains) {
  struct Case {
    QStringList enabled;
    QString base;
    QStringList chain;
  };
  // The base's own host is left out, and F doesn't appear in a chain even when enabled, so {P, F}
  // with base p.example leaves nothing. A custom base gets P then S when all three are enabled,
  // but an empty chain when S is the one enabled host.
  const Case cases[] = {
      {{P, S, F}, "https://p.example", {S}},    {{P, S, F}, "https://s.example", {P}},
      {{P, S, F}, "https://127.0.0.3", {P, S}}, {{P, S, F}, "https://custom.example", {P, S}},
      {{P, F}, "https://p.example", {}},        {{S}, "https://custom.example", {}},
  };
  for (const auto& c : cases) {
    ApiConfig::configureRuntimeRouting(true, true, c.enabled);
    EXPECT_EQ(ApiConfig::buildDnsFallbackChainForBaseUrl(c.base), c.chain) << c.base.toStdString();
  }
}

TEST_F(ApiConfigTest, HardLockEmptiesEveryChain) {
  // S is remembered as a working host first, so the empty results below show that the lock wins
  // over a known candidate and over three enabled hosts.
  ApiConfig::reportResolvedHost(S, "http");
  ApiConfig::configureRuntimeRouting(false, false, {P, S, F});
  EXPECT_TRUE(ApiConfig::buildDnsFallbackChainForBaseUrl("https://custom.example").isEmpty());
  EXPECT_TRUE(ApiConfig::buildCallSignalingFallbackChain("https://p.example").isEmpty());
  EXPECT_EQ(ApiConfig::firstRealtimeFallbackHost("https://p.example"), std::nullopt);
}

TEST_F(ApiConfigTest, RealtimeHostPreference) {
  // A custom base URL still prefers an enabled, unpenalised managed domain host.
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("https://custom.example"), P);
  // A host remembered from the SSE channel goes ahead of the primary one when the realtime host is
  // chosen.
  ApiConfig::reportResolvedHost(S, "sse");
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("https://custom.example"), S);
  // With both managed domains penalised the choice falls to the base URL's own host, not to the
  // address F.
  ApiConfig::penalizeRealtimeHost(S);
  ApiConfig::penalizeRealtimeHost(P);
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("https://custom.example"), "custom.example");
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("::not a url"), P);  // no host: the primary host

  // The fallback chain walks HTTP, realtime, SSE and then the ordered hosts; the current host and
  // penalised hosts are skipped; signaling keeps to domain hosts.
  clock.advance(601s);
  // The 601 s just passed outlast both penalties set above, including the longer one on S. Even
  // with F reported for HTTP, the fallback for p.example is S.
  ApiConfig::reportResolvedHost(F, "http");
  EXPECT_EQ(ApiConfig::firstRealtimeFallbackHost("https://p.example"), S);
  EXPECT_EQ(ApiConfig::buildCallSignalingFallbackChain("https://p.example"), QStringList{S});
}

TEST_F(ApiConfigTest, CallRoutingSessionPinsTheOwnerHost) {
  ApiConfig::beginCallRoutingSession(" S.example ");
  EXPECT_EQ(ApiConfig::callOwnerHost(), S);
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("https://p.example"), S);
  // While a call is bound to its owner there is no other host for its signaling to move to.
  EXPECT_TRUE(ApiConfig::buildCallSignalingFallbackChain("https://p.example").isEmpty());
  // Only the host is exchanged; scheme, port 8443, path and query stay as they were.
  EXPECT_EQ(ApiConfig::buildCallScopedBaseUrl("https://p.example:8443/api/v1/x?y=1"),
            "https://s.example:8443/api/v1/x?y=1");
  ApiConfig::reportResolvedHost(P, "call_http", true);
  EXPECT_EQ(ApiConfig::callOwnerHost(), S);  // a set owner is never replaced by a report

  // Disabling the owner moves it to the fallback managed host.
  ApiConfig::configureRuntimeRouting(true, true, {P, F});
  EXPECT_EQ(ApiConfig::callOwnerHost(), P);
  ApiConfig::endCallRoutingSession();
  // After the session ends the URL passes through untouched, although S isn't among the enabled
  // hosts at this point.
  EXPECT_EQ(ApiConfig::buildCallScopedBaseUrl("https://s.example"), "https://s.example");

  // Without an owner argument the preferred realtime host is taken.
  ApiConfig::configureRuntimeRouting(true, true, {P, S, F});
  ApiConfig::reportResolvedHost(S, "ws");
  ApiConfig::beginCallRoutingSession(std::nullopt);
  EXPECT_EQ(ApiConfig::callOwnerHost(), S);
  ApiConfig::endCallRoutingSession();

  // A run pinned to one server keeps a call on it, and that server's host owns the session: the
  // loopback service's host is no managed host, yet a managed one in its place would make the
  // call's own owner look foreign (and its QUIC media ineligible).
  const QString before = ApiConfig::publicBaseUrl();
  ApiConfig::applyBaseUrl("http://127.0.0.1:8787");
  ApiConfig::setPinnedToBaseUrl(true);
  for (const std::optional<QString>& owner : {std::optional<QString>("127.0.0.1"), std::optional<QString>(P),
                                              std::optional<QString>()}) {
    ApiConfig::beginCallRoutingSession(owner);
    EXPECT_EQ(ApiConfig::callOwnerHost(), "127.0.0.1") << owner.value_or("none").toStdString();
    EXPECT_EQ(ApiConfig::buildCallScopedBaseUrl("http://127.0.0.1:8787/api/v1"), "http://127.0.0.1:8787/api/v1");
    EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("http://127.0.0.1:8787"), "127.0.0.1");
    ApiConfig::endCallRoutingSession();
  }
  // The pin and the base URL are put back by hand, because TearDown itself calls only setClock()
  // and configure().
  ApiConfig::setPinnedToBaseUrl(false);
  ApiConfig::applyBaseUrl(before);
}

TEST_F(ApiConfigTest, RuntimeRoutingKeepsOnlyManagedHosts) {
  // Neither entry is a managed host, so nothing of the list remains and the primary host steps in.
  ApiConfig::configureRuntimeRouting(false, true, {"foreign.example", ""});
  EXPECT_EQ(ApiConfig::enabledRoutingHosts(), QStringList{P});
  // The given order is kept and the repeat dropped. P isn't added back, since managed hosts remain
  // in the list.
  ApiConfig::configureRuntimeRouting(true, true, {F, S, F});
  EXPECT_EQ(ApiConfig::enabledRoutingHosts(), (QStringList{F, S}));
  EXPECT_FALSE(ApiConfig::isHostEnabled(P));
}

TEST_F(ApiConfigTest, AcceptsPlainHttpOnlyOnLoopback) {
  EXPECT_TRUE(ApiConfig::isAcceptableServerUrl("https://custom.example:8443"));
  EXPECT_TRUE(ApiConfig::isAcceptableServerUrl("http://127.0.0.1:8787"));
  EXPECT_TRUE(ApiConfig::isAcceptableServerUrl("http://localhost:8787"));
  EXPECT_TRUE(ApiConfig::isAcceptableServerUrl("http://[::1]:8787"));
  EXPECT_FALSE(ApiConfig::isAcceptableServerUrl("http://192.168.1.5:8787"));
  EXPECT_FALSE(ApiConfig::isAcceptableServerUrl("http://custom.example"));
  EXPECT_FALSE(ApiConfig::isAcceptableServerUrl("ftp://127.0.0.1"));
}

}  // namespace
