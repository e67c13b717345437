/*
 * Connects the realtime channel's addressing interface to the process-wide ApiConfig and the DNS
 * resolver cache. Most calls are passed on unchanged, so the state they touch, such as penalties
 * and the call routing session, is shared with other users of ApiConfig. The base URL is the
 * exception, as it can come from a REST client instead.
 */
#include "services/realtime/api_config_realtime_addressing.h"

#include "config/api_config.h"
#include "services/api/api_service.h"
#include "services/network/dns_resolver_cache.h"

namespace tamrix {

QString ApiConfigRealtimeAddressing::currentBaseUrl() const {
  // The client is held as a plain pointer and asked anew on each call, so it must outlive this
  // object, and a changed base URL is picked up.
  return _api ? _api->baseUrl() : ApiConfig::publicBaseUrl();
}

QString ApiConfigRealtimeAddressing::normalizePublicBaseUrl(const QString& url) const {
  return ApiConfig::normalizePublicBaseUrl(url);
}

QString ApiConfigRealtimeAddressing::resolvePreferredRealtimeHost(const QUrl& normalized) const {
  return ApiConfig::resolvePreferredRealtimeHost(normalized.toString());
}

void ApiConfigRealtimeAddressing::reportResolvedHost(const QString& host, const QString& kind, bool lockForCall) {
  ApiConfig::reportResolvedHost(host, kind, lockForCall);
}

void ApiConfigRealtimeAddressing::penalizeRealtimeHost(const QString& host) { ApiConfig::penalizeRealtimeHost(host); }

void ApiConfigRealtimeAddressing::clearRealtimePenalty(const QString& host) { ApiConfig::clearRealtimePenalty(host); }

std::optional<QString> ApiConfigRealtimeAddressing::firstRealtimeFallbackHost(const QString& baseUrl) const {
  return ApiConfig::firstRealtimeFallbackHost(baseUrl);
}

bool ApiConfigRealtimeAddressing::isHostFallbackAllowed() const { return ApiConfig::fallbackAllowed(); }

bool ApiConfigRealtimeAddressing::isCallRoutingSessionActive() const { return ApiConfig::callRoutingSessionActive(); }

QCoro::Task<QStringList> ApiConfigRealtimeAddressing::resolveCandidates(QString host) {
  auto resolving = DnsResolverCache::instance().resolveCandidates(host);
  QStringList candidates = co_await resolving;
  co_return candidates;
}

void ApiConfigRealtimeAddressing::onNetworkPathChanged() {
  // The latency cache is reset before the selection starts, so the order of these two calls
  // matters.
  ApiConfig::resetLatencyCache();
  auto selecting = ApiConfig::selectBestServer();  // not awaited: the channel keeps running
  (void)selecting;
  DnsResolverCache::instance().invalidateAll();
}

}  // namespace tamrix
