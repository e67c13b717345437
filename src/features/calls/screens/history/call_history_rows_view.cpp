/*
 * Lays out, paints and hit-tests a list of day headers and call cards in a single widget without
 * child widgets. setRows swaps in a new immutable list and rebuilds _tops, _controls and _height
 * from it; painting and pointer lookups then binary search _tops, while keyboard and accessibility
 * go through _controls. Card, avatar and button rectangles derive from one another, so what is
 * painted and what is clicked agree. A press, its drag and its release share _pressRow, _pressPos
 * and _swipe, and the outcome leaves the view as a signal carrying the call id.
 */
#include "features/calls/screens/history/call_history_rows_view.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "utils/avatar_utils.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

constexpr double kCardRadius = 16;
constexpr double kCallButtonSize = 40;

}  // namespace

// Tones map to theme colours here so that list and details sheet match. The muted tone falls back
// to onBackground when the theme has no valid outlineVariant, and the final return covers a value
// outside the named tones.
QColor CallHistoryRowsView::toneColor(const GlassStyle& s, CallHistoryTone tone) {
  switch (tone) {
    case CallHistoryTone::green:
      return s.tamrixColors.success;
    case CallHistoryTone::red:
      return s.tamrixColors.error;
    case CallHistoryTone::orange:
      return s.destructiveEnd;
    case CallHistoryTone::amber:
      return s.tamrixColors.warning;
    case CallHistoryTone::muted:
      return s.scheme.outlineVariant.isValid() ? s.scheme.outlineVariant : s.scheme.onBackground;
  }
  return s.scheme.onSurfaceVariant;
}

namespace {

QFont rowsViewFontOf(double pixels, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(int(pixels));
  font.setWeight(weight);
  return font;
}

// The direction arrow: up and right for a call made, down and left for one received.
void paintArrow(QPainter& p, const QRectF& box, bool outgoing, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The ends sit 2 pixels inside the box so that the round caps of the pen stay within it.
  const QPointF low = box.bottomLeft() + QPointF(2, -2), high = box.topRight() + QPointF(-2, 2);
  p.drawLine(low, high);
  // Both head strokes start at the tip and the sign mirrors them: for an outgoing call they go 5
  // left and 5 down from the upper right, for an incoming one 5 right and 5 up from the lower
  // left.
  const QPointF tip = outgoing ? high : low;
  const double sign = outgoing ? 1 : -1;
  p.drawLine(tip, tip + QPointF(-5 * sign, 0));
  p.drawLine(tip, tip + QPointF(0, 5 * sign));
  p.restore();
}

}  // namespace

CallHistoryRowsView::CallHistoryRowsView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("call_history_rows"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Without tracking, move events arrive only while a button is held, which is all the swipe
  // needs.
  setMouseTracking(false);
  // Has to exist before the first setRows, which refreshes the focus policy through it after the
  // controls change.
  _focus = new PaintedControlFocus(this, this);
  _focus->setKeyboardEntryOnly(true);
  _focus->refreshFocusPolicy();
}

AvatarPictures* CallHistoryRowsView::avatarPictures() const { return _avatars; }

void CallHistoryRowsView::setAvatarPictures(AvatarPictures* pictures) {
  // The old cache is disconnected before the new one is connected, so a replaced cache no longer
  // repaints the rows and setting the same one twice leaves a single connection.
  if (_avatars) _avatars->disconnect(this);
  _avatars = pictures;
  if (_avatars) connect(_avatars, &AvatarPictures::changed, this, qOverload<>(&QWidget::update));
  update();
}

