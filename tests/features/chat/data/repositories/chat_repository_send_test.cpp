// The write side of a conversation: the send budgets and the plaintext rule, the send-once body,
// encrypted edits, deletion, reactions and search.
#include "features/chat/data/repositories/chat_repository_fixture.h"
#include "support/open_requests.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Adds keys and a per-chat policy to the shared fixture, the two inputs that decide whether a send
// goes out encrypted, in plaintext or not at all. Tests judge a send by the bodies that reached
// the fake chat server as well as by its result, and a budget runs out only when a test moves
// `repoClock`, so no test waits real seconds for one.
class ChatRepositorySending : public ChatRepositoryFixture {
protected:
  // This device with keys and a member whose device registered its key.
  void withKeys() {
    // The member's device gets the public key of index 1 while this device holds index 0, so the
    // two sides never share a key pair.
    installOwnKeys(0);
    bob = addPeer();
    registerDevice(bob, QStringLiteral("bob-device"), publicKeyOf(1));
  }
  // Each call makes a new `bob`. A test that needs several chats with one and the same member
  // calls `withKeys()` once and creates the chats itself, as the budget and ordering tests do.
  int64_t encryptedChat() {
    withKeys();
    return chats.createChat(me.slot, {bob.slot});
  }
  // Replaces the chat's whole policy with the secure default plus this one flag, so other changes
  // made to the policy before are lost. Call it before anything fetches the chat, since a policy
  // already read would not show the change.
  void allowPlaintext(int64_t chatId) {
    Json policy = FakeChatServer::secureDefaultPolicy();
    policy["text"]["allow_plaintext_on_failure"] = true;
    chats.chat(chatId)->encryptionPolicy = policy;
  }

  // Empty until `withKeys()` or `encryptedChat()` has run. The deletion test declares a local
  // `bob` of its own, which hides this one.
  Peer bob;
};

// Each case sends twice under the same client id: first while the member lookup hangs, then after
// it was answered. With plaintext allowed, the first send posts a fallback body when the budget
// ends and the retry repeats that body. Under the secure default the first send fails with nothing
// posted, and the retry then posts an encrypted body.
TEST_F(ChatRepositorySending, AMemberLookupThatHangsEndsAtEightSecondsUnderTheChatsRule) {
  struct Case {
    const char* name;
    bool plaintextAllowed;
  };
  withKeys();
  for (const Case c : {Case{"plaintext allowed", true}, Case{"secure default", false}}) {
    SCOPED_TRACE(c.name);
    const int64_t chat = chats.createChat(me.slot, {bob.slot});
    if (c.plaintextAllowed) allowPlaintext(chat);
    // The chat's policy is known from the snapshot; only the member lookup hangs.
    ASSERT_TRUE(runTask(chatApi->getChat(chat)));
    // A new repository has no members in memory, while `chatApi`, `cache` and `sent` live on in
    // the fixture. The send therefore has to ask the server for the members and for nothing else,
    // which is why exactly one held request is expected below.
    repo = makeRepository();
    // Set only after the policy fetch above, which reads the same path and would otherwise hang as
    // well.
    hold("GET", chatPath(chat));

    // Started without waiting, because the send cannot end before the test moves the clock;
    // `runTask` here would wait for something that only the lines below bring about.
    auto sending = start(repo->sendMessage(chat, QStringLiteral("привет"), QStringLiteral("c1")));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    // One budget of 8 s, not three.
    ASSERT_TRUE(waitForArmedTimer(repoClock, 8s));
    // The probe for 7 s follows the wait for 8 s on purpose: by then the budget timer is known to
    // be armed, so a negative answer is not just a timer that has yet to be set.
    EXPECT_FALSE(waitForArmedTimer(repoClock, 7s, 1, 50ms)) << "the budget is 8 s";
    ASSERT_TRUE(advanceWhenArmed(repoClock, 8s));
    ASSERT_TRUE(waitUntil([&] { return sending->done; }));
    // Hides the fixture's `sent`, the memory of first bodies, for the rest of this case; here it
    // is the outcome of the first send.
    const auto& sent = *sending->result;
    if (c.plaintextAllowed) {
      ASSERT_TRUE(sent.ok()) << sent.failure().message().toStdString();
      const Json body = postedBodies(chat).at(0);
      EXPECT_EQ(body["encrypted"], false);
      EXPECT_EQ(body["encryption_mode"], "plaintext_fallback");
      EXPECT_EQ(body["encryption_fallback_reason"], "encryption_prep_timeout");
      EXPECT_EQ(body["client_message_id"], "c1");
    } else {
      ASSERT_FALSE(sent.ok());
      EXPECT_TRUE(sent.failure().message().contains("encryption_prep_timeout"));
      EXPECT_TRUE(postedBodies(chat).empty());
    }

    // The late answer fills the member memory; the retry encrypts, unless a first body was
    // remembered, which it posts again.
    releaseAll();
    // The members appearing in the cache show that the late answer has been worked through. A
    // retry started earlier would race it, and the encrypted case could not count on finding the
    // members.
    ASSERT_TRUE(waitUntil([&] { return cache->getCachedChatMembers(chat).has_value(); }));
    const auto retried = runTask(repo->sendMessage(chat, QStringLiteral("привет"), QStringLiteral("c1")), 30s);
    ASSERT_TRUE(retried.ok()) << retried.failure().message().toStdString();
    const auto bodies = postedBodies(chat);
    if (c.plaintextAllowed) {
      ASSERT_EQ(bodies.size(), 2u);
      EXPECT_EQ(bodies[1], bodies[0]);
    } else {
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0]["encrypted"], true);
      EXPECT_EQ(bodies[0]["encryption_mode"], "e2e_server");
      EXPECT_FALSE(bodies[0].contains("text"));
      // The posted body has no `text`, yet the caller still gets the typed text back as the
      // message's content.
      EXPECT_EQ(retried.value().content, "привет");
    }
  }
}

