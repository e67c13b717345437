/*
 * Drives the fake service's profile, avatar gallery, contact and slot routes over real HTTP, so
 * status codes and JSON are checked as a client would see them. Each test starts with a fresh
 * service and two signed-in accounts, picked by index: 0 is ANNA01, 1 is BORIS2. Requests go
 * through one blocking helper, while uploads and some checks reach directly into the fake servers
 * behind the routes. Within a test the steps build on each other's state, so their order matters.
 */
#include "support/fake_profile_server.h"

#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_file_server.h"
#include "support/fake_service.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace fake_profile_server_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::DevRoutes;
using tamrix::testing::FakeService;
using tamrix::testing::waitUntil;

namespace {

// The status stays 0 when no HTTP answer came, and the body is JSON null when the answer did not
// parse.
struct Reply {
  int status = 0;
  Json body;
};

// Two accounts on the development routes, each signed in with a token of its own.
class DevProfileRoutesTest : public ::testing::Test {
protected:
  // The service must be up before the routes and accounts go in. Each account key is the slot's
  // first letter repeated 32 times, which keeps the two keys distinct. Tokens are pushed in slot
  // order, which is what lets `who` index them. With every account listed, the two see each other
  // as contacts without adding one another first.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = tamrix::testing::installDevRoutes(service);
    routes.contacts->setListsEveryAccount(true);
    for (const char* slot : {"ANNA01", "BORIS2"}) {
      routes.auth->addAccount(QByteArray(32, slot[0]), QString::fromLatin1(slot));
      tokens.push_back(routes.auth->issueAccessToken(QString::fromLatin1(slot)));
    }
  }

  // Sends one request as account `who` and blocks until it finishes or five seconds pass. A
  // timeout is recorded as a failure but does not stop the test, so the caller still gets a Reply,
  // and the comparison that follows fails too.
  Reply call(int who, const QByteArray& method, const QString& path, const Json& body = nullptr) {
    QNetworkRequest request{QUrl(service.baseUrl() + "/api/v1" + path)};
    request.setRawHeader("Authorization", "Bearer " + tokens[who].toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A null body sends no bytes at all, while `Json::object()` sends "{}". Tests that need a
    // well-formed but empty request pass the latter.
    QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, payload));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 5s))
        << method.toStdString() << ' ' << path.toStdString();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = tamrix::parseJson(reply->readAll()).value_or(Json());
    return out;
  }

  // Dereferences the account, so it may only be called while the slot still exists: the lookup
  // gives null after a deletion.
  int64_t userId(int who) { return routes.auth->account(who == 0 ? "ANNA01" : "BORIS2")->userId; }

  // The listed rows of `who`'s contacts, by slot id.
  std::map<std::string, Json> contactRows(int who) {
    // The map is keyed by the slot id as the server spells it. Absence is tested with `count`,
    // since `[]` would insert an empty row.
    std::map<std::string, Json> rows;
    for (const Json& row : call(who, "GET", "/contacts").body.value("contacts", Json::array()))
      rows[row.value("slot_id", std::string())] = row;
    return rows;
  }

  // Stores the file directly with the file server as owned by `who`, without an HTTP upload, and
  // returns the id that gallery requests name. The name is part of the content, so differently
  // named uploads differ in bytes too.
  QString upload(int who, const char* name) {
    return routes.files->addFile(who == 0 ? "ANNA01" : "BORIS2", QByteArray("png ") + name, name, "image/png");
  }

  FakeService service;
  DevRoutes routes;
  std::vector<QString> tokens;
  QNetworkAccessManager nam;
};

TEST_F(DevProfileRoutesTest, ContactRenamesAndRemovalsAreTheOwnersAlone) {
  // The path names the slot in lower case and the nickname has spaces around it: the server must
  // match BORIS2 anyway and store "Боря" trimmed.
  ASSERT_EQ(call(0, "PATCH", "/contacts/boris2", Json{{"nickname", "  Боря "}}).status, 200);
  EXPECT_EQ(contactRows(0)["BORIS2"].value("display_name", std::string()), "Боря");
  EXPECT_EQ(contactRows(0)["BORIS2"].value("nickname", std::string()), "Боря");
  // The other side keeps its own view of the first account.
  EXPECT_EQ(contactRows(1)["ANNA01"].value("display_name", std::string()), "User ANNA01");

  // An empty nickname gives the account's own name back.
  ASSERT_EQ(call(0, "PATCH", "/contacts/BORIS2", Json{{"nickname", ""}}).status, 200);
  // Clearing removes the field from the row instead of leaving an empty string in it.
  EXPECT_FALSE(contactRows(0)["BORIS2"].contains("nickname"));

  // Removed: off the list, also off the list of every account development keeps; added back: on it.
  ASSERT_EQ(call(0, "DELETE", "/contacts/BORIS2").status, 200);
  EXPECT_FALSE(contactRows(0).count("BORIS2"));
  // Removal works in one direction only: the removed account still lists the one that removed it.
  EXPECT_TRUE(contactRows(1).count("ANNA01"));
  // Neither a second removal nor a rename brings the contact back; both report it as not found.
  // Only the POST below restores it.
  EXPECT_EQ(call(0, "DELETE", "/contacts/BORIS2").status, 404);
  EXPECT_EQ(call(0, "PATCH", "/contacts/BORIS2", Json{{"nickname", "x"}}).status, 404);
  ASSERT_EQ(call(0, "POST", "/contacts", Json{{"slot_id", "BORIS2"}}).status, 201);
  EXPECT_TRUE(contactRows(0).count("BORIS2"));
}

