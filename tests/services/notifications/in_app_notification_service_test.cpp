/*
 * Drives the banner queue over a real box store in a temporary folder and a clock the test moves
 * by hand. Banners go in through enqueue and leave by dismissal, by their display time or by a
 * restart that does not bring them back. Two boxes carry state across restarts: one with dismissal
 * records, the other with the active banners worth restoring. The tests read both boxes directly,
 * so box names and record keys are part of what they fix.
 */
#include "services/notifications/in_app_notification_service.h"

#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "platform/box_store.h"
#include "services/notifications/in_app_notification_factories.h"
#include "support/failing_writes.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::platform::BoxStore;

namespace {

// The default type is a warning because that type has no display time of its own: the banner stays
// while the clock moves, unless a test dismisses it or sets a limit.
InAppNotificationPayload banner(const QString& id,
                                InAppNotificationPriority priority = InAppNotificationPriority::standard,
                                InAppNotificationType type = InAppNotificationType::warning) {
  InAppNotificationPayload p;
  p.id = id;
  p.type = type;
  p.priority = priority;
  p.title = QStringLiteral("Заголовок");
  p.message = QStringLiteral("Текст");
  return p;
}

QStringList ids(const InAppNotificationService& service) {
  QStringList out;
  for (const auto& p : service.active()) out.push_back(p.id);
  return out;
}

// A store directory that outlives "restarts": each start opens the store and a fresh queue.
class BannerQueueTest : public ::testing::Test {
protected:
  void SetUp() override { start(); }

  // Acts as a program restart. The service goes before the store it was built on, then both are
  // made anew over the same folder. The clock is not reset, so time advanced before the call
  // counts as elapsed.
  void start() {
    service.reset();
    store.reset();
    store = BoxStore::open(dir.path());
    ASSERT_TRUE(store);
    service = std::make_unique<InAppNotificationService>(*store, clock);
    service->initialize();
  }

  // The box belongs to the store that is open now. Ask for it again after start(), which replaces
  // that store.
  platform::Box& box(const QString& name) { return *store->openBox(name); }

  // Members are destroyed in reverse order, so the service goes first, then the store, and the
  // clock and folder they use go last.
  tamrix::testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<BoxStore> store;
  std::unique_ptr<InAppNotificationService> service;
};

TEST_F(BannerQueueTest, OneActiveBannerPerIdAndAShortGuardAfterDismissal) {
  QSignalSpy changed(service.get(), &InAppNotificationService::changed);
  EXPECT_TRUE(service->enqueue(banner("a")));
  // A second banner with an id already on screen is refused and sends no change signal, which is
  // why the count below stays at 1.
  EXPECT_FALSE(service->enqueue(banner("a")));
  EXPECT_EQ(ids(*service), QStringList{"a"});
  EXPECT_EQ(changed.count(), 1);

  service->dismiss("a");
  service->dismiss("a");  // not active any more: ignored, no notification
  EXPECT_EQ(changed.count(), 2);
  // The two steps bracket the guard: 10 s after the dismissal the id is still refused, and at 10 +
  // 21 = 31 s it is accepted again.
  clock.advance(10s);
  EXPECT_FALSE(service->enqueue(banner("a")));
  clock.advance(21s);
  EXPECT_TRUE(service->enqueue(banner("a")));
  // Without a cooldown a user dismissal leaves no record.
  EXPECT_FALSE(box(InAppNotificationService::kStateBox).containsKey("a"));
}

TEST_F(BannerQueueTest, ACooldownOutlastsARestart) {
  EXPECT_TRUE(InAppNotifications::permissionMissing(*service, [] {}));
  service->dismiss("permission_missing:notification");
  const auto record = box(InAppNotificationService::kStateBox).get("permission_missing:notification");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["count"], 1);
  // The manual clock has not moved since the dismissal, so the stored time can be compared
  // exactly.
  EXPECT_EQ((*record)["dismissed_at_ms"], clock.nowMs());

