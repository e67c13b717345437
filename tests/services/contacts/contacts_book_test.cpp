/*
 * Follows one account's contact book from storage to memory and back to nothing. Applying an
 * account scope chooses the storage keys and reads that account's book, after which getContact
 * answers from memory and loadLocalContacts gives a sorted list. With nothing stored, the contacts
 * are recovered from the members of cached chats. The tests also cover signing out, which leaves
 * the stored books alone, clearing, which removes them all, and reads that overlap with a change
 * of account.
 */
#include "contacts_fixture.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace contacts_book_test {

using tamrix::Contact;
using tamrix::ContactsService;
using tamrix::Json;
using tamrix::testing::ContactsFixture;
using tamrix::testing::runTask;

namespace {

// Builds the stored text of a book, each contact named after its id. The same ids give the same
// text, so it also serves to check that a stored book was left untouched.
QString book(std::initializer_list<const char*> ids) {
  Json list = Json::array();
  for (const char* id : ids) list.push_back(Json{{"id", id}, {"display_name", std::string("name ") + id}});
  return QString::fromUtf8(tamrix::dumpJson(list));
}

std::vector<QString> ids(const std::vector<Contact>& contacts) {
  std::vector<QString> out;
  for (const auto& c : contacts) out.push_back(c.id);
  return out;
}

TEST(ContactsBookKeys, PerAccountKeysAreTrimmedAndUpperCased) {
  struct Case {
    std::optional<QString> id;
    const char* prefs;
    const char* secure;
  };
  // An id of spaces alone counts as no id and gives the key without a suffix, not one ending in an
  // underscore.
  const Case cases[] = {
      {QStringLiteral("  ab12cd "), "contacts_cache_AB12CD", "encrypted_contacts_AB12CD"},
      {std::nullopt, "contacts_cache", "encrypted_contacts"},
      {QStringLiteral("   "), "contacts_cache", "encrypted_contacts"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ContactsService::sharedPrefsCacheKeyForUser(k.id), k.prefs);
    EXPECT_EQ(ContactsService::secureStorageKeyForUser(k.id), k.secure);
  }
}

// A book built without one of the collaborators it cannot work without fails at once, naming it,
// instead of reading some other account's store later.
TEST(ContactsBook, AMissingRequiredCollaboratorFailsConstructionByName) {
  ContactsFixture f;
  struct Case {
    const char* name;
    // Each case takes away one collaborator from an otherwise complete set, so the failure can
    // only come from that one.
    std::function<void(ContactsService::Deps&)> remove;
  };
  const Case cases[] = {
      {"secureStorage", [](ContactsService::Deps& d) { d.secureStorage = nullptr; }},
      {"localCache", [](ContactsService::Deps& d) { d.localCache = nullptr; }},
      {"keys", [](ContactsService::Deps& d) { d.keys = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, because the previous one was altered and moved into the
    // constructor.
    ContactsService::Deps deps = f.deps();
    c.remove(deps);
    try {
      ContactsService book(std::move(deps));
      ADD_FAILURE() << "built without " << c.name;
    } catch (const std::invalid_argument& error) {
      // Only the name has to appear in the message; the rest of the wording is free.
      EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
    }
  }
  // The counterpart of the cases above: with the full set the construction succeeds.
  EXPECT_NO_THROW(ContactsService(f.deps()));
}

TEST(ContactsBook, LoadsTheScopedAccountsBookSortedAndKeepsInsertionOrderInMemory) {
  ContactsFixture f;
  // ZZ0001 appears twice, first as anna and then as Zoe, and XX0003 has no name, so it is sorted
  // by its id.
  f.putSecure("encrypted_contacts_AB12CD",
              R"([{"id":"ZZ0001","display_name":"anna"},{"id":"YY0002","display_name":"Boris"},)"
              R"({"id":"XX0003"},{"id":"ZZ0001","display_name":"Zoe"}])");
  f.putSecure("encrypted_contacts_CD34EF", book({"QQ0001"}));
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral(" ab12cd")));
  const auto list = runTask(contacts->loadLocalContacts());
  // Upper case before lower case; the later duplicate replaced the earlier one.
  EXPECT_EQ(ids(list), (std::vector<QString>{"YY0002", "XX0003", "ZZ0001"}));
  // The order above would not tell which duplicate won, since both "anna" and "Zoe" sort after
  // "XX0003"; the name does. The lookup ignores case.
  EXPECT_EQ(contacts->getContact("zz0001")->displayName, "Zoe");
  // Unlike the account id, a contact id is not trimmed when it is looked up.
  EXPECT_FALSE(contacts->getContact(" ZZ0001"));

  // Binding another account replaces the book in memory, so nothing of the first one can be found
  // afterwards.
  runTask(contacts->applyAuthUserScope(QStringLiteral("CD34EF")));
  EXPECT_EQ(ids(runTask(contacts->loadLocalContacts())), (std::vector<QString>{"QQ0001"}));
  EXPECT_FALSE(contacts->getContact("ZZ0001"));
}

TEST(ContactsBook, AnUnreadableBookKeepsWhatWasReadAndIsReadAgain) {
  ContactsFixture f;
  // The reading stops at the second contact, whose date is no date, and the first one is kept.
  f.putSecure("encrypted_contacts_AB12CD", R"([{"id":"AA0001"},{"id":"BB0002","added_at":"not a date"}])");
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  EXPECT_EQ(ids(runTask(contacts->loadLocalContacts())), (std::vector<QString>{"AA0001"}));
  f.putSecure("encrypted_contacts_AB12CD", book({"AA0001", "BB0002"}));
  // The failed reading was not taken as final: the next load goes to the storage again and finds
  // the repaired book without a new binding.
  EXPECT_EQ(ids(runTask(contacts->loadLocalContacts())), (std::vector<QString>{"AA0001", "BB0002"}));
}

TEST(ContactsBook, NothingStoredRecoversFromCachedChatMembersWithoutWriting) {
  ContactsFixture f;
  // The first member is the account itself and must not become its own contact. The other has a
  // lower-case slot, spaces around the name and a user id given as text, all put in order by the
  // recovery.
  f.cache.cacheChats({Json::parse(R"({"id":7,"type":"direct","members":[
      {"slot_id":"AB12CD","display_name":"me","user_id":1},
      {"slot_id":"ef56gh","display_name":"  Вера ","user_id":"12","avatar_url":"/a/v.png"}]})")});
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  const auto list = runTask(contacts->loadLocalContacts());
  ASSERT_EQ(ids(list), (std::vector<QString>{"EF56GH"}));
  EXPECT_EQ(list[0].displayName, "Вера");
  // The text "12" has become a number.
  EXPECT_EQ(list[0].userId, 12);
  EXPECT_EQ(list[0].avatarUrl, "/a/v.png");
  EXPECT_EQ(contacts->lastSyncOutcome(), "recovered_from_local_cache_fallback");
  // The recovered list stays out of both stores, so a guess made from chats is not later read as
  // the account's own book.
  EXPECT_FALSE(f.secureItem("encrypted_contacts_AB12CD"));
  EXPECT_FALSE(f.prefs->containsKey("contacts_cache_AB12CD"));
}

TEST(ContactsBook, SigningOutForgetsTheBookInMemoryAndKeepsEveryStoredBook) {
  ContactsFixture f;
  f.putSecure("encrypted_contacts_AB12CD", book({"AA0001"}));
  f.putSecure("encrypted_contacts_CD34EF", book({"BB0002"}));
  f.prefs->setString("contacts_cache_AB12CD", book({"AA0001"}));
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  // No load was asked for: applying the scope has already read the book into memory.
  ASSERT_TRUE(contacts->getContact("AA0001"));
  // No account id stands for signing out.
  runTask(contacts->applyAuthUserScope(std::nullopt));
  EXPECT_FALSE(contacts->getContact("AA0001"));
  EXPECT_EQ(f.secureItem("encrypted_contacts_AB12CD"), book({"AA0001"}));
  EXPECT_EQ(f.secureItem("encrypted_contacts_CD34EF"), book({"BB0002"}));
  EXPECT_EQ(f.prefs->getString("contacts_cache_AB12CD"), book({"AA0001"}));
  // Unbound, the unsuffixed book is never read.
  f.putSecure("encrypted_contacts", book({"CC0003"}));
  // The book under the key without a suffix belongs to no account in particular, so an unbound
  // service gives an empty list although one is stored.
  EXPECT_TRUE(runTask(contacts->loadLocalContacts()).empty());
}

TEST(ContactsBook, ClearAllDeletesTheBooksOfEveryAccount) {
  ContactsFixture f;
  f.putSecure("encrypted_contacts", book({"AA0001"}));
  f.putSecure("encrypted_contacts_AB12CD", book({"AA0001"}));
  f.putSecure("encrypted_contacts_CD34EF", book({"BB0002"}));
  f.putSecure("user_slot_id", "AB12CD");
  f.prefs->setString("contacts_cache", "[]");
  f.prefs->setString("contacts_cache_CD34EF", "[]");
  // The part after the prefix names no account here, yet the key goes with the others, because it
  // begins with contacts_cache.
  f.prefs->setString("contacts_cache_mode", "kept?");
  f.prefs->setString("theme", "dark");
  auto contacts = f.make();
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  // Only AB12CD is bound, but the books of CD34EF and the one without a suffix must go as well.
  runTask(contacts->clearAll());
  for (const auto& [key, value] : f.memory.items())
    EXPECT_FALSE(key.second.startsWith("encrypted_contacts")) << key.second.toStdString();
  // Other items in the same secure storage stay, as does the theme in the preferences.
  EXPECT_EQ(f.secureItem("user_slot_id"), "AB12CD");
  for (const auto& key : f.prefs->keys()) EXPECT_FALSE(key.startsWith("contacts_cache")) << key.toStdString();
  EXPECT_EQ(f.prefs->getString("theme"), "dark");
  EXPECT_FALSE(contacts->getContact("AA0001"));
}

// The start binds the book and goes on while it is read: loads that come meanwhile (the chat
// list's) take that read's book instead of reading it again, and a load after the account
// changed reads the new account's book, not the one still being read.
TEST(ContactsBook, LoadsDuringAReadShareItAndARebindingReadsTheNewBook) {
  using Operation = tamrix::platform::MemorySecureStore::Operation;
  // Stores the result of a load when it arrives, so a filled optional marks the load as finished.
  // The lambda captures nothing; the task and the pointer live in the coroutine's frame.
  const auto keep = [](QCoro::Task<std::vector<Contact>> load,
                       std::optional<std::vector<Contact>>* out) -> QCoro::Task<void> { *out = co_await load; };
  // What one load alone reads from the store.
  int alone = 0;
  {
    // A separate fixture, so that this measurement leaves neither a book in memory nor calls in
    // the count of the real run.
    ContactsFixture f;
    f.putSecure("encrypted_contacts_AB12CD", book({"AA0001", "BB0002"}));
    auto contacts = f.make();
    const int before = f.memory.callCount(Operation::read);
    runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
    // Measured, not written as a number, so the comparison below holds however many reads one
    // binding takes.
    alone = f.memory.callCount(Operation::read) - before;
  }
  ContactsFixture f;
  f.putSecure("encrypted_contacts_AB12CD", book({"AA0001", "BB0002"}));
  f.putSecure("encrypted_contacts_CD34EF", book({"CC0003"}));
  auto contacts = f.make();
  const int before = f.memory.callCount(Operation::read);
  // Not awaited: a QCoro task starts running at once, so the two loads below are called while this
  // one may still be reading.
  auto binding = contacts->applyAuthUserScope(QStringLiteral("AB12CD"));
  std::optional<std::vector<Contact>> first, second;
  auto a = keep(contacts->loadLocalContacts(), &first);
  auto b = keep(contacts->loadLocalContacts(), &second);
  // Waits for the binding as well as both loads, so the count below includes everything they read.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return first && second && binding.isReady(); }));
  EXPECT_EQ(ids(*first), (std::vector<QString>{"AA0001", "BB0002"}));
  EXPECT_EQ(ids(*second), (std::vector<QString>{"AA0001", "BB0002"}));
  // The binding and two loads together cost no more reads than the single binding measured above.
  EXPECT_EQ(f.memory.callCount(Operation::read) - before, alone);

  // Unbinding drops the book, so the next binding to AB12CD has to read it again.
  runTask(contacts->applyAuthUserScope(std::nullopt));
  auto rebinding = contacts->applyAuthUserScope(QStringLiteral("AB12CD"));
  // This binding runs to its end while the one to AB12CD has been started but not awaited.
  runTask(contacts->applyAuthUserScope(QStringLiteral("CD34EF")));
  EXPECT_TRUE(contacts->getContact("CC0003"));
  EXPECT_EQ(ids(runTask(contacts->loadLocalContacts())), (std::vector<QString>{"CC0003"}));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return rebinding.isReady(); }));
  // Asked only after the earlier binding has finished, since its late result is what could put
  // AA0001 into the book of CD34EF.
  EXPECT_FALSE(contacts->getContact("AA0001"));
}

}  // namespace

}  // namespace contacts_book_test
