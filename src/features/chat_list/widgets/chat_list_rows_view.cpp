/*
 * Paints a scrolled window of fixed-height chat rows in one widget and maps pointer and
 * accessibility actions back to chat ids. setRows() replaces the window and repaints just the
 * places that changed; _visibleRange() then limits painting and the accessible controls to rows
 * that are both held and on screen. paintEvent() copies finished rows from pictures cached by chat
 * id, while a row whose title is fading in is painted afresh, driven by _ticker. Indices count
 * from the start of the whole list, so rowOf() subtracts _first before reading _rows.
 */
#include "features/chat_list/widgets/chat_list_rows_view.h"

#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/desktop_affordance.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace tamrix {

namespace {

// Fast at first, then slowing: halfway through the time it gives 1 - 0.125 = 0.875.
double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

}  // namespace

ChatListRowsView::ChatListRowsView(Clock& clock, QWidget* parent)
    : QWidget(parent), _clock(clock), _longPress(clock.createTimer(this)), _ticker(clock.createTimer(this)) {
  installGlassAccessibility();
  // Without tracking, moves with no button held would not arrive and the hover cursor could not
  // change.
  setMouseTracking(true);
  _longPress->setSingleShot(true);
  connect(_longPress, &ClockTimer::timeout, this, [this] {
    // The rows may have been replaced while the button was held, so the index is looked up again
    // and a vanished row opens no menu.
    const ChatListRow* r = rowOf(_pressRow);
    if (!r) return;
    _longPressFired = true;
    Q_EMIT longPressMenuRequested(r->item.chatId, _pressGlobal);
  });
  _ticker->setSingleShot(false);
  connect(_ticker, &ClockTimer::timeout, this, &ChatListRowsView::_tick);
}

// Takes an index in the whole list and returns null outside the window held. The pointer leads
// into _rows, so it must not be kept across setRows().
const ChatListRow* ChatListRowsView::rowOf(int index) const {
  if (!_rows || index < _first || index >= _first + int(_rows->size())) return nullptr;
  return &(*_rows)[size_t(index - _first)];
}

void ChatListRowsView::setRows(ChatListRows rows, int first, int count) {
  const int held = rows ? int(rows->size()) : 0;
  first = rows ? std::max(0, first) : 0;
  // A negative count means that the list ends with the window. A count that is too small is
  // raised: with first 40 and 20 rows held, 10 becomes 60.
  count = count < 0 ? first + held : std::max(count, first + held);
  if (rows == _rows && first == _first && count == _count) return;
  // Keeps the previous rows at hand, since both the map and oldRowOf() below point into them until
  // the method ends.
  const ChatListRows old = std::move(_rows);
  const int oldFirst = _first;
  const int oldCount = _count;
  _rows = std::move(rows);
  _first = first;
  _count = count;
  std::unordered_map<int64_t, const ChatListRow*> before;
  if (old)
    for (const ChatListRow& r : *old) before.emplace(r.item.chatId, &r);
  const auto oldRowOf = [&](int i) -> const ChatListRow* {
    if (!old || i < oldFirst || i >= oldFirst + int(old->size())) return nullptr;
    return &(*old)[size_t(i - oldFirst)];
  };
  // Only rows either window holds can be painted differently, and the tail one list has past the
  // other.
  const int from = std::min(first, old ? oldFirst : first);
  // With an old window of 10 to 29 and a new one of 20 to 39, the loop runs from 10 to 39. Where
  // the windows do not touch, the gap between them has neither row and is skipped.
  const int to = std::max(first + held, old ? oldFirst + int(old->size()) : 0);
  // Going from 30 to 34 rows repaints the band of four rows that starts at row 30; shrinking back
  // repaints the same band.
  if (count != oldCount)
    update(QRectF(0, std::min(count, oldCount) * ChatListTile::kHeight - _offset, width(),
                  std::abs(count - oldCount) * ChatListTile::kHeight)
               .toAlignedRect());
  for (int i = from; i < to; ++i) {
    const ChatListRow* now = rowOf(i);
    const ChatListRow* was = oldRowOf(i);
    if (!now && !was) continue;
    if (now) {
      auto it = before.find(now->item.chatId);
      // The title fades in just for a chat that was already held with a blank title. The match is
      // by chat id, so it works even if the chat has moved to another place.
      const bool titleArrived =
          it != before.end() && it->second->item.title.trimmed().isEmpty() && !now->item.title.trimmed().isEmpty();
      if (titleArrived && !glassStyleOf(this).effectiveReduceAnimations())
        _fades[now->item.chatId] = _clock.monotonicMs();
    }
    // Only a row that reads differently from the row that was in its place is repainted.
    if (now && was && *now == *was) continue;
    update(rowRect(i).toAlignedRect());
  }
  // Leaves a running ticker alone, since starting it again would delay its next tick.
  if (!_fades.empty() && !_ticker->isActive()) _ticker->start(std::chrono::milliseconds(kTickMs));
}

