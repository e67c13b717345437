// The participants of a call and their names over the loopback service: lookups of a user's
// profile, the join response's entries, the relay's list, and the contacts index.
#include "calls/webrtc_session/call_participant_registry.h"

#include "config/api_config.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeResponse;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// The registry works on the participants map and the joined set owned by the fixture, so tests
// read its effects there directly. Its hooks supply the signed-in user (id 1, slot SELF01), real
// HTTP lookups against the fake service and a contacts store held in memory, and they collect log
// lines and events for counting.
class CallParticipantRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    ApiConfig::configure(tamrix::testing::loopbackHosts());
    api = std::make_unique<ApiService>(ApiServiceOptions{fake.baseUrl(), nullptr, QString("tok"), nullptr});
    CallParticipantRegistry::Hooks h;
    h.currentUserId = [] { return std::optional<int64_t>(1); };
    h.currentSlotId = [] { return std::optional<QString>(QStringLiteral("SELF01")); };
    // Case and outer spaces do not matter, and the numbered form has to carry the same id:
    // "user-7" is a placeholder for user 7 but a proper name for user 8.
    h.isPlaceholderName = [](const QString& name, int64_t id) {
      const QString n = name.trimmed().toLower();
      return n.isEmpty() || n == QStringLiteral("пользователь") || n == QStringLiteral("user-%1").arg(id);
    };
    h.get = [this](QString path, std::chrono::milliseconds timeout) {
      ApiService::GetOptions options;
      options.timeout = timeout;
      return api->get(std::move(path), std::move(options));
    };
    h.loadStoredContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
      // Counted before anything can fail, so a failed load counts as well.
      ++contactLoads;
      if (contactsFail) throw std::runtime_error("store closed");
      std::vector<Contact> contacts = stored;
      co_return contacts;
    };
    h.log = [this](const QString& line) { lines << line; };
    h.event = [this](QString name, Json fields) { events.push_back({name, fields}); };
    registry = std::make_unique<CallParticipantRegistry>(participants, joined, std::move(h));
  }
  void TearDown() override { ApiConfig::configure(ServerHostSettings{}); }

  // An unknown participant gives the default name instead of failing, so a wait can poll this
  // before the record exists.
  QString nameOf(int64_t id) const { return registry->participant(id).value_or(CallParticipant{}).displayName; }

  tamrix::testing::FakeService fake;
  std::unique_ptr<ApiService> api;
  std::map<int64_t, Json> participants;
  std::set<int64_t> joined;
  std::vector<Contact> stored;
  bool contactsFail = false;
  int contactLoads = 0;
  std::unique_ptr<CallParticipantRegistry> registry;
  QStringList lines;
  std::vector<std::pair<QString, Json>> events;
};

TEST_F(CallParticipantRegistryTest, PlaceholderNamesWhileALookupRunsStartOneLookupAndItsNameWins) {
  // The delay keeps the first lookup running while the second placeholder arrives; an instant
  // answer might not show whether a second request was held back. The spaces around the name must
  // be trimmed.
  fake.on("GET", "/api/v1/users/7", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"id", 7}, {"name", " Вера "}}).after(200);
  });
  registry->upsertParticipant(7, QStringLiteral("Пользователь"));
  registry->upsertParticipant(7, QStringLiteral("user-7"));
  ASSERT_TRUE(waitUntil([&] { return nameOf(7) == QStringLiteral("Вера"); }, 5s)) << nameOf(7).toStdString();
  EXPECT_EQ(fake.countOf("GET", "/api/v1/users/7"), 1);
  // A placeholder never replaces the proper name, and a proper name asks nothing.
  registry->upsertParticipant(7, QString());
  registry->upsertParticipant(7, QStringLiteral("Пользователь"));
  EXPECT_EQ(nameOf(7), QStringLiteral("Вера"));
  // Checked straight after the two placeholders: had either started a lookup, it would still be
  // running here.
  EXPECT_FALSE(registry->lookupInFlight(7));
}

