#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

namespace tamrix {

class ApiService;

// The devices the server knows for the signed-in account, and revoking one of them.
class AccountDevicesService {
public:
  explicit AccountDevicesService(ApiService& api) : _api(api) {}

  // GET `/auth/devices`: the reply object (its `devices` list is read by the screen's controller).
  QCoro::Task<Json> listDevices();
  // DELETE `/auth/devices/<id>`. The id came from the server: it is sent as one encoded path
  // segment, so an id such as "../x" cannot reach another route; an id that cannot be one
  // ("", ".", "..") is refused without a request.
  QCoro::Task<void> revokeDevice(QString deviceId);

private:
  ApiService& _api;
};

}  // namespace tamrix
