#pragma once

#include "features/tasks/controllers/pending_tasks_queue.h"

#include <QString>

#include <vector>

namespace tamrix::testing {

// A pending tasks queue that keeps what it was given, in order.
class RecordingPendingTasksQueue : public PendingTasksQueue {
public:
  QString enqueue(Json body) override {
    bodies.push_back(std::move(body));
    return QStringLiteral("pt_%1").arg(bodies.size());
  }
  std::vector<Json> bodies;
};

}  // namespace tamrix::testing
