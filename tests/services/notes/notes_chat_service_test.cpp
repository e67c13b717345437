// The notes service against the loopback service: the notes chat id, the sync of the notes through
// the preferences document, the notes' own operations, slots and shares.
#include "services/notes/note_list.h"
#include "services/notes/notes_fixture.h"
#include "services/notes/notes_slot_store.h"
#include "support/failing_writes.h"
#include "support/toast_recorder.h"

#include <QFile>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Resolution = FakeNotesServer::Resolution;

class NotesChatServiceTest : public NotesFixture {};

TEST_F(NotesChatServiceTest, ResolutionReadsTheIdAndKeepsTheSentinelOtherwise) {
  struct Case {
    const char* name;
    Resolution resolution;
    bool resolves;
  };
  const std::vector<Case> cases = {
      {"chat_id", Resolution::normal, true},   {"chat.id as text", Resolution::idAsText, true},
      {"chat_id 0", Resolution::zero, false},  {"404", Resolution::notFound, false},
      {"503", Resolution::unavailable, false},
  };
  for (const auto& c : cases) {
    // Each case has its own directory and preferences, so an id stored by one case cannot pass for
    // the result of the next.
    TempDir caseDir;
    prefs = platform::Preferences::open(caseDir.path());
    routes.notes->setResolution(c.resolution);
    NotesChatService& service = start();
    // Only an answer with a usable id replaces the sentinel. A chat id of 0 counts as no id, the
    // same as a 404 or a 503.
    const int64_t expected = c.resolves ? routes.notes->notesChatOf(kA) : NotesChatService::kUnresolvedChatId;
    EXPECT_EQ(service.runtimeNotesChatId(), expected) << c.name;
    EXPECT_EQ(prefs->containsKey(key(NotesSlotStore::kChatIdKey)), c.resolves) << c.name;
    // A resolution without an id starts no copy of the local notes.
    EXPECT_EQ(prefs->containsKey(key(NotesSlotStore::kMigrationStateKey)), c.resolves) << c.name;
    // The service holds a reference to the preferences, so it has to go before the next round
    // replaces them.
    notes.reset();
  }
}

TEST_F(NotesChatServiceTest, ConcurrentResolutionsShareTheRunningRequest) {
  routes.notes->setResolution(Resolution::stalled);
  // The answer is held back for 2 s of the test clock, which is inside the 3 s limit, so the
  // resolution is slow but succeeds.
  routes.notes->stallOn(clock, 2s);
  notes = std::make_unique<NotesChatService>(*prefs, clock, &keyboard, kA);
  notes->attachApiService(api.get());  // starts the first resolution
  // Both calls come while the first resolution is running. They must wait for its answer, the
  // forced one too, which is why the count stays at 1 to the end.
  auto plain = notes->ensureServerBackedChatId(false);
  auto forced = notes->ensureServerBackedChatId(true);
  ASSERT_TRUE(waitUntil([&] { return resolutions() == 1; }));
  // The limit's 3 s and the stalled answer's 2 s.
  ASSERT_TRUE(waitForArmedTimer(clock, 3s, 2));
  // Moved only once both timers are armed; a timer armed after the jump would still have its full
  // time to run. 2 s releases the answer and leaves the 3 s limit unreached.
  clock.advance(2s);
  const int64_t id = routes.notes->notesChatOf(kA);
  EXPECT_EQ(runTask(std::move(forced)), id) << "a save right after start finds the notes chat";
  EXPECT_EQ(runTask(std::move(plain)), id);
  EXPECT_EQ(resolutions(), 1);
}

