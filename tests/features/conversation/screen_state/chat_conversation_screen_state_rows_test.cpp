// The open conversation's row actions and header state against the loopback chat server, the
// real controller and the test clock.
#include "core/one_shot_latch.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"
#include "support/open_requests.h"

#include <QSignalSpy>

#include <algorithm>

namespace chat_conversation_screen_state_rows_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

using ConversationRows = ConversationStateTest;

// The highlight is timed by the test clock, so the two seconds are stepped through rather than
// waited for. The scroll itself is just a signal with an offset and a duration, which the view has
// to carry out.
TEST_F(ConversationRows, TheReplyPreviewScrollsToTheLoadedMessageAndHighlightsItForTwoSeconds) {
  storeMessages(12);
  a->openAndStart(chat);
  ASSERT_EQ(a->controller->timeline().messages().size(), 12);
  auto& s = make();
  QList<std::pair<double, std::chrono::milliseconds>> scrolls;
  QObject::connect(&s, &ChatConversationScreenState::scrollToRequested, [&](double px, std::chrono::milliseconds d) {
    scrolls.append({px, d});
  });
  // The timeline runs oldest first, so index 1 of 12 has ten newer messages after it. The offset
  // of 800 expected below comes to 80 px for each of those ten.
  const Message eleventhNewest = a->controller->timeline().messages().at(12 - 11);

  // No position reported yet: the list is not attached, nothing moves.
  EXPECT_FALSE(s.scrollToReplyMessage(eleventhNewest.uuid, eleventhNewest.id));
  // Reporting a position attaches the list, here with an extent of 5000, ample for the 800 px
  // jump. A message that is not loaded still requests no scroll.
  s.handleScrollPosition(0, 5000);
  EXPECT_FALSE(s.scrollToReplyMessage(QStringLiteral("not-loaded"), 987654));
  EXPECT_TRUE(scrolls.isEmpty());

  ASSERT_TRUE(s.scrollToReplyMessage(eleventhNewest.uuid, eleventhNewest.id));
  ASSERT_EQ(scrolls.size(), 1);
  EXPECT_DOUBLE_EQ(scrolls[0].first, 800);
  EXPECT_EQ(scrolls[0].second, 300ms);
  EXPECT_TRUE(s.buildMessageBubble(eleventhNewest, 300).isHighlighted);
  EXPECT_FALSE(s.buildMessageBubble(a->controller->timeline().messages().at(0), 300).isHighlighted);

  // Clamped to the scroll extent.
  s.handleScrollPosition(0, 500);
  // The numeric id alone is enough to find the message. Its offset would be 800 again, but the
  // extent is now 500.
  ASSERT_TRUE(s.scrollToReplyMessage(std::nullopt, eleventhNewest.id));
  EXPECT_DOUBLE_EQ(scrolls.last().first, 500);

  // The clock may move only once the highlight timers are armed; a timer armed after the advance
  // would still have its full time to run. Stepping 1999 ms and then 1 ms pins the limit from both
  // sides.
  ASSERT_TRUE(waitForArmedTimer(clock, 2000ms, 2));
  clock.advance(1999ms);
  EXPECT_TRUE(s.highlightedMessageKey().has_value());
  clock.advance(1ms);
  EXPECT_FALSE(s.highlightedMessageKey().has_value());
  EXPECT_FALSE(s.buildMessageBubble(eleventhNewest, 300).isHighlighted);
}

