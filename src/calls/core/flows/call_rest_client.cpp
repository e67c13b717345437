/*
 * Sends a call's HTTP requests with a current token and the call-scoped base URL, and moves the
 * call to another host when the servers ask for it. `post` and `get` are the plain path. Before a
 * call exists, the pre-flight may pick its host; later, a conflict answer naming another owner
 * leads to a ping, a switch and one repeat of the request. Both switches go through the call
 * routing session in `ApiConfig`, so it is process-wide state and not a field of this client.
 * Retries of failed bootstrap requests are separate and leave the host alone.
 */
#include "calls/core/flows/call_rest_client.h"

#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "config/api_config.h"
#include "config/deployment_settings.h"
#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/network/health_probe.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace tamrix {

using namespace call_errors;

namespace {

// Absent text becomes JSON null, so a field can be listed unconditionally and dropped or kept by
// whoever logs it.
Json optionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

}  // namespace

CallRestClient::CallRestClient(ApiService& api, DeviceIdHelper& deviceIds, AuthToken authToken, HealthProbe& probe,
                               Clock& clock, CallLog& log, QObject* parent)
    : QObject(parent),
      _api(api),
      _deviceIds(deviceIds),
      _authToken(std::move(authToken)),
      _probe(probe),
      _clock(clock),
      _log(log) {}

// Worked out for each request and not stored, so a change of the base URL reaches the next one.
QString CallRestClient::scopedBaseUrl() const { return ApiConfig::buildCallScopedBaseUrl(_api.baseUrl()); }

// An absent provider or a blank token leaves the API's present token in place. Both sides are
// trimmed before they are compared, so stray white space alone does not cause a new token to be
// set.
void CallRestClient::syncAuthTokenBestEffort() {
  const QString fresh = _authToken ? _authToken().value_or(QString()).trimmed() : QString();
  if (fresh.isEmpty() || fresh == _api.token().value_or(QString()).trimmed()) return;
  _api.setToken(fresh);
  _log.add(QStringLiteral("🔑 Call HTTP token re-synchronised from the auth provider"));
}

// A body that is not an object, such as null, is replaced by an empty one so the id has somewhere
// to go. An id the caller supplied under either spelling is kept.
QCoro::Task<Json> CallRestClient::_withDeviceId(Json body) {
  if (!body.is_object()) body = Json::object();
  if (!body.contains("device_id") && !body.contains("deviceId")) {
    const QString deviceId = co_await _deviceIds.getDeviceId();
    body["device_id"] = toStd(deviceId);
  }
  co_return body;
}

QCoro::Task<Json> CallRestClient::post(QString path, Json body, std::optional<std::chrono::milliseconds> timeout) {
  QPointer<CallRestClient> self(this);
  syncAuthTokenBestEffort();
  Json sent = co_await _withDeviceId(std::move(body));
  // The client can be destroyed while the device id is fetched. Throwing lets the caller see a
  // failed request and keeps the code below from touching members that are gone.
  if (!self) throw AppException(QStringLiteral("Call service closed"));
  ApiPostOptions options;
  if (timeout) options.timeout = *timeout;
  // A POST that timed out may still have been carried out by the server, so it must not be
  // repeated silently.
  options.retryOnTimeout = false;
  // Read after the wait above, so a base URL that changed meanwhile is the one used.
  options.baseUrlOverride = scopedBaseUrl();
  options.allowReauth = true;
  Json answer = co_await _api.post(path, std::move(sent), options);
  co_return answer;
}

QCoro::Task<Json> CallRestClient::get(QString path, bool allowReauth) {
  syncAuthTokenBestEffort();
  ApiGetOptions options;
  options.baseUrlOverride = scopedBaseUrl();
  options.allowReauth = allowReauth;
  Json answer = co_await _api.get(path, options);
  co_return answer;
}

// Compares without regard to case or surrounding spaces. An id that matches neither configured
// backend gives no host.
std::optional<QString> CallRestClient::backendIdToHost(const QString& id) {
  const QString wanted = id.trimmed().toLower();
  // Without this return an empty id would match a backend whose configured id is blank.
  if (wanted.isEmpty()) return std::nullopt;
  const DeploymentSettings& deployment = DeploymentSettings::current();
  if (wanted == deployment.primaryRoutingBackendId.trimmed().toLower()) return ApiConfig::hosts().primaryHost;
  if (wanted == deployment.secondaryRoutingBackendId.trimmed().toLower()) return ApiConfig::hosts().secondaryHost;
  return std::nullopt;
}

