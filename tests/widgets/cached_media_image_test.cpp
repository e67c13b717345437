// The cached image view against the loopback service (127.0.0.1 ours, 127.0.0.2 foreign): the
// media cache's file without network, the undecodable file that stays, the one authorisation
// retry, what counts as a new source, the token's reach and the load statistics.
#include "widgets/cached_media_image.h"

#include "config/api_config.h"
#include "design/glass_theme_host.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/media/image_load_stats.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using tamrix::CachedMediaImage;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using State = CachedMediaImage::State;

namespace {

QByteArray jpeg(QSize size, QColor color = QColor(40, 140, 220)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QPainter p(&image);
  p.setBrush(QColor(250, 200, 60));
  p.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
  // The painter has to let go of the image before it is saved below.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

// Runs the real media cache and network image cache over a temporary folder and two local servers.
// The media cache has the address of own as its base, so URLs there count as ours and may carry
// the token, while foreign stands for any other host. Each test gets its own folder, servers and
// statistics; only the ApiConfig settings are shared by the whole process, which is why TearDown
// sets them back.
class CachedImage : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    // The hosts are configured before any service is built. Then comes what the media cache is
    // made from: the store, and the preferences behind the active slot. The cache is initialized
    // to its end before a view can ask it for a file.
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    store = tamrix::platform::BoxStore::open(dir.file("hive"));
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(store && prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    cache = std::make_unique<tamrix::MediaCacheService>(dir.path(), store.get(), clock);
    cache->setActiveSlotSource(activeSlot.get());
    cache->setDefaultBaseUrl(own.baseUrl());
    runTask(cache->initialize([] { return std::optional<QString>("T0K"); }));
    ASSERT_TRUE(cache->isInitialized());
    // The network image cache asks the media cache which URLs are ours, through a plain pointer.
    // It must not be asked once TearDown has dropped the media cache.
    auto* media = cache.get();
    network = std::make_unique<tamrix::NetworkImageCache>(dir.file("cache/network_images"),
                                                          [media](const QUrl& u) { return media->isOwnUrl(u); });
  }
  void TearDown() override {
    cache.reset();
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }

  // Each view gets a fresh loader over the same caches, statistics and clock, so a later view of a
  // test finds what an earlier one downloaded, and the counts add up over all of them.
  tamrix::MediaImageLoader context() { return tamrix::MediaImageLoader({cache.get(), network.get(), &stats, &clock}); }
  std::unique_ptr<CachedMediaImage> view(CachedMediaImage::Params params) {
    auto v = std::make_unique<CachedMediaImage>(std::move(params), context());
    // The widget is larger than the 80 × 60 in the parameters, so a picture decoded for the
    // widget's size instead of the requested one would show in its width.
    v->resize(160, 120);
    return v;
  }
  static CachedMediaImage::Params paramsFor(const QString& url, std::optional<CachedMediaImage::Headers> headers = {}) {
    CachedMediaImage::Params p;
    p.url = url;
    p.width = 80;
    p.height = 60;
    p.headers = std::move(headers);
    p.borderRadius = 12;
    return p;
  }
  // Files the media cache downloaded for `path` on our server.
  QString seed(const QString& path, const QByteArray& body, const QByteArray& type = "image/jpeg") {
    // The route is registered without the query, while the download and the returned URL keep it:
    // "/m/p.jpg?a=1&b=2" is served by the route "/m/p.jpg".
    own.on("GET", path.section('?', 0, 0), [body, type](const auto&) { return FakeResponse::text(body, 200, type); });
    const QString url = own.baseUrl() + path;
    EXPECT_TRUE(runTask(cache->downloadAndCache(url)));
    // Forgets the request of the seeding itself, so that an empty request list later means that
    // the view asked for nothing.
    own.clearRequests();
    return url;
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::testing::FakeService own;
  tamrix::testing::FakeService foreign;
  std::unique_ptr<tamrix::platform::BoxStore> store;
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  std::unique_ptr<tamrix::MediaCacheService> cache;
  std::unique_ptr<tamrix::NetworkImageCache> network;
  std::vector<Json> reports;
  // The callback writes into reports, which is declared before it and so outlives it.
  tamrix::ImageLoadStats stats{[this](const QString&, const Json& extra) { reports.push_back(extra); }};
};

TEST_F(CachedImage, ACachedFileIsShownWithoutNetworkDecodedAtItsShownSize) {
  // The file and the 80 × 60 box are both 4:3, so 80 × 60 pixels would cover the box exactly. The
  // bounds below leave the decoder room up to a width of 100.
  const QString url = seed("/m/big.jpg", jpeg({1600, 1200}));
  auto v = view(paramsFor(url));
  // Known before the first frame: the synchronous lookup found it.
  ASSERT_TRUE(v->file().has_value());
  EXPECT_EQ(*v->file(), cache->getCachedFileSync(url)->absoluteFilePath());
  EXPECT_EQ(stats.hits(), 1);
  EXPECT_EQ(stats.network(), 0);
  ASSERT_TRUE(waitUntil([&] { return v->state() == State::picture; }));
  // Decoded to cover 80 × 60 at a pixel ratio of 1, not at 1600 × 1200.
  EXPECT_LE(v->picture().width(), 100);
  EXPECT_GE(v->picture().width(), 80);
  EXPECT_GE(v->picture().height(), 60);
  EXPECT_TRUE(own.requests().empty());
}

TEST_F(CachedImage, ACachedFileThatIsNoPictureStaysCachedAndShowsTheError) {
  // The length is given because the bytes begin with zeros, where a plain string would end: 4
  // bytes and 22 characters make 26. The literal is split because the f after \x18 is a hex digit
  // and would be read as part of the escape.
  const QString url = seed("/m/clip.jpg",
                           QByteArray("\x00\x00\x00\x18"
                                      "ftypmp42 not a picture",
                                      26),
                           "video/mp4");
  // Taken before the view exists, to check afterwards that the failed decode has not removed the
  // file.
  const QString path = cache->getCachedFileSync(url)->absoluteFilePath();
  auto v = view(paramsFor(url));
  ASSERT_TRUE(waitUntil([&] { return v->state() == State::failed; }));
  // The decode's answer came with the failure; a new load after it would begin through a call
  // queued to the loop, and show as loading at once.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(v->state(), State::failed);
  EXPECT_TRUE(QFileInfo::exists(path));
  ASSERT_TRUE(cache->getCachedFileSync(url).has_value());
  // The asynchronous lookup must find the file too, and without a download, as the empty request
  // list below shows.
  EXPECT_TRUE(runTask(cache->getCachedFile(url)).has_value());
  // Neither downloaded again by the media library nor by the view.
  EXPECT_TRUE(own.requests().empty());
}

// A 401 is answered with one more request only when the URL is an API path and the view was given
// an Authorization header, in whatever case its name is written. If either is absent, the first
// answer is final.
TEST_F(CachedImage, ARejectedTokenOnAnApiUrlIsAskedOnceMoreWithTheRetryParameter) {
  // The route captures this by reference, so each case chooses the answer to the retry without
  // registering the route again. A request without the retry parameter gets 401 in every case.
  int secondStatus = 401;
  own.on("GET", "/api/v1/files/*", [&](const tamrix::testing::RecordedRequest& r) {
    if (r.query.hasQueryItem("_tmx_retry") && secondStatus == 200)
      return FakeResponse::text(jpeg({64, 48}), 200, "image/jpeg");
    return FakeResponse::text("unauthorized", 401);
  });
  own.on("GET", "/m/*", [](const auto&) { return FakeResponse::text("no", 401); });
  const CachedMediaImage::Headers auth{{"Authorization", "Bearer T0K"}};
  const CachedMediaImage::Headers lower{{"authorization", "Bearer T0K"}};
  struct Case {
    const char* path;
    std::optional<CachedMediaImage::Headers> headers;
    int answerToRetry;
    int requests;
    State end;
  };
  // The first case is refused twice and must not ask a third time. The second shows that a
  // lower-case header name is enough. In the last two a retry is not expected at all: one has no
  // header, the other lies outside the API path.
  const Case cases[] = {
      {"/api/v1/files/a.jpg", auth, 401, 2, State::failed},
      {"/api/v1/files/b.jpg", lower, 200, 2, State::picture},
      {"/api/v1/files/c.jpg", std::nullopt, 200, 1, State::failed},
      {"/m/d.jpg", auth, 200, 1, State::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    secondStatus = c.answerToRetry;
    own.clearRequests();
    const QString url = own.baseUrl() + c.path;
    auto v = view(paramsFor(url, c.headers));
    // The count and the state are awaited together, so a failed state seen before the second
    // request does not end the wait too early.
    ASSERT_TRUE(waitUntil([&] { return int(own.requests().size()) == c.requests && v->state() == c.end; }));
    // A retry begins through a call queued to the loop, and shows as loading at once.
    ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
    ASSERT_EQ(int(own.requests().size()), c.requests);
    EXPECT_EQ(v->state(), c.end);
    EXPECT_FALSE(own.requests()[0].query.hasQueryItem("_tmx_retry"));
    if (c.requests == 2) {
      EXPECT_EQ(own.requests()[1].query.queryItemValue("_tmx_retry"), "1");
      EXPECT_EQ(v->retryCount(), 1);
    }
    if (c.end == State::failed) {
      EXPECT_TRUE(v->lastError().contains("401"));
    }
  }
}

// A source is told apart by its URL in canonical form and its headers without Authorization. A
// token that is renewed while a picture is shown must not load the picture again.
TEST_F(CachedImage, OnlyANewSourceOrAnotherHeaderStartsANewLookup) {
  const QString url = seed("/m/p.jpg?a=1&b=2", jpeg({64, 48}));
  auto v = view(paramsFor(url, CachedMediaImage::Headers{{"Authorization", "Bearer one"}, {"X-Mode", "tile"}}));
  ASSERT_TRUE(waitUntil([&] { return v->state() == State::picture; }));
  const int lookups = v->lookups();
  struct Case {
    QString url;
    CachedMediaImage::Headers headers;
    bool newLookup;
  };
  // In turn: another token; the query in another order with a header name in other case and with
  // spaces around it; a fragment. None of these is a new source. The last case changes the value
  // of X-Mode, which is one.
  const Case cases[] = {
      {url, {{"Authorization", "Bearer two"}, {"X-Mode", "tile"}}, false},
      {own.baseUrl() + "/m/p.jpg?b=2&a=1", {{"authorization", "Bearer three"}, {" x-mode ", "tile"}}, false},
      {url + "#frag", {{"Authorization", "Bearer three"}, {"X-Mode", "tile"}}, false},
      {url, {{"Authorization", "Bearer three"}, {"X-Mode", "grid"}}, true},
  };
  // Runs along with the cases, as each is compared with the parameters set just before it and not
  // with the first ones.
  int expected = lookups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    auto p = paramsFor(c.url, c.headers);
    v->setParams(p);
    if (c.newLookup) ++expected;
    EXPECT_EQ(v->lookups(), expected);
    // The caller's current headers are kept for the next download either way.
    EXPECT_EQ(v->params().headers, c.headers);
    // Holds after the new lookup as well: the URL is still the seeded one, so its file is found at
    // once.
    EXPECT_TRUE(v->file().has_value());
  }
  EXPECT_TRUE(own.requests().empty());
  // A really new source is looked up afresh and downloaded.
  own.on("GET", "/m/q.jpg", [](const auto&) { return FakeResponse::text(jpeg({32, 32}), 200, "image/jpeg"); });
  v->setParams(paramsFor(own.baseUrl() + "/m/q.jpg"));
  EXPECT_EQ(v->lookups(), expected + 1);
  // The file of the old source is dropped within setParams, before the download, so the old
  // picture's file is not taken for the new URL.
  EXPECT_FALSE(v->file().has_value());
  ASSERT_TRUE(waitUntil([&] { return v->state() == State::picture; }));
  EXPECT_EQ(own.countOf("GET", "/m/q.jpg"), 1);
  EXPECT_EQ(stats.network(), 1);
}

TEST_F(CachedImage, AHostInAnotherCaseIsNoNewSource) {
  // No network image cache: nothing leaves the machine for the named host.
  CachedMediaImage v(paramsFor("https://H.Example/m/p.jpg?b=2&a=1"),
                     tamrix::MediaImageLoader({cache.get(), nullptr, &stats, &clock}));
  // Without a network image cache the view can only fail. The count is taken after that, when the
  // first load is over, and an equal source must not start another one even from the failed state.
  ASSERT_TRUE(waitUntil([&] { return v.state() == State::failed; }));
  const int lookups = v.lookups();
  // Differs from the first URL in the case of the host and the order of the query, and both forms
  // must come out as the same source.
  v.setParams(paramsFor("https://h.example/m/p.jpg?a=1&b=2"));
  EXPECT_EQ(v.lookups(), lookups);
  v.setParams(paramsFor("https://h.example/m/other.jpg"));
  EXPECT_EQ(v.lookups(), lookups + 1);
}

TEST_F(CachedImage, TheTokenNeverReachesAForeignHostNotEvenThroughARedirect) {
  foreign.on("GET", "/far/*", [](const auto&) { return FakeResponse::text(jpeg({40, 30}), 200, "image/jpeg"); });
  own.on("GET", "/jump", [&](const auto&) {
    FakeResponse r = FakeResponse::text("", 302);
    r.withHeader("Location", (foreign.baseUrl() + "/far/b.jpg").toUtf8());
    return r;
  });
  own.on("GET", "/own/c.jpg", [](const auto&) { return FakeResponse::text(jpeg({40, 30}), 200, "image/jpeg"); });
  const CachedMediaImage::Headers headers{{"Authorization", "Bearer T0K"}, {"X-Trace", "1"}};
  // Three ways to a picture: straight from the foreign host, from our server through a redirect to
  // the foreign one, and from our server alone. The first two make the two foreign requests
  // counted below.
  for (const QString& url : {foreign.baseUrl() + "/far/a.jpg", own.baseUrl() + "/jump", own.baseUrl() + "/own/c.jpg"}) {
    auto v = view(paramsFor(url, headers));
    ASSERT_TRUE(waitUntil([&] { return v->state() == State::picture; })) << url.toStdString();
  }
  ASSERT_EQ(foreign.requests().size(), 2u);
  for (const auto& r : foreign.requests()) {
    EXPECT_FALSE(r.hasHeader("Authorization")) << r.path.toStdString();
    // The other header does arrive, so the token is taken out by itself and the headers are not
    // simply dropped for a foreign host.
    EXPECT_EQ(r.header("X-Trace"), "1");
  }
  // The counterpart: our own server does receive the token, so its absence above is not because it
  // was never sent.
  ASSERT_EQ(own.requestsTo("/own/c.jpg").size(), 1u);
  EXPECT_EQ(own.requestsTo("/own/c.jpg")[0].header("Authorization"), "Bearer T0K");
  // Kept under the canonical URL: a second view reads it from disk.
  auto again = view(paramsFor(own.baseUrl() + "/own/c.jpg", headers));
  ASSERT_TRUE(waitUntil([&] { return again->state() == State::picture; }));
  EXPECT_EQ(own.requestsTo("/own/c.jpg").size(), 1u);
}

// Unlike a file of the media cache, which stays even when it can't be decoded, a body fetched
// through the network image cache is not kept if it is no picture. The next view therefore asks
// the server again: served goes to 1, then 2, and stays at 2 for the third view.
TEST_F(CachedImage, ADownloadedBodyThatIsNoPictureIsAskedForAgainByTheNextView) {
  int served = 0;
  own.on("GET", "/m/flaky.jpg", [&](const auto&) {
    // First an error page with a 200 status, then the picture.
    return ++served == 1 ? FakeResponse::text("<html>busy</html>", 200, "text/html")
                         : FakeResponse::text(jpeg({48, 36}), 200, "image/jpeg");
  });
  const QString url = own.baseUrl() + "/m/flaky.jpg";
  auto first = view(paramsFor(url));
  ASSERT_TRUE(waitUntil([&] { return first->state() == State::failed; }));
  auto second = view(paramsFor(url));
  ASSERT_TRUE(waitUntil([&] { return second->state() == State::picture; }));
  EXPECT_EQ(served, 2);
  // The picture is kept now: a third view reads it from disk.
  auto third = view(paramsFor(url));
  ASSERT_TRUE(waitUntil([&] { return third->state() == State::picture; }));
  EXPECT_EQ(served, 2);
}

TEST_F(CachedImage, TheTwentiethLookupReportsTheStatistics) {
  // A counter of its own, apart from the fixture's, which records nothing in this test; both would
  // write into the same reports.
  tamrix::ImageLoadStats counted{[this](const QString&, const Json& extra) { reports.push_back(extra); }};
  // 15 hits and 5 network lookups whose durations add up to 101 ms.
  for (int i = 0; i < 19; ++i) counted.record(i < 15, i < 6 ? 6 : 5);
  EXPECT_TRUE(reports.empty());
  // The twentieth lookup is the fifth from the network. The durations are 6 × 6 + 13 × 5 + 0 =
  // 101, so the mean of 5.05 is reported as 5, and 15 hits of 20 give 75 percent.
  counted.record(false, 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            (Json{{"total", 20}, {"cache_hits", 15}, {"network", 5}, {"avg_resolve_ms", 5}, {"hit_rate_pct", 75}}));
  // Nineteen more stay silent and the fortieth reports. The total runs on to 40 and does not start
  // again after a report.
  for (int i = 0; i < 19; ++i) counted.record(true, 1);
  EXPECT_EQ(reports.size(), 1u);
  counted.record(true, 1);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["total"], 40);
}

TEST_F(CachedImage, ALookupTimesOnlyTheLookupOnTheClock) {
  cache->updateTokenProvider([] { return std::optional<QString>(); });
  own.on("GET", "/m/slow.jpg", [](const auto&) { return FakeResponse::text(jpeg({32, 32}), 200, "image/jpeg"); });
  auto v = view(paramsFor(own.baseUrl() + "/m/slow.jpg"));
  // The URL was never seeded, so the lookup misses and counts as one from the network. It is
  // awaited because the count need not be there yet when the view has just been made.
  ASSERT_TRUE(waitUntil([&] { return stats.total() == 1; }));
  EXPECT_EQ(stats.network(), 1);
  EXPECT_EQ(stats.sumMs(), 0);  // the test clock did not move during the lookup
  ASSERT_TRUE(waitUntil([&] { return v->state() == State::picture; }));
  EXPECT_EQ(stats.total(), 1);  // the download itself is not a lookup
}

TEST(CachedMediaImageRules, DecodeExtentsRetryNoncesAndErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each row holds the logical extent, the pixel ratio and the expected pixels. A missing, zero,
  // negative or non-finite extent gives none. The ratio is held between 1 and 3: 100 at 4 gives
  // 300 and not 400, and 100 at 0.5 gives 100. A ratio of zero or NaN counts as 1, and 33.4 × 1.5
  // = 50.1 becomes 50.
  const std::tuple<std::optional<double>, double, std::optional<int>> extents[] = {
      {std::nullopt, 2, std::nullopt},
      {0.0, 2, std::nullopt},
      {-4.0, 2, std::nullopt},
      {inf, 2, std::nullopt},
      {std::nan(""), 1, std::nullopt},
      {100.0, 4, 300},
      {100.0, 0.5, 100},
      {33.4, 1.5, 50},
      {100.0, 0, 100},
      {100.0, std::nan(""), 100},
  };
  for (const auto& [logical, ratio, expected] : extents)
    EXPECT_EQ(CachedMediaImage::decodeExtent(logical, ratio), expected) << logical.value_or(-1) << " @" << ratio;

  // The nonce goes to the end of the query. One already there is replaced and not repeated, so
  // _tmx_retry=7 gives way to _tmx_retry=1. What is not an http(s) URL comes back unchanged.
  const std::pair<QString, QString> nonces[] = {
      {"https://h.example/api/v1/files/a?x=1", "https://h.example/api/v1/files/a?x=1&_tmx_retry=1"},
      {"https://h.example/a?_tmx_retry=7&x=1", "https://h.example/a?x=1&_tmx_retry=1"},
      {"ftp://h.example/a", "ftp://h.example/a"},
      {"not a url", "not a url"},
  };
  for (const auto& [url, expected] : nonces) EXPECT_EQ(CachedMediaImage::appendRetryNonce(url, 1), expected);

  // Either the number 401 or the word in any case is enough. A 403 doesn't count, so being
  // forbidden is not taken for a rejected token.
  for (const char* text : {"HTTP 401", "Unauthorized", "server said UNAUTHORIZED"})
    EXPECT_TRUE(CachedMediaImage::looksLikeUnauthorizedError(text)) << text;
  for (const char* text : {"HTTP 403", "HTTP 404", ""})
    EXPECT_FALSE(CachedMediaImage::looksLikeUnauthorizedError(text));
}

TEST_F(CachedImage, ScreenshotsOfTheStatesInBothThemes) {
  const QString cached = seed("/m/shot.jpg", jpeg({480, 360}));
  const QString broken = seed("/m/shot-video.jpg", QByteArray("not a picture"), "video/mp4");
  // The answer is held back far longer than the test should take, which keeps the first view in
  // its loading state for the picture.
  own.on("GET", "/m/never", [](const auto&) { return FakeResponse::text("", 200).after(60'000); });
  for (bool dark : {false, true}) {
    tamrix::GlassThemeHost root(tamrix::GlassStyle::forDark(dark));
    root.resize(540, 200);
    auto* row = new QHBoxLayout(&root);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(20);
    std::vector<CachedMediaImage*> views;
    // The order matters: the checks below expect the loading view at 0, the picture at 1 and the
    // failed one at 2.
    for (const QString& url : {own.baseUrl() + "/m/never", cached, broken}) {
      auto params = paramsFor(url);
      params.width = params.height = 160;
      // The host owns the views and deletes them at the end of each round; the vector only points
      // to them.
      auto* v = new CachedMediaImage(params, context(), &root);
      v->setFixedSize(160, 160);
      row->addWidget(v);
      views.push_back(v);
    }
    // Only the two views that come to an end are awaited. The first must still be loading
    // afterwards, or the screenshot would not show all three states.
    ASSERT_TRUE(waitUntil([&] { return views[1]->state() == State::picture && views[2]->state() == State::failed; }));
    EXPECT_EQ(views[0]->state(), State::loading);
    root.setAutoFillBackground(true);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, dark ? QColor(18, 20, 28) : QColor(244, 246, 250));
    root.setPalette(palette);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, dark ? "cached_media_image_dark" : "cached_media_image_light")
                     .isEmpty());
  }
}

}  // namespace
