/*
 * Runs contact syncs against a fake server and checks what becomes of the stored book. The server
 * answers from the contacts registered with it unless a test queues a scripted answer for the next
 * request. A test first binds an account, because the book and its stored copies belong to one
 * slot id, then syncs and compares the reported outcome with the book, the secure item and its
 * mirror in the preferences. The throttle and the request time-out follow the manual clock, so
 * they elapse when a test advances it.
 */
#include "contacts_fixture.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/pending_task.h"

#include <gtest/gtest.h>

namespace contacts_sync_test {

using namespace std::chrono_literals;
using tamrix::Contact;
using tamrix::contactsServerListFromSyncResponse;
using tamrix::ContactsServerListSemantics;
using tamrix::ContactsService;
using tamrix::EncryptionType;
using tamrix::Json;
using tamrix::testing::ContactsFixture;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::startTask;
using tamrix::testing::waitUntil;

namespace {

const QString kList = QStringLiteral("/api/v1/contacts");

// Gives the text form in which the book is stored, so that a test can compare a stored copy
// character by character.
QString storedBook(const Json& contacts) { return QString::fromUtf8(tamrix::dumpJson(contacts)); }

// Holds values that the server rows in these tests do not carry, such as a local key, the verified
// mark and an old added_at. A merge that replaced the row instead of updating it would lose them
// visibly.
const Json kStoredAnna = Json::array({Json{{"id", "CD34EF"},
                                           {"linked_user_id", 101},
                                           {"display_name", "Анна"},
                                           {"local_public_key", "RSA-PUBLIC:v1:aa:10001"},
                                           {"server_public_key", nullptr},
                                           {"encryption_type", "localE2E"},
                                           {"added_at", "2024-05-06T07:08:09.010"},
                                           {"key_exchanged_at", nullptr},
                                           {"is_verified", true},
                                           {"avatar_url", nullptr},
                                           {"is_online", false},
                                           {"last_seen", nullptr}}});

// The service holds pointers into the fixture, so it is declared after it: it is built last and
// destroyed first.
struct SyncFixture : ::testing::Test {
  ContactsFixture f;
  std::unique_ptr<ContactsService> contacts = f.make();

