#pragma once

#include "config/server_host_settings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;

// One measured host: whole milliseconds to an established TCP connection, 9999 when none.
struct ServerLatencyResult {
  QString host;
  int latency = 9999;

  QString toString() const { return host + QStringLiteral(": ") + QString::number(latency) + QStringLiteral("ms"); }
  bool operator==(const ServerLatencyResult&) const = default;
};

// The process-wide authority on which server the client talks to: the active base URL and its
// canonical form, the managed hosts the user allows, the host each kind of channel last reached,
// time-limited penalties on hosts that failed realtime traffic, the call routing session that pins
// a call's traffic to its owner host, and the measurement that picks the active host. All state is
// static; everything runs on the main thread.
class ApiConfig {
public:
  static constexpr int kUnreachableLatency = 9999;
  static constexpr std::chrono::milliseconds kConnectTimeout{4000};
  static constexpr std::chrono::seconds kLatencyCacheLifetime{300};
  static constexpr int kSwitchMarginMs = 220;
  static constexpr int kSwitchStreakMinCount = 3;
  static constexpr std::chrono::seconds kSwitchStreakMinSpan{600};

  // How one host is measured: (host, port, connect time-out) -> latency in ms or 9999.
  using LatencyProbe = std::function<QCoro::Task<int>(QString host, quint16 port, std::chrono::milliseconds timeout)>;

  ApiConfig() = delete;

  // Installs the host settings and returns every piece of state to its initial value.
  static void configure(const ServerHostSettings& hosts);
  static const ServerHostSettings& hosts();
  // The clock that penalties, caches and streaks read; the system clock unless set.
  static void setClock(Clock* clock);
  static Clock& clock();
  // The measurement of one host; a plain TCP connect unless set.
  static void setLatencyProbe(LatencyProbe probe);

  // Base URLs. `publicBaseUrl` has no "/api/v1"; `baseUrl` is it followed by "/api/v1".
  static QString publicBaseUrl();
  static QString baseUrl();
  static void applyBaseUrl(const QString& url);

  // Canonical forms.
  static QString normalizePublicBaseUrl(const QString& url);
  static QString normalizeTlsSafeBaseUrl(const QString& url);
  static QString normalizeApiBaseUrl(const QString& url);
  static bool isIpFallbackHost(const QString& host);
  // Lower-cased host of the normalised URL; empty when it does not parse.
  static QString hostOf(const QString& url);
  // Whether a server URL may carry our traffic: https anywhere, plain http only to a loopback
  // address (tokens must never cross a network in the clear).
  static bool isAcceptableServerUrl(const QString& url);
  static bool isLoopbackHost(const QString& host);

  // Routing configuration.
  static QStringList enabledRoutingHosts();
  static bool isHostEnabled(const QString& host);
  static bool automaticSelection();
  static bool fallbackAllowed();
  static void configureRuntimeRouting(bool automaticSelection, bool fallbackAllowed, const QStringList& enabledHosts);
  // While pinned, the realtime channel goes to the base URL's own host instead of a managed one.
  static void setPinnedToBaseUrl(bool pinned);
  static bool pinnedToBaseUrl();

  // Remembered hosts and penalties.
  static void reportResolvedHost(const std::optional<QString>& host, const QString& kind, bool lockForCall = false);
  static std::optional<QString> lastHttpHost();
  static std::optional<QString> lastRealtimeHost();
  static std::optional<QString> lastSseHost();
  static void penalizeRealtimeHost(const QString& host);
  static void clearRealtimePenalty(const QString& host);
  static bool isHostPenalized(const QString& host);

  // Host choice for realtime and fallback.
  static QString resolvePreferredRealtimeHost(const QString& baseUrl);
  static std::optional<QString> firstRealtimeFallbackHost(const QString& baseUrl);
  static QStringList buildDnsFallbackChainForBaseUrl(const QString& baseUrl);
  static QStringList buildCallSignalingFallbackChain(const QString& baseUrl);

  // Call routing session.
  static void beginCallRoutingSession(const std::optional<QString>& ownerHost);
  static void endCallRoutingSession();
  static bool callRoutingSessionActive();
  static std::optional<QString> callOwnerHost();
  static QString buildCallScopedBaseUrl(const QString& url);

  // Measurement and selection.
  static QCoro::Task<std::vector<ServerLatencyResult>> measureAllServers(QStringList hosts);
  static void resetLatencyCache();
  static QCoro::Task<std::optional<QString>> selectBestServer();
  static int switchStreakCount();

private:
  static std::optional<QString> _sanitizeHost(const std::optional<QString>& host);
  static bool _isManagedHost(const QString& host);
  static QStringList _orderedEnabledHosts();
  static QStringList _enabledDomainHosts();
  static QString _fallbackManagedHost();
  static void _removeExpiredPenalties();
  static std::optional<QString> _preferredRealtimeManagedHost(const std::optional<QString>& currentHost);
  static QStringList _realtimeFallbackChain(const QString& baseUrl, bool signalingOnly);
};

}  // namespace tamrix
