// Selection mode of the open conversation: the sheets it asks with, the copied text, the keys, and
// deleting and forwarding a selection against the loopback chat server.
#include "features/conversation/screen_state/conversation_selection.h"

#include "features/conversation/controller/conversation_fixture.h"
#include "services/notifications/app_notification_service.h"
#include "support/toast_recorder.h"

namespace conversation_selection_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Sel = ConversationSelection;

// The time comes from `minute` and not from the place in a list, so a test can hand messages over
// in one order and expect another.
Message msg(int64_t id, const QString& text, int minute, bool mine, MessageType type = MessageType::text) {
  Message m;
  m.id = id;
  m.content = text;
  m.isMine = mine;
  m.type = type;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + minute * 60'000, Qt::UTC);
  return m;
}

// Folds a tile into "label=answer", so one list comparison checks the wording, the answer sent
// back and the order of the tiles.
QStringList labelsOf(const Sel::ScopeSheet& sheet) {
  QStringList out;
  for (const auto& tile : sheet.tiles) out << tile.label + QLatin1Char('=') + tile.answer;
  return out;
}

TEST(SelectionScopeSheets, BatchOffersDeletionForEveryoneExactlyWhenOwnMessagesAreSelected) {
  struct Case {
    const char* name;
    int count;
    bool hasOthers, hasMine, mixedLine;
    // Whether a sheet is expected at all; when false the loop stops after checking that, and the
    // fields below are not read.
    bool sheet;
    QString title;
    QStringList tiles;
    std::optional<QString> note;
    double initial;
  };
  // Expected only when the caller asks for the line and the batch holds both kinds: the own-only
  // case asks for it too and gets no note.
  const QString line = QStringLiteral("Свои сообщения будут удалены у всех, чужие — только у вас.");
  const std::vector<Case> cases = {
      {"others only: for me at once", 4, true, false, true, false, {}, {}, std::nullopt, 0},
      {"own and others'",
       3,
       true,
       true,
       true,
       true,
       QStringLiteral("Удалить 3 сообщений?"),
       {QStringLiteral("Удалить у себя=for_me"), QStringLiteral("Удалить у всех (свои)=mixed")},
       line,
       0.42},
      {"own and others' without the line",
       2,
       true,
       true,
       false,
       true,
       QStringLiteral("Удалить 2 сообщений?"),
       {QStringLiteral("Удалить у себя=for_me"), QStringLiteral("Удалить у всех (свои)=mixed")},
       std::nullopt,
       0.42},
      {"own only, one message",
       1,
       false,
       true,
       true,
       true,
       QStringLiteral("Удалить 1 сообщений?"),
       {QStringLiteral("Удалить у себя=for_me"), QStringLiteral("Удалить у всех=for_everyone")},
       std::nullopt,
       0.35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No sheet means there is nothing to ask: with only others' messages, "for me" is the one
    // possible scope.
    const auto sheet = Sel::batchScopeSheet(c.count, c.hasOthers, c.hasMine, c.mixedLine);
    ASSERT_EQ(sheet.has_value(), c.sheet);
    if (!sheet) continue;
    EXPECT_EQ(sheet->title, c.title);
    EXPECT_EQ(labelsOf(*sheet), c.tiles);
    EXPECT_EQ(sheet->note, c.note);
    // The first two heights are the same for every sheet here; the initial one is 0.42 for a batch
    // of both kinds and 0.35 for own messages only.
    EXPECT_EQ(sheet->heights, (Sel::SheetHeights{0.6, 0.24, c.initial}));
  }

  // The flag says whether deleting for everyone is offered; without it the sheet shrinks to one
  // tile and starts lower, at 0.31.
  EXPECT_EQ(labelsOf(Sel::singleScopeSheet(false)), QStringList{QStringLiteral("Удалить у себя=for_me")});
  EXPECT_EQ(Sel::singleScopeSheet(true).tiles.size(), 2u);
  EXPECT_EQ(Sel::singleScopeSheet(false).heights.initial, 0.31);

  const Message own = msg(1, QStringLiteral("x"), 0, true);
  const Message other = msg(2, QStringLiteral("x"), 0, false);
  Message unknown = other;
  unknown.isMine.reset();  // an unset flag is not the user's own
  // "Mixed" is an answer for the whole batch and is turned into a real scope message by message:
  // own ones go for everyone, the rest for me.
  EXPECT_EQ(Sel::scopeFor(Sel::kMixed, own), Sel::kForEveryone);
  EXPECT_EQ(Sel::scopeFor(Sel::kMixed, other), Sel::kForMe);
  EXPECT_EQ(Sel::scopeFor(Sel::kMixed, unknown), Sel::kForMe);
  // An explicit scope passes through unchanged, even for another's message; ownership is looked at
  // only for "mixed".
  EXPECT_EQ(Sel::scopeFor(Sel::kForEveryone, other), Sel::kForEveryone);
}

TEST(SelectionCopy, TextsGoInTimeOrderWithoutBlanksAndTheToastCountsEveryMessage) {
  // Selected newest first; the blank one still counts in the toast.
  const QList<Message> selected = {msg(3, QStringLiteral("  третье \n"), 30, true),
                                   msg(2, QStringLiteral("   "), 20, false),
                                   msg(1, QStringLiteral("первое"), 10, false)};
  // The texts are sorted by time, so minute 10 comes before minute 30, and trimmed, so "  третье
  // \n" loses its spaces and line break. Minute 20 is blank and adds no empty line, which leaves
  // two lines from three messages.
  const Sel::CopyResult copied = Sel::copyTextOf(selected);
  EXPECT_EQ(copied.text, QStringLiteral("первое\nтретье"));
  EXPECT_EQ(copied.successToast, QStringLiteral("Текст скопирован (3 сообщ.)"));
  EXPECT_FALSE(copied.errorToast);

  // With nothing but blanks the result equals a default one: no text to put on the clipboard and
  // no toast of either kind.
  EXPECT_EQ(Sel::copyTextOf({msg(1, QString(), 1, true), msg(2, QStringLiteral(" \t"), 2, true)}), Sel::CopyResult{});

  // One call is enough to refuse the whole copy; the ordinary text beside it is not copied on its
  // own.
  const Sel::CopyResult calls = Sel::copyTextOf(
      {msg(1, QStringLiteral("текст"), 1, true), msg(2, QStringLiteral("call"), 2, false, MessageType::call)});
  EXPECT_FALSE(calls.text);
  EXPECT_EQ(calls.errorToast, QStringLiteral("Сообщения о звонках нельзя копировать"));
}

TEST(SelectionToolbar, NothingSelectedLeavesOnlyCloseAndACallSummaryDimsForwardAndCopy) {
  const QList<Message> plain = {msg(1, QStringLiteral("a"), 1, true), msg(2, QStringLiteral("b"), 2, false),
                                msg(3, QStringLiteral("c"), 3, true)};
  QList<Message> withCall = plain;
  withCall << msg(4, QStringLiteral("call"), 4, false, MessageType::call);
  EXPECT_EQ(Sel::toolbarFor(0, {}), (Sel::ToolbarVM{0, false, false, false, false}));
  EXPECT_EQ(Sel::toolbarFor(3, plain), (Sel::ToolbarVM{3, true, true, true, true}));
  // One call among four messages switches off the two middle flags, while the first and last stay
  // as they were for the plain selection.
  EXPECT_EQ(Sel::toolbarFor(4, withCall), (Sel::ToolbarVM{4, true, false, false, true}));
  EXPECT_EQ(Sel::countText(3), QStringLiteral("Выбрано: 3"));

  const auto sheet = Sel::actionsSheet(4, true);
  EXPECT_EQ(sheet.title, QStringLiteral("Действия (4)"));
  // An ASSERT, because the checks below index up to tile 3 and would read past the end of a
  // shorter list.
  ASSERT_EQ(sheet.tiles.size(), 4u);  // forward and copy stay listed; they only close the sheet
  EXPECT_EQ(sheet.tiles[0].label, QStringLiteral("Переслать"));
  EXPECT_EQ(sheet.tiles[3].label, QStringLiteral("Снять выделение"));
}

TEST(SelectionKeys, OnlyTheTableIsConsumedAndNothingOutsideSelectionMode) {
  struct Case {
    Sel::Key key;
    bool command;
    bool mode;
    int count;
    Sel::KeyAction expected;
  };
  // Select all works with nothing selected yet, while copy needs at least one message. Both need
  // the command modifier, and a count of 1 does not help when the mode is off.
  const std::vector<Case> cases = {
      {Sel::Key::escape, false, true, 2, Sel::KeyAction::cancelSelection},
      {Sel::Key::escape, false, false, 0, Sel::KeyAction::ignored},
      {Sel::Key::a, true, true, 0, Sel::KeyAction::selectAll},
      {Sel::Key::a, false, true, 2, Sel::KeyAction::ignored},
      {Sel::Key::a, true, false, 0, Sel::KeyAction::ignored},
      {Sel::Key::c, true, true, 1, Sel::KeyAction::copy},
      {Sel::Key::c, true, true, 0, Sel::KeyAction::ignored},
      {Sel::Key::c, true, false, 1, Sel::KeyAction::ignored},
      {Sel::Key::other, true, true, 3, Sel::KeyAction::ignored},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The cases carry no names, so a failure is found by its index in the table.
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(Sel::keyAction(c.key, c.command, c.mode, c.count), c.expected);
  }
}

using Toasts = tamrix::testing::ToastRecorder;

// Runs a real ConversationSelection over account a's controller and the fake server. The user's
// side is played by the fields below: a test sets an answer, runs a flow, then looks at the
// recorded sheets, toasts, clipboard writes and requests.
class SelectionFlows : public ConversationTest {
protected:
  void SetUp() override { ConversationTest::SetUp(); }
  void TearDown() override {
    // The selection was built over a reference to account a's controller, so it has to go before
    // the base class takes its fixture down.
    selection.reset();
    ConversationTest::TearDown();
  }

  // Stores a message sent by `slot` and returns the server's id for it. The minute is padded to
  // two digits (7 gives "07") and has to stay within 0 to 59 for the timestamp to be valid.
  int64_t store(const QString& slot, const char* text, int minute) {
    return chats
        .addMessage(chat, slot, Json{{"text", text}},
                    QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')))["id"]
        .get<int64_t>();
  }
  // Points into the controller's timeline, or is null when the id is not there. Don't keep the
  // pointer over a deletion or a load; the tests copy the uuids they need beforehand.
  const Message* row(int64_t id) const {
    for (const Message& m : a->controller->timeline().messages())
      if (m.id == id) return &m;
    return nullptr;
  }
  // Call it after the store() calls, with exactly the number of messages stored: the wait is for
  // that size, not for at least that many.
  ChatController& openA(int expected) {
    a->openAndStart(chat);
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == expected; }));
    selection = std::make_unique<ConversationSelection>(*a->controller, ports());
    return *a->controller;
  }
  Sel::Ports ports() {
    Sel::Ports p;
    // The answer is read from the field at the moment of the ask, so a test can change it between
    // two flows without building the selection again.
    p.pickScope = [this](Sel::ScopeSheet sheet) -> QCoro::Task<std::optional<QString>> {
      sheets.push_back(sheet);
      auto copied = scopeAnswer;
      co_return copied;
    };
    p.pickTargetChat = [this]() -> QCoro::Task<std::optional<int64_t>> {
      // Counted so that a test can tell a picker that was dismissed from one that was not opened.
      ++targetAsks;
      auto copied = target;
      co_return copied;
    };
    p.pickAction = [this](Sel::ActionsSheet) -> QCoro::Task<std::optional<Sel::ActionsItem>> {
      auto copied = action;
      co_return copied;
    };
    // Writes are appended, not replaced, so an empty list proves that nothing reached the
    // clipboard.
    p.setClipboardText = [this](const QString& text) { clipboard << text; };
    return p;
  }
  // The DELETE requests of the chat's messages, in order: "<uuid> <scope>".
  QStringList deletions() const {
    QStringList out;
    for (const RecordedRequest& r : service.requests()) {
      // The slash after the messages path lets through only requests that name a message; the last
      // path segment is then its uuid.
      if (r.method == "DELETE" && r.path.startsWith(QStringLiteral("/api/v1") + messagesPath() + '/'))
        out << r.path.section('/', -1) + ' ' + r.query.queryItemValue(QStringLiteral("scope"));
    }
    return out;
  }

  // Declared before the recorder that is constructed from it, as members are initialised in
  // declaration order and destroyed in reverse.
  ManualClock toastClock;
  Toasts toasts{toastClock};
  std::unique_ptr<ConversationSelection> selection;
  std::vector<Sel::ScopeSheet> sheets;
  // For this and the two answers below, an empty value stands for a sheet or picker the user
  // dismissed, which is how each test starts.
  std::optional<QString> scopeAnswer;
  std::optional<int64_t> target;
  std::optional<Sel::ActionsItem> action;
  int targetAsks = 0;
  QStringList clipboard;
};

