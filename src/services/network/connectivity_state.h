#pragma once

#include <QObject>

namespace tamrix {

// What the connection autopilot reads of the connectivity provider and reports to it. The
// provider implements it; `changed` follows every change notification, status changes included.
class ConnectivityState : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~ConnectivityState() override = default;

  // The network type is not `none`.
  virtual bool hasNetwork() const = 0;
  // The status is `serverUnreachable`.
  virtual bool isServerUnreachable() const = 0;
  virtual void reportOnline() = 0;
  virtual void reportConnecting() = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
