// What the chat list holds of a chat map: the server's map less its encryption policy (and its
// nested preferences where the map carries the marks itself), with no spare room in any map or
// list but for the preview keys the list adds, through every way a map comes in (the server's
// list, the stored list at the next start), and what the readers of the list and the stored list
// read still there.
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "features/chat_list/controllers/chat_map_compaction.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Every map and list of `value` holds no more room than it uses, but for the chat map itself: it
// keeps room for the preview keys it lacks, which the list writes into every map it holds.
bool heldExactly(const Json& value, bool chatMap = true) {
  if (value.is_object()) {
    const auto& fields = value.get_ref<const Json::object_t&>();
    size_t room = 0;
    if (chatMap) {
      for (const char* key : {"preview_text", "preview_state", "ui_cached_preview", "ui_cached_preview_identity"})
        room += value.contains(key) ? 0 : 1;
    }
    if (fields.capacity() != fields.size() + room) return false;
    for (const auto& [key, field] : fields) {
      if (!heldExactly(field, false)) return false;
    }
  } else if (value.is_array()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    if (items.capacity() != items.size()) return false;
    for (const Json& item : items) {
      if (!heldExactly(item, false)) return false;
    }
  }
  return true;
}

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

const Json* chatWithId(const std::vector<Json>& chats, int64_t id) {
  for (const Json& chat : chats) {
    if (chat.value("id", int64_t{0}) == id) return &chat;
  }
  return nullptr;
}

class ChatMapCompactionTest : public ChatListFixture {};

// The list's length decides where its maps are made compact: a short one on the spot, a long one
// on the background pool.
class ChatMapCompactionOfAListTest : public ChatListFixture, public ::testing::WithParamInterface<size_t> {};

TEST(ChatMapCompaction, DropsOnlyTheChatsOwnPolicyAndLeavesNoSpareRoom) {
  // Read by the library's own parser, which grows every map and list by doubling (ours reads the
  // stored list and the server's answer at their sizes, but a map built in code has room too).
  const std::optional<Json> parsed = Json::parse(std::string(
      R"({"id":1,"type":"group","encryption_policy":{"text":{"require_encryption":true}},)"
      R"("a":1,"b":2.0,"c":"три","d":null,"e":5,"members":[{"user_id":1},{"user_id":2},{"user_id":3}],)"
      R"("last_message":{"id":5,"encryption_policy":"as the message carries it","reactions":[1,2,3,4,5]}})"));
  ASSERT_TRUE(parsed);
  ASSERT_FALSE(heldExactly(*parsed));
  EXPECT_FALSE(ChatMapCompaction::isCompact(*parsed));
  Json expected = *parsed;
  expected.erase("encryption_policy");
  const Json chat = ChatMapCompaction::held(Json(*parsed));
  EXPECT_TRUE(heldExactly(chat));
  EXPECT_TRUE(ChatMapCompaction::isCompact(chat));
  EXPECT_EQ(chat, expected);
  // Key order and number kinds are the map's own, and a field of that name inside the message is
  // the message's.
  EXPECT_EQ(dumpJson(chat), dumpJson(expected));

  // The preview keys go into the room kept for them: nothing in the map moves.
  Json grown = ChatMapCompaction::held(Json(*parsed));
  const auto* entries = grown.get_ref<Json::object_t&>().data();
  grown["preview_text"] = "три";
  grown["preview_state"] = "content";
  EXPECT_EQ(grown.get_ref<Json::object_t&>().data(), entries);
  EXPECT_TRUE(ChatMapCompaction::isCompact(grown));

  // Other keys added to a held map (the policy again) leave room in the map itself only: its
  // fields are moved into a map of the right size, what is below them stays where it is.
  grown["encryption_policy"] = Json::object();
  ASSERT_FALSE(ChatMapCompaction::isCompact(grown));
  const Json* members = &grown["members"][0];
  Json expectedGrown = grown;
  expectedGrown.erase("encryption_policy");
  const Json regrown = ChatMapCompaction::held(std::move(grown));
  EXPECT_TRUE(heldExactly(regrown));
  EXPECT_EQ(dumpJson(regrown), dumpJson(expectedGrown));
  EXPECT_EQ(&regrown["members"][0], members);

  // The nested preferences go with a map that carries the marks itself, and stay with one that
  // does not: they are then where the conversation reads `manual_unread`.
  for (const bool marksOnTheMap : {true, false}) {
    SCOPED_TRACE(marksOnTheMap);
    std::string text = R"({"id":2,"preferences":{"pinned":true,"manual_unread":true},"title":"t")";
    text += marksOnTheMap ? R"(,"manual_unread":true})" : "}";
    const Json chat = ChatMapCompaction::held(*parseJson(text));
    EXPECT_TRUE(ChatMapCompaction::isCompact(chat));
    EXPECT_EQ(chat.contains("preferences"), !marksOnTheMap);
    EXPECT_EQ(chat.value("title", std::string()), "t");
    EXPECT_EQ(chat.value("manual_unread", Json(false)), Json(marksOnTheMap));
  }

  // Anything but a map is kept as it is.
  const Json list = *parseJson(std::string(R"([{"encryption_policy":1},2,3])"));
  EXPECT_EQ(ChatMapCompaction::held(Json(list)), list);
}

