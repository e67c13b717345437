/*
 * Lists and revokes the account's devices through the API service; nothing is caught here, so an
 * exception from a request reaches the caller.
 */
#include "services/account/account_devices_service.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"

namespace tamrix {

QCoro::Task<Json> AccountDevicesService::listDevices() {
  auto asking = _api.get(QStringLiteral("/auth/devices"));
  Json reply = co_await std::move(asking);
  co_return reply;
}

QCoro::Task<void> AccountDevicesService::revokeDevice(QString deviceId) {
  const std::optional<QString> segment = ApiService::encodePathSegment(deviceId);
  if (!segment) throw AppException(QStringLiteral("Некорректный идентификатор устройства"));
  // The reply is dropped: finishing without an exception is the only sign of success.
  auto deleting = _api.del(QStringLiteral("/auth/devices/") + *segment);
  (void)co_await std::move(deleting);
}

}  // namespace tamrix
