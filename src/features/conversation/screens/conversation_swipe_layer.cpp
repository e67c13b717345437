/*
 * Turns mouse input on the message list into a back swipe of the whole conversation, a reply swipe
 * of a single row and row taps in selection mode. An event filter on the list's viewport feeds
 * _press, _move and _release, which drive one tracker per swipe; outside selection mode a release
 * starts animations that run the offsets to their end. This widget takes no mouse input itself and
 * paints the marks, the reply badge and the sliding picture above the list. The list shifts its
 * own rows through a callback that reads this object's state, so changes to that state need a
 * repaint of the viewport as well as of this layer.
 */
#include "features/conversation/screens/conversation_swipe_layer.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/message_list_view.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

const QColor kSwipeLayerCyan = FixedColors::accentCyan();
const QColor kViolet = FixedColors::accentViolet();

// Fast at first, then slowing: 0.5 gives 1 - 0.125 = 0.875. Input outside 0 to 1 is clamped.
double easeOutCubic(double t) { return 1 - std::pow(1 - std::clamp(t, 0.0, 1.0), 3); }

}  // namespace

// The list is held twice: the reference for normal use, and the guarded pointer for the
// destructor, which may run after the list has gone.
ConversationSwipeLayer::ConversationSwipeLayer(MessageListView& list, QWidget* content, Ports ports)
    : QWidget(content), _list(list), _listAlive(&list), _content(content), _ports(std::move(ports)) {
  setObjectName(QStringLiteral("swipe_layer"));
  // The layer lies over the list and would otherwise swallow its clicks; input arrives through the
  // event filter instead.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  _backSettle = new QVariantAnimation(this);
  _backSettle->setDuration(kBackSettleMs);
  _backSettle->setEasingCurve(QEasingCurve::OutCubic);
  // The animation writes into the tracker instead of painting from its own value, so a press
  // during the settle can read the current offset and carry on from it.
  connect(_backSettle, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (!_back) return;
    _back->setOffset(value.toDouble());
    update();
  });
  _replySettle = new QVariantAnimation(this);
  _replySettle->setDuration(kReplySettleMs);
  _replySettle->setEasingCurve(QEasingCurve::OutCubic);
  connect(_replySettle, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (!_reply) return;
    _reply->setOffset(value.toDouble());
    // The list has to repaint too, since it asks the row shift callback for the offset.
    _list.viewport()->update();
    update();
  });
  // Qt emits finished only when an animation reaches its end. The stop() in _press therefore
  // leaves the tracker and its offset in place for the next drag.
  connect(_replySettle, &QVariantAnimation::finished, this, [this] {
    _reply.reset();
    _replyId.clear();
    _list.viewport()->update();
    update();
  });
  _viewport = _list.viewport();
  _viewport->installEventFilter(this);
  // The marks follow the rows as the list moves.
  connect(&_list, &MessageListView::scrolled, this, [this] {
    if (_ports.selectionMode && _ports.selectionMode()) update();
  });
  QPointer<ConversationSwipeLayer> self(this);
  // The list keeps this callback and calls it when it needs a row's shift, so the callback checks
  // that the layer still exists. Selection room and reply offset add up.
  _list.setRowShift([self](const QString& id, bool mine) -> double {
    if (!self) return 0;
    double shift = 0;
    // The selection circle takes the room before the others' bubbles; one's own stay right.
    if (self->_ports.selectionMode && self->_ports.selectionMode() && !mine) shift += kSelectionRoom;
    if (self->_reply && id == self->_replyId) shift += self->_reply->offset();
    return shift;
  });
}

ConversationSwipeLayer::~ConversationSwipeLayer() {
  // Takes the callback out of a list that outlives the layer.
  if (_listAlive) _listAlive->setRowShift(nullptr);
}

bool ConversationSwipeLayer::isSettling() const {
  return _backSettle->state() == QAbstractAnimation::Running || _replySettle->state() == QAbstractAnimation::Running;
}

// Two repaints, because the rows move in the viewport while the circles and tints are drawn here.
void ConversationSwipeLayer::selectionChanged() {
  _list.viewport()->update();
  update();
}

bool ConversationSwipeLayer::_rightToLeft() const { return _list.layoutDirection() == Qt::RightToLeft; }

