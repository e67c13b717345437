#pragma once

#include <QColor>

#include <cstdint>

namespace tamrix {

// Colour arithmetic on 8-bit ARGB channels, the way the theme and its animation expect it.

// A colour from its 32-bit ARGB value (alpha in the top byte).
inline QColor argb(uint32_t value) { return QColor::fromRgba(value); }
// The 32-bit ARGB value of a colour.
inline uint32_t toArgb(const QColor& color) { return static_cast<uint32_t>(color.rgba()); }

// The same colour with its alpha set to round(255 × opacity), opacity clamped to 0..1.
QColor withOpacity(const QColor& color, double opacity);

// Each channel moves linearly from `a` at t = 0 to `b` at t = 1, rounded and clamped to 0..255.
QColor lerpColor(const QColor& a, const QColor& b, double t);

// `foreground` composited over `background` with source-over blending.
QColor alphaBlend(const QColor& foreground, const QColor& background);

}  // namespace tamrix