TEST_F(NotesChatServiceTest, ResolutionGivesUpAfterThreeSeconds) {
  routes.notes->setResolution(Resolution::stalled);
  routes.notes->stallOn(clock, 4s);
  notes = std::make_unique<NotesChatService>(*prefs, clock, &keyboard, kA);
  notes->attachApiService(api.get());
  auto forced = notes->ensureServerBackedChatId(true);
  ASSERT_TRUE(waitUntil([&] { return resolutions() == 1; }));
  ASSERT_TRUE(waitForArmedTimer(clock, 4s, 2));
  // The limit is reached with the answer still 1 s away, so the waiting call gets the sentinel and
  // no id is stored.
  clock.advance(3s);
  EXPECT_EQ(runTask(std::move(forced)), NotesChatService::kUnresolvedChatId);
  EXPECT_FALSE(prefs->containsKey(key(NotesSlotStore::kChatIdKey)));
}

TEST_F(NotesChatServiceTest, ChangesReachTheDocumentInOnePassKeepingOtherKeys) {
  // The document holds foreign keys on both sides of the notes' own key. A pass may replace only
  // its own part.
  routes.notes->setDocument(kA, Json{{"theme", "dark"}, {"notes_sync_v1", Json::object()}, {"lang", "ru"}});
  NotesChatService& service = start();
  // Counted from here, because starting the service may already have written.
  const int before = writes();
  for (int i = 0; i < 20; ++i) service.addTextNote(QStringLiteral("  заметка %1 ").arg(i));
  // The twenty notes have to fall into one debounce: the write count is expected to rise by
  // exactly one.
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  // The server has the document before the service has dealt with the reply, so both conditions
  // are needed before the service's own state is looked at.
  ASSERT_TRUE(waitUntil([&] { return writes() == before + 1 && !service.isSyncInFlight(); }));
  const Json document = routes.notes->document(kA);
  EXPECT_EQ(document["theme"], "dark");
  EXPECT_EQ(document["lang"], "ru");
  const Json state = document["notes_sync_v1"];
  ASSERT_EQ(state["entries"].size(), 20u);
  EXPECT_EQ(state["entries"][0]["text"], "заметка 19") << "newest first, trimmed";
  EXPECT_EQ(state["visible"], true) << "a new note lists the notes chat";
  EXPECT_TRUE(state.contains("updated_at"));
  EXPECT_FALSE(service.hasPendingSync());
}

