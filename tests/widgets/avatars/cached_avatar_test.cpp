// The cached avatar view against the loopback service and the avatar cache: first-frame hits,
// retries on the test clock, update events, undecodable pictures, bots, and screenshots.
#include "widgets/avatars/cached_avatar.h"

#include "design/glass_theme_host.h"
#include "services/bots/bot_registry.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QGridLayout>
#include <QImage>

#include <gtest/gtest.h>

namespace cached_avatar_test {

using namespace std::chrono_literals;
using tamrix::CachedAvatar;
using tamrix::CachedAvatarParams;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// The same colour and size give the same bytes, which lets a test compare a view's bytes with a
// fresh call.
QByteArray png(QColor color, QSize size = {96, 96}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class CachedAvatarView : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(own.start());
    // Two kinds of failure are served: junk.png loads with status 200 but can't be decoded, while
    // missing.png already fails to load. The view treats them differently.
    own.on("GET", "/a/red.png", [](const auto&) { return FakeResponse::text(png(Qt::red), 200, "image/png"); });
    own.on("GET", "/a/blue.png", [](const auto&) { return FakeResponse::text(png(Qt::blue), 200, "image/png"); });
    own.on("GET", "/a/junk.png", [](const auto&) { return FakeResponse::text("not a picture", 200, "image/png"); });
    own.on("GET", "/a/missing.png", [](const auto&) { return FakeResponse::text("", 404); });
  }
  CachedAvatarParams params(const QString& path, double size = 48) {
    CachedAvatarParams p;
    // An empty path leaves the address unset, so the view has nothing to load and shows its
    // fallback.
    if (!path.isEmpty()) p.avatarUrl = own.baseUrl() + path;
    p.name = QString("Anna");
    p.size = size;
    return p;
  }
  std::unique_ptr<CachedAvatar> view(CachedAvatarParams p) {
    // The view gets the test's clock, so its retries wait for clock.advance() and not for real
    // time.
    return std::make_unique<CachedAvatar>(std::move(p), cache, nullptr, &clock);
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::testing::FakeService own;
  tamrix::AvatarCacheService cache{dir.path(), clock};
};

TEST_F(CachedAvatarView, AMemoryHitIsThereAtOnceWithoutARequest) {
  ASSERT_TRUE(runTask(cache.getAvatar(own.baseUrl() + "/a/red.png")));
  // Forgets the request that filled the cache. Any request counted from here on was made by a
  // view.
  own.clearRequests();
  auto v = view(params("/a/red.png"));
  // The bytes are there when the constructor returns, but decoding them is a separate step. That
  // is why the picture itself is still waited for below.
  EXPECT_FALSE(v->isLoading());
  ASSERT_TRUE(v->image());
  ASSERT_TRUE(waitUntil([&] { return v->showsPicture(); }));
  EXPECT_TRUE(own.requests().empty());
  // A second view of the same size finds the decoded picture in the image cache: no wait at all.
  auto again = view(params("/a/red.png"));
  EXPECT_TRUE(again->showsPicture());
}

TEST_F(CachedAvatarView, AFailedLoadIsTriedAfter2And4SecondsThenStays) {
  auto v = view(params("/a/missing.png"));
  EXPECT_TRUE(v->isLoading());
  ASSERT_TRUE(waitUntil([&] { return !v->isLoading() && v->isFailed(); }));
  EXPECT_EQ(v->colors().letter, "A");
  for (auto delay : {2000ms, 4000ms}) {
    // The first load is request 1. The first turn goes from 1 to 2 and the second from 2 to 3.
    const int before = own.countOf("GET", "/a/missing.png");
    // Nothing is asked before the delay is over.
    clock.advance(delay - 1ms);
    EXPECT_EQ(own.countOf("GET", "/a/missing.png"), before);
    // The last millisecond completes the delay: 1999 + 1, then 3999 + 1.
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 1ms));
    // Waiting for the request alone is not enough. The next delay begins only after this load has
    // failed as well.
    ASSERT_TRUE(waitUntil(
        [&] { return own.countOf("GET", "/a/missing.png") == before + 1 && !v->isLoading() && v->isFailed(); }));
  }
  // Only repeated loads count, so three requests make two retries.
  EXPECT_EQ(v->retryCount(), 2);
  // A retry starts its load inside the clock's move; an hour on, none has started.
  clock.advance(1h);
  EXPECT_FALSE(v->isLoading());
  EXPECT_TRUE(v->isFailed());
  EXPECT_EQ(own.countOf("GET", "/a/missing.png"), 3);
  // A reset of the cache starts over.
  cache.updateBaseUrl(own.baseUrl());
  EXPECT_EQ(v->retryCount(), 0);
  ASSERT_TRUE(waitUntil([&] { return own.countOf("GET", "/a/missing.png") == 4; }));
}

