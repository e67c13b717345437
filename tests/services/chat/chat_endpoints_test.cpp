// The chat family's endpoints as they reach the loopback service: verb, target and body of each.
#include "services/chat/chat_endpoints.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "services/contacts/own_contact_card_service.h"
#include "services/tasks/task_api.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using tamrix::ApiService;
using tamrix::ChatEndpoints;
using tamrix::Json;
using tamrix::OwnContactCardService;
using tamrix::TaskApi;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;

namespace {

// Points a real ApiService at a FakeService, so a test judges a call by the request the service
// recorded rather than by its reply.
class Endpoints : public ::testing::Test {
protected:
  void SetUp() override {
    // ApiConfig is set through a static call and so outlives the fixture object; TearDown puts
    // default-built host settings back so that the loopback hosts don't leak into later tests.
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    // A failed start is fatal here: googletest then skips the test body but still runs TearDown.
    ASSERT_TRUE(service.start());
    // The wildcard route answers any verb under /api/v1/, so a wrong verb or target there still
    // gets a reply and shows up later as a mismatch in the recorded request.
    service.on("*", "/api/v1/*", [](const RecordedRequest&) { return FakeResponse::json(Json{{"ok", true}}); });
    // Built after start(), because it takes the service's base URL, and given a pointer to the
    // fixture's clock.
    api = std::make_unique<ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, QString("tok"), &clock});
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // Members are destroyed in reverse order, so `api` goes first, while the clock it points to and
  // the service it calls still exist. Keep `api` last.
  tamrix::ManualClock clock;
  FakeService service;
  std::unique_ptr<ApiService> api;
};

