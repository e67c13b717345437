// Task creation from the tasks chat: the targets from the chat list, the body of `POST /tasks` as
// the loopback service receives it, the result, and the close handling.
#include "features/tasks/controllers/conversation_task_creation.h"

#include "features/conversation/screen_state/conversation_screen_state_fixture.h"
#include "features/tasks/data/task_service.h"
#include "support/fake_task_server.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Tests ConversationTaskCreation from its static steps up to the whole flow. The plain tests feed
// maps to memberOption, targetsFrom, taskBody and resultFrom, which need no service. The fixture
// tests open the tasks chat as a conversation session, borrow that session's ports and send a
// submission to fake chat and task servers. Targets come from the chat list, the body is built
// from the submission, and the result combines the answer with what was submitted. Closing the
// sheet with a result then refreshes the open conversation.
TEST(ConversationTaskTargets, MemberOptionsNameSlotAndSubtitle) {
  struct Case {
    const char* name;
    Json member;
    std::optional<CreateTaskChatMemberOption> option;
  };
  // The values are id, name, subtitle, key, avatar and online flag. A name that is present decides
  // even when it is blank: two spaces lead to the numbered fallback and not to the display name.
  // The online flag needs a real true, so the text "true" counts as offline.
  const std::vector<Case> cases = {
      {"nameless member 7 without slot",
       {{"user_id", 7}},
       CreateTaskChatMemberOption{7, "Пользователь #7", std::nullopt, "U7", "", false}},
      {"name first",
       {{"user_id", 8}, {"name", " Anna "}, {"display_name", "A."}, {"slot_id", "ab12cd"}},
       CreateTaskChatMemberOption{8, "Anna", "ID: AB12CD", "AB12CD", "", false}},
      {"display name, then e-mail as subtitle",
       {{"id", "9"}, {"display_name", "Boris"}, {"email", "b@x.io"}},
       CreateTaskChatMemberOption{9, "Boris", "b@x.io", "U9", "", false}},
      {"e-mail as name",
       {{"user_id", 10}, {"email", "c@x.io"}, {"is_online", true}, {"avatar_url", "/a.png"}},
       CreateTaskChatMemberOption{10, "c@x.io", "c@x.io", "U10", "/a.png", true}},
      {"blank name falls back",
       {{"user_id", 11}, {"name", "  "}, {"display_name", "Ignored"}},
       CreateTaskChatMemberOption{11, "Пользователь #11", std::nullopt, "U11", "", false}},
      {"online only when true",
       {{"user_id", 12}, {"is_online", "true"}},
       CreateTaskChatMemberOption{12, "Пользователь #12", std::nullopt, "U12", "", false}},
      {"no user id", {{"name", "Ghost"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ConversationTaskCreation::memberOption(c.member), c.option) << c.name;
}

TEST(ConversationTaskTargets, OnlyDirectAndGroupChatsWithUsableIds) {
  // Of these seven entries two remain. "12" reads as 12 and 14.9 is cut to 14; the channel and the
  // task chat have the wrong type, "x" and the missing id give no usable id, and the last entry is
  // no map.
  const Json reply = {{"chats", Json::array({Json{{"id", "12"}, {"type", "group"}, {"title", "Команда"}},
                                             Json{{"id", 13}, {"type", "channel"}, {"title", "Канал"}},
                                             Json{{"id", 14.9},
                                                  {"type", "direct"},
                                                  {"members", Json::array({Json{{"user_id", 1}, {"slot_id", "ME"}},
                                                                           Json{{"user_id", 2}, {"name", "Anna"}}})}},
                                             Json{{"id", "x"}, {"type", "group"}}, Json{{"type", "group"}},
                                             Json{{"id", 15}, {"type", "task"}}, "not a map"})}};
  const auto targets = ConversationTaskCreation::targetsFrom(reply, QStringLiteral("1"), QStringLiteral("ME"), nullptr);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].id, 12);
  EXPECT_EQ(targets[0].title, QStringLiteral("Команда"));
  EXPECT_EQ(targets[1].id, 14);
  // This direct chat has no title, so it is named after the member who is not the own user; user 1
  // with slot ME is the own one here.
  EXPECT_EQ(targets[1].title, QStringLiteral("Anna"));
  // The own user stays in the member list; being the own user matters for the title alone.
  ASSERT_EQ(targets[1].members.size(), 2u);
  // A chats value that is not a list gives an empty result and no exception, and the own ids may
  // be absent.
  EXPECT_TRUE(
      ConversationTaskCreation::targetsFrom(Json{{"chats", "none"}}, std::nullopt, std::nullopt, nullptr).empty());
}

TEST(ConversationTaskBody, KeysInOrderAndOnlyWhatTheModeTakes) {
  // 09:30 at three hours ahead of UTC appears in the bodies as 06:30 UTC, for the due date and the
  // reminder alike.
  const QDateTime remind = QDateTime(QDate(2027, 1, 5), QTime(9, 30), Qt::OffsetFromUTC, 3 * 3600);
  struct Case {
    const char* name;
    CreateTaskSubmission submission;
    const char* body;
  };
  // The mode decides which keys are taken: the local case drops chat 12 and assignee 7 although
  // both are passed. A blank description and an empty assignee list drop their keys as well.
  // Building the body checks nothing, so a shared task without a chat still yields one.
  const std::vector<Case> cases = {
      {"local with everything the sheet passed",
       {"Купить", CreateTaskMode::local, "  x  ", remind, 12, std::vector<int64_t>{7}},
       R"({"title":"Купить","mode":"local","description":"x","due_date":"2027-01-05T06:30:00.000Z",)"
       R"("remind_at":"2027-01-05T06:30:00.000Z","notify_via":"push"})"},
      {"shared with assignees",
       {"Отчёт", CreateTaskMode::shared, std::nullopt, std::nullopt, 12, std::vector<int64_t>{7, 8}},
       R"({"title":"Отчёт","mode":"shared","chat_id":12,"assignee_ids":[7,8]})"},
      {"shared without assignees",
       {"Отчёт", CreateTaskMode::shared, "   ", std::nullopt, 12, std::vector<int64_t>{}},
       R"({"title":"Отчёт","mode":"shared","chat_id":12})"},
      {"shared without chat",
       {"Отчёт", CreateTaskMode::shared, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"({"title":"Отчёт","mode":"shared"})"},
  };
  for (const auto& c : cases) {
    // The dumped text is compared, so a change in the order of the keys fails the test too.
    EXPECT_EQ(dumpJson(ConversationTaskCreation::taskBody(c.submission)), QByteArray(c.body)) << c.name;
  }
}

TEST(ConversationTaskBody, ResultIdsFromTheAnswerOrThePassedChat) {
  CreateTaskSubmission shared{"Отчёт", CreateTaskMode::shared, std::nullopt, std::nullopt, 12, std::nullopt};
  // Chat 30 from the answer wins over the submitted 12. In the next check the answer has no task,
  // so the task id becomes 0 and the chat falls back to 12. The local task at the end has no chat
  // on either side and gets 0.
  EXPECT_EQ(ConversationTaskCreation::resultFrom(Json{{"task", {{"id", "5"}, {"chat_id", 30}}}}, shared),
            (CreateTaskChatResult{5, 30, "Отчёт", "Задачи", "task"}));
  EXPECT_EQ(ConversationTaskCreation::resultFrom(Json{{"ok", true}}, shared),
            (CreateTaskChatResult{0, 12, "Отчёт", "Задачи", "task"}));
  CreateTaskSubmission local{"Купить", CreateTaskMode::local, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(ConversationTaskCreation::resultFrom(Json{{"task", {{"id", 6}}}}, local).chatId, 0);
}

// Sets up account a with an open session on its tasks chat and a team chat shared with b. The
// object under test gets its ports from that session, so a refresh it asks for goes through the
// session's controller and shows up as a request to the fake server.
class TaskCreationTest : public ConversationStateTest {
protected:
  void SetUp() override {
    ConversationStateTest::SetUp();
    // The task routes go onto the service before the session opens, so they are in place for
    // whatever it requests.
    tasks.install(service);
    tasksChat = chats.createChat(a->slot, {}, QStringLiteral("task"), QStringLiteral("Задачи"));
    team = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
    a->openAndStart(tasksChat);
    ChatConversationScreenPorts p{clock};
    p.chatService = a->chat.get();
    p.numericUserId = a->userId;
    p.currentUserId = QString::number(a->userId);
    p.slotId = a->slot;
    p.server = std::make_shared<ConversationServer>(a->api.get());
    taskService = std::make_unique<TaskService>(*a->api, clock);
    // The session gets a plain pointer; the fixture keeps ownership and must hold the service for
    // as long as the session or the task creation may use it.
    p.tasks = taskService.get();
    ChatConversationScreenParams params;
    params.chatId = tasksChat;
    params.type = QStringLiteral("task");
    state = openSession(*a, params, std::move(p));
    // Lent as the conversation screen lends them.
    ConversationTaskCreation::Ports ports;
    ports.tasks = state->ports().tasks;
    ports.currentUserId = state->ports().currentUserId;
    ports.slotId = state->ports().slotId;
    // Each call hands out a pointer to the state's own map, so names that arrive after SetUp are
    // seen, and the pointer is good for no longer than the state lives.
    ports.contactsMap = [this]() -> const ChatNameHelper::ContactsMap* { return &state->contactsMap(); };
    ports.disposed = [this] { return state->isDisposed(); };
    ports.refreshLatest = [this] { state->controller().refreshLatest(); };
    creation = std::make_unique<ConversationTaskCreation>(std::move(ports));
  }
  void TearDown() override {
    // The task creation holds a pointer to the task service and callbacks into the state, so it
    // has to go before either of them does.
    creation.reset();
    taskService.reset();
    ConversationStateTest::TearDown();
  }
  int64_t tasksChat = 0;
  int64_t team = 0;
  // Built from the servers of the base class, which are constructed before the members of this
  // class.
  FakeTaskServer tasks{auth, chats};
  std::unique_ptr<TaskService> taskService;
  std::unique_ptr<ConversationTaskCreation> creation;
};

TEST_F(TaskCreationTest, TargetsFromTheChatListAndASharedTaskPosted) {
  const auto targets = runTask(creation->gatherTargets());
  // The direct chat of the fixture and the group; the tasks chat is no target.
  ASSERT_EQ(targets.size(), 2u);
  // Searching by id keeps the test independent of the order in which the chat list names the two
  // chats.
  const auto teamTarget = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.id == team; });
  ASSERT_NE(teamTarget, targets.end());
  EXPECT_EQ(teamTarget->title, QStringLiteral("Команда"));
  // Both the own account and b are listed, since the own user is not removed from the members.
  ASSERT_EQ(teamTarget->members.size(), 2u);

  CreateTaskSubmission submission{"Отчёт", CreateTaskMode::shared,         "  к пятнице ", std::nullopt,
                                  team,    std::vector<int64_t>{b->userId}};
  const CreateTaskChatResult result = runTask(creation->submit(submission));
  ASSERT_EQ(tasks.tasksPosted().size(), 1u);
  // The description arrives trimmed, and as no reminder was set the body has no due_date,
  // remind_at or notify_via.
  EXPECT_EQ(dumpJson(tasks.tasksPosted()[0]), dumpJson(Json{{"title", "Отчёт"},
                                                            {"mode", "shared"},
                                                            {"description", "к пятнице"},
                                                            {"chat_id", team},
                                                            {"assignee_ids", Json::array({b->userId})}}));
  EXPECT_GT(result.taskId, 0);
  EXPECT_EQ(result.chatId, team);
  EXPECT_EQ(result.label, QStringLiteral("Задачи"));
}

TEST_F(TaskCreationTest, UnreadableChatListGivesNoTargetsAndAFailedPostGoesBackToTheSheet) {
  // A server failure and a reply without a chats list end in the same way: the caller gets an
  // empty list and no exception.
  chats.script("GET", QStringLiteral("/chat"), {500});
  EXPECT_TRUE(runTask(creation->gatherTargets()).empty());
  chats.scriptBody("GET", QStringLiteral("/chat"), Json{{"items", Json::array()}});
  EXPECT_TRUE(runTask(creation->gatherTargets()).empty());

  // A chat the account is not in: the service refuses, the error reaches the caller.
  const int64_t foreign = chats.createChat(b->slot, {}, QStringLiteral("group"), QStringLiteral("Чужой"));
  CreateTaskSubmission submission{"Отчёт", CreateTaskMode::shared, std::nullopt, std::nullopt, foreign, std::nullopt};
  // Any standard exception will do, because what matters is that the refusal gets out of submit
  // and not which type it has.
  bool failed = false;
  try {
    runTask(creation->submit(submission));
  } catch (const std::exception&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(tasks.tasksPosted().empty());
}

TEST_F(TaskCreationTest, ClosingWithATaskToastsAndRefreshesWithoutNothing) {
  // Opening the chat may already have fetched messages, so the refresh is recognised by a rise
  // over this count and not by a fixed number.
  const int before = chats.requestsTo("GET", QStringLiteral("/chat/%1/messages").arg(tasksChat));
  // No result means that the sheet was closed without creating a task, so there must be no toast.
  creation->handleSheetClosed(std::nullopt);
  EXPECT_EQ(currentToast(), QString());
  // The controller's refresh waits 900 ms after the previous one.
  clock.advance(1s);
  creation->handleSheetClosed(CreateTaskChatResult{1, 0, "x", "Задачи", "task"});
  EXPECT_EQ(currentToast(), QStringLiteral("Задача создана"));
  // The refresh runs on after handleSheetClosed returns, so the request has to be waited for.
  EXPECT_TRUE(
      waitUntil([&] { return chats.requestsTo("GET", QStringLiteral("/chat/%1/messages").arg(tasksChat)) > before; }));
}

}  // namespace
