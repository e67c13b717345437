#include "features/notes/screens/notes_timeline_view.h"

#include "widgets/glass/transparent_scroll.h"

#include <QScrollBar>

namespace tamrix {

NotesTimelineView::NotesTimelineView(Sources sources, QWidget* parent) : QScrollArea(parent) {
  _canvas = new NotesTimelineCanvas(std::move(sources));
  setTransparentScrollContent(this, _canvas);
  connect(_canvas, &NotesTimelineCanvas::actionsRequested, this, &NotesTimelineView::actionsRequested);
  connect(_canvas, &NotesTimelineCanvas::openSourceRequested, this, &NotesTimelineView::openSourceRequested);
  connect(_canvas, &NotesTimelineCanvas::previewRequested, this, &NotesTimelineView::previewRequested);
  connect(_canvas, &NotesTimelineCanvas::fileRequested, this, &NotesTimelineView::fileRequested);
  connect(_canvas, &NotesTimelineCanvas::linkRequested, this, &NotesTimelineView::linkRequested);
  connect(_canvas, &NotesTimelineCanvas::focusMoved, this, [this](const QRectF& rect) {
    const QPointF c = rect.center();
    ensureVisible(int(c.x()), int(c.y()), int(rect.width() / 2) + 8, int(rect.height() / 2) + 8);
  });
  // Anchored at the bottom: while the view shows its end it follows the end as rows come and
  // grow; once scrolled up it stays where it was.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    if (_stickToEnd) bar->setValue(max);
  });
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!_settingRows) _stickToEnd = value >= bar->maximum() - 4;
  });
}

void NotesTimelineView::setRows(const std::vector<NotesTimelineRules::Row>& rows, const QSet<QString>& forwarding) {
  _settingRows = true;
  _canvas->setRows(rows, forwarding);
  _settingRows = false;
  if (_stickToEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace tamrix
