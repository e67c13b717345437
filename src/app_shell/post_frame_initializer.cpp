#include "app_shell/post_frame_initializer.h"

#include "app_shell/notification_router/notification_service.h"
#include "app_shell/process_services.h"
#include "app_shell/startup/hive_initializer.h"
#include "app_shell/startup/unencrypted_secrets_notice.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/guarded_run.h"
#include "core/one_shot_latch.h"
#include "features/settings/device_optimization_helper.h"
#include "features/tasks/controllers/pending_tasks_queue_impl.h"
#include "logging/logger.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "services/chat/offline_queue_service.h"
#include "services/chat/unread_count_service.h"
#include "services/host/native_dock_badge_service.h"
#include "services/media/media_cache_service.h"
#include "services/notes/notes_chat_service.h"
#include "services/notifications/in_app_notification_service.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/upload_queue_service.h"

#include <QPointer>

#include <exception>
#include <memory>

namespace tamrix {
namespace {

// The outcome of a step raced against its time limit: the latch carries whether the limit won.
struct Race {
  OneShotLatch<bool> timedOut;
  std::exception_ptr error;
};

QCoro::Task<void> runInto(std::shared_ptr<Race> race, std::function<QCoro::Task<void>()> start) {
  try {
    auto task = start();
    co_await task;
  } catch (...) {
    if (!race->timedOut.isReleased()) race->error = std::current_exception();
  }
  race->timedOut.release(false);
}

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

}  // namespace

PostFrameInitializer::PostFrameInitializer(std::vector<Step> steps, Clock& clock, QObject* parent)
    : QObject(parent), _steps(std::move(steps)), _clock(clock) {}

QCoro::Task<void> PostFrameInitializer::_runStep(Step step) {
  QPointer<PostFrameInitializer> guard(this);
  remoteLogger().i(QStringLiteral("🚀 POST-FRAME: ") + step.name);
  auto race = std::make_shared<Race>();
  ClockTimer* timer = _clock.createTimer(nullptr);
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, timer, [race] { race->timedOut.release(true); });
  timer->start(step.limit);

  auto work = step.run;
  const QString trace = step.trace;
  auto runner = runInto(race, [work, trace]() -> QCoro::Task<void> {
    if (trace.isEmpty()) {
      co_await work();
    } else {
      co_await PerfTrace::measure<void>(trace, work);
    }
  });
  co_await race->timedOut.wait();
  timer->stop();
  timer->deleteLater();

  if (race->timedOut.outcome()) {
    AppLogger::instance().d(QStringLiteral("POST-FRAME: ") + step.name +
                            QStringLiteral(" still running, not waited for"));
    AppLogger::instance().w(step.timeoutWarning.isEmpty()
                                ? QStringLiteral("⚠️ POST-FRAME: ") + step.name + QStringLiteral(" timeout")
                                : step.timeoutWarning);
  } else if (race->error) {
    const QString text = errorText(race->error);
    if (!step.failureWarning.isEmpty()) {
      AppLogger::instance().w(step.failureWarning + text);
    } else {
      AppLogger::instance().e(step.failureMessage.isEmpty()
                                  ? QStringLiteral("❌ POST-FRAME: ") + step.name + QStringLiteral(" init failed")
                                  : step.failureMessage,
                              text);
    }
  }
}

QCoro::Task<void> PostFrameInitializer::run() {
  if (_started) co_return;
  _started = true;
  QPointer<PostFrameInitializer> guard(this);
  PerfTrace::start(QStringLiteral("post_frame_init"));
  const std::vector<Step> steps = _steps;
  size_t i = 0;
  while (i < steps.size()) {
    const int group = steps[i].group;
    if (group == 0) {
      co_await _runStep(steps[i]);
      if (!guard) co_return;
      ++i;
      continue;
    }
    std::vector<QCoro::Task<void>> running;
    while (i < steps.size() && steps[i].group == group) {
      running.push_back(_runStep(steps[i]));
      if (steps[i].awaitBeforeNext) {
        co_await running.back();
        if (!guard) co_return;
      }
      ++i;
    }
    for (auto& task : running) {
      co_await task;
      if (!guard) co_return;
    }
  }
  PerfTrace::end(QStringLiteral("post_frame_init"));
  _finished = true;
}

