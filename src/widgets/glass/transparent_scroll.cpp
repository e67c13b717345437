#include "widgets/glass/transparent_scroll.h"

#include <QScrollArea>

namespace tamrix {

void setTransparentScrollContent(QScrollArea* scroll, QWidget* content) {
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  // The scroll view is no Tab stop of its own: Tab goes to the controls inside it, and the view
  // follows the focused one into sight.
  scroll->setFocusPolicy(Qt::NoFocus);
  // setWidget turns the content's background filling on; glass content wants it off.
  content->setAutoFillBackground(false);
}

}  // namespace tamrix
