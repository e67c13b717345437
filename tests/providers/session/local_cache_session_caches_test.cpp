// What the session hands the avatar cache through its cache hooks: values kept before the cache
// existed are handed over, later ones forwarded.
#include "providers/session/local_cache_session_caches.h"

#include "services/media/avatar_cache_service.h"
#include "support/missing_ports.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Follows a token provider and a base address through the hooks, before and after the avatar cache
// is attached, counting cacheReset to see which changes really take effect.
TEST(LocalCacheSessionCaches, HandsKeptValuesToTheAvatarCacheAndForwardsLaterOnes) {
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::AvatarCacheService avatars(dir.path(), clock);
  QSignalSpy resets(&avatars, &tamrix::AvatarCacheService::cacheReset);
  // The source yields no local store; the avatar hooks used here have to work without one.
  tamrix::LocalCacheSessionCaches caches([]() -> tamrix::LocalCacheService* { return nullptr; });
  // Shared so that the provider lambda reads the current value at each call and the test can
  // change it later.
  auto token = std::make_shared<std::optional<QString>>("T1");
  caches.updateAvatarTokenProvider([token] { return *token; });
  caches.updateAvatarBaseUrl("https://h.example/");
  EXPECT_TRUE(resets.isEmpty());

  caches.attachAvatarCache(&avatars);
  EXPECT_EQ(avatars.baseUrl(), "https://h.example");
  EXPECT_EQ(avatars.resolveUrl(QString("a/1.png")), "https://h.example/a/1.png");
  EXPECT_EQ(resets.size(), 2);  // a token and a base it did not have

  // Equals the kept address once its trailing slash is dropped, so nothing is reset.
  caches.updateAvatarBaseUrl("https://h.example");
  EXPECT_EQ(resets.size(), 2);
  *token = "T2";
  caches.updateAvatarTokenProvider([token] { return *token; });
  EXPECT_EQ(resets.size(), 3);
  caches.updateAvatarBaseUrl("https://other.example");
  EXPECT_EQ(avatars.baseUrl(), "https://other.example");
}

using Source = tamrix::LocalCacheSessionCaches::LocalCacheSource;

// An empty function is refused when the object is built, whereas a function that returns null is
// accepted, as the test above relies on.
TEST(LocalCacheSessionCaches, RefusesToBeBuiltWithoutTheLocalStore) {
  tamrix::testing::expectEachMissingPortNamed<Source>(
      {{"localCache", [](Source& source) { source = nullptr; }}},
      [] { return Source([]() -> tamrix::LocalCacheService* { return nullptr; }); },
      [](Source source) { tamrix::LocalCacheSessionCaches caches(std::move(source)); });
}

}  // namespace
