// Editing, reactions, forwarding and a cleared history in the open conversation, against the
// loopback service with its real message state: an id the server does not know answers 404.
#include "features/conversation/controller/conversation_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Drives the chat controllers of one or two accounts against the fake server and compares what the
// timeline shows with what the server stored and how many requests it got. Most tests store
// messages first, open the conversation, wait until the row is listed and then run a controller
// task, because an edit or reaction needs a listed row to change and, when refused, to restore.
// Scripted answers stand in for refusals and held pages, and the fake clock moves time forward
// where a hold is tested. The waits matter: events and answers arrive through the event loop, so a
// check made too early would pass or fail by chance.
class ConversationEdits : public ConversationTest {
protected:
  // A message of A stored on the server before the conversation opens; its numeric id.
  int64_t storeOwn(const char* text, int minute) {
    // The minute is padded to two digits, so 1 gives 10:01 and 30 gives 10:30. It must stay within
    // 0 to 59 to form a valid time, and it decides the message's place in the timeline.
    const Json stored =
        chats.addMessage(chat, a->slot, Json{{"text", text}},
                         QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')));
    return stored["id"].get<int64_t>();
  }

  // Returns null when no row has the id. The pointer goes into the timeline's own list, so look
  // the row up again after anything that may change that list, and copy the Message if its old
  // state is needed later.
  static const Message* row(const ChatController& c, int64_t id) {
    for (const Message& m : c.timeline().messages()) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // Counts since the start of the test, not since the last call, so expectations in a loop have to
  // be running totals.
  int patchesTo(const QString& id) const { return chats.requestsTo("PATCH", messagesPath() + QLatin1Char('/') + id); }
};

// A uuid in dashed or compact form goes before the number; a uuid of another form goes after it.
// An id of 0, a blank uuid and a "temp-" uuid give no candidate, and a uuid equal to the number is
// listed once. The result can therefore be empty.
TEST(EditCandidates, TheServerUuidComesFirstOnlyWhenItHasAUuidForm) {
  struct Case {
    const char* name;
    std::optional<QString> uuid;
    int64_t id;
    QStringList expected;
  };
  // Capitals are kept: the expected candidate is this very string, not a lower-case form of it.
  const QString dashed = QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789");
  const QString compact = QStringLiteral("0123456789abcdef0123456789abcdef");
  const std::vector<Case> cases = {
      {"temporary row without an id", QStringLiteral("temp-123"), 0, {}},
      {"temporary row with a server id", QStringLiteral("temp-123"), 8, {QStringLiteral("8")}},
      {"dashed uuid in capitals", dashed, 42, {dashed, QStringLiteral("42")}},
      {"compact uuid", compact, 42, {compact, QStringLiteral("42")}},
      {"uuid of another form", QStringLiteral("msg-42"), 42, {QStringLiteral("42"), QStringLiteral("msg-42")}},
      {"uuid equal to the id", QStringLiteral("42"), 42, {QStringLiteral("42")}},
      {"no uuid", std::nullopt, 7, {QStringLiteral("7")}},
      {"blank uuid and no id", QStringLiteral("  "), 0, {}},
  };
  for (const Case& k : cases) {
    Message m;
    m.id = k.id;
    m.uuid = k.uuid;
    EXPECT_EQ(ChatController::buildEditMessageIds(m), k.expected) << k.name;
  }
}

// The cases run in order on one stored message, so each starts from the text and the request
// counts the earlier ones left. After a 404 the next candidate is tried; the refusal of another
// member's edit ends the attempt.
TEST_F(ConversationEdits, AnEditTriesTheNextIdOnlyAfterANotFoundAndPutsTheRowBackWhenRefused) {
  const int64_t id = storeOwn("исходный текст", 1);
  const QString unknownUuid = QStringLiteral("0f0e0d0c-0b0a-0908-0706-050403020100");
  struct Case {
    const char* name;
    ConversationAccount* editor;
    std::optional<QString> uuid;  // the row's uuid; the server's own when none
    int64_t rowId;
    bool succeeds;
    // Running totals over the cases. The number's path is asked once in the first case, again in
    // the second after the unknown uuid fails (2), not at all in the third, and once more in the
    // fourth (3).
    std::vector<std::pair<QString, int>> patches;  // path id -> requests
  };
  const QString idText = QString::number(id);
  const std::vector<Case> cases = {
      {"the server's own ids: the number first", a.get(), std::nullopt, id, true, {{idText, 1}}},
      {"an unknown uuid, then the id", a.get(), unknownUuid, id, true, {{unknownUuid, 1}, {idText, 2}}},
      {"no id the server knows",
       a.get(),
       unknownUuid,
       987654,
       false,
       {{unknownUuid, 2}, {QStringLiteral("987654"), 1}}},
      {"someone else's message: refused at once", b.get(), std::nullopt, id, false, {{idText, 3}}},
  };
  int n = 0;
  for (const Case& k : cases) {
    k.editor->openAndStart(chat);
    ChatController& c = *k.editor->controller;
    ASSERT_TRUE(waitUntil([&] { return row(c, id) != nullptr; })) << k.name;
    // A copy, so changing its uuid and id below leaves the listed row as it is.
    Message target = *row(c, id);
    if (k.uuid) target.uuid = k.uuid;
    target.id = k.rowId;
    // The id 987654 has no row yet. Without this one the edit would have nothing to show or
    // restore, and the lookup on the next line would dereference null.
    if (k.rowId != id) c.timeline().upsert(target);
    // Copied before the edit overwrites the row. In the fourth case it is "правка 2", as the third
    // edit never reached the stored message.
    const QString before = row(c, k.rowId)->content;
    // Sets the state checked at the end: a successful edit must clear it, a refused one must keep
    // it.
    c.setEditing(target);
    // The number makes the text differ from case to case, so text left by an earlier edit cannot
    // satisfy a later check.
    const QString text = QStringLiteral("правка %1").arg(++n);
    // An empty optional means success; otherwise it holds the error text.
    const std::optional<QString> error = runTask(c.editMessageText(target, text));
    EXPECT_EQ(!error.has_value(), k.succeeds) << k.name << ": " << error.value_or(QString()).toStdString();
    for (const auto& [path, count] : k.patches)
      EXPECT_EQ(patchesTo(path), count) << k.name << " " << path.toStdString();
    if (k.succeeds) {
      EXPECT_EQ(row(c, id)->content, text) << k.name;
      EXPECT_TRUE(row(c, id)->isEdited) << k.name;
      EXPECT_FALSE(c.editingMessage()) << k.name;
      EXPECT_EQ(chats.chat(chat)->messages[0].value("edited", false), true) << k.name;
    } else {
      EXPECT_EQ(row(c, k.rowId)->content, before) << k.name;
      EXPECT_TRUE(c.editingMessage()) << k.name;
      // A refused edit holds back no echo: the row's next edit event shows.
      const QString echoText = QStringLiteral("эхо %1").arg(n);
      // Pushed to the editor alone. The sender is A in every case, also when B is the editor,
      // because the message belongs to A.
      realtime.pushToAccounts(
          std::set<QString>{k.editor->slot}, QStringLiteral("chat_message_edited"),
          Json{{"chatId", chat},
               {"messageId", toStd(target.stableMessageId())},
               {"message", Json{{"id", k.rowId},
                                {"uuid", toStd(target.uuid.value_or(QString::number(k.rowId)))},
                                {"chat_id", chat},
                                {"sender_id", a->userId},
                                {"text", toStd(echoText)},
                                {"created_at", toStd(target.timestamp.toString(Qt::ISODateWithMs))}}}});
      EXPECT_TRUE(waitUntil([&] { return row(c, k.rowId) && row(c, k.rowId)->content == echoText; })) << k.name;
    }
  }
  // What the user wrote never reaches the log; lengths and ids do.
  for (const auto& [level, line] : controllerLines)
    EXPECT_FALSE(line.contains(QStringLiteral("правка"))) << line.toStdString();
}

// The rollback has to find its row by identity, not by position. The edited row starts at index 0
// and the inserted page moves it to 1; restoring by the old index would write "было" over message
// 5 and leave "стало" in place.
TEST_F(ConversationEdits, AFailedEditAfterOlderPagesArrivedRestoresTheEditedRowItself) {
  const int64_t id = storeOwn("было", 30);
  const int64_t neighbour = storeOwn("сосед", 31);
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(waitUntil([&] { return row(c, id) && row(c, neighbour); }));
  // The script is set on the number's path because the number is the first candidate for a message
  // with the server's own ids.
  chats.script("PATCH", messagesPath() + QLatin1Char('/') + QString::number(id),
               FakeChatServer::Scripted{500, 0, QStringLiteral("Внутренняя ошибка")});
  const Message target = *row(c, id);
  // The task is started but not awaited. It runs up to its first suspension within this call,
  // which is why the new text can be checked on the next line, before the server has answered.
  auto edit = c.editMessageText(target, QStringLiteral("стало"));
  EXPECT_EQ(row(c, id)->content, QStringLiteral("стало"));
  // Older history lands while the edit waits for the server (its answer needs the event loop).
  Message older;
  older.id = 5;
  older.uuid = QStringLiteral("old-5");
  older.chatId = chat;
  older.content = QStringLiteral("старое");
  older.timestamp = QDateTime::fromString(QStringLiteral("2025-01-01T00:00:00.000Z"), Qt::ISODateWithMs);
  c.timeline().insertPage({older}, true);
  // The task is moved in because a QCoro task cannot be copied. Running it here turns the event
  // loop and lets the scripted 500 arrive.
  const std::optional<QString> error = runTask(std::move(edit));
  ASSERT_TRUE(error);
  EXPECT_EQ(c.timeline().messages().size(), 3);
  EXPECT_EQ(c.timeline().messages()[0].id, 5);
  EXPECT_EQ(row(c, id)->content, QStringLiteral("было"));
  EXPECT_FALSE(row(c, id)->isEdited);
  EXPECT_EQ(row(c, neighbour)->content, QStringLiteral("сосед"));
  EXPECT_EQ(row(c, 5)->content, QStringLiteral("старое"));
}

// The hold is checked from both sides: at one second an edit event is dropped, at two seconds the
// next one is applied.
TEST_F(ConversationEdits, TheEchoOfAnOwnEditIsIgnoredForTwoSeconds) {
  const int64_t id = storeOwn("текст", 2);
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(waitUntil([&] { return row(c, id) != nullptr; }));
  // A realtime message first: the catch-up refresh at 2 s stays away and cannot race the echoes.
  runTask(b->api->post(messagesPath(), Json{{"text", "живой канал"}}));
  // Two rows are the stored message and the live one; seeing the second proves that the realtime
  // event has arrived.
  ASSERT_TRUE(waitUntil([&] { return c.timeline().messages().size() == 2; }));
  ASSERT_FALSE(runTask(c.editMessageText(*row(c, id), QStringLiteral("моя правка"))));
  const QString idText = QString::number(id);
  const auto echo = [&](const char* text) {
    realtime.pushToAccounts(std::set<QString>{a->slot}, QStringLiteral("chat_message_edited"),
                            Json{{"chatId", chat},
                                 {"messageId", toStd(idText)},
                                 {"message", Json{{"id", id},
                                                  {"uuid", "msg-" + std::to_string(id)},
                                                  {"chat_id", chat},
                                                  {"sender_id", a->userId},
                                                  {"text", text},
                                                  {"created_at", "2025-03-01T10:02:00.000Z"}}}});
  };
  // The timer must be armed before time moves. If the clock advanced first, the hold would be
  // counted from the later moment and would still be on after the two steps of one second.
  ASSERT_TRUE(waitForArmedTimer(clock, ChatController::kEditEchoHold));
  clock.advance(1s);
  echo("устаревшее эхо");
  // An ignored event changes nothing in the list, so the log line is the sign that it was handled.
  // Without this wait the content check could pass before the event came in.
  ASSERT_TRUE(waitUntil([&] { return anyLineContains(QStringLiteral("Ignoring WebSocket edit event")); }));
  EXPECT_EQ(row(c, id)->content, QStringLiteral("моя правка"));
  clock.advance(1s);
  // The hold is over: the next edit event shows.
  echo("чужая правка");
  ASSERT_TRUE(waitUntil([&] { return row(c, id)->content == QStringLiteral("чужая правка"); }));
}

// The order is what counts: the server reads its page with the old text, the edit succeeds, and
// then the page lands. Merging that page must add the missing message without undoing the edit.
TEST_F(ConversationEdits, APageTheServerReadBeforeTheEditDoesNotPutTheOldTextBack) {
  const int64_t id = storeOwn("до правки", 3);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return row(*a->controller, id) != nullptr; }));
  a->close();
  // The reopened conversation shows its cached page while the server's page is still on its way;
  // that page (read now, answered later) carries a message the cache lacks, so its landing shows.
  const int64_t later = chats
                            .addMessage(chat, b->slot, Json{{"text", "новое от собеседника"}},
                                        QStringLiteral("2025-03-01T10:04:00.000Z"))["id"]
                            .get<int64_t>();
  // Shared between the script, which parks the answer on it, and the test, which releases it.
  auto page = std::make_shared<AnswerHold>();
  // The newest page, not the back-fill of older ones that the reopened conversation asks for
  // beside it (with a cursor).
  chats.script("GET", messagesPath(),
               FakeChatServer::Scripted{.hold = page, .matches = [](const RecordedRequest& request) {
                                          // Matches requests without a "before" cursor. Without
                                          // the filter the back-fill request could take the
                                          // scripted answer, and the newest page would arrive
                                          // unheld.
                                          return !request.query.hasQueryItem(QStringLiteral("before"));
                                        }});
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  // Both conditions are needed: the row is there to edit, and the server's page is parked. Editing
  // before the request was held would not test a page older than the edit.
  ASSERT_TRUE(waitUntil([&] { return row(c, id) && page->waiting() == 1; }));
  // Shows that the held page has not been merged yet, so the row found above came from the cache.
  ASSERT_FALSE(row(c, later));
  ASSERT_FALSE(runTask(c.editMessageText(*row(c, id), QStringLiteral("после правки"))));
  page->release();
  // The later message can come only from the released page, so the checks below run after the
  // merge.
  ASSERT_TRUE(waitUntil([&] { return row(c, later) != nullptr; }));
  EXPECT_EQ(row(c, id)->content, QStringLiteral("после правки"));
  EXPECT_TRUE(row(c, id)->isEdited);
}

