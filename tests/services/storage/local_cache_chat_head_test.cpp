#include "services/storage/local_cache_fixture.h"

#include <gtest/gtest.h>

namespace local_cache_chat_head_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

LocalCacheService::MessageList chats(std::initializer_list<int> ids) {
  LocalCacheService::MessageList out;
  for (int id : ids) out.push_back(Json{{"id", id}, {"title", "Чат"}});
  return out;
}

// The head stands in for the whole list at a start: it is read back only beside the list it was
// taken from, never beside a later list whose own head did not land, nor in another account.
TEST(LocalCacheChatHead, TheHeadIsReadBackOnlyBesideTheListItWasTakenFrom) {
  LocalCacheFixture f;
  f.markPerSlot();
  auto& cache = f.start(QStringLiteral("AAAAAA"));
  EXPECT_FALSE(cache.getCachedChatHead()) << "nothing written yet";
  cache.cacheChatHead(chats({1}));
  EXPECT_FALSE(cache.getCachedChatHead()) << "a head without a list behind it";

  ASSERT_TRUE(cache.cacheChats(chats({3, 2, 1})));
  cache.cacheChatHead(chats({3, 2}));
  EXPECT_EQ(cache.getCachedChatHead(), chats({3, 2}));
  EXPECT_EQ(f.restart().getCachedChatHead(), chats({3, 2})) << "kept across a restart";

  // A later list written without its head: the old head no longer stands for it.
  f.clock.advance(1s);
  ASSERT_TRUE(f.cache->cacheChats(chats({4, 3, 2, 1})));
  EXPECT_FALSE(f.cache->getCachedChatHead());
  f.cache->cacheChatHead(chats({4, 3}));
  EXPECT_EQ(f.cache->getCachedChatHead(), chats({4, 3}));

  f.identity.setActiveSlot(QStringLiteral("BBBBBB"));
  EXPECT_FALSE(f.cache->getCachedChatHead()) << "another account's head is its own";
  f.identity.setActiveSlot(QStringLiteral("AAAAAA"));
  EXPECT_EQ(f.cache->getCachedChatHead(), chats({4, 3}));
  const Json listAt = *f.box("cache_meta").get("chats_timestamp");
  f.box("chats_AAAAAA").put("chats_head", Json{{"list_at", listAt}, {"chats", Json::array({1})}});
  EXPECT_FALSE(f.cache->getCachedChatHead()) << "a head whose chats are no maps reads as none";
}

}  // namespace

}  // namespace local_cache_chat_head_test
