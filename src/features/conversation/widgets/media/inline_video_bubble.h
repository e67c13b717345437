#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVideoFrame>

#include <chrono>
#include <functional>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QPainter;
class QVideoSink;

namespace tamrix {

class Clock;
class ClockTimer;

// A chat video played muted and looping inside its painted bubble while at least 60 % of the
// bubble is visible (the list reports the fractions). It pauses when the bubble scrolls away and
// lets the player go 6 s later; a tap pauses and resumes (a pause by the user outlasts scrolling
// out and back in), a double tap or the speaker button switches the sound on and off, and the
// full-screen button hands the shown position to the opener of the video viewer.
class InlineVideoBubble : public QObject {
  Q_OBJECT
public:
  using ms = std::chrono::milliseconds;
  // Makes the video a local file (`ChatVideoPlaybackService::resolvePlayableFile`); throws when it
  // cannot.
  using Resolver = std::function<QCoro::Task<QString>()>;
  using PlaceholderPainter = std::function<void(QPainter& painter, const QRectF& box)>;

  static constexpr double kVisibleFraction = 0.6;
  static constexpr ms kReleaseAfter{6000};
  static constexpr ms kFirstCheck{300};
  static constexpr ms kPositionTick{200};
  static constexpr ms kPositionStep{100};
  // A tap waits this long for a second one, which makes it a double tap.
  static constexpr ms kDoubleTapWindow{300};
  static constexpr ms kPlayerLimit{12000};

  InlineVideoBubble(Resolver resolver, Clock& clock, QObject* parent = nullptr);
  ~InlineVideoBubble() override;

  // The bubble's first frame on screen: after 300 ms a visible bubble is prepared.
  void firstFrameShown();
  void setVisibleFraction(double fraction);
  // A tap at `point` of the `size` box: the speaker and full-screen buttons act at once, the rest
  // of the box toggles play and pause unless a second tap follows within the window.
  void tap(const QPointF& point, const QSizeF& size);
  void doubleTap();

  bool isVisible() const { return _visible; }
  bool isInitStarted() const { return _initStarted; }
  bool isReady() const { return _ready; }
  bool isMuted() const { return _muted; }
  bool isPausedByUser() const { return _pausedByUser; }
  bool isPlaying() const;
  bool hasPlayer() const { return _player != nullptr; }
  ms shownPosition() const { return _shownPosition; }
  ms duration() const { return _duration; }
  // The latest picture, turned into an image when first asked for (a frame nobody draws costs no
  // conversion).
  const QImage& frame() const;
  QMediaPlayer* player() const { return _player; }
  // Preparations started so far (a released player is prepared again).
  int preparations() const { return _preparations; }

  // The buttons' touch areas in a box of `size`.
  static QRectF speakerRect(const QSizeF& size);
  static QRectF fullScreenRect(const QSizeF& size);

  void paint(QPainter& painter, const QRectF& box, double cornerRadius, const PlaceholderPainter& placeholder) const;

Q_SIGNALS:
  void changed();
  // The first picture of a prepared player arrived.
  void firstFrame();
  // The full-screen button, with the position the progress line shows.
  void openRequested(std::chrono::milliseconds position);

private:
  void _onVisibilityChanged(bool visible);
  static QCoro::Task<void> _ensureInit(QPointer<InlineVideoBubble> self);
  static QCoro::Task<void> _becameVisible(QPointer<InlineVideoBubble> self);
  void _startPositionTimer();
  void _disposeController();
  void _togglePlayPause();
  void _toggleMute();
  void _onFrame(const QVideoFrame& frame);

  Resolver _resolver;
  Clock& _clock;
  QMediaPlayer* _player = nullptr;
  QVideoSink* _sink = nullptr;
  QAudioOutput* _audio = nullptr;
  mutable QImage _frame;
  mutable std::optional<QVideoFrame> _pending;
  bool _hasFrame = false;
  bool _muted = true;
  bool _visible = false;
  bool _initStarted = false;
  bool _ready = false;
  bool _pausedByUser = false;
  ms _shownPosition{0};
  ms _duration{0};
  ClockTimer* _positionTimer = nullptr;
  ClockTimer* _releaseTimer = nullptr;
  ClockTimer* _firstCheckTimer = nullptr;
  ClockTimer* _tapTimer = nullptr;
  quint64 _epoch = 0;
  int _preparations = 0;
};

}  // namespace tamrix