// The server marks an edited message `edited`; both members keep the mark through every way the
// conversation is loaded again: the newest page pulled from the server, and a reopening that
// shows the cache first and then the server's page.
TEST_F(ConversationEdits, AnEditedMessageKeepsItsMarkWhereverThePageComesFrom) {
  // Stored by A, so A is the editor and B sees the change through the realtime event.
  const int64_t id = storeOwn("до правки", 5);
  a->openAndStart(chat);
  b->openAndStart(chat);
  // A realtime message on each side first: no catch-up refresh races the pulls below.
  runTask(a->api->post(messagesPath(), Json{{"text", "от А"}}));
  runTask(b->api->post(messagesPath(), Json{{"text", "от Б"}}));
  // Three rows on each side: the stored message and the two just posted.
  for (ConversationAccount* account : {a.get(), b.get()})
    ASSERT_TRUE(waitUntil([&] { return account->controller->timeline().messages().size() == 3; }));
  ASSERT_FALSE(runTask(a->controller->editMessageText(*row(*a->controller, id), QStringLiteral("после правки"))));
  // B must have the edit before the pulls start; otherwise a late event could set the mark that
  // the pulled page is supposed to carry.
  ASSERT_TRUE(waitUntil([&] { return row(*b->controller, id)->content == QStringLiteral("после правки"); }));
  ASSERT_EQ(chats.chat(chat)->messages[0].value("edited", false), true);
  // The echo of the edit is no longer held back: what the rows show comes from the server's copy.
  ASSERT_TRUE(advanceWhenArmed(clock, ChatController::kEditEchoHold));

  const struct {
    const char* name;
    ConversationAccount* account;
  } members[] = {{"the editor", a.get()}, {"the other member", b.get()}};
  for (const auto& member : members) {
    SCOPED_TRACE(member.name);
    ChatController& c = *member.account->controller;
    // Taken before the refresh, so the comparison after it proves that the server was asked and
    // the rows were not merely left as they were.
    const int pulls = chats.requestsTo("GET", messagesPath());
    runTask(c.refreshLatest());
    ASSERT_GT(chats.requestsTo("GET", messagesPath()), pulls);
    EXPECT_EQ(row(c, id)->content, QStringLiteral("после правки"));
    EXPECT_TRUE(row(c, id)->isEdited) << "after the newest page";
  }
  // Two digits from the start, because the time below is built without padding: the markers get
  // 10:20 and 10:21.
  int minute = 20;
  for (const auto& member : members) {
    SCOPED_TRACE(member.name);
    // Closed before the marker is stored, so that the cache cannot already hold it when the
    // conversation opens again.
    member.account->close();
    // Only the server's page holds this one: its landing shows that page was merged.
    const int64_t marker = chats
                               .addMessage(chat, a->slot, Json{{"text", "метка"}},
                                           QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute++))["id"]
                               .get<int64_t>();
    member.account->openAndStart(chat);
    ChatController& c = *member.account->controller;
    ASSERT_TRUE(waitUntil([&] { return row(c, id) != nullptr; }));
    EXPECT_TRUE(row(c, id)->isEdited) << "from the cache";
    ASSERT_TRUE(waitUntil([&] { return row(c, marker) != nullptr; }));
    EXPECT_TRUE(row(c, id)->isEdited) << "after the server's page";
  }
}

