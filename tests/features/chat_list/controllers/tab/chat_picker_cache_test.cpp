// The chat picker's shared list: fresh for 35 s per account slot, one request for a warm-up and
// the load right after it, failures that keep what was cached, and the avatar of each row.
#include "features/chat_list/controllers/tab/chat_picker_cache.h"

#include "features/conversation/controller/conversation_fixture.h"
#include "services/chat/chat_list_loader.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Two clocks run apart: pickerClock ages the picker's list, while a->apiClock ages the answers
// kept by the REST client. A test that expects a new request has to move both, or the client may
// answer from its own store and the count stays put.
class ChatPickerCacheTest : public ConversationTest {
protected:
  // Counts what reached the fake server, so a list served from memory adds nothing.
  int listRequests() const { return chats.requestsTo("GET", QStringLiteral("/chat")); }
  // Past the REST client's own 3 s answer cache, so every load that misses ours reaches the server.
  void pastResponseCache() { a->apiClock.advance(ChatListLoader::kResponseTtl + 1ms); }
  static std::vector<int64_t> ids(const QList<Json>& list) {
    std::vector<int64_t> out;
    // An entry without an id becomes 0, which shows up as a mismatch in the comparison instead of
    // an exception.
    for (const Json& c : list) out.push_back(c.value("id", int64_t(0)));
    return out;
  }
  ManualClock pickerClock;
  // Declared after pickerClock because members are built in declaration order and this one is
  // built from that clock.
  ChatPickerCache cache{pickerClock};
};

TEST_F(ChatPickerCacheTest, AWarmUpAndTheLoadRightAfterItMakeOneRequestAndStayFreshFor35Seconds) {
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  // Not awaited yet: a QCoro task starts running when it is called, so the load below begins while
  // the warm-up may still be waiting for its answer. Awaiting it here would test the cached list
  // instead of the shared request.
  auto warming = cache.warmup(&a->chat->chatListLoader(), a->slot);
  const QList<Json> shown = runTask(cache.load(&a->chat->chatListLoader(), a->slot));
  // The warm-up is finished before the count, so a late second request could not slip past it.
  runTask(std::move(warming));
  EXPECT_EQ(listRequests(), 1);
  // In the server's order, the open chat included.
  EXPECT_EQ(ids(shown), (std::vector<int64_t>{chat, group}));

  // With the client's answer expired, an unchanged count can come only from the picker's own list.
  pastResponseCache();
  pickerClock.advance(35s);  // exactly 35 s still counts
  EXPECT_EQ(ids(runTask(cache.load(&a->chat->chatListLoader(), a->slot))), (std::vector<int64_t>{chat, group}));
  // A warm-up over a fresh list asks the server nothing.
  runTask(cache.warmup(&a->chat->chatListLoader(), a->slot));
  EXPECT_EQ(listRequests(), 1);

  // The age is now 36 s, one past the limit. The client's stored answer has been out of date since
  // the step above, so this load reaches the server and the count becomes 2.
  pickerClock.advance(1s);
  EXPECT_FALSE(cache.isFresh(a->slot));
  runTask(cache.load(&a->chat->chatListLoader(), a->slot));
  EXPECT_EQ(listRequests(), 2);
}

