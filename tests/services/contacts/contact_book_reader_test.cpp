// The stored contact book read back: the quick reading of the book as this program writes it gives
// what the general reading (a JSON tree, each member through `Contact::fromJson`) gives, for the
// book as written and for every text that only the general reading takes.
#include "services/contacts/contact_book_reader.h"

#include "core/json.h"
#include "services/contacts/contacts_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace contact_book_reader_test {

using tamrix::Contact;
using tamrix::ContactBookReader;
using tamrix::EncryptionType;
using tamrix::Json;

namespace {

// Both readings are handed this same moment, so a contact without an added time gets an equal one
// from each and the results can be compared exactly.
const QDateTime kNow(QDate(2026, 5, 1), QTime(9, 30), Qt::LocalTime);

// Every field of each contact, its times as instants with their kind of zone, and the failure.
std::string shown(const ContactBookReader::Book& book) {
  // Starts from what the contact itself writes, so the fields that toJson covers are compared
  // without being named here.
  Json out = Json::array();
  for (const Contact& c : book.contacts) {
    Json stored = c.toJson();
    for (const auto& [key, time] : std::vector<std::pair<const char*, std::optional<QDateTime>>>{
             {"added_at", c.addedAt}, {"key_exchanged_at", c.keyExchangedAt}, {"last_seen", c.lastSeen}}) {
      // The instant alone would not tell a UTC time from a local one at the same moment, so the
      // kind of zone is kept beside it. An unset time leaves what toJson wrote for that key.
      if (time) stored[key] = Json::array({time->toMSecsSinceEpoch(), time->timeSpec() == Qt::UTC});
    }
    out.push_back(stored);
  }
  Json names = Json::array();
  for (const size_t at : book.byName) names.push_back(at);
  // Only the presence of an error is shown, not its wording, so two readings may describe a
  // failure differently and still count as equal.
  return Json{{"contacts", out}, {"by_name", names}, {"failed", book.error.has_value()}}.dump();
}

// A null name leaves displayName unset, which is not the same as an empty name. The added time
// carries 7 milliseconds, so a reading that dropped them would show a different instant.
Contact written(const char* id, const char* name) {
  Contact c;
  c.id = QString::fromUtf8(id);
  if (name) c.displayName = QString::fromUtf8(name);
  c.addedAt = QDateTime(QDate(2026, 3, 8), QTime(23, 59, 58, 7), Qt::LocalTime);
  return c;
}

std::string bookText(const std::vector<Contact>& contacts) {
  Json list = Json::array();
  for (const Contact& c : contacts) list.push_back(c.toJson());
  return tamrix::dumpJsonUtf8(list);
}

TEST(ContactBookReader, TheQuickReadingReadsWhatTheGeneralOneReads) {
  // The name needs care in JSON text: its quotes and backslash are escaped, and the emoji lies
  // outside the 16-bit range, so it takes two UTF-16 units in a QString.
  Contact keyed = written("AB12CD", "Борис \"Б\" \\ 😀");
  keyed.userId = 265;
  // The line breaks inside the key have to be escaped in the stored text and come back as line
  // breaks.
  keyed.serverPublicKey = QStringLiteral("-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----");
  keyed.localPublicKey = QStringLiteral("local");
  keyed.encryptionType = EncryptionType::localE2E;
  // This time is UTC while lastSeen and addedAt are local, so one contact carries both kinds of
  // zone.
  keyed.keyExchangedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);
  keyed.isVerified = true;
  keyed.avatarUrl = QStringLiteral("https://cdn.example/a.png");
  keyed.isOnline = true;
  keyed.lastSeen = QDateTime(QDate(2026, 4, 30), QTime(12, 0), Qt::LocalTime);
  const std::string asWritten = bookText({written("ZZ0001", "anna"), keyed, written("YY0002", nullptr)});

