// Previews of really encrypted last messages: another account's device encrypts for this device
// through the loopback chat server, and the list decrypts the last messages in the background with
// the real end-to-end services, after its refresh and for a message that arrives live, then shows
// the decrypted preview from its own cache after a restart.
#include "core/background_pool.h"
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "support/held_pool.h"
#include "support/pending_task.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The other account's device: its own keys and secure store, sending through the chat REST client.
struct PeerDevice {
  PeerDevice(const QString& baseUrl, FakeAuthServer& server, const QString& slot, int64_t userId,
             const QString& storeDir, ManualClock& clock, ManualClock& apiClock) {
    prefs = platform::Preferences::open(storeDir);
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), clock);
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("PeerBook1,1"); },
                                           [] { return QStringLiteral("Peer Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, contacts, *deviceIds, clock);
    identity.setActiveSlot(slot);
    identity.setUser(userId, Json{{"id", userId}});
    api = std::make_unique<ApiService>(ApiServiceOptions{baseUrl, nullptr, server.issueAccessToken(slot), &apiClock});
    sent = std::make_unique<IdempotentPayloadMemory>(clock);
    chatApi = std::make_unique<ChatApiService>(*api, identity, *messages, clock, *sent);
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
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatApiService> chatApi;
};

class ChatListPreviewsTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    installOwnKeys(0);
    boris = addPeer();
    device = std::make_unique<PeerDevice>(service.baseUrl(), server, boris.slot, boris.userId, peerDir.path(), clock,
                                          apiClock);
    runTask(device->encryption->savePrivateKey(rsaPair(1)[QStringLiteral("privateKey")]));
    runTask(device->encryption->savePublicKey(publicKeyOf(1)));
    registerDevice(boris, runTask(device->deviceIds->getDeviceId()), publicKeyOf(1));
  }
  void TearDown() override {
    ChatListFixture::TearDown();
    device.reset();
  }
  // Boris sends `text` encrypted; the server keeps only the ciphertext.
  void sendFromBoris(int64_t chatId, const QString& text) {
    runTask(device->chatApi->sendMessage(chatId, text), 20s);
    const Json& stored = chats.chat(chatId)->messages.back();
    ASSERT_EQ(stored.dump().find(toStd(text)), std::string::npos) << stored.dump();
  }
  std::optional<Json> heldChat(int64_t chatId) const { return list->chatMap(chatId); }
  // The preview text the row shows, empty while the list holds no such chat.
  QString previewOf(int64_t chatId) const {
    const std::optional<Json> row = heldChat(chatId);
    return row ? QString::fromStdString(row->value("preview_text", std::string())) : QString();
  }
  bool lastMessageDecrypted(int64_t chatId) const {
    const std::optional<Json> c = heldChat(chatId);
    return c && c->contains("last_message") && (*c)["last_message"].value("decrypted", false);
  }

  TempDir peerDir;
  Peer boris;
  std::unique_ptr<PeerDevice> device;
};

