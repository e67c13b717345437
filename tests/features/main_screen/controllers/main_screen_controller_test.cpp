#include "features/main_screen/controllers/main_screen_controller.h"

#include "core/clock.h"
#include "platform/app_lifecycle.h"
#include "providers/update_provider.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/pending_task.h"

#include <QCoroSignal>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::LogCapture;
using tamrix::testing::startTask;
using tamrix::testing::waitUntil;

// A gate a port's coroutine waits on until the test opens it.
class Gate : public QObject {
  Q_OBJECT
public:
  // The signal is not remembered: a coroutine that starts to wait after this call stays suspended
  // until the next one. The same gate can therefore hold several runs in turn.
  void open() { Q_EMIT opened(); }
Q_SIGNALS:
  void opened();
};

// An updater driven by the test: its check waits on a gate and then leaves `result`.
class TestUpdater : public UpdateProvider {
public:
  // Stays at its default value until a check gets past the gate without failing.
  Json result;
  Json nextResult;
  // Read after the gate opens, so a test may still change it while a check is waiting.
  bool failCheck = false;
  // Counts checks begun, not checks finished.
  int checks = 0;
  int downloads = 0;
  Gate gate;

  // The state queries below are constants, so the updater looks idle even while its check waits on
  // the gate. The running state that the tests observe is therefore the controller's own.
  Json checkResult() const override { return result; }
  bool isChecking() const override { return false; }
  bool isDownloading() const override { return false; }
  bool isPaused() const override { return false; }
  bool isInstalling() const override { return false; }
  bool isResetting() const override { return false; }
  bool hasPartialDownload() const override { return false; }
  int64_t localDownloadBytes() const override { return 0; }
  double downloadProgress() const override { return 0; }
  std::optional<QString> downloadedFile() const override { return std::nullopt; }
  std::optional<QString> errorText() const override { return std::nullopt; }
  UpdateDownloadPhase phase() const override { return UpdateDownloadPhase::idle; }
  std::optional<QString> activeStageLabel() const override { return std::nullopt; }
  bool canResume() const override { return false; }
  // A QCoro task starts running at the call, so the count is already up when the caller gets the
  // task back. After the gate it either throws, leaving `result` untouched, or publishes
  // `nextResult`.
  QCoro::Task<void> checkForUpdates() override {
    ++checks;
    co_await qCoro(&gate, &Gate::opened);
    if (failCheck) throw std::runtime_error("offline");
    result = nextResult;
  }
  void startDownload() override { ++downloads; }
  void pauseDownload() override {}
  void resumeDownload() override {}
  void forceResumeDownload() override {}
  QCoro::Task<void> resetDownloadState() override { co_return; }
  void install() override {}
};

class MainScreenControllerTest : public ::testing::Test {
protected:
  // Toasts are reached through a static instance, so it is pointed at the fixture's own service
  // before a test builds its controller.
  void SetUp() override { AppNotificationService::setInstance(&toasts); }
  void TearDown() override {
    // The controller goes first because its ports use members declared after it, such as `routed`
    // and `refreshGate`, which would otherwise be destroyed before it.
    controller.reset();
    // `toasts` dies with the fixture, so the static pointer must not keep its address for the next
    // test.
    AppNotificationService::setInstance(nullptr);
  }

  static MainScreenArgs onTab(int64_t tab) {
    MainScreenArgs args;
    args.tab = tab;
    return args;
  }

  // Builds a controller whose ports capture the fixture, so it must not outlive it. The lambdas
  // read the flags when they are called, not here: a test may change `synced`, `searchOpen`,
  // `minimiseFails` or `updater` after this returns.
  std::unique_ptr<MainScreenController> make(MainScreenArgs args = {}) {
    MainScreenController::Ports ports;
    ports.goToTab = [this](int index) { routed.push_back(index); };
    ports.refreshUnread = [this]() -> QCoro::Task<void> {
      // Counted before the wait, so `refreshes` tells how many refreshes began, including one
      // still held at the gate.
      ++refreshes;
      co_await qCoro(&refreshGate, &Gate::opened);
    };
    ports.unreadSynced = [this] { return synced; };
    ports.searchOpen = [this] { return searchOpen; };
    ports.closeSearch = [this] { searchOpen = false; };
    ports.moveToBackground = [this]() -> QCoro::Task<void> {
      ++minimised;
      // A throw inside a coroutine is kept in its task and comes out where the task is awaited,
      // not at the call. The attempt is counted even so.
      if (minimiseFails) throw std::runtime_error("no window");
      co_return;
    };
    ports.addContact = [this](QString slot) -> QCoro::Task<void> {
      // Recorded before the possible throw, so the list holds attempts and not successes.
      added.push_back(slot);
      if (addError) throw std::runtime_error(addError->toStdString());
      co_return;
    };
    ports.markMissedViewed = [this] { ++markedViewed; };
    // Looks the updater up at each call. It is null unless the test made one, and a replaced
    // updater is seen at once.
    ports.updates = [this]() -> UpdateProvider* { return updater.get(); };
    ports.handlePendingNavigation = [this]() -> QCoro::Task<void> {
      ++pendingNavigations;
      co_return;
    };
    return std::make_unique<MainScreenController>(clock, ports, args);
  }

