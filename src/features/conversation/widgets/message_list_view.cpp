/*
 * Shows a conversation as a scrolling list that measures, places and paints its own rows, standing
 * on its newest end. Row 0 is the newest message and _pixels is the distance scrolled up from
 * there, while the source counts from the oldest. layoutWindow() measures rows into _heights and
 * stacks them in _index and _bottoms; painting, hit testing and media boxes read that placement.
 * Presses, scroll runs and row animations keep start times, and _tick() repaints until nothing
 * moves. Whatever changes the list must go through timelineChanged(), or the old placement stays
 * in use.
 */
#include "features/conversation/widgets/message_list_view.h"

#include "core/clock.h"
#include "design/glass_icons.h"
#include "design/glass_scroll_bar_style.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"
#include "features/conversation/widgets/bubbles/message_bubble_painter.h"
#include "features/conversation/widgets/bubbles/message_media_content.h"
#include "features/conversation/widgets/date_separator.h"
#include "features/conversation/widgets/message_list_source.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass/states/message_bubble_skeleton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// The rows carry their own 2 px above and below.
constexpr double kRowGap = 0;
// The lines of the unread divider end this far from the list's sides.
constexpr double kSideMargin = 12;

// A style without a font family keeps the application's default one.
QFont textFont(const GlassStyle& style, int pixels, int weight = QFont::Normal) {
  QFont font;
  if (!style.fontFamily.isEmpty()) font.setFamily(style.fontFamily);
  font.setPixelSize(pixels);
  font.setWeight(QFont::Weight(weight));
  return font;
}

}  // namespace

