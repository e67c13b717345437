#include "app_shell/post_frame_initializer.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using tamrix::PostFrameInitializer;
using Step = PostFrameInitializer::Step;

// A step that records when it starts and ends, sleeps `ms` of the clock and then maybe throws.
Step step(const QString& name, std::shared_ptr<QStringList> trail, tamrix::Clock& clock, int ms = 0,
          bool throws = false) {
  Step s;
  s.name = name;
  s.failureMessage = QStringLiteral("❌ POST-FRAME: %1 init failed").arg(name);
  tamrix::Clock* c = &clock;
  s.run = [name, trail, c, ms, throws]() -> QCoro::Task<void> {
    trail->push_back("start " + name);
    if (ms > 0) co_await c->sleep(std::chrono::milliseconds(ms));
    trail->push_back("end " + name);
    if (throws) throw tamrix::AppException(name + " broke");
  };
  return s;
}

TEST(PostFrameInitializer, FailingStepsAreLoggedAndTheOthersStillRun) {
  tamrix::ManualClock clock;
  auto trail = std::make_shared<QStringList>();
  Step warned = step("queue", trail, clock, 0, true);
  warned.failureWarning = "⚠️ POST-FRAME: queue init failed: ";
  PostFrameInitializer init(
      {step("first", trail, clock), step("local_cache", trail, clock, 0, true), warned, step("last", trail, clock)},
      clock);
  tamrix::testing::LogCapture log;
  tamrix::testing::runTask(init.run());
  EXPECT_TRUE(init.isFinished());
  EXPECT_EQ(*trail, QStringList({"start first", "end first", "start local_cache", "end local_cache", "start queue",
                                 "end queue", "start last", "end last"}));
  EXPECT_EQ(log.errors().filter("❌ POST-FRAME: local_cache init failed").size(), 1);
  EXPECT_EQ(log.warningsWith("⚠️ POST-FRAME: queue init failed: queue broke").size(), 1);
  EXPECT_EQ(log.infosStartingWith("🚀 POST-FRAME: "), QStringList({"🚀 POST-FRAME: first", "🚀 POST-FRAME: local_cache",
                                                                  "🚀 POST-FRAME: queue", "🚀 POST-FRAME: last"}));

  // Once per root: a second run does nothing.
  tamrix::testing::runTask(init.run());
  EXPECT_EQ(trail->size(), 8);
}

TEST(PostFrameInitializer, SlowStepsAreWaitedForOnlyUntilTheirLimitAndGroupsRunSideBySide) {
  tamrix::ManualClock clock;
  auto trail = std::make_shared<QStringList>();
  // Like the native call listeners (3 s limit) that take 4 s, beside a 5 s notification step.
  Step listeners = step("listeners", trail, clock, 4000);
  listeners.limit = 3000ms;
  listeners.group = 1;
  listeners.timeoutWarning = "⚠️ POST-FRAME: listeners timeout";
  Step notifications = step("notifications", trail, clock, 4500);
  notifications.limit = 5000ms;
  notifications.group = 1;
  Step next = step("next", trail, clock);

  PostFrameInitializer init({listeners, notifications, next}, clock);
  tamrix::testing::LogCapture log;
  auto running = init.run();
  EXPECT_EQ(*trail, QStringList({"start listeners", "start notifications"}));
  clock.advance(3000ms);
  EXPECT_EQ(log.warningsWith("⚠️ POST-FRAME: listeners timeout").size(), 1);
  EXPECT_FALSE(trail->contains("start next"));  // the group waits for its slower member
  clock.advance(1500ms);
  EXPECT_TRUE(trail->contains("end notifications"));
  tamrix::testing::waitUntil([&] { return init.isFinished(); }, 2000ms);
  EXPECT_TRUE(init.isFinished());
  EXPECT_EQ(trail->indexOf("start next"), trail->indexOf("end notifications") + 1);
  // The timed-out work is not cancelled: it still ends on its own.
  clock.advance(1000ms);
  EXPECT_TRUE(trail->contains("end listeners"));
  EXPECT_TRUE(log.errors().isEmpty());
}

TEST(PostFrameInitializer, AMemberAwaitedBeforeTheNextDelaysOnlyTheMembersAfterIt) {
  tamrix::ManualClock clock;
  auto trail = std::make_shared<QStringList>();
  Step offline = step("offline", trail, clock, 2000);
  offline.group = 2;
  Step upload = step("upload", trail, clock, 1000);
  upload.group = 2;
  upload.awaitBeforeNext = true;
  Step remote = step("remote", trail, clock);
  remote.group = 2;
  PostFrameInitializer init({offline, upload, remote}, clock);
  auto running = init.run();
  EXPECT_EQ(*trail, QStringList({"start offline", "start upload"}));
  clock.advance(1000ms);
  EXPECT_EQ(*trail, QStringList({"start offline", "start upload", "end upload", "start remote", "end remote"}));
  EXPECT_FALSE(init.isFinished());
  clock.advance(1000ms);
  tamrix::testing::waitUntil([&] { return init.isFinished(); }, 2000ms);
  EXPECT_TRUE(init.isFinished());
}

}  // namespace
