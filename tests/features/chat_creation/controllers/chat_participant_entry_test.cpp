// The participant picker's entries, their order, the search and the taps.
#include "features/chat_creation/controllers/chat_participant_entry.h"

#include "features/chat_creation/controllers/chat_participant_picker_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

using tamrix::ChatParticipantEntry;
using tamrix::ChatParticipantPickerRules;
using tamrix::ChatParticipantSelectionMode;
using tamrix::Json;

namespace {

// Checks how a contact's JSON becomes a picker entry, and how entries are ordered, searched and
// toggled. entry() parses JSON text and hands it to fromContactMap, so the ordering and picker
// tests also go through the real reading of titles, presence and dates. twelve() supplies one
// mixed set, used for the ordering triples and again for the search. The picker rules are called
// as plain functions from entries or ids to a result, so the tests share no state.
ChatParticipantEntry entry(const char* json) { return ChatParticipantEntry::fromContactMap(Json::parse(json)); }

TEST(ChatParticipantEntry, ReadsTitleSubtitleAndFlagsFromAContactMap) {
  struct Case {
    const char* map;
    const char* slot;
    const char* title;
    const char* subtitle;
    bool online;
    bool frequent;
  };
  // Ids come out in upper case, and slot_id wins over id. The id follows the name in brackets
  // unless the two match apart from case, so "Anna" gives "Anna (AB1)" but "AB1c" gives just
  // "AB1C". A blank name falls back to the id, and with neither there is a fixed text. Only a JSON
  // true counts as a flag: the string "true" and the number 1 do not. A readable
  // last_interaction_at makes a contact frequent without the flag, and an unreadable one is
  // ignored.
  const Case cases[] = {
      {R"({"slot_id":"ab1","display_name":"Anna"})", "AB1", "Anna (AB1)", "ID: AB1 • не в сети", false, false},
      {R"({"slot_id":"ab1c","display_name":"AB1c"})", "AB1C", "AB1C", "ID: AB1C • не в сети", false, false},
      {R"({"slot_id":"q1","id":"zz","name":"  "})", "Q1", "Q1", "ID: Q1 • не в сети", false, false},
      {R"({"id":"zz","name":"Зоя","is_online":true})", "ZZ", "Зоя (ZZ)", "ID: ZZ • в сети", true, false},
      {R"({"display_name":"Без id"})", "", "Без id", "не в сети", false, false},
      {R"({})", "", "Неизвестный контакт", "не в сети", false, false},
      {R"({"slot_id":"a","is_online":"true","is_frequent":1})", "A", "A", "ID: A • не в сети", false, false},
      {R"({"slot_id":"a","is_frequent":true})", "A", "A", "ID: A • не в сети", false, true},
      {R"({"slot_id":"a","last_interaction_at":"2026-03-01T10:00:00Z"})", "A", "A", "ID: A • не в сети", false, true},
      {R"({"slot_id":"a","last_interaction_at":"вчера"})", "A", "A", "ID: A • не в сети", false, false},
  };
  for (const Case& c : cases) {
    // The trace prints the contact's JSON with a failure, since the line numbers below are the
    // same for all cases.
    SCOPED_TRACE(c.map);
    const ChatParticipantEntry e = entry(c.map);
    // The expected texts are UTF-8 char arrays with Cyrillic letters, so they are converted
    // explicitly before comparing.
    EXPECT_EQ(e.slotId, QString::fromUtf8(c.slot));
    EXPECT_EQ(e.title, QString::fromUtf8(c.title));
    EXPECT_EQ(e.subtitle, QString::fromUtf8(c.subtitle));
    EXPECT_EQ(e.isOnline, c.online);
    EXPECT_EQ(e.isFrequent, c.frequent);
  }
}

// Every mix of presence, the frequent flag, equal, different and missing dates, titles and ids.
std::vector<ChatParticipantEntry> twelve() {
  // A1 to A3 are online and the rest are not. C1 and C2 differ only in their id, C3 and C4 have
  // titles that differ by letter case as well as by the flag, and C5 has no name, so its title
  // comes from its id.
  return {
      entry(R"({"slot_id":"A1","display_name":"b","is_online":true,"last_interaction_at":"2026-03-03T00:00:00Z"})"),
      entry(R"({"slot_id":"A2","display_name":"a","is_online":true})"),
      entry(R"({"slot_id":"A3","display_name":"c","is_online":true,"is_frequent":true})"),
      entry(R"({"slot_id":"B1","display_name":"a","is_frequent":true,"last_interaction_at":"2026-03-01T00:00:00Z"})"),
      entry(R"({"slot_id":"B2","display_name":"b","is_frequent":true})"),
      entry(R"({"slot_id":"B3","display_name":"c","last_interaction_at":"2026-03-01T00:00:00Z"})"),
      entry(R"({"slot_id":"B4","display_name":"a","last_interaction_at":"2026-03-02T00:00:00Z"})"),
      entry(R"({"slot_id":"C1","display_name":"a"})"),
      entry(R"({"slot_id":"C2","display_name":"a"})"),
      entry(R"({"slot_id":"C3","display_name":"Z"})"),
      entry(R"({"slot_id":"C4","display_name":"z","is_frequent":true})"),
      entry(R"({"slot_id":"C5"})"),
  };
}

TEST(ChatParticipantEntry, TheOrderIsAStrictWeakOrderingOverEveryTriple) {
  // Standard sorting has undefined behaviour when the comparison is inconsistent, so the rules are
  // checked directly on 12 x 12 x 12 = 1728 triples instead of on one sorted result.
  const auto all = twelve();
  const auto less = [](const ChatParticipantEntry& a, const ChatParticipantEntry& b) {
    return ChatParticipantEntry::comesBefore(a, b);
  };
  for (const auto& a : all) {
    // An entry never comes before itself. Using "less or equal" on any field would break this.
    EXPECT_FALSE(less(a, a)) << a.slotId.toStdString();
    for (const auto& b : all) {
      if (less(a, b)) {
        EXPECT_FALSE(less(b, a)) << a.slotId.toStdString() << " " << b.slotId.toStdString();
      }
      for (const auto& c : all) {
        // Transitivity is where mixed keys tend to fail: if a dated pair were compared by date and
        // any other pair by title, three entries could form a cycle.
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << a.slotId.toStdString() << b.slotId.toStdString() << c.slotId.toStdString();
        }
      }
    }
  }
  // Frequent A (3 March), B (no date, "b") and C (1 March, "a"): dated ones first, newest first.
  const std::vector<ChatParticipantEntry> three = {
      entry(R"({"slot_id":"B","display_name":"b","is_frequent":true})"),
      entry(R"({"slot_id":"C","display_name":"a","is_frequent":true,"last_interaction_at":"2026-03-01T00:00:00Z"})"),
      entry(R"({"slot_id":"A","display_name":"c","is_frequent":true,"last_interaction_at":"2026-03-03T00:00:00Z"})"),
  };
  QStringList order;
  // An empty query keeps every entry, so only the order is seen here. By title alone the result
  // would be C, B, A; the dates put A ahead of C and leave undated B last.
  for (const auto& e : ChatParticipantPickerRules::filtered(three, QString())) order << e.slotId;
  EXPECT_EQ(order, QStringList({"A", "C", "B"}));
}