MessageListView::MessageListView(Clock& clock, QWidget* parent) : QAbstractScrollArea(parent), _clock(clock) {
  setObjectName(QStringLiteral("message_list"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAttribute(Qt::WA_TranslucentBackground);
  // Links and contact ids show the pointing hand under a hovering pointer.
  viewport()->setMouseTracking(true);
  // The bar's range is in pixels, so one step is 40 px.
  verticalScrollBar()->setSingleStep(40);
  installGlassAccessibility();
  // Tab steps through the rows' media controls; the list keeps taking focus on a click as a
  // scroll area does (Ctrl+C of a selected text needs it).
  _keys = new PaintedControlFocus(this, this);
  _keys->setKeyboardEntryOnly(true);
  setFocusPolicy(Qt::StrongFocus);
  _applyScrollBarLook();
}

void MessageListView::_applyScrollBarLook() {
  // The kit's thin translucent handle over the conversation, in the theme's colours.
  GlassScrollBarStyle::apply(verticalScrollBar());
}

void MessageListView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // The theme host announces a new style this way.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _applyScrollBarLook();
}

int MessageListView::focusedPaintedControl() const { return _keys ? _keys->current() : -1; }

MessageListView::~MessageListView() = default;

// Clearing _measuredAhead makes the next paint place just the rows in view; the wider window is
// used from the frame after it.
void MessageListView::setSource(MessageListSource* source) {
  _source = source;
  _measuredAhead = false;
  timelineChanged();
}

void MessageListView::setMediaContent(MessageMediaContent* media) {
  if (_media) _media->disconnect(this);
  _media = media;
  if (_media) {
    // `changed` only repaints, while `layoutChanged` has the rows placed again, since a media box
    // may have another height.
    connect(_media, &MessageMediaContent::changed, viewport(), qOverload<>(&QWidget::update));
    connect(_media, &MessageMediaContent::layoutChanged, this, &MessageListView::timelineChanged);
    connect(_media, &MessageMediaContent::rowChanged, this, [this](const QString& id) {
      // Said while the rows are placed (the row is being measured): where it will stand is not
      // known yet.
      if (_placingRows) return viewport()->update();
      const QRectF box = mediaBoxInViewport(id);
      // A little around it: the pressed row is scaled about its centre.
      if (!box.isEmpty()) viewport()->update(box.toAlignedRect().adjusted(-4, -4, 4, 4));
    });
  }
  // Rows measured before give their media no box: every row is measured again.
  _heights.clear();
  timelineChanged();
}

// Gives an empty rect when the row is not measured, has no media box or lies outside the placed
// window. _heights knows a row's geometry but not its position, so the window is searched for the
// id.
QRectF MessageListView::mediaBoxInViewport(const QString& stableId) {
  if (!_source || _mode != Mode::list) return {};
  const auto it = _heights.constFind(stableId);
  if (it == _heights.constEnd() || it->geometry.mediaBox.isNull()) return {};
  const double viewBottom = viewport()->height();
  for (const Placed& p : layoutWindow()) {
    if (p.row >= _source->count() || _source->at(_source->count() - 1 - p.row).stableMessageId() != stableId) continue;
    // Distances grow upwards from the newest end, y grows downwards. In a viewport 600 px high
    // with _pixels at 100, a row whose bottom is at 150 ends at y = 600 - (150 - 100) = 550.
    const double bottomY = viewBottom - (p.bottom - _pixels);
    return it->geometry.mediaBox.translated(0, bottomY - it->geometry.height - kRowGap);
  }
  return {};
}

// For callers that hold no placed window: it places one first, while paintEvent() can pass on the
// window it already has.
void MessageListView::reportMediaVisibility() {
  if (!_media || !_source || _mode != Mode::list) return;
  _reportMediaVisibility(layoutWindow());
}

void MessageListView::_reportMediaVisibility(const std::vector<Placed>& window) {
  if (!_media || !_source || _mode != Mode::list) return;
  QHash<QString, double> fractions;
  const double viewBottom = viewport()->height();
  for (const Placed& p : window) {
    if (p.row >= _source->count()) continue;
    const int k = _source->count() - 1 - p.row;
    const QString id = _source->at(k).stableMessageId();
    const auto it = _heights.constFind(id);
    if (it == _heights.constEnd() || it->geometry.mediaBox.isNull()) continue;
    // The row's bubble sits at the bottom of its area, under its chips and divider.
    const double bottomY = viewBottom - (p.bottom - _pixels);
    const QRectF box = it->geometry.mediaBox.translated(0, bottomY - it->geometry.height - kRowGap);
    // A box from y = -50 to 150 in a viewport 600 px high shows 150 of its 200 px, a fraction of
    // 0.75. A box wholly outside gives 0, as the difference would be negative.
    const double shown = std::max(0.0, std::min(box.bottom(), viewBottom) - std::max(box.top(), 0.0));
    fractions.insert(id, box.height() > 0 ? std::clamp(shown / box.height(), 0.0, 1.0) : 0.0);
  }
  _media->setVisibleFractions(fractions);
}

// Outside the list mode maxExtent() is 0, so _syncScrollBar() pulls _pixels to 0, and a list that
// comes back stands at its newest end.
void MessageListView::setMode(Mode mode) {
  if (mode == _mode) return;
  _mode = mode;
  _indexStale = true;
  _syncScrollBar();
  viewport()->update();
}

void MessageListView::setLoadingMore(bool loading) {
  if (loading == _loadingMore) return;
  _loadingMore = loading;
  _extentTotal.reset();
  timelineChanged();
}

void MessageListView::setDaySeparatorsShown(bool shown) {
  if (shown == _daySeparators) return;
  _daySeparators = shown;
  timelineChanged();
}

// The bottom inset is one of the layout keys, so the next layout places the rows again from it.
// The top inset only lengthens the scroll extent.
void MessageListView::setContentInsets(double top, double bottom) {
  if (top == _topInset && bottom == _bottomInset) return;
  _topInset = top;
  _bottomInset = bottom;
  _extentTotal.reset();
  _syncScrollBar();
  viewport()->update();
}

// Measured heights stay: _rowHeight() measures again only rows whose revision, media revision,
// width or decoration key differs. The extent has to be dropped before _syncScrollBar(), which
// would otherwise set the bar from the old total.
void MessageListView::timelineChanged() {
  _extentTotal.reset();
  _indexStale = true;
  // A new list may hold new message values under the same revisions; the rows are decorated and
  // the pictures painted from them again, as a direct paint would.
  ++_decorationEpoch;
  _pictures.clear();
  _syncScrollBar();
  viewport()->update();
}

// The history loader is one more row past the oldest message, and only over a list that has
// messages. Its number equals the message count, which is how _rowHeight() and _paintRow() tell it
// from a message.
int MessageListView::_rowCount() const {
  if (!_source || _mode != Mode::list) return 0;
  const int n = _source->count();
  return n + (_loadingMore && n > 0 ? 1 : 0);
}

void MessageListView::setAvatarPictures(AvatarPictures* pictures) {
  if (_avatars) _avatars->disconnect(this);
  _avatars = pictures;
  // A new epoch makes _rowOf() ask again for a sender's picture when it next reads the row,
  // without decorating or measuring it anew.
  ++_avatarEpoch;
  if (_avatars) {
    connect(_avatars, &AvatarPictures::changed, this, [this] {
      // The kept rows take their senders' pictures again.
      ++_avatarEpoch;
      viewport()->update();
    });
  }
  viewport()->update();
}

namespace {

qreal screenScaleOf(const QWidget* viewport) {
  return viewport->devicePixelRatioF() > 0 ? viewport->devicePixelRatioF() : 1.0;
}

}  // namespace

// Builds a row from nothing. The message, side and width are set first because decorateBubble() is
// handed the row with them, and the media box comes last because boxFor() is asked with the
// decorated row.
MessageBubbleRow MessageListView::_bubbleRow(const Message& message) {
  ++_decorations;
  MessageBubbleRow row;
  row.message = message;
  row.isMine = _source->isMine(message);
  row.maxWidth = bubbleWidthFor(viewport()->width(), row.isMine);
  _source->decorateBubble(row);
  if (_media) row.mediaBox = _media->boxFor(row);
  return row;
}

// Stores a fresh row with the revision and epoch it was decorated under, which _rowOf() compares
// later. The selection is read before the row is moved from, and the avatar epoch of -1 makes
// _rowOf() look up the sender's picture.
void MessageListView::_keepDecoration(CachedHeight& cached, MessageBubbleRow row) {
  cached.decoratedSelection = row.textSelection;
  cached.row = std::move(row);
  cached.decoratedAt = _source->decorationsRevision();
  cached.decoratedEpoch = _decorationEpoch;
  cached.avatarEpoch = -1;
}

// Brings the kept row up to date and returns it. It is decorated again only if the epoch or the
// source's decoration revision moved; the picture, the window width and the live selection are
// then set on top. Nothing is measured here, and the reference is good only as long as the
// `cached` entry.
const MessageBubbleRow& MessageListView::_rowOf(CachedHeight& cached, const Message& message) {
  if (cached.decoratedEpoch != _decorationEpoch || cached.decoratedAt != _source->decorationsRevision())
    _keepDecoration(cached, _bubbleRow(message));
  MessageBubbleRow& row = cached.row;
  const qreal dpr = screenScaleOf(viewport());
  // The picture is asked for in device pixels, so a screen with another scale needs another one.
  // Own rows never ask.
  if (_avatars && !row.isMine && (cached.avatarEpoch != _avatarEpoch || cached.avatarDpr != dpr)) {
    // The message's own address, else the one the conversation knows for the sender.
    std::optional<QString> address = row.message.senderAvatarUrl;
    // A blank address counts as none.
    if (!address || address->trimmed().isEmpty()) {
      const QString known = row.avatarUrls.value(QString::number(row.message.senderId));
      if (!known.isEmpty()) address = known;
    }
    row.senderAvatar = _avatars->picture(address, int(std::lround(MessageBubbleLayout::kAvatar * dpr)));
    cached.avatarEpoch = _avatarEpoch;
    cached.avatarDpr = dpr;
  } else if (!_avatars && !row.senderAvatar.isNull()) {
    row.senderAvatar = QImage();
  }
  // The waveform is sized by the window the conversation shows in.
  if (row.voice) row.voice->screenWidth = window() ? window()->width() : viewport()->width();
  // The live selection covers the one the decoration gave, and decoratedSelection brings that one
  // back when the live one is gone or moves to another row.
  if (_textSelection && _textSelection->id == row.message.stableMessageId()) {
    row.textSelection = _textSelection->range();
  } else {
    row.textSelection = cached.decoratedSelection;
  }
  return row;
}

// Decorates the row whatever its epochs say, then measures it through _rowOf(), so that the
// geometry and the label come from the same row that is painted. Each measuring takes a new number
// in `measure`, which _paintRow() hands to the picture cache along with the row's id.
void MessageListView::_measureBubble(CachedHeight& cached, const Message& message, double width) {
  const GlassStyle& style = glassStyleOf(this);
  _keepDecoration(cached, _bubbleRow(message));
  const MessageBubbleRow& row = _rowOf(cached, message);
  cached.geometry =
      MessageBubbleLayout::measure(row, width, style, _appearance, _now ? *_now : QDateTime::currentDateTime());
  cached.label = MessageBubbleLayout::accessibleLabel(row);
  cached.avatarTap = row.hasAvatarTap;
  cached.reactionTap = row.hasReaction;
  cached.bubble = cached.geometry.height;
  cached.measure = _measures++;
}

void MessageListView::setBubbleAppearance(const BubbleAppearance& appearance) {
  if (appearance == _appearance) return;
  _appearance = appearance;
  timelineChanged();
}

// A negative width marks an entry that was made but not measured yet, so it gives null like an
// unknown id. The pointer leads into the cache and should not be kept past the next layout.
const MessageBubbleGeometry* MessageListView::bubbleGeometry(const QString& stableId) const {
  auto it = _heights.constFind(stableId);
  return it == _heights.constEnd() || it->width < 0 ? nullptr : &it->geometry;
}

// Gathers what can move rows without touching a row's own revision, once per layout, for
// _syncIndex() to compare with the last placement. The ids of both ends are needed besides the
// count: one message added and the oldest one dropped leave the count as it was.
MessageListView::LayoutKeys MessageListView::_layoutKeys() const {
  const GlassStyle& style = glassStyleOf(this);
  LayoutKeys keys;
  keys.width = viewport()->width();
  keys.mineDecoration = MessageBubbleDecoration::key(style.dark, true, style.effectiveReduceAnimations(),
                                                     _appearance.style, _appearance.cornerFactor);
  keys.otherDecoration = MessageBubbleDecoration::key(style.dark, false, style.effectiveReduceAnimations(),
                                                      _appearance.style, _appearance.cornerFactor);
  keys.unread = _source ? _source->firstUnreadId() : std::nullopt;
  keys.bottomInset = _bottomInset;
  keys.rows = _rowCount();
  if (_source && _source->count() > 0) {
    keys.newestId = _source->at(_source->count() - 1).stableMessageId();
    keys.oldestId = _source->at(0).stableMessageId();
  }
  return keys;
}

// Returns the full height of a row, with its day chip and unread divider, and fills the index
// entry for it. The bubble is measured only if one of its four keys differs from the kept one; the
// chip and the divider are added each time, as they depend on the neighbours and not on the
// bubble.
double MessageListView::_rowHeight(int row, const LayoutKeys& keys, IndexedRow& entry) {
  const int n = _source->count();
  if (row >= n) {
    // The empty id tells _syncIndex() to pass over the loader, which has no revision.
    entry = {QString(), 0, kLoaderHeight};
    return kLoaderHeight;
  }
  const int k = n - 1 - row;
  const Message& message = _source->at(k);
  const QString id = message.stableMessageId();
  const int revision = _source->rowRevision(id);
  // A hidden row keeps its place in the index with no height, so row numbers still match the
  // source's messages.
  if (_media && _media->hidesRow(id)) {
    entry = {id, revision, 0};
    return 0;
  }
  const int mediaRevision = _media ? _media->layoutRevision(id) : 0;
  const int width = keys.width;
  const QString& decoration = _source->isMine(message) ? keys.mineDecoration : keys.otherDecoration;
  CachedHeight& cached = _heights[id];
  if (cached.revision != revision || cached.mediaRevision != mediaRevision || cached.width != width ||
      cached.decoration != decoration) {
    // The extent counted this row by its old height, or by the estimate.
    const double counted = cached.width == width ? cached.bubble + kRowGap : kEstimatedRowHeight;
    _measureBubble(cached, message, width);
    // Corrects the total by the difference instead of walking all rows again: a row counted as 70
    // px that measures 110 adds 40.
    if (_extentTotal) *_extentTotal += cached.bubble + kRowGap - counted;
    cached.revision = revision;
    cached.mediaRevision = mediaRevision;
    cached.width = width;
    cached.decoration = decoration;
  }
  double height = cached.bubble + kRowGap;
  if (_daySeparators && _source->needsDateSeparator(k)) height += DateSeparator::kRowHeight;
  if (keys.unread && *keys.unread == id) height += kUnreadDividerHeight;
  entry = {id, revision, height};
  return height;
}

// Keeps _bottoms one longer than _index: _bottoms[i] is where row i starts, counted up from the
// newest end, and _bottoms[i + 1] is where it ends. With an inset of 10 and heights of 50 and 70
// it holds 10, 60 and 130.
void MessageListView::_syncIndex(const LayoutKeys& keys) {
  if (_indexStale || !(keys == _indexKeys)) {
    // The list, the width or the looks changed: rows are placed again from the newest end, their
    // known heights kept.
    _index.clear();
    _bottoms.assign(1, keys.bottomInset);
    _indexKeys = keys;
    _indexStale = false;
    return;
  }
  // A row whose revision moved is measured again, and every row above it moves with it.
  size_t dirty = _index.size();
  // Media revisions are not compared here; `layoutChanged` marks the whole index stale for them.
  for (size_t i = 0; i < _index.size(); ++i) {
    IndexedRow& entry = _index[i];
    if (entry.id.isEmpty() || _source->rowRevision(entry.id) == entry.revision) continue;
    _rowHeight(int(i), keys, entry);
    dirty = std::min(dirty, i);
  }
  // Sums below the lowest changed row stay. If row 1 in 10, 60, 130 grows from 70 to 90 px, only
  // the last sum changes, to 150. With no change `dirty` is the index's size and the loop does
  // nothing.
  for (size_t i = dirty; i < _index.size(); ++i) _bottoms[i + 1] = _bottoms[i] + _index[i].height;
}

// The largest value _pixels may have: the content's height less the viewport's, and 0 when all of
// it fits. Content of 1500 px in a viewport of 600 gives 900. Rows not measured count with an
// estimate, so the value shifts as _rowHeight() corrects the total; the kept total holds for one
// width only.
double MessageListView::maxExtent() const {
  if (_mode != Mode::list || !_source) return 0;
  if (_extentTotal && _extentWidth == viewport()->width()) return std::max(0.0, *_extentTotal - viewport()->height());
  double total = _topInset + _bottomInset;
  const int rows = _rowCount();
  const std::optional<QString> unread = _source->firstUnreadId();
  // A timeline just set has no row measured: its rows' ids are not read then, the walk over every
  // message being most of the cost of opening a long chat.
  const bool anyMeasured = !_heights.isEmpty();
  for (int row = 0; row < rows; ++row) {
    if (row < _source->count()) {
      const int k = _source->count() - 1 - row;
      // The unread row can only be found by its id, so ids are read for it even when nothing is
      // measured.
      if (anyMeasured || unread) {
        const QString id = _source->at(k).stableMessageId();
        auto it = _heights.constFind(id);
        total +=
            it != _heights.constEnd() && it->width == viewport()->width() ? it->bubble + kRowGap : kEstimatedRowHeight;
        if (unread && *unread == id) total += kUnreadDividerHeight;
      } else {
        total += kEstimatedRowHeight;
      }
      // The chips and the divider above a row, as the layout places them.
      if (_daySeparators && _source->needsDateSeparator(k)) total += DateSeparator::kRowHeight;
    } else {
      total += kLoaderHeight;
    }
  }
  _extentTotal = total;
  _extentWidth = viewport()->width();
  return std::max(0.0, total - viewport()->height());
}

// Returns the rows that touch the viewport, widened by `beyond` at both ends, from newer to older.
// Rows are measured in order until the window's far edge is reached, so the first jump to old
// messages measures every row on the way.
std::vector<MessageListView::Placed> MessageListView::layoutWindow(double beyond) {
  std::vector<Placed> placed;
  const double low = _pixels - beyond;
  const double high = _pixels + viewport()->height() + beyond;
  // Measuring a row can lead back here: a picture that starts loading when its row is decorated
  // says its row changed, and the list asks where that row stands. That inner call only reads the
  // rows placed so far. Placing rows from inside the measure of the next one placed that row
  // twice: every row above it stood one row too high, and in a short chat the row past the oldest
  // message was drawn as the history loader, with no load to take it away.
  if (!_placingRows) {
    // An emptied list forgets its placement, so that rows arriving later start from a clean index.
    if (_rowCount() == 0) {
      _index.clear();
      _indexStale = true;
      return placed;
    }
    const QScopedValueRollback<bool> placing(_placingRows, true);
    const LayoutKeys keys = _layoutKeys();
    _syncIndex(keys);
    // Rows below the window are measured once, when the window first passes them; after that
    // their heights place the window.
    while (int(_index.size()) < keys.rows && _bottoms.back() < high) {
      IndexedRow entry;
      const double height = _rowHeight(int(_index.size()), keys, entry);
      _index.push_back(std::move(entry));
      _bottoms.push_back(_bottoms.back() + height);
    }
  }
  if (_bottoms.empty()) return placed;
  // The first row whose top reaches the window's low edge.
  const auto first = std::lower_bound(_bottoms.begin() + 1, _bottoms.end(), low);
  // With bottoms of 10, 60, 130 and 200 and a window from 70 to 150, the search stops at 130, the
  // top of row 1. The loop then takes row 1 (60 to 130) and row 2 (130 to 200), and would stop at
  // a row starting at 150 or above.
  for (size_t row = size_t(first - _bottoms.begin()) - 1; row < _index.size() && _bottoms[row] < high; ++row) {
    placed.push_back({int(row), _bottoms[row], _index[row].height});
  }
  return placed;
}

// The bar counts from the top and _pixels from the bottom, so an extent of 900 with _pixels at 200
// puts the bar at 700. While _syncing is set, scrollContentsBy() ignores the bar's own moves;
// otherwise it would write the rounded value back into _pixels and end a running scroll.
void MessageListView::_syncScrollBar() {
  const double extent = maxExtent();
  _pixels = std::clamp(_pixels, 0.0, extent);
  _syncing = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, int(std::ceil(extent)));
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setValue(int(std::lround(extent - _pixels)));
  _syncing = false;
}