TEST_F(ConversationRows, SelectionRowsToggleOnTapAndShiftExtendsFromTheAnchor) {
  storeMessages(5);
  a->openAndStart(chat);
  auto& s = make();
  const auto m = [&](int k) { return a->controller->timeline().messages().at(k); };
  a->controller->startSelection(m(0));
  // While a selection is open the row loses reply and reaction, and its long press toggles the
  // message instead. A bubble is a snapshot, which is why it is built again below to see the new
  // highlight.
  const MessageBubble row = s.buildMessageBubble(m(1), 300);
  EXPECT_FALSE(row.onReply);
  EXPECT_FALSE(row.onReaction);
  EXPECT_DOUBLE_EQ(row.maxWidth, 252);
  ASSERT_TRUE(row.onLongPress);
  row.onLongPress();
  EXPECT_TRUE(a->controller->isMessageSelected(m(1)));
  EXPECT_TRUE(s.buildMessageBubble(m(1), 300).isHighlighted);

  // Shift fills the whole range up to m(4), both ends included. The tap without shift then touches
  // one row and takes m(2) out again.
  s.handleSelectionTap(m(4), /*shiftHeld=*/true);
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(a->controller->isMessageSelected(m(k))) << k;
  s.handleSelectionTap(m(2), /*shiftHeld=*/false);
  EXPECT_FALSE(a->controller->isMessageSelected(m(2)));
}

// The actions a bubble binds, as the painted row's values name them.
MessageRowActions boundIn(const MessageBubble& b) {
  using A = MessageRowAction;
  // An empty callback converts to false, so a flag is set exactly when its handler is bound. A new
  // MessageRowAction with a handler must be mapped here as well, or the comparison in agree fails
  // as soon as a row offers it.
  MessageRowActions bound;
  bound.setFlag(A::reply, bool(b.onReply));
  bound.setFlag(A::edit, bool(b.onEdit));
  bound.setFlag(A::remove, bool(b.onDelete));
  bound.setFlag(A::toggleSelection, bool(b.onLongPress));
  bound.setFlag(A::retry, bool(b.onRetry));
  bound.setFlag(A::reaction, bool(b.onReaction));
  bound.setFlag(A::forward, bool(b.onForward));
  bound.setFlag(A::toggleNotes, bool(b.onToggleNotes));
  bound.setFlag(A::openInSourceChat, bool(b.onOpenInSourceChat));
  bound.setFlag(A::prepareVoice, bool(b.onPrepareVoice));
  bound.setFlag(A::fileAction, bool(b.onFileAction));
  bound.setFlag(A::openMedia, bool(b.onOpenMedia));
  bound.setFlag(A::avatarTap, bool(b.onAvatarTap));
  bound.setFlag(A::replyTap, bool(b.onReplyTap));
  bound.setFlag(A::callBack, bool(b.onCallBack));
  bound.setFlag(A::select, bool(b.onSelect));
  bound.setFlag(A::cancelUpload, bool(b.onCancelUpload));
  return bound;
}

