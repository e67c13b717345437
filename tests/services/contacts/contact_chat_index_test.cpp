// The index of the cached chat list that contact lists are ordered over: what it reads of a chat,
// and that the lists follow every change of the local store's chat list.
#include "services/contacts/contact_chat_index.h"

#include "contacts_fixture.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace contact_chat_index_test {

using tamrix::ContactChatIndex;
using tamrix::ContactsService;
using tamrix::Json;
using tamrix::testing::ContactsFixture;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// A fixed base in seconds, the unit the chats below carry; the index answers in milliseconds,
// hence the factor of 1000 in the expectations.
const int64_t kNowSec = 1'750'000'000;

Json member(const char* slot) { return Json{{"slot_id", slot}}; }

// The time is passed as Json so that a case can give a number, a text or null.
Json chat(const char* type, std::vector<Json> members, Json lastMessageAt) {
  return Json{{"type", type}, {"members", members}, {"last_message", Json{{"created_at", lastMessageAt}}}};
}

std::vector<std::string> order(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["slot_id"].get<std::string>());
  return out;
}

TEST(ContactChatIndex, KeepsTheLatestDirectChatPerSlotAndPerUserId) {
  // The chats cover slots with spaces and in lower case, a user id given as text, other key names
  // for slot and id, a group, a chat without a time and an entry that is no object.
  const auto index = ContactChatIndex::build({
      chat("direct", {member(" aa0001 "), Json{{"user_id", "77"}}}, kNowSec - 10),
      chat("direct", {member("AA0001")}, kNowSec - 20),
      chat("group", {member("AA0001"), member("BB0002")}, kNowSec),
      chat("direct", {member("LONGSLOT01"), Json{{"slotId", ""}, {"id", 78}}}, kNowSec - 5),
      chat("direct", {member("CC0003")}, nullptr),
      Json::array(),
  });
  // Neither the null time nor the array standing in place of a chat counts as a failure; both are
  // passed over.
  EXPECT_FALSE(index.failure());
  // " aa0001 " and "AA0001" are one slot, and the later of its two times wins: 1749999990 seconds,
  // not 1749999980, given as 1749999990000 milliseconds.
  EXPECT_EQ(index.latestOfSlot("AA0001"), (kNowSec - 10) * 1000);
  // The user id came as the text "77" and is found under the number 77, with the time of the same
  // chat.
  EXPECT_EQ(index.latestOfUser(77), (kNowSec - 10) * 1000);
  EXPECT_EQ(index.latestOfSlot("LONGSLOT01"), (kNowSec - 5) * 1000);
  // This member has an empty slotId, so only its id, 78, leads to the chat.
  EXPECT_EQ(index.latestOfUser(78), (kNowSec - 5) * 1000);
  EXPECT_FALSE(index.latestOfSlot("BB0002")) << "a group chat is no interaction";
  EXPECT_FALSE(index.latestOfSlot("CC0003")) << "a chat without a time is none";
  EXPECT_TRUE(ContactChatIndex::build({}).empty());
}

// A direct chat whose time cannot be read makes the whole order fall back to names, whoever its
// members are; a group chat's time is never read.
TEST(ContactChatIndex, AnUnreadableDirectChatTimeFallsBackToNamesWhoeverItsMembersAre) {
  const std::vector<Json> rows = {Json{{"slot_id", "BB0002"}, {"display_name", "Boris"}},
                                  Json{{"slot_id", "AA0001"}, {"display_name", "Anna"}}};
  const Json fresh = chat("direct", {member("BB0002")}, kNowSec);
  // As a number this still fits a signed 64-bit integer, but multiplied by 1000 it would not.
  const char* outOfRange = "9000000000000000000";
  struct Case {
    const char* what;
    Json other;
    std::vector<std::string> expected;
    bool frequent;
  };
  const std::vector<Case> cases = {
      {"a direct chat with a stranger", chat("direct", {member("ZZ9999")}, outOfRange), {"AA0001", "BB0002"}, false},
      {"a direct chat without members", chat("direct", {}, outOfRange), {"AA0001", "BB0002"}, false},
      {"a group chat", chat("group", {member("ZZ9999")}, outOfRange), {"BB0002", "AA0001"}, true},
  };
  // Boris has a readable chat in each case, so he comes first unless the other chat spoils the
  // whole order; then Anna leads by name.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(ContactChatIndex::build({fresh, k.other}).failure().has_value(), !k.frequent);
    // The slot given here belongs to no row and no member, so it has no part in the result.
    const auto sorted = ContactsService::sortContactsForUi(rows, QStringLiteral("ME0000"), {fresh, k.other});
    EXPECT_EQ(order(sorted), k.expected);
    // After the fallback the rows lack the is_frequent key altogether. That differs from a list
    // ordered over no chats, where the key is present and false.
    EXPECT_EQ(sorted[0].contains("is_frequent"), k.frequent);
  }
}

