// The avatar cache against the loopback service: 127.0.0.1 is one of our servers, 127.0.0.2 a
// foreign host. Keys and folders per slot, the token's reach, retries, update checks, resets,
// prewarm, cleanup and eviction, on the test clock.
#include "services/media/avatar_cache_service.h"

#include "config/api_config.h"
#include "core/json.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace avatar_cache_service_test {

using namespace std::chrono_literals;
using tamrix::AvatarCacheService;
using tamrix::AvatarImage;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Works out the expected key apart from the service: the hex MD5 of "scope|url" in UTF-8. Nothing
// is normalised here, so callers pass the canonical URL and the scope as the cache spells it,
// "global" or the upper-case slot without the folder's "u_".
QString md5Key(const QString& scope, const QString& url) {
  return QString::fromLatin1(QCryptographicHash::hash((scope + "|" + url).toUtf8(), QCryptographicHash::Md5).toHex());
}

class AvatarCache : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    // The cache is built but not initialised, so a test can still plant files in the folder before
    // it calls init().
    cache = std::make_unique<AvatarCacheService>(dir.path(), clock);
    cache->setActiveSlotSource(activeSlot.get());
  }
  void TearDown() override {
    cache.reset();
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }

  // Installs the token provider after the cache's own init(). The lambda holds a copy of the
  // token, so the provider gives the same answer for the whole test. A failed ASSERT in here
  // leaves just this helper, and the test itself goes on.
  void init(std::optional<QString> token = std::nullopt) {
    runTask(cache->init());
    ASSERT_TRUE(cache->cacheDir());
    cache->updateTokenProvider([token] { return token; });
  }
  // A null pointer stands for "no active slot". The text is passed on as written, so a test can
  // hand in lower case and check what the cache makes of it.
  void switchTo(const char* slot) {
    runTask(activeSlot->setActive(slot ? std::optional<QString>(slot) : std::nullopt));
  }
  // Answers any method on the path, so a HEAD reports the same validators as the GET but with an
  // empty body. An empty `etag` or `lastModified` leaves that header out altogether. The handler
  // copies its values because it runs long after this call has returned.
  static void serve(tamrix::testing::FakeService& on, const QString& path, const QByteArray& body,
                    const QByteArray& etag = {}, const QByteArray& lastModified = {}) {
    on.on("*", path, [body, etag, lastModified](const tamrix::testing::RecordedRequest& request) {
      FakeResponse r = FakeResponse::text(request.method == "HEAD" ? QByteArray() : body, 200, "image/png");
      if (!etag.isEmpty()) r.withHeader("ETag", etag);
      if (!lastModified.isEmpty()) r.withHeader("Last-Modified", lastModified);
      return r;
    });
  }
  // `scope` is the folder's name here, "global" or "u_AB12CD", whereas md5Key() takes the same
  // slot without "u_".
  QString folder(const QString& scope) const { return dir.path() + "/tamrix_data/cache/avatar_cache/" + scope; }
  // Creates the missing parent folders, so records can be planted before the cache has made its
  // own. The file is closed when `file` goes out of scope, so the bytes are on disk when the
  // caller goes on.
  static void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A missing or
  // unreadable file marks the test as failed and yields a null Json rather than stopping there.
  static Json readJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return tamrix::parseJson(file.readAll()).value_or(Json());
  }
  // Gives the time `ago` before the test clock in the form the records use: local time with
  // milliseconds and no zone. The clock moves just when a test advances it, so ages are exact:
  // localStamp(1h) is one hour old until then.
  QString localStamp(std::chrono::hours ago) const {
    return clock.nowUtc()
        .addSecs(-std::chrono::duration_cast<std::chrono::seconds>(ago).count())
        .toLocalTime()
        .toString("yyyy-MM-ddTHH:mm:ss.zzz");
  }
  // Runs the lookup to its end on the event loop. An empty result means that no picture could be
  // had; `userId` matters for the update signal, which hands it back.
  std::optional<AvatarImage> get(const QString& url, std::optional<QString> userId = std::nullopt) {
    return runTask(cache->getAvatar(url, userId));
  }

  // The order of these members matters, since they are destroyed in reverse: `storage` is built on
  // `memory`, `activeSlot` on `prefs`, `storage` and `host`, and `cache` points to `activeSlot`. A
  // member moved above one it uses would outlive it.
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::testing::FakeService own;
  tamrix::testing::FakeService foreign;
  std::shared_ptr<tamrix::platform::Preferences> prefs;
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  std::unique_ptr<AvatarCacheService> cache;
};

