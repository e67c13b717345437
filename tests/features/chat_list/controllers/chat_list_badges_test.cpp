// The encryption badges of the rows over the loopback service: the members' devices registered
// with the server, the keys stored on this device, the ones it confirmed by QR, a failed device
// query, and runs that overlap or belong to an older account.
#include "features/chat_list/controllers/chat_list_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ChatListBadgesTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    installOwnKeys(0);
    make();
  }
  // A member whose one device registered the key of pair `keyIndex`, or none for no device.
  Peer member(std::optional<int> keyIndex) {
    Peer peer = addPeer();
    if (keyIndex) registerDevice(peer, QStringLiteral("dev-") + peer.slot, publicKeyOf(*keyIndex));
    return peer;
  }
  Json chatOf(int64_t id, const std::vector<const Peer*>& others, const char* type = "group") const {
    Json members = Json::array({Json{{"user_id", me.userId}, {"slot_id", me.slot.toStdString()}}});
    for (const Peer* p : others) members.push_back(Json{{"user_id", p->userId}, {"slot_id", p->slot.toStdString()}});
    return Json{{"id", id}, {"type", type}, {"title", "Чат " + std::to_string(id)}, {"members", members}};
  }
  // This device scanned the member's QR code and the user confirmed the key: the record the
  // confirmed scan writes.
  void confirmByQr(int64_t userId, const QString& publicKey) {
    ContactPublicKey record;
    record.userId = userId;
    record.publicKey = publicKey;
    record.version = 1;
    record.source = QStringLiteral("qr");
    record.isVerified = true;
    runTask(contacts.saveScannedQrContactKey(record));
  }
  int deviceQueries() const {
    return static_cast<int>(service.requestsTo(QStringLiteral("/api/v1/encryption/keys/batch-devices")).size());
  }
  ChatEncryptionType badge(int64_t chatId) const {
    for (const ChatListItemVM& row : list->items()) {
      if (row.chatId == chatId) return row.encryptionType;
    }
    return ChatEncryptionType::none;
  }
};

TEST_F(ChatListBadgesTest, EachChatGetsTheModeOfItsMembersKeys) {
  Peer withDevice = member(1);
  Peer confirmedNoDevice = member(std::nullopt);
  confirmByQr(confirmedNoDevice.userId, publicKeyOf(2));
  Peer confirmedSameKey = member(3);
  confirmByQr(confirmedSameKey.userId, publicKeyOf(3));
  Peer alsoConfirmed = member(7);
  confirmByQr(alsoConfirmed.userId, publicKeyOf(7));
  Peer confirmedReplacedKey = member(4);  // the server now lists another key than the one confirmed
  confirmByQr(confirmedReplacedKey.userId, publicKeyOf(1));
  Peer serverSaysVerified = member(5);
  server.account(serverSaysVerified.slot)->deviceEntryExtras[QStringLiteral("dev-") + serverSaysVerified.slot] =
      Json{{"is_mutual_qr_verified", true}, {"source", "qr_mutual"}};
  Peer storedUnconfirmed = member(std::nullopt);
  storeContactKey(storedUnconfirmed.userId, publicKeyOf(6), QStringLiteral("server"), false);
  Peer nothing = member(std::nullopt);

  struct Case {
    const char* name;
    Json chat;
    std::optional<OutgoingEncryptionMode> mode;
    ChatEncryptionType badge;
    bool composerAgrees = true;  // the notes chat has no one to send to
  };
  const Case cases[] = {
      {"notes: the user alone", chatOf(1, {}, "direct"), OutgoingEncryptionMode::encryptionUnavailable,
       ChatEncryptionType::unavailable, false},
      {"a device key only", chatOf(2, {&withDevice}, "direct"), OutgoingEncryptionMode::e2eServer,
       ChatEncryptionType::server},
      {"no device to compare the key confirmed here with", chatOf(3, {&confirmedNoDevice}, "direct"),
       OutgoingEncryptionMode::e2eServer, ChatEncryptionType::server},
      {"the confirmed key is the device's", chatOf(4, {&confirmedSameKey}, "direct"),
       OutgoingEncryptionMode::e2eLocalVerified, ChatEncryptionType::verified},
      {"the confirmed key was replaced on the server", chatOf(5, {&confirmedReplacedKey}, "direct"),
       OutgoingEncryptionMode::e2eServer, ChatEncryptionType::server},
      {"the server's verification flags alone", chatOf(6, {&serverSaysVerified}, "direct"),
       OutgoingEncryptionMode::e2eServer, ChatEncryptionType::server},
      {"a stored key nobody confirmed", chatOf(7, {&storedUnconfirmed}, "direct"), OutgoingEncryptionMode::e2eServer,
       ChatEncryptionType::server},
      {"one member without any key", chatOf(8, {&confirmedSameKey, &nothing, &withDevice}),
       OutgoingEncryptionMode::plaintextFallback, ChatEncryptionType::fallback},
      {"all members confirmed", chatOf(9, {&alsoConfirmed, &confirmedSameKey}),
       OutgoingEncryptionMode::e2eLocalVerified, ChatEncryptionType::verified},
      {"one member confirmed, one not", chatOf(10, {&confirmedSameKey, &withDevice}), OutgoingEncryptionMode::e2eServer,
       ChatEncryptionType::server},
      {"no id", chatOf(0, {&withDevice}), std::nullopt, ChatEncryptionType::none, false},
  };
  std::vector<Json> held;
  for (const Case& c : cases) held.push_back(c.chat);
  holdChats(held);
  runTask(list->badges().resolveModes());
  for (const Case& c : cases) {
    const int64_t id = c.chat["id"].get<int64_t>();
    EXPECT_EQ(list->badges().encryptionMode(id), c.mode) << c.name;
    if (id > 0) {
      EXPECT_EQ(badge(id), c.badge) << c.name;
    }
  }

  // One device query for every member of every chat, in ascending order; a second run within 45 s
  // shares its answer.
  const auto queries = service.requestsTo(QStringLiteral("/api/v1/encryption/keys/batch-devices"));
  ASSERT_EQ(queries.size(), 1u);
  std::vector<int64_t> ids{
      withDevice.userId,           confirmedNoDevice.userId,  confirmedSameKey.userId,  alsoConfirmed.userId,
      confirmedReplacedKey.userId, serverSaysVerified.userId, storedUnconfirmed.userId, nothing.userId};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(queries[0].json(), (Json{{"userIds", ids}}));
  runTask(list->badges().resolveModes());
  EXPECT_EQ(deviceQueries(), 1);

  // The composer's decision for the same members is the badge's.
  for (const Case& c : cases) {
    if (!c.composerAgrees) continue;
    const OutgoingEncryptionDecision decision =
        runTask(messages->resolveEncryptionModeForSend(*api, identity, c.chat["members"]));
    EXPECT_EQ(decision.mode, c.mode) << c.name;
  }

  // Past 45 s (and the 20 s a stale answer stands in for a failure) the query fails: only the stored
  // keys count, a member without one falls back.
  apiClock.advance(66s);
  server.scriptNext(QStringLiteral("/api/v1/encryption/keys/batch-devices"),
                    {FakeResponse::json(Json{{"detail", "нет"}}, 403)});
  runTask(list->badges().resolveModes());
  EXPECT_EQ(list->badges().encryptionMode(2), OutgoingEncryptionMode::plaintextFallback);
  EXPECT_EQ(list->badges().encryptionMode(4), OutgoingEncryptionMode::e2eServer) << "no device list to compare with";
  EXPECT_EQ(list->badges().encryptionMode(5), OutgoingEncryptionMode::e2eServer);
}

