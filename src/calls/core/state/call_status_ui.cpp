/*
 * Maps each call phase to the Russian label that `compactLabel` falls back on when there is no
 * detail text.
 */
#include "calls/core/state/call_status_ui.h"

namespace tamrix {

QString CallStatusUi::phaseLabel(CallPhase phase) {
  switch (phase) {
    case CallPhase::idle:
      return QStringLiteral("Ожидание");
    case CallPhase::preparing:
      return QStringLiteral("Готовим звонок...");
    case CallPhase::ringingOut:
      return QStringLiteral("Звоним...");
    case CallPhase::ringingIn:
      return QStringLiteral("Входящий звонок");
    case CallPhase::connecting:
      return QStringLiteral("Подключаемся...");
    case CallPhase::connected:
      return QStringLiteral("На связи");
    case CallPhase::reconnecting:
      return QStringLiteral("Восстанавливаем связь...");
    case CallPhase::ended:
      return QStringLiteral("Завершён");
    // Leaves the switch, so failed shares the last return with any value outside the enum and the
    // function always returns a label.
    case CallPhase::failed:
      break;
  }
  return QStringLiteral("Не удалось");
}

}  // namespace tamrix