// A step's work is not cancelled when its limit runs out: it may go on after the window and its
// services are gone. Each holds guarded pointers and checks them after every wait.
namespace {

QCoro::Task<void> openBoxStore(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  auto opening = process->hive().ensureInitialized();
  co_await opening;
  if (!process) co_return;
  process->attachBoxStore();
}

// A service kept in the box store: missing when the store did not open.
template <typename Service>
QCoro::Task<void> initStored(GuardedRun<ProcessServices> process, Service* (ProcessServices::*stored)() const) {
  if (!process) co_return;
  Service* service = (process.get()->*stored)();
  if (!service) throw std::runtime_error("the box store is not open");
  service->initialize();
}

// The banners, and the one that says secrets are kept in files when no Secret Service holds them.
QCoro::Task<void> initBanners(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  InAppNotificationService* service = process->inAppNotifications();
  if (!service) throw std::runtime_error("the box store is not open");
  service->initialize();
  if (process->secretsStoredUnencrypted()) service->enqueue(UnencryptedSecretsNotice::payload());
}

// The media cache starts with no token (the session hands its getter over when it has one), and
// its age cleanup runs once, 10 s later.
QCoro::Task<void> initMediaCache(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  MediaCacheService* cache = process->mediaCache();
  if (!cache) throw std::runtime_error("the box store is not open");
  QPointer<MediaCacheService> guard(cache);
  auto initializing = cache->initialize([] { return std::optional<QString>(); });
  co_await initializing;
  if (!guard) co_return;
  guard->scheduleCleanup();
}

QCoro::Task<void> initUnreadCounts(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  auto loading = process->unreadCounts().initStorage();
  co_await loading;
}

// The launcher badge shows the unread total now and after every change.
QCoro::Task<void> followDockBadge(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  process->dockBadge().follow(process->unreadCounts());
}

QCoro::Task<void> initOfflineQueue(GuardedRun<ProcessServices> process,
                                   PostFrameInitializer::OfflineQueueWiring wiring) {
  if (!process) co_return;
  OfflineQueueService* queue = process->offlineQueue();
  if (!queue) throw std::runtime_error("the box store is not open");
  auto initializing = queue->initialize(wiring.online, wiring.sender);
  co_await initializing;
}

// The pending tasks queue opens the active slot's box with the same online test as the offline
// queue, and sends what an earlier run left 250 ms later.
QCoro::Task<void> initPendingTasks(GuardedRun<ProcessServices> process,
                                   PostFrameInitializer::OfflineQueueWiring wiring) {
  if (!process) co_return;
  auto initializing = process->pendingTasks().initialize(wiring.online, wiring.pendingTaskSender);
  co_await initializing;
}

// The upload queue opens the active account's box (in memory when there is no box store) and
// takes up what an earlier run left.
QCoro::Task<void> initUploadQueue(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  process->uploadQueue().initialize();
}

QCoro::Task<void> startRemoteLog(GuardedRun<RemoteLoggerService> logger) {
  if (!logger) co_return;
  auto initializing = logger->initialize();
  co_await initializing;
  if (!logger) co_return;
  logger->i(QStringLiteral("🚀 APP STARTED"), Json{{"version", toStd(AppConfig::appVersion())},
                                                  {"build", toStd(AppConfig::buildNumber())},
                                                  {"environment", PostFrameInitializer::kEnvironment}});
  PerfTrace::startRemoteFlush();
}

// The notes of the active account, then the share intake, which has nothing to set up on this
// desktop: nothing outside the program hands it a share.
QCoro::Task<void> initNotes(GuardedRun<NotesChatService> notes) {
  if (!notes) co_return;
  auto initializing = notes->init();
  co_await initializing;
}

// The device's power-management helper: nothing throttles a desktop program, so its start has no
// work; it runs all the same, so the step and its span say the same on every platform.
QCoro::Task<void> initDeviceOptimization(GuardedRun<ProcessServices> process) {
  if (!process) co_return;
  DeviceOptimizationHelper helper(process->preferences(), process->clock());
  auto initializing = helper.initialize();
  co_await initializing;
}

}  // namespace

