// The tasks calendar screen over the loopback service, as a person sees it: the list's buckets, the
// month's selected day and the week, done tasks in every tab, the empty states, the tabs from the
// keyboard, the create sheet that reloads once it closed; and its pictures in both themes.
#include "features/tasks/widgets/tasks_calendar_screen.h"

#include "features/chat_creation/widgets/sheet_root.h"
#include "features/tasks/controllers/calendar_task_creation.h"
#include "features/tasks/controllers/task_fixture.h"
#include "features/tasks/controllers/tasks_calendar_controller.h"
#include "features/tasks/widgets/task_tile_list_view.h"
#include "features/tasks/widgets/tasks_calendar_tabs.h"
#include "support/screenshot.h"
#include "support/zone_guard.h"
#include "widgets/app_bar/calendar_month_grid.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QApplication>
#include <QKeyEvent>

#include <ctime>

namespace tamrix::testing {
namespace {

using Row = TaskTileListView::Row;


// Collects the texts of one kind of row in the order the view holds them, so comparing the result
// with a list checks the order as well as the content.
std::vector<QString> texts(const TaskTileListView* view, Row::Kind kind) {
  std::vector<QString> out;
  for (const Row& row : view->rows()) {
    if (row.kind != kind) continue;
    // A tile's text is its task's title, or an empty text if there is none; other rows carry their
    // own. The std::string that value() returns lives to the end of the full expression, long
    // enough for the QString to be built from c_str().
    out.push_back(kind == Row::Kind::tile ? row.task.value("title", std::string()).c_str() : row.text);
  }
  return out;
}

class TasksCalendarScreenTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // Wednesday 5 March 2025, 15:00 in Moscow.
    clock.setNow(QDateTime::fromString(QStringLiteral("2025-03-05T12:00:00Z"), Qt::ISODate));
  }
  // Builds the screen on the fixture's task service and its fixed clock, puts it into the root and
  // shows the host. A test still has to wait for the load, which is under way when this returns.
  TasksCalendarScreen* open(SheetRoot& root) {
    TasksCalendarScreen::Ports ports;
    ports.controller = new TasksCalendarController({tasks.get(), &clock});
    CalendarTaskCreation::Ports creation;
    creation.tasks = tasks.get();
    creation.slotId = me;
    ports.creation = new CalendarTaskCreation(creation);
    ports.back = [this] { ++backs; };
    auto* screen = new TasksCalendarScreen(std::move(ports));
    root.place(screen);
    // The host has to be shown because isVisible(), which the test of the failed load asks, is
    // true only when every parent is visible too.
    root.host.show();
    return screen;
  }
  // The service lists by "due_date", as the calendar's tasks carry it.
  void addTasks() {
    // 07:00 UTC is 10:00 in Moscow, so this one belongs to today.
    routes.tasks->addTask(Json{{"title", "Созвон с командой"},
                               {"description", "Обсудить план релиза и распределить задачи на неделю"},
                               {"due_date", "2025-03-05T07:00:00.000Z"},
                               {"priority", "high"}});
    // 12:30 in Moscow, also today. Being done must not take it out of its day or change its place
    // by time.
    routes.tasks->addTask(
        Json{{"title", "Отправить отчёт"}, {"due_date", "2025-03-05T09:30:00.000Z"}, {"status", "done"}});
    // 22:30 UTC on the 5th is 01:30 on the 6th in Moscow. Placed by its UTC date it would land on
    // today, so this task shows whether local days are used.
    routes.tasks->addTask(
        Json{{"title", "Ночная выкладка"}, {"due_date", "2025-03-05T22:30:00.000Z"}, {"priority", "low"}});
    // 8 March is the Saturday of the week that began on Monday the 3rd, so it is neither today nor
    // tomorrow but still in this week.
    routes.tasks->addTask(Json{{"title", "Ревью дизайна"}, {"due_date", "2025-03-08T08:00:00.000Z"}});
    // A date in April lies outside both the shown week and March, so this task appears in the list
    // alone, under the last heading.
    routes.tasks->addTask(Json{{"title", "Квартальный план"}, {"due_date", "2025-04-10T08:00:00.000Z"}});
  }

  // As a member it is in place before SetUp and through the whole test body. Moscow is three hours
  // ahead of UTC all year, so the expected local times are the stamps plus three.
  ZoneGuard zone{"Europe/Moscow"};
  int backs = 0;
};

