// Saving messages of the open conversation to the notes chat, against the loopback chat server
// (the notes chat is a server chat of its own) and a small notes service: the saved test, the
// links read by paging, saving, removal with the legacy entries, scheduling and the accent colour.
#include "features/conversation/screen_state/conversation_note_links.h"

#include "features/conversation/controller/notes_chat_port.h"
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"

namespace conversation_note_links_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// A local note saved from a message: its id and the source it leads back to.
NoteEntry note(const char* id, int64_t chat, int64_t messageId, std::optional<QString> uuid) {
  NoteEntry entry;
  entry.id = QString::fromUtf8(id);
  entry.sourceChatId = chat;
  entry.sourceMessageId = messageId;
  entry.sourceMessageUuid = std::move(uuid);
  return entry;
}

// The notes chat service as the conversation sees it: the server-backed id and the local entries.
class SmallNotesChat final : public NotesChatPort {
public:
  // Answers at once with whatever chatId holds at the moment of the call, so a test can change it
  // after the conversation is open. Forced and plain lookups are counted apart.
  QCoro::Task<int64_t> ensureServerBackedChatId(bool force) override {
    ++(force ? forcedLookups : plainLookups);
    auto copied = chatId;
    co_return copied;
  }
  std::vector<NoteEntry> entries() const override { return local; }
  // Logs every call, in order, even when no entry has this id; `deleted` therefore shows what was
  // asked for and `local` what is left.
  void deleteEntry(const QString& id) override {
    std::erase_if(local, [&](const NoteEntry& e) { return e.id == id; });
    deleted << id;
  }

  int64_t chatId = kUnresolvedChatId;
  std::vector<NoteEntry> local;
  QStringList deleted;
  int forcedLookups = 0;
  int plainLookups = 0;
};

// Adds a second server chat of type "notes", owned by user a, next to the conversation. A test
// opens the conversation with openWith(), places notes with addNote() or in notes.local, and then
// drives links() directly or through the screen state's timers.
class NoteLinksTest : public ConversationStateTest {
protected:
  void SetUp() override {
    ConversationStateTest::SetUp();
    notesChat = chats.createChat(a->slot, {}, QStringLiteral("notes"), QStringLiteral("Заметки"));
    notes.chatId = notesChat;
  }

  // Sends the bodies from user b with rising times, so message(k) is bodies[k], and opens the
  // conversation with the notes port attached. links() and message() may be used only after this.
  ChatConversationScreenState& openWith(std::vector<Json> bodies, std::optional<QString> type = std::nullopt) {
    for (size_t i = 0; i < bodies.size(); ++i) chats.addMessage(chat, b->slot, bodies[i], iso(static_cast<int>(i)));
    a->openAndStart(chat);
    ChatConversationScreenPorts p{clock};
    p.chatService = a->chat.get();
    p.numericUserId = a->userId;
    p.server = std::make_shared<ConversationServer>(a->api.get());
    p.notes = &notes;
    // Read at each call, so a test can flip keyboardBusy while the conversation is open.
    p.keyboardInsetBusy = [this] { return keyboardBusy; };
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.type = type;
    state = openSession(*a, params, std::move(p));
    return *state;
  }
  ConversationNoteLinks& links() { return *state->noteLinks(); }
  Message message(int k) const { return a->controller->timeline().messages()[k]; }
  // The path as the chat server's script() and requestsTo() take it, without the "/api/v1" that
  // recorded requests carry.
  QString notesMessages() const { return QStringLiteral("/chat/%1/messages").arg(notesChat); }
  int pagesRead() const { return chats.requestsTo("GET", notesMessages()); }
  // A note in the notes chat forwarded from `source` of the conversation.
  void addNote(const QString& sourceUuid, int minute, Json chatId = Json()) {
    // A null chatId means the open conversation. The source may be a message's uuid or its numeric
    // id written as text; both forms are used below.
    chats.addMessage(notesChat, a->slot,
                     Json{{"text", "note"},
                          {"encrypted", false},
                          {"forwarded_from_message_id", toStd(sourceUuid)},
                          {"forwarded_from_chat_id", chatId.is_null() ? Json(chat) : chatId}},
                     iso(minute));
  }
  // The toasts shown since the last call, the queue emptied.
  QStringList shownToasts() {
    // Dismissing one toast brings up the next, so the loop ends when the queue is empty, and a
    // second call returns only newer toasts.
    QStringList shown;
    while (toasts->current()) {
      shown << toasts->current()->message;
      toasts->dismissCurrent();
    }
    return shown;
  }
  static Json plain(const char* text) { return Json{{"text", text}, {"encrypted", false}, {"is_read", true}}; }

  SmallNotesChat notes;
  int64_t notesChat = 0;
  bool keyboardBusy = false;
};

