// Encrypted pictures against the loopback service with real AES-256-GCM ciphertext whose file key
// is wrapped for this device: the plain GET and its log lines, the decrypted-media cache that spares
// the second visit its download, the failures as their texts (a 404, a payload without nonce, a
// tampered tag), the load that goes on with only `encrypted_keys_meta`, the detached key repair,
// and the token that reaches our own server but never a host a message names (127.0.0.2).
#include "features/conversation/media/encrypted_image_loader.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "services/account/active_slot.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/media/media_cache_service.h"
#include "support/fake_file_server.h"
#include "support/pending_task.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using tamrix::AppException;
using tamrix::ContactPublicKey;
using tamrix::DecryptedMediaCacheService;
using tamrix::EncryptedImageLoader;
using tamrix::Json;
using tamrix::Message;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

QByteArray jpeg(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(0x20, 0x80, 0xE0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes;
}

class EncryptedImages : public tamrix::testing::MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    installOwnKeys(0);
    plain = jpeg(300, 100);
    ContactPublicKey key;
    key.userId = me.userId;
    key.deviceId = deviceId();
    key.publicKey = tamrix::testing::publicKeyOf(0);
    sealed = runTask(encryption->encryptFile(plain, {key}));
    decrypted = std::make_unique<DecryptedMediaCacheService>(dir.file("support"), clock);
    decrypted->setSlot(QString("AB12CD"));
    observer = tamrix::LeveledLogger::setObserver(
        [this](tamrix::LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("MediaDecrypt")) decryptLines.push_back({level, line});
        });
  }
  void TearDown() override {
    tamrix::LeveledLogger::setObserver(observer);
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
    MessageEncryptionFixture::TearDown();
  }

  Json fileInfo() const {
    return Json{{"id", "5"},
                {"name", "photo.jpg"},
                {"mime", "image/jpeg"},
                {"nonce", sealed.nonce.toStdString()},
                {"mac", sealed.mac.toStdString()},
                {"encrypted_keys", sealed.encryptedKeys}};
  }
  EncryptedImageLoader::Ports ports() {
    EncryptedImageLoader::Ports p;
    p.decrypted = decrypted.get();
    p.network = &network;
    p.token = [] { return std::optional<QString>("T0K"); };
    p.unwrapKey = [this](Json keys, Json meta) {
      unwrapped.push_back({keys, meta});
      return messages->unwrapFileKeyFromMetadata(identity, std::move(keys), std::move(meta));
    };
    p.repairKeys = [this](QByteArray fileKey, Json message) -> QCoro::Task<void> {
      repairs.push_back({fileKey, message});
      co_return;
    };
    return p;
  }
  static Message message() {
    Message m;
    m.id = 41;
    m.chatId = 9;
    m.uuid = QString("u-41");
    return m;
  }
  QByteArray load(const QString& url, const Json& info) {
    return runTask(EncryptedImageLoader::load(ports(), message(), url, info), 20s);
  }
  QString failure(const QString& url, const Json& info) {
    try {
      load(url, info);
    } catch (const AppException& error) {
      return error.message();
    }
    return "no failure";
  }
  int decryptLinesStarting(const QString& prefix) const {
    return int(std::count_if(decryptLines.begin(), decryptLines.end(),
                             [&](const auto& l) { return l.second.contains(prefix); }));
  }
  void serveOwn(const QString& path, int status = 200) {
    const QByteArray body = sealed.encryptedBytes;
    service.on("GET", path, [body, status](const RecordedRequest&) {
      return status == 200 ? FakeResponse::text(body, 200, "application/octet-stream") : FakeResponse::text("", status);
    });
  }

  FakeService foreign;
  QNetworkAccessManager network;
  tamrix::EncryptFileResult sealed;
  QByteArray plain;
  std::unique_ptr<DecryptedMediaCacheService> decrypted;
  tamrix::LeveledLogger::Observer observer;
  std::vector<std::pair<tamrix::LeveledLogger::Level, QString>> decryptLines;
  std::vector<std::pair<Json, Json>> unwrapped;
  std::vector<std::pair<QByteArray, Json>> repairs;
};

