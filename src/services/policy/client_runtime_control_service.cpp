/*
 * Fetches the runtime policy, stores it, passes its network part to the network policy service and
 * runs the actions the server asks for. refreshIfDue first applies the policy and then works
 * through the pending actions one by one; pushed events enter through handlePolicyChangedEvent and
 * handleActionEvent. An action is acknowledged as received, run by _applyAction, and acknowledged
 * again as applied, skipped or failed, where RuntimeActionSkipped marks a skip. _inFlightActionIds
 * keeps an action from running twice at once, and _refreshInProgress does the same for refreshes.
 * After an await, members are used only once a QPointer confirms that the service exists.
 */
#include "services/policy/client_runtime_control_service.h"

#include "config/app_config.h"
#include "core/wire_platform.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/device_id_helper.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_prefs.h"
#include "services/policy/runtime_update_coordinator.h"
#include "utils/policy_readers.h"

#include <QUrl>

#include <cmath>

namespace tamrix {
namespace {

// The text goes into the log and, for a failed action, into the acknowledgement's error.
QString runtimeControlErrorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->toString();
  return QString::fromUtf8(error.what());
}

// Returns a copy, and null when map is not an object or lacks the key, so lookups can be chained
// without checks between them.
Json serviceMemberOrNull(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? Json(nullptr) : *it;
}

// Maps and lists from the server, rebuilt with text keys; other values as they are.
Json normalizeJsonValue(const Json& value) {
  // Recurses through objects and arrays and builds new containers; the argument stays untouched.
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = normalizeJsonValue(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& entry : value) out.push_back(normalizeJsonValue(entry));
    return out;
  }
  return value;
}

// An integer above 0: integers as they are, other numbers truncated, texts parsed.
std::optional<int64_t> positiveInt(const Json& value) {
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The upper bound lies below the int64_t maximum of about 9.22e18, so the cast cannot
    // overflow. A value such as 0.5 passes here, truncates to 0 and is refused below.
    if (!std::isfinite(d) || d <= 0 || d >= 9.2e18) return std::nullopt;
    const auto n = static_cast<int64_t>(d);
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (value.is_string()) {
    // Unreadable text and numbers of zero or less give none, so "0" and "-5" count as missing.
    const auto n = parsePolicyInt(value);
    return n && *n > 0 ? n : std::nullopt;
  }
  return std::nullopt;
}

// Maps null to empty text, so callers can test a missing member with isEmpty().
QString textOrEmpty(const Json& value) { return value.is_null() ? QString() : policyValueText(value); }