// Compares the old and new lists position by position to keep repaints small. A row that changed
// in place is repainted alone; the first row whose top moved ends the comparison, and everything
// from there down is repainted.
void CallHistoryRowsView::setRows(CallHistoryListRows rows) {
  // A null list becomes an empty one, so the rest of the class can dereference _rows without
  // checking.
  if (!rows) rows = std::make_shared<const std::vector<CallHistoryListRow>>();
  const CallHistoryListRows old = _rows;
  _rows = std::move(rows);
  // Copied before _rebuildLayout overwrites _tops, because the comparison needs both sets of
  // positions.
  const std::vector<int> oldTops = _tops;
  _rebuildLayout();
  const size_t common = std::min(old->size(), _rows->size());
  size_t first = 0;
  // Only rows that changed, or moved, are painted again.
  for (; first < common; ++first) {
    if ((*old)[first] == (*_rows)[first] && oldTops[first] == _tops[first]) continue;
    // Example: tops 0, 36, 112 become 0, 76 when a leading header goes. Row 0 changed but kept its
    // top and is repainted alone; row 1 moved from 36 to 76, so the loop stops there.
    if (oldTops[first] != _tops[first]) break;
    _repaint(rowRect(int(first)));
  }
  if (first < common || old->size() != _rows->size()) {
    // When rows were only appended, this is the top of the first new one. When the new list is
    // merely shorter, first is past the end of _tops and repainting starts at the new total
    // height.
    const int from = first < _tops.size() ? _tops[first] : _height;
    const int oldHeight = oldTops.empty() ? 0 : std::max(_height, int(height()));
    _repaint(QRect(0, from, width(), std::max(_height, oldHeight) - from + 1));
  }
  _focus->refreshFocusPolicy();
}

// Stacks the rows from y = 0: a header and two calls give tops 0, 36, 112 and a height of 188.
// Each call adds three consecutive controls while headers add none, so a control index is not a
// row index; in this example controls 0 to 2 belong to row 1.
void CallHistoryRowsView::_rebuildLayout() {
  _tops.clear();
  _controls.clear();
  int y = 0;
  for (size_t i = 0; i < _rows->size(); ++i) {
    _tops.push_back(y);
    const bool header = (*_rows)[i].isHeader();
    y += header ? kHeaderHeight : kRowHeight;
    if (!header) {
      _controls.push_back({int(i), Part::row});
      _controls.push_back({int(i), Part::avatar});
      _controls.push_back({int(i), Part::call});
    }
  }
  _height = y;
  // An empty list still gets one pixel of height, the same minimum sizeHint reports.
  setFixedHeight(std::max(_height, 1));
}

QSize CallHistoryRowsView::sizeHint() const { return {360, std::max(_height, 1)}; }

QRect CallHistoryRowsView::rowRect(int index) const {
  // An index out of range gives an empty rectangle, which contains no point and which _repaint
  // ignores.
  if (index < 0 || index >= int(_tops.size())) return {};
  const int h = (*_rows)[size_t(index)].isHeader() ? kHeaderHeight : kRowHeight;
  return QRect(0, _tops[size_t(index)], width(), h);
}

// The insets leave 8 pixels between neighbouring cards. In a view 360 wide the card spans x 16 to
// 344 and is 68 high.
QRectF CallHistoryRowsView::cardRect(int index) const {
  const QRect row = rowRect(index);
  return QRectF(row).adjusted(kSideMargin, kCardInset, -kSideMargin, -kCardInset);
}

QRectF CallHistoryRowsView::avatarRect(int index) const {
  const QRectF card = cardRect(index);
  return QRectF(card.left() + 12, card.center().y() - 20, 40, 40);
}

// Always the resting place of the button; _paintEntry shifts it itself during a swipe. At a width
// of 360 it spans x 292 to 332.
QRectF CallHistoryRowsView::callButtonRect(int index) const {
  const QRectF card = cardRect(index);
  return QRectF(card.right() - 12 - kCallButtonSize, card.center().y() - kCallButtonSize / 2, kCallButtonSize,
                kCallButtonSize);
}

int CallHistoryRowsView::rowAt(const QPoint& point) const {
  // Finds the first top below the point and steps back one row: with tops 0, 36, 112 and y = 40
  // that is index 2, so row 1. A point above the list stops at the next line; one past the last
  // row or beside the view fails the contains test.
  auto it = std::upper_bound(_tops.begin(), _tops.end(), point.y());
  if (it == _tops.begin()) return -1;
  const int index = int(it - _tops.begin()) - 1;
  return rowRect(index).contains(point) ? index : -1;
}

// Reading also resets the region. Only rectangles that went through _repaint are in it; the
// whole-view update after a picture change is not.
QRegion CallHistoryRowsView::takeRepaintedRegion() {
  QRegion out = _repainted;
  _repainted = {};
  return out;
}

