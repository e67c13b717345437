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
  // The top of the item sheet's gradient (down to `sheetPanel`).
  static QColor sheetTop() { return QColor::fromRgba(0xFF1E1E2E); }
  // "Показать в чате" in the viewer's menu, and the softer red of the item sheet's delete.
  static QColor teal() { return QColor::fromRgba(0xFF009688); }
  static QColor destructiveSoft() { return QColor::fromRgba(0xFFEF5350); }
  // The media library's own page in each theme, its ink in the light one, and an empty cell.
  static QColor libraryDark() { return QColor::fromRgba(0xFF0A0A12); }
  static QColor libraryLight() { return QColor::fromRgba(0xFFF2F3F7); }
  static QColor libraryInk() { return QColor::fromRgba(0xFF1A1A2E); }
  static QColor cellPlaceholder() { return QColor::fromRgba(0xFF222230); }
};

}  // namespace tamrix
