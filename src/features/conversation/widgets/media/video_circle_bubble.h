#pragma once

#include "features/conversation/widgets/media/media_views.h"
#include "features/conversation/widgets/media/video_circle_player.h"

#include <QCoroTask>
#include <QFont>
#include <QImage>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QVariantAnimation;

namespace tamrix {

class Clock;
class ClockTimer;

// A video circle in its row, playing by itself, muted and looping, while at least 60 % of it is
// on screen: it resolves a playable file once, pauses when it scrolls away and lets the player go
// 6 s later. A tap pauses and resumes (a pause by the user outlasts scrolling), a double tap or
// the mute button switches the sound; the ring along the hexagon shows the position and the
// corner the time left. Until it is ready the row's still shows through.
class VideoCircleBubble : public RowMediaView {
  Q_OBJECT
public:
  using ms = std::chrono::milliseconds;
  using Resolver = std::function<QCoro::Task<QString>()>;
  using PlayerFactory = std::function<std::unique_ptr<VideoCirclePlayer>()>;

  static constexpr double kVisibleFraction = 0.6;
  static constexpr ms kStartDelay{300};
  static constexpr ms kReleaseAfter{6000};
  static constexpr ms kPositionTick{100};
  static constexpr ms kPositionStep{50};
  static constexpr ms kDoubleTapWindow{300};
  static constexpr int kMuteFadeMs = 220;

  VideoCircleBubble(VideoCircleInputs inputs, Resolver resolver, PlayerFactory players, Clock& clock,
                    QObject* parent = nullptr);
  ~VideoCircleBubble() override;

  // "1:05": whole minutes, the seconds with two digits; never below zero.
  static QString formatRemaining(ms remaining);
  // The mute button's 44 px tap area in a box of `size`, at its upper right.
  static QRectF muteRect(const QSizeF& size);

  void paint(QPainter& painter, const QRectF& box) override;
  QSizeF preferredSize(double maxWidth) const override;
  void setVisibleFraction(double fraction) override;
  bool tap(const QPointF& point) override;
  bool doubleTap(const QPointF& point) override;
  bool coversBox() const override { return _ready; }
  // The picture, its outline and the controls all lie inside the hexagon it cuts its picture to.
  bool clipsItself() const override { return true; }

  bool isVisible() const { return _visible; }
  bool isReady() const { return _ready; }
  bool isMuted() const { return _muted; }
  bool isPausedByUser() const { return _pausedByUser; }
  bool isStartRequested() const { return _startRequested; }
  bool hasPlayer() const { return _player != nullptr; }
  VideoCirclePlayer* player() const { return _player.get(); }
  int preparations() const { return _preparations; }
  ms shownPosition() const { return _position; }
  ms duration() const { return _duration; }
  double progress() const;
  QString remainingText() const { return formatRemaining(_duration - _position); }
  double muteOpacity() const { return _muteOpacity; }
  // How many times the picture with its outline was drawn anew: once per new video picture or
  // position, not once per paint.
  int composedPictures() const { return _composed; }

private:
  void _compose(const QImage& frame, const QSizeF& size, double ratio);
  static QCoro::Task<void> _ensureInit(QPointer<VideoCircleBubble> self);
  static QCoro::Task<void> _becameVisible(QPointer<VideoCircleBubble> self);
  void _togglePlayPause();
  void _toggleMute();
  void _disposeController();
  void _onControllerTick();

  VideoCircleInputs _inputs;
  Resolver _resolver;
  PlayerFactory _players;
  Clock& _clock;
  std::unique_ptr<VideoCirclePlayer> _player;
  bool _muted = true;
  bool _visible = false;
  bool _startRequested = false;
  bool _ready = false;
  bool _pausedByUser = false;
  bool _shownOnce = false;
  ms _position{0};
  ms _duration{0};
  ClockTimer* _positionTimer = nullptr;
  ClockTimer* _releaseTimer = nullptr;
  ClockTimer* _startTimer = nullptr;
  ClockTimer* _tapTimer = nullptr;
  QVariantAnimation* _muteFade = nullptr;
  double _muteOpacity = 0;
  quint64 _epoch = 0;
  int _preparations = 0;
  // The video picture scaled over the box with the progress outline on it, kept while neither
  // changes: scrolling moves it without scaling or stroking again.
  QImage _composite;
  qint64 _compositeFrame = -1;
  ms _compositePosition{-1};
  ms _compositeDuration{-1};
  QSize _compositePixels;
  int _composed = 0;
  // The remaining-time chip's last text and font and the size they measured.
  QString _chipText;
  QFont _chipFont;
  QSizeF _chipSize;
  // The chip as drawn: its picture, the text and font it shows and its place on the device.
  QImage _chipPicture;
  QString _chipPictureText;
  QFont _chipPictureFont;
  quint64 _chipPictureKey = 0;
};

}  // namespace tamrix
