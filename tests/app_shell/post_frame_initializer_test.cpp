#include "app_shell/post_frame_initializer.h"

#include "app_shell/notification_router/notification_service.h"
#include "app_shell/process_services.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "platform/app_lifecycle.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/notes/notes_chat_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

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

// Device facts that take `delay` of the clock to arrive, as a slow start of the remote log does.
class SlowDeviceFacts : public tamrix::RemoteLoggerContext {
public:
  SlowDeviceFacts(tamrix::Clock& clock, std::chrono::milliseconds delay) : _clock(clock), _delay(delay) {}
  QString publicBaseUrl() const override { return {}; }
  QCoro::Task<tamrix::RemoteLoggerDeviceFacts> deviceFacts() override {
    co_await _clock.sleep(_delay);
    co_return tamrix::RemoteLoggerDeviceFacts{};
  }

private:
  tamrix::Clock& _clock;
  std::chrono::milliseconds _delay;
};

// A program instance's services on a folder of their own and the test clock, with the remote log
// whose device facts take `factsDelay` of that clock to arrive.
struct Services {
  explicit Services(std::chrono::milliseconds factsDelay) {
    tamrix::ProcessServices::Options options;
    options.appSupportRoot = root.path();
    options.secureStore = std::make_unique<tamrix::platform::MemorySecureStore>();
    options.clock = &clock;
    options.installRemoteLoggerContext = false;
    services = std::make_unique<tamrix::ProcessServices>(std::move(options));
    remote = std::make_unique<tamrix::RemoteLoggerService>(clock, root.file("tamrix_data"),
                                                           std::make_shared<SlowDeviceFacts>(clock, factsDelay));
  }
  tamrix::testing::TempDir root;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::ProcessServices> services;
  std::unique_ptr<tamrix::RemoteLoggerService> remote;
};

// The window closes while the remote log's step, past its limit, still waits: when the wait ends,
// the step must find its services gone and touch none of them (under the address sanitizer a use
// of the freed logger or services fails the run).
TEST(PostFrameInitializer, AStepStillRunningWhenItsServicesAreGoneTouchesNoneOfThem) {
  Services made(20'000ms);
  tamrix::ManualClock& clock = made.clock;
  auto& services = made.services;
  auto& remote = made.remote;
  auto init = std::make_unique<PostFrameInitializer>(PostFrameInitializer::standardSteps(*services, *remote), clock);
  QStringList remoteEntries;
  QObject::connect(remote.get(), &tamrix::RemoteLoggerService::entryLogged,
                   [&remoteEntries](tamrix::LogLevel, const QString& message) { remoteEntries.push_back(message); });

  tamrix::testing::LogCapture log;
  auto running = tamrix::testing::startTask(init->run());
  EXPECT_TRUE(services->hasBoxStore());
  ASSERT_GT(clock.activeTimerCount(), 0);
  clock.advance(PostFrameInitializer::kDefaultLimit);
  ASSERT_TRUE(running->done);
  EXPECT_EQ(log.warningsWith("⚠️ POST-FRAME: remote_logger_init timeout").size(), 1);

  init.reset();
  remote.reset();
  services.reset();
  // The device facts arrive; the step goes on and must stop at its guard.
  clock.advance(5'000ms);
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_TRUE(remoteEntries.filter("APP STARTED").isEmpty());
  EXPECT_TRUE(log.errors().isEmpty());
}

// The notes of the active account load after the queues, in a step of their own whose failure is
// the share intake's warning.
TEST(PostFrameInitializer, TheNotesStepComesLastAndAwaitsTheNotesInit) {
  Services made(0ms);
  tamrix::ManualClock& clock = made.clock;
  auto& services = made.services;
  auto& remote = made.remote;
  tamrix::NotesChatService notes(services->preferences(), clock, nullptr, QStringLiteral("AAAAA1"));
  const auto steps = PostFrameInitializer::standardSteps(*services, *remote, {}, nullptr, &notes);
  ASSERT_GE(steps.size(), 2u);
  // Only the device optimisation step comes after it.
  const Step& notesStep = steps[steps.size() - 2];
  EXPECT_EQ(notesStep.name, "notes_chat_init");
  EXPECT_EQ(notesStep.failureWarning, "⚠️ POST-FRAME: ShareIntent init failed: ");
  EXPECT_EQ(notesStep.group, 0) << "after the queues, not beside them";
  tamrix::testing::runTask(notesStep.run());
  EXPECT_TRUE(notes.isInitialized());
}

// The two notification steps come first, side by side, and each says in its own words that it ran
// out of time or failed; the device optimisation step comes last, timed, and has no work here.
TEST(PostFrameInitializer, TheNotificationStepsSpeakForThemselvesAndTheDeviceStepEndsTheRun) {
  Services made(0ms);
  tamrix::ManualClock& clock = made.clock;
  auto& services = made.services;
  auto& remote = made.remote;
  tamrix::NotificationService::Deps deps;
  deps.prefs = &services->preferences();
  deps.clock = &clock;
  deps.lifecycle = &tamrix::AppLifecycle::instance();
  tamrix::NotificationService router(deps);
  const auto steps = PostFrameInitializer::standardSteps(*services, *remote, {}, &router);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0].name, "native_call_listeners_init");
  EXPECT_EQ(steps[1].name, "notification_init");
  EXPECT_EQ(steps[0].group, steps[1].group);
  EXPECT_NE(steps[0].group, 0);
  EXPECT_EQ(steps.back().name, "device_opt_init");
  EXPECT_EQ(steps.back().trace, "device_opt_init");
  EXPECT_EQ(steps.back().failureMessage, "❌ POST-FRAME: DeviceOptimizationHelper init failed");
  tamrix::testing::runTask(steps.back().run());

  struct Case {
    bool hangs;
    QString listenersLine;
    QString notificationsLine;
  };
  const Case cases[] = {
      {true,
       "⚠️ POST-FRAME: NativeCall listeners early-init timeout (will retry via NotificationService.initialize)",
       "⚠️ POST-FRAME: NotificationService timeout - продолжаем без push уведомлений"},
      {false, "❌ POST-FRAME: NativeCall listeners early-init failed", "❌ POST-FRAME: NotificationService init failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hangs ? "hanging" : "failing");
    // The real steps with their texts and limits, their work made to hang past both limits or fail.
    std::vector<Step> pair(steps.begin(), steps.begin() + 2);
    for (Step& s : pair) {
      tamrix::Clock* at = &clock;
      const bool hangs = c.hangs;
      s.run = [at, hangs]() -> QCoro::Task<void> {
        if (hangs) {
          co_await at->sleep(60'000ms);
          co_return;
        }
        throw tamrix::AppException(QStringLiteral("host gone"));
      };
    }
    PostFrameInitializer init(pair, clock);
    tamrix::testing::LogCapture log;
    auto running = tamrix::testing::startTask(init.run());
    if (c.hangs) {
      ASSERT_GT(clock.activeTimerCount(), 0);
      clock.advance(3000ms);
      EXPECT_EQ(log.warningsWith(c.listenersLine).size(), 1);
      EXPECT_TRUE(log.warningsWith(c.notificationsLine).isEmpty()) << "the router's own limit is 5 s";
      clock.advance(2000ms);
      EXPECT_EQ(log.warningsWith(c.notificationsLine).size(), 1);
      clock.advance(60'000ms);
    } else {
      EXPECT_EQ(log.errors().filter(c.listenersLine).size(), 1);
      EXPECT_EQ(log.errors().filter(c.notificationsLine).size(), 1);
    }
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return init.isFinished(); }, 2000ms));
  }
}

}  // namespace
