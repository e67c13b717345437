#pragma once

#include "services/realtime/sse_server_routing.h"

#include <functional>

namespace tamrix {

// The event stream's routing over the process-wide server addressing (`ApiConfig`). The transport
// record of the realtime channel is handed to `runtimeReporter` (the per-service routing
// configuration installs it); without one it is dropped.
class ApiConfigSseServerRouting : public SseServerRouting {
public:
  using RuntimeReporter =
      std::function<void(const QString& label, const std::optional<QString>& lastError, bool clearLastError)>;

  explicit ApiConfigSseServerRouting(RuntimeReporter runtimeReporter = {})
      : _runtimeReporter(std::move(runtimeReporter)) {}

  QString baseUrl() const override;
  QString normalizePublicBaseUrl(const QString& url) const override;
  QString normalizeTlsSafeBaseUrl(const QString& url) const override;
  QStringList buildDnsFallbackChainForBaseUrl(const QString& baseUrl) const override;
  QString resolvePreferredRealtimeHost(const QString& baseUrl) const override;
  void reportResolvedHost(const QString& host, const QString& channel, bool lockForCall) override;
  void clearRealtimePenalty(const QString& host) override;
  void penalizeRealtimeHost(const QString& host) override;
  bool hostFallbackAllowed() const override;
  bool callRoutingSessionActive() const override;
  void reportObservedRealtimeLegacyRuntime(const QString& label, const std::optional<QString>& lastError,
                                           bool clearLastError) override;

private:
  RuntimeReporter _runtimeReporter;
};

}  // namespace tamrix