void CallHistoryRowsView::_repaint(const QRect& rect) {
  if (rect.isEmpty()) return;
  _repainted += rect;
  update(rect);
}

// A header or an index out of range gives an empty id.
QString CallHistoryRowsView::_callIdAt(int row) const {
  if (row < 0 || row >= int(_rows->size()) || (*_rows)[size_t(row)].isHeader()) return {};
  return (*_rows)[size_t(row)].entry->callId;
}

int CallHistoryRowsView::paintedControlCount() const { return int(_controls.size()); }

PaintedControl CallHistoryRowsView::paintedControl(int index) const {
  PaintedControl control;
  if (index < 0 || index >= int(_controls.size())) return control;
  const Control& c = _controls[size_t(index)];
  // The row here is a call, never a header, because _rebuildLayout creates controls for calls
  // alone.
  const CallHistoryListRow& row = (*_rows)[size_t(c.row)];
  switch (c.part) {
    case Part::row:
      control.name = QStringList{row.displayName, row.status.text, row.timeText}.join(QStringLiteral(", "));
      control.rect = cardRect(c.row);
      control.radius = kCardRadius;
      break;
    case Part::avatar:
      control.name = QStringLiteral("Открыть профиль");
      control.rect = avatarRect(c.row);
      control.radius = 20;
      break;
    case Part::call:
      control.name = QStringLiteral("Позвонить");
      control.rect = callButtonRect(c.row);
      control.radius = 12;
      break;
  }
  return control;
}

void CallHistoryRowsView::activatePaintedControl(int index) {
  if (index < 0 || index >= int(_controls.size())) return;
  // The control is copied and the id fetched before a signal goes out, because a slot may lead
  // back to setRows, which clears _controls and replaces the rows.
  const Control c = _controls[size_t(index)];
  const QString callId = _callIdAt(c.row);
  switch (c.part) {
    case Part::row:
      Q_EMIT entryTapped(callId);
      break;
    case Part::avatar:
      Q_EMIT avatarTapped(callId);
      break;
    case Part::call:
      Q_EMIT callTapped(callId);
      break;
  }
}

int CallHistoryRowsView::focusedPaintedControl() const { return _focus->current(); }

void CallHistoryRowsView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect dirty = event->rect();
  // Starts at the row holding the top edge of the dirty area and stops at the first row beginning
  // below it. With tops 0, 36, 112 and a dirty area from 100 to 120, rows 1 and 2 are painted.
  auto it = std::upper_bound(_tops.begin(), _tops.end(), dirty.top());
  int index = it == _tops.begin() ? 0 : int(it - _tops.begin()) - 1;
  for (; index < int(_rows->size()) && _tops[size_t(index)] <= dirty.bottom(); ++index) {
    if ((*_rows)[size_t(index)].isHeader())
      _paintHeader(p, index);
    else
      _paintEntry(p, index);
  }
  // Painted last so that no card covers the focus ring.
  _focus->paintRing(p, glassStyleOf(this).tokens, glassStyleOf(this).dark);
}