// A direct move ends a running scroll, whose next tick would otherwise pull the list back onto its
// path.
void MessageListView::scrollToPixels(double pixels) {
  _scrollRun.reset();
  _moveTo(pixels);
}

// A duration of 0 or less jumps at once. The target is kept as given: _moveTo() clamps each step
// against the extent of that moment, which may change on the way as rows are measured.
void MessageListView::animateToPixels(double pixels, std::chrono::milliseconds duration, const CubicCurve& curve) {
  if (duration.count() <= 0 || _mode != Mode::list) return scrollToPixels(pixels);
  _scrollRun = ScrollRun{_pixels, pixels, _clock.monotonicMs(), duration.count(), curve.toEasingCurve()};
  _ensureTicker();
}

// Emits scrolled() only when the clamped position differs from the present one, so pushing against
// either end stays silent. It leaves _scrollRun alone, as _tick() moves the list through here.
void MessageListView::_moveTo(double pixels) {
  const double extent = maxExtent();
  const double clamped = std::clamp(pixels, 0.0, extent);
  if (clamped == _pixels) return;
  _pixels = clamped;
  _syncScrollBar();
  viewport()->update();
  Q_EMIT scrolled(_pixels, maxExtent());
}

// Reached when the bar is moved by anything but _syncScrollBar(). The deltas are not used: the
// position is read from the bar, and a running scroll gives way to it.
void MessageListView::scrollContentsBy(int, int) {
  if (_syncing) return;
  const double extent = maxExtent();
  _scrollRun.reset();
  _pixels = std::clamp(extent - verticalScrollBar()->value(), 0.0, extent);
  viewport()->update();
  Q_EMIT scrolled(_pixels, extent);
}

