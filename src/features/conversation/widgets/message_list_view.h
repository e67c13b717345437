#pragma once

#include "design/design_tokens.h"
#include "features/conversation/widgets/bubbles/bubble_motion.h"
#include "features/conversation/widgets/bubbles/bubble_row_pictures.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/bubbles/message_media_content.h"
#include "features/conversation/widgets/bubbles/text_bubble_selection.h"
#include "features/conversation/widgets/hold_to_preview_state.h"
#include "features/conversation/widgets/message_entry_animator.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QEasingCurve>
#include <QHash>
#include <QPointer>
#include <QRegion>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class AvatarPictures;
class Clock;
class ClockTimer;
class MessageListSource;
class PaintedControlFocus;
struct GlassStyle;
struct Message;

// The conversation's messages in one custom-painted, reversed scroll area: row 0 is the newest
// message at the bottom, and no row is a widget. It lays out the viewport and 250 px beyond,
// keeps row heights by (stable id, row revision, width), and paints day chips, the unread
// divider, the history loader, placeholders while the first page loads and the offline state.
// One ticker drives the rows' entry, shake and glow animations. `pixels` is the distance from
// the newest end.
class MessageListView : public QAbstractScrollArea, public PaintedControlHost {
  Q_OBJECT
public:
  enum class Mode { list, skeletons, offline };
  static constexpr double kPrepareBeyond = 250;
  static constexpr double kEstimatedRowHeight = 64;
  static constexpr double kUnreadDividerHeight = 40;
  static constexpr double kLoaderHeight = 44;
  static constexpr double kSkeletonHeight = 46;

  MessageListView(Clock& clock, QWidget* parent = nullptr);
  ~MessageListView() override;

  void setSource(MessageListSource* source);
  // The views of the rows' media (videos, PDF pages); none keeps the labelled placeholders.
  void setMediaContent(MessageMediaContent* media);
  // The hold on a media item (a picture, a video, a file's box): with one given, a press there is
  // the peek's (500 ms) and never the bubble's long press; a short tap still taps.
  void setMediaHold(HoldToPreviewState* hold) { _hold = hold; }
  MessageMediaContent* mediaContent() const { return _media; }
  // Where the senders' pictures come from (none: their letters); rows repaint as pictures arrive.
  void setAvatarPictures(AvatarPictures* pictures);
  // Tells the media how much of each media box in the window is visible (also after every full
  // frame).
  void reportMediaVisibility();
  // The viewport rectangle of a row's media box; empty when the row is out of the window.
  QRectF mediaBoxInViewport(const QString& stableId);
  void setMode(Mode mode);
  Mode mode() const { return _mode; }
  void setLoadingMore(bool loading);
  void setDaySeparatorsShown(bool shown);
  // Space kept free above the oldest and below the newest row.
  void setContentInsets(double top, double bottom);
  double topInset() const { return _topInset; }
  // The message rows on screen, newest first: the stable id and the band of the row's bubble in
  // the viewport (the full width, without a day chip or divider above it).
  struct ShownRow {
    QString id;
    QRectF band;
    bool mine = false;
  };
  std::vector<ShownRow> shownRows();
  // A sideways shift of the rows as painted (a swipe, the selection circle's room); none: none.
  void setRowShift(std::function<double(const QString& stableId, bool mine)> shift);
  // The list changed: rows are laid out again (known heights are kept).
  void timelineChanged();
  // The appearance settings the bubbles are shaped by; rows are measured again when they change.
  void setBubbleAppearance(const BubbleAppearance& appearance);
  const BubbleAppearance& bubbleAppearance() const { return _appearance; }
  // The measured geometry of a message's row, in the row's own coordinates; nullptr before it was
  // laid out.
  const MessageBubbleGeometry* bubbleGeometry(const QString& stableId) const;
  // The moving parts a shown row was last painted with; nullptr for a row out of the window.
  const BubblePaintFrame* bubbleFrame(const QString& stableId) const;
  // `now` for the day chips' labels; the current local time when none.
  void setNowForLabels(std::optional<QDateTime> now) { _now = std::move(now); }