void CallHistoryRowsView::_paintHeader(QPainter& p, int index) {
  const GlassStyle& s = glassStyleOf(this);
  const QRect row = rowRect(index).adjusted(kSideMargin, 0, -kSideMargin, 0);
  const QString& label = (*_rows)[size_t(index)].label;
  QFont font = rowsViewFontOf(12, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
  p.setFont(font);
  const int textWidth = p.fontMetrics().horizontalAdvance(label) + 2;
  const int gap = 12;
  // The rules on both sides share what the label and its gaps leave: a row of 328 with a label of
  // 62 gives (328 - 62 - 24) / 2 = 121 each. A label too long for the row brings them to zero
  // instead of a negative length.
  const int rule = std::max(0, (row.width() - textWidth - 2 * gap) / 2);
  // The half pixel puts the one pixel line on the centre of a pixel row, where antialiasing does
  // not smear it over two.
  const double y = row.center().y() + 0.5;
  p.setPen(QPen(withAlpha(s.scheme.onSurface, 0.12), 1));
  p.drawLine(QPointF(row.left(), y), QPointF(row.left() + rule, y));
  p.drawLine(QPointF(row.right() - rule, y), QPointF(row.right(), y));
  p.setPen(s.scheme.onSurfaceVariant);
  p.drawText(QRect(row.left() + rule + gap, row.top(), textWidth, row.height()), Qt::AlignCenter, label);
}

// Expects a call row, since it dereferences the entry; paintEvent sends headers to _paintHeader.
void CallHistoryRowsView::_paintEntry(QPainter& p, int index) {
  const GlassStyle& s = glassStyleOf(this);
  const CallHistoryListRow& row = (*_rows)[size_t(index)];
  const calls::CallHistoryEntry& entry = *row.entry;
  const QColor status = toneColor(s, row.status.tone);
  QRectF card = cardRect(index);
  // The swipe distance belongs to the pressed row alone, so at most one card is drawn away from
  // its resting place.
  if (index == _pressRow && _swipe > 0) {
    // The red panel with its bin shows behind the card as it moves away.
    QPainterPath back;
    back.addRoundedRect(card, kCardRadius, kCardRadius);
    p.fillPath(back, withAlpha(s.tamrixColors.error, 0.15));
    paintGlassIcon(p, GlassIcon::deleteBin, QRectF(card.right() - 40, card.center().y() - 12, 24, 24),
                   s.tamrixColors.error);
    card.translate(-_swipe, 0);
  }
  // The card's glass is the same for every row: painted once, copied after.
  const QString key = QStringLiteral("call_card:%1x%2:%3").arg(card.width()).arg(card.height()).arg(s.dark);
  _cardLayer.paint(p, card.toAlignedRect(), key, [&s, card](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, card.width() - 1, card.height() - 1), kCardRadius, kCardRadius);
    layer.fillPath(path, s.tamrixColors.glassFill);
    layer.setPen(QPen(s.tamrixColors.glassOutline, 1));
    layer.drawPath(path);
  });
  // Equals minus the swipe, or zero at rest. Avatar and button come from unshifted rectangles and
  // are moved by it; the texts follow because they are placed between those two.
  const QPointF shift(card.left() - cardRect(index).left(), 0);

  const QRectF avatar = avatarRect(index).translated(shift);
  p.setPen(QPen(withAlpha(status, 0.3), 1.5));
  p.setBrush(withAlpha(s.scheme.primary, 0.22));
  // Half of the 1.5 pen lies on each side of the path, so insetting by 0.75 keeps the ring inside
  // the avatar's square and leaves its inner edge at 1.5, where the picture begins.
  p.drawEllipse(avatar.adjusted(0.75, 0.75, -0.75, -0.75));
  // The peer's picture once the avatar cache has it, inside the ring in the status tone; its
  // letters until then (and for a peer without one).
  const QRectF face = avatar.adjusted(1.5, 1.5, -1.5, -1.5);
  const QImage picture = _avatars ? _avatars->picture(entry.peerAvatarUrl, int(face.width())) : QImage();
  if (!picture.isNull()) {
    p.save();
    QPainterPath circle;
    circle.addEllipse(face);
    p.setClipPath(circle);
    p.drawImage(face, picture);
    p.restore();
  } else {
    p.setPen(s.scheme.onSurface);
    p.setFont(rowsViewFontOf(14, QFont::DemiBold));
    p.drawText(avatar, Qt::AlignCenter, AvatarUtils::initials(row.displayName));
  }

  const QRectF button = callButtonRect(index).translated(shift);
  const QColor buttonColor = entry.withVideo ? FixedColors::accentCyan() : s.tamrixColors.success;
  QPainterPath square;
  square.addRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(square, withAlpha(buttonColor, 0.15));
  p.setPen(QPen(withAlpha(buttonColor, 0.3), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(square);
  paintGlassIcon(p, entry.withVideo ? GlassIcon::videocam : GlassIcon::phone, button.adjusted(10, 10, -10, -10),
                 buttonColor);

  const double textLeft = avatar.right() + 12;
  const double textRight = button.left() - 12;
  QFont nameFont = rowsViewFontOf(15, QFont::DemiBold);
  p.setFont(nameFont);
  // Room for a gap of 4 and a lock of 12, with 2 to spare. It is taken off before the name is
  // shortened, so the lock still fits after a long name: of 200 pixels the name gets 182.
  const double lockSpace = entry.encrypted ? 18 : 0;
  const QString name =
      p.fontMetrics().elidedText(row.displayName, Qt::ElideRight, int(textRight - textLeft - lockSpace));
  const QRectF nameBox(textLeft, card.top() + 14, textRight - textLeft, 20);
  p.setPen(s.scheme.onSurface);
  p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
  if (entry.encrypted) {
    const double after = textLeft + p.fontMetrics().horizontalAdvance(name) + 4;
    paintGlassIcon(p, GlassIcon::lock, QRectF(after, nameBox.center().y() - 6, 12, 12), s.tamrixColors.success);
  }
  const QRectF second(textLeft, nameBox.bottom() + 4, textRight - textLeft, 18);
  paintArrow(p, QRectF(second.left(), second.center().y() - 7, 14, 14),
             entry.direction == calls::CallDirection::outgoing, status);
  p.setFont(rowsViewFontOf(12, QFont::Medium));
  const QString tail = QStringLiteral(" · ") + row.timeText;
  // The time is measured first and its width taken from the status, so the status is what gets
  // shortened when space runs out. The time is then drawn directly after the shortened text, not
  // at the right edge.
  const int tailWidth = p.fontMetrics().horizontalAdvance(tail);
  const QRectF statusBox(second.left() + 18, second.top(), second.width() - 18 - tailWidth, second.height());
  const QString statusText = p.fontMetrics().elidedText(row.status.text, Qt::ElideRight, int(statusBox.width()));
  p.setPen(status);
  p.drawText(statusBox, Qt::AlignLeft | Qt::AlignVCenter, statusText);
  p.setPen(s.scheme.onSurfaceVariant);
  p.drawText(QRectF(statusBox.left() + p.fontMetrics().horizontalAdvance(statusText), second.top(), tailWidth + 2,
                    second.height()),
             Qt::AlignLeft | Qt::AlignVCenter, tail);
}

void CallHistoryRowsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressRow = rowAt(event->position().toPoint());
  // A press on a header counts as no press, so the move and release handlers ignore it.
  if (_pressRow >= 0 && (*_rows)[size_t(_pressRow)].isHeader()) _pressRow = -1;
  _pressPos = event->position().toPoint();
  _swipe = 0;
}

