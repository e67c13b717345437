/*
 * Builds the dark and light token sets, picks one for a theme, and blends and compares sets. Both
 * come from makeSet, which fills in the colours alone, so spacing, radii, motion and the other
 * groups are the same defaults in each. FixedColors takes most of its colours from these sets, so
 * an edit to a colour table reaches it too. DesignTokens hands the colour part of blending and
 * comparing to ColorTokens.
 */
#include "design/design_tokens.h"

#include "design/theme/color_utils.h"

#include <QPointF>

namespace tamrix {

// The segment's start at (0, 0) is implied by QEasingCurve, and the last point fixes the end at
// (1, 1). A control point may lie outside that range: easeOutBack has y2 = 1.275, which carries
// the curve past 1 before it settles.
QEasingCurve CubicCurve::toEasingCurve() const {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
  return curve;
}

// Fields are listed by hand, so a colour added to the struct must also be added here, in
// operator== and in makeSet; one left out here would come back as a default, invalid QColor.
ColorTokens ColorTokens::lerp(const ColorTokens& a, const ColorTokens& b, double t) {
  ColorTokens c;
  c.accent = lerpColor(a.accent, b.accent, t);
  c.accentSecondary = lerpColor(a.accentSecondary, b.accentSecondary, t);
  // Only the first two stops are blended, so a gradient of three comes back with two. With fewer
  // than two in either operand, at() throws std::out_of_range.
  c.accentGradient = {lerpColor(a.accentGradient.at(0), b.accentGradient.at(0), t),
                      lerpColor(a.accentGradient.at(1), b.accentGradient.at(1), t)};
  c.backgroundStart = lerpColor(a.backgroundStart, b.backgroundStart, t);
  c.backgroundMid = lerpColor(a.backgroundMid, b.backgroundMid, t);
  c.backgroundEnd = lerpColor(a.backgroundEnd, b.backgroundEnd, t);
  c.glassFill = lerpColor(a.glassFill, b.glassFill, t);
  c.glassBorder = lerpColor(a.glassBorder, b.glassBorder, t);
  c.foreground = lerpColor(a.foreground, b.foreground, t);
  c.foregroundSecondary = lerpColor(a.foregroundSecondary, b.foregroundSecondary, t);
  c.foregroundTertiary = lerpColor(a.foregroundTertiary, b.foregroundTertiary, t);
  c.success = lerpColor(a.success, b.success, t);
  c.warning = lerpColor(a.warning, b.warning, t);
  c.error = lerpColor(a.error, b.error, t);
  c.info = lerpColor(a.info, b.info, t);
  c.bubbleOutgoing = lerpColor(a.bubbleOutgoing, b.bubbleOutgoing, t);
  c.bubbleIncoming = lerpColor(a.bubbleIncoming, b.bubbleIncoming, t);
  c.onBubbleOutgoing = lerpColor(a.onBubbleOutgoing, b.onBubbleOutgoing, t);
  c.onBubbleIncoming = lerpColor(a.onBubbleIncoming, b.onBubbleIncoming, t);
  c.hairline = lerpColor(a.hairline, b.hairline, t);
  c.shadow = lerpColor(a.shadow, b.shadow, t);
  return c;
}

bool ColorTokens::operator==(const ColorTokens& o) const {
  // Compares the packed 8-bit channels, alpha included. QColor's own comparison also looks at the
  // colour model and the finer stored values, so colours that pack to the same value could differ
  // there.
  auto same = [](const QColor& x, const QColor& y) { return x.rgba() == y.rgba(); };
  // Equal sizes are established first because the loop indexes both gradients by the length of
  // this one.
  if (accentGradient.size() != o.accentGradient.size()) return false;
  for (size_t i = 0; i < accentGradient.size(); ++i) {
    if (!same(accentGradient[i], o.accentGradient[i])) return false;
  }
  return same(accent, o.accent) && same(accentSecondary, o.accentSecondary) &&
         same(backgroundStart, o.backgroundStart) && same(backgroundMid, o.backgroundMid) &&
         same(backgroundEnd, o.backgroundEnd) && same(glassFill, o.glassFill) && same(glassBorder, o.glassBorder) &&
         same(foreground, o.foreground) && same(foregroundSecondary, o.foregroundSecondary) &&
         same(foregroundTertiary, o.foregroundTertiary) && same(success, o.success) && same(warning, o.warning) &&
         same(error, o.error) && same(info, o.info) && same(bubbleOutgoing, o.bubbleOutgoing) &&
         same(bubbleIncoming, o.bubbleIncoming) && same(onBubbleOutgoing, o.onBubbleOutgoing) &&
         same(onBubbleIncoming, o.onBubbleIncoming) && same(hairline, o.hairline) && same(shadow, o.shadow);
}

namespace {

// The values are matched to fields purely by position, so both tables must keep this order. A list
// that is too long does not compile, but a short one does, and its missing entries become zero.
DesignTokens makeSet(const std::array<uint32_t, 20>& v) {
  DesignTokens t;
  ColorTokens& c = t.colors;
  c.accent = argb(v[0]);
  c.accentSecondary = argb(v[1]);
  // The gradient has no table entries of its own: it repeats the two accents, which also gives it
  // the two stops that lerp needs.
  c.accentGradient = {c.accent, c.accentSecondary};
  c.backgroundStart = argb(v[2]);
  c.backgroundMid = argb(v[3]);
  c.backgroundEnd = argb(v[4]);
  c.glassFill = argb(v[5]);
  c.glassBorder = argb(v[6]);
  c.foreground = argb(v[7]);
  c.foregroundSecondary = argb(v[8]);
  c.foregroundTertiary = argb(v[9]);
  c.success = argb(v[10]);
  c.warning = argb(v[11]);
  c.error = argb(v[12]);
  c.info = argb(v[13]);
  c.bubbleOutgoing = argb(v[14]);
  c.bubbleIncoming = argb(v[15]);
  c.onBubbleOutgoing = argb(v[16]);
  c.onBubbleIncoming = argb(v[17]);
  c.hairline = argb(v[18]);
  c.shadow = argb(v[19]);
  return t;
}

}  // namespace

const DesignTokens& DesignTokens::dark() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // Initialisation of a local static is thread-safe, and it works even when another static object
  // asks for the set during start-up.
  static const DesignTokens set =
      makeSet({0xFF00D9FF, 0xFF8A2BE2, 0xFF0A0A0F, 0xFF12121A, 0xFF1A1A24, 0x1AFFFFFF, 0x33FFFFFF,
               0xFFFFFFFF, 0xB3FFFFFF, 0x80FFFFFF, 0xFF30D158, 0xFFFF9F0A, 0xFFFF453A, 0xFF64D2FF,
               0xFF0F3F68, 0xFF2A2A36, 0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFF, 0x66000000});
  return set;
}

