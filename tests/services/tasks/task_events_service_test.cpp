// The task events stream: which payloads name a task, and who hears an event.
#include "services/tasks/task_events_service.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrix {
namespace {

TEST(TaskEvents, APayloadNamingATaskPublishesItsIdAndAnyOtherNothing) {
  struct Case {
    const char* payload;
    std::optional<int64_t> published;
  };
  // taskId is tried first, and task_id is used when taskId is null or not a number, as in "4x"
  // with 5. A fraction is cut off a JSON number, 42.9 giving 42, but a string must be a whole
  // integer with nothing around it, so "42.9" and " 42" publish nothing.
  const Case cases[] = {
      {R"({"taskId":"42"})", 42},
      {R"({"task_id":42.9})", 42},
      {R"({"taskId":7,"task_id":8})", 7},
      {R"({"taskId":null,"task_id":"9"})", 9},
      {R"({"taskId":"4x","task_id":5})", 5},
      {R"({"taskId":"42.9"})", std::nullopt},
      {R"({"taskId":" 42"})", std::nullopt},
      {R"({"taskId":true})", std::nullopt},
      {R"({"id":42})", std::nullopt},
      {R"([42])", std::nullopt},
  };
  TaskEventsService events;
  std::vector<TaskEvent> heard;
  // Without a context object the lambda is called directly inside publish, so heard is complete
  // when publish returns.
  QObject::connect(&events, &TaskEventsService::arrived, [&](const TaskEvent& e) { heard.push_back(e); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    heard.clear();
    events.publish(QStringLiteral("task_comment_added"), Json::parse(c.payload));
    if (c.published) {
      EXPECT_EQ(heard, (std::vector<TaskEvent>{{QStringLiteral("task_comment_added"), *c.published}}));
    } else {
      EXPECT_TRUE(heard.empty());
    }
  }
}

// Events are not kept: the one for task 1 has no listener and is not delivered later.
TEST(TaskEvents, AListenerHearsOnlyWhatIsPublishedAfterItConnected) {
  TaskEventsService events;
  events.publish(QStringLiteral("task_deleted"), Json{{"taskId", 1}});
  std::vector<TaskEvent> heard;
  QObject::connect(&events, &TaskEventsService::arrived, [&](const TaskEvent& e) { heard.push_back(e); });
  events.publish(QStringLiteral("task_deleted"), Json{{"taskId", 2}});
  EXPECT_EQ(heard, (std::vector<TaskEvent>{{QStringLiteral("task_deleted"), 2}}));
}

}  // namespace
}  // namespace tamrix
