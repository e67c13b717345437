// The chat list tab's rules: the filters (archive, folder, search, date range), the notes chat,
// the row decisions (chips, Telegram colours, pill, member strip), the values of a joined call,
// invites, folders and the page's navigation and sheet sizes.
#include "features/chat_list/controllers/chat_screen_rules.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// The map is taken by value so that the id can be written into it before the summary is built. The
// row's title is "Чат <id>" even when the map has a title of its own, so a test can tell which of
// the two a rule reads. Folder, archive, pin and mute marks are not taken from the map here; a
// test that needs them sets them on the row.
ChatListItemVM rowOf(int64_t id, Json chat = Json::object()) {
  ChatListItemVM row;
  row.chatId = id;
  row.type = QStringLiteral("direct");
  chat["id"] = id;
  row.summary = ChatSummary::fromMap(chat);
  row.title = QStringLiteral("Чат %1").arg(id);
  row.preview = QStringLiteral("привет");
  return row;
}

// The time is in whatever zone the process has at the moment of the call, so the day tests hold on
// a machine in any zone, and a test that changes the zone must do so before calling this.
QDateTime local(int y, int m, int d, int h, int min, int s, int ms = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

std::string isoOf(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

// The list's entry of a row, as the list makes it from the row's chat map.
ChatListEntry entryOf(const ChatListItemVM& row) {
  ChatListEntry entry;
  entry.chatId = row.chatId;
  entry.archived = row.archivedAt.has_value();
  entry.folderId = row.folderId;
  // The pointer is null when the summary has no member list. No list, an empty list and a single
  // member all count as few; two members are the first that do not.
  const std::vector<Json>* members = row.summary.members();
  entry.fewMembers = !(members && members->size() > 1);
  // A title can make a chat the notes chat only with at most one member, so the map's title is
  // carried for those chats alone. When the map has none, the entry has nothing to decide by and
  // the row must be asked for.
  if (entry.fewMembers) entry.ownTitle = row.summary.title;
  return entry;
}

// The entries of `rows`, and their rows by position with a count of how often one was asked for.
struct Entries {
  // Entries and rows share positions: entry i is made from rows[i], and the positions a filter
  // returns index both.
  explicit Entries(const std::vector<ChatListItemVM>& rows) : rows(rows) {
    for (const ChatListItemVM& row : rows) entries.push_back(entryOf(row));
  }
  // The function holds `this`, so it must not outlive the Entries it came from. Each call counts,
  // including a repeated one for the same position.
  std::function<const ChatListItemVM*(size_t)> row() {
    return [this](size_t position) {
      ++asked;
      return &rows[position];
    };
  }
  // A reference, not a copy: the vector given to the constructor must live as long as the rows are
  // asked for.
  const std::vector<ChatListItemVM>& rows;
  std::vector<ChatListEntry> entries;
  int asked = 0;
};

std::vector<int64_t> idsOf(const std::vector<ChatListItemVM>& rows, const std::vector<size_t>& positions) {
  std::vector<int64_t> ids;
  for (size_t p : positions) ids.push_back(rows[p].chatId);
  return ids;
}

TEST(ChatScreenRules, FiltersKeepTheOrderAndNarrowByArchiveFolderSearchAndDay) {
  // The hours are there to be ignored. The range starts at 15:00 and ends at 09:00, yet row 4 at
  // 00:00 on the 10th and row 1 at 23:59:59.500 on the 12th are both expected inside it.
  const DateRange range{local(2026, 3, 10, 15, 0, 0), local(2026, 3, 12, 9, 0, 0)};
  std::vector<ChatListItemVM> rows;
  rows.push_back(rowOf(1, Json{{"last_message_at", isoOf(local(2026, 3, 12, 23, 59, 59, 500))}}));
  rows.push_back(rowOf(2, Json{{"last_message_at", isoOf(local(2026, 3, 13, 0, 0, 0))}}));
  rows.push_back(rowOf(3));  // no activity time at all
  // This row has no `last_message_at`, so its `updated_at` has to stand in as the activity time.
  // It lies on the first instant of the range, and row 5 lies one millisecond before it.
  rows.push_back(rowOf(4, Json{{"updated_at", isoOf(local(2026, 3, 10, 0, 0, 0))}}));
  rows.push_back(rowOf(5, Json{{"last_message_at", isoOf(local(2026, 3, 9, 23, 59, 59, 999))}}));
  rows.push_back(rowOf(6, Json{{"last_message_at", "not a time"}}));
  rows[0].folderId = 7;
  rows[1].folderId = 7;
  // Row 3 is both archived and in folder 7, so the folder cases show that the archive flag still
  // applies inside a folder: {1, 2} without the archive, {3} in it.
  rows[2].archivedAt = local(2026, 3, 1, 0, 0, 0);
  rows[2].folderId = 7;
  // The two blanks are part of the title: the query "  отп" must find this row and not row 5,
  // whose preview has the word after a single blank.
  rows[3].title = QStringLiteral("  Отпуск");
  rows[4].preview = QStringLiteral("Про ОТПУСК");

  struct Case {
    const char* name;
    ChatListFilter filter;
    std::vector<int64_t> ids;
    // Over the list's entries: how many rows the filter must read (the rest it tells apart by
    // their entries alone).
    int rowsRead;
  };
  // The filter's values are folder, archive view, search text and date range. The archive flag is
  // expected to be checked on the entry first: of six rows one is archived, so search and date
  // read five rows in the normal view, and the date range reads one in the archive.
  const Case cases[] = {
      {"no filter hides the archived", {}, {1, 2, 4, 5, 6}, 0},
      {"archive view keeps only the archived", {std::nullopt, true, {}, {}}, {3}, 0},
      {"a folder hides its archived rows", {7, false, {}, {}}, {1, 2}, 0},
      {"a folder in the archive view", {7, true, {}, {}}, {3}, 0},
      {"search in title or preview, any case", {std::nullopt, false, QStringLiteral("отпуск"), {}}, {4, 5}, 5},
      {"leading blanks are not trimmed", {std::nullopt, false, QStringLiteral("  отп"), {}}, {4}, 5},
      {"date range: end day to the last millisecond, no time passes, unparsable passes",
       {std::nullopt, false, {}, range},
       {1, 4, 6},
       5},
      {"date range in the archive: a row without a time passes", {std::nullopt, true, {}, range}, {3}, 1},
  };
  for (const Case& c : cases) {
    // Made anew for each case so that the count of rows asked for starts at zero.
    Entries entries(rows);
    EXPECT_EQ(idsOf(rows, ChatScreenRules::filterChats(entries.entries, c.filter, entries.row())), c.ids) << c.name;
    EXPECT_EQ(entries.asked, c.rowsRead) << c.name;
  }
  EXPECT_TRUE(ChatScreenRules::hasArchived(Entries(rows).entries));
  // The temporary vector lives until the end of the full expression, which is long enough for the
  // reference that Entries keeps to it.
  EXPECT_FALSE(ChatScreenRules::hasArchived(Entries(std::vector{rows[0], rows[1]}).entries));
}

TEST(ChatScreenRules, TheDayBoundsAreLocalDaysUnderAZoneWithAnOffset) {
  // 23:59:59.500 local on the end day, written with the zone it carries, passes; midnight after fails.
  const QByteArray saved = qgetenv("TZ");
  // The zone must be set before the first call of local() below, or the range and the times would
  // be built in the machine's own zone.
  qputenv("TZ", "Asia/Yekaterinburg");
  // Makes the C library read the changed variable; setting the variable alone need not change the
  // zone already in use.
  tzset();
  // Start and end are the same instant, and the range still has to cover that whole day.
  const DateRange range{local(2026, 3, 12, 0, 0, 0), local(2026, 3, 12, 0, 0, 0)};
  const QDateTime late = local(2026, 3, 12, 23, 59, 59, 500);
  EXPECT_TRUE(ChatScreenRules::inDateRange(late, range));
  // Written out with its +05:00 offset and parsed back, the time is no longer of the local kind
  // but is the same instant, and the answer must not change.
  EXPECT_TRUE(ChatScreenRules::inDateRange(
      QDateTime::fromString(late.toOffsetFromUtc(5 * 3600).toString(Qt::ISODateWithMs), Qt::ISODateWithMs), range));
  EXPECT_FALSE(ChatScreenRules::inDateRange(local(2026, 3, 13, 0, 0, 0), range));
  // In UTC this is 19:00 on 12 March, still the end day by its own date; in local time it is 00:00
  // on the 13th. It fails only if the bounds are compared as instants or local days, not by the
  // date the value carries.
  EXPECT_FALSE(ChatScreenRules::inDateRange(late.toUTC().addMSecs(500), range));
  // The checks above are EXPECT and not ASSERT, so a failed one still reaches this restore. A
  // variable that was set but empty is treated like one that was not set.
  if (saved.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", saved);
  // Without this second call the C library could keep the test's zone for the tests that run after
  // it in the same process.
  tzset();
}

TEST(ChatScreenRules, TheNotesChatIsItsIdOrTheTitleWithAtMostOneMember) {
  struct Case {
    const char* name;
    int64_t id;
    Json chat;
    QString rowTitle;
    bool notes;
  };
  // The title is compared without its outer blanks (" Заметки " counts), and the map's title
  // decides before the row's: "Работа" in the map beats "Заметки" on the row.
  const Case cases[] = {
      {"the runtime id", -900001, Json::object(), QStringLiteral("Что угодно"), true},
      {"title with one member", 4, Json{{"title", " Заметки "}, {"members", Json::array({Json::object()})}}, {}, true},
      {"title with two members is a chat",
       4,
       Json{{"title", "Заметки"}, {"members", Json::array({Json::object(), Json::object()})}},
       {},
       false},
      {"the row's title when the map has none", 4, Json::object(), QStringLiteral("Заметки"), true},
      {"the map's title wins over the row's", 4, Json{{"title", "Работа"}}, QStringLiteral("Заметки"), false},
  };
  for (const Case& c : cases) {
    ChatListItemVM row = rowOf(c.id, c.chat);
    // A case without a row title keeps "Чат 4" from rowOf, which is not the notes title, so a true
    // answer there can come only from the map.
    if (!c.rowTitle.isEmpty()) row.title = c.rowTitle;
    EXPECT_EQ(ChatScreenRules::isNotesChatItem(row, ChatScreenRules::kDefaultNotesChatId), c.notes) << c.name;
    // The same over the entry, which reads the row only for the title a map without one leaves.
    int asked = 0;
    const bool notes = ChatScreenRules::isNotesChatEntry(entryOf(row), ChatScreenRules::kDefaultNotesChatId, [&] {
      ++asked;
      return &row;
    });
    EXPECT_EQ(notes, c.notes) << c.name;
    // The row is needed once, when neither the id nor a title in the map settles it. The chat with
    // two members is settled by its entry and costs no read.
    EXPECT_EQ(asked, c.id != ChatScreenRules::kDefaultNotesChatId && !c.chat.contains("title") ? 1 : 0) << c.name;
  }

  // Hidden notes go even from the folder they were put in.
  std::vector<ChatListItemVM> rows{rowOf(1, Json{{"title", "Заметки"}}), rowOf(2)};
  rows[0].folderId = 3;
  Entries entries(rows);
  const std::vector<size_t> entriesInFolder =
      ChatScreenRules::filterChats(entries.entries, {3, false, {}, {}}, entries.row());
  // The folder filter lets position 0 through, and hiding the notes then takes it out. Chat 1 is
  // notes by its title here, as its id is not the notes id passed in.
  EXPECT_EQ(
      idsOf(rows, ChatScreenRules::withVirtualChats(entries.entries, entriesInFolder, false, -900001, entries.row())),
      std::vector<int64_t>{});
  EXPECT_EQ(
      idsOf(rows, ChatScreenRules::withVirtualChats(entries.entries, entriesInFolder, true, -900001, entries.row())),
      std::vector<int64_t>{1});
  EXPECT_EQ(entries.asked, 0) << "a map with its own title is told apart without its row";
}

TEST(ChatScreenRules, RowDecisions) {
  // A fixed time is passed to decide() so that the mute cases can sit exactly at the boundary: 60
  // seconds later is muted, the very same instant is already over.
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00.000Z"), Qt::ISODateWithMs);
  using K = ChatStatusChipKind;
  struct Case {
    const char* name;
    QString type;
    Json chat;
    std::function<void(ChatListItemVM&)> edit;
    bool telegram;
    std::vector<ChatStatusChip> chips;
    std::optional<ChatCallPill> pill;
    bool members;
  };
  const Case cases[] = {
      {"padded Telegram source: the accent, but the chip compares exactly",
       "external_channel",
       Json{{"source_type", " Telegram "}},
       nullptr,
       true,
       {{K::externalChannel, "Внешний канал"}},
       std::nullopt,
       true},
      {"exact telegram",
       "external_channel",
       Json{{"source_type", "telegram"}},
       nullptr,
       true,
       {{K::externalChannel, "Telegram"}},
       std::nullopt,
       true},
      {"a channel gets its chip and the member strip",
       "channel",
       Json::object(),
       nullptr,
       false,
       {{K::channel, "Канал"}},
       std::nullopt,
       true},
      {"alerts", "notification", Json::object(), nullptr, false, {{K::notification, "Оповещения"}}, std::nullopt, true},
      {"pinned, muted, in a folder: three chips in order",
       "direct",
       Json::object(),
       [&](ChatListItemVM& r) {
         r.folderName = QStringLiteral("Работа");
         // The chips are compared as an ordered list: folder, then pinned, then muted.
         r.pinnedAt = now.addDays(-1);
         r.mutedUntil = now.addSecs(60);
       },
       false,
       {{K::folder, "Работа"}, {K::pinned, "Закреплён"}, {K::muted, "Уведомления отключены"}},
       std::nullopt,
       false},
      {"an ended mute has no chip",
       "direct",
       Json::object(),
       [&](ChatListItemVM& r) { r.mutedUntil = now; },
       false,
       {},
       std::nullopt,
       false},
      {"a call with an empty id shows no pill",
       "group",
       Json::object(),
       [](ChatListItemVM& r) {
         r.activeCall = Json{{"call_id", ""}, {"status", "ringing"}};
       },
       false,
       {},
       std::nullopt,
       true},
      {"a numeric call id, status in the label",
       "direct",
       Json::object(),
       [](ChatListItemVM& r) {
         // The id may be a number as well as text; only an empty one takes the pill away. The
         // status goes into the label as it came.
         r.activeCall = Json{{"call_id", 55}, {"status", "ringing"}};
       },
       false,
       {},
       ChatCallPill{false, "Звонок: ringing"},
       false},
      {"video as text, no status",
       "group",
       Json::object(),
       [](ChatListItemVM& r) {
         // The text "true" counts as video just as the boolean does, and a call without a status
         // gets the general label.
         r.activeCall = Json{{"call_id", "c1"}, {"media", {{"video", "true"}}}};
       },
       false,
       {},
       ChatCallPill{true, "Идёт звонок"},
       true},
  };
  for (const Case& c : cases) {
    ChatListItemVM row = rowOf(9, c.chat);
    // Set after rowOf, which makes every row "direct".
    row.type = c.type;
    // A nullptr in the table gives an empty std::function, and calling one throws.
    if (c.edit) c.edit(row);
    const ChatRowDecision d = ChatScreenRules::decide(row, now);
    EXPECT_EQ(d.telegram, c.telegram) << c.name;
    // The colours follow the Telegram decision and not the chip: the padded " Telegram " source
    // has the general chip but the Telegram accent.
    EXPECT_EQ(d.accent, c.telegram ? 0xFF53D6B6u : 0xFF00D9FFu) << c.name;
    EXPECT_EQ(d.badgeGradient.second, c.telegram ? 0xFF1F9FAEu : 0xFF8A2BE2u) << c.name;
    EXPECT_EQ(d.chips, c.chips) << c.name;
    EXPECT_EQ(d.pill, c.pill) << c.name;
    EXPECT_EQ(d.memberAvatars, c.members) << c.name;
  }
}

TEST(ChatScreenRules, JoinValues) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Both members are user 7, once as text with a blank name and once as a number with a real one.
  // The order matters: the first match is used, and its blank name must not be filled from the
  // second.
  const Json members = Json::array({Json{{"user_id", "7"}, {"display_name", "  "}, {"slot_id", "ANNA01"}},
                                    Json{{"user_id", 7}, {"display_name", "Второй"}}});
  struct Case {
    const char* name;
    Json call;
    QString chatType;
    std::function<void(const CallInvite&)> check;
  };
  // Host, caller and call type may come under different keys (`owner_host` or `originHost`,
  // `created_by` or `host_id`, `call_type` or `callType`). The owner host is reduced to its bare
  // name, so " h.example:8443 " gives "h.example".
  const Case cases[] = {
      {"owner host from a full address", Json{{"call_id", "c"}, {"owner_host", "https://h.example/x"}}, "direct",
       [](const CallInvite& i) { EXPECT_EQ(i.ownerHost, QStringLiteral("h.example")); }},
      {"a bare host with a port", Json{{"call_id", "c"}, {"originHost", " h.example:8443 "}}, "direct",
       [](const CallInvite& i) { EXPECT_EQ(i.ownerHost, QStringLiteral("h.example")); }},
      {"a blank owner host gives none", Json{{"call_id", "c"}, {"owner_host", "   "}}, "direct",
       [](const CallInvite& i) { EXPECT_EQ(i.ownerHost, std::nullopt); }},
      {"direct without a host name or member: the chat title", Json{{"call_id", "c"}, {"created_by", 9}}, "direct",
       [](const CallInvite& i) {
         // User 9 is not among the members, so the name falls back to the chat's title in a direct
         // call. The same creator in a group call gives "user-9", and a group call without a
         // creator gives "Пользователь".
         EXPECT_EQ(i.callerName, "Команда");
         EXPECT_EQ(i.callType, "direct");
         EXPECT_EQ(i.rawPayload["call_type"], "direct");
       }},
      {"group call: user-<id>", Json{{"call_id", "c"}, {"created_by", 9}, {"call_type", "group"}}, "direct",
       [](const CallInvite& i) { EXPECT_EQ(i.callerName, "user-9"); }},
      {"a group chat makes the payload's type group", Json{{"call_id", "c"}, {"type", "video"}}, "group",
       [](const CallInvite& i) {
         EXPECT_EQ(i.callType, "group");
         EXPECT_EQ(i.rawPayload["call_type"], "group");
         EXPECT_EQ(i.callerName, "Пользователь");
       }},
      {"other call types keep their text", Json{{"call_id", "c"}, {"callType", "video"}}, "direct",
       [](const CallInvite& i) { EXPECT_EQ(i.rawPayload["call_type"], "video"); }},
      {"the first matching member fills only what it has", Json{{"call_id", "c"}, {"host_id", "7"}}, "direct",
       [](const CallInvite& i) {
         // The text "7" is read as the number 7 and finds the first member, which gives its slot.
         // Its name is blank, so the chat's title is used and not "Второй".
         EXPECT_EQ(i.callerUserId, 7);
         EXPECT_EQ(i.callerSlotId, QStringLiteral("ANNA01"));
         EXPECT_EQ(i.callerName, "Команда");
       }},
      {"payload carries the chat and the video flag", Json{{"call_id", 5}, {"media", {{"video", true}}}}, "direct",
       [](const CallInvite& i) {
         EXPECT_EQ(i.callId, "5");
         EXPECT_TRUE(i.withVideo);
         // Audio is on although the call says nothing about it.
         EXPECT_TRUE(i.withAudio);
         EXPECT_EQ(i.rawPayload["chat_id"], 42);
         EXPECT_EQ(i.rawPayload["chat_title"], "Команда");
         EXPECT_EQ(i.rawPayload["media"]["video"], true);
       }},
  };
  for (const Case& c : cases) {
    // The checks run inside lambdas that do not know their case, so the trace is what puts the
    // case's name into a failure.
    SCOPED_TRACE(c.name);
    c.check(ChatScreenRules::joinInvite(c.call, 42, members, QStringLiteral("Команда"), c.chatType, now));
  }
}

TEST(ChatScreenRules, InvitesAndFolders) {
  struct Case {
    Json invite;
    QString name;
    std::optional<QString> slot;
  };
  // The inviter's name falls back to the email and then to a general word, while a missing slot
  // stays absent and gets no substitute.
  const Case invites[] = {
      {Json{{"inviter", {{"email", "a@b.example"}}}}, "a@b.example", std::nullopt},
      {Json{{"inviter", {{"name", "Анна"}, {"slot_id", "ANNA01"}}}}, "Анна", QStringLiteral("ANNA01")},
      {Json::object(), "Пользователь", std::nullopt},
  };
  for (const Case& c : invites) {
    EXPECT_EQ(ChatScreenRules::inviterName(c.invite), c.name);
    EXPECT_EQ(ChatScreenRules::inviterSlot(c.invite), c.slot);
  }
  EXPECT_EQ(ChatScreenRules::inviteChatId(Json{{"chat_id", "12"}}), 12);
  // A missing chat id comes back as 0, unlike a missing folder id below, which comes back as no
  // value; callers have to test the two differently.
  EXPECT_EQ(ChatScreenRules::inviteChatId(Json::object()), 0);

  EXPECT_EQ(ChatScreenRules::folderIdOf(Json{{"id", "7"}}), 7);
  EXPECT_EQ(ChatScreenRules::folderIdOf(Json{{"name", "Без номера"}}), std::nullopt);
  EXPECT_EQ(ChatScreenRules::folderName(Json::object()), "Папка");

  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00.000Z"), Qt::ISODateWithMs);
  std::vector<ChatListItemVM> rows{rowOf(1), rowOf(2), rowOf(3)};
  rows[0].folderId = 4;
  rows[1].folderId = 4;
  rows[2].folderId = 5;
  rows[0].mutedUntil = now.addSecs(10);
  // Folder 4 has two rows and only the first is muted so far: the folder counts as muted only when
  // each of its rows is.
  EXPECT_FALSE(ChatScreenRules::isFolderMuted(rows, 4, now));
  rows[1].mutedUntil = now.addSecs(10);
  EXPECT_TRUE(ChatScreenRules::isFolderMuted(rows, 4, now));
  EXPECT_FALSE(ChatScreenRules::isFolderMuted(rows, 6, now)) << "a folder without rows is not muted";
  // Chat 3 is offered although it is already in folder 5; only the rows of the target folder
  // itself are left out.
  EXPECT_EQ(idsOf(rows, ChatScreenRules::addCandidates(rows, 4)), std::vector<int64_t>{3});
}

TEST(ChatScreenRules, PageNavigationAndSheetSizes) {
  EXPECT_TRUE(ChatScreenRules::isChatLocation(QStringLiteral("/chat/12"), 12));
  EXPECT_TRUE(ChatScreenRules::isChatLocation(QStringLiteral("/chat/12/info"), 12));
  // "/chat/123" begins with "/chat/12", so a plain prefix test is not enough: the id must be
  // followed by the end or by a slash.
  EXPECT_FALSE(ChatScreenRules::isChatLocation(QStringLiteral("/chat/123"), 12));

  struct Nav {
    int index;
    bool split;
    ChatNavTarget target;
  };
  // Tab 1 outside the split view has no location to go to and sets the flag instead; in the split
  // view tabs 1 and 2 stay on the home page and travel in its query.
  const Nav navs[] = {
      {0, false, {QStringLiteral("/"), false}},
      {1, true, {QStringLiteral("/?tab=1"), false}},
      {1, false, {std::nullopt, true}},
      {2, true, {QStringLiteral("/?tab=2"), false}},
      {2, false, {QStringLiteral("/contacts"), false}},
      {3, false, {QStringLiteral("/settings"), false}},
  };
  for (const Nav& n : navs) EXPECT_EQ(ChatScreenRules::navTarget(n.index, n.split), n.target) << n.index;

  // The width is held at the given maximum of 760, and the height is the given share: 800 * 0.88 =
  // 704.
  EXPECT_EQ(ChatScreenRules::adaptiveSheetSize({1200, 800}, 0.88, 760), QSize(760, 704));
  // The maximum of 520 does not fit in 500, so the width is 500 - 32 = 468. Half of 400 would be
  // 200, but the height is raised to 320.
  EXPECT_EQ(ChatScreenRules::adaptiveSheetSize({500, 400}, 0.5, 520), QSize(468, 320));
  // Here 320 would not fit in 300 either, so the height becomes 300 - 24 = 276: the room available
  // wins over the least height.
  EXPECT_EQ(ChatScreenRules::adaptiveSheetSize({500, 300}, 0.5, 520), QSize(468, 276));
}

}  // namespace