// Best effort: a timeout, an error or an unusable answer leaves the routing as it was, and the
// call goes on.
QCoro::Task<void> CallRestClient::preflightRoutingDecide(int64_t chatId, int64_t targetUserId) {
  QPointer<CallRestClient> self(this);
  const Json body = {{"target_user_id", targetUserId}, {"chat_id", chatId}};
  // The request captures the API pointer and a copy of the body, not this client, so it does not
  // depend on the client's lifetime.
  ApiService* api = &_api;
  // The regular base URL: the call does not exist yet, so it has no owner to be scoped to.
  std::function<QCoro::Task<Json>()> decide = [api, body]() {
    ApiPostOptions options;
    options.timeout = kPreflightRequestTimeout;
    return api->post(QStringLiteral("/routing/decide"), body, options);
  };
  std::optional<Json> answer;
  QString failure;
  try {
    // Two limits apply: the request has its own timeout, and this one bounds the whole wait. No
    // value means that the outer limit ran out.
    answer = co_await awaitWithin<Json>(_clock, kPreflightLimit, std::move(decide));
    if (!answer) failure = QStringLiteral("timeout");
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!self) co_return;
  if (!failure.isEmpty()) {
    _log.add(QStringLiteral("⚠️ Routing pre-flight failed (continuing without): ") + failure);
    co_return;
  }
  if (!answer->is_object()) co_return;
  const Json& map = *answer;
  // A field that is missing or not a string reads as empty text, so a malformed answer cannot
  // throw here.
  const QString decision =
      toQString(map.value("decision", Json()).is_string() ? map["decision"].get<std::string>() : "");
  const QString targetDc =
      toQString(map.value("target_dc", Json()).is_string() ? map["target_dc"].get<std::string>() : "");
  const bool forceRelay =
      map.contains("force_relay") && map["force_relay"].is_boolean() && map["force_relay"].get<bool>();
  // Only ever raised at this point: an answer of false does not clear a flag set earlier.
  if (forceRelay) _forceRelay = true;
  _log.add(QStringLiteral("🧭 Routing pre-flight: decision=%1 target_dc=%2 force_relay=%3")
               .arg(decision, targetDc, forceRelay ? QStringLiteral("true") : QStringLiteral("false")));
  _log.remote(QStringLiteral("CALL_ROUTING_PREFLIGHT"), Json{{"target_user_id", targetUserId},
                                                             {"chat_id", chatId},
                                                             {"decision", toStd(decision)},
                                                             {"target_dc", toStd(targetDc)},
                                                             {"reason", map.value("reason", Json())},
                                                             {"shadow_mode", map.value("shadow_mode", Json())},
                                                             {"force_relay", forceRelay}});
  // The relay flag and the log lines apply to any decision, but only a direct reroute with a
  // target moves the call.
  if (decision != QLatin1String("direct_reroute") || targetDc.trimmed().isEmpty()) co_return;
  const auto host = backendIdToHost(targetDc);
  // A target this deployment does not know, or whose host is disabled, leaves the call where it
  // is.
  if (!host || !ApiConfig::isHostEnabled(*host)) co_return;
  _log.add(QStringLiteral("🧭 Pre-flight reroute: переключаю call session на ") + *host);
  ApiConfig::beginCallRoutingSession(*host);
}

// The order of the tests decides the answer. An owner outside the enabled hosts is reported first,
// even if it equals the routing host. With owner A enabled and routing host B the result is
// "sanitize_returned_null"; with no owner and routing host B it is "fallback_to_resolved_baseUrl".
QString CallRestClient::classifyRoutingDiagCause(const QStringList& enabledHosts, const QString& parsedOwnerHost,
                                                const QString& routingHost) {
  const QString owner = parsedOwnerHost.trimmed();
  const QString routing = routingHost.trimmed();
  if (!owner.isEmpty() && !enabledHosts.contains(owner)) return QStringLiteral("enabled_hosts_excludes_owner");
  if (!owner.isEmpty() && owner == routing) return QStringLiteral("invite_carries_owner_host");
  if (!owner.isEmpty()) return QStringLiteral("sanitize_returned_null");
  if (!routing.isEmpty()) return QStringLiteral("fallback_to_resolved_baseUrl");
  return QStringLiteral("no_routing_host_selected");
}

void CallRestClient::logClassifiedRoutingDiag(const QString& callId, const QString& stage,
                                              const std::optional<QString>& ownerHost) {
  const QString cause = classifyRoutingDiagCause(ApiConfig::enabledRoutingHosts(), ownerHost.value_or(QString()),
                                                 ApiConfig::callOwnerHost().value_or(QString()));
  _routingDiag(callId, stage, cause, ownerHost);
}

