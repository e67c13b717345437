// Task creation from the tasks calendar against the loopback service: the body it posts, what it
// reads back from the answer, and that a failure goes back to the sheet with nothing queued.
#include "features/tasks/controllers/calendar_task_creation.h"

#include "core/errors/app_exception.h"
#include "task_fixture.h"

namespace tamrix::testing {
namespace {

// Runs CalendarTaskCreation against the fixture's fake routes, so that each posted body and each
// scripted answer can be compared value by value. SetUp makes a group chat with the peer and then
// builds the object from two ports, the task service and the own slot. The first test leaves the
// routes as they are and looks at what arrives there. The second replaces the tasks route, first
// with odd answers and then with a dropped connection.
class CalendarTaskCreationTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    team = routes.chats->createChat(me, {peer}, QStringLiteral("group"), QStringLiteral("Команда"));
    CalendarTaskCreation::Ports ports;
    ports.tasks = tasks.get();
    ports.slotId = me;
    creation = std::make_unique<CalendarTaskCreation>(std::move(ports));
  }

  int64_t team = 0;
  std::unique_ptr<CalendarTaskCreation> creation;
};

TEST_F(CalendarTaskCreationTest, ALocalTaskNamesNoChatAndASharedOneItsChatAndAssignees) {
  const auto targets = runTask(creation->gatherTargets());
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].id, team);

  CreateTaskSubmission local;
  local.title = QStringLiteral("Позвонить");
  // Trimmed, this is empty, so the key must be left out of the body and not be posted with an
  // empty text.
  local.description = QStringLiteral("   ");
  const CreateTaskChatResult made = runTask(creation->submit(local));
  CreateTaskSubmission shared;
  shared.title = QStringLiteral("Вместе");
  shared.mode = CreateTaskMode::shared;
  shared.chatId = team;
  shared.assigneeIds = std::vector<int64_t>{userId(peer)};
  runTask(creation->submit(shared));

  const auto& posted = routes.tasks->tasksPosted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], (Json{{"title", "Позвонить"}, {"mode", "local"}})) << "no chat, no blank description";
  EXPECT_EQ(posted[1],
            (Json{{"title", "Вместе"}, {"mode", "shared"}, {"chat_id", team}, {"assignee_ids", {userId(peer)}}}));
  EXPECT_GT(made.taskId, 0);
  EXPECT_EQ(made.title, "Позвонить");
  EXPECT_EQ(made.label, "Задачи");
  EXPECT_EQ(made.chatType, "task");
}

TEST_F(CalendarTaskCreationTest, TheResultReadsTheAnswerLenientlyAndAFailureIsPassedOn) {
  struct Case {
    const char* name;
    Json answer;
    std::optional<int64_t> chosen;
    int64_t taskId;
    int64_t chatId;
  };
  // The last three columns are the chosen chat, the expected task id and the expected chat id. A
  // chat id in the answer wins (12 over 7), the chosen chat fills in for a missing one, and 0
  // means that neither exists. The text "41" reads as 41, and 12.9 is cut to 12.
  const Case cases[] = {
      {"an answer without a task", Json::object(), 7, 0, 7},
      {"a task without an id", Json{{"task", {{"chat_id", "12"}}}}, 7, 0, 12},
      {"ids as texts and doubles", Json{{"task", {{"id", "41"}, {"chat_id", 12.9}}}}, std::nullopt, 41, 12},
      {"no chat anywhere", Json{{"task", {{"id", 5}}}}, std::nullopt, 5, 0},
  };
  Json answer;
  int status = 200;
  // The handler holds answer by reference, so the assignment in the loop changes the next reply
  // without registering the route again.
  service.on("*", "/api/v1/tasks", [&](const RecordedRequest&) { return FakeResponse::json(answer, status); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    CreateTaskSubmission submission;
    submission.title = QStringLiteral("t");
    submission.mode = CreateTaskMode::shared;
    submission.chatId = c.chosen;
    submission.assigneeIds = std::vector<int64_t>{userId(peer)};
    const CreateTaskChatResult result = runTask(creation->submit(submission));
    EXPECT_EQ(result.taskId, c.taskId);
    EXPECT_EQ(result.chatId, c.chatId);
  }

  // A lost network reaches the sheet as it is: this screen queues nothing.
  service.on("*", "/api/v1/tasks", [](const RecordedRequest&) { return FakeResponse::dropped(); });
  CreateTaskSubmission submission;
  submission.title = QStringLiteral("в метро");
  EXPECT_THROW(runTask(creation->submit(submission)), AppException);
}

}  // namespace
}  // namespace tamrix::testing
