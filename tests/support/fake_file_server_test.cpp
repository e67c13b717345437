// The dev service's file downloads with byte ranges: the token is checked first, one range is
// answered 206 with its Content-Range, other forms whole; the text preview reads its first lines
// through it.
#include "support/fake_file_server.h"

#include "services/media/text_file_preview.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace fake_file_server_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

struct Answer {
  int status = 0;
  QByteArray body;
  QByteArray contentRange;
};

struct RangedDownloads : ::testing::Test {
  FakeService service;
  FakeAuthServer auth;
  FakeFileServer files{auth};
  QNetworkAccessManager network;
  QString slot;
  QString token;
  QString id;
  // Twenty distinct bytes, so an offset shows in the answer: index 10 is "a", index 15 is "f" and
  // the last index is 19.
  const QByteArray bytes = "0123456789abcdefghij";

  // The token and the file belong to the same slot, so the download is allowed as the uploader's
  // own and no `setCarriesFile` is needed. `addFile` supplies the id that `url()` puts into the
  // path, so `url()` is of use only after this has run.
  void SetUp() override {
    auth.install(service);
    files.install(service);
    ASSERT_TRUE(service.start());
    slot = auth.addAccount(QByteArray(32, 'k'));
    token = auth.issueAccessToken(slot);
    id = files.addFile(slot, bytes, QStringLiteral("notes.txt"), QStringLiteral("text/plain"));
  }
  QString url() const { return service.baseUrl() + QStringLiteral("/api/v1/files/%1/download").arg(id); }

  // An empty `range` or `bearer` leaves its header out altogether, which is how the cases ask for
  // a plain or an unauthenticated download. The wait uses EXPECT_TRUE because gtest's ASSERT
  // macros need a function returning void. Status, body and header are copied out before the reply
  // is given to `deleteLater`.
  Answer get(const QByteArray& range, const QString& bearer) {
    QNetworkRequest request{QUrl(url())};
    if (!range.isEmpty()) request.setRawHeader("Range", range);
    if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply* reply = network.get(request);
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
             reply->rawHeader("Content-Range")};
    reply->deleteLater();
    return a;
  }
};

TEST_F(RangedDownloads, OneRangeIsAnsweredWithItsPart) {
  const struct {
    const char* range;
    int status;
    QByteArray body;
    QByteArray contentRange;
  } cases[] = {
      {"bytes=0-4", 206, "01234", "bytes 0-4/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=10-4095", 206, "abcdefghij", "bytes 10-19/20"},
      {"bytes=20-30", 416, "", "bytes */20"},
      {"", 200, "0123456789abcdefghij", ""},
      {"bytes=-5", 200, "0123456789abcdefghij", ""},
      {"bytes=0-1,4-5", 200, "0123456789abcdefghij", ""},
      {"items=0-4", 200, "0123456789abcdefghij", ""},
  };
  for (const auto& c : cases) {
    const Answer a = get(c.range, token);
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
    EXPECT_EQ(a.contentRange, c.contentRange) << c.range;
  }
  // The token comes before the range.
  EXPECT_EQ(get("bytes=0-4", {}).status, 401);
  EXPECT_EQ(get("bytes=0-4", QStringLiteral("wrong")).status, 401);
}

// The limit of 8 shows twice: the preview returns the eight characters "01234567", and the last
// recorded request to the path carries "bytes=0-7", whose end is inclusive. Checking the header
// proves that the file was not fetched whole and cut afterwards.
TEST_F(RangedDownloads, TheTextPreviewReadsItsFirstBytes) {
  TextFilePreview::Services services;
  services.isOwnUrl = [](const QUrl&) { return true; };
  const TextFilePreview::Headers headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
  const auto text = runTask(TextFilePreview::loadText(url(), headers, 6, 8, services));
  EXPECT_EQ(text, QStringLiteral("01234567"));
  EXPECT_EQ(service.requestsTo(QStringLiteral("/api/v1/files/%1/download").arg(id)).back().header("Range"),
            QByteArray("bytes=0-7"));
}

}  // namespace

}  // namespace fake_file_server_test