void CallRestClient::_routingDiag(const QString& callId, const QString& stage, const QString& cause,
                                  const std::optional<QString>& ownerHost) {
  QStringList enabled = ApiConfig::enabledRoutingHosts();
  // Sorted so that the same set of hosts gives the same log entry whatever its configured order.
  std::sort(enabled.begin(), enabled.end());
  Json hosts = Json::array();
  for (const QString& host : enabled) hosts.push_back(toStd(host));
  // The context callback is optional; without it the phase stays empty and is left out of the
  // entry.
  const auto [contextCallId, phase] = _context ? _context() : std::pair<QString, QString>{};
  Json fields = {{"event", "call_routing_diag"},
                 {"stage", toStd(stage)},
                 {"call_id", toStd(callId)},
                 {"phase", phase.isEmpty() ? Json() : Json(toStd(phase))},
                 {"invite_owner_host_raw", optionalText(ownerHost)},
                 {"parsed_owner_host", optionalText(ownerHost)},
                 {"routing_session_host", optionalText(ApiConfig::callOwnerHost())},
                 {"enabled_hosts", hosts},
                 {"resolved_base_url_host", toStd(ApiConfig::hostOf(_api.baseUrl()))},
                 {"has_active_call_session", ApiConfig::callRoutingSessionActive()},
                 {"cause", toStd(cause)}};
  // Drops the fields that have no value. `erase` already returns the next element, so the iterator
  // is advanced only when nothing was removed.
  for (auto it = fields.begin(); it != fields.end();) {
    if (it->is_null())
      it = fields.erase(it);
    else
      ++it;
  }
  _log.remote(QStringLiteral("CALL_ROUTING_DIAG"), fields);
}

// No value means there is no repeated answer to use: no owner named, host already tried, disabled
// or unreachable, or the repeat threw. A returned answer may itself be a conflict, so the caller
// still has to check it.
QCoro::Task<std::optional<Json>> CallRestClient::handleWrongBackendAndRetry(QString callId, Json response,
                                                                            Request retry, QString stage) {
  QPointer<CallRestClient> self(this);
  const auto owner = extractWrongBackendOwnerHost(response);
  if (!owner) {
    _routingDiag(callId, QStringLiteral("wrong_backend_no_owner_host"),
                 QStringLiteral("wrong_backend_response_missing_owner_host"), std::nullopt);
    _log.add(QStringLiteral("⚠️ wrong_backend_retry_failed: no owner_host in 409 response"));
    co_return std::nullopt;
  }
  const QString host = *owner;
  // One entry per call and host, for example "c1|h2". Another call may still try h2, and call c1
  // may still try h3.
  const QString key = callId + QLatin1Char('|') + host;
  // Stops two backends that name each other as owner from passing the call back and forth without
  // end.
  if (_wrongBackendRetries.contains(key)) {
    _routingDiag(callId, QStringLiteral("wrong_backend_loop_guard"), QStringLiteral("wrong_backend_retry_loop_guard"),
                 host);
    _log.add(QStringLiteral("🛑 wrong_backend_retry_loop_guard: %1 уже retried").arg(key));
    co_return std::nullopt;
  }
  // Tested before the key is stored, so a host that is disabled now is not marked as tried.
  if (!ApiConfig::isHostEnabled(host)) {
    _routingDiag(callId, QStringLiteral("wrong_backend_excluded_host"), QStringLiteral("enabled_hosts_excludes_owner"),
                 host);
    _log.add(QStringLiteral("🛑 wrong_backend_retry_failed: %1 не в enabled_hosts").arg(host));
    co_return std::nullopt;
  }
  // Remembered before the ping: an owner that does not answer counts as tried too.
  _wrongBackendRetries.insert(key);
  _log.event(QStringLiteral("wrong_backend_retry_attempted"),
             Json{{"call_id", toStd(callId)},
                  {"stage", toStd(stage)},
                  {"new_owner_host", toStd(host)},
                  {"previous_routing_host", optionalText(ApiConfig::callOwnerHost())}},
             true);
  _log.add(QStringLiteral("🔁 wrong_backend_retry: stage=%1 call_id=%2 → %3").arg(stage, callId, host));
  // Pinged before the switch, so a host that does not answer never takes over the call's routing.
  const std::optional<int> reachable = co_await pingHostReachable(host);
  if (!self) co_return std::nullopt;
  if (!reachable) {
    _log.event(QStringLiteral("wrong_backend_retry_unreachable"),
               Json{{"call_id", toStd(callId)}, {"stage", toStd(stage)}, {"new_owner_host", toStd(host)}}, true);
    _log.add(QStringLiteral("⚠️ wrong_backend_retry_unreachable: %1 (no /health response)").arg(host));
    co_return std::nullopt;
  }
  // Must come before `retry`, so that the repeated request is made with the session already on the
  // new host. The session stays there even if that request fails.
  ApiConfig::beginCallRoutingSession(host);
  _routingDiag(callId, QStringLiteral("wrong_backend_retry_repointed"), QStringLiteral("wrong_backend_retry"), host);
  std::optional<Json> repeated;
  QString failure;
  try {
    repeated = co_await retry();
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!self) co_return std::nullopt;
  // An exception from `retry` ends here as a log entry and an empty result; it is not passed on.
  if (!repeated) {
    _log.event(QStringLiteral("wrong_backend_retry_failed"),
               Json{{"call_id", toStd(callId)},
                    {"stage", toStd(stage)},
                    {"new_owner_host", toStd(host)},
                    {"reachable_ms", *reachable},
                    {"error", toStd(failure)}},
               true);
    _log.add(QStringLiteral("❌ wrong_backend_retry_failed: ") + failure);
    co_return std::nullopt;
  }
  // A second conflict is handed back and not turned into an empty result, so the caller can read
  // its code and lifecycle state. No further host is tried from here.
  if (isConflictResponseMap(*repeated)) {
    _log.event(QStringLiteral("wrong_backend_retry_failed"),
               Json{{"call_id", toStd(callId)},
                    {"stage", toStd(stage)},
                    {"new_owner_host", toStd(host)},
                    {"reachable_ms", *reachable},
                    {"retry_response_code", optionalText(extractConflictCode(*repeated))},
                    {"retry_response_lifecycle", optionalText(extractConflictLifecycleState(*repeated))}},
               true);
    _log.add(QStringLiteral("❌ wrong_backend_retry_failed: snova 409"));
    co_return repeated;
  }
  _log.event(QStringLiteral("wrong_backend_retry_recovered"), Json{{"call_id", toStd(callId)},
                                                                   {"stage", toStd(stage)},
                                                                   {"new_owner_host", toStd(host)},
                                                                   {"reachable_ms", *reachable}});
  _log.add(QStringLiteral("✅ wrong_backend_retry_recovered: %1 on %2 (ping=%3ms)")
               .arg(stage, host, QString::number(*reachable)));
  co_return repeated;
}

