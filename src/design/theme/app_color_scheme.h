#pragma once

#include "platform/desktop/brightness.h"

#include <QColor>

namespace tamrix {

// The colour roles of a Material Design 3 scheme that the widgets read.
struct AppColorScheme {
  Brightness brightness = Brightness::dark;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor background, onBackground;
  QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
  QColor outline, outlineVariant, shadow, scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

  // A tonal-spot scheme generated from `seed`: the seed's hue at moderate chroma for the primary
  // roles, a muted palette of the same hue for the secondary ones, the hue turned by 60° for the
  // tertiary ones and near-neutral palettes for surfaces, each role at its standard tone.
  static AppColorScheme fromSeed(const QColor& seed, Brightness brightness);

  bool isDark() const { return brightness == Brightness::dark; }

  bool operator==(const AppColorScheme&) const = default;
};

}  // namespace tamrix