TEST_F(AvatarCache, KeysFollowTheCanonicalUrlAndTheSlot) {
  init();
  const QString plain = "https://host.example/avatars/1.png";
  // A literal digest pins the key format itself: were the service and md5Key() changed alike, the
  // comparisons below would still agree, but this one would not.
  EXPECT_EQ(cache->cacheKey(*cache->resolveUrl(plain)), "5191525e89602913e98ed509246b04ff");
  const QString sorted = "https://host.example/avatars/1.png?a=1&b=2";
  // The first row shows the steps together: the host goes to lower case, `_tmx_retry` is dropped,
  // the other parameters are sorted by name and the fragment is cut, so "b=2&_tmx_retry=3&a=1#top"
  // becomes "a=1&b=2". In the second row the outer spaces go, and so does the "?" once no
  // parameter is left.
  const std::pair<QString, QString> sameKey[] = {
      {"https://HOST.Example/avatars/1.png?b=2&_tmx_retry=3&a=1#top", sorted},
      {"  https://host.example/avatars/1.png?_tmx_retry=1", plain},
      {"https://host.example/avatars/1.png#frag", plain},
  };
  for (const auto& [given, canonical] : sameKey) {
    EXPECT_EQ(cache->resolveUrl(given), canonical) << given.toStdString();
    EXPECT_EQ(cache->cacheKey(*cache->resolveUrl(given)), md5Key("global", canonical)) << given.toStdString();
  }
  // The slot is given in lower case and must come out in upper case in the scope, the folder and
  // the key; otherwise one slot would own two folders.
  switchTo("ab12cd");
  EXPECT_EQ(cache->scope(), "AB12CD");
  EXPECT_EQ(cache->cacheDir(), folder("u_AB12CD"));
  EXPECT_TRUE(QFileInfo(folder("u_AB12CD")).isDir());
  EXPECT_EQ(cache->cacheKey(plain), md5Key("AB12CD", plain));
  // The same URL has another key in another scope, so slots do not share entries.
  EXPECT_NE(cache->cacheKey(plain), "5191525e89602913e98ed509246b04ff");
}

TEST_F(AvatarCache, DownloadWritesThePictureAndExactlyItsRecord) {
  init();
  serve(own, "/avatars/a.png", "PNGDATA", "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT");
  serve(own, "/avatars/b.png", "B");
  const QString url = own.baseUrl() + "/avatars/a.png";
  const auto image = get(url);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, "PNGDATA");
  const QString key = cache->cacheKey(*cache->resolveUrl(url));
  QFile jpg(folder("global") + "/" + key + ".jpg");
  ASSERT_TRUE(jpg.open(QIODevice::ReadOnly));
  EXPECT_EQ(jpg.readAll(), "PNGDATA");
  const Json record = readJson(folder("global") + "/" + key + ".meta");
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  // Comparing the whole list checks the order as well as the names, and an extra field would fail
  // it too.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "etag", "lastModified", "timestamp"}));
  EXPECT_EQ(record["url"], url.toStdString());
  EXPECT_EQ(record["etag"], "\"v1\"");
  EXPECT_EQ(record["lastModified"], "Mon, 01 Jan 2024 00:00:00 GMT");
  // An exact match down to the millisecond is possible because the test clock has not moved since
  // the download.
  EXPECT_EQ(record["timestamp"], clock.nowUtc().toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString());
  // Without validators the record says so with nulls.
  ASSERT_TRUE(get(own.baseUrl() + "/avatars/b.png"));
  const Json second = readJson(folder("global") + "/" + cache->cacheKey(own.baseUrl() + "/avatars/b.png") + ".meta");
  EXPECT_TRUE(second["etag"].is_null());
  EXPECT_TRUE(second["lastModified"].is_null());
  // Memory answers from now on, synchronously and without a request.
  own.clearRequests();
  EXPECT_EQ(cache->getCachedSync(url), image);
  EXPECT_TRUE(own.requests().empty());
}