bool ConversationSwipeLayer::eventFilter(QObject* watched, QEvent* event) {
  if (!_viewport || watched != _viewport.data()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      _press(mouse->position());
      // In selection mode a row tap is the selection's, not the row's.
      if (_selectionPress) return true;
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Moves are never consumed, so the list goes on receiving them during a swipe.
      if (mouse->buttons().testFlag(Qt::LeftButton)) _move(mouse->position());
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      // Read before _release(), which clears the flag. The press was withheld from the list, so
      // its release has to be withheld as well.
      const bool selection = _selectionPress;
      _release(mouse->position(), mouse->modifiers().testFlag(Qt::ShiftModifier));
      if (selection) return true;
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Starts fresh trackers for this press but carries over the offsets of settles it interrupts. A
// conversation caught at 80 px on its way back continues from 80 rather than jumping to 0.
void ConversationSwipeLayer::_press(const QPointF& at) {
  _pressAt = at;
  _lastAt = at;
  _selectionPress = _ports.selectionMode && _ports.selectionMode();
  // A new pointer stops a settle where it is.
  _backSettle->stop();
  const double width = parentWidget() ? parentWidget()->width() : _list.width();
  const double backOffset = _back ? _back->offset() : 0;
  _back.emplace(SwipeTracker::Kind::back, width);
  _back->setOffset(backOffset);
  _back->down();
  // Selection mode has no reply swipe, so a reply still in progress is dropped.
  if (_selectionPress) {
    _reply.reset();
    _replyId.clear();
    return;
  }
  _replySettle->stop();
  QString id;
  // The id stays empty when the press lands outside the rows' bands, and then there is no reply
  // tracker.
  for (const MessageListView::ShownRow& row : _list.shownRows())
    if (row.band.contains(at)) id = row.id;
  if (id.isEmpty()) {
    _reply.reset();
    _replyId.clear();
    return;
  }
  // Only the same row keeps its offset; a press on another row starts from 0.
  const double replyOffset = _reply && id == _replyId ? _reply->offset() : 0;
  _reply.emplace(SwipeTracker::Kind::reply, width);
  _reply->setOffset(replyOffset);
  _reply->down();
  _replyId = id;
}

void ConversationSwipeLayer::_move(const QPointF& at) {
  // Without a press there is no last position, so a stray move is ignored.
  if (!_lastAt) return;
  const QPointF delta = at - *_lastAt;
  _lastAt = at;
  const bool rtl = _rightToLeft();
  if (_back) {
    // Remembered so that the moment the tracker turns to dragging can be recognised; the picture
    // is then taken once per drag and not on every move.
    const bool wasDragging = _back->decision() == SwipeTracker::Decision::dragging;
    _back->move(delta.x(), delta.y(), rtl);
    if (_back->decision() == SwipeTracker::Decision::dragging) {
      if (!wasDragging) {
        // What slides is a picture of the conversation taken as the drag is taken.
        hide();
        // The layer is a child of `_content`, so it must be hidden during grab() or it would
        // appear in its own picture.
        if (_content) _snapshot = _content->grab();
        setGeometry(_content ? _content->rect() : rect());
        show();
        raise();
      }
      update();
    }
  }
  // The reply tracker sees the same movement as the back tracker, and each reaches its own
  // decision.
  if (_reply && !_selectionPress) {
    // The reply is triggered here, during the drag, as soon as move() returns true. The release
    // only brings the row back.
    if (_reply->move(delta.x(), delta.y(), rtl) && _ports.reply) _ports.reply(_replyId);
    if (_reply->decision() == SwipeTracker::Decision::dragging) {
      _list.viewport()->update();
      update();
    }
  }
}

void ConversationSwipeLayer::_release(const QPointF& at, bool shiftHeld) {
  if (_selectionPress) {
    _selectionPress = false;
    // Without a stored press the distance is zero.
    const QPointF moved = at - _pressAt.value_or(at);
    _pressAt.reset();
    _lastAt.reset();
    // Horizontal and vertical travel are added: a move of (3, -4) counts as 7. Anything above the
    // limit is a drag and selects nothing.
    if (std::abs(moved.x()) + std::abs(moved.y()) > SwipeTracker::kReplyDecisionDistance) return;
    // The row under the release point gets the tap; outside the bands no row does.
    for (const MessageListView::ShownRow& row : _list.shownRows()) {
      if (!row.band.contains(at)) continue;
      if (_ports.selectionTap) _ports.selectionTap(row.id, shiftHeld);
      break;
    }
    update();
    return;
  }
  _pressAt.reset();
  _lastAt.reset();
  if (_back) {
    const bool dragging = _back->decision() == SwipeTracker::Decision::dragging;
    const SwipeTracker::Release release = _back->release();
    // A press that merely caught a running settle never becomes a drag, yet it carries an offset
    // above 0 and still has to settle. A plain click meets neither condition and starts no
    // animation.
    if (dragging || _back->offset() > 0) {
      if (release == SwipeTracker::Release::slideOut)
        _settleBack(_back->width(), true);
      else
        _settleBack(0, false);
    }
  }
  if (_reply) {
    // The result is not needed, since the row returns to 0 either way. Even a plain click goes
    // through the settle, whose end clears the tracker.
    _reply->release();
    _settleReply();
  }
}

// Runs the conversation from its current offset to `target`, then either navigates back or
// discards the swipe.
void ConversationSwipeLayer::_settleBack(double target, bool thenBack) {
  _backSettle->stop();
  // The finished handler depends on the outcome, so the previous one must go first. Otherwise
  // handlers would pile up, and a later return to 0 could still call an earlier slide-out's back
  // port. The valueChanged connection is unaffected.
  disconnect(_backSettle, &QVariantAnimation::finished, this, nullptr);
  QPointer<ConversationSwipeLayer> self(this);
  connect(_backSettle, &QVariantAnimation::finished, this, [self, thenBack] {
    if (!self) return;
    if (thenBack) {
      // The back navigation replaces the screen; the slid-out picture stays until then.
      if (self->_ports.back) self->_ports.back();
      return;
    }
    // The swipe was given up: dropping the tracker and the picture uncovers the live conversation
    // again.
    self->_back.reset();
    self->_snapshot = QPixmap();
    self->update();
  });
  _backSettle->setStartValue(_back ? _back->offset() : 0.0);
  _backSettle->setEndValue(target);
  _backSettle->start();
}

void ConversationSwipeLayer::_settleReply() {
  _replySettle->stop();
  _replySettle->setStartValue(_reply ? _reply->offset() : 0.0);
  _replySettle->setEndValue(0.0);
  _replySettle->start();
}

// Order matters: the back picture comes last because its opaque backdrop has to cover the marks
// and the badge.
void ConversationSwipeLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (_ports.selectionMode && _ports.selectionMode()) _paintSelection(painter);
  if (_reply && _reply->offset() != 0) _paintReplyBadge(painter);
  if (_back && _back->progress() > 0.001 && !_snapshot.isNull()) _paintBack(painter);
}

// Everything here follows the swipe's progress. At p = 0.5 the eased value is 0.875, which gives a
// scale of 0.9125, corners of 13 and a glyph opacity of 0.5.
void ConversationSwipeLayer::_paintBack(QPainter& painter) {
  const double p = _back->progress();
  const double e = easeOutCubic(p);
  const QRectF area = rect();
  // The dark backdrop the conversation slides over, with the chats glyph at its left.
  painter.fillRect(area, FixedColors::darkBase());
  painter.save();
  painter.setOpacity(e);
  QLinearGradient backdrop(area.topLeft(), area.topRight());
  backdrop.setColorAt(0, withAlpha(FixedColors::darkSurface(), 0.80));
  backdrop.setColorAt(1, withAlpha(FixedColors::darkBase(), 0.95));
  painter.fillRect(area, backdrop);
  // The glyph fades in with the swipe and stays at 60 % from there on.
  painter.setOpacity(std::min(p, 0.6));
  paintGlassIcon(painter, GlassIcon::chatBubble, QRectF(22, area.height() / 2 - 15, 30, 30), kSwipeLayerCyan);
  painter.restore();
  // The conversation: moved right by the offset, shrunk towards its left centre, corners rounded.
  const double scale = 1 - 0.1 * e;
  painter.save();
  // Moving to the left centre, scaling and moving back keeps that point fixed while the picture
  // shrinks. At height 800 and scale 0.9125 the picture runs from 35 to 765.
  painter.translate(_back->offset(), area.height() / 2);
  painter.scale(scale, scale);
  painter.translate(0, -area.height() / 2);
  QPainterPath clip;
  clip.addRoundedRect(area, 26 * p, 26 * p);
  // Set after the transform, so the rounded clip moves and shrinks along with the picture.
  painter.setClipPath(clip);
  // The explicit source rectangle is in the pixmap's own pixels, so a grab from a high-density
  // screen still fills the area exactly.
  painter.drawPixmap(area, _snapshot, QRectF(_snapshot.rect()));
  painter.restore();
}

void ConversationSwipeLayer::_paintReplyBadge(QPainter& painter) {
  std::optional<QRectF> band;
  for (const MessageListView::ShownRow& row : _list.shownRows())
    if (row.id == _replyId) band = row.band;
  // The row may have left the shown rows since the press; then there is nothing to attach the
  // badge to.
  if (!band) return;
  const double p = _reply->progress();
  if (p <= 0) return;
  // Row bands are in viewport coordinates and this widget has its own, so the origin is mapped
  // through global coordinates.
  const QPointF origin = mapFromGlobal(_list.viewport()->mapToGlobal(QPoint(0, 0)));
  const QRectF row = band->translated(origin);
  const double scale = 0.85 + 0.15 * p;
  const double side = 34 * scale;
  // 18 px of margin plus 17, half the full size of 34. Using the full size keeps the centre still
  // while the badge grows from 0.85 to 1.
  const QPointF centre(_rightToLeft() ? row.left() + 18 + 17 : row.right() - 18 - 17, row.center().y());
  const QRectF circle(centre.x() - side / 2, centre.y() - side / 2, side, side);
  painter.save();
  painter.setOpacity(p);
  // Three rings make a soft glow, the largest first. They extend 7, 4.7 and 2.3 px with alphas
  // 0.07, 0.093 and 0.14, and since they overlap, the glow is strongest next to the circle.
  for (int ring = 3; ring >= 1; --ring) {
    const double grow = 14.0 * ring / 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(kSwipeLayerCyan, 0.28 / (ring + 1)));
    painter.drawEllipse(circle.adjusted(-grow, -grow, grow, grow));
  }
  QLinearGradient fill(circle.topLeft(), circle.bottomRight());
  fill.setColorAt(0, withAlpha(kSwipeLayerCyan, 0.95));
  fill.setColorAt(1, withAlpha(kViolet, 0.90));
  painter.setBrush(fill);
  painter.drawEllipse(circle);
  // The reply arrow: a curved shaft and its head, pointing back.
  const double a = 19 * scale;
  const QRectF glyph(centre.x() - a / 2, centre.y() - a / 2, a, a);
  QPen pen(Qt::white, std::max(1.6, a / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath shaft(QPointF(glyph.right() - a * 0.1, glyph.bottom() - a * 0.15));
  shaft.quadTo(QPointF(glyph.right() - a * 0.15, glyph.top() + a * 0.4),
               QPointF(glyph.left() + a * 0.2, glyph.top() + a * 0.4));
  painter.drawPath(shaft);
  // The middle point is the tip and equals the end of the shaft, so both parts must be changed
  // together.
  painter.drawPolyline(QPolygonF{QPointF(glyph.left() + a * 0.45, glyph.top() + a * 0.15),
                                 QPointF(glyph.left() + a * 0.2, glyph.top() + a * 0.4),
                                 QPointF(glyph.left() + a * 0.45, glyph.top() + a * 0.65)});
  painter.restore();
}

void ConversationSwipeLayer::_paintSelection(QPainter& painter) {
  const QRect viewport(mapFromGlobal(_list.viewport()->mapToGlobal(QPoint(0, 0))), _list.viewport()->size());
  // The marks stay between the header's and the composer's edges, as the rows do.
  painter.save();
  painter.setClipRect(viewport.adjusted(0, int(_list.topInset()), 0, 0));
  for (const MessageListView::ShownRow& row : _list.shownRows()) {
    const QRectF band = row.band.translated(viewport.topLeft());
    // Without the port no row counts as selected, and the circles are drawn empty.
    const bool selected = _ports.isSelected && _ports.isSelected(row.id);
    if (selected) painter.fillRect(band, withAlpha(kSwipeLayerCyan, 0.08));
    // The circle covers 8 to 36 px from the band's left edge, centred on the row's height.
    const QRectF circle(band.left() + 8, band.center().y() - 14, 28, 28);
    painter.setPen(QPen(selected ? kSwipeLayerCyan : withAlpha(Qt::white, 0.3), 2));
    painter.setBrush(selected ? QBrush(kSwipeLayerCyan) : QBrush(Qt::NoBrush));
    // One pixel of inset keeps the 2 px outline inside the 28 px square.
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    if (selected)
      paintGlassIcon(painter, GlassIcon::check, QRectF(circle.center() - QPointF(8, 8), QSizeF(16, 16)), Qt::white);
  }
  painter.restore();
}

}  // namespace tamrix
