// The calls tab over a recording history: day groups and each row's accessible name, the call
// button's request and its warnings, the missed-calls badge and its marking, delete with undo on
// the toast queue's own clock, and a changed row repainting only itself; screenshots in both
// themes.
#include "features/calls/screens/history/call_history_screen.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QCoroTimer>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

namespace call_history_screen_test {

using tamrix::AppNotificationService;
using tamrix::CallHistoryCallRequest;
using tamrix::CallHistoryScreen;
using tamrix::CallHistoryScreenPorts;
using tamrix::Json;
using tamrix::ManualClock;
using tamrix::calls::CallDirection;
using tamrix::calls::CallHistoryEntry;
using tamrix::calls::CallResult;
using tamrix::testing::waitUntil;

namespace {

// Written in UTC and read on screen seven hours later: 18:00 on 4 March becomes 01:00 on the 5th.
QDateTime utc(int month, int day, int hour, int minute) {
  return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::UTC);
}

// Each string is copied to its first field before it is moved into the second. No chat or peer is
// set here, so whether an entry can be called back is up to the test.
CallHistoryEntry entry(QString callId, QString name, QDateTime startedAt, CallResult result) {
  CallHistoryEntry e;
  e.id = callId;
  e.callId = std::move(callId);
  e.title = name;
  e.peerName = std::move(name);
  e.startedAt = std::move(startedAt);
  e.result = result;
  return e;
}

// What the tab reads and asks, recorded; the history changes as a manager's would.
struct History {
  // The ports below capture this object's address, so it must outlive the screen and stay in
  // place. Assigning a fresh History to it keeps the address and clears the records.
  std::vector<CallHistoryEntry> entries;
  int unviewed = 0;
  // Filled in the order the calls come, so a test can compare whole lists and catch a repeated or
  // misplaced request.
  std::vector<QString> deleted, confirmed, restored;
  std::vector<CallHistoryCallRequest> started;
  std::function<void()> notify;

