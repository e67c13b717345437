#include "core/background_pool.h"
#include "services/storage/local_cache_fixture.h"
#include "support/event_loop.h"
#include "support/held_pool.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace local_cache_lists_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

Json j(const char* text) { return Json::parse(text); }

// Each account's list is read from its own box, and a read gives what the box holds now: no
// decoded copy is kept beside the stored text to go stale.
TEST(LocalCacheLists, ChatListIsReadFromTheActiveAccountsBox) {
  LocalCacheFixture f;
  f.markPerSlot();
  f.box("chats_AAAAAA").put("chats_list", R"([{"id":1}])");
  f.box("chats_BBBBBB").put("chats_list", R"([{"id":2}])");
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  EXPECT_EQ((*runTask(cache.getCachedChatsAsync()))[0]["id"], 1);
  f.identity.setActiveSlot(QStringLiteral("BBBBBB"));
  EXPECT_EQ((*runTask(cache.getCachedChatsAsync()))[0]["id"], 2);

  cache.cacheChats({j(R"({"id":3})")});
  EXPECT_EQ(*f.box("chats_BBBBBB").get("chats_list"), R"([{"id":3}])");
  EXPECT_EQ(*f.box("cache_meta").get("chats_timestamp"), f.clock.nowMs());
  EXPECT_EQ((*runTask(cache.getCachedChatsAsync()))[0]["id"], 3);
  f.box("chats_BBBBBB").put("chats_list", "[1]");
  EXPECT_FALSE(runTask(cache.getCachedChatsAsync())) << "a stored text that is no list of maps reads as none";
  f.identity.setActiveSlot(QStringLiteral("AAAAAA"));
  EXPECT_EQ((*runTask(cache.getCachedChatsAsync()))[0]["id"], 1) << "the other account's list is its own";
}

// The list is written item by item and kept as that text; both must be the one JSON list text
// the store always held, so that profiles read as before and reads give back what was written.
TEST(LocalCacheLists, AWrittenChatListIsStoredAsOneListTextAndReadBackAsWritten) {
  const std::vector<std::vector<const char*>> lists = {
      {},
      {R"({"id":1})"},
      {R"({"z":1,"a":1.0,"id":-3,"t":"Чат ✓ \u0000","m":[{"slot_id":"AA"},{}],"n":null})", R"({"id":2,"e":[]})",
       R"({"id":18446744073709551615,"f":0.1})"},
  };
  for (const auto& items : lists) {
    LocalCacheFixture f;
    f.markPerSlot();
    auto& cache = f.start(QStringLiteral("AAAAAA"));
    LocalCacheService::MessageList list;
    Json whole = Json::array();
    for (const char* item : items) {
      list.push_back(j(item));
      whole.push_back(j(item));
    }
    const std::string asOneList = dumpJson(whole).toStdString();
    cache.cacheChats(list);
    // The text goes to disk only: the process does not hold a long list's text for good.
    EXPECT_FALSE(f.box("chats_AAAAAA").inMemory("chats_list"));
    EXPECT_EQ(*f.box("chats_AAAAAA").get("chats_list"), asOneList);
    const auto read = runTask(cache.getCachedChatsAsync());
    ASSERT_TRUE(read) << asOneList;
    EXPECT_FALSE(f.box("chats_AAAAAA").inMemory("chats_list"));
    EXPECT_EQ(runTask(cache.getCachedChatsAsync()), read) << "read from disk again";
    EXPECT_EQ(*read, list);
    ASSERT_EQ(read->size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(dumpJson((*read)[i]), dumpJson(list[i]));
    auto& again = f.restart();
    EXPECT_EQ(runTask(again.getCachedChatsAsync()), read) << "read from the box after a restart";
    EXPECT_FALSE(f.box("chats_AAAAAA").inMemory("chats_list")) << "the text a start loads goes once it was read";
  }
}

TEST(LocalCacheLists, NamesAndAvatars) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  cache.cacheContacts({j(R"({"slot_id":"qw12er","user_id":42,"display_name":"  Ann  ","avatar_url":"/a.png"})")});
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Ann");
  EXPECT_EQ(cache.getDisplayNameByAnyId(std::nullopt, QStringLiteral("42")), "Ann");
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("qw12er"), std::nullopt), "Ann");
  EXPECT_EQ(Json::parse(f.box("contacts_AAAAAA").get("names_map")->get<std::string>())["42"], "Ann");
  // Written in key order, whatever order the names are held in.
  EXPECT_EQ(f.box("contacts_AAAAAA").get("names_map")->get<std::string>(), R"({"42":"Ann","QW12ER":"Ann"})");

  cache.cacheFromChatMembers({j(R"({"members":[{"slot_id":"QW12ER","name":"Other"},{"user_id":7,"name":"Bob"}]})")});
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Ann") << "members never replace";
  cache.cacheFromContacts({j(R"({"slot_id":"QW12ER","name":"Anna"})")});
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Anna") << "contacts do";
  EXPECT_THROW(cache.cacheFromChatMembers({j(R"({"members":5})")}), std::invalid_argument);

  cache.cacheDisplayName(QStringLiteral("XX"), QStringLiteral("   "));
  EXPECT_FALSE(cache.getDisplayNameByAnyId(QStringLiteral("XX"), std::nullopt));
  cache.cacheAvatarUrl(QStringLiteral("ab"), QStringLiteral("u"));
  EXPECT_EQ(cache.getAvatarUrl(QStringLiteral("AB")), "u");
  EXPECT_FALSE(cache.getAvatarUrl(QStringLiteral(" ab ")));

  // Reloaded from the box after a restart.
  auto& again = f.restart();
  again.loadNamesCache();
  EXPECT_EQ(again.getDisplayNameByAnyId(QStringLiteral("42"), std::nullopt), "Ann");
}

