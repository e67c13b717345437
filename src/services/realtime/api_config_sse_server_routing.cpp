/*
 * Lets the event stream use the process-wide ApiConfig for its server routing by passing its calls
 * straight on. Penalties and reported hosts thus land in state that is shared across the process,
 * not in this object. The one thing kept here is the reporter for the channel's transport record,
 * given at construction.
 */
#include "services/realtime/api_config_sse_server_routing.h"

#include "config/api_config.h"

namespace tamrix {

QString ApiConfigSseServerRouting::baseUrl() const { return ApiConfig::baseUrl(); }

QString ApiConfigSseServerRouting::normalizePublicBaseUrl(const QString& url) const {
  return ApiConfig::normalizePublicBaseUrl(url);
}

QString ApiConfigSseServerRouting::normalizeTlsSafeBaseUrl(const QString& url) const {
  return ApiConfig::normalizeTlsSafeBaseUrl(url);
}

QStringList ApiConfigSseServerRouting::buildDnsFallbackChainForBaseUrl(const QString& baseUrl) const {
  return ApiConfig::buildDnsFallbackChainForBaseUrl(baseUrl);
}

QString ApiConfigSseServerRouting::resolvePreferredRealtimeHost(const QString& baseUrl) const {
  return ApiConfig::resolvePreferredRealtimeHost(baseUrl);
}

void ApiConfigSseServerRouting::reportResolvedHost(const QString& host, const QString& channel, bool lockForCall) {
  ApiConfig::reportResolvedHost(host, channel, lockForCall);
}

void ApiConfigSseServerRouting::clearRealtimePenalty(const QString& host) { ApiConfig::clearRealtimePenalty(host); }

void ApiConfigSseServerRouting::penalizeRealtimeHost(const QString& host) { ApiConfig::penalizeRealtimeHost(host); }

bool ApiConfigSseServerRouting::hostFallbackAllowed() const { return ApiConfig::fallbackAllowed(); }

bool ApiConfigSseServerRouting::callRoutingSessionActive() const { return ApiConfig::callRoutingSessionActive(); }

void ApiConfigSseServerRouting::reportObservedRealtimeLegacyRuntime(const QString& label,
                                                                    const std::optional<QString>& lastError,
                                                                    bool clearLastError) {
  // Calling an empty std::function throws std::bad_function_call, so the reporter is tested first.
  // The label, the error and the clear flag are handed on as they came, with no judgement made
  // here on how they combine.
  if (_runtimeReporter) _runtimeReporter(label, lastError, clearLastError);
}

}  // namespace tamrix