TEST_F(ChatListBadgesTest, OnlyTheNewestRunOfTheHeldAccountWrites) {
  auto startRun = [&](bool& done) {
    [](ChatListController* l, bool& finished) -> QCoro::Task<void> {
      co_await l->badges().resolveModes();
      finished = true;
    }(list.get(), done);
  };
  const QString path = QStringLiteral("/api/v1/encryption/keys/batch-devices");
  Peer peer = member(1);
  Peer other = member(2);
  holdChats({chatOf(1, {&peer}, "direct")});

  // The first run waits for a slow device answer; a newer run over more chats ends first. The older
  // one, ending last, is dropped.
  server.scriptNext(path, {FakeResponse::json(Json{{"devices", Json::array()}}).after(300)});
  bool firstDone = false;
  startRun(firstDone);
  ASSERT_TRUE(waitUntil([&] { return deviceQueries() == 1; }));
  confirmByQr(peer.userId, publicKeyOf(1));
  holdChats({chatOf(1, {&peer}, "direct"), chatOf(2, {&other}, "direct")});
  runTask(list->badges().resolveModes());
  EXPECT_EQ(list->badges().encryptionMode(1), OutgoingEncryptionMode::e2eLocalVerified);
  EXPECT_EQ(list->badges().encryptionMode(2), OutgoingEncryptionMode::e2eServer);
  ASSERT_TRUE(waitUntil([&] { return firstDone; }));
  EXPECT_EQ(list->badges().encryptionMode(1), OutgoingEncryptionMode::e2eLocalVerified) << "the older run wrote";
  EXPECT_EQ(list->badges().encryptionMode(2), OutgoingEncryptionMode::e2eServer) << "the older run wrote";

  // A run of the previous account that ends after a switch writes nothing into the new one.
  Peer third = member(3);
  holdChats({chatOf(3, {&third}, "direct")});
  server.scriptNext(path, {FakeResponse::json(Json{{"devices", Json::array()}}).after(300)});
  bool oldDone = false;
  startRun(oldDone);
  ASSERT_TRUE(waitUntil([&] { return deviceQueries() == 3; }));
  list->handleAccountSwitch(1);
  ASSERT_TRUE(waitUntil([&] { return oldDone; }));
  EXPECT_EQ(list->badges().encryptionMode(3), std::nullopt);
  EXPECT_EQ(list->badges().encryptionMode(1), std::nullopt);
}

TEST_F(ChatListBadgesTest, MemberStatusesFollowTheStoredKeysAndTheLatestMaps) {
  Peer peer = member(1);
  confirmByQr(peer.userId, publicKeyOf(1));
  Json first = chatOf(1, {&peer}, "direct");
  first["members"][1]["is_online"] = true;
  Json second = chatOf(2, {&peer});
  second["members"][1]["avatar_url"] = "/avatars/p.png";
  holdChats({first, second});
  runTask(list->badges().loadMemberStatuses());
  EXPECT_EQ(list->badges().keyVerified(peer.userId), true);
  // The later map without an online flag leaves the flag unknown.
  EXPECT_EQ(list->badges().onlineState(peer.userId), std::nullopt);

  // Seen again after its stored key was deleted: no verified entry any more.
  runTask(contacts.deleteContactPublicKey(peer.userId));
  runTask(list->badges().loadMemberStatuses());
  EXPECT_EQ(list->badges().keyVerified(peer.userId), std::nullopt);
}

}  // namespace
