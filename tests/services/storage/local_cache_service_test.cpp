/*
 * Exercises the cache service through a store on disk, a manual clock and a switchable identity,
 * so that changes, their delayed writes and restarts can be stepped one by one. A change shows in
 * memory at once and reaches the boxes after the clock has moved past the delay and the event loop
 * has run, which is why the tests advance first and then wait. Starting with an account gives it
 * boxes of its own; without one, shared boxes with prefixed keys are used. The later tests feed
 * server pages through MessageCacheMerger and compare memory with what a restart reads.
 */
#include "features/chat/data/repositories/message_cache_merger.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "services/storage/local_cache_fixture.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace local_cache_service_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

Json msg(const char* json) { return Json::parse(json); }

TEST(LocalCacheService, KeyScopingByMode) {
  {
    LocalCacheFixture f;
    auto& cache = f.start(QStringLiteral(" ab12cd "));
    // A start with an account moves the shared boxes and runs per slot from then on.
    EXPECT_TRUE(cache.isPerSlotMode());
    // Per slot the account is part of the box name, so the key stays bare; a prefix would name the
    // account twice.
    EXPECT_EQ(cache.scopedKey("chats_list"), "chats_list");
    EXPECT_EQ(cache.messagesBoxName(), "messages_AB12CD");
  }
  {
    LocalCacheFixture f;
    auto& cache = f.start(std::nullopt);
    EXPECT_FALSE(cache.isPerSlotMode());
    EXPECT_EQ(cache.messagesBoxName(), "messages_cache");
    EXPECT_EQ(cache.scopedKey("chats_list"), "chats_list");
    // The mode is fixed at start: an account signed in later is scoped by prefix.
    f.identity.setActiveSlot(QStringLiteral(" ab12cd "));
    EXPECT_FALSE(cache.isPerSlotMode());
    EXPECT_EQ(cache.scopedKey("chats_list"), "u:AB12CD:chats_list");
    // An account passed in takes the place of the active one, and is put in upper case the same
    // way.
    EXPECT_EQ(cache.scopedKey("chats_list", QStringLiteral("zz")), "u:ZZ:chats_list");
  }
}

TEST(LocalCacheService, LegacyUnscopedKeysReadThenMovedIntoTheAccount) {
  LocalCacheFixture f;
  // The two boxes cover both outcomes of the move: the chat list exists only without a prefix and
  // is carried over, while contacts already have a scoped value that must not be overwritten.
  f.box("chats_cache").put("chats_list", R"([{"id":1}])");
  f.box("contacts_cache").put("contacts_list", R"([{"id":"old"}])");
  f.box("contacts_cache").put("u:AB12CD:contacts_list", R"([{"id":"scoped"}])");
  auto& cache = f.start(std::nullopt);
  auto chats = runTask(cache.getCachedChatsAsync());
  ASSERT_TRUE(chats);
  EXPECT_EQ((*chats)[0]["id"], 1);

  cache.setActiveUserId(QStringLiteral("ab12cd"));
  EXPECT_FALSE(f.box("chats_cache").containsKey("chats_list"));
  EXPECT_TRUE(f.box("chats_cache").containsKey("u:AB12CD:chats_list"));
  // The scoped value wins over the unscoped one, which is deleted.
  EXPECT_EQ(*f.box("contacts_cache").get("u:AB12CD:contacts_list"), R"([{"id":"scoped"}])");
  EXPECT_FALSE(f.box("contacts_cache").containsKey("contacts_list"));
  // The unscoped key is gone by now, so this read succeeds only through the account's prefixed
  // key.
  EXPECT_TRUE(runTask(cache.getCachedChatsAsync()));
}