TEST_F(ChatListPreviewsTest, EncryptedLastMessagesAreDecryptedInTheBackgroundAndShownAgainAfterARestart) {
  const int64_t first = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"));
  const int64_t second = chats.createChat(boris.slot, {me.slot}, QStringLiteral("group"), QStringLiteral("Семья"));
  sendFromBoris(first, QStringLiteral("встречаемся в семь"));
  sendFromBoris(second, QStringLiteral("купить хлеб"));

  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(waitUntil([&] { return list->items().size() == 2; }));

  // The server gives the ciphertext; the list decrypts both last messages in the background (in
  // its refresh's auxiliary steps or right after it) and the rows show their texts.
  std::map<int64_t, QString> previews;
  auto readPreviews = [&] {
    previews.clear();
    for (const ChatListItemVM& row : list->items()) previews[row.chatId] = row.preview;
    return previews[first] == QStringLiteral("встречаемся в семь") && previews[second] == QStringLiteral("купить хлеб");
  };
  ASSERT_TRUE(waitUntil(readPreviews, 20s)) << previews[first].toStdString() << " / " << previews[second].toStdString();
  EXPECT_TRUE(lastMessageDecrypted(first) && lastMessageDecrypted(second));
  EXPECT_EQ(heldChat(first).value_or(Json::object()).value("preview_state", Json()), "decrypted_ready");

  // A message that arrives live is decrypted alone, and its row goes to the top with its text.
  sendFromBoris(first, QStringLiteral("или в восемь?"));
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::optional<Json> c = heldChat(first);
        return c && lastMessageDecrypted(first) &&
               (*c)["last_message"].value("text", std::string()) == std::string("или в восемь?");
      },
      20s));
  ASSERT_TRUE(advanceWhenArmed(clock, 45ms));
  ASSERT_FALSE(list->items().empty());
  EXPECT_EQ(list->items()[0].chatId, first);
  EXPECT_EQ(list->items()[0].preview, QStringLiteral("или в восемь?"));

  // The chat cache keeps what was decrypted: a new list shows it at once from the cache.
  ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
  list->dispose();
  expireFetchMemo();  // a later start asks the server again
  make();
  runTask(list->init());
  ASSERT_TRUE(waitUntil([&] { return list->items().size() == 2; }));
  // The stored list and the server's race at a start; whichever comes first, the rows show the
  // texts once both are in.
  auto readLatest = [&] {
    previews.clear();
    for (const ChatListItemVM& row : list->items()) previews[row.chatId] = row.preview;
    return previews[first] == QStringLiteral("или в восемь?") && previews[second] == QStringLiteral("купить хлеб");
  };
  EXPECT_TRUE(waitUntil(readLatest, 20s)) << previews[first].toStdString() << " / " << previews[second].toStdString();
  // Its refresh brings the ciphertext again, which it decrypts on its own.
  EXPECT_TRUE(waitUntil([&] { return lastMessageDecrypted(first) && lastMessageDecrypted(second); }, 20s));
  readLatest();
  EXPECT_EQ(previews[first], QStringLiteral("или в восемь?"));
  EXPECT_EQ(previews[second], QStringLiteral("купить хлеб"));
}

