#pragma once

#include "services/realtime/realtime_addressing.h"

namespace tamrix {

// The realtime channel's addressing taken from the process-wide `ApiConfig` and the DNS resolver
// cache: the active public base URL, its canonical form, the preferred realtime host, penalties,
// the fallback chain and the call routing session.
class ApiService;

class ApiConfigRealtimeAddressing : public RealtimeAddressing {
public:
  // The base URL is the REST client's when one is given, else the process-wide active one.
  explicit ApiConfigRealtimeAddressing(const ApiService* api = nullptr) : _api(api) {}

  QString currentBaseUrl() const override;
  QString normalizePublicBaseUrl(const QString& url) const override;
  QString resolvePreferredRealtimeHost(const QUrl& normalized) const override;
  void reportResolvedHost(const QString& host, const QString& kind, bool lockForCall) override;
  void penalizeRealtimeHost(const QString& host) override;
  void clearRealtimePenalty(const QString& host) override;
  std::optional<QString> firstRealtimeFallbackHost(const QString& baseUrl) const override;
  bool isHostFallbackAllowed() const override;
  bool isCallRoutingSessionActive() const override;
  QCoro::Task<QStringList> resolveCandidates(QString host) override;
  void onNetworkPathChanged() override;

private:
  const ApiService* _api;
};

}  // namespace tamrix