TEST(LocalCacheService, WritesAreCoalescedUntil120msAfterTheLastChange) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AB12CD"));
  QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
  // The changes come at 0, 50 and 100 ms and each restarts the delay, so the write is due at 220
  // ms. Advancing 119 ms after the last one stops at 219; a delay counted from the first change
  // would have run out at 120.
  cache.cacheNewMessage(5, msg(R"({"id":1,"created_at":1700000001})"));
  f.clock.advance(50ms);
  cache.cacheNewMessage(5, msg(R"({"id":2,"created_at":1700000002})"));
  f.clock.advance(50ms);
  cache.cacheNewMessage(5, msg(R"({"id":3,"created_at":1700000003})"));
  f.clock.advance(119ms);
  // The write's timer still has its last millisecond to go: nothing started.
  EXPECT_TRUE(waitForTimerArmedFor(f.clock, 1ms));
  EXPECT_EQ(written.count(), 0);
  EXPECT_EQ(f.storedRows("messages_AB12CD", "chat_5"), Json::array());
  ASSERT_TRUE(advanceWhenArmed(f.clock, 1ms));
  ASSERT_TRUE(waitUntil([&] { return written.count() == 1; }, 3000ms));
  ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 3000ms));
  EXPECT_EQ(written.count(), 1);
  EXPECT_EQ(f.storedRows("messages_AB12CD", "chat_5").size(), 3u);
  // Only a whole-list replacement stamps the list's time.
  EXPECT_FALSE(f.box("messages_AB12CD").containsKey("chat_5_ts"));
  // The replacement and the append 60 ms later share one write. The stamp must still be made,
  // although the last change before the write was not a replacement.
  cache.cacheMessages(5, {msg(R"({"id":1})")});
  f.clock.advance(60ms);
  cache.cacheNewMessage(5, msg(R"({"id":4})"));
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return written.count() == 2; }, 3000ms));
  // The clock stands 180 ms past the replacement, so the stamp is the time of the write and not
  // that of the cacheMessages call.
  EXPECT_EQ(*f.box("messages_AB12CD").get("chat_5_ts"), f.clock.nowMs());
}