void MessageListView::wheelEvent(QWheelEvent* event) {
  if (_mode != Mode::list) return;
  // A device that reports no pixels gives eighths of a degree: one notch of 120 becomes 120 / 8 *
  // 3 = 45 px.
  const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 8 * 3 : event->pixelDelta();
  // Up, towards the older messages, moves away from the newest end.
  scrollToPixels(_pixels + delta.y());
  _trackFling(event->phase(), delta.y());
  event->accept();
}

void MessageListView::_trackFling(Qt::ScrollPhase phase, double dy) {
  constexpr int64_t kWindowMs = 100;
  const int64_t now = _clock.monotonicMs();
  switch (phase) {
    case Qt::ScrollBegin:
      _scrollSteps.clear();
      break;
    case Qt::ScrollUpdate:
      _scrollSteps.push_back({now, dy});
      break;
    case Qt::ScrollEnd: {
      // The distance between the first and the last step of the last 100 ms, over their time;
      // fingers that rested before they lifted fling nothing.
      const auto first = std::find_if(_scrollSteps.begin(), _scrollSteps.end(),
                                      [&](const ScrollStep& s) { return now - s.at <= kWindowMs; });
      double velocity = 0;
      // A single step, or steps within one millisecond, leave the velocity at 0 and avoid a
      // division by zero. flingEnded() is emitted even then.
      if (first != _scrollSteps.end() && _scrollSteps.back().at > first->at) {
        double moved = 0;
        // The first step's distance was covered before its time stamp, so it is left out. Steps of
        // 10 px at 0, 20 and 40 ms make 20 px in 40 ms, or 500 px per second.
        for (auto it = std::next(first); it != _scrollSteps.end(); ++it) moved += it->dy;
        velocity = moved * 1000.0 / double(_scrollSteps.back().at - first->at);
      }
      _scrollSteps.clear();
      Q_EMIT flingEnded(velocity);
      break;
    }
    case Qt::NoScrollPhase:
    case Qt::ScrollMomentum:
      break;
  }
}

// A new width needs no flag here: maxExtent() and the layout keys both compare it with the width
// they were made for.
void MessageListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  _syncScrollBar();
}

// Painting and the release of the mouse both take the button from here, so what is drawn and what
// reacts stay the same.
QRectF MessageListView::retryButtonRect() const {
  const QRectF area = viewport()->rect();
  return QRectF(area.center().x() - 70, area.center().y() + 64, 140, 40);
}

// Lists the messages in view with the rect of the bubble alone, without the day chip or divider
// above it. The loader is left out, and the shift of setRowShift() is not part of the rect.
std::vector<MessageListView::ShownRow> MessageListView::shownRows() {
  std::vector<ShownRow> out;
  if (_mode != Mode::list || !_source) return out;
  const double viewBottom = viewport()->height();
  for (const Placed& p : layoutWindow()) {
    if (p.row >= _source->count()) continue;
    const double bottomY = viewBottom - (p.bottom - _pixels);
    if (bottomY < 0 || bottomY - p.height > viewBottom) continue;
    const Message& message = _source->at(_source->count() - 1 - p.row);
    const QString id = message.stableMessageId();
    const double bubble = _heights[id].geometry.height;
    out.push_back({id, QRectF(0, bottomY - kRowGap - bubble, viewport()->width(), bubble), _source->isMine(message)});
  }
  return out;
}

// The shift moves only what is painted; _rowAt() and mediaBoxInViewport() keep using the unshifted
// place.
void MessageListView::setRowShift(std::function<double(const QString& stableId, bool mine)> shift) {
  _rowShift = std::move(shift);
  viewport()->update();
}

// Finds the message under a point and turns the point into the bubble's own coordinates. The
// loader and empty space give the default hit, which callers recognise by a negative k. Over a day
// chip or divider the row is found too, but the local y is negative.
MessageListView::RowHit MessageListView::_rowAt(const QPointF& point) {
  if (_mode != Mode::list || !_source) return {};
  const double viewBottom = viewport()->height();
  for (const Placed& p : layoutWindow()) {
    if (p.row >= _source->count()) continue;
    const double bottomY = viewBottom - (p.bottom - _pixels);
    // The top edge belongs to the row and the bottom edge does not, so a point on the border of
    // two rows hits just one.
    if (point.y() < bottomY - p.height || point.y() >= bottomY) continue;
    const int k = _source->count() - 1 - p.row;
    const CachedHeight& cached = _heights[_source->at(k).stableMessageId()];
    // The row's bubble sits at the bottom of its area, under any day chip or divider.
    return {k, QPointF(point.x(), point.y() - (bottomY - cached.geometry.height - kRowGap))};
  }
  return {};
}

// Shrinks a pressed bubble to 0.96 with an eased start, and after the release brings it back
// linearly from the scale it had then. Released at 0.98, it stands at 0.99 halfway through. The
// lower bound of 1 ms keeps a duration of 0 from dividing by zero.
double MessageListView::_pressScale(const QString& id, int64_t now) const {
  if (!_press || _press->id != id) return 1;
  auto easeOutCubic = [](double t) { return 1 - std::pow(1 - std::clamp(t, 0.0, 1.0), 3); };
  const GlassStyle& style = glassStyleOf(this);
  if (!_press->releasedAt) {
    const double in = std::max(1, style.longPressInMs);
    return 1 - 0.04 * easeOutCubic(double(now - _press->startedAt) / in);
  }
  const double out = std::max(1, style.longPressOutMs);
  const double t = std::clamp(double(now - *_press->releasedAt) / out, 0.0, 1.0);
  return _press->scaleAtRelease + (1 - _press->scaleAtRelease) * t;
}