  // Puts the same text in both places where the book of AB12CD is kept, so a test can tell
  // afterwards whether either copy was rewritten.
  void storeAnna() {
    f.putSecure("encrypted_contacts_AB12CD", storedBook(kStoredAnna));
    f.prefs->setString("contacts_cache_AB12CD", storedBook(kStoredAnna));
  }
  void bind(const char* slot = "AB12CD") { runTask(contacts->applyAuthUserScope(QString(slot))); }
  std::vector<QString> ids() {
    std::vector<QString> out;
    for (const auto& c : runTask(contacts->loadLocalContacts())) out.push_back(c.id);
    return out;
  }
};

TEST(ContactsServerList, ClassifiesTheBodyShapes) {
  using S = ContactsServerListSemantics;
  struct Case {
    const char* body;
    S semantics;
    size_t size;
  };
  // A "contacts" key decides alone as soon as it is present: with "x" or null in it the body is
  // ambiguous, even if "data" holds a usable list. "data" counts only when "contacts" is absent.
  // An ambiguous body also yields an empty list, so a caller has to look at the semantics to tell
  // it from a real empty list.
  const Case cases[] = {
      {R"([{"slot_id":"A"}])", S::wellformedList, 1},
      {R"({"contacts":[{"slot_id":"A"},{"slot_id":"B"}],"data":[]})", S::wellformedList, 2},
      {R"({"data":[]})", S::wellformedList, 0},
      {R"({"contacts":"x","data":[{"slot_id":"A"}]})", S::ambiguousMissingOrInvalidList, 0},
      {R"({"contacts":null,"data":[]})", S::ambiguousMissingOrInvalidList, 0},
      {R"({"data":{"slot_id":"A"}})", S::ambiguousMissingOrInvalidList, 0},
      {R"({"items":[]})", S::ambiguousMissingOrInvalidList, 0},
      {R"("contacts")", S::ambiguousMissingOrInvalidList, 0},
      {R"(null)", S::ambiguousMissingOrInvalidList, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    const auto [list, semantics] = contactsServerListFromSyncResponse(Json::parse(k.body));
    EXPECT_EQ(semantics, k.semantics);
    EXPECT_EQ(list.size(), k.size);
  }
}

TEST_F(SyncFixture, MergesTheServerListIntoTheBookAndWritesBothCopies) {
  storeAnna();
  f.server.addContact("AB12CD", "CD34EF");
  f.server.addContact("AB12CD", "EF56GH");
  // The extras change only Anna's row. Her name differs from the stored one, so the check below
  // shows which side wins.
  f.server.setRowExtras("CD34EF", Json{{"is_online", true}, {"avatar_url", "/media/a.png"}, {"display_name", "Anna"}});
  bind();
  runTask(contacts->syncWithServer());
  EXPECT_EQ(contacts->lastSyncOutcome(), "ok");
  EXPECT_EQ(ids(), (std::vector<QString>{"CD34EF", "EF56GH"}));
  const Contact anna = *contacts->getContact("CD34EF");
  // Kept from the book: the local key, the key kind, the verification and when it was added.
  EXPECT_EQ(anna.localPublicKey, "RSA-PUBLIC:v1:aa:10001");
  EXPECT_EQ(anna.encryptionType, EncryptionType::localE2E);
  EXPECT_TRUE(anna.isVerified);
  EXPECT_EQ(tamrix::contactIsoTime(anna.addedAt), "2024-05-06T07:08:09.010");
  // Taken from the server.
  EXPECT_TRUE(anna.isOnline);
  EXPECT_EQ(anna.displayName, "Anna");
  EXPECT_EQ(anna.avatarUrl, f.service.baseUrl() + "/media/a.png");
  const auto secure = f.secureItem("encrypted_contacts_AB12CD");
  ASSERT_TRUE(secure);
  // The two copies must be the same text, not merely equal in content.
  EXPECT_EQ(f.prefs->getString("contacts_cache_AB12CD"), secure);
  EXPECT_EQ(Json::parse(secure->toStdString()).size(), 2u);
  const auto cached = f.cache.getCachedContacts();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 2u);

  // A contact the server no longer lists leaves the book; the online state always follows it.
  f.server.scriptNext("GET", kList,
                      {FakeResponse::json(Json{{"contacts", Json::array({Json{{"slot_id", "CD34EF"}}})}})});
  // The clock has not moved since the first sync, so this one has to be forced to get past the
  // throttle.
  runTask(contacts->syncWithServer(true));
  EXPECT_EQ(ids(), (std::vector<QString>{"CD34EF"}));
  // The scripted row carries nothing but the slot id. A missing online state is taken as offline,
  // whereas a missing name leaves the known one in place.
  EXPECT_FALSE(contacts->getContact("CD34EF")->isOnline);
  EXPECT_EQ(contacts->getContact("CD34EF")->displayName, "Anna");
}

// The book is a megabyte at a few thousand contacts: a sync that brings what the key store
// already holds writes it nowhere again, whether that text was read at start or written by the
// sync before. Anything less than both copies in place is written.
// A long book is written out on a worker, a short one on the spot.
struct BookOfALength : SyncFixture, ::testing::WithParamInterface<size_t> {};

TEST_P(BookOfALength, ASyncThatBringsTheStoredBookAgainWritesNeitherCopy) {
  using Operation = tamrix::platform::MemorySecureStore::Operation;
  f.server.addContact("AB12CD", "CD34EF");
  f.server.addContact("AB12CD", "EF56GH");
  // Fills the list up to the length under test; at length 2 the loop adds nothing. The ids are
  // padded to five digits, as in Z00002.
  for (size_t i = 2; i < GetParam(); ++i) f.server.addContact("AB12CD", QStringLiteral("Z%1").arg(i, 5, 10, QLatin1Char('0')));
  bind();
  // Counts each write call to the secret store, not just those for the book, so a stray write of
  // another item would fail the test as well.
  auto writes = [this] { return f.memory.callCount(Operation::write); };
  runTask(contacts->syncWithServer());
  ASSERT_EQ(contacts->lastSyncOutcome(), "ok");
  const std::optional<QString> first = f.secureItem("encrypted_contacts_AB12CD");
  ASSERT_TRUE(first);
  int written = writes();
  runTask(contacts->syncWithServer(true));
  EXPECT_EQ(contacts->lastSyncOutcome(), "ok");
  EXPECT_EQ(writes(), written);

  // Read at the next start.
  contacts = f.make();
  bind();
  runTask(contacts->syncWithServer());
  EXPECT_EQ(contacts->lastSyncOutcome(), "ok");
  EXPECT_EQ(writes(), written);
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), first);

