// Two accounts on the loopback service, each with its own device keys: one account's conversation
// repository sends a text into their direct chat, and the other account's device — its chat facade
// connected to the realtime channel with both global listeners, and an open conversation watching
// the chat — receives it decrypted, cached and counted, announced once. The server never sees the
// text.

#include "features/chat/chat_service.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "platform/app_lifecycle.h"
#include "platform/box_store.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/chat/unread_count_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/notifications/local_notifications_gateway.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/search/search_service_binding.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/clock_waits.h"
#include "support/fake_chat_server.h"
#include "support/fake_notification_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/realtime_doubles.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The sending account's device: its own secure store, keys, contact keys, local store and
// conversation repository, signed in to the same loopback service.
struct SenderDevice {
  SenderDevice(const QString& baseUrl, FakeAuthServer& server, const QString& slot, int64_t userId,
               const QString& storeDir, ManualClock& clock, ManualClock& apiClock) {
    prefs = platform::Preferences::open(storeDir + QStringLiteral("/prefs"));
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), clock);
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("SenderBook1,1"); },
                                           [] { return QStringLiteral("Sender Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, contacts, *deviceIds, clock);
    identity.setActiveSlot(slot);
    identity.setUser(userId, Json{{"id", userId}});
    api = std::make_unique<ApiService>(ApiServiceOptions{baseUrl, nullptr, server.issueAccessToken(slot), &apiClock});
    store = platform::BoxStore::open(storeDir + QStringLiteral("/boxes"));
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    sent = std::make_unique<IdempotentPayloadMemory>(clock, &identity);
    chatApi = std::make_unique<ChatApiService>(*api, identity, *messages, clock, *sent);
    uploads = std::make_unique<UploadQueueService>(identity, clock);
    repo = std::make_unique<ChatRepositoryImpl>(*api, identity, nullptr, ChatRemoteDataSourceImpl(*api, *sent),
                                                *decrypt, *cache, *uploads, noSearch, clock, chatApi.get());
  }

  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  KeyCacheScope keyScope;
  ContactKeysService contacts{e2eStore};
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  ManualIdentity identity;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatApiService> chatApi;
  std::unique_ptr<UploadQueueService> uploads;
  SearchServiceBinding noSearch;
  std::unique_ptr<ChatRepositoryImpl> repo;
};

// This device is the receiving account ("me"); the sender is a second device of its own.
class TwoAccountsTest : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    chats.install(service);
    identity.setActiveSlot(me.slot);
    installOwnKeys(0);

    Peer peer = addPeer();
    senderSlot = peer.slot;
    senderUserId = peer.userId;
    sender = std::make_unique<SenderDevice>(service.baseUrl(), server, peer.slot, peer.userId, senderDir.path(),
                                            senderClock, apiClock);
    runTask(sender->encryption->savePrivateKey(rsaPair(1)[QStringLiteral("privateKey")]));
    runTask(sender->encryption->savePublicKey(publicKeyOf(1)));
    registerDevice(peer, runTask(sender->deviceIds->getDeviceId()), publicKeyOf(1));

    // The receiving device's chat facade, local store, counters and notifications.
    session.setToken(server.issueAccessToken(me.slot));
    addressing.setBaseUrl(service.baseUrl());
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
        [this] { return cache.get(); }, clock, sent);
    store = platform::BoxStore::open(dir.file("boxes"));
    ASSERT_TRUE(store);
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    unread = std::make_unique<UnreadCountService>(clock, *prefs, dir.file("avatars"));
    notifications = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("notification-service")));
    ASSERT_TRUE(notifications->isRegistered());
    gateway = std::make_unique<LocalNotificationsGateway>(bus.connect(QStringLiteral("tamrix")));
    unread->setNotificationsGateway(gateway.get());
    chat->setUnreadCounts(unread.get());
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    uploads = std::make_unique<UploadQueueService>(identity, clock);
    repo = std::make_unique<ChatRepositoryImpl>(*api, identity, &chat->realtimeChatService(),
                                                ChatRemoteDataSourceImpl(*api, sent), *decrypt, *cache, *uploads,
                                                noSearch, clock, &chat->chatApiService());
  }

  void TearDown() override {
    repo.reset();
    chat.reset();
    unread.reset();
    gateway.reset();
    notifications.reset();
    sender.reset();
    MessageEncryptionFixture::TearDown();
  }

  FakeRealtimeEndpoint realtime{service};
  FakeChatServer chats{server, &realtime};
  TempDir senderDir;
  ManualClock senderClock;
  QString senderSlot;
  int64_t senderUserId = 0;
  std::unique_ptr<SenderDevice> sender;

  TestSession session{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<UnreadCountService> unread;
  PrivateSessionBus bus;
  std::unique_ptr<FakeNotificationServer> notifications;
  std::unique_ptr<LocalNotificationsGateway> gateway;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<UploadQueueService> uploads;
  SearchServiceBinding noSearch;
  std::unique_ptr<ChatRepositoryImpl> repo;
};

