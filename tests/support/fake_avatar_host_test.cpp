// The dev service's stored avatars on our own host and on a foreign one: GET and HEAD carry the
// validators of the stored bytes, and the avatar cache sees a replaced picture at its next check.
#include "support/fake_avatar_host.h"

#include "services/media/avatar_cache_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace fake_avatar_host_test {

using tamrix::AvatarCacheService;
using tamrix::testing::FakeAvatarHost;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

struct Answer {
  int status = 0;
  QByteArray body, etag, lastModified;
  QDateTime modified;  // Last-Modified as an HTTP client reads it
};

// Sends one request and runs the event loop until it has finished, then copies everything out
// before the reply is given up for deletion. A timeout is reported with the URL but does not stop
// the test; the status then reads 0, as there is no HTTP answer.
Answer ask(QNetworkAccessManager& network, const QByteArray& method, const QString& url) {
  QNetworkReply* reply = network.sendCustomRequest(QNetworkRequest(QUrl(url)), method);
  Answer answer;
  EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); })) << url.toStdString();
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  answer.etag = reply->rawHeader("ETag");
  answer.lastModified = reply->rawHeader("Last-Modified");
  answer.modified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
  reply->deleteLater();
  return answer;
}

// Two services on different loopback addresses: `own` with the full set of dev routes, `foreign`
// with the avatar routes. Both tests run the same steps against each.
class StoredAvatars : public ::testing::Test {
protected:
  void SetUp() override {
    routes = tamrix::testing::installDevRoutes(own);
    ASSERT_TRUE(own.start());
    foreignAvatars = tamrix::testing::installForeignAvatarRoutes(foreign);
    ASSERT_TRUE(foreign.start(own.port(), QHostAddress("127.0.0.2")) || foreign.start(0, QHostAddress("127.0.0.2")));
  }
  tamrix::testing::FakeService own;
  tamrix::testing::FakeService foreign;
  tamrix::testing::DevRoutes routes;
  FakeAvatarHost* foreignAvatars = nullptr;
  QNetworkAccessManager network;
};

TEST_F(StoredAvatars, GetAndHeadCarryTheValidatorsOfTheStoredBytes) {
  ASSERT_TRUE(routes.avatars);
  struct Case {
    const char* label;
    tamrix::testing::FakeService* service;
    FakeAvatarHost* host;
  };
  const Case cases[] = {{"own host", &own, routes.avatars}, {"foreign host", &foreign, foreignAvatars}};
  for (const auto& c : cases) {
    const QString url = c.service->baseUrl() + "/avatars/7.png";
    // Nothing is stored yet, but this request still adds to the path's GET count checked at the
    // end.
    EXPECT_EQ(ask(network, "GET", url).status, 404) << c.label;
    c.host->put("/avatars/7.png", "first");
    const Answer get = ask(network, "GET", url);
    EXPECT_EQ(get.status, 200) << c.label;
    EXPECT_EQ(get.body, "first") << c.label;
    EXPECT_EQ(get.etag, FakeAvatarHost::etagOf("first")) << c.label;
    // The header carries whole seconds and the picture was stored a moment ago; a minute of slack
    // keeps a slow machine from failing the test.
    EXPECT_LE(std::abs(get.modified.secsTo(QDateTime::currentDateTimeUtc())), 60) << get.lastModified.toStdString();
    const Answer head = ask(network, "HEAD", url);
    EXPECT_EQ(head.status, 200) << c.label;
    EXPECT_TRUE(head.body.isEmpty()) << c.label;
    EXPECT_EQ(head.etag, get.etag) << c.label;
    // The same bytes again keep the ETag; other bytes change it at the next HEAD.
    c.host->put("/avatars/7.png", "first");
    EXPECT_EQ(ask(network, "HEAD", url).etag, get.etag) << c.label;
    c.host->put("/avatars/7.png", "second");
    EXPECT_EQ(ask(network, "HEAD", url).etag, FakeAvatarHost::etagOf("second")) << c.label;
    // Two GETs: the early 404 and the one that brought "first". Three HEADs: after the first
    // store, after the same bytes again and after "second".
    EXPECT_EQ(c.host->fetches("/avatars/7.png"), 2) << c.label;
    EXPECT_EQ(c.host->heads("/avatars/7.png"), 3) << c.label;
  }
}

TEST_F(StoredAvatars, TheAvatarCacheSeesAReplacedPictureAtItsNextCheck) {
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  AvatarCacheService cache(dir.path(), clock);
  QSignalSpy updated(&cache, &AvatarCacheService::avatarUpdated);
  for (auto [service, host] : {std::pair{&own, routes.avatars}, std::pair{&foreign, foreignAvatars}}) {
    // The spy serves both passes, so it is emptied for the wait below to count this pass's signal
    // only.
    updated.clear();
    const QString url = service->baseUrl() + "/avatars/me.png";
    host->put("/avatars/me.png", "old picture");
    ASSERT_TRUE(runTask(cache.getAvatar(url)));
    host->put("/avatars/me.png", "new picture");
    // The manual clock moves a whole check interval at once, which makes the cached copy due for a
    // check without any real waiting.
    clock.advance(AvatarCacheService::kCheckInterval);
    ASSERT_TRUE(runTask(cache.getAvatar(url, QString("42"))));
    // The new picture is announced by signal, so the test waits for that and does not rely on what
    // the second `getAvatar` returned.
    ASSERT_TRUE(waitUntil([&] { return updated.size() == 1; }));
    EXPECT_EQ(updated.first().at(0).value<tamrix::AvatarUpdateEvent>().image.bytes, "new picture");
    EXPECT_EQ(cache.getCachedSync(url)->bytes, "new picture");
    // One HEAD finds the changed ETag; the two GETs are the first download and the replacement.
    // Each host counts for itself, so the second pass starts from zero as well.
    EXPECT_EQ(host->heads("/avatars/me.png"), 1);
    EXPECT_EQ(host->fetches("/avatars/me.png"), 2);
  }
}

}  // namespace

}  // namespace fake_avatar_host_test
