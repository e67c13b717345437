// Loading a conversation: cache first with a refresh behind it, the back-fill, the offline
// fallbacks, cursor pages from the cache of a full-synced chat, and the decrypt pass.
#include "features/chat/data/repositories/chat_repository_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ChatRepositoryLoading : public ChatRepositoryFixture {};

TEST_F(ChatRepositoryLoading, AFirstPageComesFromTheCacheAndTheNewestPageIsRefreshedBehindIt) {
  const Peer bob = addPeer();
  const int64_t chat = chats.createChat(me.slot, {bob.slot});
  seedCache(chat, 120);
  for (int n = 200; n < 203; ++n) chats.addMessage(chat, bob.slot, Json{{"text", "свежее"}}, iso(n));
  std::vector<std::pair<int64_t, std::vector<int64_t>>> delivered;
  repo->onBackgroundMessagesLoaded = [&](int64_t id, const QList<Message>& messages) {
    delivered.push_back({id, idsOf(messages)});
  };
  hold("GET", messagesPath(chat));

  // Served while the server holds every page request.
  const auto first = runTask(repo->getMessages(chat));
  ASSERT_TRUE(first.ok()) << first.failure().message().toStdString();
  EXPECT_EQ(idsOf(first.value()), cachedIds(71, 120));
  // One refresh of the newest page and one back-fill page older than the oldest cached message.
  ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
  int refreshes = 0;
  int backfills = 0;
  for (const Held& h : held) {
    const QString before = h.request.query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded);
    if (before.isEmpty()) ++refreshes;
    if (before == iso(1)) ++backfills;
  }
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(backfills, 1);

  // While both run, another first page starts neither again.
  ASSERT_TRUE(runTask(repo->getMessages(chat)).ok());
  // Both are decided in a call queued behind the page; a request either started would reach the
  // server before one asked after it.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(repoLinesWith(LeveledLogger::Level::info, QStringLiteral("🔄 Фоновое обновление чата %1...").arg(chat)), 1);
  fence();
  EXPECT_EQ(held.size(), 2u);

  releaseAll();
  ASSERT_TRUE(waitUntil([&] { return !delivered.empty() && cache->isMessagesFullSynced(chat); }));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, chat);
  const auto& stored = chats.chat(chat)->messages;
  EXPECT_EQ(delivered[0].second,
            (std::vector<int64_t>{stored[0].value("id", int64_t{0}), stored[1].value("id", int64_t{0}),
                                  stored[2].value("id", int64_t{0})}));
  EXPECT_EQ(cache->getCachedMessages(chat)->size(), 123u);

  // Within 8 s of the last refresh no request goes out; after them one does. The refresh is
  // decided right after the page is handed over.
  const int before = requestsTo("GET", messagesPath(chat));
  ASSERT_TRUE(runTask(repo->getMessages(chat)).ok());
  EXPECT_TRUE(waitUntil([&] {
    return repoLinesWith(LeveledLogger::Level::info,
                         QStringLiteral("🔄 background refresh skipped: recent fetch for chat %1").arg(chat)) == 1;
  }));
  fence();
  EXPECT_EQ(requestsTo("GET", messagesPath(chat)), before);
  repoClock.advance(8s);
  const auto again = runTask(repo->getMessages(chat));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(idsOf(again.value()).back(), stored[2].value("id", int64_t{0}));
  ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", messagesPath(chat)) == before + 1; }));
  // Nothing changed on the server: the controller is not called again. It would be called right
  // after the merge is logged.
  ASSERT_TRUE(waitUntil([&] {
    return repoLinesWith(LeveledLogger::Level::info, QStringLiteral("💾 Фоновое обновление: +0 / ~0 сообщений")) == 1;
  }));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(ChatRepositoryLoading, WithTheServerDownTheCacheServesWhatItCan) {
  service.on("*", "/api/v1/chat/*", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"detail", "down"}}, 503);
  });
  struct Case {
    const char* name;
    int cached;
    std::optional<int> cursorAt;  // the cursor is the time of this cached message
    bool force;
    std::optional<std::vector<int64_t>> expected;  // none: a failure
  };
  const Case cases[] = {
      {"first page, nothing cached", 0, std::nullopt, false, std::nullopt},
      {"forced refresh", 80, std::nullopt, true, cachedIds(31, 80)},
      {"cursor page of a chat not full-synced", 80, 41, false, cachedIds(1, 40)},
      {"cursor older than every cached message", 80, 1, false, std::vector<int64_t>{}},
  };
  int64_t chat = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++chat;
    seedCache(chat, c.cached);
    const std::optional<QString> cursor = c.cursorAt ? std::optional<QString>(iso(*c.cursorAt)) : std::nullopt;
    const auto page = runTask(repo->getMessages(chat, cursor, c.force));
    if (!c.expected) {
      ASSERT_FALSE(page.ok());
      EXPECT_TRUE(page.failure().message().contains("[503]")) << page.failure().message().toStdString();
      continue;
    }
    ASSERT_TRUE(page.ok()) << page.failure().message().toStdString();
    EXPECT_EQ(idsOf(page.value()), *c.expected);
  }
}

