#pragma once

#include "features/conversation/widgets/video_viewer_controller.h"
#include "services/playback/chat_video_playback_status.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QVideoFrame;
class QVideoSink;

namespace tamrix {

class Router;
class VideoPlaybackPositionStore;

namespace platform {
class HostChannel;
}

// The full-screen player of one chat video on the pushed route "fullscreen-media": it has the
// video made playable (showing the stages meanwhile), plays it with `QMediaPlayer` into a
// `QVideoSink` painted here, resumes where the user stopped, restarts at the end, hides its
// controls while playing, closes on a downward drag, and saves a copy into Downloads.
class VideoViewer : public QWidget {
  Q_OBJECT
public:
  enum class Control { close, menu, playPause, centerPlay, save, retry, seek };

  // Makes the video a local file, reporting its stages; throws with a text when it cannot.
  using Resolver = std::function<QCoro::Task<QString>(VideoViewerController::Options options,
                                                      std::function<void(const ChatVideoPlaybackStatus&)> onStatus)>;

  struct Services {
    Resolver resolve;
    VideoPlaybackPositionStore* positions = nullptr;
    Clock* clock = nullptr;
    platform::HostChannel* host = nullptr;
  };

  static constexpr std::chrono::seconds kResolveLimit{45};
  static constexpr std::chrono::seconds kPlayerLimit{12};

  VideoViewer(VideoViewerController::Options options, Services services, QWidget* window);
  ~VideoViewer() override;

  // Pushes "fullscreen-media" on `router` (when given) and shows the viewer over `window`.
  static VideoViewer* present(QWidget* window, Router* router, VideoViewerController::Options options,
                              Services services);

  VideoViewerController& controller() { return *_controller; }
  const ChatVideoPlaybackStatus& status() const { return _status; }
  bool isInitialised() const { return _initialised; }
  bool isFailed() const { return _failed; }
  bool isPlaying() const;
  std::chrono::milliseconds position() const;
  std::chrono::milliseconds duration() const;
  const std::optional<QString>& playableFile() const { return _playable; }
  QImage currentFrame() const { return _frame; }
  QMediaPlayer* player() const { return _player; }
  QRect controlRect(Control control) const;

  void togglePlay();
  void retry();
  void closeViewer();

Q_SIGNALS:
  void closed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _initVideoPlayer();
  static QCoro::Task<void> _prepare(QPointer<VideoViewer> self, quint64 generation);
  void _detachPlayer();
  void _fail(const QString& reason);
  void _onFrame(const QVideoFrame& frame);
  void _onPlayerChanged();
  void _showMenu();
  void _paintControls(QPainter& painter);
  void _paintPreparing(QPainter& painter, const QRectF& area);
  void _paintError(QPainter& painter, const QRectF& area);
  std::optional<Control> _controlAt(const QPoint& pos) const;

  VideoViewerController* _controller;
  Services _services;
  QPointer<QWidget> _window;
  QPointer<Router> _router;
  QString _routeKey;
  QMediaPlayer* _player = nullptr;
  QVideoSink* _sink = nullptr;
  QAudioOutput* _audio = nullptr;
  QImage _frame;
  ChatVideoPlaybackStatus _status = ChatVideoPlaybackStatus::checkingCache();
  std::optional<QString> _playable;
  bool _initialised = false;
  bool _failed = false;
  bool _closing = false;
  quint64 _generation = 0;
  // Input of a press: a control, or a drag of the whole viewer.
  std::optional<Control> _pressedControl;
  bool _pressed = false;
  bool _dragging = false;
  QPoint _pressPos;
  QPoint _lastPos;
  ulong _lastTime = 0;
  double _velocityY = 0;
};

}  // namespace tamrix
