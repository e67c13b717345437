/*
 * Shows the calendar as a stack of three states, loading, error and content, and refills it from
 * the controller. Refresh, retry and taps in the month grid go to the controller; its `changed`
 * signal runs `_sync`, which picks the state and rebuilds the rows of all three tabs at once,
 * hidden ones included. Switching tabs bypasses the controller, as the tab bar's index goes
 * straight to the inner stack. Without a controller the constructor makes neither these
 * connections nor the first load, and `_sync` must not run, since it dereferences the pointer
 * unchecked.
 */
#include "features/tasks/widgets/tasks_calendar_screen.h"

#include "features/tasks/controllers/calendar_task_creation.h"
#include "features/tasks/controllers/tasks_calendar_controller.h"
#include "features/tasks/controllers/tasks_calendar_rules.h"
#include "features/tasks/widgets/create_task_chat_sheet.h"
#include "features/tasks/widgets/task_loading_spinner.h"
#include "features/tasks/widgets/task_tile_list_view.h"
#include "features/tasks/widgets/tasks_calendar_tabs.h"
#include "widgets/app_bar/calendar_month_grid.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/transparent_scroll.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tamrix {
namespace {

using Row = TaskTileListView::Row;

// Resizable content takes the viewport's width, so with the horizontal bar off the lists scroll
// only up and down.
QScrollArea* scrollOf(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTransparentScrollContent(scroll, content);
  return scroll;
}

// Appends and never clears, so callers can put a heading or divider in first and the tiles follow
// it in the order of `tasks`.
void appendTiles(std::vector<Row>& rows, const std::vector<Json>& tasks) {
  for (const Json& task : tasks) rows.push_back(Row{Row::Kind::tile, {}, task});
}

// Room under the lists for the floating "Задача".
constexpr int kBottomRoom = 84;

}  // namespace