// A painted row's values offer what the menus' bubble of the same row binds, and its intents by
// the message's id do what those actions do, only while the row offers them.
TEST_F(ConversationRows, ARowsIntentsByIdFollowWhatItsValuesOffer) {
  storeMessages(3);
  // Posted from the user's own slot, which makes it the user's message. Being the newest, it is
  // listed last, at index 3.
  chats.addMessage(chat, a->slot, Json{{"text", "моё"}, {"encrypted", false}}, iso(5));
  a->openAndStart(chat);
  int picks = 0;
  ChatConversationScreenPorts p{clock};
  // The picker counts its calls and returns no chat, so a forward can be noticed without a message
  // being posted.
  p.pickTargetChatId = [&picks]() -> QCoro::Task<std::optional<int64_t>> {
    ++picks;
    co_return std::nullopt;
  };
  auto& s = make(p);
  s.setRowHelpers([](const Message&) {}, nullptr);
  ChatController& c = *a->controller;
  const auto listed = [&](int k) { return c.timeline().messages().at(k); };
  const Message theirs = listed(1);
  const Message mine = listed(3);
  ASSERT_TRUE(s.isMine(mine));
  ASSERT_FALSE(s.isMine(theirs));

  // Compares the values a painted row uses with the full bubble, for each listed message. It runs
  // once in the plain state and once while selecting, so a change to what one of the two offers
  // has to be made in the other too.
  const auto agree = [&](const char* mode) {
    for (const Message& m : c.timeline().messages()) {
      SCOPED_TRACE(std::string(mode) + " " + m.stableMessageId().toStdString());
      const MessageRowDecoration row = s.rowDecoration(m, 300);
      const MessageBubble bubble = s.buildMessageBubble(m, 300);
      EXPECT_EQ(row.actions, boundIn(bubble));
      EXPECT_DOUBLE_EQ(row.maxWidth, bubble.maxWidth);
      EXPECT_EQ(row.isHighlighted, bubble.isHighlighted);
      EXPECT_EQ(row.replyToMessage, bubble.replyToMessage);
      EXPECT_EQ(row.isSavedToNotes, bubble.isSavedToNotes);
    }
  };
  agree("plain");
  QSignalSpy profiles(&s, &ChatConversationScreenState::senderProfileRequested);
  // An id that is not listed and an action the row does not offer are both refused with false. The
  // user's own row has no avatar tap, so the second call must not emit a profile request; the
  // count of 1 below relies on that.
  EXPECT_FALSE(s.runRowAction(QStringLiteral("not-listed"), MessageRowAction::reply));
  EXPECT_FALSE(s.runRowAction(mine.stableMessageId(), MessageRowAction::avatarTap));
  ASSERT_TRUE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::avatarTap));
  ASSERT_EQ(profiles.count(), 1);
  EXPECT_EQ(profiles.at(0).at(0).value<Message>().id, theirs.id);
  ASSERT_TRUE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::reply));
  ASSERT_TRUE(c.replyingTo().has_value());
  EXPECT_EQ(c.replyingTo()->id, theirs.id);
  // Cleared so that the check made while selecting can tell a refused reply from this earlier one.
  c.setReplyingTo(std::nullopt);
  ASSERT_TRUE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::forward));
  // The picker is reached before runRowAction returns, so no wait is needed here.
  EXPECT_EQ(picks, 1);
  // A second choice of the same emoji takes the user's own reaction back.
  const auto ownReactions = [&] {
    // The timeline is read again on each call because theirs is a copy taken before the reactions
    // changed. The two comparisons together add 1 for the user's own 👍 and 0 for any other
    // reaction.
    int n = 0;
    for (const Reaction& r : listed(1).reactions) n += r.emoji == QStringLiteral("👍") && r.userId == a->userId;
    return n;
  };
  ASSERT_TRUE(s.chooseRowReaction(theirs.stableMessageId(), QStringLiteral("👍")));
  EXPECT_EQ(ownReactions(), 1);
  ASSERT_TRUE(s.chooseRowReaction(theirs.stableMessageId(), QStringLiteral("👍")));
  EXPECT_EQ(ownReactions(), 0);
  // The requests of both reactions have to end before the revision is recorded below; a late
  // answer could otherwise change the rows and pass for the effect of selecting.
  ASSERT_TRUE(networkWorkEnded({a->api.get()}, &service));

  // Selecting, a row offers its toggle and nothing else that a tap could reach.
  const int revision = s.rowsRevision() + c.selectionRevision().value();
  c.startSelection(mine);
  agree("selecting");
  EXPECT_FALSE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::reply));
  EXPECT_FALSE(c.replyingTo().has_value());
  EXPECT_FALSE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::avatarTap));
  EXPECT_FALSE(s.chooseRowReaction(theirs.stableMessageId(), QStringLiteral("👍")));
  EXPECT_FALSE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::forward));
  // Both counts stand where they were before the selection began: the refused avatar tap and
  // forward had no side effect.
  EXPECT_EQ(profiles.count(), 1);
  EXPECT_EQ(picks, 1);
  ASSERT_TRUE(s.runRowAction(theirs.stableMessageId(), MessageRowAction::toggleSelection));
  EXPECT_TRUE(c.isMessageSelected(theirs));
  EXPECT_TRUE(s.rowDecoration(theirs, 300).isHighlighted);
  // The two counters are summed because a change of selection may show in either. If neither rose,
  // a view that repaints by revision would keep the old highlight.
  EXPECT_GT(s.rowsRevision() + c.selectionRevision().value(), revision);
}