// None becomes JSON null, so the member is still present in the result.
Json optionalInt(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// The network policy service, preferences and clock are held by reference and must outlive this
// object.
ClientRuntimeControlService::ClientRuntimeControlService(ClientNetworkPolicyService& networkPolicy,
                                                         platform::Preferences& prefs, Clock& clock, QObject* parent)
    : QObject(parent), _networkPolicy(networkPolicy), _prefs(prefs), _clock(clock) {}

// Encodes the id so that it stays one path segment: "a/b" becomes "a%2Fb". The characters in the
// second argument are left as they are.
QString ClientRuntimeControlService::ackPath(const QString& actionId) {
  return QStringLiteral("/client-config/runtime-control/actions/%1/ack")
      .arg(QString::fromLatin1(QUrl::toPercentEncoding(actionId, "!*'()")));
}

// Gives none for a missing helper, a blank id or any exception, so a device id problem never stops
// a request.
QCoro::Task<std::optional<QString>> ClientRuntimeControlService::_resolveCurrentDeviceId() {
  if (!_deviceIds) co_return std::nullopt;
  try {
    DeviceIdHelper* helper = _deviceIds;
    const QString raw = co_await helper->getDeviceId();
    const QString id = raw.trimmed();
    if (!id.isEmpty()) co_return id;
  } catch (...) {
  }
  co_return std::nullopt;
}

// Leaves the device header out when no id is known. Only locals are used after the await, so the
// check that the service still exists is left to the callers.
QCoro::Task<ApiHeaders> ClientRuntimeControlService::_buildRuntimeHeaders() {
  ApiHeaders headers;
  headers.append({QStringLiteral("X-Client-Platform"), wire::clientPlatform()});
  const std::optional<QString> deviceId = co_await _resolveCurrentDeviceId();
  if (deviceId) headers.append({QStringLiteral("X-Client-Device-Id"), *deviceId});
  co_return headers;
}

// ---- refresh and policy -----------------------------------------------------------------------

QCoro::Task<ClientRuntimeControlRefreshResult> ClientRuntimeControlService::refreshIfDue(bool force, QString reason) {
  if (!_api) co_return ClientRuntimeControlRefreshResult{};
  const std::optional<QString> token = _api->token();
  if (!token || token->isEmpty()) co_return ClientRuntimeControlRefreshResult{};
  const ClientRuntimeControlSnapshot snapshot = ClientRuntimeControlPrefs::load(_prefs);
  // Returned when nothing was fetched; it carries the version already stored, so callers still
  // learn which policy is in force.
  const ClientRuntimeControlRefreshResult notFetched{false, snapshot.policyVersion, 0};
  if (!force && !snapshot.isRefreshDue(_clock.nowUtc())) co_return notFetched;
  // Also stops recursion: a pending force_refresh_runtime_policy action runs inside a refresh, and
  // its own call to this method ends here with the stored version.
  if (_refreshInProgress) co_return notFetched;

  QPointer<ClientRuntimeControlService> guard(this);
  _refreshInProgress = true;
  std::optional<QString> failure;
  ClientRuntimeControlRefreshResult result;
  try {
    const ApiHeaders headers = co_await _buildRuntimeHeaders();
    // The API service may go away during the await as well, so both are checked before it is used
    // again. The exception leads to the common failure path.
    if (!guard || !_api) throw AppException(QStringLiteral("ApiService is unavailable"));
    ApiService* api = _api;
    ApiGetOptions options;
    options.headers = headers;
    const Json response = co_await api->get(kPolicyPath, options);
    if (!guard) co_return notFetched;
    if (!response.is_object() || !response.contains("policy") || !response["policy"].is_object())
      throw AppException(QStringLiteral("client runtime control payload is not an object"));
    const Json policy = normalizeJsonValue(response["policy"]);
    // The policy is in force before the pending actions run, so the actions already work with its
    // settings.
    co_await applyPolicyPayload(policy, reason);
    if (!guard) co_return notFetched;
    int handled = 0;
    const Json pending = serviceMemberOrNull(response, "pendingActions");
    if (pending.is_array()) {
      for (const Json& entry : pending) {
        // Entries that are not objects are passed over and not counted.
        if (!entry.is_object()) continue;
        const Json action = normalizeJsonValue(entry);
        const QString source = QStringLiteral("sync:") + reason;
        co_await handleActionEvent(action, source);
        if (!guard) co_return notFetched;
        // Counts entries handed over, not successes: handleActionEvent returns normally for
        // skipped and failed actions too.
        ++handled;
      }
    }
    result =
        ClientRuntimeControlRefreshResult{true, parsePolicyInt(serviceMemberOrNull(policy, "policyVersion")), handled};
  } catch (const std::exception& error) {
    failure = runtimeControlErrorText(error);
  }
  // Both outcomes come through here, so the running flag is cleared after a failure as well,
  // unless the service is gone.
  if (!guard) co_return notFetched;
  _refreshInProgress = false;
  if (failure) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Remote runtime control refresh failed (%1): %2").arg(reason, *failure));
    // Gives the version loaded before the fetch, even if the new policy had already been stored
    // when the failure came.
    co_return notFetched;
  }
  co_return result;
}

QCoro::Task<ClientRuntimeControlRefreshResult> ClientRuntimeControlService::applyPolicyPayload(Json policy,
                                                                                               QString reason) {
  // Normalised first, so the fingerprint, the cached text and the network part all come from the
  // same value.
  const Json normalized = normalizeJsonValue(policy);
  const Json network = serviceMemberOrNull(normalized, "network");
  // Stored before the network part is applied, so an exception from that part leaves this policy
  // and its due time already written.
  ClientRuntimeControlPrefs::persistPolicy(_prefs, QString::fromUtf8(dumpJson(normalized)), normalized,
                                           _clock.nowUtc());
  QPointer<ClientRuntimeControlService> guard(this);
  // A policy without a network object leaves the network settings as they are.
  if (network.is_object()) {
    ClientNetworkPolicyService& networkPolicy = _networkPolicy;
    const QString networkReason = QStringLiteral("runtime_control:") + reason;
    co_await networkPolicy.applyPolicyPayload(network, networkReason);
    if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  }
  // Read back from the preferences, so the handler gets the modes in their normalised, stored
  // form.
  const ClientRuntimeControlSnapshot snapshot = ClientRuntimeControlPrefs::load(_prefs);
  if (onPolicyApplied) {
    // The handler is copied into the coroutine frame, which keeps it alive while its task runs
    // even if the member is replaced meanwhile.
    const auto handler = onPolicyApplied;
    co_await handler(snapshot, reason);
  }
  co_return ClientRuntimeControlRefreshResult{true, snapshot.policyVersion, 0};
}

