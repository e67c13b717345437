/*
 * Adds contacts by code against a fake server and follows the effects through each place that
 * keeps them: the server's list, the stored book, its copy in the preferences and the cached rows.
 * Each test first binds the service to AB12CD, since the book and the server's list belong to that
 * account. The failure cases compare the message of the thrown AppException. The last test opens
 * two realtime connections to see who is told about the new contact.
 */
#include "contacts_fixture.h"
#include "core/errors/app_exception.h"
#include "support/event_loop.h"
#include "support/fake_realtime_endpoint.h"

#include <QWebSocket>

#include <gtest/gtest.h>

namespace contacts_add_test {

using tamrix::AppException;
using tamrix::Json;
using tamrix::testing::ContactsFixture;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;

namespace {

// Gives the message of the failure, or an empty string when the contact was added. Exceptions of
// other types pass through and fail the test.
QString failureOf(ContactsFixture&, tamrix::ContactsService& contacts, const QString& code, bool existingOk = false) {
  try {
    runTask(contacts.addContactByCode(code, existingOk));
  } catch (const AppException& e) {
    return e.message();
  }
  return {};
}

TEST(ContactsAdd, AddsARegisteredAccountOnTheServerAndToTheBook) {
  ContactsFixture f;
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  // The first row is the coming contact in lower case with an old name. Adding must replace it in
  // its place, not put a second row beside it, and leave GH78IJ alone.
  f.cache.cacheContacts({Json{{"slot_id", "cd34ef"}, {"display_name", "stale"}}, Json{{"slot_id", "GH78IJ"}}});
  // Spaces and lower case are accepted: " cd34ef " becomes CD34EF.
  const auto added = runTask(contacts->addContactByCode(QStringLiteral(" cd34ef ")));
  EXPECT_EQ(added.id, "CD34EF");
  EXPECT_EQ(added.displayName, "User CD34EF");
  EXPECT_EQ(added.userId, f.auth.account("CD34EF")->userId);
  EXPECT_EQ(f.server.contactsOf("AB12CD"), (std::vector<QString>{"CD34EF"}));
  const auto secure = f.secureItem("encrypted_contacts_AB12CD");
  ASSERT_TRUE(secure);
  // The preferences hold exactly the same text as the secure storage.
  EXPECT_EQ(f.prefs->getString("contacts_cache_AB12CD"), secure);
  const auto rows = *f.cache.getCachedContacts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["slot_id"], "CD34EF");
  EXPECT_EQ(rows[0]["display_name"], "User CD34EF");
  EXPECT_EQ(rows[1]["slot_id"], "GH78IJ");

  // Adding again is an error by default; with existingOk the contact is returned instead.
  EXPECT_EQ(failureOf(f, *contacts, "CD34EF"), "Контакт уже добавлен");
  EXPECT_EQ(runTask(contacts->addContactByCode(QStringLiteral("cd34ef"), true)).id, "CD34EF");
}

TEST(ContactsAdd, FailuresAndAContactTheServerAlreadyHas) {
  ContactsFixture f;
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  // Five characters, one short of a code.
  EXPECT_EQ(failureOf(f, *contacts, "AB12C"), "Код должен содержать 6 символов");
  EXPECT_EQ(failureOf(f, *contacts, "ZZ9999"), "Пользователь не найден");
  // The account exists, so the lookup passes and the scripted 503 meets the request that adds the
  // contact.
  f.server.scriptNext("POST", "/api/v1/contacts", {FakeResponse::json(Json{{"detail", "down"}}, 503)});
  EXPECT_TRUE(failureOf(f, *contacts, "EF56GH").contains("[503]"));
  // A refusal by the server must leave the book as it was; otherwise the contact would exist only
  // on this side.
  EXPECT_FALSE(contacts->getContact("EF56GH"));

  // Listed on the server already (409): taken into the book all the same.
  f.server.addContact("AB12CD", "EF56GH");
  EXPECT_EQ(runTask(contacts->addContactByCode(QStringLiteral("ef56gh"))).id, "EF56GH");
  EXPECT_TRUE(contacts->getContact("EF56GH"));
  // The code travels as one path segment.
  f.service.clearRequests();
  // Six characters, so the length check lets it through to the lookup. Left as they are, the slash
  // would split the path, the question mark would begin a query and the hash a fragment; they
  // travel as %2F, %3F and %23.
  EXPECT_EQ(failureOf(f, *contacts, "A/B?C#"), "Пользователь не найден");
  ASSERT_FALSE(f.service.requests().empty());
  EXPECT_EQ(f.service.requests().front().target, "/api/v1/crypto-users/A%2FB%3FC%23");
}

TEST(ContactsAdd, TheAddedAccountIsToldOverTheRealtimeChannel) {
  ContactsFixture f;
  tamrix::testing::FakeRealtimeEndpoint realtime(f.service);
  f.server.setRealtime(&realtime);
  QWebSocket added, other;
  QStringList addedFrames, otherFrames;
  // Connected before the socket is opened, so the welcome frame is counted too.
  QObject::connect(&added, &QWebSocket::textMessageReceived, [&](const QString& m) { addedFrames << m; });
  QObject::connect(&other, &QWebSocket::textMessageReceived, [&](const QString& m) { otherFrames << m; });
  added.open(QUrl(f.service.wsUrl() + "/ws?token=" + f.auth.issueAccessToken("CD34EF")));
  other.open(QUrl(f.service.wsUrl() + "/ws?token=" + f.auth.issueAccessToken("EF56GH")));
  // Both accounts must be connected before the contact is added, or the frame could be sent while
  // nobody is listening.
  ASSERT_TRUE(
      tamrix::testing::waitUntil([&] { return realtime.openConnections() == 2; }, std::chrono::milliseconds(5000)));
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  runTask(contacts->addContactByCode(QStringLiteral("CD34EF")));
  // Two frames: the welcome at index 0 and the request at index 1.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return addedFrames.size() == 2; }, std::chrono::milliseconds(5000)));
  EXPECT_EQ(Json::parse(addedFrames[1].toStdString()),
            Json::parse(R"({"type":"contact_request","data":{"from_slot_id":"AB12CD","from_name":"User AB12CD"}})"));
  EXPECT_EQ(otherFrames.size(), 1);  // the welcome only
}

}  // namespace

}  // namespace contacts_add_test