  double pixels() const { return _pixels; }
  double maxExtent() const;
  // Jumps to `pixels`, ending any scroll under way.
  void scrollToPixels(double pixels);
  // Moves to `pixels` over `duration` on the list's ticker along `curve` (a zero duration jumps);
  // a wheel step or another scroll takes over from it.
  void animateToPixels(double pixels, std::chrono::milliseconds duration,
                       const CubicCurve& curve = MotionTokens().easeOut);
  bool isScrollAnimating() const { return _scrollRun.has_value(); }
  // Rows measured since the start: a row is measured again only when its revision or the width
  // changes.
  int measuredRows() const { return _measures; }
  // Rows decorated by the source since the start: with each measure, and again only when the
  // source's decorations revision or the list moved; a paint or a hover of rows at rest decorates
  // none.
  int decoratedRows() const { return _decorations; }
  int paintedRows() const { return _paintedLastFrame; }
  // Row bodies painted into their kept pictures since the start: a row at rest is painted once and
  // blitted after that, until its revision, the width, the looks or the screen's scale change.
  int paintedPictures() const { return _pictures.painted(); }
  // With pictures off every row is painted directly in every frame; the pixels are the same.
  void setKeepsRowPictures(bool keeps);
  int animatorCount() const { return int(_animators.size()); }
  // The selected stretch of a bot text, while there is one.
  const std::optional<TextBubbleSelection>& textSelection() const { return _textSelection; }
  QString selectedText() const;
  // The widest a bubble column may be in a list of `width`.
  static double bubbleWidthFor(double width, bool mine) { return width * (mine ? 0.78 : 0.75); }
  // Rows of the reversed list, bottom first, whose painted area meets the viewport plus `beyond`
  // px on each side; with their bottom offsets from the newest end.
  struct Placed {
    int row;
    double bottom;
    double height;
  };
  std::vector<Placed> layoutWindow(double beyond = kPrepareBeyond);
  // Where the "Повторить" button of the offline state is.
  QRectF retryButtonRect() const;

  // One accessible node per row on screen, named like "Вы, файл, в 09:05", newest first; then
  // the controls the rows' media paint (a file row's download, "more"), buttons that Tab reaches
  // and Enter presses; then the rows' own controls in the same order: the sender's avatar
  // ("Открыть профиль отправителя", where it opens the profile) and each reaction chip ("👍 ×2",
  // checked when it is the user's own), which Press taps.
  int paintedControlCount() const override {
    return int(_visibleRows.size() + _visibleParts.size() + _visibleControls.size());
  }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::List; }
  static inline const QString kAvatarLabel = QStringLiteral("Открыть профиль отправителя");
  // "👍", or "👍 ×3" for three.
  static QString reactionLabel(const ReactionGroup& group);