// The event only prompts a refresh; its version is logged and not compared. The refresh is forced,
// since the stored due time may still lie ahead.
QCoro::Task<void> ClientRuntimeControlService::handlePolicyChangedEvent(Json event, QString source) {
  const Json version = serviceMemberOrNull(event, "policyVersion");
  AppLogger::instance().d(
      QStringLiteral("🛰️ Runtime policy changed (%1), version=%2").arg(source, textOrEmpty(version)));
  // A source of "push" gives the reason "push:policy_changed".
  const QString reason = source + QStringLiteral(":policy_changed");
  co_await refreshIfDue(true, reason);
}

// ---- actions ----------------------------------------------------------------------------------

QCoro::Task<void> ClientRuntimeControlService::handleActionEvent(Json event, QString source) {
  const Json wrapped = serviceMemberOrNull(event, "action");
  // Accepts an action wrapped in an "action" member as well as the bare action itself.
  const Json raw = wrapped.is_object() ? wrapped : event;
  if (!raw.is_object()) co_return;
  const Json action = normalizeJsonValue(raw);
  const QString id = textOrEmpty(serviceMemberOrNull(action, "id")).trimmed();
  const QString type = textOrEmpty(serviceMemberOrNull(action, "type")).trimmed();
  // Without an id there is nothing to acknowledge, and without a type nothing to run, so the event
  // is dropped.
  if (id.isEmpty() || type.isEmpty()) co_return;
  // The same action can arrive by push and as a pending entry. Only a copy that arrives while the
  // first is still being handled is dropped; once the id is removed, a later delivery runs again.
  if (_inFlightActionIds.contains(id)) {
    AppLogger::instance().d(QStringLiteral("⏭️ Runtime action already in-flight: ") + id);
    co_return;
  }
  QPointer<ClientRuntimeControlService> guard(this);
  _inFlightActionIds.insert(id);

  // Captures by reference, which holds because the lambda is used only within this coroutine,
  // whose frame owns both texts.
  const auto baseMetadata = [&source, &type] {
    Json metadata = Json::object();
    metadata["source"] = toStd(source);
    metadata["actionType"] = toStd(type);
    return metadata;
  };
  const Json receivedMetadata = baseMetadata();
  const QString received = QStringLiteral("received");
  // Sent before the work starts. _ackAction logs its request errors instead of passing them on, so
  // a failed acknowledgement does not stop the action.
  co_await _ackAction(id, receivedMetadata, received, std::nullopt);
  if (!guard) co_return;

  // One of these three is set by the block below. The final acknowledgement has to wait until
  // after it, because C++ does not allow co_await inside a catch handler.
  std::optional<Json> applied;
  std::optional<QString> skipped;
  std::optional<QString> failed;
  try {
    applied = co_await _applyAction(action, source);
  } catch (const RuntimeActionSkipped& skip) {
    skipped = skip.message();
  } catch (const std::exception& error) {
    failed = runtimeControlErrorText(error);
  } catch (...) {
    failed = QStringLiteral("unknown error");
  }
  if (!guard) co_return;

  Json metadata = baseMetadata();
  QString status;
  std::optional<QString> error;
  if (applied) {
    // Result members are laid over the base metadata, so one with the same name would replace
    // "source" or "actionType".
    if (applied->is_object())
      for (auto it = applied->begin(); it != applied->end(); ++it) metadata[it.key()] = it.value();
    status = QStringLiteral("applied");
  } else if (skipped) {
    status = QStringLiteral("skipped");
    error = skipped;
  } else {
    AppLogger::instance().e(QStringLiteral("❌ Runtime action failed: %1 (%2)").arg(type, id), failed);
    status = QStringLiteral("failed");
    error = failed;
  }
  co_await _ackAction(id, metadata, status, error);
  // Removed only after the final acknowledgement, so a copy delivered while that request runs is
  // still dropped.
  if (guard) _inFlightActionIds.remove(id);
}