  CallHistoryScreenPorts ports() {
    CallHistoryScreenPorts p;
    p.history = [this] { return entries; };
    p.unviewedMissedCount = [this] { return unviewed; };
    p.markMissedAsViewed = [this] { unviewed = 0; };
    // The id comes by value, so it stays good while the entry that held it is erased. The list
    // shrinks first and the listener hears afterwards, so it reads the shorter list.
    p.deleteEntry = [this](QString callId) {
      deleted.push_back(callId);
      std::erase_if(entries, [&](const CallHistoryEntry& e) { return e.callId == callId; });
      // Empty until a screen has subscribed.
      if (notify) notify();
    };
    // The entry left the list at the delete; this records just the moment the delete became final.
    p.confirmDelete = [this](QString callId) { confirmed.push_back(callId); };
    // The entry is put at the end and then sorted newest first, which brings it back to its old
    // place: Anna's 03:30 call goes ahead of the one from the day before.
    p.restoreEntry = [this](CallHistoryEntry e) {
      restored.push_back(e.callId);
      entries.push_back(e);
      std::sort(entries.begin(), entries.end(),
                [](const CallHistoryEntry& a, const CallHistoryEntry& b) { return a.startedAt > b.startedAt; });
      if (notify) notify();
    };
    p.subscribe = [this](QObject*, std::function<void()> onChange) {
      // One listener is kept, the latest. The returned connection is empty, so destroying a screen
      // does not take its callback out of here; a test must not notify after that until another
      // screen has subscribed.
      notify = std::move(onChange);
      return QMetaObject::Connection();
    };
    p.startCall = [this](CallHistoryCallRequest request) { started.push_back(std::move(request)); };
    return p;
  }
};

// Today is 5 March in a zone seven hours east of UTC, so local and UTC days differ.
std::vector<CallHistoryEntry> fixture() {
  // The four entries cover what a call back can need: Anna has a chat and a peer, Boris a chat
  // alone, Vera a peer alone and Gleb neither. In local time they are at 10:30 and 01:00 today,
  // 17:00 yesterday and 16:00 on 1 March.
  CallHistoryEntry anna = entry("c-anna", "Анна", utc(3, 5, 3, 30), CallResult::missed);
  anna.direction = CallDirection::incoming;
  anna.chatId = 5;
  anna.peerUserId = 42;
  CallHistoryEntry boris = entry("c-boris", "Борис", utc(3, 4, 18, 0), CallResult::completed);
  boris.duration = std::chrono::seconds(65);
  boris.withVideo = true;
  boris.encrypted = true;
  boris.chatId = 6;
  CallHistoryEntry vera =
      entry("c-vera", "Вера Длинная-Фамилия Для Проверки Многоточия В Строке", utc(3, 4, 10, 0), CallResult::cancelled);
  vera.peerUserId = 77;
  CallHistoryEntry gleb = entry("c-gleb", "Глеб", utc(3, 1, 9, 0), CallResult::cancelled);
  // The detail changes the wording of the row: a cancelled call with this detail reads as not
  // answered.
  gleb.resultDetail = QStringLiteral("no_answer");
  return {anna, boris, vera, gleb};
}

// Each test fills history first and then calls make. The screen reads the entries through the
// ports, and toasts come from a queue that moves on the manual clock.
class CallHistoryScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    _hadTz = qEnvironmentVariableIsSet("TZ");
    _oldTz = qgetenv("TZ");
    qputenv("TZ", "Asia/Novosibirsk");
    tzset();
    // The fixture's queue also becomes the shared instance, so code that looks the service up
    // reaches the same toasts the test inspects.
    AppNotificationService::setInstance(&toasts);
  }
  void TearDown() override {
    // Cleared before the fixture's members are destroyed, so the shared pointer does not outlive
    // the queue.
    AppNotificationService::setInstance(nullptr);
    if (_hadTz)
      qputenv("TZ", _oldTz);
    else
      qunsetenv("TZ");
    tzset();
  }

  // The screen is shown at once and has no parent. A test that moves it under a root has to show
  // it again, since changing the parent hides a widget.
  std::unique_ptr<CallHistoryScreen> make(CallHistoryScreen::Inputs inputs = {},
                                          CallHistoryScreen::Callbacks callbacks = {}) {
    auto screen = std::make_unique<CallHistoryScreen>(history.ports(), clock, toasts, inputs, std::move(callbacks));
    screen->resize(420, 720);
    screen->show();
    return screen;
  }

  // Each call has three painted controls in a row: the row itself, the avatar and the call button.
  // For call n, counted from 0 without the headers, they are 3n, 3n + 1 and 3n + 2.
  QString controlName(CallHistoryScreen& screen, int index) { return screen.rowsView()->paintedControl(index).name; }

  // Drags a row to the left by the given distance. The row number counts day headers, so the first
  // call of the list is row 1.
  void swipe(CallHistoryScreen& screen, int row, double distance) {
    auto* view = screen.rowsView();
    // Starting 60 right of the card's centre leaves room for the long drag: 260 ends 200 left of
    // the centre.
    const QPointF from = view->cardRect(row).center() + QPointF(60, 0);
    const QPointF to = from - QPointF(distance, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A move reports no button of its own; the held left button goes into the pressed set, and
    // without it this would be a hover, not a drag.
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Sent directly, so the whole gesture has been handled when this function returns.
    QApplication::sendEvent(view, &press);
    QApplication::sendEvent(view, &move);
    QApplication::sendEvent(view, &release);
  }

  // Noon on 5 March local time, which makes that day "today". The toast queue is built with this
  // clock, so the clock is declared first.
  ManualClock clock{utc(3, 5, 5, 0)};
  AppNotificationService toasts{clock};
  History history;

private:
  bool _hadTz = false;
  QByteArray _oldTz;
};

TEST_F(CallHistoryScreenTest, RowsAreGroupedByLocalDayAndReadAsButtons) {
  history.entries = fixture();
  auto screen = make();
  const auto& rows = *screen->rowsView()->rows();
  std::vector<QString> headers;
  for (const auto& row : rows) {
    if (row.isHeader()) headers.push_back(row.label);
  }
  // Борис called at 18:00 UTC on 4 March, which is 01:00 on 5 March here.
  EXPECT_EQ(headers, (std::vector<QString>{"Сегодня", "Вчера", "1 марта"}));
  // Four calls with three controls each; the headers add none.
  ASSERT_EQ(screen->rowsView()->paintedControlCount(), 12);
  EXPECT_EQ(controlName(*screen, 0), "Анна, Пропущен, 10:30");
  EXPECT_EQ(controlName(*screen, 1), "Открыть профиль");
  EXPECT_EQ(controlName(*screen, 2), "Позвонить");
  // The first time is the length of the call, 65 s, and the second its start in local time. Boris
  // is the second call, hence control 3.
  EXPECT_EQ(controlName(*screen, 3), "Борис, 01:05, 01:00");
  // The fourth call starts at 3 * 3 = 9, and 09:00 UTC is 16:00 here.
  EXPECT_EQ(controlName(*screen, 9), "Глеб, Не ответил, 16:00");
}

