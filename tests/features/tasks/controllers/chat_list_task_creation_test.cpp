// Task creation from the chat list: the chats and members offered, the task posted to the
// loopback service and landing in the tasks chat, the queue on a lost network, and the close.
#include "features/tasks/controllers/chat_list_task_creation.h"

#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "services/tasks/task_api.h"
#include "support/recording_pending_tasks_queue.h"
#include "task_fixture.h"

namespace tamrix::testing {
namespace {

// Covers ChatListTaskCreation in two ways: targetsFrom as a plain function over hand-made chat
// rows, and createTask with handleSheetClosed against the loopback service. Both take their rows
// from the helper here. The fixture's ports read its current rows, count refreshes, record
// navigations and keep queued bodies, so side effects can be checked as plain data. A local task
// needs the id of the tasks chat before its body can be built, so that lookup comes before the
// post. When the post loses its connection, the body goes to the queue and the caller still gets
// an exception.
ChatListItemVM row(int64_t id, const char* type, const char* title, Json members = nullptr) {
  ChatListItemVM item;
  item.chatId = id;
  item.type = QString::fromLatin1(type);
  item.title = QString::fromUtf8(title);
  Json chat{{"id", id}, {"type", type}};
  // Null leaves the key out altogether, which is how a direct row comes to fall back on its peer
  // fields.
  if (!members.is_null()) chat["members"] = std::move(members);
  item.summary = ChatSummary::fromMap(chat);
  return item;
}

// A posted body without its client id, which every post carries as "ctask-<uuid>".
Json withoutClientId(Json body) {
  EXPECT_TRUE(body.is_object() && body.contains("client_task_id")) << dumpJson(body).toStdString();
  // The EXPECT above reports a missing id but does not stop the function, so this guard keeps the
  // lookup below from running on a body without the key.
  if (!body.is_object() || !body.contains("client_task_id")) return body;
  EXPECT_TRUE(toQString(body["client_task_id"].get<std::string>()).startsWith("ctask-"));
  // The id is new for each task, so it has to go before a body can be compared with a fixed text.
  body.erase("client_task_id");
  return body;
}

TEST(ChatListTaskTargets, EachDirectOrGroupChatOnceWithItsOtherMembersSortedByTitle) {
  ChatListItemVM peerOnly = row(3, "direct", "Борис");
  peerOnly.peerUserId = 30;
  // With no members in the chat map, the option is built from the peer fields. This slot is
  // trimmed and uppercased to BB12CD, which becomes the key and, after "ID: ", the subtitle.
  peerOnly.peerSlotId = QStringLiteral(" bb12cd ");
  ChatListItemVM noPeer = row(4, "direct", "Никто");
  // The own user id passed below is 1. In the first row user 1 is therefore left out, "7" reads as
  // 7, 8.9 is cut to 8 and " Ира " is trimmed. The second entry for 7, the plain text and the
  // entry without an id add nothing.
  const std::vector<ChatListItemVM> rows = {
      row(1, "group", "команда",
          Json::array({Json{{"user_id", 1}, {"name", "Я"}}, Json{{"user_id", "7"}},
                       Json{{"id", 8.9}, {"name", " Ира "}}, Json{{"user_id", 7}, {"name", "again"}}, "not a map",
                       Json{{"name", "no id"}}})),
      row(1, "group", "copy of the same chat", Json::array({Json{{"user_id", 9}}})),
      peerOnly,
      noPeer,
      row(5, "channel", "Канал", Json::array({Json{{"user_id", 9}}})),
      row(6, "group", "Альфа", Json::array({Json{{"user_id", 1}}})),
      row(2, "group", "Анна и Я", Json::array({Json{{"user_id", 2}, {"email", "a@x.io"}, {"is_online", true}}})),
  };
  // Seven rows shrink to three targets. The second row with id 1, the direct chat without a peer,
  // the channel, and group 6, whose single member is the own user, all fall away.
  const auto targets = ChatListTaskCreation::targetsFrom(rows, 1);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].title, QStringLiteral("Анна и Я"));
  EXPECT_EQ(targets[1].title, QStringLiteral("Борис"));
  EXPECT_EQ(targets[2].title, QStringLiteral("команда")) << "sorted by title ignoring case";