  // An empty text stands for no toast, since a null QString compares equal to an empty one.
  QString toastText() const { return toasts.current() ? toasts.current()->message : QString(); }

  ManualClock clock;
  AppNotificationService toasts{clock};
  // Shared by the whole process, unlike the other members, which are made anew for each test.
  AppLifecycle& lifecycle = AppLifecycle::instance();
  std::unique_ptr<TestUpdater> updater;
  std::unique_ptr<MainScreenController> controller;
  std::vector<int> routed;
  Gate refreshGate;
  int refreshes = 0;
  // True by default, so the time limit between refreshes holds unless a test lifts it.
  bool synced = true;
  bool searchOpen = false;
  int minimised = 0;
  bool minimiseFails = false;
  std::vector<QString> added;
  // When set, adding a contact fails with this text as the exception's message.
  std::optional<QString> addError;
  int markedViewed = 0;
  int pendingNavigations = 0;
};

TEST_F(MainScreenControllerTest, OpeningTabIsClampedAndOnlyItIsBuilt) {
  // Tabs run from 0 to 3: a request for 7 comes down to 3 and -1 comes up to 0, while 2 and 0 stay
  // as they are.
  const std::pair<int64_t, int> cases[] = {{7, 3}, {-1, 0}, {2, 2}, {0, 0}};
  for (const auto& [requested, shown] : cases) {
    MainScreenArgs args;
    args.tab = requested;
    // A new controller for each case, so tabs visited in an earlier case do not count here.
    controller = make(args);
    EXPECT_EQ(controller->activeTab(), shown) << requested;
    for (int tab = 0; tab < 4; ++tab) EXPECT_EQ(controller->visited(tab), tab == shown);
    EXPECT_EQ(controller->settingsSection(), QStringLiteral("account"));
  }
}

TEST_F(MainScreenControllerTest, InputChangesAndTheChatIdWinsOverTheTab) {
  MainScreenArgs args;
  args.tab = 2;
  controller = make(args);

  // Tapping the active tab does nothing; another tab goes through the router only.
  controller->changeTab(2);
  EXPECT_TRUE(routed.empty());
  controller->changeTab(1);
  EXPECT_EQ(routed, std::vector<int>{1});
  // changeTab() only asks the router. The active tab moves when new arguments arrive through
  // applyArgs(), as below.
  EXPECT_EQ(controller->activeTab(), 2);

  args.tab = 1;
  EXPECT_TRUE(controller->applyArgs(args));
  EXPECT_EQ(controller->activeTab(), 1);
  // A tab stays visited after the screen leaves it.
  EXPECT_TRUE(controller->visited(2));
  // The same arguments a second time report no change.
  EXPECT_FALSE(controller->applyArgs(args));

  // A conversation asked for from outside: chats tab, whatever `tab` says.
  args.tab = 3;
  args.chatId = 42;
  args.section = QStringLiteral("updates");
  EXPECT_TRUE(controller->applyArgs(args));
  EXPECT_EQ(controller->activeTab(), 0);
  EXPECT_EQ(controller->splitSelectedChatId(), 42);
  EXPECT_EQ(controller->settingsSection(), QStringLiteral("updates"));

  // An empty section keeps the one in place.
  args.section = QString();
  controller->applyArgs(args);
  EXPECT_EQ(controller->settingsSection(), QStringLiteral("updates"));
}

