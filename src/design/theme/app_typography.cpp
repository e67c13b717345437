/*
 * Builds the button label style on first use and shares it.
 */
#include "design/theme/app_typography.h"

namespace tamrix {

const TextStyleSpec& AppTypography::buttonLabel() {
  static const TextStyleSpec style{QStringLiteral("Inter"), 17.0, 600, -0.1, 1.2};
  return style;
}

}  // namespace tamrix