// Crosses the member's key, the chat's policy and the text. For example, `bare` under the secure
// default is refused with `missing_user_key` and nothing is posted, while the same member with
// plaintext allowed yields `encrypted` false, mode `plaintext_fallback` and that reason. A blank
// text goes out unencrypted even where a key exists, but keeps the mode `e2e_server` and names no
// reason, since nothing failed.
TEST_F(ChatRepositorySending, TheBodyFollowsTheDecisionAndThePolicy) {
  installOwnKeys(0);
  Peer keyed = addPeer();
  registerDevice(keyed, QStringLiteral("keyed-device"), publicKeyOf(1));
  const Peer bare = addPeer();  // no device key
  struct Case {
    const char* name;
    const Peer* member;
    bool plaintextAllowed;
    QString text;
    std::optional<QString> refusal;  // the reason of a refused send
    // A Json rather than a bool so that the refused case can hold null: it posts no body, and its
    // loop pass ends before this field, `mode` or `reason` is read.
    Json encrypted;
    const char* mode;
    const char* reason;  // nullptr: no fallback reason in the body
  };
  const Case cases[] = {
      {"keys for everyone", &keyed, false, QStringLiteral("привет"), std::nullopt, true, "e2e_server", nullptr},
      {"a member without a key, secure default", &bare, false, QStringLiteral("привет"),
       QStringLiteral("missing_user_key"), nullptr, nullptr, nullptr},
      {"a member without a key, plaintext allowed", &bare, true, QStringLiteral("привет"), std::nullopt, false,
       "plaintext_fallback", "missing_user_key"},
      {"a blank text is never encrypted", &keyed, false, QStringLiteral("   "), std::nullopt, false, "e2e_server",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chat for each case lets all of them use the id `id-1`: the first body is remembered
    // per chat, so no case repeats the body of the one before, and `postedBodies` returns this
    // case's post alone.
    const int64_t chat = chats.createChat(me.slot, {c.member->slot});
    if (c.plaintextAllowed) allowPlaintext(chat);
    const auto sent = runTask(repo->sendMessage(chat, c.text, QStringLiteral("id-1")), 30s);
    const auto bodies = postedBodies(chat);
    if (c.refusal) {
      ASSERT_FALSE(sent.ok());
      EXPECT_TRUE(sent.failure().message().contains(*c.refusal)) << sent.failure().message().toStdString();
      EXPECT_TRUE(bodies.empty());
      continue;
    }
    ASSERT_TRUE(sent.ok()) << sent.failure().message().toStdString();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["encrypted"], c.encrypted);
    EXPECT_EQ(bodies[0]["encryption_mode"], c.mode);
    if (c.reason)
      EXPECT_EQ(bodies[0]["encryption_fallback_reason"], c.reason);
    else
      EXPECT_FALSE(bodies[0].contains("encryption_fallback_reason"));
    if (!c.text.trimmed().isEmpty()) {
      EXPECT_EQ(sent.value().content, c.text);
    }
  }
}

