// The open conversation's list, notification, highlights, imports and staged start, against the
// loopback service and the test clock.
#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_controller_fixture.h"
#include "logging/leveled_logger.h"
#include "logging/log_entry.h"

#include <algorithm>
#include <array>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Each case takes a complete set of services, nulls one and expects an AppException whose text
// holds that service's name, so the gap can be found from the message alone.
TEST_F(ChatControllerTest, AMissingRequiredCollaboratorFailsAtConstructionByName) {
  const struct {
    const char* name;
    void (*remove)(ChatControllerServices&);
  } cases[] = {
      {"localCache", [](ChatControllerServices& s) { s.localCache = nullptr; }},
      {"remoteLogger", [](ChatControllerServices& s) { s.remoteLogger = nullptr; }},
      {"uploads", [](ChatControllerServices& s) { s.uploads = nullptr; }},
      {"encryptionService", [](ChatControllerServices& s) { s.encryptionService = nullptr; }},
      {"contactKeys", [](ChatControllerServices& s) { s.contactKeys = nullptr; }},
  };
  // The controller takes the repository by reference, so one has to exist before the first
  // construction is tried.
  repository = std::make_unique<TestChatRepository>(nullptr, service.baseUrl());
  for (const auto& c : cases) {
    // A new set for each round; otherwise a service removed in one case would still be gone in the
    // next and the wrong name could be reported.
    ChatControllerServices services = requiredServices();
    c.remove(services);
    try {
      ChatController built(std::make_shared<ConversationServer>(api.get()), session, chat, *repository,
                           std::move(services));
      ADD_FAILURE() << "built without " << c.name;
    } catch (const AppException& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.name))) << e.what();
    }
  }
  // Everything given: the optional collaborators may stay out.
  ChatController built(std::make_shared<ConversationServer>(api.get()), session, chat, *repository, requiredServices());
  // Construction alone starts no load, so the status is still initial.
  EXPECT_EQ(built.status(), ChatStatus::initial);
}

TEST_F(ChatControllerTest, RowsTakeTheirPlaceByTimeThenIdInAnyOrderOfArrival) {
  const std::array<Message, 3> rows{messageAt(5, "2025-01-01T10:00:00.000Z"), messageAt(3, "2025-01-01T10:00:00.000Z"),
                                    messageAt(9, "2025-01-01T09:00:00.000Z")};
  // next_permutation stops once it wraps round to sorted order, so starting from 0, 1, 2 runs
  // through all 6 orders of arrival.
  std::array<int, 3> order{0, 1, 2};
  do {
    // Each round needs an empty list: rows left from the round before would be updated where they
    // stand, and the order of arrival would no longer matter.
    open();
    for (int i : order) controller->timeline().upsert(rows[static_cast<size_t>(i)]);
    // Row 9 is an hour earlier and leads; 3 and 5 share 10:00, so the smaller id goes first. The
    // streamed indices tell which order failed.
    EXPECT_EQ(ids(), (std::vector<int64_t>{9, 3, 5})) << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));

  // Time outranks id: 1 goes to the front with 08:00, while 2 goes to the end with 11:00 although
  // its id is smaller than 3, 5 and 9.
  controller->timeline().upsert(messageAt(1, "2025-01-01T08:00:00.000Z"));
  controller->timeline().upsert(messageAt(2, "2025-01-01T11:00:00.000Z"));
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 9, 3, 5, 2}));
}

