/*
 * Forwards the autopilot's queries to the call service and passes the service's change signal on;
 * the service is held by reference and must outlive this object.
 */
#include "calls/core/call_service_activity.h"

#include "calls/core/call_service.h"

namespace tamrix {

CallServiceActivity::CallServiceActivity(CallService& calls, QObject* parent) : CallActivity(parent), _calls(calls) {
  connect(&calls, &CallService::changed, this, &CallActivity::changed);
}

bool CallServiceActivity::isCallCritical() const { return _calls.isCallCritical(); }

void CallServiceActivity::triggerIncomingPollFast(const QString& reason) { _calls.triggerIncomingPollFast(reason); }

}  // namespace tamrix