TEST_F(MainScreenControllerTest, PillsOfTheSplitLayout) {
  controller = make();
  // The active chats pill opens the folders menu only with folders or archived chats.
  EXPECT_FALSE(controller->chatsPillTapped(false));
  EXPECT_TRUE(controller->chatsPillTapped(true));
  EXPECT_TRUE(routed.empty());

  MainScreenArgs args;
  args.tab = 1;
  // Tab 1 is the calls tab. Both the chats pill being inactive and the calls pill being active
  // below depend on this.
  controller->applyArgs(args);
  // The same tap that opened the menu on tab 0 now returns false and routes to the chats tab
  // instead.
  EXPECT_FALSE(controller->chatsPillTapped(true));
  EXPECT_EQ(routed, std::vector<int>{0});

  // The active calls pill flips missed-only; turning it on marks missed calls viewed.
  controller->callsPillTapped();
  EXPECT_TRUE(controller->missedOnly());
  controller->callsPillTapped();
  EXPECT_FALSE(controller->missedOnly());
  EXPECT_EQ(markedViewed, 1);
}

TEST_F(MainScreenControllerTest, PerTabSearchAndTheSharedDateRange) {
  controller = make();
  controller->onSearchChanged(QStringLiteral("ab"));
  // While typing the bar is not handed the stored text.
  EXPECT_EQ(controller->searchQueryForBar(), std::nullopt);
  controller->changeTab(2);
  controller->applyArgs(onTab(2));
  // An empty string is not the same as nullopt here: nullopt leaves the bar alone, while an empty
  // string is text to show, so "ab" from tab 0 does not linger on tab 2.
  EXPECT_EQ(controller->searchQueryForBar(), QString());
  EXPECT_EQ(controller->historyKey(), QStringLiteral("main_tab_search_2"));
  controller->applyArgs(onTab(0));
  EXPECT_EQ(controller->searchQueryForBar(), QStringLiteral("ab"));

  const DateRange range{QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QDateTime::fromSecsSinceEpoch(86400, Qt::UTC)};
  // Set while tab 0 is active and still in force on tab 1, because the range belongs to the screen
  // and not to a tab.
  controller->onDateRangeChanged(range);
  controller->applyArgs(onTab(1));
  controller->onSearchChanged(QStringLiteral("x"));
  EXPECT_TRUE(controller->filtersActive());
  searchOpen = true;
  // Clears the active tab's query and the shared range and closes the search through its port. The
  // "ab" of tab 0 survives.
  controller->clearAllFilters();
  EXPECT_EQ(controller->query(1), QString());
  EXPECT_EQ(controller->dateRange(), std::nullopt);
  EXPECT_EQ(controller->query(0), QStringLiteral("ab"));
  EXPECT_FALSE(searchOpen);
  // False although tab 0 still holds "ab": the query of an inactive tab does not count as a
  // filter.
  EXPECT_FALSE(controller->filtersActive());
}

TEST_F(MainScreenControllerTest, BackRunsItsStepsInOrder) {
  controller = make();
  LogCapture logs;
  // The search, the date range and the query are all set before the first step back, so each call
  // has to pick one and leave the rest. The fourth call finds nothing left to undo and minimises.
  searchOpen = true;
  controller->onDateRangeChanged(DateRange{QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()});
  controller->onSearchChanged(QStringLiteral("q"));
  using Step = MainScreenController::BackStep;
  const Step expected[] = {Step::closedSearch, Step::clearedDateRange, Step::clearedQuery, Step::minimised};
  for (Step step : expected) {
    auto back = startTask(controller->back());
    ASSERT_TRUE(waitUntil([&] { return back->done; }));
    EXPECT_EQ(*back->value, step);
  }
  EXPECT_EQ(minimised, 1);
  EXPECT_EQ(controller->query(0), QString());

  // Nothing is left to undo, so this call goes straight to the port. The exception does not leave
  // the task: it becomes a step value and a warning in the log.
  minimiseFails = true;
  auto failed = startTask(controller->back());
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  EXPECT_EQ(*failed->value, Step::minimiseFailed);
  ASSERT_FALSE(logs.warnings().isEmpty());
  EXPECT_TRUE(logs.warnings().last().startsWith(QStringLiteral("⚠️ moveToBackground failed, using fallback: no window")));
}