TEST_F(ChatControllerTest, AnUpdateKeepsItsPlaceAndRepaintsOnlyItsRow) {
  open();
  for (int64_t id : {1, 2, 3}) controller->timeline().upsert(minuteMessage(id));
  settle();
  // The notifier is fetched before the edit and starts from 0, so a value of 1 further down means
  // exactly one repaint of this row.
  RevisionNotifier* row = controller->timeline().rowRevision(QStringLiteral("m-2"));
  // The three inserts have already moved the timeline revision, so later checks compare with this
  // value instead of 0.
  const int timeline = controller->timeline().timelineRevision().value();
  const int before = changes->count();

  Message edited = minuteMessage(2);
  edited.timestamp = edited.timestamp.addSecs(3600);  // newer than every row: still no move
  edited.content = QStringLiteral("changed");
  edited.sendStatus = MessageSendStatus::failed;
  controller->timeline().upsert(edited);
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(controller->timeline().messages().at(1).content, QStringLiteral("changed"));
  EXPECT_EQ(row->value(), 1);
  EXPECT_EQ(controller->timeline().timelineRevision().value(), timeline);
  EXPECT_TRUE(controller->timeline().isRecentlyFailed(2));

  // A copy that differs only in what no row shows leaves the row object itself in place.
  const Message* shown = &controller->timeline().messages().at(1);
  // The copy differs in a reaction and in its time. The address taken above is compared
  // afterwards, because equal content would not tell a kept object from a replaced one.
  Message same = edited;
  same.reactions.push_back(Reaction{QStringLiteral("m-2"), 4, QStringLiteral("👍"), {}});
  same.timestamp = same.timestamp.addSecs(5);
  controller->timeline().upsert(same);
  EXPECT_EQ(&controller->timeline().messages().at(1), shown);
  settle();
  // Both upserts came before this settle, so the single signal belongs to the edit; the row value
  // staying at 1 is what shows that the second copy caused no repaint.
  EXPECT_EQ(changes->count(), before + 1);
  EXPECT_EQ(row->value(), 1);
}

TEST_F(ChatControllerTest, TheServerCopyReplacesTheTemporaryRowWhereItStands) {
  open();
  controller->timeline().upsert(minuteMessage(1));
  Message temp = minuteMessage(3);
  // The temporary row has a negative id and its own uuid, so neither can match the server's copy.
  // The client_message_id in the metadata is the only link between the two.
  temp.id = -7;
  temp.uuid = QStringLiteral("temp--7");
  temp.sendStatus = MessageSendStatus::sending;
  temp.metadata = std::make_shared<const Json>(Json{{"client_message_id", "cmsg-1-5-9"}});
  controller->timeline().upsert(temp);
  controller->timeline().upsert(minuteMessage(4));

  Message echo = minuteMessage(90);  // the server's time sorts it last; the row stays put
  // The padding spaces are deliberate: the ids have to match after trimming, or the echo would
  // come in as a fourth row.
  echo.metadata = std::make_shared<const Json>(Json{{"client_message_id", " cmsg-1-5-9 "}});
  controller->timeline().upsert(echo);
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 90, 4}));
  EXPECT_EQ(controller->timeline().messages().at(1).sendStatus, MessageSendStatus::sent);
  // The lookup by id has to follow the swap: a missing 90 would let the next copy of the message
  // in as a second row.
  EXPECT_FALSE(controller->timeline().containsId(-7));
  EXPECT_TRUE(controller->timeline().containsId(90));

  // The realtime copy of the same message finds the row by its id now.
  controller->timeline().upsert(echo);
  EXPECT_EQ(controller->timeline().messages().size(), 3);
}

TEST_F(ChatControllerTest, AKnownIdIsNeverInsertedTwice) {
  open();
  Message first = minuteMessage(5);
  Message sameIdOtherUuid = minuteMessage(5);
  // Only the uuid differs, so a check by uuid alone would take this copy for a new row.
  sameIdOtherUuid.uuid = QStringLiteral("other");
  // The duplicate sits inside the page itself, so ids must be checked against rows the same call
  // has just added, not only against those present before it.
  controller->timeline().insertPage({first, sameIdOtherUuid, minuteMessage(6)}, false);
  EXPECT_EQ(ids(), (std::vector<int64_t>{5, 6}));
  controller->timeline().upsert(sameIdOtherUuid);
  EXPECT_EQ(ids(), (std::vector<int64_t>{5, 6}));
  // The direct insert keeps the same rule and reports a known id by returning false, with the list
  // left as it was.
  EXPECT_FALSE(controller->timeline().insertInOrder(sameIdOtherUuid));
  EXPECT_EQ(ids(), (std::vector<int64_t>{5, 6}));
}

