#pragma once

#include "core/json.h"
#include "services/quic/quic_http_response.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// When a REST request tries QUIC first, how the caller's time-out is split between the QUIC try
// and the HTTPS fallback, and what is reported when the try fails. The REST client asks these
// in every attempt; the QUIC try itself goes through `QuicApiBridgeService`.
class QuicApiAttemptPolicy {
public:
  static constexpr std::chrono::milliseconds kQuicAttemptCap{4000};
  static constexpr std::chrono::milliseconds kHttpsReserve{4000};
  static constexpr std::chrono::milliseconds kMinQuicAttempt{500};

  static bool shouldForceLegacyHttpForEndpoint(const QString& endpoint);
  static bool isLatencySensitiveEndpoint(const QString& endpoint);
  static bool isUxCriticalReadGet(const QString& endpoint, const QString& method);
  // Latency-sensitive endpoints stay on HTTPS while the realtime channel is not healthy over QUIC.
  static bool shouldPreferLegacyPathForEndpoint(const QString& endpoint);
  // Whether this attempt tries QUIC (`prefs` may be null: then it does not).
  static bool shouldAttemptQuicApi(const QString& endpoint, bool hasBaseUrlOverride,
                                   const std::optional<QString>& token, const platform::Preferences* prefs);

  static std::chrono::milliseconds maxQuicAttemptWithHttpsFallbackReserve(std::chrono::milliseconds total);
  static std::chrono::milliseconds quicAttemptTimeout(const QString& endpoint, const QString& method,
                                                      std::chrono::milliseconds total);
  // What is left of `total` after `elapsed`; zero or less means the budget is spent.
  static std::chrono::milliseconds remainingTimeout(std::chrono::milliseconds elapsed, std::chrono::milliseconds total);
  static QString budgetExhaustedMessage() {
    return QStringLiteral("Request timeout budget exhausted after transport fallback");
  }

  // "api-<ms>-<method in lower case>".
  static QString makeDebugSessionId(int64_t nowMs, const QString& method);

  // The fallback may replay the request over HTTPS only when the server cannot have acted on it:
  // reads always, a POST, PATCH or DELETE only when the QUIC try failed before its send side was
  // finished or its caller marked it idempotent (the rule of `mayRepeatDeliveredRequest`).
  static bool mayFallBackToHttps(const QString& method, bool quicRequestFullyWritten, bool idempotent = false);

  // One QUIC try: the bridge request, then "QUIC API active" for the api service.
  static QCoro::Task<QuicHttpResponse> sendQuicJsonApiRequest(std::optional<QString> debugSessionId, QString endpoint,
                                                              QString method, QString baseUrl,
                                                              std::chrono::milliseconds attemptTimeout,
                                                              std::optional<Json> body, std::optional<Json> queryParams,
                                                              std::optional<QString> token,
                                                              std::shared_ptr<bool> fullyWritten = nullptr);

  static QString fallbackReason(const QString& errorText);
  // The warning line, the stderr line, the remote event and the runtime status of a failed try.
  static void reportQuicApiFallback(const QString& errorText, const std::optional<QString>& debugSessionId,
                                    const QString& endpoint, const QString& method, const QString& baseUrl);
  // "API_UX_CRITICAL_READ" with the outcome ("quic_ok", "quic_fail_https_ok", "https_only",
  // "budget_exhausted", "both_fail").
  static void logUxCriticalReadOutcome(const QString& endpoint, const QString& outcome,
                                       std::optional<bool> quicAttemptedOk);
};

}  // namespace tamrix
