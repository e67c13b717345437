// The pending tasks queue on a box store in a temporary folder, posting through the REST client to
// the loopback service: what each answer does to an item, the offline waits, what a restart loads,
// the box of each account slot, and a process killed between two changes.
#include "features/tasks/controllers/pending_tasks_queue_impl.h"

#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/leveled_logger.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"
#include "support/clock_waits.h"
#include "support/temp_dir.h"
#include "task_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace std::chrono_literals;

namespace tamrix::testing {
namespace {

// The sender as the program builds it: a free coroutine over the REST client.
QCoro::Task<Json> postThrough(QPointer<ApiService> api, PendingTaskItem item) {
  // The item is a by-value parameter and lives in the coroutine's frame, so its endpoint and
  // payload stay valid for as long as the post is awaited.
  auto posting = api->post(item.endpoint, item.payload);
  Json answer = co_await posting;
  co_return answer;
}

// Shared between a test and its fake sender. An item is listed as soon as it is handed over,
// before any wait at the gate, so a test can tell that a send has begun and hold it there.
struct Sends {
  std::vector<PendingTaskItem> seen;
  std::shared_ptr<OneShotLatch<void>> gate;  // when set, each send waits for it
};

QCoro::Task<Json> recordAndAnswer(std::shared_ptr<Sends> sends, PendingTaskItem item) {
  sends->seen.push_back(item);
  // The local copy of the pointer keeps the latch alive while a send waits on it, even if the test
  // clears the shared gate in the meantime.
  if (auto gate = sends->gate) co_await gate->wait();
  co_return Json{{"task", {{"id", 1}}}};
}

// A box value is the item's JSON dumped to text and kept as one JSON string, not as a nested
// object.
Json stored(const PendingTaskItem& item) { return Json(dumpJson(item.toJson()).toStdString()); }

// Makes an item with no failures so far. Tests that write it to a box use the same id as the box
// key.
PendingTaskItem itemAt(const char* id, const QDateTime& createdAt, const char* title) {
  PendingTaskItem item;
  item.id = QString::fromLatin1(id);
  item.endpoint = QStringLiteral("/tasks");
  item.payload = Json{{"title", title}, {"mode", "local"}};
  item.createdAt = createdAt;
  return item;
}

// Keeps two clocks apart: queueClock drives the delays of the queue, and the clock of the base
// fixture drives the waits of the REST client. A test can therefore let one of them pass without
// setting off the other.
class PendingTasksQueueTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    store = platform::BoxStore::open(dir.file("boxes"));
    ASSERT_TRUE(store);
    slots.setActiveSlot(QStringLiteral("AAAAAA"));
    // The observer is shared by the whole process, so the one that was set before is kept and put
    // back in TearDown.
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level, const QString& name, const QString& line) {
          // The logger writes its name in brackets before the line.
          if (name == QLatin1String("PendingTasksQueue"))
            lines << QString(line).remove(QStringLiteral("[PendingTasksQueue] "));
        });
  }
  void TearDown() override {
    // The queue goes first, since it works on the store through a plain pointer and its log lines
    // reach an observer that captures this fixture.
    queue.reset();
    LeveledLogger::setObserver(previousObserver);
    TaskFixture::TearDown();
  }

  PendingTasksQueueImpl::Sender restSender() {
    // QPointer does not own the client and turns null when the client is destroyed, so a sender
    // held by the queue does not keep the client alive.
    return [api = QPointer<ApiService>(apiService.get())](PendingTaskItem item) {
      return postThrough(api, std::move(item));
    };
  }

  // Builds a queue on the shared store. The store has to be set before initialize, which loads the
  // saved items from it. Passing false leaves the queue uninitialised, so that a test can enqueue
  // first or choose its own functions.
  std::unique_ptr<PendingTasksQueueImpl> make(PendingTasksQueueImpl::Sender sender, bool initialize = true) {
    auto made = std::make_unique<PendingTasksQueueImpl>(slots, queueClock);
    made->setBoxStore(store.get());
    // The connection test reads the online field at each call, so a test goes offline simply by
    // changing that field.
    if (initialize) runTask(made->initialize([this] { return online; }, std::move(sender)));
    // Drops the lines written during start-up, so a test sees those that its own steps cause.
    lines.clear();
    return made;
  }

  QStringList boxKeys(const QString& box) const {
    // Sorted, so that comparisons do not depend on the order in which the store returns its keys.
    QStringList keys = store->openBox(box)->keys();
    keys.sort();
    return keys;
  }
  QStringList linesWith(const QString& part) const { return lines.filter(part); }
  std::string dump() const { return lines.join(QStringLiteral("\n")).toStdString(); }

  TempDir dir;
  std::unique_ptr<platform::BoxStore> store;
  ManualIdentity slots;
  ManualClock queueClock;
  bool online = true;
  std::unique_ptr<PendingTasksQueueImpl> queue;
  QStringList lines;
  LeveledLogger::Observer previousObserver;
};