  // A changed book is written; one whose write failed is written by the next sync.
  f.server.setRowExtras("CD34EF", Json{{"display_name", "Anna"}});
  // The refusal hits the next write. The sync after it is forced too and must try again, although
  // the server sends the same list as before.
  f.memory.injectFailure(Operation::write, {-25293, "write refused"});
  runTask(contacts->syncWithServer(true));
  // A refused call is counted like any other, so the counter rises here while the stored text
  // stays the first one.
  EXPECT_EQ(writes(), ++written);
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), first);
  runTask(contacts->syncWithServer(true));
  EXPECT_EQ(writes(), ++written);
  const std::optional<QString> renamed = f.secureItem("encrypted_contacts_AB12CD");
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(renamed->contains("Anna"));
  EXPECT_EQ(f.prefs->getString("contacts_cache_AB12CD"), renamed);

  // The mirror in the preferences gone: both are written again.
  f.prefs->remove("contacts_cache_AB12CD");
  runTask(contacts->syncWithServer(true));
  // The secure item already holds this very text and is written again all the same: one missing
  // copy is enough to write both.
  EXPECT_EQ(writes(), ++written);
  EXPECT_EQ(f.prefs->getString("contacts_cache_AB12CD"), renamed);
  EXPECT_EQ(Json::parse(renamed->toStdString()).size(), GetParam());
}

// The second length is the service's own constant, so the test moves along if that number changes.
INSTANTIATE_TEST_SUITE_P(Lengths, BookOfALength, ::testing::Values(size_t{2}, ContactsService::kPoolWrittenContacts));

TEST_F(SyncFixture, ASuccessfulSyncHandsEveryAvatarToTheAvatarCacheAsAbsoluteUrls) {
  std::vector<QStringList> handed;
  // The callback is copied when the dependencies are put together, and the fixture has already
  // built a service without it. It is therefore set first and the service made anew.
  f.refreshAvatars = [&handed](const QStringList& urls) { handed.push_back(urls); };
  contacts = f.make();
  f.server.addContact("AB12CD", "CD34EF");
  f.server.addContact("AB12CD", "EF56GH");
  f.server.addContact("AB12CD", "GH78IJ");
  f.server.setRowExtras("CD34EF", Json{{"avatar_url", "/media/a.png"}});
  f.server.setRowExtras("EF56GH", Json{{"avatar_url", "https://x.example/b.png"}});
  bind();
  runTask(contacts->syncWithServer());
  ASSERT_EQ(handed.size(), 1u);
  // The relative path gains the server's base URL, the absolute one passes unchanged, and GH78IJ,
  // which has no avatar, adds no entry.
  EXPECT_EQ(handed[0], QStringList({f.service.baseUrl() + "/media/a.png", "https://x.example/b.png"}));
  // A sync that fails refreshes nothing.
  f.server.scriptNext("GET", kList, {FakeResponse::text("", 500), FakeResponse::text("", 500)});
  runTask(contacts->syncWithServer(true));
  EXPECT_NE(contacts->lastSyncOutcome(), "ok");
  EXPECT_EQ(handed.size(), 1u);
}