TEST_F(ChatRepositorySending, ARepeatedClientMessageIdPostsTheFirstBodyForTwentyMinutes) {
  const int64_t chat = encryptedChat();
  // The id is given with spaces here and without them in the repeat. Both must lead to the same
  // remembered body, and the wire carries the trimmed `c1`.
  const auto first = runTask(repo->sendMessage(chat, QStringLiteral("секрет"), QStringLiteral(" c1 ")), 30s);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().content, "секрет");
  runTask(repo->sendMessage(chat, QStringLiteral("секрет"), QStringLiteral("c1")), 30s);
  auto bodies = postedBodies(chat);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], bodies[0]);
  EXPECT_EQ(bodies[0]["client_message_id"], "c1");
  // A fresh encryption has a fresh nonce, so the rebuilt body differed.
  EXPECT_EQ(repoLinesWith(LeveledLogger::Level::warning,
                          QStringLiteral("⚠️ Повторная отправка с тем же "
                                         "client_message_id=c1 получила другой payload")),
            1);

  // Twenty minutes are 1200 s, so one second more puts the first body past its lifetime. The third
  // post is then encrypted anew, which its different nonce shows.
  repoClock.advance(1201s);
  runTask(repo->sendMessage(chat, QStringLiteral("секрет"), QStringLiteral("c1")), 30s);
  bodies = postedBodies(chat);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[2]["nonce"], bodies[0]["nonce"]);

  // Without a client message id nothing is remembered and none is sent; a blank reply id goes as
  // it is, and the extra fields are laid over the body last.
  runTask(repo->sendMessage(chat, QStringLiteral("без id"), QStringLiteral("  "),
                            Json{{"reply_to_message_sender_name", "Аня"}, {"encryption_mode", "из extra"}},
                            QStringLiteral("  ")),
          30s);
  const Json last = postedBodies(chat).back();
  EXPECT_FALSE(last.contains("client_message_id"));
  EXPECT_EQ(last["reply_to_message_id"], "  ");
  EXPECT_EQ(last["reply_to_message_sender_name"], "Аня");
  EXPECT_EQ(last["encryption_mode"], "из extra");
}

