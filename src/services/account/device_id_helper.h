#pragma once

#include "core/single_flight.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}

// The installation's device identity: an id made once and kept for the life of the installation
// ("macos_<model>_<8 random characters>"), and the device name shown to the server and to other
// devices. Both live in the preferences store and are never deleted by the client.
class DeviceIdHelper {
public:
  static constexpr const char* kDeviceIdKey = "e2e_device_id";
  static constexpr const char* kDeviceNameKey = "e2e_device_name";
  // The machine's product name on Linux.
  static constexpr const char* kModelPath = "/sys/devices/virtual/dmi/id/product_name";

  // Where the machine facts come from. Each reader runs on a worker thread and throws
  // `AppException` when the fact cannot be read.
  struct DeviceInfo {
    std::function<QString()> modelIdentifier;
    std::function<QString()> computerName;
  };
  // The machine's own facts: the model from `modelPath`, the name from the host name.
  static DeviceInfo systemDeviceInfo(QString modelPath = QLatin1String(kModelPath));

  explicit DeviceIdHelper(platform::Preferences& preferences, DeviceInfo info = systemDeviceInfo());

  // The device id, never empty. Concurrent first calls share one generated id.
  QCoro::Task<QString> getDeviceId();
  // The device name ("Mac" when the machine does not tell).
  QCoro::Task<QString> getDeviceName();

  // Lower-cased, only a-z and 0-9 kept, cut to 12 characters; "unknown" when nothing is left.
  static QString sanitizeModel(const QString& model);
  // 8 characters from a-z0-9, drawn from the system's secure random source.
  static QString randomPart();

private:
  QCoro::Task<QString> _generateDeviceId();
  QCoro::Task<QString> _resolveDeviceName();
  std::optional<QString> _stored(const char* key) const;
  QString _store(const char* key, const QString& value);

  platform::Preferences& _preferences;
  DeviceInfo _info;
  SingleFlight<QString> _idFlight;
  SingleFlight<QString> _nameFlight;
  // Expires with the helper: a machine fact read on a worker may come back after it went.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
