#include "router/router.h"

#include "providers/fullscreen_overlay_provider.h"
#include "router/app_router.h"
#include "support/fake_router_auth.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

using testing::FakeRouterAuth;

QStringList locations(const Router& router) {
  QStringList out;
  for (const auto& entry : router.matches()) out << entry.location;
  return out;
}

// Records the navigator events, to show what the observers see.
struct EventLog : NavigatorObserver {
  QStringList events;
  void didPush(const NavigatorEntry& r) override { events << "push " + (r.pageless ? r.name : r.location); }
  void didPop(const NavigatorEntry& r) override { events << "pop " + (r.pageless ? r.name : r.location); }
  void didRemove(const NavigatorEntry& r) override { events << "remove " + (r.pageless ? r.name : r.location); }
  void didReplace(const NavigatorEntry& n, const NavigatorEntry& o) override {
    events << "replace " + (o.pageless ? o.name : o.location) + " by " + n.location;
  }
};

TEST(Router, StartsAtTheInitialLocationAfterItsRedirects) {
  FakeRouterAuth auth;
  Router atSplash(auth, "/splash?target=%2Fchat%2F5%3Ftitle%3DA%26type%3Ddirect");
  EXPECT_EQ(atSplash.location(), "/splash?target=%2Fchat%2F5%3Ftitle%3DA%26type%3Ddirect");
  EXPECT_EQ(atSplash.top().page.screen, ScreenKind::splash);

  Router signedOut(auth, "/contacts");
  EXPECT_EQ(signedOut.location(), "/login");
  EXPECT_EQ(signedOut.top().page.screen, ScreenKind::login);
}

TEST(Router, PushKeepsTheCurrentLocationAndGoReplacesTheStack) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn());
  Router router(auth, "/?tab=0");
  router.push("/chat/7?title=Team", Json{{"members", Json::array()}});
  router.push("/settings/e2e");
  EXPECT_EQ(router.location(), "/?tab=0");
  EXPECT_EQ(locations(router), (QStringList{"/?tab=0", "/chat/7?title=Team", "/settings/e2e"}));
  EXPECT_EQ(router.matches()[1].matchedLocation, "/chat/7");
  EXPECT_TRUE(router.canPop());

  // Two pushes of one location are two pages.
  router.push("/settings/e2e");
  EXPECT_NE(router.matches()[2].key, router.matches()[3].key);
  EXPECT_TRUE(router.pop());
  router.popUntilFirst();
  EXPECT_EQ(locations(router), QStringList{"/?tab=0"});
  EXPECT_FALSE(router.canPop());
  EXPECT_FALSE(router.pop());

  router.push("/contacts");
  router.go("/notes");
  EXPECT_EQ(router.location(), "/notes");
  EXPECT_EQ(locations(router), QStringList{"/notes"});
}

TEST(Router, TheMainScreenPageIsKeptAcrossItsLocations) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn());
  Router router(auth, "/?tab=0");
  EventLog log;
  router.addObserver(&log);
  const QString key = router.top().key;
  EXPECT_EQ(key, "main_screen");

  router.go("/?tab=2");
  EXPECT_EQ(router.top().key, key);
  EXPECT_EQ(router.top().page.argsAs<MainScreenArgs>()->tab, 2);
  EXPECT_TRUE(log.events.isEmpty()) << log.events.join(", ").toStdString();

  router.go("/settings");
  EXPECT_NE(router.top().key, key);
  EXPECT_EQ(router.top().page.argsAs<MainScreenArgs>()->tab, 3);
  EXPECT_EQ(router.top().page.argsAs<MainScreenArgs>()->section, "account");
  EXPECT_EQ(log.events, (QStringList{"push /settings", "remove /?tab=2"}));
  router.removeObserver(&log);
}

TEST(Router, SigningOutMovesToLoginAndUnrelatedChangesDoNot) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn());
  Router router(auth, "/?tab=1");
  router.push("/my-qr");
  QSignalSpy changes(&router, &Router::changed);

  // The same four values: the refresh notifier stays silent and the stack is untouched.
  auth.set(FakeRouterAuth::signedIn());
  EXPECT_EQ(changes.count(), 0);

  // Another account: the QR page shows the new account id, nothing is redirected.
  auth.set(FakeRouterAuth::signedIn("ZZ99ZZ"));
  EXPECT_EQ(router.location(), "/?tab=1");
  EXPECT_EQ(router.top().page.argsAs<MyQrPageArgs>()->accountId, "ZZ99ZZ");

  auth.set(RouterAuthSnapshot{});
  EXPECT_EQ(router.location(), "/login");
  EXPECT_EQ(locations(router), QStringList{"/login"});

  // Signed in again on the sign-in page: free locations are never redirected.
  auth.set(FakeRouterAuth::signedIn());
  EXPECT_EQ(router.location(), "/login");

  RouterAuthSnapshot linkRequired = FakeRouterAuth::signedIn();
  linkRequired.deviceLinkRequired = true;
  router.go("/contacts");
  auth.set(linkRequired);
  EXPECT_EQ(router.location(), "/login");
}