TEST_F(PendingTasksQueueTest, AQueuedBodyIsPostedAfterTheDelayAndLeavesListAndBox) {
  queue = make(restSender());
  Json body = Json::object();
  body["title"] = "Купить хлеб";
  body["mode"] = "local";
  body["weight"] = 1.0;
  const QString id = queue->enqueue(body);
  EXPECT_TRUE(id.startsWith("pt_"));
  EXPECT_EQ(boxKeys("pending_tasks_queue_AAAAAA"), QStringList{id}) << "stored before enqueue returns";
  EXPECT_EQ(linesWith("📥").value(0), "📥 Enqueued task POST /tasks (total: 1)") << dump();
  EXPECT_EQ(routes.tasks->tasksPosted().size(), 0u) << "nothing goes out before the delay";

  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  // Both conditions are needed: the box and the log are read next, and the send must have ended by
  // then, not just have emptied the list.
  ASSERT_TRUE(waitUntil([&] { return queue->items().empty() && !queue->isSending(); }));
  ASSERT_EQ(routes.tasks->tasksPosted().size(), 1u);
  EXPECT_EQ(routes.tasks->tasksPosted()[0], body);
  EXPECT_TRUE(boxKeys("pending_tasks_queue_AAAAAA").isEmpty());
  EXPECT_EQ(linesWith("sent"), QStringList{"✅ Pending task " + id + " sent"});
  EXPECT_TRUE(queueClock.armedTimerDelays().empty()) << "nothing left, no follow-up";
}

TEST_F(PendingTasksQueueTest, EachAnswerOfTheServerLeavesOrKeepsTheItem) {
  struct Case {
    const char* name;
    int status;  // 0: the connection is dropped without an answer
    bool leaves;
    const char* line;
  };
  // A 400 or 404 is final and the item is dropped with a warning line. A time-out, a rate limit, a
  // server failure and a lost connection can pass, so the item stays and its retry count goes from
  // 0 to 1. A 200 counts as sent even with an empty map.
  const Case cases[] = {
      {"an empty map still completes the send", 200, true, "sent"},
      {"a refusal is dropped", 400, true, "refused: Exception: [400]"},
      {"a refusal of a missing chat is dropped", 404, true, "— dropped"},
      {"a time-out passes", 408, false, "🔁 Retry 1 for"},
      {"a rate limit passes", 429, false, "🔁 Retry 1 for"},
      {"a server failure passes", 503, false, "🔁 Retry 1 for"},
      {"a dropped connection passes", 0, false, "🔁 Retry 1 for"},
  };
  int status = 200;
  // Holds status by reference, so the loop changes the reply by assigning the variable.
  service.on("*", "/api/v1/tasks", [&](const RecordedRequest&) {
    if (status == 0) return FakeResponse::dropped();
    return FakeResponse::json(status == 200 ? Json::object() : Json{{"detail", "nope"}}, status);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    lines.clear();
    queue = make(restSender());
    const QString id = queue->enqueue(Json{{"title", c.name}});
    // The service lives through all the cases and its count keeps growing, so each case compares
    // with its own starting value.
    const int before = requestsTo("POST", "/api/v1/tasks");
    ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
    // The client repeats a rate-limited request by itself after each of three waits. The queue
    // sees one failure at the end of them all, which is why the item's retry count is still 1.
    if (c.status == 429) {
      // The REST client's own waits between its rate-limit attempts, on its clock.
      for (auto wait : {800ms, 1600ms, 3200ms}) ASSERT_TRUE(advanceWhenArmedFor(clock, wait));
    }
    // The rate-limited case makes several requests in one send, so the test asks for more than
    // before and not for exactly one more.
    ASSERT_TRUE(waitUntil([&] { return !queue->isSending() && requestsTo("POST", "/api/v1/tasks") > before; }));
    ASSERT_TRUE(waitUntil([&] { return !linesWith(QString::fromUtf8(c.line)).isEmpty(); }))
        << lines.join("\n").toStdString();
    EXPECT_EQ(queue->items().empty(), c.leaves);
    EXPECT_EQ(boxKeys("pending_tasks_queue_AAAAAA").contains(id), !c.leaves);
    if (!c.leaves) {
      EXPECT_EQ(queue->items()[0].retryCount, 1);
      EXPECT_FALSE(queue->items()[0].lastError.value_or("").isEmpty());
      // While online, the next pass comes 5 s later.
      ASSERT_TRUE(waitForTimerArmedFor(queueClock, PendingTasksQueueImpl::kFollowUpDelay));
      // The next case loads the same box, so an item left here would be sent again there and upset
      // its counts.
      queue->remove(id);
    }
    queue.reset();
  }
}

TEST_F(PendingTasksQueueTest, AFailingItemIsTriedEveryFiveSecondsAndWarnedOfFromTheFifthFailure) {
  service.on("*", "/api/v1/tasks", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"detail", "busy"}}, 503);
  });
  queue = make(restSender());
  const QString id = queue->enqueue(Json{{"title", "x"}, {"mode", "local"}});
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  // The first post comes from the scheduled flush and each of the six rounds sets off one more,
  // which makes seven posts in all.
  for (int attempt = 1; attempt <= 6; ++attempt) {
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/api/v1/tasks") == attempt && !queue->isSending(); }));
    ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kFollowUpDelay));
  }
  ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/api/v1/tasks") == 7 && !queue->isSending(); }));
  EXPECT_EQ(queue->items().at(0).retryCount, 7);
  // Seven failures are split at the fifth: failures 1 to 4 each write a retry line, and failures
  // 5, 6 and 7 each write a warning.
  EXPECT_EQ(linesWith("🔁").size(), 4);
  EXPECT_EQ(linesWith("maxed retries").size(), 3) << dump();
  EXPECT_TRUE(
      linesWith("maxed retries").value(0).startsWith("⚠️ Pending task " + id + " maxed retries: Exception: [503]"));
  EXPECT_TRUE(linesWith("maxed retries").value(0).endsWith(" — keeping in queue"));
  const std::optional<Json> kept = store->openBox("pending_tasks_queue_AAAAAA")->get(id);
  // The new count must be in the box and not just in memory, and it is found inside the dumped
  // text.
  ASSERT_TRUE(kept && kept->is_string());
  EXPECT_EQ(parseJson(kept->get<std::string>())->at("retryCount"), 7) << "the count survives a restart";
}

