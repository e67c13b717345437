// The session as the local store sees it: the active slot, the user, and the own avatar.
#include "providers/session/session_identity.h"

#include "platform/box_store.h"
#include "providers/session/auth_flow_fixture.h"
#include "providers/session/local_cache_session_caches.h"
#include "services/storage/local_cache_service.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Joins the sign-in fixture to a real local store. The references form a ring: the session calls
// the cache hooks, the hooks look up the store, and the store asks the identity, which reads the
// session.
class SessionIdentityTest : public tamrix::testing::AuthFlowFixture {
protected:
  void SetUp() override {
    AuthFlowFixture::SetUp();
    boxes = tamrix::platform::BoxStore::open(boxDir.path());
    ASSERT_TRUE(boxes);
    // The order of the application: session, its identity, the local store, then the hooks.
    sessionCaches = std::make_unique<tamrix::LocalCacheSessionCaches>([this] { return cache.get(); });
    auth = makeProvider(sessionCaches.get());
    identity = std::make_unique<tamrix::SessionIdentity>(*activeSlot, *auth);
    cache = std::make_unique<tamrix::LocalCacheService>(*boxes, *identity, clock);
    cache->initialize();
  }
  // The base teardown goes first, so the store still exists should session work reach it through
  // the hooks in the meantime.
  void TearDown() override {
    AuthFlowFixture::TearDown();
    cache.reset();
  }

  tamrix::testing::TempDir boxDir;
  std::unique_ptr<tamrix::platform::BoxStore> boxes;
  std::unique_ptr<tamrix::LocalCacheSessionCaches> sessionCaches;
  std::unique_ptr<tamrix::SessionIdentity> identity;
  // Still null when the hooks are built, which is why their lambda reads this member at each call.
  // Declared last, it is also destroyed before the boxes and the identity it refers to.
  std::unique_ptr<tamrix::LocalCacheService> cache;
};

TEST_F(SessionIdentityTest, FollowsTheSignedInAccountAndKeepsItsAvatar) {
  QSignalSpy changes(identity.get(), &tamrix::CurrentIdentity::activeSlotChanged);
  const QString slot = installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  EXPECT_EQ(identity->activeSlotId(), slot);
  EXPECT_EQ(identity->currentUserId(), server.account(slot)->userId);
  EXPECT_EQ(identity->currentUser()["slot_id"], slot.toStdString());
  // At least one signal is asked for, not an exact number, as installing the keys and signing in
  // may each touch the slot.
  EXPECT_GE(changes.count(), 1);
  EXPECT_EQ(sessionCaches->mediaTokenProvider()(), auth->token());
  EXPECT_EQ(sessionCaches->avatarBaseUrl(), service.baseUrl());

  // Realtime work is deferred by 500 ms after sign-in; an event emitted before that would find no
  // handler.
  clock.advance(500ms);
  realtime.emitEvent("avatar_updated", Json{{"type", "main_avatar_change"}, {"avatar_url", "/uploads/me.png"}});
  ASSERT_TRUE(waitUntil([&] { return cache->getAvatarUrl(slot).has_value(); }));
  // The event carries only a path, which is stored joined to the service address.
  EXPECT_EQ(cache->getAvatarUrl(slot), service.baseUrl() + "/uploads/me.png");

  runTask(auth->logout());
  EXPECT_FALSE(identity->activeSlotId());
  EXPECT_TRUE(identity->currentUser().is_null());
}

}  // namespace