TEST_F(ConversationRows, ASingleForwardGoesToThePickedChatAndACancelledPickerShowsNothing) {
  chats.addMessage(chat, a->slot, Json{{"text", "переслать"}}, iso(1));
  a->openAndStart(chat);
  // Forwarded into the same direct chat: the picker's choice is what counts.
  const int64_t target = chat;
  // The chat starts with the message to be forwarded, so one is taken off to count just what the
  // test adds.
  const auto posted = [&] { return int(chats.chat(target)->messages.size()) - 1; };
  std::optional<int64_t> pick;
  ChatConversationScreenPorts p{clock};
  // The port reads pick when it is called, not when it is set up. That lets the test cancel the
  // first forward with an empty choice and send the second one to target through the same state.
  p.pickTargetChatId = [&pick]() -> QCoro::Task<std::optional<int64_t>> {
    auto copied = pick;
    co_return copied;
  };
  auto& s = make(p);
  const Message message = a->controller->timeline().messages().at(0);

  // A cancelled choice is no error: neither a toast nor a post may follow.
  runTask(s.handleForward(message));
  EXPECT_EQ(currentToast(), QString());
  EXPECT_EQ(posted(), 0);

  pick = target;
  runTask(s.handleForward(message));
  EXPECT_EQ(posted(), 1);
  EXPECT_EQ(currentToast(), QStringLiteral("Переслано"));

  Message call = message;
  call.type = MessageType::call;
  // The success toast is dismissed first, so the text read below has to come from the refused
  // forward. The count of posts staying at 1 shows that the call message was not sent.
  toasts->dismissCurrent();
  runTask(s.handleForward(call));
  EXPECT_EQ(currentToast(), QStringLiteral("Сообщения о звонках нельзя пересылать"));
  EXPECT_EQ(posted(), 1);
}

TEST_F(ConversationRows, TheSourceChatOpensWithItsTitleOrChatWhenTheTitleRequestFails) {
  a->openAndStart(chat);
  // The title is padded with spaces to show that it arrives trimmed, like the message id " 77 "
  // below.
  const int64_t source = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("  Команда "));
  std::vector<std::tuple<int64_t, QString, QString>> opened;
  ChatConversationScreenPorts p{clock};
  p.openChat = [&opened](int64_t id, QString title, QString scrollTo) { opened.emplace_back(id, title, scrollTo); };
  auto& s = make(p);
  Message forwarded;
  forwarded.id = 5;
  forwarded.forwardedFromChatId = source;
  forwarded.forwardedFromMessageId = QStringLiteral(" 77 ");

  runTask(s.openForwardSourceChat(forwarded));
  // The second run gets a server error for the title. The chat must open all the same, under the
  // fallback title and with the same message to scroll to.
  chats.script(QStringLiteral("GET"), QStringLiteral("/chat/%1").arg(source), {500});
  runTask(s.openForwardSourceChat(forwarded));
  // A source id of 0 names no chat, so this third run opens nothing; that is why two entries are
  // expected for three runs.
  forwarded.forwardedFromChatId = 0;
  runTask(s.openForwardSourceChat(forwarded));
  const std::vector<std::tuple<int64_t, QString, QString>> expected = {
      {source, QStringLiteral("Команда"), QStringLiteral("77")}, {source, QStringLiteral("Чат"), QStringLiteral("77")}};
  EXPECT_EQ(opened, expected);
}

