/*
 * Runs the contact list endpoint over real HTTP on a loopback service and checks which accounts it
 * lists, and in what order, with the every-account mode off and on. The fixture signs in three
 * accounts and keeps their tokens in registration order, so a test names an account by its index,
 * 0 to 2. Each check sends its own request, so it sees the server's state at that moment.
 */
#include "support/fake_contacts_server.h"

#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace fake_contacts_server_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::FakeAuthServer;
using tamrix::testing::FakeContactsServer;
using tamrix::testing::FakeService;
using tamrix::testing::waitUntil;

namespace {

// Three accounts on one loopback service; the first has added the third as a contact.
class FakeContactsServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The assertion ends the set-up at once if the service cannot start, since the requests below
    // need its base URL.
    ASSERT_TRUE(service.start());
    auth.install(service);
    contacts.install(service);
    for (const char* slot : {"AAAAA1", "BBBBB2", "CCCCC3"}) {
      // The 32 bytes repeat the slot's first letter, which gives each account a different value.
      auth.addAccount(QByteArray(32, slot[0]), QString::fromLatin1(slot));
      tokens.push_back(auth.issueAccessToken(QString::fromLatin1(slot)));
    }
    contacts.addContact("AAAAA1", "CCCCC3");
  }

  // The slot ids `GET /contacts` lists for the account `who`, in order.
  QStringList listed(int who) {
    QNetworkRequest request{QUrl(service.baseUrl() + "/api/v1/contacts")};
    request.setRawHeader("Authorization", "Bearer " + tokens[who].toUtf8());
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 5s));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const Json body = tamrix::parseJson(reply->readAll()).value_or(Json());
    QStringList slots;
    for (const Json& row : body.value("contacts", Json::array()))
      slots << QString::fromStdString(row.value("slot_id", std::string()));
    return slots;
  }

  FakeService service;
  FakeAuthServer auth;
  // Declared after `auth`, because it keeps a reference to it.
  FakeContactsServer contacts{auth};
  std::vector<QString> tokens;
  QNetworkAccessManager nam;
};

TEST_F(FakeContactsServerTest, EveryOtherAccountIsListedAfterOwnContactsOnlyWhenTurnedOn) {
  struct Case {
    bool everyAccount;
    int who;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {false, 0, {"CCCCC3"}},
      {false, 1, {}},
      // Own contacts first and once; the account itself never.
      {true, 0, {"CCCCC3", "BBBBB2"}},
      {true, 1, {"AAAAA1", "CCCCC3"}},
      {true, 2, {"AAAAA1", "BBBBB2"}},
  };
  // The cases share one fixture, so switching the mode must take effect on the very next request.
  for (const Case& c : cases) {
    contacts.setListsEveryAccount(c.everyAccount);
    EXPECT_EQ(listed(c.who), c.expected) << "every account " << c.everyAccount << ", account " << c.who;
  }
}

// The account is added after the routes were installed and the mode turned on, so the test fails
// if the list of accounts is captured early instead of being read per request.
TEST_F(FakeContactsServerTest, AnAccountRegisteredLaterIsListedToTheOthersAtOnce) {
  contacts.setListsEveryAccount(true);
  auth.addAccount(QByteArray(32, 'D'), "DDDDD4");
  EXPECT_EQ(listed(1), QStringList({"AAAAA1", "CCCCC3", "DDDDD4"}));
}

}  // namespace

}  // namespace fake_contacts_server_test
