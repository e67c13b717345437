/*
 * Keeps a permissions sheet up to date through two coroutines, one reading statuses and one asking
 * again for missing permissions, and turns statuses into texts and tones. Construction starts the
 * first read. Both coroutines are static and hold a QPointer, because the controller can be
 * deleted while they wait; they test it again before writing any member. A generation number
 * shared by both decides which read may still be written, and changed is emitted once the new
 * state is in place.
 */
#include "features/settings/permissions_audit_controller.h"

#include "core/errors/app_exception.h"
#include "strings/tr.h"

namespace tamrix {

PermissionsAuditController::PermissionsAuditController(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {
  refresh();
}

// The counts look these keys up in the status map, so they must match its keys exactly. Camera is
// the one item not marked critical, so its absence alone lowers the summary tone only to orange.
const std::vector<PermissionsAuditController::Item>& PermissionsAuditController::items() {
  // The strings table has no texts for the three labels; these are ours.
  static const std::vector<Item> kItems = {
      {QStringLiteral("notification"), QStringLiteral("Уведомления"), true},
      {QStringLiteral("microphone"), QStringLiteral("Микрофон"), true},
      {QStringLiteral("camera"), QStringLiteral("Камера"), false},
  };
  return kItems;
}

PermissionsAuditController::Tone PermissionsAuditController::statusTone(const std::optional<PermissionStatus>& status) {
  if (!status) return Tone::grey;
  if (PermissionService::isGrantedStatus(*status)) return Tone::green;
  if (*status == PermissionStatus::permanentlyDenied) return Tone::redAccent;
  return Tone::orange;
}

int PermissionsAuditController::grantedCount(const PermissionStatuses& statuses) {
  int n = 0;
  for (const Item& item : items()) {
    const auto it = statuses.find(item.key);
    if (it != statuses.end() && PermissionService::isGrantedStatus(it->second)) ++n;
  }
  return n;
}

int PermissionsAuditController::criticalMissing(const PermissionStatuses& statuses) {
  int n = 0;
  for (const Item& item : items()) {
    if (!item.critical) continue;
    const auto it = statuses.find(item.key);
    // A key absent from the map counts as missing here, just as it counts as not granted in
    // grantedCount.
    if (it == statuses.end() || !PermissionService::isGrantedStatus(it->second)) ++n;
  }
  return n;
}

// With notification and camera granted and microphone denied this gives 2 of 3 plus 1 critical;
// with only camera denied it is still 2 of 3, but the second part is left out.
QString PermissionsAuditController::summaryText(const PermissionStatuses& statuses) {
  QString text = QString::number(grantedCount(statuses)) + QStringLiteral(" / ") + QString::number(items().size()) +
                 QLatin1Char(' ') + tamrix::tr(QStringLiteral("granted")).toLower();
  if (const int critical = criticalMissing(statuses); critical > 0)
    text += QStringLiteral("  ·  ") + QString::number(critical) + QLatin1Char(' ') +
            tamrix::tr(QStringLiteral("critical")).toLower();
  return text;
}

PermissionsAuditController::Tone PermissionsAuditController::summaryTone(const PermissionStatuses& statuses) {
  if (grantedCount(statuses) == int(items().size())) return Tone::green;
  return criticalMissing(statuses) == 0 ? Tone::orange : Tone::redAccent;
}

QString PermissionsAuditController::resultLine(const PermissionAuditResult& result) {
  const QString hint = result.needsSettings.isEmpty() ? QString() : tamrix::tr(QStringLiteral("open_app_settings_hint"));
  const QString body = result.requestedCount > 0
                           ? tamrix::tr(QStringLiteral("permissions_re_request_result"),
                                        {{QStringLiteral("granted"), QString::number(result.grantedAfterRequest)},
                                         {QStringLiteral("requested"), QString::number(result.requestedCount)}})
                           : tamrix::tr(QStringLiteral("permissions_all_granted"));
  // The hint is joined without a separator, and it can follow either body.
  return QStringLiteral("✅ ") + body + hint;
}

void PermissionsAuditController::refresh() {
  _message.reset();
  _phase = Phase::loading;
  // Raising the number makes a read already running stale: if read 1 ends after read 2 has
  // started, its 1 no longer equals 2 and its answer is dropped.
  const uint64_t generation = ++_generation;
  Q_EMIT changed();
  _runCheck(QPointer<PermissionsAuditController>(this), generation);
}

QCoro::Task<void> PermissionsAuditController::_runCheck(QPointer<PermissionsAuditController> self,
                                                        uint64_t generation) {
  std::optional<PermissionStatuses> statuses;
  try {
    if (self->_ports.check) {
      PermissionStatuses read = co_await self->_ports.check();
      statuses = std::move(read);
    }
  } catch (...) {
  }
  // The pointer is tested first, since the generation cannot be read from a deleted controller.
  if (!self || generation != self->_generation) co_return;
  self->_phase = statuses ? Phase::shown : Phase::failed;
  // A failed read leaves the earlier statuses in place.
  if (statuses) self->_statuses = std::move(*statuses);
  Q_EMIT self->changed();
}

void PermissionsAuditController::requestMissing() {
  if (_requesting) return;
  _requesting = true;
  _message.reset();
  Q_EMIT changed();
  _runRequest(QPointer<PermissionsAuditController>(this));
}

QCoro::Task<void> PermissionsAuditController::_runRequest(QPointer<PermissionsAuditController> self) {
  std::optional<PermissionAuditResult> result;
  std::optional<QString> failure;
  try {
    // An absent port takes the same path as a failed request, so it also ends as a message.
    if (!self->_ports.requestMissing) throw AppException(QStringLiteral("Нет доступа к разрешениям"));
    PermissionAuditResult answer = co_await self->_ports.requestMissing();
    result = std::move(answer);
  } catch (...) {
    failure = exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self) co_return;
  if (result) {
    self->_message = resultLine(*result);
    // The rows show the returned statuses at once; a read still running is superseded.
    ++self->_generation;
    self->_statuses = result->statuses;
    self->_phase = Phase::shown;
  } else {
    // A failure leaves statuses, phase and generation alone, so a read still running can finish
    // normally.
    self->_message = QStringLiteral("❌ ") +
                     tamrix::tr(QStringLiteral("request_again_error_named"), {{QStringLiteral("error"), *failure}});
  }
  self->_requesting = false;
  Q_EMIT self->changed();
}

void PermissionsAuditController::openSettings() {
  if (_ports.openSettings) _ports.openSettings();
}

}  // namespace tamrix
