#pragma once

#include "services/remote_logger_context.h"

namespace tamrix {

class DeviceIdHelper;

// What the remote log knows of this installation in the running program: the active server and the
// package and device facts.
class AppRemoteLoggerContext final : public RemoteLoggerContext {
public:
  explicit AppRemoteLoggerContext(DeviceIdHelper& deviceIds) : _deviceIds(deviceIds) {}

  QString publicBaseUrl() const override;
  QCoro::Task<RemoteLoggerDeviceFacts> deviceFacts() override;

private:
  DeviceIdHelper& _deviceIds;
};

}  // namespace tamrix
