/*
 * Applies a network policy to local state, whether refreshIfDue fetched it or applyPolicyPayload
 * received it; both paths meet in _applyPolicyPayloadInternal. The payload is normalised to a
 * canonical text, the settings that differ are written, and then the text is stored as cache and
 * fingerprint together with the next due time. A payload whose text equals the stored fingerprint
 * skips the settings. A call reload that cannot happen yet stays noted in _callReloadDeferred
 * until tryApplyDeferredCallTransportReload succeeds. After an await, members are touched only
 * once a QPointer shows that the service still exists.
 */
#include "services/policy/client_network_policy_service.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/policy/call_policy_target.h"
#include "services/quic/quic_route_store.h"
#include "services/realtime/realtime_channel_control.h"
#include "utils/policy_readers.h"

namespace tamrix {
namespace {

// AppException carries its text in toString(); other exceptions give what(), read as UTF-8.
QString errorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->toString();
  return QString::fromUtf8(error.what());
}

}  // namespace

// Preferences, route store and clock are held by reference and must outlive the service.
ClientNetworkPolicyService::ClientNetworkPolicyService(platform::Preferences& prefs, QuicRouteStore& routes,
                                                       Clock& clock, QObject* parent)
    : QObject(parent), _prefs(prefs), _routes(routes), _clock(clock) {}