TEST(ChatMapCompaction, AMapNestedDeeperThanACopyMayGoKeepsItsTreeAndLosesOnlyThePolicy) {
  // Copying recurses once per level; parsing and the checks here do not.
  std::string text = R"({"id":1,"encryption_policy":{},"deep":)";
  for (int i = 0; i < 200000; ++i) text += '[';
  for (int i = 0; i < 200000; ++i) text += ']';
  text += '}';
  std::optional<Json> parsed = parseJson(text);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(ChatMapCompaction::isCompact(*parsed));
  const Json chat = ChatMapCompaction::held(std::move(*parsed));
  EXPECT_FALSE(chat.contains("encryption_policy"));
  EXPECT_EQ(chat.value("id", 0), 1);
  EXPECT_TRUE(chat["deep"].is_array());
}

TEST_P(ChatMapCompactionOfAListTest, AHeavyGroupIsHeldCompactlyFromTheServerAndFromTheStoreWithEveryReadFieldKept) {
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
  for (const Json& chat : list->chats()) EXPECT_TRUE(heldExactly(chat));
  const Json* first = chatWithId(list->chats(), 41);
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
  const Json* storedFirst = chatWithId(*stored, 41);
  ASSERT_TRUE(storedFirst);
  expectServerFieldsKept(*storedFirst, sent);

  // The next start shows the stored list first: held as compactly as the server's list was.
  list->dispose();
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json{{"detail", "maintenance"}});
  expireFetchMemo();
  make();
  initList();
  // The stored list decodes on a worker, beside the local contacts `init` waits for.
  ASSERT_TRUE(waitUntil([&] { return list->chats().size() == count && chatWithId(list->chats(), 41) != nullptr; }));
  for (const Json& chat : list->chats()) EXPECT_TRUE(heldExactly(chat));
  const Json* restored = chatWithId(list->chats(), 41);
  ASSERT_TRUE(restored);
  expectServerFieldsKept(*restored, sent);
}

INSTANTIATE_TEST_SUITE_P(ListLengths, ChatMapCompactionOfAListTest,
                         ::testing::Values(size_t{1}, ChatListController::kPoolHeldChats));

TEST_F(ChatMapCompactionTest, AMapChangedByAnEventOrAnOperationIsHeldCompactlyAgain) {
  Peer anna = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(waitUntil([&] { return rowIds() == std::vector<int64_t>{chatId}; }));
  EXPECT_TRUE(heldExactly(list->chats()[0]));
  EXPECT_FALSE(list->chats()[0].contains("encryption_policy"));

  // A message through the realtime channel adds fields to the map.
  runTask(anna.api->post(QStringLiteral("/chat/%1/messages").arg(chatId), Json{{"text", "новое"}}));
  ASSERT_TRUE(advanceWhenArmed(clock, 30ms));
  ASSERT_TRUE(waitUntil([&] { return list->items()[0].preview == QStringLiteral("новое"); }));
  EXPECT_TRUE(heldExactly(list->chats()[0]));
  EXPECT_TRUE(list->chats()[0].contains("updated_at"));

  // A mark set through the server.
  runTask(list->setChatPinned(chatId, true));
  EXPECT_TRUE(list->chats()[0].value("pinned_at", Json()).is_string());
  EXPECT_TRUE(heldExactly(list->chats()[0]));
}

}  // namespace
