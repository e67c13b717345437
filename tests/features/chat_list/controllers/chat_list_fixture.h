#pragma once

#include "core/frame_scheduler.h"
#include "features/chat/chat_service.h"
#include "features/chat_creation/data/chat_creation_service.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/chat_list/data/chat_list_server.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/chat/unread_count_service.h"
#include "services/contacts/contacts_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/key_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/storage/local_cache_service.h"
#include "support/clock_waits.h"
#include "support/fake_call_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/open_requests.h"
#include "support/realtime_doubles.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

namespace tamrix::testing {

// A call session as the list sees it: a flag and the clean-up events.
class TestCallState final : public ChatListCallState {
public:
  bool inProgress = false;
  bool callInProgress() const override { return inProgress; }
};

// An on-screen keyboard the test opens and closes.
class TestKeyboard final : public ChatListKeyboard {
public:
  bool open = false;
  bool isTransitioningOrVisible() const override { return open; }
  bool isOpen() const override { return open; }
  void setOpen(bool value) {
    open = value;
    Q_EMIT openChanged(value);
  }
};

// This device signed in to the loopback service as `me`, with the real chat facade over the
// loopback chat server and its realtime endpoint, the account's local store, unread counters and
// contact book, and a chat list on the test clock.
class ChatListFixture : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    chats.install(service);
    callServer.install(service);
    chats.setPresencePushes(true);
    contactsServer.install(service);
    session.setToken(server.issueAccessToken(me.slot));
    addressing.setBaseUrl(service.baseUrl());
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
        [this] { return cache.get(); }, clock, sent);
    creation = std::make_unique<ChatCreationService>(*api);
    store = platform::BoxStore::open(dir.file("boxes"));
    ASSERT_TRUE(store);
    identity.setActiveSlot(me.slot);
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    LocalCacheService::setInstance(cache.get());
    unread = std::make_unique<UnreadCountService>(clock, *prefs, dir.file("avatars"));
    keys = KeyService::createIsolated(e2eStore, prefs.get());
    book = std::make_unique<ContactsService>(ContactsService::Deps{.api = api.get(),
                                                                   .secureStorage = &storage,
                                                                   .preferences = prefs.get(),
                                                                   .localCache = [c = cache.get()] { return c; },
                                                                   .keys = keys.get(),
                                                                   .clock = &clock});
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    listServer = std::make_unique<ChatListServer>(*api);
    host.setHandler(QLatin1String(ChatListController::kHostChannel), QStringLiteral("setActiveChatId"),
                    [this](QVariant arguments) -> QCoro::Task<QVariant> {
                      hostCalls.push_back(QStringLiteral("setActiveChatId ") +
                                          arguments.toMap().value(QStringLiteral("chatId")).toString());
                      co_return QVariant();
                    });
  }
  void TearDown() override {
    if (list) list->dispose();
    list.reset();
    // Requests the list started (the contacts sync of its auxiliary steps, say) end before their
    // clients go away.
    EXPECT_TRUE(networkWorkEnded({api.get(), chat.get()}, &service));
    chat.reset();
    LocalCacheService::setInstance(nullptr);
    MessageEncryptionFixture::TearDown();
  }

  ChatListController& make(ChatListCallState* calls = nullptr, ChatListKeyboard* keyboard = nullptr, int epoch = 0,
                           bool headFirst = false) {
    ChatListController::Services s{*listServer, identity, *chat, *book, *decrypt, *cache, clock};
    s.unread = unread.get();
    s.host = &host;
    s.calls = calls;
    s.keyboard = keyboard;
    s.accountSwitchEpoch = epoch;
    s.keyStore = &e2eStore;
    s.headFirst = headFirst;
    list = std::make_unique<ChatListController>(s);
    spy = std::make_unique<QSignalSpy>(list.get(), &ChatListController::changed);
    return *list;
  }
  // A list for the chat list tab to own over the fixture's services.
  std::function<std::unique_ptr<ChatListController>()> listMaker() {
    return [this] {
      ChatListController::Services s{*listServer, identity, *chat, *book, *decrypt, *cache, clock};
      s.unread = unread.get();
      s.host = &host;
      s.keyStore = &e2eStore;
      return std::make_unique<ChatListController>(s);
    };
  }
  // The list holds `chats` as they are, in this order, with no row built yet.
  void holdChats(std::vector<Json> chats) { list->store().hold(std::move(chats)); }
  void connectRealtime() {
    chat->connectWebSocket();
    ASSERT_TRUE(waitUntil([&] { return chat->isWebSocketConnected(); }));
  }
  // `init` to its end: the first refresh it starts runs on.
  void initList() {
    runTask(list->init());
    ASSERT_EQ(list->status(), ChatListStatus::loaded);
  }
  int chatListFetches() const { return chats.requestsTo(QStringLiteral("GET"), QStringLiteral("/chat")); }
  // The REST client keeps a `/chat` answer for a few seconds of its own clock; past that the next
  // refresh asks the server again.
  void expireFetchMemo() { apiClock.advance(std::chrono::seconds(30)); }
  std::vector<int64_t> rowIds() const {
    std::vector<int64_t> ids;
    for (const ChatListItemVM& row : list->items()) ids.push_back(row.chatId);
    return ids;
  }
  bool waitForRefreshes(int count) {
    return waitUntil([&] { return chatListFetches() >= count; }) && waitUntil([&] { return !list->isUiBatchActive(); });
  }

  std::unique_ptr<FakeRealtimeEndpoint> endpointHolder = std::make_unique<FakeRealtimeEndpoint>(service);
  FakeRealtimeEndpoint* endpoint = endpointHolder.get();
  FakeChatServer chats{server, endpoint};
  FakeCallState callState;
  FakeCallServer callServer{server, chats, callState};
  FakeContactsServer contactsServer{server};
  TestSession session{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;
  // The creation sheets' calls, for the tests of the chat tab.
  std::unique_ptr<ChatCreationService> creation;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<UnreadCountService> unread;
  std::unique_ptr<KeyService> keys;
  std::unique_ptr<ContactsService> book;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<ChatListServer> listServer;
  platform::HostChannel host;
  std::vector<QString> hostCalls;
  std::unique_ptr<ChatListController> list;
  std::unique_ptr<QSignalSpy> spy;
};

}  // namespace tamrix::testing
