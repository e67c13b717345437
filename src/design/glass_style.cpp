#include "design/glass_style.h"

#include <algorithm>

namespace tamrix {

namespace {
QColor argb(quint32 v) { return QColor::fromRgba(v); }
}  // namespace

double GlassStyle::clampBlurSigma(double sigma) const {
  return std::clamp(sigma * effectiveBlurSigmaMultiplier(), 0.0, maxAllowedBlurSigma());
}

QColor withAlpha(const QColor& c, double alpha) {
  QColor out = c;
  out.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
  return out;
}

// The default preset's palettes and the built-in token sets.
GlassStyle GlassStyle::darkStyle() {
  GlassStyle s;
  s.dark = true;
  s.primary = argb(0xFF00D9FF);
  s.secondary = argb(0xFF8A2BE2);
  s.surface = argb(0xFF12121A);
  s.surfaceVariant = argb(0xFF1A1A24);
  s.background = argb(0xFF0A0A0F);
  s.onSurface = argb(0xFFE8F4FF);
  s.onSurfaceVariant = argb(0xB3FFFFFF);
  s.outlineVariant = argb(0xFF2A2A36);
  s.error = argb(0xFFFF453A);
  s.shadow = argb(0xFF000000);
  s.accent = argb(0xFF00D9FF);
  s.accentViolet = argb(0xFF8A2BE2);
  s.mutedFill = argb(0x1AFFFFFF);
  s.hairline = argb(0x33FFFFFF);
  s.glassOutline = withAlpha(Qt::white, 0.18);
  s.glassFill = withAlpha(Qt::white, 0.08);
  s.destructive = argb(0xFFFF5252);
  s.destructiveEnd = argb(0xFFFF5722);
  return s;
}

GlassStyle GlassStyle::light() {
  GlassStyle s;
  s.dark = false;
  s.primary = argb(0xFF0099CC);
  s.secondary = argb(0xFF6A1FB0);
  s.surface = argb(0xFFF7FBFE);
  s.surfaceVariant = argb(0xFFE5E5EA);
  s.background = argb(0xFFEEF4F8);
  s.onSurface = argb(0xFF0A1A24);
  s.onSurfaceVariant = argb(0x993C3C43);
  s.outlineVariant = argb(0xFFC7CDD3);
  s.error = argb(0xFFFF3B30);
  s.shadow = argb(0xFF000000);
  s.accent = argb(0xFF00D9FF);
  s.accentViolet = argb(0xFF8A2BE2);
  s.mutedFill = argb(0x14000000);
  s.hairline = argb(0x1F000000);
  s.glassOutline = withAlpha(Qt::white, 0.25);
  s.glassFill = withAlpha(Qt::white, 0.12);
  s.destructive = argb(0xFFFF5252);
  s.destructiveEnd = argb(0xFFFF5722);
  return s;
}

}  // namespace tamrix
