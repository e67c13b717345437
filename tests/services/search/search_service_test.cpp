// The per-slot search service: documents by operation, batched notifications, the swap with the
// active slot and the removal of an account's index.
#include "services/search/search_service.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/crypto/key_cache_scope.h"
#include "services/notes/notes_chat_service.h"
#include "services/storage/current_identity.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QTimer>

#include <gtest/gtest.h>

using tamrix::IndexType;
using tamrix::SearchService;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Each test gets its own box store in a fresh temporary directory and an initialised service for
// one active slot. The service works on the store, the identity and the clock, so it is declared
// after them and destroyed before them. The identity is shared with the tests, which switch
// accounts under the running service through it.
class Search : public ::testing::Test {
protected:
  void SetUp() override {
    store = tamrix::platform::BoxStore::open(dir.path());
    ASSERT_TRUE(store);
    // The slot is given in lower case on purpose: the tests below find its index under the
    // upper-case name AAAAA1.
    identity.setActiveSlot(QStringLiteral("aaaaa1"));
    service = std::make_unique<SearchService>(store.get(), identity, clock);
    // Connected before the initialisation, so a change announced during it would be counted too.
    QObject::connect(service.get(), &SearchService::changed, [this] { ++notifications; });
    runTask(service->initialize());
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::ManualIdentity identity;
  std::unique_ptr<tamrix::platform::BoxStore> store;
  std::unique_ptr<SearchService> service;
  int notifications = 0;
};

TEST_F(Search, IndexesEachKindAsItsDocumentAndNotifiesOncePerTurn) {
  for (int i = 0; i < 10; ++i) runTask(service->indexMessage(5, QString::number(i), "привет мир", "u1", i));
  runTask(service->indexMessage(5, "blank", "   ", "u1", 1));
  // A file with neither name nor type still gets a document with empty text, unlike the blank
  // message above.
  runTask(service->indexFile(5, "msg_file:3", "", "", "3", 3));
  runTask(service->indexCall("call-1", 5, "missed", "Чат • outgoing • missed", 9, "Боб"));
  ASSERT_TRUE(waitUntil([&] { return notifications > 0; }));
  // All the writes above come to one announcement, not one for each document.
  EXPECT_EQ(notifications, 1);
  const auto& index = service->index();
  // Ten messages, one file and one call make 12; the blank message adds none.
  EXPECT_EQ(index.documentCount(), 12);
  EXPECT_FALSE(index.document("message:blank"));
  EXPECT_EQ(index.document("file:msg_file:3")->text, "");
  EXPECT_EQ(index.document("file:msg_file:3")->extra->at("sourceMessageId"), "3");
  // The call's text is the name, the title and the status, joined by spaces in that order, so
  // "missed" stands there twice.
  EXPECT_EQ(index.document("call:call-1")->text, "Боб Чат • outgoing • missed missed");
  // The file and the call share chat 5 but lack the word, which leaves the ten messages.
  EXPECT_EQ(service->searchInChat(5, "мир").size(), 10u);
  EXPECT_TRUE(service->searchInChat(5, "   ").empty());

  // Removing a message takes its file document along.
  runTask(service->indexFile(5, "msg_file:4", "отчёт.pdf", "application/pdf", "4", 4));
  // Message 4 was never indexed itself; its removal must still reach the file document that names
  // it as its source.
  runTask(service->removeMessage("4"));
  EXPECT_FALSE(index.document("message:4"));
  EXPECT_FALSE(index.document("file:msg_file:4"));
  runTask(service->clearIndexedCalls());
  EXPECT_FALSE(index.document("call:call-1"));
  // Adding the file, removing the message and clearing the calls add a single announcement to the
  // first one.
  ASSERT_TRUE(waitUntil([&] { return notifications == 2; }));
}

TEST_F(Search, EachAccountSearchesOnlyItsOwnIndex) {
  runTask(service->indexMessage(1, "a-1", "секретный план", "u1", 1));
  // Only the identity changes here. The service is not initialised again and must turn to the
  // other slot's index by the next call.
  identity.setActiveSlot(QStringLiteral("BBBBB2"));
  EXPECT_TRUE(service->searchInChat(1, "план").empty());
  EXPECT_EQ(service->index().boxName(), "search_index_v1_BBBBB2");
  runTask(service->indexMessage(1, "b-1", "другой план", "u2", 1));

  identity.setActiveSlot(QStringLiteral("AAAAA1"));
  const auto hits = service->searchInChat(1, "план");
  ASSERT_EQ(hits.size(), 1u);
  // A hit carries the bare id; the kind prefix, as in "message:a-1", belongs to the document's
  // key.
  EXPECT_EQ(hits[0].document.id, "a-1");

  // A removed account's index is gone from disk.
  EXPECT_TRUE(service->deleteIndexOfSlot(QStringLiteral("bbbbb2")));
  // The slot was passed in lower case, yet the index under the upper-case name is the one that
  // goes.
  EXPECT_FALSE(tamrix::LocalSearchIndex::existsOnDisk(*store, "search_index_v1_BBBBB2"));
  EXPECT_TRUE(tamrix::LocalSearchIndex::existsOnDisk(*store, "search_index_v1_AAAAA1"));
}

TEST_F(Search, TheOldSharedBoxIsDroppedAndDisposalClearsTheInstance) {
  // The fixture's service goes first, so that the shared box is put in place before the second
  // instance initialises.
  service.reset();
  store->openBox(SearchService::kLegacySharedBox)
      ->put("message:1", tamrix::Json::parse(R"({"id":"1","text":"чужой"})"));
  SearchService second(store.get(), identity, clock);
  runTask(second.initialize());
  EXPECT_FALSE(store->boxExists(SearchService::kLegacySharedBox));
  second.dispose();
  EXPECT_TRUE(second.isDisposed());
  // There is no result to check: the task only has to finish on a disposed instance.
  runTask(second.initialize());  // nothing after disposal
}

// An account's index of the older form moves in steps between other work of the event loop, and
// is whole when the initialisation ends.
TEST_F(Search, AnIndexOfTheOlderFormMovesBetweenOtherWork) {
  service.reset();
  std::vector<std::pair<QString, tamrix::Json>> records;
  // Two full steps and seven records more, so the move cannot end within its first step.
  const int count = 2 * SearchService::kOlderRecordsPerStep + 7;
  for (int i = 0; i < count; ++i) {
    tamrix::IndexedDocument document;
    document.id = QString::number(i);
    document.text = QStringLiteral("старое сообщение %1").arg(i);
    document.chatId = 3;
    document.timestampMs = i;
    // The older form holds one record per document, under the document's key.
    records.emplace_back(document.key(), document.toMap());
  }
  ASSERT_TRUE(store->openBox("search_index_v1_AAAAA1")->putAll(records));
  // Closed so that the new service has to open the box from disk, as after a restart.
  store->closeAll();

  service = std::make_unique<SearchService>(store.get(), identity, clock);
  int seenMidway = -1;
  // The timer fires when the initialisation first gives way to the event loop. A move done in one
  // go could not show a partial count, and the -1 would stay if the timer never ran.
  QTimer::singleShot(0, [&] { seenMidway = service->index().documentCount(); });
  runTask(service->initialize());
  EXPECT_GT(seenMidway, 0);
  EXPECT_LT(seenMidway, count);
  EXPECT_EQ(service->index().documentCount(), count);
  // Every record matches the word, so the search stops at its limit rather than returning all of
  // them.
  EXPECT_EQ(service->searchInChat(3, "старое").size(), size_t(tamrix::LocalSearchIndex::kMaxHits));
  EXPECT_FALSE(store->boxExists("search_index_v1_AAAAA1"));
}

TEST_F(Search, AnAccountRemovedFromTheProfilesLosesItsIndex) {
  tamrix::testing::TempDir prefsDir;
  auto prefs = tamrix::platform::Preferences::open(prefsDir.path());
  ASSERT_TRUE(prefs);
  tamrix::platform::MemorySecureStore secrets;
  tamrix::SecureStorageService storage{secrets};
  tamrix::platform::HostChannel host;
  tamrix::TokenManager tokens(storage, *prefs);
  tamrix::ActiveSlot activeSlot(*prefs, storage, host);
  tamrix::KeyCacheScope keyScope;
  tamrix::AccountProfilesService profiles(*prefs, storage, tokens, activeSlot, keyScope, clock);
  service->followAccountRemovals(profiles);

  // The account to be removed is indexed first and then left, so its index is not the active one
  // when the removal comes.
  identity.setActiveSlot(QStringLiteral("BBBBB2"));
  runTask(service->indexMessage(1, "b-1", "чужой план", "u2", 1));
  identity.setActiveSlot(QStringLiteral("AAAAA1"));
  runTask(service->indexMessage(1, "a-1", "свой план", "u1", 1));
  // Written with the turn's other changes, by the time the change is announced.
  ASSERT_TRUE(waitUntil([&] { return notifications > 0; }));
  // Both indexes must be on disk beforehand, or the absence checked below would prove nothing.
  ASSERT_TRUE(tamrix::LocalSearchIndex::existsOnDisk(*store, "search_index_v1_AAAAA1"));
  ASSERT_TRUE(tamrix::LocalSearchIndex::existsOnDisk(*store, "search_index_v1_BBBBB2"));

  // The signal is emitted directly, without a real removal. The checks follow with no turn of the
  // event loop between, so the index has to be deleted within the emission.
  Q_EMIT profiles.accountRemoved(QStringLiteral("BBBBB2"));
  EXPECT_FALSE(tamrix::LocalSearchIndex::existsOnDisk(*store, "search_index_v1_BBBBB2"));
  EXPECT_TRUE(tamrix::LocalSearchIndex::existsOnDisk(*store, "search_index_v1_AAAAA1"));
}

}  // namespace