TEST_F(DevProfileRoutesTest, OwnProfileEditsAreReadBackByTheAccountAndByOthers) {
  // `name` stands in for `display_name` when that is absent, and the spaces around `about` are
  // trimmed.
  const Reply edited =
      call(0, "PATCH", "/crypto-users/me", Json{{"name", "Анна"}, {"about", " Пишите "}, {"avatar_url", "/a.png"}});
  ASSERT_EQ(edited.status, 200);
  EXPECT_EQ(edited.body["user"].value("display_name", std::string()), "Анна");

  const Json me = call(0, "GET", "/auth/me").body["user"];
  EXPECT_EQ(me.value("display_name", std::string()), "Анна");
  EXPECT_EQ(me.value("about", std::string()), "Пишите");
  EXPECT_EQ(me.value("avatar_url", std::string()), "/a.png");
  // The same edit is read through two more views, the account card and the contact row, both
  // requested by the other account.
  const Json seen = call(1, "GET", "/crypto-users/ANNA01").body["user"];
  EXPECT_EQ(seen.value("about", std::string()), "Пишите");
  EXPECT_EQ(contactRows(1)["ANNA01"].value("avatar_url", std::string()), "/a.png");

  // display_name wins over name; an absent field keeps what was there.
  call(0, "PATCH", "/crypto-users/me", Json{{"display_name", "Аня"}, {"name", "Анна"}});
  const Json after = call(0, "GET", "/auth/me").body["user"];
  EXPECT_EQ(after.value("display_name", std::string()), "Аня");
  // The second edit did not mention `about`, so the text from the first one must survive.
  EXPECT_EQ(after.value("about", std::string()), "Пишите");
}

// A user's card by numeric id, as a call names its participants.
TEST_F(DevProfileRoutesTest, AUsersCardIsFoundByItsNumericId) {
  call(0, "PATCH", "/crypto-users/me", Json{{"name", "Анна"}});
  // This card is a flat object, unlike `/crypto-users/<slot>`, which wraps its fields in "user".
  const Reply card = call(1, "GET", QStringLiteral("/users/%1").arg(userId(0)));
  ASSERT_EQ(card.status, 200);
  EXPECT_EQ(card.body.value("name", std::string()), "Анна");
  EXPECT_EQ(card.body.value("slot_id", std::string()), "ANNA01");
  // A well-formed id that nobody has is 404, while text that is not a number is 422.
  EXPECT_EQ(call(1, "GET", "/users/999999").status, 404);
  EXPECT_EQ(call(1, "GET", "/users/abc").status, 422);
}