// Table test: each row pairs a call with the exact request it has to produce. A new endpoint needs
// only a new row, as the loop below does all the checking.
TEST_F(Endpoints, EachCallSendsItsVerbTargetAndBody) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<Json>(ApiService&)> call;
    const char* method;
    const char* target;
    const char* body;  // nullptr: not checked (reads)
  };
  const Case cases[] = {
      {"list", [](ApiService& a) { return ChatEndpoints(a).chats(); }, "GET", "/api/v1/chat", nullptr},
      {"list shared", [](ApiService& a) { return ChatEndpoints(a).chatsCoalesced(3s, 12s); }, "GET", "/api/v1/chat",
       nullptr},
      {"one chat", [](ApiService& a) { return ChatEndpoints(a).chat(7); }, "GET", "/api/v1/chat/7", nullptr},
      {"create",
       [](ApiService& a) {
         return ChatEndpoints(a).createChat(Json{{"type", "direct"}});
       },
       "POST", "/api/v1/chat", R"({"type":"direct"})"},
      {"patch",
       [](ApiService& a) {
         // The null has to reach the wire as an explicit `null`; a client that dropped null fields
         // would send `{}` and fail this row.
         return ChatEndpoints(a).patchChat(7, Json{{"avatar_url", nullptr}});
       },
       "PATCH", "/api/v1/chat/7", R"({"avatar_url":null})"},
      {"by slot", [](ApiService& a) { return ChatEndpoints(a).chatBySlot("AB12CD"); }, "POST", "/api/v1/chat/by-slot",
       R"({"contact_slot_id":"AB12CD"})"},
      {"tasks chat", [](ApiService& a) { return ChatEndpoints(a).taskChats(); }, "GET", "/api/v1/chat/tasks", nullptr},
      {"members", [](ApiService& a) { return ChatEndpoints(a).members(7); }, "GET", "/api/v1/chat/7/members", nullptr},
      {"add members",
       [](ApiService& a) {
         return ChatEndpoints(a).addMembers(7, Json{{"member_slot_ids", Json::array({"X"})}});
       },
       "POST", "/api/v1/chat/7/members", R"({"member_slot_ids":["X"]})"},
      {"remove member", [](ApiService& a) { return ChatEndpoints(a).removeMember(7, 42); }, "DELETE",
       "/api/v1/chat/7/members/42", nullptr},
      {"delete message, id encoded",
       [](ApiService& a) {
         // The id is escaped as a single path segment: the slash becomes %2F and the space %20, so
         // `a/b c` can't add a path level. The JSON argument travels as the query string, not as a
         // body.
         return ChatEndpoints(a).deleteMessage(7, "a/b c", Json{{"scope", "for_everyone"}});
       },
       "DELETE", "/api/v1/chat/7/messages/a%2Fb%20c?scope=for_everyone", nullptr},
      {"chat delivered", [](ApiService& a) { return ChatEndpoints(a).markChatDelivered(7); }, "POST",
       "/api/v1/chat/7/delivered", "{}"},
      {"message delivered, id encoded", [](ApiService& a) { return ChatEndpoints(a).markMessageDelivered(7, "m?1"); },
       "POST", "/api/v1/chat/7/messages/m%3F1/delivered", "{}"},
      {"read", [](ApiService& a) { return ChatEndpoints(a).markRead(7); }, "POST", "/api/v1/chat/7/read", "{}"},
      {"telegram resolve",
       [](ApiService& a) {
         return ChatEndpoints(a).resolveTelegram(Json{{"query", "x"}});
       },
       "POST", "/api/v1/chat/telegram/resolve", R"({"query":"x"})"},
      {"telegram create and import",
       [](ApiService& a) {
         return ChatEndpoints(a).createAndImportTelegram(Json{{"source_ref", "r"}});
       },
       "POST", "/api/v1/chat/external/telegram/create-and-import", R"({"source_ref":"r"})"},
      {"telegram import",
       [](ApiService& a) {
         return ChatEndpoints(a).importTelegram(7, Json{{"limit", 50}});
       },
       "POST", "/api/v1/chat/7/import/telegram", R"({"limit":50})"},
      {"key coverage", [](ApiService& a) { return ChatEndpoints(a).encryptionCoverage(7); }, "GET",
       "/api/v1/encryption/contacts/chat/7", nullptr},
      {"verification matrix", [](ApiService& a) { return ChatEndpoints(a).verificationMatrix(7); }, "GET",
       "/api/v1/encryption/contacts/chat/7/verification-matrix", nullptr},
      {"task",
       [](ApiService& a) {
         return TaskApi(a).task(5, Json{{"owner_host", "h.example"}});
       },
       "GET", "/api/v1/tasks/5?owner_host=h.example", nullptr},
      {"create task",
       [](ApiService& a) {
         return TaskApi(a).createTask(Json{{"title", "T"}});
       },
       "POST", "/api/v1/tasks", R"({"title":"T"})"},
      {"patch task",
       [](ApiService& a) {
         return TaskApi(a).patchTask(5, Json{{"status", "done"}});
       },
       "PATCH", "/api/v1/tasks/5", R"({"status":"done"})"},
      {"ping task, host encoded", [](ApiService& a) { return TaskApi(a).pingTask(5, QString("h x")); }, "POST",
       "/api/v1/tasks/5/ping?owner_host=h%20x", "{}"},
      {"tasks in a window, stamps in UTC",
       [](ApiService& a) {
         // The zone is 7200 seconds, two hours, ahead of UTC, so 14:00 on 4 January has to be sent
         // as 12:00Z. One day later gives 12:00Z on the 5th.
         const QDateTime from(QDate(2025, 1, 4), QTime(14, 0), QTimeZone(7200));
         // tasksPath only builds the target, so this row sends it with a plain get on the
         // ApiService.
         return a.get(TaskApi::tasksPath(from, from.addDays(1), 200));
       },
       "GET", "/api/v1/tasks?from=2025-01-04T12:00:00.000Z&to=2025-01-05T12:00:00.000Z&limit=200", nullptr},
      {"publish the own key", [](ApiService& a) { return OwnContactCardService::publishPublicKey(a, "PK1"); }, "POST",
       "/api/v1/encryption/keys", R"({"public_key":"PK1"})"},
  };
  for (const Case& c : cases) {
    // Forgets the previous row's request, so that the count of one and front() below speak of this
    // row alone.
    service.clearRequests();
    const Json answer = runTask(c.call(*api));
    // The default is false, so a reply without the `ok` field fails as well.
    EXPECT_EQ(answer.value("ok", false), true) << c.name;
    // Fatal on purpose, since front() on an empty list would be undefined. It also ends the loop,
    // leaving the later rows unchecked.
    ASSERT_EQ(service.requests().size(), 1u) << c.name;
    const RecordedRequest& sent = service.requests().front();
    EXPECT_EQ(sent.method, QString(c.method)) << c.name;
    EXPECT_EQ(sent.target, QByteArray(c.target)) << c.name;
    // Compared byte for byte, so the JSON must be compact. Calls with no data of their own, such
    // as markRead, still have to send `{}`. The DELETE rows carry nullptr too, so their bodies are
    // not compared.
    if (c.body) {
      EXPECT_EQ(sent.body, QByteArray(c.body)) << c.name;
    }
  }
}

// An id of `.` or `..` is a relative path segment that URL handling may resolve away, turning the
// call into one on a different resource. Percent-encoding doesn't help, because dots are left as
// they are, so such ids are refused outright.
TEST_F(Endpoints, AMessageIdThatWouldClimbThePathMakesNoRequest) {
  // The last id is a null QString, which would leave an empty segment in the path.
  for (const QString& id : {QString("."), QString(".."), QString()}) {
    // The path builders report a refused id through a result that tests false, so a caller must
    // check it before use.
    EXPECT_FALSE(ChatEndpoints::messagePath(7, id)) << id.toStdString();
    EXPECT_FALSE(ChatEndpoints::messageDeliveredPath(7, id)) << id.toStdString();
    // The endpoint call turns that refusal into an exception, seen here once the task is run.
    EXPECT_ANY_THROW(runTask(ChatEndpoints(*api).markMessageDelivered(7, id))) << id.toStdString();
  }
  // Checked after the whole loop: the refusals have to come before anything is sent, for all three
  // ids.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