void ChatListRowsView::setOpacity(double opacity) {
  if (opacity == _opacity) return;
  _opacity = opacity;
  update();
}

void ChatListRowsView::setScrollOffset(double offset) {
  if (offset == _offset) return;
  _offset = offset;
  update();
}

QRectF ChatListRowsView::rowRect(int index) const {
  return QRectF(0, index * ChatListTile::kHeight - _offset, width(), ChatListTile::kHeight);
}

int ChatListRowsView::rowAt(const QPointF& point) const {
  // floor() sends a point just above the first row to -1, where a plain cast would round it to row
  // 0.
  const int index = int(std::floor((point.y() + _offset) / ChatListTile::kHeight));
  return rowOf(index) ? index : -1;
}

ChatListTileLayout ChatListRowsView::layoutOf(int index) const {
  const ChatListRow* r = rowOf(index);
  if (!r) return {};
  return ChatListTile::layout(r->item, r->options, width(), now(), glassStyleOf(this));
}

// The share of the title that is visible, from 0 to 1. A chat with no fade recorded is at 1, which
// also lets paintEvent() use its cached picture.
double ChatListRowsView::titleShown(int64_t chatId) const {
  auto it = _fades.find(chatId);
  if (it == _fades.end()) return 1;
  const double t = std::clamp(double(_clock.monotonicMs() - it->second) / ChatListTile::kTitleFadeMs, 0.0, 1.0);
  return easeOutCubic(t);
}

// Hands over the area painted since the previous call and starts collecting anew.
QRegion ChatListRowsView::takeRepaintedRegion() {
  QRegion r = _repainted;
  _repainted = {};
  return r;
}

// Requests a repaint for each fading chat that is still held. The request comes before a finished
// fade is erased, so the row gets one last paint with its title complete; the ticker stops once no
// fade is left.
void ChatListRowsView::_tick() {
  const int64_t nowMs = _clock.monotonicMs();
  for (auto it = _fades.begin(); it != _fades.end();) {
    const int64_t id = it->first;
    const bool done = nowMs - it->second >= ChatListTile::kTitleFadeMs;
    if (_rows)
      for (int i = 0; i < int(_rows->size()); ++i)
        if ((*_rows)[i].item.chatId == id) update(rowRect(_first + i).toAlignedRect());
    it = done ? _fades.erase(it) : std::next(it);
  }
  if (_fades.empty()) _ticker->stop();
}

std::pair<int, int> ChatListRowsView::_visibleRange() const {
  if (!_rows || _rows->empty()) return {0, 0};
  // Within the window held: a row the owner has not handed over yet is not painted.
  const int first = std::max(_first, int(std::floor(_offset / ChatListTile::kHeight)));
  // The end is exclusive. If rows were 80 px high, an offset of 100 and a height of 200 would give
  // floor(1.25) = 1 and ceil(3.75) = 4, so rows 1 to 3.
  const int last = std::min(_first + int(_rows->size()), int(std::ceil((_offset + height()) / ChatListTile::kHeight)));
  // When the window held lies outside the view, last could fall below first; this turns that into
  // an empty range, which callers subtract and loop over.
  return {first, std::max(first, last)};
}