TEST_F(ConversationRows, TheStripExpandsOnTheFirstAvatarTapAndHeaderBottomsIgnoreSubPixelMoves) {
  a->openAndStart(chat);
  auto& s = make();
  // The result tells whether the tap should act on the avatar. The first tap just opens the strip
  // and gives false, the next one gives true and leaves it open, and a tap beside the avatars
  // closes it.
  EXPECT_FALSE(s.handleStripTap(/*onAvatar=*/true));
  EXPECT_TRUE(s.stripExpanded());
  EXPECT_TRUE(s.handleStripTap(/*onAvatar=*/true));
  EXPECT_TRUE(s.stripExpanded());
  EXPECT_FALSE(s.handleStripTap(/*onAvatar=*/false));
  EXPECT_FALSE(s.stripExpanded());

  // A move of less than half a pixel is dropped: 80.3 is 0.3 away from 80, so the value stays and
  // nothing is emitted, while 80.5 is exactly 0.5 away and counts. Three calls therefore give two
  // changes.
  QSignalSpy rebuilds(&s, &ChatConversationScreenState::changed);
  s.handleAnchoredHeaderVisualBottomChanged(80);
  s.handleAnchoredHeaderVisualBottomChanged(80.3);
  EXPECT_EQ(s.anchoredHeaderBottom(), 80);
  s.handleAnchoredHeaderVisualBottomChanged(80.5);
  EXPECT_EQ(s.anchoredHeaderBottom(), 80.5);
  EXPECT_EQ(rebuilds.count(), 2);
  // The floating header keeps its own value, which reports from the anchored one must not set.
  EXPECT_FALSE(s.floatingHeaderBottom());
}

TEST_F(ConversationRows, ProfilesLookUpTheKeyByTheirOwnIdAndOfferCallsOnlyWithACallService) {
  a->openAndStart(chat);
  ContactPublicKey stored;
  stored.userId = 44;
  stored.publicKey = QStringLiteral("PUBLIC-44");
  // The key is stored under user id 44, and the participant below carries that number as
  // linked_user_id. The lookup has to use it rather than the slot id.
  runTask(a->contacts.saveContactPublicKey(stored));
  std::vector<std::pair<QString, Json>> calls;
  ChatConversationScreenPorts p{clock};
  p.contactKeys = &a->contacts;
  p.startCallNavigation = [&calls](QString mode, Json extra) { calls.emplace_back(mode, extra); };
  auto& s = make(p);

  const auto participant = runTask(s.profileSheetFor(
      ProfileSource::participant, Json{{"linked_user_id", 44}, {"slot_id", "LNK044"}, {"name", "Связанный"}}));
  ASSERT_TRUE(participant);
  ASSERT_TRUE(participant->qrKey);
  EXPECT_EQ(participant->qrKey->publicKey, QStringLiteral("PUBLIC-44"));
  EXPECT_EQ(participant->facts.qrName, QStringLiteral("Связанный"));

  // A sender known only from the message has no slot: no QR card even with the stored key.
  Message message;
  message.senderId = 44;
  message.senderName = QStringLiteral("Гость");
  const auto sender = runTask(s.senderProfileSheet(message));
  ASSERT_TRUE(sender);
  EXPECT_FALSE(sender->qrKey);
  // The sheet holds the finished request, and this call splits it into the mode and the extra data
  // that the port receives.
  s.startCallNavigation(sender->callRequest);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, QStringLiteral("stack"));
  // The dump is compared as text, so key order matters. A slot that is not known goes out as an
  // empty string, but a missing avatar as null.
  EXPECT_EQ(calls[0].second.dump(),
            (R"({"action":"start_call","chatId":)" + std::to_string(chat) + R"(,"chatTitle":")" +
             s.title().toStdString() + R"(","contactSlotId":"","contactUserId":44,"contactAvatarUrl":null})"));
}

TEST_F(ConversationRows, WithoutACallServiceNoProfileOffersACall) {
  a->openAndStart(chat);
  auto& s = make();
  // The sheet is built even though no call can be made. A null callRequest is how a caller sees
  // that there is nothing to offer.
  const auto sheet = runTask(s.profileSheetFor(ProfileSource::chat, Json{{"user_id", 3}}));
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->callRequest.is_null());
  EXPECT_FALSE(sheet->qrKey);
}