TEST_F(SelectionFlows, AMixedBatchDeletesOwnForEveryoneAndOthersForMeOneAfterAnother) {
  const int64_t mine1 = store(a->slot, "моё 1", 10);
  const int64_t theirs = store(b->slot, "чужое", 11);
  const int64_t mine2 = store(a->slot, "моё 2", 12);
  ChatController& c = openA(3);
  // Copied now, because the rows leave the timeline once the deletion runs.
  const QString uuidMine1 = *row(mine1)->uuid, uuidTheirs = *row(theirs)->uuid, uuidMine2 = *row(mine2)->uuid;

  // Selected newest first; the sheet is dismissed: nothing is sent, the selection stays.
  c.startSelection(*row(mine2));
  c.toggleSelection(*row(theirs));
  c.toggleSelection(*row(mine1));
  runTask(selection->handleDeleteSelected());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, QStringLiteral("Удалить 3 сообщений?"));
  EXPECT_TRUE(sheets[0].note);
  EXPECT_TRUE(deletions().isEmpty());
  EXPECT_EQ(c.selectedCount(), 3);

  scopeAnswer = Sel::kMixed;
  runTask(selection->handleDeleteSelected());
  EXPECT_FALSE(c.isSelectionMode());
  // The selection was made as 12, 11, 10, yet the requests go out oldest first. "Mixed" has become
  // a scope of its own for each: everyone for a's two, me for b's.
  EXPECT_EQ(deletions(),
            (QStringList{uuidMine1 + " for_everyone", uuidTheirs + " for_me", uuidMine2 + " for_everyone"}));
  EXPECT_TRUE(c.timeline().messages().isEmpty());
  // B still has its own message; A's two are gone for B as well.
  ASSERT_EQ(chats.chat(chat)->messages.size(), 1u);
  EXPECT_EQ(chats.chat(chat)->messages[0]["id"].get<int64_t>(), theirs);
  // Deleting for me leaves the message on the server and only hides it from a's account.
  EXPECT_EQ(chats.chat(chat)->hiddenFor[a->slot].size(), 1u);
  // A batch that succeeds says nothing; the emptied timeline is the only sign.
  EXPECT_TRUE(toasts.take().isEmpty());
}

