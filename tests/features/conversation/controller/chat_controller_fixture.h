/*
 * Builds one open conversation for controller tests, with a controller over either an in-memory
 * repository or the real REST data source talking to a loopback chat server. SetUp starts the fake
 * service, signs in one of two accounts and creates their chat; open() then makes the repository
 * and the controller, and a signal spy on that controller. The repository records what the
 * controller asks and can delay, throw, fail or replace one page load, while realtime messages
 * enter through the stream it handed out. The stores, services and controller share a single
 * manual clock, so time moves when a test advances it.
 */
#pragma once

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/chat/domain/repositories/message_stream.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/local_cache_fixture.h"
#include "services/storage/secure_storage_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/refusing_chat_repository.h"
#include "support/temp_dir.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tamrix::testing {

// The sender defaults to 2 and the chat to 1, so a test that needs the signed-in user's own
// message must set senderId itself. setTimeSpec keeps the clock digits and marks them as UTC, so a
// time written without a trailing Z does not depend on the machine's time zone.
inline Message messageAt(int64_t id, const QString& time, const QString& content = QStringLiteral("text")) {
  Message m;
  m.id = id;
  m.uuid = QStringLiteral("m-%1").arg(id);
  m.chatId = 1;
  m.senderId = 2;
  m.content = content;
  m.timestamp = QDateTime::fromString(time, Qt::ISODateWithMs);
  m.timestamp.setTimeSpec(Qt::UTC);
  return m;
}

// A minute-by-minute message for paging tests.
inline Message minuteMessage(int64_t id) {
  // Ids and times rise together: id 3 gets 00:03:00 and id 61 gets 01:01:00, so ascending ids are
  // also ascending times and a page can be checked by its ids alone.
  Message m = messageAt(id, QStringLiteral("2025-01-01T00:00:00.000Z"));
  m.timestamp = m.timestamp.addSecs(60 * id);
  return m;
}

// All answers follow userId at the time of the call, so a test can change the user by assigning
// it. With userId empty, currentUser() is a null Json and not an empty object.
struct FixedSession : ChatControllerSession {
  std::optional<int64_t> userId;
  std::optional<int64_t> numericUserId() const override { return userId; }
  std::optional<int64_t> postgresUserId() const override { return std::nullopt; }
  Json currentUser() const override { return userId ? Json{{"id", *userId}} : Json(); }
};

// The conversation's repository for tests: the chat's messages from memory, or, with a data
// source, from the loopback chat server through the real REST data source. Records what the
// controller asked of it.
class TestChatRepository : public tamrix::testing::RefusingChatRepository {
public:
  struct PageCall {
    std::optional<QString> before;
    bool forceRefresh = false;
  };

  explicit TestChatRepository(ChatRemoteDataSourceImpl* remote = nullptr, QString baseUrl = {})
      : _remote(remote), _baseUrl(std::move(baseUrl)) {}

  QList<Message> stored;                   // ascending, for the in-memory form
  std::optional<QList<Message>> nextPage;  // served once in place of a page of `stored`
  std::optional<QString> failNextLoad;     // a failure result
  bool throwNextLoad = false;
  // Not owned: the test keeps the latch alive until the load that waits on it has resumed.
  OneShotLatch<void>* holdNextLoad = nullptr;
  std::vector<PageCall> pageCalls;
  int prewarms = 0;
  std::vector<bool> typingSent;
  // Ids are noted before the request goes out, so a delete the server refuses is listed too.
  std::vector<QString> deletes;
  // The realtime messages of the chat, once the controller listens.
  QPointer<MessageStream> newMessages;

  // The caller owns the stream; newMessages only observes it and turns null once the stream is
  // destroyed, so tests check it before adding to it. Watching again points it at the newer
  // stream.
  std::unique_ptr<MessageStream> watchNewMessages(int64_t) override {
    auto stream = std::make_unique<MessageStream>([](MessageStream*) {});
    newMessages = stream.get();
    return stream;
  }

