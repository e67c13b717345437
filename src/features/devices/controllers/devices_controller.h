#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// One device the server lists for the account, every value read as its text.
struct DeviceEntry {
  QString id;           // "unknown" when absent
  QString name;         // "Устройство" when absent
  QString type;         // "unknown" when absent
  bool active = false;  // only the JSON value true
  std::optional<QString> lastActiveAt;

  static DeviceEntry fromJson(const Json& entry);
  bool operator==(const DeviceEntry&) const = default;
};

enum class DeviceIconKind { computer, phone, web, generic };

// The devices screen's state: loading the list, marking this installation's device, revoking
// another one after a confirmation.
class DevicesController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    std::function<QCoro::Task<Json>()> listDevices;
    std::function<QCoro::Task<void>(QString deviceId)> revokeDevice;
    // This installation's device id; a failure only means no device is marked current.
    std::function<QCoro::Task<QString>()> currentDeviceId;
    // This machine's name; without it (or when it fails) the name the server lists is shown.
    std::function<QCoro::Task<QString>()> currentDeviceName;
    // True only for an explicit confirmation.
    std::function<QCoro::Task<bool>(QString title, QString message, QString confirmLabel)> confirm;
    std::function<void(QString text)> errorToast;
  };

  struct State {
    bool loading = true;
    std::optional<QString> error;
    std::vector<DeviceEntry> devices;
    std::optional<QString> currentDeviceId;
    std::optional<QString> currentDeviceName;
    bool operator==(const State&) const = default;
  };

  explicit DevicesController(Ports ports, QObject* parent = nullptr);

  const State& state() const { return _state; }
  void load();
  void revoke(const QString& deviceId);
  void dispose() { _disposed = true; }

  bool isCurrent(const DeviceEntry& device) const;
  bool canRevoke(const DeviceEntry& device) const { return device.active && !isCurrent(device); }
  // What a device's card is titled and what system it names. This machine is its own name and
  // "Linux": the server lists it by the wire value every desktop install sends.
  QString titleOf(const DeviceEntry& device) const;
  QString platformOf(const DeviceEntry& device) const;
  // A listed device's system as a person reads it: "Linux", "Windows", "iOS", "Веб"; the desktop
  // wire value is "Компьютер" (it names no one system), an unknown one is shown as it came.
  static QString platformLabel(const QString& deviceType);
  // This installation's system as a person reads it, whatever wire value it is listed by.
  static QString thisMachineLabel() { return QStringLiteral("Linux"); }
  // A `last_active_at` as the program shows times: local, "05.03.2026 09:07"; a text that is no
  // time is shown as it came.
  static QString lastActiveText(const QString& lastActiveAt);

  // The reply's `devices` entries that are objects; a reply that is no object throws.
  static std::vector<DeviceEntry> entriesOf(const Json& reply);
  static DeviceIconKind iconFor(const QString& deviceType);
  // Whether a load failure reads as the network's.
  static bool isNetworkError(const QString& error);
  // The question before revoking: the device by the name its card shows. Its id is a wire value
  // ("macos_…" for every desktop of this program) that tells a person nothing.
  static QString revokeMessage(const QString& deviceName);

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _load(QPointer<DevicesController> self, int epoch);
  static QCoro::Task<void> _revoke(QPointer<DevicesController> self, QString deviceId);

  Ports _ports;
  State _state;
  int _epoch = 0;
  bool _disposed = false;
};

}  // namespace tamrix
