// The members part of a conversation on its own, against the loopback service: it refuses to be
// built without a port, a presence event moves only the member it names, and a part destroyed
// while its loads are in flight is never touched by them again.
#include "features/conversation/controller/chat_members.h"

#include "core/errors/app_exception.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "support/missing_ports.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ChatMembersTest : public ConversationTest {
protected:
  // The known encryption statuses are held by the class, not by an object, so they would otherwise
  // carry over from one test into the next.
  void SetUp() override {
    ConversationTest::SetUp();
    ChatMembers::forgetEncryptionStatuses();
    // The account's repository, as its open conversation has it.
    a->open(chat);
  }

  // These lambdas capture the fixture, so a part must not call its ports after the test object is
  // gone.
  ChatMembers::Ports everyPort() {
    ChatMembers::Ports ports;
    ports.currentSlotId = [this] { return std::optional<QString>(a->slot); };
    ports.notifyListeners = [this] { ++notified; };
    return ports;
  }

  // Without a second argument the members are a JSON null, which differs from an empty array: no
  // list has been given at all.
  std::unique_ptr<ChatMembers> build(ChatMembers::Ports ports, Json members = nullptr) {
    return std::make_unique<ChatMembers>(
        clock, chat,
        ChatMembers::Services{*a->repo, std::make_shared<ConversationServer>(a->api.get()), *a->encryption, a->contacts,
                              a->decrypt.get(), &a->identity, a->chat.get()},
        std::move(ports), std::move(members));
  }

  // Used both to script the server's answers and to count the requests, so the two always speak of
  // the same address.
  QString chatPath() const { return QStringLiteral("/chat/%1").arg(chat); }

  int notified = 0;
};

TEST_F(ChatMembersTest, AMissingPortFailsAtConstructionByName) {
  expectEachMissingPortNamed<ChatMembers::Ports>(
      {
          {"currentSlotId", [](ChatMembers::Ports& p) { p.currentSlotId = nullptr; }},
          {"notifyListeners", [](ChatMembers::Ports& p) { p.notifyListeners = nullptr; }},
      },
      [&] { return everyPort(); }, [&](ChatMembers::Ports ports) { return build(std::move(ports)); });
}

// Each case applies one event to the same two members and compares the whole list, so a change to
// the wrong member shows up as well.
TEST_F(ChatMembersTest, APresenceEventMovesOnlyTheMemberItNames) {
  const Json five = {{"user_id", 5}, {"slot_id", "AB12CD"}, {"is_online", false}};
  // This member starts with nothing but an id, so the cases can show a field being added and not
  // just overwritten. A slot learned as cd34ef is stored as CD34EF, and lastSeenAt is stored as
  // last_seen_at.
  const Json six = {{"user_id", 6}};
  const struct {
    const char* name;
    Json payload;
    bool changed;
    Json expected;
  } cases[] = {
      {"online by user id",
       {{"user_id", 5}, {"is_online", true}},
       true,
       Json::array({{{"user_id", 5}, {"slot_id", "AB12CD"}, {"is_online", true}}, six})},
      {"camel-case user id and last seen",
       {{"userId", 6}, {"lastSeenAt", "2025-01-01T10:00:00Z"}},
       true,
       Json::array({five, {{"user_id", 6}, {"last_seen_at", "2025-01-01T10:00:00Z"}}})},
      {"found by its slot in any case",
       {{"slot_id", "ab12cd"}, {"isOnline", true}},
       true,
       Json::array({{{"user_id", 5}, {"slot_id", "AB12CD"}, {"is_online", true}}, six})},
      {"a slot learned for a member found by user id",
       {{"user_id", 6}, {"slot_id", "cd34ef"}},
       true,
       Json::array({five, {{"user_id", 6}, {"slot_id", "CD34EF"}}})},
      {"what is known already changes nothing",
       {{"user_id", 5}, {"is_online", false}},
       false,
       Json::array({five, six})},
      {"someone else", {{"user_id", 9}, {"is_online", true}}, false, Json::array({five, six})},
      {"nobody named", {{"is_online", true}}, false, Json::array({five, six})},
  };
  for (const auto& c : cases) {
    notified = 0;
    // A new part for each case, since an event applied earlier would turn the next one into
    // something already known.
    std::unique_ptr<ChatMembers> members = build(everyPort(), Json::array({five, six}));
    // Measured as a difference, so the check does not depend on where the revision starts.
    const int revision = members->revision().value();
    EXPECT_EQ(members->applyPresenceUpdate(c.payload), c.changed) << c.name;
    EXPECT_EQ(members->members(), c.expected) << c.name;
    // Listeners hear of a change and of nothing else.
    EXPECT_EQ(members->revision().value() - revision, c.changed ? 1 : 0) << c.name;
    EXPECT_EQ(notified, c.changed ? 1 : 0) << c.name;
  }
}

TEST_F(ChatMembersTest, APartDestroyedWhileItsLoadsRunIsNotTouchedByThem) {
  // Both loads wait at the server; the part goes meanwhile.
  chats.script("GET", chatPath(), FakeChatServer::Scripted{0, 150});
  // One entry for each of the two requests: the reload and the decision both fetch this path.
  chats.script("GET", chatPath(), FakeChatServer::Scripted{0, 150});
  std::unique_ptr<ChatMembers> members = build(everyPort());
  auto reload = members->reload(true);
  auto decision = members->resolveOutgoingEncryptionDecision();
  // Both requests must have reached the server before the part goes; otherwise it would be
  // destroyed before its loads were under way.
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("GET", chatPath()) == 2; }));
  members.reset();
  // Both tasks are run to their end, because only then does their code resume after the wait and
  // could touch the destroyed part.
  runTask(std::move(reload));
  const OutgoingEncryptionDecision decided = runTask(std::move(decision));
  // With its part gone, the decision still returns an answer, and that answer is that encryption
  // is unavailable, not a default mode.
  EXPECT_EQ(decided.mode, OutgoingEncryptionMode::encryptionUnavailable);
  EXPECT_EQ(notified, 0);
}

}  // namespace
