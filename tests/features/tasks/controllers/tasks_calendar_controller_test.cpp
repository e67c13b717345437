// The tasks calendar's loading against the loopback service: the window it asks for, the tasks it
// keeps, the failures it shows, and a reload that supersedes an answer still on its way.
#include "features/tasks/controllers/tasks_calendar_controller.h"

#include "task_fixture.h"

namespace tamrix::testing {
namespace {

// An answer that never comes: the request stays on its way.
FakeResponse held() {
  // The stream callback writes nothing to the socket, so the client gets no bytes to finish its
  // request with.
  FakeResponse response;
  response.stream = [](QTcpSocket*) {};
  return response;
}

class TasksCalendarControllerTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // The clock is set before the controller is built, so the request window and the selected day
    // both come from this instant and not from the real date.
    clock.setNow(QDateTime::fromString(QStringLiteral("2025-03-05T12:00:00Z"), Qt::ISODate));
    controller = std::make_unique<TasksCalendarController>(TasksCalendarController::Ports{tasks.get(), &clock});
  }
  // Walks the whole record so that the latest match wins, and gives null when there is none. The
  // path is compared without the query; the query is part of target.
  const RecordedRequest* lastListRequest() const {
    const RecordedRequest* last = nullptr;
    for (const RecordedRequest& r : service.requests()) {
      if (r.method == "GET" && r.path == "/api/v1/tasks") last = &r;
    }
    return last;
  }

  std::unique_ptr<TasksCalendarController> controller;
};

TEST_F(TasksCalendarControllerTest, ItAsksForTheFourMonthsAroundNowAndKeepsTheServersTasks) {
  routes.tasks->addTask(Json{{"title", "в окне"}, {"due_date", "2025-03-06T08:00:00.000Z"}});
  // The window ends sixty days after 5 March, on 4 May, so the server leaves this June task out.
  routes.tasks->addTask(Json{{"title", "слишком поздно"}, {"due_date", "2025-06-01T08:00:00.000Z"}});
  // The controller counts as loading before load is first called, so an empty calendar is not
  // taken for a finished answer.
  EXPECT_TRUE(controller->isLoading());
  runTask(controller->load());
  EXPECT_FALSE(controller->isLoading());
  EXPECT_FALSE(controller->error());
  ASSERT_EQ(controller->tasks().size(), 1u);
  EXPECT_EQ(controller->tasks()[0]["title"], "в окне");
  const RecordedRequest* request = lastListRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/api/v1/tasks?from=2025-01-04T12:00:00.000Z&to=2025-05-04T12:00:00.000Z&limit=200");
  // The expected day is converted as well, because no zone is set here: noon UTC is already 6
  // March in a zone thirteen hours ahead.
  EXPECT_EQ(controller->selectedDay(), QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC).toLocalTime().date());
}

TEST_F(TasksCalendarControllerTest, AFailureShowsItsTextAndARetryRecovers) {
  struct Case {
    const char* name;
    FakeResponse answer;
  };
  const Case cases[] = {
      {"refused", FakeResponse::json(Json{{"error", "нет доступа"}}, 400)},
      {"dropped", FakeResponse::dropped()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResponse answer = c.answer;
    service.on("*", "/api/v1/tasks", [answer](const RecordedRequest&) { return answer; });
    auto loading = controller->load();
    // A dropped connection is retried on the clock before it fails.
    while (controller->isLoading()) {
      // Retry delays run on the manual clock and pass only when it is advanced. Each round waits
      // until the load has ended or a timer is armed, because moving the clock before the timer
      // exists would not fire it.
      ASSERT_TRUE(waitUntil([&] { return !controller->isLoading() || clock.activeTimerCount() > 0; }));
      if (controller->isLoading()) clock.advance(std::chrono::seconds(30));
    }
    runTask(std::move(loading));
    ASSERT_TRUE(controller->error());
    EXPECT_FALSE(controller->error()->isEmpty());
  }
  service.on("*", "/api/v1/tasks", [](const RecordedRequest&) {
    // Only the map is kept from this list, hence one task. The success also clears the error left
    // by the cases above.
    return FakeResponse::json(Json{{"tasks", {Json{{"id", 3}, {"title", "снова"}}, "мусор"}}});
  });
  runTask(controller->load());
  EXPECT_FALSE(controller->error());
  ASSERT_EQ(controller->tasks().size(), 1u);
  service.on("*", "/api/v1/tasks", [](const RecordedRequest&) { return FakeResponse::json(Json::object()); });
  runTask(controller->load());
  EXPECT_TRUE(controller->tasks().empty()) << "an answer without a list is an empty calendar";
}

TEST_F(TasksCalendarControllerTest, AnAnswerAfterTheScreenWentOrAfterAReloadChangesNothing) {
  bool hold = true;
  service.on("*", "/api/v1/tasks", [&](const RecordedRequest&) {
    if (hold) return held();
    return FakeResponse::json(Json{{"tasks", {Json{{"id", 9}}}}});
  });
  auto first = controller->load();
  // The first request must have reached the server before hold is switched off, or it would be
  // answered like the second one.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/tasks") == 1; }));
  hold = false;
  runTask(controller->load());
  EXPECT_EQ(controller->tasks().size(), 1u);
  // The first request is still unanswered, yet loading has ended: only the latest load decides
  // that state.
  EXPECT_FALSE(controller->isLoading());

  int changes = 0;
  QObject::connect(controller.get(), &TasksCalendarController::changed, [&] { ++changes; });
  service.on("*", "/api/v1/tasks", [](const RecordedRequest&) { return FakeResponse::json(Json{{"tasks", {}}}); });
  auto late = controller->load();
  controller->stop();
  // Read after stop, so signals sent by starting the load or by stopping do not count; only the
  // late answer could add more.
  const int before = changes;
  // The third GET of this test, after the held one and the reload.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/tasks") == 3; }));
  runTask(std::move(late));
  EXPECT_EQ(changes, before);
  // The late answer brought no tasks. Had it been applied, the task from the reload would be gone.
  EXPECT_EQ(controller->tasks().size(), 1u);
}

}  // namespace
}  // namespace tamrix::testing