TEST_F(TasksCalendarScreenTest, TheThreeViewsPlaceTasksOnLocalDaysAndMarkDoneOnesEverywhere) {
  addTasks();
  SheetRoot root(false);
  TasksCalendarScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return !screen->isShowingLoading(); }));
  EXPECT_EQ(texts(screen->listRows(), Row::Kind::heading),
            (std::vector<QString>{"Сегодня", "Завтра", "На этой неделе", "Позже"}));
  EXPECT_EQ(texts(screen->listRows(), Row::Kind::tile),
            (std::vector<QString>{"Созвон с командой", "Отправить отчёт", "Ночная выкладка", "Ревью дизайна",
                                  "Квартальный план"}))
      << "the stamp of 22:30 UTC is tomorrow 01:30 here";

  // The done task reads as done in every tab.
  auto doneIn = [](const TaskTileListView* view) {
    // The tiles are read through the view's painted controls, and the done mark is the checked
    // flag of the control.
    for (int i = 0; i < view->paintedControlCount(); ++i) {
      const PaintedControl c = view->paintedControl(i);
      // The prefix is enough for a match, since a control's name may go on after the title.
      if (c.name.startsWith(QStringLiteral("Отправить отчёт"))) return c.checked;
    }
    // A tile that is not found also gives false, so the expectations below fail for a missing task
    // as they do for an unmarked one.
    return false;
  };
  EXPECT_TRUE(doneIn(screen->listRows()));
  EXPECT_TRUE(doneIn(screen->monthRows())) << "today is selected at first";
  EXPECT_TRUE(doneIn(screen->weekRows()));

  // The week: Monday 3 March first, today's two, tomorrow's one, Saturday's one, "Свободно" else.
  const std::vector<QString> days = texts(screen->weekRows(), Row::Kind::heading);
  // Days without tasks keep their heading, hence seven. The check is an ASSERT because front() and
  // back() on an empty vector are undefined.
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days.front(), "Понедельник, 03.03");
  EXPECT_EQ(days.back(), "Воскресенье, 09.03");
  // Tasks fall on Wednesday, Thursday and Saturday, and 7 - 3 = 4 days stay free.
  EXPECT_EQ(texts(screen->weekRows(), Row::Kind::free).size(), 4u);

  // The month: a tap on tomorrow shows its task; a day without any the empty state without action.
  CalendarMonthGrid* month = screen->month();
  screen->showTab(TasksCalendarScreen::Tab::month);
  QApplication::processEvents();
  EXPECT_TRUE(screen->monthEmpty()->isHidden());
  // Emitting the grid's signal takes the place of a tap, so the test needs no coordinates of the
  // day's cell.
  Q_EMIT month->dayTapped(QDate(2025, 3, 6));
  EXPECT_EQ(texts(screen->monthRows(), Row::Kind::tile), std::vector<QString>{"Ночная выкладка"});
  // The 7th has no task. The tile of the 6th has to go and the empty state has to appear in its
  // place.
  Q_EMIT month->dayTapped(QDate(2025, 3, 7));
  EXPECT_TRUE(texts(screen->monthRows(), Row::Kind::tile).empty());
  EXPECT_FALSE(screen->monthEmpty()->isHidden());
  EXPECT_TRUE(screen->monthEmpty()->findChildren<QAbstractButton*>().isEmpty());
}

TEST_F(TasksCalendarScreenTest, WithoutTasksTheListOffersCreationTheMonthDoesNotAndTheWeekIsFree) {
  SheetRoot root(false);
  TasksCalendarScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return !screen->isShowingLoading(); }));
  EXPECT_FALSE(screen->listEmpty()->isHidden());
  EXPECT_FALSE(screen->listEmpty()->findChildren<QAbstractButton*>().isEmpty());
  // isHidden() asks only whether the widget itself was hidden. isVisible() would be false here
  // anyway, as the month's tab is not the one shown.
  EXPECT_FALSE(screen->monthEmpty()->isHidden());
  EXPECT_TRUE(screen->monthEmpty()->findChildren<QAbstractButton*>().isEmpty());
  // The expected vector holds the text seven times, so it checks both the wording and that each
  // day of the week has exactly one such row.
  EXPECT_EQ(texts(screen->weekRows(), Row::Kind::free), std::vector<QString>(7, QStringLiteral("Свободно")));
}

