// Retries of `ApiService`: rate-limit back-off, one network retry within a per-endpoint budget,
// and the rotation to fallback hosts after connection-level failures.
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "logging/logger_service.h"
#include "logging/remote_logger_service.h"
#include "services/api/api_service.h"

#include <QUrl>

#include <algorithm>

namespace tamrix {
namespace {

// Repeats a request until it succeeds or no rule grants another try. A failure is tested against
// three rules in order: rate-limit back-off, a move to the next fallback host, then a single
// delayed network retry. The retry counters belong to one call, while the fallback position and
// the retry budget are members of the service and so shared by its requests. When no rule applies,
// the caller gets the exception of the last try.
LoggerService& retryLog() { return LoggerService::instance(); }

}  // namespace

// The exception is an exact match: "/auth/login" gives true, "/auth/refresh-token" gives false,
// and so does any path outside "/auth/".
bool ApiService::shouldDisableDnsFallbackForEndpoint(const QString& endpoint) {
  return endpoint.startsWith(QLatin1String("/auth/")) && endpoint != QLatin1String("/auth/refresh-token");
}

// Works on the error text, not its type, and is case-sensitive: rewording an error message can
// switch rotation off for it.
bool ApiService::isFallbackRotationError(const QString& text) {
  static const char* const phrases[] = {
      "Failed host lookup", "No address associated",  "HandshakeException", "CERTIFICATE_VERIFY_FAILED",
      "timed out",          "TimeoutException",       "Failed to connect",  "Connection refused",
      "Connection reset",   "Network is unreachable", "No route to host",   "Connection terminated during handshake"};
  return std::any_of(std::begin(phrases), std::end(phrases),
                     [&](const char* phrase) { return text.contains(QLatin1String(phrase)); });
}

void ApiService::_resetDnsFallbackState() {
  // -1 means no fallback is in use, so the first rotation lands on entry 0.
  _dnsFallbackIndex = -1;
  _dnsFallbackSteps = 0;
  _dnsFallbackChain = ApiConfig::buildDnsFallbackChainForBaseUrl(_baseUrl);
}

// Returning true also spends one unit, so call it only when a retry will follow. The window opens
// with the first retry of a label and is replaced as a whole once it has run out; the monotonic
// clock keeps wall-clock changes from stretching it.
bool ApiService::_consumeRetryBudget(const QString& label) {
  const int64_t now = _clock.monotonicMs();
  auto it = _retryBudget.find(label);
  if (it == _retryBudget.end()) it = _retryBudget.insert(label, RetryBudgetEntry{now, 0});
  if (now - it->windowStartMs > kRetryBudgetWindowMs) *it = RetryBudgetEntry{now, 0};
  if (it->count >= kRetryBudget) return false;
  ++it->count;
  return true;
}

// True means the position moved one host on and the request should be sent again. With a chain of
// three, the index goes from -1 to 0, 1 and 2, and a fourth failure returns false.
bool ApiService::_tryActivateDnsFallback(const QString& errorText, const QString& label) {
  if (_dnsFallbackChain.isEmpty()) {
    // The failure that finds no chain builds it and never rotates itself.
    _resetDnsFallbackState();
    return false;
  }
  if (_dnsFallbackSteps >= _dnsFallbackChain.size()) return false;
  QString current = QUrl(resolvedBaseUrl().trimmed()).host();
  // `QUrl` finds no host in a text without a scheme, hence the second source.
  if (current.isEmpty()) current = QUrl(_baseUrl.trimmed()).host();
  // Only the primary host and members of the chain rotate; a request to another host stays there.
  if (current != ApiConfig::hosts().primaryHost && !_dnsFallbackChain.contains(current)) return false;
  if (!isFallbackRotationError(errorText)) return false;
  const int next = _dnsFallbackIndex + 1;
  if (next < 0 || next >= _dnsFallbackChain.size()) return false;
  _dnsFallbackIndex = next;
  ++_dnsFallbackSteps;
  const QString nextHost = _dnsFallbackChain.at(next);
  retryLog().warning(QStringLiteral("🔄 HTTP DNS/IP Fallback: %1 → %2 (step %3/%4, endpoint: %5)")
                         .arg(current, nextHost)
                         .arg(next + 1)
                         .arg(_dnsFallbackChain.size())
                         .arg(label));
  remoteLogger().w(QStringLiteral("HTTP: DNS Fallback activated"), std::nullopt, std::nullopt,
                   Json{{"host", toStd(current)},
                        {"fallbackHost", toStd(nextHost)},
                        {"fallbackIndex", next},
                        {"endpoint", toStd(label)}});
  return true;
}

// With `attempt` set, that callable is invoked afresh for every try and must bear repeated calls;
// otherwise `_attempt` sends `outgoing`.
QCoro::Task<Json> ApiService::_withNetworkRetry(RequestSpec outgoing, Attempt attempt) {
  QPointer<ApiService> self(this);
  const QString label = outgoing.endpoint;
  int rateLimitRetries = 0;
  int networkRetries = 0;
  for (;;) {
    std::exception_ptr error;
    try {
      if (attempt) {
        auto task = attempt();
        Json value = co_await task;
        co_return value;
      }
      auto task = _attempt(outgoing);
      Json value = co_await task;
      co_return value;
    } catch (...) {
      error = std::current_exception();
    }
    if (isGone(self)) std::rethrow_exception(error);

    std::optional<int64_t> rateLimitDelayMs;
    std::optional<int64_t> retryAfter;
    bool network = false;
    // Rethrown only to sort it by type. A `throw` in a handler leaves the whole function; the
    // empty catch-all lets other errors go on to the text checks below.
    try {
      std::rethrow_exception(error);
    } catch (const ApiRateLimitException& e) {
      if (!outgoing.retryOnRateLimit || rateLimitRetries >= kRateLimitRetries) throw;
      retryAfter = e.retryAfterSeconds;
      // Doubles with each retry: base, twice the base, four times the base. A Retry-After of 7
      // raises it to at least 7000 ms, and the cap comes last, so it also limits what the server
      // asks for.
      int64_t delay = kRateLimitBaseDelayMs << rateLimitRetries;
      delay = std::max<int64_t>(delay, retryAfter.value_or(0) * 1000);
      rateLimitDelayMs = std::min<int64_t>(delay, kRateLimitDelayCapMs);
    } catch (const ApiNetworkException& e) {
      // A request the server had whole is neither retried nor sent to another host.
      if (!e.mayRepeat) throw;
      network = true;
    } catch (...) {
    }
    if (rateLimitDelayMs) {
      const QString suffix = retryAfter ? QStringLiteral(", Retry-After=%1s").arg(*retryAfter) : QString();
      // The logged number is that of the coming try: after the first 429 it is 0 + 2 = 2.
      retryLog().warning(QStringLiteral("⏳ %1: 429, повтор через %2s (попытка %3/4%4)")
                             .arg(label)
                             .arg(*rateLimitDelayMs / 1000)
                             .arg(rateLimitRetries + 2)
                             .arg(suffix));
      co_await _clock.sleep(std::chrono::milliseconds(*rateLimitDelayMs));
      if (isGone(self)) std::rethrow_exception(error);
      ++rateLimitRetries;
      continue;
    }

    const QString text = errorText(error);
    // A rotation resends at once and costs neither the network retry nor the budget; the step
    // limit in `_tryActivateDnsFallback` ends the series.
    if (outgoing.allowDnsFallback && _tryActivateDnsFallback(text, label)) continue;
    // Timeouts that arrive as another exception type are recognised by their text.
    network = network || text.contains(QLatin1String("TimeoutException"));
    if (!network || networkRetries >= 1 || !outgoing.retryNetwork) std::rethrow_exception(error);
    // Asked last, because asking already spends from the budget.
    if (!_consumeRetryBudget(label)) {
      retryLog().warning(
          QStringLiteral("🧯 %1: retry budget exhausted, suppressing extra network retries").arg(label));
      std::rethrow_exception(error);
    }
    // `networkRetries` is 0 whenever this line is reached, so the wait is one
    // `kNetworkRetryDelayMs`.
    const int64_t delay = (networkRetries + 1) * kNetworkRetryDelayMs;
    retryLog().warning(
        QStringLiteral("⚠️ %1: сеть нестабильна, повтор через %2ms (попытка %3/2)")
            .arg(label)
            .arg(delay)
            .arg(networkRetries + 2));
    co_await _clock.sleep(std::chrono::milliseconds(delay));
    if (isGone(self)) std::rethrow_exception(error);
    ++networkRetries;
  }
}

}  // namespace tamrix
