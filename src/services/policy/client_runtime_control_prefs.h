#pragma once

#include "core/json.h"
#include "services/policy/client_runtime_control_snapshot.h"

#include <QDateTime>
#include <QString>

namespace tamrix {

namespace platform {
class Preferences;
}

// The stored form of the runtime-control policy: the policy text and fingerprint, version, due
// time, notification and update modes and the update minimums.
class ClientRuntimeControlPrefs {
public:
  static constexpr int kDefaultTtlSec = 3600;
  static constexpr int kMinTtlSec = 60;
  static constexpr int kMaxTtlSec = 86400;

  static inline const QString kPolicyCacheKey = QStringLiteral("client_runtime_control_policy_cache_v1");
  static inline const QString kFingerprintKey = QStringLiteral("client_runtime_control_policy_fingerprint_v1");
  static inline const QString kPolicyVersionKey = QStringLiteral("client_runtime_control_policy_version_v1");
  static inline const QString kNextRefreshAtKey = QStringLiteral("client_runtime_control_next_refresh_at_v1");
  static inline const QString kSystemNotificationsModeKey =
      QStringLiteral("client_runtime_control_system_notifications_mode_v1");
  static inline const QString kForegroundBannersModeKey =
      QStringLiteral("client_runtime_control_foreground_banners_mode_v1");
  static inline const QString kUpdateReadyNotificationsModeKey =
      QStringLiteral("client_runtime_control_update_ready_notifications_mode_v1");
  static inline const QString kForceSseForegroundModeKey =
      QStringLiteral("client_runtime_control_force_sse_foreground_mode_v1");
  static inline const QString kUpdateAutoCheckModeKey =
      QStringLiteral("client_runtime_control_update_auto_check_mode_v1");
  static inline const QString kUpdateBackgroundDownloadModeKey =
      QStringLiteral("client_runtime_control_update_background_download_mode_v1");
  static inline const QString kMandatoryUpdateModeKey =
      QStringLiteral("client_runtime_control_mandatory_update_mode_v1");
  static inline const QString kMinSupportedVersionKey =
      QStringLiteral("client_runtime_control_min_supported_version_v1");
  static inline const QString kMinSupportedBuildKey = QStringLiteral("client_runtime_control_min_supported_build_v1");

  ClientRuntimeControlPrefs() = delete;

  static ClientRuntimeControlSnapshot load(const platform::Preferences& prefs);
  // Writes every key in order; the due time is `now` + the clamped `ttlSec`. Throws
  // `AppException` when the store cannot write.
  static void persistPolicy(platform::Preferences& prefs, const QString& fingerprint, const Json& policy,
                            const QDateTime& now);
  static QString normalizeMode(const Json& value);
  // `ttlSec` as an integer within 60..86400; 3600 when it does not parse.
  static int64_t clampedTtlSec(const Json& policy);
};

}  // namespace tamrix
