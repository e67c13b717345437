#pragma once

#include "features/calls/controllers/call_badges_model.h"
#include "services/call_events/call_phase.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class AvatarCacheService;
class CallControlButton;
class CallMiniAvatar;

// The status widgets of the active call, the only part of the view that follows the call's
// one-second clock: the video header (running time or status, name, connection dot, key and
// transport chips, minimise) or, for a voice call, the centre block (name, status dot with the
// running time or the phase, the chips) under a header holding only the minimise button.
class CallStatusHeader : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  struct State {
    bool video = false;
    QString title;
    CallPhase phase = CallPhase::idle;
    QString statusText;    // the compact label
    QString durationText;  // shown while connected
    std::vector<CallBadgesModel::Chip> chips;
    std::optional<QString> avatarUrl;  // the peer's picture, beside the name of a video call
    bool operator==(const State&) const = default;
  };

  explicit CallStatusHeader(std::function<void()> onMinimize, QWidget* parent = nullptr);
  // The video layout's `CallMiniAvatar` beside the name takes its picture from `avatars`; without
  // it the header shows no avatar.
  void attachAvatars(AvatarCacheService& avatars);
  CallMiniAvatar* miniAvatar() const { return _mini; }

  // False when the state equals the one shown: nothing repaints.
  bool setState(const State& state);
  const State& state() const { return _state; }
  // What the status line reads now.
  QString statusLine() const;
  bool isCompact() const;
  CallControlButton* minimizeButton() const { return _minimize; }
  int paintCount() const { return _paints; }
  static QColor phaseColor(CallPhase phase);
  static QColor tintColor(CallBadgesModel::Tint tint);

  QSize sizeHint() const override;
  int paintedControlCount() const override { return int(_state.chips.size()); }
  PaintedControl paintedControl(int index) const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

private:
  QRectF _chipRect(int index) const;
  void _placeMinimize();
  void _placeMiniAvatar();
  // The width the status line takes before the avatar and the name of the video layout.
  double _videoStatusWidth() const;
  double _miniSize() const { return isCompact() ? 32 : 36; }

  State _state;
  CallControlButton* _minimize;
  CallMiniAvatar* _mini = nullptr;
  int _paints = 0;
};

}  // namespace tamrix