TEST_F(TasksCalendarScreenTest, AFailedLoadOffersRetryAndTheRefreshWaitsForTheLoad) {
  // The handler captures this flag by reference, so setting it to false further down changes the
  // next answer without registering the path again.
  bool fail = true;
  service.on("*", "/api/v1/tasks", [&](const RecordedRequest&) {
    return fail ? FakeResponse::json(Json{{"error", "Сервис недоступен"}}, 400)
                : FakeResponse::json(Json{{"tasks", {Json{{"title", "есть"}}}}});
  });
  SheetRoot root(true);
  TasksCalendarScreen* screen = open(root);
  // This is asked right after open(), before the test waits for anything, so the load is still
  // running.
  EXPECT_FALSE(screen->refreshButton()->isEnabled()) << "disabled while loading";
  // The pointer is tested first because errorState() can be null as long as no load has failed.
  ASSERT_TRUE(waitUntil([&] { return screen->errorState() && screen->errorState()->isVisible(); }));
  EXPECT_TRUE(screen->refreshButton()->isEnabled());
  fail = false;
  auto buttons = screen->errorState()->findChildren<QAbstractButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  buttons.front()->click();
  // The task in the second answer has no date at all and is still expected as one tile in the
  // list.
  ASSERT_TRUE(waitUntil([&] { return texts(screen->listRows(), Row::Kind::tile).size() == 1u; }));
  // One request from opening and one from the retry: the failed load is not repeated by itself,
  // and the click asks just once.
  EXPECT_EQ(requestsTo("GET", "/api/v1/tasks"), 2);
}

TEST_F(TasksCalendarScreenTest, TabsTakeTheKeyboardAndTheSheetReloadsWhenItCloses) {
  SheetRoot root(false);
  TasksCalendarScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return !screen->isShowingLoading(); }));
  TasksCalendarTabs* tabs = screen->tabs();
  EXPECT_EQ(tabs->paintedControl(0).name, "Список");
  // -1 means that no tab has the keyboard yet; the focus given below changes that.
  EXPECT_EQ(tabs->focusedPaintedControl(), -1);
  tabs->setFocus(Qt::TabFocusReason);
  // From the first tab, two steps to the right reach index 2, the week, and Space presses it.
  for (int key : {int(Qt::Key_Right), int(Qt::Key_Right), int(Qt::Key_Space)}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(tabs, &press);
  }
  EXPECT_EQ(tabs->current(), 2);

  screen->createButton()->click();
  GlassOverlay* overlay = nullptr;
  // The predicate stores what it finds, so the pointer is ready for close() once the wait has
  // succeeded.
  ASSERT_TRUE(waitUntil([&] { return (overlay = root.host.findChild<GlassOverlay*>()) != nullptr; }));
  EXPECT_EQ(requestsTo("GET", "/api/v1/chat"), 1) << "the sheet's chats";
  // The sheet is closed without creating anything, so the reload depends on the closing and not on
  // a new task.
  overlay->close();
  // The first request came from opening the screen, the second comes from the reload.
  ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/tasks") == 2; }));
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesTasksCalendarScreenTest = TasksCalendarScreenTest;
// The alias gives the same fixture a second suite name, so a test filter can pick the pictures or
// leave them out by that name.
TEST_F(PicturesTasksCalendarScreenTest, PicturesInBothThemes) {
  // Added once, before the loop: the service keeps the tasks for both themes, and adding them
  // inside would show each one twice in the second.
  addTasks();
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    SheetRoot root(dark);
    TasksCalendarScreen* screen = open(root);
    ASSERT_TRUE(waitUntil([&] { return !screen->isShowingLoading(); }));
    // The names stand in the order of the Tab values, because the index below is cast to a Tab. A
    // change in the enum's order would put pictures under wrong names.
    const char* names[] = {"tasks_calendar_list", "tasks_calendar_month", "tasks_calendar_week"};
    for (int tab = 0; tab < 3; ++tab) {
      screen->showTab(TasksCalendarScreen::Tab(tab));
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, QString::fromLatin1(names[tab]) + theme).isEmpty());
    }
  }
}

}  // namespace
}  // namespace tamrix::testing