TEST(LocalCacheService, SlotSwitchNeverWritesOneAccountIntoAnother) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
  cache.cacheNewMessage(5, msg(R"({"id":1,"text":"A's secret"})"));
  // 70 ms of the delay are left when the account changes, so the write comes due while the other
  // slot is active. It has to go to the box the message was cached for, not to the one active at
  // that time.
  f.clock.advance(50ms);
  f.identity.setActiveSlot(QStringLiteral("BBBBBB"));
  EXPECT_EQ(cache.messagesBoxName(), "messages_BBBBBB");
  EXPECT_FALSE(cache.getCachedMessages(5));
  f.clock.advance(200ms);
  ASSERT_TRUE(waitUntil([&] { return written.count() == 1; }, 3000ms));
  EXPECT_TRUE(f.boxHoldsNothing("messages_BBBBBB"));
  EXPECT_EQ(f.storedRows("messages_AAAAAA", "chat_5")[0]["text"], "A's secret");

  // Also while the write is being encoded when the switch comes.
  f.identity.setActiveSlot(QStringLiteral("AAAAAA"));
  cache.cacheNewMessage(5, msg(R"({"id":2,"text":"second"})"));
  // The advance lets the timer fire, and the switch follows before the event loop is run again, so
  // the write has begun but is not finished.
  f.clock.advance(120ms);
  f.identity.setActiveSlot(QStringLiteral("BBBBBB"));
  ASSERT_TRUE(waitUntil([&] { return written.count() == 2; }, 3000ms));
  EXPECT_TRUE(f.boxHoldsNothing("messages_BBBBBB"));
  // Two rows show that going back to the first account took up its stored list again, instead of
  // starting an empty one that would replace message 1.
  EXPECT_EQ(f.storedRows("messages_AAAAAA", "chat_5").size(), 2u);
}

TEST(LocalCacheService, MergesKeepStatusReplyPreviewAndTemporaryRowTime) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AB12CD"));
  cache.cacheNewMessage(
      1,
      msg(R"({"id":"temp-1","uuid":"temp-1","client_message_id":"C","timestamp":"2024-05-01T10:00:00Z","is_read":true,
    "reply_to_message_id":"9","reply_to_message_text":"known","reply_to_message":{"id":"9","text":"known","sender_id":4}})"));
  // Lies between the temporary row's 10:00:00 and its echo's 10:00:10, so the final order tells
  // which of the two times the merged row is sorted by.
  cache.cacheNewMessage(1, msg(R"({"id":"8","created_at":"2024-05-01T10:00:05Z"})"));
  // The echo would make things worse in three ways: a later time, read flags set to false, and a
  // placeholder where the quoted text was known. The merge has to keep the earlier value for each
  // while taking over the new id.
  cache.cacheNewMessage(1, msg(R"({"id":812,"uuid":"812","client_message_id":"C","created_at":"2024-05-01T10:00:10Z",
    "is_read":false,"isRead":false,"read":false,"reply_to_message_id":"9","reply_to_message_text":"🔒 Зашифрованное сообщение",
    "reply_to_message":{"id":"9","text":"🔒 Зашифрованное сообщение"}})"));
  auto list = *cache.getCachedMessages(1);
  ASSERT_EQ(list.size(), 2u);
  const Json& row = list[0];
  EXPECT_EQ(row["id"], 812);
  EXPECT_EQ(row["timestamp"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(row["created_at"], "2024-05-01T10:00:10Z");
  EXPECT_EQ(row["is_read"], true);
  EXPECT_EQ(row["read"], true);
  EXPECT_EQ(row["reply_to_message_text"], "known");
  // Neither message carried this spelling of the key; the merge fills it with the text it kept, so
  // both spellings agree.
  EXPECT_EQ(row["replyToMessageText"], "known");
  EXPECT_EQ(row["reply_to_message"]["text"], "known");
  // The echo's reply object has no sender_id, so this value survives only if the two objects are
  // merged and not swapped.
  EXPECT_EQ(row["reply_to_message"]["sender_id"], 4);
  EXPECT_EQ(list[1]["id"], "8") << "listed at the time it was shown with, the temporary row's";

  // A reply that now points elsewhere is taken as it comes; read true alone is left as it is.
  const Json moved = LocalCacheService::mergeMessageStatusSticky(
      row, msg(R"({"reply_to_message_id":"10","reply_to_message_text":"💬 Сообщение"})"));
  EXPECT_EQ(moved["reply_to_message_text"], "💬 Сообщение");
  const Json partial =
      LocalCacheService::mergeMessageStatusSticky(msg(R"({"is_read":true})"), msg(R"({"read":true,"is_read":false})"));
  // The incoming map already says read under one spelling, so its is_read false is not raised to
  // true. In the echo above all the flags were false, and there the earlier read state won.
  EXPECT_EQ(partial["is_read"], false);

  // A row can be addressed by its client id as well as by its id, even after the echo has replaced
  // the temporary row.
  cache.deleteCachedMessage(1, "C");
  EXPECT_EQ(cache.getCachedMessages(1)->size(), 1u);
  cache.updateCachedMessage(1, "8", msg(R"({"text":"edited"})"));
  EXPECT_EQ((*cache.getCachedMessages(1))[0]["text"], "edited");
  cache.deleteCachedMessage(1, "8");
  EXPECT_FALSE(cache.getCachedMessages(1)) << "an empty list reads as nothing cached";
}

TEST(LocalCacheService, OrderOfCachedLists) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AB12CD"));
  cache.cacheMessages(
      2,
      {msg(R"({"id":45,"created_at":1700000000})"), msg(R"({"id":123,"created_at":1700000000000})"), msg(R"({"id":7})"),
       msg(R"({"id":1,"created_at":1800000000,"source_type":" TeleGram ","source_published_at":1600000000})")});
  std::vector<int> ids;
  const auto cached = *cache.getCachedMessages(2);
  for (const Json& m : cached) ids.push_back(m["id"].get<int>());
  // 7 has no time and comes first. For 1 the source type counts despite its spaces and capitals,
  // so it sorts by source_published_at, 1600000000, and not by the later created_at. 123 and 45
  // are the same moment in milliseconds and seconds, and as text 123 comes before 45.
  EXPECT_EQ(ids, (std::vector<int>{7, 1, 123, 45}));
}

TEST(LocalCacheService, ClearChatAndClearAllCancelPendingWrites) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AB12CD"));
  QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
  cache.cacheNewMessage(1, msg(R"({"id":1})"));
  cache.setMessagesFullSynced(1);
  EXPECT_TRUE(cache.isMessagesFullSynced(1));
  cache.clearChatMessages(1);
  EXPECT_FALSE(cache.isMessagesFullSynced(1));
  cache.cacheNewMessage(2, msg(R"({"id":2})"));
  cache.clearAll();
  // Well past the delay, so a write left over from either chat would have been made by now. Chat 1
  // tests the clearing of one chat, chat 2 the clearing of everything.
  f.clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 3000ms));
  EXPECT_EQ(written.count(), 0);
  EXPECT_TRUE(f.boxHoldsNothing("messages_AB12CD"));
}

TEST(LocalCacheService, ClearedDataNeverComesBackFromTheLegacyBoxes) {
  LocalCacheFixture f;
  f.box("chats_cache").put("u:AB12CD:chats_list", R"([{"id":1,"title":"old"}])");
  auto& cache = f.start(QStringLiteral("AB12CD"));
  ASSERT_TRUE(cache.isPerSlotMode());
  ASSERT_TRUE(runTask(cache.getCachedChatsAsync()));
  cache.clearAll();
  // A restart is where old data could return: if clearing had also dropped the record that the
  // shared boxes were moved, a copy left there could be moved in again.
  auto& again = f.restart();
  EXPECT_TRUE(again.isPerSlotMode());
  EXPECT_FALSE(runTask(again.getCachedChatsAsync()));
}