TEST(Router, UnknownLocationsShowTheErrorPage) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn());
  Router router(auth, "/nowhere?x=1");
  EXPECT_EQ(router.top().page.screen, ScreenKind::routerError);
  EXPECT_EQ(router.top().page.argsAs<RouterErrorArgs>()->message, "no routes for location: /nowhere?x=1");
}

TEST(FullscreenOverlay, FollowsFullscreenMediaRoutesOnTheRootNavigator) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn());
  FullscreenOverlayProvider overlay;
  AppRouter app(auth, "/?tab=0", &overlay);
  Router& router = app.router();
  EXPECT_EQ(&router, &app.router());  // built once, on first read
  QSignalSpy notified(&overlay, &FullscreenOverlayProvider::changed);

  router.pushPageless("other-sheet");
  EXPECT_FALSE(overlay.visible());
  router.pop();

  router.pushPageless("fullscreen-media");
  EXPECT_TRUE(overlay.visible());
  router.pushPageless("fullscreen-media");
  EXPECT_EQ(notified.count(), 1);
  // The upper of two viewers closes: hidden, although the lower one is still open.
  router.pop();
  EXPECT_FALSE(overlay.visible());
  EXPECT_EQ(notified.count(), 2);

  // A viewer replaced by another route stays counted as shown.
  router.pushPageless("fullscreen-media");
  router.pushReplacement("/contacts");
  EXPECT_TRUE(overlay.visible());

  // Going elsewhere removes everything above: hidden.
  const QString key = router.pushPageless("fullscreen-media");
  EXPECT_TRUE(router.removeRoute(key));
  EXPECT_FALSE(overlay.visible());
  router.pushPageless("fullscreen-media");
  overlay.setVisible(true);
  router.go("/notes");
  EXPECT_FALSE(overlay.visible());
  // Pageless routes are on the navigator, not in the match list.
  router.pushPageless("fullscreen-media");
  EXPECT_EQ(router.matches().size(), 1u);
  EXPECT_EQ(router.entries().size(), 2u);
}

TEST(Router, PagelessRoutesCarryTheirValuesAndLeaveAboveTheTopPage) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn());
  Router router(auth, "/?tab=0");
  router.push("/chat/7?title=Team");
  EventLog log;
  router.addObserver(&log);
  const QString info = router.pushPageless("chat-info", Json{{"chat_id", 7}, {"type", "group"}});
  router.pushPageless("fullscreen-media");
  // Pushed over the conversation: the location and the match list stay the conversation's.
  EXPECT_EQ(router.location(), "/?tab=0");
  EXPECT_EQ(locations(router), (QStringList{"/?tab=0", "/chat/7?title=Team"}));
  ASSERT_EQ(router.entries().size(), 4u);
  const NavigatorEntry& entry = router.entries()[2];
  EXPECT_EQ(entry.key, info);
  EXPECT_EQ(entry.name, "chat-info");
  EXPECT_EQ(entry.matchedLocation, "/chat/7");
  EXPECT_EQ(entry.extra, (Json{{"chat_id", 7}, {"type", "group"}}));
  EXPECT_TRUE(router.entries()[3].extra.is_null());

  // Leaving the overlays pops every pageless route, newest first, and never a routed page.
  EXPECT_EQ(router.popPagelessRoutes(), 2);
  EXPECT_EQ(log.events, (QStringList{"push chat-info", "push fullscreen-media", "pop fullscreen-media",
                                     "pop chat-info"}));
  EXPECT_EQ(router.popPagelessRoutes(), 0);
  EXPECT_EQ(router.entries().size(), 2u);
  // Over the first page alone, a pageless route is popped too and the first page stays.
  router.popUntilFirst();
  router.pushPageless("chat-info");
  EXPECT_EQ(router.popPagelessRoutes(), 1);
  EXPECT_EQ(locations(router), QStringList{"/?tab=0"});
  router.removeObserver(&log);
}

TEST(FullscreenOverlay, NotifiesOnlyOnChange) {
  FullscreenOverlayProvider overlay;
  QSignalSpy notified(&overlay, &FullscreenOverlayProvider::changed);
  overlay.setVisible(true);
  overlay.setVisible(true);
  overlay.setVisible(false);
  EXPECT_EQ(notified.count(), 2);
}

}  // namespace
}  // namespace tamrix
