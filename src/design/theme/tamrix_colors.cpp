/*
 * Provides the application's own colours: two base sets, a variant tinted by a preset, and the
 * blend between two sets. The status colours always come from the base set of the brightness; a
 * preset changes only the glass outline and fill.
 */
#include "design/theme/tamrix_colors.h"

#include "design/theme/color_utils.h"

namespace tamrix {

namespace {

TamrixColors make(uint32_t success, uint32_t warning, uint32_t info, uint32_t error, double outlineAlpha,
                  double fillAlpha) {
  TamrixColors c;
  c.success = argb(success);
  c.warning = argb(warning);
  c.info = argb(info);
  c.error = argb(error);
  c.glassOutline = withOpacity(Qt::white, outlineAlpha);
  c.glassFill = withOpacity(Qt::white, fillAlpha);
  return c;
}

}  // namespace

TamrixColors TamrixColors::light() { return make(0xFF34C759, 0xFFFF9500, 0xFF5AC8FA, 0xFFFF3B30, 0.25, 0.12); }

TamrixColors TamrixColors::dark() { return make(0xFF30D158, 0xFFFF9F0A, 0xFF64D2FF, 0xFFFF453A, 0.18, 0.08); }

TamrixColors TamrixColors::fromPreset(const AppThemePresetData& preset, Brightness brightness) {
  const bool isDark = brightness == Brightness::dark;
  TamrixColors c = isDark ? dark() : light();
  const AppThemePalette& p = preset.palette(isDark);
  if (preset.accentTint) {
    // The accent is laid over the translucent white of the base set, so the result stays
    // translucent. In the light set, a tint of alpha 51 over an outline of alpha 64 gives alpha
    // 102.
    c.glassOutline = alphaBlend(withOpacity(p.primary, 0.20), c.glassOutline);
    c.glassFill = alphaBlend(withOpacity(p.primary, 0.06), c.glassFill);
  } else {
    // Without a tint the base glass colours are replaced, not blended, and the fill becomes nearly
    // opaque: 0.92 is alpha 235.
    c.glassOutline = withOpacity(p.onSurface, 0.18);
    c.glassFill = withOpacity(p.surface, 0.92);
  }
  return c;
}

TamrixColors TamrixColors::lerp(const ThemeExtension* other, double t) const {
  // The cast yields null both for a null pointer and for another kind of extension, so one test
  // covers both.
  const auto* o = dynamic_cast<const TamrixColors*>(other);
  if (!o) return *this;
  TamrixColors c;
  c.success = lerpColor(success, o->success, t);
  c.warning = lerpColor(warning, o->warning, t);
  c.info = lerpColor(info, o->info, t);
  c.error = lerpColor(error, o->error, t);
  c.glassOutline = lerpColor(glassOutline, o->glassOutline, t);
  c.glassFill = lerpColor(glassFill, o->glassFill, t);
  return c;
}

bool TamrixColors::operator==(const TamrixColors& o) const {
  // Compares 8-bit ARGB values, so colours that differ only in QColor's finer internal precision
  // are equal.
  return success.rgba() == o.success.rgba() && warning.rgba() == o.warning.rgba() && info.rgba() == o.info.rgba() &&
         error.rgba() == o.error.rgba() && glassOutline.rgba() == o.glassOutline.rgba() &&
         glassFill.rgba() == o.glassFill.rgba();
}

}  // namespace tamrix
