// The open conversation's screen state against the loopback chat server, the real controller,
// the test clock and frames the test draws itself.
#include "features/conversation/screen_state/chat_conversation_screen_state.h"

#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "services/chat/unread_count_service.h"
#include "support/refusing_chat_repository.h"

namespace chat_conversation_screen_state_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ConversationScreenState : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    unread = std::make_unique<UnreadCountService>(clock, *a->prefs, a->dir.file("avatars"));
    unread->setApiService(a->api.get());
  }
  void TearDown() override {
    state.reset();
    unread.reset();
    ConversationTest::TearDown();
  }

  static QString iso(int minute) {
    return QDateTime::fromMSecsSinceEpoch(1'767'225'600'000 + minute * 60'000LL, Qt::UTC).toString(Qt::ISODateWithMs);
  }
  Json store(ConversationAccount& from, const QString& text, int minute, bool read = false) {
    return chats.addMessage(chat, from.slot, Json{{"text", toStd(text)}, {"encrypted", false}, {"is_read", read}},
                            iso(minute));
  }

  ChatConversationScreenPorts ports(std::optional<int64_t> myUserId) {
    ChatConversationScreenPorts p{clock};
    p.lifecycle = &AppLifecycle::instance();
    p.unread = unread.get();
    p.chatService = a->chat.get();
    p.numericUserId = a->userId;
    p.postgresUserId = myUserId;
    p.currentUserId = QString::number(a->userId);
    p.slotId = a->slot;
    return p;
  }

  ChatConversationScreenState& make(ChatConversationScreenParams params = {},
                                    std::optional<std::optional<int64_t>> myUserId = std::nullopt) {
    if (params.chatId == 0) params.chatId = chat;
    state = openSession(*a, params, ports(myUserId ? *myUserId : a->userId));
    frame();
    state->firstFrameShown();
    return *state;
  }

  // One drawn frame: the post-frame work queued before it runs.
  static void frame() {
    FrameScheduler::instance().frameRendered();
    ASSERT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
  }

  // B posts a plaintext message; A's controller hears it over the realtime channel.
  void incoming(const QString& text) {
    const int before = a->controller->timeline().messages().size();
    runTask(b->api->post(messagesPath(), Json{{"text", toStd(text)}, {"encrypted", false}}));
    ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == before + 1; }));
  }

  int metaFetches() const { return chats.requestsTo("GET", QStringLiteral("/chat/%1").arg(chat)); }

  std::unique_ptr<UnreadCountService> unread;
  SessionState state;
};

TEST_F(ConversationScreenState, TheCounterCountsOnlyNewerMessagesAndTheBottomMarksReadOncePerGrowth) {
  for (int i = 0; i < 100; ++i) store(*b, QStringLiteral("m%1").arg(i), i);
  a->openAndStart(chat);
  ASSERT_EQ(a->controller->timeline().messages().size(), 50);
  ChatConversationScreenState& s = make();
  // The first load, at the bottom: read at once.
  EXPECT_EQ(s.readMarksSent(), 1);
  ASSERT_TRUE(waitUntil([&] { return chats.readMarks(chat, a->slot) == 1; }));

  s.handleScrollPosition(600, 4000);
  EXPECT_FALSE(s.isAtBottom());
  incoming(QStringLiteral("new 1"));
  incoming(QStringLiteral("new 2"));
  frame();
  EXPECT_EQ(s.newMessagesCount(), 2);
  EXPECT_FALSE(s.readMarked());

  // An older page grows the list at its far end: nothing new to count.
  runTask(a->controller->loadMoreMessages());
  ASSERT_EQ(a->controller->timeline().messages().size(), 102);
  frame();
  EXPECT_EQ(s.newMessagesCount(), 2);
  EXPECT_EQ(s.scrollButtonCount(), 2);

  s.handleScrollPosition(99, 4000);
  EXPECT_TRUE(s.isAtBottom());
  EXPECT_EQ(s.newMessagesCount(), 0);
  EXPECT_EQ(s.readMarksSent(), 2);
  // Leaving and coming back without growth marks nothing again.
  s.handleScrollPosition(150, 4000);
  s.handleScrollPosition(20, 4000);
  EXPECT_EQ(s.readMarksSent(), 2);
  // Once the list grew while away, the return marks it again.
  s.handleScrollPosition(150, 4000);
  incoming(QStringLiteral("new 3"));
  frame();
  EXPECT_EQ(s.newMessagesCount(), 1);
  s.handleScrollPosition(99, 4000);
  EXPECT_EQ(s.readMarksSent(), 3);
  EXPECT_EQ(s.newMessagesCount(), 0);
}

