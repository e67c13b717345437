// The process-wide store of task cards against the loopback service: one fetch for cards that
// load a task together, the 10 minutes a copy stays fresh on the test clock, failures not kept,
// and the owner host in the query.
#include "features/tasks/controllers/task_card_store.h"

#include "task_fixture.h"

using namespace std::chrono_literals;

namespace tamrix::testing {
namespace {

// Each test gets a store of its own, so no cached copy passes from one test to the next.
class TaskCardStoreTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    taskId = routes.tasks->addTask(Json{{"title", "Отчёт"}, {"status", "in_progress"}});
    owned = std::make_unique<TaskCardStore>(clock, TaskCardStore::serviceFetch(tasks.get()));
  }
  int fetches() { return requestsTo("GET", QStringLiteral("/api/v1/tasks/%1").arg(taskId)); }

  int64_t taskId = 0;
  std::unique_ptr<TaskCardStore> owned;
  TaskCardStore& store() { return *owned; }
};

TEST_F(TaskCardStoreTest, CardsLoadingOneTaskTogetherShareOneFetch) {
  // Both loads are started before either is awaited; awaiting the first here would turn the second
  // into a plain cache hit and prove nothing about sharing.
  auto first = store().load(taskId, std::nullopt);
  auto second = store().load(taskId, std::nullopt);
  EXPECT_TRUE(store().inFlight(taskId));
  const Json a = runTask(std::move(first));
  const Json b = runTask(std::move(second));
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(a["title"], "Отчёт");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(store().inFlight(taskId));
}

TEST_F(TaskCardStoreTest, ACopyIsFreshForTenMinutesFromWhenItsLoadBegan) {
  runTask(store().load(taskId, std::nullopt));
  clock.advance(9min);
  runTask(store().load(taskId, std::nullopt));
  EXPECT_EQ(fetches(), 1) << "shown again after 9 minutes: from the cache";
  // The copy is now 11 minutes old. Had the read at 9 minutes renewed it, its age would be 2
  // minutes and it would still be fresh.
  clock.advance(2min);
  EXPECT_FALSE(store().fresh(taskId).has_value());
  runTask(store().load(taskId, std::nullopt));
  EXPECT_EQ(fetches(), 2) << "after 11 minutes the server is asked again";
}

TEST_F(TaskCardStoreTest, AFailedFetchIsNotKeptAndTheNextLoadAsksAgain) {
  const QString path = QStringLiteral("/api/v1/tasks/%1").arg(taskId);
  // The counter lives in the handler itself: the first call fails with 500, later ones send the
  // real task wrapped in "task", which the store unwraps.
  service.on("GET", path, [&, calls = 0](const RecordedRequest& request) mutable {
    if (calls++ == 0) return FakeResponse::json(Json{{"detail", "boom"}}, 500);
    return routes.tasks->task(taskId) ? FakeResponse::json(Json{{"task", *routes.tasks->task(taskId)}})
                                      : FakeResponse::json(Json{{"detail", request.path.toStdString()}}, 404);
  });
  EXPECT_ANY_THROW(runTask(store().load(taskId, std::nullopt)));
  EXPECT_FALSE(store().inFlight(taskId));
  EXPECT_FALSE(store().fresh(taskId).has_value());
  // The clock has not moved since the failure, so success here shows that the next load does not
  // wait for anything to expire.
  EXPECT_EQ(runTask(store().load(taskId, std::nullopt))["status"], "in_progress");
}

TEST_F(TaskCardStoreTest, AnAnswerWithoutATaskIsKeptAsNothingAndTheHostGoesInTheQuery) {
  // The answer is a valid 200 without a "task" key, which load() turns into a null Json and not
  // into an error.
  service.onJson("GET", "/api/v1/tasks/77", Json{{"ok", true}});
  EXPECT_TRUE(runTask(store().load(77, QStringLiteral("Tasks.Example:8443"))).is_null());
  ASSERT_EQ(service.requestsTo("/api/v1/tasks/77").size(), 1u);
  EXPECT_EQ(service.requestsTo("/api/v1/tasks/77")[0].target, QByteArray("/api/v1/tasks/77?owner_host=tasks.example"));
  // This load names no host and still gets the copy fetched with one: the cache goes by task id
  // alone.
  runTask(store().load(77, std::nullopt));
  EXPECT_EQ(service.requestsTo("/api/v1/tasks/77").size(), 1u) << "nothing is cached too";
}

TEST_F(TaskCardStoreTest, AStoredChangeReachesEveryListener) {
  std::vector<int64_t> heard;
  QObject::connect(&store(), &TaskCardStore::taskStored, [&](int64_t id) { heard.push_back(id); });
  // Storing replaces the copy and signals once with the task's id, without a request to the
  // server.
  store().store(taskId, Json{{"title", "Новое"}});
  EXPECT_EQ(heard, std::vector<int64_t>{taskId});
  EXPECT_EQ((*store().fresh(taskId))["title"], "Новое");
  EXPECT_EQ(fetches(), 0);
}

}  // namespace
}  // namespace tamrix::testing
