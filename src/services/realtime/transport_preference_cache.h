#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;

namespace platform {
class Preferences;
}

// Which realtime transport worked last on a network.
enum class TransportPreference { quic, ws, unknown };

// "quic", "ws", "unknown".
QString transportPreferenceName(TransportPreference preference);
// "TransportPreference.<name>".
QString transportPreferenceText(TransportPreference preference);

// One address of a network interface as the platform lists it.
struct NetworkInterfaceAddress {
  QString interfaceName;
  QString address;  // textual form: "192.168.1.23", "fe80::1"
  bool linkLocal = false;
};

// Remembers per network (interface name and the first three parts of its address) whether QUIC
// or the WebSocket carried the realtime channel last, for ten minutes, so that a network where
// QUIC keeps failing starts on the WebSocket at once.
class TransportPreferenceCache {
public:
  static inline const QString kKey = QStringLiteral("tamrix_transport_preference_v1");
  static constexpr int64_t kLifetimeMs = 600'000;
  static constexpr int kMaxEntries = 20;

  // Lists the machine's interface addresses; may throw (the failure is logged).
  using InterfaceLister = std::function<std::vector<NetworkInterfaceAddress>()>;

  TransportPreferenceCache(platform::Preferences* prefs, Clock& clock, InterfaceLister lister = systemInterfaces());

  void setPreferences(platform::Preferences* prefs) { _prefs = prefs; }

  QCoro::Task<TransportPreference> get();
  QCoro::Task<void> set(TransportPreference preference);

  // The id of the network the machine is on now, none when it has no qualifying address.
  std::optional<QString> resolveNetworkId() const;
  static std::optional<QString> networkIdFrom(const std::vector<NetworkInterfaceAddress>& addresses);
  static InterfaceLister systemInterfaces();

private:
  TransportPreference _getNow() const;
  void _setNow(TransportPreference preference);

  platform::Preferences* _prefs;
  Clock& _clock;
  InterfaceLister _lister;
};

}  // namespace tamrix