// Sorts a press by what it hit. A right click goes to the selected text's menu, then to the media,
// then to the bubble's menu. A left click opens a _press, which lives until the bubble has scaled
// back, and starts either the hold to preview or the long-press timer. Taps are not sent here but
// in mouseReleaseEvent().
void MessageListView::mousePressEvent(QMouseEvent* event) {
  const RowHit hit = _rowAt(event->position());
  if (hit.k < 0) return QAbstractScrollArea::mousePressEvent(event);
  const Message& message = _source->at(hit.k);
  const QString id = message.stableMessageId();
  CachedHeight& pressed = _heights[id];
  const auto where = pressed.geometry.hitTest(hit.local, _rowOf(pressed, message));
  if (where.hit == MessageBubbleGeometry::Hit::none) return QAbstractScrollArea::mousePressEvent(event);
  if (event->button() == Qt::RightButton &&
      _textSelectionMenu(id, _heights[id].geometry, hit.local, event->globalPosition().toPoint())) {
    event->accept();
    return;
  }
  if (event->button() == Qt::RightButton) {
    const MessageBubbleGeometry& g = _heights[id].geometry;
    if (_media && g.mediaBox.contains(hit.local) && _media->secondaryTap(id, hit.local - g.mediaBox.topLeft())) {
      event->accept();
      return;
    }
    Q_EMIT bubbleMenuRequested(id, event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  _startTextSelection(id, _heights[id].geometry, hit.local, event->position());
  _press = Press{};
  _press->id = id;
  _press->startedAt = _clock.monotonicMs();
  if (where.tap && where.tap->kind == TextBubbleTap::Kind::keyboardButton) {
    // Remembered so that the release can report the same button, wherever the pointer is by then.
    _press->button = std::make_pair(where.tap->row, where.tap->column);
    Q_EMIT bubbleKeyboardButtonPressed(id, where.tap->row, where.tap->column, true);
  }
  if (where.tap && where.tap->kind == TextBubbleTap::Kind::previewCard) {
    // The card's ink spreads from the press, on the row's own motion.
    auto motion = _motions.find(id);
    // A row has no motion until it is painted, so the press may have to make one.
    if (motion == _motions.end()) motion = _motions.insert(id, BubbleMotion(_press->startedAt));
    motion->pressCard(hit.local - _heights[id].geometry.content.topLeft(), _press->startedAt);
    _press->card = true;
  }
  // Looked up afresh, as a slot of the keyboard button's signal may have caused the rows to be
  // measured again.
  const MessageBubbleGeometry& g = _heights[id].geometry;
  const bool mediaKind = g.kind == BubbleContentKind::file || g.kind == BubbleContentKind::media;
  // A video circle's own long press (full screen) wins there over the peek and the bubble's menu;
  // while messages are being selected the hold's selection press goes first.
  if (_media && !(_hold && _hold->selectionMode()) && where.hit == MessageBubbleGeometry::Hit::column &&
      !g.mediaBox.isNull() && g.mediaBox.contains(hit.local) &&
      _media->takesLongPress(id, hit.local - g.mediaBox.topLeft()))
    _press->mediaLongPressAt = hit.local - g.mediaBox.topLeft();
  if (_hold && !_press->mediaLongPressAt && where.hit == MessageBubbleGeometry::Hit::column &&
      ((!g.mediaBox.isNull() && g.mediaBox.contains(hit.local)) || (mediaKind && g.content.contains(hit.local)))) {
    // The peek's hold wins over the bubble's long press on a media item.
    _press->media = true;
    Q_EMIT bubbleMediaPressed(id);
    _hold->press();
    _ensureTicker();
    viewport()->update();
    event->accept();
    return;
  }
  // One timer serves all presses: it is made on the first and restarted by each later one.
  if (!_longPress) {
    _longPress = _clock.createTimer(this);
    _longPress->setSingleShot(true);
    connect(_longPress, &ClockTimer::timeout, this, [this] {
      // A timeout that comes after the release, or after the press has gone, does nothing.
      if (!_press || _press->releasedAt) return;
      // Set before anything is called, so that the release sees the press as used up and sends no
      // tap.
      _press->longPressed = true;
      if (_press->mediaLongPressAt) {
        if (_media) _media->longPress(_press->id, *_press->mediaLongPressAt);
        return;
      }
      Q_EMIT bubbleLongPressed(_press->id);
    });
  }
  _longPress->start(_press->mediaLongPressAt ? HoldToPreviewState::kHold
                                             : std::chrono::milliseconds(glassStyleOf(this).longPressDelayMs));
  _ensureTicker();
  viewport()->update();
  event->accept();
}

// Ends the press and decides whether it was a tap. The bubble starts scaling back in any case; a
// long press, a recognised hold, a text selection or a release over another row sends no tap.
void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
  if (_mode == Mode::offline && retryButtonRect().contains(event->position())) Q_EMIT retryRequested();
  if (!_press || _press->releasedAt || event->button() != Qt::LeftButton)
    return QAbstractScrollArea::mouseReleaseEvent(event);
  if (_longPress) _longPress->stop();
  // A recognised hold ends the peek and taps nothing.
  if (_press->media && (!_hold || !_hold->release())) _press->longPressed = true;
  const int64_t now = _clock.monotonicMs();
  // The scale has to be read before releasedAt is set, because _pressScale() takes the way back as
  // soon as it is.
  _press->scaleAtRelease = _pressScale(_press->id, now);
  _press->releasedAt = now;
  _ensureTicker();
  viewport()->update();
  if (_press->card) {
    auto motion = _motions.find(_press->id);
    if (motion != _motions.end()) motion->releaseCard(now);
  }
  if (const auto button = _press->button) {
    // Cleared before the signal, so the button is reported as let go just once.
    _press->button.reset();
    Q_EMIT bubbleKeyboardButtonPressed(_press->id, button->first, button->second, false);
    // A slot may have brought the press to its end meanwhile.
    if (!_press) return;
  }
  if (_press->longPressed) return;
  // A drag selected text: no tap.
  if (_textSelection && _textSelection->dragging) {
    _textSelection->dragging = false;
    return;
  }
  const RowHit hit = _rowAt(event->position());
  if (hit.k < 0) return;
  const Message& message = _source->at(hit.k);
  const QString id = message.stableMessageId();
  // The tap counts only on the row that was pressed. Within it, the place of the release decides
  // what is tapped, not the place of the press.
  if (id != _press->id) return;
  CachedHeight& released = _heights[id];
  const MessageBubbleRow& row = _rowOf(released, message);
  const MessageBubbleGeometry& g = released.geometry;
  const auto where = g.hitTest(hit.local, row);
  using Hit = MessageBubbleGeometry::Hit;
  switch (where.hit) {
    case Hit::retry:
      // Without the retry action the label stays, and a tap does nothing.
      if (row.hasRetry) Q_EMIT bubbleRetryRequested(id);
      break;
    case Hit::reaction:
      Q_EMIT bubbleReactionTapped(id, g.reactions[size_t(where.reaction)].emoji);
      break;
    case Hit::callCard:
      Q_EMIT bubbleCallCardTapped(id);
      break;
    case Hit::avatar:
      Q_EMIT bubbleAvatarTapped(id);
      break;
    case Hit::reply:
      Q_EMIT bubbleReplyTapped(id);
      break;
    case Hit::showInChat:
      Q_EMIT bubbleOpenInSourceChatTapped(id);
      break;
    case Hit::column:
      // The media box goes before the content around it, and the media gets the point in its box's
      // own coordinates.
      if (_media && g.mediaBox.contains(hit.local)) {
        _media->tap(id, hit.local - g.mediaBox.topLeft());
      } else if (g.content.contains(hit.local)) {
        if (g.kind == BubbleContentKind::file) Q_EMIT bubbleFileTapped(id);
        if (g.kind == BubbleContentKind::media) Q_EMIT bubbleMediaTapped(id);
      }
      break;
    case Hit::link: {
      const LinkifiedTarget& target = g.linkTargets[size_t(where.link)];
      if (target.kind == LinkifiedTarget::Kind::slotId) {
        Q_EMIT bubbleContactIdTapped(id, target.target);
      } else {
        Q_EMIT bubbleLinkTapped(id, target.target);
      }
      break;
    }
    case Hit::more:
      Q_EMIT bubbleMoreTapped(id);
      break;
    case Hit::voicePlay:
      if (row.voice && VoiceMessageBubble::takesTap(*row.voice)) Q_EMIT bubbleVoiceTapped(id);
      break;
    case Hit::textTap: {
      // A copy: the handler may lay the row out again.
      const TextBubbleTap tap = *where.tap;
      Q_EMIT bubbleTextTapped(id, tap);
      break;
    }
    case Hit::none:
      break;
  }
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
  QAbstractScrollArea::mouseMoveEvent(event);
  if ((event->buttons() & Qt::LeftButton) && _dragTextSelection(event->position())) {
    // Selecting is no press of the bubble: its long press and tap give way, and it scales back.
    if (_longPress) _longPress->stop();
    if (_press && !_press->releasedAt) {
      const int64_t now = _clock.monotonicMs();
      // With releasedAt set here, the later mouseReleaseEvent() returns early, which is what keeps
      // the tap from being sent.
      _press->scaleAtRelease = _pressScale(_press->id, now);
      _press->releasedAt = now;
      _ensureTicker();
    }
    viewport()->setCursor(Qt::IBeamCursor);
    return;
  }
  bool overLink = false;
  bool overBotText = false;
  const RowHit hit = _rowAt(event->position());
  if (hit.k >= 0) {
    const Message& message = _source->at(hit.k);
    CachedHeight& hovered = _heights[message.stableMessageId()];
    const MessageBubbleGeometry& g = hovered.geometry;
    // The full hit test runs on each move of the pointer, so rows with neither links nor tappable
    // text are spared it.
    if (!g.linkRects.empty() || (g.text && !g.text->taps.empty())) {
      const auto where = g.hitTest(hit.local, _rowOf(hovered, message)).hit;
      overLink = where == MessageBubbleGeometry::Hit::link || where == MessageBubbleGeometry::Hit::textTap;
    }
    overBotText = g.text && g.text->botText && g.text->body.contains(hit.local - g.content.topLeft());
  }
  if (overLink) {
    viewport()->setCursor(Qt::PointingHandCursor);
  } else if (overBotText) {
    // A bot's text can be selected.
    viewport()->setCursor(Qt::IBeamCursor);
  } else {
    viewport()->unsetCursor();
  }
}

void MessageListView::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // Out of sight (another page over the conversation): the media stop as if scrolled away; the
  // next full frame reports them again.
  if (_media) _media->setVisibleFractions({});
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const RowHit hit = _rowAt(event->position());
  if (_media && hit.k >= 0 && event->button() == Qt::LeftButton) {
    const QString id = _source->at(hit.k).stableMessageId();
    const MessageBubbleGeometry& g = _heights[id].geometry;
    if (g.mediaBox.contains(hit.local) && _media->doubleTap(id, hit.local - g.mediaBox.topLeft())) {
      event->accept();
      return;
    }
  }
  QAbstractScrollArea::mouseDoubleClickEvent(event);
}