TEST(LocalCacheService, MembersSyncMarkersAndGhostPurge) {
  LocalCacheFixture f;
  auto& cache = f.start(std::nullopt);
  cache.cacheChatMembers(3, {msg(R"({"id":7})")});
  EXPECT_EQ((*cache.getCachedChatMembers(3))[0]["id"], 7);
  f.box("messages_cache").put("chat_9", "[]");
  f.box("messages_cache").put("u:ZZ:chat_10", "[]");
  f.box("messages_cache").put("chat_3", "[]");
  f.box("messages_cache").put("chat_9_ts", 1);
  // Chat 3 is known and stays. chat_9 and the prefixed u:ZZ:chat_10 are counted, so another
  // account's lists are purged too, while chat_9_ts is not a list and is neither counted nor
  // removed.
  EXPECT_EQ(cache.purgeGhostChatMessages({3}), 2);
  EXPECT_TRUE(f.box("messages_cache").containsKey("chat_9_ts"));
  f.box("cache_meta").put("messages_full_sync_4", true);
  cache.setActiveUserId(QStringLiteral("AB"));
  EXPECT_TRUE(cache.isMessagesFullSynced(4)) << "the plain marker counts for every account";
  f.box("messages_cache").put("u:AB:chat_11", "not json");
  EXPECT_FALSE(cache.getCachedMessages(11));
}

TEST(LocalCacheService, IsMineStrippedOnceFromCachedLists) {
  LocalCacheFixture f;
  // The fields go whatever their value and in both spellings, and the element 2, which is not an
  // object, has to come through untouched.
  f.box("messages_cache").put("chat_1", R"([{"id":1,"is_mine":true,"isMine":false},2])");
  f.box("messages_cache").put("chat_2", R"([1,2])");
  f.start(std::nullopt);
  EXPECT_EQ(*f.box("messages_cache").get("chat_1"), R"([{"id":1},2])");
  EXPECT_EQ(*f.box("messages_cache").get("chat_2"), R"([1,2])");
  EXPECT_EQ(*f.box("cache_meta").get("cache_migration_v2_strip_is_mine_post_contract_d"), true);
}

}  // namespace