// The quoted text of a reply goes out only beside a plaintext body in a chat that does not
// require encryption for texts; the reply's id and sender go out always.
TEST_F(ChatRepositorySending, AReplyCarriesTheQuotedTextOnlyWhereThePolicyLetsTextsGoOutInTheClear) {
  installOwnKeys(0);
  Peer keyed = addPeer();
  registerDevice(keyed, QStringLiteral("keyed-device"), publicKeyOf(1));
  const Peer bare = addPeer();  // no device key: the text goes out in plaintext where allowed
  struct Case {
    const char* name;
    const Peer* member;
    bool requireEncryption;
    bool allowPlaintextOnFailure;
    bool encrypted;
    bool quoted;
  };
  // Only the last row meets both conditions for the quote. The second row relaxes the policy but
  // encrypts the body, the third has a plaintext body but a policy that requires encryption, and
  // neither carries the quote. In the last row the text goes out in plaintext although
  // `allow_plaintext_on_failure` is false: with encryption not required, that flag does not refuse
  // the send.
  const Case cases[] = {
      {"encrypted under the secure default", &keyed, true, false, true, false},
      {"encrypted in a chat that does not require it", &keyed, false, false, true, false},
      {"plaintext fallback in a chat that requires encryption", &bare, true, true, false, false},
      {"plaintext in a chat that does not require encryption", &bare, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t chat = chats.createChat(me.slot, {c.member->slot});
    Json policy = FakeChatServer::secureDefaultPolicy();
    policy["text"]["require_encryption"] = c.requireEncryption;
    policy["text"]["allow_plaintext_on_failure"] = c.allowPlaintextOnFailure;
    chats.chat(chat)->encryptionPolicy = policy;
    // The caller passes the quoted text in every case, so leaving it out where the policy demands
    // is up to the repository.
    const Json extra{{"reply_to_message_text", "secret plan"},
                     {"reply_to_message_sender_name", "Аня"},
                     {"reply_to_message_sender_id", 7}};
    const auto sent = runTask(
        repo->sendMessage(chat, QStringLiteral("agreed"), QStringLiteral("r1"), extra, QStringLiteral("msg-1")), 30s);
    ASSERT_TRUE(sent.ok()) << sent.failure().message().toStdString();
    const auto bodies = postedBodies(chat);
    ASSERT_EQ(bodies.size(), 1u);
    const Json& body = bodies[0];
    EXPECT_EQ(body["encrypted"], Json(c.encrypted)) << body.dump();
    EXPECT_EQ(body["reply_to_message_id"], "msg-1");
    EXPECT_EQ(body["reply_to_message_sender_name"], "Аня");
    EXPECT_EQ(body["reply_to_message_sender_id"], 7);
    EXPECT_EQ(body.contains("reply_to_message_text"), c.quoted) << body.dump();
    // Searches the whole serialized body, so the quote would also be found under another key or
    // inside a nested value.
    EXPECT_EQ(body.dump().find("secret plan") != std::string::npos, c.quoted) << body.dump();
  }
}

TEST_F(ChatRepositorySending, AnEditOfAnEncryptedMessageNeverCarriesTheNewTextInTheClear) {
  const int64_t chat = encryptedChat();
  const auto sent = runTask(repo->sendMessage(chat, QStringLiteral("старый"), QStringLiteral("e1")), 30s);
  ASSERT_TRUE(sent.ok());
  // The edit begins once the chat has cached messages, because the cached copy is what the last
  // check of this part reads.
  ASSERT_TRUE(waitUntil([&] { return cache->getCachedMessages(chat).has_value(); }));
  const QString id = QString::number(sent.value().id);

  const auto edited = runTask(repo->editMessage(chat, id, QStringLiteral("новый текст")), 30s);
  ASSERT_TRUE(edited.ok()) << edited.failure().message().toStdString();
  EXPECT_EQ(edited.value().content, "новый текст");
  const auto patches = service.requestsTo(messagesPath(chat) + "/" + id);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_FALSE(patches[0].body.contains("новый текст"));
  const Json patch = parseJson(patches[0].body).value();
  EXPECT_EQ(patch["encrypted"], true);
  // After the edit the new text is readable in this device's cache only; the server's copy of the
  // message has no `text` field at all.
  EXPECT_FALSE(chats.chat(chat)->messages[0].contains("text"));
  EXPECT_EQ(cache->getCachedMessages(chat)->at(0)["text"], "новый текст");

  // A plaintext message is edited in plaintext.
  const int64_t open = chats.createChat(me.slot, {});
  allowPlaintext(open);
  const Json plain = chats.addMessage(open, me.slot, Json{{"text", "было"}}, iso(1));
  // The message was added straight on the server, so this device must load it before it can know
  // that the original was plain.
  ASSERT_TRUE(runTask(repo->getMessages(open)).ok());
  const QString plainId = QString::number(plain["id"].get<int64_t>());
  ASSERT_TRUE(runTask(repo->editMessage(open, plainId, QStringLiteral("стало"))).ok());
  // Compares the entire body: a plaintext edit sends the text and no encryption fields beside it.
  EXPECT_EQ(parseJson(service.requestsTo(messagesPath(open) + "/" + plainId).at(0).body).value(),
            (Json{{"text", "стало"}}));

  // A plain original in a chat whose policy forbids plaintext now: the new text is never in the
  // clear, whether it goes encrypted or the edit is refused.
  const int64_t strict = chats.createChat(me.slot, {});
  const Json older = chats.addMessage(strict, me.slot, Json{{"text", "раньше"}}, iso(1));
  ASSERT_TRUE(runTask(repo->getMessages(strict)).ok());
  const QString olderId = QString::number(older["id"].get<int64_t>());
  runTask(repo->editMessage(strict, olderId, QStringLiteral("тайное")), 30s);
  // Looks through every request recorded in this test and not just the edits, so the text would
  // also be noticed if it left by another route.
  for (const auto& r : service.requests()) EXPECT_FALSE(r.body.contains("тайное")) << r.path.toStdString();
  EXPECT_EQ(chats.chat(strict)->messages[0].dump().find("тайное"), std::string::npos);
}

TEST_F(ChatRepositorySending, ARefusedDeletionKeepsTheCachedMessageAndItsSearchEntry) {
  const Peer bob = addPeer();
  const int64_t chat = chats.createChat(me.slot, {bob.slot});
  const Json theirs = chats.addMessage(chat, bob.slot, Json{{"text", "чужое сообщение"}}, iso(1));
  const Json mine = chats.addMessage(chat, me.slot, Json{{"text", "моё сообщение"}}, iso(2));
  // Loading the page is what puts both messages into the cache and the search index; nothing else
  // in this test fills them, and the checks below read both.
  ASSERT_TRUE(runTask(repo->getMessages(chat)).ok());
  const QString theirsId = QString::number(theirs["id"].get<int64_t>());
  const QString mineId = QString::number(mine["id"].get<int64_t>());

  struct Case {
    const char* name;
    QString id;
    QString word;
    bool refused;
  };
  const Case cases[] = {
      {"another member's message for everyone", theirsId, QStringLiteral("чужое"), true},
      {"an own message for everyone", mineId, QStringLiteral("моё"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runTask(repo->deleteMessage(chat, c.id, QStringLiteral("for_everyone")));
    EXPECT_EQ(result.ok(), !c.refused);
    bool cached = false;
    const auto stored = cache->getCachedMessages(chat).value_or(std::vector<Json>{});
    // Cached ids are JSON numbers while the case keeps its id as text, hence the conversion. A map
    // without an id compares as null and never matches.
    for (const Json& map : stored) cached |= map.value("id", Json()) == Json(c.id.toLongLong());
    EXPECT_EQ(cached, c.refused);
    EXPECT_EQ(search->searchInChat(chat, c.word).size(), c.refused ? 1u : 0u);
  }
}

TEST_F(ChatRepositorySending, AReactionCarriesTheServerUserIdOrZero) {
  const int64_t chat = chats.createChat(me.slot, {});
  const Json stored = chats.addMessage(chat, me.slot, Json{{"text", "x"}}, iso(1));
  const QString id = QString::number(stored["id"].get<int64_t>());
  struct Case {
    const char* name;
    std::optional<int64_t> userId;
    int64_t expected;
  };
  for (const Case c : {Case{"known user", me.userId, me.userId}, Case{"no server user id", std::nullopt, 0}}) {
    SCOPED_TRACE(c.name);
    identity.setUser(c.userId, nullptr);
    const auto reaction = runTask(repo->addReaction(chat, id, QStringLiteral("❤️")));
    ASSERT_TRUE(reaction.ok());
    EXPECT_EQ(reaction.value().userId, c.expected);
    EXPECT_EQ(reaction.value().messageId, id);
    EXPECT_EQ(reaction.value().emoji, "❤️");
  }
  // The loop leaves the identity without a server user id, so these last calls run in that state.
  // A reaction to an unknown message fails, whereas a typing indicator for a chat this test never
  // created still reports success.
  EXPECT_TRUE(runTask(repo->removeReaction(chat, id, QStringLiteral("❤️"))).ok());
  EXPECT_FALSE(runTask(repo->addReaction(chat, QStringLiteral("404"), QStringLiteral("❤️"))).ok());
  EXPECT_TRUE(runTask(repo->sendTypingIndicator(chat + 100, true)).ok());
}

TEST_F(ChatRepositorySending, SearchAsksTheServerOnlyWhenNoLocalHitIsCached) {
  const int64_t chat = chats.createChat(me.slot, {});
  chats.addMessage(chat, me.slot, Json{{"text", "план на сервере"}}, iso(1));
  cache->cacheMessages(chat, {cachedMap(chat, 5, QStringLiteral("план в кэше"))});
  runTask(search->indexMessage(chat, QString::number(kCachedIdBase + 5), QStringLiteral("план в кэше"), {}, {}));
  // Id 777 is in the index but in no cached map, so a search for its text gets a local hit that
  // cannot be turned into a message, and the server is asked instead.
  runTask(search->indexMessage(chat, QStringLiteral("777"), QStringLiteral("забытый отчёт"), {}, {}));
  struct Case {
    const char* name;
    QString query;
    bool asksServer;
    QString expected;
  };
  // The word in the first case occurs both in the cached map and in the server's message. Getting
  // exactly one result, the cached one, shows that the server's findings are not mixed in when a
  // local hit suffices.
  const Case cases[] = {
      {"a local hit in the cache", QStringLiteral("план"), false, QStringLiteral("план в кэше")},
      {"local hits all missing from the cache", QStringLiteral("отчёт"), true, {}},
      {"a blank query", QStringLiteral(" "), true, {}},
      {"nothing local, found on the server", QStringLiteral("сервере"), true, QStringLiteral("план на сервере")},
  };
  const QString searchPath = messagesPath(chat) + "/search";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = requestsTo("GET", searchPath);
    const auto found = runTask(repo->searchMessages(chat, c.query));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(requestsTo("GET", searchPath), before + (c.asksServer ? 1 : 0));
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(found.value().isEmpty());
    } else {
      ASSERT_EQ(found.value().size(), 1);
      EXPECT_EQ(found.value()[0].content, c.expected);
    }
  }
}

// The window makes its search service after the repositories it hands the binding to, and the
// service goes with the window's registry while a conversation may still be open.
TEST_F(ChatRepositorySending, TheSearchServiceIsReadWhenUsedNotWhenTheRepositoryIsMade) {
  const int64_t chat = chats.createChat(me.slot, {});
  cache->cacheMessages(chat, {cachedMap(chat, 5, QStringLiteral("план в кэше"))});
  runTask(search->indexMessage(chat, QString::number(kCachedIdBase + 5), QStringLiteral("план в кэше"), {}, {}));
  const QString searchPath = messagesPath(chat) + "/search";
  // The query has a match in both the index and the cache, so it reaches the server just when the
  // repository finds no search service to ask. The growth of the request count tells the two
  // apart.
  const auto asksServer = [&] {
    const int before = requestsTo("GET", searchPath);
    EXPECT_TRUE(runTask(repo->searchMessages(chat, QStringLiteral("план"))).ok());
    return requestsTo("GET", searchPath) > before;
  };

  // `SetUp` has already bound the service, so it is unbound first and the repository is then built
  // anew, to start its life with an empty binding.
  searchBinding.bind(nullptr);
  repo = makeRepository();
  EXPECT_TRUE(asksServer()) << "nothing bound yet";
  searchBinding.bind(search.get());
  EXPECT_FALSE(asksServer()) << "bound after the repository was made";
  // The service is destroyed without being unbound, so the binding itself has to notice that its
  // target is gone.
  search.reset();
  EXPECT_TRUE(asksServer()) << "the bound service is gone";
}

TEST_F(ChatRepositorySending, WarmingFillsTheMemberMemoryAndGivesUpAfterFiveSeconds) {
  const int64_t chat = encryptedChat();
  runTask(repo->prewarmEncryptionContext(chat), 30s);
  const int lookups = requestsTo("GET", chatPath(chat));
  ASSERT_TRUE(runTask(repo->sendMessage(chat, QStringLiteral("первое"), QStringLiteral("w1")), 30s).ok());
  EXPECT_EQ(requestsTo("GET", chatPath(chat)), lookups) << "the send found members and policy in memory";
  EXPECT_EQ(postedBodies(chat).at(0)["encrypted"], true);

  // A lookup that hangs ends the warming at 5 s, without an error.
  const int64_t slow = chats.createChat(me.slot, {bob.slot});
  hold("GET", chatPath(slow));
  // `start` keeps the result in a `std::optional<T>`, which cannot hold void, so the warming is
  // wrapped in a task that returns a bool. The repository and the id are parameters and not
  // captures: a coroutine copies its parameters into its own frame, while captures would die with
  // this temporary lambda as soon as the full expression ends.
  auto warming = start([](ChatRepositoryImpl* r, int64_t id) -> QCoro::Task<bool> {
    co_await r->prewarmEncryptionContext(id);
    co_return true;
  }(repo.get(), slow));
  ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));  // the chat's members and its policy
  ASSERT_TRUE(waitForArmedTimer(repoClock, 5s));
  EXPECT_FALSE(waitForArmedTimer(repoClock, 4s, 1, 50ms)) << "the budget is 5 s";
  repoClock.advance(5s);
  ASSERT_TRUE(waitUntil([&] { return warming->done; }));
  releaseAll();
}

