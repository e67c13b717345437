#pragma once

#include "widgets/video_circle_camera.h"
#include "widgets/video_circle_recorder_controller.h"

#include <QCoroTask>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QAbstractButton;
class QVariantAnimation;

namespace tamrix {

class Clock;
class ClockTimer;
class PermissionService;

// Records a video circle while the composer's circle button is held: over the whole window, a
// dimmed backdrop, the camera's preview cut to a rounded hexagon, the elapsed time and the two
// gesture hints (up locks, left cancels). Locked, a close and a send button finish it. It reports
// one `VideoCircleRecorderResult` and stays until its owner removes it.
class VideoCircleRecorderOverlay : public QWidget {
  Q_OBJECT
public:
  static constexpr double kThreshold = 80;
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr int kFollowMs = 80;

  struct Params {
    double circleSize = 240;
    double cornerRadius = 18;
    VideoCircleRecorderController* controller = nullptr;
    std::chrono::milliseconds maxDuration{60'000};
    std::function<void(VideoCircleRecorderResult)> onFinished;
  };
  struct Services {
    Clock* clock = nullptr;
    // None: the camera and the microphone count as granted.
    PermissionService* permissions = nullptr;
    std::function<std::unique_ptr<VideoCircleCamera>()> camera;
    // Where the sent copy goes.
    QString tempDir;
    // The on-screen keyboard's height (none on the desktop).
    std::function<double()> keyboardInset;
  };

  VideoCircleRecorderOverlay(Params params, Services services, QWidget* window);
  ~VideoCircleRecorderOverlay() override;

  // The circle's top for a window `height` high (800 when unknown): 18 % of it, kept between 40
  // and `height` − 440, and at 40 where the window is too low for both.
  static double circleTop(double windowHeight);
  static double cancelProgress(const QPointF& drag) { return std::clamp(-drag.x() / kThreshold, 0.0, 1.0); }
  static double lockProgress(const QPointF& drag) { return std::clamp(-drag.y() / kThreshold, 0.0, 1.0); }
  static double circleOpacity(const QPointF& drag) { return 1 - 0.5 * cancelProgress(drag); }
  static double circleScale(const QPointF& drag) { return 1 - 0.2 * cancelProgress(drag); }
  // "0:07.30".
  static QString formatDuration(std::chrono::milliseconds duration);

  void fingerReleased();
  void updateDragOffset(const QPointF& offset);
  // From the keyboard: the recording goes on without a held key, as after a drag up.
  void lock();
  // The locked buttons.
  void finishAsSent();
  void finishAsCancelled();

  bool isInitializing() const { return _initializing; }
  bool isRecording() const { return _recording; }
  bool isLocked() const { return _locked; }
  bool isCancelled() const { return _cancelled; }
  bool isFinished() const { return _finished; }
  std::chrono::milliseconds elapsed() const { return _elapsed; }
  QString chipText() const;
  QPointF dragOffset() const { return _drag; }
  // The look as last painted: the circle's opacity and scale, following the drag over 80 ms.
  double shownCircleOpacity() const { return 1 - 0.5 * _shown.x(); }
  double shownCircleScale() const { return 1 - 0.2 * _shown.x(); }
  QRectF circleRect() const;
  QAbstractButton* sendButton() const { return _send; }
  QAbstractButton* closeButton() const { return _close; }
  int selectedCamera() const { return _selectedCamera; }
  bool isAnimating() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  static QCoro::Task<void> _startUp(QPointer<VideoCircleRecorderOverlay> self);
  static QCoro::Task<void> _finish(QPointer<VideoCircleRecorderOverlay> self, bool cancel);
  void _startRecording();
  void _onTick();
  void _fail();
  void _report(VideoCircleRecorderResult result);
  void _follow();
  void _layoutButtons();
  void _releaseCamera();

  Params _params;
  Services _services;
  std::shared_ptr<VideoCircleCamera> _camera;
  int _selectedCamera = -1;
  bool _initializing = true;
  bool _recording = false;
  bool _locked = false;
  bool _cancelled = false;
  bool _finished = false;
  // A release or cancel that came while the camera was still opening: nothing is recorded then.
  bool _endedEarly = false;
  std::optional<int64_t> _startMs;
  std::chrono::milliseconds _elapsed{0};
  QPointF _drag;
  ClockTimer* _tick = nullptr;
  QImage _frame;
  // (cancel progress, lock progress) as shown, moving towards the drag's.
  QPointF _shown;
  QVariantAnimation* _followAnimation = nullptr;
  QVariantAnimation* _spinner = nullptr;
  double _spin = 0;
  QAbstractButton* _close = nullptr;
  QAbstractButton* _send = nullptr;
};

}  // namespace tamrix