TEST_F(CachedAvatarView, UpdatesForTheUserReplaceThePictureAndStaleLoadsDoNot) {
  auto p = params("/a/red.png");
  // Ties the view to a user, which lets it take updates that arrive under another address.
  p.userId = QString("42");
  auto v = view(p);
  ASSERT_TRUE(waitUntil([&] { return v->showsPicture(); }));
  const auto before = v->image();
  // The address differs from the one the view shows, so the match can only come from the user id.
  Q_EMIT cache.avatarUpdated({own.baseUrl() + "/elsewhere.png", QString("42"), {png(Qt::green), "u#1"}});
  ASSERT_TRUE(waitUntil([&] { return v->image() && v->image()->identity == "u#1"; }));
  // An update for user 7 must leave the view of user 42 alone; the identity tells the two pictures
  // apart.
  Q_EMIT cache.avatarUpdated({own.baseUrl() + "/other.png", QString("7"), {png(Qt::yellow), "u#2"}});
  EXPECT_EQ(v->image()->identity, "u#1");

  // A slow load of the old source ends after the view took a new one: the new one stays.
  own.on("GET", "/a/slow.png",
         [](const auto&) { return FakeResponse::text(png(Qt::black), 200, "image/png").after(200); });
  // The view starts the slow load and is given a new address before the answer, due 200 ms later,
  // can arrive.
  auto slow = view(params("/a/slow.png"));
  slow->setParams(params("/a/blue.png"));
  // Waits until the old load has really ended. Without this the check could pass before the late
  // answer had a chance to replace the picture.
  ASSERT_TRUE(waitUntil([&] {
    return own.countOf("GET", "/a/slow.png") == 1 && !cache.isLoading(cache.cacheKey(own.baseUrl() + "/a/slow.png"));
  }));
  ASSERT_TRUE(waitUntil([&] { return slow->showsPicture(); }));
  EXPECT_EQ(slow->image()->bytes, png(Qt::blue));
}

TEST_F(CachedAvatarView, AnUndecodablePictureShowsTheLetter) {
  auto v = view(params("/a/junk.png"));
  // The load itself succeeds, so image() holds bytes although they are no picture. This is also
  // why isFailed() stays false below.
  ASSERT_TRUE(waitUntil([&] { return !v->isLoading() && v->image(); }));
  // The same bytes decoded by a second view: still no picture once the decode is done.
  auto second = view(params("/a/junk.png"));
  EXPECT_FALSE(second->isLoading());
  // showsPicture() is false before a decode as well as after a failed one. The counter shows that
  // the decode is over, so the false below is final.
  ASSERT_TRUE(waitUntil([&] { return v->decodesEnded() >= 1 && second->decodesEnded() >= 1; }));
  EXPECT_FALSE(v->showsPicture());
  EXPECT_FALSE(v->isFailed());
  EXPECT_FALSE(second->showsPicture());
  EXPECT_FALSE(v->showsBadge());
}