// Every refresh and contacts sync asks for the maps to be written: they are, only when they hold
// something their stored keys do not. What another writer put there meanwhile shows which.
TEST(LocalCacheLists, NamesAndAvatarsAreWrittenOnlyWhenTheyChange) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  const Json ann = j(R"({"slot_id":"QW12ER","display_name":"Ann","avatar_url":"/a.png"})");
  cache.cacheContacts({ann});
  const std::string beside = R"({"X":"beside"})";
  auto onDisk = [&f](const char* key) {
    const std::optional<Json> value = platform::BoxStore::open(f.dir.path())->openBox("contacts_AAAAAA")->get(key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  auto writeBeside = [&f, &beside] {
    auto other = platform::BoxStore::open(f.dir.path());
    ASSERT_TRUE(other->openBox("contacts_AAAAAA")->putAll({{"names_map", Json(beside)}, {"avatars_map", Json(beside)}}));
  };
  auto persist = [](LocalCacheService& c) {
    c.persistNamesCache();
    c.persistAvatarsCache();
  };
  writeBeside();
  // The same book again, and members whose names the maps have.
  cache.cacheContacts({ann});
  cache.cacheFromChatMembers({j(R"({"members":[{"slot_id":"QW12ER","name":"Other","avatar_url":"/o.png"}]})")});
  cache.cacheDisplayName(QStringLiteral("QW12ER"), QStringLiteral(" Ann "));
  persist(cache);
  EXPECT_EQ(onDisk("names_map"), beside);
  EXPECT_EQ(onDisk("avatars_map"), beside);

  // A new name: the names are written, the avatars are not.
  cache.cacheFromChatMembers({j(R"({"members":[{"user_id":7,"name":"Bob"}]})")});
  persist(cache);
  EXPECT_EQ(onDisk("names_map"), R"({"7":"Bob","QW12ER":"Ann"})");
  EXPECT_EQ(onDisk("avatars_map"), beside);
  cache.cacheAvatarUrl(QStringLiteral("qw12er"), QStringLiteral("/b.png"));
  persist(cache);
  EXPECT_EQ(onDisk("avatars_map"), R"({"QW12ER":"/b.png"})");

  // Maps read at the next start are what their keys hold.
  auto& again = f.restart();
  again.loadNamesCache();
  ASSERT_EQ(again.getDisplayNameByAnyId(QStringLiteral("7"), std::nullopt), "Bob");
  writeBeside();
  persist(again);
  EXPECT_EQ(onDisk("names_map"), beside);
}

// The start, the chat list and the contacts' fallback each load the maps: a later load keeps what
// was learnt since the first one (not written yet), and the maps of another account are its own.
TEST(LocalCacheLists, NamesAreReadOncePerAccount) {
  LocalCacheFixture f;
  f.markPerSlot();
  f.start(QStringLiteral("AAAAAA")).cacheContacts({j(R"({"slot_id":"QW12ER","display_name":"Ann"})")});
  f.identity.setActiveSlot(QStringLiteral("BBBBBB"));
  f.cache->cacheContacts({j(R"({"slot_id":"QW12ER","display_name":"Anna"})")});
  f.identity.setActiveSlot(QStringLiteral("AAAAAA"));

  auto& cache = f.restart();
  cache.loadNamesCache();
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Ann");
  cache.cacheDisplayName(QStringLiteral("NEW001"), QStringLiteral("Neo"));
  cache.loadNamesCache();
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("NEW001"), std::nullopt), "Neo");
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Ann");

  f.identity.setActiveSlot(QStringLiteral("BBBBBB"));
  cache.loadNamesCache();
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Anna");
  EXPECT_FALSE(cache.getDisplayNameByAnyId(QStringLiteral("NEW001"), std::nullopt));
  f.identity.setActiveSlot(QStringLiteral("AAAAAA"));
  cache.loadNamesCache();
  EXPECT_EQ(cache.getDisplayNameByAnyId(QStringLiteral("QW12ER"), std::nullopt), "Ann");
}

