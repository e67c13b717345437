#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QAbstractButton>
#include <QTimer>

#include <optional>

namespace tamrix {

class AvatarCacheService;
class CachedAvatar;
class CallPulse;

// The corner badge of a video tile: the participant's avatar in the compact size, ringed in its
// presence colour with a glow that grows while it speaks, and its voice wave; dimmed while
// offline. A peer's badge is a real button named by the participant (a tap asks for the
// participant's actions, a long press, the menu key or a right click for its menu); the own badge
// only shows.
class CallParticipantBadge : public QAbstractButton {
  Q_OBJECT
public:
  struct State {
    int64_t userId = 0;
    QString name;
    // Absolute, or relative to the API base; the slot id finds a cached picture without one.
    std::optional<QString> avatarUrl;
    QString slotId;
    CallScreenPresence presence = CallScreenPresence::connected;
    bool speaking = false;
    bool own = false;
    bool operator==(const State&) const = default;
  };
  static constexpr int kLongPressMs = 500;

  CallParticipantBadge(CallPulse* pulse, AvatarCacheService& avatars, QWidget* parent = nullptr);

  void setState(const State& state);
  const State& state() const { return _state; }
  CachedAvatar* avatar() const { return _avatar; }
  // The box the wave is painted in.
  QRectF waveRect() const;
  static QColor presenceColor(CallScreenPresence presence);

  QSize sizeHint() const override;

Q_SIGNALS:
  void menuRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void _onPulse();

  CallPulse* _pulse;
  CachedAvatar* _avatar;
  State _state;
  QTimer _longPress;
};

}  // namespace tamrix
