// Chat videos downloaded from the dev service's stored uploads, as a chat member would: the body
// with its Content-Length gives percentages, one without a length only "Скачивание видео", a slow
// body (sent a chunk at a time when the test says so) reports each step, and a file that is gone
// or not the caller's fails with the download error.
#include "core/errors/app_exception.h"
#include "features/conversation/widgets/media/media_scene.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/playback/chat_video_playback_service.h"
#include "support/fake_auth_server.h"
#include "support/fake_file_server.h"

#include <gtest/gtest.h>

using tamrix::ChatVideoPlaybackService;
using tamrix::ChatVideoPlaybackStatus;
using tamrix::testing::FakeFileServer;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Sets up one stored video and three accounts: the owner who uploaded it, a member allowed to
// fetch it and a stranger who is not. Requests go through the real playback service to the fake
// servers, and the status texts are collected in order.
class MemberDownloads : public ::testing::Test {
protected:
  void SetUp() override {
    auth.install(scene.own);
    files.install(scene.own);
    owner = auth.addAccount(QByteArray(32, 'o'));
    member = auth.addAccount(QByteArray(32, 'm'));
    stranger = auth.addAccount(QByteArray(32, 's'));
    // Decides who may fetch a file: it looks at the account alone and ignores the file id. It
    // reads the member field when called, so that field must be set before a download.
    files.setCarriesFile([this](const QString& slot, const QString&) { return slot == member; });
    decrypted = std::make_unique<tamrix::DecryptedMediaCacheService>(scene.app, scene.clock);
    service = std::make_unique<ChatVideoPlaybackService>(scene.app, *scene.media, *decrypted, scene.clock);
    service->setSlot(QString("AB12CD"));
    id = files.addFile(owner, body, QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"));
  }
  // Builds a request as the given account, with a new access token for it, so a test picks the
  // caller's rights by the slot it passes.
  ChatVideoPlaybackService::Request request(const QString& slot) {
    ChatVideoPlaybackService::Request r;
    r.token = auth.issueAccessToken(slot);
    r.fileName = QString("clip.mp4");
    r.url = scene.own.baseUrl() + "/api/v1/files/" + id + "/download";
    r.onStatus = [this](const ChatVideoPlaybackStatus& s) { texts << s.text; };
    return r;
  }
  QString failureOf(ChatVideoPlaybackService::Request r) {
    try {
      runTask(service->resolvePlayableFile(std::move(r), {}));
    } catch (const tamrix::AppException& e) {
      return e.message();
    }
    // Reached when nothing was thrown. The text shows up in the failed comparison; an exception of
    // another type is not caught and fails the test by itself.
    return QStringLiteral("no failure");
  }

  tamrix::testing::MediaScene scene;
  tamrix::testing::FakeAuthServer auth;
  FakeFileServer files{auth};
  QString owner, member, stranger, id;
  std::unique_ptr<tamrix::DecryptedMediaCacheService> decrypted;
  std::unique_ptr<ChatVideoPlaybackService> service;
  // At 1000 bytes, ten bytes make one percent, which keeps the expected texts easy to work out.
  QByteArray body = QByteArray("0123456789").repeated(100);  // 1000 bytes
  QStringList texts;
};

TEST_F(MemberDownloads, AStoredUploadComesToAMemberWithItsLength) {
  const QString path = runTask(service->resolvePlayableFile(request(member), {}));
  EXPECT_EQ(scene.read(path), body);
  EXPECT_TRUE(texts.contains("Скачивание 100%")) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts.back(), "Готово");
}

TEST_F(MemberDownloads, WithoutALengthOnlyTheTextWithoutPercent) {
  files.scriptDownloads({FakeFileServer::noLength()});
  const QString path = runTask(service->resolvePlayableFile(request(member), {}));
  EXPECT_EQ(scene.read(path), body);
  // The texts around the download are taken out, so what remains must be the one without a
  // percentage; the check for an empty list keeps the loop from passing on nothing.
  texts.removeAll("Проверка кэша");
  texts.removeAll("Готово");
  ASSERT_FALSE(texts.isEmpty());
  for (const QString& t : texts) EXPECT_EQ(t, "Скачивание видео");
}

TEST_F(MemberDownloads, ASlowBodyReportsEachStep) {
  // Chunks of 378 bytes split the body into 378, 378 and 244. The totals are 378, 756 and 1000, so
  // the texts read 37%, 75% and 100%, cut rather than rounded.
  files.scriptDownloads({FakeFileServer::slowBody(378)});
  // The task is kept and not yet waited for, so the test can release chunks while the download is
  // under way.
  auto resolving = service->resolvePlayableFile(request(member), {});
  ASSERT_TRUE(waitUntil([&] { return texts.contains("Скачивание 37%"); }));
  EXPECT_FALSE(texts.contains("Скачивание 75%"));
  ASSERT_TRUE(files.releaseChunk());
  ASSERT_TRUE(waitUntil([&] { return texts.contains("Скачивание 75%"); }));
  ASSERT_TRUE(files.releaseChunk());
  // The first chunk went out unasked and two were released, so none is left and the call returns
  // false.
  EXPECT_FALSE(files.releaseChunk());
  const QString path = runTask(std::move(resolving));
  EXPECT_EQ(scene.read(path), body);
  EXPECT_EQ(files.chunksSent(), 3);
  EXPECT_EQ(texts.back(), "Готово");
}

TEST_F(MemberDownloads, AFileThatIsGoneOrNotTheCallersFails) {
  files.scriptDownloads({FakeFileServer::notFound()});
  EXPECT_EQ(failureOf(request(member)), "Не удалось загрузить видео");
  EXPECT_EQ(texts.back(), "Не удалось загрузить видео");
  // Both requests use the same URL. Without clearing the memory of missing files, the stranger's
  // request could fail from that memory and never reach the server, and the count below would not
  // be 2.
  tamrix::FileNotFoundCache::instance().clear();
  EXPECT_EQ(failureOf(request(stranger)), "Не удалось загрузить видео");
  EXPECT_EQ(files.downloadRequests(), 2);
}

}  // namespace
