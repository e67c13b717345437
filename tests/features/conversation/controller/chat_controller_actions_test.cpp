// Selection, deletion, paging, search, typing and the message cache writes of the open
// conversation, against the loopback chat server, a temporary local store and the test clock.
#include "features/conversation/controller/chat_controller_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Keeps the order of the list, so a comparison checks the sequence as well as the members.
std::vector<int64_t> idsOf(const QList<Message>& messages) {
  std::vector<int64_t> out;
  for (const Message& m : messages) out.push_back(m.id);
  return out;
}

// Opens the conversation with messages 1 to 5 in the timeline. row() takes a position counted from
// zero, so row(1) is the message with id 2 and row(3) the one with id 4.
class ChatControllerSelection : public ChatControllerTest {
protected:
  void SetUp() override {
    // The base set-up comes first because open() and the controller depend on what it prepares.
    ChatControllerTest::SetUp();
    open();
    for (int64_t id = 1; id <= 5; ++id) controller->timeline().upsert(minuteMessage(id));
  }
  const Message& row(int i) { return controller->timeline().messages().at(i); }
};

TEST_F(ChatControllerSelection, TogglingTheLastMessageOffLeavesSelectionMode) {
  ChatController& c = *controller;
  c.toggleSelection(row(1));  // with selection mode off: selected, mode stays off
  EXPECT_TRUE(c.isMessageSelected(row(1)));
  EXPECT_FALSE(c.isSelectionMode());
  // Clears the selected row, so the next part starts from an empty selection.
  c.cancelSelection();

  c.startSelection(row(2));
  RevisionNotifier* rowThree = c.timeline().rowRevision(row(3).stableMessageId());
  // Taken after startSelection(), so whatever entering the mode did to the timeline revision is
  // not counted below.
  const int timeline = c.timeline().timelineRevision().value();
  c.toggleSelection(row(3));  // inside selection mode only that row repaints
  EXPECT_EQ(rowThree->value(), 1);
  EXPECT_EQ(c.timeline().timelineRevision().value(), timeline);
  // The anchor follows the row toggled last, not the one that started the selection.
  EXPECT_EQ(c.selectionAnchor()->id, row(3).id);
  c.toggleSelection(row(3));
  c.toggleSelection(row(2));
  EXPECT_FALSE(c.isSelectionMode());
  EXPECT_EQ(c.selectedCount(), 0);
  EXPECT_FALSE(c.selectionAnchor());
  // Of the three toggles since the reading, only the last changes the timeline revision: it
  // empties the selection and so ends the mode, which concerns every row.
  EXPECT_EQ(c.timeline().timelineRevision().value(), timeline + 1);
}