TEST_F(PendingTasksQueueTest, OfflineNothingIsSentNorArmedUntilTheConnectionReturns) {
  queue = make(restSender());
  // The flush that initialisation schedules finds nothing to send.
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  queue->onConnectivityRestored();
  EXPECT_TRUE(lines.isEmpty()) << "an empty queue says nothing";
  EXPECT_TRUE(queueClock.armedTimerDelays().empty());

  online = false;
  // Being offline does not stop an item from being accepted or its flush from being scheduled. The
  // connection is tested when the delay has passed, so the notice about waiting comes after that.
  queue->enqueue(Json{{"title", "в метро"}, {"mode", "local"}});
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return !linesWith("📴").isEmpty(); }));
  EXPECT_EQ(linesWith("📴"), QStringList{"📴 Offline — pending tasks wait"});
  // No follow-up is armed while offline. The item now depends on onConnectivityRestored and is not
  // tried every five seconds.
  EXPECT_TRUE(queueClock.armedTimerDelays().empty());
  EXPECT_EQ(requestsTo("POST", "/api/v1/tasks"), 0);

  online = true;
  // The call schedules a flush and sends nothing itself, so the usual delay still has to pass
  // before the post.
  queue->onConnectivityRestored();
  EXPECT_EQ(linesWith("📶"), QStringList{"📶 Online — flushing 1 pending tasks"});
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return queue->items().empty(); }));
  EXPECT_EQ(routes.tasks->tasksPosted().size(), 1u);
}