// Whatever changes the notes, the list is on disk when the call returns (another connection reads
// it) as the list writes itself, and the fingerprint a pass starts from is that of the list as it
// is: the text kept of the list before the change is never given for the list after it.
TEST_F(NotesChatServiceTest, EveryChangeIsStoredAtOnceAsTheListWritesItself) {
  // Long enough to be kept on disk only, stored the way an older build stored it. Few notes of
  // long texts: each note is posted to the notes chat once, which the sanitized build takes long for.
  Json stored = Json::array();
  // The text is repeated 20 times in each of the 60 notes, which makes more than 40,000 characters
  // in one stored value.
  for (int i = 0; i < 60; ++i) {
    stored.push_back(Json{
        {"id", QStringLiteral("old-%1").arg(i).toStdString()},
        {"created_at", QStringLiteral("2026-01-01T08:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0')).toStdString()},
        {"text", QStringLiteral("заметка %1 с эмодзи 📝 и «кавычками» ").arg(i).repeated(20).toStdString()},
        {"files", Json::array()}});
  }
  ASSERT_TRUE(prefs->setString(key(NotesSlotStore::kEntriesKey), QString::fromUtf8(dumpJson(stored))));
  // A precondition of the test: if the preferences held this value in memory, the path for values
  // kept only on disk would not be exercised.
  ASSERT_FALSE(prefs->inMemory(key(NotesSlotStore::kEntriesKey)));
  NotesChatService& service = start();
  ASSERT_EQ(service.entries().size(), 60u);
  QString added;
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps run in order on one list, each starting from the result of the last. The 60 stored
  // notes gain one, lose it again and gain the other device's, which gives the 61 expected at the
  // end. Repeating an edit and deleting an unknown id cover the calls that change nothing.
  const std::vector<Step> steps = {
      {"added", [&] { added = service.addTextNote(QStringLiteral("новая 🎉")); }},
      {"edited", [&] { service.updateEntry(QStringLiteral("old-7"), QStringLiteral("правка ✏️"), {}); }},
      {"edited again the same way",
       [&] { service.updateEntry(QStringLiteral("old-7"), QStringLiteral("правка ✏️"), {}); }},
      {"pinned", [&] { service.togglePinned(QStringLiteral("old-30")); }},
      {"unpinned", [&] { service.togglePinned(QStringLiteral("old-30")); }},
      {"deleted", [&] { service.deleteEntry(added); }},
      {"nothing to delete", [&] { service.deleteEntry(QStringLiteral("unknown")); }},
      {"hidden", [&] { service.setVisible(false); }},
      {"merged with another device's note",
       [&] {
         Json document = routes.notes->document(kA);
         document["notes_sync_v1"]["entries"].push_back(Json{{"id", "other"}, {"text", "с другого устройства"}});
         routes.notes->setDocument(kA, document);
         // Waited for here, so that the merged list is in place before the loop compares it with
         // the disk.
         runTask(service.syncWithCloud(true));
       }},
  };
  for (const Step& step : steps) {
    // The kept text of the list as it was, asked for before each change.
    (void)service.localFingerprint();
    step.change();
    // Written afresh from the list after the change, so a text kept from before the change cannot
    // match it.
    const QByteArray expected = dumpJson(NoteList::toJson(service.entries()));
    // A new connection for each step reads what was really stored; asking the service's own
    // preferences could be answered from their memory.
    auto reader = platform::Preferences::open(dir.path());
    ASSERT_TRUE(reader) << step.name;
    EXPECT_EQ(reader->getString(key(NotesSlotStore::kEntriesKey)).value_or(QString()).toUtf8(), expected) << step.name;
    EXPECT_EQ(service.localFingerprint(), NoteList::fingerprint(service.isVisible(), service.entries())) << step.name;
  }
  const std::vector<NoteEntry> entries = service.entries();
  EXPECT_EQ(entries.size(), 61u) << "the other device's note arrived";
  // The same edit was made twice, yet one note carries the text: the second edit added no copy.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const NoteEntry& e) { return e.text == QStringLiteral("правка ✏️"); }),
            1);
}

TEST_F(NotesChatServiceTest, AnotherDevicesWriteBetweenTheReadAndTheWriteSurvives) {
  NotesChatService& service = start();
  // Right after this installation's read, another device adds a note and changes a key of its own.
  routes.notes->afterNextRead([this] {
    // By now the service holds an older copy of the document. Writing that copy back whole would
    // lose the note, the theme and the visible flag set here.
    Json document = routes.notes->document(kA);
    document["theme"] = "light";
    document["notes_sync_v1"]["visible"] = true;
    document["notes_sync_v1"]["entries"].push_back(Json{{"id", "other"}, {"text", "с другого устройства"}});
    routes.notes->setDocument(kA, document);
  });
  const QString here = service.addTextNote(QStringLiteral("отсюда"));
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  // Two entries can only be there once the service's note has been added to the other device's
  // write and not put in its place.
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 2 && !service.isSyncInFlight(); }));
  QStringList ids;
  const Json written = synced(kA);
  for (const Json& e : written["entries"]) ids << toQString(e["id"].get<std::string>());
  ids.sort();
  QStringList expected{here, QStringLiteral("other")};
  expected.sort();
  EXPECT_EQ(ids, expected);
  // The key outside the notes shows that the older copy was not written over the newer document.
  EXPECT_EQ(routes.notes->document(kA)["theme"], "light");
  EXPECT_EQ(service.entries().size(), 2u) << "and the other device's note is here too";
}