// Each test gets a service already bound to AB12CD, with Anna and Boris in its stored book.
struct ChatIndexFixture : ContactsFixture {
  std::unique_ptr<ContactsService> contacts = make();
  // The member exists for its initializer, which runs the set-up during construction. Members are
  // initialized in the order they are declared, so it must stay below contacts, which it uses.
  bool bound = [this] {
    // The book is stored before the scope is applied, so the binding finds it.
    putSecure("encrypted_contacts_AB12CD",
              R"([{"id":"AA0001","display_name":"Anna"},{"id":"BB0002","display_name":"Boris"}])");
    runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
    return true;
  }();

  // Each call asks the service anew, so it shows whether a change in the cache has reached the
  // lists.
  std::vector<std::string> listed() { return order(runTask(contacts->loadContactsForUi(false))); }
};

TEST(ContactsForUiChatIndex, FollowsEveryChangeOfTheCachedChatList) {
  ChatIndexFixture f;
  const std::vector<std::string> byName = {"AA0001", "BB0002"}, borisFirst = {"BB0002", "AA0001"};
  EXPECT_EQ(f.listed(), byName);

  // One chat with Boris is enough to put him before Anna, who has none.
  f.cache.cacheChats({chat("direct", {member("BB0002")}, kNowSec - 60)});
  EXPECT_EQ(f.listed(), borisFirst);
  EXPECT_EQ(f.listed(), borisFirst) << "read again without a change";

  // Anna's chat is 60 seconds newer than Boris's, so an index kept from the previous list would
  // still put him first.
  f.cache.cacheChats({chat("direct", {member("BB0002")}, kNowSec - 60), chat("direct", {member("AA0001")}, kNowSec)});
  EXPECT_EQ(f.listed(), byName) << "Anna's newer chat";

  // Another account's boxes hold no chats; coming back finds this account's list again.
  f.cacheFixture.identity.setActiveSlot(QStringLiteral("CD34EF"));
  // Only the cache has changed account. The service is still bound to AB12CD, so the same two
  // contacts are listed, now without chats to order them.
  const auto other = runTask(f.contacts->loadContactsForUi(false));
  EXPECT_EQ(order(other), byName);
  EXPECT_FALSE(other[0]["is_frequent"].get<bool>());
  f.cacheFixture.identity.setActiveSlot(QStringLiteral("AB12CD"));
  f.cache.cacheChats({chat("direct", {member("BB0002")}, kNowSec)});
  EXPECT_EQ(f.listed(), borisFirst);

  // Emptying the cache must also drop the index built from it, or Boris would stay first and
  // frequent.
  f.cache.clearAll();
  const auto cleared = runTask(f.contacts->loadContactsForUi(false));
  EXPECT_EQ(order(cleared), byName);
  EXPECT_FALSE(cleared[1]["is_frequent"].get<bool>());
}

TEST(ContactsForUiChatIndex, AChangeWhileTheChatListIsReadIsSeenByTheNextList) {
  ChatIndexFixture f;
  f.cache.cacheChats({chat("direct", {member("BB0002")}, kNowSec)});
  // Away and back: the store reads its stored list again, decoding it on a worker.
  f.cacheFixture.identity.setActiveSlot(QStringLiteral("CD34EF"));
  f.cacheFixture.identity.setActiveSlot(QStringLiteral("AB12CD"));
  // Taken before the load starts, so a higher count later shows that the stored list has been
  // decoded again.
  const int decodes = f.cache.chatListDecodeCount();
  bool firstDone = false;
  // The service and the flag are passed as parameters, which the coroutine keeps in its own frame.
  // Captures would live in the temporary lambda, which is gone once this statement ends.
  auto first = [](ContactsService* contacts, bool* done) -> QCoro::Task<void> {
    auto load = contacts->loadContactsForUi(false);
    co_await load;
    *done = true;
  }(f.contacts.get(), &firstDone);
  ASSERT_TRUE(waitUntil([&] { return f.cache.chatListDecodeCount() > decodes; }));
  // Replaces the list while the first load may still be working with the one it read.
  f.cache.cacheChats({chat("direct", {member("BB0002")}, kNowSec - 60), chat("direct", {member("AA0001")}, kNowSec)});
  ASSERT_TRUE(waitUntil([&] { return firstDone; }));
  // The first load's own result is left open. Had its index been kept, Boris would lead here with
  // his chat at kNowSec; the new list has him 60 seconds behind Anna.
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"AA0001", "BB0002"}));
}

}  // namespace

}  // namespace contact_chat_index_test
