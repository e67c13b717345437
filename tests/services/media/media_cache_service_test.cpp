// The media cache against the loopback service: 127.0.0.1 is one of our servers, 127.0.0.2 a
// foreign host. Keys, file names, the token's reach, shared downloads, failures and the inventory.
#include "services/media/media_cache_service.h"

#include "config/api_config.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/media/file_not_found_cache.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace media_cache_service_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::MediaCacheService;
using tamrix::MediaType;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Two loopback servers, a manual clock and a cache over a temporary directory. The cache is given
// pointers or references to the store, the clock and the slot source, so it is declared last and
// goes first. A test calls init() itself, because some need the time before it.
class MediaCache : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    tamrix::ApiConfig::configure(hosts);
    // A failed ASSERT in SetUp keeps the test body from running against a half-built fixture.
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    store = tamrix::platform::BoxStore::open(dir.file("hive"));
    ASSERT_TRUE(store);
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    // This memory of missing files is shared by the whole process and must follow the same clock
    // as the cache, or moving the clock would not age its entries.
    tamrix::FileNotFoundCache::instance().setClock(clock);
    cache = std::make_unique<MediaCacheService>(dir.path(), store.get(), clock);
    cache->setActiveSlotSource(activeSlot.get());
    cache->setDefaultBaseUrl(own.baseUrl());
  }
  void TearDown() override {
    // The cache goes before the things it uses, and the shared memory gets the system clock back
    // before this fixture's clock is destroyed.
    cache.reset();
    tamrix::FileNotFoundCache::instance().setClock(tamrix::Clock::system());
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }

  // Without an argument the provider answers that there is no token. It holds its own copy of the
  // token, so it can be called long after this function has returned.
  void init(std::optional<QString> token = std::nullopt) {
    runTask(cache->initialize([token] { return token; }));
    // A failed ASSERT in a helper leaves only the helper; the test itself goes on with the failure
    // recorded.
    ASSERT_TRUE(cache->isInitialized());
  }
  // nullptr stands for no active slot, which brings back the global scope.
  void switchTo(const char* slot) {
    runTask(activeSlot->setActive(slot ? std::optional<QString>(slot) : std::nullopt));
  }
  void serve(const QString& path, const QByteArray& body, const QByteArray& type = "image/jpeg") {
    // The handler copies body and type because it runs later, when the request arrives.
    own.on("GET", path, [body, type](const auto&) { return FakeResponse::text(body, 200, type); });
  }
  // Looks the box up by name on each call instead of keeping a reference. Tests use it after
  // init().
  tamrix::platform::Box& metaBox() { return *store->box(cache->metaBoxName()); }
  // Hidden files are listed too, so a temporary dot file left behind would show up. The directory
  // is that of the slot active at the time of the call.
  QStringList filesInCache() const { return QDir(*cache->cacheDir()).entryList(QDir::Files | QDir::Hidden); }
  static unsigned modeOf(const QString& path) {
    struct stat info {};
    // The mask keeps the permission bits and drops the file type. A failed stat gives 0, so a
    // missing file cannot pass for one with mode 0600.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::testing::FakeService own;
  tamrix::testing::FakeService foreign;
  std::unique_ptr<tamrix::platform::BoxStore> store;
  tamrix::platform::MemorySecureStore memory;
  // Built from `memory`, which therefore has to be declared above it; `activeSlot` likewise relies
  // on the members before it.
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  std::unique_ptr<MediaCacheService> cache;
};