TEST_F(NoteLinksTest, OwnFieldsDecideUntilTheFirstRefreshThenOnlyTheLinks) {
  Json saved = plain("saved");
  saved["is_in_notes"] = true;
  openWith({saved, plain("other")});
  const Message m = message(0);
  EXPECT_TRUE(links().isSaved(m));
  EXPECT_TRUE(state->buildMessageBubble(m, 400).isSavedToNotes);
  EXPECT_FALSE(links().isSaved(message(1)));
  // The notes chat holds no forward of it.
  EXPECT_EQ(runTask(links().refresh(false)), std::nullopt);
  EXPECT_TRUE(links().loaded());
  // `m` is a copy that still says is_in_notes, yet it no longer counts: after a completed refresh
  // the links alone decide.
  EXPECT_FALSE(links().isSaved(m));
  EXPECT_FALSE(state->buildMessageBubble(m, 400).isSavedToNotes);
}

TEST_F(NoteLinksTest, SavingForwardsIntoNotesThenRefreshesTheLinks) {
  openWith({plain("keep me")});
  const Message m = message(0);
  const int before = pagesRead();
  runTask(links().save(m));
  EXPECT_EQ(shownToasts(), QStringList({"Сообщение сохранено в заметки"}));
  ASSERT_EQ(chats.chat(notesChat)->messages.size(), 1u);
  EXPECT_EQ(chats.chat(notesChat)->messages[0]["forwarded_from_chat_id"], chat);
  // One page more shows that save() reads the links again by itself. The single note makes a short
  // page, so no second request follows.
  EXPECT_EQ(pagesRead(), before + 1);
  EXPECT_TRUE(links().loaded());
}

TEST_F(NoteLinksTest, RemovingDeletesEveryNoteOfTheMessageForEveryone) {
  openWith({plain("keep me")});
  const Message m = message(0);
  // Two notes forwarded from the one message, and entries of the old local store.
  addNote(*m.uuid, 30);
  addNote(QString::number(m.id), 31);
  // n2 has the same message id and uuid but another source chat, so it must survive the removal.
  notes.local = {note("n1", chat, m.id, m.uuid), note("n2", chat + 100, m.id, m.uuid)};
  runTask(links().refresh(true));
  EXPECT_EQ(links().noteIdsFor(m).size(), 2);
  EXPECT_TRUE(links().isSaved(m));

  runTask(links().remove(m));
  int deletions = 0;
  for (const auto& r : service.requests()) {
    // Recorded requests carry the full path, hence the prefix. The closing slash leaves in only
    // deletions of single notes.
    if (r.method != "DELETE" || !r.path.startsWith(QStringLiteral("/api/v1") + notesMessages() + "/")) continue;
    ++deletions;
    EXPECT_EQ(r.query.queryItemValue(QStringLiteral("scope")), QStringLiteral("for_everyone"));
  }
  EXPECT_EQ(deletions, 2);
  EXPECT_TRUE(chats.chat(notesChat)->messages.empty());
  EXPECT_EQ(notes.deleted, QStringList({"n1"}));
  EXPECT_FALSE(links().isSaved(m));
  EXPECT_EQ(shownToasts(), QStringList({"Сообщение убрано из заметок"}));
}

TEST_F(NoteLinksTest, AFailedDeletionReportsTheFirstErrorAndKeepsLegacyEntries) {
  openWith({plain("keep me")});
  const Message m = message(0);
  addNote(*m.uuid, 30);
  addNote(*m.uuid, 31);
  notes.local = {note("n1", chat, m.id, m.uuid)};
  runTask(links().refresh(true));
  const QStringList ids = links().noteIdsFor(m);
  ASSERT_EQ(ids.size(), 2);
  // Only the first of the two deletions is made to fail; the second reaches the server as usual.
  chats.script("DELETE", notesMessages() + "/" + ids[0], {500, 0, "first failure"});
  runTask(links().remove(m));
  const QStringList shown = shownToasts();
  // Exactly one toast: the success of the second deletion must not be announced after the first
  // has failed.
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Не удалось убрать из заметок: "))) << shown[0].toStdString();
  // The loop went on to the second note.
  EXPECT_EQ(chats.chat(notesChat)->messages.size(), 1u);
  // n1 matches the message by chat and uuid, so it is the failure alone that keeps it.
  EXPECT_TRUE(notes.deleted.isEmpty());
}

