#pragma once

#include "core/json.h"

#include <QString>

namespace tamrix {

// Task creations that could not reach the server for lack of network, sent to `/tasks` once the
// connection is back. Only the chat list's task creation puts bodies into it.
class PendingTasksQueue {
public:
  virtual ~PendingTasksQueue() = default;
  // Keeps the body of `POST /tasks`; gives the new item's id ("pt_<micros>").
  virtual QString enqueue(Json body) = 0;
};

}  // namespace tamrix
