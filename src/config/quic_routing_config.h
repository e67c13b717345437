#pragma once

#include "config/quic_routing_types.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// Decides per service whether the client wants QUIC or its legacy transport (HTTPS, WebSocket
// or server-sent events, WebSocket signaling and WebRTC, multipart upload, ranged HTTP download),
// records what each service really runs on, and initialises the QUIC library once per process.
// Everything is process-wide; the one instance exists only to carry `runtimeUpdated`.
class QuicRoutingConfig : public QObject {
  Q_OBJECT
public:
  static inline const QString kGlobalEnabledKey = QStringLiteral("quic_global_enabled_v1");
  static inline const QString kCallsTransportModeKey = QStringLiteral("calls_transport_mode");
  static QString routeModeKey(QuicServiceKind service);  // "quic_route_mode_<name>_v1"

  // The broadcast of every reported status, delivered after the reporting call returned.
  static QuicRoutingConfig& runtimeUpdates();

  // The preferences store the writers and `loadSnapshot` use (installed at start-up).
  static void setPreferences(platform::Preferences* prefs);
  static platform::Preferences* preferences();

  static bool isGlobalEnabled(const platform::Preferences& prefs);
  static QuicServiceRouteMode overrideForService(const platform::Preferences& prefs, QuicServiceKind service);
  static bool isQuicDesiredForService(const platform::Preferences& prefs, QuicServiceKind service);
  static QuicTransportKind desiredTransportForService(const platform::Preferences& prefs, QuicServiceKind service);
  static bool isQuicTransportAvailable(QuicServiceKind service);
  static QString fallbackReasonForDesiredQuic(QuicServiceKind service);
  static std::optional<QString> diagnosticsHintForService(QuicServiceKind service);
  static bool hasRoutingPrefs(const platform::Preferences& prefs);
  static bool shouldUseQuicForCalls(const platform::Preferences& prefs);

  // Writers: each writes, then keeps `calls_transport_mode` in line. They throw `AppException`
  // when the store cannot write.
  static void setServiceMode(QuicServiceKind service, QuicServiceRouteMode mode);
  static void setGlobalEnabled(bool enabled);
  static void resetOverridesToGlobal();
  static void syncLegacyCallTransportPref(platform::Preferences& prefs);

  static void reportRuntimeStatus(QuicServiceKind service, QuicTransportKind transport, const QString& label,
                                  const QuicRuntimeStatus::Changes& changes = {});
  // What a legacy transport reports about itself: "Fallback to Legacy" with the service's reason
  // while QUIC is wanted but unavailable, otherwise the caller's label.
  static void reportObservedLegacyRuntime(QuicServiceKind service, const QString& label,
                                          const std::optional<QString>& lastError = std::nullopt,
                                          bool clearLastError = false);
  static QuicRuntimeStatus runtimeStatus(QuicServiceKind service);
  static bool isRealtimeTransportHealthy();

  static QuicRoutingSnapshot snapshotFromPrefs(const platform::Preferences& prefs);
  static QuicRoutingSnapshot loadSnapshot();

  // The QUIC library: ready flag, the start-up's initialiser, and the lazy retry shared by all
  // callers (true when ready afterwards).
  static bool quicLibraryReady();
  static void setQuicLibraryReady(bool ready);
  static void setQuicLibraryInitializer(std::function<QCoro::Task<void>()> initializer);
  static QCoro::Task<bool> ensureQuicLibraryInitialized();

  // Forgets statuses, readiness and the initialiser (tests only).
  static void resetForTests();

Q_SIGNALS:
  void runtimeUpdated(const tamrix::QuicRuntimeStatus& status);

private:
  QuicRoutingConfig() = default;
};

}  // namespace tamrix