// At a start the server's list can come before the stored one is decoded (on a busy machine, or
// with a long stored list). Its last messages are the ciphertext, which this device cannot read
// for now: the previews decrypted before still come from the stored list, not "encrypted".
TEST_F(ChatListPreviewsTest, PreviewsDecryptedBeforeStandWhenTheStoredListComesAfterTheServers) {
  const int64_t chatId = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"));
  sendFromBoris(chatId, QStringLiteral("встречаемся в семь"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  const auto previewOf = [&]() -> QString {
    for (const ChatListItemVM& row : list->items())
      if (row.chatId == chatId) return row.preview;
    return QString();
  };
  ASSERT_TRUE(waitUntil([&] { return previewOf() == QStringLiteral("встречаемся в семь"); }, 20s))
      << previewOf().toStdString();
  ASSERT_TRUE(waitUntil([&] { return lastMessageDecrypted(chatId); }, 20s));
  ASSERT_TRUE(advanceWhenArmedFor(clock, 120ms));
  list->dispose();
  const std::optional<LocalCacheService::MessageList> stored = runTask(cache->getCachedChatsAsync());
  ASSERT_TRUE(stored && stored->size() == 1u);
  ASSERT_TRUE(stored->front()["last_message"].value("decrypted", false)) << stored->front().dump();

  // The wrapped keys the server gives from now on open nothing here.
  Json& held = chats.chat(chatId)->messages.back();
  ASSERT_TRUE(held.contains("encrypted_keys") && held["encrypted_keys"].is_object()) << held.dump();
  for (auto& [user, wrapped] : held["encrypted_keys"].items()) wrapped = "d3JhcHBlZC1rZXk=";
  expireFetchMemo();
  const int fetches = chatListFetches();
  {
    // Every thread of the pool the stored list is decoded on, taken until the end of the scope:
    // the decode waits behind them.
    HeldPool hold(backgroundPool());
    ASSERT_TRUE(waitUntil([&] { return hold.allHeld(); }));
    make();
    runTask(list->init());
    ASSERT_TRUE(waitForRefreshes(fetches + 1));
    ASSERT_TRUE(waitUntil([&] { return !list->items().empty(); }));
  }
  EXPECT_TRUE(waitUntil([&] { return previewOf() == QStringLiteral("встречаемся в семь"); }, 20s))
      << previewOf().toStdString();
  EXPECT_TRUE(lastMessageDecrypted(chatId));
}

// A photo or a document as the file pipeline posts it encrypted: no text, the file's name and type
// beside its key material. The row says what it is at once, on the receiving side (where no
// decryption will ever give a text) and on the sending side (its own echo).
TEST_F(ChatListPreviewsTest, AnEncryptedPhotoOrDocumentShowsWhatItIsOnEitherSide) {
  const int64_t chatId = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"));
  sendFromBoris(chatId, QStringLiteral("сначала текст"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  const auto previewOf = [&]() -> QString {
    for (const ChatListItemVM& row : list->items())
      if (row.chatId == chatId) return row.preview;
    return QString();
  };
  ASSERT_TRUE(waitUntil([&] { return previewOf() == QStringLiteral("сначала текст"); }, 20s))
      << previewOf().toStdString();

  const struct {
    const char* name;
    bool fromBoris;
    const char* file;
    const char* mime;
    QString preview;
  } cases[] = {
      {"a photo received", true, "photo.png", "image/png", QStringLiteral("📷 Изображение")},
      {"a document received", true, "report.pdf", "application/pdf", QStringLiteral("📎 report.pdf")},
      {"a photo sent", false, "IMG_0001.JPG", "image/jpeg", QStringLiteral("📷 Изображение")},
      {"a document sent", false, "отчёт.pdf", "application/pdf", QStringLiteral("📎 отчёт.pdf")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json body{{"text", ""},
                    {"encrypted", true},
                    {"file_id", std::string("file-") + c.file},
                    {"file_name", c.file},
                    {"file_mime", c.mime},
                    {"nonce", "bm9uY2UtMDEyMzQ1Njc4OQ=="},
                    {"mac", "bWFjLTAxMjM0NTY3ODlhYmNkZWY="},
                    {"encrypted_keys", Json{{std::to_string(me.userId), "d3JhcHBlZC1rZXk="}}},
                    {"encryption_mode", "e2e_server"}};
    ApiService& from = c.fromBoris ? *device->api : *api;
    runTask(from.post(QStringLiteral("/chat/%1/messages").arg(chatId), body));
    const auto held = [&] {
      const std::optional<Json> row = heldChat(chatId);
      return row ? QString::fromStdString(row->value("preview_text", std::string())) : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return held() == c.preview; }, 20s)) << held().toStdString();
  }
}

// The user's own message that reaches the list encrypted, as a forward does or a send from another
// device of the account, shows its text as the bubble does; meanwhile the row keeps its last
// preview rather than calling the message encrypted.
TEST_F(ChatListPreviewsTest, AnOwnMessageThatComesEncryptedShowsItsText) {
  const int64_t chatId = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"));
  sendFromBoris(chatId, QStringLiteral("привет от Бориса"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  const auto shown = [&] { return previewOf(chatId); };
  ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("привет от Бориса"); }, 20s)) << shown().toStdString();

  const struct {
    const char* name;
    Json extras;
    QString text;
  } cases[] = {
      {"a forward", Json{{"metadata", Json{{"forwarded_from_chat_id", chatId}}}}, QStringLiteral("пересланное")},
      {"a send from another device", Json::object(), QStringLiteral("с телефона")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = chats.chat(chatId)->messages.size();
    ChatSendOptions options;
    options.extraFields = c.extras;
    runTask(chat->sendMessage(chatId, c.text, options), 20s);
    ASSERT_EQ(chats.chat(chatId)->messages.size(), before + 1);
    ASSERT_EQ(chats.chat(chatId)->messages.back().dump().find(toStd(c.text)), std::string::npos)
        << "the server keeps the ciphertext only";
    EXPECT_TRUE(waitUntil([&] { return shown() == c.text; }, 20s)) << shown().toStdString();
    EXPECT_TRUE(lastMessageDecrypted(chatId));
  }
}

// Boris edits his encrypted last message: the server gives the list only the new ciphertext, which
// the row shows decrypted, in place of the old text.
TEST_F(ChatListPreviewsTest, AnEncryptedEditOfTheLastMessageShowsItsNewText) {
  const int64_t chatId = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"));
  const int64_t scratch = chats.createChat(boris.slot, {me.slot}, QStringLiteral("group"), QStringLiteral("Черновик"));
  sendFromBoris(chatId, QStringLiteral("встречаемся в семь"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  const auto shown = [&] { return previewOf(chatId); };
  ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("встречаемся в семь"); }, 20s)) << shown().toStdString();

  // The new text's ciphertext, as Boris's device makes it for the members of the chat.
  sendFromBoris(scratch, QStringLiteral("встречаемся в восемь"));
  Json edit{{"encrypted", true}};
  for (const auto& [key, value] : chats.chat(scratch)->messages.back().items()) {
    if (key.rfind("encrypt", 0) == 0 || key == "nonce" || key == "mac") edit[key] = value;
  }
  const std::string messageId = std::to_string(chats.chat(chatId)->messages.back().value("id", int64_t{0}));
  runTask(device->api->patch(QStringLiteral("/chat/%1/messages/%2").arg(chatId).arg(QString::fromStdString(messageId)),
                             edit));
  ASSERT_EQ(chats.chat(chatId)->messages.back().dump().find("восемь"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return shown() == QStringLiteral("встречаемся в восемь"); }, 20s))
      << shown().toStdString();
  EXPECT_TRUE(lastMessageDecrypted(chatId));
}

// While a call goes on a pass decrypts at most three previews, the next one 24 ms after the one
// before, so that the call's media is not held up; the others wait for a pass after the call.
TEST_F(ChatListPreviewsTest, DuringACallAPassDecryptsThreePreviewsTwentyFourMillisecondsApart) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    const int64_t id = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"));
    sendFromBoris(id, QStringLiteral("секрет %1").arg(i));
    ids.push_back(id);
  }
  TestCallState call;
  call.inProgress = true;
  make(&call);
  // The server's chats as the list holds them, encrypted, with no refresh of its own running.
  const Json fetched = runTask(chat->getChats());
  ASSERT_TRUE(fetched.is_array());
  holdChats(std::vector<Json>(fetched.begin(), fetched.end()));
  list->store().sort();
  const auto decrypted = [&] {
    return int(std::count_if(ids.begin(), ids.end(), [&](int64_t id) { return lastMessageDecrypted(id); }));
  };

  auto pass = startTask(list->previews().decryptInBackground(false));
  ASSERT_TRUE(waitUntil([&] { return decrypted() == 1; }, 20s));
  for (int next = 2; next <= 3; ++next) {
    SCOPED_TRACE(next);
    ASSERT_TRUE(waitForTimerArmedFor(clock, 24ms));
    EXPECT_EQ(decrypted(), next - 1) << "the next preview waits its 24 ms";
    clock.advance(24ms);
    ASSERT_TRUE(waitUntil([&] { return decrypted() == next; }, 20s));
  }
  ASSERT_TRUE(waitUntil([&] { return pass->done; }, 20s));
  EXPECT_EQ(decrypted(), 3);
  // The newest three, the list's first rows.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(lastMessageDecrypted(list->store().at(i).id().value_or(0))) << i;

  call.inProgress = false;
  runTask(list->previews().decryptInBackground(false), 20s);
  EXPECT_EQ(decrypted(), 5);
}

}  // namespace
