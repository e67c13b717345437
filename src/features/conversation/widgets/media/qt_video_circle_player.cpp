/*
 * Plays a local video and hands out its newest picture as a QImage. The sink stores each picture
 * in _pending, overwriting one not yet used; _convertLatest or frame() turns it into _frame, and
 * changed asks for a repaint. Drawing drives the conversion: frame() raises _wanted, and without
 * it no further background conversion starts.
 */
#include "features/conversation/widgets/media/qt_video_circle_player.h"

#include "core/await_within.h"
#include "core/background_pool.h"
#include "core/clock.h"
#include "features/conversation/widgets/media/video_frame_image.h"
#include "features/conversation/widgets/media_player_loading.h"

#include <QAudioOutput>
#include <QFutureWatcher>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorosignal.h>

#include <stdexcept>

namespace tamrix {
QtVideoCirclePlayer::QtVideoCirclePlayer(Clock& clock, QObject* parent) : VideoCirclePlayer(parent), _clock(clock) {}

QtVideoCirclePlayer::~QtVideoCirclePlayer() {
  // The player is a child and is deleted only by the QObject base, after the members here are
  // gone, so it is stopped while they still exist.
  if (_player) _player->stop();
}

// Throws when loading fails or takes longer than kLoadLimit, and returns quietly when this object
// was deleted during the wait.
QCoro::Task<void> QtVideoCirclePlayer::initialize(QString file) {
  QPointer<QtVideoCirclePlayer> self(this);
  auto* made = new QMediaPlayer(this);
  _player = made;
  _sink = new QVideoSink(made);
  made->setVideoSink(_sink);
  connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    _pending = frame;
    if (VideoFrameImage::converts(frame.pixelFormat())) {
      _convertLatest();
    } else {
      // No background conversion here: the signal leads to a paint, and frame() converts the
      // picture then.
      Q_EMIT changed();
    }
  });
  connect(made, &QMediaPlayer::playbackStateChanged, this, &VideoCirclePlayer::changed);
  connect(made, &QMediaPlayer::durationChanged, this, &VideoCirclePlayer::changed);
  connect(made, &QMediaPlayer::errorOccurred, this, &VideoCirclePlayer::changed);
  made->setSource(QUrl::fromLocalFile(file));
  QPointer<QMediaPlayer> player(made);
  std::function<QCoro::Task<bool>()> loading = [player] { return MediaPlayerLoading::waitLoaded(player); };
  auto waiting = awaitWithin<bool>(_clock, kLoadLimit, loading);
  const std::optional<bool> loaded = co_await std::move(waiting);
  if (!self) co_return;
  if (!loaded || !*loaded) throw std::runtime_error("the player did not load the video");
  _initialized = true;
  // Applies a volume that was set before the player existed and so was only stored.
  setVolume(_volume);
}

bool QtVideoCirclePlayer::isPlaying() const {
  return _player && _player->playbackState() == QMediaPlayer::PlayingState;
}

void QtVideoCirclePlayer::play() {
  if (_player) _player->play();
}

void QtVideoCirclePlayer::pause() {
  if (_player) _player->pause();
}

void QtVideoCirclePlayer::setVolume(double volume) {
  _volume = volume;
  if (!_player) return;
  // The output is made at the first volume above 0 and then kept: going from 1 back to 0 only
  // silences it.
  if (volume > 0 && !_audio) {
    _audio = new QAudioOutput(_player);
    _player->setAudioOutput(_audio);
  }
  if (_audio) _audio->setVolume(float(volume));
}

void QtVideoCirclePlayer::setLooping(bool looping) {
  if (_player) _player->setLoops(looping ? QMediaPlayer::Infinite : 1);
}

std::chrono::milliseconds QtVideoCirclePlayer::position() const {
  return std::chrono::milliseconds(_player ? _player->position() : 0);
}

std::chrono::milliseconds QtVideoCirclePlayer::duration() const {
  return std::chrono::milliseconds(_player ? _player->duration() : 0);
}

// Called while painting, so it returns the image at hand and never waits for the pool; the members
// it changes are mutable for this.
QImage QtVideoCirclePlayer::frame() const {
  _wanted = true;
  if (_pending && !VideoFrameImage::converts(_pending->pixelFormat())) {
    // A format of its own: the toolkit converts it here, and only when drawn.
    _frame = _pending->toImage();
    _pending.reset();
  } else if (_pending && !_converting) {
    // A picture that came while the last image waited to be drawn.
    QMetaObject::invokeMethod(
        const_cast<QtVideoCirclePlayer*>(this), [this] { _convertLatest(); }, Qt::QueuedConnection);
  }
  return _frame;
}

// If B and C arrive while A is converting, C replaces B in _pending. Once A is ready and drawn, C
// is converted and B never is.
void QtVideoCirclePlayer::_convertLatest() const {
  // One at a time, and nothing for a circle whose last image was not drawn: a picture nobody
  // draws is never converted.
  if (_converting || !_wanted || !_pending) return;
  QVideoFrame picture = *_pending;
  _pending.reset();
  _converting = true;
  _wanted = false;
  auto* self = const_cast<QtVideoCirclePlayer*>(this);
  // The watcher is a child of the player, so its slot cannot run after the player is deleted; the
  // worker holds its own handle to the picture.
  auto* watcher = new QFutureWatcher<QImage>(self);
  connect(watcher, &QFutureWatcher<QImage>::finished, self, [self, watcher] {
    watcher->deleteLater();
    self->_converting = false;
    const QImage image = watcher->result();
    // A failed conversion keeps the previous image. The signal is sent all the same, because only
    // another frame() call raises _wanted again.
    if (!image.isNull()) self->_frame = image;
    Q_EMIT self->changed();
  });
  watcher->setFuture(QtConcurrent::run(&backgroundPool(), [picture] { return VideoFrameImage::convert(picture); }));
}

bool QtVideoCirclePlayer::hasError() const { return _player && _player->error() != QMediaPlayer::NoError; }

}  // namespace tamrix
