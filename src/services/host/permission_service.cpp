#include "services/host/permission_service.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"

#include <QVariantMap>

namespace tamrix {

namespace {

AppLogger& logger() { return AppLogger::instance(); }

}  // namespace

const QStringList& PermissionService::auditNames() {
  static const QStringList names{QStringLiteral("notification"), QStringLiteral("microphone"),
                                 QStringLiteral("camera")};
  return names;
}

PermissionService::PermissionService(platform::HostChannel& host, platform::Preferences& preferences, Clock& clock)
    : _host(host), _preferences(preferences), _clock(clock) {}

PermissionStatus PermissionService::parseStatus(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return PermissionStatus::denied;
  const QString text = value.toString().trimmed().toLower();
  if (text == QLatin1String("granted") || text == QLatin1String("authorized")) return PermissionStatus::granted;
  if (text == QLatin1String("provisional")) return PermissionStatus::provisional;
  if (text == QLatin1String("restricted")) return PermissionStatus::restricted;
  if (text == QLatin1String("unavailable")) return PermissionStatus::unavailable;
  if (text == QLatin1String("limited")) return PermissionStatus::limited;
  if (text == QLatin1String("permanently_denied") || text == QLatin1String("permanentlydenied"))
    return PermissionStatus::permanentlyDenied;
  return PermissionStatus::denied;
}

PermissionStatuses PermissionService::parseStatuses(const QVariantMap& answer) {
  PermissionStatuses out;
  for (auto it = answer.begin(); it != answer.end(); ++it) out[it.key()] = parseStatus(it.value());
  return out;
}

QCoro::Task<PermissionStatuses> PermissionService::_askWithRetries(QString method, QVariant argument,
                                                                   QStringList fallbackNames) {
  std::optional<QVariant> answer;
  QString lastError;
  Clock* clock = &_clock;
  for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
    try {
      auto call = _host.invoke(QLatin1String(kChannel), method, argument);
      answer = co_await call;
      break;
    } catch (const platform::HostChannelNotSupportedException& e) {
      lastError = QString::fromUtf8(e.what());
      logger().w(
          QStringLiteral("⚠️ macOS permissions channel not ready (attempt %1/%2)").arg(attempt).arg(kMaxTries));
    } catch (const std::exception& e) {
      lastError = QString::fromUtf8(e.what());
      logger().w(QStringLiteral("⚠️ macOS native permission request error (attempt %1/%2): %3")
                     .arg(attempt)
                     .arg(kMaxTries)
                     .arg(lastError));
    }
    co_await clock->sleep(kRetryStep * attempt);
  }
  if (answer && !answer->isNull() && answer->canConvert<QVariantMap>()) {
    co_return parseStatuses(answer->toMap());
  }
  logger().w(
      QStringLiteral("⚠️ macOS permission request failed (%1): every requested permission is reported as denied")
          .arg(lastError.isEmpty() ? QStringLiteral("no answer") : lastError));
  PermissionStatuses denied;
  for (const QString& name : fallbackNames) denied[name] = PermissionStatus::denied;
  co_return denied;
}

QCoro::Task<PermissionStatuses> PermissionService::requestMacOsMediaPermissionsNative(bool withVideo) {
  QStringList names{QStringLiteral("microphone")};
  if (withVideo) names << QStringLiteral("camera");
  auto ask = _askWithRetries(QStringLiteral("requestMediaPermissions"), QVariantMap{{"withVideo", withVideo}}, names);
  PermissionStatuses statuses = co_await ask;
  co_return statuses;
}

QCoro::Task<bool> PermissionService::requestAllNecessaryPermissions() {
  bool result = false;
  try {
    auto ask =
        _askWithRetries(QStringLiteral("requestAllNecessaryPermissions"), QVariant(),
                        {QStringLiteral("microphone"), QStringLiteral("camera"), QStringLiteral("notification")});
    const PermissionStatuses statuses = co_await ask;
    auto status = [&](const char* name) {
      auto it = statuses.find(QLatin1String(name));
      return it == statuses.end() ? PermissionStatus::denied : it->second;
    };
    // A computer without a microphone refused nothing; notifications that cannot show still
    // leave the user without them.
    result = needsNoPermissionRequest(status("microphone")) && isGrantedStatus(status("notification"));
  } catch (const std::exception& e) {
    // A request that failed granted nothing.
    logger().e(QStringLiteral("❌ Ошибка запроса разрешений: ") + QString::fromUtf8(e.what()));
    result = false;
  }
  markPermissionsRequested();
  co_return result;
}

