#pragma once

#include "logging/log_type.h"

#include <QColor>

namespace tamrix {

// The fixed colours of the start-up screens (splash, onboarding, id reels and the logo), declared
// once here and read by those screens only through this palette.
struct ShellPalette {
  QColor accent{0x00, 0xD9, 0xFF};        // the wizard's and the reels' accent
  QColor violet{0x8A, 0x2B, 0xE2};        // the second glow of the logo
  QColor successGreen{0x00, 0xC8, 0x53};  // finished states and the copy mark
  QColor amber{0xFF, 0xC1, 0x07};         // the "save this id" notice
  QColor failureRed{0xE5, 0x39, 0x35};    // the failed key-generation state and the failed splash line
  QColor reelFrameStart{0x0A, 0x16, 0x28};
  QColor reelFrameEnd{0x0D, 0x21, 0x37};
  QColor black{0, 0, 0};
  QColor white{0xFF, 0xFF, 0xFF};
  QColor darkBackgroundStart{0x0B, 0x10, 0x20};
  QColor darkBackgroundEnd{0x1A, 0x10, 0x33};
  QColor lightBackgroundStart{0xF2, 0xF7, 0xFF};
  QColor lightBackgroundEnd{0xE8, 0xE4, 0xFB};

  // The colour of a splash log level in the dark or the light theme.
  QColor logLevel(LogType type, bool dark) const;

  static const ShellPalette& standard();
};

// `color` with its alpha set to `opacity` (0..1).
QColor withOpacity(QColor color, double opacity);

}  // namespace tamrix
