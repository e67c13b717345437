// Changes to a chat whose list is not read yet: the list is read on the worker, the changes wait
// for it in order and end as they would on a list already open.
#include "services/storage/local_cache_fixture.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace local_cache_loading_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kChat = 7;
constexpr int kSeeded = 30;
const QString kBox = QStringLiteral("messages_AB12CD");

Json message(int id) {
  Json m{{"id", id}, {"text", "m" + std::to_string(id)}, {"created_at", 1'700'000'000 + id}};
  if (id == 10) m["client_message_id"] = "C10";
  return m;
}

// A chat of 30 messages written by an earlier run; `open()` is this run, with nothing read yet.
struct SeededChat : LocalCacheFixture {
  SeededChat() {
    markPerSlot();
    auto& first = start(QStringLiteral("AB12CD"));
    std::vector<Json> list;
    for (int i = 1; i <= kSeeded; ++i) list.push_back(message(i));
    first.cacheMessages(kChat, list);
    flushed();
  }
  LocalCacheService& open() { return restart(); }
  void flushed() {
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimerCount() > 0 || !cache->hasPendingMessageWrites(); }, 5000ms));
    clock.advance(std::chrono::milliseconds(LocalCacheService::kFlushDelayMs));
    ASSERT_TRUE(waitUntil([&] { return !cache->hasPendingMessageWrites(); }, 5000ms));
  }
};

using Steps = std::function<void(LocalCacheService&)>;

// The same changes made to the chat once it is open: what the waiting changes must come to.
std::optional<std::vector<Json>> afterOpening(const Steps& steps) {
  SeededChat f;
  auto& cache = f.open();
  EXPECT_TRUE(cache.getCachedMessages(kChat));
  steps(cache);
  return cache.getCachedMessages(kChat);
}