TEST_F(ChatControllerTest, ListenersHearOnceForEachPieceOfWork) {
  open();
  int timelineBumps = 0;
  // A revision signals at once on each change, while changed() waits for the event loop. That is
  // why 20 upserts give 20 bumps here but a single changed().
  QObject::connect(&controller->timeline().timelineRevision(), &RevisionNotifier::valueChanged,
                   [&] { ++timelineBumps; });
  for (int64_t id = 1; id <= 20; ++id) controller->timeline().upsert(minuteMessage(id));
  EXPECT_EQ(changes->count(), 0);
  settle();
  EXPECT_EQ(changes->count(), 1);
  EXPECT_EQ(timelineBumps, 20);
  EXPECT_EQ(controller->timeline().messagesRevision().value(), 20);
  settle();
  EXPECT_EQ(changes->count(), 1);

  // A throwing listener is logged and the controller stays usable.
  QObject::connect(controller.get(), &ChatController::changed, [] { throw std::runtime_error("listener broke"); });
  controller->timeline().upsert(minuteMessage(21));
  settle();
  // This second upsert proves the recovery: if the throw left a notification marked as pending,
  // nothing new would be scheduled and the count would stop at 2 instead of 3.
  controller->timeline().upsert(minuteMessage(22));
  settle();
  EXPECT_EQ(changes->count(), 3);
}

TEST_F(ChatControllerTest, StatusChangesRepaintOnce90msAfterTheFirst) {
  open();
  controller->timeline().scheduleStatusNotify();
  // Only the middle call asks for the revisions to be touched; the plain call after it must not
  // cancel that wish.
  controller->timeline().scheduleStatusNotify(true);
  controller->timeline().scheduleStatusNotify();
  // Later calls join the timer already armed. Restarting it each time could put the repaint off
  // for as long as changes kept coming.
  EXPECT_EQ(clock().armedTimerDelays(), (std::vector<std::chrono::milliseconds>{90ms}));
  clock().advance(89ms);
  settle();
  EXPECT_EQ(changes->count(), 0);
  clock().advance(1ms);
  settle();
  EXPECT_EQ(changes->count(), 1);
  EXPECT_EQ(controller->timeline().timelineRevision().value(), 1);
  // Without a touch wish the next repaint leaves the revisions alone.
  controller->timeline().scheduleStatusNotify();
  ASSERT_TRUE(advanceWhenArmed(clock(), 90ms));
  settle();
  EXPECT_EQ(changes->count(), 2);
  // Still 1, because the first repaint used up the touch wish and it does not carry over to the
  // next.
  EXPECT_EQ(controller->timeline().timelineRevision().value(), 1);
}

