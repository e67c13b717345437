#pragma once

#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "platform/box_store.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/search/search_service.h"
#include "services/search/search_service_binding.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/clock_waits.h"
#include "support/fake_chat_server.h"
#include "support/fake_realtime_endpoint.h"

#include <QPointer>
#include <QTcpSocket>

#include <memory>
#include <optional>
#include <vector>

namespace tamrix::testing {

// A conversation repository of this device's account over the loopback chat server (HTTP and
// the realtime WebSocket), a temporary local store, the account's search index and real
// end-to-end encryption. The repository's clock (budgets, lifetimes) is `repoClock`.
class ChatRepositoryFixture : public MessageEncryptionFixture {
protected:
  static constexpr int64_t kBaseMs = 1'735'689'600'000;

  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    chats.install(service);
    identity.setActiveSlot(me.slot);
    store = platform::BoxStore::open(storeDir.path());
    ASSERT_TRUE(store);
    cache = std::make_unique<LocalCacheService>(*store, identity, cacheClock);
    cache->initialize();
    search = std::make_unique<SearchService>(nullptr, identity, cacheClock);
    runTask(search->initialize());
    searchBinding.bind(search.get());
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    chatApi = std::make_unique<ChatApiService>(*api, identity, *messages, repoClock, sent);
    repo = makeRepository();
    previousRepoObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("ChatRepositoryImpl")) repoLines.push_back({level, line});
          if (previousRepoObserver) previousRepoObserver(level, name, line);
        });
  }

  void TearDown() override {
    repo.reset();
    LeveledLogger::setObserver(previousRepoObserver);
    MessageEncryptionFixture::TearDown();
  }

  std::unique_ptr<ChatRepositoryImpl> makeRepository(RealtimeChatService* realtimeSource = nullptr) {
    return std::make_unique<ChatRepositoryImpl>(*api, identity, realtimeSource, ChatRemoteDataSourceImpl(*api, sent),
                                                *decrypt, *cache, uploads, searchBinding, repoClock, chatApi.get());
  }

  static QString iso(int64_t second) {
    return QDateTime::fromMSecsSinceEpoch(kBaseMs + second * 1000, Qt::UTC).toString(Qt::ISODateWithMs);
  }

  // A cached map as the cache form keeps it: id `kCachedIdBase + n`, sent at second `n`; the ids
  // stay clear of the ids the chat server hands out.
  static constexpr int64_t kCachedIdBase = 100'000;
  Json cachedMap(int64_t chatId, int n, const QString& text = {}) const {
    return Json{{"id", kCachedIdBase + n},
                {"uuid", "cached-" + std::to_string(n)},
                {"chat_id", chatId},
                {"sender_id", me.userId + 1000},
                {"text", toStd(text.isEmpty() ? QStringLiteral("кэш %1").arg(n) : text)},
                {"created_at", toStd(iso(n))}};
  }
  void seedCache(int64_t chatId, int count) {
    std::vector<Json> maps;
    for (int n = 1; n <= count; ++n) maps.push_back(cachedMap(chatId, n));
    cache->cacheMessages(chatId, maps);
  }

  static std::vector<int64_t> idsOf(const QList<Message>& list) {
    std::vector<int64_t> out;
    for (const Message& m : list) out.push_back(m.id);
    return out;
  }
  // The ids of cached maps `from` to `to`.
  static std::vector<int64_t> cachedIds(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t i = from; i <= to; ++i) out.push_back(kCachedIdBase + i);
    return out;
  }

  // Requests to a path (without query), by method.
  int requestsTo(const QString& method, const QString& path) const { return service.countOf(method, path); }
  QString messagesPath(int64_t chatId) const { return QStringLiteral("/api/v1/chat/%1/messages").arg(chatId); }
  QString chatPath(int64_t chatId) const { return QStringLiteral("/api/v1/chat/%1").arg(chatId); }

  // Bodies of the posts to a chat's messages as they went over the wire.
  std::vector<Json> postedBodies(int64_t chatId) const {
    std::vector<Json> out;
    for (const auto& r : service.requestsTo(messagesPath(chatId))) {
      if (r.method == "POST") out.push_back(parseJson(r.body).value_or(Json()));
    }
    return out;
  }

  int repoLinesWith(LeveledLogger::Level level, const QString& part) const {
    int n = 0;
    for (const auto& [l, line] : repoLines) n += (l == level && line.contains(part)) ? 1 : 0;
    return n;
  }

  // While `holding`, requests on `method` `path` get their head at once and their body only from
  // `release`, which answers what the chat server answers then; otherwise the chat server answers.
  struct Held {
    QPointer<QTcpSocket> socket;
    RecordedRequest request;
  };
  void hold(const QString& method, const QString& path) {
    holding = true;
    service.on(method, path, [this](const RecordedRequest& request) {
      if (!holding) return chats.answer(request);
      FakeResponse response;
      response.withHeader("Content-Type", "application/json");
      response.stream = [this, request](QTcpSocket* socket) { held.push_back(Held{socket, request}); };
      return response;
    });
  }
  void release(Held& h) {
    if (!h.socket) return;
    h.socket->write(chats.answer(h.request).body);
    h.socket->disconnectFromHost();
  }
  void releaseAll() {
    holding = false;
    for (Held& h : held) release(h);
    held.clear();
  }

  // A member map of an account as the chat server lists it.
  Json memberOf(const Peer& peer) const {
    return Json{{"user_id", peer.userId}, {"slot_id", toStd(peer.slot)}, {"display_name", ""}};
  }

  // Runs a task without waiting; `done` and the result are read later.
  template <typename T>
  struct Running {
    bool done = false;
    std::optional<T> result;
  };
  template <typename T>
  static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Running<T>> into) {
    T value = co_await task;
    into->result.emplace(std::move(value));
    into->done = true;
  }
  template <typename T>
  std::shared_ptr<Running<T>> start(QCoro::Task<T> task) {
    auto running = std::make_shared<Running<T>>();
    drive<T>(std::move(task), running);
    return running;
  }

  FakeRealtimeEndpoint realtime{service};
  FakeChatServer chats{server, &realtime};
  TempDir storeDir;
  ManualClock repoClock;
  ManualClock cacheClock;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<SearchService> search;
  SearchServiceBinding searchBinding;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  // The account's one memory of first bodies, which the repository and the chat REST client share.
  IdempotentPayloadMemory sent{repoClock};
  std::unique_ptr<ChatApiService> chatApi;
  UploadQueueService uploads{identity, repoClock};
  std::unique_ptr<ChatRepositoryImpl> repo;
  std::vector<Held> held;
  bool holding = false;
  std::vector<std::pair<LeveledLogger::Level, QString>> repoLines;
  LeveledLogger::Observer previousRepoObserver;
};

}  // namespace tamrix::testing