namespace {

// The notes service as the index's source: a note is findable once added, found again by its new
// text once edited, and gone once deleted; an empty note indexes nothing.
TEST_F(Search, KeepsTheNotesOfItsSourceIndexed) {
  tamrix::testing::TempDir prefsDir;
  auto prefs = tamrix::platform::Preferences::open(prefsDir.path());
  tamrix::NotesChatService notes(*prefs, clock, nullptr, QStringLiteral("AAAAA1"));
  runTask(notes.init());
  service->attachNotesSource(&notes);
  const QString id = notes.addTextNote(QStringLiteral("купить молоко"));
  notes.addTextNote(QStringLiteral("   "));
  const auto& index = service->index();
  // Nothing is awaited after a note changes: adding, editing and deleting must each update the
  // index before the call returns.
  ASSERT_TRUE(index.document("note:" + id));
  EXPECT_EQ(index.document("note:" + id)->text, "купить молоко");
  EXPECT_EQ(index.documentCount(), 1);
  notes.updateEntry(id, QStringLiteral("купить хлеб"), {});
  // The edit replaces the text under the same key.
  EXPECT_EQ(index.document("note:" + id)->text, "купить хлеб");
  notes.deleteEntry(id);
  EXPECT_FALSE(index.document("note:" + id));
  service->attachNotesSource(nullptr);
  notes.addTextNote(QStringLiteral("после отключения"));
  // The deleted note is gone and the one added after detaching was not picked up, which leaves
  // zero.
  EXPECT_EQ(index.documentCount(), 0);
}

}  // namespace