  QCoro::Task<Result<QList<Message>>> getMessages(int64_t chatId, std::optional<QString> before, bool forceRefresh,
                                                  int limit) override {
    // Recorded before anything can wait or fail, so a test can count a load that is still held, or
    // one that ends in an error.
    pageCalls.push_back({before, forceRefresh});
    // The switches are tested in a fixed order: hold, throw, failure, ready page, then the normal
    // source. std::exchange clears each as it is read, so it affects one load. The hold is cleared
    // before the wait, so a second load started meanwhile is not held; the later switches are read
    // after the wait, so that second load could take them first.
    if (OneShotLatch<void>* hold = std::exchange(holdNextLoad, nullptr)) co_await hold->wait();
    if (std::exchange(throwNextLoad, false)) throw std::runtime_error("cache unreadable");
    if (auto failure = std::exchange(failNextLoad, std::nullopt)) co_return ServerFailure(*failure);
    if (auto page = std::exchange(nextPage, std::nullopt)) co_return *page;
    if (_remote) {
      auto fetch = _remote->getMessages(chatId, before.value_or(QString()));
      // A request that throws here leaves getMessages as an exception, whereas deleteMessage and
      // searchMessages turn theirs into a ServerFailure.
      const Json maps = co_await std::move(fetch);
      QList<Message> page;
      for (const Json& map : maps) page.push_back(MessageMapper::fromMap(map, _baseUrl, Json(), std::nullopt));
      co_return page;
    }
    QList<Message> older;
    for (const Message& m : stored) {
      // The comparison is strict, so the message at the cursor's own time is not served again on
      // the next page.
      if (!before || m.timestamp < QDateTime::fromString(*before, Qt::ISODateWithMs)) older.push_back(m);
    }
    // Takes the newest `limit` of the older messages, still ascending: with 5 older and a limit of
    // 2, mid(3) gives the last two. With 1 older and a limit of 2 the start is held at 0, so the
    // whole list is returned. This relies on `stored` being ascending.
    co_return older.mid(std::max<qsizetype>(0, older.size() - limit));
  }

  // Goes through the data source in every case, so a test that deletes must open the controller
  // with open(true); the same holds for searchMessages.
  QCoro::Task<VoidResult> deleteMessage(int64_t chatId, QString messageId, QString scope) override {
    deletes.push_back(messageId);
    try {
      auto request = _remote->deleteMessage(chatId, messageId, scope);
      co_await std::move(request);
    } catch (const std::exception& e) {
      co_return ServerFailure(QString::fromUtf8(e.what()));
    }
    co_return Unit{};
  }

  QCoro::Task<Result<QList<Message>>> searchMessages(int64_t chatId, QString query) override {
    QList<Message> hits;
    try {
      auto request = _remote->searchMessages(chatId, query);
      const Json maps = co_await std::move(request);
      for (const Json& map : maps) hits.push_back(MessageMapper::fromMap(map, _baseUrl, Json(), std::nullopt));
    } catch (const std::exception& e) {
      co_return ServerFailure(QString::fromUtf8(e.what()));
    }
    co_return hits;
  }

  QCoro::Task<VoidResult> sendTypingIndicator(int64_t, bool isTyping) override {
    typingSent.push_back(isTyping);
    co_return Unit{};
  }

  QCoro::Task<void> prewarmEncryptionContext(int64_t) override {
    ++prewarms;
    co_return;
  }

private:
  ChatRemoteDataSourceImpl* _remote;
  QString _baseUrl;
};

