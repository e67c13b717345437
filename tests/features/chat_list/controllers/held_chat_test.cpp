// What the chat list holds of a chat map: the server's map less its encryption policy (and its
// nested preferences where the map carries the marks itself), packed, through every way a map
// comes in (the server's list, the stored list at the next start, an event, an operation), and
// what the readers of the list and the stored list read still there, as it came.
#include "features/chat_list/controllers/held_chat.h"

#include "features/chat_list/controllers/chat_list_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

Json policyOfFourKinds() {
  Json policy = Json::object();
  for (const char* kind : {"text", "image", "file", "voice"})
    policy[kind] = Json{{"require_encryption", true}, {"allow_plaintext_on_failure", false}};
  return policy;
}

// A group as a busy server lists it: many members with their own fields, its policy, the
// preferences both nested and on the map, and a last message with nested parts.
Json heavyGroup(int64_t id, const std::vector<std::pair<QString, int64_t>>& members) {
  Json list = Json::array();
  for (const auto& [slot, userId] : members) {
    list.push_back(Json{{"user_id", userId},
                        {"slot_id", toStd(slot)},
                        {"display_name", "Участник " + toStd(slot)},
                        {"avatar_url", "/files/avatars/" + toStd(slot) + ".jpg"},
                        {"role", "member"},
                        {"joined_at", "2026-03-01T09:00:00.000Z"}});
  }
  return Json{
      {"id", id},
      {"type", "group"},
      {"title", "Планёрка отдела"},
      {"description", std::string(600, 'x')},
      {"avatar_url", "/files/avatars/group.jpg"},
      {"created_by", toStd(members.front().first)},
      {"members", list},
      {"encryption_policy", policyOfFourKinds()},
      {"preferences",
       {{"pinned", false}, {"archived", false}, {"manual_unread", true}, {"folder_id", 3}, {"muted_until", nullptr}}},
      {"unread_count", 4},
      {"last_message",
       {{"id", 900 + id},
        {"uuid", "m-" + std::to_string(id)},
        {"chat_id", id},
        {"sender_id", members.back().second},
        {"sender_slot_id", toStd(members.back().first)},
        {"sender_name", "Участник"},
        {"created_at", "2026-03-02T10:00:00.000Z"},
        {"reactions", Json::array({Json{{"emoji", "👍"}, {"user_ids", {members.front().second}}}})},
        {"metadata", {{"client_message_id", "c-1"}, {"reply_to", {{"id", 1}, {"text", "исходное"}}}}},
        {"text", "Повестка на пятницу"},
        {"message_type", "text"}}},
      {"pinned_at", nullptr},
      {"archived_at", nullptr},
      {"muted_until", "2099-01-01T00:00:00.000Z"},
      {"folder_id", 3},
      {"manual_unread", true},
      {"last_message_at", "2026-03-02T10:00:00.000Z"}};
}

// `held` is `sent` less its encryption policy and its nested preferences (`sent` carries the marks
// on the map itself): every other field the server sent is there, as sent.
void expectServerFieldsKept(const Json& held, const Json& sent) {
  EXPECT_FALSE(held.contains("encryption_policy"));
  EXPECT_FALSE(held.contains("preferences"));
  for (const auto& [key, value] : sent.items()) {
    if (key == "encryption_policy" || key == "preferences") continue;
    ASSERT_TRUE(held.contains(key)) << key;
    EXPECT_EQ(held.at(key), value) << key;
  }
}

std::optional<Json> chatWithId(const std::vector<Json>& chats, int64_t id) {
  for (const Json& chat : chats) {
    if (chat.value("id", int64_t{0}) == id) return chat;
  }
  return std::nullopt;
}

class HeldChatTest : public ChatListFixture {};

// The list's length decides how the stored list is read back at the next start: a short one at
// once, a long one as its head first and the rest on a worker.
class HeldChatOfAListTest : public ChatListFixture, public ::testing::WithParamInterface<size_t> {};

TEST(HeldChat, KeepsTheMapAsItCameButForTheChatsOwnPolicy) {
  const std::optional<Json> parsed = parseJson(std::string(
      R"({"id":1,"type":"group","encryption_policy":{"text":{"require_encryption":true}},)"
      R"("a":1,"b":2.0,"c":"три","d":null,"e":-5,"active_call":null,"members":[{"user_id":1},{"user_id":2}],)"
      R"("last_message":{"id":5,"encryption_policy":"as the message carries it","reactions":[1,2,3,4,5]}})"));
  ASSERT_TRUE(parsed);
  Json expected = *parsed;
  expected.erase("encryption_policy");
  const HeldChat held(*parsed);
  // Key order and number kinds are the map's own, and a field of that name inside the message is
  // the message's.
  EXPECT_EQ(dumpJson(held.map()), dumpJson(expected));
  EXPECT_EQ(held.map(), expected);
  EXPECT_EQ(held.id(), 1);
  EXPECT_TRUE(held.hasCallEntry());
  EXPECT_LT(held.packedSize(), dumpJson(expected).size());

  // Set again, the facts beside the map follow it.
  HeldChat changed = held;
  changed.set(*parseJson(std::string(R"({"id":"7","activeCall":{"id":3}})")));
  EXPECT_EQ(changed.id(), 7);
  EXPECT_TRUE(changed.hasCallEntry());
  changed.set(*parseJson(std::string(R"({"title":"без номера"})")));
  EXPECT_EQ(changed.id(), std::nullopt);
  EXPECT_FALSE(changed.hasCallEntry());
  EXPECT_EQ(held.map(), expected) << "a copy is a map of its own";

  // The nested preferences go with a map that carries the marks itself, and stay with one that
  // does not: they are then where the conversation reads `manual_unread`.
  for (const bool marksOnTheMap : {true, false}) {
    SCOPED_TRACE(marksOnTheMap);
    std::string text = R"({"id":2,"preferences":{"pinned":true,"manual_unread":true},"title":"t")";
    text += marksOnTheMap ? R"(,"manual_unread":true})" : "}";
    const Json chat = HeldChat(*parseJson(text)).map();
    EXPECT_EQ(chat.contains("preferences"), !marksOnTheMap);
    EXPECT_EQ(chat.value("title", std::string()), "t");
    EXPECT_EQ(chat.value("manual_unread", Json(false)), Json(marksOnTheMap));
  }

  // Anything but a map is kept as it is.
  const Json list = *parseJson(std::string(R"([{"encryption_policy":1},2,3])"));
  EXPECT_EQ(HeldChat(list).map(), list);
  EXPECT_EQ(HeldChat(list).id(), std::nullopt);
}