TEST_F(NotesChatServiceTest, IdsNeverRepeatAfterADeleteInTheSameMillisecond) {
  NotesChatService& service = start();
  // The clock is not moved in this test, so the three ids cannot be told apart by time.
  const QString first = service.addTextNote(QStringLiteral("первая"));
  const QString second = service.addTextNote(QStringLiteral("вторая"));
  // One note is left after this. An id made of the time and the number of notes would now come out
  // the same as the second note's.
  service.deleteEntry(first);
  const QString third = service.addTextNote(QStringLiteral("третья"));
  EXPECT_NE(third, second);
  // A repeated id would make two notes look like one, so the count and the texts are checked as
  // well as the ids.
  ASSERT_EQ(service.entries().size(), 2u) << "the new note replaced none";
  QStringList texts;
  for (const NoteEntry& e : service.entries()) texts << e.text;
  texts.sort();
  EXPECT_EQ(texts, (QStringList{"вторая", "третья"}));
  EXPECT_TRUE(third.startsWith("note-")) << third.toStdString();
}

TEST_F(NotesChatServiceTest, RequestsDuringAPassGiveExactlyOneMore) {
  NotesChatService& service = start();
  // Passes as the service ran them: the loopback's request count can also hold a GET the network
  // layer sent again on a fresh connection.
  const int before = service.syncPassesRun();
  // Holding the reads keeps the first pass open for as long as the test needs to put more requests
  // behind it.
  routes.notes->holdReads(true);
  auto first = service.syncWithCloud(true);
  ASSERT_TRUE(waitUntil([&] { return routes.notes->heldReads() == 1; }));
  // Three things now ask for a pass while one is running: a forced sync, an unforced one and a new
  // note. Together they must cause a single further pass.
  auto second = service.syncWithCloud(true);
  auto third = service.syncWithCloud(false);
  service.addTextNote(QStringLiteral("во время прохода"));
  EXPECT_FALSE(service.hasPendingSync()) << "queued behind the running pass, not timed";
  routes.notes->releaseHeldReads();
  // The first pass ends and the read of the follow-up is held in turn, which shows that the
  // follow-up starts without the clock being moved.
  ASSERT_TRUE(waitUntil([&] { return routes.notes->heldReads() == 1; }));
  // Holding is switched off before the release, so that no later read can get stuck and stop the
  // service from settling.
  routes.notes->holdReads(false);
  routes.notes->releaseHeldReads();
  ASSERT_TRUE(settled());
  // One pass was running and the three requests became one more, hence two.
  EXPECT_EQ(service.syncPassesRun(), before + 2);
  EXPECT_EQ(synced(kA)["entries"].size(), 1u) << "the note made during the first pass went with the second";
  // No timer is left either, so no further pass is waiting to start later.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(NotesChatServiceTest, UnchangedStateIsNotSentAgainWithinTwelveSecondsUnlessForced) {
  NotesChatService& service = start();
  const int before = reads();
  // The state is the same as at the last pass and no time has gone by, so the call finishes
  // without a request.
  runTask(service.syncWithCloud(false));
  EXPECT_EQ(reads(), before) << "unchanged, 0 s after the last pass";
  runTask(service.syncWithCloud(true));
  EXPECT_EQ(reads(), before + 1) << "forced";
  // Exactly the length of the pause: at that moment an unforced pass runs again although nothing
  // has changed.
  clock.advance(NotesChatService::kUnchangedSkip);
  runTask(service.syncWithCloud(false));
  EXPECT_EQ(reads(), before + 2) << "12 s later";
}