TEST(LocalCacheLoading, ChangesWaitingForTheListApplyInOrderAndShareOneRead) {
  struct Case {
    const char* name;
    Steps steps;
    int64_t parses;     // rows parsed in this run: the list once, or never when it was cleared
    bool waits = true;  // false when a step takes the list at once
  };
  const Case cases[] = {
      {"an append, a temporary row and its echo",
       [](LocalCacheService& c) {
         c.cacheNewMessage(kChat, message(31));
         c.cacheNewMessage(kChat, Json::parse(R"({"uuid":"temp-1","client_message_id":"T","timestamp":1700000100})"));
         c.cacheNewMessage(kChat, Json::parse(R"({"id":32,"uuid":"32","client_message_id":"T","created_at":1700000101,
           "text":"sent"})"));
       },
       kSeeded},
      {"two edits of one row, the later wins; a row deleted then cached again",
       [](LocalCacheService& c) {
         c.updateCachedMessage(kChat, "5", Json{{"text", "first"}, {"is_read", true}});
         c.updateCachedMessage(kChat, "5", Json{{"text", "second"}, {"is_read", false}});
         c.deleteCachedMessage(kChat, "C10");
         c.deleteCachedMessage(kChat, "12");
         c.cacheNewMessage(kChat, Json{{"id", 12}, {"text", "again"}, {"created_at", 1'700'000'200}});
       },
       kSeeded},
      {"a whole list between appends",
       [](LocalCacheService& c) {
         c.cacheNewMessage(kChat, message(31));
         c.cacheMessages(kChat, {message(2), message(1), Json{{"id", 31}, {"is_delivered", true}}});
         c.cacheNewMessage(kChat, message(33));
       },
       kSeeded},
      {"a purge of every list while its list is read",
       [](LocalCacheService& c) {
         c.cacheNewMessage(kChat, message(31));
         EXPECT_EQ(c.purgeGhostChatMessages({}), 1);
         c.cacheNewMessage(kChat, message(32));
       },
       kSeeded, false},
      {"a chat cleared while its list is read",
       [](LocalCacheService& c) {
         c.cacheNewMessage(kChat, message(31));
         c.clearChatMessages(kChat);
         c.cacheNewMessage(kChat, message(40));
       },
       0, false},
  };
  for (const Case& c : cases) {
    const auto expected = afterOpening(c.steps);
    ASSERT_TRUE(expected);
    for (const bool readAtOnce : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (readAtOnce ? ", read at once" : ", taken by the event loop"));
      SeededChat f;
      auto& cache = f.open();
      c.steps(cache);
      if (c.waits) {
        EXPECT_EQ(f.clock.activeTimerCount(), 0) << "the changes wait for the list";
        EXPECT_TRUE(cache.hasPendingMessageWrites());
      }
      if (readAtOnce) {
        const auto page = cache.getCachedMessagesPage(kChat, std::nullopt, 2);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->messages.back(), expected->back()) << "a page read waits for the list too";
      } else {
        ASSERT_TRUE(waitUntil([&] { return f.clock.activeTimerCount() > 0; }, 5000ms));
      }
      EXPECT_EQ(cache.getCachedMessages(kChat), expected);
      f.flushed();
      // A cleared chat's read, finished late, is dropped and brings nothing back.
      EXPECT_EQ(cache.getCachedMessages(kChat), expected);
      EXPECT_EQ(cache.messageRowParseCount(), c.parses);
      EXPECT_EQ(f.restart().getCachedMessages(kChat), expected) << "as written";
    }
  }
}

TEST(LocalCacheLoading, TheWriteIsDue120msAfterTheLastChange) {
  SeededChat f;
  auto& cache = f.open();
  QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
  cache.cacheNewMessage(kChat, message(31));
  f.clock.advance(50ms);
  cache.cacheNewMessage(kChat, message(32));
  ASSERT_TRUE(waitUntil([&] { return f.clock.activeTimerCount() > 0; }, 5000ms));
  f.clock.advance(119ms);
  EXPECT_EQ(f.clock.activeTimerCount(), 1);
  EXPECT_EQ(written.count(), 0);
  f.clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return written.count() == 1; }, 5000ms));
  EXPECT_EQ(f.storedRows(kBox, "chat_7").size(), size_t(kSeeded + 2));

  // The list taken after the change's time was due: written at once.
  auto& again = f.restart();
  QSignalSpy writtenAgain(&again, &LocalCacheService::messagesWritten);
  again.cacheNewMessage(kChat, message(33));
  f.clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return writtenAgain.count() == 1; }, 5000ms));
  EXPECT_EQ(f.storedRows(kBox, "chat_7").size(), size_t(kSeeded + 3));
}

TEST(LocalCacheLoading, AListThatFailsToReadFailsEachWaitingChange) {
  SeededChat f;
  auto& cache = f.open();
  platform::BoxRow broken{5, 1'700'000'005'000, "5", "not json"};
  ASSERT_TRUE(f.store->writeRows(kBox, "chat_7", {broken}));
  LogCapture log;
  cache.cacheNewMessage(kChat, message(31));
  cache.updateCachedMessage(kChat, "3", Json{{"text", "edited"}});
  ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 5000ms));
  EXPECT_EQ(log.warningsWith("ошибка добавления сообщения").size(), 1);
  EXPECT_EQ(log.warningsWith("ошибка обновления сообщения").size(), 1);
  std::vector<platform::BoxRow> rows;
  ASSERT_TRUE(f.store->readRows(kBox, "chat_7", rows));
  EXPECT_EQ(rows.size(), size_t(kSeeded)) << "nothing written";
  EXPECT_EQ(rows[4].value, "not json");
  // The next call reads again, and fails the same way.
  EXPECT_FALSE(cache.getCachedMessages(kChat));
  EXPECT_EQ(log.warningsWith("ошибка чтения сообщений чата 7").size(), 1);
}

}  // namespace

}  // namespace local_cache_loading_test