void ChatListRowsView::setAvatarPictures(AvatarPictures* pictures) {
  // Disconnecting first also keeps a repeated call with the same object from connecting twice.
  if (_avatars) _avatars->disconnect(this);
  _avatars = pictures;
  if (_avatars) connect(_avatars, &AvatarPictures::changed, this, qOverload<>(&QWidget::update));
  update();
}

void ChatListRowsView::paintEvent(QPaintEvent* event) {
  _repainted += event->region();
  if (!_rows) return;
  // The callback holds a guarded pointer, so it yields an empty image if the picture source has
  // been destroyed.
  QPointer<AvatarPictures> avatars = _avatars;
  const ChatListTile::AvatarPicture pictures = [avatars](const std::optional<QString>& reference, int pixels) {
    return avatars ? avatars->picture(reference, pixels) : QImage();
  };
  const uint64_t avatarsRevision = _avatars ? _avatars->revision() : 0;
  QPainter p(this);
  p.setOpacity(_opacity);
  const GlassStyle& s = glassStyleOf(this);
  const QDateTime current = now();
  const auto [first, last] = _visibleRange();
  const bool tracing = tracesLook();
  std::vector<std::tuple<int, int64_t, size_t>> traced;
  for (int i = first; i < last; ++i) {
    const QRectF rect = rowRect(i);
    if (!event->region().intersects(rect.toAlignedRect())) continue;
    const ChatListRow& r = *rowOf(i);
    const double shown = titleShown(r.item.chatId);
    // A row whose title is fading is painted live; the others come from their pictures, painted
    // again when the row, the width, the look, the pixel ratio or the minute (mute marks and
    // times are judged against it) changed.
    // A copy lands on whole device pixels only under a whole scale without rotation and at a whole
    // device position (the painter's mapping includes any redirection of a render).
    const QTransform device = p.deviceTransform();
    const qreal dpr = device.m11();
    const QPointF at = device.map(rect.topLeft());
    const bool whole = device.type() <= QTransform::TxScale && device.m22() == dpr && dpr >= 1 &&
                       dpr == std::floor(dpr) && at.x() == std::floor(at.x()) && at.y() == std::floor(at.y());
    // The opacity is not part of the conditions below: it is set on the outer painter and applied
    // as the picture is copied, so changing it reuses the stored pictures.
    if (_keepsPictures && shown >= 1 && whole) {
      const qint64 minute = current.toSecsSinceEpoch() / 60;
      RowPicture& picture = _pictures[r.item.chatId];
      if (picture.pixmap.isNull() || picture.width != width() || !(picture.style == s) || picture.dpr != dpr ||
          picture.minute != minute || picture.avatars != avatarsRevision || !(picture.row == r)) {
        const ChatListTileLayout l = ChatListTile::layout(r.item, r.options, width(), current, s);
        // The pixmap is sized in device pixels, and setting its ratio before the painter opens
        // lets the tile be drawn in logical coordinates. A 400 px wide row at ratio 2 gets an 800
        // px wide pixmap.
        picture.pixmap = QPixmap((rect.size() * dpr).toSize());
        picture.pixmap.setDevicePixelRatio(dpr);
        // A new pixmap has undefined contents, and whatever the tile leaves unpainted must let the
        // background through.
        picture.pixmap.fill(Qt::transparent);
        QPainter pp(&picture.pixmap);
        ChatListTile::paint(pp, l, r.item, r.options, s, shown, &_cardLayer, pictures);
        pp.end();
        picture.avatars = avatarsRevision;
        // The key fields are stored together after painting; a new input to the picture needs a
        // field here and a comparison above, or stale rows would stay on screen.
        picture.row = r;
        picture.width = width();
        picture.style = s;
        picture.dpr = dpr;
        picture.minute = minute;
        ++_paintedPictures;
        // Hashing needs a copy of the image, so it is done just while tracing.
        if (tracing) {
          const QImage image = picture.pixmap.toImage();
          picture.pixels = qHashBits(image.constBits(), size_t(image.sizeInBytes()));
        }
      }
      p.drawPixmap(rect.topLeft(), picture.pixmap);
      if (tracing) traced.emplace_back(i, r.item.chatId, picture.pixels);
      continue;
    }
    // Painted live (a title fading in): its pixels change with every frame.
    if (tracing) traced.emplace_back(i, r.item.chatId, std::hash<double>{}(shown) ^ size_t(_tracedRows.size()));
    const ChatListTileLayout l = ChatListTile::layout(r.item, r.options, width(), current, s);
    p.save();
    p.translate(rect.topLeft());
    ChatListTile::paint(p, l, r.item, r.options, s, shown, &_cardLayer, pictures);
    p.restore();
  }
  if (tracing) traceLook(first, last, traced);
  // Pictures of rows far from the window go: a long list keeps only what it shows and more.
  if (_pictures.size() > size_t(4 * std::max(1, last - first) + 32)) {
    for (auto it = _pictures.begin(); it != _pictures.end();) {
      bool visible = false;
      for (int i = first; i < last && !visible; ++i) visible = rowOf(i)->item.chatId == it->first;
      it = visible ? std::next(it) : _pictures.erase(it);
    }
  }
}

