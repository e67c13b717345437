#pragma once

#include "models/connection_status_spec.h"

#include <QObject>

#include <cstdint>
#include <optional>

namespace tamrix {

// What the header's status line reads of the connectivity state: the status, when it last
// changed, and which statuses the user hid. `changed()` fires on any of them.
class ConnectionStatusSource : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~ConnectionStatusSource() override = default;

  virtual AppConnectionStatus status() const = 0;
  // Milliseconds since the epoch of the last accepted change; none when never recorded.
  virtual std::optional<int64_t> lastChangedAtMs() const = 0;
  virtual bool isDismissed(AppConnectionStatus status) const = 0;
  // Hides the line for `status` until the client has been online again; ignored for online.
  virtual void dismiss(AppConnectionStatus status) = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
