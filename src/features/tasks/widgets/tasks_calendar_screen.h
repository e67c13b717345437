#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QStackedWidget;

namespace tamrix {

class CalendarMonthGrid;
class CalendarTaskCreation;
class EmptyState;
class GlassGradientButton;
class HeaderIconAction;
class RecentInputHistoryService;
class TaskLoadingSpinner;
class TaskTileListView;
class TasksCalendarController;
class TasksCalendarTabs;

// "Календарь задач": the user's tasks of the four months around today as a grouped list, a month
// with a dot per task and the current week, with refresh and "Задача", which opens the create task
// sheet and reloads when it closes. Starts loading when built; shows the error state with
// "Повторить" when the load fails.
class TasksCalendarScreen : public QWidget {
  Q_OBJECT
public:
  struct Ports {
    // Both owned by the screen.
    TasksCalendarController* controller = nullptr;
    CalendarTaskCreation* creation = nullptr;
    RecentInputHistoryService* history = nullptr;
    std::function<void()> back;
  };
  enum class Tab { list, month, week };

  explicit TasksCalendarScreen(Ports ports, QWidget* parent = nullptr);
  ~TasksCalendarScreen() override;

  TasksCalendarController* controller() const { return _ports.controller; }
  TasksCalendarTabs* tabs() const { return _tabs; }
  HeaderIconAction* refreshButton() const { return _refresh; }
  GlassGradientButton* createButton() const { return _create; }
  CalendarMonthGrid* month() const { return _month; }
  TaskTileListView* listRows() const { return _listRows; }
  TaskTileListView* monthRows() const { return _monthRows; }
  TaskTileListView* weekRows() const { return _weekRows; }
  EmptyState* listEmpty() const { return _listEmpty; }
  EmptyState* monthEmpty() const { return _monthEmpty; }
  QWidget* errorState() const { return _error; }
  bool isShowingLoading() const;
  void showTab(Tab tab);

  // Opens the create task sheet with the chats of `GET /chat` and reloads once it closed.
  QCoro::Task<void> showCreateTaskSheet();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _sync();
  void _syncError();
  void _placeCreateButton();

  Ports _ports;
  TasksCalendarTabs* _tabs;
  HeaderIconAction* _refresh;
  QStackedWidget* _body;
  TaskLoadingSpinner* _spinner;
  QWidget* _errorPage;
  QWidget* _error = nullptr;
  QString _errorText;
  QStackedWidget* _pages;
  TaskTileListView* _listRows;
  EmptyState* _listEmpty;
  CalendarMonthGrid* _month;
  TaskTileListView* _monthRows;
  EmptyState* _monthEmpty;
  TaskTileListView* _weekRows;
  GlassGradientButton* _create;
};

}  // namespace tamrix