// Standard exceptions end here as a log entry. Without an API service nothing is sent.
QCoro::Task<void> ClientRuntimeControlService::_ackAction(QString id, Json metadata, QString status,
                                                          std::optional<QString> error) {
  if (!_api) co_return;
  QPointer<ClientRuntimeControlService> guard(this);
  std::optional<QString> failure;
  try {
    const ApiHeaders headers = co_await _buildRuntimeHeaders();
    if (!guard || !_api) co_return;
    // Asked for again because the body needs the id too, and the header list does not hand it back
    // separately.
    const std::optional<QString> deviceId = co_await _resolveCurrentDeviceId();
    if (!guard || !_api) co_return;
    Json body = Json::object();
    body["status"] = toStd(status);
    // A blank error is left out of the body.
    if (error && !error->trimmed().isEmpty()) body["error"] = toStd(*error);
    body["metadata"] = metadata;
    body["platform"] = wire::kClientPlatform;
    // The body states an unknown device as null, whereas the headers then omit it.
    body["deviceId"] = deviceId ? Json(toStd(*deviceId)) : Json(nullptr);
    ApiService* api = _api;
    const QString path = ackPath(id);
    ApiPostOptions options;
    options.headers = headers;
    // Nothing after this request touches a member, so no further check is needed.
    co_await api->post(path, body, options);
  } catch (const std::exception& e) {
    failure = runtimeControlErrorText(e);
  }
  if (failure) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Runtime action ack failed: actionId=%1, status=%2, error=%3").arg(id, status, *failure));
  }
}

// Throws a skip instead of a plain failure, so an action that needs the missing coordinator is
// acknowledged as skipped.
RuntimeUpdateCoordinator& ClientRuntimeControlService::_requireUpdates() {
  if (!_updates) throw RuntimeActionSkipped(QStringLiteral("Update coordinator is unavailable"));
  return *_updates;
}

// Dispatches on the type. The returned object becomes part of the acknowledgement's metadata, and
// exceptions decide between skipped and failed in handleActionEvent.
QCoro::Task<Json> ClientRuntimeControlService::_applyAction(Json action, QString source) {
  if (!_api) throw RuntimeActionSkipped(QStringLiteral("ApiService is unavailable"));
  const QString id = textOrEmpty(serviceMemberOrNull(action, "id"));
  const QString type = textOrEmpty(serviceMemberOrNull(action, "type"));
  const Json payloadMember = serviceMemberOrNull(action, "payload");
  // A missing or malformed payload becomes an empty object, so the values below fall back to their
  // defaults.
  const Json payload = payloadMember.is_object() ? payloadMember : Json::object();
  const Json show = serviceMemberOrNull(payload, "showNotification");
  // Only a boolean false turns the notification off; a missing member, 0 or the text "false"
  // leaves it on.
  const bool showNotification = !(show.is_boolean() && !show.get<bool>());
  const std::optional<int64_t> build = positiveInt(serviceMemberOrNull(payload, "build"));
  const QString version = textOrEmpty(serviceMemberOrNull(payload, "version"));
  QPointer<ClientRuntimeControlService> guard(this);

  if (type == QLatin1String("force_refresh_runtime_policy")) {
    const QString reason = QStringLiteral("runtime_action:") + id;
    // Forced, so the due time is ignored. A refresh that fails or is already running still returns
    // a version when one is stored.
    const ClientRuntimeControlRefreshResult refreshed = co_await refreshIfDue(true, reason);
    Json result = Json::object();
    result["policyVersion"] = optionalInt(refreshed.policyVersion);
    result["pendingActionsHandled"] = refreshed.pendingActionsHandled;
    co_return result;
  }
  if (type == QLatin1String("force_update_check")) {
    Json result = co_await _forceUpdateCheck(showNotification);
    co_return result;
  }
  if (type == QLatin1String("force_start_update_download")) {
    Json result = co_await _forceStartUpdateDownload(build, version, showNotification);
    co_return result;
  }
  if (type == QLatin1String("force_reset_update_download")) {
    Json result = co_await _forceResetUpdateDownload(version);
    co_return result;
  }
  if (type == QLatin1String("force_show_update_ready_notification")) {
    Json result = co_await _forceShowUpdateReadyNotification(build, version);
    co_return result;
  }
  if (type == QLatin1String("force_reconnect_notifications")) {
    if (!onReconnectNotifications)
      throw RuntimeActionSkipped(QStringLiteral("Notification reconnect handler is unavailable"));
    const auto handler = onReconnectNotifications;
    // Both texts are put in by one arg() call, so a "%2" inside the id is not taken for a
    // placeholder. An id of "42" and a source of "sync:start" give "runtime_action:42:sync:start".
    const QString reason = QStringLiteral("runtime_action:%1:%2").arg(id, source);
    co_await handler(reason);
    Json result = Json::object();
    result["reconnected"] = true;
    co_return result;
  }
  // A type not handled above is acknowledged as skipped, with the type in the error text.
  throw RuntimeActionSkipped(QStringLiteral("Unsupported runtime action: ") + type);
}