// A text whose body is ready first still posts after the chat's earlier text, which its member
// lookup holds up; an earlier text that gives up lets it go.
TEST_F(ChatRepositorySending, TextsPostInTheOrderSentEvenWhenALaterBodyIsReadyFirst) {
  struct Case {
    const char* name;
    bool earlierPosts;  // the held lookup is answered; otherwise its budget runs out
    std::vector<std::string> posted;
  };
  withKeys();
  for (const Case& c : {Case{"the earlier text posts", true, {"c1", "c2"}}, Case{"it gives up", false, {"c2"}}}) {
    SCOPED_TRACE(c.name);
    const int64_t chat = chats.createChat(me.slot, {bob.slot});
    ASSERT_TRUE(runTask(chatApi->getChat(chat)));
    repo = makeRepository();
    // A wait line left over from the first case would satisfy the count below before the second
    // text had reached its wait.
    repoLines.clear();
    hold("GET", chatPath(chat));
    auto first = start(repo->sendMessage(chat, QStringLiteral("первое"), QStringLiteral("c1")));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    // The second text finds the members stored, so its body is ready while the first waits.
    cache->cacheChatMembers(chat, {memberOf(me), memberOf(bob)});
    auto second = start(repo->sendMessage(chat, QStringLiteral("второе"), QStringLiteral("c2")));
    // `done` ends the wait too: a second text that posted out of turn would never log that it
    // waits, and the check for no posts then reports it at once instead of after a timeout.
    ASSERT_TRUE(waitUntil([&] {
      return second->done || repoLinesWith(LeveledLogger::Level::fine, "waits for the chat's earlier text") == 1;
    }));
    EXPECT_TRUE(postedBodies(chat).empty());
    if (!c.earlierPosts) {
      ASSERT_TRUE(advanceWhenArmed(repoClock, 8s));
    }
    // Where the earlier text gave up, its lookup is answered only after the budget has passed. The
    // expected list still holds `c2` alone, so the late answer must not bring `c1` back.
    releaseAll();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }, 30s));
    EXPECT_EQ(first->result->ok(), c.earlierPosts);
    ASSERT_TRUE(second->result->ok()) << second->result->failure().message().toStdString();
    std::vector<std::string> posted;
    for (const Json& body : postedBodies(chat)) posted.push_back(body.value("client_message_id", std::string()));
    EXPECT_EQ(posted, c.posted);
  }
}