TEST_F(ConversationScreenState, OpenedOnAMessageItIsHighlightedAndJumpedToAfterTheFirstFrame) {
  for (int i = 0; i < 30; ++i) store(*b, QStringLiteral("m%1").arg(i), i);
  a->openAndStart(chat);
  const Message target = a->controller->timeline().messages().at(30 - 11);
  for (const bool opensOnIt : {false, true}) {
    ChatConversationScreenParams params;
    if (opensOnIt) params.scrollTo = target.uuid.value();
    ChatConversationScreenState& s = make(params);
    QList<double> scrolls;
    QObject::connect(&s, &ChatConversationScreenState::scrollToRequested, &s,
                     [&](double px, std::chrono::milliseconds) { scrolls.append(px); });
    s.handleViewportExtent(600);
    s.handleScrollPosition(0, 3000);
    EXPECT_EQ(s.buildMessageBubble(target, 300).isHighlighted, opensOnIt);
    frame();
    // Ten newer rows of 80 px, the target's row centred in the 600 px viewport.
    EXPECT_EQ(scrolls, opensOnIt ? QList<double>{540} : QList<double>{}) << opensOnIt;
  }
}

TEST_F(ConversationScreenState, TenRevisionsInOneFrameCauseOneUpdate) {
  store(*b, QStringLiteral("first"), 0);
  a->openAndStart(chat);
  ChatConversationScreenState& s = make();
  s.handleScrollPosition(600, 4000);
  frame();
  const int pending = FrameScheduler::instance().pendingCount();
  for (int i = 0; i < 10; ++i) a->controller->timeline().messagesRevision().bump();
  EXPECT_EQ(FrameScheduler::instance().pendingCount(), pending + 1);
  frame();
  incoming(QStringLiteral("one"));
  frame();
  EXPECT_EQ(s.newMessagesCount(), 1);
}

