// The chat options menu's rules and share mode's offered contacts: the entries of each flag state,
// the flags of a row at a moment, the second window's route, the preview lines, and which contacts
// share mode offers above the rows.
#include "features/chat_list/controllers/tab/chat_options_menu_rules.h"

#include "features/chat_list/controllers/tab/chat_share_rules.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

// Keeps only the text and the order, so a whole menu compares as one list and a missing, extra or
// moved entry fails the test. The destructive mark is lost here and is checked on the entries
// themselves.
QStringList labels(const std::vector<ChatMenuEntry>& entries) {
  QStringList out;
  for (const ChatMenuEntry& e : entries) out << e.label;
  return out;
}

// Four of the five flags swap a label in place, so the order never shifts for them. Only the fifth
// adds an entry, "Удалить из папки", which moves all that follows it down by one: ten entries
// become eleven.
TEST(ChatOptionsMenuRules, EachFlagTurnsItsEntryAndOnlyTheSelectedFolderOffersRemoval) {
  const QStringList plain{"Свойства чата",
                          "Открыть в отдельном окне",
                          "Закрепить",
                          "Выключить уведомления",
                          "Пометить как непрочитанное",
                          "Предпросмотр",
                          "В архив",
                          "Добавить в папку…",
                          "Очистить историю",
                          "Удалить чат"};
  const QStringList all{"Свойства чата",
                        "Открыть в отдельном окне",
                        "Открепить",
                        "Включить уведомления",
                        "Снять отметку непрочитано",
                        "Предпросмотр",
                        "Из архива",
                        "Удалить из папки",
                        "Добавить в папку…",
                        "Очистить историю",
                        "Удалить чат"};
  EXPECT_EQ(labels(ChatOptionsMenuRules::entries({})), plain);
  EXPECT_EQ(labels(ChatOptionsMenuRules::entries({true, true, true, true, true})), all);
  const std::vector<ChatMenuEntry> entries = ChatOptionsMenuRules::entries({});
  // The indexes hold for the flagless menu only: 7 is "Добавить в папку…", 8 is "Очистить
  // историю", 9 is "Удалить чат". With the row's folder selected the two destructive entries would
  // stand at 9 and 10.
  EXPECT_TRUE(entries[8].destructive && entries[9].destructive);
  EXPECT_FALSE(entries[7].destructive);

  // The flags of one row at one moment.
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);
  ChatListItemVM row;
  row.folderId = 7;
  row.mutedUntil = now.addSecs(-1);
  row.pinnedAt = now;
  struct Case {
    const char* name;
    std::optional<int64_t> selected;
    std::optional<QDateTime> mutedUntil;
    ChatMenuFlags flags;
  };
  // The row lies in folder 7 and is pinned, so the first flag is true throughout. Selecting 8 or
  // nothing leaves the last flag off; selecting 7 sets it. A mute counts only while its end is
  // later than now: 60 seconds ahead is muted, while the very moment of the end and one second
  // past it are not.
  const Case cases[] = {
      {"no folder selected, mute ran out", std::nullopt, now.addSecs(-1), {true, false, false, false, false}},
      {"another folder selected", 8, now.addSecs(60), {true, true, false, false, false}},
      {"its own folder selected", 7, std::nullopt, {true, false, false, false, true}},
      {"muted until exactly now", 7, now, {true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    // Replaces the mute set above; folder and pin stay, so a difference between cases comes from
    // the mute or from the selected folder.
    row.mutedUntil = c.mutedUntil;
    EXPECT_EQ(ChatOptionsMenuRules::flags(row, now, c.selected), c.flags) << c.name;
  }
  EXPECT_EQ(labels(ChatOptionsMenuRules::notesEntries(true)), (QStringList{"Открыть заметки", "Скрыть заметки"}));
  EXPECT_EQ(labels(ChatOptionsMenuRules::notesEntries(false)), (QStringList{"Открыть заметки", "Показать заметки"}));
}

TEST(ChatOptionsMenuRules, TheSecondWindowsRouteKeepsEveryTitleInItsParameter) {
  // The window's argument is a JSON object with the route as its only key, and the title is
  // already percent-encoded inside that route.
  EXPECT_EQ(ChatOptionsMenuRules::separateWindowArgument(42, QStringLiteral("Team A"), QStringLiteral("group")),
            QStringLiteral(R"({"route":"/chat/42?title=Team%20A&type=group"})"));
  struct Case {
    QString title;
    QString route;
  };
  // Each title holds something that would break a plain query. Unescaped, "R&D" would end the
  // title at "R" and start a parameter "D", and "#" would cut off the type as a fragment. Cyrillic
  // goes out as UTF-8, two escapes a letter, so "Анна" takes eight. Brackets and "!" stay as they
  // are.
  const Case cases[] = {
      {QStringLiteral("R&D"), QStringLiteral("/chat/7?title=R%26D&type=direct")},
      {QStringLiteral("a=b?c#d"), QStringLiteral("/chat/7?title=a%3Db%3Fc%23d&type=direct")},
      {QStringLiteral("Анна"), QStringLiteral("/chat/7?title=%D0%90%D0%BD%D0%BD%D0%B0&type=direct")},
      {QStringLiteral("50% (ok)!"), QStringLiteral("/chat/7?title=50%25%20(ok)!&type=direct")},
  };
  for (const Case& c : cases) {
    const QString route = ChatOptionsMenuRules::separateWindowRoute(7, c.title, QStringLiteral("direct"));
    EXPECT_EQ(route, c.route) << c.title.toStdString();
    // The type parameter survives whatever the title holds.
    const QUrlQuery query(QUrl(route).query());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("type")), QStringLiteral("direct"));
    // Full decoding is needed for the comparison, because the default form of QUrlQuery leaves
    // some escapes, such as that of the percent sign, in place.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("title"), QUrl::FullyDecoded), c.title);
  }
}

