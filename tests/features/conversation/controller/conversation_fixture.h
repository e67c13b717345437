#pragma once

#include "app_shell/conversation_collaborators.h"
#include "features/chat/chat_service.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/chat/offline_queue_service.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/search/search_service_binding.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/realtime_doubles.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tamrix::testing {

// The conversation's view of a signed-in account: its user id and its slot.
struct AccountSession : ChatControllerSession {
  int64_t userId = 0;
  QString slot;
  std::optional<int64_t> numericUserId() const override { return userId; }
  std::optional<int64_t> postgresUserId() const override { return std::nullopt; }
  Json currentUser() const override { return Json{{"id", userId}, {"slot_id", toStd(slot)}}; }
};

// One account on its own device: its REST client, its RSA keys (pair `keyIndex`, registered with
// the service as this device's key), its local store, the chat facade with its realtime channel
// connected, its offline queue, and an open conversation whose controller runs on `clock`.
// Everything else keeps clocks of its own that tests never move.
struct ConversationAccount {
  ConversationAccount(FakeService& service, FakeAuthServer& auth, FakeRealtimeEndpoint& realtime, int keyIndex,
                      ManualClock& clock)
      : clock(clock) {
    slot = auth.addAccount(QByteArray(32, static_cast<char>('a' + keyIndex)));
    userId = auth.account(slot)->userId;
    const QString token = auth.issueAccessToken(slot);
    api = std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, token, &apiClock});
    prefs = platform::Preferences::open(dir.file("prefs"));
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), otherClock);
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("TestBook1,1"); },
                                           [] { return QStringLiteral("Test Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, contacts, *deviceIds, otherClock);
    runTask(encryption->savePrivateKey(rsaPair(keyIndex)[QStringLiteral("privateKey")]));
    runTask(encryption->savePublicKey(publicKeyOf(keyIndex)));
    const QString device = runTask(deviceIds->getDeviceId());
    runTask(api->registerOrRepairEncryptionDevice(device, QStringLiteral("Device ") + device, publicKeyOf(keyIndex)));
    identity.setActiveSlot(slot);
    identity.setUser(userId, Json{{"id", userId}, {"slot_id", toStd(slot)}});
    store = platform::BoxStore::open(dir.file("boxes"));
    cache = std::make_unique<LocalCacheService>(*store, identity, otherClock);
    cache->initialize();
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    realtimeSession.setToken(token);
    addressing.setBaseUrl(service.baseUrl());
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), otherClock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{realtimeSession, addressing, routing, *transport},
        [this] { return cache.get(); }, otherClock, sentBodies);
    const int before = realtime.connectionCount();
    chat->connectWebSocket();
    EXPECT_TRUE(waitUntil([&] { return chat->isWebSocketConnected() && realtime.connectionCount() == before + 1; }));
    offline = std::make_unique<OfflineQueueService>(store.get(), identity, otherClock);
    session.userId = userId;
    session.slot = slot;
    remoteLogger =
        std::make_unique<RemoteLoggerService>(clock, dir.file("logs"), std::make_shared<StaticRemoteLoggerContext>());
  }

  ~ConversationAccount() { close(); }

  ChatController& open(int64_t chatId, Json members = nullptr) {
    close();
    repo = std::make_unique<ChatRepositoryImpl>(
        *api, identity, &chat->realtimeChatService(), ChatRemoteDataSourceImpl(*api, sentBodies), *decrypt, *cache,
        uploads ? *uploads : ownUploads, noSearch, repoClock, &chat->chatApiService());
    controller = makeConversationController(collaborators(), std::make_shared<ConversationServer>(api.get()), session,
                                            chatId, *repo, std::move(members));
    return *controller;
  }

  // This account's services as the program hands them to a conversation's controller.
  ConversationCollaborators collaborators() {
    return ConversationCollaborators{clock,       *cache,        *remoteLogger,  uploads ? *uploads : ownUploads,
                                     *encryption, contacts,      *decrypt,       identity,
                                     *chat,       offline.get(), mediaProcessing};
  }

  // What every controller of this account needs: its stores, its log, its upload queue and its keys.
  ChatControllerServices requiredServices() {
    ChatControllerServices services{clock, cache.get(), remoteLogger.get()};
    services.uploads = uploads ? uploads : &ownUploads;
    services.encryptionService = encryption.get();
    services.contactKeys = &contacts;
    return services;
  }

  void close() {
    if (controller) controller->dispose();
    controller.reset();
    repo.reset();
  }

  // `init` and the subscriptions of the background start in place.
  void openAndStart(int64_t chatId, Json members = nullptr) {
    open(chatId, std::move(members));
    runTask(controller->init());
    EXPECT_TRUE(controller->isSubscribed());
  }

  ManualClock& clock;
  TempDir dir;
  QString slot;
  int64_t userId = 0;
  ManualClock apiClock;
  ManualClock repoClock;
  ManualClock otherClock;
  std::unique_ptr<ApiService> api;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  ContactKeysService contacts{e2eStore};
  std::unique_ptr<platform::Preferences> prefs;
  // The account slot's key caches, as the process services keep them.
  KeyCacheScope keyScope;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  ManualIdentity identity;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  // The account's one memory of first bodies, as the process services keep it, on the repository's
  // clock.
  IdempotentPayloadMemory sentBodies{repoClock, &identity};
  std::unique_ptr<UnifiedDecryptService> decrypt;
  TestSession realtimeSession{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  std::unique_ptr<ChatService> chat;
  std::unique_ptr<OfflineQueueService> offline;
  std::unique_ptr<RemoteLoggerService> remoteLogger;
  AccountSession session;
  // The account's upload queue, unless a test hands `open` one of its own.
  UploadQueueService ownUploads{identity, otherClock};
  // The conversations here search the server only.
  SearchServiceBinding noSearch;
  std::unique_ptr<ChatRepositoryImpl> repo;
  std::unique_ptr<ChatController> controller;
  // Handed to the next `open`: the upload queue and media preparation of file sends.
  UploadQueueService* uploads = nullptr;
  MediaAttachmentProcessingService* mediaProcessing = nullptr;
};

