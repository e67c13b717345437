// The pictures of preview cards against two loopback servers, ours and another: fetched once per
// URL, the token sent only to our own file URLs, decoded to cover the card's size, and none for a
// picture that cannot be had; never one on an address the link fetch may not reach, redirects
// included.
#include "features/conversation/links/link_preview_pictures.h"

#include "config/api_config.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/network_image_cache.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::waitUntil;

namespace {

QByteArray png(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(40, 140, 220));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class PreviewPictures : public ::testing::Test {
protected:
  void SetUp() override {
    ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    allow({QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2")});
    for (FakeService* s : {&own, &foreign}) {
      s->on("GET", "/api/v1/files/pic", [](const auto&) {
        return FakeResponse::text(png({400, 200}), 200, "image/png");
      });
      s->on("GET", "/missing", [](const auto&) { return FakeResponse::text("gone", 404, "text/plain"); });
    }
  }
  void TearDown() override {
    ApiConfig::configure(ServerHostSettings{});
  }
  // The addresses the link fetch may reach besides public ones.
  static void allow(QList<QHostAddress> addresses) {
    LinkPreviewFetchSettings settings;
    settings.addresses.allowed = std::move(addresses);
    LinkPreviewService::setFetchSettings(settings);
  }

  tamrix::testing::TempDir dir;
  FakeService own;
  FakeService foreign;
  NetworkImageCache network{dir.file("network_images"),
                            [this](const QUrl& u) { return u.port() == QUrl(own.baseUrl()).port(); }};
  LinkPreviewPictures pictures{{&network, [] { return std::optional<QString>(QStringLiteral("T0K")); }}};
};

TEST_F(PreviewPictures, FetchedOnceWithTheTokenOnlyForOurOwnFiles) {
  QSignalSpy ready(&pictures, &LinkPreviewPictures::pictureReady);
  const struct {
    const char* name;
    FakeService* server;
    bool token;
  } cases[] = {{"our own file", &own, true}, {"another site's picture", &foreign, false}};
  for (const auto& c : cases) {
    const QString url = c.server->baseUrl() + QStringLiteral("/api/v1/files/pic");
    pictures.request(url, QSize(200, 112));
    ASSERT_TRUE(waitUntil([&] { return pictures.picture(url).has_value(); })) << c.name;
    // Covering 200 × 112 with the picture's 2 : 1 kept.
    EXPECT_EQ(pictures.picture(url)->size(), QSize(224, 112)) << c.name;
    const auto requests = c.server->requestsTo("/api/v1/files/pic");
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests.front().header("Authorization"), c.token ? QByteArray("Bearer T0K") : QByteArray()) << c.name;
    // Asked again: no second fetch.
    pictures.request(url, QSize(200, 112));
    EXPECT_EQ(c.server->countOf("GET", "/api/v1/files/pic"), 1) << c.name;
  }
  EXPECT_EQ(ready.count(), 2);
}

TEST_F(PreviewPictures, APictureThatCannotBeHadIsNone) {
  QSignalSpy ready(&pictures, &LinkPreviewPictures::pictureReady);
  const QString url = foreign.baseUrl() + QStringLiteral("/missing");
  pictures.request(url, QSize(200, 112));
  ASSERT_TRUE(waitUntil([&] { return foreign.countOf("GET", "/missing") == 1; }));
  // The failed fetch settles without a picture or a signal; another request does not retry.
  const QString other = foreign.baseUrl() + QStringLiteral("/api/v1/files/pic");
  pictures.request(other, QSize(200, 112));
  ASSERT_TRUE(waitUntil([&] { return pictures.picture(other).has_value(); }));
  EXPECT_FALSE(pictures.picture(url));
  EXPECT_EQ(ready.count(), 1);
  pictures.request(url, QSize(200, 112));
  EXPECT_EQ(foreign.countOf("GET", "/missing"), 1);
}

TEST_F(PreviewPictures, APictureOnAnAddressTheLinkFetchMayNotReachIsNeverRequested) {
  // The page's server is reachable, this machine's own service is not (as loopback or the LAN
  // are for a real page).
  allow({QHostAddress("127.0.0.2")});
  foreign.on("GET", "/jump", [this](const auto&) {
    FakeResponse r = FakeResponse::text("", 302, "text/plain");
    r.withHeader("Location", (own.baseUrl() + "/api/v1/files/pic").toUtf8());
    return r;
  });
  const QString direct = own.baseUrl() + QStringLiteral("/x");
  const QString redirected = foreign.baseUrl() + QStringLiteral("/jump");
  const QString reachable = foreign.baseUrl() + QStringLiteral("/api/v1/files/pic");
  for (const QString& url : {direct, redirected, reachable}) pictures.request(url, QSize(200, 112));
  ASSERT_TRUE(waitUntil([&] { return pictures.picture(reachable).has_value(); }));
  // Joining a fetch of the same picture under the same rule waits for the one in flight.
  NetworkImageCache::HopCheck rule = [](QUrl u) { return LinkPreviewService::mayFetch(std::move(u)); };
  for (const QString& url : {direct, redirected})
    EXPECT_FALSE(tamrix::testing::runTask(network.fetch(url, url, {}, rule)).path) << url.toStdString();
  EXPECT_GE(foreign.countOf("GET", "/jump"), 1) << "the page's own server is asked";
  EXPECT_FALSE(pictures.picture(direct));
  EXPECT_FALSE(pictures.picture(redirected));
  EXPECT_TRUE(own.requests().empty()) << own.requests().front().path.toStdString();
}

}  // namespace