// Gives the time until the health answer in milliseconds, or no value if the host is unreachable.
// A time of 0 is a valid answer, so callers must test for a value and not for a non-zero number.
QCoro::Task<std::optional<int>> CallRestClient::pingHostReachable(QString host) {
  // The base URL's scheme and port: a deployment on another port (and the loopback service)
  // answers its health where its API is.
  const QUrl base(ApiConfig::normalizePublicBaseUrl(_api.baseUrl()));
  QUrl url;
  url.setScheme(base.scheme().isEmpty() ? QStringLiteral("https") : base.scheme());
  url.setHost(host);
  // `QUrl::port` gives -1 when the URL names no port; the scheme's default then applies. A base
  // URL on port 8443 has the owner pinged on 8443 too.
  if (base.port() > 0) url.setPort(base.port());
  url.setPath(QStringLiteral("/health"));
  const int64_t started = _clock.monotonicMs();
  HealthProbeResult result;
  try {
    result = co_await _probe.probe(url.toString(), kPingLimit);
  } catch (...) {
    co_return std::nullopt;
  }
  // Any status from 200 to 499 counts as reachable: a 404 still shows that a server answers there,
  // while a 503 does not.
  if (result.outcome != HealthProbeResult::Outcome::answered || result.status < 200 || result.status > 499)
    co_return std::nullopt;
  const int elapsed = static_cast<int>(std::max<int64_t>(0, _clock.monotonicMs() - started));
  co_return elapsed;
}

// Runs the action until it succeeds, fails with an error not worth repeating, or has used up its
// attempts; the last error is then rethrown unchanged. `action` is called anew each time, so it
// must be fit to run more than once.
QCoro::Task<Json> CallRestClient::withBootstrapRetry(Request action, QString label) {
  QPointer<CallRestClient> self(this);
  for (int attempt = 1;; ++attempt) {
    // Kept outside the handler because C++ does not allow `co_await` inside a catch block, and the
    // pause below needs one.
    std::exception_ptr error;
    try {
      Json answer = co_await action();
      co_return answer;
    } catch (...) {
      error = std::current_exception();
    }
    if (!self || attempt >= kBootstrapAttempts || !isRetryableCallBootstrapError(errorText(error)))
      std::rethrow_exception(error);
    // The pause grows by one step per failure. With a limit of 3 attempts, the first two failures
    // would wait one and two steps, and the third would be rethrown at once.
    const auto delay = kBootstrapRetryStep * attempt;
    _log.add(
        QStringLiteral("⏳ %1: retry %2/%3 через %4ms")
            .arg(label, QString::number(attempt), QString::number(kBootstrapAttempts), QString::number(delay.count())));
    co_await _clock.sleep(delay);
    // If the client went away during the pause, the caller gets the earlier error and the action
    // is not run again.
    if (!self) std::rethrow_exception(error);
  }
}

}  // namespace tamrix