  // The values are id, name, subtitle, key, avatar and online flag. Without a name the e-mail
  // serves as both name and subtitle, and without a slot the key is "U" and the id, here U2.
  EXPECT_EQ(targets[0].members, (std::vector<CreateTaskChatMemberOption>{{2, "a@x.io", "a@x.io", "U2", "", true}}));
  EXPECT_EQ(targets[1].members,
            (std::vector<CreateTaskChatMemberOption>{{30, "Борис", "ID: BB12CD", "BB12CD", "", false}}))
      << "a direct row without members offers its peer, named after the chat title";
  EXPECT_EQ(targets[2].members,
            (std::vector<CreateTaskChatMemberOption>{{7, "Пользователь #7", std::nullopt, "U7", "", false},
                                                     {8, "Ира", std::nullopt, "U8", "", false}}))
      << "the own user left out, a member listed twice once";
}

// Holds the state that the ports work on. The callbacks capture this, so a test can change rows
// after SetUp and read the counters at once. The object under test is declared last and is
// destroyed first, while the fields its callbacks use still exist.
class ChatListTaskCreationTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    team = routes.chats->createChat(me, {peer}, QStringLiteral("group"), QStringLiteral("Команда"));
    ChatListItemVM teamRow =
        row(team, "group", "Команда",
            Json::array({Json{{"user_id", userId(me)}}, Json{{"user_id", userId(peer)}, {"name", "Анна"}}}));
    rows = {teamRow};
    ChatListTaskCreation::Ports ports;
    ports.tasks = tasks.get();
    // A function and not a fixed list: each call returns the rows as they are then, so a chat
    // removed in the middle of a test is missing from the next lookup.
    ports.rows = [this] { return rows; };
    ports.ownUserId = [this] { return std::optional<int64_t>(userId(me)); };
    ports.queue = &queue;
    ports.refresh = [this] { ++refreshes; };
    ports.navigateToChat = [this](int64_t chatId, QString title, QString type, Json extra) {
      opened.push_back(Json{{"chat", chatId}, {"title", toStd(title)}, {"type", toStd(type)}, {"extra", extra}});
    };
    creation = std::make_unique<ChatListTaskCreation>(std::move(ports));
  }

  // Turns the outcome of one submission into a text: the message of an AppException, or "no
  // failure" when createTask returns. An exception of another type is not caught here and goes on
  // to the test.
  QString failureOf(CreateTaskSubmission submission) {
    try {
      runTask(creation->createTask(std::move(submission)));
    } catch (const AppException& error) {
      return error.message();
    }
    return QStringLiteral("no failure");
  }

  int64_t team = 0;
  std::vector<ChatListItemVM> rows;
  RecordingPendingTasksQueue queue;
  int refreshes = 0;
  std::vector<Json> opened;
  std::unique_ptr<ChatListTaskCreation> creation;
};

TEST_F(ChatListTaskCreationTest, ASharedTaskPostsTheChosenChatAndLandsInTheTasksChat) {
  CreateTaskSubmission submission;
  submission.title = QStringLiteral("Отчёт");
  submission.mode = CreateTaskMode::shared;
  submission.description = QStringLiteral("  к пятнице  ");
  // 09:07 at three hours ahead of UTC is 06:07 UTC, the time that both due_date and remind_at
  // carry in the expected body.
  submission.remindAt = QDateTime(QDate(2025, 3, 5), QTime(9, 7), Qt::OffsetFromUTC, 3 * 3600);
  submission.chatId = team;
  submission.assigneeIds = std::vector<int64_t>{userId(peer)};
  const CreateTaskChatResult result = runTask(creation->createTask(submission));

  const int64_t tasksChat = routes.tasks->tasksChatOf(me);
  // The server picks the task id, so it is taken from the result itself and the other fields are
  // compared with known values. The result names the tasks chat although the body was posted for
  // the team chat.
  EXPECT_EQ(result, (CreateTaskChatResult{result.taskId, tasksChat, "Отчёт", "Задачи", "task"}));
  ASSERT_EQ(routes.tasks->tasksPosted().size(), 1u);
  // Comparing the dumped text, and not the parsed object, fixes the order of the keys as well.
  EXPECT_EQ(
      dumpJson(withoutClientId(routes.tasks->tasksPosted()[0])),
      QByteArray(
          R"({"title":"Отчёт","chat_id":)" + QByteArray::number(qint64(team)) + R"(,"mode":"shared","assignee_ids":[)" +
          QByteArray::number(qint64(userId(peer))) +
          R"(],"description":"к пятнице","due_date":"2025-03-05T06:07:00.000Z","remind_at":"2025-03-05T06:07:00.000Z","notify_via":"push"})"));
  // The card is in the author's tasks chat and in the assignee's.
  for (const QString& slot : {me, peer}) {
    const auto* chat = routes.chats->chat(routes.tasks->tasksChatOf(slot));
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->type, QStringLiteral("task"));
    ASSERT_EQ(chat->messages.size(), 1u) << slot.toStdString();
    EXPECT_EQ(chat->messages[0]["linked_task_id"], result.taskId);
  }

  // Closing with a result brings one toast, one refresh and one navigation; the task id travels in
  // the extra map, so the opened chat can tell which task is meant.
  creation->handleSheetClosed(result);
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Задача \"Отчёт\" создана")});
  EXPECT_EQ(refreshes, 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(
      opened[0],
      (Json{{"chat", tasksChat}, {"title", "Задачи"}, {"type", "task"}, {"extra", {{"task_id", result.taskId}}}}));
}

