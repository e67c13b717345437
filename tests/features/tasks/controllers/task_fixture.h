#pragma once

// The loopback service with its development routes, two signed-in accounts, and a REST client and
// the task service for the first, for the tests of task creation and task cards.
#include "core/clock.h"
#include "features/tasks/data/task_service.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_service.h"
#include "support/fake_task_server.h"
#include "support/toast_recorder.h"

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {

class TaskFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    peer = routes.auth->addAccount(QByteArray(32, 'b'), QStringLiteral("BBBBB2"));
    routes.auth->account(me)->displayName = QStringLiteral("Я");
    routes.auth->account(peer)->displayName = QStringLiteral("Анна");
    apiService = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    tasks = std::make_unique<TaskService>(*apiService, clock);
  }

  int64_t userId(const QString& slot) { return routes.auth->account(slot)->userId; }
  int requestsTo(const QString& method, const QString& path) { return service.countOf(method, path); }

  ManualClock clock;
  ToastRecorder toasts{clock};
  FakeService service;
  DevRoutes routes;
  QString me;
  QString peer;
  std::unique_ptr<ApiService> apiService;
  std::unique_ptr<TaskService> tasks;
};

}  // namespace tamrix::testing
