// The open conversation's members and what it knows about encryption before a message is written,
// against the loopback service with two accounts on their own devices: member loads and reloads,
// presence kept across them, the outgoing decision, the group summary, the chat's policy and
// whether every member has keys (remembered per account and chat).
#include "features/conversation/controller/conversation_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Remembered encryption statuses outlive a single controller, which is what several tests here
// rely on. They are therefore cleared before each test, or an answer found by an earlier one could
// stand in for a request that a test counts.
class ConversationMembers : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    ChatMembers::forgetEncryptionStatuses();
  }

  // Both paths carry the chat's id and serve two purposes: scripting the server's next answer and
  // counting the requests that reached it.
  QString chatPath() const { return QStringLiteral("/chat/%1").arg(chat); }
  QString statusPath() const { return QStringLiteral("/encryption/contacts/chat/%1").arg(chat); }

  // Opens A's conversation, runs the first load and moves the test clock to the encryption status
  // stage (120 ms), whose timer must be armed first.
  void openToStatusStage() {
    // May be called several times in one test. Each call starts the conversation again, which is
    // how the tests tell a remembered status from one that is asked for anew.
    a->openAndStart(chat);
    // The members load at once; the status is found for them.
    ASSERT_TRUE(waitUntil([&] { return !a->controller->chatMembers().members().empty(); }));
    ASSERT_TRUE(advanceWhenArmed(clock, ChatController::kEncryptionStatusDelay));
  }

  // Writes only to A's local contact store; the server is not told. Whether this ran before the
  // status stage is the difference between a chat that counts as covered and one that does not.
  void storeContactKeyOfB() {
    ContactPublicKey record;
    record.userId = b->userId;
    record.publicKey = publicKeyOf(1);
    record.source = QStringLiteral("server");
    runTask(a->contacts.saveContactPublicKey(record));
  }
};

// One row of the merge table: the members held now, the list just fetched and the list that must
// result. The name is printed when the row fails.
struct PresenceCase {
  const char* name;
  Json current;
  Json fresh;
  Json expected;
};

TEST_F(ConversationMembers, AFreshListTakesOnlyWhatItLacksFromTheSameUser) {
  // The rules behind the rows: the fresh list decides who is a member, and its own non-null values
  // win. Gaps are filled from the previous entry of the same user id, which may be written as
  // `id`. The slot is used for matching only when the fresh entry has no user id, so user 6 with
  // user 5's slot gains nothing. Carried values are written in snake case whatever their old
  // spelling.
  const std::vector<PresenceCase> cases = {
      {"online flag kept when the fresh map has none", Json::array({{{"user_id", 5}, {"is_online", true}}}),
       Json::array({{{"user_id", 5}}}), Json::array({{{"user_id", 5}, {"is_online", true}}})},
      {"camel-case online flag read, written snake", Json::array({{{"user_id", 5}, {"isOnline", true}}}),
       Json::array({{{"user_id", 5}}}), Json::array({{{"user_id", 5}, {"is_online", true}}})},
      {"a fresh false stays false", Json::array({{{"user_id", 5}, {"is_online", true}}}),
       Json::array({{{"user_id", 5}, {"is_online", false}}}), Json::array({{{"user_id", 5}, {"is_online", false}}})},
      {"another user with the same slot lends nothing",
       Json::array({{{"user_id", 5}, {"slot_id", "AB12CD"}, {"is_online", true}, {"last_seen_at", "t1"}}}),
       Json::array({{{"user_id", 6}, {"slot_id", "AB12CD"}}}), Json::array({{{"user_id", 6}, {"slot_id", "AB12CD"}}})},
      {"a null last seen takes the previous one",
       Json::array({{{"user_id", 5}, {"last_seen_at", "2025-01-01T10:00:00Z"}}}),
       Json::array({{{"user_id", 5}, {"last_seen_at", nullptr}}}),
       Json::array({{{"user_id", 5}, {"last_seen_at", "2025-01-01T10:00:00Z"}}})},
      {"camel-case last seen and slot are carried in snake case",
       Json::array({{{"id", 5}, {"lastSeenAt", "t2"}, {"slotId", "ZZ99ZZ"}}}), Json::array({{{"user_id", 5}}}),
       Json::array({{{"user_id", 5}, {"last_seen_at", "t2"}, {"slot_id", "ZZ99ZZ"}}})},
      {"without a user id the slot finds the previous entry, in any case",
       Json::array({{{"slot_id", "AB12CD"}, {"is_online", false}}}), Json::array({{{"slot_id", "ab12cd"}}}),
       Json::array({{{"slot_id", "ab12cd"}, {"is_online", false}}})},
      {"an empty fresh list empties the members", Json::array({{{"user_id", 5}, {"is_online", true}}}), Json::array(),
       Json::array()},
  };
  for (const PresenceCase& c : cases)
    EXPECT_EQ(ChatMembers::mergeMembersWithExistingPresence(c.current, c.fresh), c.expected) << c.name;
}

