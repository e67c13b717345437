/*
 * Supplies the texts and state of the screen that guides through battery optimization settings.
 * load awaits the helper's initialization, then takes over the manufacturer, the steps and the
 * completion state and emits changed; until then the texts have no loaded manufacturer to name.
 * finish records the completion and leaves by one of the two navigation callbacks.
 */
#include "features/settings/oem_setup_controller.h"

#include "features/settings/device_optimization_helper.h"

#include <QPointer>

namespace tamrix {

namespace {

// The helper comes as a plain pointer and is used again after the wait. If the controller is gone
// by then, the coroutine ends without touching it.
QCoro::Task<void> runLoad(QPointer<OemSetupController> self, DeviceOptimizationHelper* helper,
                          std::function<void(const Json&, bool)> apply) {
  QCoro::Task<void> init = helper->initialize();
  co_await std::move(init);
  if (!self) co_return;
  const Json info = helper->getNativeOptimizationInfo();
  const bool stored = helper->isOptimizationSetupCompleted();
  apply(info, stored);
}

}  // namespace

OemSetupController::OemSetupController(DeviceOptimizationHelper& helper, Navigation navigation, QString source,
                                       QObject* parent)
    : QObject(parent), _helper(helper), _navigation(std::move(navigation)), _source(std::move(source)) {}

QString OemSetupController::title() const {
  return QStringLiteral("Оптимизация уведомлений (") + _manufacturer.toUpper() + QLatin1Char(')');
}

QString OemSetupController::statusText() const {
  if (_completed)
    return QStringLiteral("Похоже, оптимизация батареи уже отключена. Уведомления должны приходить стабильнее.");
  return QStringLiteral("На устройствах ") + _manufacturer.toUpper() +
         QStringLiteral(" уведомления могут блокироваться системой. Выполните шаги ниже.");
}

QString OemSetupController::finishLabel() const {
  return fromOnboarding() ? QStringLiteral("Продолжить в Tamrix") : QStringLiteral("Готово");
}

void OemSetupController::load() {
  QPointer<OemSetupController> self(this);
  runLoad(self, &_helper, [self](const Json& info, bool stored) {
    if (!self) return;
    // A missing or non-text entry becomes "Unknown", which the title shows in capitals.
    self->_manufacturer = info.contains("manufacturer") && info["manufacturer"].is_string()
                              ? QString::fromStdString(info["manufacturer"].get<std::string>())
                              : QStringLiteral("Unknown");
    self->_instructions = DeviceOptimizationHelper::instructions();
    const bool ignoring = info.value("ignoringBatteryOptimizations", false);
    // Either source is enough: the system's report or the mark stored by an earlier finish.
    self->_completed = ignoring || stored;
    self->_loading = false;
    Q_EMIT self->changed();
  });
}

void OemSetupController::finish() {
  // Recorded before navigating, since leaving the screen may destroy the controller.
  _helper.markOptimizationSetupCompleted();
  if (fromOnboarding()) {
    if (_navigation.goHome) _navigation.goHome();
    return;
  }
  finishBack();
}

void OemSetupController::finishBack() {
  if (_navigation.goBack) _navigation.goBack();
}

}  // namespace tamrix