// Holds what one run of the startCallFromChat port was given. Of the member list just the number
// of entries is kept, and type stays empty when the call began without a known chat type.
struct CallRecord {
  int64_t chatId;
  QString title;
  size_t members;
  bool video;
  std::optional<QString> type;
};

TEST_F(ConversationRows, ACallStartsOnceWhileOneIsUnderWayAndWaitsAtMost1200msForTheChatType) {
  a->openAndStart(chat);
  // The port waits on this latch, which keeps the first call under way until the test releases it.
  // Without that the call could end before the second start is tried.
  auto held = std::make_shared<OneShotLatch<>>();
  std::vector<CallRecord> calls;
  int navigations = 0;
  ChatConversationScreenPorts p{clock};
  p.startCallFromChat = [&calls, held](int64_t id, QString title, Json members, bool video,
                                       std::optional<QString> type) -> QCoro::Task<void> {
    calls.push_back({id, title, members.size(), video, type});
    auto waiting = held->wait();
    co_await waiting;
  };
  p.openCallNavigation = [&navigations] { ++navigations; };
  auto& s = make(p);
  ASSERT_TRUE(s.callsAvailable());
  // A direct chat of two: search and both calls.
  EXPECT_EQ(s.headerActions(),
            (std::vector<HeaderAction>{HeaderAction::search, HeaderAction::audioCall, HeaderAction::videoCall}));
  ASSERT_FALSE(s.effectiveChatType());

  // The type is unknown: the chat's meta is fetched first, within the limit.
  auto first = s.startCall(true);
  // The port is reached only after the chat's meta has been asked for, so the test has to wait for
  // it.
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
  EXPECT_TRUE(s.isStartingCall());
  // This start finds one under way and must return by itself. Neither a second call nor a second
  // navigation may come of it.
  runTask(s.startCall(false));
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(navigations, 1);
  EXPECT_EQ(calls[0].chatId, chat);
  EXPECT_TRUE(calls[0].video);
  EXPECT_EQ(calls[0].members, a->controller->chatMembers().members().size());
  EXPECT_EQ(calls[0].type, s.effectiveChatType());
  // At least one request is asked for, not exactly one, because opening the chat may read it as
  // well.
  EXPECT_GE(chats.requestsTo(QStringLiteral("GET"), QStringLiteral("/chat/%1").arg(chat)), 1);
  // isStartingCall falls only when the port's task has ended, so the latch has to open before the
  // first start can be run to its end.
  held->release();
  runTask(std::move(first));
  EXPECT_FALSE(s.isStartingCall());

  // A call message's call-back goes the same way.
  Message call;
  call.id = 3;
  call.type = MessageType::call;
  const MessageBubble row = s.buildMessageBubble(call, 300);
  ASSERT_TRUE(row.onCallBack);
  // The handler returns no task to wait on, so the second record is polled for. Its false argument
  // must arrive as an audio call.
  row.onCallBack(false);
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
  EXPECT_FALSE(calls[1].video);
}

TEST_F(ConversationRows, ACallGoesOnWhenTheChatTypeDoesNotArriveWithin1200ms) {
  // Every read of the chat is late, the opening's own too: a type that came with the opening would
  // leave the start nothing to wait for.
  for (int i = 0; i < 8; ++i) chats.script(QStringLiteral("GET"), QStringLiteral("/chat/%1").arg(chat), {0, 1500});
  a->openAndStart(chat);
  std::vector<CallRecord> calls;
  ChatConversationScreenPorts p{clock};
  p.startCallFromChat = [&calls](int64_t id, QString title, Json members, bool video,
                                 std::optional<QString> type) -> QCoro::Task<void> {
    calls.push_back({id, title, members.size(), video, type});
    co_return;
  };
  auto& s = make(p);
  ASSERT_FALSE(s.effectiveChatType().has_value());
  auto starting = s.startCall(false);
  // The request proves that the start has got as far as asking for the type; the clock must not
  // move before that.
  ASSERT_TRUE(
      waitUntil([&] { return chats.requestsTo(QStringLiteral("GET"), QStringLiteral("/chat/%1").arg(chat)) >= 1; }));
  // The start's own 1200 ms limit, not one of the shorter timers the opening keeps arming.
  ASSERT_TRUE(waitUntil([&] {
    const auto delays = clock.armedTimerDelays();
    return std::find(delays.begin(), delays.end(), 1200ms) != delays.end();
  }));
  // One millisecond short of the limit the start still waits. At 1200 ms it gives up on the type
  // and calls without one, since a slow chat request must not hold the call back for good.
  clock.advance(1199ms);
  EXPECT_TRUE(calls.empty());
  clock.advance(1ms);
  runTask(std::move(starting));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].type.has_value());
  EXPECT_FALSE(s.isStartingCall());
}