TEST_F(ConversationMembers, ReloadsAreSingleFlightAndWaitTwentySecondsUnlessForcedOrEmpty) {
  ChatController& c = a->open(chat);
  // The request count on this path is the measure throughout: a reload that is skipped or shared
  // leaves it unchanged.
  const QString members = chatPath();
  // The first answer holds no members: an empty list reloads at once, whatever the time.
  chats.scriptBody("GET", members, Json{{"id", chat}, {"members", Json::array()}});
  runTask(c.chatMembers().reload());
  EXPECT_TRUE(c.chatMembers().members().empty());
  // The composer's mode is decided for the empty list without asking for members again.
  ASSERT_TRUE(waitUntil(
      [&] { return c.chatMembers().composeEncryptionMode() == OutgoingEncryptionMode::encryptionUnavailable; }));
  EXPECT_EQ(chats.requestsTo("GET", members), 1);
  // The clock has not moved since the first load, so only the empty list lets this one through.
  // The scripted empty answer is used up, and the server now returns the chat's two members.
  runTask(c.chatMembers().reload());
  EXPECT_EQ(chats.requestsTo("GET", members), 2);
  ASSERT_EQ(c.chatMembers().members().size(), 2u);
  // Taken after the list was filled, so the later comparison shows that a reload raises the
  // revision even though the number of members stays at two.
  const int revision = c.chatMembers().revision().value();

  // The wait is measured from the last load: 19 s later the reload is skipped and the count stays
  // at 2. One more second makes 20 s, which is already enough, so the bound itself allows a load.
  clock.advance(19s);
  runTask(c.chatMembers().reload());
  EXPECT_EQ(chats.requestsTo("GET", members), 2);
  clock.advance(1s);
  runTask(c.chatMembers().reload());
  EXPECT_EQ(chats.requestsTo("GET", members), 3);
  EXPECT_GT(c.chatMembers().revision().value(), revision);

  // A forced reload goes at once; callers arriving while it runs share it.
  chats.script("GET", members, FakeChatServer::Scripted{0, 150});
  // Both calls are made before either is awaited. A QCoro task runs until its first suspension as
  // soon as it is called, so the second call finds the first one in flight, and the count goes
  // from 3 to 4 and not to 5.
  auto first = c.chatMembers().reload(true);
  auto second = c.chatMembers().reload(true);
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(chats.requestsTo("GET", members), 4);

  // A refused load keeps the members it had.
  chats.script("GET", members, FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  runTask(c.chatMembers().reload(true));
  // The count shows that the request really went out and was refused, so the two members below
  // were kept and not merely left untouched by a skipped reload.
  EXPECT_EQ(chats.requestsTo("GET", members), 5);
  EXPECT_EQ(c.chatMembers().members().size(), 2u);
}

TEST_F(ConversationMembers, TheDecisionNeverFailsAndFollowsTheMembers) {
  ChatController& c = a->open(chat);
  // The conversation is opened but not started, so no members are there yet and the decision has
  // to load them itself.
  const OutgoingEncryptionDecision both = runTask(c.chatMembers().resolveOutgoingEncryptionDecision());
  EXPECT_TRUE(isEncryptedMode(both.mode)) << outgoingEncryptionModeWireText(both.mode).toStdString();
  EXPECT_EQ(c.chatMembers().members().size(), 2u);  // loaded for the decision

  // No members and a refused load (B has loaded none before, so nothing is remembered): nobody
  // to encrypt for.
  ChatController& empty = b->open(chat);
  // Scripted after A's decision, because that one also requests this path and would have taken the
  // refusal meant for B.
  chats.script("GET", chatPath(), FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  // The refused load does not escape as an exception: it is logged, and the decision comes back as
  // an ordinary value whose reason says that the members are missing.
  const OutgoingEncryptionDecision none = runTask(empty.chatMembers().resolveOutgoingEncryptionDecision());
  EXPECT_TRUE(anyLineContains(QStringLiteral("Failed to load members: ")));
  EXPECT_EQ(none.mode, OutgoingEncryptionMode::encryptionUnavailable);
  EXPECT_EQ(none.encryptionFallbackReason, QStringLiteral("missing_members"));
  EXPECT_FALSE(none.hasOwnKeys);
}

TEST_F(ConversationMembers, WithoutEncryptionServicesTheDecisionAndSummaryFallBack) {
  // A conversation built without the session's identity cannot ask the encryption services.
  const Json five =
      Json::array({{{"user_id", 1}}, {{"user_id", 2}}, {{"user_id", 3}}, {{"user_id", 4}}, {{"user_id", 5}}});
  // The controller under test is the local `c` below, built by hand with a reduced set of
  // services; `a` lends its stores and its REST client. Note that a->chat is A's chat service,
  // while plain `chat` is the id of the conversation.
  a->open(chat);
  ChatControllerServices services = a->requiredServices();
  services.decryptService = a->decrypt.get();
  services.chatService = a->chat.get();
  ChatController c(std::make_shared<ConversationServer>(a->api.get()), a->session, chat, *a->repo, std::move(services),
                   five);
  // The members were handed in, so the reason is not missing members: the attempt to ask the
  // services fails, and that failure is turned into a decision with its own reason and a log line.
  const OutgoingEncryptionDecision decision = runTask(c.chatMembers().resolveOutgoingEncryptionDecision());
  EXPECT_EQ(decision.mode, OutgoingEncryptionMode::encryptionUnavailable);
  EXPECT_EQ(decision.encryptionFallbackReason, QStringLiteral("encryption_exception"));
  EXPECT_TRUE(anyLineContains(QStringLiteral("⚠️ Ошибка resolveOutgoingEncryptionDecision: ")));

  runTask(c.chatMembers().refreshComposeEncryptionMode());
  EXPECT_EQ(c.chatMembers().composeEncryptionMode(), OutgoingEncryptionMode::encryptionUnavailable);
  runTask(c.chatMembers().refreshGroupComposeSecuritySummary());
  // The summary exists even though nothing could be asked. It repeats the decision's mode and
  // reason, and the list of five members is the five that appears twice in the expected value.
  ASSERT_TRUE(c.chatMembers().groupComposeSecuritySummary());
  EXPECT_EQ(*c.chatMembers().groupComposeSecuritySummary(),
            (GroupComposeSecuritySummary{OutgoingEncryptionMode::encryptionUnavailable,
                                         QStringLiteral("encryption_exception"), 5, 0, 0, 5, false}));
  // This controller is a local variable and not the one `a` holds, so the test ends it itself.
  c.dispose();
}

TEST_F(ConversationMembers, AllowingPlaintextForOneKindShowsAtOnceAndSurvivesAFailedSave) {
  ChatController& c = a->open(chat);
  // Only the fallback for images is switched on. The loop then checks each kind, because an update
  // must neither drop the encryption requirement nor spill over to another kind.
  runTask(c.chatMembers().updateEncryptionPolicyForType(ChatPolicyMessageType::image));
  for (ChatPolicyMessageType kind : ChatEncryptionPolicy::kTypes) {
    const ChatEncryptionPolicyEntry entry = c.chatMembers().policyForType(kind);
    EXPECT_TRUE(entry.requireEncryption()) << ChatEncryptionPolicy::jsonKey(kind);
    EXPECT_EQ(entry.allowPlaintextOnFailure(), kind == ChatPolicyMessageType::image)
        << ChatEncryptionPolicy::jsonKey(kind);
  }
  // Saved on the server: a new conversation of the chat loads it at 260 ms.
  EXPECT_EQ(chats.chat(chat)->encryptionPolicy["image"]["allow_plaintext_on_failure"], true);

  chats.script("PATCH", chatPath() + QStringLiteral("/preferences"),
               FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  // The change is applied locally and stays there when the save is refused. Afterwards the two
  // sides differ: this conversation allows plaintext for voice, while the server's stored policy
  // still does not.
  runTask(c.chatMembers().updateEncryptionPolicyForType(ChatPolicyMessageType::voice));
  EXPECT_TRUE(c.chatMembers().policyForType(ChatPolicyMessageType::voice).allowPlaintextOnFailure());
  EXPECT_TRUE(anyLineContains(QStringLiteral("⚠️ Не удалось обновить encryption_policy: ")));
  EXPECT_FALSE(chats.chat(chat)->encryptionPolicy["voice"]["allow_plaintext_on_failure"].get<bool>());

  // B's conversation shares nothing with A's local state, so what it shows must have come from the
  // server: images allowed, voice not.
  b->openAndStart(chat);
  ASSERT_TRUE(advanceWhenArmed(clock, ChatController::kEncryptionPolicyDelay));
  ASSERT_TRUE(waitUntil(
      [&] { return b->controller->chatMembers().policyForType(ChatPolicyMessageType::image).allowsPlaintext(); }));
  // Meaningful only after the wait above. Before the policy has loaded, voice could be disallowed
  // simply because nothing has arrived yet.
  EXPECT_FALSE(b->controller->chatMembers().policyForType(ChatPolicyMessageType::voice).allowsPlaintext());
}

TEST_F(ConversationMembers, APolicyThatCannotBeLoadedIsTheSecureDefault) {
  chats.chat(chat)->encryptionPolicy =
      ChatEncryptionPolicy::secureDefaults()
          .copyWithType(ChatPolicyMessageType::text, ChatEncryptionPolicyEntry(false, false))
          .toJson();
  a->openAndStart(chat);
  ASSERT_TRUE(advanceWhenArmed(clock, ChatController::kEncryptionPolicyDelay));
  // allowsPlaintext() is also true for an entry that does not require encryption at all, as with
  // text here, and not only for one that allows plaintext on failure, as with images in the
  // previous test.
  ASSERT_TRUE(waitUntil(
      [&] { return a->controller->chatMembers().policyForType(ChatPolicyMessageType::text).allowsPlaintext(); }));

  chats.script("GET", chatPath() + QStringLiteral("/preferences"),
               FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  // The first opening proved that the relaxed policy does load. Opened again with a refused load,
  // the conversation must fall back to the secure defaults and not carry the relaxed text entry
  // over.
  a->openAndStart(chat);
  ASSERT_TRUE(advanceWhenArmed(clock, ChatController::kEncryptionPolicyDelay));
  // Waiting for the log line makes sure the load has ended; a check made earlier could pass on the
  // initial policy alone.
  ASSERT_TRUE(waitUntil([&] {
    return anyLineContains(QStringLiteral("⚠️ Не удалось загрузить encryption_policy: "));
  }));
  EXPECT_EQ(a->controller->chatMembers().encryptionPolicy(), ChatEncryptionPolicy::secureDefaults());
}

TEST_F(ConversationMembers, AContactWithARegisteredKeyNotStoredHereLeavesTheChatUncovered) {
  openToStatusStage();
  // allMembersHaveKeys() is false both before an answer and after a negative one.
  // encryptionStatusKnown() tells them apart, so it is awaited first.
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().encryptionStatusKnown(); }));
  EXPECT_FALSE(a->controller->chatMembers().allMembersHaveKeys());
  EXPECT_EQ(chats.requestsTo("GET", statusPath()), 1);
}

TEST_F(ConversationMembers, KeysStoredHereCoverTheChatAndTheAnswerIsKeptUntilTheMembersChange) {
  // B's registered key comes back as a contact to check; it is stored on this device.
  storeContactKeyOfB();
  openToStatusStage();
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().encryptionStatusKnown(); }));
  EXPECT_TRUE(a->controller->chatMembers().allMembersHaveKeys());
  EXPECT_EQ(chats.requestsTo("GET", statusPath()), 1);

  // The same chat again: from memory, without a request.
  openToStatusStage();
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().encryptionStatusKnown(); }));
  EXPECT_TRUE(a->controller->chatMembers().allMembersHaveKeys());
  EXPECT_EQ(chats.requestsTo("GET", statusPath()), 1);
  EXPECT_TRUE(anyLineContains(QStringLiteral("⚡ Encryption status from cache: hasContactKeys=true")));

  // A third member who registered no key: the remembered answer is for other members.
  const QString third = auth.addAccount(QByteArray(32, 'z'));
  // The member is added through the REST interface, so the next opening loads three members and
  // the remembered answer, found for two, no longer fits.
  runTask(
      a->api->post(chatPath() + QStringLiteral("/members"), Json{{"member_slot_ids", Json::array({toStd(third)})}}));
  openToStatusStage();
  // The second request is the proof that the remembered status was passed over; a status that is
  // merely known could also have come from memory.
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("GET", statusPath()) == 2; }));
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().encryptionStatusKnown(); }));
  EXPECT_EQ(a->controller->chatMembers().members().size(), 3u);
  // B's key is still stored here, but one member without a key is enough to make the answer false
  // for the whole chat.
  EXPECT_FALSE(a->controller->chatMembers().allMembersHaveKeys());
}

