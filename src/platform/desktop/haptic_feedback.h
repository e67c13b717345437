#pragma once

namespace tamrix::platform {

// Haptic feedback of the menus and gestures: a selection click, a light and a medium impact.
// Linux desktops have no haptic device, so every call does nothing; the calls stay where the
// program gives feedback.
class HapticFeedback {
public:
  HapticFeedback() = delete;
  static void selectionClick() {}
  static void lightImpact() {}
  static void mediumImpact() {}
};

}  // namespace tamrix::platform