TEST_F(EncryptedImages, DecryptsOnceAndServesTheSecondVisitFromTheDecryptedCache) {
  serveOwn("/api/v1/files/5/download");
  const QString url = service.baseUrl() + "/api/v1/files/5/download";
  EXPECT_EQ(load(url, fileInfo()), plain);
  ASSERT_EQ(service.requestsTo("/api/v1/files/5/download").size(), 1u);
  EXPECT_EQ(service.requestsTo("/api/v1/files/5/download")[0].header("Authorization"), "Bearer T0K");
  EXPECT_EQ(decryptLinesStarting("MEDIA_DECRYPT_LOAD fileId=5 hasNonce=true hasMac=true hasEncKeys=true keysCount=1"),
            1);
  EXPECT_EQ(decryptLinesStarting(
                QString("MEDIA_DECRYPT_DOWNLOAD fileId=5 status=200 size=%1").arg(sealed.encryptedBytes.size())),
            1);
  // The repair got the file key that opened the picture and the message's identity, unawaited.
  ASSERT_TRUE(waitUntil([&] { return repairs.size() == 1; }));
  EXPECT_EQ(repairs[0].first.size(), 32);
  EXPECT_EQ(repairs[0].second["chat_id"], 9);
  EXPECT_EQ(repairs[0].second["id"], "u-41");
  EXPECT_EQ(repairs[0].second["file"]["id"], "5");

  // The same payload again: no download, no download line, the same bytes.
  EXPECT_EQ(load(url, fileInfo()), plain);
  EXPECT_EQ(service.requestsTo("/api/v1/files/5/download").size(), 1u);
  EXPECT_EQ(decryptLinesStarting("MEDIA_DECRYPT_DOWNLOAD"), 1);
  EXPECT_EQ(decryptLinesStarting("MEDIA_DECRYPT_LOAD"), 2);
}

