// Active calls on the chat rows: the seven realtime call events, the call session's clean-ups
// through the list's calls port, the server's call lists merged and pruned, and entries carried
// across a refresh for a while. The loopback service pushes the events and serves the lists.
#include "features/chat_list/controllers/chat_list_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ChatListCallsTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    make(&calls);
  }
  void hold(std::vector<Json> chats) {
    holdChats(std::move(chats));
    list->store().sort();
    list->rows().rebuildAll();
  }
  std::optional<Json> callOf(int64_t chatId) const {
    for (const ChatListItemVM& row : list->items()) {
      if (row.chatId == chatId) return row.activeCall;
    }
    return std::nullopt;
  }
  std::string iso(int64_t secondsAgo) const {
    return clock.nowUtc().addSecs(-secondsAgo).toString(Qt::ISODateWithMs).toStdString();
  }
  TestCallState calls;
};

TEST_F(ChatListCallsTest, CallEventsShowAndEndTheCallOnItsRow) {
  hold({Json{{"id", 4}, {"type", "direct"}}, Json{{"id", 5}, {"type", "group"}}});
  list->calls().onCallEvent(QStringLiteral("call_invite"),
                     Json{{"chat_id", 4}, {"call_id", "c1"}, {"caller_id", 9}, {"created_at", iso(1)}});
  std::optional<Json> call = callOf(4);
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["status"], "ringing");
  EXPECT_EQ((*call)["media"], (Json{{"audio", true}, {"video", false}}));
  for (const Json& held : list->chats()) {
    if (held["id"] == 4) {
      EXPECT_EQ(held.at("active_call"), held.at("activeCall")) << "the same map under both keys";
    }
  }

  // Found again by its call id; what the update lacks comes from the invitation.
  list->calls().onCallEvent(QStringLiteral("call_updated"), Json{{"call_id", "c1"}, {"status", "   "}});
  call = callOf(4);
  EXPECT_EQ((*call)["status"], "active") << "a blank status";
  EXPECT_EQ((*call)["created_by"], 9);
  EXPECT_EQ((*call)["host_id"], 9);

  struct Video {
    Json withVideo;
    bool video;
  };
  for (const Video& v : {Video{"1", false}, Video{1, false}, Video{"true", true}, Video{nullptr, true}}) {
    Json update{{"call_id", "c1"}};
    if (!v.withVideo.is_null()) update["with_video"] = v.withVideo;
    list->calls().onCallEvent(QStringLiteral("call_updated"), update);
    EXPECT_EQ((*callOf(4))["media"]["video"], v.video) << v.withVideo.dump() << ": once video, it stays";
  }

  // One left with two remaining keeps it; none remaining ends it.
  list->calls().onCallEvent(QStringLiteral("call_user_left"), Json{{"call_id", "c1"}, {"remaining_participants", 2}});
  EXPECT_TRUE(callOf(4));
  list->calls().onCallEvent(QStringLiteral("call_user_left"), Json{{"call_id", "c1"}, {"remaining_participants", "0"}});
  EXPECT_FALSE(callOf(4));

  // An ending names the chat: its entry goes whatever call it holds.
  list->calls().onCallEvent(QStringLiteral("call_invite"), Json{{"chat_id", 4}, {"call_id", "c1"}});
  list->calls().onCallEvent(QStringLiteral("call_ended"), Json{{"chat_id", 4}, {"call_id", "c2"}});
  EXPECT_FALSE(callOf(4));

  // An event of a chat the list does not hold asks for a refresh instead.
  const int fetches = chatListFetches();
  list->calls().onCallEvent(QStringLiteral("call_updated"), Json{{"chat_id", 99}, {"call_id", "c9"}});
  ASSERT_TRUE(advanceWhenArmed(clock, 750ms));
  ASSERT_TRUE(waitForRefreshes(fetches + 1));
}