// On return, both the time away and the time since the last refresh began matter. On this test's
// clock the returns come at 5 s (away 5, none), 25 s (away 20, second refresh), 37 s (away 12, and
// 12 since the last, none) and 48 s (away 11, not synchronised, third refresh).
TEST_F(MainScreenControllerTest, UnreadRefreshIsSingleAndLimitedAfterResume) {
  controller = make();
  controller->open(lifecycle);
  controller->onFirstFrame();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(pendingNavigations, 1) << "a queued notification tap is taken up after the first frame";
  // A second trigger while the first runs starts nothing.
  controller->refreshUnreadCounts(true);
  EXPECT_EQ(refreshes, 1);
  refreshGate.open();
  // Without this wait the next returns could be turned down because a refresh is still running,
  // and the time rules would go untested.
  ASSERT_TRUE(waitUntil([&] { return !controller->unreadRefreshRunning(); }));

  // Away 5 s (another window): no refresh on return.
  controller->onLifecycleState(AppLifecycleState::inactive);
  clock.advance(5s);
  controller->onLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(refreshes, 1);

  // Away 20 s: refreshes, since the last one began 25 s ago.
  controller->onLifecycleState(AppLifecycleState::hidden);
  clock.advance(20s);
  controller->onLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(refreshes, 2);
  refreshGate.open();
  ASSERT_TRUE(waitUntil([&] { return !controller->unreadRefreshRunning(); }));

  // Away 12 s but the last refresh began 12 s ago and the service has synchronised: none.
  controller->onLifecycleState(AppLifecycleState::paused);
  clock.advance(12s);
  controller->onLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(refreshes, 2);
  // Before the first synchronisation the limit does not hold.
  synced = false;
  controller->onLifecycleState(AppLifecycleState::paused);
  clock.advance(11s);
  controller->onLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(refreshes, 3);
  refreshGate.open();
  ASSERT_TRUE(waitUntil([&] { return !controller->unreadRefreshRunning(); }));

  // After closing, lifecycle changes do nothing.
  controller->close();
  // Tries both ways in: a direct call, and the lifecycle object that open() was given. The 30 s
  // away is longer than the 20 s that brought a refresh before.
  controller->onLifecycleState(AppLifecycleState::hidden);
  clock.advance(30s);
  lifecycle.setState(AppLifecycleState::hidden);
  lifecycle.setState(AppLifecycleState::resumed);
  EXPECT_EQ(refreshes, 3);
}

TEST_F(MainScreenControllerTest, ContactRequestsShowOneSheetAndAddBack) {
  controller = make();
  controller->open(lifecycle);
  LogCapture logs;
  std::vector<ContactRequestRules::Sender> sheets;
  // Copies each sender, because the test reads the entries after the signal has returned.
  QObject::connect(controller.get(), &MainScreenController::contactRequestSheet,
                   [&](const ContactRequestRules::Sender& sender) { sheets.push_back(sender); });

  controller->onContactRequest(Json{{"type", "contact_request"}});
  EXPECT_TRUE(sheets.empty());
  ASSERT_FALSE(logs.warnings().isEmpty());
  EXPECT_TRUE(logs.warnings().last().startsWith(QStringLiteral("⚠️ contact_request без from_slot_id")));

  // The id is found under "data" as well as at the top level. With no name given, the id serves as
  // the name.
  controller->onContactRequest(Json{{"data", {{"from_slot_id", "AB12CD"}}}});
  controller->onContactRequest(Json{{"from_slot_id", "ZZ9999"}, {"from_name", "Second"}});
  // The second request came while the first sheet was open and was dropped, not queued, which is
  // why it is sent again after the sheet closes.
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].slotId, QStringLiteral("AB12CD"));
  EXPECT_EQ(sheets[0].name, QStringLiteral("AB12CD"));
  controller->contactSheetClosed();
  controller->onContactRequest(Json{{"from_slot_id", "ZZ9999"}, {"from_name", "<b>x</b>"}});
  ASSERT_EQ(sheets.size(), 2u);

  auto accepted = startTask(controller->acceptContactRequest(sheets[1].slotId, sheets[1].name));
  ASSERT_TRUE(waitUntil([&] { return accepted->done; }));
  EXPECT_EQ(added, std::vector<QString>{QStringLiteral("ZZ9999")});
  EXPECT_EQ(toastText(), QStringLiteral("<b>x</b> добавлен в контакты"));

  struct Case {
    const char* error;
    const char* toast;
  };
  // The port's error text decides the toast. "TIMEOUT" is recognised in capitals, and [503] counts
  // as an unreachable server, but [500] falls through to the general text.
  const Case cases[] = {
      {"Пользователь не найден", "Пользователь не найден"},
      {"HTTP [404] /contacts", "Пользователь не найден"},
      {"Request TIMEOUT", "Сервер недоступен. Проверьте интернет и попробуйте ещё раз."},
      {"bad gateway [503]", "Сервер недоступен. Проверьте интернет и попробуйте ещё раз."},
      {"server error [500]", "Не удалось добавить контакт"},
  };
  for (const Case& c : cases) {
    addError = QString::fromUtf8(c.error);
    // Neighbouring cases expect the same text, so a toast left from the case before could hide a
    // missing one.
    toasts.dismissCurrent();
    auto failed = startTask(controller->acceptContactRequest(QStringLiteral("QQ1111"), QStringLiteral("Q")));
    ASSERT_TRUE(waitUntil([&] { return failed->done; }));
    EXPECT_EQ(toastText(), QString::fromUtf8(c.toast)) << c.error;
    // The log keeps the port's own text, while the toast shows the mapped one.
    EXPECT_TRUE(logs.errors().last().startsWith(QStringLiteral("❌ Ошибка добавления контакта: ") + *addError));
  }

  // Once the screen closed, events show nothing and a late add-back shows no toast.
  addError.reset();
  // The sheet for ZZ9999 still counts as open. Left so, it would hold back the event below by
  // itself and the test would say nothing about close().
  controller->contactSheetClosed();
  controller->close();
  controller->onContactRequest(Json{{"from_slot_id", "ZZ9999"}});
  EXPECT_EQ(sheets.size(), 2u);
  // Removes the toast of the last failed case, so an empty text below means that none was added.
  toasts.dismissCurrent();
  auto late = startTask(controller->acceptContactRequest(QStringLiteral("QQ1111"), QStringLiteral("Q")));
  ASSERT_TRUE(waitUntil([&] { return late->done; }));
  EXPECT_EQ(toastText(), QString());
}

