#pragma once

#include <functional>

class QWidget;

namespace tamrix {

class ServiceGraph;

// The tasks calendar page over a window's REST client and session: its loading, the create task
// sheet with the chats of `GET /chat`, and the back button, which runs `back`.
class TasksCalendarPages {
public:
  TasksCalendarPages() = delete;

  static QWidget* create(ServiceGraph& graph, std::function<void()> back, QWidget* parent);
};

}  // namespace tamrix