TEST_F(NotesChatServiceTest, PassesWaitForTheKeyboardInHalfSecondSteps) {
  NotesChatService& service = start();
  const int before = reads();
  keyboard.applyRawHeight(300);
  // The call returns without having read anything. The pass is put off to a timer, and being
  // forced does not get it past the keyboard.
  runTask(service.syncWithCloud(true));
  ASSERT_TRUE(waitForTimerArmedFor(clock, NotesChatService::kKeyboardStep));
  clock.advance(NotesChatService::kKeyboardStep);
  ASSERT_TRUE(waitForTimerArmedFor(clock, NotesChatService::kKeyboardStep)) << "still typing: another step";
  EXPECT_EQ(reads(), before);
  // The keyboard goes down before the next step is due, so that step finds it closed and the pass
  // runs.
  keyboard.applyRawHeight(0);
  clock.advance(NotesChatService::kKeyboardStep);  // past the inset's 320 ms of settling
  ASSERT_TRUE(waitUntil([&] { return reads() == before + 1; }));
}

TEST_F(NotesChatServiceTest, ServerNotesMergeInWithoutBlankIds) {
  // Of the three entries only one can be used: the first has an id of blanks and the last is not
  // an object. The visible flag is text instead of a boolean, and the notes are still shown in the
  // end.
  routes.notes->setDocument(
      kA, Json{{"notes_sync_v1",
                Json{{"visible", "yes"},
                     {"entries", Json::array({Json{{"id", "  "}, {"text", "пусто"}},
                                              Json{{"id", "srv"}, {"text", "с сервера"}}, "not a map"})}}}});
  NotesChatService& service = start();
  ASSERT_EQ(service.entries().size(), 1u);
  EXPECT_EQ(service.entries()[0].id, "srv");
  EXPECT_TRUE(service.isVisible());
  EXPECT_EQ(synced(kA)["entries"].size(), 1u) << "the blank id is gone from the document too";
}

// The first sync leaves both notes in the common base. From then on, a note missing here but
// present on the server reads as deleted here.
TEST_F(NotesChatServiceTest, DeletionAndHideHereWinOverTheOlderServerCopy) {
  NotesChatService& service = start();
  const QString kept = service.addTextNote(QStringLiteral("остаётся"));
  const QString gone = service.addTextNote(QStringLiteral("удаляется"));
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 2 && !service.isSyncInFlight(); }));
  // The deletion and the hiding go out together in the next debounced pass, so one advance of the
  // clock is enough for both.
  service.deleteEntry(gone);
  service.setVisible(false);
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 1 && !service.isSyncInFlight(); }));
  EXPECT_EQ(synced(kA)["visible"], false);
  // Another installation adds a note: it arrives, the deleted one stays deleted.
  Json document = routes.notes->document(kA);
  // Added to the document as the last pass left it, which no longer holds the deleted note and
  // says hidden.
  document["notes_sync_v1"]["entries"].push_back(Json{{"id", "other"}, {"text", "с другого устройства"}});
  routes.notes->setDocument(kA, document);
  runTask(service.syncWithCloud(true));
  QStringList ids;
  for (const NoteEntry& e : service.entries()) ids << e.id;
  ids.sort();
  QStringList expected{kept, QStringLiteral("other")};
  expected.sort();
  EXPECT_EQ(ids, expected);
  // Adding a note here would show the notes again; one that arrives from another installation does
  // not.
  EXPECT_FALSE(service.isVisible());
}

