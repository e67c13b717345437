/*
 * Decides whether a REST attempt goes over QUIC, limits how long that try may take, runs it and
 * reports how it ended. The checks and time sums are static and keep no state; routing preferences
 * and runtime status are held by `QuicRoutingConfig`. A try leaves behind whether its request was
 * fully written, which `mayFallBackToHttps` needs to decide if HTTPS may send it again. A success
 * and a fallback each update the api service's runtime status, so the latest report stands.
 */
#include "services/quic/quic_api_attempt_policy.h"

#include "config/quic_routing_config.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "services/network/request_repeat_rule.h"
#include "services/quic/quic_api_bridge_service.h"
#include "services/quic/quic_server_addressing.h"

#include <QUrl>

namespace tamrix {

// Endpoints listed here never try QUIC, whatever the preferences say, since `shouldAttemptQuicApi`
// asks this first. The slash that ends a prefix keeps the match to whole path segments:
// "/webrtc/calls/7" matches, "/webrtc/callsx" does not.
bool QuicApiAttemptPolicy::shouldForceLegacyHttpForEndpoint(const QString& endpoint) {
  return endpoint.startsWith(QStringLiteral("/auth/")) || endpoint == QStringLiteral("/routing/decide") ||
         endpoint == QStringLiteral("/webrtc/turn-credentials") || endpoint == QStringLiteral("/webrtc/calls") ||
         endpoint.startsWith(QStringLiteral("/webrtc/calls/"));
}

bool QuicApiAttemptPolicy::isLatencySensitiveEndpoint(const QString& endpoint) {
  return endpoint == QStringLiteral("/chat") || endpoint.startsWith(QStringLiteral("/chat/")) ||
         endpoint == QStringLiteral("/webrtc/calls/incoming") || endpoint.startsWith(QStringLiteral("/webrtc/calls/"));
}

// The method is compared without regard to case but the path exactly, so "/contacts/5" is not
// covered.
bool QuicApiAttemptPolicy::isUxCriticalReadGet(const QString& endpoint, const QString& method) {
  return method.toUpper() == QStringLiteral("GET") && endpoint == QStringLiteral("/contacts");
}

bool QuicApiAttemptPolicy::shouldPreferLegacyPathForEndpoint(const QString& endpoint) {
  return isLatencySensitiveEndpoint(endpoint) && !QuicRoutingConfig::isRealtimeTransportHealthy();
}

bool QuicApiAttemptPolicy::shouldAttemptQuicApi(const QString& endpoint, bool hasBaseUrlOverride,
                                                const std::optional<QString>& token,
                                                const platform::Preferences* prefs) {
  if (hasBaseUrlOverride || shouldForceLegacyHttpForEndpoint(endpoint)) return false;
  // The null test on `prefs` must stay ahead of the next check, which dereferences it. A missing
  // or empty token also rules QUIC out.
  if (!token || token->isEmpty() || !prefs) return false;
  if (!QuicRoutingConfig::isQuicDesiredForService(*prefs, QuicServiceKind::api)) return false;
  // Wanting QUIC is not enough: the transport must be available for the api service as well.
  return QuicRoutingConfig::isQuicTransportAvailable(QuicServiceKind::api);
}

// Splits the time-out so that HTTPS still has time after a failed QUIC try. Above the 4000 ms
// reserve, QUIC gets what exceeds it: 10000 gives 6000. At or below it, QUIC gets half but at
// least 500 ms: 3000 gives 1500, and 800 gives 500, leaving 300 for HTTPS. Zero or a negative
// total gives no QUIC time.
std::chrono::milliseconds QuicApiAttemptPolicy::maxQuicAttemptWithHttpsFallbackReserve(
    std::chrono::milliseconds total) {
  using std::chrono::milliseconds;
  if (total <= milliseconds(0)) return milliseconds(0);
  if (total <= kHttpsReserve) return std::max(milliseconds(total.count() / 2), kMinQuicAttempt);
  return total - kHttpsReserve;
}

std::chrono::milliseconds QuicApiAttemptPolicy::quicAttemptTimeout(const QString&, const QString&,
                                                                   std::chrono::milliseconds total) {
  // The cap keeps a long time-out from being spent on QUIC: a total of 30000 would allow 26000, is
  // cut to 4000 and leaves 26000 for HTTPS. Endpoint and method do not affect the result.
  return std::min(maxQuicAttemptWithHttpsFallbackReserve(total), kQuicAttemptCap);
}

std::chrono::milliseconds QuicApiAttemptPolicy::remainingTimeout(std::chrono::milliseconds elapsed,
                                                                 std::chrono::milliseconds total) {
  return total - elapsed;
}

QString QuicApiAttemptPolicy::makeDebugSessionId(int64_t nowMs, const QString& method) {
  return QStringLiteral("api-%1-%2").arg(nowMs).arg(method.toLower());
}

bool QuicApiAttemptPolicy::mayFallBackToHttps(const QString& method, bool quicRequestFullyWritten, bool idempotent) {
  // A request that was not fully written may go out again whatever its method; the repeat rule is
  // consulted only for one that was.
  return !quicRequestFullyWritten || mayRepeatDeliveredRequest(method, idempotent);
}

// The parameters are taken by value because the coroutine suspends at the bridge request and must
// still own them when it resumes.
QCoro::Task<QuicHttpResponse> QuicApiAttemptPolicy::sendQuicJsonApiRequest(
    std::optional<QString> debugSessionId, QString endpoint, QString method, QString baseUrl,
    std::chrono::milliseconds attemptTimeout, std::optional<Json> body, std::optional<Json> queryParams,
    std::optional<QString> token, std::shared_ptr<bool> fullyWritten) {
  if (!debugSessionId) {
    debugSessionId = makeDebugSessionId(QDateTime::currentMSecsSinceEpoch(), method);
  }
  QuicApiBridgeService bridge(baseUrl, debugSessionId, token);
  const QString upper = method.toUpper();
  // POST and PATCH carry the body and drop the query parameters; other methods do the reverse, so
  // the bridge gets at most one of the two.
  const bool withBody = upper == QStringLiteral("POST") || upper == QStringLiteral("PATCH");
  std::exception_ptr failure;
  QuicHttpResponse response;
  try {
    auto request = bridge.request(withBody ? body : std::nullopt, endpoint, method,
                                  withBody ? std::nullopt : queryParams, attemptTimeout);
    response = co_await request;
  } catch (...) {
    // The exception is kept rather than passed on at once, because the written flag has to reach
    // the caller for a failed try too.
    failure = std::current_exception();
  }
  // Set before the rethrow, as the caller gets no response then and this shared flag is its only
  // word on how far the request got. A null pointer means the caller does not want it.
  if (fullyWritten) *fullyWritten = bridge.requestFullyWritten();
  if (failure) std::rethrow_exception(failure);
  // Reached only on success, so a failed try neither reports the host as resolved nor marks QUIC
  // active.
  QuicServerAddressing::reportResolvedHost(QUrl(baseUrl).host(), QStringLiteral("quic_api"));
  QuicRuntimeStatus::Changes clear;
  // Asks for the fallback transport, reason and last error that `reportQuicApiFallback` sets to be
  // cleared, so an earlier failure does not linger beside the active status.
  clear.clearFallback = clear.clearReason = clear.clearLastError = true;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::api, QuicTransportKind::quic,
                                         QStringLiteral("QUIC API active"), clear);
  co_return response;
}

