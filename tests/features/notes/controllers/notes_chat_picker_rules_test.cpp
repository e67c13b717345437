// The forwarding picker's list: the notes chat left out, the titles' fallbacks, and the search in
// any letter case.
#include "features/notes/controllers/notes_chat_picker_rules.h"

#include <gtest/gtest.h>

namespace tamrix::testing::notes_chat_picker_rules_test {
namespace {

using Rules = NotesChatPickerRules;

TEST(NotesChatPickerRulesTest, TheNotesChatIsLeftOutAndIdsThatAreNoIntegersStay) {
  // The id "12" is a string and still matches the number 12. "x" and the chat without an id cannot
  // equal any number, so they stay in the list.
  const QList<Json> chats = {Json{{"id", 7}}, Json{{"id", "12"}}, Json{{"id", "x"}}, Json{{"title", "без id"}}};
  // Of four chats one goes, the one with the string id.
  EXPECT_EQ(Rules::withoutNotesChat(chats, 12).size(), 3u);
  EXPECT_EQ(Rules::withoutNotesChat(chats, 7).size(), 3u);
  EXPECT_EQ(Rules::withoutNotesChat(chats, -900001).size(), 4u) << "no notes chat known: nothing is left out";
}

TEST(NotesChatPickerRulesTest, TitlesFallBackFromTheNamingToTheMapsOwnKeysToTheId) {
  // The viewer matches the first member of the direct chat by user id and by slot, which leaves
  // the other member to name it.
  Rules::Viewer viewer;
  viewer.slotId = QStringLiteral("AAAAA1");
  viewer.currentUserId = QStringLiteral("1");
  struct Case {
    const char* name;
    Json chat;
    const char* title;
    std::optional<int64_t> id;
  };
  // An empty title counts as missing, so chat 5 falls through to "Чат #5". Without an id the bare
  // "Чат" remains and the tile's id is empty, which callers have to expect.
  const Case cases[] = {
      {"a group with its title", Json{{"id", 3}, {"type", "group"}, {"title", "Работа"}}, "Работа", 3},
      {"a group without members, named", Json{{"id", 4}, {"type", "group"}, {"name", "Семья"}}, "Семья", 4},
      {"an empty title", Json{{"id", 5}, {"type", "group"}, {"title", ""}}, "Чат #5", 5},
      {"no id at all", Json{{"type", "group"}}, "Чат", std::nullopt},
      {"a direct chat named by its peer",
       Json{{"id", 6},
            {"type", "direct"},
            {"members",
             {Json{{"user_id", 1}, {"name", "Я"}, {"slot_id", "AAAAA1"}},
              Json{{"user_id", 2}, {"name", "Анна"}, {"slot_id", "BBBBB2"}}}}},
       "Анна", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty query switches the search off, so the tile is there whatever its title became.
    const auto tiles = Rules::tiles({c.chat}, viewer, {});
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(tiles[0].chatId, c.id);
  }
}

TEST(NotesChatPickerRulesTest, TheSearchIgnoresLetterCase) {
  const QList<Json> chats = {Json{{"id", 1}, {"type", "group"}, {"title", "Работа"}},
                             Json{{"id", 2}, {"type", "group"}, {"title", "Дача"}}};
  // The last query also has blanks around it, which are trimmed before matching; "раб" shows that
  // part of a title is enough.
  for (const char* query : {"раб", "РАБ", "  РаБоТа "}) {
    const auto tiles = Rules::tiles(chats, {}, QString::fromUtf8(query));
    ASSERT_EQ(tiles.size(), 1u) << query;
    EXPECT_EQ(tiles[0].chatId, 1);
  }
  // An empty query keeps each chat, while one that matches nothing gives an empty list with no
  // fallback.
  EXPECT_EQ(Rules::tiles(chats, {}, {}).size(), 2u);
  EXPECT_TRUE(Rules::tiles(chats, {}, "нет").empty());
}

}  // namespace
}  // namespace tamrix::testing::notes_chat_picker_rules_test
