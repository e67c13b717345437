/*
 * Fills one Qt style sheet template for horizontal sliders with colours taken from a style, each
 * turned into text that keeps its alpha.
 */
#include "design/glass_control_sheets.h"

#include "design/glass_style.h"

namespace tamrix {

namespace {

// HexArgb writes #AARRGGBB, a form Qt style sheets read; the default name() would drop the alpha
// and make the faint track opaque.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

QString glassSliderSheet(const GlassStyle& style) {
  const QColor track = withAlpha(style.scheme.onSurface, style.dark ? 0.16 : 0.14);
  const QColor filled = style.scheme.primary;
  const QColor ring = style.dark ? style.scheme.surface : style.scheme.onPrimary;
  // The -7px margins let the 18px handle stand out of the 4px groove: 4 + 2 * 7 = 18.
  return QStringLiteral(
             "QSlider { background: transparent; min-height: 24px; }"
             "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
             "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
             "QSlider::add-page:horizontal { background: transparent; }"
             "QSlider::handle:horizontal { width: 18px; height: 18px; margin: -7px 0; border-radius: 9px; "
             "background: %2; border: 2px solid %3; }"
             "QSlider::handle:horizontal:focus { border: 2px solid %4; }"
             "QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled { background: %5; }")
      .arg(css(track), css(filled), css(ring), css(style.accent), css(withAlpha(style.scheme.onSurface, 0.3)));
}

}  // namespace tamrix