TEST_F(ConversationMembers, AnAccountSwitchForgetsTheRememberedStatus) {
  storeContactKeyOfB();
  openToStatusStage();
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().allMembersHaveKeys(); }));
  // Switching away and back, as a second account's session would: the key scope changed meanwhile.
  const std::optional<QString> slot = a->keyScope.slotId();
  a->keyScope.switchTo(QStringLiteral("ZZ00ZZ"));
  a->keyScope.switchTo(slot);
  openToStatusStage();
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("GET", statusPath()) == 2; }));
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().encryptionStatusKnown(); }));
  // Forgetting the status does not touch the stored contact key, so asking again gives the same
  // answer as before.
  EXPECT_TRUE(a->controller->chatMembers().allMembersHaveKeys());
  EXPECT_FALSE(anyLineContains(QStringLiteral("⚡ Encryption status from cache")));
}

TEST_F(ConversationMembers, AStatusFoundWithoutOwnKeysIsFalseUntilThisDeviceHasKeys) {
  runTask(a->encryption->deleteKeys());
  storeContactKeyOfB();
  openToStatusStage();
  // The log line is awaited because the status does not become known in this run, so there is no
  // flag to wait for.
  ASSERT_TRUE(waitUntil([&] { return anyLineContains(QStringLiteral("🔐 No own keys on this device")); }));
  EXPECT_FALSE(a->controller->chatMembers().encryptionStatusKnown());
  EXPECT_FALSE(a->controller->chatMembers().allMembersHaveKeys());

  // On the second opening the status is known and false although no request was ever made: it
  // comes from what the first run remembered.
  openToStatusStage();
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().encryptionStatusKnown(); }));
  EXPECT_FALSE(a->controller->chatMembers().allMembersHaveKeys());
  EXPECT_EQ(chats.requestsTo("GET", statusPath()), 0);

  // New own keys: the remembered false no longer holds.
  runTask(a->encryption->savePrivateKey(rsaPair(0)[QStringLiteral("privateKey")]));
  runTask(a->encryption->savePublicKey(publicKeyOf(0)));
  openToStatusStage();
  // The single request counted below is the first of the whole test: without own keys the server
  // was not asked, and with them the remembered false is dropped and the contacts are checked.
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().allMembersHaveKeys(); }));
  EXPECT_EQ(chats.requestsTo("GET", statusPath()), 1);
}

}  // namespace
