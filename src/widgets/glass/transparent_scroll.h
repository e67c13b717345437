#pragma once

class QScrollArea;
class QWidget;

namespace tamrix {

// Puts `content` into `scroll` with nothing painted behind it: glass frames draw their own fill,
// and a scroll area would otherwise fill its viewport and content with the window colour.
void setTransparentScrollContent(QScrollArea* scroll, QWidget* content);

}  // namespace tamrix
