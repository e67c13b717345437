#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

namespace tamrix {

class Clock;
namespace platform {
class Preferences;
}

// The device's power-management state for notifications and the flags of the user's walk through
// the set-up. On the desktop nothing throttles the program: the maker is "unknown", nothing needs
// doing, and battery optimisation counts as already ignored.
class DeviceOptimizationHelper : public QObject {
  Q_OBJECT
public:
  static inline const QString kCompletedKey = QStringLiteral("optimization_setup_completed");
  static inline const QString kCompletedAtKey = QStringLiteral("optimization_setup_completed_at");
  static inline const QString kShownKey = QStringLiteral("optimization_dialog_shown");
  static inline const QString kCountKey = QStringLiteral("optimization_dialog_count");

  DeviceOptimizationHelper(platform::Preferences& prefs, Clock& clock, QObject* parent = nullptr);

  // Nothing to prepare on the desktop.
  QCoro::Task<void> initialize();
  Json getNativeOptimizationInfo() const;
  bool isOptimizationSetupCompleted() const;
  void markOptimizationSetupCompleted();
  static QStringList instructions();

private:
  void _markAsShown();

  platform::Preferences& _prefs;
  Clock& _clock;
};

}  // namespace tamrix