// Finds or makes the animator of a row and starts the ticker if it has something to show. The
// entry animation can begin only when the animator is made, so isRecentlyInserted() matters just
// then; later calls pass on the failed and read flags. paintEvent() drops animators of rows out of
// sight, so a row that returns while still recent enters again.
MessageEntryAnimator& MessageListView::_animatorFor(const Message& message, bool mine, int64_t now) {
  const QString key = message.stableMessageId();
  const bool inserted = _source->isRecentlyInserted(message.id);
  const bool failed = _source->isRecentlyFailed(message.id);
  const bool read = _source->isRecentlyRead(message.id);
  auto it = _animators.find(key);
  if (it == _animators.end()) {
    it = _animators.insert(key, MessageEntryAnimator(mine, inserted, failed, read, now));
  } else {
    it->update(failed, read, now);
  }
  if (it->isAnimating(now)) _ensureTicker();
  return *it;
}

// One ticker of 16 ms, about 60 frames a second, drives scroll runs, presses and row animations
// alike. Calling this while it runs changes nothing.
void MessageListView::_ensureTicker() {
  if (!_ticker) {
    _ticker = _clock.createTimer(this);
    _ticker->setSingleShot(false);
    connect(_ticker, &ClockTimer::timeout, this, &MessageListView::_tick);
  }
  if (!_ticker->isActive()) _ticker->start(std::chrono::milliseconds(16));
}

// Advances the scroll run, then looks for anything still in motion and asks for the smallest
// repaint that shows it.
void MessageListView::_tick() {
  const int64_t now = _clock.monotonicMs();
  if (_scrollRun) {
    // A copy, because _moveTo() emits scrolled() and a slot may reset the run while it is still
    // being read.
    const ScrollRun run = *_scrollRun;
    const double t = std::clamp(double(now - run.startedAt) / double(run.durationMs), 0.0, 1.0);
    // A run from 0 to 300 whose curve stands at 0.5 moves the list to 150.
    _moveTo(run.from + (run.to - run.from) * run.curve.valueForProgress(t));
    if (t >= 1) _scrollRun.reset();
  }
  bool running = _scrollRun.has_value();
  for (auto it = _animators.cbegin(); it != _animators.cend() && !running; ++it) running = it->isAnimating(now);
  if (_press) {
    // The press outlives the mouse button until the bubble is back at full size, then it is
    // dropped.
    const bool settled = _press->releasedAt && now - *_press->releasedAt >= glassStyleOf(this).longPressOutMs;
    if (settled) {
      _press.reset();
    } else {
      running = true;
    }
  }
  // Any scroll, press or entry repaints the whole viewport, motion inside bubbles only their
  // areas. With neither, the ticker stops, and the next press, animated scroll or paint with a
  // moving row starts it again.
  if (running) {
    viewport()->update();
  } else if (!_movingAreas.isEmpty()) {
    // Only the rows that move are painted again.
    viewport()->update(_movingAreas);
  } else if (_ticker) {
    _ticker->stop();
  }
}

// Null when no motion is kept for the row, as before its first paint or after it has left the
// view.
const BubblePaintFrame* MessageListView::bubbleFrame(const QString& stableId) const {
  auto it = _motions.constFind(stableId);
  return it == _motions.constEnd() ? nullptr : &it->lastFrame();
}

