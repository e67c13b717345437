/*
 * Blends the displayed theme and design tokens from where they stand to the provider's current
 * ones. A provider change restarts the animation, whose values from 0 to 1 go through one step
 * that recomputes both and then announces them, so a listener reads theme and tokens of the same
 * moment. Construction takes the provider's theme as it is and announces nothing.
 */
#include "widgets/theme/theme_animator.h"

#include "design/theme/color_utils.h"
#include "providers/theme_provider.h"

namespace tamrix {

namespace {

AppColorScheme lerpScheme(const AppColorScheme& a, const AppColorScheme& b, double t) {
  // Starting from the target gives a field missing from the list below its final value at once; a
  // new colour must be added there to fade.
  AppColorScheme c = b;
  auto mix = [t](QColor AppColorScheme::*field, const AppColorScheme& x, const AppColorScheme& y, AppColorScheme& out) {
    out.*field = lerpColor(x.*field, y.*field, t);
  };
  for (auto field : {&AppColorScheme::primary,
                     &AppColorScheme::onPrimary,
                     &AppColorScheme::primaryContainer,
                     &AppColorScheme::onPrimaryContainer,
                     &AppColorScheme::secondary,
                     &AppColorScheme::onSecondary,
                     &AppColorScheme::secondaryContainer,
                     &AppColorScheme::onSecondaryContainer,
                     &AppColorScheme::tertiary,
                     &AppColorScheme::onTertiary,
                     &AppColorScheme::tertiaryContainer,
                     &AppColorScheme::onTertiaryContainer,
                     &AppColorScheme::error,
                     &AppColorScheme::onError,
                     &AppColorScheme::errorContainer,
                     &AppColorScheme::onErrorContainer,
                     &AppColorScheme::background,
                     &AppColorScheme::onBackground,
                     &AppColorScheme::surface,
                     &AppColorScheme::onSurface,
                     &AppColorScheme::surfaceVariant,
                     &AppColorScheme::onSurfaceVariant,
                     &AppColorScheme::outline,
                     &AppColorScheme::outlineVariant,
                     &AppColorScheme::shadow,
                     &AppColorScheme::scrim,
                     &AppColorScheme::inverseSurface,
                     &AppColorScheme::onInverseSurface,
                     &AppColorScheme::inversePrimary,
                     &AppColorScheme::surfaceTint}) {
    mix(field, a, b, c);
  }
  // The brightness flips halfway, as the text colours cross.
  c.brightness = t < 0.5 ? a.brightness : b.brightness;
  return c;
}

}  // namespace

ThemeAnimator::ThemeAnimator(ThemeProvider& provider, QObject* parent) : QObject(parent), _provider(provider) {
  _current = _to = _from = provider.currentTheme();
  _tokens = _fromTokens = DesignTokens::of(_current);
  _animation.setDuration(kDurationMs);
  _animation.setStartValue(0.0);
  _animation.setEndValue(1.0);
  connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _apply(v.toDouble()); });
  connect(&provider, &ThemeProvider::changed, this, &ThemeAnimator::_retarget);
}

AppTheme ThemeAnimator::lerp(const AppTheme& from, const AppTheme& to, double t) {
  AppTheme out = to;
  out.colorScheme = lerpScheme(from.colorScheme, to.colorScheme, t);
  out.tamrixColors = from.tamrixColors.lerp(&to.tamrixColors, t);
  // Taken from the blended scheme so that both flip together: at t = 0.5, 100 ms into the 200, the
  // target's brightness is already in force.
  out.brightness = out.colorScheme.brightness;
  return out;
}

void ThemeAnimator::_retarget() {
  // Stopping first keeps the old run from feeding its progress into the new pair. The new start is
  // what is on show, not the old target: a change at t = 0.3 fades on from the 30% blend.
  _animation.stop();
  _from = _current;
  _fromTokens = _tokens;
  _to = _provider.currentTheme();
  if (!_animationsEnabled) {
    _apply(1.0);
    return;
  }
  // Brings in the new theme's non-colour values before the animation starts, with the colours
  // still at their starting point.
  _apply(0.0);
  _animation.start();
}

void ThemeAnimator::_apply(double t) {
  _current = lerp(_from, _to, t);
  const DesignTokens& target = DesignTokens::of(_to);
  // The end takes the target tokens themselves, not an interpolated copy.
  _tokens = t >= 1.0 ? target : _fromTokens.lerp(&target, t);
  Q_EMIT changed();
}

}  // namespace tamrix