// Two posts in flight at once may reach the server the other way round: the next text leaves once
// the earlier one is answered, or once that answer has kept it waiting five seconds.
TEST_F(ChatRepositorySending, ALaterTextPostsOnceTheEarlierPostIsAnsweredOrHasHungFiveSeconds) {
  withKeys();
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the earlier post is answered" : "the earlier post hangs");
    const int64_t chat = chats.createChat(me.slot, {bob.slot});
    ASSERT_TRUE(runTask(chatApi->getChat(chat)));
    // With policy and members both known beforehand, neither text waits for a lookup, and the only
    // thing left to hold up the second is the first one's post.
    cache->cacheChatMembers(chat, {memberOf(me), memberOf(bob)});
    repo = makeRepository();
    repoLines.clear();
    hold("POST", messagesPath(chat));
    auto first = start(repo->sendMessage(chat, QStringLiteral("первое"), QStringLiteral("p1")));
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    auto second = start(repo->sendMessage(chat, QStringLiteral("второе"), QStringLiteral("p2")));
    ASSERT_TRUE(waitUntil([&] { return repoLinesWith(LeveledLogger::Level::fine, "waits for the chat's earlier text") == 1; }));
    ASSERT_TRUE(waitForArmedTimer(repoClock, ChatRepositoryImpl::kPostTurnHold));
    // A held post is recorded when it arrives, though its answer is still out. One body here
    // therefore means that the first has reached the server and the second has not left.
    EXPECT_EQ(postedBodies(chat).size(), 1u) << "the second waits while the first is in flight";
    if (answered) {
      // This also ends the holding, so the second post is answered by the chat server at once.
      releaseAll();
      ASSERT_TRUE(waitUntil([&] { return first->done && postedBodies(chat).size() == 2; }, 30s));
    } else {
      repoClock.advance(ChatRepositoryImpl::kPostTurnHold);
      // Holding is still on, so the second post is caught as well; two held requests prove that it
      // left while the first had no answer.
      ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }, 30s)) << "the second posts beside the hanging first";
      EXPECT_FALSE(first->done);
      releaseAll();
    }
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }, 30s));
    EXPECT_TRUE(first->result->ok());
    EXPECT_TRUE(second->result->ok());
    std::vector<std::string> posted;
    for (const Json& body : postedBodies(chat)) posted.push_back(body.value("client_message_id", std::string()));
    EXPECT_EQ(posted, (std::vector<std::string>{"p1", "p2"}));
  }
}

TEST_F(ChatRepositorySending, AConversationClosedDuringASendIsLeftAlone) {
  const int64_t chat = encryptedChat();
  hold("GET", chatPath(chat));
  auto sending = start(repo->sendMessage(chat, QStringLiteral("в пустоту"), QStringLiteral("z1")));
  ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));  // the chat's members and its policy
  // Destroys the repository while the send is suspended in its lookup. The result lives in the
  // shared `Running`, and the clock and services belong to the fixture, so the send can still be
  // driven to its end.
  repo.reset();
  // The budget timer still runs out without the repository, and the send must then finish with a
  // failure rather than stay suspended.
  ASSERT_TRUE(advanceWhenArmed(repoClock, 8s));
  ASSERT_TRUE(waitUntil([&] { return sending->done; }));
  EXPECT_FALSE(sending->result->ok());
  // The late answers of the lookup find no repository to fill: once both replies ended and what
  // they resumed has run, a post they began would still be open or would have reached the server.
  releaseAll();
  ASSERT_TRUE(networkWorkEnded({api.get()}, nullptr));
  EXPECT_TRUE(postedBodies(chat).empty());
}

}  // namespace
