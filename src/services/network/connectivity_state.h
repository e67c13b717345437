#pragma once

#include <QObject>

namespace tamrix {

// The connection state as the services below the session see it: what the connection autopilot
// reads and reports, and what the REST client reports after each answer. The connectivity
// provider implements it; `changed` follows every change notification, status changes included.
class ConnectivityState : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~ConnectivityState() override = default;

  // There is a way to the server: a network link, or the server answering without one.
  virtual bool hasNetwork() const = 0;
  // The status is `serverUnreachable`.
  virtual bool isServerUnreachable() const = 0;
  virtual void reportOnline() = 0;
  virtual void reportConnecting() = 0;
  // The reports of the REST client alone; a state without a session status ignores them.
  virtual void reportServerUnreachable() {}
  virtual void reportSessionExpired() {}
  virtual void reportSessionOk() {}

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