TEST(LocalCacheLists, KnownContactsFallback) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("ME0001"));
  cache.cacheChats(
      {j(R"({"members":[{"slot_id":"me0001","name":"Me"},{"slot_id":"ZED001","name":"Zed","user_id":"9"}]})"),
       j(R"({"members":[{"slot_id":"ZED001","display_name":"","avatar_url":"/z.png"},{"slot_id":"AMY001","name":"amy"}]})")});
  cache.cacheDisplayName(QStringLiteral("BOB001"), QStringLiteral("Bob"));
  const auto contacts = runTask(cache.getKnownContactsFallbackAsync());
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0]["slot_id"], "AMY001");
  EXPECT_EQ(contacts[1]["slot_id"], "BOB001");
  EXPECT_EQ(contacts[1]["is_online"], false);
  const Json& zed = contacts[2];
  EXPECT_EQ(zed["display_name"], "Zed");
  EXPECT_EQ(zed["avatar_url"], "/z.png");
  EXPECT_EQ(zed["user_id"], 9);
}

TEST(LocalCacheLists, LastSyncTime) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  EXPECT_FALSE(cache.getLastSyncTime());
  cache.updateLastSyncTime();
  EXPECT_EQ(cache.getLastSyncTime()->toMSecsSinceEpoch(), f.clock.nowMs());
  f.box("cache_meta").put("last_sync_timestamp", "1700000000000");
  EXPECT_FALSE(cache.getLastSyncTime());
}

}  // namespace

namespace {

// A chat list written while the stored one is still being decoded is what later reads give; the
// read under way gives the list stored when it began.
// A refresh of an idle account writes the list it read: the same text is not written again (nor
// announced, so its readers do not decode it again), whether this run wrote it or read it at
// start. Another list, or a store cleared since, is written.
TEST(LocalCacheLists, AChatListWrittenAgainUnchangedIsNotWritten) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& first = f.start(QStringLiteral("AAAAAA"));
  const LocalCacheService::MessageList a{j(R"({"id":1,"t":"Чат"})"), j(R"({"id":2})")};
  const LocalCacheService::MessageList b{j(R"({"id":2})")};
  auto storedTime = [&f] { return f.box("cache_meta").get("chats_timestamp"); };
  struct Step {
    const char* what;
    const LocalCacheService::MessageList* list;
    bool written;
  };
  auto write = [&](LocalCacheService& cache, const Step& step) {
    SCOPED_TRACE(step.what);
    QSignalSpy changed(&cache, &LocalCacheService::chatListChanged);
    const auto before = storedTime();
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(cache.cacheChats(*step.list));
    EXPECT_EQ(changed.count(), step.written ? 1 : 0);
    EXPECT_EQ(storedTime() != before, step.written);
    EXPECT_EQ(runTask(cache.getCachedChatsAsync()), *step.list);
  };
  for (const Step& step : {Step{"the first write", &a, true}, Step{"the same list", &a, false},
                           Step{"another list", &b, true}, Step{"that list again", &b, false}})
    write(first, step);

  auto& next = f.restart();
  ASSERT_EQ(runTask(next.getCachedChatsAsync()), b);
  write(next, {"the list read at start", &b, false});
  write(next, {"a list other than the one read", &a, true});
  next.clearAll();
  write(next, {"the same list after a clear", &a, true});
}

TEST(LocalCacheLists, AListWrittenDuringADecodeIsNotReplacedByTheDecodedOne) {
  LocalCacheFixture f;
  f.markPerSlot();
  f.box("chats_AAAAAA").put("chats_list", R"([{"id":1}])");
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  // Every worker of the pool held, so that the decode waits in its queue until released.
  QThreadPool& pool = backgroundPool();
  HeldPool held(pool);
  ASSERT_TRUE(waitUntil([&] { return held.allHeld(); }));
  std::optional<std::optional<LocalCacheService::MessageList>> first;
  auto reading = [](LocalCacheService* c,
                    std::optional<std::optional<LocalCacheService::MessageList>>* out) -> QCoro::Task<void> {
    auto read = c->getCachedChatsAsync();
    *out = co_await read;
  }(&cache, &first);
  ASSERT_EQ(cache.chatListDecodeCount(), 1);
  cache.cacheChats({j(R"({"id":2})")});
  held.release();
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
  EXPECT_EQ((**first)[0]["id"], 1) << "the list stored when the read began";
  EXPECT_EQ((*runTask(cache.getCachedChatsAsync()))[0]["id"], 2);
  pool.waitForDone(5000);
}

}  // namespace

}  // namespace local_cache_lists_test
