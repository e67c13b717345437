// The voice model over the forms voice data arrives in, and the audio cache's lookup order, local
// file rule and downloads against the loopback service.
#include "features/voice/voice_message_model.h"

#include "config/api_config.h"
#include "features/voice/voice_audio_cache.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/media/media_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::VoiceAudioCache;
using tamrix::VoiceMessageModel;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;

namespace {

// Parses a message as someone else's unless told otherwise, which keeps the tables below down to
// the JSON and the expected value.
VoiceMessageModel model(Json message, bool own = false) { return VoiceMessageModel::fromMessage(message, own); }

TEST(VoiceModel, FileIdsUrlsAndKeys) {
  // A numeric file id gives both the download path and the key, which is message id, underscore,
  // file id: 5 and 42 become "5_42".
  const VoiceMessageModel numeric = model(Json{{"id", 5}, {"audio", {{"file_id", 42}}}});
  EXPECT_EQ(numeric.fileId(), 42);
  EXPECT_EQ(numeric.url(), QStringLiteral("/api/v1/files/42/download"));
  EXPECT_EQ(numeric.cacheKey(), QStringLiteral("5_42"));

  // An id that is not a number still builds the download path, but fileId() stays empty and the
  // key takes a hash of the URL in its place.
  const VoiceMessageModel text = model(Json{{"id", "m1"}, {"audio", {{"file_id", "abc"}}}});
  EXPECT_EQ(text.fileId(), std::nullopt);
  EXPECT_EQ(text.url(), QStringLiteral("/api/v1/files/abc/download"));
  // A hash of the URL that every run agrees on (FNV-1a of the text).
  EXPECT_EQ(text.cacheKey(), QStringLiteral("m1_1252315930"));

  // With neither audio nor file there is no URL, and that is an empty text and not an error.
  EXPECT_EQ(model(Json{{"id", 1}}).url(), QString());
  // The first present candidate wins even when a later one would be nicer.
  EXPECT_EQ(model(Json{{"id", 1}, {"audio", {{"url", "/a"}}}, {"file", {{"download_url", "/f"}}}}).url(), "/a");
  // Within the file map "public_url" wins over "url", and either wins over a path built from the
  // id 3.
  EXPECT_EQ(model(Json{{"id", 1}, {"file", {{"id", 3}, {"public_url", "/p"}, {"url", "/u"}}}}).url(), "/p");
}

TEST(VoiceModel, DurationsAndWaveforms) {
  // A zero duration_ms gives way to "duration" beside it, where 7 is read as seconds (7000 ms) but
  // 1500 as milliseconds already. The message's own audio_duration_ms counts only without a
  // duration in the audio map: a zero there still wins over 9999.
  const std::pair<Json, std::chrono::milliseconds> durations[] = {
      {Json{{"audio", {{"duration_ms", 0}, {"duration", 7}}}}, 7000ms},
      {Json{{"audio", {{"duration", 1500}}}}, 1500ms},
      {Json{{"audio", {{"duration_ms", 2345}}}, {"audio_duration_ms", 9999}}, 2345ms},
      {Json{{"audio", {{"duration_ms", 0}}}, {"audio_duration_ms", 9999}}, 0ms},
      {Json{{"audio_duration_ms", 800}}, 800ms},
      {Json::object(), 0ms},
  };
  for (const auto& [message, expected] : durations) EXPECT_EQ(model(message).duration(), expected) << message.dump();

  // A bad sample does not spoil the list: "12" is read as a number, while "x" and the fraction 7.5
  // become 0. The length stays four, so the other bars keep their places.
  EXPECT_EQ(model(Json{{"audio", {{"waveform", {"12", 40, "x", 7.5}}}}}).waveform(), (std::vector<int>{12, 40, 0, 0}));
  // A wrong shape is refused where a wrong sample is not: a waveform that is no list, an audio
  // that is no map and a codec that is no text each throw.
  EXPECT_THROW(model(Json{{"audio", {{"waveform", "1,2"}}}}), tamrix::AppException);
  EXPECT_THROW(model(Json{{"audio", "x"}}), tamrix::AppException);
  EXPECT_THROW(model(Json{{"audio", {{"codec", 3}}}}), tamrix::AppException);
}

TEST(VoiceModel, EncryptedPayloadsAndTheirRefresh) {
  const Json keys{{"1", "wrapped"}};
  // One message with the two answers expected for it; the name is printed when a check fails.
  struct Case {
    const char* name;
    Json message;
    bool encrypted;
    bool refresh;
  };
  // A refresh is expected when the message is encrypted, lacks its tag or its keys, and has a URL;
  // "no tag, no URL" therefore expects none. The nonce and the keys mark a message as encrypted
  // even without the flag, the tag may stand in the file map, and keys may come as JSON text. An
  // empty key map counts as missing keys.
  const Case cases[] = {
      {"complete",
       Json{{"audio", {{"encrypted", true}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", keys}, {"url", "/v"}}}},
       true, false},
      {"tag in the file map",
       Json{{"audio", {{"nonce", "n"}, {"encrypted_keys", keys}, {"url", "/v"}}}, {"file", {{"auth_tag", "t"}}}}, true,
       false},
      {"no tag, a URL", Json{{"audio", {{"encrypted", true}, {"nonce", "n"}, {"encrypted_keys", keys}, {"url", "/v"}}}},
       true, true},
      {"no tag, no URL", Json{{"audio", {{"encrypted", true}, {"nonce", "n"}, {"encrypted_keys", keys}}}}, true, false},
      {"keys as JSON text",
       Json{{"encrypted", true}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", "{\"1\":\"k\"}"}, {"file_url", "/v"}},
       true, false},
      {"empty keys",
       Json{{"encrypted", true}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", Json::object()}, {"file_url", "/v"}},
       true, true},
      {"plain", Json{{"audio", {{"url", "/v"}}}}, false, false},
  };
  for (const Case& c : cases) {
    const VoiceMessageModel m = model(c.message);
    EXPECT_EQ(m.isEncrypted(), c.encrypted) << c.name;
    EXPECT_EQ(m.needsCryptoMetadataRefresh(), c.refresh) << c.name;
  }
}

TEST(VoiceModel, PreferredExtensions) {
  // The codec decides before the URL: "aac/m4a" with "/a.ogg" gives m4a. Then the MIME type is
  // asked, in the audio or the file map, and then the ending of the URL, in lower case, so ".MP3"
  // gives mp3. With none of these known there is no preference.
  const std::pair<Json, std::optional<QString>> cases[] = {
      {Json{{"audio", {{"codec", "opus/ogg"}}}}, "ogg"},
      {Json{{"audio", {{"codec", "aac/m4a"}, {"url", "/a.ogg"}}}}, "m4a"},
      {Json{{"audio", {{"mime", "audio/mp4"}}}}, "m4a"},
      {Json{{"file", {{"mime_type", "audio/wav"}}}}, "wav"},
      {Json{{"audio", {{"mime", "audio/pcm"}}}}, std::nullopt},
      {Json{{"audio", {{"url", "https://h/voice.MP3"}}}}, "mp3"},
      {Json{{"audio", {{"url", "/x/note.aac"}}}}, "aac"},
      {Json{{"audio", {{"url", "/x/note"}}}}, std::nullopt},
  };
  for (const auto& [message, ext] : cases) EXPECT_EQ(model(message).preferredFileExtension(), ext) << message.dump();
}

class VoiceCache : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    // ApiConfig is set through a static call and outlives the test, which is why TearDown
    // configures default settings again.
    tamrix::ApiConfig::configure(hosts);
    // The server has to run before its base URL is read, which happens twice further down.
    ASSERT_TRUE(server.start());
    store = tamrix::platform::BoxStore::open(dir.file("hive"));
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    // Both are dereferenced or handed on in the next lines, so a failed open has to end the test
    // here.
    ASSERT_TRUE(store && prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    // The service gets the store as a plain pointer, so the store has to live longer than it.
    media = std::make_unique<tamrix::MediaCacheService>(dir.path(), store.get(), clock);
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(server.baseUrl());
    runTask(media->initialize([] { return std::optional<QString>(); }));
    ASSERT_TRUE(media->isInitialized());
    // The token is passed as a function that reads the member when called, so a test can change it
    // after the cache was made. The last argument names the program's own folder, the one whose
    // files count as local even in other people's messages.
    cache = std::make_unique<VoiceAudioCache>(
        *media, server.baseUrl(), [this] { return token; }, dir.path(), QStringList{dir.file("program")});
    ASSERT_TRUE(QDir().mkpath(dir.file("voice_cache")) && QDir().mkpath(dir.file("program")));
  }
  void TearDown() override {
    // The voice cache was built on a reference to the media service, so it has to go before it.
    cache.reset();
    media.reset();
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }

  // Returns the path so that a test can write a file and name it in one line. The check is an
  // EXPECT because ASSERT works only in functions that return void. The file is closed, and its
  // bytes written out, when f goes out of scope.
  QString write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // The name under which the cache looks for a copy: the normalized key and the extension, in
  // voice_cache. Files put there by hand are found as if stored earlier.
  QString stored(const QString& key, const QString& ext) {
    return dir.file(QStringLiteral("voice_cache/%1.%2").arg(VoiceAudioCache::normalizeKey(key), ext));
  }

  tamrix::testing::TempDir dir;
  // A second folder that does not lie under dir, so a file in it is never inside the program's
  // folder.
  tamrix::testing::TempDir outside;
  tamrix::ManualClock clock;
  tamrix::testing::FakeService server;
  // Members are destroyed in reverse order, so the store, the storage and the preferences declared
  // here outlive the objects below that refer to them.
  std::unique_ptr<tamrix::platform::BoxStore> store;
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  std::unique_ptr<tamrix::MediaCacheService> media;
  std::unique_ptr<VoiceAudioCache> cache;
  std::optional<QString> token = QStringLiteral("first-token");
};

TEST_F(VoiceCache, TheFolderIsSearchedInItsOrder) {
  // The exact value is pinned because it is the file name on disk: with another way of
  // normalizing, copies already stored would no longer be found.
  EXPECT_EQ(VoiceAudioCache::normalizeKey("5_42"), QStringLiteral("83c6051925f2c4d3307c1ff5b63ecfcce97ac822"));
  write(stored("k1", "ogg"), "ogg bytes");
  write(stored("k1", "m4a"), "m4a bytes");
  write(stored("k1", "aac"), "aac bytes");
  // "m4a" is one of the usual six and keeps its place after "ogg"; "aac" is not and goes first.
  EXPECT_EQ(runTask(cache->getFile("k1", {}, QStringLiteral("m4a"), false)).suffix(), "ogg");
  // Without this the second call could be answered from memory with the "ogg" found before. The
  // files stay on disk, as the next line needs them.
  cache->clear();
  EXPECT_EQ(runTask(cache->getFile("k1", {}, QStringLiteral("aac"), false)).suffix(), "aac");

  // An empty file is no copy.
  write(stored("k2", "ogg"), "");
  // "ogg" comes before "wav" in the search, so getting the wav shows that the empty file was
  // passed over.
  write(stored("k2", "wav"), "wav bytes");
  EXPECT_EQ(runTask(cache->getFile("k2", {}, std::nullopt, false)).suffix(), "wav");
  // A copy found on disk is remembered in memory too, not only one that was downloaded.
  EXPECT_TRUE(cache->isCachedInMemory("k2"));
}

TEST_F(VoiceCache, LocalFilesCountOnlyForOwnMessagesOrInsideTheProgram) {
  // The file exists and has content, so where it lies is the only reason to refuse it.
  const QString foreign = write(outside.file("secret.m4a"), "private");
  const QString ours = write(dir.file("program/voice_1.m4a"), "recorded");
  // The last argument marks the message as the user's own, and then a path anywhere on the disk is
  // taken as it stands.
  EXPECT_EQ(runTask(cache->getFile("a", foreign, std::nullopt, true)).filePath(), foreign);
  // Someone else's message may name a file in the program's folder, here written as a file URL,
  // which is turned back into the plain path.
  EXPECT_EQ(runTask(cache->getFile("b", QUrl::fromLocalFile(ours).toString(), std::nullopt, false)).filePath(), ours);
  // The same file as in the first call; only the own flag differs, and that alone turns it into an
  // error.
  EXPECT_THROW(runTask(cache->getFile("c", foreign, std::nullopt, false)), tamrix::AppException);
  // A way out of the program's folder through ".." is still outside.
  EXPECT_THROW(
      runTask(cache->getFile("d", dir.file("program/../../") + QFileInfo(outside.path()).fileName() + "/secret.m4a",
                             std::nullopt, false)),
      tamrix::AppException);
}

TEST_F(VoiceCache, DownloadsGoToTheSharedCacheWithTheCurrentToken) {
  QList<QByteArray> authorizations;
  // The handler notes the header of every request, so the list also tells how often the file was
  // really downloaded.
  server.on("GET", "/api/v1/files/9/download", [&](const tamrix::testing::RecordedRequest& r) {
    authorizations << r.header("Authorization");
    return FakeResponse::text("voice bytes", 200, "audio/mp4");
  });
  const QFileInfo first = runTask(cache->getFile("9_9", "/api/v1/files/9/download", QStringLiteral("m4a"), false));
  // The download lands in the media service's folder and not in voice_cache, where the tests above
  // put their files.
  EXPECT_TRUE(first.filePath().startsWith(*media->cacheDir()));
  QFile got(first.filePath());
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), "voice bytes");

  // Refreshed after the cache was made: the next download carries the new one.
  token = QStringLiteral("second-token");
  // Every copy has to go before the second call: the one in memory, the file itself and the media
  // service's entry. Any of them left could answer without a request, and no second header would
  // be seen.
  cache->clear();
  QFile::remove(first.filePath());
  runTask(media->removeCachedFile(server.baseUrl() + "/api/v1/files/9/download"));
  runTask(cache->getFile("9_9", "/api/v1/files/9/download", std::nullopt, false));
  // Exactly two downloads, checked with ASSERT because the lines below index the list.
  ASSERT_EQ(authorizations.size(), 2);
  EXPECT_EQ(authorizations[0], "Bearer first-token");
  EXPECT_EQ(authorizations[1], "Bearer second-token");

  server.on("GET", "/api/v1/files/10/download", [](const auto&) { return FakeResponse::text("gone", 404); });
  EXPECT_THROW(runTask(cache->getFile("10_10", "/api/v1/files/10/download", std::nullopt, false)), std::exception);
  // A failed download leaves nothing in memory, so a later call is not answered with a file that
  // never came.
  EXPECT_FALSE(cache->isCachedInMemory("10_10"));
}

}  // namespace
