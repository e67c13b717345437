// Chat videos made playable against the loopback service and the real media and decrypted-media
// caches: local copies and whose they are, plain downloads with their progress, and encrypted
// videos (AES-256-GCM fixtures made here, in the payload cipher's format) decrypted once into the
// account's folder.
#include "services/playback/chat_video_playback_service.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/media/media_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <sys/stat.h>

using tamrix::ChatVideoPlaybackService;
using tamrix::ChatVideoPlaybackStage;
using tamrix::ChatVideoPlaybackStatus;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;

namespace {

// Gives the permission bits alone, without the file type. A path that cannot be read gives 0,
// which matches neither 0700 nor 0600, so a missing file fails the comparison.
unsigned modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Turns an expected failure into its message, so tests can compare texts. The sentinel at the end
// makes an unexpected success visible; exceptions of other types pass through and fail the test.
QString failureOf(QCoro::Task<QString> task) {
  try {
    runTask(std::move(task));
  } catch (const tamrix::AppException& e) {
    return e.message();
  }
  return QStringLiteral("no failure");
}

// Wires the playback service to real caches in a temporary folder and a loopback server. Tests
// tell where a video came from by its content, by the server's request counts and by the number of
// decryptions.
class Playback : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    store = tamrix::platform::BoxStore::open(dir.file("hive"));
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(store && prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    media = std::make_unique<tamrix::MediaCacheService>(app, store.get(), clock);
    // The media cache gets its source of the active account and its base URL before an account is
    // chosen and the cache is initialized.
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(own.baseUrl());
    runTask(activeSlot->setActive(QString("AB12CD")));
    runTask(media->initialize([] { return std::optional<QString>("T0K"); }));
    decrypted = std::make_unique<tamrix::DecryptedMediaCacheService>(app, clock);
    // The decrypted-media cache and the playback service are each told the account separately. A
    // test can therefore take it away from one and leave the other as it is.
    decrypted->setSlot(QString("AB12CD"));
    service = std::make_unique<ChatVideoPlaybackService>(app, *media, *decrypted, clock);
    service->setSlot(QString("AB12CD"));
    // This folder lies in the same temporary directory but not under the program's own folder, so
    // files in it count as outside.
    QDir().mkpath(outside);
  }
  void TearDown() override {
    // The service was built on a reference to the media cache, so it goes first. The host
    // configuration is shared by the whole process and is put back to defaults so that later tests
    // don't inherit the loopback hosts.
    service.reset();
    media.reset();
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  // Creates the parent folders and returns the path, so a file can be made and named in one
  // expression. The file is closed, and its bytes flushed, when the function returns.
  QString write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // The path is appended to the server's base URL. Leaving out the file map describes a plain
  // video without attachment data.
  ChatVideoPlaybackService::Request request(const QString& path, std::optional<Json> file = std::nullopt) {
    ChatVideoPlaybackService::Request r;
    r.token = QString("T0K");
    r.file = std::move(file);
    r.fileName = QString("clip.mp4");
    r.url = own.baseUrl() + path;
    r.onStatus = [this](const ChatVideoPlaybackStatus& s) { statuses.push_back(s); };
    return r;
  }
  // An attachment encrypted as the payload cipher does it, served at `path`.
  Json encryptedAt(const QString& path, const QByteArray& plain) {
    // The nonce has 12 bytes, the usual size for GCM, and is new for each call. The tag is not
    // part of the served bytes; it travels in the attachment map.
    const QByteArray nonce = tamrix::crypto::randomBytes(12);
    const auto sealed = tamrix::crypto::aesGcmEncrypt(fileKey, nonce, plain);
    // The ciphertext is copied into the handler, which is called long after this function has
    // returned.
    own.on("GET", path, [body = sealed.ciphertext](const auto&) {
      return FakeResponse::text(body, 200, "application/octet-stream");
    });
    // The flag and the keys are given as text, not as a boolean and a map, so the service has to
    // parse both. The decryptor below checks that the keys arrive as a map.
    return Json{{"id", 77},
                {"encrypted_payload", "true"},
                {"nonce", tamrix::crypto::encodeBase64(nonce).toStdString()},
                {"auth_tag", tamrix::crypto::encodeBase64(sealed.tag).toStdString()},
                {"encrypted_keys", R"({"device-1":"wrapped"})"}};
  }
  // Stands in for the end-to-end services: this device's unwrapped file key opens the bytes.
  ChatVideoPlaybackService::Decryptor decryptor() {
    // The captured pointer lives in the lambda, not in the coroutine. The body never suspends, so
    // it runs to its end within the call, and its arguments are taken by value.
    return [this](QByteArray encrypted, Json keys, Json, QString mac, QString nonce) -> QCoro::Task<QByteArray> {
      ++decryptions;
      EXPECT_EQ(keys, (Json{{"device-1", "wrapped"}}));
      auto plain = tamrix::crypto::aesGcmDecrypt(fileKey, *tamrix::crypto::decodeBase64(nonce), encrypted,
                                                 *tamrix::crypto::decodeBase64(mac));
      // A key or tag that does not fit gives no plaintext, and this message is what the test with
      // the tampered tag expects to see unchanged.
      if (!plain) throw tamrix::AppException("bad tag");
      co_return *plain;
    };
  }
  QStringList texts() const {
    QStringList out;
    for (const auto& s : statuses) out << s.text;
    return out;
  }

  // The order of the members matters: the folder paths are built from dir, and storage is built on
  // memory, so each must be declared after what it uses.
  tamrix::testing::TempDir dir;
  QString app = dir.file("app");
  QString outside = dir.file("home/u");
  tamrix::ManualClock clock;
  tamrix::testing::FakeService own;
  std::shared_ptr<tamrix::platform::BoxStore> store;
  std::shared_ptr<tamrix::platform::Preferences> prefs;
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  std::unique_ptr<tamrix::MediaCacheService> media;
  std::unique_ptr<tamrix::DecryptedMediaCacheService> decrypted;
  std::unique_ptr<ChatVideoPlaybackService> service;
  // A new key for each test, since GoogleTest builds a fresh fixture every time.
  QByteArray fileKey = tamrix::crypto::randomBytes(32);
  std::vector<ChatVideoPlaybackStatus> statuses;
  // Counts whole-file decryptions by decryptor(). It stays at 0 when the unwrapped file key opens
  // the video directly.
  int decryptions = 0;
};

TEST_F(Playback, NamesExtensionsMapsAndProgressTexts) {
  // The outer spaces are trimmed, then the inner space and both brackets each become an
  // underscore, which gives two in a row before the 1. The extension keeps its case and the mp4
  // argument is not used.
  EXPECT_EQ(service->safeCacheFileName(QString(" My clip (1).MOV "), "mp4"), "My_clip__1_.MOV");
  // The clock stands still, so the time in a made-up name can be computed beforehand. A blank name
  // counts as no name.
  const QString ms = QString::number(clock.nowUtc().toMSecsSinceEpoch());
  EXPECT_EQ(service->safeCacheFileName(std::nullopt, "mp4"), "video_" + ms + ".mp4");
  EXPECT_EQ(service->safeCacheFileName(QString("  "), "bin"), "video_" + ms + ".bin");
  // The extension is lowercased and cut at a query. An empty one, a missing one or one of nine
  // letters falls back to mp4, while pdf is kept although it is no video type.
  const std::pair<std::optional<QString>, QString> extensions[] = {
      {QString("clip.MOV"), "mov"},   {QString("clip.mp4?x=1"), "mp4"},
      {QString("clip."), "mp4"},      {QString("clip"), "mp4"},
      {std::nullopt, "mp4"},          {QString("doc.pdf"), "pdf"},
      {QString("a.abcdefghi"), "mp4"}};
  for (const auto& [name, ext] : extensions) EXPECT_EQ(ChatVideoPlaybackService::safeExtension(name), ext);

  // The first value is a JSON string that holds JSON text, not an object. It reads as a map once
  // parsed, whereas a list, broken text or blanks give none.
  const Json text = "{\"a\":1}", list = Json::array({1}), bad = "{oops", blank = "  ", object = Json{{"a", 1}};
  EXPECT_EQ(ChatVideoPlaybackService::asMap(&text), (Json{{"a", 1}}));
  EXPECT_EQ(ChatVideoPlaybackService::asMap(&object), (Json{{"a", 1}}));
  for (const Json* none : {&list, &bad, &blank}) EXPECT_EQ(ChatVideoPlaybackService::asMap(none), std::nullopt);
  EXPECT_TRUE(ChatVideoPlaybackService::isEncryptedPayload(Json{{"encrypted_payload", true}}));
  EXPECT_TRUE(ChatVideoPlaybackService::isEncryptedPayload(Json{{"encrypted_payload", "true"}}));
  EXPECT_FALSE(ChatVideoPlaybackService::isEncryptedPayload(Json{{"encrypted_payload", "false"}}));
  EXPECT_FALSE(ChatVideoPlaybackService::isEncryptedPayload(Json::object()));

  // 378 of 1000 is 37.8%: the text cuts it to 37, while the progress value keeps the exact 0.378.
  EXPECT_EQ(ChatVideoPlaybackStatus::downloading(378, 1000).text, "Скачивание 37%");
  EXPECT_DOUBLE_EQ(*ChatVideoPlaybackStatus::downloading(378, 1000).progress, 0.378);
  EXPECT_EQ(ChatVideoPlaybackStatus::downloading(5, std::nullopt).text, "Скачивание видео");
  // A total of zero counts as unknown, so there is no progress value and no division by zero.
  EXPECT_EQ(ChatVideoPlaybackStatus::downloading(5, 0).progress, std::nullopt);
}

TEST_F(Playback, LocalCopiesCountOnlyForOwnMessagesOrInsideTheProgramsFolders) {
  // The two local files and the server's answer have different contents, so the bytes read back
  // show which source was chosen.
  const QString mine = write(outside + "/v.mp4", "sender copy");
  const QString kept = write(app + "/tamrix_data/processed.mp4", "processed copy");
  own.on("GET", "/files/1", [](const auto&) { return FakeResponse::text("from server", 200, "video/mp4"); });
  struct Case {
    const char* label;
    Json file;
    bool ownMessage;
    QString expectedContent;
  };
  // For an own message the local path is tried first, then the processed one. For another sender a
  // path counts when it lies inside the program's folder; otherwise the video comes from the URL.
  const Case cases[] = {
      {"own: a missing local path, then the processed one",
       Json{{"local_path", (outside + "/gone.mp4").toStdString()}, {"processed_path", kept.toStdString()}}, true,
       "processed copy"},
      {"own: the local path", Json{{"localPath", mine.toStdString()}}, true, "sender copy"},
      {"another sender's path outside our folders: the URL", Json{{"local_path", mine.toStdString()}}, false,
       "from server"},
      {"another sender's path inside our folders", Json{{"processed_path", kept.toStdString()}}, false,
       "processed copy"},
      {"a file URI with a host: the URL", Json{{"local_path", "file://host/x"}}, true, "from server"},
  };
  for (const auto& c : cases) {
    auto r = request("/files/1", c.file);
    r.ownMessage = c.ownMessage;
    const QString path = runTask(service->resolvePlayableFile(r, {}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.label;
    EXPECT_EQ(f.readAll(), c.expectedContent.toUtf8()) << c.label;
  }
  // The URL itself as a local path follows the same rule.
  auto direct = request("");
  // Here the URL is itself a file path, so there is no server to fall back on: another sender's
  // message fails, and an own one gets the same path back without a copy.
  direct.url = mine;
  EXPECT_EQ(failureOf(service->resolvePlayableFile(direct, {})), "Не удалось загрузить видео");
  direct.ownMessage = true;
  EXPECT_EQ(runTask(service->resolvePlayableFile(direct, {})), mine);
}

TEST_F(Playback, PlainVideosAreDownloadedOnceWithTheirProgress) {
  own.on("GET", "/api/v1/files/5/download",
         [](const auto&) { return FakeResponse::text(QByteArray(1000, 'v'), 200, "video/mp4"); });
  const QString path = runTask(service->resolvePlayableFile(request("/api/v1/files/5/download"), {}));
  EXPECT_EQ(QFileInfo(path).size(), 1000);
  EXPECT_EQ(texts().front(), "Проверка кэша");
  // Before any bytes are counted the download is announced without a percentage, so this text
  // comes ahead of the first figure.
  EXPECT_EQ(texts()[1], "Скачивание видео");
  EXPECT_TRUE(texts().contains("Скачивание 100%"));
  EXPECT_EQ(statuses.back(), ChatVideoPlaybackStatus::ready());
  EXPECT_EQ(own.requests().back().header("Authorization"), "Bearer T0K");
  // Again: from the media cache.
  statuses.clear();
  EXPECT_EQ(runTask(service->resolvePlayableFile(request("/api/v1/files/5/download"), {})), path);
  EXPECT_EQ(own.countOf("GET", "/api/v1/files/5/download"), 1);
  EXPECT_EQ(texts(), (QStringList{"Проверка кэша", "Готово"}));

  // No announced length: no percentages at all.
  own.on("GET", "/open", [](const auto&) {
    // The body is written straight to the socket and ends when the connection closes. With no
    // length in the headers the client cannot know the total.
    FakeResponse r;
    r.withHeader("Content-Type", "video/mp4");
    r.stream = [](QTcpSocket* socket) {
      socket->write(QByteArray(500, 'o'));
      socket->disconnectFromHost();
    };
    return r;
  });
  statuses.clear();
  runTask(service->resolvePlayableFile(request("/open"), {}));
  for (const auto& s : statuses) {
    // Texts of the other stages differ, so the check is limited to the download itself.
    if (s.stage == ChatVideoPlaybackStage::downloading) {
      EXPECT_EQ(s.text, "Скачивание видео");
      EXPECT_EQ(s.progress, std::nullopt);
    }
  }
  // Not there at all.
  statuses.clear();
  // No handler is registered for this path, so the server has nothing to give. The failure is both
  // thrown and reported as the last status.
  EXPECT_EQ(failureOf(service->resolvePlayableFile(request("/missing"), {})), "Не удалось загрузить видео");
  EXPECT_EQ(statuses.back(), ChatVideoPlaybackStatus::error());
}

// A video URL a message names on another host gets the file, never the account's token.
TEST_F(Playback, TheTokenGoesOnlyToOurOwnApi) {
  // The path has the same shape as one of the program's own API, so the host alone sets the two
  // apart.
  tamrix::testing::FakeService other;
  ASSERT_TRUE(other.start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
  other.on("GET", "/api/v1/files/6/download",
           [](const auto&) { return FakeResponse::text(QByteArray(300, 'w'), 200, "video/mp4"); });
  // The request still carries the token; just its URL is replaced. The missing header below is
  // therefore the service's decision and not a gap in the request.
  ChatVideoPlaybackService::Request r = request("/unused");
  r.url = other.baseUrl() + "/api/v1/files/6/download";
  const QString path = runTask(service->resolvePlayableFile(r, {}));
  EXPECT_EQ(QFileInfo(path).size(), 300);
  ASSERT_EQ(other.countOf("GET", "/api/v1/files/6/download"), 1);
  EXPECT_EQ(other.requests().back().header("Authorization"), "");
}

TEST_F(Playback, EncryptedVideosNeedTheirMetadataBeforeAnyRequest) {
  struct Case {
    const char* label;
    Json change;
  };
  const Case cases[] = {
      {"empty nonce", Json{{"nonce", " "}}},
      {"no tag", Json{{"auth_tag", ""}}},
      {"keys as a list, no meta", Json{{"encrypted_keys", Json::array({"k"})}}},
      {"keys as bad JSON, no meta", Json{{"encrypted_keys", "{nope"}}},
  };
  for (const auto& c : cases) {
    // A new valid attachment for each case, with one field spoiled afterwards, so the failure can
    // come from that field alone.
    Json file = encryptedAt("/enc/1", "plain");
    file.update(c.change);
    own.clearRequests();
    statuses.clear();
    EXPECT_EQ(failureOf(service->resolvePlayableFile(request("/enc/1", file), decryptor())),
              "Нет crypto-метаданных видео")
        << c.label;
    // The metadata is checked before the network is used: an encrypted body that could not be
    // opened is not fetched at all.
    EXPECT_TRUE(own.requests().empty()) << c.label;
    // Missing metadata ends the run without an error status, unlike the failed download below,
    // which reports one.
    EXPECT_EQ(texts(), QStringList{"Проверка кэша"}) << c.label;
  }
  // An encrypted source that cannot be had.
  Json missing = encryptedAt("/enc/1", "plain");
  // The metadata is complete this time, so the request is made and fails at the server, with a
  // message of its own for encrypted sources.
  EXPECT_EQ(failureOf(service->resolvePlayableFile(request("/enc/none", missing), decryptor())),
            "Не удалось загрузить encrypted video");
  EXPECT_EQ(statuses.back(), ChatVideoPlaybackStatus::error());
}

TEST_F(Playback, EncryptedVideosAreDecryptedOnceIntoTheAccountsFolder) {
  const QByteArray plain = QByteArray("the plain video ").repeated(64);
  const Json file = encryptedAt("/enc/7", plain);
  auto r = request("/enc/7", file);
  r.fileName.reset();  // no name: the source is stored as video_<ms>.bin, the copy ends in .mp4
  const QString path = runTask(service->resolvePlayableFile(r, decryptor()));
  const QString canonical = media->canonicalizeUrl(own.baseUrl() + "/enc/7");
  // The copy's name is the SHA-256, in hex, of the text 77|URL|nonce|tag. The same attachment thus
  // finds its copy again, and one sealed anew gets another name. Changing the parts or their order
  // would orphan the copies already written.
  const QString key = QString::fromLatin1(
      tamrix::crypto::sha256(("77|" + canonical + "|" + QString::fromStdString(file["nonce"].get<std::string>()) + "|" +
                              QString::fromStdString(file["auth_tag"].get<std::string>()))
                                 .toUtf8())
          .toHex());
  const QString folder = app + "/video-playback-cache/AB12CD";
  EXPECT_EQ(path, folder + "/" + key + ".mp4");
  QFile copy(path);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), plain);
  copy.close();
  // Decrypted video is readable by the user alone: 0700 on the folder and 0600 on the file.
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(decryptions, 1);
  EXPECT_TRUE(texts().contains("Расшифровка видео"));
  // The encrypted source stays in the media cache under the canonical URL, apart from the
  // decrypted copy.
  ASSERT_TRUE(media->getCachedFileSync(canonical));
  const auto record = store->box(media->metaBoxName())->get(media->urlToKey(canonical));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["fileName"], "video_" + std::to_string(clock.nowUtc().toMSecsSinceEpoch()) + ".bin");

  // A second opening neither downloads nor decrypts.
  statuses.clear();
  EXPECT_EQ(runTask(service->resolvePlayableFile(r, decryptor())), path);
  EXPECT_EQ(own.countOf("GET", "/enc/7"), 1);
  EXPECT_EQ(decryptions, 1);
  EXPECT_EQ(texts(), (QStringList{"Проверка кэша", "Готово"}));

  // A copy cut to nothing is written again from the decrypted-media cache.
  ASSERT_TRUE(QFile(path).resize(0));
  EXPECT_EQ(runTask(service->resolvePlayableFile(r, decryptor())), path);
  EXPECT_EQ(QFileInfo(path).size(), plain.size());
  EXPECT_EQ(decryptions, 1);
  EXPECT_EQ(own.countOf("GET", "/enc/7"), 1);

  // The account's copies go with the account.
  service->removeSlot("AB12CD");
  EXPECT_FALSE(QFileInfo::exists(folder));
}

// The file key for this device, as the end-to-end services unwrap it; `wrong` gives another key.
ChatVideoPlaybackService::KeyUnwrapper unwrapping(QByteArray key, int* calls) {
  return [key, calls](Json, Json) -> QCoro::Task<QByteArray> {
    // Counts the calls through a pointer to the test's own variable, which must outlive the
    // returned function.
    ++*calls;
    const QByteArray unwrapped = key;
    co_return unwrapped;
  };
}

// A file that cannot be opened reads as empty, so comparisons need content that is not empty to
// mean anything.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, so a leftover temporary file with a leading dot would be noticed.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

TEST_F(Playback, WithTheFileKeyAnEncryptedVideoIsDecryptedStraightIntoItsCopy) {
  // The size is not a multiple of the 16-byte cipher block: 123 bytes leave 11 over after the last
  // full block, so the end of the file is covered as well.
  const QByteArray plain = tamrix::crypto::randomBytes(9 * 1024 * 1024 + 123);  // over two chunks
  const Json file = encryptedAt("/enc/9", plain);
  auto r = request("/enc/9", file);
  int unwraps = 0;
  // Both ways of decrypting are offered. One unwrapping and no whole-file decryption show that the
  // direct one was taken.
  const QString path = runTask(service->resolvePlayableFile(r, decryptor(), unwrapping(fileKey, &unwraps)));
  const QString folder = app + "/video-playback-cache/AB12CD";
  EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
  EXPECT_TRUE(path.endsWith(".mp4"));
  EXPECT_EQ(read(path), plain);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(unwraps, 1);
  EXPECT_EQ(decryptions, 0);
  EXPECT_TRUE(texts().contains("Расшифровка видео"));
  EXPECT_EQ(texts().back(), "Готово");
  // Written once: no second plaintext in the decrypted-media cache, nothing half-written left.
  EXPECT_TRUE(filesIn(app + "/decrypted-media-cache/AB12CD").isEmpty());
  EXPECT_EQ(filesIn(folder), QStringList{QFileInfo(path).fileName()});

  // A second opening neither downloads nor decrypts; a copy cut to nothing is decrypted again.
  EXPECT_EQ(runTask(service->resolvePlayableFile(r, decryptor(), unwrapping(fileKey, &unwraps))), path);
  EXPECT_EQ(unwraps, 1);
  ASSERT_TRUE(QFile(path).resize(0));
  // Unlike on the whole-file path, no plaintext waits in the decrypted-media cache, so the key is
  // unwrapped a second time. The encrypted source is still cached, hence the single download.
  EXPECT_EQ(runTask(service->resolvePlayableFile(r, decryptor(), unwrapping(fileKey, &unwraps))), path);
  EXPECT_EQ(read(path), plain);
  EXPECT_EQ(unwraps, 2);
  EXPECT_EQ(own.countOf("GET", "/enc/9"), 1);
}

TEST_F(Playback, AKeyThatDoesNotOpenTheVideoFallsBackToEveryKeyAndABadTagLeavesNoCopy) {
  const QByteArray plain = QByteArray("frames ").repeated(4096);
  int unwraps = 0;
  const Json file = encryptedAt("/enc/10", plain);
  // A random key of the right length passes as a key but fails at the tag. The service then calls
  // the whole-file decryptor, which succeeds, so each counter shows one call.
  const QString path = runTask(service->resolvePlayableFile(request("/enc/10", file), decryptor(),
                                                            unwrapping(tamrix::crypto::randomBytes(32), &unwraps)));
  EXPECT_EQ(read(path), plain);
  EXPECT_EQ(unwraps, 1);
  EXPECT_EQ(decryptions, 1);

  // A tag that fits no key: the failure as the decryption gives it, and no copy of any length.
  Json tampered = encryptedAt("/enc/11", plain);
  // Sixteen random bytes have the proper tag length, so the attempt fails on verification and not
  // on the format.
  tampered["auth_tag"] = tamrix::crypto::encodeBase64(tamrix::crypto::randomBytes(16)).toStdString();
  const QString folder = app + "/video-playback-cache/AB12CD";
  // The folder already holds the first video's copy, so the listing is compared with this one and
  // not with an empty list.
  const QStringList before = filesIn(folder);
  EXPECT_EQ(
      failureOf(service->resolvePlayableFile(request("/enc/11", tampered), decryptor(), unwrapping(fileKey, &unwraps))),
      "bad tag");
  EXPECT_EQ(filesIn(folder), before);
}

TEST_F(Playback, WithoutAnAccountNoDecryptedCopyIsWritten) {
  // Just the playback service loses its account; the decrypted-media cache keeps the one from
  // SetUp.
  service->setSlot(std::nullopt);
  const Json file = encryptedAt("/enc/8", "secret frames");
  EXPECT_EQ(failureOf(service->resolvePlayableFile(request("/enc/8", file), decryptor())),
            "Не удалось подготовить видео к проигрыванию");
  // Not even the parent folder is created, so the refusal comes before anything of the copy
  // reaches the disk.
  EXPECT_FALSE(QFileInfo::exists(app + "/video-playback-cache"));
}

}  // namespace
