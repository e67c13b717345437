/*
 * Turns one REST attempt into a QUIC exchange, turns the reply back into an ApiResponse, and
 * reports how the attempt ended. The object keeps nothing between calls but the preferences
 * pointer, so the verdict on falling back travels in the type of the exception: sendOverQuic wraps
 * a failure that must not be sent again, and mayFallBackToHttps looks for that wrapper alone. The
 * other callbacks pass outcomes on to the routing status and the attempt policy's reports.
 */
#include "services/quic/quic_api_transport_policy.h"

#include "config/quic_routing_config.h"
#include "core/errors/app_exception.h"
#include "platform/quic/quic_exception.h"
#include "services/quic/quic_api_attempt_policy.h"

namespace tamrix {
namespace {

// A QUIC try that failed once its request was complete on the wire.
class QuicRequestDeliveredException : public QuicException {
public:
  explicit QuicRequestDeliveredException(QString message) : QuicException(std::move(message)) {}
};

QString textOf(const std::exception_ptr& e) { return exceptionMessage(e, QStringLiteral("unknown_error")); }

}  // namespace

// Looked up on each call, so with a null _prefs a store installed after construction is still
// picked up.
platform::Preferences* QuicApiTransportPolicy::_preferences() const {
  return _prefs ? _prefs : QuicRoutingConfig::preferences();
}

// The endpoint rule comes first and ends the decision by itself; base URL, token and preferences
// are weighed only for endpoints it lets through.
QCoro::Task<bool> QuicApiTransportPolicy::shouldAttemptQuic(ApiAttemptContext context) {
  if (QuicApiAttemptPolicy::shouldPreferLegacyPathForEndpoint(context.endpoint)) co_return false;
  co_return QuicApiAttemptPolicy::shouldAttemptQuicApi(context.endpoint, context.hasBaseUrlOverride, context.token,
                                                       _preferences());
}

std::chrono::milliseconds QuicApiTransportPolicy::quicAttemptTimeout(const ApiAttemptContext& context) {
  return QuicApiAttemptPolicy::quicAttemptTimeout(context.endpoint, context.method, context.totalTimeout);
}

QCoro::Task<ApiResponse> QuicApiTransportPolicy::sendOverQuic(ApiAttemptContext context,
                                                              std::chrono::milliseconds timeout) {
  // Shared with the send so that it can still be read after the send has thrown, when no answer
  // exists to carry it.
  auto written = std::make_shared<bool>(false);
  const QString method = context.method.toUpper();
  const bool withBody = method == QStringLiteral("POST") || method == QStringLiteral("PATCH");
  std::optional<Json> body;
  std::optional<Json> query;
  // Body and query exclude each other: POST and PATCH carry only the body, other methods only the
  // query. A POST with a JSON null body goes out with none, and a query that is not an object is
  // dropped.
  if (withBody && !context.body.is_null()) body = context.body;
  if (!withBody && context.query.is_object()) query = context.query;
  std::exception_ptr failure;
  QuicHttpResponse answer;
  try {
    auto send = QuicApiAttemptPolicy::sendQuicJsonApiRequest(std::nullopt, context.endpoint, method, context.baseUrl,
                                                             timeout, body, query, context.token, written);
    answer = co_await send;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // When falling back is allowed the original exception goes on with its type intact. Otherwise
    // only its text survives, inside the type that mayFallBackToHttps recognises.
    if (!QuicApiAttemptPolicy::mayFallBackToHttps(method, *written, context.idempotent)) {
      throw QuicRequestDeliveredException(textOf(failure));
    }
    std::rethrow_exception(failure);
  }
  ApiResponse response;
  response.statusCode = answer.statusCode;
  for (const auto& [name, value] : answer.headers) response.headers.append({name.toUtf8(), value.toUtf8()});
  response.body = answer.body;
  if (QuicApiAttemptPolicy::isUxCriticalReadGet(context.endpoint, method)) {
    QuicApiAttemptPolicy::logUxCriticalReadOutcome(context.endpoint, QStringLiteral("quic_ok"), true);
  }
  co_return response;
}

bool QuicApiTransportPolicy::mayFallBackToHttps(const ApiAttemptContext&, const std::exception_ptr& error) {
  // Rethrowing is how the stored exception's type is examined, so the pointer must not be null.
  // Errors of other types fall through to true.
  try {
    std::rethrow_exception(error);
  } catch (const QuicRequestDeliveredException&) {
    return false;
  } catch (...) {
  }
  return true;
}

void QuicApiTransportPolicy::quicFailed(const ApiAttemptContext& context, const QString& error) {
  // The warning line is the REST client's; the reports are ours.
  const QString summary = error;
  QuicApiAttemptPolicy::reportQuicApiFallback(summary, std::nullopt, context.endpoint, context.method, context.baseUrl);
}

void QuicApiTransportPolicy::attemptAnswered(const ApiAttemptContext& context, bool overQuic, bool quicTried) {
  if (overQuic) return;  // "QUIC API active" was reported with the answer
  // A plain HTTPS answer counts as the observed runtime only if QUIC was not tried and the default
  // base URL was used; a failed QUIC try is reported through quicFailed.
  if (!quicTried && !context.hasBaseUrlOverride) {
    QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::api, QStringLiteral("HTTPS active"), std::nullopt,
                                                   true);
  }
  if (QuicApiAttemptPolicy::isUxCriticalReadGet(context.endpoint, context.method)) {
    QuicApiAttemptPolicy::logUxCriticalReadOutcome(
        context.endpoint, quicTried ? QStringLiteral("quic_fail_https_ok") : QStringLiteral("https_only"), false);
  }
}

void QuicApiTransportPolicy::requestFailed(const ApiAttemptContext& context, const QString& errorSummary) {
  QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::api, QStringLiteral("HTTPS error"), errorSummary);
  if (QuicApiAttemptPolicy::isUxCriticalReadGet(context.endpoint, context.method) && !context.hasBaseUrlOverride) {
    // The outcome hangs on the wording of the error: a summary containing "Budget exhausted" in
    // whatever case logs budget_exhausted, other texts log both_fail. The last argument is empty
    // because neither transport answered, where a success passes true for QUIC or false for HTTPS.
    const bool exhausted = errorSummary.toLower().contains(QStringLiteral("budget exhausted"));
    QuicApiAttemptPolicy::logUxCriticalReadOutcome(
        context.endpoint, exhausted ? QStringLiteral("budget_exhausted") : QStringLiteral("both_fail"), std::nullopt);
  }
}

}  // namespace tamrix
