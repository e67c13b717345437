#pragma once

#include "services/quic/quic_route_store.h"

namespace tamrix {

namespace platform {
class Preferences;
}

// The route store over the preferences keys the routing reads: "quic_global_enabled_v1" and
// "quic_route_mode_<service>_v1" (stored as "global", "legacy" or "quic").
class PreferencesQuicRouteStore : public QuicRouteStore {
public:
  static inline const QString kGlobalEnabledKey = QStringLiteral("quic_global_enabled_v1");
  static QString routeModeKey(const QString& service) { return QStringLiteral("quic_route_mode_%1_v1").arg(service); }

  explicit PreferencesQuicRouteStore(platform::Preferences& prefs) : _prefs(prefs) {}

  bool isGlobalEnabled() const override;
  QString serviceMode(const QString& service) const override;
  void setGlobalEnabled(bool enabled) override;
  void setServiceMode(const QString& service, const QString& mode) override;

private:
  platform::Preferences& _prefs;
};

}  // namespace tamrix
