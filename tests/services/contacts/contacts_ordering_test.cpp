/*
 * Checks the order and the extra fields that sortContactsForUi gives to contact rows, mostly by
 * passing it hand-built JSON rows and chats. Small builders make the input, and the result is
 * reduced to its slot ids so that a case can state its expected order as a plain list. One test
 * goes through a whole ContactsFixture instead, where the rows come from the local cache or from
 * the stored book of the account in scope. The time zone and script tests compute their expected
 * values with Qt, from the same input that the sort receives.
 */
#include "contacts_fixture.h"
#include "services/bots/bot_registry.h"
#include "support/event_loop.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

namespace contacts_ordering_test {

using tamrix::ContactsService;
using tamrix::Json;
using tamrix::testing::ContactsFixture;
using tamrix::testing::runTask;

namespace {

const int64_t kDay = 86'400;
// Epoch seconds. The cases place their chats relative to this fixed instant, so no expected order
// depends on the day the test runs.
const int64_t kNowSec = 1'750'000'000;

// The user id is written even when it is null, so a row made here has the key with an explicit
// JSON null.
Json row(const char* slot, const char* name, bool online = false, Json userId = nullptr) {
  return Json{{"slot_id", slot}, {"display_name", name}, {"is_online", online}, {"user_id", userId}};
}

// The time is passed as Json because cases use numbers as well as texts. A null type leaves the
// key out of the chat altogether, which is how an untyped chat is made; "group" makes a group
// chat.
Json direct(std::vector<Json> members, Json lastMessageAt, Json type = "direct") {
  Json chat{{"members", members}, {"last_message", Json{{"created_at", lastMessageAt}}}};
  if (!type.is_null()) chat["type"] = type;
  return chat;
}

Json member(const char* slot) { return Json{{"slot_id", slot}}; }

// Needs a slot_id in each row. A row that went into the sort with only the id " cc0003 " can be
// listed too, because it comes out with the slot_id CC0003.
std::vector<std::string> order(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["slot_id"].get<std::string>());
  return out;
}

TEST(ContactOrdering, OnlineThenLatestDirectChatThenName) {
  const Json me = member("ME0000");
  struct Case {
    const char* what;
    std::vector<Json> rows;
    std::vector<Json> chats;
    std::vector<std::string> expected;
  };
  // In the untyped case the three-member chat is a day newer than Carl's, yet Carl leads: that
  // chat is ignored, and Anna and Boris follow by name. In the equal-instant case 1'750'000'000
  // and 1'750'000'000'000 mean the same moment, so Anna precedes Boris although his row comes
  // first. In the own-membership case the newest chat holds only ME0000, which gives the own row
  // no lead over "anna".
  const std::vector<Case> cases = {
      {"online without a chat before offline with yesterday's chat",
       {row("BB0002", "Boris"), row("AA0001", "Anna", true)},
       {direct({me, member("BB0002")}, kNowSec - kDay)},
       {"AA0001", "BB0002"}},
      {"the newer direct chat first; a newer group of five changes nothing",
       {row("AA0001", "Anna"), row("BB0002", "Boris"), row("CC0003", "Carl")},
       {direct({me, member("AA0001")}, kNowSec - 2 * kDay), direct({me, member("BB0002")}, kNowSec - kDay),
        direct({me, member("AA0001"), member("BB0002"), member("CC0003"), member("DD0004")}, kNowSec, "group")},
       {"BB0002", "AA0001", "CC0003"}},
      {"a chat without a type counts with two members, not with three",
       {row("AA0001", "Anna"), row("BB0002", "Boris"), row("CC0003", "Carl")},
       {direct({me, member("CC0003")}, kNowSec - kDay, nullptr),
        direct({me, member("BB0002"), member("AA0001")}, kNowSec, nullptr)},
       {"CC0003", "AA0001", "BB0002"}},
      {"seconds and the same instant in milliseconds are equal; the name decides",
       {row("BB0002", "Boris"), row("AA0001", "Anna"), row("CC0003", "Carl")},
       {direct({me, member("BB0002")}, kNowSec), direct({me, member("AA0001")}, kNowSec * 1000)},
       {"AA0001", "BB0002", "CC0003"}},
      {"a member listed by user id alone matches the row's linked_user_id",
       {row("AA0001", "Anna"), Json{{"slot_id", "BB0002"}, {"display_name", "Boris"}, {"linked_user_id", "77"}}},
       {direct({me, Json{{"user_id", 77}}}, kNowSec)},
       {"BB0002", "AA0001"}},
      {"the own membership never counts, even for an own row",
       {row("ZZ0009", "Zed"), row("ME0000", "Me"), row("AA0001", "anna")},
       {direct({me, member("ZZ0009")}, kNowSec - kDay), direct({me}, kNowSec)},
       {"ZZ0009", "AA0001", "ME0000"}},
      {"ISO texts, blanks and lower-case slots",
       {Json{{"id", " cc0003 "}, {"name", "Carl"}}, row("AA0001", ""), row("BB0002", "boris")},
       {direct({me, member("cc0003")}, "2025-01-02T03:04:05Z")},
       {"CC0003", "AA0001", "BB0002"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto sorted = ContactsService::sortContactsForUi(k.rows, QStringLiteral("ME0000"), k.chats);
    EXPECT_EQ(order(sorted), k.expected);
  }
}

TEST(ContactOrdering, MarksFrequentRowsAndFallsBackToNamesOnAnUnreadableTime) {
  const std::vector<Json> rows = {row("BB0002", "Boris"), row("AA0001", "Anna"),
                                  Json{{"slot_id", "CC0003"}, {"name", "Carl"}, {"last_interaction_at", "old"}}};
  // Without an own slot id no member is left out as the user's own. The time is a text of digits
  // here and is read as epoch seconds.
  const auto sorted =
      ContactsService::sortContactsForUi(rows, std::nullopt, {direct({member("BB0002")}, "1700000000")});
  // A fatal check, because the lines below address the rows by position.
  ASSERT_EQ(order(sorted), (std::vector<std::string>{"BB0002", "AA0001", "CC0003"}));
  EXPECT_TRUE(sorted[0]["is_frequent"].get<bool>());
  EXPECT_EQ(sorted[0]["last_interaction_at"],
            tamrix::contactIsoTime(QDateTime::fromSecsSinceEpoch(1'700'000'000).toLocalTime()).toStdString());
  EXPECT_FALSE(sorted[2]["is_frequent"].get<bool>());
  // Carl's row came in with "old" as its interaction time. He has no direct chat, so the sort
  // removes the stale value instead of passing it on.
  EXPECT_FALSE(sorted[2].contains("last_interaction_at"));

  // Milliseconds past the representable range: plain name order, rows untouched.
  const auto fallback =
      ContactsService::sortContactsForUi(rows, std::nullopt, {direct({member("BB0002")}, "9000000000000000000")});
  // The number still fits into a signed 64-bit integer, whose maximum is about 9.22e18, so it can
  // be read as a number but not turned into a date. One such chat changes the whole result: Boris
  // loses the lead that his chat gave him above.
  EXPECT_EQ(order(fallback), (std::vector<std::string>{"AA0001", "BB0002", "CC0003"}));
  EXPECT_FALSE(fallback[0].contains("is_frequent"));

  // One row comes back as it is.
  const auto single = ContactsService::sortContactsForUi({row("AA0001", "Anna")}, std::nullopt, {});
  EXPECT_FALSE(single[0].contains("is_frequent"));
}

TEST(ContactsForUi, BookRowsCarryBotFlagsAndAnEmptyBookFallsBackToCachedServerRows) {
  ContactsFixture f;
  auto contacts = f.make();
  // AB12CD has no stored book in this fixture, so the first load has only these cached rows to
  // show.
  f.cache.cacheContacts({row("CC0003", "Carl"), row("AA0001", "Anna", true), row("BB0002", "Boris")});
  runTask(contacts->applyAuthUserScope(QStringLiteral("AB12CD")));
  const auto cached = runTask(contacts->loadContactsForUi(false));
  ASSERT_EQ(order(cached), (std::vector<std::string>{"AA0001", "BB0002", "CC0003"}));
  for (const auto& r : cached) EXPECT_TRUE(r.contains("is_frequent"));

  // This book belongs to the other account and takes effect once the scope changes to CD34EF. The
  // helper's id and linked_user_id match the registry entry made next, which is where its bot kind
  // comes from.
  f.putSecure(
      "encrypted_contacts_CD34EF",
      R"([{"id":"BT0001","linked_user_id":501,"display_name":"Helper"},{"id":"AA0001","display_name":"Anna"}])");
  tamrix::BotRegistry::instance().rememberFromMap(
      Json::parse(R"({"user_id":501,"slot_id":"BT0001","is_ai_bot":true})"));
  runTask(contacts->applyAuthUserScope(QStringLiteral("CD34EF")));
  const auto rows = runTask(contacts->loadContactsForUi(false));
  // Boris and Carl are still in the cache but do not appear: a book with contacts in it is used
  // alone, without adding cached rows. Anna precedes Helper by name.
  ASSERT_EQ(order(rows), (std::vector<std::string>{"AA0001", "BT0001"}));
  EXPECT_EQ(rows[0]["display_name"], "Anna");
  EXPECT_EQ(rows[0]["user_id"], nullptr);
  EXPECT_FALSE(rows[0].contains("is_bot"));
  EXPECT_EQ(rows[1]["bot_kind"], "ai");
  EXPECT_EQ(rows[1]["linked_user_id"], 501);
  // Both loads passed false, and neither asked the server for the contact list.
  EXPECT_EQ(f.contactListRequests(), 0);
}

}  // namespace

namespace {


}  // namespace

// The interaction time is local time as the system converts it, also on the days a zone changes
// its offset and on either side of the epoch.
TEST(ContactOrdering, InteractionTimeIsTheSystemsLocalTime) {
  // The instant before the epoch has to stay last, because its chat time is replaced through
  // chats.back() further down.
  const std::vector<int64_t> instantsMs = {
      1'743'296'399'999,  // 2025-03-30 00:59:59.999 UTC: the last moment of winter time in Berlin
      1'743'296'400'000,  // 01:00 UTC: summer time
      1'761'440'400'000,  // 2025-10-26 01:00 UTC: back to winter time
      1'761'436'800'123,  // 2025-10-26 00:00:00.123 UTC, the repeated local hour
      1'704'067'199'000,  // 2023-12-31 23:59:59 UTC: the year turns in local time, not in UTC
      951'782'400'000,    // 2000-02-29 00:00 UTC
      -86'400'000 + 5,    // 1969-12-31 00:00:00.005 UTC
  };
  // The zones include offsets that are not whole hours, and Lord Howe moves its clocks by only 30
  // minutes, so arithmetic in whole hours would fail here.
  for (const char* zone : {"Europe/Berlin", "America/St_Johns", "Asia/Kolkata", "UTC", "Australia/Lord_Howe"}) {
    // Set before the sort and held through the comparison, so that the service and the expected
    // value convert under the same zone.
    tamrix::testing::ZoneGuard scoped(zone);
    std::vector<Json> rows;
    std::vector<Json> chats;
    for (size_t i = 0; i < instantsMs.size(); ++i) {
      const std::string slot = "SL000" + std::to_string(i);
      rows.push_back(row(slot.c_str(), slot.c_str()));
      chats.push_back(direct({member("ME0000"), member(slot.c_str())}, instantsMs[i]));
    }
    // Seconds are read as seconds: the negative instant goes in as its ISO text.
    chats.back()["last_message"]["created_at"] = "1969-12-31T00:00:00.005Z";
    const auto sorted = ContactsService::sortContactsForUi(rows, QStringLiteral("ME0000"), chats);
    ASSERT_EQ(sorted.size(), rows.size());
    for (const auto& out : sorted) {
      // The sort rearranges the rows, so the index is recovered from the slot id: "SL0003" gives
      // "03", which is 3.
      const size_t i = std::stoul(out["slot_id"].get<std::string>().substr(4));
      const QString expected = tamrix::contactIsoTime(QDateTime::fromMSecsSinceEpoch(instantsMs[i]).toLocalTime());
      EXPECT_EQ(out["last_interaction_at"].get<std::string>(), expected.toStdString()) << zone << " " << instantsMs[i];
    }
  }
}

// Names in every script the reader meets, against the rule written plainly: trimmed, lower-cased by
// Qt, compared in UTF-16 code units, then by slot id.
TEST(ContactOrdering, NamesSortByTheirLowerCaseInUtf16Order) {
  // The names outside the basic plane tell code units from code points: the emoji starts with the
  // surrogate D83D and therefore sorts before the full-width z at FF5A, although its code point is
  // higher.
  const std::vector<std::string> names = {"Борис",   "борис2",   "Ёлка", "ёж",    "Émile", "😀 smile", "ｚeta",
                                          "  Anna ", "anna",     "Ѐ",    "ѐ",     "Ѡ",     "",        "Zoë",
                                          "\tzed",   "Ярослава", "я",    "ΩMEGA", "ω",     "𝒜lpha",   "\xEF\xBF\xBD"};
  std::vector<Json> rows;
  for (size_t i = 0; i < names.size(); ++i) {
    char slot[24];
    // Slot ids count down while the input counts up, so a tie settled by input order would show. "
    // Anna " gets N00014 and "anna" gets N00013; both names reduce to "anna", and N00013 must come
    // first.
    std::snprintf(slot, sizeof slot, "N%05zu", names.size() - i);
    rows.push_back(row(slot, names[i].c_str()));
  }
  std::vector<Json> expected = rows;
  const auto key = [](const Json& r) {
    QString name = QString::fromStdString(r["display_name"].get<std::string>()).trimmed();
    const QString slot = QString::fromStdString(r["slot_id"].get<std::string>());
    // A blank name is replaced by the slot id before lower-casing, so the empty name sorts as
    // "n00009" among the Latin names and not at the front.
    if (name.isEmpty()) name = slot;
    return std::pair(name.toLower(), slot);
  };
  std::stable_sort(expected.begin(), expected.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
  EXPECT_EQ(order(ContactsService::sortContactsForUi(rows, QStringLiteral("ME0000"), {})), order(expected));
}

}  // namespace contacts_ordering_test
