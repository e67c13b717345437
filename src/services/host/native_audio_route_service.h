#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class HostChannel;
}

enum class NativeAudioDeviceType { earpiece, speaker, bluetooth, wired, usb, unknown };

// One audio output as the host reports it; devices are the same when their ids are.
struct NativeAudioDevice {
  QString id = QStringLiteral("unknown");
  QString name = QStringLiteral("Unknown Device");
  NativeAudioDeviceType type = NativeAudioDeviceType::unknown;
  bool isConnected = false;
  std::optional<QString> address;

  static NativeAudioDevice fromMap(const QVariantMap& map);
  static const NativeAudioDevice& earpiece();
  static const NativeAudioDevice& speaker();
  static const NativeAudioDevice& bluetooth();
  // The two devices used without the host.
  static std::vector<NativeAudioDevice> fallbackDevices();
  bool operator==(const NativeAudioDevice& other) const { return id == other.id; }
};

// The host's diagnostic view of its routing.
struct NativeAudioRouteSnapshot {
  QString mode = QStringLiteral("unknown");
  int modeRaw = -1;
  bool isSpeakerphoneOn = false;
  bool isBluetoothScoOn = false;
  bool isMicrophoneMute = false;
  bool hasBluetoothConnected = false;
  bool hasWiredHeadset = false;
  std::vector<NativeAudioDevice> devices;
  std::vector<NativeAudioDevice> inputDevices;
  std::optional<NativeAudioDevice> currentDevice;
  std::optional<NativeAudioDevice> currentInputDevice;
  bool hasInputDevice = false;

  static NativeAudioRouteSnapshot fromMap(const QVariantMap& map);
  static NativeAudioRouteSnapshot fallback(const std::optional<NativeAudioDevice>& current,
                                           const std::vector<NativeAudioDevice>& devices);
};

// The bridge to the host's audio routing over "audio_route" and its events on
// "audio_route_events": the known outputs, the current one, the last snapshot and change reason.
class NativeAudioRouteService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "audio_route";
  static constexpr const char* kEvents = "audio_route_events";

  explicit NativeAudioRouteService(platform::HostChannel& host, QObject* parent = nullptr);

  QCoro::Task<std::vector<NativeAudioDevice>> getAudioDevices();
  QCoro::Task<std::optional<NativeAudioDevice>> getCurrentDevice();
  QCoro::Task<bool> setAudioDevice(QString deviceId);
  QCoro::Task<void> refreshDevices();
  QCoro::Task<bool> isBluetoothConnected();
  QCoro::Task<std::optional<NativeAudioRouteSnapshot>> getDebugSnapshot();
  QCoro::Task<void> setCallAudioRoutingEnabled(bool enabled, QString phase);

  const std::vector<NativeAudioDevice>& devices() const { return _devices; }
  bool hasBluetoothConnected() const;
  const std::optional<NativeAudioDevice>& currentDevice() const { return _current; }
  const std::optional<NativeAudioRouteSnapshot>& lastSnapshot() const { return _snapshot; }
  const std::optional<QString>& lastReason() const { return _reason; }

Q_SIGNALS:
  void changed();
  // The host reported a route change with a reason: read the state again.
  void routeChanged();

private:
  void _onEvent(const QVariant& payload);

  platform::HostChannel& _host;
  std::vector<NativeAudioDevice> _devices;
  std::optional<NativeAudioDevice> _current;
  std::optional<NativeAudioRouteSnapshot> _snapshot;
  std::optional<QString> _reason;
};

}  // namespace tamrix