QCoro::Task<PermissionStatuses> PermissionService::_readStatuses() {
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("getPermissionStatuses"));
    const QVariant answer = co_await call;
    co_return parseStatuses(answer.toMap());
  } catch (const platform::HostChannelNotSupportedException&) {
    logger().w(QStringLiteral("⚠️ macOS permissions status channel недоступен"));
  } catch (const std::exception& e) {
    logger().w(QStringLiteral("⚠️ macOS native permission status failed: ") + QString::fromUtf8(e.what()));
  }
  co_return PermissionStatuses{};
}

QCoro::Task<PermissionStatuses> PermissionService::checkAllPermissionStatuses() {
  auto read = _readStatuses();
  PermissionStatuses statuses = co_await read;
  for (const QString& name : auditNames()) statuses.try_emplace(name, PermissionStatus::denied);
  co_return statuses;
}

QCoro::Task<PermissionAuditResult> PermissionService::requestMissingPermissionsForAudit() {
  auto readBefore = checkAllPermissionStatuses();
  const PermissionStatuses before = co_await readBefore;
  // A device that is not there is neither missing nor asked for.
  auto grantedIn = [](const PermissionStatuses& statuses, const QString& name) {
    auto it = statuses.find(name);
    return it != statuses.end() && needsNoPermissionRequest(it->second);
  };
  bool anyMissing = false;
  for (const QString& name : auditNames()) anyMissing = anyMissing || !grantedIn(before, name);
  PermissionStatuses after = before;
  if (anyMissing) {
    auto ask =
        _askWithRetries(QStringLiteral("requestAllNecessaryPermissions"), QVariant(),
                        {QStringLiteral("microphone"), QStringLiteral("camera"), QStringLiteral("notification")});
    co_await ask;
    auto readAfter = checkAllPermissionStatuses();
    after = co_await readAfter;
  }
  PermissionAuditResult result;
  for (const QString& name : auditNames()) {
    if (grantedIn(before, name)) continue;
    const PermissionStatus was = before.at(name);
    if (was == PermissionStatus::permanentlyDenied || was == PermissionStatus::restricted) {
      result.needsSettings.push_back(name);
      continue;
    }
    ++result.requestedCount;
    if (grantedIn(after, name))
      ++result.grantedAfterRequest;
    else
      result.needsSettings.push_back(name);
  }
  result.statuses = std::move(after);
  co_return result;
}

bool PermissionService::hasRequestedPermissions() const {
  return _preferences.getBool(QLatin1String(kRequestedPref)).value_or(false);
}

void PermissionService::markPermissionsRequested() {
  if (!_preferences.setBool(QLatin1String(kRequestedPref), true))
    logger().w(QStringLiteral("⚠️ cannot record permissions_requested_v1"));
}

QCoro::Task<bool> PermissionService::openMacOsPrivacySettings(QString pane) {
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("openSystemSettings"), pane);
    co_await call;
    co_return true;
  } catch (const std::exception& e) {
    // No opener command stands in for the host: the privacy pane's URL means nothing on this
    // desktop, and handing it to an opener would at best do nothing.
    logger().w(QStringLiteral("⚠️ openMacOsPrivacySettings error: ") + QString::fromUtf8(e.what()));
  }
  co_return false;
}

QString PermissionService::settingsUnavailableNotice(const QString& pane) {
  if (pane == QLatin1String("Microphone"))
    return QStringLiteral(
        "Нет доступа к микрофону: подключите микрофон и проверьте, что он включён в настройках звука системы");
  if (pane == QLatin1String("Camera"))
    return QStringLiteral("Камера недоступна: подключите камеру и проверьте, что её не занимает другая программа");
  return QStringLiteral("Настройки конфиденциальности здесь не открываются: проверьте доступ в настройках системы");
}

}  // namespace tamrix