TEST_F(ConversationScreenState, TheDividerStandsAboveTheFirstUnreadMessageOfOthers) {
  struct Case {
    const char* name;
    int read;
    int unread;
    bool knownUser;
    std::optional<int> firstUnreadIndex;  // index of the stored message, oldest first
    QString text;
  };
  const std::vector<Case> cases = {
      {"two read, three unread", 2, 3, true, 2, QStringLiteral("3 новых сообщений")},
      {"one unread", 0, 1, true, 0, QStringLiteral("1 новое сообщение")},
      {"no user id", 2, 3, false, std::nullopt, QStringLiteral("Новые сообщения")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A chat of its own, so that nothing cached from the case before shows.
    chat = chats.createChat(b->slot, {a->slot}, QStringLiteral("direct"));
    std::vector<QString> ids;
    int minute = 0;
    for (int i = 0; i < c.read; ++i)
      ids.push_back(QString::number(store(*b, "r", minute++, true).value("id", int64_t{0})));
    for (int i = 0; i < c.unread; ++i) {
      ids.push_back(QString::number(store(*b, "u", minute++).value("id", int64_t{0})));
      // The user's own unread messages never count.
      store(*a, "mine", minute++);
    }
    a->openAndStart(chat);
    ChatConversationScreenState& s = make({}, c.knownUser ? std::optional<int64_t>(a->userId) : std::nullopt);
    const std::optional<QString> first = s.firstUnreadMessageId();
    if (c.firstUnreadIndex) {
      ASSERT_TRUE(first);
      const Message* row = nullptr;
      for (const Message& m : a->controller->timeline().messages()) {
        if (m.stableMessageId() == *first) row = &m;
      }
      ASSERT_TRUE(row);
      EXPECT_EQ(QString::number(row->id), ids[size_t(*c.firstUnreadIndex)]);
    } else {
      EXPECT_FALSE(first);
    }
    EXPECT_EQ(ChatConversationScreenState::unreadDividerText(s.cachedFirstUnreadCount()), c.text);
    state.reset();
  }
}

// Read at the bottom, the messages are read: the divider keeps where the unread began for this
// opening, a message that comes while the end is in view shows as read and raises no count, the
// server hears of each reading, and the next opening has no divider above what was read.
TEST_F(ConversationScreenState, WhatWasReadHereHasNoDividerAboveItAndNewArrivalsShowAsRead) {
  store(*b, "r", 0, true);
  const QString firstUnread = QString::number(store(*b, "u1", 1).value("id", int64_t{0}));
  store(*b, "u2", 2);
  // The device counts what its realtime channel brings, as the program's chat facade does.
  a->chat->setUnreadCounts(unread.get());
  a->openAndStart(chat);
  ChatConversationScreenState& s = make();
  ASSERT_TRUE(waitUntil([&] { return chats.readMarks(chat, a->slot) == 1; }));
  const auto dividerRow = [&]() -> std::optional<int64_t> {
    const std::optional<QString> first = s.firstUnreadMessageId();
    for (const Message& m : a->controller->timeline().messages())
      if (first && m.stableMessageId() == *first) return m.id;
    return std::nullopt;
  };
  EXPECT_EQ(dividerRow(), firstUnread.toLongLong());
  EXPECT_EQ(ChatConversationScreenState::unreadDividerText(s.cachedFirstUnreadCount()), "2 новых сообщений");
  for (const Message& m : a->controller->timeline().messages()) EXPECT_TRUE(m.isRead) << m.content.toStdString();

  incoming(QStringLiteral("u3"));
  frame();
  EXPECT_EQ(dividerRow(), firstUnread.toLongLong());
  EXPECT_EQ(ChatConversationScreenState::unreadDividerText(s.cachedFirstUnreadCount()), "2 новых сообщений");
  EXPECT_TRUE(a->controller->timeline().messages()[a->controller->timeline().messages().size() - 1].isRead);
  EXPECT_EQ(unread->getUnreadForChat(chat), 0);
  ASSERT_TRUE(waitUntil([&] { return chats.readMarks(chat, a->slot) == 2; }));

  state.reset();
  a->openAndStart(chat);
  ChatConversationScreenState& again = make();
  EXPECT_EQ(again.firstUnreadMessageId(), std::nullopt);
}

TEST_F(ConversationScreenState, TheBodyShowsSkeletonsTheListOrTheOfflineState) {
  // The first page on its way with nothing cached.
  chats.script("GET", messagesPath(), {0, 400});
  a->open(chat);
  auto starting = a->controller->init();
  ASSERT_TRUE(waitUntil([&] { return a->controller->status() == ChatStatus::loading; }));
  ChatConversationScreenState& s = make();
  EXPECT_EQ(s.body(), ConversationBody::skeletons);
  EXPECT_TRUE(s.loadVM().isLoading);
  std::vector<bool> mine;
  for (int i = 0; i < ChatConversationScreenState::kSkeletonCount; ++i)
    mine.push_back(ChatConversationScreenState::skeletonIsMine(i));
  EXPECT_EQ(mine, (std::vector<bool>{false, true, false, false, true, false, true, false}));
  // An empty chat, loaded: an empty list.
  ASSERT_TRUE(waitUntil([&] { return a->controller->status() == ChatStatus::loaded; }));
  EXPECT_EQ(s.body(), ConversationBody::list);
  state.reset();

  // The first load failed with nothing to show: a store that cannot be read.
  struct UnreadableStore : RefusingChatRepository {
    QCoro::Task<Result<QList<Message>>> getMessages(int64_t, std::optional<QString>, bool, int) override {
      throw AppException(QStringLiteral("cache unreadable"));
      co_return QList<Message>();
    }
  } unreadable;
  ChatController failed(std::make_shared<ConversationServer>(a->api.get()), a->session, chat, unreadable,
                        a->requiredServices());
  runTask(failed.init());
  ASSERT_EQ(failed.status(), ChatStatus::error);
  ChatConversationScreenParams params;
  params.chatId = chat;
  std::unique_ptr<ConversationSession> offlineSession = openSession(*a, params, ports(a->userId), &failed);
  ChatConversationScreenState& offline = offlineSession->state();
  EXPECT_EQ(offline.body(), ConversationBody::offline);

  // The footer: half a pixel rebuilds nothing, one does.
  QSignalSpy rebuilt(&offline, &ChatConversationScreenState::changed);
  EXPECT_FALSE(offline.handleFooterHeightChanged(116.5));
  EXPECT_EQ(rebuilt.count(), 0);
  EXPECT_TRUE(offline.handleFooterHeightChanged(117));
  EXPECT_EQ(rebuilt.count(), 1);
  EXPECT_EQ(offline.footerHeight(), 117);
  offlineSession.reset();
  failed.dispose();
}

TEST_F(ConversationScreenState, PostingRightsFollowTypePolicyRoleAndCreator) {
  struct Case {
    const char* name;
    QString type;
    Json details;
    const char* role;
    bool mayPost;
    QString hint;
  };
  const QString admins = QStringLiteral("Публикация доступна только администраторам канала");
  const QString linked = QStringLiteral("Писать в канале нельзя. Используйте связанный чат обсуждения.");
  const QString notices = QStringLiteral("Это чат оповещений: отвечать здесь нельзя");
  const std::vector<Case> cases = {
      {"group ignores its policy", "group", Json{{"posting_policy", "admins_only"}}, "member", true, admins},
      {"channel, admin", "channel", Json{{"posting_policy", "  ADMINS_ONLY "}}, "admin", true, admins},
      {"channel, Admin", "channel", Json{{"posting_policy", "  ADMINS_ONLY "}}, "Admin", false, admins},
      {"channel, moderator", "channel", Json{{"posting_policy", "moderators_only"}}, "moderator", true, admins},
      {"channel without policy", "channel", Json::object(), "member", false, admins},
      {"channel by its creator", "channel", Json{{"created_by", 0}}, "member", true, admins},
      {"channel with a linked discussion", "channel",
       Json{{"comments_policy", "linked_discussion_chat"}, {"discussion_chat_id", 9}}, "member", false, linked},
      {"linked discussion without its id", "channel", Json{{"comments_policy", "linked_discussion_chat"}}, "member",
       false, admins},
      {"notification chat", "notification",
       Json{{"comments_policy", "linked_discussion_chat"}, {"discussion_chat_id", 9}}, "member", false, notices},
      {"members policy", "external_channel", Json{{"posting_policy", "members"}}, "member", true, admins},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChatServer::Chat& stored = *chats.chat(chat);
    stored.type = c.type;
    stored.details = c.details;
    if (stored.details.contains("created_by")) stored.details["created_by"] = a->userId;
    Json members = Json::array();
    members.push_back(Json{{"user_id", a->userId}, {"slot_id", toStd(a->slot)}, {"role", c.role}});
    members.push_back(Json{{"user_id", b->userId}, {"slot_id", toStd(b->slot)}, {"role", "owner"}});
    a->open(chat, members);
    ChatConversationScreenState& s = make();
    // Before the metadata arrives a chat opened without a type is writable.
    EXPECT_TRUE(s.canCurrentUserPost());
    runTask(s.fetchChatMetaBestEffort(true));
    EXPECT_EQ(s.effectiveChatType(), c.type);
    EXPECT_EQ(s.canCurrentUserPost(), c.mayPost);
    EXPECT_EQ(s.isReadOnlyConversation(), !c.mayPost);
    EXPECT_EQ(s.readOnlyConversationHint(), c.hint);
    state.reset();
  }
}

TEST_F(ConversationScreenState, MetadataIsFetchedOncePerEightSecondsUnlessForced) {
  chats.chat(chat)->type = QStringLiteral("group");
  chats.chat(chat)->title = QStringLiteral("Проект");
  // Not started: the controller's own stages ask for the chat too.
  a->open(chat);
  ChatConversationScreenParams params;
  params.syncStatus = QStringLiteral(" OK ");
  ChatConversationScreenState& s = make(params);
  EXPECT_EQ(s.syncStatus(), QStringLiteral("OK"));
  // The composer's security summary of the group reads the chat once at opening; the state's own
  // fetches come on top of it.
  ASSERT_TRUE(waitUntil([&] { return metaFetches() == 1; }));
  const int composer = metaFetches();
  auto stateFetches = [&] { return metaFetches() - composer; };
  // The warm-up, 220 ms after the first frame, fetches once.
  ASSERT_TRUE(advanceWhenArmed(clock, 220ms));
  ASSERT_TRUE(waitUntil([&] { return stateFetches() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return s.title() == QStringLiteral("Проект"); }));
  clock.advance(5s);
  runTask(s.fetchChatMetaBestEffort());
  EXPECT_EQ(stateFetches(), 1);

  // Forced: another request. An empty title keeps the one shown; an empty sync status clears it.
  chats.chat(chat)->title.clear();
  chats.chat(chat)->details = Json{{"sync_status", ""}};
  runTask(s.fetchChatMetaBestEffort(true));
  EXPECT_EQ(stateFetches(), 2);
  EXPECT_EQ(s.syncStatus(), std::nullopt);
  EXPECT_EQ(s.title(), QStringLiteral("Проект"));
}

TEST_F(ConversationScreenState, AReturnRefreshesOnlyAfterTenSecondsAwayAndAtMostOnceInTwo) {
  a->openAndStart(chat);
  ChatConversationScreenState& s = make();
  struct Trip {
    std::chrono::milliseconds away;
    int refreshesAfter;
  };
  for (const Trip& trip : {Trip{9s, 0}, Trip{10s, 1}}) {
    SCOPED_TRACE(trip.away.count());
    AppLifecycle::instance().setState(AppLifecycleState::paused);
    clock.advance(trip.away);
    AppLifecycle::instance().setState(AppLifecycleState::resumed);
    EXPECT_EQ(s.resumeRefreshes(), trip.refreshesAfter);
  }
  ASSERT_TRUE(waitUntil([&] { return !s.isResumeRefreshing(); }));
  clock.advance(1s);
  runTask(s.handleAppResumed());
  EXPECT_EQ(s.resumeRefreshes(), 1);
  clock.advance(1s);
  runTask(s.handleAppResumed());
  EXPECT_EQ(s.resumeRefreshes(), 2);
}

TEST_F(ConversationScreenState, TeardownForgetsTheOpenChatOnlyWhileItIsStillOpen) {
  a->openAndStart(chat);
  ChatConversationScreenState& first = make();
  EXPECT_EQ(unread->openChat(), std::optional<int64_t>(chat));
  // The split view's next pane opens its chat before the old one goes.
  const int64_t other = chats.createChat(b->slot, {a->slot});
  b->open(other);
  ChatConversationScreenParams next;
  next.chatId = other;
  std::unique_ptr<ConversationSession> second = openSession(*a, next, ports(a->userId), b->controller.get());
  EXPECT_EQ(unread->openChat(), std::optional<int64_t>(other));
  first.dispose();
  EXPECT_EQ(unread->openChat(), std::optional<int64_t>(other));
  second.reset();
  EXPECT_EQ(unread->openChat(), std::nullopt);
}

TEST_F(ConversationScreenState, AChatReadAtTheBottomHasItsManualUnreadMarkClearedOnce900msLater) {
  chats.chat(chat)->preferences[a->slot] = Json{{"pinned", false},
                                                {"archived", false},
                                                {"manual_unread", true},
                                                {"folder_id", nullptr},
                                                {"muted_until", nullptr}};
  store(*b, QStringLiteral("hello"), 0);
  a->open(chat);
  runTask(a->controller->init());
  // Not in any chat list: whether it is marked is unknown, so it is cleared.
  ChatConversationScreenState& s = make();
  ASSERT_EQ(s.readMarksSent(), 1);
  const QString preferences = QStringLiteral("/chat/%1/preferences").arg(chat);
  ASSERT_TRUE(waitForArmedTimer(clock, 900ms));
  clock.advance(899ms);
  EXPECT_EQ(chats.requestsTo("PATCH", preferences), 0);
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("PATCH", preferences) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return !chats.chat(chat)->preferences[a->slot].value("manual_unread", true); }));
  // A second read of the same screen clears nothing again.
  s.handleScrollPosition(300, 4000);
  incoming(QStringLiteral("again"));
  frame();
  s.handleScrollPosition(0, 4000);
  EXPECT_EQ(s.readMarksSent(), 2);
  clock.advance(2s);
  EXPECT_EQ(chats.requestsTo("PATCH", preferences), 1);
}