// The notes stop reaching the disk (a full disk) while the server copy moves on: a note added here
// and one another installation added are on the server, not in the stored list. A restart reads the
// older list; neither note may then read as deleted here and go from the server.
TEST_F(NotesChatServiceTest, NotesThatNeverReachedTheDiskAreNotDeletedFromTheServer) {
  NotesChatService& service = start();
  const QString first = service.addTextNote(QStringLiteral("сохранена"));
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 1 && !service.isSyncInFlight(); }));

  // Only writes of the row with the notes list fail. Other rows still go through, which could let
  // stored sync state run ahead of the stored list.
  failWritesTo(dir.file("preferences.sqlite"), "prefs",
               ("ROW.key = '" + key(NotesSlotStore::kEntriesKey).toStdString() + "'").c_str());
  ToastRecorder toasts{clock};
  const QString unstored = service.addTextNote(QStringLiteral("не сохранена"));
  Json document = routes.notes->document(kA);
  document["notes_sync_v1"]["entries"].push_back(Json{{"id", "other"}, {"text", "с другого устройства"}});
  routes.notes->setDocument(kA, document);
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  // The sync goes on from memory although the disk refuses: the stored note, the unstored one and
  // the other installation's make three on the server.
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 3 && !service.isSyncInFlight(); }));
  EXPECT_EQ(service.entries().size(), 3u) << "the notes stay in memory";
  EXPECT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  // The list failed to be stored more than once by now, for the added note and for the merged one,
  // yet there is a single message.
  EXPECT_EQ(toasts.take(), QStringList{"Не удалось сохранить заметки на этом устройстве"}) << "told once";

  // The program starts again on what the disk holds, and syncs.
  notes.reset();
  prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  NotesChatService& again = start();
  // The disk holds one note and the server three. If the stored base listed three ids as well, the
  // two missing here would read as deleted and this pass would remove them from the server.
  runTask(again.syncWithCloud(true));
  ASSERT_TRUE(settled());
  QStringList onServer;
  const Json state = synced(kA);
  for (const Json& e : state["entries"]) onServer << toQString(e.value("id", std::string()));
  onServer.sort();
  QStringList expected{first, unstored, QStringLiteral("other")};
  expected.sort();
  EXPECT_EQ(onServer, expected);
  EXPECT_EQ(again.entries().size(), 3u) << "the server's copy brings them back here";
}

TEST_F(NotesChatServiceTest, EntryOperationsThatChangeNothingStayQuiet) {
  NotesChatService& service = start();
  int changes = 0;
  QObject::connect(&service, &NotesChatService::changed, [&] { ++changes; });
  EXPECT_FALSE(service.isVisible());
  const QString id = service.addTextNote(QStringLiteral("первая"));
  EXPECT_TRUE(service.isVisible()) << "adding while hidden shows the notes";
  EXPECT_EQ(prefs->getBool(key(NotesSlotStore::kVisibleKey)), std::optional<bool>(true));
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  ASSERT_TRUE(settled());
  // Adding the note has raised the signal already. Counting starts over once the service is quiet,
  // so that only the calls below are measured.
  changes = 0;
  // Blank text with no files leaves the note as it was; it neither empties nor deletes it.
  service.updateEntry(id, QStringLiteral("  "), {});
  service.deleteEntry(QStringLiteral("unknown"));
  service.setVisible(true);
  EXPECT_EQ(changes, 0);
  // A call that changed nothing must not arm the debounce either, or idle taps would cause
  // traffic.
  EXPECT_FALSE(service.hasPendingSync());
  EXPECT_EQ(service.entries()[0].text, "первая");
  service.updateEntry(id, QStringLiteral(" вторая "), {});
  // One edit raises the signal once, and the text is trimmed as it is when a note is added.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(service.entries()[0].text, "вторая");
  EXPECT_TRUE(service.hasPendingSync());
}

TEST_F(NotesChatServiceTest, UnsuffixedKeysMoveOnceToTheFirstSlot) {
  // Written under the bare keys before the service starts, because the move to a slot happens as
  // the service comes up.
  prefs->setString(QLatin1String(NotesSlotStore::kEntriesKey), QStringLiteral(R"([{"id":"old","text":"до слотов"}])"));
  prefs->setBool(QLatin1String(NotesSlotStore::kVisibleKey), true);
  NotesChatService& service = start();
  ASSERT_EQ(service.entries().size(), 1u);
  EXPECT_TRUE(service.isVisible());
  // The old key has to be gone after the move. If it stayed, the next slot to start up would take
  // the same notes again.
  EXPECT_FALSE(prefs->containsKey(QLatin1String(NotesSlotStore::kEntriesKey)));
  EXPECT_TRUE(prefs->containsKey(key(NotesSlotStore::kEntriesKey)));
  api->setToken(tokenOf(kB));
  service.setActiveSlot(kB);
  EXPECT_TRUE(service.entries().empty()) << "moved to one slot only";
}

