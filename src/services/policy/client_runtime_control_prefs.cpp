/*
 * Translates a runtime-control policy into preference keys and reads part of them back as a
 * snapshot. persistPolicy sets or removes each key it manages on every call, so no value of an
 * earlier policy outlives a newer one that leaves it out. Modes pass through normalizeMode both
 * when written and when loaded, and due times use the text form of ClientNetworkPolicyService.
 */
#include "services/policy/client_runtime_control_prefs.h"

#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "services/policy/client_network_policy_service.h"
#include "utils/policy_readers.h"

#include <algorithm>

namespace tamrix {
namespace {

// Returns a reference into map, or to a shared empty object when the member is missing or not an
// object, so map must outlive the result.
const Json& controlPrefsMemberObject(const Json& map, const char* key) {
  static const Json empty = Json::object();
  if (!map.is_object()) return empty;
  auto it = map.find(key);
  return it == map.end() || !it->is_object() ? empty : *it;
}

// Returns a copy, with null for a missing member, so the parsers below see missing and null alike.
Json memberOrNull(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? Json(nullptr) : *it;
}

void check(bool written, const platform::Preferences& prefs) {
  if (!written) throw AppException(QStringLiteral("preferences write failed: ") + prefs.lastError());
}

}  // namespace

QString ClientRuntimeControlPrefs::normalizeMode(const Json& value) { return normalizePolicyMode(value); }

// Keeps a policy from asking for refreshes too often or too rarely: 30 becomes 60, 100000 becomes
// 86400, and an unreadable value becomes 3600.
int64_t ClientRuntimeControlPrefs::clampedTtlSec(const Json& policy) {
  const std::optional<int64_t> ttl = parsePolicyInt(memberOrNull(policy, "ttlSec"));
  if (!ttl) return kDefaultTtlSec;
  return std::clamp<int64_t>(*ttl, kMinTtlSec, kMaxTtlSec);
}

// A missing mode key is read as empty text and normalised like any other value. A missing or
// unreadable due time gives none.
ClientRuntimeControlSnapshot ClientRuntimeControlPrefs::load(const platform::Preferences& prefs) {
  ClientRuntimeControlSnapshot snapshot;
  snapshot.policyVersion = prefs.getInt(kPolicyVersionKey);
  snapshot.nextRefreshAt =
      ClientNetworkPolicyService::parseLocalIsoText(prefs.getString(kNextRefreshAtKey).value_or(QString()));
  snapshot.systemNotificationsMode =
      normalizeMode(Json(toStd(prefs.getString(kSystemNotificationsModeKey).value_or(QString()))));
  snapshot.forceSseForegroundMode =
      normalizeMode(Json(toStd(prefs.getString(kForceSseForegroundModeKey).value_or(QString()))));
  return snapshot;
}

// The first write that fails throws and ends the sequence, leaving the keys before it already
// written. The fingerprint is stored as the caller computed it.
void ClientRuntimeControlPrefs::persistPolicy(platform::Preferences& prefs, const QString& fingerprint,
                                              const Json& policy, const QDateTime& now) {
  check(prefs.setString(kPolicyCacheKey, QString::fromUtf8(dumpJson(policy))), prefs);
  check(prefs.setString(kFingerprintKey, fingerprint), prefs);
  if (const auto version = parsePolicyInt(memberOrNull(policy, "policyVersion"))) {
    check(prefs.setInt(kPolicyVersionKey, *version), prefs);
  } else {
    // Removing the key makes load report no version instead of the previous policy's.
    check(prefs.remove(kPolicyVersionKey), prefs);
  }
  check(
      prefs.setString(kNextRefreshAtKey, ClientNetworkPolicyService::localIsoText(now.addSecs(clampedTtlSec(policy)))),
      prefs);

  const Json& notifications = controlPrefsMemberObject(policy, "notifications");
  const Json& updates = controlPrefsMemberObject(policy, "updates");
  const std::pair<const QString*, Json> modes[] = {
      {&kSystemNotificationsModeKey, memberOrNull(notifications, "systemNotifications")},
      {&kForegroundBannersModeKey, memberOrNull(notifications, "foregroundBanners")},
      {&kUpdateReadyNotificationsModeKey, memberOrNull(notifications, "updateReadyNotifications")},
      {&kForceSseForegroundModeKey, memberOrNull(notifications, "forceSseForeground")},
      {&kUpdateAutoCheckModeKey, memberOrNull(updates, "autoCheck")},
      {&kUpdateBackgroundDownloadModeKey, memberOrNull(updates, "backgroundDownload")},
      {&kMandatoryUpdateModeKey, memberOrNull(updates, "mandatoryUpdate")},
  };
  // A mode the policy leaves out arrives as null and is normalised too, so its key is overwritten
  // rather than left at the old mode.
  for (const auto& [key, value] : modes) check(prefs.setString(*key, normalizeMode(value)), prefs);

  const Json minVersion = memberOrNull(updates, "minSupportedVersion");
  // Null is turned into empty text before conversion, so that a missing version and a blank one
  // both remove the key.
  const QString version = minVersion.is_null() ? QString() : policyValueText(minVersion).trimmed();
  if (!version.isEmpty()) {
    check(prefs.setString(kMinSupportedVersionKey, version), prefs);
  } else {
    check(prefs.remove(kMinSupportedVersionKey), prefs);
  }
  const std::optional<int64_t> build = parsePolicyInt(memberOrNull(updates, "minSupportedBuild"));
  // The lowest build stored is 1; zero, negative and unreadable values remove the key, which
  // leaves no minimum in force here.
  if (build && *build >= 1) {
    check(prefs.setInt(kMinSupportedBuildKey, *build), prefs);
  } else {
    check(prefs.remove(kMinSupportedBuildKey), prefs);
  }
}

}  // namespace tamrix