TEST_F(NoteLinksTest, RemovalAfterAFailedFirstRefreshChangesNothing) {
  Json saved = plain("saved");
  saved["is_in_notes"] = true;
  openWith({saved});
  const Message m = message(0);
  addNote(*m.uuid, 5);
  notes.local = {note("legacy", chat, m.id, m.uuid)};
  // Nothing has been read yet, so remove() needs the links first. When that read fails it cannot
  // know which notes exist, and it must touch neither the server notes nor the local entries.
  chats.script("GET", notesMessages(), {503, 0, "notes down"});
  runTask(links().remove(m));
  EXPECT_TRUE(currentToast().startsWith(QStringLiteral("Не удалось убрать из заметок: ")))
      << currentToast().toStdString();
  EXPECT_EQ(notes.local.size(), 1u);
  EXPECT_TRUE(notes.deleted.isEmpty());
  EXPECT_EQ(chats.chat(notesChat)->messages.size(), 1u);
  EXPECT_FALSE(links().loaded());
}

TEST_F(NoteLinksTest, NoForwardButALocalEntryDropsTheEntry) {
  openWith({plain("old")});
  const Message m = message(0);
  // Matched by uuid when both have one; by id otherwise.
  notes.local = {note("by-uuid", chat, 999, m.uuid), note("by-id", chat, m.id, std::nullopt),
                 note("other-uuid", chat, m.id, QStringLiteral("someone-else"))};
  runTask(links().remove(m));
  // "by-uuid" goes although its message id is 999, and "by-id" goes because it has no uuid to
  // compare. "other-uuid" stays even though its message id is equal: a differing uuid outweighs
  // the id.
  EXPECT_EQ(notes.deleted, QStringList({"by-uuid", "by-id"}));
  EXPECT_EQ(currentToast(), QStringLiteral("Для этого сообщения заметок уже нет"));
}

TEST_F(NoteLinksTest, UnresolvedNotesChatRefusesSaveAndRemoval) {
  openWith({plain("x")});
  // Replaces the id given in SetUp(). Without a notes chat, save() has to stop before it forwards
  // or reads anything.
  notes.chatId = NotesChatPort::kUnresolvedChatId;
  runTask(links().save(message(0)));
  EXPECT_EQ(currentToast(), QStringLiteral("Не удалось открыть server-backed заметки. Повторите попытку позже."));
  EXPECT_TRUE(chats.chat(notesChat)->messages.empty());
  EXPECT_EQ(pagesRead(), 0);
}

TEST_F(NoteLinksTest, PagesOfTwoHundredUntilAShortPage) {
  openWith({plain("source")});
  const Message m = message(0);
  // Each note gets a time of its own, since paging depends on the timestamps of the page just
  // read.
  for (int i = 0; i < 450; ++i) addNote(*m.uuid, 10 + i);
  runTask(links().refresh(true));
  // 450 notes come as 200, 200 and 50; the third page is short, so no fourth is asked for.
  EXPECT_EQ(pagesRead(), 3);
  EXPECT_EQ(links().noteIdsFor(m).size(), 450);
}

TEST_F(NoteLinksTest, APageWithoutTimestampsEndsThePagingAndSourceChatsAreRead) {
  openWith({plain("source")});
  const QString source = *message(0).uuid;
  Json page = Json::array();
  for (int i = 0; i < 200; ++i) {
    // Every note names the conversation in another form: the number, its text, or nothing usable.
    Json chatRef = i % 3 == 0 ? Json(chat) : i % 3 == 1 ? Json(QString::number(chat).toStdString()) : Json(0);
    page.push_back(
        Json{{"id", 5000 + i}, {"forwarded_from_message_id", toStd(source)}, {"forwarded_from_chat_id", chatRef}});
  }
  chats.scriptBody("GET", notesMessages(), Json{{"messages", page}});
  runTask(links().refresh(true));
  // A page of 200 is full and would normally lead to another request, but without a timestamp
  // there is no point to continue from.
  EXPECT_EQ(pagesRead(), 1);
  // Of the 200 indexes, 67 leave remainder 0 and 67 leave remainder 1, which makes 134. The other
  // 66 name chat 0 and belong to no message here.
  EXPECT_EQ(links().noteIdsFor(message(0)).size(), 134);
}

TEST_F(NoteLinksTest, NonForcedRefreshesAreThrottledAfterACompletedOne) {
  openWith({plain("x")});
  runTask(links().refresh(false));
  EXPECT_EQ(pagesRead(), 1);
  clock.advance(30s);
  runTask(links().refresh(false));
  // 30 seconds after a completed refresh is still too soon for a plain one, while a forced one
  // goes through regardless. 46 seconds after the last read, a plain one is allowed again.
  EXPECT_EQ(pagesRead(), 1);
  runTask(links().refresh(true));
  EXPECT_EQ(pagesRead(), 2);
  clock.advance(46s);
  runTask(links().refresh(false));
  EXPECT_EQ(pagesRead(), 3);
}