TEST_F(SelectionFlows, OthersOnlyGoForMeWithoutASheetAndAFailedOneComesBack) {
  const int64_t first = store(b->slot, "раз", 10);
  const int64_t second = store(b->slot, "два", 11);
  ChatController& c = openA(2);
  const QString uuidFirst = *row(first)->uuid, uuidSecond = *row(second)->uuid;
  // Makes the server answer 500 to the deletion of the first message only, so the second one shows
  // whether the batch goes on.
  chats.script("DELETE", messagesPath() + '/' + uuidFirst, FakeChatServer::Scripted{500});
  c.selectAllMessages();
  runTask(selection->handleDeleteSelected());
  EXPECT_TRUE(sheets.empty());
  // The failure does not stop the batch: the second request is still sent after the first was
  // refused.
  EXPECT_EQ(deletions(), (QStringList{uuidFirst + " for_me", uuidSecond + " for_me"}));
  ASSERT_EQ(c.timeline().messages().size(), 1);
  // The refused message is in the timeline again, while the other stays deleted.
  EXPECT_EQ(c.timeline().messages().at(0).id, first);
  // A failure inside a batch is not reported by a toast, unlike the deletion of one message in the
  // next test.
  EXPECT_TRUE(toasts.take().isEmpty());
}

TEST_F(SelectionFlows, OneMessageDeletionReportsTheServersError) {
  const int64_t theirs = store(b->slot, "чужое", 10);
  ChatController& c = openA(1);
  const QString uuid = *row(theirs)->uuid;
  scopeAnswer = Sel::kForEveryone;  // not the user's to delete for everyone: the server refuses
  // `false` withholds the tile for everyone, but the scripted answer comes back regardless of the
  // tiles shown. The flow sends what it was given and leaves the refusal to the server.
  runTask(selection->showDeleteScopeDialog(*row(theirs), false));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].tiles.size(), 1u);
  EXPECT_EQ(deletions(), QStringList{uuid + " for_everyone"});
  ASSERT_EQ(c.timeline().messages().size(), 1);
  const QStringList shown = toasts.take();
  ASSERT_EQ(shown.size(), 1);
  // Only the fixed beginning is compared; the error's own text follows it.
  EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Ошибка удаления: "))) << shown[0].toStdString();
}

