/*
 * Runs the profile sheet's loader against a fake service and compares the model it holds before
 * and after load(). The fixture fills Boris's gallery and text through his own client, then gives
 * the loader ports built over Anna's contacts client, so the pictures and text have to come back
 * through the service's routes. Each test makes a loader from a person map, awaits load(), checks
 * the resulting model and counts the gallery requests that reached the service.
 */
#include "features/contacts/controllers/user_profile_sheet_loader.h"

#include "core/clock.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/data/contacts_api.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"
#include "utils/map_readers.h"

#include <gtest/gtest.h>

#include <memory>

namespace user_profile_sheet_loader_test {

using tamrix::Json;
using tamrix::UserProfileSheetLoader;
using tamrix::UserProfileSheetModel;
using tamrix::testing::runTask;

namespace {

// Anna opens the sheet of Boris, who keeps three avatars and a profile text on the service.
class UserProfileSheetLoaderTest : public ::testing::Test {
protected:
  // The order matters: client() reads the service's base URL and takes a token from routes.auth,
  // so the service is started, the routes installed and the accounts added before either client is
  // made.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = tamrix::testing::installDevRoutes(service);
    routes.auth->addAccount(QByteArray(32, 'a'), "ANNA01");
    routes.auth->addAccount(QByteArray(32, 'b'), "BORIS2");
    anna = client("ANNA01");
    boris = client("BORIS2");
    annaContacts = std::make_unique<tamrix::ContactsApi>(*anna);
    for (const char* url : {"/avatars/b1.png", "/avatars/b2.png", "/avatars/b3.png"})
      runTask(boris->post("/users/me/avatars", Json{{"avatar_url", url}}));
    runTask(boris->patch("/crypto-users/me", Json{{"about", "Пишу по вечерам"}}));
  }

  std::unique_ptr<tamrix::ApiService> client(const QString& slot) {
    return std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(slot), &clock});
  }

  // The opener's avatars come from the map's avatar_url alone, so a person without one starts at
  // "0/0" until load() has run.
  UserProfileSheetLoader loader(const Json& person) {
    tamrix::ContactDetailsSources::Services services;
    services.remote = annaContacts.get();
    auto ports = tamrix::ContactDetailsSources::ports(services);
    UserProfileSheetModel::Facts opener;
    opener.avatars =
        tamrix::PersonProfileRules::fallbackAvatars({tamrix::mapread::textAt(person, {"avatar_url"})}, ports.baseUrl);
    return UserProfileSheetLoader(person, "Борис", opener, ports);
  }

  // Members are destroyed in reverse order: annaContacts goes before the client it was built on,
  // and both clients go before the clock whose address they were given.
  tamrix::ManualClock clock;
  tamrix::testing::FakeService service;
  tamrix::testing::DevRoutes routes;
  std::unique_ptr<tamrix::ApiService> anna;
  std::unique_ptr<tamrix::ApiService> boris;
  std::unique_ptr<tamrix::ContactsApi> annaContacts;
};

TEST_F(UserProfileSheetLoaderTest, TheSheetLoadsTheGalleryAndTextOfAMapThatCarriesOnlyAnId) {
  const Json person{{"slot_id", "BORIS2"}, {"id", routes.auth->account("BORIS2")->userId}};
  UserProfileSheetLoader sheet = loader(person);
  EXPECT_EQ(sheet.model().counter, "0/0");
  int changes = 0;
  QObject::connect(&sheet, &UserProfileSheetLoader::changed, [&] { ++changes; });
  runTask(sheet.load());
  const UserProfileSheetModel model = sheet.model();
  ASSERT_EQ(model.avatars.size(), 3u);
  EXPECT_EQ(model.counter, "1/3");
  EXPECT_EQ(model.caption, "Листайте аватары");
  // The avatars were posted as bare paths such as "/avatars/b1.png", so this prefix shows that
  // they were resolved against the service's address.
  EXPECT_TRUE(model.avatars.front().url->startsWith(service.baseUrl()));
  EXPECT_EQ(model.about, "Пишу по вечерам");
  EXPECT_GE(changes, 1);
  EXPECT_EQ(service.countOf("GET", QStringLiteral("/api/v1/users/%1/avatars").arg(person["id"].get<int64_t>())), 1);
}

TEST_F(UserProfileSheetLoaderTest, AGalleryItCannotReadLeavesTheOpenersPictureWithoutAnError) {
  // GHOST9 has no account in the fixture, and the id stands under user_id here instead of id.
  const Json person{{"slot_id", "GHOST9"}, {"user_id", 987654}, {"avatar_url", "/avatars/known.png"}};
  UserProfileSheetLoader sheet = loader(person);
  runTask(sheet.load());
  const UserProfileSheetModel model = sheet.model();
  ASSERT_EQ(model.avatars.size(), 1u);
  EXPECT_EQ(model.counter, "1/1");
  EXPECT_EQ(model.avatars.front().url, service.baseUrl() + "/avatars/known.png");
  // Without this count the test would also pass for a loader that never asked for the gallery.
  EXPECT_EQ(service.countOf("GET", "/api/v1/users/987654/avatars"), 1);
}

}  // namespace

}  // namespace user_profile_sheet_loader_test
