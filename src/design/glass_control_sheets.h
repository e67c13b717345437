#pragma once

#include <QString>

namespace tamrix {

struct GlassStyle;

// The style sheet that gives the toolkit's own sliders the glass look of a style: a faint track
// with the primary colour up to the handle. Without it they keep the desktop's default look, a
// light track on the dark cards. (Scroll bars take theirs from `GlassScrollBarStyle`.)
QString glassSliderSheet(const GlassStyle& style);

}  // namespace tamrix