// Sorts an error into one of four fixed texts by searching its lower-case form. The first match
// wins: "Failed host lookup: timed out" is reported as a DNS failure, not as a time-out.
QString QuicApiAttemptPolicy::fallbackReason(const QString& errorText) {
  const QString t = errorText.toLower();
  if (t.contains(QStringLiteral("failed host lookup")) || t.contains(QStringLiteral("no address associated"))) {
    return QStringLiteral("QUIC API DNS lookup failed, fallback to HTTPS Legacy.");
  }
  if (t.contains(QStringLiteral("timed out"))) return QStringLiteral("QUIC API timed out, fallback to HTTPS Legacy.");
  if (t.contains(QStringLiteral("stream closed")) || t.contains(QStringLiteral("connection lost"))) {
    return QStringLiteral("QUIC API stream closed unexpectedly, fallback to HTTPS Legacy.");
  }
  return QStringLiteral("QUIC API bridge request failed, fallback to HTTPS Legacy.");
}

// Only reports; the HTTPS request itself is not sent from here. The local warning carries the full
// error text, while the console line, the remote event and the runtime status carry its summary.
void QuicApiAttemptPolicy::reportQuicApiFallback(const QString& errorText, const std::optional<QString>& debugSessionId,
                                                 const QString& endpoint, const QString& method,
                                                 const QString& baseUrl) {
  const QString upper = method.toUpper();
  AppLogger::instance().w(
      QStringLiteral("⚠️ QUIC API %1 fallback → HTTPS: %2 (%3)").arg(upper, endpoint, errorText));
  const QString summary = QuicApiBridgeService::errorSummary(errorText);
  // Derived from the full text rather than the summary, so the wording it searches for cannot be
  // lost in the summary.
  const QString reason = fallbackReason(errorText);
  const QString line =
      QStringLiteral(
          "[QUIC_API_FALLBACK] debug_session_id=%1 method=%2 endpoint=%3 base_url=%4 "
          "reason=%5 error=%6")
          .arg(debugSessionId.value_or(QStringLiteral("n/a")), upper, endpoint, baseUrl, reason, summary);
  AppLogger::instance().console(line);
  Json extra = Json::object();
  // A missing session id is sent as JSON null here, whereas the console line prints "n/a".
  extra["debug_session_id"] = debugSessionId ? Json(debugSessionId->toStdString()) : Json(nullptr);
  extra["method"] = upper.toStdString();
  extra["endpoint"] = endpoint.toStdString();
  extra["base_url"] = baseUrl.toStdString();
  extra["reason"] = reason.toStdString();
  extra["error"] = summary.toStdString();
  remoteLogger().w(QStringLiteral("QUIC_API_FALLBACK"), std::nullopt, std::nullopt, extra);
  QuicRuntimeStatus::Changes changes;
  changes.fallbackTransport = QuicTransportKind::legacy;
  changes.reason = reason;
  changes.lastError = summary;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::api, QuicTransportKind::legacy,
                                         QStringLiteral("Fallback to Legacy"), changes);
}

void QuicApiAttemptPolicy::logUxCriticalReadOutcome(const QString& endpoint, const QString& outcome,
                                                    std::optional<bool> quicAttemptedOk) {
  Json extra = Json::object();
  extra["endpoint"] = endpoint.toStdString();
  extra["outcome"] = outcome.toStdString();
  // The key is left out when there is no value, so readers can tell an absent result from a QUIC
  // try that gave false.
  if (quicAttemptedOk) extra["quic_attempted_ok"] = *quicAttemptedOk;
  remoteLogger().i(QStringLiteral("API_UX_CRITICAL_READ"), extra);
}

}  // namespace tamrix