std::vector<PostFrameInitializer::Step> PostFrameInitializer::standardSteps(ProcessServices& services,
                                                                            RemoteLoggerService& remote,
                                                                            OfflineQueueWiring offlineQueue,
                                                                            NotificationService* notifications,
                                                                            NotesChatService* notes) {
  const GuardedRun<ProcessServices> process(&services);
  const GuardedRun<RemoteLoggerService> logger(&remote);
  // A step of the table: its name, the span that times it (none when empty), its work and the
  // error line of its failure.
  auto step = [](QString name, QString trace, std::function<QCoro::Task<void>()> run, QString failureMessage) {
    Step s;
    s.name = std::move(name);
    s.trace = std::move(trace);
    s.run = std::move(run);
    s.failureMessage = std::move(failureMessage);
    return s;
  };
  std::vector<Step> steps;
  if (notifications) {
    // The host call listeners and the router's own start, side by side; neither holds the others
    // up past its limit, and the work of one that runs out goes on unwatched.
    QPointer<NotificationService> router(notifications);
    Step listeners = step(
        QStringLiteral("native_call_listeners_init"), QStringLiteral("native_call_listeners_init"),
        [router]() {
          return router ? router->initializeNativeCallListenersEarly() : []() -> QCoro::Task<void> { co_return; }();
        },
        QStringLiteral("❌ POST-FRAME: NativeCall listeners early-init failed"));
    listeners.limit = std::chrono::milliseconds(3000);
    listeners.group = 2;
    listeners.timeoutWarning = QStringLiteral(
        "⚠️ POST-FRAME: NativeCall listeners early-init timeout (will retry via NotificationService.initialize)");
    steps.push_back(listeners);
    Step init = step(
        QStringLiteral("notification_init"), QStringLiteral("notification_init"),
        [router]() { return router ? router->initialize() : []() -> QCoro::Task<void> { co_return; }(); },
        QStringLiteral("❌ POST-FRAME: NotificationService init failed"));
    init.limit = std::chrono::milliseconds(5000);
    init.group = 2;
    init.timeoutWarning = QStringLiteral(
        "⚠️ POST-FRAME: NotificationService timeout - продолжаем без push уведомлений");
    steps.push_back(init);
  }
  steps.push_back(step(
      QStringLiteral("hive_init"), {}, [process]() { return openBoxStore(process); },
      QStringLiteral("❌ POST-FRAME: Hive init failed")));
  steps.push_back(step(
      QStringLiteral("local_cache_init"), QStringLiteral("local_cache_init"),
      [process]() { return initStored(process, &ProcessServices::localCache); },
      QStringLiteral("❌ POST-FRAME: LocalCacheService init failed")));
  steps.push_back(step(
      QStringLiteral("in_app_notifications_init"), {}, [process]() { return initBanners(process); },
      QStringLiteral("❌ POST-FRAME: InAppNotificationService init failed")));
  steps.push_back(step(
      QStringLiteral("unread_count_init"), QStringLiteral("unread_count_init"),
      [process]() { return initUnreadCounts(process); },
      QStringLiteral("❌ POST-FRAME: UnreadCountService init failed")));
  steps.push_back(step(
      QStringLiteral("dock_badge_init"), {}, [process]() { return followDockBadge(process); },
      QStringLiteral("❌ POST-FRAME: macOS Dock badge init failed")));
  steps.push_back(step(
      QStringLiteral("media_cache_init"), QStringLiteral("media_cache_init"),
      [process]() { return initMediaCache(process); }, QStringLiteral("❌ POST-FRAME: MediaCacheService init failed")));

  Step uploads = step(QStringLiteral("upload_queue_init"), {}, [process]() { return initUploadQueue(process); }, {});
  uploads.group = 1;
  uploads.awaitBeforeNext = true;
  uploads.failureWarning = QStringLiteral("⚠️ POST-FRAME: UploadQueueService init failed: ");
  steps.push_back(uploads);

  // The offline queue starts only with a real sender: one that answers "not sent" for every message
  // would drop each waiting message after its eighth attempt.
  if (offlineQueue.sender) {
    Step queue = step(QStringLiteral("offline_queue_init"), {},
                      [process, offlineQueue]() { return initOfflineQueue(process, offlineQueue); }, {});
    queue.group = 1;
    queue.failureWarning = QStringLiteral("⚠️ POST-FRAME: OfflineQueueService init failed: ");
    steps.push_back(queue);
  }
  if (offlineQueue.pendingTaskSender) {
    Step tasks = step(QStringLiteral("pending_tasks_init"), {},
                      [process, offlineQueue]() { return initPendingTasks(process, offlineQueue); }, {});
    tasks.group = 1;
    tasks.failureWarning = QStringLiteral("⚠️ POST-FRAME: PendingTasksQueue init failed: ");
    steps.push_back(tasks);
  }
  Step remoteLog = step(QStringLiteral("remote_logger_init"), QStringLiteral("remote_logger_init"),
                        [logger]() { return startRemoteLog(logger); }, {});
  remoteLog.group = 1;
  remoteLog.failureWarning = QStringLiteral("⚠️ POST-FRAME: RemoteLoggerService failed: ");
  steps.push_back(remoteLog);

  if (notes) {
    const GuardedRun<NotesChatService> notesRun(notes);
    Step init = step(QStringLiteral("notes_chat_init"), {}, [notesRun]() { return initNotes(notesRun); }, {});
    init.failureWarning = QStringLiteral("⚠️ POST-FRAME: ShareIntent init failed: ");
    steps.push_back(init);
  }
  steps.push_back(step(
      QStringLiteral("device_opt_init"), QStringLiteral("device_opt_init"),
      [process]() { return initDeviceOptimization(process); },
      QStringLiteral("❌ POST-FRAME: DeviceOptimizationHelper init failed")));
  return steps;
}

}  // namespace tamrix