Q_SIGNALS:
  // The position moved (pixels from the newest end, distance to the oldest end).
  void scrolled(double pixels, double maxExtent);
  void retryRequested();
  // A touchpad scroll ended: how fast the content moved over its last 100 ms, in px/s, positive
  // when it moved down (towards the older messages), as a drag's velocity reads.
  void flingEnded(double velocity);
  // A bubble's controls, by the message's stable id. A long press (350 ms) leaves as
  // `bubbleLongPressed`, where the screen runs its own action or opens the message menu; a right
  // click asks for the menu at the pointer.
  void bubbleRetryRequested(const QString& id);
  void bubbleReactionTapped(const QString& id, const QString& emoji);
  void bubbleCallCardTapped(const QString& id);
  void bubbleAvatarTapped(const QString& id);
  void bubbleReplyTapped(const QString& id);
  void bubbleOpenInSourceChatTapped(const QString& id);
  void bubbleLongPressed(const QString& id);
  void bubbleMenuRequested(const QString& id, const QPoint& globalPosition);
  // The "more" button of a file row (its message sheet).
  void bubbleMoreTapped(const QString& id);
  // The play button of a voice bubble that takes taps now (not while it sends or fetches).
  void bubbleVoiceTapped(const QString& id);
  // A press began on a media item, before the hold's timer runs.
  void bubbleMediaPressed(const QString& id);
  // A tap on a file's box (the file sheet) or on an image's or video's (the gallery).
  void bubbleFileTapped(const QString& id);
  void bubbleMediaTapped(const QString& id);
  // A link of a text body (its normalised URL) or a contact id (upper-cased) was tapped.
  void bubbleLinkTapped(const QString& id, const QString& url);
  void bubbleContactIdTapped(const QString& id, const QString& slotId);
  // A text row's other taps: a bot text's link or hidden spoiler, "Восстановить", the preview
  // card, a bot button.
  void bubbleTextTapped(const QString& id, const TextBubbleTap& tap);
  // A pointer went down on a bot button, or let go of it.
  void bubbleKeyboardButtonPressed(const QString& id, int row, int column, bool pressed);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // Ctrl+C copies the selected bot text; every other key goes on.
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  struct CachedHeight {
    int revision = -1;
    int mediaRevision = -1;
    int width = -1;
    QString decoration;
    double bubble = 0;
    MessageBubbleGeometry geometry;
    // Which measure the geometry comes from; a kept picture of another one is out of date.
    int measure = -1;
    QString label;
    // The row offers the sender's profile and the reaction taps.
    bool avatarTap = false;
    bool reactionTap = false;
    // The row as the source decorated it, kept for the frames and the pointer: decorated with the
    // measure, at the source's decorations revision `decoratedAt` and the list's `decoratedEpoch`.
    MessageBubbleRow row;
    int decoratedAt = -1;
    int decoratedEpoch = -1;
    // The sender's picture in `row`: taken at this epoch of the pictures and this screen scale.
    int avatarEpoch = -1;
    qreal avatarDpr = 0;
    // The text selection the source decorated the row with, where the list's own is not on it.
    std::optional<std::pair<int, int>> decoratedSelection;
  };
  // What every row's height is measured under; when one of them changes the rows are placed anew.
  struct LayoutKeys {
    int width = -1;
    QString mineDecoration;
    QString otherDecoration;
    std::optional<QString> unread;
    double bottomInset = 0;
    int rows = 0;
    // The list's ends: a page or a new message moves one of them even before the list says so.
    QString newestId;
    QString oldestId;
    bool operator==(const LayoutKeys&) const = default;
  };
  // One placed row: the message's stable id (empty for the loader), the revision it was measured
  // at and its height with the chip and divider above it.
  struct IndexedRow {
    QString id;
    int revision = 0;
    double height = 0;
  };
  // Decorates `message`'s row anew through the source.
  MessageBubbleRow _bubbleRow(const Message& message);
  // The kept row of a measured message, decorated again only when it is out of date; what the
  // list itself adds (the sender's picture, the text selection, the window's width) is brought up
  // to date in place.
  const MessageBubbleRow& _rowOf(CachedHeight& cached, const Message& message);
  void _keepDecoration(CachedHeight& cached, MessageBubbleRow row);
  LayoutKeys _layoutKeys() const;
  double _rowHeight(int row, const LayoutKeys& keys, IndexedRow& entry);
  void _syncIndex(const LayoutKeys& keys);
  void _reportMediaVisibility(const std::vector<Placed>& window);
  void _measureBubble(CachedHeight& cached, const Message& message, double width);
  int _rowCount() const;
  void _syncScrollBar();
  void _applyScrollBarLook();
  void _paintRow(QPainter& painter, int row, const QRectF& area, const GlassStyle& style, int64_t now);
  void _paintSkeletons(QPainter& painter, const GlassStyle& style);
  void _paintOffline(QPainter& painter, const GlassStyle& style);
  void _paintLoader(QPainter& painter, const QRectF& area, const GlassStyle& style);
  void _paintDivider(QPainter& painter, const QRectF& area, const QString& text, const GlassStyle& style);
  // The message row under a viewport point, with the point in the row's own coordinates.
  struct RowHit {
    int k = -1;
    QPointF local;
  };
  RowHit _rowAt(const QPointF& point);
  double _pressScale(const QString& id, int64_t now) const;
  MessageEntryAnimator& _animatorFor(const Message& message, bool mine, int64_t now);
  void _ensureTicker();
  void _tick();
  void _moveTo(double pixels);
  void _trackFling(Qt::ScrollPhase phase, double dy);

  Clock& _clock;
  MessageListSource* _source = nullptr;
  QPointer<MessageMediaContent> _media;
  QPointer<HoldToPreviewState> _hold;
  Mode _mode = Mode::list;
  bool _loadingMore = false;
  bool _daySeparators = true;
  double _topInset = 0;
  std::function<double(const QString&, bool)> _rowShift;
  double _bottomInset = 0;
  double _pixels = 0;
  bool _syncing = false;
  std::optional<QDateTime> _now;
  BubbleAppearance _appearance;
  QHash<QString, CachedHeight> _heights;
  QHash<QString, MessageEntryAnimator> _animators;
  ClockTimer* _ticker = nullptr;
  // The pressed bubble: its id, when the press started and, once let go, when it was released.
  struct Press {
    QString id;
    int64_t startedAt = 0;
    std::optional<int64_t> releasedAt;
    double scaleAtRelease = 1;
    bool longPressed = false;
    bool media = false;  // the hold's, not the long press's
    // Where in the media box the press went down, when the media takes the long press itself.
    std::optional<QPointF> mediaLongPressAt{};
    // The bot button the press went down on, as (row, column).
    std::optional<std::pair<int, int>> button{};
    bool card = false;  // on the preview card: its ripple lets go with the press
  };
  std::optional<Press> _press;
  // The animated scroll under way: from where, to where, since when and for how long.
  struct ScrollRun {
    double from = 0;
    double to = 0;
    int64_t startedAt = 0;
    int64_t durationMs = 0;
    QEasingCurve curve;
  };
  std::optional<ScrollRun> _scrollRun;
  // The touchpad scroll under way: when each step came and how far it moved the content.
  struct ScrollStep {
    int64_t at = 0;
    double dy = 0;
  };
  std::vector<ScrollStep> _scrollSteps;
  ClockTimer* _longPress = nullptr;
  QHash<QString, BubbleMotion> _motions;
  // The areas of the rows that move, repainted alone by the ticker.
  QRegion _movingAreas;
  // The rows of the last full frame, newest first: their accessible names and viewport rectangles.
  struct VisibleRow {
    QString label;
    QRectF rect;
  };
  std::vector<VisibleRow> _visibleRows;
  // The controls inside those rows: a sender's avatar, a voice bubble's play button, or reaction
  // `reaction` of the row's groups.
  static constexpr int kVoicePart = -2;
  struct VisiblePart {
    QString id;
    int reaction = -1;  // -1: the avatar
    PaintedControl control;
    QString emoji;
  };
  QPointer<AvatarPictures> _avatars;
  std::vector<VisiblePart> _visibleParts;
  // Appends the controls of a shown row whose bubble starts at `origin` (viewport coordinates).
  void _collectAccessibleParts(const QString& id, const CachedHeight& cached, const QPointF& origin,
                               std::vector<VisiblePart>& parts) const;
  // The media controls of those rows: the row's id, the control's index among the row's and its
  // name and viewport rectangle.
  struct VisibleControl {
    QString id;
    int index = 0;
    QString name;
    QRectF rect;
  };
  std::vector<VisibleControl> _visibleControls;
  PaintedControlFocus* _keys = nullptr;
  // The content's height as the scroll range counts it (measured rows, the estimate for the rest),
  // kept up to date as rows are measured.
  mutable std::optional<double> _extentTotal;
  // The rows from the newest end up to the top of the last window, in order, and their bottoms
  // (`_bottoms[i]` is row i's, one entry more than rows): the window is found by a binary search
  // over them instead of a walk from row 0, and only rows whose revision moved are measured again.
  std::vector<IndexedRow> _index;
  std::vector<double> _bottoms;
  LayoutKeys _indexKeys;
  bool _indexStale = true;
  // Whether the rows beyond the viewport were measured since the source was set: a timeline's first
  // frame measures only the rows it shows.
  bool _measuredAhead = false;
  // The rows are being placed (`layoutWindow` measures them): a call from inside only reads.
  bool _placingRows = false;
  mutable int _extentWidth = -1;
  int _measures = 0;
  int _decorations = 0;
  // Moves when every kept row is to be decorated again (a new list may hold new values under the
  // same revisions), and when the senders' pictures change.
  int _decorationEpoch = 0;
  int _avatarEpoch = 0;
  int _paintedLastFrame = 0;
  bool _keepsPictures = true;
  BubbleRowPictures _pictures;
  // A bot text being selected or selected (text_bubble_selection): drag, Ctrl+C, the standard menu.
  std::optional<TextBubbleSelection> _textSelection;
  bool _startTextSelection(const QString& id, const MessageBubbleGeometry& geometry, const QPointF& local,
                           const QPointF& at);
  bool _dragTextSelection(const QPointF& at);
  bool _textSelectionMenu(const QString& id, const MessageBubbleGeometry& geometry, const QPointF& local,
                          const QPoint& global);
};

}  // namespace tamrix
