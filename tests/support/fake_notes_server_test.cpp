// The loopback service's notes: one notes chat an account, made on first ask and answered as the
// tests script it, and the preferences document kept whole per account.
#include "support/fake_notes_server.h"

#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace tamrix::testing::fake_notes_server_test {
namespace {

// Each test gets its own service with two accounts and talks to it over real HTTP, so routing,
// token lookup and JSON encoding are exercised together.
class FakeNotesServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    // Two accounts, so that a test can show that what one stores is not seen by the other.
    routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    routes.auth->addAccount(QByteArray(32, 'b'), QStringLiteral("BBBBB2"));
  }
  struct Answer {
    int status = 0;
    Json json;
  };
  // Sends one request and runs the event loop until the reply is in. An empty slot sends no
  // Authorization header, a null body sends no bytes, and an answer that is not JSON comes back as
  // null.
  Answer call(const QByteArray& method, const QString& path, const QString& slot, const Json& body = nullptr) {
    QNetworkRequest request(QUrl(service.baseUrl() + QStringLiteral("/api/v1") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!slot.isEmpty())
      request.setRawHeader("Authorization", "Bearer " + routes.auth->issueAccessToken(slot).toUtf8());
    QNetworkReply* reply = network.sendCustomRequest(request, method, body.is_null() ? QByteArray() : dumpJson(body));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a method
    // that returns one.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  parseJson(reply->readAll()).value_or(Json())};
    reply->deleteLater();
    return answer;
  }

  // Members are destroyed in reverse order, so the client goes first and the service last.
  FakeService service;
  DevRoutes routes;
  QNetworkAccessManager network;
};

TEST_F(FakeNotesServerTest, OneNotesChatAnAccountAnsweredAsScripted) {
  const Answer first = call("GET", "/chat/notes", "AAAAA1");
  ASSERT_EQ(first.status, 200);
  const int64_t id = first.json["chat_id"].get<int64_t>();
  EXPECT_EQ(first.json["chat"]["type"], "notes");
  // Asking again must find the first chat, not make a second one.
  EXPECT_EQ(call("GET", "/chat/notes", "AAAAA1").json["chat_id"], id);
  EXPECT_NE(call("GET", "/chat/notes", "BBBBB2").json["chat_id"], id);
  EXPECT_EQ(routes.chats->chat(id)->members, std::vector<QString>{"AAAAA1"});

  using Resolution = FakeNotesServer::Resolution;
  routes.notes->setResolution(Resolution::idAsText);
  // The whole object is compared, so a stray "chat_id" or "title" would fail as well.
  EXPECT_EQ(call("GET", "/chat/notes", "AAAAA1").json,
            (Json{{"chat", {{"id", std::to_string(id)}, {"type", "notes"}}}}));
  routes.notes->setResolution(Resolution::zero);
  EXPECT_EQ(call("GET", "/chat/notes", "AAAAA1").json, (Json{{"chat_id", 0}}));
  routes.notes->setResolution(Resolution::notFound);
  EXPECT_EQ(call("GET", "/chat/notes", "AAAAA1").status, 404);
  routes.notes->setResolution(Resolution::unavailable);
  EXPECT_EQ(call("GET", "/chat/notes", "AAAAA1").status, 503);
  // The resolution is still `unavailable`, so 401 in place of 503 shows that the token is checked
  // before the script is consulted.
  EXPECT_EQ(call("GET", "/chat/notes", QString()).status, 401);
}

TEST_F(FakeNotesServerTest, PreferencesDocumentKeptWholePerAccount) {
  // Nothing was posted yet: the answer is an empty object in the usual wrapping, not a 404.
  EXPECT_EQ(call("GET", "/user-preferences", "AAAAA1").json,
            (Json{{"preferences", {{"preferences", Json::object()}}}}));
  const Json document = {{"theme", "dark"}, {"notes_sync_v1", {{"visible", true}, {"entries", Json::array()}}}};
  EXPECT_EQ(call("POST", "/user-preferences", "AAAAA1", Json{{"preferences", document}}).status, 200);
  // Compared as text, so that a changed key order shows up too.
  EXPECT_EQ(dumpJson(call("GET", "/user-preferences", "AAAAA1").json["preferences"]["preferences"]), dumpJson(document))
      << "key order kept";
  EXPECT_EQ(call("GET", "/user-preferences", "BBBBB2").json["preferences"]["preferences"], Json::object());
  // A valid object without the "preferences" wrapper is refused.
  EXPECT_EQ(call("POST", "/user-preferences", "AAAAA1", Json{{"theme", "x"}}).status, 422);
}

}  // namespace
}  // namespace tamrix::testing::fake_notes_server_test
