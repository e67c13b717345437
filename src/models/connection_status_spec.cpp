/*
 * Decides whether the status line shows and what it holds. `connectionStatusSpec` first asks
 * `connectionStatusDelayMs` for the waiting time, then checks the elapsed time and the user's
 * dismissal, and finally joins the status colour with a translated text and an icon name. It keeps
 * no state, so the caller must ask again once the delay has passed.
 */
#include "models/connection_status_spec.h"

#include "strings/tr.h"

namespace tamrix {

std::optional<int64_t> connectionStatusDelayMs(AppConnectionStatus status) {
  switch (status) {
    case AppConnectionStatus::online:
      return std::nullopt;
    case AppConnectionStatus::connecting:
    case AppConnectionStatus::serverUnreachable:
      return 3000;
    case AppConnectionStatus::sessionExpired:
      return 2500;
    case AppConnectionStatus::waitingNetwork:
      return 0;
  }
  return std::nullopt;
}

QColor connectionStatusColor(AppConnectionStatus status) {
  switch (status) {
    case AppConnectionStatus::online:
      // The values are 0xAARRGGBB: the leading FF is full opacity.
      return QColor::fromRgba(0xFF00FF88);
    case AppConnectionStatus::connecting:
      return QColor::fromRgba(0xFFFFC857);
    case AppConnectionStatus::waitingNetwork:
      return QColor::fromRgba(0xFF9CA3AF);
    case AppConnectionStatus::serverUnreachable:
      return QColor::fromRgba(0xFFFF6B35);
    case AppConnectionStatus::sessionExpired:
      return QColor::fromRgba(0xFFD62828);
  }
  return {};
}

std::optional<ConnectionStatusSpec> connectionStatusSpec(AppConnectionStatus status, std::optional<int64_t> sinceMs,
                                                         int64_t nowMs, bool dismissed) {
  const auto delay = connectionStatusDelayMs(status);
  if (!delay) return std::nullopt;
  // With no recorded start the elapsed time is set to 999999 ms, above the longest delay of 3000.
  const int64_t elapsed = sinceMs ? nowMs - *sinceMs : 999'999;
  // Reaching the delay exactly is enough: `connecting` since 10000 is silent at 12999 and shown at
  // 13000. A delay of 0 shows at once.
  if (elapsed < *delay) return std::nullopt;
  if (dismissed) return std::nullopt;
  QColor color = connectionStatusColor(status);
  color.setAlphaF(0.9f);
  switch (status) {
    case AppConnectionStatus::connecting:
      return ConnectionStatusSpec{tr("connectivity_connecting"), color, QStringLiteral("wifi_tethering")};
    case AppConnectionStatus::waitingNetwork:
      return ConnectionStatusSpec{tr("connectivity_offline_title"), color, QStringLiteral("wifi_off")};
    case AppConnectionStatus::serverUnreachable:
      return ConnectionStatusSpec{tr("connectivity_server_unreachable_title"), color, QStringLiteral("cloud_off")};
    case AppConnectionStatus::sessionExpired:
      return ConnectionStatusSpec{tr("connectivity_session_expired_title"), color, QStringLiteral("lock_clock")};
    // Not reached in practice, as `online` has no delay and returned at the top.
    case AppConnectionStatus::online:
      break;
  }
  return std::nullopt;
}

}  // namespace tamrix