TEST_F(PendingTasksQueueTest, ARestartLoadsReadableItemsOldestFirstAndMergesWhatCameBefore) {
  const QDateTime noon = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
  // This box has no slot in its name. What it holds must end up in the box of the active slot, and
  // the box itself must be gone afterwards.
  platform::Box* shared = store->openBox("pending_tasks_queue");
  ASSERT_TRUE(shared->put("pt_2", stored(itemAt("pt_2", noon.addSecs(60), "second"))));
  platform::Box* box = store->openBox("pending_tasks_queue_AAAAAA");
  ASSERT_TRUE(box->put("pt_3", stored(itemAt("pt_3", noon.addSecs(120), "third"))));
  // Microseconds in the time and a null retry count are both readable; the count then becomes 0.
  ASSERT_TRUE(box->put("pt_1", Json(R"({"id":"pt_1","endpoint":"/tasks","payload":{"title":"first","mode":"local"},)"
                                    R"("createdAt":"2026-05-01T12:00:00.000123Z","retryCount":null})")));
  // A value that is not a text is passed over without a bad item line, while the readable text
  // with a list as its payload is logged as one. Neither stops the other items from loading, and
  // neither key is left in the box at the end.
  ASSERT_TRUE(box->put("a_number", Json(42)));
  ASSERT_TRUE(box->put("broken", Json(R"({"id":"pt_x","endpoint":"/tasks","payload":[]})")));
  // Closes the box that was written here, so the queue opens it anew as a restarted program would.
  store->closeBox("pending_tasks_queue_AAAAAA");

  queue = make(restSender(), false);
  // New items take their time from this clock. The early one is thus from 13:00 and sorts behind
  // those of 12:00, 12:01 and 12:02, although it was in memory first.
  queueClock.setNow(noon.addSecs(3600));
  const QString early = queue->enqueue(Json{{"title", "before the store"}, {"mode", "local"}});
  ASSERT_EQ(queue->items().size(), 1u) << "held in memory until initialised";
  runTask(queue->initialize([this] { return online; }, restSender()));

  std::vector<QString> titles;
  for (const auto& item : queue->items()) titles.push_back(toQString(item.payload.value("title", "")));
  EXPECT_EQ(titles, (std::vector<QString>{"first", "second", "third", "before the store"}));
  EXPECT_EQ(queue->items()[0].retryCount, 0);
  EXPECT_EQ(linesWith("bad item"),
            QStringList{"PendingTasksQueue: bad item broken: Exception: payload is not an object"});
  EXPECT_EQ(linesWith("init"), QStringList{"✅ PendingTasksQueue init (4 pending)"});
  EXPECT_FALSE(store->boxExists("pending_tasks_queue")) << "the shared box moved in once";
  QStringList expectedKeys{"pt_1", "pt_2", "pt_3", early};
  expectedKeys.sort();
  EXPECT_EQ(boxKeys("pending_tasks_queue_AAAAAA"), expectedKeys);

  // A second initialisation keeps the first functions: the offline test below is never asked.
  bool askedSecond = false;
  runTask(queue->initialize(
      [&] {
        askedSecond = true;
        return false;
      },
      {}));
  // One delay is enough for all four items, since a single flush works through the whole list.
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return queue->items().empty(); }));
  EXPECT_FALSE(askedSecond);
  ASSERT_EQ(routes.tasks->tasksPosted().size(), 4u);
  EXPECT_EQ(routes.tasks->tasksPosted()[0].value("title", ""), "first") << "oldest first";
}

TEST_F(PendingTasksQueueTest, EachSlotSendsOnlyItsOwnItemsAndAFlushStopsAtASwitch) {
  auto sends = std::make_shared<Sends>();
  sends->gate = std::make_shared<OneShotLatch<void>>();
  queue = make([sends](PendingTaskItem item) { return recordAndAnswer(sends, std::move(item)); });
  const QString first = queue->enqueue(Json{{"title", "A1"}});
  // One millisecond between the creation times makes A1 the older item, so it is the one sent
  // first and held at the gate.
  queueClock.advance(1ms);
  queue->enqueue(Json{{"title", "A2"}});
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return sends->seen.size() == 1; }));

  // The account changes while A1 is on its way.
  slots.setActiveSlot(QStringLiteral("bbbbbb"));
  // The slot is uppercased for the name of the box, so "bbbbbb" and "BBBBBB" share one.
  EXPECT_EQ(queue->boxName(), "pending_tasks_queue_BBBBBB");
  EXPECT_TRUE(queue->items().empty());
  queue->enqueue(Json{{"title", "B1"}});
  // The release lets the waiting send of A1 finish. Clearing the gate after it means that the send
  // of B1 does not wait.
  sends->gate->release();
  sends->gate.reset();
  ASSERT_TRUE(advanceWhenArmedFor(queueClock, PendingTasksQueueImpl::kScheduleDelay));
  ASSERT_TRUE(waitUntil([&] { return sends->seen.size() == 2 && queue->items().empty(); }));
  EXPECT_EQ(sends->seen[1].payload.value("title", ""), "B1") << "A2 is not sent for account B";

  // A1 reached the server, so it left A's box although A was no longer active; A2 waits there.
  EXPECT_EQ(boxKeys("pending_tasks_queue_AAAAAA").size(), 1);
  EXPECT_FALSE(boxKeys("pending_tasks_queue_AAAAAA").contains(first));
  // Going back to the first slot brings its items back from its own box, where the unsent A2 was
  // left.
  slots.setActiveSlot(QStringLiteral("AAAAAA"));
  ASSERT_EQ(queue->items().size(), 1u);
  EXPECT_EQ(queue->items()[0].payload.value("title", ""), "A2");
}

