#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// What the event stream needs of the server addressing (the active base URL, its canonical forms,
// the host fallback chain, realtime host preference and penalties, the call routing session) and
// of the per-service transport record. `ApiConfigSseServerRouting` is the program's one.
class SseServerRouting {
public:
  virtual ~SseServerRouting() = default;

  // The active REST base URL, "/api/v1" included.
  virtual QString baseUrl() const = 0;
  virtual QString normalizePublicBaseUrl(const QString& url) const = 0;
  virtual QString normalizeTlsSafeBaseUrl(const QString& url) const = 0;
  virtual QStringList buildDnsFallbackChainForBaseUrl(const QString& baseUrl) const = 0;
  virtual QString resolvePreferredRealtimeHost(const QString& baseUrl) const = 0;
  virtual void reportResolvedHost(const QString& host, const QString& channel, bool lockForCall) = 0;
  virtual void clearRealtimePenalty(const QString& host) = 0;
  virtual void penalizeRealtimeHost(const QString& host) = 0;
  // Whether the routing mode lets a channel move to another host.
  virtual bool hostFallbackAllowed() const = 0;
  // Whether a call holds the call routing session (its traffic stays on the owner host).
  virtual bool callRoutingSessionActive() const = 0;
  // The status of the realtime channel as the legacy transport observed it.
  virtual void reportObservedRealtimeLegacyRuntime(const QString& label, const std::optional<QString>& lastError,
                                                   bool clearLastError) = 0;
};

}  // namespace tamrix