TEST_F(AvatarCache, TheTokenGoesOnlyToOurFileAndChatApi) {
  init(QString("T0K"));
  serve(own, "/api/v1/chat/7/avatar", "c");
  serve(own, "/avatars/plain.png", "p");
  serve(foreign, "/api/v1/chat/7/avatar", "f");
  // This picture exists on the foreign server alone and is reached through the redirect below, so
  // its handler sees the request as it looks after the change of host.
  foreign.on("GET", "/api/v1/chat/9/far", [](const auto&) { return FakeResponse::text("far", 200, "image/png"); });
  own.on("GET", "/api/v1/chat/9/jump", [&](const auto&) {
    FakeResponse r = FakeResponse::text("", 302);
    r.withHeader("Location", (foreign.baseUrl() + "/api/v1/chat/9/far").toUtf8());
    return r;
  });
  struct Case {
    QString url;
    tamrix::testing::FakeService* server;  // where the picture finally comes from
    QByteArray authorization;              // what reached that server
    QString advertised;                    // what `authHeadersForUrl` gives for the URL
  };
  // The first three rows vary host and path: the token needs both one of our hosts and an API
  // path, so neither our plain picture nor the foreign copy of the API path gets it. In the last
  // row the two expectations differ: the URL itself earns the header, but the server it ends at
  // must not receive it.
  const Case cases[] = {
      {own.baseUrl() + "/api/v1/chat/7/avatar", &own, "Bearer T0K", "Bearer T0K"},
      {own.baseUrl() + "/avatars/plain.png", &own, "", ""},
      {foreign.baseUrl() + "/api/v1/chat/7/avatar", &foreign, "", ""},
      {own.baseUrl() + "/api/v1/chat/9/jump", &foreign, "", "Bearer T0K"},
  };
  // Clearing both logs per row makes back() mean this row's last request. It also means that the
  // check after the loop finds the redirect's first hop because that row comes last; a row added
  // after it would wipe that record.
  for (const auto& c : cases) {
    own.clearRequests();
    foreign.clearRequests();
    EXPECT_TRUE(get(c.url)) << c.url.toStdString();
    ASSERT_FALSE(c.server->requests().empty()) << c.url.toStdString();
    EXPECT_EQ(c.server->requests().back().header("Authorization"), c.authorization) << c.url.toStdString();
    EXPECT_EQ(cache->authHeadersForUrl(c.url).value("Authorization"), c.advertised) << c.url.toStdString();
  }
  // The redirect's first hop was ours and carried it; the foreign hop did not.
  EXPECT_EQ(own.requestsTo("/api/v1/chat/9/jump").back().header("Authorization"), "Bearer T0K");
}

TEST_F(AvatarCache, RefusedWithTheTokenIsFetchedOnceMoreWithoutIt) {
  init(QString("T0K"));
  // Refuses a request that carries the header and serves the picture to one that does not, so
  // getting "pic" proves that the second attempt went without the token.
  own.on("GET", "/api/v1/files/A/download", [](const tamrix::testing::RecordedRequest& r) {
    return r.hasHeader("Authorization") ? FakeResponse::text("", 401) : FakeResponse::text("pic", 200, "image/png");
  });
  own.on("GET", "/public/gone.png", [](const auto&) { return FakeResponse::text("", 401); });
  const auto image = get(own.baseUrl() + "/api/v1/files/A/download");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, "pic");
  // One refused request with the token and one without it.
  EXPECT_EQ(own.countOf("GET", "/api/v1/files/A/download"), 2);
  // A URL that needs no token is not tried again.
  EXPECT_FALSE(get(own.baseUrl() + "/public/gone.png"));
  EXPECT_EQ(own.countOf("GET", "/public/gone.png"), 1);
}

TEST_F(AvatarCache, ConcurrentMissesShareOneDownload) {
  init();
  // The delayed answer keeps the first download open while the second call is made; with an
  // immediate answer the second could be a plain memory hit and prove nothing about sharing.
  own.on("GET", "/slow.png", [](const auto&) { return FakeResponse::text("s", 200, "image/png").after(100); });
  const QString url = own.baseUrl() + "/slow.png";
  // Both calls come before either task is run to its end. getAvatar() sends its request without
  // being awaited, as the late-download test also relies on, so the second call meets a download
  // in progress.
  auto first = cache->getAvatar(url);
  auto second = cache->getAvatar(url);
  const auto a = runTask(std::move(first));
  const auto b = runTask(std::move(second));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_EQ(own.countOf("GET", "/slow.png"), 1);
}