void CallHistoryRowsView::mouseMoveEvent(QMouseEvent* event) {
  if (_pressRow < 0 || !(event->buttons() & Qt::LeftButton)) return;
  // Only a drag towards the leading edge moves the card.
  const double swipe = std::max(0.0, double(_pressPos.x() - event->position().x()));
  if (swipe == _swipe) return;
  _swipe = swipe;
  _repaint(rowRect(_pressRow));
}

void CallHistoryRowsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || _pressRow < 0) return QWidget::mouseReleaseEvent(event);
  const int row = _pressRow;
  const double swipe = _swipe;
  // The press is cleared before any signal, so a slot that rebuilds the list finds no drag in
  // progress; the card is repainted at rest whatever the outcome.
  _pressRow = -1;
  _swipe = 0;
  _repaint(rowRect(row));
  const QString callId = _callIdAt(row);
  // With a card 328 wide the limit is about 109 pixels. A drag over 8 and up to that limit does
  // nothing, and a shorter one is treated as a tap if it ends on the row where it began.
  if (swipe > cardRect(row).width() / 3) {
    Q_EMIT deleteSwiped(callId);
    return;
  }
  if (swipe > 8 || rowAt(event->position().toPoint()) != row) return;
  const QPointF at = event->position();
  // Button and avatar lie inside the card, so they are tested before it. A release in the margin
  // around the card matches none of the three.
  if (callButtonRect(row).contains(at))
    Q_EMIT callTapped(callId);
  else if (avatarRect(row).contains(at))
    Q_EMIT avatarTapped(callId);
  else if (cardRect(row).contains(at))
    Q_EMIT entryTapped(callId);
}

void CallHistoryRowsView::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos());
  if (row < 0 || (*_rows)[size_t(row)].isHeader()) return;
  Q_EMIT menuRequested(_callIdAt(row), event->globalPos());
}

}  // namespace tamrix