  // The new service has nothing in memory about the dismissal, so the refusal at 23 h has to come
  // from the stored record. At 23 + 2 = 25 h the cooldown is over.
  start();
  clock.advance(23h);
  EXPECT_FALSE(InAppNotifications::permissionMissing(*service, [] {}));
  clock.advance(2h);
  EXPECT_TRUE(InAppNotifications::permissionMissing(*service, [] {}));
  service->dismiss("permission_missing:notification");
  // The second dismissal adds to the stored count, which survived the restart, rather than
  // starting again at 1.
  EXPECT_EQ((*box(InAppNotificationService::kStateBox).get("permission_missing:notification"))["count"], 2);
}

TEST_F(BannerQueueTest, PriorityOrderKeepsArrivalOrderAmongEquals) {
  service->enqueue(banner("low", InAppNotificationPriority::low));
  service->enqueue(banner("s1"));
  service->enqueue(banner("c1", InAppNotificationPriority::critical));
  service->enqueue(banner("s2"));
  // Before this call the order is c1, s1, s2, low. The new critical banner passes the lower
  // priorities but stops behind c1, which came earlier.
  service->enqueue(banner("c2", InAppNotificationPriority::critical));
  EXPECT_EQ(ids(*service), (QStringList{"c1", "c2", "s1", "s2", "low"}));
}

TEST_F(BannerQueueTest, DisplayTimesAndExpiry) {
  auto info = banner("info", InAppNotificationPriority::standard, InAppNotificationType::info);
  info.cooldown = 1h;
  auto promo = banner("promo", InAppNotificationPriority::standard, InAppNotificationType::promo);
  auto own = banner("own", InAppNotificationPriority::standard, InAppNotificationType::error);
  // A banner's own display time takes the place of the one its type would give.
  own.autoDismissAfter = 2s;
  service->enqueue(info);
  service->enqueue(promo);
  service->enqueue(own);
  service->enqueue(banner("warning"));
  // The clock stops at 2, 8 and 12 s in total. The banner with its own 2 s is gone at the first
  // stop, info at the second and promo at the third, while the warning is still there a day later.
  clock.advance(2s);
  EXPECT_EQ(ids(*service), (QStringList{"info", "promo", "warning"}));
  clock.advance(6s);
  EXPECT_EQ(ids(*service), (QStringList{"promo", "warning"}));
  clock.advance(4s);
  EXPECT_EQ(ids(*service), QStringList{"warning"});
  clock.advance(24h);
  EXPECT_EQ(ids(*service), QStringList{"warning"});
  // A timeout starts no cooldown.
  EXPECT_FALSE(box(InAppNotificationService::kStateBox).containsKey("info"));
  EXPECT_TRUE(service->enqueue(info));

  auto expired = banner("expired");
  expired.expiresAt = clock.nowUtc().addSecs(-1);
  EXPECT_FALSE(service->enqueue(expired));
}