TEST_F(TwoAccountsTest, ATextSentIntoADirectChatArrivesDecryptedCachedCountedAndAnnouncedOnce) {
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  const int64_t chatId = chats.createChat(senderSlot, {me.slot}, QStringLiteral("direct"));
  chat->connectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return chat->isWebSocketConnected() && chat->hasCacheListener(); }, 10s));

  std::vector<Message> arrived;
  auto watch = repo->watchNewMessages(chatId);
  QObject::connect(watch.get(), &MessageStream::messageArrived, [&](const Message& m) { arrived.push_back(m); });
  watch->listen();
  // A frame the server sends after the others: once it is read, every frame before it was.
  int typed = 0;
  auto typing = repo->watchTypingIndicator(chatId);
  QObject::connect(typing.get(), &TypingStream::typing, [&](const Json&) { ++typed; });

  const QString text = QStringLiteral("встречаемся в семь");
  const Result<Message> sent =
      runTask(sender->repo->sendMessage(chatId, text, QStringLiteral("cmsg-%1-1").arg(chatId)), 20s);
  ASSERT_TRUE(sent.ok()) << sent.failure().message().toStdString();

  // The server holds the ciphertext only.
  ASSERT_EQ(chats.chat(chatId)->messages.size(), 1u);
  const Json& stored = chats.chat(chatId)->messages.front();
  EXPECT_EQ(stored.dump().find(toStd(text)), std::string::npos) << stored.dump();
  EXPECT_TRUE(stored.contains("encrypted_keys") || stored.contains("encrypted")) << stored.dump();

  // The open conversation shows it decrypted (after a decrypting placeholder, if any).
  ASSERT_TRUE(waitUntil(
      [&] { return std::any_of(arrived.begin(), arrived.end(), [&](const Message& m) { return m.content == text; }); },
      10s));
  // The cache listener kept it decrypted in the chat's cache; the unread listener counted it.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto cached = cache->getCachedMessages(chatId);
        return cached && cached->size() == 1 && cached->front().value("text", std::string()) == toStd(text);
      },
      10s));
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(chatId) == 1; }, 10s));

  // One notification, once the chat's 2 s have passed.
  EXPECT_TRUE(notifications->notifications().empty());
  ASSERT_TRUE(advanceWhenArmed(clock, UnreadCountService::kNotificationDelay));
  ASSERT_TRUE(waitUntil([&] { return notifications->notifications().size() == 1; }, 10s));
  // The unread listener reads the event as it came, without waiting for the decryption: the title
  // names the sender, and the ciphertext never reaches the notification.
  const FakeNotificationServer::Notification& shown = notifications->notifications().front();
  EXPECT_FALSE(shown.summary.isEmpty());
  const std::string wireText = stored.value("text", std::string());
  if (!wireText.empty()) {
    EXPECT_FALSE(shown.body.contains(QString::fromStdString(wireText)));
  }
  // Whatever the server sent for the message has been read, and what reading it set going by a
  // call queued to the loop has run: it was counted and announced once.
  realtime.push(QStringLiteral("typing"), Json{{"chatId", chatId}, {"userId", senderUserId}});
  ASSERT_TRUE(waitUntil([&] { return typed == 1; }, 10s));
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(notifications->notifications().size(), 1u);
  EXPECT_EQ(unread->getUnreadForChat(chatId), 1);
}

}  // namespace