TEST_F(ChatControllerTest, HighlightWindowsCloseOnTheTestClock) {
  // A window is opened once through an upsert and later through the marking method itself, so both
  // ways in are held to the same length.
  struct Case {
    const char* name;
    std::function<void(ChatController&)> open;  // through the list, on row 1
    std::function<void(ChatController&)> markAgain;
    std::function<bool(ChatController&)> inside;
    std::chrono::milliseconds window;
  };
  auto withRead = [] {
    Message m = minuteMessage(1);
    m.isRead = true;
    return m;
  };
  auto withFailure = [] {
    Message m = minuteMessage(1);
    m.sendStatus = MessageSendStatus::failed;
    return m;
  };
  const Case cases[] = {
      {"inserted", [](ChatController& c) { c.timeline().upsert(minuteMessage(1)); },
       [](ChatController& c) { c.timeline().markInserted(1); },
       [](ChatController& c) { return c.timeline().isRecentlyInserted(1); }, 700ms},
      {"read", [&](ChatController& c) { c.timeline().upsert(withRead()); },
       [](ChatController& c) { c.timeline().markRead(1); },
       [](ChatController& c) { return c.timeline().isRecentlyRead(1); }, 800ms},
      {"failed", [&](ChatController& c) { c.timeline().upsert(withFailure()); },
       [](ChatController& c) { c.timeline().markFailed(1); },
       [](ChatController& c) { return c.timeline().isRecentlyFailed(1); }, 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    // The read and failed highlights need a plain row to start from, so that the upsert is a
    // change of state; the inserted one needs the row to be absent.
    if (std::string(c.name) != "inserted") controller->timeline().upsert(minuteMessage(1));
    c.open(*controller);
    EXPECT_TRUE(c.inside(*controller));
    // The end of the window is exclusive: with 700 ms, the row is still highlighted at 699 and no
    // longer at 700.
    clock().advance(c.window - 1ms);
    EXPECT_TRUE(c.inside(*controller));
    clock().advance(1ms);
    EXPECT_FALSE(c.inside(*controller));

    // Marking the same id again restarts its window.
    c.markAgain(*controller);
    // With a 700 ms window the second mark comes at 600, and 699 ms later, 1299 after the first
    // mark, the row is still highlighted. Without a restart it would have closed at 700.
    clock().advance(c.window - 100ms);
    c.markAgain(*controller);
    clock().advance(c.window - 1ms);
    EXPECT_TRUE(c.inside(*controller));
    clock().advance(1ms);
    EXPECT_FALSE(c.inside(*controller));
  }
}

TEST_F(ChatControllerTest, ImportedMapsEndInOneCoalescedRepaint) {
  open();
  // An empty import must cost nothing: neither a signal nor an armed timer.
  controller->applyImportedMessageMaps(Json::array(), {});
  settle();
  EXPECT_EQ(changes->count(), 0);
  EXPECT_FALSE(controller->timeline().hasPendingStatusNotify());

  // The string between the two objects stands for a malformed entry; it is skipped and the entry
  // after it is still imported.
  const Json maps = Json::parse(R"([
    {"id": 11, "uuid": "imp-11", "text": "one", "created_at": "2025-01-01T10:00:00.000Z", "sender_id": 2},
    "not a map",
    {"id": 12, "uuid": "imp-12", "text": "two", "created_at": "2025-01-01T10:01:00.000Z", "sender_id": 2}
  ])");
  // The second argument lists ids as text, and the rows named there are marked as edited: 12 is,
  // 11 is not.
  controller->applyImportedMessageMaps(maps, {QStringLiteral("12")});
  EXPECT_EQ(ids(), (std::vector<int64_t>{11, 12}));
  EXPECT_FALSE(controller->timeline().messages().at(0).isEdited);
  EXPECT_TRUE(controller->timeline().messages().at(1).isEdited);
  // This lets the signals of the inserts themselves through first, so that the baselines below
  // measure the delayed repaint alone.
  settle();
  const int heard = changes->count();
  const int timeline = controller->timeline().timelineRevision().value();
  const int messages = controller->timeline().messagesRevision().value();
  ASSERT_TRUE(controller->timeline().hasPendingStatusNotify());
  ASSERT_TRUE(advanceWhenArmed(clock(), 90ms));
  settle();
  EXPECT_EQ(changes->count(), heard + 1);
  EXPECT_EQ(controller->timeline().timelineRevision().value(), timeline + 1);
  EXPECT_EQ(controller->timeline().messagesRevision().value(), messages + 1);
  // The timer does not arm itself again after firing, so another second brings no further signal.
  clock().advance(1s);
  settle();
  EXPECT_EQ(changes->count(), heard + 1);
}

TEST_F(ChatControllerTest, RowNotifiersOfVanishedRowsGoOnlyOnceTheyOutnumberTheRows) {
  open();
  controller->timeline().upsert(minuteMessage(1));
  controller->timeline().upsert(minuteMessage(2));
  RevisionNotifier* live = controller->timeline().rowRevision(QStringLiteral("m-1"));
  controller->timeline().rowRevision(QStringLiteral("m-2"));
  // Asking for a notifier creates one even when no row has that uuid, which brings the count to 4
  // for 2 rows.
  controller->timeline().rowRevision(QStringLiteral("gone-1"));
  controller->timeline().rowRevision(QStringLiteral("gone-2"));
  controller->selectAllMessages();  // a timeline touch: 4 notifiers for 2 rows is not too many
  EXPECT_EQ(controller->timeline().rowRevisionCount(), 4);
  controller->timeline().rowRevision(QStringLiteral("gone-3"));
  // The fifth notifier is one too many for two rows, so this touch drops the three without a row:
  // 5 become 2.
  controller->cancelSelection();
  EXPECT_EQ(controller->timeline().rowRevisionCount(), 2);
  // The pointer must be the same one, since a notifier made anew would leave listeners of the old
  // one connected to nothing.
  EXPECT_EQ(controller->timeline().rowRevision(QStringLiteral("m-1")), live);
}

