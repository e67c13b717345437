// The direct and group chat sheets without their widgets: loads, the choice, submitting, and
// answers that arrive after the sheet closed.
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "features/chat_creation/controllers/create_direct_chat_sheet_state.h"
#include "features/chat_creation/controllers/create_group_chat_sheet_state.h"
#include "services/search/recent_search_history.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/pending_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {
namespace {

// Contact loads and creations the test answers, each waiting on a latch it opens.
struct Owner {
  // The first id is in lower case, the second contact has an empty name and the third has no id,
  // so a load should give two entries, AB12CD and CD34EF.
  std::vector<Json> contacts = Json::parse(R"([{"slot_id":"ab12cd","display_name":"Анна"},
                                              {"slot_id":"cd34ef","display_name":""},
                                              {"display_name":"без id"}])")
                                   .get<std::vector<Json>>();
  // Both gates are null by default, and then the calls finish without waiting. A test that needs
  // to look at the sheet in mid-call sets one first.
  std::shared_ptr<OneShotLatch<>> loadGate;
  std::shared_ptr<OneShotLatch<>> createGate;
  // The failures are read after the gate opens, so a test can still set or clear one while a call
  // is held.
  std::optional<QString> loadFailure;
  std::optional<QString> createFailure;
  QStringList created;
  std::vector<CreateGroupChatSelection> selections;

  QCoro::Task<std::vector<Json>> load() {
    if (loadGate) {
      auto waiting = loadGate->wait();
      co_await waiting;
    }
    if (loadFailure) throw AppException(*loadFailure);
    // The contacts stay in the owner, so a second load, such as a retry, gets the same ones.
    auto copied = contacts;
    co_return copied;
  }
  // `what` is taken by value because a coroutine may resume after the caller's argument is gone.
  QCoro::Task<int64_t> create(QString what) {
    // The call is recorded before the wait and before any failure, so `created` counts attempts
    // and not successes.
    created << what;
    if (createGate) {
      auto waiting = createGate->wait();
      co_await waiting;
    }
    if (createFailure) throw AppException(*createFailure);
    co_return 77;
  }
};

// An in-memory history with the newest text first under each key. When `failing` is set,
// remember() throws before it touches `stored`.
class History : public RecentSearchHistory {
public:
  QStringList entries(const QString& key) override { return stored.value(key); }
  void remember(const QString& key, const QString& text) override {
    if (failing) throw AppException(QStringLiteral("disk full"));
    stored[key].prepend(text);
  }
  QMap<QString, QStringList> stored;
  bool failing = false;
};

TEST(CreateDirectChatSheet, LoadsChoosesOneAndOpensTheChat) {
  Owner owner;
  owner.loadGate = std::make_shared<OneShotLatch<>>();
  CreateDirectChatSheetState sheet(
      {[&] { return owner.load(); }, [&](QString slot) { return owner.create(slot); }, {}});
  // Each signal is kept, so the size shows how often the sheet finished, and an empty optional
  // marks a finish without a chat.
  std::vector<std::optional<CreateDirectChatResult>> finished;
  QObject::connect(&sheet, &CreateDirectChatSheetState::finished, [&](auto r) { finished.push_back(r); });
  sheet.start();
  // start() has returned while the load is still held at the gate, so the loading state can be
  // read without a race.
  EXPECT_EQ(sheet.emptyText(), QStringLiteral("Загружаем контакты..."));
  EXPECT_FALSE(sheet.pickerEnabled()) << "inert while the first load runs";
  owner.loadGate->release();
  ASSERT_TRUE(waitUntil([&] { return !sheet.isLoadingContacts(); }));
  ASSERT_EQ(sheet.entries().size(), 2u) << "contacts without an id are left out";
  // The text follows the load state and not the number of entries, so it reads this way even with
  // two contacts listed.
  EXPECT_EQ(sheet.emptyText(), QStringLiteral("Нет контактов для создания личного чата."));

  sheet.setSelectedIds({"CD34EF"});
  ASSERT_TRUE(sheet.canSubmit());
  runTask(sheet.submit());
  EXPECT_EQ(owner.created, QStringList({"CD34EF"}));
  ASSERT_EQ(finished.size(), 1u);
  const auto result = finished.at(0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->chatId, 77);
  EXPECT_EQ(result->title, QStringLiteral("CD34EF")) << "an empty name gives the bare id";
}

TEST(CreateDirectChatSheet, FailuresKeepTheChoiceAndAClosedSheetTakesNoAnswer) {
  Owner owner;
  owner.loadFailure = QStringLiteral("offline");
  CreateDirectChatSheetState sheet(
      {[&] { return owner.load(); }, [&](QString slot) { return owner.create(slot); }, {}});
  std::vector<std::optional<CreateDirectChatResult>> finished;
  QObject::connect(&sheet, &CreateDirectChatSheetState::finished, [&](auto r) { finished.push_back(r); });
  // loadContacts() is awaited directly here, so the failed load is complete when the next line
  // runs.
  runTask(sheet.loadContacts());
  // The sheet gives its own wording, and the "offline" of the exception does not appear.
  EXPECT_EQ(sheet.emptyText(), QStringLiteral("Не удалось загрузить контакты. Повторите позже."));
  EXPECT_TRUE(sheet.entries().empty());
  owner.loadFailure.reset();
  runTask(sheet.loadContacts());  // "Повторить загрузку контактов"
  EXPECT_FALSE(sheet.loadError());
  ASSERT_EQ(sheet.entries().size(), 2u);

  sheet.setSelectedIds({"AB12CD"});
  // The submit error must lose the "Exception:" prefix together with the blanks after it.
  owner.createFailure = QStringLiteral("Exception:   Сервер вернул некорректный id чата");
  runTask(sheet.submit());
  EXPECT_EQ(sheet.submitError(), QStringLiteral("Сервер вернул некорректный id чата"));
  EXPECT_EQ(sheet.selectedIds(), QStringList({"AB12CD"}));
  EXPECT_TRUE(sheet.canSubmit());
  EXPECT_TRUE(finished.empty());

  // Closed while the creation runs: no result, no error.
  owner.createFailure.reset();
  // The gate has to be in place before submit() is called, otherwise the creation would finish
  // before cancel() could come between.
  owner.createGate = std::make_shared<OneShotLatch<>>();
  auto submitting = startTask(sheet.submit());
  EXPECT_FALSE(sheet.canSubmit()) << "one creation at a time";
  sheet.cancel();
  // Opening the gate after cancel() lets the creation return 77 to a sheet that is already closed.
  owner.createGate->release();
  ASSERT_TRUE(waitUntil([&] { return submitting->done; }));
  // The single signal is the empty one from cancel(). A late result would have made it two.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished.at(0));
}

