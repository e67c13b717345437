#pragma once

#include "services/policy/call_activity.h"

namespace tamrix {

class CallService;

// The call service as the connection autopilot sees it: whether a call is critical, and a fast
// incoming-call poll when the network is back.
class CallServiceActivity final : public CallActivity {
  Q_OBJECT
public:
  explicit CallServiceActivity(CallService& calls, QObject* parent = nullptr);

  bool isCallCritical() const override;
  void triggerIncomingPollFast(const QString& reason) override;

private:
  CallService& _calls;
};

}  // namespace tamrix