TEST(ChatParticipantPickerRules, SearchTapsAndPlaceholders) {
  const auto all = twelve();
  // The query is trimmed and compared without regard to case. The offline line "не в сети"
  // contains "в сети", so all twelve match.
  EXPECT_EQ(ChatParticipantPickerRules::filtered(all, QStringLiteral("  В СЕТИ ")).size(), all.size())
      << "both presence lines contain the words";
  const auto found = ChatParticipantPickerRules::filtered(all, QStringLiteral("c4"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].slotId, QStringLiteral("C4"));

  using Mode = ChatParticipantSelectionMode;
  const ChatParticipantEntry a = entry(R"({"slot_id":"a1"})");
  const ChatParticipantEntry b = entry(R"({"slot_id":"b2"})");
  // toggled() gets the ids chosen so far and returns the new list. In single mode a new choice
  // replaces the old one, while in multiple mode it is added at the end.
  EXPECT_EQ(ChatParticipantPickerRules::toggled({"A1"}, a, false, Mode::single), QStringList());
  EXPECT_EQ(ChatParticipantPickerRules::toggled({"A1"}, b, true, Mode::single), QStringList({"B2"}));
  EXPECT_EQ(ChatParticipantPickerRules::toggled({"A1"}, b, true, Mode::multiple), QStringList({"A1", "B2"}));
  EXPECT_EQ(ChatParticipantPickerRules::toggled({"A1", "B2"}, a, false, Mode::multiple), QStringList({"B2"}));
  // No value at all is different from an empty list: an empty list would clear the choice of A1.
  EXPECT_FALSE(ChatParticipantPickerRules::toggled({"A1"}, entry("{}"), true, Mode::multiple))
      << "an entry without id reports nothing";

  // The first number is how many entries exist and the second how many the search left. With 0 of
  // 0 the "empty" text is given, with 0 of 3 the "none" text, and with 1 of 3 no text.
  EXPECT_EQ(ChatParticipantPickerRules::placeholder(0, 0, "empty", "none"), QStringLiteral("empty"));
  EXPECT_EQ(ChatParticipantPickerRules::placeholder(3, 0, "empty", "none"), QStringLiteral("none"));
  EXPECT_FALSE(ChatParticipantPickerRules::placeholder(3, 1, "empty", "none"));
  // The count is of the ids given, so an id that matches no contact in twelve() is still counted.
  EXPECT_EQ(ChatParticipantPickerRules::selectedPill({"A1", "GONE"}), QStringLiteral("Выбрано: 2"));
}

}  // namespace
