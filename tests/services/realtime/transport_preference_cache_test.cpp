/*
 * Checks that a transport choice is remembered per network, found again while fresh, and ignored
 * once it is too old or unreadable. The fixture opens preferences in a temporary folder and gives
 * the cache a manual clock and a callback that lists addresses. A test changes the address list or
 * moves the clock, then calls set and get and reads the stored text back, so the stored format is
 * pinned too.
 */
#include "services/realtime/transport_preference_cache.h"

#include "core/clock.h"
#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using tamrix::ManualClock;
using tamrix::NetworkInterfaceAddress;
using tamrix::TransportPreference;
using tamrix::TransportPreferenceCache;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;

namespace {

TEST(TransportPreferenceNetworkId, FirstQualifyingAddressNamesTheNetwork) {
  struct Case {
    const char* name;
    std::vector<NetworkInterfaceAddress> addresses;
    std::optional<QString> id;
  };
  const std::vector<Case> cases = {
      {"link-local first, then en0", {{"en1", "fe80::1", true}, {"en0", "192.168.1.23", false}}, "en0/192.168.1"},
      {"only IPv6 and 169.254", {{"en0", "2001:db8::5", false}, {"en1", "169.254.3.4", false}}, std::nullopt},
      {"169.254 not flagged as link-local is still skipped",
       {{"en1", "169.254.3.4", false}, {"utun0", "10.8.0.2", false}},
       "utun0/10.8.0"},
      {"no interfaces", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransportPreferenceCache::networkIdFrom(c.addresses), c.id) << c.name;
  }
}

class TransportPreferenceCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    // The callback reads the fixture's fields when it is called, so a test can switch networks
    // after the cache is built.
    cache = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [this] {
      if (listingFails) throw std::runtime_error("no interfaces");
      return addresses;
    });
  }
  void onNetwork(const QString& name, const QString& ip) { addresses = {{name, ip, false}}; }
  TransportPreference get() { return runTask(cache->get()); }
  void set(TransportPreference p) { runTask(cache->set(p)); }
  QString stored() const { return prefs->getString(TransportPreferenceCache::kKey).value_or(QString()); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  ManualClock clock;
  std::vector<NetworkInterfaceAddress> addresses{{"en0", "192.168.1.23", false}};
  bool listingFails = false;
  // Declared last so that it is destroyed first, before the preferences and the clock it was
  // given.
  std::unique_ptr<TransportPreferenceCache> cache;
};

TEST_F(TransportPreferenceCacheTest, AnEntryIsFreshForTenMinutesAndOneEntryPerNetworkIsKept) {
  EXPECT_EQ(get(), TransportPreference::unknown);
  set(TransportPreference::ws);
  clock.advance(599s);
  EXPECT_EQ(get(), TransportPreference::ws);
  // 599 s and 2 s make 601 s, just past the limit of 600 s.
  clock.advance(2s);
  EXPECT_EQ(get(), TransportPreference::unknown);

  set(TransportPreference::ws);
  set(TransportPreference::quic);
  EXPECT_EQ(get(), TransportPreference::quic);
  // Entries are joined by ';', so no separator means that the second set replaced the first entry.
  EXPECT_EQ(stored().count(';'), 0) << stored().toStdString();
  EXPECT_TRUE(stored().startsWith("en0/192.168.1|quic|")) << stored().toStdString();

  onNetwork("en0", "10.0.0.7");
  EXPECT_EQ(get(), TransportPreference::unknown) << "another network has no entry";
  set(TransportPreference::unknown);
  EXPECT_EQ(stored().count(';'), 0) << "unknown is never stored";
}

TEST_F(TransportPreferenceCacheTest, KeepsTheLastTwentyNetworksAndDropsMalformedAndStaleEntries) {
  // The 25 writes span 25 s, so none goes stale and the cap alone removes entries: networks 0 to 4
  // go, 5 to 24 stay, oldest first.
  for (int i = 0; i < 25; ++i) {
    onNetwork("en0", QStringLiteral("10.0.%1.1").arg(i));
    set(TransportPreference::ws);
    clock.advance(1s);
  }
  QStringList entries = stored().split(';');
  ASSERT_EQ(entries.size(), 20);
  EXPECT_TRUE(entries.front().startsWith("en0/10.0.5|ws|"));
  EXPECT_TRUE(entries.back().startsWith("en0/10.0.24|ws|"));

  // Malformed entries are skipped by get and removed by the next set; so is an old entry.
  const QString old = QStringLiteral("wlan0/172.16.0|quic|%1").arg(clock.nowMs() - 11 * 60 * 1000);
  // The first entry has no time and the second has one that is not a number. Both name the same
  // network as the valid third, so get must look past them.
  prefs->setString(
      TransportPreferenceCache::kKey,
      QStringLiteral("en9/10.9.9|ws;en9/10.9.9|ws|soon;en9/10.9.9|quic|%1;%2").arg(clock.nowMs()).arg(old));
  onNetwork("en9", "10.9.9.9");
  EXPECT_EQ(get(), TransportPreference::quic);
  onNetwork("en1", "192.168.7.2");
  set(TransportPreference::ws);
  entries = stored().split(';');
  ASSERT_EQ(entries.size(), 2) << stored().toStdString();
  EXPECT_TRUE(entries[0].startsWith("en9/10.9.9|quic|"));
  EXPECT_TRUE(entries[1].startsWith("en1/192.168.7|ws|"));
}

TEST_F(TransportPreferenceCacheTest, WithoutANetworkIdNothingIsStoredOrFound) {
  addresses = {{"en0", "fe80::2", true}};
  set(TransportPreference::ws);
  EXPECT_TRUE(stored().isEmpty());
  EXPECT_EQ(get(), TransportPreference::unknown);
  // A listing that throws must act like a missing network id, with no exception reaching the
  // caller.
  listingFails = true;
  set(TransportPreference::ws);
  EXPECT_TRUE(stored().isEmpty());
  EXPECT_EQ(get(), TransportPreference::unknown);
}

}  // namespace
