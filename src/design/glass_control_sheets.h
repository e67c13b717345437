#pragma once

#include <QString>

namespace tamrix {

struct GlassStyle;

// Style sheets that give the toolkit's own scroll bars and sliders the glass look of a style: a
// thin rounded handle on no track for scroll bars, a faint track with the primary colour up to
// the handle for sliders. Without them both keep the desktop's default look, a light track on
// the dark cards.
QString glassScrollBarSheet(const GlassStyle& style);
QString glassSliderSheet(const GlassStyle& style);

}  // namespace tamrix