TEST_F(ChatListTaskCreationTest, ALocalTaskGoesToTheTasksChatWithoutAssigneesOrReminder) {
  CreateTaskSubmission submission;
  submission.title = QStringLiteral("Купить");
  submission.description = QStringLiteral("   ");
  // The mode is still the default, local, so the chat and the assignees set here are ignored:
  // chat_id becomes the id of the tasks chat and the body has no assignee_ids.
  submission.chatId = team;
  submission.assigneeIds = std::vector<int64_t>{userId(peer)};
  runTask(creation->createTask(submission));
  ASSERT_EQ(routes.tasks->tasksPosted().size(), 1u);
  EXPECT_EQ(dumpJson(withoutClientId(routes.tasks->tasksPosted()[0])),
            QByteArray(R"({"title":"Купить","chat_id":)" + QByteArray::number(qint64(routes.tasks->tasksChatOf(me))) +
                       R"(,"mode":"local"})"));
}

TEST_F(ChatListTaskCreationTest, ASharedTaskIsCheckedBeforeAnythingIsSent) {
  CreateTaskSubmission shared;
  shared.title = QStringLiteral("X");
  shared.mode = CreateTaskMode::shared;
  // The submission is filled in step by step, so each call gets past the check before it and meets
  // the next one: no chat, then an empty assignee list, then a chat that is not among the rows.
  EXPECT_EQ(failureOf(shared), QStringLiteral("Выберите чат для публикации задачи"));
  shared.chatId = team;
  shared.assigneeIds = std::vector<int64_t>{};
  EXPECT_EQ(failureOf(shared), QStringLiteral("Выберите хотя бы одного исполнителя"));
  shared.assigneeIds = std::vector<int64_t>{userId(peer)};
  rows.clear();  // the chat left the list while the sheet was open
  EXPECT_EQ(failureOf(shared), QStringLiteral("Не удалось определить выбранный чат"));
  // The checks come before the lookup of the tasks chat too, so a rejected submission causes no
  // request at all.
  EXPECT_EQ(requestsTo("GET", "/api/v1/chat/tasks"), 0);
  EXPECT_TRUE(routes.tasks->tasksPosted().empty());
}