// Paints the rows that touch the dirty region, then forgets the state of rows out of sight. A
// repaint of the whole viewport also refreshes what accessibility and keyboard focus know of the
// view and tells the media how much of each box shows. At the end it notes which rows are still
// moving, for _tick() to repaint.
void MessageListView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& style = glassStyleOf(this);
  _paintedLastFrame = 0;
  if (_mode == Mode::skeletons) return _paintSkeletons(painter, style);
  if (_mode == Mode::offline) return _paintOffline(painter, style);
  if (!_source) return;
  const int64_t now = _clock.monotonicMs();
  const double viewBottom = viewport()->height();
  // Another theme: every kept picture is of the old one.
  _pictures.useLooks(style);
  // A timeline's first frame measures the rows it shows; those a scroll reaches next are measured on
  // the loop's next turn, after the frame.
  const bool ahead = _measuredAhead;
  const std::vector<Placed> window = layoutWindow(ahead ? kPrepareBeyond : 0);
  if (!_measuredAhead) {
    _measuredAhead = true;
    QTimer::singleShot(0, this, [this] { layoutWindow(); });
  }
  // Rows the window no longer holds keep no animation state and no picture.
  QSet<QString> shown;
  for (const Placed& p : window) {
    const double bottomY = viewBottom - (p.bottom - _pixels);
    const QRectF area(0, bottomY - p.height, viewport()->width(), p.height);
    if (area.bottom() < 0 || area.top() > viewBottom) continue;
    // Noted before the test of the dirty region: a partial repaint must not drop the animation and
    // picture of a row that is in view but not being repainted.
    if (p.row < _source->count()) shown.insert(_source->at(_source->count() - 1 - p.row).stableMessageId());
    if (!event->region().intersects(area.toAlignedRect())) continue;
    // The loader stands for no message, so it is never shifted.
    const double shift = _rowShift && p.row < _source->count()
                             ? _rowShift(_source->at(_source->count() - 1 - p.row).stableMessageId(),
                                         _source->isMine(_source->at(_source->count() - 1 - p.row)))
                             : 0;
    if (shift != 0) {
      painter.save();
      painter.translate(shift, 0);
    }
    _paintRow(painter, p.row, area, style, now);
    if (shift != 0) painter.restore();
    ++_paintedLastFrame;
  }
  for (auto it = _animators.begin(); it != _animators.end();) {
    it = shown.contains(it.key()) ? std::next(it) : _animators.erase(it);
  }
  for (auto it = _motions.begin(); it != _motions.end();) {
    it = shown.contains(it.key()) ? std::next(it) : _motions.erase(it);
  }
  _pictures.keepOnly(shown);
  // Partial repaints skip this and keep the lists of the last full one, since nothing has scrolled
  // or changed place in them.
  if (event->region().boundingRect() == viewport()->rect()) {
    std::vector<VisibleRow> visible;
    std::vector<VisiblePart> parts;
    for (const Placed& p : window) {
      if (p.row >= _source->count()) continue;
      const double bottomY = viewBottom - (p.bottom - _pixels);
      const QRectF area(0, bottomY - p.height, viewport()->width(), p.height);
      if (area.bottom() < 0 || area.top() > viewBottom) continue;
      const Message& message = _source->at(_source->count() - 1 - p.row);
      const QString id = message.stableMessageId();
      const auto cached = _heights.constFind(id);
      visible.push_back({cached == _heights.constEnd() ? QString() : cached->label, area});
      // The bubble sits at the bottom of the row's area, under its chips and divider.
      if (cached != _heights.constEnd())
        _collectAccessibleParts(id, *cached, QPointF(0, bottomY - cached->geometry.height - kRowGap), parts);
    }
    _visibleRows = std::move(visible);
    _visibleParts = std::move(parts);
    std::vector<VisibleControl> controls;
    if (_media) {
      for (const Placed& p : window) {
        if (p.row >= _source->count()) continue;
        const QString id = _source->at(_source->count() - 1 - p.row).stableMessageId();
        const QRectF box = mediaBoxInViewport(id);
        if (box.isEmpty() || box.bottom() < 0 || box.top() > viewBottom) continue;
        const std::vector<MessageMediaContent::Control> own = _media->controls(id);
        for (size_t i = 0; i < own.size(); ++i)
          controls.push_back({id, int(i), own[i].name, own[i].rect.translated(box.topLeft())});
      }
    }
    _visibleControls = std::move(controls);
    // The window just placed is the one the media are told of, unless it was the first frame's
    // narrower one: placing it again walked every placed row a second time per frame.
    if (ahead) {
      _reportMediaVisibility(window);
    } else {
      reportMediaVisibility();
    }
  }
  // Rows that stopped moving drop out.
  {
    QRegion moving;
    for (const Placed& p : window) {
      if (p.row >= _source->count()) continue;
      auto m = _motions.constFind(_source->at(_source->count() - 1 - p.row).stableMessageId());
      if (m == _motions.constEnd() || !m->isMoving()) continue;
      const double bottomY = viewBottom - (p.bottom - _pixels);
      moving += QRectF(0, bottomY - p.height, viewport()->width(), p.height).toAlignedRect().adjusted(0, -12, 0, 12);
    }
    // Replaced on each paint, so an area stays listed only as long as its row reports motion.
    _movingAreas = moving;
  }
  if (!_movingAreas.isEmpty()) _ensureTicker();
  // The ring of the control Tab reached, in the list's coordinates as the controls are.
  if (_keys->current() >= 0) {
    painter.save();
    painter.translate(-QPointF(viewport()->pos()));
    _keys->paintRing(painter, style.tokens, style.dark);
    painter.restore();
  }
}

