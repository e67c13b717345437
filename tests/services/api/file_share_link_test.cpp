// A file's share link against the loopback service: made by whoever may download the file, served
// without authorisation for an hour of the service's clock, gone after.
#include "core/clock.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_file_server.h"
#include "support/fake_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// GET without any credentials: the status and the body.
std::pair<int, QByteArray> fetch(const QString& url) {
  // Each call gets a manager of its own, so no cookie or cached credential from an earlier request
  // can carry over. The reply is the manager's child and has to be read before the manager leaves
  // scope.
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
  // The reply only moves on while events are processed, so the wait has to come before the status
  // and body are read. Without an HTTP answer the attribute is invalid and the status reads 0.
  EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return {status, body};
}

TEST(FileShareLink, AnHourOfTheServiceClockAndOnlyForThoseWhoMayDownload) {
  FakeService service;
  FakeAuthServer auth;
  FakeFileServer files(auth);
  // Only this clock is advanced below; apiClock stands still, so the expiry seen here can only
  // follow the service's time.
  ManualClock serviceClock;
  files.setClock(&serviceClock);
  auth.install(service);
  files.install(service);
  ASSERT_TRUE(service.start());
  const QString owner = auth.addAccount(QByteArray(32, 'o'));
  const QString stranger = auth.addAccount(QByteArray(32, 's'));
  const QString id = files.addFile(owner, QByteArray("отчёт"), QStringLiteral("report.pdf"));
  ManualClock apiClock;
  ApiService ownerApi(ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(owner), &apiClock});
  ApiService strangerApi(ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(stranger), &apiClock});

  EXPECT_EQ(runTask(strangerApi.createFileShareLink(id)), std::nullopt);
  // An unknown id gives the same empty result as a file the caller may not download.
  EXPECT_EQ(runTask(ownerApi.createFileShareLink(QStringLiteral("file-404"))), std::nullopt);
  const std::optional<QString> link = runTask(ownerApi.createFileShareLink(id));
  ASSERT_TRUE(link);
  EXPECT_EQ(fetch(*link), std::make_pair(200, QByteArray("отчёт")));
  serviceClock.advance(59min);
  EXPECT_EQ(fetch(*link).first, 200);
  // 59 + 1 minutes lands exactly on the hour: the limit itself already counts as expired, and the
  // answer is 410 rather than 404.
  serviceClock.advance(1min);
  EXPECT_EQ(fetch(*link).first, 410);
}

}  // namespace