// ---- update actions ---------------------------------------------------------------------------

QCoro::Task<Json> ClientRuntimeControlService::_forceUpdateCheck(bool showNotification) {
  // Held as a reference in the frame, so the calls below do not go through the member again after
  // an await.
  RuntimeUpdateCoordinator& updates = _requireUpdates();
  QPointer<ClientRuntimeControlService> guard(this);
  const std::optional<Json> metadata = co_await updates.checkForUpdates();
  if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  if (!metadata) throw RuntimeActionSkipped(QStringLiteral("Update metadata unavailable"));
  const Json available = serviceMemberOrNull(*metadata, "updateAvailable");
  // Only a boolean true counts as an available update.
  const bool updateAvailable = available.is_boolean() && available.get<bool>();
  const QString latest = textOrEmpty(serviceMemberOrNull(*metadata, "latestVersion"));
  const std::optional<int64_t> size = positiveInt(serviceMemberOrNull(*metadata, "fileSizeBytes"));
  const QString hash = textOrEmpty(serviceMemberOrNull(*metadata, "sha256"));
  const QString url = textOrEmpty(serviceMemberOrNull(*metadata, "downloadUrl"));
  // The placeholder "latest" serves the file lookup and the notification; the result reports an
  // unknown version as null instead.
  const QString shownVersion = latest.isEmpty() ? QStringLiteral("latest") : latest;
  if (showNotification && updateAvailable) {
    // This action downloads nothing, so it notifies only when the update file is already on the
    // device.
    const std::optional<QString> file = co_await updates.getLocalReady(size, shownVersion);
    if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
    if (file && onUpdateReadyNotification) {
      const auto handler = onUpdateReadyNotification;
      const RuntimeUpdateReadyInfo info{shownVersion, *file, url, size, hash};
      co_await handler(info);
    }
  }
  Json result = Json::object();
  result["updateAvailable"] = updateAvailable;
  result["latestVersion"] = latest.isEmpty() ? Json(nullptr) : Json(toStd(latest));
  result["currentVersion"] = toStd(AppConfig::appVersion());
  const QString currentBuild = AppConfig::buildNumber();
  const std::optional<int64_t> buildNumber = parsePolicyInt(Json(toStd(currentBuild)));
  // Reported as a number when it parses, otherwise as the text itself.
  result["currentBuild"] = buildNumber ? Json(*buildNumber) : Json(toStd(currentBuild));
  co_return result;
}

QCoro::Task<Json> ClientRuntimeControlService::_forceStartUpdateDownload(std::optional<int64_t> build, QString version,
                                                                         bool showNotification) {
  RuntimeUpdateCoordinator& updates = _requireUpdates();
  QPointer<ClientRuntimeControlService> guard(this);
  const std::optional<Json> metadata = co_await updates.checkForUpdates();
  if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  const Json available = metadata ? serviceMemberOrNull(*metadata, "updateAvailable") : Json(nullptr);
  // Missing metadata and metadata without an available update end in the same skip.
  if (!metadata || !(available.is_boolean() && available.get<bool>()))
    throw RuntimeActionSkipped(QStringLiteral("No update available"));
  const QString url = textOrEmpty(serviceMemberOrNull(*metadata, "downloadUrl"));
  if (url.isEmpty()) throw RuntimeActionSkipped(QStringLiteral("Download URL is unavailable"));
  const std::optional<int64_t> size = positiveInt(serviceMemberOrNull(*metadata, "fileSizeBytes"));
  const QString hash = textOrEmpty(serviceMemberOrNull(*metadata, "sha256"));
  const QString latest = textOrEmpty(serviceMemberOrNull(*metadata, "latestVersion"));
  // The version in the metadata wins over the requested one, since the download uses the
  // metadata's URL: a request for 1.2 with 1.3 on offer is handled as 1.3.
  const QString version2 = latest.isEmpty() ? version : latest;
  const std::optional<QString> file = co_await updates.download(url, hash, size, version2);
  if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  // No file means the download was cancelled, which is reported as a skip and not as a failure.
  if (!file) throw RuntimeActionSkipped(QStringLiteral("Update download was cancelled"));
  // Awaited before the notification, so an exception from this step ends the action without
  // announcing the file.
  co_await updates.ensureApkReadyForInstall(*file, hash, size);
  if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  if (showNotification && onUpdateReadyNotification) {
    const auto handler = onUpdateReadyNotification;
    const RuntimeUpdateReadyInfo info{version2.isEmpty() ? QStringLiteral("latest") : version2, *file, url, size, hash};
    co_await handler(info);
  }
  const std::optional<int64_t> metadataBuild = positiveInt(serviceMemberOrNull(*metadata, "build"));
  Json result = Json::object();
  result["downloaded"] = true;
  result["version"] = toStd(version2);
  // As with the version, the build in the metadata comes first and the requested one is the
  // fallback.
  result["build"] = optionalInt(metadataBuild.has_value() ? metadataBuild : build);
  result["filePath"] = toStd(*file);
  co_return result;
}