TEST(HeldChat, AFieldNestedDeeperThanAnyReaderReadsIsNotHeld) {
  // Packing and reading back recurse once per level; parsing and the depth check do not.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += '[';
    text += '1';
    for (int i = 1; i < depth; ++i) text += ']';
    return text;
  };
  // Levels counted from the chat map itself: the map is one, its field's value two.
  const std::string limit = nested(HeldChat::kMaxDepth - 1);
  const std::string text = R"({"id":1,"encryption_policy":{},"at_the_limit":)" + limit + R"(,"deep":)" +
                           nested(200000) + R"(,"over":)" + nested(HeldChat::kMaxDepth) + R"(,"title":"t"})";
  const std::optional<Json> parsed = parseJson(text);
  ASSERT_TRUE(parsed);
  const Json chat = HeldChat(*parsed).map();
  EXPECT_EQ(dumpJson(chat), QByteArray::fromStdString(R"({"id":1,"at_the_limit":)" + limit + R"(,"title":"t"})"));

  // A value that is not a map and nests as deep is held as nothing.
  const std::optional<Json> deepList = parseJson(nested(200000));
  ASSERT_TRUE(deepList);
  EXPECT_TRUE(HeldChat(*deepList).map().is_null());
}

TEST_P(HeldChatOfAListTest, AHeavyGroupIsHeldFromTheServerAndFromTheStoreWithEveryReadFieldKept) {
  std::vector<std::pair<QString, int64_t>> members{{me.slot, me.userId}};
  for (int i = 0; i < 12; ++i) {
    const Peer peer = addPeer();
    members.emplace_back(peer.slot, peer.userId);
  }
  const size_t count = GetParam();
  Json sentList = Json::array();
  for (size_t i = 0; i < count; ++i) sentList.push_back(heavyGroup(41 + static_cast<int64_t>(i), members));
  const Json sent = sentList[0];
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json{{"chats", sentList}});

  make();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_EQ(list->chats().size(), count);
  const std::optional<Json> first = chatWithId(list->chats(), 41);
  ASSERT_TRUE(first);
  expectServerFieldsKept(*first, sent);
  // The row reads its title, members and marks from the held map.
  const ChatListItemVM* row = list->row(41);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, QStringLiteral("Планёрка отдела"));
  ASSERT_TRUE(row->summary.members());
  EXPECT_EQ(row->summary.members()->size(), members.size());
  EXPECT_EQ(row->summary.members()->back(), sent["members"].back());

  // The stored list is written from the held maps: the readers of the stored list (the mute
  // check, the contacts' chat index, a notification's route, the share sheet) read it as held.
  ASSERT_TRUE(advanceWhenArmed(clock, 120ms));
  const std::optional<LocalCacheService::MessageList> stored = runTask(cache->getCachedChatsAsync());
  ASSERT_TRUE(stored && stored->size() == count);
  const std::optional<Json> storedFirst = chatWithId(*stored, 41);
  ASSERT_TRUE(storedFirst);
  expectServerFieldsKept(*storedFirst, sent);

  // The next start shows the stored list first, held as the server's list was.
  list->dispose();
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json{{"detail", "maintenance"}});
  expireFetchMemo();
  make();
  initList();
  // The stored list decodes on a worker, beside the local contacts `init` waits for.
  ASSERT_TRUE(waitUntil([&] { return list->chats().size() == count && chatWithId(list->chats(), 41).has_value(); }));
  const std::optional<Json> restored = chatWithId(list->chats(), 41);
  ASSERT_TRUE(restored);
  expectServerFieldsKept(*restored, sent);
}

INSTANTIATE_TEST_SUITE_P(ListLengths, HeldChatOfAListTest, ::testing::Values(size_t{1}, ChatListController::kStoredHeadSize + 10));

TEST_F(HeldChatTest, AMapChangedByAnEventOrAnOperationKeepsItsFields) {
  Peer anna = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(waitUntil([&] { return rowIds() == std::vector<int64_t>{chatId}; }));
  EXPECT_FALSE(list->chats()[0].contains("encryption_policy"));

  // A message through the realtime channel adds fields to the map.
  runTask(anna.api->post(QStringLiteral("/chat/%1/messages").arg(chatId), Json{{"text", "новое"}}));
  ASSERT_TRUE(advanceWhenArmed(clock, 30ms));
  ASSERT_TRUE(waitUntil([&] { return list->items()[0].preview == QStringLiteral("новое"); }));
  EXPECT_TRUE(list->chats()[0].contains("updated_at"));

  // A mark set through the server.
  runTask(list->setChatPinned(chatId, true));
  EXPECT_TRUE(list->chats()[0].value("pinned_at", Json()).is_string());
}

}  // namespace