TEST_F(ChatPickerCacheTest, AFailedOrMalformedLoadShowsAnEmptyListAndKeepsTheCache) {
  struct Case {
    const char* name;
    // With a body the scripted answer carries it and status is not read; without one, status is
    // the scripted failure.
    std::optional<Json> body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no chats entry", Json{{"items", Json::array()}}, 0},
      {"chats of another kind", Json{{"chats", "many"}}, 0},
      {"server error", std::nullopt, 500},
  };
  ASSERT_EQ(runTask(cache.load(&a->chat->chatListLoader(), a->slot)).size(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pastResponseCache();
    // 36 s makes the stored list stale, so the load has to ask and meets the scripted answer.
    pickerClock.advance(36s);
    if (c.body)
      chats.scriptBody("GET", QStringLiteral("/chat"), *c.body);
    else
      chats.script("GET", QStringLiteral("/chat"), FakeChatServer::Scripted{c.status});
    const int before = listRequests();
    EXPECT_TRUE(runTask(cache.load(&a->chat->chatListLoader(), a->slot)).isEmpty());
    // Shows that the empty list came from an answer that was asked for, and that a failed load is
    // not repeated on its own.
    EXPECT_EQ(listRequests(), before + 1);
  }
  // What the last good load stored is still there, though no longer fresh.
  EXPECT_FALSE(cache.fresh(a->slot));
  pastResponseCache();
  EXPECT_EQ(runTask(cache.load(&a->chat->chatListLoader(), a->slot)).size(), 1);
}

TEST_F(ChatPickerCacheTest, AnotherAccountIsNeverOfferedTheLastAccountsChats) {
  const QString stranger = auth.addAccount(QByteArray(32, 's'));
  chats.createChat(a->slot, {stranger}, QStringLiteral("group"), QStringLiteral("Только A"));
  // Two chats for A: the one shared with B and the group B is not in. B's list must hold the first
  // alone, so a leak would show as an extra id.
  ASSERT_EQ(runTask(cache.load(&a->chat->chatListLoader(), a->slot)).size(), 2);
  EXPECT_TRUE(cache.isFresh(a->slot));
  // B's picker right after the switch: B's own list from the server, not A's cached one.
  EXPECT_FALSE(cache.isFresh(b->slot));
  EXPECT_EQ(ids(runTask(cache.load(&b->chat->chatListLoader(), b->slot))), std::vector<int64_t>{chat});
  // Clearing takes no slot: afterwards neither account counts as fresh.
  cache.clear();  // sign-out
  EXPECT_FALSE(cache.isFresh(a->slot));
  EXPECT_FALSE(cache.isFresh(b->slot));
}

TEST(ChatPickerAvatar, DirectChatsShowTheOtherMemberAndOthersTheirOwnAvatar) {
  // One map holds both kinds of key, slot ids and user ids written as text.
  const QHash<QString, QString> avatars = {{QStringLiteral("SLOT-B"), QStringLiteral("/avatars/by-slot.png")},
                                           {QStringLiteral("22"), QStringLiteral("/avatars/by-id.png")}};
  // The account's id is text here but a number in the chat's members, so the rule has to compare
  // across the two forms.
  const QString me = QStringLiteral("11"), mySlot = QStringLiteral("SLOT-A");
  const Json self = {{"user_id", 11}, {"slot_id", "SLOT-A"}, {"avatar_url", "/avatars/me.png"}};
  struct Case {
    const char* name;
    Json chat;
    PickerAvatarInfo expected;
  };
  // For a direct chat the order is the member's own url, the map by slot, the map by user id, then
  // no url with the user id still set. An empty url counts as missing, the type matches in any
  // case, and id and slotId are read like user_id and slot_id. A member known only by slot SLOT-A
  // is still the account itself. Without members even the chat's own avatar is not used.
  const std::vector<Case> cases = {
      {"the other member's own url",
       {{"type", "direct"},
        {"members", {self, {{"user_id", 22}, {"slot_id", "SLOT-B"}, {"avatar_url", "/avatars/b.png"}}}}},
       {QStringLiteral("/avatars/b.png"), QStringLiteral("22")}},
      {"the map by slot before the map by id",
       {{"type", "Direct"}, {"members", {self, {{"id", 22}, {"slotId", "SLOT-B"}, {"avatar_url", ""}}}}},
       {QStringLiteral("/avatars/by-slot.png"), QStringLiteral("22")}},
      {"the map by id",
       {{"type", "direct"}, {"members", {self, {{"user_id", "22"}}}}},
       {QStringLiteral("/avatars/by-id.png"), QStringLiteral("22")}},
      {"letter avatar still bound to the user",
       {{"type", "direct"}, {"members", {"junk", self, {{"user_id", 33}}}}},
       {std::nullopt, QStringLiteral("33")}},
      {"only the user: the chat's own avatar",
       {{"type", "direct"}, {"avatar_url", "/avatars/chat.png"}, {"members", {self, {{"slot_id", "SLOT-A"}}}}},
       {QStringLiteral("/avatars/chat.png"), std::nullopt}},
      {"no members: the letter avatar", {{"type", "direct"}, {"avatar_url", "/avatars/chat.png"}}, {}},
      {"a group's own avatar",
       {{"type", "group"}, {"avatar_url", "/avatars/g.png"}, {"members", {self}}},
       {QStringLiteral("/avatars/g.png"), std::nullopt}},
      {"a group without one", {{"type", "group"}, {"avatar_url", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChatPickerCache::resolvePickerAvatar(c.chat, mySlot, me, avatars), c.expected);
  }
}

}  // namespace
