/*
 * Gathers the server address and the device facts for the remote log, preferring package
 * information over the configured values.
 */
#include "app_shell/startup/app_remote_logger_context.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "services/account/device_id_helper.h"

namespace tamrix {

QString AppRemoteLoggerContext::publicBaseUrl() const { return ApiConfig::publicBaseUrl(); }

QCoro::Task<RemoteLoggerDeviceFacts> AppRemoteLoggerContext::deviceFacts() {
  RemoteLoggerDeviceFacts facts;
  const auto package = AppConfig::packageInfo();
  facts.appVersion = package ? package->version : AppConfig::appVersion();
  facts.buildNumber = package ? package->buildNumber : AppConfig::buildNumber();
  // The coroutine's own reference keeps the helper alive across both awaits, even if this object
  // is destroyed meanwhile.
  std::shared_ptr<DeviceIdHelper> deviceIds = _deviceIds;
  facts.deviceId = co_await deviceIds->getDeviceId();
  facts.deviceName = co_await deviceIds->getDeviceName();
  co_return facts;
}

}  // namespace tamrix