TEST_F(ChatControllerSelection, ARangeIsTheSameFromEitherEnd) {
  ChatController& c = *controller;
  // Both ends belong to the range: positions 1 to 3 are the ids 2, 3 and 4, and the result comes
  // in list order although the later end is given first.
  c.selectRange(row(3), row(1));
  EXPECT_EQ(idsOf(c.selectedMessages()), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_TRUE(c.isSelectionMode());
  c.cancelSelection();
  c.selectRange(row(1), row(3));
  EXPECT_EQ(idsOf(c.selectedMessages()), (std::vector<int64_t>{2, 3, 4}));

  const int revision = c.selectionRevision().value();
  // The three messages selected before stay selected, and the unchanged revision shows that
  // listeners are not told of anything.
  c.selectRange(row(0), minuteMessage(77));  // an end outside the list: nothing
  EXPECT_EQ(c.selectedCount(), 3);
  EXPECT_EQ(c.selectionRevision().value(), revision);
}

TEST_F(ChatControllerSelection, SelectAllThenCancelRaisesTheRevisionByTwo) {
  ChatController& c = *controller;
  const int revision = c.selectionRevision().value();
  c.selectAllMessages();
  EXPECT_EQ(c.selectedCount(), 5);
  c.cancelSelection();
  EXPECT_EQ(c.selectedCount(), 0);
  // One step for selecting all and one for cancelling, however many rows are involved.
  EXPECT_EQ(c.selectionRevision().value(), revision + 2);
}

TEST_F(ChatControllerSelection, ReplyAndEditTargetsExcludeEachOther) {
  ChatController& c = *controller;
  // Setting either target clears the other, so a reply and an edit are not both pending at once.
  c.setReplyingTo(row(1));
  c.setEditing(row(2));
  EXPECT_FALSE(c.replyingTo());
  EXPECT_EQ(c.editingMessage()->id, row(2).id);
  c.setReplyingTo(row(0));
  EXPECT_FALSE(c.editingMessage());
  settle();
  // The three calls above are reported as a single change once the event loop has settled.
  EXPECT_EQ(changes->count(), 1);
}

TEST_F(ChatControllerTest, PagesFillTheListAndStopAtTheFirstShortOne) {
  ChatController& c = open();
  // 99 messages make one full page of 50 and a short one of 49, which is what ends the paging.
  for (int64_t id = 1; id <= 99; ++id) repository->stored.push_back(minuteMessage(id));
  runTask(c.loadMoreMessages());  // an empty list asks without a reference time and appends
  ASSERT_EQ(repository->pageCalls.size(), 1u);
  EXPECT_FALSE(repository->pageCalls[0].before);
  EXPECT_EQ(c.timeline().messages().size(), 50);
  // The first page holds the newest fifty, ids 50 to 99, with the oldest at the front.
  EXPECT_EQ(c.timeline().messages().at(0).id, 50);
  EXPECT_TRUE(c.hasMoreMessages());

  // Fifty already present: nothing changes and paging goes on.
  QList<Message> again;
  for (int64_t id = 50; id <= 99; ++id) again.push_back(minuteMessage(id));
  repository->nextPage = again;
  const int timeline = c.timeline().timelineRevision().value();
  runTask(c.loadMoreMessages());
  // The reference time is that of the oldest message loaded so far, here id 50.
  EXPECT_EQ(repository->pageCalls[1].before, minuteMessage(50).timestamp.toString(Qt::ISODateWithMs));
  EXPECT_EQ(c.timeline().messages().size(), 50);
  EXPECT_EQ(c.timeline().timelineRevision().value(), timeline);
  // The page was full although it brought no new row, so the length of the page decides whether
  // there is more, not the number of rows added.
  EXPECT_TRUE(c.hasMoreMessages());

  // A failure result is logged and keeps paging on.
  repository->failNextLoad = QStringLiteral("[503] down");
  // A failure returned as a result does not throw out of the task, unlike the exception in the
  // next test.
  runTask(c.loadMoreMessages());
  EXPECT_TRUE(c.hasMoreMessages());
  EXPECT_FALSE(c.isLoadingMore());

  runTask(c.loadMoreMessages());  // the 49 older ones, put in front
  EXPECT_EQ(c.timeline().messages().size(), 99);
  EXPECT_EQ(c.timeline().messages().at(0).id, 1);
  // 49 is less than a full page, so the beginning of the chat has been reached.
  EXPECT_FALSE(c.hasMoreMessages());
  const size_t calls = repository->pageCalls.size();
  runTask(c.loadMoreMessages());
  // Once the end is known, another call returns without asking the repository.
  EXPECT_EQ(repository->pageCalls.size(), calls);
}

TEST_F(ChatControllerTest, APageThatThrowsResetsLoadingAndReachesTheCaller) {
  ChatController& c = open();
  repository->throwNextLoad = true;
  // The loading flag must be reset on this path as well, or later calls would find a load still in
  // progress. More messages remain expected, so the page can be asked for again.
  EXPECT_THROW(runTask(c.loadMoreMessages()), std::runtime_error);
  EXPECT_FALSE(c.isLoadingMore());
  EXPECT_TRUE(c.hasMoreMessages());
}

TEST_F(ChatControllerTest, APageFillsReplyPreviewsFromTheRowsItMeets) {
  ChatController& c = open();
  Message original = minuteMessage(1);
  original.content = QStringLiteral("исходное");
  Message reply = minuteMessage(2);
  reply.replyToId = 1;
  Message preview;
  // The reply arrives with a placeholder preview. Its replyToId names a message in the same page,
  // whose text has to replace the placeholder.
  preview.content = QStringLiteral("💬 Сообщение");
  reply.replyToMessage = std::make_shared<const Message>(preview);
  repository->nextPage = QList<Message>{original, reply};
  runTask(c.loadMoreMessages());
  ASSERT_EQ(c.timeline().messages().size(), 2);
  EXPECT_EQ(c.timeline().messages().at(1).replyToMessage->content, QStringLiteral("исходное"));
}

TEST_F(ChatControllerTest, DeletingATemporaryRowStaysLocalAndTakesItOutOfTheQueues) {
  ChatController& c = open(true);
  c.timeline().upsert(minuteMessage(1));
  Message failed = minuteMessage(2);
  // A negative id and a temp uuid mark a row that has not been given a server id. The
  // client_message_id in its metadata is the key by which the queues know it.
  failed.id = -4;
  failed.uuid = QStringLiteral("temp--4");
  failed.sendStatus = MessageSendStatus::failed;
  failed.metadata = std::make_shared<const Json>(Json{{"client_message_id", "cmsg-1-4-2"}});
  c.timeline().upsert(failed);
  cache.cache->cacheNewMessage(chat, ChatController::messageToCacheMap(failed));
  // Counted after opening, so the requests that opening makes do not disturb the comparison.
  const int requests = static_cast<int>(service.requests().size());

  EXPECT_EQ(runTask(c.deleteMessage(failed, QStringLiteral("for_everyone"))), std::nullopt);
  EXPECT_EQ(ids(), (std::vector<int64_t>{1}));
  EXPECT_FALSE(c.timeline().containsId(-4));
  EXPECT_EQ(static_cast<int>(service.requests().size()), requests);
  EXPECT_TRUE(repository->deletes.empty());
  // Both queues are addressed by the client id and not by -4, each exactly once.
  EXPECT_EQ(offlineRemovals, (std::vector<QString>{QStringLiteral("cmsg-1-4-2")}));
  EXPECT_EQ(uploadCancels, (std::vector<QString>{QStringLiteral("cmsg-1-4-2")}));
  const auto cached = cache.cache->getCachedMessages(chat);
  EXPECT_TRUE(!cached || cached->empty());
}

TEST_F(ChatControllerTest, ARefusedDeletionPutsTheRowBackWhereItWas) {
  const Json theirs =
      chats.addMessage(chat, other, Json{{"text", "чужое"}}, QStringLiteral("2025-01-01T00:02:00.000Z"));
  ChatController& c = open(true);
  // One neighbour a minute before the target and one a minute after, so the target sits at
  // position 1 and a row put back at either end would be noticed.
  c.timeline().upsert(messageAt(101, QStringLiteral("2025-01-01T00:01:00.000Z")));
  c.timeline().upsert(messageAt(103, QStringLiteral("2025-01-01T00:03:00.000Z")));
  Message target = MessageMapper::fromMap(theirs, service.baseUrl(), Json(), std::nullopt);
  c.timeline().upsert(target);
  ASSERT_EQ(c.timeline().messages().at(1).stableMessageId(), target.stableMessageId());

  auto pending = c.deleteMessage(target, QStringLiteral("for_everyone"));  // not the sender: 403
  // The task starts running when it is called, so the row is already gone here, before the
  // server's answer has been waited for.
  EXPECT_EQ(c.timeline().messages().size(), 2);
  const std::optional<QString> failure = runTask(std::move(pending));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->contains(QStringLiteral("403"))) << failure->toStdString();
  EXPECT_EQ(c.timeline().messages().size(), 3);
  EXPECT_EQ(c.timeline().messages().at(1).stableMessageId(), target.stableMessageId());
  EXPECT_TRUE(c.timeline().containsId(target.id));
  // Written back into the cache, too.
  const auto cached = cache.cache->getCachedMessages(chat);
  ASSERT_TRUE(cached);
  // Only the target is in the cache: its two neighbours were put into the timeline alone.
  EXPECT_EQ(cached->size(), 1u);
  // And incoming copies are welcome again at once.
  c.timeline().upsert(target);
  // The copy updates the row that was put back, so the count stays at 3 and no duplicate appears.
  EXPECT_EQ(c.timeline().messages().size(), 3);
}