QCoro::Task<Json> ClientRuntimeControlService::_forceResetUpdateDownload(QString version) {
  RuntimeUpdateCoordinator& updates = _requireUpdates();
  // The version is passed on as it came, even when empty. Only locals are used afterwards, so no
  // guard is needed.
  co_await updates.reset(version);
  Json result = Json::object();
  result["reset"] = true;
  // The version is echoed only when it is not blank.
  if (!version.trimmed().isEmpty()) result["version"] = toStd(version);
  co_return result;
}

QCoro::Task<Json> ClientRuntimeControlService::_forceShowUpdateReadyNotification(std::optional<int64_t> build,
                                                                                 QString version) {
  // Checked before the coordinator is asked for anything, since without a handler the work would
  // have no use.
  if (!onUpdateReadyNotification)
    throw RuntimeActionSkipped(QStringLiteral("Update-ready notification handler is unavailable"));
  RuntimeUpdateCoordinator& updates = _requireUpdates();
  QPointer<ClientRuntimeControlService> guard(this);
  const std::optional<Json> metadata = co_await updates.checkForUpdates();
  if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  Json meta = Json::object();
  // Missing metadata is tolerated here, because the file may already be local. Size then becomes
  // none, and hash and URL stay empty.
  if (metadata) meta = *metadata;
  const QString latest = textOrEmpty(serviceMemberOrNull(meta, "latestVersion"));
  QString version2 = version.trimmed();
  // Here the requested version comes first, then the metadata's, then "latest"; a request for 1.2
  // looks for the 1.2 file even when 1.3 is on offer.
  if (version2.isEmpty()) version2 = latest.isEmpty() ? QStringLiteral("latest") : latest;
  std::optional<int64_t> build2 = build;
  // The build follows the same order, with the metadata used only when the request names none.
  if (!build2) build2 = positiveInt(serviceMemberOrNull(meta, "build"));
  const std::optional<int64_t> size = positiveInt(serviceMemberOrNull(meta, "fileSizeBytes"));
  const QString hash = textOrEmpty(serviceMemberOrNull(meta, "sha256"));
  const QString url = textOrEmpty(serviceMemberOrNull(meta, "downloadUrl"));
  const std::optional<QString> file = co_await updates.getLocalReady(size, version2);
  if (!guard) throw AppException(QStringLiteral("runtime control service is gone"));
  // Nothing is downloaded to fill the gap; a missing file ends the action as skipped.
  if (!file) throw RuntimeActionSkipped(QStringLiteral("No local APK ready for notification"));
  co_await updates.ensureApkReadyForInstall(*file, hash, size);
  // The handler was present at the start but may have been cleared during the awaits, so it is
  // checked again before the copy.
  if (!guard || !onUpdateReadyNotification) throw AppException(QStringLiteral("runtime control service is gone"));
  const auto handler = onUpdateReadyNotification;
  const RuntimeUpdateReadyInfo info{version2, *file, url, size, hash};
  co_await handler(info);
  Json result = Json::object();
  result["notified"] = true;
  result["version"] = toStd(version2);
  result["build"] = optionalInt(build2);
  result["filePath"] = toStd(*file);
  co_return result;
}

}  // namespace tamrix