TEST_F(ChatRepositoryLoading, AFullSyncedChatServesOlderPagesFromTheCacheAlone) {
  const int64_t chat = chats.createChat(me.slot, {});
  seedCache(chat, 80);
  cache->setMessagesFullSynced(chat);
  struct Case {
    const char* name;
    QString cursor;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"by time", iso(61), cachedIds(11, 60)},
      {"by cached message id", QStringLiteral("100030"), cachedIds(1, 29)},
      {"older than every cached message", iso(0), {}},
      {"neither a time nor a cached id", QStringLiteral("msg-unknown"), {}},
  };
  const size_t requestsBefore = service.requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = runTask(repo->getMessages(chat, c.cursor, true));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(idsOf(page.value()), c.expected);
  }
  EXPECT_EQ(service.requests().size(), requestsBefore);
}

// A large cached chat opened after a restart reads its pages from the cache's rows: the first
// page, the refresh of the newest page behind it (which brings nothing new) and an older page
// each parse about a page of rows, not the chat's thousands.
TEST_F(ChatRepositoryLoading, ALargeCachedChatIsReadAPageAtATime) {
  const int64_t chat = chats.createChat(me.slot, {});
  // The server holds the newest 50; the cache holds them as a fetch left them, after 4,950 older.
  std::vector<int64_t> newestIds;
  for (int n = 4951; n <= 5000; ++n)
    newestIds.push_back(chats.addMessage(chat, me.slot, Json{{"text", "новое"}}, iso(n))["id"].get<int64_t>());
  seedCache(chat, 4950);
  ASSERT_TRUE(runTask(repo->getMessages(chat, std::nullopt, true)).ok());
  ASSERT_TRUE(waitUntil([&] { return cache->isMessagesFullSynced(chat); }));
  // Written once the cache's flush delay has passed on its clock.
  ASSERT_TRUE(waitUntil([&] { return cacheClock.activeTimerCount() > 0; }));
  cacheClock.advance(std::chrono::milliseconds(LocalCacheService::kFlushDelayMs));
  ASSERT_TRUE(waitUntil([&] { return !cache->hasPendingMessageWrites(); }, 20s));
  repo.reset();
  cache = std::make_unique<LocalCacheService>(*store, identity, cacheClock);
  cache->initialize();
  repo = makeRepository();
  repoLines.clear();

  const auto first = runTask(repo->getMessages(chat));
  ASSERT_TRUE(first.ok()) << first.failure().message().toStdString();
  EXPECT_EQ(idsOf(first.value()), newestIds);
  ASSERT_TRUE(waitUntil(
      [&] { return repoLinesWith(LeveledLogger::Level::info, QStringLiteral("💾 Фоновое обновление: +0 / ~0")) == 1; }));
  EXPECT_LE(cache->messageRowParseCount(), 2 * LocalCacheService::kPageSize);

  const auto older = runTask(repo->getMessages(chat, iso(4951)));
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(idsOf(older.value()), cachedIds(4901, 4950));
  EXPECT_LE(cache->messageRowParseCount(), 3 * LocalCacheService::kPageSize);
}

TEST_F(ChatRepositoryLoading, AShortServerCursorPageMarksTheChatFullSynced) {
  const int64_t chat = chats.createChat(me.slot, {});
  std::vector<Json> stored;
  for (int n = 1; n <= 80; ++n) stored.push_back(chats.addMessage(chat, me.slot, Json{{"text", "m"}}, iso(n)));
  // The newest 50 are cached, as a first page would leave them.
  cache->cacheMessages(chat, std::vector<Json>(stored.begin() + 30, stored.end()));

  const auto older = runTask(repo->getMessages(chat, iso(31)));
  ASSERT_TRUE(older.ok());
  ASSERT_EQ(older.value().size(), 30u);
  EXPECT_EQ(older.value().front().id, stored[0]["id"].get<int64_t>());
  EXPECT_TRUE(cache->isMessagesFullSynced(chat));
  EXPECT_EQ(cache->getCachedMessages(chat)->size(), 80u);

  const int pageRequests = requestsTo("GET", messagesPath(chat));
  const auto fromCache = runTask(repo->getMessages(chat, iso(11)));
  ASSERT_TRUE(fromCache.ok());
  EXPECT_EQ(fromCache.value().size(), 10u);
  EXPECT_EQ(requestsTo("GET", messagesPath(chat)), pageRequests);
}

