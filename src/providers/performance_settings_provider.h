#pragma once

#include "design/theme/effects_quality.h"

#include <QObject>
#include <QString>

namespace tamrix::platform {
class Preferences;
}

namespace tamrix {

// The quality's name in the preferences; `auto` reads as `high` on the desktop.
QString toString(EffectsQuality quality);

// The performance settings the glass components read: quality, grid, blur strength, shadows and
// animations. Read once from the preferences store; nothing in the program writes them.
class PerformanceSettingsProvider : public QObject {
  Q_OBJECT
public:
  explicit PerformanceSettingsProvider(platform::Preferences& prefs, QObject* parent = nullptr);

  // Reads the keys once (the constructor queues it) and announces them. A key stored with another
  // type ends the load quietly: the fields read so far keep their new values, and nothing is
  // announced.
  void loadSettings();

  EffectsQuality effectsQuality() const { return _effectsQuality; }
  bool enableGrid() const { return _enableGrid; }
  double blurSigmaMultiplier() const { return _blurSigma; }
  bool reduceShadows() const { return _reduceShadows; }
  bool reduceAnimations() const { return _reduceAnimations; }

  EffectsQuality effectiveQuality() const;
  bool effectiveReduceAnimations() const;
  bool effectiveReduceShadows() const;
  double maxAllowedBlurSigma() const;
  double effectiveBlurSigmaMultiplier() const;
  // `sigma` × the effective multiplier, clamped to 0..`maxAllowedBlurSigma`.
  double clampBlurSigma(double sigma) const;

Q_SIGNALS:
  void changed();

private:
  platform::Preferences& _prefs;
  bool _loaded = false;
  EffectsQuality _effectsQuality = EffectsQuality::autoQuality;
  bool _enableGrid = true;
  double _blurSigma = 1.0;
  bool _reduceShadows = false;
  bool _reduceAnimations = false;
};

}  // namespace tamrix
