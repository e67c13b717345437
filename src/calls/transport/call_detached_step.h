#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>

namespace tamrix {

class CallLog;

// Runs a step of the transport side that nobody waits for; its failure is written to the call
// log, prefixed, while its owner still lives, since no caller would hear of it otherwise.
QCoro::Task<void> runDetachedCallStep(std::function<QCoro::Task<void>()> step, QPointer<QObject> owner, CallLog* log,
                                      QString prefix);

}  // namespace tamrix
