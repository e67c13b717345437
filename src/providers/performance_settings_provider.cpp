/*
 * Loads five effect settings once, through a queued call, and derives the effective values from
 * them. The quality decides first: low forces reduced shadows and animations and tightens blur,
 * while the other settings leave the separate flags and the blur factor in charge. The derived
 * getters compute on each call, so they need no refresh after a load.
 */
#include "providers/performance_settings_provider.h"

#include "platform/preferences.h"

#include <algorithm>

namespace tamrix {

using platform::Preferences;

QString toString(EffectsQuality quality) {
  switch (quality) {
    case EffectsQuality::autoQuality:
      return QStringLiteral("EffectsQuality.auto");
    case EffectsQuality::high:
      return QStringLiteral("EffectsQuality.high");
    case EffectsQuality::low:
      return QStringLiteral("EffectsQuality.low");
  }
  return {};
}

namespace {

// Thrown by `read` to end the load at the first value stored with another type; `loadSettings`
// catches it.
struct WrongType {};

// The stored value when it has type T, nullopt when absent; throws when it has another type.
template <typename T>
std::optional<T> read(const Preferences& prefs, const QString& key, Preferences::Type type,
                      std::optional<T> (Preferences::*getter)(const QString&) const) {
  const Preferences::Type stored = prefs.typeOf(key);
  if (stored == Preferences::Type::absent) return std::nullopt;
  if (stored != type) throw WrongType{};
  return (prefs.*getter)(key);
}

}  // namespace

PerformanceSettingsProvider::PerformanceSettingsProvider(platform::Preferences& prefs, QObject* parent)
    : QObject(parent), _prefs(prefs) {
  QMetaObject::invokeMethod(this, &PerformanceSettingsProvider::loadSettings, Qt::QueuedConnection);
}

void PerformanceSettingsProvider::loadSettings() {
  if (_loaded) return;
  // Set first, so an aborted load is not tried again.
  _loaded = true;
  try {
    if (const auto q = read<int64_t>(_prefs, QStringLiteral("perf_effects_quality"), Preferences::Type::integer,
                                     &Preferences::getInt)) {
      // Clamped before the cast, so a stored 7 becomes 2 and a stored -3 becomes 0.
      _effectsQuality = static_cast<EffectsQuality>(std::clamp<int64_t>(*q, 0, 2));
    }
    _enableGrid =
        read<bool>(_prefs, QStringLiteral("perf_enable_grid"), Preferences::Type::boolean, &Preferences::getBool)
            .value_or(true);
    _blurSigma =
        read<double>(_prefs, QStringLiteral("perf_blur_sigma"), Preferences::Type::real, &Preferences::getDouble)
            .value_or(1.0);
    _reduceShadows =
        read<bool>(_prefs, QStringLiteral("perf_reduce_shadows"), Preferences::Type::boolean, &Preferences::getBool)
            .value_or(false);
    _reduceAnimations =
        read<bool>(_prefs, QStringLiteral("perf_reduce_animations"), Preferences::Type::boolean, &Preferences::getBool)
            .value_or(false);
  } catch (const WrongType&) {
    // Values read before the mismatch stay applied: with a wrongly typed blur factor, quality and
    // grid are already loaded, the remaining fields keep their earlier values, and no signal goes
    // out.
    return;
  }
  Q_EMIT changed();
}

EffectsQuality PerformanceSettingsProvider::effectiveQuality() const {
  // The automatic setting counts as high.
  return _effectsQuality == EffectsQuality::low ? EffectsQuality::low : EffectsQuality::high;
}

bool PerformanceSettingsProvider::effectiveReduceAnimations() const {
  return effectiveQuality() == EffectsQuality::low || _reduceAnimations;
}

bool PerformanceSettingsProvider::effectiveReduceShadows() const {
  return effectiveQuality() == EffectsQuality::low || _reduceShadows;
}

double PerformanceSettingsProvider::maxAllowedBlurSigma() const {
  return effectiveQuality() == EffectsQuality::low ? 6.0 : 14.0;
}

double PerformanceSettingsProvider::effectiveBlurSigmaMultiplier() const {
  return effectiveQuality() == EffectsQuality::low ? _blurSigma * 0.4 : _blurSigma;
}

// Scales first, then caps. With a blur factor of 1.0, a sigma of 20 gives 14 at high quality; at
// low quality it is scaled to 8 and capped at 6, while a sigma of 10 gives 4. Negative products
// become 0.
double PerformanceSettingsProvider::clampBlurSigma(double sigma) const {
  return std::clamp(sigma * effectiveBlurSigmaMultiplier(), 0.0, maxAllowedBlurSigma());
}

}  // namespace tamrix