TasksCalendarScreen::TasksCalendarScreen(Ports ports, QWidget* parent) : QWidget(parent), _ports(std::move(ports)) {
  setObjectName(QStringLiteral("TasksCalendarScreen"));
  if (_ports.controller) _ports.controller->setParent(this);
  if (_ports.creation) _ports.creation->setParent(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // A copy of the callback, so the back button's lambda needs nothing from the screen while it
  // runs; it may be empty, hence the test before the call.
  std::function<void()> back = _ports.back;
  QPointer<TasksCalendarScreen> self(this);
  _refresh = new HeaderIconAction(GlassIcon::refresh, QStringLiteral("Обновить"), [self] {
    if (self && self->_ports.controller && !self->_ports.controller->isLoading()) self->_ports.controller->load();
  });
  GlassAppBar::Options bar;
  bar.leading = new GlassBackButton([back] {
    if (back) back();
  });
  bar.titleText = QStringLiteral("Календарь задач");
  bar.actions = {_refresh};
  root->addWidget(new GlassAppBar(bar, this));

  _tabs = new TasksCalendarTabs(this);
  root->addWidget(_tabs);

  // Outer stack: exactly one of spinner, error page and tab pages is visible. `isShowingLoading`
  // reads its answer from here instead of keeping a flag.
  _body = new QStackedWidget(this);
  root->addWidget(_body, 1);
  _spinner = new TaskLoadingSpinner(_body);
  _body->addWidget(_spinner);
  _errorPage = new QWidget(_body);
  new QVBoxLayout(_errorPage);
  _body->addWidget(_errorPage);
  _pages = new QStackedWidget(_body);
  _body->addWidget(_pages);

  // The returned task is dropped on purpose of the signature: a QCoro coroutine starts at once and
  // keeps running without its task object. `self` covers a click that arrives when the screen is
  // already gone.
  auto createTask = [self] {
    if (self) self->showCreateTaskSheet();
  };
  // The list.
  auto* listContent = new QWidget;
  auto* listLayout = new QVBoxLayout(listContent);
  listLayout->setContentsMargins(0, 8, 0, kBottomRoom);
  _listRows = new TaskTileListView(listContent);
  _listEmpty = EmptyState::tasks(createTask);
  listLayout->addWidget(_listRows);
  listLayout->addWidget(_listEmpty);
  listLayout->addStretch(1);
  // The pages go in as list, month, week. This order must match both `Tab` and the order of labels
  // in the tab bar, because all three are tied together by the bare index.
  _pages->addWidget(scrollOf(listContent, _pages));
  // The month.
  auto* monthContent = new QWidget;
  auto* monthLayout = new QVBoxLayout(monthContent);
  monthLayout->setContentsMargins(0, 8, 0, kBottomRoom);
  _month = new CalendarMonthGrid(QStringLiteral("ru"), monthContent);
  _month->setContentsMargins(12, 0, 12, 0);
  _month->setSpan(QDate(2020, 1, 1), QDate(2030, 12, 31));
  _monthRows = new TaskTileListView(monthContent);
  _monthEmpty = EmptyState::tasks();
  auto* monthGrid = new QWidget(monthContent);
  auto* monthGridLayout = new QVBoxLayout(monthGrid);
  monthGridLayout->setContentsMargins(12, 0, 12, 0);
  monthGridLayout->addWidget(_month);
  monthLayout->addWidget(monthGrid);
  monthLayout->addWidget(_monthRows);
  monthLayout->addWidget(_monthEmpty);
  monthLayout->addStretch(1);
  _pages->addWidget(scrollOf(monthContent, _pages));
  // The week.
  auto* weekContent = new QWidget;
  auto* weekLayout = new QVBoxLayout(weekContent);
  weekLayout->setContentsMargins(0, 0, 0, kBottomRoom);
  _weekRows = new TaskTileListView(weekContent);
  weekLayout->addWidget(_weekRows);
  weekLayout->addStretch(1);
  _pages->addWidget(scrollOf(weekContent, _pages));

  _create = new GlassGradientButton(GlassIcon::add, QStringLiteral("Задача"), createTask, this);
  GlassKeyActivation::install(_create);

  // No start value has to be sent: the bar begins at index 0, and a stacked widget shows the first
  // page added to it.
  connect(_tabs, &TasksCalendarTabs::tabSelected, _pages, &QStackedWidget::setCurrentIndex);
  if (TasksCalendarController* controller = _ports.controller) {
    _month->setMarkers(
        [controller](const QDate& day) { return TasksCalendarRules::markerCount(controller->tasks(), day); });
    connect(_month, &CalendarMonthGrid::dayTapped, controller,
            [controller](const QDate& day) { controller->selectDay(day, day); });
    connect(_month, &CalendarMonthGrid::monthShown, controller, &TasksCalendarController::setFocusedDay);
    connect(controller, &TasksCalendarController::changed, this, &TasksCalendarScreen::_sync);
    // Brings the widgets in line with the controller's present state before `load` starts, so the
    // screen does not depend on when the first `changed` arrives.
    _sync();
    controller->load();
  }
}

// Runs before Qt deletes the child objects, so the controller, a child since the constructor,
// still exists here and can be stopped.
TasksCalendarScreen::~TasksCalendarScreen() {
  if (_ports.controller) _ports.controller->stop();
}

bool TasksCalendarScreen::isShowingLoading() const { return _body->currentWidget() == _spinner; }

void TasksCalendarScreen::showTab(Tab tab) { _tabs->setCurrent(int(tab)); }

// Keeps the present error widget while the text stays the same, so repeated `changed` signals do
// not rebuild it. A different text replaces the widget; the old one is deleted first, which also
// takes it out of the layout.
void TasksCalendarScreen::_syncError() {
  const QString text = _ports.controller->error().value_or(QString());
  if (_error && text == _errorText) return;
  delete _error;
  _errorText = text;
  QPointer<TasksCalendarController> controller(_ports.controller);
  _error = ErrorState::generic(text, [controller] {
    if (controller) controller->load();
  });
  _errorPage->layout()->addWidget(_error);
  _error->show();
}

// Error is tested before loading, so a controller reporting both shows the error page. Both early
// returns leave the rows as they were; they are refilled only when there is a result to show.
void TasksCalendarScreen::_sync() {
  TasksCalendarController& c = *_ports.controller;
  _refresh->setEnabled(!c.isLoading());
  if (c.error()) {
    _syncError();
    _body->setCurrentWidget(_errorPage);
    _create->raise();
    return;
  }
  if (c.isLoading()) {
    _body->setCurrentWidget(_spinner);
    return;
  }
  _body->setCurrentWidget(_pages);
  const std::vector<Json>& tasks = c.tasks();
  // The list: the buckets under their names.
  std::vector<Row> list;
  // Flattens the buckets into one row list, each heading directly before its own tiles: two
  // buckets with 2 and 1 tasks give heading, tile, tile, heading, tile.
  for (const TasksCalendarRules::Bucket& bucket : TasksCalendarRules::buckets(tasks, c.now())) {
    list.push_back(Row{Row::Kind::heading, bucket.name, {}});
    appendTiles(list, bucket.tasks);
  }
  _listRows->setRows(list);
  _listRows->setVisible(!tasks.empty());
  _listEmpty->setVisible(tasks.empty());
  // The month: the selected day's tasks under the grid.
  _month->setToday(c.today());
  _month->setFocusedDay(c.focusedDay());
  // The same day as start and end marks a single day as the selection.
  _month->setRange(c.selectedDay(), c.selectedDay());
  const std::vector<Json> dayTasks = TasksCalendarRules::tasksForDay(tasks, c.selectedDay());
  // The divider row is there even on a day without tasks, so the month's row list is never hidden;
  // only the empty state below it comes and goes.
  std::vector<Row> month{Row{Row::Kind::divider, {}, {}}};
  appendTiles(month, dayTasks);
  _monthRows->setRows(month);
  _monthEmpty->setVisible(dayTasks.empty());
  // The week of today, Monday first.
  std::vector<Row> week;
  for (const QDate& day : TasksCalendarRules::weekOf(c.today())) {
    week.push_back(Row{Row::Kind::heading, TasksCalendarRules::formatWeekday(day), {}});
    const std::vector<Json> onDay = TasksCalendarRules::tasksForDay(tasks, day);
    // An empty day keeps its heading and gets one "free" row, so no day of the week drops out of
    // the list.
    if (onDay.empty()) week.push_back(Row{Row::Kind::free, QStringLiteral("Свободно"), {}});
    appendTiles(week, onDay);
  }
  _weekRows->setRows(week);
  _create->raise();
}

// The screen may be destroyed during either wait, so after each one only the guarded pointers are
// used, never `this`. Without a creation port it ends without opening anything.
QCoro::Task<void> TasksCalendarScreen::showCreateTaskSheet() {
  QPointer<TasksCalendarScreen> self(this);
  QPointer<CalendarTaskCreation> creation(_ports.creation);
  if (!creation) co_return;
  auto gathering = creation->gatherTargets();
  std::vector<CreateTaskTargetChatOption> targets = co_await gathering;
  if (!self || !creation) co_return;
  // The sheet can outlive the screen, so the submit callback holds a guarded pointer and throws
  // when the creation object is gone, instead of calling into a deleted one.
  CreateTaskChatSheetState::Submit submit = [creation](CreateTaskSubmission submission) {
    if (!creation) throw std::runtime_error("Экран закрыт");
    return creation->submit(std::move(submission));
  };
  QPointer<QWidget> window(self->window());
  auto asking = CreateTaskChatSheet::ask(window, std::move(targets), std::move(submit), self->_ports.history,
                                         CreateTaskChatSheet::Presentation::bottomSheet);
  co_await asking;
  // Reloads however the sheet was closed, since its result is not looked at here.
  if (self && self->_ports.controller) self->_ports.controller->load();
}

void TasksCalendarScreen::resizeEvent(QResizeEvent*) { _placeCreateButton(); }

void TasksCalendarScreen::_placeCreateButton() {
  // The button floats outside the layout, so each resize places it by hand, 20 px from the right
  // and bottom edges. In a 400x700 screen a hint of 110x40 grows to 120x48 and lands at x 260, y
  // 632. It then takes up 68 px from the bottom, and `kBottomRoom` leaves 16 px more.
  const QSize hint = _create->sizeHint().expandedTo(QSize(120, 48));
  _create->setGeometry(width() - hint.width() - 20, height() - hint.height() - 20, hint.width(), hint.height());
  _create->raise();
}

}  // namespace tamrix