TEST_F(SyncFixture, AnAmbiguousBodyLeavesBothStoredCopiesByteIdentical) {
  storeAnna();
  bind();
  f.server.scriptNext("GET", kList, {FakeResponse::text(R"({"contacts":"x","data":[]})", 200, "application/json")});
  runTask(contacts->syncWithServer());
  EXPECT_EQ(contacts->lastSyncOutcome(), "skipped_ambiguous_payload");
  // An unreadable list counts as no statement about the contacts, so the book stands; merging it
  // as an empty list would delete Anna.
  EXPECT_TRUE(contacts->lastSyncKeptLocalSnapshot());
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), storedBook(kStoredAnna));
  EXPECT_EQ(f.prefs->getString("contacts_cache_AB12CD"), storedBook(kStoredAnna));
  EXPECT_EQ(ids(), (std::vector<QString>{"CD34EF"}));

  // `{"data":[]}` is a well-formed empty list: the book empties.
  f.server.scriptNext("GET", kList, {FakeResponse::json(Json{{"data", Json::array()}})});
  runTask(contacts->syncWithServer(true));
  EXPECT_EQ(contacts->lastSyncOutcome(), "ok");
  EXPECT_TRUE(contacts->lastSyncServerListEmpty());
  EXPECT_TRUE(ids().empty());
  // An emptied book is stored as an empty array; the item is not removed.
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), "[]");
}

TEST_F(SyncFixture, ServerRowsAreKeyedByTheirIdUpperCasedButNotTrimmed) {
  bind();
  // Covers four shapes: "id" stands in when there is no slot_id, slot_id wins over "id", an empty
  // slot_id drops the row, and so does an element that is not an object.
  f.server.scriptNext("GET", kList,
                      {FakeResponse::json(Json::array({Json{{"id", "ef56gh"}, {"user_id", "7"}},
                                                       Json{{"slot_id", " GH78IJ"}, {"id", "IGNORED"}},
                                                       Json{{"slot_id", ""}}, Json("not a row")}))});
  runTask(contacts->syncWithServer());
  // The leading space stays part of the id, and that contact comes first although the server
  // listed it second.
  EXPECT_EQ(ids(), (std::vector<QString>{" GH78IJ", "EF56GH"}));
  // The lookup ignores the case of the id, and the user id sent as the text "7" is stored as a
  // number.
  EXPECT_EQ(contacts->getContact("ef56gh")->userId, 7);
  EXPECT_EQ(contacts->getContact("ef56gh")->encryptionType, EncryptionType::server);
}