TEST_F(PendingTasksQueueTest, AProcessKilledBetweenTwoChangesKeepsEveryOtherItem) {
  const QDateTime noon = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
  platform::Box* box = store->openBox("pending_tasks_queue_AAAAAA");
  ASSERT_TRUE(box->put("pt_keep", stored(itemAt("pt_keep", noon, "keep"))));
  ASSERT_TRUE(box->put("pt_gone", stored(itemAt("pt_gone", noon.addSecs(1), "gone"))));
  // The store is closed before the fork, so that the child does not inherit open handles to the
  // files it is about to open for itself.
  store.reset();
  // Set before the fork, so the child's copy of the clock gives the new item a time after that of
  // "keep", which fixes the order checked at the end.
  queueClock.setNow(noon.addSecs(10));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: a program instance that queues one body, removes another and dies at once.
    auto childStore = platform::BoxStore::open(dir.file("boxes"));
    PendingTasksQueueImpl childQueue(slots, queueClock);
    childQueue.setBoxStore(childStore.get());
    // An offline test that says no and an empty sender: the child changes the box and cannot send
    // anything.
    runTask(childQueue.initialize([] { return false; }, {}));
    childQueue.enqueue(Json{{"title", "new"}});
    childQueue.remove("pt_gone");
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  // Waiting for the child to end makes sure that it has stopped writing before the parent opens
  // the same folder.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The kill signal runs no destructors, so what is found later was on disk before the child could
  // close anything. A normal exit would fail here.
  ASSERT_TRUE(WIFSIGNALED(status));

  store = platform::BoxStore::open(dir.file("boxes"));
  queue = make(restSender(), false);
  // Set before initialize, so the loaded items stay in the list and are not sent while they are
  // compared.
  online = false;
  runTask(queue->initialize([this] { return online; }, restSender()));
  std::vector<QString> titles;
  for (const auto& item : queue->items()) titles.push_back(toQString(item.payload.value("title", "")));
  EXPECT_EQ(titles, (std::vector<QString>{"keep", "new"}));
}

TEST(PendingTaskItemJson, KeysInOrderLocalTimeWithoutZoneAndAStrictReading) {
  PendingTaskItem item = itemAt("pt_1", QDateTime(QDate(2026, 5, 1), QTime(12, 0, 5, 7), Qt::UTC), "x");
  item.payload = Json{{"title", "x"}, {"weight", 1.0}};
  item.retryCount = 2;
  item.lastError = QStringLiteral("Exception: [503] busy");
  const Json json = item.toJson();
  // The expected text is worked out at run time because it depends on the time zone of the
  // machine. The 7 milliseconds must appear as .007.
  const QString local = item.createdAt.toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz");
  EXPECT_EQ(dumpJson(json), QByteArray(R"({"id":"pt_1","endpoint":"/tasks","payload":{"title":"x","weight":1.0},)"
                                       R"("createdAt":")") +
                                local.toUtf8() + R"(","retryCount":2,"lastError":"Exception: [503] busy"})");
  const PendingTaskItem back = PendingTaskItem::fromJson(json);
  // The text names no zone and is therefore read as local time, which leads back to the same
  // moment as the UTC value.
  EXPECT_EQ(back.createdAt, item.createdAt);
  EXPECT_EQ(back.lastError, item.lastError);

  // Each text breaks one rule: an id that is a number, a time that cannot be parsed, and a retry
  // count given as text. These are errors and are not converted, unlike the ids in the service's
  // answers.
  for (const char* bad :
       {R"({"id":1,"endpoint":"/tasks","payload":{},"createdAt":"2026-05-01T12:00:00"})",
        R"({"id":"a","endpoint":"/tasks","payload":{},"createdAt":"noon"})",
        R"({"id":"a","endpoint":"/tasks","payload":{},"createdAt":"2026-05-01T12:00:00","retryCount":"2"})"}) {
    EXPECT_THROW(PendingTaskItem::fromJson(*parseJson(std::string(bad))), AppException) << bad;
  }
}

}  // namespace
}  // namespace tamrix::testing
