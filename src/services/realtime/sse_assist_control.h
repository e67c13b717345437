#pragma once

#include <QCoroTask>
#include <QString>

namespace tamrix {

// The notification router's adaptive assist: the server-sent-event stream runs beside the
// realtime channel while it is on.
class SseAssistControl {
public:
  virtual ~SseAssistControl() = default;
  virtual bool adaptiveSseAssistEnabled() const = 0;
  virtual QCoro::Task<void> setAdaptiveSseAssist(bool enabled, QString reason) = 0;
};

}  // namespace tamrix
