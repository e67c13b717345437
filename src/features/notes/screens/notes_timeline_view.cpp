#include "features/notes/screens/notes_timeline_view.h"

#include "design/fixed_hues.h"
#include "features/conversation/widgets/date_separator.h"
#include "features/notes/screens/note_bubble.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tamrix {

NotesTimelineView::NotesTimelineView(Sources sources, QWidget* parent)
    : QScrollArea(parent), _sources(std::move(sources)) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _content = new QWidget;
  _layout = new QVBoxLayout(_content);
  _layout->setContentsMargins(12, 8, 12, 8);
  _layout->setSpacing(8);
  // The stretch above the rows keeps a short timeline at the bottom, next to the composer.
  _layout->addStretch(1);
  setTransparentScrollContent(this, _content);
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

int NotesTimelineView::_maxBubbleWidth() const { return int(viewport()->width() * 0.8); }

NoteBubble* NotesTimelineView::_make(const NotesTimelineRules::Row& row, bool forwarding) {
  NoteBubble::Params params;
  params.entry = row.entry;
  params.accent = FixedHues::noteAccent(row.accentIndex);
  params.canOpenSource = row.entry.hasSourceLink();
  params.isForwarding = forwarding;
  params.resolve = _sources.resolve;
  params.headers = _sources.headers;
  auto* bubble = new NoteBubble(std::move(params));
  const QString id = row.entry.id;
  connect(bubble, &NoteBubble::actionsRequested, this, [this, id] { Q_EMIT actionsRequested(id); });
  connect(bubble, &NoteBubble::openSourceRequested, this, [this, id] { Q_EMIT openSourceRequested(id); });
  connect(bubble, &NoteBubble::previewRequested, this, &NotesTimelineView::previewRequested);
  connect(bubble, &NoteBubble::fileRequested, this, &NotesTimelineView::fileRequested);
  connect(bubble, &NoteBubble::linkRequested, this, &NotesTimelineView::linkRequested);
  return bubble;
}

void NotesTimelineView::setRows(const std::vector<NotesTimelineRules::Row>& rows, const QSet<QString>& forwarding) {
  _settingRows = true;
  QHash<QString, NoteBubble*> keep;
  _built = 0;
  // Take every row out; separators go, unchanged bubbles come back in their new places.
  for (QWidget* w : _rowsShown) {
    _layout->removeWidget(w);
    w->hide();
  }
  QList<QWidget*> shown;
  _order.clear();
  _separators = 0;
  for (const NotesTimelineRules::Row& row : rows) {
    if (row.isDaySeparator) {
      auto* sep = new DateSeparator(QDateTime(row.day, QTime(12, 0)), _content);
      _layout->addWidget(sep);
      shown.push_back(sep);
      ++_separators;
      continue;
    }
    const QString id = row.entry.id;
    NoteBubble* bubble = _bubbles.value(id);
    NoteBubble::Params wanted;
    wanted.entry = row.entry;
    wanted.accent = FixedHues::noteAccent(row.accentIndex);
    wanted.canOpenSource = row.entry.hasSourceLink();
    wanted.isForwarding = forwarding.contains(id);
    QWidget* holder = bubble ? bubble->parentWidget() : nullptr;
    if (!bubble || !(bubble->params() == wanted)) {
      if (holder) holder->deleteLater();
      bubble = _make(row, wanted.isForwarding);
      ++_built;
      holder = new QWidget(_content);
      auto* line = new QHBoxLayout(holder);
      line->setContentsMargins(0, 0, 0, 0);
      line->addStretch(1);
      line->addWidget(bubble);
    }
    _bubbles.remove(id);
    keep.insert(id, bubble);
    bubble->setMaxBubbleWidth(_maxBubbleWidth());
    _layout->addWidget(holder);
    holder->show();
    shown.push_back(holder);
    _order.push_back(id);
  }
  // What is left belonged to notes that went, and the old separators.
  for (NoteBubble* gone : std::as_const(_bubbles)) gone->parentWidget()->deleteLater();
  for (QWidget* w : _rowsShown) {
    if (qobject_cast<DateSeparator*>(w)) w->deleteLater();
  }
  _bubbles = std::move(keep);
  _rowsShown = shown;
  _settingRows = false;
  if (_stickToEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void NotesTimelineView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  for (NoteBubble* bubble : std::as_const(_bubbles)) bubble->setMaxBubbleWidth(_maxBubbleWidth());
}

}  // namespace tamrix