// The other member edits an encrypted message: the realtime event carries only the new
// ciphertext, and the open conversation shows the new text.
TEST_F(ConversationEdits, AnEncryptedEditOfTheOtherMemberShowsItsNewText) {
  // Both members are listed, since A has to be able to decrypt what B sends.
  const Json members = Json::array({Json{{"user_id", a->userId}, {"slot_id", toStd(a->slot)}, {"display_name", ""}},
                                    Json{{"user_id", b->userId}, {"slot_id", toStd(b->slot)}, {"display_name", ""}}});
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  // B has no open conversation here: it encrypts with its own identity and posts through the REST
  // client, so A's controller is the one under test.
  const Json first = runTask(b->messages->encryptMessageForSending("до правки", members, b->identity, *b->api), 30s);
  // A plaintext payload would let the rest pass without any decryption, so the test stops here
  // unless the message is really encrypted.
  ASSERT_EQ(first["encrypted"], true);
  const Json stored = runTask(b->api->post(messagesPath(), first));
  // If the answer has no id this becomes 0, no row matches, and the wait below fails.
  const int64_t id = stored.value("id", int64_t(0));
  // The first text must be shown before the edit is sent, so that the later wait sees a change
  // from one decrypted text to another.
  ASSERT_TRUE(waitUntil([&] { return row(c, id) && row(c, id)->content == QStringLiteral("до правки"); }, 10s));

  const Json edit = runTask(b->messages->encryptMessageForSending("после правки", members, b->identity, *b->api), 30s);
  ASSERT_EQ(edit["encrypted"], true);
  runTask(b->api->patch(messagesPath() + QStringLiteral("/%1").arg(id), edit));
  // The server never had the new text: only the ciphertext reached A.
  EXPECT_FALSE(chats.chat(chat)->messages.back().contains("text"));
  ASSERT_TRUE(waitUntil([&] { return row(c, id)->content == QStringLiteral("после правки"); }, 10s))
      << row(c, id)->content.toStdString();
  EXPECT_TRUE(row(c, id)->isEdited);
}

