/*
 * Awaits the step inside a try block, turns whatever it throws into text, and writes that text to
 * the log only if the owner still exists after the step has ended.
 */
#include "calls/transport/call_detached_step.h"

#include "calls/core/state/call_log.h"
#include "core/errors/app_exception.h"

namespace tamrix {

QCoro::Task<void> runDetachedCallStep(std::function<QCoro::Task<void>()> step, QPointer<QObject> owner, CallLog* log,
                                      QString prefix) {
  QString failure;
  try {
    auto running = step();
    co_await running;
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (!failure.isEmpty() && owner && log) log->add(prefix + failure);
}

}  // namespace tamrix