TEST_F(ChatControllerTest, AnAcceptedDeletionIgnoresLateCopiesForFiveSeconds) {
  const Json mine = chats.addMessage(chat, me, Json{{"text", "моё"}}, QStringLiteral("2025-01-01T00:02:00.000Z"));
  ChatController& c = open(true);
  Message target = MessageMapper::fromMap(mine, service.baseUrl(), Json(), std::nullopt);
  c.timeline().upsert(target);
  EXPECT_EQ(runTask(c.deleteMessage(target, QStringLiteral("for_everyone"))), std::nullopt);
  EXPECT_TRUE(chats.chat(chat)->messages.empty());
  EXPECT_EQ(c.timeline().messages().size(), 0);

  c.timeline().upsert(target);  // a late realtime echo
  EXPECT_EQ(c.timeline().messages().size(), 0);
  // The period is measured on the test clock, so its timer must be armed before the clock is
  // advanced.
  ASSERT_TRUE(waitForArmedTimer(clock(), 5s));
  clock().advance(4999ms);
  c.timeline().upsert(target);
  EXPECT_EQ(c.timeline().messages().size(), 0);
  // 4999 ms and this last one make the full 5000, after which the same copy is accepted again.
  clock().advance(1ms);
  c.timeline().upsert(target);
  EXPECT_EQ(c.timeline().messages().size(), 1);
}

