/*
 * Chooses the splash log's text colour by level and theme, and holds the single palette instance
 * the start-up screens share.
 */
#include "design/shell_palette.h"

#include <algorithm>

namespace tamrix {

QColor ShellPalette::logLevel(LogType type, bool dark) const {
  switch (type) {
    case LogType::info:
      // Alpha 222 of 255 leaves the black about 87% opaque.
      return dark ? QColor(0xFF, 0xFF, 0xFF) : QColor(0, 0, 0, 222);
    case LogType::success:
      return dark ? QColor(0x00, 0xFF, 0x88) : QColor(0x00, 0x87, 0x5A);
    case LogType::warning:
      return dark ? QColor(0xFF, 0x98, 0x00) : QColor(0xFF, 0x57, 0x22);
    case LogType::error:
      return dark ? QColor(0xF4, 0x43, 0x36) : QColor(0xD3, 0x2F, 0x2F);
    case LogType::debug:
      return dark ? QColor(0x9E, 0x9E, 0x9E) : QColor(0x75, 0x75, 0x75);
  }
  // Reached when the value matches no case above; it then gets the info colours.
  return dark ? QColor(0xFF, 0xFF, 0xFF) : QColor(0, 0, 0, 222);
}

const ShellPalette& ShellPalette::standard() {
  // Built on the first call and const, so the returned reference stays valid for later callers.
  static const ShellPalette palette;
  return palette;
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

}  // namespace tamrix