// Two accounts on the loopback service (REST and the realtime WebSocket) with a direct chat
// between them, created through `POST /chat` by A.
class ConversationTest : public ::testing::Test {
protected:
  void SetUp() override {
    auth.install(service);
    chats.install(service);
    ASSERT_TRUE(service.start());
    a = std::make_unique<ConversationAccount>(service, auth, realtime, 0, clock);
    b = std::make_unique<ConversationAccount>(service, auth, realtime, 1, clock);
    const Json created = runTask(a->api->post(
        QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({toStd(b->slot)})}}));
    const Json* id = created.contains("chat") ? &created["chat"]["id"] : &created["id"];
    ASSERT_TRUE(id->is_number_integer()) << created.dump();
    chat = id->get<int64_t>();
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("ChatController")) controllerLines.push_back({level, line});
          if (previousObserver) previousObserver(level, name, line);
        });
  }

  // A request through the account's REST client, answered: one that client had started before it
  // reached the loopback service first.
  void fence(ConversationAccount& account) {
    service.onJson("GET", "/api/v1/test/fence", Json{{"ok", true}});
    runTask(account.api->get(QStringLiteral("/test/fence")));
  }

  void TearDown() override {
    a.reset();
    b.reset();
    LeveledLogger::setObserver(previousObserver);
  }

  int linesWith(const QString& part) const {
    int n = 0;
    for (const auto& [level, line] : controllerLines) n += line.contains(part) ? 1 : 0;
    return n;
  }
  bool anyLineContains(const QString& part) const { return linesWith(part) > 0; }

  QString messagesPath() const { return QStringLiteral("/chat/%1/messages").arg(chat); }

  static std::vector<Message> rows(const ChatController& c) {
    std::vector<Message> out;
    for (const Message& m : c.timeline().messages()) out.push_back(m);
    return out;
  }

  FakeService service;
  FakeAuthServer auth;
  FakeRealtimeEndpoint realtime{service};
  FakeChatServer chats{auth, &realtime};
  ManualClock clock;
  std::unique_ptr<ConversationAccount> a;
  std::unique_ptr<ConversationAccount> b;
  int64_t chat = 0;
  std::vector<std::pair<LeveledLogger::Level, QString>> controllerLines;
  LeveledLogger::Observer previousObserver;
};

}  // namespace tamrix::testing
