#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

namespace tamrix {

class Clock;
class ProcessServices;
struct QueuedMessage;
struct PendingTaskItem;
class NotificationService;
class NotesChatService;
class RemoteLoggerService;

// The work that must not delay the first frame: the process-wide services are initialised one
// step after the other once the window has drawn itself. Every step has its own catch and its own
// time limit, so a failing or hanging step never stops the others; a step that runs out of time is
// not cancelled, it only stops being waited for. Each step announces itself as
// "🚀 POST-FRAME: <step>".
class PostFrameInitializer : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDefaultLimit{15'000};

  struct Step {
    QString name;
    std::function<QCoro::Task<void>()> run;
    // The performance span that times it; empty: not timed.
    QString trace;
    std::chrono::milliseconds limit = kDefaultLimit;
    // Logged at error level with the error when the step fails ("❌ POST-FRAME: …").
    QString failureMessage;
    // Logged as a warning followed by the error instead, when set ("⚠️ POST-FRAME: …: ").
    QString failureWarning;
    // Logged as a warning when the limit runs out; "⚠️ POST-FRAME: <name> timeout" when empty.
    QString timeoutWarning;
    // Steps with the same non-zero group that follow each other run side by side and are waited
    // for together.
    int group = 0;
    // Inside a group: waited for before the next member starts.
    bool awaitBeforeNext = false;
  };

  static constexpr const char* kEnvironment = "production";

  PostFrameInitializer(std::vector<Step> steps, Clock& clock, QObject* parent = nullptr);

  // What the window hands the offline queue: whether the client is online, and the sender of one
  // queued message. Without a sender the queue is not started.
  struct OfflineQueueWiring {
    std::function<bool()> online;
    std::function<QCoro::Task<bool>(QueuedMessage)> sender;
    // Posts one queued task creation; without it the pending tasks queue is not started.
    std::function<QCoro::Task<Json>(PendingTaskItem)> pendingTaskSender;
  };

  // The steps of this build over the program instance's services.
  // With the main window's notification service its initialisation (5 s) and the early install of
  // the host call listeners (3 s) come first, side by side.
  static std::vector<Step> standardSteps(ProcessServices& services, RemoteLoggerService& remote,
                                         OfflineQueueWiring offlineQueue = {},
                                         NotificationService* notifications = nullptr,
                                         NotesChatService* notes = nullptr);

  // Runs the steps once (later calls return at once); never throws.
  QCoro::Task<void> run();
  bool isStarted() const { return _started; }
  bool isFinished() const { return _finished; }

private:
  QCoro::Task<void> _runStep(Step step);

  std::vector<Step> _steps;
  Clock& _clock;
  bool _started = false;
  bool _finished = false;
};

}  // namespace tamrix
