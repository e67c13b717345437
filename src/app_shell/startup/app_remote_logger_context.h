#pragma once

#include "logging/remote_logger_context.h"

#include <memory>

namespace tamrix {

class DeviceIdHelper;

// What the remote log knows of this installation in the running program: the active server and the
// package and device facts.
class AppRemoteLoggerContext final : public RemoteLoggerContext {
public:
  explicit AppRemoteLoggerContext(std::shared_ptr<DeviceIdHelper> deviceIds) : _deviceIds(std::move(deviceIds)) {}

  QString publicBaseUrl() const override;
  QCoro::Task<RemoteLoggerDeviceFacts> deviceFacts() override;

private:
  std::shared_ptr<DeviceIdHelper> _deviceIds;
};

}  // namespace tamrix