TEST_F(AvatarCache, UpdateChecksReloadOnlyWhatTheValidatorsSayChanged) {
  // The stored values are what the first download puts into the record; the server values are what
  // the later HEAD reports for the same URL.
  struct Case {
    const char* label;
    QByteArray storedEtag, storedLastModified;
    QByteArray serverEtag, serverLastModified;
    bool reloaded;
  };
  // The ETag decides when there is one: with equal ETags a changed Last-Modified is ignored, as
  // the third row shows. The date counts in the second row because neither side has an ETag.
  const Case cases[] = {
      {"new ETag", "\"1\"", "", "\"2\"", "", true},
      {"no ETag, changed Last-Modified", "", "Mon, 01 Jan 2024", "", "Tue, 02 Jan 2024", true},
      {"equal ETags, changed Last-Modified", "\"1\"", "Mon, 01 Jan 2024", "\"1\"", "Tue, 02 Jan 2024", false},
      {"nothing changed", "\"1\"", "Mon, 01 Jan 2024", "\"1\"", "Mon, 01 Jan 2024", false},
  };
  init(QString("T0K"));
  QSignalSpy updated(cache.get(), &AvatarCacheService::avatarUpdated);
  int n = 0;
  for (const auto& c : cases) {
    // A path of its own gives each row a fresh entry and a fresh check interval. `n` is already
    // raised after this line, so the first row uses path U0 with user "u1", in the lookup and in
    // the expected event alike. The path is one that takes the token.
    const QString path = QString("/api/v1/files/U%1/download").arg(n++);
    const QString url = own.baseUrl() + path;
    serve(own, path, "old", c.storedEtag, c.storedLastModified);
    ASSERT_TRUE(get(url)) << c.label;
    // The HEAD refuses the token, as some servers do: asked once more without it.
    own.on("*", path, [c](const tamrix::testing::RecordedRequest& r) {
      // The refusal carries an ETag of its own, "x". If the cache took it for the picture's
      // validator, the two unchanged rows would look changed and be reloaded.
      if (r.method == "HEAD" && r.hasHeader("Authorization"))
        return FakeResponse::text("", 401).withHeader("ETag", "x");
      FakeResponse response = FakeResponse::text(r.method == "HEAD" ? QByteArray() : QByteArray("new"), 200);
      if (!c.serverEtag.isEmpty()) response.withHeader("ETag", c.serverEtag);
      if (!c.serverLastModified.isEmpty()) response.withHeader("Last-Modified", c.serverLastModified);
      return response;
    });
    updated.clear();
    // A memory hit schedules the check (the download did not, and 20 minutes have not passed).
    clock.advance(AvatarCacheService::kCheckInterval);
    ASSERT_TRUE(get(url, QString("u%1").arg(n)));
    // Two HEADs: the one refused with the token and its repeat without it.
    ASSERT_TRUE(waitUntil([&] { return own.countOf("HEAD", path) == 2; })) << c.label;
    if (c.reloaded) {
      ASSERT_TRUE(waitUntil([&] { return updated.size() == 1; })) << c.label;
      const auto event = updated.takeFirst().at(0).value<tamrix::AvatarUpdateEvent>();
      EXPECT_EQ(event.url, url);
      EXPECT_EQ(event.userId, QString("u%1").arg(n));
      EXPECT_EQ(event.image.bytes, "new");
      EXPECT_EQ(cache->getCachedSync(url)->bytes, "new");
    } else {
      // No signal tells that nothing changed, so the test waits until both HEADs have arrived and
      // the key is no longer loading before it looks for the absence of a reload.
      ASSERT_TRUE(waitUntil([&] { return own.countOf("HEAD", path) == 2 && !cache->isLoading(cache->cacheKey(url)); }));
      // The one GET is the download that filled the cache at the start of the row.
      EXPECT_EQ(own.countOf("GET", path), 1) << c.label;
      EXPECT_EQ(cache->getCachedSync(url)->bytes, "old") << c.label;
      EXPECT_TRUE(updated.isEmpty()) << c.label;
    }
    // Within 20 minutes a further hit sends nothing.
    const int heads = own.countOf("HEAD", path);
    // The clock stands where the last check was made, so this hit must count as inside the
    // interval, although it is again served from memory.
    ASSERT_TRUE(get(url));
    EXPECT_EQ(own.countOf("HEAD", path), heads) << c.label;
  }
}