TEST_F(CallHistoryScreenTest, TheCallButtonAsksForWhatItCanPlace) {
  history.entries = fixture();
  auto screen = make();
  struct Case {
    // The index of a call button, 3n + 2: 2 is Anna's, 8 is Vera's and 11 is Gleb's.
    int control;
    std::optional<int64_t> chatId;  // of the request, none when no call goes out
    const char* warning;
  };
  const std::vector<Case> cases = {
      {2, 5, nullptr},
      {8, std::nullopt, "Для перезвона требуется ID чата"},
      {11, std::nullopt, "Недостаточно данных для звонка"},
  };
  for (const Case& c : cases) {
    // The records and the toast of the case before are cleared, so an old request or warning
    // cannot satisfy this one.
    history.started.clear();
    toasts.dismissCurrent();
    screen->rowsView()->activatePaintedControl(c.control);
    if (c.chatId) {
      ASSERT_EQ(history.started.size(), 1u) << c.control;
      const CallHistoryCallRequest& request = history.started.front();
      EXPECT_EQ(request.chatId, *c.chatId);
      EXPECT_EQ(request.name, "Анна");
      EXPECT_FALSE(request.withVideo);
      EXPECT_EQ(request.chatType, "direct");
      ASSERT_EQ(request.participants.size(), 1u);
      // Compared as text, so the order of the keys and the explicit null for a missing picture
      // count as well.
      EXPECT_EQ(request.participants.front().dump(), R"({"user_id":42,"name":"Анна","avatar_url":null})");
    } else {
      EXPECT_TRUE(history.started.empty()) << c.control;
      // The warning reaches the queue's front a little later, so it is waited for; that no call
      // was started is checked at once.
      ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; })) << c.control;
      EXPECT_EQ(toasts.current()->message, QString::fromUtf8(c.warning));
    }
  }
}

// Once the contact book is read the rows name people as it does, and a call back carries that
// name; until then, and for a peer the book does not know, the recorded name stays. A tab with no
// calls reads no book: it is read, once, when the first call comes.
TEST_F(CallHistoryScreenTest, RowsTakeTheContactBooksNames) {
  tamrix::Contact anna;
  // This id appears nowhere in the history. The contact is matched by the user id below, which
  // equals the peer of Anna's call.
  anna.id = QStringLiteral("AB12CD");
  anna.userId = 42;
  anna.displayName = QStringLiteral("Анна Смирнова");
  struct Case {
    const char* what;
    bool callsAtStart;
  } cases[] = {{"calls at start", true}, {"the first call comes later", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    history.entries = c.callsAtStart ? fixture() : std::vector<CallHistoryEntry>{};
    // The load does not finish until this is set, which gives the test time to see the rows before
    // the book has arrived.
    auto gate = std::make_shared<bool>(false);
    int loads = 0;
    int syncs = 0;
    CallHistoryScreenPorts ports = history.ports();
    ports.loadContacts = [gate, anna, &loads]() -> QCoro::Task<std::vector<tamrix::Contact>> {
      // Counted when the load starts, not when it ends, so a second load still waiting at the gate
      // would be seen too.
      ++loads;
      while (!*gate) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      co_return std::vector<tamrix::Contact>{anna};
    };
    ports.syncContacts = [&syncs] { ++syncs; };
    // Built by hand because make takes the ports from history and has no place for the two contact
    // ports.
    auto screen = std::make_unique<CallHistoryScreen>(ports, clock, toasts, CallHistoryScreen::Inputs{},
                                                      CallHistoryScreen::Callbacks{});
    const auto names = [&] {
      QStringList out;
      for (const auto& row : *screen->rowsView()->rows())
        if (!row.isHeader()) out << row.displayName;
      return out;
    };
    if (!c.callsAtStart) {
      // A load the screen had asked for at its start would run from a queued call.
      ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
      // An empty history must not have touched the book by now, neither reading nor syncing it.
      EXPECT_EQ(loads, 0);
      EXPECT_EQ(syncs, 0);
      // The entries go in before the notice, because the notice carries no data and the screen
      // reads the list again when it hears it.
      history.entries = fixture();
      history.notify();
    }
    ASSERT_FALSE(names().isEmpty());
    // The gate is still shut, so the recorded name is the one to show.
    EXPECT_EQ(names().front(), QStringLiteral("Анна"));
    *gate = true;
    ASSERT_TRUE(waitUntil([&] { return names().front() == QStringLiteral("Анна Смирнова"); }));
    // Boris's entry has no peer, so the book cannot name him.
    EXPECT_EQ(names().at(1), QStringLiteral("Борис"));
    // A further change must use the book already read: the counts below stay at one in both cases.
    history.notify();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(syncs, 1);
    screen.reset();
    // The callback belongs to the screen destroyed just above, so it is dropped before the history
    // is used again.
    history.notify = nullptr;
  }
}

TEST_F(CallHistoryScreenTest, KeyboardReachesTheCallButton) {
  history.entries = fixture();
  // Declared before the screen, so the screen's own pointer deletes it while the root still
  // stands.
  tamrix::GlassThemeHost root(tamrix::GlassStyle::forDark(true));
  root.resize(420, 720);
  auto screen = make();
  screen->setParent(&root);
  screen->show();
  root.show();
  auto* view = screen->rowsView();
  view->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }));
  // Control 2 is the first row's call button. The limit of eight presses makes a button that
  // cannot be reached fail the next check instead of looping forever.
  for (int i = 0; i < 8 && view->focusedPaintedControl() != 2; ++i) QTest::keyClick(view, Qt::Key_Tab);
  ASSERT_EQ(view->focusedPaintedControl(), 2);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(history.started.size(), 1u);
  EXPECT_EQ(history.started.front().chatId, 5);
}

