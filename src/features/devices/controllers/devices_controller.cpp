/*
 * Keeps the state behind a list of the account's devices and turns raw server values into the
 * texts and icons a person sees. load() and revoke() start static coroutines that hold the
 * controller through a QPointer, because it can be destroyed while they are suspended; after an
 * await they check the pointer and _disposed before touching the state. _epoch numbers the loads,
 * so a load overtaken by a newer one drops its result. After a successful revocation the list is
 * fetched again instead of being edited in place.
 */
#include "features/devices/controllers/devices_controller.h"

#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "logging/logger.h"
#include "utils/map_readers.h"

#include <QDateTime>

namespace tamrix {

namespace {

// Call it only inside a catch block: elsewhere std::current_exception() is null and there is no
// failure to describe.
QString devicesFailureText() {
  return exceptionString(std::current_exception(), QStringLiteral("Exception: unknown error"));
}

}  // namespace

DeviceEntry DeviceEntry::fromJson(const Json& entry) {
  DeviceEntry device;
  device.id = mapread::textAt(entry, "device_id").value_or(QStringLiteral("unknown"));
  device.name = mapread::textAt(entry, "device_name").value_or(QStringLiteral("Устройство"));
  device.type = mapread::textAt(entry, "device_type").value_or(QStringLiteral("unknown"));
  // The type is tested first because get<bool>() throws on a non-boolean. A 1 or the text "true"
  // therefore reads as inactive, and canRevoke() is then false for that device.
  device.active = entry.contains("is_active") && entry["is_active"].is_boolean() && entry["is_active"].get<bool>();
  device.lastActiveAt = mapread::textAt(entry, "last_active_at");
  return device;
}

DevicesController::DevicesController(Ports ports, QObject* parent) : QObject(parent), _ports(std::move(ports)) {}

std::vector<DeviceEntry> DevicesController::entriesOf(const Json& reply) {
  if (!reply.is_object()) throw AppException(QStringLiteral("Некорректный ответ сервера"));
  std::vector<DeviceEntry> devices;
  const auto list = reply.find("devices");
  // An object without a `devices` array counts as an empty list, not as a failure; the throw above
  // ends up in _load's catch and becomes state.error.
  if (list == reply.end() || !list->is_array()) return devices;
  for (const Json& entry : *list)
    if (entry.is_object()) devices.push_back(DeviceEntry::fromJson(entry));
  return devices;
}

DeviceIconKind DevicesController::iconFor(const QString& deviceType) {
  const QString type = deviceType.toLower();
  if (type == QLatin1String("macos") || type == QLatin1String("windows") || type == QLatin1String("linux"))
    return DeviceIconKind::computer;
  if (type == QLatin1String("ios") || type == QLatin1String("android")) return DeviceIconKind::phone;
  if (type == QLatin1String("web")) return DeviceIconKind::web;
  return DeviceIconKind::generic;
}

QString DevicesController::platformLabel(const QString& deviceType) {
  const QString type = deviceType.trimmed().toLower();
  // Tested before the table, so this wire value gets its own label even if a row below has the
  // same name.
  if (type == QLatin1String(wire::kClientPlatform)) return QStringLiteral("Компьютер");
  static const std::pair<const char*, const char*> kNames[] = {{"linux", "Linux"}, {"windows", "Windows"},
                                                               {"ios", "iOS"},     {"android", "Android"},
                                                               {"web", "Веб"},     {"unknown", "Устройство"}};
  for (const auto& [wireName, label] : kNames)
    if (type == QLatin1String(wireName)) return QString::fromUtf8(label);
  // The text goes back untouched, not the trimmed, lower-cased copy used for matching.
  return deviceType;
}

QString DevicesController::lastActiveText(const QString& lastActiveAt) {
  QDateTime time = QDateTime::fromString(lastActiveAt.trimmed(), Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(lastActiveAt.trimmed(), Qt::ISODate);
  if (!time.isValid()) return lastActiveAt;
  // A text with an offset is converted: "2026-03-05T06:07:00Z" becomes "05.03.2026 09:07" on a
  // machine at UTC+3. One without an offset is already taken as local time.
  return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString DevicesController::titleOf(const DeviceEntry& device) const {
  if (isCurrent(device) && _state.currentDeviceName && !_state.currentDeviceName->trimmed().isEmpty())
    return _state.currentDeviceName->trimmed();
  return device.name;
}

QString DevicesController::platformOf(const DeviceEntry& device) const {
  return isCurrent(device) ? thisMachineLabel() : platformLabel(device.type);
}

// Judges by words in the message, so "SocketException: timed out" matches through "socket";
// rewording the exception texts can change the answer.
bool DevicesController::isNetworkError(const QString& error) {
  const QString lower = error.toLower();
  return lower.contains(QLatin1String("socket")) || lower.contains(QLatin1String("network")) ||
         lower.contains(QLatin1String("connection"));
}

QString DevicesController::revokeMessage(const QString& deviceName) {
  return QStringLiteral("Устройство \"") + deviceName + QStringLiteral("\" больше не сможет войти в аккаунт.");
}

bool DevicesController::isCurrent(const DeviceEntry& device) const {
  return _state.currentDeviceId && device.id == *_state.currentDeviceId;
}

void DevicesController::load() {
  if (_disposed) return;
  // Raising _epoch makes a load still in flight stale. The returned task can be dropped because a
  // QCoro task starts at once and runs on without its handle.
  _load(this, ++_epoch);
}

QCoro::Task<void> DevicesController::_load(QPointer<DevicesController> self, int epoch) {
  if (!self) co_return;
  self->_state.loading = true;
  // Only the error is cleared: devices from an earlier load stay in the state while this one runs,
  // and also if it fails.
  self->_state.error.reset();
  Q_EMIT self->changed();
  std::optional<QString> current;
  try {
    auto reading = self->_ports.currentDeviceId();
    current = co_await std::move(reading);
  } catch (...) {
    current.reset();
  }
  // If load() is called again while load 1 waits here, _epoch becomes 2 and load 1 leaves without
  // writing. Clearing `loading` is then up to load 2.
  if (!self || self->_disposed || self->_epoch != epoch) co_return;
  self->_state.currentDeviceId = current;
  if (self->_ports.currentDeviceName) {
    std::optional<QString> name;
    try {
      auto naming = self->_ports.currentDeviceName();
      name = co_await std::move(naming);
    } catch (...) {
      name.reset();
    }
    if (!self || self->_disposed || self->_epoch != epoch) co_return;
    self->_state.currentDeviceName = name;
  }
  try {
    auto listing = self->_ports.listDevices();
    const Json reply = co_await std::move(listing);
    // Parsed inside the try, so a malformed reply is reported the same way as a failed request.
    std::vector<DeviceEntry> devices = entriesOf(reply);
    if (!self || self->_disposed || self->_epoch != epoch) co_return;
    self->_state.devices = std::move(devices);
    self->_state.loading = false;
    Q_EMIT self->changed();
  } catch (...) {
    const QString failure = devicesFailureText();
    // Logged before the stale check, so the failure of an overtaken load still reaches the log
    // though not the state.
    AppLogger::instance().e(QStringLiteral("DevicesScreen load failed: ") + failure);
    if (!self || self->_disposed || self->_epoch != epoch) co_return;
    self->_state.error = failure;
    self->_state.loading = false;
    Q_EMIT self->changed();
  }
}

void DevicesController::revoke(const QString& deviceId) {
  if (_disposed) return;
  _revoke(this, deviceId);
}

// The id is taken by value: the coroutine's frame then owns it across the awaits, where a
// reference could outlive the caller's string.
QCoro::Task<void> DevicesController::_revoke(QPointer<DevicesController> self, QString deviceId) {
  if (!self || !self->_ports.confirm) co_return;
  // An id that is not in the loaded list is shown as it is in the question.
  QString name = deviceId;
  for (const DeviceEntry& device : self->_state.devices)
    if (device.id == deviceId) name = self->titleOf(device);
  auto asking =
      self->_ports.confirm(QStringLiteral("Отозвать устройство?"), revokeMessage(name), QStringLiteral("Отозвать"));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self || self->_disposed) co_return;
  try {
    auto deleting = self->_ports.revokeDevice(deviceId);
    co_await std::move(deleting);
  } catch (...) {
    const QString failure = devicesFailureText();
    AppLogger::instance().e(QStringLiteral("Device revoke failed: ") + failure);
    if (self && !self->_disposed && self->_ports.errorToast)
      self->_ports.errorToast(QStringLiteral("Ошибка: ") + failure);
    co_return;
  }
  if (self && !self->_disposed) self->load();
}

}  // namespace tamrix