TEST_F(ConversationRows, TheStripShowsTheOtherMembersOfAGroupAndADirectChatHasItsPeer) {
  a->openAndStart(chat);
  // The members are loaded in full before the state is made, because both the peer and the strip
  // are worked out from them.
  runTask(a->controller->chatMembers().reload(true));
  ASSERT_EQ(a->controller->chatMembers().members().size(), 2u) << a->controller->chatMembers().members().dump();
  {
    // The reference is confined to this block because the state is reset further down and must not
    // be used after that.
    auto& s = make();
    ASSERT_TRUE(s.headerPeer());
    EXPECT_EQ(ConversationHeaderRules::memberSlotId(*s.headerPeer())->toUpper(), b->slot.toUpper());
    EXPECT_TRUE(s.groupHeaderMembers().empty());
    EXPECT_EQ(s.groupParticipantsHeaderInset(), 0);
  }
  const QString third = auth.addAccount(QByteArray(32, 'c'));
  const int64_t group = chats.createChat(a->slot, {b->slot, third}, QStringLiteral("group"), QStringLiteral("Трое"));
  // The direct chat's state is dropped before the same account's controller opens the group.
  state.reset();
  a->openAndStart(group);
  runTask(a->controller->chatMembers().reload(true));
  ASSERT_EQ(a->controller->chatMembers().members().size(), 3u) << a->controller->chatMembers().members().dump();
  ChatConversationScreenParams params;
  params.chatId = group;
  params.type = QStringLiteral("group");
  ChatConversationScreenPorts p{clock};
  // These two values tell the state who the user is. With them the strip can leave the user out,
  // so three members give two entries.
  p.numericUserId = a->userId;
  p.slotId = a->slot;
  state = openSession(*a, params, std::move(p));
  const auto strip = state->groupHeaderMembers();
  ASSERT_EQ(strip.size(), 2u);
  // Both sides are put in upper case, as the slot ids may differ in case alone.
  for (const Json& m : strip) EXPECT_NE(toQString(m["slot_id"].get<std::string>()).toUpper(), a->slot.toUpper());
  EXPECT_FALSE(state->headerPeer());
  EXPECT_EQ(state->groupParticipantsHeaderInset(), 38);
  // A tap beside the avatars toggles the strip. It starts closed here, so this tap opens it and
  // the inset grows from 38 to 60.
  state->handleStripTap(false);
  EXPECT_EQ(state->groupParticipantsHeaderInset(), 60);
}

TEST_F(ConversationRows, WithoutACallServiceNoRowOffersACallBack) {
  a->openAndStart(chat);
  auto& s = make();
  EXPECT_FALSE(s.callsAvailable());
  EXPECT_EQ(s.headerActions(), std::vector<HeaderAction>{HeaderAction::search});
  Message call;
  call.type = MessageType::call;
  EXPECT_FALSE(s.buildMessageBubble(call, 300).onCallBack);
  // Without the port the start must finish without waiting for anything and leave isStartingCall
  // false; a flag left set would turn down later starts.
  runTask(s.startCall(true));
  EXPECT_FALSE(s.isStartingCall());
}

}  // namespace