// Covers a repeated add, a refused add and a refused removal. A refused call must undo its own
// change alone: the refused 🔥 disappears while the earlier 👍 stays.
TEST_F(ConversationEdits, ReactionsShowAtOnceAndAreTakenBackWhenRefused) {
  const int64_t id = storeOwn("реакции", 3);
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(waitUntil([&] { return row(c, id) != nullptr; }));
  const QString reactions = messagesPath() + QStringLiteral("/%1/reactions").arg(row(c, id)->stableMessageId());
  runTask(c.addReaction(*row(c, id), QStringLiteral("👍")));
  // The same emoji from the same user again: the row and the server must both still hold one
  // reaction.
  runTask(c.addReaction(*row(c, id), QStringLiteral("👍")));
  ASSERT_EQ(row(c, id)->reactions.size(), 1);
  EXPECT_EQ(row(c, id)->reactions[0].userId, a->userId);
  EXPECT_EQ(chats.chat(chat)->messages[0]["reactions"].size(), 1u);

  chats.script("POST", reactions, FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  runTask(c.addReaction(*row(c, id), QStringLiteral("🔥")));
  ASSERT_EQ(row(c, id)->reactions.size(), 1);
  EXPECT_TRUE(anyLineContains(QStringLiteral("Failed to add reaction (rollback): ServerFailure")));

  // The script answers a single request. The first removal is refused and the reaction comes back;
  // the second reaches the real message state and succeeds.
  chats.script("DELETE", reactions + QStringLiteral("/👍"),
               FakeChatServer::Scripted{403, 0, QStringLiteral("Нет доступа к чату")});
  runTask(c.removeReaction(*row(c, id), QStringLiteral("👍")));
  ASSERT_EQ(row(c, id)->reactions.size(), 1);
  EXPECT_EQ(row(c, id)->reactions[0].emoji, QStringLiteral("👍"));
  runTask(c.removeReaction(*row(c, id), QStringLiteral("👍")));
  EXPECT_TRUE(row(c, id)->reactions.isEmpty());
  EXPECT_TRUE(chats.chat(chat)->messages[0]["reactions"].empty());
}

// Each tap changes the row at once, while its request may be accepted or refused later. The final
// state must follow the server: with "on, then off refused" the add stands, so the reaction shows
// again; with both refused it was never stored, so it must vanish.
TEST_F(ConversationEdits, TapsOnAReactionBeforeTheFirstAnswerEndWhereTheLastTapLeftIt) {
  struct Case {
    const char* name;
    std::vector<bool> taps;  // true: on, false: off, each made before any answer came
    bool refuseOn;
    bool refuseOff;
    bool shown;  // the row and the server agree on it
  };
  const std::vector<Case> cases = {
      {"on and off", {true, false}, false, false, false},
      {"on, off and on again", {true, false, true}, false, false, true},
      {"on refused, then off", {true, false}, true, false, false},
      {"on, then off refused", {true, false}, false, true, true},
      {"both refused", {true, false}, true, true, false},
  };
  std::vector<int64_t> ids;
  int minute = 10;
  // One message per case, so scripted refusals and request counts, which are kept by path, do not
  // mix between cases.
  for (size_t i = 0; i < cases.size(); ++i) ids.push_back(storeOwn("реакция", minute++));
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(waitUntil([&] { return size_t(c.timeline().messages().size()) == cases.size(); }));
  const QString fire = QStringLiteral("🔥");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    const int64_t id = ids[i];
    const QString reactions = messagesPath() + QStringLiteral("/%1/reactions").arg(row(c, id)->stableMessageId());
    const FakeChatServer::Scripted refused{403, 0, QStringLiteral("Нет доступа к чату")};
    if (k.refuseOn) chats.script("POST", reactions, refused);
    if (k.refuseOff) chats.script("DELETE", reactions + QLatin1Char('/') + fire, refused);
    std::vector<QCoro::Task<void>> taps;
    // All the taps are started before any is awaited. The answers need the event loop, so with on,
    // off, on the second and third taps are made while the first is still unanswered.
    for (bool on : k.taps) taps.push_back(on ? c.addReaction(*row(c, id), fire) : c.removeReaction(*row(c, id), fire));
    for (QCoro::Task<void>& tap : taps) runTask(std::move(tap));
    ASSERT_TRUE(waitUntil([&] {
      // One request per tap is expected, so on, off, on must give two POSTs and one DELETE, three
      // in all. Taps are neither merged nor dropped.
      return chats.requestsTo("POST", reactions) + chats.requestsTo("DELETE", reactions + QLatin1Char('/') + fire) ==
             int(k.taps.size());
    }));
    // Read from the server's stored messages, so the row is compared with the real outcome and not
    // just with the table.
    const bool onServer = std::any_of(chats.chat(chat)->messages.begin(), chats.chat(chat)->messages.end(),
                                      [&](const Json& m) { return m["id"] == id && !m["reactions"].empty(); });
    EXPECT_EQ(onServer, k.shown);
    EXPECT_EQ(row(c, id)->reactions.size(), k.shown ? 1 : 0);
  }
}

