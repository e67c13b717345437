/*
 * Builds the tasks calendar screen from a window's service graph. Loading and task creation share
 * the graph's task service, while the clock, the input history and the active slot come from the
 * process services. All of it travels in the screen's ports.
 */
#include "app_shell/widgets/tasks_calendar_pages.h"

#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "features/tasks/controllers/calendar_task_creation.h"
#include "features/tasks/controllers/tasks_calendar_controller.h"
#include "features/tasks/data/task_service.h"
#include "features/tasks/widgets/tasks_calendar_screen.h"
#include "providers/session/auth_provider.h"
#include "services/account/active_slot.h"

namespace tamrix {

QWidget* TasksCalendarPages::create(ServiceGraph& graph, std::function<void()> back, QWidget* parent) {
  ProcessServices& services = graph.processServices();
  TasksCalendarController::Ports load{&graph.tasks(), &services.clock()};
  CalendarTaskCreation::Ports creation;
  creation.tasks = &graph.tasks();
  // The id may be held as a number or as a string: 42 and "42" both give "42". With no user, or an
  // id of another kind, `currentUserId` keeps its default.
  if (const auto& user = graph.auth().currentUser(); user && user->is_object() && user->contains("id")) {
    const Json& id = (*user)["id"];
    if (id.is_number_integer()) creation.currentUserId = QString::number(id.get<int64_t>());
    if (id.is_string()) creation.currentUserId = toQString(id.get<std::string>());
  }
  creation.slotId = services.activeSlot().current();
  TasksCalendarScreen::Ports ports;
  ports.controller = new TasksCalendarController(load);
  ports.creation = new CalendarTaskCreation(std::move(creation));
  ports.history = &services.recentInputHistory();
  ports.back = std::move(back);
  return new TasksCalendarScreen(std::move(ports), parent);
}

}  // namespace tamrix
