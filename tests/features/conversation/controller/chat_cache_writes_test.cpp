// The open conversation's writes into its chat's cached rows, against a temporary local store.
#include "features/conversation/controller/chat_cache_writes.h"

#include "features/conversation/controller/chat_controller_fixture.h"

#include <map>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

using ChatCacheWritesTest = ChatControllerTest;

TEST_F(ChatCacheWritesTest, ReceiptsReachTheCacheEvenPastAnEntryWithoutAReadableTime) {
  ChatCacheWrites writes(*cache.cache, chat);
  const int64_t mine = *session.userId;
  // The bound used below is 10:00:00 UTC. Entries 1 and 3 lie exactly on it, since 1735725600
  // seconds is the same moment, so the bound is inclusive. Entry 2 has no readable time, entry 4
  // has another sender and entry 5 is two hours too late.
  cache.cache->cacheMessages(chat, {
                                       Json{{"id", 1}, {"sender_id", mine}, {"created_at", "2025-01-01T10:00:00.000Z"}},
                                       Json{{"id", 2}, {"sender_id", mine}, {"created_at", "вчера"}},
                                       Json{{"id", 3}, {"sender_id", mine}, {"created_at", 1735725600}},
                                       Json{{"id", 4}, {"sender_id", 555}, {"created_at", "2025-01-01T10:00:00.000Z"}},
                                       Json{{"id", 5}, {"sender_id", mine}, {"created_at", "2025-01-01T12:00:00.000Z"}},
                                   });
  writes.persistStatusUpTo(QDateTime::fromString("2025-01-01T10:00:00.000Z", Qt::ISODateWithMs), mine, true);
  const auto cached = cache.cache->getCachedMessages(chat);
  ASSERT_TRUE(cached);
  std::map<int64_t, Json> byId;
  // Keyed by id, so the checks do not depend on the order in which the cache returns the rows.
  for (const Json& entry : *cached) byId[entry["id"].get<int64_t>()] = entry;
  for (int64_t id : {1, 3}) {  // at the bound, and ten digits read as seconds
    EXPECT_EQ(byId[id].value("is_read", false), true) << id;
    EXPECT_EQ(byId[id].value("isDelivered", false), true) << id;
  }
  // The unreadable entry is passed over without ending the walk, and none of the three gains a
  // delivery mark.
  for (int64_t id : {2, 4, 5}) EXPECT_FALSE(byId[id].contains("is_delivered")) << id;
}

// Receipts only reach further back: a receipt over a chat not opened reads the messages it marks
// and the one already marked where it stops, never the whole chat.
TEST_F(ChatCacheWritesTest, AReceiptReadsAboutTheMessagesItMarks) {
  const int64_t mine = *session.userId;
  const QDateTime start = QDateTime::fromString("2025-01-01T10:00:00.000Z", Qt::ISODateWithMs);
  std::vector<Json> list;
  // The messages are one second apart. Ids 1 to 200 are already read and delivered, which leaves
  // 201, 202 and 203 for the receipt to mark.
  for (int i = 0; i < 203; ++i) {
    Json m{{"id", i + 1}, {"sender_id", mine}, {"created_at", toStd(start.addSecs(i).toString(Qt::ISODateWithMs))}};
    if (i < 200) {
      m["is_read"] = true;
      m["is_delivered"] = true;
    }
    list.push_back(std::move(m));
  }
  cache.cache->cacheMessages(chat, list);
  // The flush runs on the test clock, so its timer must be armed before the clock moves; an
  // earlier advance would not count towards it.
  ASSERT_TRUE(waitUntil([&] { return clock().activeTimerCount() > 0; }, std::chrono::milliseconds(3000)));
  clock().advance(std::chrono::milliseconds(LocalCacheService::kFlushDelayMs));
  // The rows have to be in the store before the restart, because the reopened service reads them
  // from there.
  ASSERT_TRUE(waitUntil([&] { return !cache.cache->hasPendingMessageWrites(); }, std::chrono::milliseconds(5000)));

  LocalCacheService& again = cache.restart();
  // The counter is compared as a difference, so rows parsed during the restart itself do not
  // count.
  const int64_t parsedBefore = again.messageRowParseCount();
  // 202 seconds after the start is the time of the last message, id 203, so the receipt covers the
  // whole list.
  ChatCacheWrites(again, chat).persistStatusUpTo(start.addSecs(202), mine, true);
  // Going back from the newest, it parses 203, 202 and 201, then 200, which is already read and
  // ends the walk: 4 rows out of 203.
  EXPECT_EQ(again.messageRowParseCount() - parsedBefore, 4) << "the three it marks and the one it stops at";

  const auto page = again.getCachedMessagesPage(chat);
  ASSERT_TRUE(page);
  for (const Json& m : page->messages) {
    EXPECT_EQ(m.value("is_read", false), true) << m["id"];
    EXPECT_EQ(m.value("is_delivered", false), true) << m["id"];
  }
}

TEST_F(ChatCacheWritesTest, EditsAndDeletionsReachTheCacheUnderEveryCandidateId) {
  ChatCacheWrites writes(*cache.cache, chat);
  Message m = minuteMessage(8);
  m.metadata = std::make_shared<const Json>(Json{{"client_message_id", "cmsg-1-8-1"}});
  cache.cache->cacheNewMessage(chat, Json{{"id", 8}, {"text", "old"}, {"created_at", "2025-01-01T00:08:00.000Z"}});
  // The candidates are untidy on purpose of the case: one is padded with spaces, one is repeated
  // and one is empty. The single cached row must still be edited once, with no row added.
  writes.persistEdit({QStringLiteral(" m-8 "), QStringLiteral("8"), QStringLiteral("8"), QString()},
                     QStringLiteral("new"), QDateTime::fromMSecsSinceEpoch(1'735'690'000'000, Qt::UTC));
  auto cached = cache.cache->getCachedMessages(chat);
  ASSERT_TRUE(cached && cached->size() == 1);
  EXPECT_EQ((*cached)[0]["text"], "new");
  EXPECT_EQ((*cached)[0]["is_edited"], true);
  // The order is the stable id, the server id, then the client id from the metadata. The cached
  // row was stored with id 8 alone, without a client id.
  EXPECT_EQ(ChatController::buildCacheCandidateIdsForMessage(m),
            (QStringList{QStringLiteral("m-8"), QStringLiteral("8"), QStringLiteral("cmsg-1-8-1")}));
  writes.deleteByIds(ChatController::buildCacheCandidateIdsForMessage(m));
  cached = cache.cache->getCachedMessages(chat);
  // Both no list and an empty list count as deleted.
  EXPECT_TRUE(!cached || cached->empty());
}

}  // namespace