// The target is the open chat itself, so the forwarded copies come back into the same timeline and
// their order can be read there.
TEST_F(ConversationEdits, ForwardingASelectionGoesOneByOneInTimeOrder) {
  const int64_t first = storeOwn("первое", 10);
  const int64_t second = storeOwn("второе", 11);
  const int64_t third = storeOwn("третье", 12);
  const Json call = chats.addMessage(
      chat, b->slot, Json{{"text", R"(call: {"result":"missed"})"}, {"message_subtype", "call_summary"}},
      QStringLiteral("2025-03-01T10:13:00.000Z"));
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(waitUntil([&] { return c.timeline().messages().size() == 4; }));

  // A call summary in the selection: nothing goes, the selection stays.
  c.startSelection(*row(c, first));
  c.toggleSelection(*row(c, call["id"].get<int64_t>()));
  // The result is a list of error texts, and an empty list means success. One message that cannot
  // be forwarded stops the whole selection, so the count on the server stays at 4.
  EXPECT_EQ(runTask(c.forwardSelectedMessages(chat)),
            QStringList{QStringLiteral("Сообщения о звонках нельзя пересылать")});
  EXPECT_TRUE(c.isSelectionMode());
  EXPECT_EQ(chats.chat(chat)->messages.size(), 4u);
  EXPECT_EQ(runTask(c.forwardSingleMessage(*row(c, call["id"].get<int64_t>()), chat)),
            QStringLiteral("Сообщения о звонках нельзя пересылать"));

  // Toggling a selected row takes it out again, which leaves the first message alone in the
  // selection.
  c.toggleSelection(*row(c, call["id"].get<int64_t>()));
  // The third is picked before the second on purpose: forwarding in the order of selection would
  // give first, third, second and fail the check below.
  c.toggleSelection(*row(c, third));
  c.toggleSelection(*row(c, second));
  EXPECT_EQ(runTask(c.forwardSelectedMessages(chat)), QStringList());
  EXPECT_FALSE(c.isSelectionMode());
  const auto& stored = chats.chat(chat)->messages;
  ASSERT_EQ(stored.size(), 7u);
  ASSERT_TRUE(waitUntil([&] { return c.timeline().messages().size() == 7; }));
  QStringList shown;
  // Indexes 0 to 3 are the original rows, so the three copies are at 4 to 6.
  for (int i = 4; i < 7; ++i) shown << c.timeline().messages()[i].content;
  EXPECT_EQ(shown, (QStringList{QStringLiteral("первое"), QStringLiteral("второе"), QStringLiteral("третье")}));

  // Rows the server never knew, and a target the user is not in.
  Message temp = *row(c, first);
  // A negative id with a "temp-" uuid marks a row that exists only locally. It offers nothing to
  // forward by, and the error names it by that id.
  temp.id = -77;
  temp.uuid = QStringLiteral("temp--77");
  c.timeline().upsert(temp);
  c.startSelection(*row(c, -77));
  EXPECT_EQ(runTask(c.forwardSelectedMessages(chat)), QStringList{QStringLiteral("Сообщение -77: нет UUID")});
  const QString stranger = auth.addAccount(QByteArray(32, 's'));
  const QString another = auth.addAccount(QByteArray(32, 't'));
  // A chat between two other accounts. A is not a member, so the refusal comes from the server and
  // not from a check on the message.
  const int64_t elsewhere = chats.createChat(stranger, {another});
  EXPECT_EQ(runTask(c.forwardSingleMessage(*row(c, first), elsewhere)),
            QStringLiteral("Ошибка пересылки: ServerFailure"));
}

TEST_F(ConversationEdits, AClearedHistoryEmptiesTheListAndTheCacheAndOpensPagingAgain) {
  storeOwn("раз", 20);
  storeOwn("два", 21);
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  ASSERT_TRUE(waitUntil([&] { return c.timeline().messages().size() == 2; }));
  // Two stored messages leave nothing older to load, so paging ends here. Without this state the
  // later check that paging is open again would prove nothing.
  runTask(c.loadMoreMessages());
  ASSERT_FALSE(c.hasMoreMessages());
  // The cache must hold the page first; clearing a cache that was still empty would pass without
  // any clearing.
  ASSERT_TRUE(waitUntil([&] {
    const auto cached = a->cache->getCachedMessages(chat);
    return cached && !cached->empty();
  }));

  runTask(c.applyLocalHistoryCleared());
  EXPECT_TRUE(c.timeline().messages().isEmpty());
  // The list is empty but the conversation still counts as loaded.
  EXPECT_EQ(c.status(), ChatStatus::loaded);
  EXPECT_TRUE(c.hasMoreMessages());
  const auto cached = a->cache->getCachedMessages(chat);
  // Either no cache entry or an empty one is accepted as cleared.
  EXPECT_TRUE(!cached || cached->empty());
}

}  // namespace
