#include "design/glass_control_sheets.h"

#include "design/glass_style.h"

namespace tamrix {

namespace {

QString css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

QString glassScrollBarSheet(const GlassStyle& style) {
  const QColor handle = withAlpha(style.scheme.onSurface, style.dark ? 0.28 : 0.32);
  const QColor hover = withAlpha(style.scheme.onSurface, style.dark ? 0.45 : 0.5);
  return QStringLiteral(
             "QScrollBar { background: transparent; border: none; margin: 2px; }"
             "QScrollBar:vertical { width: 10px; }"
             "QScrollBar:horizontal { height: 10px; }"
             "QScrollBar::handle { background: %1; border-radius: 3px; }"
             "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
             "QScrollBar::handle:vertical { min-height: 32px; margin: 0 2px; }"
             "QScrollBar::handle:horizontal { min-width: 32px; margin: 2px 0; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(css(handle), css(hover));
}

QString glassSliderSheet(const GlassStyle& style) {
  const QColor track = withAlpha(style.scheme.onSurface, style.dark ? 0.16 : 0.14);
  const QColor filled = style.scheme.primary;
  const QColor ring = style.dark ? style.scheme.surface : style.scheme.onPrimary;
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
