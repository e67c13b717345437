// The loopback service's tasks: the tasks chat of each account, one task's reads and changes, the
// reminder and the calendar file, the list by due time, the comments, and who may reach them.
#include "support/fake_task_server.h"

#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace tamrix::testing::fake_task_server_test {
namespace {

// Each test gets a fresh service with the development routes and one account, AAAAA1, whose token
// signs the requests. Requests travel over real HTTP, while `routes` lets a test prepare the fakes
// and look at what they stored.
class FakeTaskServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    token = routes.auth->issueAccessToken(QStringLiteral("AAAAA1"));
  }

  struct Answer {
    int status = 0;
    QByteArray body;
    // Null when the body does not parse. Reading a number out of a missing field throws, which is
    // why tests assert the status first where they go on to use an id.
    Json json() const { return parseJson(body).value_or(Json()); }
  };
  // Sends one request and runs the event loop until its reply is finished, so tests can be written
  // as plain steps. A null `body` sends no bytes at all.
  Answer call(const QByteArray& method, const QString& path, const Json& body = nullptr, bool signedIn = true) {
    QNetworkRequest request(QUrl(service.baseUrl() + QStringLiteral("/api/v1") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (signedIn) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : dumpJson(body));
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    // The status is 0 when no HTTP answer arrived, so a lost connection cannot pass for a real
    // status.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
  }

  FakeService service;
  // Holds the fakes behind the routes: auth, chats and tasks.
  DevRoutes routes;
  QString token;
  QNetworkAccessManager network;
};

TEST_F(FakeTaskServerTest, TasksChatTaskAndItsChanges) {
  const Answer chat = call("GET", "/chat/tasks");
  ASSERT_EQ(chat.status, 200);
  const int64_t chatId = chat.json()["chat_id"].get<int64_t>();
  EXPECT_EQ(call("GET", "/chat/tasks").json()["chat"]["id"], chatId) << "one tasks chat an account";

  // The caller's own tasks chat serves as the task's chat here, which works because its owner is a
  // member. With no assignees there is one receiver, so exactly one card is expected in it.
  const Answer created = call("POST", "/tasks", Json{{"title", "Отчёт"}, {"mode", "local"}, {"chat_id", chatId}});
  ASSERT_EQ(created.status, 201);
  const int64_t id = created.json()["task"]["id"].get<int64_t>();
  EXPECT_EQ(created.json()["task"]["status"], "pending");
  ASSERT_EQ(routes.chats->chat(chatId)->messages.size(), 1u);
  EXPECT_EQ(routes.chats->chat(chatId)->messages[0]["linked_task_id"], id);

  const QString path = QStringLiteral("/tasks/%1").arg(id);
  // The extra owner_host must not make the change fail.
  EXPECT_EQ(call("PATCH", path, Json{{"status", "done"}, {"owner_host", "h"}}).json()["task"]["status"], "done");
  // Read again with a separate request, to show that the change was stored and not just echoed.
  EXPECT_EQ(call("GET", path).json()["task"]["status"], "done");
  EXPECT_EQ(call("PATCH", path, Json{{"title", 5}}).status, 422);
  EXPECT_EQ(call("POST", path + "/ping", Json::object()).status, 200);
  EXPECT_EQ(routes.tasks->pings(id), 1);
  const Answer ics = call("GET", path + "/ics");
  EXPECT_EQ(ics.status, 200);
  EXPECT_TRUE(ics.body.startsWith("BEGIN:VCALENDAR"));

  // Assigned ids start at 1000 and go up by one, so 99999 is unknown in this test.
  EXPECT_EQ(call("GET", "/tasks/99999").status, 404);
  // The task exists, so the 401 comes from the missing token alone.
  EXPECT_EQ(call("GET", path, nullptr, false).status, 401);
  EXPECT_EQ(call("GET", "/chat/tasks", nullptr, false).status, 401);
}