TEST_F(ChatControllerTest, InitShowsTheFirstPageThenStartsTheStagesOnTheirDelays) {
  chats.addMessage(chat, other, Json{{"text", "привет"}}, QStringLiteral("2025-01-01T10:00:00.000Z"));
  chats.addMessage(chat, other, Json{{"text", "как дела"}}, QStringLiteral("2025-01-01T10:01:00.000Z"));
  ChatController& c = open(true);
  std::vector<ChatStatus> seen;
  // The status is recorded at the moment listeners hear, so the sequence shows what they would
  // have read, not just how often they were called.
  QObject::connect(&c, &ChatController::changed, [&] { seen.push_back(c.status()); });
  auto started = c.init();
  ASSERT_TRUE(waitUntil([&] { return c.status() == ChatStatus::loaded; }));
  EXPECT_EQ(c.timeline().messages().size(), 2);
  ASSERT_EQ(repository->pageCalls.size(), 1u);
  // The first load carries no cursor, which means it asks for the newest page.
  EXPECT_FALSE(repository->pageCalls[0].before);
  settle();
  // Loading was heard while the page was on its way, loaded once it was in.
  EXPECT_EQ(seen, (std::vector<ChatStatus>{ChatStatus::loading, ChatStatus::loaded}));

  const QString delivered = QStringLiteral("/chat/%1/delivered").arg(chat);
  // The load finishes in real time, so the test waits until the first stage has armed its timer;
  // advancing the clock earlier would shift every check that follows.
  ASSERT_TRUE(waitForArmedTimer(clock(), 120ms));
  clock().advance(119ms);
  settle();
  EXPECT_EQ(seen.size(), 2u);
  clock().advance(1ms);  // encryption status: listeners hear
  settle();
  EXPECT_EQ(seen.size(), 3u);
  // The delays add up from the end of the load: 120 + 140 = 260 ms.
  clock().advance(140ms);  // encryption policy at 260 ms
  settle();
  EXPECT_EQ(seen.size(), 4u);
  clock().advance(139ms);
  EXPECT_EQ(repository->prewarms, 0);
  clock().advance(1ms);  // encryption context at 400 ms, nobody told
  EXPECT_EQ(repository->prewarms, 1);
  clock().advance(119ms);
  settle();
  EXPECT_EQ(chats.requestsTo("POST", delivered), 0);
  clock().advance(1ms);  // the bulk receipt at 520 ms
  // The clock only triggers the receipt; the request itself travels over the loopback connection,
  // so its arrival has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("POST", delivered) == 1; }));
  EXPECT_EQ(chats.chat(chat)->messages[0].value("is_delivered", false), true);
  settle();
  EXPECT_EQ(seen.size(), 4u);

  // No realtime message in 2 s: one forced refresh of the newest page, exactly at 2 s.
  clock().advance(1479ms);
  // 520 + 1479 = 1999 ms, one short of the catch-up, so there is still only the first page call.
  EXPECT_EQ(repository->pageCalls.size(), 1u);
  clock().advance(1ms);
  ASSERT_EQ(repository->pageCalls.size(), 2u);
  EXPECT_TRUE(repository->pageCalls[1].forceRefresh);
  clock().advance(10s);
  // The catch-up happens once and is not repeated, and it sends no second receipt.
  EXPECT_EQ(repository->pageCalls.size(), 2u);
  EXPECT_EQ(chats.requestsTo("POST", delivered), 1);
}

TEST_F(ChatControllerTest, ARealtimeMessageBeforeTwoSecondsSuppressesTheCatchUp) {
  ChatController& c = open();
  auto started = c.init();
  ASSERT_TRUE(waitUntil([&] { return c.status() == ChatStatus::loaded; }));
  // One step takes the clock past all the earlier stages to 1 ms before the catch-up, the last
  // moment at which a message can still prevent it.
  ASSERT_TRUE(advanceWhenArmed(clock(), 1999ms));
  // The test feeds the message through this stream and would dereference null without it, hence
  // ASSERT.
  ASSERT_TRUE(repository->newMessages);
  repository->newMessages->add(minuteMessage(1));
  EXPECT_EQ(ids(), (std::vector<int64_t>{1}));
  clock().advance(5s);
  EXPECT_EQ(repository->pageCalls.size(), 1u);
}