TEST_F(SyncFixture, ConcurrentSyncsShareOneRequestAndTheNextIsThrottledFor20Seconds) {
  bind();
  // The delay keeps the first request open while the second sync starts. Without it the second
  // might find the first already finished, and nothing would be shared.
  f.server.scriptNext("GET", kList, {FakeResponse::json(Json::array()).after(100)});
  auto first = startTask(contacts->syncWithServer());
  auto second = startTask(contacts->syncWithServer(true));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }, 5000ms));
  // Even a forced sync joins the one that is running instead of sending its own request.
  EXPECT_EQ(f.contactListRequests(), 1);

  runTask(contacts->syncWithServer());
  EXPECT_EQ(f.contactListRequests(), 1);
  // One millisecond short of the limit an unforced sync still sends nothing, while a forced one
  // goes out at once. Exactly 20'000 ms after that forced request the next unforced one is let
  // through, so the limit itself no longer blocks.
  f.clock.advance(19'999ms);
  runTask(contacts->syncWithServer());
  EXPECT_EQ(f.contactListRequests(), 1);
  runTask(contacts->syncWithServer(true));
  EXPECT_EQ(f.contactListRequests(), 2);
  f.clock.advance(20'000ms);
  runTask(contacts->syncWithServer());
  EXPECT_EQ(f.contactListRequests(), 3);
}

TEST_F(SyncFixture, AServerFailureKeepsTheBookAndNamesTheOutcome) {
  storeAnna();
  bind();
  f.server.scriptNext("GET", kList, {FakeResponse::json(Json{{"detail", "down"}}, 503)});
  runTask(contacts->syncWithServer());
  EXPECT_EQ(contacts->lastSyncOutcome(), "transport_error");
  EXPECT_TRUE(contacts->lastSyncKeptLocalSnapshot());
  EXPECT_EQ(ids(), (std::vector<QString>{"CD34EF"}));
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), storedBook(kStoredAnna));

  // A failed sync throttles too.
  runTask(contacts->syncWithServer());
  EXPECT_EQ(f.contactListRequests(), 1);

  // The clock stands still here, yet the next sync sends a request: the throttle of one account
  // does not hold back another. EF56GH has no stored contacts, so there is no snapshot to keep and
  // the outcome has its own name.
  runTask(contacts->applyAuthUserScope(QStringLiteral("EF56GH")));
  f.server.scriptNext("GET", kList, {FakeResponse::json(Json{{"detail", "down"}}, 503)});
  runTask(contacts->syncWithServer());
  EXPECT_EQ(contacts->lastSyncOutcome(), "transport_error_empty_local");
  EXPECT_FALSE(contacts->lastSyncKeptLocalSnapshot());
}

TEST_F(SyncFixture, ATimedOutRequestIsSentOnceMoreAfter600Milliseconds) {
  bind();
  f.server.addContact("AB12CD", "CD34EF");
  // The first answer never comes before the 12 s time-out of the test clock.
  f.server.scriptNext("GET", kList, {FakeResponse::json(Json::array()).after(60'000)});
  auto sync = startTask(contacts->syncWithServer());
  // The request must have reached the server before the clock moves, so that the time-out applies
  // to a request under way.
  ASSERT_TRUE(waitUntil([&] { return f.contactListRequests() == 1; }, 5000ms));
  // The two waits follow each other: the retry delay starts only after the time-out has ended the
  // first attempt, so one larger jump of the clock could not replace both steps.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(f.clock, ContactsService::kSyncTimeout));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(f.clock, ContactsService::kSyncRetryDelay));
  ASSERT_TRUE(waitUntil([&] { return sync->done; }, 5000ms));
  // Only the first answer was scripted, so the second request gets the registered list with
  // CD34EF.
  EXPECT_EQ(f.contactListRequests(), 2);
  EXPECT_EQ(contacts->lastSyncOutcome(), "ok");
  EXPECT_EQ(ids(), (std::vector<QString>{"CD34EF"}));
}

TEST_F(SyncFixture, ASyncOfTheEarlierAccountIsNeverMergedIntoTheNextOne) {
  storeAnna();
  // Gives the next account an existing empty book, so the test can check that the late answer
  // leaves its text alone.
  f.putSecure("encrypted_contacts_CD34EF", "[]");
  bind("AB12CD");
  f.server.addContact("AB12CD", "EF56GH");
  f.server.scriptNext("GET", kList,
                      {FakeResponse::json(Json{{"contacts", Json::array({Json{{"slot_id", "EF56GH"}}})}}).after(200)});
  auto sync = startTask(contacts->syncWithServer());
  ASSERT_TRUE(waitUntil([&] { return f.contactListRequests() == 1; }, 5000ms));
  // Changes the account while the answer for AB12CD is still on its way.
  bind("CD34EF");
  ASSERT_TRUE(waitUntil([&] { return sync->done; }, 5000ms));
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(f.secureItem("encrypted_contacts_CD34EF"), "[]");
  // The late answer is dropped for both accounts: EF56GH enters neither book, and the abandoned
  // sync leaves no outcome for the account now in scope.
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), storedBook(kStoredAnna));
  EXPECT_FALSE(contacts->lastSyncOutcome());
}

}  // namespace

}  // namespace contacts_sync_test