TEST_F(FakeTaskServerTest, PostedTasksNeedATitleAModeAndAChatOfTheCaller) {
  routes.auth->addAccount(QByteArray(32, 'b'), QStringLiteral("BBBBB2"));
  routes.auth->addAccount(QByteArray(32, 'c'), QStringLiteral("CCCCC3"));
  // The caller AAAAA1 shares this chat with BBBBB2; the next one belongs to CCCCC3 alone. That
  // gives one chat to accept and one to refuse with 403.
  const int64_t team = routes.chats->createChat(QStringLiteral("AAAAA1"), {QStringLiteral("BBBBB2")});
  const int64_t foreign = routes.chats->createChat(QStringLiteral("CCCCC3"), {});
  const int64_t userB = routes.auth->account(QStringLiteral("BBBBB2"))->userId;
  struct Case {
    // Printed with a failed check, to tell which row it was.
    const char* name;
    Json body;
    int status;
  };
  const Case cases[] = {
      {"a local task", Json{{"title", "Buy"}, {"mode", "local"}}, 201},
      {"a shared one in a chat of the caller",
       Json{{"title", "Report"}, {"mode", "shared"}, {"chat_id", team}, {"assignee_ids", {userB}}}, 201},
      {"a chat of others", Json{{"title", "X"}, {"mode", "shared"}, {"chat_id", foreign}}, 403},
      {"no such chat", Json{{"title", "X"}, {"mode", "shared"}, {"chat_id", 99999}}, 404},
      {"a blank title", Json{{"title", " "}, {"mode", "local"}}, 422},
      {"another mode", Json{{"title", "X"}, {"mode", "other"}}, 422},
  };
  for (const Case& c : cases) {
    const Answer answer = call("POST", "/tasks", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // A refusal carries no "task", so the checks below would have nothing to read.
    if (answer.status != 201) continue;
    EXPECT_GT(answer.json()["task"]["id"].get<int64_t>(), 0) << c.name;
    // chat_id appears in the answer exactly when the body had one.
    EXPECT_EQ(answer.json()["task"].contains("chat_id"), c.body.contains("chat_id")) << c.name;
  }
  // Only the accepted bodies, exactly as sent; the shared task's card reached its assignee.
  ASSERT_EQ(routes.tasks->tasksPosted().size(), 2u);
  // The second accepted body is the shared task. Comparing the dumped text, not the parsed values,
  // also checks that the key order was kept.
  EXPECT_EQ(dumpJson(routes.tasks->tasksPosted()[1]),
            QByteArray(R"({"title":"Report","mode":"shared","chat_id":)" + QByteArray::number(qint64(team)) +
                       R"(,"assignee_ids":[)" + QByteArray::number(qint64(userB)) + "]}"));
  // The first task had no assignees, so BBBBB2 has the shared task's card and nothing else.
  EXPECT_EQ(routes.chats->chat(routes.tasks->tasksChatOf(QStringLiteral("BBBBB2")))->messages.size(), 1u);
  EXPECT_EQ(call("POST", "/tasks", Json{{"title", "X"}, {"mode", "local"}}, false).status, 401);
}

TEST_F(FakeTaskServerTest, TasksAreListedByDueTimeAndCommentsKeptInOrder) {
  // Stored directly, without a post, so that the due times are fixed: 3 March, 9 March and none.
  const int64_t early = routes.tasks->addTask(Json{{"title", "a"}, {"due_date", "2025-03-03T08:00:00.000Z"}});
  const int64_t late = routes.tasks->addTask(Json{{"title", "b"}, {"due_date", "2025-03-09T08:00:00.000Z"}});
  routes.tasks->addTask(Json{{"title", "без срока"}});
  auto ids = [&](const QString& query) {
    std::vector<int64_t> out;
    // Kept in a variable because the loop walks over a part of it; a temporary would be gone
    // before the first step.
    const Json answer = call("GET", "/tasks" + query).json();
    for (const Json& task : answer["tasks"]) out.push_back(task["id"].get<int64_t>());
    return out;
  };
  // The task of 3 March, 08:00 lies between the bounds, the one of 9 March comes after `to`, and
  // the undated one is left out of a bounded list.
  EXPECT_EQ(ids("?from=2025-03-03T00:00:00.000Z&to=2025-03-05T00:00:00.000Z"), std::vector<int64_t>{early});
  // Both dated tasks match, but the limit stops the list after the lower id.
  EXPECT_EQ(ids("?from=2025-03-01T00:00:00.000Z&limit=1"), std::vector<int64_t>{early});
  EXPECT_EQ(ids("").size(), 3u) << "unbounded, tasks without a due time too";

  const QString comments = QStringLiteral("/tasks/%1/comments").arg(late);
  // Refused before anything is stored, so the list below holds two comments and the first recorded
  // body is that of the first accepted one.
  EXPECT_EQ(call("POST", comments, Json{{"text", 5}}).status, 422);
  EXPECT_EQ(call("POST", comments, Json{{"text", "первый"}, {"owner_host", "h"}}).status, 201);
  call("POST", comments, Json{{"text", "второй"}});
  const Json list = call("GET", comments).json()["comments"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["text"], "первый");
  EXPECT_TRUE(list[1].contains("created_at"));
  // The recorded body keeps owner_host, which the stored comment does not take over.
  EXPECT_EQ(routes.tasks->commentBodies()[0], (Json{{"text", "первый"}, {"owner_host", "h"}}));
  EXPECT_EQ(call("GET", "/tasks/99999/comments").status, 404);
}

TEST_F(FakeTaskServerTest, ACommentAndADeletionArePushedToTheTasksMembers) {
  // The task has no chat and no commenters yet, so its author is the one account to push to, and
  // the socket below is opened with that account's token.
  const Answer created = call("POST", "/tasks", Json{{"title", "Отчёт"}, {"mode", "local"}});
  const int64_t id = created.json()["task"]["id"].get<int64_t>();
  QWebSocket socket;
  QStringList frames;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { frames << text; });
  bool connected = false;
  QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
  socket.open(QUrl(service.wsUrl() + "/ws?token=" + token));
  // Waits for the connection before commenting, so that the push has an open socket to reach.
  ASSERT_TRUE(waitUntil([&] { return connected; }));

  call("POST", QStringLiteral("/tasks/%1/comments").arg(id), Json{{"text", "привет"}});
  // The push comes on another connection than the HTTP answer, so it may arrive later. Filtering
  // by type passes over other frames.
  ASSERT_TRUE(waitUntil([&] { return !frames.filter("task_comment_added").isEmpty(); }));
  const Json pushed = parseJson(frames.filter("task_comment_added")[0].toUtf8()).value_or(Json());
  EXPECT_EQ(pushed["data"]["task_id"], id);
  EXPECT_EQ(pushed["data"]["comment"]["text"], "привет");

  EXPECT_EQ(call("DELETE", QStringLiteral("/tasks/%1").arg(id)).status, 200);
  ASSERT_TRUE(waitUntil([&] { return !frames.filter("task_deleted").isEmpty(); }));
  // The deletion took effect as well as being announced.
  EXPECT_EQ(call("GET", QStringLiteral("/tasks/%1").arg(id)).status, 404);
}

}  // namespace
}  // namespace tamrix::testing::fake_task_server_test
