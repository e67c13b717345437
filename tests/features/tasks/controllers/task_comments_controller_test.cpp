// The comments of one task against the loopback service: the rows as drawn (local time under a
// zone other than UTC), the task events that reload or close, and what a post keeps.
#include "features/tasks/controllers/task_comments_controller.h"

#include "features/tasks/data/task_owner_host.h"
#include "services/tasks/task_events_service.h"
#include "task_fixture.h"

#include <QTimeZone>

#include <cstdlib>

namespace tamrix::testing {
namespace {

// Comment times are drawn in local time: the rows are checked under a zone three hours east.
class MoscowTime {
public:
  MoscowTime() : _old(qgetenv("TZ")) {
    qputenv("TZ", "Europe/Moscow");
    // The new TZ takes effect in the C library's local time functions only once tzset has read it,
    // here and again in the destructor.
    tzset();
  }
  ~MoscowTime() {
    qputenv("TZ", _old);
    tzset();
  }

private:
  QByteArray _old;
};

TEST(TaskCommentRows, KeysAuthorsAndTimesAsDrawn) {
  // The guard has to live as long as rows are built, because rowFrom formats in the zone that is
  // current when it runs.
  MoscowTime zone;
  // Fixed so that rows without a readable time can be predicted: 09:00 UTC is 12:00 in Moscow.
  const QDateTime now(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC);
  struct Case {
    const char* comment;
    TaskCommentRow row;
  };
  // 22:30 UTC plus three hours passes midnight to 01:30 on 3 March; 22:30 at +01:00 is 21:30 UTC
  // and so 00:30. A missing author becomes "Пользователь", but an empty one stays empty and gets
  // "?" as its initial. A missing or unreadable time falls back to now.
  const Case cases[] = {
      {R"({"author_name":"анна","text":"Привет","created_at":"2025-03-02T22:30:00Z"})",
       {"анна", "Привет", "03.03.2025 01:30", "А"}},
      {R"({"user_name":"Борис","content":"второй","created_at":"2025-03-02T22:30:00+01:00"})",
       {"Борис", "второй", "03.03.2025 00:30", "Б"}},
      {R"({"comment":"без автора"})", {"Пользователь", "без автора", "03.03.2025 12:00", "П"}},
      {R"({"author_name":"","created_at":"вчера"})", {"", "", "03.03.2025 12:00", "?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(TaskCommentsController::rowFrom(Json::parse(c.comment), now), c.row);
  }
}

// Builds the controller over the base fixture's task service and counts its signals. The ports
// hold raw pointers, so comments is declared after events and destroyed before it; the base's
// clock and task service outlive both.
class TaskCommentsTest : public TaskFixture {
protected:
  void SetUp() override {
    // Has to come first: it creates the API service, the routes and the task service used below.
    TaskFixture::SetUp();
    apiService->setTaskOwnerRouting(TaskOwnerHost::routing());
    taskId = routes.tasks->addTask(Json{{"title", "Отчёт"}, {"mode", "local"}});
    TaskCommentsController::Ports ports;
    ports.tasks = tasks.get();
    ports.events = &events;
    ports.clock = &clock;
    comments = std::make_unique<TaskCommentsController>(ports, taskId, QStringLiteral("Отчёт"),
                                                        QStringLiteral("tasks.example.org"));
    // Both signals are connected before a test calls start, so the first load is counted too.
    QObject::connect(comments.get(), &TaskCommentsController::closeRequested, [this] { ++closes; });
    QObject::connect(comments.get(), &TaskCommentsController::loaded, [this] { ++loads; });
  }
  // Counts the GETs alone, since a posted comment goes to the same path.
  int gets() { return requestsTo("GET", QStringLiteral("/api/v1/tasks/%1/comments").arg(taskId)); }

  TaskEventsService events;
  int64_t taskId = 0;
  std::unique_ptr<TaskCommentsController> comments;
  int closes = 0;
  int loads = 0;
};

TEST_F(TaskCommentsTest, APostedCommentIsKeptWithItsOwnerHostAndTheListReloads) {
  comments->start();
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
  EXPECT_TRUE(comments->rows().empty());
  EXPECT_FALSE(comments->isLoading());
  // The first request recorded for this path is the load made by start, so the host is sent from
  // the very first request.
  EXPECT_EQ(
      service.requestsTo(QStringLiteral("/api/v1/tasks/%1/comments").arg(taskId))[0].query.queryItemValue("owner_host"),
      "tasks.example.org");

  EXPECT_FALSE(runTask(comments->send(QStringLiteral("   \n"))));
  EXPECT_EQ(routes.tasks->commentBodies().size(), 0u) << "blanks send nothing";

  // The text is trimmed before it is posted, and the body carries the same host as the query. The
  // rows are read right after runTask, so send has to finish only when the reload has filled them.
  EXPECT_TRUE(runTask(comments->send(QStringLiteral("  Готово  "))));
  ASSERT_EQ(routes.tasks->commentBodies().size(), 1u);
  EXPECT_EQ(routes.tasks->commentBodies()[0], (Json{{"text", "Готово"}, {"owner_host", "tasks.example.org"}}));
  ASSERT_EQ(comments->rows().size(), 1u);
  EXPECT_EQ(comments->rows()[0].text, "Готово");
  // The display name the fixture gave to the signed-in account.
  EXPECT_EQ(comments->rows()[0].author, "Я");
  EXPECT_FALSE(comments->isSending());
  // One GET from start and one after the accepted post; the blank text caused none.
  EXPECT_EQ(gets(), 2);
}

TEST_F(TaskCommentsTest, AnAnswerWithoutTheCommentKeepsTheTextAndDoesNotReload) {
  // Replaces the development route for every method: a GET lists nothing, and a POST succeeds
  // without returning a comment.
  service.on("*", QStringLiteral("/api/v1/tasks/%1/comments").arg(taskId), [](const RecordedRequest& request) {
    return request.method == "POST" ? FakeResponse::json(Json{{"ok", true}})
                                    : FakeResponse::json(Json{{"comments", Json::array()}});
  });
  comments->start();
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
  // A successful status is not enough. Without the comment in the answer send reports false, and
  // the GET count stays at the one from start.
  EXPECT_FALSE(runTask(comments->send(QStringLiteral("текст"))));
  EXPECT_EQ(gets(), 1);
  EXPECT_FALSE(comments->isSending());
}

TEST_F(TaskCommentsTest, EventsOfThisTaskReloadOrCloseAndOthersChangeNothing) {
  comments->start();
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
  // The first two events name another task, one under each spelling of the key. The third names
  // this task with its id as a string, which has to match as well as a number does.
  events.publish(QStringLiteral("task_comment_added"), Json{{"task_id", taskId + 1}});
  events.publish(QStringLiteral("task_deleted"), Json{{"taskId", taskId + 1}});
  events.publish(QStringLiteral("task_comment_added"), Json{{"taskId", QString::number(taskId).toStdString()}});
  ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
  // Two GETs are the one from start and the one for the matching event, so the other task's
  // comment asked for nothing.
  EXPECT_EQ(gets(), 2);
  EXPECT_EQ(closes, 0);
  events.publish(QStringLiteral("task_deleted"), Json{{"task_id", taskId}});
  // Checked without waiting: closeRequested is emitted while publish is still running.
  EXPECT_EQ(closes, 1);

  // After the dialog closed, events and late answers change nothing.
  comments->stop();
  events.publish(QStringLiteral("task_comment_added"), Json{{"task_id", taskId}});
  EXPECT_EQ(gets(), 2);
}

TEST_F(TaskCommentsTest, AFailedLoadKeepsTheListAndTellsTheError) {
  comments->start();
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
  // Leaves one row in the list, so that the failed load below has something it could wrongly
  // clear.
  runTask(comments->send(QStringLiteral("первый")));
  ASSERT_EQ(comments->rows().size(), 1u);
  service.on("*", QStringLiteral("/api/v1/tasks/%1/comments").arg(taskId), [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"detail", "нет"}}, 500);
  });
  // The 500 answer ends the loading state but leaves the rows alone; the user learns of it through
  // a toast.
  runTask(comments->load());
  EXPECT_EQ(comments->rows().size(), 1u);
  EXPECT_FALSE(comments->isLoading());
  ASSERT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  EXPECT_TRUE(toasts.all().last().startsWith("Ошибка загрузки комментариев: ")) << toasts.all().last().toStdString();
}

}  // namespace
}  // namespace tamrix::testing