TEST_F(AvatarCache, ResetsFireOnlyForRealChanges) {
  init();
  QSignalSpy resets(cache.get(), &AvatarCacheService::cacheReset);
  // The providers share this one value, so a test can change the token behind a provider that is
  // already installed.
  const auto token = std::make_shared<std::optional<QString>>("A");
  cache->updateTokenProvider([token] { return *token; });
  // Going from no token to "A" is a real change. The spy was connected after init(), so nothing
  // from the setup is counted.
  EXPECT_EQ(resets.size(), 1);
  cache->updateTokenProvider([token] { return *token; });
  EXPECT_EQ(resets.size(), 1);
  *token = "B";
  // The provider installed before reads the same shared value and would answer "B" by now too. A
  // reset can therefore come only from comparing with the token the cache remembered, not from
  // asking the old provider again.
  cache->updateTokenProvider([token] { return *token; });
  EXPECT_EQ(resets.size(), 2);

  serve(own, "/avatars/rel.png", "r");
  // Without a base URL a relative address cannot be resolved: the lookup ends empty and sends
  // nothing. The failure is not remembered, since the same call succeeds once a base is set.
  EXPECT_FALSE(get("avatars/rel.png"));
  EXPECT_EQ(cache->getCachedSync("avatars/rel.png"), std::nullopt);
  EXPECT_TRUE(own.requests().empty());
  // Trailing slashes do not count: the base with one, none or three is the same address, so the
  // first of the three calls resets and the other two do not.
  cache->updateBaseUrl(own.baseUrl() + "/");
  EXPECT_EQ(resets.size(), 3);
  cache->updateBaseUrl(own.baseUrl());
  cache->updateBaseUrl(own.baseUrl() + "///");
  EXPECT_EQ(resets.size(), 3);
  const auto image = get("avatars/rel.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes, "r");
  // With or without its leading slash the path resolves to the same entry.
  EXPECT_EQ(cache->getCachedSync("/avatars/rel.png"), image);
}

TEST_F(AvatarCache, SlotSwitchEmptiesMemoryPrewarmsTheNewSlotAndResetsOnce) {
  init();
  serve(own, "/g.png", "g");
  ASSERT_TRUE(get(own.baseUrl() + "/g.png"));
  // The new slot already holds a pair written earlier.
  const QString mine = own.baseUrl() + "/mine.png";
  // The pair must carry the key of the slot it lies in: the folder has the "u_" and the hashed
  // scope does not.
  write(folder("u_AB12CD") + "/" + md5Key("AB12CD", mine) + ".jpg", "m");
  write(folder("u_AB12CD") + "/" + md5Key("AB12CD", mine) + ".meta",
        tamrix::dumpJson(Json{{"url", mine.toStdString()},
                              {"etag", nullptr},
                              {"lastModified", nullptr},
                              {"timestamp", localStamp(1h).toStdString()}}));
  QSignalSpy resets(cache.get(), &AvatarCacheService::cacheReset);
  switchTo("AB12CD");
  EXPECT_EQ(resets.size(), 1);
  // The one entry is the planted picture read during the switch; "g" from the global scope is gone
  // from memory.
  EXPECT_EQ(cache->memoryCount(), 1);
  EXPECT_EQ(cache->getCachedSync(mine)->bytes, "m");
  EXPECT_FALSE(cache->getCachedSync(own.baseUrl() + "/g.png"));
  // Trimmed and in upper case this is the slot already active, so it must not cause a second
  // reset.
  runTask(cache->setActiveUserId(QString(" ab12cd ")));
  EXPECT_EQ(resets.size(), 1);
  // The other slot's folder stays as it was.
  EXPECT_EQ(QDir(folder("global")).entryList(QDir::Files).size(), 2);
}

TEST_F(AvatarCache, DownloadEndingAfterASlotSwitchIsDropped) {
  init();
  own.on("GET", "/late.png", [](const auto&) { return FakeResponse::text("late", 200, "image/png").after(300); });
  auto pending = cache->getAvatar(own.baseUrl() + "/late.png");
  // Waiting until the server has seen the request makes sure that the switch falls in the middle
  // of the download and not before it.
  ASSERT_TRUE(waitUntil([&] { return own.countOf("GET", "/late.png") == 1; }));
  switchTo("ZZ9999");
  // The server answers 200, yet the caller gets nothing, because the scope the picture was asked
  // for is no longer the active one.
  EXPECT_FALSE(runTask(std::move(pending)));
  EXPECT_EQ(cache->memoryCount(), 0);
  // Neither folder may receive the file: the old slot is no longer active, and in the new one the
  // picture would sit under the wrong owner.
  EXPECT_TRUE(QDir(folder("global")).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QDir(folder("u_ZZ9999")).entryList(QDir::Files).isEmpty());
}

TEST_F(AvatarCache, CleanupAtStartRemovesOldAndUndatedRecordsWithTheirPictures) {
  // Six days is kept and seven days and an hour is not. A missing time, a time that is a number
  // and a record that cannot be parsed all count as expired, and the picture goes together with
  // its record.
  struct Case {
    QString stem;
    std::optional<Json> record;  // none: not JSON at all
    bool kept;
  };
  // Stems are the records' own keys, so the prewarm before the cleanup leaves them where they are.
  const Case cases[] = {
      {md5Key("global", "https://h.example/f"),
       Json{{"url", "https://h.example/f"}, {"timestamp", localStamp(6 * 24h).toStdString()}}, true},
      {md5Key("global", "https://h.example/o"),
       Json{{"url", "https://h.example/o"}, {"timestamp", localStamp(7 * 24h + 1h).toStdString()}}, false},
      {md5Key("global", "https://h.example/u"), Json{{"url", "https://h.example/u"}}, false},
      {md5Key("global", "https://h.example/n"), Json{{"url", "https://h.example/n"}, {"timestamp", 5}}, false},
      {"broken", std::nullopt, false},
  };
  for (const auto& c : cases) {
    write(folder("global") + "/" + c.stem + ".jpg", "x");
    write(folder("global") + "/" + c.stem + ".meta", c.record ? tamrix::dumpJson(*c.record) : QByteArray("{not json"));
  }
  // The files have to be in place by now, since the prewarm and the cleanup both start from here.
  init();
  ASSERT_TRUE(waitUntil([&] { return !QFile::exists(folder("global") + "/broken.meta"); }));
  for (const auto& c : cases) {
    EXPECT_EQ(QFile::exists(folder("global") + "/" + c.stem + ".meta"), c.kept) << c.stem.toStdString();
    EXPECT_EQ(QFile::exists(folder("global") + "/" + c.stem + ".jpg"), c.kept) << c.stem.toStdString();
  }
}

TEST_F(AvatarCache, PrewarmReKeysPairsAndStopsAtItsLimit) {
  // An application folder whose own name holds ".meta": only the record's suffix names the picture.
  cache = std::make_unique<AvatarCacheService>(dir.path() + "/x.meta", clock);
  // Spelled out because folder() builds on the plain temporary directory, not on this cache's
  // root. The new cache has no slot source, so its scope is "global".
  const QString root = dir.path() + "/x.meta/tamrix_data/cache/avatar_cache/global/";
  // Not canonical on purpose: the host has capitals and "b" stands before "a". The stem "old-stem"
  // is no key at all, so the pair has to be renamed to be found.
  const QString url = "https://HOST.example/p.png?b=1&a=2";
  write(root + "old-stem.jpg", "pic");
  write(root + "old-stem.meta", tamrix::dumpJson(Json{{"url", url.toStdString()},
                                                      {"etag", "\"e\""},
                                                      {"last-modified", "Mon"},
                                                      {"extra", 1},
                                                      {"timestamp", localStamp(2h).toStdString()}}));
  // With the pair above this makes 601 records, more than the prewarm may load.
  for (int i = 0; i < 600; ++i) {
    const QString u = QString("https://h.example/%1.png").arg(i);
    write(root + md5Key("global", u) + ".jpg", "b");
    write(root + md5Key("global", u) + ".meta",
          tamrix::dumpJson(Json{{"url", u.toStdString()}, {"timestamp", localStamp(1h).toStdString()}}));
  }
  runTask(cache->init());
  EXPECT_EQ(cache->memoryCount(), AvatarCacheService::kPrewarmLimit);

  // The re-keyed pair, read on its own in a folder without the others.
  QDir(root).removeRecursively();
  write(root + "old-stem.jpg", "pic");
  write(root + "old-stem.meta", tamrix::dumpJson(Json{{"url", url.toStdString()},
                                                      {"etag", "\"e\""},
                                                      {"last-modified", "Mon"},
                                                      {"extra", 1},
                                                      {"timestamp", localStamp(2h).toStdString()}}));
  // A new cache starts with empty memory, so what the synchronous lookup finds below was read from
  // disk by its init().
  cache = std::make_unique<AvatarCacheService>(dir.path() + "/x.meta", clock);
  runTask(cache->init());
  const QString canonical = "https://host.example/p.png?a=2&b=1";
  const QString key = md5Key("global", canonical);
  EXPECT_EQ(cache->getCachedSync(url)->bytes, "pic");
  // The pair is moved, not copied: a leftover under the old name would be found again at the next
  // start.
  EXPECT_FALSE(QFile::exists(root + "old-stem.meta"));
  EXPECT_FALSE(QFile::exists(root + "old-stem.jpg"));
  const Json moved = readJson(root + key + ".meta");
  // The URL is rewritten to its canonical form, while fields the cache does not write itself,
  // "extra" and the hyphenated "last-modified", survive the move unchanged.
  EXPECT_EQ(moved["url"], canonical.toStdString());
  EXPECT_EQ(moved["extra"], 1);
  EXPECT_EQ(moved["last-modified"], "Mon");
}

TEST_F(AvatarCache, EvictionFollowsLoadOrderNotUse) {
  const QString root = folder("global") + "/";
  // The stamps fall by an hour per entry, from 600 hours for entry 0 to 100 hours for entry 500,
  // so no two are equal. Neither test server has a route for these URLs; their pictures come from
  // the files.
  for (int i = 0; i < 501; ++i) {
    const QString u = QString("http://127.0.0.1:9/%1.png").arg(i);
    write(root + md5Key("global", u) + ".jpg", "b");
    // Entry 0 is the oldest by its stored time.
    write(root + md5Key("global", u) + ".meta",
          tamrix::dumpJson(
              Json{{"url", u.toStdString()}, {"timestamp", localStamp(std::chrono::hours(600 - i)).toStdString()}}));
  }
  init();
  EXPECT_EQ(cache->memoryCount(), 500);  // the prewarm limit, not an eviction
  // The disk read of the one left out adds to memory without evicting.
  std::optional<QString> outside;
  // Finds the entry that the prewarm left out instead of assuming which it is. The synchronous
  // lookup looks in memory alone, so searching loads nothing and keeps the count at 500.
  for (int i = 0; i < 501 && !outside; ++i) {
    const QString u = QString("http://127.0.0.1:9/%1.png").arg(i);
    if (!cache->getCachedSync(u)) outside = u;
  }
  ASSERT_TRUE(outside);
  ASSERT_TRUE(get(*outside));
  EXPECT_EQ(cache->memoryCount(), 501);
  // A hit on the oldest entry does not make it younger.
  const QString oldest =
      outside == "http://127.0.0.1:9/0.png" ? "http://127.0.0.1:9/1.png" : "http://127.0.0.1:9/0.png";
  ASSERT_TRUE(get(oldest));
  serve(own, "/new.png", "n");
  // A download is what enforces the limit: 501 entries and the new one make 502, so two must go to
  // get back to 500. The oldest has to be among them even though it was hit a moment ago.
  ASSERT_TRUE(get(own.baseUrl() + "/new.png"));
  EXPECT_EQ(cache->memoryCount(), 500);
  EXPECT_FALSE(cache->getCachedSync(oldest));
}

TEST_F(AvatarCache, SilentRefreshLoadsEachUrlPacedOnTheClock) {
  init();
  serve(own, "/r1.png", "1");
  serve(own, "/r2.png", "2");
  // The empty address and the relative one without a base are passed over at no cost in time: the
  // request for r1 arrives before the clock has been advanced at all.
  auto refresh =
      cache->silentRefreshAll({"", "relative/no-base.png", own.baseUrl() + "/r1.png", own.baseUrl() + "/r2.png"});
  ASSERT_TRUE(waitUntil([&] { return own.countOf("GET", "/r1.png") == 1; }));
  // The clock moves once the refresh is waiting on it; advancing sooner would be lost, and the
  // wait for r2 would never end.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, AvatarCacheService::kRefreshPause));
  ASSERT_TRUE(waitUntil([&] { return own.countOf("GET", "/r2.png") == 1; }));
  // There is a pause after the last URL too, so without this second step the task would not
  // finish.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, AvatarCacheService::kRefreshPause));
  runTask(std::move(refresh));
  EXPECT_TRUE(cache->getCachedSync(own.baseUrl() + "/r2.png"));
}

}  // namespace

}  // namespace avatar_cache_service_test