TEST_F(NotesChatServiceTest, SlotSwitchMidPassDropsTheOldSlotsResults) {
  NotesChatService& service = start();
  service.addTextNote(QStringLiteral("заметка A"));
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 1 && !service.isSyncInFlight(); }));
  const int64_t chatOfA = service.runtimeNotesChatId();
  ASSERT_GT(chatOfA, 0);

  // From here A's next pass stops at its read, so the switch below happens with the answer still
  // on its way.
  routes.notes->holdReads(true);
  // This note is stored locally but cannot reach the server before the switch. It is the one that
  // shows later whether A's unsent change was kept.
  service.addTextNote(QStringLiteral("вторая A"));
  ASSERT_TRUE(advanceWhenArmed(clock, NotesChatService::kSyncDebounce));
  ASSERT_TRUE(waitUntil([&] { return routes.notes->heldReads() == 1; }));
  // An account switch moves the slot while A's token is still installed.
  const int resolutionsBefore = resolutions();
  service.setActiveSlot(kB);
  // The switch takes effect at once and without a request: the id, the list and the visible flag
  // no longer show anything of A's.
  EXPECT_EQ(service.runtimeNotesChatId(), NotesChatService::kUnresolvedChatId);
  EXPECT_TRUE(service.entries().empty());
  EXPECT_FALSE(service.isVisible());
  // A's read is still held at the server, but the old slot's pass no longer counts as running for
  // the new slot.
  EXPECT_FALSE(service.isSyncInFlight());
  EXPECT_EQ(runTask(service.ensureServerBackedChatId(true)), NotesChatService::kUnresolvedChatId)
      << "B's notes chat is never asked for with A's token";
  // Even a forced sync sends nothing while the token and the slot belong to different accounts.
  runTask(service.syncWithCloud(true));
  EXPECT_EQ(resolutions(), resolutionsBefore);
  EXPECT_EQ(routes.notes->heldReads(), 1) << "nor B's notes read with it";
  // A's pass gets its answer only now, after the switch.
  routes.notes->holdReads(false);
  // The old answer arrives while B's slot is active. It must be dropped both for the list shown
  // and for what is written to the server.
  routes.notes->releaseHeldReads();
  // The session installs B's token.
  api->setToken(tokenOf(kB));
  // With the token and the slot matching again, the same call that gave the sentinel before now
  // finds B's chat.
  EXPECT_EQ(runTask(service.ensureServerBackedChatId(true)), routes.notes->notesChatOf(kB));
  runTask(service.syncWithCloud(true));
  ASSERT_TRUE(settled());

  EXPECT_TRUE(service.entries().empty()) << "A's document never lands in B's notes";
  // A's server copy still has the first note only, so the interrupted pass did not write after its
  // answer came.
  EXPECT_EQ(synced(kA)["entries"].size(), 1u) << "the old pass wrote nothing";
  EXPECT_TRUE(synced(kB).is_null() || synced(kB)["entries"].empty());
  EXPECT_NE(service.runtimeNotesChatId(), chatOfA);
  // A's notes stay A's, for when A comes back (here the token comes first, as at a sign-in, and
  // the new session's attach lets the service ask again).
  api->setToken(tokenOf(kA));
  service.setActiveSlot(kA);
  // Both of A's notes come back from local storage, the unsent one included.
  EXPECT_EQ(service.entries().size(), 2u);
  EXPECT_EQ(service.runtimeNotesChatId(), chatOfA) << "the id kept for A";
  const int readsBefore = reads();
  runTask(service.syncWithCloud(true));
  // A forced sync alone stays silent even with A's token back, as the service waits for the
  // session to attach again.
  EXPECT_EQ(reads(), readsBefore);
  service.attachApiService(api.get());
  // After the attach the second note, held up since the switch, reaches A's document.
  ASSERT_TRUE(waitUntil([&] { return synced(kA)["entries"].size() == 2 && !service.isSyncInFlight(); }));
}