TEST(CreateGroupChatSheet, SendsTheChosenMembersAndKeepsTheTitleAsTyped) {
  Owner owner;
  // The contacts mix the forms an id can take: a slot id with blanks, user_id as a string or a
  // number, linked_user_id, a bare id, a repeated contact and a user_id of "0".
  owner.contacts = Json::parse(R"([{"slot_id":" ab12cd ","user_id":"5"},{"slot_id":"CD34EF","linked_user_id":7},
                                  {"id":"EF56GH"},{"slot_id":"AB12CD","user_id":5},{"slot_id":"X1","user_id":"0"}])")
                       .get<std::vector<Json>>();
  History history;
  CreateGroupChatSheetState sheet({[&] { return owner.load(); },
                                   [&](QString title, CreateGroupChatSelection selection) {
                                     owner.selections.push_back(selection);
                                     return owner.create(title);
                                   },
                                   {}},
                                  &history);
  std::vector<std::optional<CreateGroupChatResult>> finished;
  QObject::connect(&sheet, &CreateGroupChatSheetState::finished, [&](auto r) { finished.push_back(r); });
  runTask(sheet.loadContacts());
  // The choice may be given in lower case, and "cd34ef" still finds its contact and is sent as
  // CD34EF.
  sheet.setSelectedIds({"AB12CD", "cd34ef", "EF56GH", "X1"});
  sheet.setTitleText(QStringLiteral("   "));
  EXPECT_FALSE(sheet.canSubmit()) << "a title of blanks";
  sheet.setTitleText(QStringLiteral("  T  "));
  ASSERT_TRUE(sheet.canSubmit());
  runTask(sheet.submit());

  ASSERT_EQ(owner.selections.size(), 1u);
  EXPECT_EQ(owner.selections[0].memberSlotIds, QStringList({"AB12CD", "CD34EF", "EF56GH", "X1"}));
  // The number 5 is sent once although two contacts carry it. 7 comes from linked_user_id, EF56GH
  // has no number, and the "0" of X1 is left out, while all four slot ids are still sent.
  EXPECT_EQ(owner.selections[0].memberIds, (std::vector<int64_t>{5, 7}));
  EXPECT_EQ(owner.created, QStringList({"T"}));
  // The server gets the trimmed "T", but the history keeps the blanks as typed.
  EXPECT_EQ(history.stored.value("group_chat_title"), QStringList({"  T  "}));
  ASSERT_EQ(finished.size(), 1u);
  const auto result = finished.at(0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->title, QStringLiteral("T"));
}

TEST(CreateGroupChatSheet, AFailedHistoryWriteAfterTheGroupExistsStillCloses) {
  Owner owner;
  History history;
  history.failing = true;
  CreateGroupChatSheetState sheet(
      {[&] { return owner.load(); }, [&](QString title, CreateGroupChatSelection) { return owner.create(title); }, {}},
      &history);
  std::vector<std::optional<CreateGroupChatResult>> finished;
  QObject::connect(&sheet, &CreateGroupChatSheetState::finished, [&](auto r) { finished.push_back(r); });
  // The capture has to exist before submit(), which is when the warning is logged.
  LogCapture logs;
  runTask(sheet.loadContacts());
  sheet.setSelectedIds({"AB12CD"});
  sheet.setTitleText(QStringLiteral("Проект"));
  runTask(sheet.submit());
  EXPECT_EQ(owner.created.size(), 1) << "one group";
  ASSERT_EQ(finished.size(), 1u);
  // The result is present although remember() threw. Treating that as a failed submit would invite
  // a second try and so a second group.
  EXPECT_TRUE(finished.at(0));
  EXPECT_EQ(logs.warningsWith(QStringLiteral("disk full")).size(), 1);

  // A failed creation keeps everything for another try.
  CreateGroupChatSheetState again(
      {[&] { return owner.load(); }, [&](QString title, CreateGroupChatSelection) { return owner.create(title); }, {}},
      &history);
  runTask(again.loadContacts());
  again.setSelectedIds({"AB12CD"});
  again.setTitleText(QStringLiteral("Проект"));
  // The failure is set just before submitting, so the load and the choice above go through
  // normally and only the creation fails.
  owner.createFailure = QStringLiteral("Exception: нет сети");
  runTask(again.submit());
  EXPECT_EQ(again.submitError(), QStringLiteral("нет сети"));
  EXPECT_EQ(again.selectedIds(), QStringList({"AB12CD"}));
  EXPECT_EQ(again.titleText(), QStringLiteral("Проект"));
  EXPECT_TRUE(again.canSubmit());
}

}  // namespace
}  // namespace tamrix::testing