// The ids `one`, `two` and `three` are followed through one long sequence. Each expected list
// depends on the additions, promotions and deletions before it.
TEST_F(DevProfileRoutesTest, TheGalleryKeepsOneMainEntryThatIsTheProfilePicture) {
  auto add = [&](const QString& file, bool main) {
    return call(0, "POST", "/users/me/avatars",
                Json{{"avatar_url", ("/files/" + file).toStdString()},
                     {"avatar_file_id", file.toStdString()},
                     {"is_main", main}});
  };
  // Returns (id, is_main) pairs in the order of the answer, so comparing lists checks the order as
  // well as the flags. `user` is "me" or a numeric user id.
  auto listOf = [&](int who, const QString& user) {
    std::vector<std::pair<int64_t, bool>> entries;
    for (const Json& entry : call(who, "GET", "/users/" + user + "/avatars").body.value("avatars", Json::array()))
      entries.emplace_back(entry.value("id", int64_t(0)), entry.value("is_main", false));
    return entries;
  };
  auto mainUrl = [&] { return call(0, "GET", "/auth/me").body["user"].value("avatar_url", std::string()); };

  // The first entry is main even when not asked to be.
  const Reply first = add(upload(0, "one"), false);
  ASSERT_EQ(first.status, 201);
  const int64_t one = first.body.value("id", int64_t(0));
  EXPECT_TRUE(first.body.value("is_main", false));
  const int64_t two = add(upload(0, "two"), true).body.value("id", int64_t(0));
  const int64_t three = add(upload(0, "three"), false).body.value("id", int64_t(0));
  using Entries = std::vector<std::pair<int64_t, bool>>;
  // `two` took the main part from `one` and therefore leads; the others follow in the order they
  // were added.
  EXPECT_EQ(listOf(0, "me"), (Entries{{two, true}, {one, false}, {three, false}}));
  EXPECT_EQ(listOf(1, QString::number(userId(0))), listOf(0, "me"));
  // Compares what HTTP reports with the server's own state, whose front entry is the main one.
  EXPECT_EQ(mainUrl(), "/files/" + routes.profiles->avatarsOf("ANNA01").front().fileId.toStdString());

  const Reply made = call(0, "PATCH", QString("/users/me/avatars/%1/main").arg(three), Json::object());
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.body.value("avatar_url", std::string()), mainUrl());
  EXPECT_EQ(listOf(0, "me").front(), std::make_pair(three, true));

  // Deleting the main entry hands the part to the next one.
  ASSERT_EQ(call(0, "DELETE", QString("/users/me/avatars/%1").arg(three)).status, 200);
  // With `three` gone, the part goes to `one`, the earliest entry left, and not back to `two`,
  // which had it before `three`.
  EXPECT_EQ(listOf(0, "me"), (Entries{{one, true}, {two, false}}));
  EXPECT_EQ(call(0, "DELETE", QString("/users/me/avatars/%1").arg(three)).status, 404);
  // Another account's entry is not this account's to delete.
  EXPECT_EQ(call(1, "DELETE", QString("/users/me/avatars/%1").arg(one)).status, 404);

  // Only the account's own stored uploads enter its gallery, and at most five.
  EXPECT_EQ(add(upload(1, "borrowed"), false).status, 404);
  EXPECT_EQ(add("no-such-file", false).status, 404);
  // `one` and `two` are still there, so these three fill the gallery to five. The sixth file is
  // stored as an upload, but its gallery entry is refused.
  for (const char* name : {"c", "d", "e"}) EXPECT_EQ(add(upload(0, name), false).status, 201);
  EXPECT_EQ(add(upload(0, "sixth"), false).status, 400);

  // User ids in the path are decimal integers.
  for (const char* bad : {"abc", "1e2", "-5", "0"})
    EXPECT_EQ(call(1, "GET", QString("/users/%1/avatars").arg(bad)).status, 422) << bad;

  // The last entry gone, the profile has no picture.
  for (const auto& [id, main] : listOf(0, "me")) call(0, "DELETE", QString("/users/me/avatars/%1").arg(id));
  EXPECT_EQ(mainUrl(), "");
}

TEST_F(DevProfileRoutesTest, SlotDeletionFreesTheSlotAndRevokesItsSessions) {
  // Without a reason the request is refused and nothing is freed: the same token still works on
  // the next line.
  EXPECT_EQ(call(0, "POST", "/account/slot/delete-cleanup", Json::object()).status, 422);
  ASSERT_EQ(call(0, "POST", "/account/slot/delete-cleanup", Json{{"reason", "self_delete"}}).status, 200);
  EXPECT_EQ(call(0, "GET", "/auth/me").status, 401);
  EXPECT_EQ(routes.auth->account("ANNA01"), nullptr);
  // Needs the second account's session, so this check has to come before that account is deleted
  // below.
  EXPECT_FALSE(contactRows(1).count("ANNA01"));
  // Exactly one reason is kept, so the refused request left no trace.
  EXPECT_EQ(routes.profiles->cleanupReasons(), std::vector<QString>{"self_delete"});

  // The direct deletion, the fallback of a clean-up the server reports unavailable, does the same.
  ASSERT_EQ(call(1, "DELETE", "/crypto-users/me").status, 200);
  EXPECT_EQ(call(1, "GET", "/auth/me").status, 401);
  EXPECT_EQ(routes.auth->account("BORIS2"), nullptr);
}

TEST_F(DevProfileRoutesTest, LastSeenIsStampedWhenTheRealtimeConnectionCloses) {
  // The field is missing, not empty, until a realtime connection has closed.
  EXPECT_FALSE(contactRows(1)["ANNA01"].contains("last_seen_at"));
  QWebSocket socket;
  bool connected = false;
  QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
  socket.open(QUrl(service.wsUrl() + "/ws?token=" + tokens[0]));
  ASSERT_TRUE(waitUntil([&] { return connected; }, 5s));
  // Opening the connection must not stamp the time; only closing it does.
  EXPECT_TRUE(routes.auth->account("ANNA01")->lastSeenAt.isEmpty());
  socket.close();
  // The server notices the close some time after `close()` returns, so the account is looked up
  // again until the stamp shows.
  ASSERT_TRUE(waitUntil([&] { return !routes.auth->account("ANNA01")->lastSeenAt.isEmpty(); }, 5s));
  const QString seen = QString::fromStdString(contactRows(1)["ANNA01"].value("last_seen_at", std::string()));
  EXPECT_TRUE(QDateTime::fromString(seen, Qt::ISODateWithMs).isValid()) << seen.toStdString();
  // Both views must give the same text, down to the milliseconds.
  EXPECT_EQ(
      QString::fromStdString(call(1, "GET", "/crypto-users/ANNA01").body["user"].value("last_seen_at", std::string())),
      seen);
}

}  // namespace

}  // namespace fake_profile_server_test