TEST_F(CallHistoryScreenTest, TheBadgeCountsUnviewedMissedCallsUntilARowShowedThem) {
  history.entries = fixture();
  // Three, while the fixture has a single missed row: the badge must take its number from the
  // port, not count the rows.
  history.unviewed = 3;
  std::vector<int> reported;
  CallHistoryScreen::Callbacks callbacks;
  callbacks.onMissedCountChanged = [&](int count) { reported.push_back(count); };
  auto screen = make({}, callbacks);
  // Two reports are expected, the count as found and then 0 once a missed row has been shown and
  // the calls marked.
  ASSERT_TRUE(waitUntil([&] { return reported.size() >= 2; }));
  EXPECT_EQ(reported, (std::vector<int>{3, 0}));
  EXPECT_EQ(history.unviewed, 0);

  // A missed call that comes later is marked too.
  reported.clear();
  // 04:00 is later than Anna's 03:30, so putting it at the front keeps the list newest first.
  CallHistoryEntry late = entry("c-late", "Дина", utc(3, 5, 4, 0), CallResult::missed);
  late.chatId = 9;
  history.entries.insert(history.entries.begin(), late);
  // Raised before the notice, since the screen reads the count when it hears of the change.
  history.unviewed = 1;
  history.notify();
  ASSERT_TRUE(waitUntil([&] { return reported.size() >= 2; }));
  EXPECT_EQ(reported, (std::vector<int>{1, 0}));

  // With no missed row shown (missed only, nothing missed matches) the count stays.
  reported.clear();
  history.unviewed = 2;
  // Boris's call was completed, so searching for him among the missed calls leaves no row, and
  // nothing may be marked as seen.
  screen->setInputs({QStringLiteral("борис"), std::nullopt, true, 68});
  // One report is enough here, because the 0 that follows marking must not come.
  ASSERT_TRUE(waitUntil([&] { return !reported.empty(); }));
  EXPECT_EQ(history.unviewed, 2);
  EXPECT_NE(screen->findChild<QWidget*>("call_history_search_empty"), nullptr);
}