// Works down the row's area: day chip, divider, bubble. The order and heights must match what
// _rowHeight() added up, or the bubble would leave its area and hit tests would miss it.
void MessageListView::_paintRow(QPainter& painter, int row, const QRectF& area, const GlassStyle& style, int64_t now) {
  const int n = _source->count();
  if (row >= n) return _paintLoader(painter, area, style);
  const int k = n - 1 - row;
  const Message& message = _source->at(k);
  if (_media && _media->hidesRow(message.stableMessageId())) return;
  const bool mine = _source->isMine(message);
  double top = area.top();
  if (_daySeparators && _source->needsDateSeparator(k)) {
    const QDateTime now = _now ? *_now : QDateTime::currentDateTime();
    DateSeparator::paint(painter, QRectF(0, top, area.width(), DateSeparator::kRowHeight),
                         DateSeparator::formatDate(message.timestamp.toLocalTime(), now), style);
    top += DateSeparator::kRowHeight;
  }
  const std::optional<QString> unread = _source->firstUnreadId();
  if (unread && *unread == message.stableMessageId()) {
    _paintDivider(painter, QRectF(0, top, area.width(), kUnreadDividerHeight), _source->unreadDividerText(), style);
    top += kUnreadDividerHeight;
  }
  const QString id = message.stableMessageId();
  CachedHeight& cached = _heights[id];
  const QRectF bubble = cached.geometry.column.translated(area.left(), top);
  MessageEntryAnimator& animator = _animatorFor(message, mine, now);
  const MessageEntryAnimator::Frame frame = animator.frameAt(now);
  const double scale = _pressScale(id, now);
  const MessageBubbleRow& bubbleRow = _rowOf(cached, message);
  auto motion = _motions.find(id);
  if (motion == _motions.end()) motion = _motions.insert(id, BubbleMotion(now));
  const BubblePaintFrame bubbleFrame =
      motion->frameAt(bubbleRow, cached.geometry, now, !style.effectiveReduceAnimations());
  // A row that neither enters, shakes, glows, is pressed nor fades its highlight in is blitted from
  // its picture; a status that moves and the reactions are painted live over it.
  using Part = MessageBubblePainter::Part;
  if (frame == MessageEntryAnimator::Frame{} && scale == 1 &&
      MessageBubblePainter::bodyAtRest(bubbleRow, bubbleFrame)) {
    const bool statusStill = MessageBubblePainter::statusAtRest(cached.geometry, bubbleFrame);
    // When the picture cannot be used this returns false, and the row is drawn live below as if it
    // were moving.
    if (_keepsPictures && _pictures.paint(painter, id, cached.measure, bubbleRow, cached.geometry,
                                          QPointF(area.left(), top), statusStill, style, _appearance, bubbleFrame)) {
      MessageBubblePainter::Parts live;
      if (!statusStill) live |= Part::status;
      if (!cached.geometry.reactions.empty()) live |= Part::reactions;
      // Videos and PDF pages change under a resting row: the media is painted live over it.
      const bool media = _media && !cached.geometry.mediaBox.isNull();
      if (!live && !media) return;
      painter.save();
      painter.translate(area.left(), top);
      if (live) MessageBubblePainter::paint(painter, bubbleRow, cached.geometry, style, _appearance, bubbleFrame, live);
      if (media) _media->paint(painter, bubbleRow, cached.geometry);
      painter.restore();
      return;
    }
  }
  painter.save();
  // Entry and shake work on the bubble's place in the viewport, so they are applied before the
  // painter moves to the row's origin.
  if (frame != MessageEntryAnimator::Frame{}) animator.apply(painter, bubble, frame);
  if (frame.glow > 0) MessageEntryAnimator::paintGlow(painter, bubble, frame.glow);
  painter.translate(area.left(), top);
  if (scale != 1) {
    // The pressed column shrinks about its centre.
    const QPointF c = cached.geometry.column.center();
    painter.translate(c);
    painter.scale(scale, scale);
    painter.translate(-c);
  }
  MessageBubblePainter::paint(painter, bubbleRow, cached.geometry, style, _appearance, bubbleFrame);
  if (_media && !cached.geometry.mediaBox.isNull()) _media->paint(painter, bubbleRow, cached.geometry);
  painter.restore();
}

// Kept pictures are dropped either way; while this is off, each row is drawn live.
void MessageListView::setKeepsRowPictures(bool keeps) {
  _keepsPictures = keeps;
  _pictures.clear();
  viewport()->update();
}

void MessageListView::_paintSkeletons(QPainter& painter, const GlassStyle& style) {
  // From the bottom up: other, own, other, other, own, other, own, other.
  static constexpr bool kMine[8] = {false, true, false, false, true, false, true, false};
  double bottom = viewport()->height() - _bottomInset;
  // Placeholders that pass the top of a low viewport are simply clipped.
  for (bool mine : kMine) {
    MessageBubbleSkeleton::paint(painter, QRectF(0, bottom - kSkeletonHeight, viewport()->width(), kSkeletonHeight),
                                 mine, style);
    bottom -= kSkeletonHeight + 8;
  }
}

void MessageListView::_paintOffline(QPainter& painter, const GlassStyle& style) {
  const QRectF area = viewport()->rect();
  const QPointF c = area.center();
  QColor muted = style.scheme.onSurface;
  muted.setAlphaF(0.6f);
  paintGlassIcon(painter, GlassIcon::cloudOff, QRectF(c.x() - 32, c.y() - 110, 64, 64), muted);
  painter.setPen(style.scheme.onSurface);
  painter.setFont(textFont(style, 18, QFont::DemiBold));
  painter.drawText(QRectF(area.left(), c.y() - 36, area.width(), 28), Qt::AlignCenter,
                   QStringLiteral("Нет подключения к сети"));
  painter.setPen(muted);
  painter.setFont(textFont(style, 14));
  painter.drawText(QRectF(area.left(), c.y() - 4, area.width(), 48), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Сообщения будут доступны\nпосле подключения"));
  // The button starts 64 px below the centre, clear of the text above, whose box ends at 44 px.
  const QRectF button = retryButtonRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(style.accent);
  painter.drawRoundedRect(button, 20, 20);
  paintGlassIcon(painter, GlassIcon::refresh, QRectF(button.left() + 16, button.center().y() - 9, 18, 18), Qt::white);
  painter.setPen(Qt::white);
  painter.setFont(textFont(style, 14, QFont::DemiBold));
  painter.drawText(button.adjusted(30, 0, 0, 0), Qt::AlignCenter, QStringLiteral("Повторить"));
}

void MessageListView::_paintLoader(QPainter& painter, const QRectF& area, const GlassStyle& style) {
  const QRectF ring(area.center().x() - 10, area.center().y() - 10, 20, 20);
  const int64_t now = _clock.monotonicMs();
  QPen pen(style.accent, 2.4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Qt counts arcs in sixteenths of a degree. The ring turns once a second: at 250 ms the arc of
  // 270 degrees starts at 90.
  painter.drawArc(ring, int((now % 1000) * 360 / 1000) * 16, 270 * 16);
}

void MessageListView::_paintDivider(QPainter& painter, const QRectF& area, const QString& text,
                                    const GlassStyle& style) {
  const QFont font = textFont(style, 12, QFont::DemiBold);
  const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
  // The extra 44 px are the 28 px on the left that hold the arrow, 8 px on the right, and 8 px of
  // slack for the text.
  const double pillWidth = textWidth + 44;
  const QRectF pill(area.center().x() - pillWidth / 2, area.center().y() - 12, pillWidth, 24);
  const double y = area.center().y();
  QColor accent = style.accent;
  QLinearGradient left(QPointF(kSideMargin, y), QPointF(pill.left() - 8, y));
  // The same colour with no alpha, so the lines fade out without changing their tint.
  QColor clear = accent;
  clear.setAlphaF(0);
  accent.setAlphaF(0.6f);
  left.setColorAt(0, clear);
  left.setColorAt(1, accent);
  painter.setPen(QPen(QBrush(left), 1));
  painter.drawLine(QPointF(kSideMargin, y), QPointF(pill.left() - 8, y));
  // Mirrors the left line: strongest beside the pill, gone at the side margin.
  QLinearGradient right(QPointF(pill.right() + 8, y), QPointF(area.width() - kSideMargin, y));
  right.setColorAt(0, accent);
  right.setColorAt(1, clear);
  painter.setPen(QPen(QBrush(right), 1));
  painter.drawLine(QPointF(pill.right() + 8, y), QPointF(area.width() - kSideMargin, y));
  painter.setPen(Qt::NoPen);
  painter.setBrush(style.accent);
  painter.drawRoundedRect(pill, 12, 12);
  QPen arrow(Qt::white, 1.6);
  arrow.setCapStyle(Qt::RoundCap);
  painter.setPen(arrow);
  const double ax = pill.left() + 16;
  // The pill is 24 px high, so the arrow's shaft runs from 7 to 17 px and both strokes of its head
  // meet at the lower end.
  painter.drawLine(QPointF(ax, pill.top() + 7), QPointF(ax, pill.bottom() - 7));
  painter.drawLine(QPointF(ax - 4, pill.bottom() - 11), QPointF(ax, pill.bottom() - 7));
  painter.drawLine(QPointF(ax + 4, pill.bottom() - 11), QPointF(ax, pill.bottom() - 7));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(pill.adjusted(28, 0, -8, 0), Qt::AlignCenter, text);
}

}  // namespace tamrix