bool ChatListRowsView::tracesLook() {
  // The environment is read once, on the first call; setting the variable later has no effect.
  static const bool traces = qEnvironmentVariableIsSet("TAMRIX_TRACE_LIST_LOOK");
  return traces;
}

void ChatListRowsView::traceLook(int first, int last, const std::vector<std::tuple<int, int64_t, size_t>>& painted) {
  // Rows this paint left alone show what they showed.
  std::vector<std::pair<int64_t, size_t>> shown(size_t(std::max(0, last - first)));
  // Earlier values can be carried over only while the range has the same start and length, because
  // they are stored by position. Otherwise rows not painted this time start out as zeros.
  if (first == _tracedFirst && shown.size() == _tracedRows.size()) shown = _tracedRows;
  for (const auto& [index, chatId, pixels] : painted) {
    if (index >= first && index < last) shown[size_t(index - first)] = {chatId, pixels};
  }
  // A repaint that changed neither pixels, range, offset nor opacity logs nothing.
  if (first == _tracedFirst && shown == _tracedRows && _offset == _tracedOffset && _opacity == _tracedOpacity) return;
  _tracedFirst = first;
  _tracedRows = shown;
  _tracedOffset = _offset;
  _tracedOpacity = _opacity;
  AppLogger::instance().console(QStringLiteral("chat_list_look rows=%1").arg(shown.size()));
}

void ChatListRowsView::setKeepsRowPictures(bool keeps) {
  _keepsPictures = keeps;
  // Dropping the pictures frees them when caching goes off and forces fresh ones when it comes on.
  _pictures.clear();
  update();
}

