// "Очистить кэш" over real caches in a temporary folder and an upload queue against the loopback
// file service: every cache it promises to empty is empty afterwards, and an upload still on its
// way keeps its file and finishes.
#include "features/main_screen/controllers/clear_cache_flow.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/network_image_cache.h"
#include "services/notifications/app_notification_service.h"
#include "services/storage/current_identity.h"
#include "services/uploads/api_upload_runner.h"
#include "services/uploads/upload_queue_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_file_server.h"
#include "support/fake_service.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace tamrix;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

// Creates the missing parent folders and returns the path, so a caller can write a file and keep
// its name in one step. A failed open is recorded with EXPECT because ASSERT cannot be used in a
// function that returns a value.
QString writeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// Lists a folder recursively, with paths relative to it: /thumbs/a/p.jpg gives "thumbs",
// "thumbs/a" and "thumbs/a/p.jpg". Hidden entries are included, so a left-over dot file fails the
// emptiness checks. A missing folder also gives an empty list, which is why the tests check
// separately that the folder exists.
QStringList entriesOf(const QString& folder) {
  QStringList out;
  QDir dir(folder);
  for (const QFileInfo& e : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    out << e.fileName();
    if (e.isDir()) {
      for (const QString& inner : entriesOf(e.absoluteFilePath())) out << e.fileName() + "/" + inner;
    }
  }
  return out;
}

TEST(ClearCacheFlow, TemporaryFilesGoAndTheFolderStays) {
  tamrix::testing::TempDir dir;
  const QString temp = dir.path() + QStringLiteral("/tmp");
  for (const char* name : {"/upload-1.bin", "/.hidden", "/thumbs/a/p.jpg"}) writeFile(temp + QString::fromLatin1(name));
  // Just the temporary folder is set here; the run must succeed with the other targets left at
  // their defaults.
  ClearCacheFlow::Targets targets;
  targets.tempDir = temp;
  auto run = tamrix::testing::startTask(ClearCacheFlow::run(targets));
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  ASSERT_TRUE(run->value);
  EXPECT_TRUE(run->value->ok);
  EXPECT_TRUE(QDir(temp).exists());
  EXPECT_TRUE(entriesOf(temp).isEmpty()) << entriesOf(temp).join(", ").toStdString();
  EXPECT_EQ(ClearCacheFlow::emptyFolder(dir.path() + QStringLiteral("/missing")), std::nullopt);
}

TEST(ClearCacheFlow, DecryptedVideoCopiesGoButTheOnePlayingNow) {
  tamrix::testing::TempDir dir;
  const QString copies = dir.path() + QStringLiteral("/video-playback-cache/AB12CD");
  const QString playing = writeFile(copies + QStringLiteral("/playing.mp4"), "plain video");
  // Different extensions and a hidden partial file: what spares a copy is being open, not its
  // kind.
  for (const char* name : {"/a.mp4", "/b.mov", "/c.pdf", "/.d.part"}) writeFile(copies + QString::fromLatin1(name));
  // A player reads this one now: the process holds it open.
  QFile player(playing);
  // The handle has to stay open across the first run. After close() the same targets remove this
  // file too.
  ASSERT_TRUE(player.open(QIODevice::ReadOnly));
  ClearCacheFlow::Targets targets;
  targets.videoPlaybackCopies = copies;
  const ClearCacheFlow::Outcome outcome = runTask(ClearCacheFlow::run(targets));
  EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
  EXPECT_EQ(entriesOf(copies), QStringList{"playing.mp4"});
  // On Linux an open handle reads on even after its file is deleted, so this check alone would not
  // show that the file was kept; the listing above does.
  EXPECT_EQ(player.readAll(), "plain video") << "the playing video reads on";
  player.close();
  // Once it is closed, the next clearing leaves no decrypted copy at all.
  EXPECT_TRUE(runTask(ClearCacheFlow::run(targets)).ok);
  EXPECT_TRUE(QDir(copies).exists());
  EXPECT_TRUE(entriesOf(copies).isEmpty()) << entriesOf(copies).join(", ").toStdString();
}