TEST_F(NoteLinksTest, WarmUpSchedulesARefreshWhenAMessageSaysItIsSaved) {
  Json saved = plain("saved");
  // Only the notes entry id is set, not is_in_notes; that alone must be enough to count as saved
  // and start the warm-up.
  saved["notes_entry_id"] = "entry-1";
  openWith({saved});
  FrameScheduler::instance().frameRendered();
  state->firstFrameShown();
  // Set before the delays run out, so the first attempt already finds the keyboard moving.
  keyboardBusy = true;
  // The timers are chained: the warm-up delay ends first, and only then is the refresh delay
  // armed. Each must be waited for before the clock moves on.
  ASSERT_TRUE(advanceWhenArmed(clock, ChatConversationScreenState::kOpenWarmupDelay));
  ASSERT_TRUE(advanceWhenArmed(clock, ConversationNoteLinks::kDefaultDelay));
  // The keyboard is moving: a retry 450 ms later, nothing read yet.
  ASSERT_TRUE(waitForArmedTimer(clock, ConversationNoteLinks::kKeyboardRetry));
  EXPECT_EQ(pagesRead(), 0);
  keyboardBusy = false;
  clock.advance(ConversationNoteLinks::kKeyboardRetry);
  ASSERT_TRUE(waitUntil([&] { return links().loaded(); }));
  EXPECT_EQ(pagesRead(), 1);
}

TEST_F(NoteLinksTest, AResumeRefreshesTheLinks650msLaterWithoutAnySavedMessage) {
  openWith({plain("x")});
  // Nothing here would start a refresh on opening, so the page read below can only come from the
  // resume.
  EXPECT_FALSE(links().shouldWarmOnOpen());
  state->didChangeAppLifecycleState(AppLifecycleState::resumed);
  ASSERT_TRUE(waitForArmedTimer(clock, ConversationNoteLinks::kResumeDelay));
  // Stops one millisecond short, so the next step shows that the refresh starts at the full delay
  // and not before.
  clock.advance(ConversationNoteLinks::kResumeDelay - 1ms);
  EXPECT_EQ(pagesRead(), 0);
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return links().loaded(); }));
  EXPECT_EQ(pagesRead(), 1);
}

TEST_F(NoteLinksTest, NotesConversationReadsNothingAndOffersNoNotesAction) {
  Json saved = plain("saved");
  saved["is_in_notes"] = true;
  // With the type "notes" the open conversation is itself a notes chat. Even a message marked as
  // saved starts no warm-up, even a forced refresh sends no request, and the bubble gets no
  // callback for toggling notes.
  openWith({saved}, QStringLiteral("notes"));
  EXPECT_FALSE(links().shouldWarmOnOpen());
  runTask(links().refresh(true));
  EXPECT_EQ(pagesRead(), 0);
  EXPECT_FALSE(state->buildMessageBubble(message(0), 400).onToggleNotes);
}

TEST(ConversationNoteAccent, StableHashAndSharedByTheNotesEntry) {
  // Published FNV-1a 32-bit vectors.
  EXPECT_EQ(ConversationNoteLinks::stableHash(QString()), 0x811c9dc5u);
  EXPECT_EQ(ConversationNoteLinks::stableHash(QStringLiteral("a")), 0xe40c292cu);
  EXPECT_EQ(ConversationNoteLinks::stableHash(QStringLiteral("foobar")), 0xbf9cf968u);
  // The colour is picked by hash modulo 5, so the order of this list matters as much as its
  // values.
  const std::vector<QRgb> palette = {0xFF00D9FF, 0xFF8A2BE2, 0xFF4CAF50, 0xFFFF9800, 0xFFE91E63};
  Message first;
  first.id = 1;
  first.uuid = QStringLiteral("u-1");
  // The spaces must be trimmed before hashing, or the two messages would hash different text.
  // Everything else about them differs, so an equal colour also shows that the notes entry id
  // comes ahead of the uuid, the forward source and the message id.
  first.notesEntryId = QStringLiteral(" entry ");
  Message second;
  second.id = 2;
  second.forwardedFromMessageId = QStringLiteral("x");
  second.notesEntryId = QStringLiteral("entry");
  EXPECT_EQ(ConversationNoteLinks::accentFor(first), ConversationNoteLinks::accentFor(second));
  EXPECT_EQ(ConversationNoteLinks::accentFor(first).rgba(), palette[ConversationNoteLinks::stableHash("entry") % 5]);
  Message bare;
  bare.id = 77;
  // With no entry id, uuid or forward source, the message id written as text is what gets hashed.
  EXPECT_EQ(ConversationNoteLinks::accentFor(bare).rgba(), palette[ConversationNoteLinks::stableHash("77") % 5]);
}

}  // namespace

}  // namespace conversation_note_links_test
