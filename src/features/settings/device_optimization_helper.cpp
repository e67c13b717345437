/*
 * Keeps the progress of the battery set-up in preferences and answers questions about power
 * management with fixed values. Finishing the set-up stores the completed flag, then the time, and
 * only then counts the dialog as shown. Reading it back needs the flag alone.
 */
#include "features/settings/device_optimization_helper.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/preferences.h"

namespace tamrix {

DeviceOptimizationHelper::DeviceOptimizationHelper(platform::Preferences& prefs, Clock& clock, QObject* parent)
    : QObject(parent), _prefs(prefs), _clock(clock) {}

QCoro::Task<void> DeviceOptimizationHelper::initialize() { co_return; }

Json DeviceOptimizationHelper::getNativeOptimizationInfo() const {
  Json info = Json::object();
  info["manufacturer"] = "unknown";
  info["needsOptimization"] = false;
  info["ignoringBatteryOptimizations"] = true;
  return info;
}

bool DeviceOptimizationHelper::isOptimizationSetupCompleted() const {
  // A flag that was never written reads as not completed.
  return _prefs.getBool(kCompletedKey).value_or(false);
}

void DeviceOptimizationHelper::markOptimizationSetupCompleted() {
  // The first failed write stops the chain, so the shown flag and the counter stay untouched.
  if (!_prefs.setBool(kCompletedKey, true) || !_prefs.setInt(kCompletedAtKey, _clock.nowMs())) {
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to mark optimization setup completed: ") +
                            _prefs.lastError());
    return;
  }
  _markAsShown();
}

void DeviceOptimizationHelper::_markAsShown() {
  // A missing counter starts at 0, so the first completion stores 1.
  const int64_t count = _prefs.getInt(kCountKey).value_or(0);
  if (!_prefs.setBool(kShownKey, true) || !_prefs.setInt(kCountKey, count + 1))
    AppLogger::instance().e(QStringLiteral("❌ Failed to mark as shown: ") + _prefs.lastError());
}

QStringList DeviceOptimizationHelper::instructions() {
  return {QStringLiteral("Откройте \"Настройки\" → \"Приложения\" → \"Tamrix\""),
          QStringLiteral("Откройте \"Батарея\" или \"Питание\""),
          QStringLiteral("Выберите \"Без ограничений\" или \"Не оптимизировать\""),
          QStringLiteral("Убедитесь, что уведомления включены")};
}

}  // namespace tamrix
