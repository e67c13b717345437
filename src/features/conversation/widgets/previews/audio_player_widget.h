#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QPainter;

namespace tamrix {

class AudioFileSource;
class Clock;
class MediaSessionCoordinator;

// The inline player of an audio file in a message (not a voice message): its name, play/pause,
// a seek bar with the elapsed and total time, an optional download button, and a loading or
// error line. It is painted inside the message list's row and takes the row's taps. The audio is
// played from a local file when there is one, else from what its source gives: the media cache's
// copy, else a stream from the server. While it plays it holds the media session: the last
// player started owns it.
class AudioPlayerWidget : public QObject {
  Q_OBJECT
public:
  using Ms = std::chrono::milliseconds;

  // What the system's media controls would show.
  struct NowPlaying {
    bool hasDuration = false;
    std::optional<Ms> duration;
    bool playing = false;
    QString mediaId;
    Ms position{0};
    QString subtitle;
    QString title;
    bool operator==(const NowPlaying&) const = default;
  };

  struct Services {
    Clock* clock = nullptr;  // the system clock when none
    // The bytes of a file on the server; none: local files alone play.
    std::shared_ptr<AudioFileSource> source;
    MediaSessionCoordinator* session = nullptr;
    // The platform's media session; this desktop publishes none, so these stay empty there.
    std::function<void(const NowPlaying&)> sessionStart;
    std::function<void(const NowPlaying&)> sessionUpdate;
    std::function<void()> sessionStop;
  };

  struct Inputs {
    QString url;  // a network URL, a file:// URI or a local path
    QString fileName;
    bool isMine = false;
    std::function<void()> onDownload;  // shown as a button when given
  };

  static constexpr Ms kSessionSyncInterval{700};
  static constexpr double kWidth = 280;
  static constexpr double kHeight = 96;

  AudioPlayerWidget(Inputs inputs, Services services, QObject* parent = nullptr);
  ~AudioPlayerWidget() override;

  // A new address prepares the new source; other inputs only redraw.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _inputs; }

  bool isLoading() const { return _isLoading; }
  bool hasError() const { return _hasError; }
  bool isPlaying() const { return _playing; }
  bool isBuffering() const { return _buffering; }
  std::optional<Ms> duration() const { return _duration; }
  Ms position() const { return _position; }
  const QString& mediaId() const { return _mediaId; }
  bool sessionStarted() const { return _sessionStarted; }
  QMediaPlayer* player() const { return _player; }
  // What was loaded into the player: a local file, or the streamed address.
  QUrl loadedSource() const { return _loaded; }
  bool streaming() const { return _streaming; }

  // Slider: maximum the duration in ms (at least 1), value the position within it.
  int sliderMaximum() const;
  int sliderValue() const;

  void togglePlay();
  void seekTo(Ms position);

  // "audio_" and a stable hash of the address as given.
  static QString buildMediaId(const QString& url);
  // "m:ss", minutes not wrapped: 65 s "1:05", 3,600 s "60:00"; none "0:00".
  static QString formatDuration(std::optional<Ms> duration);
  static QString sessionTitle(const QString& fileName);

  // Painting and taps in the row's media box.
  static QSizeF boxSize(double maxWidth);
  void paint(QPainter& painter, const QRectF& box, bool dark) const;
  bool tap(const QPointF& point, const QSizeF& box);
  static QRectF playButtonRect(const QSizeF& box);
  static QRectF sliderRect(const QSizeF& box, bool withDownload);
  static QRectF downloadRect(const QSizeF& box);

Q_SIGNALS:
  void changed();

private:
  void _createPlayer();
  void _releasePlayer();
  void _startInit();
  static QCoro::Task<void> _init(QPointer<AudioPlayerWidget> self, int generation, QMediaPlayer* player);
  void _subscribe();
  void _onMediaStatus(int status);
  void _onPlaying(bool playing);
  void _ensureSessionStarted();
  void _syncSession(std::optional<std::optional<Ms>> duration, bool force, std::optional<bool> playing,
                    std::optional<Ms> position);
  void _stopSession();
  void _bindSession();
  NowPlaying _nowPlaying(std::optional<Ms> duration, bool playing, Ms position) const;
  int64_t _nowMs() const;

  Inputs _inputs;
  Services _services;
  QMediaPlayer* _player = nullptr;
  QAudioOutput* _output = nullptr;
  bool _isLoading = false;
  bool _hasError = false;
  bool _playing = false;
  bool _buffering = false;
  std::optional<Ms> _duration;
  Ms _position{0};
  QString _mediaId;
  std::optional<int64_t> _lastSessionSyncMs;
  bool _sessionStarted = false;
  bool _disposed = false;
  int _initGeneration = 0;
  QUrl _loaded;
  bool _streaming = false;
  QList<QMetaObject::Connection> _subscriptions;
};

}  // namespace tamrix