TEST_F(ChatControllerTest, AFailingReceiptOrFirstLoadIsContained) {
  std::vector<QString> lines;
  // The observer is shared by the whole process and captures the local list by reference, so the
  // previous one is kept and put back at the end.
  auto previous = LeveledLogger::setObserver(
      [&](LeveledLogger::Level, const QString&, const QString& line) { lines.push_back(line); });
  const QString delivered = QStringLiteral("/chat/%1/delivered").arg(chat);
  // This refusal is meant for the second half: the first conversation fails to load and never gets
  // as far as sending a receipt.
  chats.script("POST", delivered, {403});
  ChatController& c = open();
  repository->throwNextLoad = true;
  auto started = c.init();
  ASSERT_TRUE(waitUntil([&] { return c.status() == ChatStatus::error; }));
  settle();
  EXPECT_EQ(changes->count(), 1);
  // No background start after a failed load.
  clock().advance(3s);
  // Three seconds is past both the 400 ms stage and the 2 s catch-up, so neither was scheduled.
  EXPECT_EQ(repository->prewarms, 0);
  EXPECT_EQ(repository->pageCalls.size(), 1u);
  const bool logged = std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
    return l.contains(QStringLiteral("Error initializing chat %1").arg(chat)) && l.contains("cache unreadable");
  });
  EXPECT_TRUE(logged);
  const auto events = remoteLogger->queuedEntries();
  const auto initEvent = std::find_if(events.begin(), events.end(), [](const LogEntry& e) {
    return e.message == QStringLiteral("CHAT_INIT: Ошибка загрузки чата");
  });
  // The iterator is dereferenced below, so a missing entry has to end the test here.
  ASSERT_NE(initEvent, events.end());
  EXPECT_EQ(initEvent->level, LogLevel::error);
  EXPECT_EQ(initEvent->error, QStringLiteral("cache unreadable"));
  EXPECT_EQ(initEvent->extra, (Json{{"chatId", chat}, {"phase", "init"}}));

  // A refused receipt is only a warning; the stages after it are untouched.
  ChatController& next = open();
  auto again = next.init();
  ASSERT_TRUE(waitUntil([&] { return next.status() == ChatStatus::loaded; }));
  // 520 ms is the moment of the bulk receipt, which the server now answers with 403.
  ASSERT_TRUE(advanceWhenArmed(clock(), 520ms));
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString& l) { return l.contains(QStringLiteral("📨 Failed to send bulk delivery")); });
  }));
  EXPECT_EQ(next.status(), ChatStatus::loaded);
  LeveledLogger::setObserver(previous);
}

TEST_F(ChatControllerTest, ClosingDuringTheFirstLoadStartsNothingAndTellsNobody) {
  ChatController& c = open();
  repository->stored = {minuteMessage(1)};
  OneShotLatch<void> hold;
  // The repository gets the address of a local latch, so the load must be released before this
  // test returns.
  repository->holdNextLoad = &hold;
  auto started = c.init();
  settle();
  // The baseline is taken with the load still held, so anything heard later could only come from
  // after the close.
  const int heard = changes->count();
  c.dispose();
  // Releasing the latch resumes init() on a controller that is already disposed, which is the case
  // under test.
  hold.release();
  settle();
  EXPECT_EQ(changes->count(), heard);
  clock().advance(3s);
  settle();
  EXPECT_EQ(changes->count(), heard);
  EXPECT_EQ(repository->prewarms, 0);
  EXPECT_EQ(repository->pageCalls.size(), 1u);
  EXPECT_EQ(chats.requestsTo("POST", QStringLiteral("/chat/%1/delivered").arg(chat)), 0);
  // The callback is taken off the repository too, or a page loaded in the background could still
  // call into the closed conversation.
  EXPECT_FALSE(repository->onBackgroundMessagesLoaded);
  // Disposing twice has to be harmless.
  c.dispose();
}