TEST_F(ChatControllerTest, SearchAsksTheServerAndFailsEmpty) {
  chats.addMessage(chat, other, Json{{"text", "Купить хлеб"}});
  chats.addMessage(chat, other, Json{{"text", "молоко"}});
  ChatController& c = open(true);
  const QList<Message> hits = runTask(c.searchMessages(QStringLiteral("хлеб")));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].content, QStringLiteral("Купить хлеб"));
  // Scripts a 404 for the search route; the caller then gets an empty list and no exception.
  chats.script("GET", QStringLiteral("/chat/%1/messages/search").arg(chat), {404});
  EXPECT_TRUE(runTask(c.searchMessages(QStringLiteral("хлеб"))).isEmpty());
}

TEST_F(ChatControllerTest, TypingGoesOutAfterAPauseAndStopsAtOnce) {
  ChatController& c = open();
  c.sendTyping(true);
  clock().advance(400ms);
  c.sendTyping(true);  // another keystroke restarts the pause
  // The second keystroke came at 400 ms, so the pause of 500 ms now ends at 900. This step reaches
  // 899, where nothing has been sent, and the next one sends.
  clock().advance(499ms);
  EXPECT_TRUE(repository->typingSent.empty());
  clock().advance(1ms);
  EXPECT_EQ(repository->typingSent, (std::vector<bool>{true}));
  // Typing has already been announced, so a further keystroke sends nothing, even a full second
  // later.
  c.sendTyping(true);
  clock().advance(1s);
  EXPECT_EQ(repository->typingSent, (std::vector<bool>{true}));
  // The clock is not advanced before the check: the stop goes out without waiting for a pause.
  c.sendTyping(false);
  EXPECT_EQ(repository->typingSent, (std::vector<bool>{true, false}));
}

}  // namespace