TEST(ChatOptionsMenuRules, PreviewLinesFallBackForEachMissingField) {
  // The sender falls back from full name to username to "Пользователь", and an own message reads
  // "Вы". The text falls back to the preview and then to "Сообщение". Blank counts as missing: two
  // spaces give "Сообщение" and an empty full name gives "Пользователь". The last element is no
  // object and is dropped, so five elements make four lines.
  const Json answer = Json::parse(R"({"messages":[
      {"sender_full_name":"Анна Петрова","sender_username":"anna","text":"Привет"},
      {"sender_username":"boris","preview":"📷 Фото"},
      {"is_mine":true,"text":"  "},
      {"sender_full_name":"","text":"x"},
      "not a message"]})");
  const std::vector<ChatPreviewLine> lines = ChatOptionsMenuRules::previewLines(answer);
  const std::vector<ChatPreviewLine> expected{
      {QStringLiteral("Анна Петрова"), QStringLiteral("Привет"), false},
      {QStringLiteral("boris"), QStringLiteral("📷 Фото"), false},
      {QStringLiteral("Вы"), QStringLiteral("Сообщение"), true},
      {QStringLiteral("Пользователь"), QStringLiteral("x"), false},
  };
  EXPECT_EQ(lines, expected);
  // The answer may be the list itself or an object that holds it under "messages"; an object
  // without that key gives no lines.
  EXPECT_EQ(ChatOptionsMenuRules::previewLines(Json::array({Json{{"text", "a"}}})).size(), 1u) << "a bare list";
  EXPECT_TRUE(ChatOptionsMenuRules::previewLines(Json::object()).empty());
  EXPECT_EQ(ChatOptionsMenuRules::deleteChatText(QStringLiteral("Команда")),
            QStringLiteral("Вы уверены, что хотите удалить чат \"Команда\"? Это действие нельзя отменить."));
}

TEST(ChatOptionsMenuRules, ChatMuteChoicesEndAfterAYear) {
  std::vector<int64_t> seconds;
  for (const ChatMuteChoice& c : ChatOptionsMenuRules::muteChoices()) seconds.push_back(c.seconds);
  // One hour, eight hours, two days and 365 days, in that order. The order matters too, since the
  // controller's mute test picks choices by index.
  EXPECT_EQ(seconds, (std::vector<int64_t>{3600, 28800, 172800, 31536000}));
}