TEST_F(CallParticipantRegistryTest, TheJoinResponseGivesRolesAndTheLocalRecord) {
  // Four entries of which two count: the text and the user id 0 are skipped without spoiling the
  // rest. The role comes padded, and the entry of user 1 has no slot.
  registry->ingestDetailedParticipantsFromServer(Json::array(
      {Json{{"user_id", 5}, {"slot_id", "GUEST5"}, {"role", " host "}}, Json{{"user_id", 1}, {"role", "participant"}},
       "not a map", Json{{"user_id", 0}}}));
  const std::optional<CallParticipant> host = registry->participant(5);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->role, QStringLiteral("host"));
  EXPECT_FALSE(host->isLocal);
  EXPECT_EQ(host->slotId, std::optional<QString>(QStringLiteral("GUEST5")));
  const std::optional<CallParticipant> self = registry->participant(1);
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->isLocal);
  // The entry brought no slot, so this one comes from the currentSlotId hook.
  EXPECT_EQ(self->slotId, std::optional<QString>(QStringLiteral("SELF01")));
  int joinEvents = 0;
  for (const auto& [name, fields] : events) joinEvents += name == QLatin1String("CALL_PARTICIPANT_JOINED") ? 1 : 0;
  EXPECT_EQ(joinEvents, 1) << "the signed-in user's entry is no join";
  // The signed-in user is in the joined set although no join event was sent for them.
  EXPECT_EQ(joined, (std::set<int64_t>{1, 5}));
}

TEST_F(CallParticipantRegistryTest, TheRelaysListAddsOtherPositiveIdsOnce) {
  // A number and a numeric text are accepted; "seven" is no number, 0 is not positive, and 1 is
  // the signed-in user, whom this list does not add, unlike the join response.
  const Json list = Json::array({3, "7", "seven", 0, 1});
  registry->ingestParticipantsList(list);
  EXPECT_EQ(joined, (std::set<int64_t>{3, 7}));
  EXPECT_EQ(participants.size(), 2u);
  registry->ingestParticipantsList(list);
  int existing = 0;
  // Events without a source fall back to an empty text and count as 0. The total of 2 stands for
  // ids 3 and 7, found already present on the second pass.
  for (const auto& [name, fields] : events) existing += fields.value("source", std::string()) == "participants_list_existing";
  EXPECT_EQ(existing, 2);
}

TEST_F(CallParticipantRegistryTest, MembersResolveThroughTheContactsIndexWhichLoadsOnceEvenWhenItFails) {
  Contact vera;
  vera.id = QStringLiteral("VERA01");
  vera.userId = 9;
  vera.displayName = QStringLiteral("Вера");
  stored = {vera};
  // Has to come first: resolving is a plain call that looks into the index and cannot wait for a
  // load.
  runTask(registry->ensureContactsIndexLoaded());
  // The stored slot is "VERA01", so the match ignores case.
  EXPECT_EQ(registry->resolveParticipantUserId(Json{{"slot_id", "vera01"}}), std::optional<int64_t>(9));
  EXPECT_EQ(registry->resolveParticipantUserId(Json{{"slot_id", "NOBODY"}}), std::nullopt);
  EXPECT_EQ(lines.filter(QStringLiteral("⚠️ Не удалось определить user_id для member")).size(), 1);

  CallParticipantRegistry::Hooks h;
  h.loadStoredContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
    ++contactLoads;
    throw std::runtime_error("store closed");
    // Not reached, but the co_return makes the lambda a coroutine. Without it the exception would
    // leave the call itself instead of the awaited task, which is a different failure from a store
    // that breaks while loading.
    co_return std::vector<Contact>{};
  };
  CallParticipantRegistry failing(participants, joined, std::move(h));
  // The exception does not come out of the task: a failed load is absorbed and the index counts as
  // loaded, so the second call has nothing to do.
  runTask(failing.ensureContactsIndexLoaded());
  runTask(failing.ensureContactsIndexLoaded());
  EXPECT_TRUE(failing.contactsIndexLoaded());
  // One load belongs to the fixture's registry at the top of the test, the other to the failing
  // one.
  EXPECT_EQ(contactLoads, 2) << "one load each, the failed one not tried again";
}

}  // namespace