TEST_F(BannerQueueTest, ImportantBannersComeBackWithTheTimeTheyHaveLeft) {
  auto high = banner("high", InAppNotificationPriority::high, InAppNotificationType::announcement);  // 10 s
  auto sticky = banner("sticky", InAppNotificationPriority::critical);
  sticky.dismissible = false;  // no expiry: restored it could never leave
  auto stickyWithExpiry = banner("sticky_exp", InAppNotificationPriority::critical);
  stickyWithExpiry.dismissible = false;
  stickyWithExpiry.expiresAt = clock.nowUtc().addDays(1);
  service->enqueue(high);
  service->enqueue(sticky);
  service->enqueue(stickyWithExpiry);
  service->enqueue(banner("standard"));
  // Just two of the four are stored: the standard one ranks too low, and the sticky one without an
  // expiry is left out.
  EXPECT_EQ(box(InAppNotificationService::kActiveBox).keys(), (QStringList{"high", "sticky_exp"}));

  clock.advance(4s);
  start();
  // Restoring keeps the priority order, so the critical banner stands ahead of the high one
  // although it was enqueued later.
  EXPECT_EQ(ids(*service), (QStringList{"sticky_exp", "high"}));
  // Of the 10 s, 4 s were used before the restart, which leaves 6000 ms: still shown after 5999 ms
  // and gone 1 ms later. A display time started afresh would fail here.
  clock.advance(5999ms);
  EXPECT_EQ(ids(*service).size(), 2);
  clock.advance(1ms);
  EXPECT_EQ(ids(*service), QStringList{"sticky_exp"});
  // A banner that times out also leaves the stored box, so the next start cannot bring it back.
  EXPECT_EQ(box(InAppNotificationService::kActiveBox).keys(), QStringList{"sticky_exp"});

  // One whose time ran out while the program was closed is not restored.
  service->enqueue(high);
  clock.advance(1h);
  start();
  EXPECT_EQ(ids(*service), QStringList{"sticky_exp"});
  EXPECT_FALSE(box(InAppNotificationService::kActiveBox).containsKey("high"));
}

TEST_F(BannerQueueTest, StartupPrunesOldRecordsAndBadEntries) {
  const int64_t now = clock.nowMs();
  const int64_t day = 86'400'000;
  auto& state = box(InAppNotificationService::kStateBox);
  // The two records lie a day either side of 30 days: the one from 31 days ago is pruned and the
  // one from 29 days ago stays.
  state.put("old", Json{{"dismissed_at_ms", now - 31 * day}, {"count", 1}});
  state.put("recent", Json{{"dismissed_at_ms", now - 29 * day}, {"count", 1}});
  state.put("odd", Json("not a record"));
  auto& active = box(InAppNotificationService::kActiveBox);
  active.put("text", Json("plain"));
  // A complete payload with just its type spoiled, so that the type alone makes it unreadable.
  Json badType = banner("bad").toJson();
  badType["type"] = "toast";
  active.put("bad", badType);
  Json expired = banner("expired", InAppNotificationPriority::high).toJson();
  expired["expires_at_ms"] = now - 1;
  active.put("expired", expired);
  active.put("good", banner("good", InAppNotificationPriority::high).toJson());

  start();
  // The entry that is not a record stays in this box. Keys come back sorted, not in the order
  // written: recent was put in before odd.
  EXPECT_EQ(box(InAppNotificationService::kStateBox).keys(), (QStringList{"odd", "recent"}));
  // The pruning drops entries that are not maps; reading back drops the unreadable ones.
  EXPECT_EQ(box(InAppNotificationService::kActiveBox).keys(), QStringList{"good"});
  EXPECT_EQ(ids(*service), QStringList{"good"});
}

TEST_F(BannerQueueTest, AFailedDismissalRecordIsLoggedAndTheBannerStillLeaves) {
  auto p = banner("p");
  // Without a cooldown a dismissal writes no record, and there would be no write to fail.
  p.cooldown = 1h;
  service->enqueue(p);
  // The condition limits the failure to rows of the state box, so other boxes in the same database
  // can still be written.
  tamrix::testing::failWritesTo(store->databasePath(), "entries", "ROW.box = 'in_app_notification_state'");
  QSignalSpy changed(service.get(), &InAppNotificationService::changed);
  QStringList logged;
  auto c = QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged,
                            [&](LogLevel, const QString& message) { logged.push_back(message); });
  service->dismiss("p");
  // The handler refers to a local list, so it is disconnected before that list goes out of scope.
  QObject::disconnect(c);
  EXPECT_TRUE(service->active().empty());
  EXPECT_EQ(changed.count(), 1);
  ASSERT_FALSE(logged.isEmpty());
  EXPECT_TRUE(logged.join("\n").contains("record dismissal failed for p")) << logged.join("\n").toStdString();
  // The guard of this run still holds it back.
  EXPECT_FALSE(service->enqueue(p));
}

}  // namespace