TEST_F(ChatListTaskCreationTest, AnswersAreReadLenientlyAndStrictlyWhereTheyMustBe) {
  struct Case {
    const char* name;
    Json tasksChat;
    Json created;
    QString outcome;  // the task id, or the failure
  };
  // The id of the tasks chat may stand in a chat map, even as a text, or as chat_id at the top
  // level. The task is read more strictly: "17" as the id inside a task map gives 17, but a task
  // that is itself the text "17" is a failure.
  const std::vector<Case> cases = {
      {"id as text", Json{{"chat", {{"id", "5"}}}}, Json{{"task", {{"id", "17"}}}}, "17"},
      {"no tasks chat", Json{{"chat", {{"title", "Задачи"}}}}, Json{{"task", {{"id", 1}}}},
       "Не удалось получить чат \"Задачи\""},
      {"no task id", Json{{"chat_id", 5}}, Json{{"task", Json::object()}}, "Не удалось создать задачу"},
      {"task not a map", Json{{"chat_id", 5}}, Json{{"task", "17"}}, "Не удалось создать задачу"},
  };
  for (const auto& c : cases) {
    // One createTask call reads this route first and the tasks route after it, so both are set for
    // each case.
    service.onJson("GET", "/api/v1/chat/tasks", c.tasksChat);
    service.onJson("*", "/api/v1/tasks", c.created, 201);
    CreateTaskSubmission local;
    local.title = QStringLiteral("T");
    QString outcome;
    try {
      outcome = QString::number(runTask(creation->createTask(local)).taskId);
    } catch (const AppException& error) {
      outcome = error.message();
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  // An answer that cannot be used is not a lost network: the server has replied, and no body may
  // be left to be sent again.
  EXPECT_TRUE(queue.bodies.empty());
}

TEST_F(ChatListTaskCreationTest, ALostNetworkQueuesTheBodyAndStillFailsWithTheQueuedText) {
  struct Case {
    std::exception_ptr error;
    bool network;
  };
  // The offline exception counts by its type, the next three errors by their message text. An HTTP
  // 500 means that the server was reached, so it is not a network error.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(ApiServiceOfflineException()), true},
      {std::make_exception_ptr(AppException(QStringLiteral("SocketException: Connection refused"))), true},
      {std::make_exception_ptr(AppException(QStringLiteral("Failed host lookup: api"))), true},
      {std::make_exception_ptr(AppException(QStringLiteral("HandshakeException"))), true},
      {std::make_exception_ptr(AppException(QStringLiteral("HTTP 500: boom"))), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatListTaskCreation::isNetworkError(c.error), c.network);

  // The task chat answers; the task's own POST finds the connection gone.
  const int64_t tasksChat = routes.tasks->tasksChatOf(me);
  service.on("*", "/api/v1/tasks", [](const RecordedRequest&) { return FakeResponse::dropped(); });
  CreateTaskSubmission local;
  local.title = QStringLiteral("Позвонить");
  // Queuing does not turn the call into a success. There is no task id to return yet, so the
  // caller gets an exception whose message is the queued text.
  EXPECT_EQ(failureOf(local), QString::fromUtf8(ChatListTaskCreation::kQueuedText));
  ASSERT_EQ(queue.bodies.size(), 1u);
  EXPECT_EQ(withoutClientId(queue.bodies[0]),
            (Json{{"title", "Позвонить"}, {"chat_id", tasksChat}, {"mode", "local"}}));

  // A server error is passed on and queues nothing.
  service.onJson("*", "/api/v1/tasks", Json{{"detail", "Нет доступа"}}, 403);
  EXPECT_NE(failureOf(local), QString::fromUtf8(ChatListTaskCreation::kQueuedText));
  // This is still the one body from the dropped post; the 403 has added none.
  EXPECT_EQ(queue.bodies.size(), 1u);
}

TEST_F(ChatListTaskCreationTest, APostThatTimedOutAndGoesAgainLeavesOneTask) {
  routes.tasks->tasksChatOf(me);
  // The server stores the task, its answer never arrives: the tap is queued.
  routes.tasks->loseNextPostAnswers(1);
  CreateTaskSubmission local;
  local.title = QStringLiteral("Позвонить");
  EXPECT_EQ(failureOf(local), QString::fromUtf8(ChatListTaskCreation::kQueuedText));
  ASSERT_EQ(queue.bodies.size(), 1u);
  ASSERT_EQ(routes.tasks->taskCount(), 1);
  // The queue sends the body again, and again after a further lost answer, as its retries do.
  routes.tasks->loseNextPostAnswers(1);
  // The queued body still has the client_task_id it was first posted with. That lets the service
  // recognise the repeat and answer with the stored task, so the first post and the two sent here
  // leave a count of 1.
  EXPECT_ANY_THROW(runTask(apiService->post(QString::fromLatin1(TaskApi::kTasksPath), queue.bodies[0])));
  const Json answer = runTask(apiService->post(QString::fromLatin1(TaskApi::kTasksPath), queue.bodies[0]));
  EXPECT_EQ(routes.tasks->taskCount(), 1) << "one task for one tap";
  EXPECT_EQ(answer["task"]["title"], "Позвонить");
  // A second tap with the same text is a task of its own.
  routes.tasks->loseNextPostAnswers(0);
  // Each createTask call makes a client id of its own, so an equal title does not merge the tasks
  // and the count goes from 1 to 2.
  runTask(creation->createTask(local));
  EXPECT_EQ(routes.tasks->taskCount(), 2);
}

}  // namespace
}  // namespace tamrix::testing
