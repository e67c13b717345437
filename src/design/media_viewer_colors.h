#pragma once

#include <QColor>

namespace tamrix {

// The fixed colours of the full-screen media views and their panels: they sit on black whatever
// the theme, so they do not follow the palette.
struct MediaViewerColors {
  static QColor accent() { return QColor::fromRgba(0xFF00D9FF); }
  static QColor accentViolet() { return QColor::fromRgba(0xFF8A2BE2); }
  // The star of the main avatar.
  static QColor amber() { return QColor::fromRgba(0xFFFFC107); }
  static QColor destructive() { return QColor::fromRgba(0xFFF44336); }
  // The delete dialog over the viewer, and the one over the gallery sheet.
  static QColor viewerDialog() { return QColor::fromRgba(0xFF1A1A2E); }
  static QColor sheetPanel() { return QColor::fromRgba(0xFF12121A); }
};

}  // namespace tamrix
