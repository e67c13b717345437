/*
 * Runs ServerProvider against preferences in a temporary folder and a real ApiService, with a
 * scripted latency probe in place of the network. A test writes stored values, calls load(), then
 * compares four views of one decision: the provider's getters, the preferences, the base URL of
 * the ApiService and the static state of ApiConfig. That static state outlives a test, so SetUp
 * installs the named hosts and the probe, and TearDown puts empty settings back. Measurements
 * start from queued calls, so tests that expect them wait on the probe counter.
 */
#include "providers/server_provider.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using tamrix::ApiConfig;
using tamrix::NetworkRoutingMode;
using tamrix::ServerProvider;

namespace {

// Expected host lists are compared in order, so P, S, F is also the order in which the provider
// has to report them.
const QString P = "p.example", S = "s.example", F = "127.0.0.3";

class ServerProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The named hosts have to be configured before load(), because stored host names are checked
    // against them.
    ApiConfig::configure(tamrix::testing::namedHosts());
    // Measurements answer at once: the primary host is up.
    ApiConfig::setLatencyProbe([this](QString host, quint16, std::chrono::milliseconds) -> QCoro::Task<int> {
      ++probes;
      // 9999 plays the host that did not answer: when all hosts give it, refreshAutoSelection()
      // returns false. Here P gives 20 and wins.
      return answer(host == P ? 20 : 9999);
    });
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  void TearDown() override {
    // The installed probe holds a pointer to this fixture, so it must be gone before the fixture
    // is destroyed.
    ApiConfig::setLatencyProbe({});
    ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  // A separate coroutine that takes the number by value. The probe lambdas just return its task,
  // so no suspended frame refers to their captures.
  static QCoro::Task<int> answer(int latency) { co_return latency; }
  // Built on demand and not in SetUp, since the stored values have to be written before the
  // constructor reads them.
  std::unique_ptr<ServerProvider> load() { return std::make_unique<ServerProvider>(api, *prefs); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  // Declared before api, which keeps working with its address; members are destroyed in reverse
  // order.
  tamrix::ManualClock clock;
  tamrix::ApiService api{tamrix::ApiServiceOptions{std::nullopt, nullptr, std::nullopt, &clock}};
  int probes = 0;
};

TEST_F(ServerProviderTest, NothingStoredLoadsFullAuto) {
  auto provider = load();
  EXPECT_EQ(provider->routingMode(), NetworkRoutingMode::fullAuto);
  EXPECT_EQ(provider->enabledHosts(), (QStringList{P, S, F}));
  EXPECT_EQ(provider->preferredHost(), P);
  EXPECT_EQ(provider->lockedHost(), P);
  // Loading also writes: the chosen server and the resolve flag are stored although the
  // preferences were empty.
  EXPECT_EQ(prefs->getString("selected_server"), "https://p.example");
  EXPECT_EQ(prefs->getBool("network_resolve_domain"), true);
  EXPECT_TRUE(provider->isProductionServerSelected());
  EXPECT_EQ(api.baseUrl(), "https://p.example");
  // One measurement for each of the three enabled hosts. They run after load() has returned, hence
  // the wait.
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return probes == 3; }));  // automatic selection started
  EXPECT_TRUE(ApiConfig::automaticSelection());
  EXPECT_TRUE(ApiConfig::fallbackAllowed());
}

TEST_F(ServerProviderTest, ARemeasureThatReachesNoServerSaysSo) {
  bool up = true;
  // Replaces the fixture's probe, so the probes counter stands still in this test. The flag is
  // captured by reference and read at each call.
  ApiConfig::setLatencyProbe([&up](QString host, quint16, std::chrono::milliseconds) -> QCoro::Task<int> {
    return answer(up && host == P ? 20 : 9999);
  });
  auto provider = load();
  EXPECT_TRUE(tamrix::testing::runTask(provider->refreshAutoSelection())) << "the primary host answered";
  // The false on the next line also shows that a refresh measures again: the earlier answer of 20
  // is not reused.
  up = false;
  EXPECT_FALSE(tamrix::testing::runTask(provider->refreshAutoSelection())) << "none answered";
  EXPECT_EQ(api.baseUrl(), "https://p.example") << "the route in use stays";
  provider->setRoutingMode(NetworkRoutingMode::locked);
  EXPECT_FALSE(tamrix::testing::runTask(provider->refreshAutoSelection())) << "nothing is measured outside full-auto";
}

TEST_F(ServerProviderTest, StoredValuesAreReadLeniently) {
  // Trimmed and lower-cased this reads "preferred", the stored word for the prioritized mode.
  prefs->setString("network_routing_mode_v1", "  Preferred ");
  // The first entry is normalized to s.example. The second is not a configured host and is
  // dropped, which leaves S as the sole enabled host.
  prefs->setStringList("network_enabled_hosts_v1", {" S.EXAMPLE ", "foreign.example"});
  prefs->setString("network_preferred_host_v1", "p.example");  // not enabled
  // An unknown locked host, like a preferred host that is not enabled, falls back to an enabled
  // one, here S.
  prefs->setString("network_locked_host_v1", "nowhere");
  // A stored false does not survive loading; the provider sets the flag back to true.
  prefs->setBool("network_resolve_domain", false);
  auto provider = load();
  EXPECT_EQ(provider->routingMode(), NetworkRoutingMode::prioritized);
  EXPECT_EQ(provider->enabledHosts(), QStringList{S});
  EXPECT_EQ(provider->preferredHost(), S);
  EXPECT_EQ(provider->lockedHost(), S);
  EXPECT_EQ(provider->selectedServer(), "https://s.example");
  EXPECT_EQ(prefs->getBool("network_resolve_domain"), true);
  EXPECT_FALSE(ApiConfig::automaticSelection());

  // With no known host left, the list counts as absent and the three configured hosts are enabled
  // again, so the enabled set does not end up empty.
  prefs->setStringList("network_enabled_hosts_v1", {"foreign.example"});
  prefs->setString("network_routing_mode_v1", "whatever");
  EXPECT_EQ(load()->enabledHosts(), (QStringList{P, S, F}));
  EXPECT_EQ(load()->routingMode(), NetworkRoutingMode::fullAuto);
}