TEST_F(EncryptedImages, FailuresGiveTheirTextAndAnErrorLine) {
  serveOwn("/api/v1/files/6/download", 404);
  serveOwn("/api/v1/files/5/download");
  const QString gone = service.baseUrl() + "/api/v1/files/6/download";
  const QString url = service.baseUrl() + "/api/v1/files/5/download";
  Json noNonce = fileInfo();
  noNonce.erase("nonce");
  Json noKeys = fileInfo();
  noKeys.erase("encrypted_keys");
  Json keysAsBadText = fileInfo();
  keysAsBadText["encrypted_keys"] = "{not json";
  Json tampered = fileInfo();
  QByteArray tag = QByteArray::fromBase64(sealed.mac.toLatin1());
  tag[0] = char(tag[0] ^ 0x01);
  tampered["mac"] = tag.toBase64().toStdString();
  const struct {
    const char* name;
    QString url;
    Json info;
    QString text;
    int downloads;  // download lines: none when the payload cannot be opened anyway
  } cases[] = {
      {"404", gone, fileInfo(), "Ошибка загрузки файла: HTTP 404", 1},
      {"no nonce", url, noNonce, "Недостаточно данных для расшифровки изображения", 0},
      {"no keys", url, noKeys, "Недостаточно данных для расшифровки изображения", 0},
      {"keys text that is no JSON", url, keysAsBadText, "Недостаточно данных для расшифровки изображения", 0},
      {"tampered tag", url, tampered, "Не удалось расшифровать файл: AES-GCM tag mismatch", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decryptLines.clear();
    EXPECT_EQ(failure(c.url, c.info), c.text);
    ASSERT_EQ(decryptLinesStarting("MEDIA_DECRYPT_ERROR"), 1);
    const auto error = std::find_if(decryptLines.begin(), decryptLines.end(),
                                    [](const auto& l) { return l.second.contains("MEDIA_DECRYPT_ERROR"); });
    EXPECT_EQ(error->first, tamrix::LeveledLogger::Level::severe);
    EXPECT_TRUE(error->second.contains("MEDIA_DECRYPT_ERROR fileId=5 error=" + c.text)) << error->second.toStdString();
    EXPECT_EQ(decryptLinesStarting("MEDIA_DECRYPT_DOWNLOAD fileId=5"), c.downloads);
  }
  EXPECT_TRUE(repairs.empty());
}

TEST_F(EncryptedImages, OnlyTheKeysMetaStillLoadsAndTheDecryptionServiceDecides) {
  serveOwn("/api/v1/files/5/download");
  Json info = fileInfo();
  info.erase("encrypted_keys");
  info["encrypted_keys_meta"] = sealed.encryptedKeysMeta;
  const QString url = service.baseUrl() + "/api/v1/files/5/download";
  ASSERT_FALSE(sealed.encryptedKeysMeta.empty());
  // The meta names this device but wraps no key: the decryption service, not the payload check, says no.
  EXPECT_EQ(failure(url, info), "Encrypted key for текущего устройства не найден");
  ASSERT_EQ(unwrapped.size(), 1u);
  EXPECT_TRUE(unwrapped[0].first.is_null());
  EXPECT_EQ(service.requestsTo("/api/v1/files/5/download").size(), 1u);
}

TEST_F(EncryptedImages, TheTokenGoesToOurOwnServerButNeverToAHostAMessageNames) {
  const QByteArray body = sealed.encryptedBytes;
  foreign.on("GET", "/api/v1/files/5/download",
             [body](const RecordedRequest&) { return FakeResponse::text(body, 200, "application/octet-stream"); });
  EXPECT_EQ(load(foreign.baseUrl() + "/api/v1/files/5/download", fileInfo()), plain);
  ASSERT_EQ(foreign.requests().size(), 1u);
  EXPECT_FALSE(foreign.requests()[0].hasHeader("Authorization"));
}

// The dev service's stored upload served back slowly (its length given, a chunk at a time) and
// without a length: the load waits for the whole body in either case and then opens it.
TEST_F(EncryptedImages, AStoredUploadServedSlowlyOrWithoutALengthStillOpens) {
  tamrix::testing::FakeFileServer files(server);
  files.install(service);
  const QString id = files.addFile(me.slot, sealed.encryptedBytes, "photo.jpg.enc", "application/octet-stream");
  const QString url = service.baseUrl() + "/api/v1/files/" + id + "/download";
  const QString token = server.issueAccessToken(me.slot);
  Json info = fileInfo();
  info["id"] = id.toStdString();
  auto withToken = [&] {
    EncryptedImageLoader::Ports p = ports();
    p.token = [token] { return std::optional<QString>(token); };
    return p;
  };

  files.scriptDownloads({tamrix::testing::FakeFileServer::slowBody(sealed.encryptedBytes.size() / 3 + 1)});
  auto slow = tamrix::testing::startTask(EncryptedImageLoader::load(withToken(), message(), url, info));
  ASSERT_TRUE(waitUntil([&] { return files.chunksSent() == 1; }));
  EXPECT_FALSE(slow->done);
  // The rest of the body, a chunk at a time: the load ends only once the last one is in.
  while (files.releaseChunk()) {
    QCoreApplication::processEvents();
    if (files.chunksSent() < 3) {
      EXPECT_FALSE(slow->done);
    }
  }
  ASSERT_TRUE(waitUntil([&] { return slow->done; }));
  ASSERT_FALSE(slow->error);
  EXPECT_EQ(*slow->value, plain);

  // Another payload of the same bytes (a new id, so not from the decrypted cache), without a length.
  const QString second = files.addFile(me.slot, sealed.encryptedBytes, "photo2.jpg.enc", "application/octet-stream");
  info["id"] = second.toStdString();
  files.scriptDownloads({tamrix::testing::FakeFileServer::noLength()});
  EXPECT_EQ(runTask(EncryptedImageLoader::load(withToken(), message(),
                                               service.baseUrl() + "/api/v1/files/" + second + "/download", info),
                    20s),
            plain);
  // One download each. A body that ends only with its connection may make Qt's HTTP layer send its
  // GET again by itself, an answer nothing reads: the first load's is counted exactly, the second's
  // at least once.
  EXPECT_EQ(service.requestsTo("/api/v1/files/" + id + "/download").size(), 1u);
  EXPECT_GE(service.requestsTo("/api/v1/files/" + second + "/download").size(), 1u);
}

// With the media cache: the encrypted file is downloaded once into it (the "status=cache" line),
// and a later load of another payload of the same URL reads it from there without asking again.
TEST_F(EncryptedImages, TheMediaCacheHoldsTheEncryptedFileAfterItsOneDownload) {
  serveOwn("/api/v1/files/5/download");
  auto store = tamrix::platform::BoxStore::open(dir.file("hive"));
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  tamrix::ActiveSlot slot(*prefs, storage, host);
  tamrix::MediaCacheService media(dir.file("app"), store.get(), clock);
  media.setActiveSlotSource(&slot);
  media.setDefaultBaseUrl(service.baseUrl());
  runTask(slot.setActive(QString("AB12CD")));
  runTask(media.initialize([] { return std::optional<QString>("T0K"); }));
  const QString url = service.baseUrl() + "/api/v1/files/5/download";
  auto withCache = [&] {
    EncryptedImageLoader::Ports p = ports();
    p.media = &media;
    p.decrypted = nullptr;  // every load decrypts: the cache under test is the media cache
    return p;
  };
  EXPECT_EQ(runTask(EncryptedImageLoader::load(withCache(), message(), url, fileInfo()), 20s), plain);
  EXPECT_EQ(runTask(EncryptedImageLoader::load(withCache(), message(), url, fileInfo()), 20s), plain);
  ASSERT_EQ(service.requestsTo("/api/v1/files/5/download").size(), 1u);
  EXPECT_EQ(service.requestsTo("/api/v1/files/5/download")[0].header("Authorization"), "Bearer T0K");
  EXPECT_EQ(decryptLinesStarting(
                QString("MEDIA_DECRYPT_DOWNLOAD fileId=5 status=cache size=%1").arg(sealed.encryptedBytes.size())),
            2);
  EXPECT_EQ(decryptLinesStarting("status=200"), 0);
}

}  // namespace