TEST_F(NotesChatServiceTest, SharesSendExistingFilesWithTheTextOnTheFirstSent) {
  NotesChatService& service = start();
  RecordingNotesSender sender;
  service.setSender(&sender);
  const QString present = dir.file(QStringLiteral("b.txt"));
  const QString other = dir.file(QStringLiteral("c.txt"));
  // Two of the three files are really created; the third is only named, so that it is missing when
  // the share is sent.
  for (const QString& path : {present, other}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  const ShareFile missing{dir.file(QStringLiteral("gone.txt")), QStringLiteral("gone.txt"),
                          QStringLiteral("text/plain"), 1};
  const ShareFile b{present, QStringLiteral("b.txt"), QStringLiteral("text/plain"), 1};
  const ShareFile c{other, QStringLiteral("c.txt"), QStringLiteral("text/plain"), 1};
  struct Case {
    const char* name;
    SharePayload payload;
    std::vector<std::pair<QString, QString>> sent;  // kind, text or caption
  };
  // The text goes with the first file that exists, not with the first in the list. With the
  // missing file and b.txt, b.txt carries the trimmed text. With two present files the second has
  // an empty caption. With no file left the text goes alone, and with no text either nothing is
  // sent.
  const std::vector<Case> cases = {
      {"first file missing: the second carries the text",
       {QStringLiteral(" Привет "), {missing, b}},
       {{"file", "Привет"}}},
      {"only missing files: the text alone", {QStringLiteral("Привет"), {missing}}, {{"text", "Привет"}}},
      {"two files: the text on the first only", {QStringLiteral("Привет"), {b, c}}, {{"file", "Привет"}, {"file", ""}}},
      {"nothing to send", {std::nullopt, {missing}}, {}},
  };
  const int64_t chat = routes.notes->notesChatOf(kA);
  for (const auto& c : cases) {
    sender.sent.clear();
    runTask(service.sendSharePayloadToServer(c.payload));
    // Stops the test on a wrong count, since the loop below reads the recorded items by index.
    ASSERT_EQ(sender.sent.size(), c.sent.size()) << c.name;
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(sender.sent[i].kind, c.sent[i].first) << c.name;
      EXPECT_EQ(sender.sent[i].text, c.sent[i].second) << c.name;
      EXPECT_EQ(sender.sent[i].chatId, chat) << c.name;
      if (sender.sent[i].kind == "file") {
        // Checked for files only; a text sent alone has no such expectation here.
        EXPECT_TRUE(sender.sent[i].clientId.startsWith("share-note-")) << c.name;
      }
    }
  }
  EXPECT_TRUE(service.entries().empty()) << "sent, not kept as notes";
}

TEST_F(NotesChatServiceTest, SharesWithoutANotesChatFailBeforeSending) {
  routes.notes->setResolution(Resolution::notFound);
  NotesChatService& service = start();
  RecordingNotesSender sender;
  service.setSender(&sender);
  // The missing chat has to be noticed before the sender is used. Otherwise part of a share could
  // go out and the caller would still get an error.
  EXPECT_THROW(runTask(service.sendSharePayloadToServer(SharePayload{QStringLiteral("x"), {}})), std::exception);
  EXPECT_TRUE(sender.sent.empty());
  // The chat is still unresolved here, and without a sender that does not matter: the share ends
  // up in the local list, trimmed like a note typed in.
  service.setSender(nullptr);
  runTask(service.sendSharePayloadToServer(SharePayload{QStringLiteral(" сохранить "), {}}));
  ASSERT_EQ(service.entries().size(), 1u) << "without a sender the share is kept as a note";
  EXPECT_EQ(service.entries()[0].text, "сохранить");
}

}  // namespace
