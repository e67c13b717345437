/*
 * Draws the whole timeline in one widget: setRows pairs the rows with bubble layouts, _place gives
 * them rectangles from top to bottom, and painting and hit tests search those sorted rectangles.
 * Bubbles and their parts are also numbered in one sequence of controls, through which keyboard
 * focus and accessibility reach them. Mouse and keyboard meet in _activate, which emits a signal
 * for the owner to act on. Hits and control numbers are positions in the current rows, so they
 * hold only until the rows are replaced.
 */
#include "features/notes/screens/notes_timeline_canvas.h"

#include "core/errors/app_exception.h"
#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/date_separator.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>

namespace tamrix {

NotesTimelineCanvas::NotesTimelineCanvas(Sources sources, QWidget* parent) : QWidget(parent) {
  if (!sources.pictures) throw AppException(QStringLiteral("NotesTimelineCanvas: не передан pictures"));
  setMouseTracking(true);
  // Without a clock from outside the canvas owns one, so the long-press timer and the day names
  // below can rely on _clock being set.
  if (!sources.clock) {
    _ownClock = std::make_unique<SystemClock>();
    sources.clock = _ownClock.get();
  }
  _clock = sources.clock;
  _longPress = _clock->createTimer(this);
  _pictures = new NoteTilePictures(std::move(sources.resolve), std::move(sources.headers), *sources.pictures, this);
  connect(_pictures, &NoteTilePictures::changed, this, [this](const QString& resolved) {
    // Only the tiles showing the picture are painted again.
    for (int r : _bubbleRows) {
      const Row& row = _rows[r];
      for (const NoteBubbleLayout::Part& part : row.bubble->parts()) {
        if (part.resolved == resolved) update(part.rect.translated(row.rect.topLeft()).toAlignedRect());
      }
    }
  });
  _keys = new PaintedControlFocus(this, this);
  // A click acts on what it hits and picks no control; Tab steps onto the bubbles.
  _keys->setKeyboardEntryOnly(true);
  // Runs before the focus helper's own filter, so the control it moves to is brought into view
  // right after it moved.
  installEventFilter(this);
  _longPress->setSingleShot(true);
  connect(_longPress, &ClockTimer::timeout, this, [this] {
    if (_pressed.row < 0) return;
    // Tells the coming mouse release that this press has been used up; otherwise the same press
    // would ask for the actions and then also act as a click.
    _longPressFired = true;
    Q_EMIT actionsRequested(_rows[_pressed.row].id);
  });
}

void NotesTimelineCanvas::setRows(const std::vector<NotesTimelineRules::Row>& rows, const QSet<QString>& forwarding) {
  const GlassStyle& style = glassStyleOf(this);
  QHash<QString, std::shared_ptr<const NoteBubbleLayout>> kept;
  std::vector<Row> next;
  next.reserve(rows.size());
  _built = 0;
  _separators = 0;
  for (const NotesTimelineRules::Row& row : rows) {
    Row out;
    if (row.isDaySeparator) {
      out.separator = true;
      out.day = row.day;
      ++_separators;
      next.push_back(std::move(out));
      continue;
    }
    NoteBubbleLayout::Params wanted;
    wanted.entry = row.entry;
    wanted.canOpenSource = row.entry.hasSourceLink();
    wanted.isForwarding = forwarding.contains(row.entry.id);
    std::shared_ptr<const NoteBubbleLayout> layout = _layouts.value(row.entry.id);
    // A note that did not change keeps its layout; only changed notes are laid out again.
    if (!layout || layout->maxWidth() != std::max(NoteBubbleLayout::kMinWidth, _maxWidth) ||
        !(layout->params() == wanted)) {
      layout = std::make_shared<const NoteBubbleLayout>(std::move(wanted), _maxWidth, style, *_pictures);
      ++_built;
    }
    out.id = row.entry.id;
    out.bubble = layout;
    // The accent is kept beside the layout and handed over at painting, so a note whose accent
    // index moves needs no new layout.
    out.accent = FixedHues::noteAccent(row.accentIndex);
    kept.insert(out.id, layout);
    next.push_back(std::move(out));
  }
  // Notes a filter hides keep their layouts, so clearing the search lays nothing out again; past
  // twice the shown notes (deleted ones among them) only the shown are kept.
  if (_layouts.size() <= 2 * kept.size() + kKeptHidden) {
    for (auto it = _layouts.cbegin(); it != _layouts.cend(); ++it) {
      if (!kept.contains(it.key())) kept.insert(it.key(), it.value());
    }
  }
  _layouts = std::move(kept);
  _rows = std::move(next);
  // Both hits are row positions and would now point at other notes. The timer is stopped for the
  // same reason, and a release that follows finds no pressed row and does nothing.
  _pressed = {};
  _hovered = {};
  _longPress->stop();
  _place();
  // Comes after _place, which recounts the controls.
  _keys->refreshFocusPolicy();
  update();
}

void NotesTimelineCanvas::setMaxBubbleWidth(int width) {
  width = std::max(NoteBubbleLayout::kMinWidth, width);
  if (width == _maxWidth) return;
  _maxWidth = width;
  const GlassStyle& style = glassStyleOf(this);
  for (Row& row : _rows) {
    if (row.separator) continue;
    row.bubble = std::make_shared<const NoteBubbleLayout>(row.bubble->params(), _maxWidth, style, *_pictures);
    // The cache gets the new layout too, or the next setRows would find the old width and build it
    // again. Layouts of hidden notes keep their old width here and are rebuilt by setRows when
    // those notes return.
    _layouts.insert(row.id, row.bubble);
  }
  _place();
  update();
}

// Must run after a change of rows, bubble sizes or widget size. It sets the rectangles, the lookup
// from note id to row and the control numbers together, so that they agree.
void NotesTimelineCanvas::_place() {
  double total = kEdge * 2;
  for (const Row& row : _rows) {
    total += row.separator ? DateSeparator::kRowHeight : row.bubble->size().height();
  }
  if (_rows.size() > 1) total += kSpacing * double(_rows.size() - 1);
  _contentHeight = int(std::ceil(total));
  // A short timeline sits at the bottom, next to the composer.
  double y = kEdge + std::max(0, height() - _contentHeight);
  const double right = width() - kMargin;
  _bubbleRows.clear();
  _rowOf.clear();
  int control = 0;
  for (int i = 0; i < int(_rows.size()); ++i) {
    Row& row = _rows[i];
    if (row.separator) {
      row.rect = QRectF(kMargin, y, std::max(0, width() - 2 * kMargin), DateSeparator::kRowHeight);
    } else {
      const QSize size = row.bubble->size();
      row.rect = QRectF(std::max<double>(kMargin, right - size.width()), y, size.width(), size.height());
      row.firstControl = control;
      // A bubble takes one number for itself and one for each part: with two parts the first
      // bubble holds 0 to 2 and the next starts at 3. Day separators take none.
      control += 1 + int(row.bubble->parts().size());
      _bubbleRows.push_back(i);
      _rowOf.insert(row.id, i);
    }
    y += row.rect.height() + kSpacing;
  }
  _controlCount = control;
  // The scroll area gives the canvas at least the rows' height.
  if (minimumHeight() != _contentHeight) setMinimumHeight(_contentHeight);
}

const NoteBubbleLayout* NotesTimelineCanvas::bubble(const QString& noteId) const {
  const int row = _rowOf.value(noteId, -1);
  return row < 0 ? nullptr : _rows[row].bubble.get();
}

QColor NotesTimelineCanvas::accentOf(const QString& noteId) const {
  const int row = _rowOf.value(noteId, -1);
  return row < 0 ? QColor() : _rows[row].accent;
}

QRectF NotesTimelineCanvas::bubbleRect(const QString& noteId) const {
  const int row = _rowOf.value(noteId, -1);
  return row < 0 ? QRectF() : _rows[row].rect;
}

QStringList NotesTimelineCanvas::order() const {
  QStringList out;
  for (int r : _bubbleRows) out.push_back(_rows[r].id);
  return out;
}

// A part of -1 means the bubble itself: with a first control of 3, part -1 gives 3 and part 0
// gives 4. An unknown note or a part past the end gives -1.
int NotesTimelineCanvas::controlOf(const QString& noteId, int part) const {
  const int row = _rowOf.value(noteId, -1);
  if (row < 0 || part >= int(_rows[row].bubble->parts().size())) return -1;
  return _rows[row].firstControl + 1 + part;
}

// The reverse of controlOf. With first controls 0 and 3, index 4 lands in the second bubble as
// part 4 - 3 - 1 = 0, and index 3 gives part -1, the bubble itself.
NotesTimelineCanvas::Hit NotesTimelineCanvas::_control(int index) const {
  if (index < 0 || index >= _controlCount) return {};
  // The last bubble whose first control is not past `index`.
  auto it = std::upper_bound(_bubbleRows.begin(), _bubbleRows.end(), index,
                             [this](int i, int r) { return i < _rows[r].firstControl; });
  if (it == _bubbleRows.begin()) return {};
  const int row = *std::prev(it);
  return {row, index - _rows[row].firstControl - 1};
}

PaintedControl NotesTimelineCanvas::paintedControl(int index) const {
  PaintedControl c;
  const Hit hit = _control(index);
  // An index out of range yields a default control.
  if (hit.row < 0) return c;
  const Row& row = _rows[hit.row];
  const NoteBubbleLayout& b = *row.bubble;
  if (hit.part < 0) {
    c.name = b.accessibleName();
    c.rect = row.rect;
    c.radius = b.isCompact() ? 16 : 18;
    return c;
  }
  const NoteBubbleLayout::Part& part = b.parts()[hit.part];
  c.name = part.name;
  c.rect = part.rect.translated(row.rect.topLeft());
  switch (part.kind) {
    case NoteBubbleLayout::Part::Kind::link:
      c.role = QAccessible::Link;
      c.description = part.url.toString();
      c.radius = 4;
      break;
    case NoteBubbleLayout::Part::Kind::image:
      c.role = QAccessible::Graphic;
      c.radius = NoteTilePictures::kRadius;
      break;
    case NoteBubbleLayout::Part::Kind::file:
      c.rect.adjust(0, 4, 0, 0);
      c.radius = 10;
      break;
    case NoteBubbleLayout::Part::Kind::openSource:
    case NoteBubbleLayout::Part::Kind::actions:
      c.radius = c.rect.height() / 2;
      break;
  }
  return c;
}

void NotesTimelineCanvas::activatePaintedControl(int index) { _activate(_control(index)); }

int NotesTimelineCanvas::focusedPaintedControl() const { return _keys->current(); }

void NotesTimelineCanvas::_activate(const Hit& hit) {
  if (hit.row < 0 || hit.row >= int(_rows.size()) || _rows[hit.row].separator) return;
  const Row& row = _rows[hit.row];
  // The id, and below it the part, are copied because a slot may call setRows while the signal is
  // being handled, which replaces the row they came from.
  const QString id = row.id;
  if (hit.part < 0) {
    Q_EMIT actionsRequested(id);
    return;
  }
  const NoteBubbleLayout::Part part = row.bubble->parts()[hit.part];
  switch (part.kind) {
    case NoteBubbleLayout::Part::Kind::link:
      if (part.url.isValid()) Q_EMIT linkRequested(part.url);
      break;
    case NoteBubbleLayout::Part::Kind::image:
      Q_EMIT previewRequested(part.resolved, part.file.name);
      break;
    case NoteBubbleLayout::Part::Kind::file:
      Q_EMIT fileRequested(part.file);
      break;
    case NoteBubbleLayout::Part::Kind::openSource:
      Q_EMIT openSourceRequested(id);
      break;
    case NoteBubbleLayout::Part::Kind::actions:
      Q_EMIT actionsRequested(id);
      break;
  }
}

NotesTimelineCanvas::Hit NotesTimelineCanvas::_hitAt(const QPointF& point) const {
  // Finds the first row whose bottom is not above the point, which relies on _place's
  // top-to-bottom order. With bottoms at 40 and 100, y = 60 finds the second row; if the point is
  // in the gap or beside the bubble, the contains test rejects it.
  auto it = std::lower_bound(_rows.begin(), _rows.end(), point.y(),
                             [](const Row& row, double y) { return row.rect.bottom() < y; });
  if (it == _rows.end() || it->separator || !it->rect.contains(point)) return {};
  const int row = int(it - _rows.begin());
  return {row, it->bubble->partAt(point - it->rect.topLeft())};
}

void NotesTimelineCanvas::_setHovered(const Hit& hit) {
  if (hit == _hovered) return;
  auto repaint = [this](const Hit& h) {
    // Just a hovered part changes its look, so moving onto the bare bubble repaints nothing for
    // it. The extra pixel around covers antialiased edges.
    if (h.row >= 0 && h.part >= 0)
      update(_rows[h.row]
                 .bubble->parts()[h.part]
                 .rect.translated(_rows[h.row].rect.topLeft())
                 .toAlignedRect()
                 .adjusted(-1, -1, 1, 1));
  };
  repaint(_hovered);
  _hovered = hit;
  repaint(_hovered);
  setCursor(hit.row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void NotesTimelineCanvas::_showFocused() {
  const int current = _keys->current();
  if (current >= 0) Q_EMIT focusMoved(paintedControl(current).rect);
}

bool NotesTimelineCanvas::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn)) {
    // Queued, because the focus helper has not yet handled the event when this filter sees it;
    // read at once, the current control would still be the old one.
    QMetaObject::invokeMethod(
        this, [this] { _showFocused(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

bool NotesTimelineCanvas::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Hit hit = _hitAt(help->pos());
    if (hit.row >= 0 && hit.part >= 0) {
      const NoteBubbleLayout::Part& part = _rows[hit.row].bubble->parts()[hit.part];
      if (part.kind == NoteBubbleLayout::Part::Kind::openSource || part.kind == NoteBubbleLayout::Part::Kind::actions) {
        QToolTip::showText(help->globalPos(), part.name, this);
        return true;
      }
    }
    // Elsewhere a tip left from a button is taken down, and the event counts as handled so that
    // the base class shows none.
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

void NotesTimelineCanvas::resizeEvent(QResizeEvent* event) {
  // A bubble grows to 80% of the timeline's width.
  if (event->size().width() != event->oldSize().width()) setMaxBubbleWidth(int(width() * 0.8));
  _place();
}

void NotesTimelineCanvas::mousePressEvent(QMouseEvent* event) {
  _longPressFired = false;
  // Other buttons store an empty hit, so they start no long press and their release activates
  // nothing.
  _pressed = event->button() == Qt::LeftButton ? _hitAt(event->position()) : Hit{};
  if (_pressed.row >= 0) _longPress->start(std::chrono::milliseconds(kLongPressMs));
}

void NotesTimelineCanvas::mouseMoveEvent(QMouseEvent* event) {
  const Hit hit = _hitAt(event->position());
  // Sliding to another part of the same bubble keeps the long press running, since it concerns the
  // whole note; leaving the row ends it.
  if (_pressed.row >= 0 && hit.row != _pressed.row) _longPress->stop();
  _setHovered(hit);
}

void NotesTimelineCanvas::mouseReleaseEvent(QMouseEvent* event) {
  _longPress->stop();
  const Hit pressed = _pressed;
  _pressed = {};
  if (event->button() != Qt::LeftButton || _longPressFired || pressed.row < 0) return;
  // Released on what it was pressed on: a link, a tile or a row does its own; elsewhere the
  // bubble asks for the note's actions.
  if (_hitAt(event->position()) == pressed) _activate(pressed);
}

void NotesTimelineCanvas::contextMenuEvent(QContextMenuEvent* event) {
  const Hit hit = _hitAt(event->pos());
  if (hit.row < 0) return;
  Q_EMIT actionsRequested(_rows[hit.row].id);
}

void NotesTimelineCanvas::leaveEvent(QEvent*) { _setHovered({}); }

void NotesTimelineCanvas::paintEvent(QPaintEvent* event) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  const QRectF dirty = event->rect();
  // Only the rows in the repainted area: the scroll area asks for the visible part alone.
  auto it = std::lower_bound(_rows.begin(), _rows.end(), dirty.top(),
                             [](const Row& row, double y) { return row.rect.bottom() + 12 < y; });
  // "Сегодня" and "Вчера" by the screen's clock, as the day chip says them.
  const QDateTime now = _clock->nowUtc().toLocalTime();
  _painted = 0;
  for (; it != _rows.end() && it->rect.top() - 12 <= dirty.bottom(); ++it) {
    const Row& row = *it;
    if (row.separator) {
      // Noon stands for the day because it is far from midnight, so a change of clocks cannot move
      // it to a neighbouring date.
      DateSeparator::paint(p, row.rect, DateSeparator::formatDate(QDateTime(row.day, QTime(12, 0)).toLocalTime(), now),
                           s);
      continue;
    }
    const int index = int(it - _rows.begin());
    p.save();
    p.translate(row.rect.topLeft());
    // The painter is moved to the bubble's corner because part rectangles are relative to it. -1
    // tells the bubble that none of its parts is hovered.
    row.bubble->paint(p, s, *_pictures, row.accent, _hovered.row == index ? _hovered.part : -1);
    ++_painted;
    p.restore();
  }
  // Drawn last so that no bubble covers the focus ring.
  _keys->paintRing(p, s.tokens, s.dark);
}

}  // namespace tamrix