TEST_F(ConversationScreenState, PagingAsksNearTheOldestEndAndOnAFastFlingOncePerThrottle) {
  for (int i = 0; i < 200; ++i) store(*b, QStringLiteral("m%1").arg(i), i);
  a->openAndStart(chat);
  ChatConversationScreenState& s = make();
  ASSERT_EQ(a->controller->timeline().messages().size(), 50);
  // A page may come from the local store at once or from the server later: each check waits for
  // the load to end.
  s.handleScrollPosition(3900, 4000);  // 100 px from the oldest end: no page
  ASSERT_TRUE(waitUntil([&] { return !a->controller->isLoadingMore(); }));
  EXPECT_EQ(a->controller->timeline().messages().size(), 50);
  s.handleScrollPosition(3901, 4000);
  ASSERT_TRUE(waitUntil([&] { return !a->controller->isLoadingMore(); }));
  EXPECT_EQ(a->controller->timeline().messages().size(), 100);

  struct Fling {
    double velocity;
    std::chrono::milliseconds after;
    bool asks;
  };
  for (const Fling& f :
       {Fling{-449, 0ms, false}, Fling{-451, 0ms, true}, Fling{-451, 500ms, false}, Fling{-451, 400ms, true}}) {
    clock.advance(f.after);
    SCOPED_TRACE(f.velocity);
    const int before = a->controller->timeline().messages().size();
    EXPECT_EQ(s.handleFlingEnd(f.velocity, 300, 600), f.asks);
    ASSERT_TRUE(waitUntil([&] { return !a->controller->isLoadingMore(); }));
    EXPECT_EQ(a->controller->timeline().messages().size(), before + (f.asks ? 50 : 0));
  }
  // Far from the newest end a fling asks for nothing.
  clock.advance(1s);
  EXPECT_FALSE(s.handleFlingEnd(-2000, 901, 600));
}

}  // namespace

}  // namespace chat_conversation_screen_state_test