TEST_F(MediaCache, OneSourceHasOneCanonicalUrlAndOneKeyPerSlot) {
  init();
  cache->updateBaseUrl("https://h.example/api/v1/");
  // The API path is cut off, so a relative "/m/a.jpg" is joined to the host and not to "/api/v1".
  EXPECT_EQ(cache->serverBase(), "https://h.example");
  const QString canonical = "https://h.example/m/a.jpg?a=1&b=2";
  // What the table shows: the fragment and the _tmx_retry marker go, parameters are sorted, a
  // repeated one keeps its last value (a=1&a=2 gives a=2), an empty value loses its "=", and a
  // space becomes "+". Text that has neither a leading slash nor a web scheme is returned as it
  // is, with even its query unsorted.
  const std::pair<QString, QString> cases[] = {
      {"/m/a.jpg?b=2&a=1", canonical},
      {"HTTPS://H.EXAMPLE/m/a.jpg?a=1&b=2#x", canonical},
      {"https://h.example/m/a.jpg?a=1&_tmx_retry=1&b=2", canonical},
      {"https://h.example/m/a.jpg?_tmx_retry=3#top", "https://h.example/m/a.jpg"},
      {"https://h.example/m?a=1&a=2&flag=&q=a b", "https://h.example/m?a=2&flag&q=a+b"},
      {"   ", ""},
      {"m/a.jpg", "m/a.jpg"},
      {"ftp://h.example/a?b=1&a=2", "ftp://h.example/a?b=1&a=2"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(cache->canonicalizeUrl(url), expected) << url.toStdString();
  const QString key = cache->urlToKey(canonical);
  EXPECT_EQ(key.size(), 40);
  // The key is taken from the canonical form, so different spellings of one source share a cache
  // entry.
  for (const QString& form : {QString("/m/a.jpg?b=2&a=1"), QString("HTTPS://H.EXAMPLE/m/a.jpg?a=1&b=2#x"),
                              QString("https://h.example/m/a.jpg?a=1&b=2&_tmx_retry=1")})
    EXPECT_EQ(cache->urlToKey(form), key);

  switchTo("AB12CD");
  EXPECT_EQ(cache->activeScopeId(), "AB12CD");
  EXPECT_TRUE(cache->cacheDir()->endsWith("/tamrix_data/cache/media_cache/u_AB12CD"));
  // The URL is the same as before; what changes from here on is the slot. AB12CD, ZZ99ZZ and no
  // slot give three different keys, so one slot's entry is not found under another.
  const QString slotKey = cache->urlToKey(canonical);
  switchTo("ZZ99ZZ");
  EXPECT_NE(slotKey, key);
  EXPECT_NE(cache->urlToKey(canonical), slotKey);
  switchTo(nullptr);
  // Going back to no slot gives the first key again: it depends on URL and scope alone, not on the
  // switches in between.
  EXPECT_EQ(cache->urlToKey(canonical), key);
  EXPECT_TRUE(cache->cacheDir()->endsWith("/media_cache/global"));
}

TEST_F(MediaCache, ExtensionsComeFromThePlainUrlSuffixOrTheContentType) {
  // A plain suffix wins over the content type and keeps its case: a.tar.gz sent as image/png gives
  // gz. An empty suffix, one as long as "verylongext" or one with percent signs is passed over for
  // the content type, and without a known type the result is dat. So an encoded "../" in a suffix
  // does not get into a file name.
  const std::tuple<QString, std::optional<QString>, QString> cases[] = {
      {"https://h/x/photo.JPG", std::nullopt, "JPG"},
      {"https://h/x/a.tar.gz", QString("image/png"), "gz"},
      {"https://h/x/photo.", QString("image/jpeg; charset=binary"), "jpg"},
      {"https://h/x/photo", std::nullopt, "dat"},
      {"https://h/x/a.verylongext", QString("video/mp4"), "mp4"},
      {"https://h/x/a.p%20y", QString("application/zip"), "dat"},
      {"https://h/x/a.%2E%2E%2Fevil", std::nullopt, "dat"},
  };
  for (const auto& [url, type, expected] : cases)
    EXPECT_EQ(MediaCacheService::extensionFor(url, type), expected) << url.toStdString();
}

TEST_F(MediaCache, ConcurrentCallersShareOneDownloadAndFilesAreNamedByKey) {
  init();
  serve("/m/p.jpg", "jpeg-bytes");
  const QString url = own.baseUrl() + "/m/p.jpg";
  std::vector<std::pair<int64_t, std::optional<int64_t>>> progress;
  // The three tasks are created before the event loop gets to run the transfer, so the later two
  // find the first still in flight. The display name tries to climb out of the cache directory.
  auto first = cache->downloadAndCache(url, QString("../../.bashrc"));
  // The retry marker is not part of the key, so this call joins the same download.
  auto second = cache->downloadAndCache(url + "?_tmx_retry=1");
  auto third = cache->downloadAndCacheWithProgress(url, "x", std::nullopt,
                                                   [&](int64_t got, auto total) { progress.emplace_back(got, total); });
  const auto a = runTask(std::move(first));
  const auto b = runTask(std::move(second));
  const auto c = runTask(std::move(third));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(own.countOf("GET", "/m/p.jpg"), 1);
  EXPECT_EQ(a->absoluteFilePath(), b->absoluteFilePath());
  EXPECT_EQ(a->absoluteFilePath(), c->absoluteFilePath());
  const QString key = cache->urlToKey(url);
  // The path is built from key and extension alone, which is why the display name above cannot
  // move the file.
  EXPECT_EQ(a->absoluteFilePath(), QDir(*cache->cacheDir()).absoluteFilePath(key + ".jpg"));
  EXPECT_EQ(filesInCache(), QStringList{key + ".jpg"});
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/tamrix_data/.bashrc"));
  // Readable and writable by the owner only.
  EXPECT_EQ(modeOf(a->absoluteFilePath()), 0600u);
  const Json record = *metaBox().get(key);
  EXPECT_EQ(record["fileName"], "../../.bashrc");  // only a display name
  EXPECT_EQ(record["url"], tamrix::toStd(url));
  // The length of "jpeg-bytes".
  EXPECT_EQ(record["sizeBytes"], 10);
  EXPECT_EQ(record["contentType"], "image/jpeg");
  EXPECT_EQ(record["mediaType"], "image");
  EXPECT_TRUE(progress.empty());  // it joined a plain download, which reports nothing

  // The same display name for two sources gives two files.
  serve("/v/1", "one", "audio/mp4");
  serve("/v/2", "two", "audio/mp4");
  const auto v1 = runTask(cache->downloadAndCacheWithProgress(own.baseUrl() + "/v/1", "voice.m4a", std::nullopt, {}));
  const auto v2 = runTask(cache->downloadAndCacheWithProgress(own.baseUrl() + "/v/2", "voice.m4a", std::nullopt, {}));
  ASSERT_TRUE(v1 && v2);
  // The file name depends on the source, so two voice messages that share a display name do not
  // overwrite each other.
  EXPECT_NE(v1->absoluteFilePath(), v2->absoluteFilePath());
  EXPECT_EQ(v1->fileName(), cache->urlToKey(own.baseUrl() + "/v/1") + ".mp4");  // from "audio/mp4"
  QFile f1(v1->absoluteFilePath()), f2(v2->absoluteFilePath());
  ASSERT_TRUE(f1.open(QIODevice::ReadOnly) && f2.open(QIODevice::ReadOnly));
  EXPECT_EQ(f1.readAll(), "one");
  EXPECT_EQ(f2.readAll(), "two");
  // A second ask is served from the cache.
  EXPECT_TRUE(runTask(cache->downloadAndCache(own.baseUrl() + "/v/1")));
  // Still one GET after two requests, although the second came through the other download method.
  EXPECT_EQ(own.countOf("GET", "/v/1"), 1);
}

TEST_F(MediaCache, TheTokenGoesOnlyToOurServers) {
  init(QString("T0K"));
  serve("/own/a", "a");
  // A server of ours that redirects to the foreign one: the token may go with the first request
  // but must not follow the redirect.
  own.on("GET", "/own/jump", [&](const auto&) {
    FakeResponse r = FakeResponse::text("", 302);
    r.withHeader("Location", (foreign.baseUrl() + "/far/b").toUtf8());
    return r;
  });
  foreign.on("GET", "/far/*", [](const auto&) { return FakeResponse::text("b", 200, "image/png"); });
  // Each row is one download, made through the streamed or the plain method so that both are held
  // to the token rule. The differing queries give the rows separate keys; otherwise a repeated
  // path would be answered from the cache and send no request.
  struct Case {
    QString url;
    std::optional<MediaCacheService::Headers> headers;
    bool streamed;
  };
  const Case cases[] = {
      {own.baseUrl() + "/own/a", std::nullopt, false},
      {own.baseUrl() + "/own/a?s=1", MediaCacheService::Headers{{"authorization", "Bearer mine"}}, true},
      {foreign.baseUrl() + "/far/c", MediaCacheService::Headers{{"Authorization", "Bearer mine"}, {"X-K", "v"}}, false},
      {foreign.baseUrl() + "/far/d", std::nullopt, true},
      {own.baseUrl() + "/own/jump", MediaCacheService::Headers{{"Authorization", "Bearer mine"}}, true},
      {own.baseUrl() + "/own/jump?p=1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto file = c.streamed ? runTask(cache->downloadAndCacheWithProgress(c.url, "f", c.headers, {}))
                                 : runTask(cache->downloadAndCache(c.url, std::nullopt, c.headers));
    EXPECT_TRUE(file) << c.url.toStdString();
  }
  // /own/a and /own/jump are asked for twice each, in the order of the table.
  ASSERT_EQ(own.requests().size(), 4u);
  EXPECT_EQ(own.requests()[0].header("Authorization"), "Bearer T0K");
  // A caller's own header replaces the session's token, even when its name is written in lower
  // case.
  EXPECT_EQ(own.requests()[1].header("Authorization"), "Bearer mine");
  EXPECT_EQ(own.requests()[2].header("Authorization"), "Bearer mine");
  EXPECT_EQ(own.requests()[3].header("Authorization"), "Bearer T0K");
  // Two direct requests, /far/c and /far/d, and two that arrive through the redirect.
  ASSERT_EQ(foreign.requests().size(), 4u);
  for (const auto& request : foreign.requests())
    EXPECT_FALSE(request.hasHeader("Authorization")) << request.path.toStdString();
  // Only the authorization is held back; the caller's other headers still reach a foreign host.
  EXPECT_EQ(foreign.requests()[0].header("X-K"), "v");
  // Our named host over plain http: the token would cross the network in the clear.
  using Headers = MediaCacheService::Headers;
  EXPECT_FALSE(cache->headersFor("http://s.example/own/a", std::nullopt).contains("Authorization"));
  // The rule covers a header supplied by the caller as well, so nothing is left of this set.
  EXPECT_TRUE(cache->headersFor("http://s.example/own/a", Headers{{"Authorization", "Bearer mine"}}).isEmpty());
  EXPECT_EQ(cache->headersFor("https://s.example/own/a", std::nullopt).value("Authorization"), "Bearer T0K");
}

TEST_F(MediaCache, TheSessionsTokenSurvivesTheStartUpInitialisation) {
  // The provider is set before initialize, which then brings one that has no token. The earlier
  // provider has to stay in force, or the requests of a signed-in session would go out without a
  // token.
  cache->updateTokenProvider([] { return std::optional<QString>("S3SS"); });
  init(std::nullopt);
  serve("/own/s", "s");
  ASSERT_TRUE(runTask(cache->downloadAndCache(own.baseUrl() + "/own/s")));
  EXPECT_EQ(own.requests().back().header("Authorization"), "Bearer S3SS");
}

TEST_F(MediaCache, GoneFilesAreNotAskedForAgainForADay) {
  init();
  // This URL carries a file id, F1, under which the missing file is remembered; "/gone" has none
  // and is remembered by its address.
  own.on("GET", "/api/v1/files/F1/download", [](const auto&) { return FakeResponse::text("", 404); });
  own.on("GET", "/gone", [](const auto&) { return FakeResponse::text("", 410); });
  own.on("GET", "/auth", [](const auto&) { return FakeResponse::text("", 401); });
  EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/api/v1/files/F1/download")));
  EXPECT_FALSE(runTask(cache->downloadAndCacheWithProgress(own.baseUrl() + "/gone", "g", std::nullopt, {})));
  EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/auth")));
  EXPECT_TRUE(tamrix::FileNotFoundCache::instance().isMissing("F1"));
  // Another URL of the same file id counts as the same missing file.
  EXPECT_TRUE(tamrix::FileNotFoundCache::instance().isMissing("https://x.example/files/F1/thumb"));
  // The 404 and the 410 are answered from memory in both rounds. The 401 is asked for each time,
  // one request before the loop and two in it, since a refused token says nothing about the file.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/api/v1/files/F1/download")));
    EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/gone")));
    EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/auth")));
  }
  EXPECT_EQ(own.countOf("GET", "/api/v1/files/F1/download"), 1);
  EXPECT_EQ(own.countOf("GET", "/gone"), 1);
  EXPECT_EQ(own.countOf("GET", "/auth"), 3);
  // An error answer leaves no file behind, not even an empty one.
  EXPECT_TRUE(filesInCache().isEmpty());
  // One millisecond past the day, so the entry has run out and the next call reaches the server
  // again.
  clock.advance(24h + 1ms);
  EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/gone")));
  EXPECT_EQ(own.countOf("GET", "/gone"), 2);
}

TEST_F(MediaCache, MissingFileMemoryIsTrimmedOldestFirst) {
  auto& memory = tamrix::FileNotFoundCache::instance();
  for (int i = 0; i < 2001; ++i) {
    memory.markMissing(QString("https://x.example/u/%1").arg(i));
    // Gives each entry its own time, so that "oldest" has a single meaning.
    clock.advance(1ms);
  }
  // After 2001 entries the 400 oldest, 0 to 399, are gone in one go, which leaves 1601. The two
  // checks below stand on either side of that cut.
  EXPECT_EQ(memory.size(), 1601);
  EXPECT_FALSE(memory.isMissing("https://x.example/u/399"));
  EXPECT_TRUE(memory.isMissing("https://x.example/u/400"));
  // Spaces and query are dropped and the file name is kept behind a prefix. Blank input has no
  // normal form, hence nullopt below.
  EXPECT_EQ(tamrix::FileNotFoundCache::normalize(" /uploads/a.png?x "), "upl:a.png");
  EXPECT_EQ(tamrix::FileNotFoundCache::normalize("  "), std::nullopt);
}

TEST_F(MediaCache, StreamedDownloadsReportProgressAndFailOnAStall) {
  init();
  // No announced length: the total is unknown.
  own.on("GET", "/open", [](const auto&) {
    FakeResponse r;
    r.withHeader("Content-Type", "video/mp4; codecs=avc1");
    // Writes the body and closes the connection. With no length announced, the close is what marks
    // the end.
    r.stream = [](QTcpSocket* socket) {
      socket->write("0123456789");
      socket->disconnectFromHost();
    };
    return r;
  });
  std::vector<std::pair<int64_t, std::optional<int64_t>>> reports;
  const auto open =
      runTask(cache->downloadAndCacheWithProgress(own.baseUrl() + "/open", "clip.mp4", std::nullopt,
                                                  [&](int64_t got, auto total) { reports.emplace_back(got, total); }));
  ASSERT_TRUE(open);
  ASSERT_FALSE(reports.empty());
  // The last report has all ten bytes and still no total, so a caller must be able to show
  // progress without a percentage.
  EXPECT_EQ(reports.back(), (std::pair<int64_t, std::optional<int64_t>>{10, std::nullopt}));
  const Json record = *metaBox().get(cache->urlToKey(own.baseUrl() + "/open"));
  // Stored without the codecs parameter that the server sent.
  EXPECT_EQ(record["contentType"], "video/mp4");
  EXPECT_EQ(record["fileName"], "clip.mp4");
  EXPECT_TRUE(open->fileName().endsWith(".mp4"));

  // Ten of a hundred promised bytes, then silence: after 15 s the download fails and leaves nothing.
  own.on("GET", "/stall", [](const auto&) {
    FakeResponse r;
    r.withHeader("Content-Length", "100");
    r.stream = [](QTcpSocket* socket) { socket->write("0123456789"); };
    return r;
  });
  int64_t received = 0;
  auto stalled = cache->downloadAndCacheWithProgress(own.baseUrl() + "/stall", "s", std::nullopt,
                                                     [&](int64_t got, auto) { received = got; });
  // Waits until the ten bytes have been reported, so that the clock moves during the silence and
  // not before the data.
  ASSERT_TRUE(waitUntil([&] { return received == 10; }));
  // Waits for the download's timer to be armed before moving the clock; a move made earlier would
  // not count towards a timer set after it.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, MediaCacheService::kStreamStepLimit));
  EXPECT_FALSE(runTask(std::move(stalled)));
  EXPECT_FALSE(cache->getCachedFileSync(own.baseUrl() + "/stall"));
  // The only file is that of the first download: the ten partial bytes were not kept.
  EXPECT_EQ(filesInCache(), QStringList{open->fileName()});
  // A failed download must leave the list of running ones, or the next request for this URL would
  // join a transfer that has already ended.
  EXPECT_FALSE(cache->isDownloading(own.baseUrl() + "/stall"));
  // Replaces the stalling handler, so the same URL can now be fetched in full.
  serve("/stall", "whole");
  EXPECT_TRUE(runTask(cache->downloadAndCacheWithProgress(own.baseUrl() + "/stall", "s", std::nullopt, {})));
}

TEST_F(MediaCache, ADownloadWhoseSlotChangedIsDropped) {
  init();
  switchTo("AB12CD");
  const QString firstDir = *cache->cacheDir();
  // Becomes null by itself if the server deletes the socket.
  QPointer<QTcpSocket> held;
  own.on("GET", "/late", [&](const auto&) {
    FakeResponse r;
    r.withHeader("Content-Length", "4");
    // Sends the head and keeps the socket, which lets the test decide when the four bytes follow.
    r.stream = [&](QTcpSocket* socket) { held = socket; };
    return r;
  });
  auto pending = cache->downloadAndCache(own.baseUrl() + "/late");
  // Makes sure the request has reached the server, so the switch below falls in the middle of the
  // download.
  ASSERT_TRUE(waitUntil([&] { return !held.isNull(); }));
  switchTo("ZZ99ZZ");
  held->write("late");
  held->disconnectFromHost();
  // The four bytes arrive complete, and the result is still empty: what was asked for under one
  // slot must not appear under another.
  EXPECT_FALSE(runTask(std::move(pending)));
  // Both directories are checked, the one of the slot that started the download and, through
  // filesInCache(), that of the slot active now.
  EXPECT_TRUE(QDir(firstDir).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(filesInCache().isEmpty());
  EXPECT_EQ(cache->getCacheCount(), 0);
}

TEST_F(MediaCache, LookupsAndDeletionOfRecords) {
  init();
  const QString url = own.baseUrl() + "/e.jpg";
  const QString key = cache->urlToKey(url);
  // A record without a path, which cannot lead to a file.
  ASSERT_TRUE(metaBox().put(key, Json{{"key", "k"}, {"path", ""}}));
  // The synchronous lookup reports a miss and leaves the record alone; the asynchronous one below
  // reports the same and also removes it.
  EXPECT_FALSE(cache->getCachedFileSync(url));
  EXPECT_TRUE(metaBox().containsKey(key));
  EXPECT_FALSE(runTask(cache->getCachedFile(url)));
  EXPECT_FALSE(metaBox().containsKey(key));

  serve("/d/1.jpg", "1");
  serve("/d/2.jpg", "2");
  const auto one = runTask(cache->downloadAndCache(own.baseUrl() + "/d/1.jpg"));
  const auto two = runTask(cache->downloadAndCache(own.baseUrl() + "/d/2.jpg"));
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(cache->getCachedFileSync(own.baseUrl() + "/d/1.jpg?_tmx_retry=2"));
  // Deletion takes either the key or the URL, as the next two calls show.
  EXPECT_TRUE(runTask(cache->deleteItem(cache->urlToKey(own.baseUrl() + "/d/1.jpg"))));
  EXPECT_TRUE(runTask(cache->deleteItem(own.baseUrl() + "/d/2.jpg")));
  EXPECT_FALSE(QFileInfo::exists(one->absoluteFilePath()));
  EXPECT_FALSE(QFileInfo::exists(two->absoluteFilePath()));
  // The result tells whether there was something to delete, so a second deletion gives false.
  EXPECT_FALSE(runTask(cache->deleteItem(own.baseUrl() + "/d/2.jpg")));
  EXPECT_FALSE(runTask(cache->deleteItem("no-such-key")));
  // Removing a file that was never cached does nothing and does not fail.
  runTask(cache->removeCachedFile(own.baseUrl() + "/never"));
  EXPECT_EQ(cache->getCacheCount(), 0);
}

TEST_F(MediaCache, InventoryGroupsPrunesAndAgesOut) {
  init();
  // The bodies are 4, 2 and 6 bytes long, which the sums below rely on.
  serve("/i/a.png", "aaaa", "image/png");
  serve("/i/b.jpg", "bb", "image/jpeg");
  serve("/doc/r.pdf", "pdfpdf", "application/pdf");
  ASSERT_TRUE(runTask(cache->downloadAndCache(own.baseUrl() + "/i/a.png")));
  // Makes a.png two days older than the other two downloads.
  clock.advance(2 * 24h);
  ASSERT_TRUE(runTask(cache->downloadAndCache(own.baseUrl() + "/doc/r.pdf")));
  const auto b = runTask(cache->downloadAndCache(own.baseUrl() + "/i/b.jpg"));
  ASSERT_TRUE(b);
  // An unreadable record stays in the box and out of the listing.
  ASSERT_TRUE(metaBox().put("broken", Json{{"sizeBytes", "many"}}));
  ASSERT_TRUE(metaBox().put(
      "undated",
      Json{{"cachedAt", "someday"}, {"mimeType", "image/jpeg"}, {"path", tamrix::toStd(b->absoluteFilePath())}}));

  const auto stats = runTask(cache->getCacheStats());
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].first, MediaType::image);
  // 4 and 2 bytes; the undated record has no sizeBytes and adds 0, so the shared file is not
  // counted twice.
  EXPECT_EQ(stats[0].second, (tamrix::CacheStats{3, 6}));  // a, b and the undated record of b's file
  EXPECT_EQ(stats[1].first, MediaType::document);
  EXPECT_EQ(stats[1].second, (tamrix::CacheStats{1, 6}));
  const auto images = runTask(cache->getItemsByType(MediaType::image));
  ASSERT_EQ(images.size(), 3u);
  // The undated record does not take the last place, which belongs to the oldest dated one.
  EXPECT_EQ(images.back().url, own.baseUrl() + "/i/a.png");  // oldest last
  EXPECT_TRUE(metaBox().containsKey("broken"));
  // 4 + 2 + 6 bytes.
  EXPECT_EQ(runTask(cache->getCacheSize()), 12);

  const auto pdf = cache->getCachedFileSync(own.baseUrl() + "/doc/r.pdf");
  ASSERT_TRUE(pdf);
  ASSERT_TRUE(QFile::remove(pdf->absoluteFilePath()));  // deleted outside the program
  // The count is of raw records: the three downloads plus "broken" and "undated". It does not
  // notice that the PDF's file is gone.
  EXPECT_EQ(cache->getCacheCount(), 5);
  EXPECT_EQ(runTask(cache->getItemsByType(MediaType::document)).size(), 0u);
  EXPECT_EQ(cache->getCacheCount(), 4);  // the record of the deleted file went with the listing
  EXPECT_EQ(runTask(cache->clearByType(MediaType::video)), 0);

  // Both files had their date from this clock: a.png from its start, b.jpg two days later.
  clock.advance(29 * 24h);  // a is 31 days old, b 29
  // Only a.png is past the age limit. A record whose date cannot be read has no age and is kept,
  // as the check on "undated" shows.
  EXPECT_EQ(runTask(cache->cleanupOldFiles()), 1);
  EXPECT_FALSE(cache->getCachedFileSync(own.baseUrl() + "/i/a.png"));
  EXPECT_TRUE(cache->getCachedFileSync(own.baseUrl() + "/i/b.jpg"));
  EXPECT_TRUE(metaBox().containsKey("undated"));

  runTask(cache->clearCache());
  // Zero means that "broken" and "undated" went too, which the age-based cleanup had left in
  // place.
  EXPECT_EQ(cache->getCacheCount(), 0);
  EXPECT_TRUE(filesInCache().isEmpty());
  // The directory itself stays.
  EXPECT_TRUE(QFileInfo(*cache->cacheDir()).isDir());
}

TEST_F(MediaCache, NothingWorksBeforeInitialisation) {
  // init() is left out on purpose. The file is on offer, so a miss below comes from the cache and
  // not from the server.
  serve("/x.jpg", "x");
  EXPECT_FALSE(runTask(cache->downloadAndCache(own.baseUrl() + "/x.jpg")));
  EXPECT_FALSE(runTask(cache->getCachedFile(own.baseUrl() + "/x.jpg")));
  // Before initialisation each call gives its empty answer, false, 0 or an empty list, and none
  // throws, so callers need no check of their own at start-up.
  EXPECT_TRUE(runTask(cache->getAllItems()).empty());
  EXPECT_EQ(runTask(cache->cleanupOldFiles()), 0);
  EXPECT_FALSE(runTask(cache->deleteItem("x")));
  // The download was turned away before any request went out.
  EXPECT_EQ(own.countOf("GET", "/x.jpg"), 0);
}

}  // namespace

}  // namespace media_cache_service_test