TEST_F(ChatListCallsTest, AnsweredElsewhereKeepsAGroupCallAndEndsADirectOne) {
  struct Case {
    const char* name;
    const char* chatType;
    Json callType;
    Json eventType;
    bool kept;
  };
  const Case cases[] = {
      {"a group chat", "group", nullptr, nullptr, true},
      {"a group call in a direct chat", "direct", "GROUP ", nullptr, true},
      {"the event says group", "direct", "direct", "group", true},
      {"a direct call", "direct", "direct", "direct", false},
      {"nothing says group", "channel", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    hold({Json{{"id", 4}, {"type", c.chatType}}});
    Json invite{{"chat_id", 4}, {"call_id", "c1"}};
    if (!c.callType.is_null()) invite["call_type"] = c.callType;
    list->calls().onCallEvent(QStringLiteral("call_invite"), invite);
    Json event{{"chat_id", 4}, {"call_id", "c1"}, {"status", " answered "}};
    if (!c.eventType.is_null()) event["call_type"] = c.eventType;
    list->calls().onCallEvent(QStringLiteral("call_answered_elsewhere"), event);
    const std::optional<Json> call = callOf(4);
    EXPECT_EQ(call.has_value(), c.kept) << c.name;
    if (call) {
      EXPECT_EQ((*call)["status"], "answered") << c.name;
    }
  }
}

TEST_F(ChatListCallsTest, TerminalStatusesAndStaleEntriesArePruned) {
  struct Status {
    const char* status;
    bool terminal;
  };
  for (const Status s :
       {Status{"ended", true}, Status{" Completed ", true}, Status{"canceled", true}, Status{"no_answer", true},
        Status{"timeout", true}, Status{"", false}, Status{"active", false}, Status{"ringing", false}}) {
    EXPECT_EQ(ChatListActiveCalls::isTerminalCallStatus(QString::fromUtf8(s.status)), s.terminal) << s.status;
  }

  auto chatWith = [&](int64_t id, Json entry) {
    Json chat{{"id", id}, {"type", "group"}};
    ChatListActiveCalls::setActiveCallOnChat(chat, entry);
    return chat;
  };
  hold({chatWith(1, Json{{"call_id", "a"}, {"status", "active"}, {"created_at", iso(21)}}),
        chatWith(2, Json{{"call_id", "b"}, {"status", "active"}, {"created_at", iso(19)}}),
        chatWith(3, Json{{"call_id", "c"}, {"status", "active"}}),
        chatWith(4, Json{{"call_id", "d"}, {"status", "ended"}, {"created_at", iso(1)}})});
  EXPECT_TRUE(list->calls().pruneNotIn({QStringLiteral("d")}));
  list->rows().rebuildAll();
  EXPECT_FALSE(callOf(1)) << "older than 20 s";
  EXPECT_TRUE(callOf(2)) << "younger than 20 s";
  EXPECT_FALSE(callOf(3)) << "no start time";
  EXPECT_TRUE(callOf(4)) << "listed by the server, even ended";

  // Carried across a refresh: fresh and not terminal only.
  hold({chatWith(1, Json{{"call_id", "a"}, {"created_at", iso(100)}}),
        chatWith(2, Json{{"call_id", "b"}, {"created_at", iso(130)}}),
        chatWith(3, Json{{"call_id", "c"}, {"status", "declined"}}), chatWith(4, Json{{"call_id", " "}})});
  const std::map<int64_t, Json> snapshot = list->calls().snapshot();
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_TRUE(snapshot.count(1));
}

TEST_F(ChatListCallsTest, TheServersCallListsAndTheCallSessionsCleanUpsReachTheRows) {
  Peer anna = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Созвон"));
  callServer.startCall(anna.slot, chatId, Json{{"call_id", "live"}, {"status", "active"}, {"created_at", iso(300)}});
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  // The auxiliary steps merged the incoming list: the call shows on its row.
  ASSERT_TRUE(waitUntil([&] { return callOf(chatId).has_value(); }));
  EXPECT_EQ((*callOf(chatId))["call_id"], "live");

  // A pushed ending reaches the row over the realtime channel.
  endpoint->push("call_ended", Json{{"chat_id", chatId}, {"call_id", "live"}});
  ASSERT_TRUE(waitUntil([&] { return !callOf(chatId).has_value(); }));

  // The call session cleans up a call by its id.
  list->calls().onCallEvent(QStringLiteral("call_invite"), Json{{"chat_id", chatId}, {"call_id", "c1"}});
  ASSERT_TRUE(callOf(chatId));
  Q_EMIT calls.callChatSync(CallChatSyncEvent{CallChatSyncAction::clearActiveCall, QStringLiteral("  c1 "), {}});
  EXPECT_FALSE(callOf(chatId));
}

}  // namespace