TEST_F(MainScreenControllerTest, StartupUpdateCheckWithoutAnUpdaterDoesNothing) {
  controller = make();
  controller->open(lifecycle);
  // The check starts 3 s after open(). Asserting that the delay has run keeps the expectations
  // below from passing merely because nothing has happened yet.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 3s));
  EXPECT_FALSE(controller->updateCheckRunning());
  EXPECT_EQ(toastText(), QString());
}

TEST_F(MainScreenControllerTest, StartupUpdateCheckShowsTheToastOnlyWithADownload) {
  struct Case {
    Json result;
    bool fail;
    QString toast;
  };
  // A toast needs both updateAvailable and a download address. A missing version does not prevent
  // it: the text then says "latest" after the "v".
  const Case cases[] = {
      {Json{{"updateAvailable", true}, {"downloadUrl", "https://x/y.dmg"}, {"latestVersion", "1.6.0"}}, false,
       QStringLiteral("Доступно обновление Tamrix v1.6.0")},
      {Json{{"updateAvailable", true}, {"downloadUrl", "https://x/y.dmg"}}, false,
       QStringLiteral("Доступно обновление Tamrix vlatest")},
      {Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}}, false, QString()},
      {Json{{"updateAvailable", false}, {"downloadUrl", "https://x/y.dmg"}}, false, QString()},
      {Json(), true, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.dump());
    toasts.dismissCurrent();
    // The check of the case before has ended by now, so no coroutine is waiting on the gate
    // destroyed here.
    updater = std::make_unique<TestUpdater>();
    updater->nextResult = c.result;
    updater->failCheck = c.fail;
    // Starts away from tab 3, so that the move made by the toast's action can be seen.
    controller = make(onTab(1));
    controller->open(lifecycle);
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 3s));
    EXPECT_TRUE(controller->updateCheckRunning());
    // A second start while the first runs asks nothing.
    controller->checkForUpdatesOnStartup();
    EXPECT_EQ(updater->checks, 1);
    updater->gate.open();
    ASSERT_TRUE(waitUntil([&] { return !controller->updateCheckRunning(); }));
    EXPECT_EQ(toastText(), c.toast);
    // The cases without a toast end here, as there is no action to call.
    if (c.toast.isEmpty()) continue;
    // The action switches straight to the updates section and starts the download.
    ASSERT_TRUE(toasts.current()->action);
    EXPECT_EQ(toasts.current()->duration, 8000ms);
    toasts.current()->action();
    EXPECT_EQ(controller->activeTab(), 3);
    EXPECT_TRUE(controller->visited(3));
    EXPECT_EQ(controller->settingsSection(), QStringLiteral("updates"));
    EXPECT_EQ(updater->downloads, 1);
    // changeTab() would have left an entry here; the action does not go through the router.
    EXPECT_TRUE(routed.empty());
  }
}

}  // namespace

#include "main_screen_controller_test.moc"