TEST_F(ServerProviderTest, StoredCustomServerLoadsAsHardLock) {
  // The two stored values contradict each other. The custom address wins, and the stored mode is
  // rewritten to "locked" to match it.
  prefs->setString("network_routing_mode_v1", "auto");
  prefs->setString("selected_server", "https://custom.example:8443/");
  auto provider = load();
  EXPECT_EQ(provider->routingMode(), NetworkRoutingMode::locked);
  EXPECT_EQ(prefs->getString("network_routing_mode_v1"), "locked");
  EXPECT_FALSE(ApiConfig::fallbackAllowed());
  EXPECT_FALSE(provider->isProductionServerSelected());
  EXPECT_EQ(probes, 0);

  // A plain-http server off this machine is never loaded.
  prefs->setString("selected_server", "http://203.0.113.77:8080");
  EXPECT_EQ(load()->selectedServer(), "https://p.example");
}

TEST_F(ServerProviderTest, SetServerSelectsHardLock) {
  auto provider = load();
  // Scheme and host decide: the path is cut off, and since s.example is a configured host it also
  // becomes the locked host.
  ASSERT_TRUE(provider->setServer("https://s.example/some/path"));
  EXPECT_EQ(provider->routingMode(), NetworkRoutingMode::locked);
  EXPECT_EQ(provider->lockedHost(), S);
  EXPECT_EQ(provider->selectedServer(), "https://s.example");
  EXPECT_EQ(api.baseUrl(), "https://s.example");
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://s.example");

  ASSERT_TRUE(provider->setServer("https://custom.example:8443"));
  EXPECT_EQ(provider->selectedServer(), "https://custom.example:8443");
  // A refused address returns false and leaves the previous selection in force, as the next line
  // checks.
  EXPECT_FALSE(provider->setServer("http://custom.example:8080"));  // no token in the clear
  EXPECT_EQ(provider->selectedServer(), "https://custom.example:8443");
  // Plain http is accepted here because the address is loopback.
  ASSERT_TRUE(provider->setServer("http://127.0.0.1:8787"));
  EXPECT_EQ(api.baseUrl(), "http://127.0.0.1:8787");

  // Forgets the latencies measured so far, so the return to full-auto has to probe again. The
  // counter is compared with its value before the switch because load() may have measured already.
  ApiConfig::resetLatencyCache();
  const int before = probes;
  provider->setRoutingMode(NetworkRoutingMode::fullAuto);
  EXPECT_EQ(provider->selectedServer(), "https://p.example");
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return probes > before; }));
  provider->setRoutingMode(NetworkRoutingMode::fullAuto);  // unchanged: nothing stored
  EXPECT_EQ(prefs->getString("network_routing_mode_v1"), "auto");
}

TEST_F(ServerProviderTest, HostSwitchesKeepTheTargetsValid) {
  auto provider = load();
  int notifications = 0;
  QObject::connect(provider.get(), &ServerProvider::changed, [&] { ++notifications; });
  // Set while the mode is still full-auto; it decides the selected server once the mode becomes
  // locked.
  provider->setLockedHost(S);
  provider->setRoutingMode(NetworkRoutingMode::locked);
  EXPECT_EQ(provider->selectedServer(), "https://s.example");
  // Disabling the locked host moves it to the preferred host and the selection with it.
  provider->setHostEnabled(S, false);
  EXPECT_EQ(provider->lockedHost(), P);
  EXPECT_EQ(provider->selectedServer(), "https://p.example");
  provider->setHostEnabled(F, false);
  // The changes above may have notified; counting restarts so that the refused one can be seen to
  // stay silent.
  notifications = 0;
  provider->setHostEnabled(P, false);  // the only one left
  EXPECT_TRUE(provider->isHostEnabled(P));
  EXPECT_EQ(notifications, 0);
  // F was disabled above. Preferring a disabled host enables it again, at its configured place
  // after P.
  provider->setPreferredHost(F);
  EXPECT_EQ(provider->enabledHosts(), (QStringList{P, F}));
}

TEST_F(ServerProviderTest, LoopbackOverrideWinsForTheRun) {
  // Has to be set before load(), because the provider picks its server while it is constructed.
  tamrix::AppConfig::setServerUrlOverride(QString("http://127.0.0.1:8787"));
  auto provider = load();
  EXPECT_EQ(provider->selectedServer(), "http://127.0.0.1:8787");
  EXPECT_EQ(api.baseUrl(), "http://127.0.0.1:8787");
  EXPECT_EQ(prefs->getString("selected_server"), "https://p.example");  // never stored
  EXPECT_FALSE(ApiConfig::automaticSelection());
  EXPECT_FALSE(ApiConfig::fallbackAllowed());
  // An automatic selection would start its measurements from a queued call.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(probes, 0);
}

}  // namespace
