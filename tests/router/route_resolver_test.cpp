/*
 * Follows a location from text to page: the resolver parses it, applies the sign-in rule and the
 * routes' redirects, and yields a match or an error; the page builder then turns a match into a
 * page description with typed arguments. Session, extra data and call state are passed in as
 * values or a lookup, so no router, widget or service is needed. Tests of arguments go through
 * both stages, so a location must survive its redirects before its arguments can be read.
 */
#include "router/route_resolver.h"

#include "router/app_routes.h"
#include "router/route_location.h"
#include "router/route_pages.h"
#include "router/route_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tamrix {
namespace {

const RouterAuthSnapshot kSignedOut{};
// Order of the values: signed-in flag, user id, token present, device link required.
// kTokenAndUserOnly clears the first and keeps the next two, to show that a token plus a user id
// is enough for a session.
const RouterAuthSnapshot kSignedIn{true, QStringLiteral("AB12CD"), true, false};
const RouterAuthSnapshot kTokenAndUserOnly{false, QStringLiteral("AB12CD"), true, false};
const RouterAuthSnapshot kDeviceLinkRequired{true, QStringLiteral("AB12CD"), true, true};

// Runs the redirects and builds no page. Without a lookup there is no call state, so the call
// route is decided by extra alone.
RouteResolution resolve(const QString& location, const RouterAuthSnapshot& auth, const Json& extra = Json(),
                        CallRouteStateLookup calls = {}) {
  return RouteResolver::resolve(location, extra, RouteContext{auth, std::move(calls)});
}

// Builds from the resolved location, so a test of a redirecting route sees the arguments of the
// page it lands on. A failed resolve is recorded with EXPECT and an empty PageSpec returned,
// because the ASSERT macros cannot be used in a function that returns a value.
PageSpec pageFor(const QString& location, const Json& extra = Json(), const RouterAuthSnapshot& auth = kSignedIn) {
  const RouteResolution r = resolve(location, auth, extra);
  EXPECT_TRUE(r.ok()) << location.toStdString() << ": " << r.error.toStdString();
  if (!r.ok()) return {};
  return RoutePages::build(*r.match, r.location, extra, RouteContext{auth, {}}, r.match->matchedLocation);
}

struct FakeCalls : CallRouteState {
  bool quicVideo = false, pendingVideo = false, active = false, videoCall = false, videoOn = false;
  bool isQuicVideoMediaActive() const override { return quicVideo; }
  bool hasPendingVideoInvite() const override { return pendingVideo; }
  bool hasActiveCall() const override { return active; }
  bool isVideoCall() const override { return videoCall; }
  bool isVideoEnabled() const override { return videoOn; }
};

// Compares position by position, so moving a route fails as well as renaming it or changing its
// transition. A new route has to be added here at the same index.
TEST(RouteTable, DeclaresTheTwentyNineRoutesInOrderWithTheirPageTypes) {
  using P = PageTransitionKind;
  const std::vector<std::pair<QString, P>> expected = {
      {"/splash", P::fade},
      {"/login", P::fade},
      {"/account-access", P::fade},
      {"/", P::none},
      {"/onboarding", P::slideFromRight},
      {"/device-link/new", P::slideFromRight},
      {"/device-link/scan", P::slideFromRight},
      {"/home", P::none},
      {"/settings", P::none},
      {"/my-bots", P::slideFromRight},
      {"/bot/:username", P::slideFromRight},
      {"/oem-setup", P::liquidGlass},
      {"/settings/accounts", P::slideFromRight},
      {"/server", P::slideFromRight},
      {"/devices", P::slideFromRight},
      {"/settings/e2e", P::slideFromRight},
      {"/settings/interface", P::slideFromRight},
      {"/settings/calls-security", P::platformDefault},
      {"/settings/network/quic", P::slideFromRight},
      {"/settings/mini-apps", P::slideFromRight},
      {"/profile", P::none},
      {"/contacts", P::liquidGlass},
      {"/notes", P::liquidGlass},
      {"/notes/local", P::liquidGlass},
      {"/my-qr", P::slideFromRight},
      {"/my-qr-code", P::none},
      {"/call", P::liquidGlass},
      {"/tasks/calendar", P::liquidGlass},
      {"/chat/:chatId", P::liquidGlass},
  };
  const auto& routes = RouteTable::routes();
  // ASSERT and not EXPECT: the loop indexes expected by the size of routes and would read past its
  // end if a route were added.
  ASSERT_EQ(routes.size(), expected.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(routes[i].path, expected[i].first) << i;
    EXPECT_EQ(routes[i].transition, expected[i].second) << routes[i].path.toStdString();
  }
}

// Where a navigation lands after the sign-in rule and the routes' own redirects.
TEST(RouteResolver, RedirectsFollowTheSessionAndTheShorthandRoutes) {
  struct Case {
    const char* name;
    RouterAuthSnapshot auth;
    QString location;
    Json extra;
    QString expected;
  };
  // An unchanged location means that no redirect applied. Queries are written anew on a redirect:
  // the space in "title=a b" comes out as +, while %26 stays escaped, since a bare & would split
  // the value. The text "true" for withVideo is not the boolean, so that call falls back to
  // /?tab=1.
  const std::vector<Case> cases = {
      {"signed out, a content route", kSignedOut, "/contacts", {}, "/login"},
      {"signed out, the main screen", kSignedOut, "/?tab=2", {}, "/login"},
      {"signed out, device-link scan is free", kSignedOut, "/device-link/scan", {}, "/device-link/scan"},
      {"signed out, device-link new is free", kSignedOut, "/device-link/new", {}, "/device-link/new"},
      {"signed out, splash with a target", kSignedOut, "/splash?target=%2Fchat%2F5", {}, "/splash?target=%2Fchat%2F5"},
      {"signed out, onboarding", kSignedOut, "/onboarding", {}, "/onboarding"},
      {"signed out, the server choice before signing in", kSignedOut, "/server", {}, "/server"},
      {"signed out, the QUIC settings stay behind the sign-in", kSignedOut, "/settings/network/quic", {}, "/login"},
      {"signed out, account access", kSignedOut, "/account-access?reason=x", {}, "/account-access?reason=x"},
      {"signed out, the server choice", kSignedOut, "/server", {}, "/server"},
      {"signed out, other settings stay closed", kSignedOut, "/settings/accounts", {}, "/login"},
      {"signed out, shorthand first meets the sign-in rule", kSignedOut, "/home?tab=1", {}, "/login"},
      {"signed in", kSignedIn, "/contacts", {}, "/contacts"},
      {"token and user without the flag", kTokenAndUserOnly, "/contacts", {}, "/contacts"},
      {"device link required", kDeviceLinkRequired, "/contacts", {}, "/login"},
      {"device link required, main screen", kDeviceLinkRequired, "/", {}, "/login"},
      {"device link required, device-link stays", kDeviceLinkRequired, "/device-link/new", {}, "/device-link/new"},
      {"home with its query", kSignedIn, "/home?tab=2&title=a b", {}, "/?tab=2&title=a+b"},
      {"home with encoded values", kSignedIn, "/home?title=%D0%A7%26x", {}, "/?title=%D0%A7%26x"},
      {"home alone", kSignedIn, "/home", {}, "/"},
      {"old QR path", kSignedIn, "/my-qr-code", {}, "/my-qr"},
      {"call without a video call", kSignedIn, "/call", {}, "/?tab=1"},
      {"call with video in extra", kSignedIn, "/call", {{"withVideo", true}}, "/call"},
      {"call with an existing call", kSignedIn, "/call", {{"macosOpenExistingCall", true}}, "/call"},
      {"call with the text true", kSignedIn, "/call", {{"withVideo", "true"}}, "/?tab=1"},
      {"trailing slash", kSignedIn, "/contacts/", {}, "/contacts"},
  };
  for (const auto& c : cases) {
    const RouteResolution r = resolve(c.location, c.auth, c.extra);
    // A redirect still counts as success: being sent to /login gives ok() with another location.
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.error.toStdString();
    EXPECT_EQ(r.location.toString(), c.expected) << c.name;
  }
}

TEST(RouteResolver, UnknownLocationsGiveTheErrorPage) {
  // /chat lacks the id segment, /chat/1/2 has one too many, and /Contacts shows that paths are
  // case-sensitive. Being signed in keeps the sign-in rule out of the result.
  for (const QString location : {"/nowhere", "/chat", "/chat/1/2", "/Contacts"}) {
    const RouteResolution r = resolve(location, kSignedIn);
    EXPECT_FALSE(r.ok()) << location.toStdString();
    EXPECT_EQ(r.error, "no routes for location: " + location);
  }
}

TEST(CallRouteGuard, ShowsTheCallScreenOnlyForVideo) {
  struct Case {
    const char* name;
    FakeCalls calls;
    bool expected;
  };
  // Running QUIC video or a pending invite is enough alone, whereas videoCall needs active beside
  // it. Hence endedVideo, with videoCall set and active false, is refused, and so is voice, which
  // is active but has no video.
  FakeCalls none;
  FakeCalls quic;
  quic.quicVideo = true;
  FakeCalls invite;
  invite.pendingVideo = true;
  FakeCalls videoCall;
  videoCall.active = videoCall.videoCall = true;
  FakeCalls videoTurnedOn;
  videoTurnedOn.active = videoTurnedOn.videoOn = true;
  FakeCalls voice;
  voice.active = true;
  FakeCalls endedVideo;  // a video call that is no longer active
  endedVideo.videoCall = true;
  const std::vector<Case> cases = {
      {"no call", none, false},
      {"QUIC video running", quic, true},
      {"video invite", invite, true},
      {"active video call", videoCall, true},
      {"video turned on", videoTurnedOn, true},
      {"voice call", voice, false},
      {"ended video call", endedVideo, false},
  };
  for (const auto& c : cases) {
    const FakeCalls* calls = &c.calls;
    EXPECT_EQ(CallRouteGuard::shouldAllowMacOsCallRoute(Json(), [calls] { return calls; }), c.expected) << c.name;
  }
  // Three ways to have no call state: an empty lookup, one that returns null and one that throws.
  // The guard answers false to each and lets no exception out into the navigation.
  EXPECT_FALSE(CallRouteGuard::shouldAllowMacOsCallRoute(Json(), {}));
  EXPECT_FALSE(
      CallRouteGuard::shouldAllowMacOsCallRoute(Json(), [] { return static_cast<const CallRouteState*>(nullptr); }));
  EXPECT_FALSE(CallRouteGuard::shouldAllowMacOsCallRoute(
      Json(), []() -> const CallRouteState* { throw std::runtime_error("registry has no call service"); }));

  // One of these keys is enough, but its value must be the JSON boolean true; the number 1 is
  // refused.
  for (const char* key : {"macosOpenExistingCall", "withVideo", "isVideo", "video"}) {
    EXPECT_TRUE(CallRouteGuard::isMacOsVideoCallExtra(Json{{key, true}})) << key;
    EXPECT_FALSE(CallRouteGuard::isMacOsVideoCallExtra(Json{{key, 1}})) << key;
  }
  EXPECT_FALSE(CallRouteGuard::isMacOsVideoCallExtra(Json::array({true})));

  // The same decision reached through the route's redirect: extra is null, so the active video
  // call from the lookup is what keeps the location at /call rather than /?tab=1.
  FakeCalls active;
  active.active = active.videoCall = true;
  EXPECT_EQ(resolve("/call", kSignedIn, Json(), [&active] { return &active; }).location.toString(), "/call");
}

TEST(RoutePages, MainScreenReadsItsQueryAndExtra) {
  // A tab that is not a number falls back to 0, and the missing chatId stays absent rather than
  // becoming 0.
  const PageSpec tabX = pageFor("/?tab=x");
  ASSERT_NE(tabX.argsAs<MainScreenArgs>(), nullptr);
  EXPECT_EQ(tabX.argsAs<MainScreenArgs>()->tab, 0);
  EXPECT_EQ(tabX.argsAs<MainScreenArgs>()->chatId, std::nullopt);
  EXPECT_EQ(tabX.pageKey, "main_screen");
  EXPECT_EQ(tabX.transition, PageTransitionKind::none);

  const PageSpec calls = pageFor("/?tab=1&chatId=42");
  EXPECT_EQ(calls.argsAs<MainScreenArgs>()->tab, 1);
  EXPECT_EQ(calls.argsAs<MainScreenArgs>()->chatId, 42);

  // The number 7 as title is turned into the text "7", and chatId=x does not parse and is dropped.
  // Title and type come from extra here because the query lacks them.
  const Json extra = {{"title", 7}, {"type", "group"}};
  const PageSpec chat = pageFor("/?chatId=x&scrollTo=m1&section=e2e", extra);
  const auto* args = chat.argsAs<MainScreenArgs>();
  EXPECT_EQ(args->chatId, std::nullopt);
  EXPECT_EQ(args->title, "7");
  EXPECT_EQ(args->type, "group");
  EXPECT_EQ(args->scrollTo, "m1");
  EXPECT_EQ(args->section, "e2e");
  EXPECT_EQ(args->extra, extra);
  // With both present the query wins: Q replaces the 7 from extra.
  EXPECT_EQ(pageFor("/?title=Q&type=direct", extra).argsAs<MainScreenArgs>()->title, "Q");

  // Another kind of extra counts as absent instead of failing the page.
  const PageSpec list = pageFor("/?tab=0", Json::array({1, 2}));
  EXPECT_TRUE(list.argsAs<MainScreenArgs>()->extra.is_null());
  EXPECT_EQ(list.argsAs<MainScreenArgs>()->title, std::nullopt);
}

TEST(RoutePages, SettingsPagesAreMainScreensOnTheSettingsTab) {
  const PageSpec settings = pageFor("/settings");
  EXPECT_EQ(settings.screen, ScreenKind::main);
  // This route is the main screen opened on tab 3, with section account unless the query names
  // another.
  EXPECT_EQ(settings.argsAs<MainScreenArgs>()->tab, 3);
  EXPECT_EQ(settings.argsAs<MainScreenArgs>()->section, "account");
  EXPECT_EQ(settings.pageKey, "/settings");  // not the main screen's page
  EXPECT_EQ(pageFor("/settings?section=about").argsAs<MainScreenArgs>()->section, "about");
  EXPECT_EQ(pageFor("/profile").argsAs<MainScreenArgs>()->section, "profile");

  // Unlike /settings, these routes name a screen of their own, and settingsSection says which
  // section goes with it: /server belongs to network, /devices to my_devices.
  struct Frame {
    QString location;
    ScreenKind screen;
    QString section;
  };
  const std::vector<Frame> frames = {
      {"/settings/accounts", ScreenKind::settingsAccounts, "accounts"},
      {"/server", ScreenKind::serverSelect, "network"},
      {"/devices", ScreenKind::devices, "my_devices"},
      {"/settings/e2e", ScreenKind::e2eEncryptionSettings, "e2e"},
      {"/settings/interface", ScreenKind::interfaceSettings, "interface"},
      {"/settings/calls-security", ScreenKind::callSecuritySettings, "call_security"},
      {"/settings/network/quic", ScreenKind::quicSettings, ""},
      {"/settings/mini-apps", ScreenKind::miniAppsManage, ""},
  };
  for (const auto& f : frames) {
    const PageSpec page = pageFor(f.location);
    EXPECT_EQ(page.screen, f.screen) << f.location.toStdString();
    EXPECT_EQ(page.settingsSection, f.section) << f.location.toStdString();
  }
}

TEST(RoutePages, ConversationRouteReadsLocationThenExtra) {
  // A chat id that is not a number gives the chat list instead of an error, still with the
  // transition declared for the chat route.
  EXPECT_EQ(pageFor("/chat/abc").screen, ScreenKind::chatList);
  EXPECT_EQ(pageFor("/chat/abc").transition, PageTransitionKind::liquidGlass);

  const PageSpec untitled = pageFor("/chat/12");
  ASSERT_EQ(untitled.screen, ScreenKind::chatConversation);
  const auto* plain = untitled.argsAs<ChatOpenRequest>();
  EXPECT_EQ(plain->chatId, 12);
  EXPECT_EQ(plain->title, "Чат");
  EXPECT_FALSE(plain->backToRoot);
  EXPECT_EQ(plain->members, std::nullopt);

  // Either query key asks for back-to-root, but its value must be the text true; 1 is not
  // accepted. In extra the value must be a boolean instead, so there the text "true" is refused.
  EXPECT_TRUE(pageFor("/chat/12?deepLink=true").argsAs<ChatOpenRequest>()->backToRoot);
  EXPECT_TRUE(pageFor("/chat/12?forceBackToRoot=true").argsAs<ChatOpenRequest>()->backToRoot);
  EXPECT_FALSE(pageFor("/chat/12?deepLink=1").argsAs<ChatOpenRequest>()->backToRoot);
  EXPECT_FALSE(pageFor("/chat/12", Json{{"back_to_root_on_pop", "true"}}).argsAs<ChatOpenRequest>()->backToRoot);

  const Json extra = {
      {"title", "Team"},
      {"type", "group"},
      {"source_type", "telegram"},
      {"source_ref", 77},
      {"sync_status", nullptr},
      {"last_synced_at", "2026-01-01"},
      {"last_error", "E"},
      {"back_to_root_on_pop", true},
      {"members", Json::array({Json{{"user_id", 1}}, "stray", 5, Json{{"user_id", 2}}})},
  };
  // title and type are in both places and the query wins, giving A and direct. The remaining
  // values come from extra: source_ref 77 becomes the text "77", a null sync_status reads as
  // absent, and the boolean back_to_root_on_pop sets backToRoot without a query key.
  const PageSpec full = pageFor("/chat/5?title=A&type=direct&scrollTo=99", extra);
  const auto* args = full.argsAs<ChatOpenRequest>();
  EXPECT_EQ(args->title, "A");
  EXPECT_EQ(args->type, "direct");
  EXPECT_EQ(args->scrollTo, "99");
  EXPECT_EQ(args->sourceType, "telegram");
  EXPECT_EQ(args->sourceRef, "77");
  EXPECT_EQ(args->syncStatus, std::nullopt);
  EXPECT_EQ(args->lastSyncedAt, "2026-01-01");
  EXPECT_EQ(args->lastError, "E");
  EXPECT_TRUE(args->backToRoot);
  // Members that are not maps are skipped, the rest kept in order.
  ASSERT_TRUE(args->members.has_value());
  EXPECT_EQ(*args->members, (std::vector<Json>{Json{{"user_id", 1}}, Json{{"user_id", 2}}}));

  // The same extra without a query: title and type now fall back to Team and group. The page has a
  // variable of its own because its arguments are a bare pointer that is read after this
  // statement.
  const PageSpec fromExtraPage = pageFor("/chat/5", extra);
  const auto* fromExtra = fromExtraPage.argsAs<ChatOpenRequest>();
  EXPECT_EQ(fromExtra->title, "Team");
  EXPECT_EQ(fromExtra->type, "group");
  // A type that is not a text, members that are not a list, an extra that is not a map: all absent.
  const PageSpec oddPage = pageFor("/chat/5", Json{{"type", 3}, {"members", "x"}});
  const auto* odd = oddPage.argsAs<ChatOpenRequest>();
  EXPECT_EQ(odd->type, std::nullopt);
  EXPECT_EQ(odd->members, std::nullopt);
  EXPECT_EQ(pageFor("/chat/5", Json("not a map")).argsAs<ChatOpenRequest>()->title, "Чат");
}

TEST(RoutePages, OtherRoutesReadOnlyTheirValues) {
  EXPECT_TRUE(pageFor("/splash?source=account-switch").argsAs<SplashPageArgs>()->accountSwitch);
  EXPECT_FALSE(pageFor("/splash?target=x").argsAs<SplashPageArgs>()->accountSwitch);
  EXPECT_EQ(pageFor("/account-access?reason=device_revoked").argsAs<AccountAccessPageArgs>()->reason, "device_revoked");
  EXPECT_EQ(pageFor("/account-access").argsAs<AccountAccessPageArgs>()->reason, std::nullopt);
  EXPECT_TRUE(pageFor("/onboarding", Json{{"isAddingAccount", true}}).argsAs<OnboardingPageArgs>()->isAddingAccount);
  EXPECT_FALSE(pageFor("/onboarding", Json{{"isAddingAccount", "true"}}).argsAs<OnboardingPageArgs>()->isAddingAccount);
  EXPECT_EQ(pageFor("/bot/helper_bot").argsAs<BotProfilePageArgs>()->username, "helper_bot");
  EXPECT_EQ(pageFor("/oem-setup").argsAs<OemSetupPageArgs>()->source, "settings");
  EXPECT_EQ(pageFor("/oem-setup?source=wizard").argsAs<OemSetupPageArgs>()->source, "wizard");
  EXPECT_EQ(pageFor("/notes/local?search=milk").argsAs<NotesChatPageArgs>()->search, "milk");
  // The account id comes from the session given to the builder, not from the location, so a change
  // of account changes this page's arguments.
  EXPECT_EQ(pageFor("/my-qr").argsAs<MyQrPageArgs>()->accountId, "AB12CD");
  // This path redirects to /my-qr, and that route gives the screen myQrCode.
  EXPECT_EQ(pageFor("/my-qr-code").screen, ScreenKind::myQrCode);
  // withVideo is needed to get past the call guard, since no call lookup is passed; the page then
  // receives the whole extra, chatId included.
  EXPECT_EQ(pageFor("/call", Json{{"withVideo", true}, {"chatId", 3}}).argsAs<CallPageArgs>()->extra,
            (Json{{"withVideo", true}, {"chatId", 3}}));

  struct Scan {
    Json extra;
    std::optional<QString> expected;
  };
  // The code may be extra itself, when that is text, or its qr entry. Both are trimmed, and blank
  // text counts as absent. A number is accepted under qr, where 42 becomes "42", but the bare
  // number 5 is not.
  const std::vector<Scan> scans = {
      {Json("  tamrix://device-link?x=1 "), QString("tamrix://device-link?x=1")},
      {Json("   "), std::nullopt},
      {Json{{"qr", " code "}}, QString("code")},
      {Json{{"qr", ""}}, std::nullopt},
      {Json{{"qr", 42}}, QString("42")},
      {Json{{"other", "x"}}, std::nullopt},
      {Json(5), std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& s : scans) {
    // Signed out on purpose: the scan page is free of the sign-in rule, so it must open and read
    // its values without a session.
    EXPECT_EQ(pageFor("/device-link/scan", s.extra, kSignedOut).argsAs<DeviceLinkScanPageArgs>()->initialQr, s.expected)
        << s.extra.dump();
  }
}

TEST(AppRoutes, BuildSharedLocations) {
  EXPECT_EQ(AppRoutes::tab(2), "/?tab=2");
  // The space becomes + and & becomes %26, so the value cannot end early and start a new query
  // item.
  EXPECT_EQ(AppRoutes::settingsSection("my devices&x"), "/?tab=3&section=my+devices%26x");
  EXPECT_EQ(AppRoutes::accountAccessWithReason("device_link_required"), "/account-access?reason=device_link_required");
  EXPECT_EQ(AppRoutes::oemSetupFrom("settings"), "/oem-setup?source=settings");
  // Non-ASCII text is escaped byte by byte in UTF-8, so the one letter Ч gives the two escapes
  // %D0%A7, while ~ stays as it is.
  EXPECT_EQ(RouteLocation::encodeQueryComponent("a b/Ч~"), "a+b%2F%D0%A7~");
  EXPECT_EQ(RouteLocation::decodeQueryComponent("a+b%2F%D0%A7"), "a b/Ч");

  // What the builders write, the routes read back.
  EXPECT_EQ(pageFor(AppRoutes::settingsSection("my devices&x")).argsAs<MainScreenArgs>()->section, "my devices&x");
  // The key a appears twice. Its later value 2 wins but it stays one item at its first position,
  // so three pairs give two items and a is still first.
  const RouteLocation location = RouteLocation::parse("/?a=1&b=x+y&a=2");
  EXPECT_EQ(location.queryValue("a"), "2");
  EXPECT_EQ(location.queryValue("b"), "x y");
  ASSERT_EQ(location.queryItems().size(), 2u);
  EXPECT_EQ(location.queryItems()[0].first, "a");

  // A location's text reads back as the same location, also for a relative path whose first
  // segment holds a colon (it read as a scheme, one segment shorter each time).
  for (const char* text : {"h:o:h:o: \"/o \"/o", "chat/5", "/settings?x=1", "o:x/y?q=1"}) {
    const RouteLocation first = RouteLocation::parse(QString::fromUtf8(text));
    EXPECT_TRUE(first.path().startsWith('/')) << text;
    // Compares the text after one parse with the text after two, not with the input, which may be
    // normalised once: chat/5 gains its leading slash.
    EXPECT_EQ(RouteLocation::parse(first.toString()).toString(), first.toString()) << text;
  }
}

}  // namespace
}  // namespace tamrix