TEST_F(ChatRepositoryLoading, ABackfillWalksBackUntilTheHistoryEndsAndKeepsWhatItMergedOnAFailure) {
  const int64_t chat = chats.createChat(me.slot, {});
  for (int n = 1; n <= 130; ++n) chats.addMessage(chat, me.slot, Json{{"text", "h"}}, iso(n));
  seedCache(chat, 0);
  // The newest page from the server, then the back-fill behind it.
  const auto first = runTask(repo->getMessages(chat));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().size(), 50u);
  ASSERT_TRUE(waitUntil([&] { return cache->isMessagesFullSynced(chat); }));
  EXPECT_EQ(cache->getCachedMessages(chat)->size(), 130u);

  // A back-fill that fails on its third page keeps the first two and leaves the flag unset.
  const int64_t second = chats.createChat(me.slot, {});
  for (int n = 1; n <= 200; ++n) chats.addMessage(second, me.slot, Json{{"text", "h"}}, iso(n));
  int pages = 0;
  service.on("GET", messagesPath(second), [&](const RecordedRequest& request) {
    if (!request.query.queryItemValue(QStringLiteral("before")).isEmpty() && ++pages == 3)
      return FakeResponse::json(Json{{"detail", "down"}}, 503);
    return chats.answer(request);
  });
  const auto newest = runTask(repo->getMessages(second));
  ASSERT_TRUE(newest.ok());
  ASSERT_TRUE(waitUntil([&] {
    return repoLinesWith(LeveledLogger::Level::warning, QStringLiteral("⚠️ Full history backfill failed: ")) == 1;
  }));
  EXPECT_EQ(cache->getCachedMessages(second)->size(), 150u);
  EXPECT_FALSE(cache->isMessagesFullSynced(second));
}

TEST_F(ChatRepositoryLoading, ACachedMapStillEncryptedIsDecryptedWhenShown) {
  installOwnKeys(0);
  const int64_t chat = chats.createChat(me.slot, {});
  const Json members = Json::array({memberOf(me)});
  const Json payload = runTask(messages->encryptMessageForSending("тайна", members, identity, *api), 30s);
  ASSERT_EQ(payload["encrypted"], true);
  struct Case {
    const char* name;
    Json encrypted;
    QString text;
    QString shown;
  };
  const Case cases[] = {
      {"a lock placeholder is decrypted again", "true", QStringLiteral("🔒 Зашифровано"), QStringLiteral("тайна")},
      {"a readable text is left as it is", true, QStringLiteral("уже прочитано"), QStringLiteral("уже прочитано")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json map = payload;
    const Json fields = cachedMap(chat, ++n, c.text);
    for (const auto& [key, value] : fields.items()) map[key] = value;
    map["encrypted"] = c.encrypted;
    map["sender_id"] = me.userId;
    cache->cacheMessages(chat, {map});
    cache->setMessagesFullSynced(chat);
    const auto page = runTask(repo->getMessages(chat, iso(n + 1)), 30s);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page.value().size(), 1u);
    EXPECT_EQ(page.value()[0].content, c.shown);
  }
}

TEST_F(ChatRepositoryLoading, MembersFallBackToTheCacheWhenTheServerFails) {
  const Peer bob = addPeer();
  const int64_t chat = chats.createChat(me.slot, {bob.slot});
  const auto fresh = runTask(repo->getChatMembers(chat));
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value().size(), 2u);

  service.on("GET", chatPath(chat), [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"detail", "x"}}, 503);
  });
  // A new repository knows nothing in memory: the stored list answers.
  repo = makeRepository();
  const auto fallback = runTask(repo->getChatMembers(chat));
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback.value(), fresh.value());
  EXPECT_EQ(
      repoLinesWith(LeveledLogger::Level::info, QStringLiteral("⚡ Members fallback from cache for chat %1").arg(chat)),
      1);

  const auto none = runTask(repo->getChatMembers(chat + 50));
  ASSERT_FALSE(none.ok());
}

TEST_F(ChatRepositoryLoading, PendingDecryptionsAreRetriedAndHandedToTheController) {
  const int64_t chat = chats.createChat(me.slot, {});
  Json pending = cachedMap(chat, 1, QStringLiteral("🔒 Ждёт ключей"));
  pending["encrypted"] = true;
  pending["decryption_pending"] = true;
  pending["encrypted_text"] = "AAAA";
  cache->cacheMessages(chat, {cachedMap(chat, 2), pending});
  QList<Message> delivered;
  int calls = 0;
  repo->onBackgroundMessagesLoaded = [&](int64_t, const QList<Message>& list) {
    ++calls;
    delivered = list;
  };
  runTask(repo->retryPendingDecryptionsFromCache(chat), 30s);
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(delivered.size(), 1);
  EXPECT_EQ(delivered[0].id, kCachedIdBase + 1);
  EXPECT_EQ(cache->getCachedMessages(chat)->size(), 2u);

  // Nothing pending: no decryption and no call.
  const int64_t clear = chats.createChat(me.slot, {});
  seedCache(clear, 3);
  runTask(repo->retryPendingDecryptionsFromCache(clear));
  EXPECT_EQ(calls, 1);
}

}  // namespace