const DesignTokens& DesignTokens::light() {
  static const DesignTokens set =
      makeSet({0xFF007AFF, 0xFF5856D6, 0xFFFFFFFF, 0xFFF2F2F7, 0xFFFFFFFF, 0x14000000, 0x1F000000,
               0xFF000000, 0x993C3C43, 0x4D3C3C43, 0xFF34C759, 0xFFFF9500, 0xFFFF3B30, 0xFF5AC8FA,
               0xFF007AFF, 0xFFE5E5EA, 0xFFFFFFFF, 0xFF000000, 0x1F000000, 0x33000000});
  return set;
}

QColor FixedColors::accentCyan() { return DesignTokens::dark().colors.accent; }
QColor FixedColors::accentViolet() { return DesignTokens::dark().colors.accentSecondary; }
QColor FixedColors::darkBase() { return DesignTokens::dark().colors.backgroundStart; }
QColor FixedColors::darkSurface() { return DesignTokens::dark().colors.backgroundMid; }
// fromRgba takes the alpha from the top byte, so the leading FF is needed for an opaque colour;
// without it the result would be fully transparent.
QColor FixedColors::onAccent() { return QColor::fromRgba(0xFFFAFAFA); }
QColor FixedColors::systemBlue(bool dark) {
  return dark ? QColor::fromRgba(0xFF0A84FF) : DesignTokens::light().colors.accent;
}
QColor FixedColors::systemGreen(bool dark) {
  return (dark ? DesignTokens::dark() : DesignTokens::light()).colors.success;
}
QColor FixedColors::systemRed(bool dark) { return (dark ? DesignTokens::dark() : DesignTokens::light()).colors.error; }
std::array<QColor, 4> FixedColors::lightBackgroundStops() {
  return {QColor::fromRgba(0xFFF0F4F8), QColor::fromRgba(0xFFE8EEF5), QColor::fromRgba(0xFFF5F8FC),
          QColor::fromRgba(0xFFEAF0F6)};
}

// Only the theme's brightness decides, so two dark themes with different schemes get the very same
// object.
const DesignTokens& DesignTokens::of(const AppTheme& theme) { return theme.colorScheme.isDark() ? dark() : light(); }

DesignTokens DesignTokens::lerp(const ThemeExtension* other, double t) const {
  // The cast yields null both for a null pointer and for an extension of another type, so one test
  // covers the two cases.
  const auto* o = dynamic_cast<const DesignTokens*>(other);
  if (!o) return *this;
  DesignTokens out;
  out.colors = ColorTokens::lerp(colors, o->colors, t);
  return out;
}

// Each group is named here, so a new group must be added or a difference in it would go unnoticed.
// The numeric groups compare exactly, with no tolerance for rounding.
bool DesignTokens::operator==(const DesignTokens& o) const {
  return colors == o.colors && spacing == o.spacing && radius == o.radius && motion == o.motion &&
         elevation == o.elevation && blur == o.blur && opacity == o.opacity;
}

}  // namespace tamrix
