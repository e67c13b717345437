#pragma once

#include <QCoroTask>

namespace tamrix {

// The platform's audio session of a call: configured for play-and-record with voice
// processing, then activated. A desktop has no such session to claim, so by default it is
// always ready and active; the manager's single-flight and quiet-time rules run all the same.
class CallAudioSession {
public:
  virtual ~CallAudioSession() = default;
  // Applies the call configuration; throws when the platform refuses it.
  virtual QCoro::Task<void> configure();
  // Activates the session; false when the platform did not.
  virtual QCoro::Task<bool> setActive();
};

}  // namespace tamrix