  // The flag tells which texts the quick reading takes; for the others it returns no book at all.
  // The user ids mark a border: 9223372036854775807, the largest signed 64-bit value, is still
  // read quickly, and 18446744073709551615 is left to the tree.
  const struct {
    const char* name;
    std::string text;
    bool quick;  // read without the tree
  } cases[] = {
      {"the book as written", asWritten, true},
      {"an empty book", "[ ]", true},
      {"spaces and lines between members", "[\n {\"id\" : \"A00001\" ,\n \"is_online\" : true } ]\n", true},
      {"a later contact under an id replaces the earlier in its place",
       R"([{"id":"A1","display_name":"x"},{"id":"B2"},{"id":"A1","display_name":"y"}])", true},
      {"the user id as text, as a camel-case key, or unreadable",
       R"([{"id":"A1","user_id":"42"},{"id":"B2","userId":7},{"id":"C3","linked_user_id":"x7"},)"
       R"({"id":"D4","linked_user_id":null,"user_id":9},{"id":"E5","user_id":true}])",
       true},
      {"a user id of any integer the signed range holds",
       R"([{"id":"A1","user_id":-3},{"id":"B2","user_id":9223372036854775807}])", true},
      {"a user id past the signed range", R"([{"id":"A1","user_id":18446744073709551615}])", false},
      {"a fraction, even in a member it does not know", R"([{"id":"A1","score":1.5}])", false},
      {"no added time, the time of now", R"([{"id":"A1","added_at":null},{"id":"B2"}])", true},
      {"times in other ISO forms",
       R"([{"id":"A1","added_at":"2026-03-08T23:59:58"},{"id":"B2","added_at":"2026-03-08T23:59:58.123456"},)"
       R"({"id":"C3","added_at":"2026-03-08T23:59:58.000+03:00"},{"id":"D4","added_at":"2026-03-08T24:00:00.000"}])",
       true},
      {"members it does not know, of any kind", R"([{"id":"A1","note":{"a":[1,2]},"score":1.5,"display_name":"Анна"}])",
       false},
      {"a repeated member: the later counts", R"([{"id":"A1","is_online":true,"is_online":false}])", true},
      {"a date that is no date keeps the contacts before it",
       R"([{"id":"A1"},{"id":"B2","added_at":"вчера"},{"id":"C3"}])", false},
      {"a name that is no text", R"([{"id":"A1"},{"id":"B2","display_name":5}])", false},
      {"a flag that is no flag", R"([{"id":"A1","is_verified":"yes"}])", false},
      {"an id that is no text", R"([{"id":12}])", false},
      {"a cut text", asWritten.substr(0, asWritten.size() / 2), false},
      {"not a list", R"({"id":"A1"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ContactBookReader::Book general = ContactBookReader::readWithTree(c.text, kNow);
    const std::optional<ContactBookReader::Book> quick = ContactBookReader::readQuick(c.text, kNow);
    // Checked before the contents, because a quick reading that gave up on everything would still
    // pass the comparison of read below.
    ASSERT_EQ(quick.has_value(), c.quick);
    if (quick) {
      EXPECT_EQ(shown(*quick), shown(general));
    }
    // Callers use this entry, so it must match the tree whichever way the text was read, including
    // the contacts kept before a failure.
    EXPECT_EQ(shown(ContactBookReader::read(c.text, kNow)), shown(general));
  }
}

// The order by name is the contact book's own (`sortByName`): names, else ids, by UTF-16 code
// units, equal names in the book's order.
TEST(ContactBookReader, TheOrderByNameIsTheBooksOwn) {
  // By code units the order is B2, A1, C3, D4, E5: the nameless contact sorts as "B2", before
  // "Boris" since '2' is below 'o', then the two named anna, then Ё. The positions are therefore
  // 2, 1, 0, 3, 4.
  const std::vector<Contact> contacts = {written("C3", "anna"), written("A1", "Boris"), written("B2", nullptr),
                                         written("D4", "anna"), written("E5", "Ёлка")};
  const ContactBookReader::Book book = ContactBookReader::read(bookText(contacts), kNow);
  std::vector<Contact> sorted = contacts;
  // Sorts the copy in place, which leaves the original list in the order that was written as the
  // book.
  tamrix::ContactsService::sortByName(sorted);
  ASSERT_EQ(book.byName.size(), sorted.size());
  // byName holds positions in contacts, not contacts. Comparing ids rather than names also shows
  // whether the two equal names kept their order.
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(book.contacts[book.byName[i]].id, sorted[i].id) << i;
}

}  // namespace

}  // namespace contact_book_reader_test