TEST_F(ChatControllerTest, DisposeSilencesEveryPendingTimerAndNotifier) {
  ChatController& c = open();
  repository->stored = {minuteMessage(1), minuteMessage(2)};
  auto started = c.init();
  ASSERT_TRUE(waitUntil([&] { return c.status() == ChatStatus::loaded; }));
  settle();
  // No settle follows, so a change signal, a status repaint and a typing notice are all still
  // waiting when dispose() comes.
  c.timeline().upsert(minuteMessage(3));
  c.timeline().scheduleStatusNotify(true);
  c.sendTyping(true);
  RevisionNotifier* row = c.timeline().rowRevision(QStringLiteral("m-1"));
  int revisionSignals = 0;
  for (RevisionNotifier* n :
       {&c.timeline().timelineRevision(), &c.timeline().messagesRevision(), &c.selectionRevision(), row})
    QObject::connect(n, &RevisionNotifier::valueChanged, [&] { ++revisionSignals; });
  const int heard = changes->count();

  c.dispose();
  // Calls made after dispose() must stay silent as well, not only the work that was pending before
  // it.
  c.timeline().upsert(minuteMessage(4));
  c.selectAllMessages();
  c.applyImportedMessageMaps(Json::array({Json{{"id", 9}, {"text", "x"}}}), {});
  // Ten seconds covers the 90 ms repaint, all the start stages and the 2 s catch-up in one step.
  clock().advance(10s);
  settle();
  EXPECT_EQ(changes->count(), heard);
  EXPECT_EQ(revisionSignals, 0);
  EXPECT_EQ(repository->prewarms, 0);
  EXPECT_TRUE(repository->typingSent.empty());
  EXPECT_FALSE(c.timeline().isRecentlyInserted(3));
  c.dispose();
}

TEST_F(ChatControllerTest, BackgroundPagesOfThisChatAloneReachTheList) {
  ChatController& c = open();
  // The callback is in place as soon as the conversation is opened, before init() is called.
  ASSERT_TRUE(repository->onBackgroundMessagesLoaded);
  repository->onBackgroundMessagesLoaded(chat + 1, {minuteMessage(1)});
  EXPECT_EQ(c.timeline().messages().size(), 0);
  // The page is handed over newest first; the list still sorts it by time.
  repository->onBackgroundMessagesLoaded(chat, {minuteMessage(2), minuteMessage(1)});
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2}));
}

TEST_F(ChatControllerTest, TheConversationsTextNeverReachesTheLog) {
  std::vector<QString> lines;
  auto previous = LeveledLogger::setObserver(
      [&](LeveledLogger::Level, const QString&, const QString& line) { lines.push_back(line); });
  ChatController& c = open();
  c.timeline().upsert(messageAt(1, "2025-01-01T10:00:00.000Z", QStringLiteral("пароль от сейфа 4711")));
  Message reply = messageAt(2, "2025-01-01T10:01:00.000Z", QStringLiteral("встреча в 18:00 у входа"));
  // The reply names row 1 but carries only a placeholder, which forces the list to fill in the
  // quoted text from its own row. That step handles the text while it writes to the log.
  reply.replyToId = 1;
  Message placeholder;
  placeholder.content = QStringLiteral("💬 Сообщение");
  reply.replyToMessage = std::make_shared<const Message>(placeholder);
  c.timeline().upsert(reply);
  Message edited = reply;
  edited.content = QStringLiteral("встреча отменена");
  c.timeline().upsert(edited);
  // Put back before the first ASSERT, which returns from the test on failure and would leave the
  // observer holding a reference to a dead list.
  LeveledLogger::setObserver(previous);

  ASSERT_EQ(c.timeline().messages().at(1).replyToMessage->content, QStringLiteral("пароль от сейфа 4711"));
  // Without any captured line the loop below would pass while checking nothing.
  ASSERT_FALSE(lines.empty());
  for (const QString& line : lines) {
    // The words cover all three texts: the first message, the reply and its edit.
    for (const char* secret : {"сейфа", "18:00", "отменена", "пароль"})
      EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << line.toStdString();
  }
  const bool hydrationLogged = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.contains(QStringLiteral("Hydrating reply content from local message"));
  });
  EXPECT_TRUE(hydrationLogged);
}

}  // namespace
