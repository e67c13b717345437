// Rows of the chat list from chat maps: fields, stable titles, previews, times; realtime events
// on the rows; the merge of a fetched list with the held one.
#include "features/chat_list/controllers/chat_list_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Builds rows and previews from hand-written chat maps and compares the results field by field.
// Most tests call the list's parts directly: the row builder for one map, the preview writer for
// its two preview fields, live updates for messages and presence on held chats. What those parts
// remember per chat, such as titles and accepted previews, outlives a single call, so the chat ids
// and the order of steps inside a test matter. Time comes from the test clock, which the tests
// advance to end a freeze or fire a timer. The merge test at the end needs no list and calls
// static functions.
class ChatListRowsTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    make();
    myId = QString::number(me.userId);
  }
  // The map is taken by value because building a row writes the cached title into it; the caller's
  // map stays as it was. The builder's own memory of titles is not reset, so a second call with
  // the same id starts from what the first one left.
  ChatListItemVM row(Json chat) { return list->rowBuilder().build(chat, myId, me.slot); }
  // Carries both the user id and the slot, the two keys by which the builder is told who the user
  // is.
  Json meMember() const { return Json{{"user_id", me.userId}, {"slot_id", me.slot.toStdString()}}; }
  std::optional<QString> myId;
};

TEST_F(ChatListRowsTest, RowFieldsFromTheChatMap) {
  // Seven members in all, the user and 1001 to 1006, so the four previews expected below come from
  // a cap and not from a shortage of members.
  Json group = Json{{"id", 5}, {"type", "group"}, {"title", "Команда"}};
  group["members"] = Json::array({meMember()});
  for (int i = 1; i <= 6; ++i) group["members"].push_back(Json{{"user_id", 1000 + i}, {"display_name", "Участник"}});

  struct Case {
    const char* name;
    Json chat;
    std::function<void(const ChatListItemVM&)> check;
  };
  // Each case has a chat id of its own, so that a title remembered for one cannot reach another.
  // The own-message cases name the sender in turn as `sender_id`, `user_id` and `senderId`, and
  // each spelling has to be recognised as the user.
  const Case cases[] = {
      {"a chat without type is direct", Json{{"id", 1}},
       [](const ChatListItemVM& r) {
         EXPECT_EQ(r.type, "direct");
         EXPECT_EQ(r.preview, "Нет сообщений");
         EXPECT_FALSE(r.memberPreviews);
       }},
      {"no id: chat 0", Json::object(), [](const ChatListItemVM& r) { EXPECT_EQ(r.chatId, 0); }},
      {"group sender prefix is the first word",
       Json{{"id", 2}, {"type", "group"}, {"last_message", {{"sender_id", 9}, {"sender_name", "  Anna Maria "}}}},
       [](const ChatListItemVM& r) {
         // The name is trimmed before it is cut at the space: "  Anna Maria " gives "Anna", not an
         // empty word. The status stays unset because a delivery state is shown for the user's own
         // messages only.
         EXPECT_EQ(r.senderPrefix, "Anna");
         EXPECT_EQ(r.lastMessageStatus, std::nullopt);
       }},
      {"own group message", Json{{"id", 3}, {"type", "channel"}, {"last_message", {{"sender_id", me.userId}}}},
       [](const ChatListItemVM& r) {
         EXPECT_EQ(r.senderPrefix, "Вы");
         EXPECT_EQ(r.lastMessageStatus, MessageDisplayStatus::sent);
       }},
      {"own direct message read by its time",
       Json{{"id", 4},
            {"type", "direct"},
            {"last_message", {{"user_id", me.userId}, {"is_read", false}, {"read_at", "2026-01-01T10:00:00Z"}}}},
       [](const ChatListItemVM& r) {
         EXPECT_EQ(r.senderPrefix, std::nullopt);
         // A `read_at` time is enough for read, even beside an `is_read` of false.
         EXPECT_EQ(r.lastMessageStatus, MessageDisplayStatus::read);
       }},
      {"own message delivered", Json{{"id", 6}, {"last_message", {{"senderId", me.userId}, {"delivered_at", "x"}}}},
       [](const ChatListItemVM& r) { EXPECT_EQ(r.lastMessageStatus, MessageDisplayStatus::delivered); }},
      {"six other members give four previews, never the user", group,
       [](const ChatListItemVM& r) {
         ASSERT_TRUE(r.memberPreviews);
         EXPECT_EQ(r.memberPreviews->size(), 4u);
       }},
      {"direct with only the user has no peer",
       Json{{"id", 7}, {"type", "direct"}, {"members", Json::array({meMember()})}},
       [](const ChatListItemVM& r) {
         // With no member but the user there is nobody to read from, so the fields taken from the
         // peer stay unset instead of showing the user's own data.
         EXPECT_EQ(r.peerUserId, std::nullopt);
         EXPECT_EQ(r.isOnline, std::nullopt);
         EXPECT_EQ(r.avatarRef, std::nullopt);
         EXPECT_EQ(r.encryptionType, ChatEncryptionType::none);
       }},
      {"direct peer online and avatar from the member",
       Json{{"id", 8},
            {"type", "direct"},
            {"members",
             Json::array({meMember(),
                          {{"id", 42}, {"slot_id", "PE3R01"}, {"isOnline", true}, {"avatar_url", "/avatars/p.png"}}})}},
       [this](const ChatListItemVM& r) {
         // This member has `id` in place of `user_id` and `isOnline` in place of `is_online`; both
         // spellings count. The avatar is a bare path, so the service's base URL is put before it.
         EXPECT_EQ(r.peerUserId, 42);
         EXPECT_EQ(r.isOnline, true);
         EXPECT_EQ(r.avatarRef, service.baseUrl() + "/avatars/p.png");
       }},
      {"folder name by id", Json{{"id", 9}, {"folder_id", "3"}},
       [](const ChatListItemVM& r) {
         // The id comes as the text "3" and has to become the number 3 before it can match a
         // folder.
         EXPECT_EQ(r.folderId, 3);
         EXPECT_EQ(r.folderName, "Работа");
       }},
  };
  // The folders must be in place before the loop, since the name is looked up while the row is
  // built. The checks in the table run only from that loop.
  list->folderList().setFolders({Json{{"id", 3}, {"name", "Работа"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(row(c.chat));
  }
}

// A completed call takes one off the unread count, never going below zero, while a missed call
// keeps counting. A chat marked unread by hand shows 1 when its count is 0.
TEST_F(ChatListRowsTest, UnreadCountsOfCallSummaries) {
  struct Case {
    const char* name;
    int unread;
    Json last;
    bool manual;
    int expected;
  };
  const Case cases[] = {
      {"completed call lowers by one", 3, Json{{"text", R"([call:{"result":"completed"}])"}}, false, 2},
      {"missed call stays", 3, Json{{"text", R"([call:{"result":"missed"}])"}}, false, 3},
      {"broken json falls to the preview keywords", 3,
       Json{{"message_subtype", "call_summary"}, {"text", "[call:{broken]"}}, false, 3},
      {"zero stays zero", 0, Json{{"text", R"([call:{"result":"completed"}])"}}, false, 0},
      {"zero marked unread shows one", 0, Json{{"text", "hi"}}, true, 1},
      {"not a call", 2, Json{{"text", "hi"}}, false, 2},
  };
  for (const Case& c : cases) {
    Json chat{{"id", 20}, {"unread_count", c.unread}, {"last_message", c.last}, {"manual_unread", c.manual}};
    // Every case has the preview of a missed call. The first case still goes from 3 to 2, which
    // shows that a readable result in the JSON outranks the preview; only the broken JSON falls
    // back to the preview's words and stays at 3.
    chat["preview_text"] = "Пропущенный звонок";
    EXPECT_EQ(row(chat).unreadCount, c.expected) << c.name;
  }
  EXPECT_EQ(ChatListUnread::extractCallSummaryResult("[call:{oops", "Пропущенный звонок"),
            QStringLiteral("missed"));
  // A call preview without the word for missed counts as completed; with neither text nor preview
  // there is no result at all.
  EXPECT_EQ(ChatListUnread::extractCallSummaryResult("", "Звонок"), QStringLiteral("completed"));
  EXPECT_EQ(ChatListUnread::extractCallSummaryResult("", ""), std::nullopt);
}

TEST_F(ChatListRowsTest, TimesParseAndFormat) {
  // The two sides of the border between units: 10^12 is still read as seconds and becomes 10^15
  // ms, while 10^12 + 1 is already milliseconds and stays as it is.
  const Json seconds = int64_t{1'000'000'000'000};
  const Json millis = int64_t{1'000'000'000'001};
  EXPECT_EQ(ChatListStore::parseChatTimestamp(&seconds)->toMSecsSinceEpoch(), 1'000'000'000'000'000LL);
  EXPECT_EQ(ChatListStore::parseChatTimestamp(&millis)->toMSecsSinceEpoch(), 1'000'000'000'001LL);
  const Json empty = "";
  const Json odd = "not a time";
  // Far beyond a 64-bit integer, where converting the double directly would be undefined behaviour
  // in C++; it has to be turned down like unreadable text.
  const Json huge = 1.0e300;
  EXPECT_EQ(ChatListStore::parseChatTimestamp(&empty), std::nullopt);
  EXPECT_EQ(ChatListStore::parseChatTimestamp(&odd), std::nullopt);
  EXPECT_EQ(ChatListStore::parseChatTimestamp(&huge), std::nullopt);

  // Labels are in local time, so the expected hours and dates are worked out from the same clock
  // after the same conversion.
  const QDateTime now = clock.nowUtc().toLocalTime();
  // Under a day old, so hour and minute. Only the minute is padded: five past nine is "9:05".
  const QDateTime hoursAgo = now.addSecs(-23 * 3600);
  EXPECT_EQ(list->rowBuilder().formatTime(hoursAgo),
            QStringLiteral("%1:%2").arg(hoursAgo.time().hour()).arg(hoursAgo.time().minute(), 2, 10, QLatin1Char('0')));
  // Over a day old, so day and month without padding: the second of February is "2/2".
  const QDateTime dayAgo = now.addSecs(-25 * 3600);
  EXPECT_EQ(list->rowBuilder().formatTime(dayAgo), QStringLiteral("%1/%2").arg(dayAgo.date().day()).arg(dayAgo.date().month()));
  // A time ahead of the clock has a negative age and is treated like a recent one, so it gets the
  // hour and not a date.
  const QDateTime future = now.addDays(3);
  EXPECT_TRUE(list->rowBuilder().formatTime(future).contains(':'));
}

// The steps build on each other: chat 31 keeps its title and rank from one row to the next, so
// moving a step changes what the later ones find.
TEST_F(ChatListRowsTest, StableTitlesByRank) {
  // A null `peerName` leaves the display name out altogether, so the title has to fall back to the
  // slot.
  auto direct = [this](int64_t id, const char* peerName, const char* slot) {
    Json peer{{"user_id", 500 + id}, {"slot_id", slot}};
    if (peerName) peer["display_name"] = peerName;
    return Json{{"id", id}, {"type", "direct"}, {"members", Json::array({meMember(), peer})}};
  };
  // A rank-0 title with no cached one: shown, written with quality 0, not kept.
  Json nameless = Json{{"id", 30}, {"type", "direct"}};
  EXPECT_EQ(row(nameless).title, "Личный чат");
  EXPECT_EQ(list->rowBuilder().stableTitle(30), std::nullopt);
  // The row above was built from a copy, so the cache fields written into a map can only be seen
  // on a chat the list holds.
  holdChats({nameless});
  list->rows().rebuildAll();
  ASSERT_NE(list->row(30), nullptr);  // the map is written when its row is built
  EXPECT_EQ(list->chats()[0]["ui_cached_title_quality"], 0);
  EXPECT_EQ(list->chats()[0]["ui_cached_title"], "Личный чат");

  // A name the members give ranks 3; a placeholder (rank 0) never replaces it, an equal rank does.
  EXPECT_EQ(row(direct(31, nullptr, "RAW001")).title, "RAW001");
  EXPECT_EQ(list->rowBuilder().stableTitleQuality(31), 3);
  Json lost = Json{{"id", 31}, {"type", "direct"}};
  // The map has lost its members, so it offers only a placeholder of rank 0 against the kept rank
  // 3. The old title stays and no flip is counted.
  EXPECT_EQ(row(lost).title, "RAW001");
  EXPECT_EQ(list->rowBuilder().titleFlips(), 0);
  EXPECT_EQ(row(direct(31, "Вера Павловна", "RAW001")).title, "Вера Павловна");
  // A flip is a kept title replaced by a different one. The first title of chat 31 did not count,
  // so this is the first.
  EXPECT_EQ(list->rowBuilder().titleFlips(), 1);

  // During the start-up freeze a chat keeps the title it has, even against a better one.
  list->rowBuilder().startStartupFreeze();
  // The new name comes from the member just as the kept one did, so outside the freeze it would
  // replace it, as the step above shows.
  EXPECT_EQ(row(direct(31, "Другая", "RAW001")).title, "Вера Павловна");
  // The freeze lasts 3000 ms on the test clock; the same map then gives the new title.
  clock.advance(3000ms);
  EXPECT_EQ(row(direct(31, "Другая", "RAW001")).title, "Другая");

  // The ranks themselves, over a given name map.
  const ChatNameHelper::ContactsMap names{{"SL0T01", "Контакт"}, {"77", "По id"}};
  const Json members =
      Json{{"members", Json::array({meMember(), {{"user_id", 77}, {"slot_id", "sl0t01"}, {"display_name", " Имя "}}})}};
  struct Rank {
    const char* title;
    int rank;
  };
  // A contact's name ranks 3, the member's own display name 2, the bare slot 1 and a placeholder
  // 0. A title that matches nothing known ranks 2. Spaces around either side are ignored: " Имя "
  // matches "Имя", and " Пользователь " is still a placeholder.
  for (const Rank r : {Rank{"Контакт", 3}, Rank{"По id", 3}, Rank{"Имя", 2}, Rank{"sl0t01", 1}, Rank{"Что-то", 2},
                       Rank{" Пользователь ", 0}, Rank{"Групповой чат", 0}}) {
    EXPECT_EQ(list->rowBuilder().titleQualityRank(QString::fromUtf8(r.title), members, names, me.slot, myId), r.rank) << r.title;
  }
  // The user's own member never decides.
  const Json onlyMe = Json{{"members", Json::array({Json{{"user_id", me.userId}, {"display_name", "Я сам"}}})}};
  EXPECT_EQ(list->rowBuilder().titleQualityRank(QStringLiteral("Я сам"), onlyMe, names, me.slot, myId), 2);

  // A cached title without its quality is hydrated with rank 2.
  Json cached{{"id", 32}, {"type", "direct"}, {"ui_cached_title", "Из кэша"}};
  // Called for its effect on the builder's memory, under an id no earlier step has used. With rank
  // 2 the cached title can still give way to a contact's name of rank 3, but not to a placeholder.
  row(cached);
  EXPECT_EQ(list->rowBuilder().stableTitle(32), "Из кэша");
  EXPECT_EQ(list->rowBuilder().stableTitleQuality(32), 2);
}

TEST_F(ChatListRowsTest, PreviewsOfLastMessages) {
  // The longest text shown whole. One character more and the preview is the first 50 characters
  // plus "...", 53 in all.
  const QString fifty(50, QLatin1Char('a'));
  struct Case {
    const char* name;
    Json chat;
    QString preview;
    QString state;
  };
  // A caption wins over the media label, but a text that is only the file's name or begins with a
  // bracket gives way to it. A call summary comes before an attached file. The source and sync
  // status are compared without regard to case or outer spaces.
  const Case cases[] = {
      {"no last message", Json{{"id", 1}}, "Нет сообщений", "empty"},
      {"imported chat syncing", Json{{"id", 2}, {"source_type", " Telegram "}, {"sync_status", " RUNNING "}},
       "Синхронизация Telegram...", "syncing"},
      {"exactly fifty characters", Json{{"id", 3}, {"last_message", {{"text", toStd(fifty)}}}}, fifty, "content"},
      {"fifty-one characters", Json{{"id", 4}, {"last_message", {{"text", toStd(fifty + "b")}}}}, fifty + "...",
       "content"},
      {"image named by its file",
       Json{{"id", 5}, {"last_message", {{"text", "IMG_0001.JPG"}, {"file", {{"mime", "image/jpeg"}}}}}},
       "📷 Изображение", "content"},
      {"image with a caption", Json{{"id", 6}, {"last_message", {{"text", "Закат"}, {"has_image", true}}}}, "Закат",
       "content"},
      {"video text beginning with a bracket",
       Json{{"id", 7}, {"last_message", {{"text", "[video]"}, {"file", {{"mime", "video/mp4"}}}}}}, "🎬 Видео",
       "content"},
      {"document without text", Json{{"id", 8}, {"last_message", {{"file", {{"name", "отчёт.pdf"}}}}}}, "📎 отчёт.pdf",
       "content"},
      {"nameless file", Json{{"id", 9}, {"last_message", {{"file_id", "f1"}}}}, "📎 Файл", "content"},
      {"call summary even with a file", Json{{"id", 10}, {"last_message", {{"text", "[call:{}]"}, {"has_file", true}}}},
       "📞 Звонок", "content"},
      {"voice", Json{{"id", 11}, {"last_message", {{"audio", {{"duration", 3}}}}}}, "🎤 Голосовое сообщение", "content"},
      {"nothing usable", Json{{"id", 12}, {"last_message", {{"text", ""}}}}, "💬 Сообщение", "content"},
      {"encrypted without a stand-in", Json{{"id", 13}, {"last_message", {{"id", 1}, {"encrypted", true}}}},
       "🔒 Зашифрованное сообщение", "loading_encrypted"},
      {"decryption failed, no user key",
       Json{{"id", 14}, {"last_message", {{"decryption_error", true}, {"decryption_warning", "missing_user_key"}}}},
       "🔒 Нет ключа расшифровки", "content"},
      {"placeholder keeps the cached preview",
       Json{{"id", 15},
            {"ui_cached_preview", "прежний текст"},
            {"last_message", {{"text", " "}, {"preview", "Превью недоступно"}}}},
       "прежний текст", "content"},
  };
  for (const Case& c : cases) {
    // The preview is written into the map itself, so each case works on a copy. The ids differ
    // because an accepted preview is remembered per chat and could stand in for another case's
    // message.
    Json chat = c.chat;
    list->previews().updatePreviewText(chat, false);
    EXPECT_EQ(chat.value("preview_text", std::string()), c.preview.toStdString()) << c.name;
    EXPECT_EQ(chat.value("preview_state", std::string()), c.state.toStdString()) << c.name;
  }
  // Passed as the user's own (or decrypted), an encrypted message skips the stand-ins.
  Json own{{"id", 16}, {"ui_cached_preview", "кэш"}, {"last_message", {{"id", 2}, {"encrypted", true}}}};
  list->previews().updatePreviewText(own, true);
  EXPECT_EQ(own["preview_text"], "🔒 Зашифрованное сообщение");
  EXPECT_EQ(own["preview_state"], "loading_encrypted");
}

TEST_F(ChatListRowsTest, EncryptedPreviewsStandInByFreezeAndIdentity) {
  // The cached preview belongs to message 1 while the last message is 2, so whether it may stand
  // in depends on the freeze and on what is remembered for the chat.
  Json chat{{"id", 40},
            {"ui_cached_preview", "старое превью"},
            {"ui_cached_preview_identity", "id:1"},
            {"last_message", {{"id", 2}, {"encrypted", true}}}};
  list->rowBuilder().startStartupFreeze();
  Json during = chat;
  list->previews().updatePreviewText(during, false);
  // Within the freeze the cached preview is used although its identity, `id:1`, is not that of
  // message 2.
  EXPECT_EQ(during["preview_text"], "старое превью");
  clock.advance(3000ms);
  // After the freeze the cached preview stands in only for its own message; the last accepted
  // one (kept in memory from the freeze) stands in otherwise.
  Json after = chat;
  list->previews().updatePreviewText(after, false);
  EXPECT_EQ(after["preview_text"], "старое превью");
  Json other = chat;
  // Chat 41 has no accepted preview in memory and its cached one belongs to another message, so
  // only the lock text is left.
  other["id"] = 41;
  list->previews().updatePreviewText(other, false);
  EXPECT_EQ(other["preview_text"], "🔒 Зашифрованное сообщение");
  // Now the last message is 1 and matches `id:1`, so the cached preview returns. The lock text the
  // call before wrote into this same map does not count as a preview to keep.
  other["last_message"]["id"] = 1;
  list->previews().updatePreviewText(other, false);
  EXPECT_EQ(other["preview_text"], "старое превью");
}

TEST_F(ChatListRowsTest, RealtimeMessagesOnRowsAndTheRemapOfUnknownChats) {
  // The only chat held is 12. The messages in the table are addressed to chat 7, which is not
  // held, so they can land only by matching the sender's slot to the member of this direct chat.
  holdChats({Json{{"id", 12},
                              {"type", "direct"},
                              {"members", Json::array({meMember(), {{"user_id", 7}, {"slot_id", "AB12CD"}}})}}});
  list->rows().rebuildAll();
  // A message without any time gets now.
  list->liveUpdates().updateLastMessage(12, Json{{"id", 1}, {"sender_id", 7}, {"text", "без времени"}});
  // Local time with milliseconds and no zone suffix. The comparison can be exact because the clock
  // is not advanced between the update and this reading.
  const QString now = clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  EXPECT_EQ(list->chats()[0]["last_message_at"], now.toStdString());
  EXPECT_EQ(list->chats()[0]["updated_at"], now.toStdString());

  struct Case {
    const char* name;
    Json message;
    bool remapped;
  };
  const Case cases[] = {
      {"a plain direct message from the slot",
       Json{{"id", 2}, {"sender_slot_id", "ab12cd"}, {"chat_type", "direct"}, {"text", "r1"}}, true},
      {"is_group as text",
       Json{{"id", 3}, {"sender_slot_id", "AB12CD"}, {"chat_type", "direct"}, {"is_group", "1"}, {"text", "r2"}},
       false},
      {"forwarded", Json{{"id", 4}, {"sender_slot_id", "AB12CD"}, {"forwarded_from_chat_id", 9}, {"text", "r3"}},
       false},
      {"another source", Json{{"id", 5}, {"sender_slot_id", "AB12CD"}, {"source_type", "rss"}, {"text", "r4"}}, false},
      {"a task", Json{{"id", 6}, {"sender_slot_id", "AB12CD"}, {"entity_type", " TASK "}, {"text", "r5"}}, false},
      {"content type only", Json{{"id", 7}, {"sender_slot_id", "AB12CD"}, {"type", "text"}, {"text", "r6"}}, false},
      {"sent by the user", Json{{"id", 8}, {"sender_slot_id", "AB12CD"}, {"sender_id", me.userId}, {"text", "r7"}},
       false},
  };
  for (const Case& c : cases) {
    list->liveUpdates().updateLastMessage(7, c.message);
    // Each text is unique, so a message that was turned down is told from one applied: after the
    // first case the chat goes on showing r1.
    const bool applied = list->chats()[0]["last_message"].value("text", std::string()) == c.message["text"];
    EXPECT_EQ(applied, c.remapped) << c.name;
  }
  // Not re-attached: one missing-chat refresh 700 ms after the last of them.
  const int fetches = chatListFetches();
  ASSERT_TRUE(waitForArmedTimer(clock, 700ms));
  clock.advance(699ms);
  EXPECT_EQ(chatListFetches(), fetches);
  clock.advance(1ms);
  ASSERT_TRUE(waitForRefreshes(fetches + 1));
  EXPECT_EQ(chatListFetches(), fetches + 1);
}

TEST_F(ChatListRowsTest, InvitesAloneForAnInviteTheListForADecline) {
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  // Moves past the four seconds in which a new refresh would be held back after the first one;
  // otherwise the 750 ms below would not be the whole wait.
  clock.advance(4000ms);
  expireFetchMemo();
  // Counted after the first refresh has ended, so that its own requests are not taken for answers
  // to the events.
  const int lists = chatListFetches();
  const int invites = chats.requestsTo("GET", "/chat/invites");
  endpoint->push("chat_invite", Json{{"chat_id", 3}});
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("GET", "/chat/invites") == invites + 1; }));
  EXPECT_EQ(chatListFetches(), lists);
  endpoint->push("chat_invite_declined", Json{{"chat_id", 3}});
  // The event arrives over the connection, so the clock may move only once the timer is armed;
  // time advanced earlier would not count towards it.
  ASSERT_TRUE(advanceWhenArmed(clock, 750ms));
  ASSERT_TRUE(waitForRefreshes(lists + 1));
  EXPECT_EQ(chats.requestsTo("GET", "/chat/invites"), invites + 1);
}

TEST_F(ChatListRowsTest, PresenceReachesEveryMemberOnce) {
  auto member = [](int64_t id, const char* slot) { return Json{{"user_id", id}, {"slot_id", slot}}; };
  // User 5 is in two chats, one member has only an `id`, and the members of chat 3 are a string,
  // which has to be passed over without stopping the update of the others.
  holdChats({Json{{"id", 1}, {"members", Json::array({member(5, "US0005"), member(6, "US0006")})}},
                         Json{{"id", 2}, {"members", Json::array({member(5, "US0005"), {{"id", 9}}})}},
                         Json{{"id", 3}, {"members", "not a list"}}});
  EXPECT_TRUE(list->liveUpdates().applyPresence(Json{{"user_id", 5}, {"is_online", false}}));
  EXPECT_EQ(list->chats()[0]["members"][0]["is_online"], false);
  EXPECT_EQ(list->chats()[1]["members"][0]["is_online"], false);
  // A member the event is not about does not even get the field, so an unknown state stays apart
  // from offline.
  EXPECT_FALSE(list->chats()[0]["members"][1].contains("is_online"));
  EXPECT_EQ(list->badges().onlineState(5), false);
  // The same state again changes nothing, and the result says so; true means that some held map or
  // state did change.
  EXPECT_FALSE(list->liveUpdates().applyPresence(Json{{"user_id", 5}, {"is_online", false}}));
  // Only a last-seen time for a slot: it and the missing slot id are filled in.
  EXPECT_TRUE(list->liveUpdates().applyPresence(Json{{"slot_id", " us0006 "}, {"last_seen_at", "2026-01-01T10:00:00Z"}}));
  EXPECT_EQ(list->chats()[0]["members"][1]["last_seen_at"], "2026-01-01T10:00:00Z");
  // With neither a user id nor a slot there is nobody to apply the state to.
  EXPECT_FALSE(list->liveUpdates().applyPresence(Json{{"is_online", true}}));
}

TEST(ChatListMerge, FetchedChatsKeepWhatTheHeldOnesKnowBetter) {
  // An empty text under a general preview: a message whose content the server did not give.
  const Json generic{{"text", ""}, {"preview", "Сообщение"}};
  const Json withText{{"text", "настоящий текст"}};
  EXPECT_TRUE(ChatListPreviews::shouldPreservePreviousLastMessage(generic, withText));
  // A held preview that says something is worth keeping even without a text; one that is itself a
  // placeholder, as on the next line, is not.
  EXPECT_TRUE(ChatListPreviews::shouldPreservePreviousLastMessage(generic, Json{{"preview", "Фото"}}));
  EXPECT_FALSE(ChatListPreviews::shouldPreservePreviousLastMessage(generic, Json{{"preview", "Превью недоступно"}}));
  // An empty fetched message is not taken for a placeholder, so the held one is not kept in its
  // place.
  EXPECT_FALSE(ChatListPreviews::shouldPreservePreviousLastMessage(Json::object(), withText));
  EXPECT_FALSE(ChatListPreviews::shouldPreservePreviousLastMessage(Json{{"text", "новый"}}, withText));

  // Gaps are filled from the held member, read in camel case and written in snake case. Comparing
  // the whole map also shows that the camel case keys are not copied along.
  Json merged{{"user_id", 5}};
  ChatListSync::addHeldPresence(merged,
                                       Json{{"user_id", 5}, {"isOnline", true}, {"slotId", "S1"}, {"lastSeenAt", "t"}});
  EXPECT_EQ(merged, (Json{{"user_id", 5}, {"is_online", true}, {"last_seen_at", "t"}, {"slot_id", "S1"}}));
  // False is an answer and not a gap, so the held true must not overwrite it; otherwise a user who
  // went offline would still be shown online.
  Json offline{{"user_id", 5}, {"is_online", false}};
  ChatListSync::addHeldPresence(offline, Json{{"is_online", true}});
  EXPECT_EQ(offline["is_online"], false);
}

}  // namespace