TEST_F(SelectionFlows, ForwardingAsksForTheTargetAndReportsTheOutcome) {
  const int64_t first = store(a->slot, "первое", 10);
  // The subtype marks this one as a call summary, the kind that can be neither forwarded nor
  // copied.
  const int64_t call =
      chats
          .addMessage(chat, b->slot,
                      Json{{"text", R"(call: {"result":"missed"})"}, {"message_subtype", "call_summary"}},
                      QStringLiteral("2025-03-01T10:11:00.000Z"))["id"]
          .get<int64_t>();
  const int64_t third = store(b->slot, "третье", 12);
  ChatController& c = openA(3);

  c.startSelection(*row(first));
  c.toggleSelection(*row(call));
  runTask(selection->handleForwardSelected());
  // The call is noticed before the picker opens, so the user is not asked for a chat the selection
  // could not go to.
  EXPECT_EQ(targetAsks, 0);
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Сообщения о звонках нельзя пересылать")});
  // The key counts as handled even though the copy is refused, so it does not travel on to another
  // handler.
  EXPECT_TRUE(selection->handleKey(Sel::Key::c, true));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Сообщения о звонках нельзя копировать")});
  EXPECT_TRUE(clipboard.isEmpty());

  // The picker dismissed: nothing sent, no toast, the selection as it was.
  c.toggleSelection(*row(call));
  c.toggleSelection(*row(third));
  const int posts = chats.postsTo(chat);
  runTask(selection->handleForwardSelected());
  EXPECT_EQ(targetAsks, 1);
  EXPECT_TRUE(toasts.take().isEmpty());
  EXPECT_EQ(c.selectedCount(), 2);

  // Ctrl+C copies in time order and keeps the selection.
  EXPECT_TRUE(selection->handleKey(Sel::Key::c, true));
  EXPECT_EQ(clipboard, QStringList{QStringLiteral("первое\nтретье")});
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Текст скопирован (2 сообщ.)")});
  EXPECT_TRUE(c.isSelectionMode());

  // Into the open chat itself, through the actions sheet.
  target = chat;
  // The menu leads to the same forwarding flow as the direct call above, now with a target to
  // answer the picker.
  action = Sel::ActionsItem::forward;
  runTask(selection->showSelectionActionsMenu());
  // Progress first, then the outcome; take() also empties the recorder, so the earlier toasts are
  // not in this list.
  EXPECT_EQ(toasts.take(), (QStringList{QStringLiteral("Пересылка..."), QStringLiteral("Переслано")}));
  EXPECT_FALSE(c.isSelectionMode());
  // The three stored messages plus copies of the two selected ones, as the target is the open chat
  // itself.
  EXPECT_EQ(chats.chat(chat)->messages.size(), 5u);
  EXPECT_GE(chats.postsTo(chat), posts);

  EXPECT_FALSE(selection->handleKey(Sel::Key::a, true));  // not in selection mode: passed on
  EXPECT_EQ(c.selectedCount(), 0);
  c.startSelection(c.timeline().messages().at(0));
  EXPECT_TRUE(selection->handleKey(Sel::Key::a, true));
  // Compared with the timeline's present size, since forwarding into this chat may have added rows
  // to it.
  EXPECT_EQ(c.selectedCount(), static_cast<int>(c.timeline().messages().size()));
  EXPECT_TRUE(selection->handleKey(Sel::Key::escape, false));
  EXPECT_FALSE(c.isSelectionMode());
  // The first Escape already ended the mode, so the second is not consumed.
  EXPECT_FALSE(selection->handleKey(Sel::Key::escape, false));
}

}  // namespace

}  // namespace conversation_selection_test