TEST(ChatOptionsMenuRules, TheAvatarsProfileIsTheMemberThatIsNotTheAccount) {
  // Builds the summary through fromMap, so the members reach the rule in the form a chat map gives
  // them.
  auto rowOf = [](const char* type, Json chat) {
    ChatListItemVM row;
    row.type = QString::fromLatin1(type);
    row.summary = ChatSummary::fromMap(chat);
    return row;
  };
  const Json me{{"slot_id", "MEMEME"}, {"display_name", "Я"}};
  const Json anna{{"slot_id", "ANNA01"}, {"user_id", 7}, {"avatar_url", nullptr}};
  struct Case {
    const char* name;
    ChatListItemVM row;
    std::optional<QString> account;
    std::optional<Json> profile;
  };
  // Members that are no list, or a list with only the account, give no profile. With the account's
  // slot unknown nobody can be ruled out, so the first member that is an object wins: the 1 is
  // skipped and "me" is returned. In the last case the null avatar is filled from the row under
  // both avatar_url and avatarUrl.
  const Case cases[] = {
      {"a group has no profile", rowOf("group", Json{{"members", Json::array({me, anna})}}), "MEMEME", std::nullopt},
      {"no members", rowOf("direct", Json{{"members", "x"}}), "MEMEME", std::nullopt},
      {"only the account itself", rowOf("direct", Json{{"members", Json::array({me})}}), "MEMEME", std::nullopt},
      {"the account's slot unknown: the first member", rowOf("direct", Json{{"members", Json::array({1, me, anna})}}),
       std::nullopt, me},
      {"the row's avatar where the member's is missing or null",
       rowOf("direct", Json{{"avatar_url", "/a.png"}, {"members", Json::array({me, anna})}}), "MEMEME",
       Json{{"slot_id", "ANNA01"}, {"user_id", 7}, {"avatar_url", "/a.png"}, {"avatarUrl", "/a.png"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ChatOptionsMenuRules::contactProfile(c.row, c.account), c.profile) << c.name;
}

ChatListItemVM directRow(int64_t id, const QString& slot, std::optional<int64_t> user, bool archived = false) {
  ChatListItemVM row;
  row.chatId = id;
  row.type = QStringLiteral("direct");
  row.peerSlotId = slot;
  row.peerUserId = user;
  // Only the presence of the time matters to these tests, so the real clock does no harm here.
  if (archived) row.archivedAt = QDateTime::currentDateTimeUtc();
  return row;
}

Contact contact(const QString& id, std::optional<QString> name, std::optional<int64_t> user = std::nullopt) {
  Contact c;
  c.id = id;
  c.displayName = std::move(name);
  c.userId = user;
  return c;
}

TEST(ChatShareRules, OfferedContactsAreThoseWithoutADirectChatMatchingTheQuery) {
  // The slots differ in letter case from some of the contacts below on purpose. The first row
  // knows its user, 10; the second has a slot only.
  const std::vector<ChatListItemVM> rows{directRow(1, QStringLiteral("aa11aa"), 10),
                                         directRow(2, QStringLiteral("BB22BB"), std::nullopt, true)};
  // A slot match is enough while one side lacks a user id. When both have one, they must agree:
  // user 11 under slot AA11AA is offered although the row with user 10 has that slot.
  const std::vector<Contact> contacts{
      contact(QStringLiteral("AA11AA"), QStringLiteral("Анна")),        // known peer, any case
      contact(QStringLiteral("BB22BB"), QStringLiteral("Борис")),       // its chat is archived
      contact(QStringLiteral("AA11AA"), QStringLiteral("Анна 2"), 11),  // known slot, another user
      contact(QStringLiteral("AA11AA"), QStringLiteral("Анна 3"), 10),  // known slot and user
      contact(QStringLiteral("CC33CC"), std::nullopt),                  // no chat, no name
      contact(QStringLiteral("DD44DD"), QStringLiteral("Дарья")),       // no chat
  };
  auto ids = [&](const QString& query) {
    QStringList out;
    for (const Contact& c : ChatShareRules::offeredContacts(query, rows, contacts)) out << c.displayName.value_or(c.id);
    return out;
  };
  EXPECT_EQ(ids({}), (QStringList{"Анна 2", "CC33CC", "Дарья"}));
  // The query is trimmed and compared without regard to case: "  cc3 " becomes "cc3", which is
  // found inside CC33CC.
  EXPECT_EQ(ids(QStringLiteral("  cc3 ")), QStringList{"CC33CC"}) << "an unnamed contact matches by its id";
  EXPECT_EQ(ids(QStringLiteral("ДАР")), QStringList{"Дарья"});
  EXPECT_TRUE(ids(QStringLiteral("нет такого")).empty());

  // The result is an index into rows, not a chat id: 0 here means the row of chat 1. A caller must
  // test for a value, since index 0 is a hit and nullopt is the miss.
  EXPECT_EQ(ChatShareRules::directChatOf(contact(QStringLiteral("AA11AA"), {}), rows), 0u);
  EXPECT_EQ(ChatShareRules::directChatOf(contact(QStringLiteral("ZZ99ZZ"), {}, 10), rows), 0u) << "by user id";
  EXPECT_EQ(ChatShareRules::directChatOf(contact(QStringLiteral("bb22bb"), {}), rows), 1u);
  EXPECT_EQ(ChatShareRules::directChatOf(contact(QStringLiteral("ZZ99ZZ"), {}), rows), std::nullopt);
}

}  // namespace
}  // namespace tamrix
