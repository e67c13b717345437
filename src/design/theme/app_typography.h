#pragma once

#include "design/theme/decoration_specs.h"

namespace tamrix {

// Text styles shared by the components.
class AppTypography {
public:
  AppTypography() = delete;

  // Labels of `AppButton`: Inter 17, semi-bold, letter spacing -0.1, line height 1.2.
  static const TextStyleSpec& buttonLabel();
};

}  // namespace tamrix