// One open conversation against the loopback service: the chat server with two members, the real
// REST client as the signed-in member, a temporary local store and the test clock.
class ChatControllerTest : public ::testing::Test {
protected:
  // The order matters: the handlers are installed before the service starts, the base URL is read
  // after it has started, and the accounts exist before the token and the chat that name them. The
  // data source is built last of the REST parts because it takes both the client and the payload
  // memory.
  void SetUp() override {
    auth.install(service);
    chats.install(service);
    ASSERT_TRUE(service.start());
    me = auth.addAccount(QByteArray(32, 'm'));
    other = auth.addAccount(QByteArray(32, 'o'));
    session.userId = auth.account(me)->userId;
    api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(me), &clock()});
    sent = std::make_unique<IdempotentPayloadMemory>(clock());
    remote = std::make_unique<ChatRemoteDataSourceImpl>(*api, *sent);
    chat = chats.createChat(me, {other});
    cache.markPerSlot();
    cache.start(me);
    remoteLogger =
        std::make_unique<RemoteLoggerService>(clock(), logsDir.path(), std::make_shared<StaticRemoteLoggerContext>());
  }

  // The clock belongs to the cache fixture and is also given to the REST client, the payload
  // memory, the logger, encryption and uploads; advancing it moves them all together.
  ManualClock& clock() { return cache.clock; }

  // A controller over the in-memory repository, or over the server when `network` is true.
  ChatController& open(bool network = false) {
    // The spy and the old controller go before the repository is replaced, because the controller
    // was built on a reference to that repository. The members are declared in the order
    // repository, controller, changes, so destruction at the end of a test follows the same rule.
    changes.reset();
    controller.reset();
    repository = std::make_unique<TestChatRepository>(network ? remote.get() : nullptr, service.baseUrl());
    return build();
  }

  // Uses whatever repository is already set, so open() or the test must have made one first. The
  // two callbacks only note the ids they are given, for tests to compare.
  ChatController& build() {
    ChatControllerServices services = requiredServices();
    services.removeFromOfflineQueue = [this](QString id) { offlineRemovals.push_back(id); };
    services.cancelUploadsOf = [this](QString id) { uploadCancels.push_back(id); };
    controller = std::make_unique<ChatController>(std::make_shared<ConversationServer>(api.get()), session, chat,
                                                  *repository, std::move(services));
    // Attached after construction, so signals emitted by the constructor itself are not counted.
    changes = std::make_unique<QSignalSpy>(controller.get(), &ChatController::changed);
    return *controller;
  }

  // What every controller needs, from this fixture's stores.
  ChatControllerServices requiredServices() {
    ChatControllerServices services{clock(), cache.cache.get(), remoteLogger.get()};
    services.uploads = &uploads;
    services.encryptionService = &encryption;
    services.contactKeys = &contactKeys;
    return services;
  }

  // Lets queued notifications run: every call queued to the loop before this one has run when it
  // returns.
  void settle() { EXPECT_TRUE(waitForQueuedCalls()); }

  // Ids in the timeline's own order, not sorted, so comparing them checks the position of rows as
  // well as their presence.
  std::vector<int64_t> ids() const {
    std::vector<int64_t> out;
    for (const Message& m : controller->timeline().messages()) out.push_back(m.id);
    return out;
  }

  // The initializers below refer to members declared above them, such as chats to auth and
  // realtime, or encryption to keyScope, e2eStore and cache. Keep this order, or a member is built
  // from one that does not exist yet.
  FakeService service;
  FakeAuthServer auth;
  FakeRealtimeEndpoint realtime{service};
  FakeChatServer chats{auth, &realtime};
  LocalCacheFixture cache;
  TempDir logsDir;
  FixedSession session;
  QString me;
  QString other;
  int64_t chat = 0;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatRemoteDataSourceImpl> remote;
  std::unique_ptr<RemoteLoggerService> remoteLogger;
  platform::MemorySecureStore secrets;
  SecureStorageService secureStorage{secrets};
  SecureStorageE2eSecretStore e2eStore{secureStorage};
  KeyCacheScope keyScope;
  EncryptionService encryption{keyScope, e2eStore, nullptr, cache.clock};
  ContactKeysService contactKeys{e2eStore};
  UploadQueueService uploads{cache.identity, cache.clock};
  std::unique_ptr<TestChatRepository> repository;
  std::unique_ptr<ChatController> controller;
  std::unique_ptr<QSignalSpy> changes;
  std::vector<QString> offlineRemovals;
  std::vector<QString> uploadCancels;
};

}  // namespace tamrix::testing