void ChatListRowsView::mousePressEvent(QMouseEvent* event) {
  const int row = rowAt(event->position());
  if (row < 0) return QWidget::mousePressEvent(event);
  const ChatListRow& r = *rowOf(row);
  if (event->button() == Qt::RightButton) {
    Q_EMIT contextMenuRequested(r.item.chatId, event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  _pressRow = row;
  // The part of the row is settled at the press, in the row's own coordinates. Release checks just
  // the row, so pressing the avatar and letting go over the text of the same row still counts as
  // an avatar tap.
  _pressHit = layoutOf(row).hitTest(event->position() - rowRect(row).topLeft());
  _pressGlobal = event->globalPosition().toPoint();
  _longPressFired = false;
  _longPress->start(std::chrono::milliseconds(kLongPressMs));
}

void ChatListRowsView::mouseMoveEvent(QMouseEvent* event) {
  const bool desktop = DesktopAffordance::isDesktop(DesktopAffordance::currentPlatform());
  const int row = rowAt(event->position());
  setCursor(desktop && row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // A press that wanders off its row is no tap and no long press.
  if (_pressRow >= 0 && row != _pressRow) {
    _longPress->stop();
    // Coming back to the row does not revive the press; a new one is needed.
    _pressRow = -1;
  }
}

void ChatListRowsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || _pressRow < 0) return;
  _longPress->stop();
  const int row = _pressRow;
  _pressRow = -1;
  // A long press has already opened the menu, so its release must not open the chat as well. The
  // row is checked again because a new list may no longer reach this index.
  if (_longPressFired || !rowOf(row)) return;
  if (rowAt(event->position()) != row) return;
  const int64_t id = rowOf(row)->item.chatId;
  switch (_pressHit) {
    case ChatListTileLayout::Hit::avatar:
      Q_EMIT avatarTapped(id);
      break;
    case ChatListTileLayout::Hit::pill:
      Q_EMIT callPillTapped(id);
      break;
    case ChatListTileLayout::Hit::row:
      Q_EMIT chatTapped(id);
      break;
    case ChatListTileLayout::Hit::none:
      break;
  }
}

bool ChatListRowsView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = rowAt(help->pos());
    if (row < 0 || !DesktopAffordance::isDesktop(DesktopAffordance::currentPlatform())) {
      QToolTip::hideText();
      event->ignore();
      // Returning true marks the event as handled, so QWidget's own tooltip handling does not run.
      return true;
    }
    const ChatListRow& r = *rowOf(row);
    QString tip;
    switch (layoutOf(row).hitTest(QPointF(help->pos()) - rowRect(row).topLeft())) {
      case ChatListTileLayout::Hit::avatar:
        tip = QStringLiteral("Профиль контакта");
        break;
      case ChatListTileLayout::Hit::pill:
        tip = QStringLiteral("Открыть активный звонок");
        break;
      default:
        tip = ChatListTile::hint(r.options.isShareMode);
        break;
    }
    QToolTip::showText(help->globalPos(), tip, this);
    return true;
  }
  return QWidget::event(event);
}

int ChatListRowsView::paintedControlCount() const {
  const auto [first, last] = _visibleRange();
  // Each visible row counts as two controls: the row itself at the even index and its avatar at
  // the odd one.
  return 2 * (last - first);
}

PaintedControl ChatListRowsView::paintedControl(int index) const {
  const auto [first, last] = _visibleRange();
  // With first at 5, index 3 is row 5 + 1 = 6 and, being odd, its avatar. The numbering follows
  // the visible range, so the same index names another chat after scrolling.
  const int row = first + index / 2;
  PaintedControl c;
  // An index beyond the visible rows gets an empty control.
  if (row >= last) return c;
  const ChatListRow& r = *rowOf(row);
  const QRectF rect = rowRect(row);
  if (index % 2 == 0) {
    c.name = ChatListTile::buildSemanticLabel(r.item.preview, r.item.timeLabel, r.item.title, r.item.unreadCount);
    c.description = ChatListTile::hint(r.options.isShareMode);
    c.rect = rect;
    c.radius = glassStyleOf(this).cardRadius;
  } else {
    c.name = ChatListTile::avatarLabel(r.item.title);
    c.description = QStringLiteral("Профиль контакта");
    c.rect = layoutOf(row).avatar.translated(rect.topLeft());
    c.radius = c.rect.width() / 2;
  }
  return c;
}

void ChatListRowsView::activatePaintedControl(int index) {
  // Must decode the index exactly as paintedControl() does, or the control announced and the one
  // activated would differ.
  const auto [first, last] = _visibleRange();
  const int row = first + index / 2;
  if (row >= last) return;
  const int64_t id = rowOf(row)->item.chatId;
  if (index % 2 == 0)
    Q_EMIT chatTapped(id);
  else
    Q_EMIT avatarTapped(id);
}

}  // namespace tamrix
