/*
 * Makes a QFont from a text style; an empty family takes the application's default, and the line
 * height is not carried over.
 */
#include "design/theme/decoration_specs.h"

namespace tamrix {

QFont TextStyleSpec::toFont() const {
  QFont font(family.isEmpty() ? QFont().family() : family);
  font.setPixelSize(qRound(fontSize));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return font;
}

}  // namespace tamrix