TEST_F(CachedAvatarView, BotsGetABadgeWithAPictureAndTheBotAvatarWithout) {
  struct Case {
    const char* label;
    QString path;
    bool isBot;
    std::optional<QString> kind;
    bool badge;
    QColor badgeFrom;
  };
  // The badge needs a picture to sit on: the bot without one gets no badge. An unknown kind such
  // as "x" shares the colour of "ai", while a missing kind has its own.
  const Case cases[] = {
      {"ai with picture", "/a/red.png", true, QString("ai"), true, QColor(0x00D9FF)},
      {"other kind with picture", "/a/red.png", true, QString("x"), true, QColor(0x00D9FF)},
      {"generic with picture", "/a/red.png", true, std::nullopt, true, QColor(0x7AA2D8)},
      {"bot without picture", "", true, QString("monitor"), false, QColor(0x34D399)},
  };
  for (const auto& c : cases) {
    auto p = params(c.path);
    p.isBot = c.isBot;
    p.botKind = c.kind;
    auto v = view(p);
    // The case without an address never shows a picture, so it only waits for loading to be over.
    ASSERT_TRUE(waitUntil([&] { return !v->isLoading() && (c.path.isEmpty() || v->showsPicture()); })) << c.label;
    EXPECT_EQ(v->showsBadge(), c.badge) << c.label;
    const auto bot = v->botInfo();
    EXPECT_TRUE(bot.isBot) << c.label;
    // The look is found from the kind alone, so it can be checked even where no badge is shown.
    EXPECT_EQ(CachedAvatar::botLook(bot.kind).badgeFrom, c.badgeFrom) << c.label;
  }
  // The kind "x" has the badge colour of "ai" but not its icon.
  EXPECT_EQ(CachedAvatar::botLook("x").icon, tamrix::GlassIcon::robot);
  EXPECT_EQ(CachedAvatar::botLook("ai").icon, tamrix::GlassIcon::sparkles);
  EXPECT_EQ(CachedAvatar::botLook("monitor").icon, tamrix::GlassIcon::heartMonitor);
  // The registry's bots count too.
  tamrix::BotInfo registered;
  registered.isBot = true;
  registered.botKind = QString("ai");
  // The registry is one shared instance, so this entry outlives the test. The id 9001 is used
  // nowhere else in these cases.
  tamrix::BotRegistry::instance().remember(registered, QString("9001"), std::nullopt);
  auto p = params("");
  // isBot is left unset in the parameters, so the answer can only come from the registry.
  p.userId = QString("9001");
  EXPECT_TRUE(view(p)->botInfo().isBot);
}

TEST_F(CachedAvatarView, ScreenshotsOfTheStatesInBothThemes) {
  // Loaded ahead so that the views with a picture find its bytes in the cache in both themes.
  ASSERT_TRUE(runTask(cache.getAvatar(own.baseUrl() + "/a/red.png")));
  own.on("GET", "/a/never.png", [](const auto&) { return FakeResponse::text("", 200).after(60'000); });
  for (bool dark : {false, true}) {
    tamrix::GlassThemeHost root(tamrix::GlassStyle::forDark(dark));
    root.resize(620, 240);
    auto* grid = new QGridLayout(&root);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setSpacing(24);
    std::vector<CachedAvatarParams> shown;
    // Latin, Cyrillic, digits, a single small letter and an empty name: the different inputs for
    // the letter fallback.
    for (const char* name : {"Anna", "Борис", "42", "Ёжик", "x", ""}) {
      auto p = params("", 64);
      p.name = QString(name);
      shown.push_back(p);
    }
    auto ai = params("/a/red.png", 64);
    ai.isBot = true;
    ai.botKind = QString("ai");
    shown.push_back(ai);
    auto monitor = params("", 64);
    monitor.isBot = true;
    monitor.botKind = QString("monitor");
    shown.push_back(monitor);
    auto generic = params("", 64);
    generic.isBot = true;
    shown.push_back(generic);
    auto online = params("/a/red.png", 64);
    online.showOnlineIndicator = true;
    online.isOnline = true;
    online.borderWidth = 2;
    online.borderColor = QColor(0x00D9FF);
    shown.push_back(online);
    auto glow = params("", 64);
    glow.showGlow = true;
    glow.showOnlineIndicator = true;
    shown.push_back(glow);
    // Its answer is a minute away, so this view is captured while loading.
    shown.push_back(params("/a/never.png", 64));
    std::vector<CachedAvatar*> views;
    for (size_t i = 0; i < shown.size(); ++i) {
      auto* v = new CachedAvatar(shown[i], cache, &root, &clock);
      // Twelve views fill two rows of six: index 9 goes to row 1, column 3.
      grid->addWidget(v, static_cast<int>(i / 6), static_cast<int>(i % 6));
      views.push_back(v);
    }
    // Index 6 is the "ai" bot after the six names, and index 9 the online one; these two show a
    // picture. Adding a view earlier in the list shifts both numbers.
    ASSERT_TRUE(waitUntil([&] { return views[6]->showsPicture() && views[9]->showsPicture(); }));
    // Makes the window paint its palette colour behind the avatars, so each theme is captured on a
    // fitting background.
    root.setAutoFillBackground(true);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, dark ? QColor(18, 20, 28) : QColor(244, 246, 250));
    root.setPalette(palette);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, dark ? "cached_avatar_dark" : "cached_avatar_light").isEmpty());
  }
}

}  // namespace

}  // namespace cached_avatar_test