TEST_F(CallHistoryScreenTest, ASwipedRowGoesAtOnceAndTheServerCopyOnlyAfterTheToast) {
  // Both rounds delete the same two calls. They differ in what happens to the first toast: its
  // undo is used or it is simply closed.
  for (bool undo : {true, false}) {
    // The screen of the round before is already gone, so its callback is dropped together with the
    // old records.
    history = History{};
    toasts.dismissCurrent();
    history.entries = fixture();
    auto screen = make();
    swipe(*screen, 1, 30);  // too short: nothing
    EXPECT_TRUE(history.deleted.empty());
    // Row 0 is the "today" header and row 1 is Anna.
    swipe(*screen, 1, 260);
    // Anna's row has left at once, so Boris, also of today, has moved up to row 1 and the same
    // gesture takes him.
    swipe(*screen, 1, 260);  // the next row, now first under "Сегодня"
    ASSERT_EQ(history.deleted, (std::vector<QString>{"c-anna", "c-boris"})) << undo;
    EXPECT_NE(screen->rowsView()->rows()->at(1).entry->callId, "c-anna");
    ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
    EXPECT_EQ(toasts.current()->message, "Звонок удалён");
    EXPECT_EQ(toasts.current()->actionLabel.value_or(QString()), "Отмена");
    // The undo belongs to the first toast, Anna's. It runs before the toast is dismissed, so the
    // dismissal must not confirm her delete.
    if (undo) toasts.current()->action();
    toasts.dismissCurrent();
    // The second toast still waits its turn: its delete is not confirmed yet.
    ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
    // Closing the toast without undo is what confirms a delete, so Anna's is confirmed in that
    // round and Boris's in neither.
    EXPECT_EQ(history.confirmed, undo ? std::vector<QString>{} : std::vector<QString>{"c-anna"});
    // The second toast runs out by itself after 5000 ms of the manual clock, and that confirms
    // Boris's delete in both rounds.
    ASSERT_TRUE(tamrix::testing::advanceWhenArmedFor(clock, std::chrono::milliseconds(5000)));
    ASSERT_TRUE(waitUntil([&] { return toasts.current() == nullptr; }));
    if (undo) {
      EXPECT_EQ(history.restored, std::vector<QString>{"c-anna"});
      EXPECT_EQ(history.confirmed, std::vector<QString>{"c-boris"});
      // The restored call is back under the header in its place by time, not at the end of the
      // list.
      EXPECT_EQ(screen->rowsView()->rows()->at(1).entry->callId, "c-anna");
    } else {
      EXPECT_TRUE(history.restored.empty());
      EXPECT_EQ(history.confirmed, (std::vector<QString>{"c-anna", "c-boris"}));
    }
  }
}

TEST_F(CallHistoryScreenTest, AChangedRowRepaintsOnlyItself) {
  history.entries = fixture();
  auto screen = make();
  screen->show();
  auto* view = screen->rowsView();
  // Paints everything once, so the card layers exist before they are counted.
  view->grab();
  const int layers = view->cardLayerRebuilds();
  // Throws away what the first painting recorded; the next reading covers just what follows.
  view->takeRepaintedRegion();
  // An equal copy in another vector. Rows must be compared by content, since comparing pointers
  // would repaint the whole list.
  auto rows = std::make_shared<std::vector<tamrix::CallHistoryListRow>>(*view->rows());
  view->setRows(rows);
  EXPECT_TRUE(view->takeRepaintedRegion().isEmpty());
  auto changed = std::make_shared<std::vector<tamrix::CallHistoryListRow>>(*rows);
  (*changed)[2].status.text = QStringLiteral("Завершён");
  view->setRows(changed);
  // Row 2 is Boris, after the header and Anna. The region must be exactly his row, with neither
  // neighbour touched.
  EXPECT_EQ(view->takeRepaintedRegion(), QRegion(view->rowRect(2)));
  view->grab();
  // A changed status text is drawn without building the card layers again.
  EXPECT_EQ(view->cardLayerRebuilds(), layers);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesCallHistoryScreenTest = CallHistoryScreenTest;
TEST_F(PicturesCallHistoryScreenTest, Screenshots) {
  struct Case {
    const char* name;
    std::vector<CallHistoryEntry> entries;
    CallHistoryScreen::Inputs inputs;
  };
  const std::vector<Case> cases = {
      {"calls_tab", fixture(), {}},
      {"calls_tab_empty", {}, {}},
      {"calls_tab_search_empty", fixture(), {QStringLiteral("никто"), std::nullopt, false, 68}},
  };
  for (const Case& c : cases) {
    for (bool dark : {false, true}) {
      // Cleared for each picture, so nothing carries over from the theme or case before.
      history = History{};
      history.entries = c.entries;
      const auto style = tamrix::GlassStyle::forDark(dark);
      tamrix::GlassThemeHost root(style);
      // The root paints the theme's background itself, so the picture does not depend on what lies
      // behind the window.
      root.setAutoFillBackground(true);
      QPalette pal = root.palette();
      pal.setColor(QPalette::Window, style.scheme.background);
      root.setPalette(pal);
      root.resize(420, 720);
      auto screen = make(c.inputs);
      screen->setParent(&root);
      screen->setGeometry(root.rect());
      // Moving the screen under the root has hidden it, so it is shown again before the picture is
      // taken.
      screen->show();
      const QString name = QString("%1_%2").arg(c.name).arg(dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, name).isEmpty());
    }
  }
}

}  // namespace

}  // namespace call_history_screen_test
