#pragma once

#include "layout/swipe_tracker.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tamrix {

class MessageListView;

// The conversation's swipes and selection marks over its message list. It watches the list's
// pointer events without taking them (the list still scrolls and its rows still get taps and long
// presses): a rightward drag slides the conversation aside over a dark backdrop and, released at
// 35 % of the width, out and back; a leftward drag on a row reveals the reply badge and makes the
// row the reply target once it has gone its distance. In selection mode it paints each row's
// selection circle and background and takes the row taps itself: a click toggles, Shift+click
// extends from the anchor. Right to left, both drags mirror. A finger drives the same gestures
// through the mouse events the toolkit makes of a touch the list does not take itself.
class ConversationSwipeLayer : public QWidget {
  Q_OBJECT
public:
  static constexpr int kBackSettleMs = 220;
  static constexpr int kReplySettleMs = 180;
  static constexpr double kSelectionRoom = 44;

  struct Ports {
    std::function<void()> back;
    std::function<void(const QString& id)> reply;
    std::function<bool()> selectionMode;
    std::function<bool(const QString& id)> isSelected;
    std::function<void(const QString& id, bool shiftHeld)> selectionTap;
  };

  // `content` is what the back swipe slides: the conversation's body, this layer's parent.
  ConversationSwipeLayer(MessageListView& list, QWidget* content, Ports ports);
  ~ConversationSwipeLayer() override;

  double backOffset() const { return _back ? _back->offset() : 0; }
  double backProgress() const { return _back ? _back->progress() : 0; }
  const QString& replyRowId() const { return _replyId; }
  double replyOffset() const { return _reply ? _reply->offset() : 0; }
  double replyProgress() const { return _reply ? _reply->progress() : 0; }
  bool isSettling() const;
  // Selection mode started or ended, or its rows changed.
  void selectionChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void _press(const QPointF& at);
  void _move(const QPointF& at);
  void _release(const QPointF& at, bool shiftHeld);
  void _settleBack(double target, bool thenBack);
  void _settleReply();
  void _paintBack(QPainter& painter);
  void _paintReplyBadge(QPainter& painter);
  void _paintSelection(QPainter& painter);
  bool _rightToLeft() const;

  MessageListView& _list;
  // The list may go first as the screen's children are deleted.
  QPointer<MessageListView> _listAlive;
  // The list's viewport, whose events are watched: compared without asking the list, which may
  // already be half destroyed when its viewport's last events arrive.
  QPointer<QWidget> _viewport;
  QPointer<QWidget> _content;
  Ports _ports;
  std::optional<SwipeTracker> _back;
  std::optional<SwipeTracker> _reply;
  QString _replyId;
  std::optional<QPointF> _pressAt, _lastAt;
  bool _selectionPress = false;
  QPixmap _snapshot;
  QVariantAnimation* _backSettle = nullptr;
  QVariantAnimation* _replySettle = nullptr;
};

}  // namespace tamrix