namespace {

// Being a free function, this coroutine keeps its arguments in its own frame. A lambda that was
// itself a coroutine would reach its captures through the lambda object, which may be gone when it
// resumes. The result says whether the composer dealt with the message.
QCoro::Task<bool> answerRetry(std::shared_ptr<std::vector<int64_t>> calls, int64_t id, bool handled) {
  calls->push_back(id);
  co_return handled;
}

// A text retry has no result, so unlike the other two it cannot turn a message down.
QCoro::Task<void> noteRetry(std::shared_ptr<std::vector<int64_t>> calls, int64_t id) {
  calls->push_back(id);
  co_return;
}

TEST_F(ConversationRows, FailedRowsRetryThroughTheComposerFirst) {
  a->openAndStart(chat);
  ChatConversationScreenState& s = make();
  ChatController& c = *a->controller;
  auto attachments = std::make_shared<std::vector<int64_t>>();
  auto texts = std::make_shared<std::vector<int64_t>>();
  ChatConversationScreenState::ComposerRetries retries;
  // The plain lambda just passes its shared vector on to the coroutine, so the record outlives
  // both.
  retries.attachment = [attachments](Message m) { return answerRetry(attachments, m.id, true); };
  retries.text = [texts](Message m) { return noteRetry(texts, m.id); };
  auto voices = std::make_shared<std::vector<int64_t>>();
  retries.voice = [voices](Message m) { return answerRetry(voices, m.id, true); };
  s.setComposerRetries(std::move(retries));

  TempDir files;
  QFile local(files.file("doc.pdf"));
  ASSERT_TRUE(local.open(QIODevice::WriteOnly));
  // These four bytes match the size given to addTempFileMessage below. The file is closed so that
  // they are on disk before a retry could read it.
  local.write("%PDF");
  local.close();
  // Adds a local row to the timeline and returns its id. Marking it failed next makes it a
  // candidate for a retry without any request having been made.
  const int64_t fileRow = c.fileSender().addTempFileMessage(std::nullopt, "doc.pdf", 4, false, local.fileName(),
                                                            QStringLiteral("application/pdf"));
  c.fileSender().markTempFileFailed(fileRow, QStringLiteral("network"));
  Message text;
  // This message is not in the timeline: the text and voice retries get the message itself rather
  // than looking it up.
  text.id = -77;
  text.type = MessageType::text;
  text.content = QStringLiteral("упало");
  text.sendStatus = MessageSendStatus::failed;

  // The file row has to be the listed one, so it is found by the id that addTempFileMessage
  // returned.
  for (const Message& m : c.timeline().messages()) {
    if (m.id == fileRow) runTask(s.retryFailedMessage(m));
  }
  runTask(s.retryFailedMessage(text));
  // The voice message differs from the text in id and type alone, so it is the type that sends it
  // to another handler.
  Message voice = text;
  voice.id = -78;
  voice.type = MessageType::voice;
  runTask(s.retryFailedMessage(voice));
  // Each list holds exactly one id, which shows both that the right handler ran and that no
  // message reached two of them.
  EXPECT_EQ(*voices, std::vector<int64_t>{-78});
  EXPECT_EQ(*attachments, std::vector<int64_t>{fileRow});
  EXPECT_EQ(*texts, std::vector<int64_t>{-77});
  // Handled by the composer: the controller left the row alone.
  QCoreApplication::processEvents();
  // Events queued by the retries have been processed by now, so a status change made by the
  // controller would already show.
  bool stillFailed = false;
  for (const Message& m : c.timeline().messages())
    stillFailed |= m.id == fileRow && m.sendStatus == MessageSendStatus::failed;
  EXPECT_TRUE(stillFailed);
  // No post reached the server, so the controller did not send the messages a second time beside
  // the composer.
  EXPECT_EQ(chats.postsTo(chat), 0);
}

}  // namespace

}  // namespace chat_conversation_screen_state_rows_test