namespace {

// Texts typed 400 ms apart whose server times trail each by a second (a slow link): each stays
// where it was typed, beside the last one still waiting for its answer, in memory, through the
// chat list's copy of a sent text and a refresh from the server, and after a restart.
TEST(LocalCacheService, OwnTextsStayInTheOrderTypedThoughTheirServerTimesTrailTheNextSend) {
  const QDateTime typed0 = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs);
  const auto iso = [](const QDateTime& t) { return t.toString(Qt::ISODateWithMs).toStdString(); };
  // Texts are numbered from 1, so they are typed at 0.4, 0.8, 1.2 and 1.6 seconds past the minute.
  const auto typedAt = [&](int n) { return typed0.addMSecs(400 * n); };
  const auto temp = [&](int n) {
    return Json{{"id", "temp-" + std::to_string(n)}, {"uuid", "temp-" + std::to_string(n)},
                {"client_message_id", "C" + std::to_string(n)}, {"text", "t" + std::to_string(n)},
                {"timestamp", iso(typedAt(n))}, {"created_at", iso(typedAt(n))}, {"status", "sending"}};
  };
  const auto echo = [&](int n) {
    // A second after typing, the answers are dated 1.4, 1.8 and 2.2, while the fourth text still
    // waits at 1.6. Sorting by these times would give t1, t4, t2, t3, so the time from the
    // temporary row has to stay in charge.
    return Json{{"id", 100 + n}, {"uuid", std::to_string(100 + n)}, {"client_message_id", "C" + std::to_string(n)},
                {"sender_id", 7}, {"text", "t" + std::to_string(n)}, {"created_at", iso(typedAt(n).addMSecs(1000))}};
  };
  // What the conversation hands the chat list after the answer: the shown time as created_at.
  const auto preview = [&](int n) {
    // The copy has no client id and carries its id as text, 101 where the answer had the number
    // 101. It has to match the existing row all the same, or each text would be listed twice.
    return Json{{"id", std::to_string(100 + n)}, {"message_id", std::to_string(100 + n)}, {"is_mine", true},
                {"sender_id", 7}, {"text", "t" + std::to_string(n)}, {"created_at", iso(typedAt(n))}};
  };
  const auto texts = [](const std::vector<Json>& list) {
    std::vector<std::string> out;
    for (const Json& m : list) out.push_back(m.value("text", std::string()));
    return out;
  };
  const std::vector<std::string> typed{"t1", "t2", "t3", "t4"};
  struct Case {
    const char* name;
    bool previews;
    bool refresh;
  };
  // The cases build on one another: the last one runs the chat list's copies and then the refresh.
  for (const Case& c : {Case{"answers only", false, false}, Case{"and the chat list's copies", true, false},
                        Case{"and a refresh from the server", true, true}}) {
    SCOPED_TRACE(c.name);
    LocalCacheFixture f;
    f.markPerSlot();
    auto& cache = f.start(QStringLiteral("AB12CD"));
    cache.cacheChatMembers(3, {msg(R"({"id":7,"name":"Анна"})")});
    for (int n = 1; n <= 4; ++n) cache.cacheNewMessage(3, temp(n));
    // Three answers for four texts: t4 keeps its temporary row, which is the neighbour the others
    // could wrongly move behind.
    for (int n = 1; n <= 3; ++n) cache.cacheNewMessage(3, echo(n));
    if (c.previews)
      for (int n = 1; n <= 3; ++n) cache.cacheNewMessage(3, preview(n));
    if (c.refresh) {
      MessageParseContext ctx;
      ctx.currentUserId = 7;
      // The refresh brings the server times in once more, this time through the page merge, which
      // must keep the shown time just as cacheNewMessage does.
      MessageCacheMerger::mergeAndCacheMessages(cache, 3, {echo(1), echo(2), echo(3)}, ctx);
    }
    const std::vector<Json> inMemory = *cache.getCachedMessages(3);
    EXPECT_EQ(texts(inMemory), typed) << "in memory";
    // The conversation sorts the maps again by its own call, so the stored fields themselves have
    // to yield the typed order; a right position in the cached list would not be enough.
    EXPECT_EQ(texts(MessageMapRules::sortedMessageMaps(inMemory)), typed) << "as the conversation sorts a page";
    QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
    f.clock.advance(120ms);
    ASSERT_TRUE(waitUntil([&] { return written.count() >= 1 && !cache.hasPendingMessageWrites(); }, 3000ms));
    auto& again = f.restart();
    const auto page = again.getCachedMessagesPage(3);
    ASSERT_TRUE(page);
    EXPECT_EQ(texts(page->messages), typed) << "after a restart";
  }
}

TEST(LocalCacheService, PageMergeWritesOnlyWhenSomethingChanged) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AB12CD"));
  QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
  cache.cacheNewMessage(
      3,
      msg(R"({"id":"temp-1","uuid":"temp-1","client_message_id":"C","timestamp":"2024-05-01T10:00:00Z","text":"hi"})"));
  // The members are cached before the merge because the sender's name is filled in from them:
  // sender_id 7 becomes the name checked below.
  cache.cacheChatMembers(3, {msg(R"({"id":7,"name":"Анна"})")});
  MessageParseContext ctx;
  ctx.currentUserId = 7;
  const std::vector<Json> page{msg(
      R"({"id":812,"uuid":"812","client_message_id":"C","sender_id":7,"is_mine":true,"created_at":"2024-05-01T10:00:02Z","text":"hi"})")};
  auto r = MessageCacheMerger::mergeAndCacheMessages(cache, 3, page, ctx);
  // Counted as updated and not as added, since client id C leads to the temporary row.
  EXPECT_EQ(r.updated, 1);
  auto list = *cache.getCachedMessages(3);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], 812);
  EXPECT_EQ(list[0]["timestamp"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(list[0]["sender_name"], "Анна") << "normalised with the cached members";
  EXPECT_FALSE(list[0].contains("is_mine"));
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return written.count() == 1; }, 3000ms));

  // The page still carries is_mine and still lacks the sender's name, so it differs from the
  // stored row as plain JSON. It counts as unchanged only if it is compared after the same
  // normalising and merging.
  r = MessageCacheMerger::mergeAndCacheMessages(cache, 3, page, ctx);
  EXPECT_EQ(r.added + r.updated, 0);
  f.clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 3000ms));
  EXPECT_EQ(written.count(), 1) << "an unchanged page writes nothing";
}

}  // namespace

}  // namespace local_cache_service_test