TEST(ClearCacheFlow, EveryPromisedCacheIsEmptiedAndAnUploadOnItsWayFinishes) {
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService http;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeFileServer files{auth};
  auth.install(http);
  files.install(http);
  http.on("GET", "/page",
          [](const auto&) { return tamrix::testing::FakeResponse::text("<title>Страница</title>", 200, "text/html"); });
  ASSERT_TRUE(http.start());
  const QString slot = auth.addAccount(crypto::randomBytes(32));
  ManualClock clock;
  ApiService api(ApiServiceOptions{http.baseUrl(), nullptr, auth.issueAccessToken(slot), &clock});

  // The decrypted media of the account, pictures of the image views, document thumbnails, a
  // remembered link preview.
  DecryptedMediaCacheService decrypted(dir.file("support"), clock);
  decrypted.setSlot(slot);
  runTask(decrypted.put(QStringLiteral("k1"), QByteArray("расшифрованное")));
  // QDir treats an empty path as the current directory, so the path is checked before its entries
  // are listed.
  ASSERT_FALSE(decrypted.cacheDir().isEmpty());
  ASSERT_FALSE(entriesOf(decrypted.cacheDir()).isEmpty());
  NetworkImageCache images(dir.file("cache/network_images"), [](const QUrl&) { return false; });
  // This picture and the thumbnail below are written straight to disk, without going through their
  // caches, so clearing has to go by what the folder holds.
  writeFile(images.directory() + QStringLiteral("/abc.img"));
  platform::HostChannel host;
  NativeDocumentThumbnailService thumbnails(host, dir.file("cache"));
  writeFile(thumbnails.cacheDir() + QStringLiteral("/def.png"));
  LinkPreviewFetchSettings settings;
  // The test page is served from this machine, so the loopback address is listed as allowed before
  // the preview is fetched.
  settings.addresses.allowed = {QHostAddress(QHostAddress::LocalHost)};
  LinkPreviewService::setFetchSettings(settings);
  const QString page = http.baseUrl() + QStringLiteral("/page");
  ASSERT_TRUE(runTask(LinkPreviewService::fetchPreview(page)));
  ASSERT_TRUE(LinkPreviewService::getCachedSync(page));

  // An upload queued from the temporary folder (the encrypted copy of a file), not yet sent.
  auto store = platform::BoxStore::open(dir.file("hive"));
  ASSERT_TRUE(store);
  ManualIdentity identity;
  identity.setActiveSlot(slot);
  UploadQueueService uploads(identity, clock);
  // The queue gets a raw pointer. The store is declared before the queue and is therefore
  // destroyed after it.
  uploads.setBoxStore(store.get());
  const QString temp = dir.file("tmp");
  // Four files around one upload: the queued payload, a left-over beside it in the same folder, a
  // file in a folder of another upload, and a loose file. Just the payload and the folder holding
  // it may remain, so sparing the whole folder would be too much.
  const QString copy = writeFile(temp + QStringLiteral("/tamrix_enc_file_1/payload.bin"), "шифртекст");
  writeFile(temp + QStringLiteral("/tamrix_enc_file_1/left-over.part"));
  writeFile(temp + QStringLiteral("/tamrix_enc_file_2/done.bin"));
  writeFile(temp + QStringLiteral("/clipboard.png"));
  // No runner is bound until the clearing is over, so the entry is still waiting while the
  // temporary folder is emptied.
  const PendingUpload queued = runTask(
      uploads.enqueue(7, Json::object(), copy, QStringLiteral("application/octet-stream"), QStringLiteral("cmsg-1")));

  ClearCacheFlow::Targets targets;
  targets.decryptedMedia = &decrypted;
  targets.networkImages = &images;
  targets.documentThumbnails = &thumbnails;
  targets.uploads = &uploads;
  targets.tempDir = temp;
  const ClearCacheFlow::Outcome outcome = runTask(ClearCacheFlow::run(targets));
  EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
  EXPECT_TRUE(entriesOf(decrypted.cacheDir()).isEmpty());
  EXPECT_EQ(runTask(decrypted.get(QStringLiteral("k1"))), std::nullopt) << "nor from memory";
  EXPECT_TRUE(entriesOf(images.directory()).isEmpty());
  EXPECT_TRUE(entriesOf(thumbnails.cacheDir()).isEmpty());
  // No target is set for link previews: they are reached through static calls, and the run clears
  // them all the same.
  EXPECT_FALSE(LinkPreviewService::getCachedSync(page));
  EXPECT_EQ(entriesOf(temp), (QStringList{"tamrix_enc_file_1", "tamrix_enc_file_1/payload.bin"}));

  // The upload goes on and reaches the server whole.
  uploads.bindRunner(createApiUploadRunner(api));
  // Waits for any final status, not just for success, so an upload that ends in failure is
  // reported by the next check at once instead of by a timeout.
  ASSERT_TRUE(waitUntil([&] {
    const auto entry = uploads.entry(queued.uuid);
    return entry && isFinalUploadStatus(entry->status);
  }));
  EXPECT_EQ(uploads.entry(queued.uuid)->status, PendingUploadStatus::uploaded);
  ASSERT_EQ(files.files().size(), 1u);
  // The bytes the server received match the payload written before the clearing, so the file was
  // neither removed nor cut short.
  EXPECT_EQ(files.files().begin()->second.bytes, QByteArray("шифртекст"));
}

TEST(ClearCacheFlow, ToastSaysClearedOnlyWhenEveryStepSucceeded) {
  ManualClock clock;
  AppNotificationService toasts(clock);
  // report() takes no service and finds it through this static pointer. The service is a local of
  // this test, so the pointer is reset at the end, or later code would reach a destroyed object.
  AppNotificationService::setInstance(&toasts);
  ClearCacheFlow::report({true, {}});
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Кэш очищен"));
  // Dismissed first, so that the toast examined next comes from the second report.
  toasts.dismissCurrent();
  ClearCacheFlow::report({false, QStringLiteral("disk busy")});
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Ошибка: disk busy"));
  EXPECT_EQ(toasts.current()->type, AppNotifyType::error);
  AppNotificationService::setInstance(nullptr);
}

}  // namespace
