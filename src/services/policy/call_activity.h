#pragma once

#include <QObject>
#include <QString>

namespace tamrix {

// What the connection autopilot needs of the call service: whether a call is critical (active,
// or an incoming invite not yet answered) and a fast incoming-call poll. `changed` follows the
// call service's change notifications.
class CallActivity : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~CallActivity() override = default;

  virtual bool isCallCritical() const = 0;
  virtual void triggerIncomingPollFast(const QString& reason) = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