// Writes milliseconds but no zone, so the text is only meaningful when read back as local time, as
// parseLocalIsoText does.
QString ClientNetworkPolicyService::localIsoText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Gives none for blank or unreadable text, which refreshIfDue takes as due. Text without an offset
// is read as local time, the counterpart of localIsoText.
std::optional<QDateTime> ClientNetworkPolicyService::parseLocalIsoText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(trimmed, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

QCoro::Task<ClientNetworkPolicyRefreshResult> ClientNetworkPolicyService::refreshIfDue(bool force, QString reason) {
  // The running check and the set of the flag below have no await between them, so two refreshes
  // cannot both get past this point.
  if (!_api || _refreshInProgress) co_return ClientNetworkPolicyRefreshResult{};
  const std::optional<QString> token = _api->token();
  if (!token || token->isEmpty()) co_return ClientNetworkPolicyRefreshResult{};
  if (!force) {
    const std::optional<QDateTime> due = parseLocalIsoText(_prefs.getString(kNextRefreshAtKey).value_or(QString()));
    // QDateTime compares instants, so the UTC clock can be held against the local due time
    // directly.
    if (due && _clock.nowUtc() < *due) co_return ClientNetworkPolicyRefreshResult{};
  }
  QPointer<ClientNetworkPolicyService> guard(this);
  _refreshInProgress = true;
  // A failure is carried out of the try block as text, so that the flag is cleared in one place
  // for success and failure alike.
  std::optional<QString> failure;
  ClientNetworkPolicyRefreshResult result;
  try {
    ApiService* api = _api;
    const ApiGetOptions options;
    Json response = co_await api->get(kPolicyPath, options);
    if (!guard) co_return ClientNetworkPolicyRefreshResult{};
    // A bad payload is thrown to join the failure path below. Nothing has been stored by then, so
    // the old due time stands and the next unforced call tries again.
    if (!response.is_object() || !response.contains("policy") || !response["policy"].is_object())
      throw AppException(QStringLiteral("client network policy payload is not an object"));
    Json policy = response["policy"];
    result = co_await _applyPolicyPayloadInternal(std::move(policy), reason);
    if (!guard) co_return result;
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  // Also reached when the apply step threw because the service was destroyed; the flag must not be
  // touched then.
  if (!guard) co_return ClientNetworkPolicyRefreshResult{};
  _refreshInProgress = false;
  if (failure) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Remote client network policy refresh failed (%1): %2").arg(reason, *failure));
    co_return ClientNetworkPolicyRefreshResult{};
  }
  co_return result;
}

QCoro::Task<ClientNetworkPolicyRefreshResult> ClientNetworkPolicyService::applyPolicyPayload(Json policy,
                                                                                             QString reason) {
  // Skips the token, due-time and running checks of refreshIfDue, and lets exceptions reach the
  // caller.
  ClientNetworkPolicyRefreshResult result = co_await _applyPolicyPayloadInternal(std::move(policy), reason);
  co_return result;
}

QCoro::Task<ClientNetworkPolicyRefreshResult> ClientNetworkPolicyService::_applyPolicyPayloadInternal(Json map,
                                                                                                      QString reason) {
  // Works from the normalised policy, so payloads that differ only in member order or in defaulted
  // values give the same text.
  const ClientNetworkPolicy policy = ClientNetworkPolicy::fromPayload(map);
  const QString text = policy.canonicalText();
  QPointer<ClientNetworkPolicyService> guard(this);
  const std::optional<QString> storedFingerprint = _prefs.getString(kFingerprintKey);
  const ApplyResult applied = co_await _applyPolicyIfChanged(text, policy, storedFingerprint, reason);
  // Thrown rather than returned, because the writes below need members that no longer exist.
  if (!guard) throw AppException(QStringLiteral("network policy service is gone"));
  _check(_prefs.setString(kCacheKey, text));
  // The fingerprint is written only after the settings were applied. Were it written first, a
  // failure halfway would make the next identical policy look applied and be skipped.
  _check(_prefs.setString(kFingerprintKey, text));
  // Renewed even when the fingerprint matched, so an unchanged policy still moves the due time on.
  // With a ttlSec of 3600, a policy applied at 12:00 is due again at 13:00.
  _check(_prefs.setString(kNextRefreshAtKey, localIsoText(_clock.nowUtc().addSecs(policy.ttlSec))));
  ClientNetworkPolicyRefreshResult result;
  result.fetched = true;
  result.changed = applied.changed;
  result.realtimeTransportChanged = applied.realtimeTransportChanged;
  result.callTransportReloadDeferred = applied.callTransportReloadDeferred;
  result.policyVersion = policy.policyVersion;
  co_return result;
}

// Turns a refused write into an exception, which stops the apply step before the fingerprint is
// stored.
void ClientNetworkPolicyService::_check(bool written) {
  if (!written) throw AppException(QStringLiteral("preferences write failed: ") + _prefs.lastError());
}

bool ClientNetworkPolicyService::_applyConstraintPolicyMode(const QString& key, const QString& mode) {
  // A missing key counts as "useLocal", so that mode on a fresh store writes nothing and reports
  // no change.
  const QString stored = _prefs.getString(key).value_or(QStringLiteral("useLocal"));
  if (stored == mode) return false;
  _check(_prefs.setString(key, mode));
  return true;
}

bool ClientNetworkPolicyService::_applyBoolPreference(const QString& key, bool value) {
  if (_prefs.getBool(key) == value) return false;
  _check(_prefs.setBool(key, value));
  return true;
}

bool ClientNetworkPolicyService::_applyIntPreference(const QString& key, int64_t value) {
  std::optional<int64_t> stored = _prefs.getInt(key);
  if (!stored) {
    // A number may be stored as text. A stored "3000" equals a policy value of 3000 and then
    // causes neither a write nor a call reload.
    if (auto text = _prefs.getString(key)) stored = parsePolicyInt(Json(toStd(*text)));
  }
  if (stored == value) return false;
  _check(_prefs.setInt(key, value));
  return true;
}

bool ClientNetworkPolicyService::_applyStringListPreference(const QString& key, const QStringList& value) {
  // A missing key reads as an empty list, so an empty policy list over it is no change.
  if (_prefs.getStringList(key).value_or(QStringList()) == value) return false;
  _check(_prefs.setStringList(key, value));
  return true;
}

// Parameters are taken by value so that they live in the coroutine frame across the await; the
// tables below hold pointers into policy.
QCoro::Task<ClientNetworkPolicyService::ApplyResult> ClientNetworkPolicyService::_applyPolicyIfChanged(
    QString text, ClientNetworkPolicy policy, std::optional<QString> storedFingerprint, QString reason) {
  if (storedFingerprint && *storedFingerprint == text) co_return ApplyResult{};
  bool routingChanged = false;
  bool realtimeChanged = false;
  bool callTransportChanged = false;
  bool callSecurityChanged = false;

  if (_routes.isGlobalEnabled() != policy.globalEnabled) {
    _routes.setGlobalEnabled(policy.globalEnabled);
    routingChanged = true;
  }
  for (const QString& service : QuicRouteStore::serviceNames()) {
    auto it = policy.services.find(service);
    // A service the policy does not name goes back to "useGlobal" instead of keeping its earlier
    // mode.
    const QString wanted = it == policy.services.end() ? QStringLiteral("useGlobal") : it->second;
    if (_routes.serviceMode(service) == wanted) continue;
    _routes.setServiceMode(service, wanted);
    routingChanged = true;
    if (service == QLatin1String("realtimeChat")) realtimeChanged = true;
    // Media and signalling routes both count as call transport and lead to the reload below, while
    // a realtimeChat change leads to the reconnect.
    if (service == QLatin1String("callsMedia") || service == QLatin1String("callsSignaling"))
      callTransportChanged = true;
  }

  const std::pair<const char*, const QString*> modes[] = {
      {"calls_media_frame_e2ee_policy_mode", &policy.mediaFrameE2EE},
      {"calls_e2e_signaling_policy_mode", &policy.e2eSignaling},
      {"calls_strict_e2e_signaling_policy_mode", &policy.strictE2ESignaling},
      {"calls_enable_pfs_policy_mode", &policy.pfs},
      {"calls_strict_e2ee_policy_mode", &policy.strictE2EECalls},
      {"quic_frame_e2ee_policy_mode", &policy.quicFrameE2EE},
      {"calls_force_opus_codec_policy_mode", &policy.forceOpusCodec},
      {"calls_adaptive_jitter_buffer_policy_mode", &policy.adaptiveJitterBuffer},
  };
  // One changed mode is enough to ask for a call reload. The call stands first in the condition,
  // so every mode is written even after the flag is set.
  for (const auto& [key, mode] : modes) {
    if (_applyConstraintPolicyMode(QLatin1String(key), *mode)) callSecurityChanged = true;
  }
  const std::pair<const char*, bool> flags[] = {
      {"calls_media_direct_audio_only", policy.callsMediaDirectAudioOnly},
      {"calls_disable_quic_for_video_calls", policy.disableQuicForVideoCalls},
      {"calls_disable_quic_for_group_calls", policy.disableQuicForGroupCalls},
      {"calls_allow_quic_media_over_vpn", policy.allowQuicMediaOverVpn},
  };
  for (const auto& [key, value] : flags) {
    if (_applyBoolPreference(QLatin1String(key), value)) callTransportChanged = true;
  }
  if (_applyIntPreference(QStringLiteral("calls_quic_capability_probe_timeout_ms"),
                          policy.quicCapabilityProbeTimeoutMs))
    callSecurityChanged = true;
  if (_applyIntPreference(QStringLiteral("calls_quic_capability_probe_timeout_group_ms"),
                          policy.quicCapabilityProbeTimeoutGroupMs))
    callSecurityChanged = true;
  if (_applyStringListPreference(QStringLiteral("calls_quic_capability_probe_defer_triggers"),
                                 policy.quicCapabilityProbeDeferTriggers))
    callSecurityChanged = true;
  // Saved whenever the fingerprint differs; it sets none of the change flags and so does not ask
  // for a call reload by itself.
  if (!AudioProfilePolicy::saveToPrefs(_prefs, policy.audioProfile))
    throw AppException(QStringLiteral("preferences write failed: ") + _prefs.lastError());

  if (routingChanged && realtimeChanged && _realtime) {
    // Comes after the route writes, so the new connection is made with the new mode already
    // stored.
    _realtime->disconnectWebSocket();
    _realtime->connectWebSocket();
  }

  ApplyResult result;
  // Reports routing only; changed call settings show up in the result just when their reload is
  // deferred.
  result.changed = routingChanged;
  result.realtimeTransportChanged = realtimeChanged;
  if (callTransportChanged || callSecurityChanged) {
    if (!_calls) {
      // Without a call service the reload stays owed, because the stored fingerprint will make the
      // same policy return early next time.
      _callReloadDeferred = true;
      result.callTransportReloadDeferred = true;
    } else {
      QPointer<ClientNetworkPolicyService> guard(this);
      CallPolicyTarget* calls = _calls;
      const bool reloaded = co_await calls->reloadTransportPrefsFromPolicy(reason);
      if (!guard) co_return result;
      // A false answer means the reload did not take place, so it is kept for the end of the call.
      // A successful one also settles a reload owed from an earlier policy.
      _callReloadDeferred = !reloaded;
      result.callTransportReloadDeferred = !reloaded;
    }
  }
  co_return result;
}

QCoro::Task<void> ClientNetworkPolicyService::tryApplyDeferredCallTransportReload() {
  // Does nothing unless a reload is owed, a call service is set and no call is active.
  if (!_callReloadDeferred || !_calls || _calls->hasActiveCall()) co_return;
  QPointer<ClientNetworkPolicyService> guard(this);
  CallPolicyTarget* calls = _calls;
  const QString reason = QStringLiteral("call_finished");
  const bool reloaded = co_await calls->reloadTransportPrefsFromPolicy(reason);
  // A refused reload leaves the flag set, so the next call of this method tries again.
  if (guard && reloaded) _callReloadDeferred = false;
}

}  // namespace tamrix
