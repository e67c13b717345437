/*
 * Plays one local file through a `QMediaPlayer` and turns the player's signals into those of
 * `VoiceAudioOutput`. Transport calls go straight to the player, and their effect comes back
 * through `_emitState`, which runs on playback changes and on media status changes alike. `load`
 * is a coroutine that stays suspended while the player reports that it is loading.
 */
#include "features/voice/qt_voice_audio_output.h"

#include "core/errors/app_exception.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

namespace tamrix {

QtVoiceAudioOutput::QtVoiceAudioOutput(QObject* parent)
    : VoiceAudioOutput(parent), _output(new QAudioOutput(this)), _player(new QMediaPlayer(this)) {
  _player->setAudioOutput(_output);
  connect(_player, &QMediaPlayer::playbackStateChanged, this, &QtVoiceAudioOutput::_emitState);
  connect(_player, &QMediaPlayer::mediaStatusChanged, this, &QtVoiceAudioOutput::_emitState);
  connect(_player, &QMediaPlayer::positionChanged, this,
          [this](qint64 ms) { Q_EMIT positionChanged(std::chrono::milliseconds(ms)); });
  connect(_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
    // A duration of zero or less counts as unknown and is not announced, in line with
    // `duration()`, which returns none for it.
    if (ms > 0) Q_EMIT durationChanged(std::chrono::milliseconds(ms));
  });
}

QtVoiceAudioOutput::~QtVoiceAudioOutput() { _player->stop(); }

// Reads both states from the player afresh, so a change in either one reports the current pair.
// Loaded and buffered media take the default, `ready`; a file that failed to load shows as `idle`,
// the same as no file.
void QtVoiceAudioOutput::_emitState() {
  Processing processing = Processing::ready;
  switch (_player->mediaStatus()) {
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::InvalidMedia:
      processing = Processing::idle;
      break;
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia:
      processing = Processing::loading;
      break;
    case QMediaPlayer::EndOfMedia:
      processing = Processing::completed;
      break;
    default:
      break;
  }
  Q_EMIT stateChanged(isPlaying(), processing);
}

QCoro::Task<void> QtVoiceAudioOutput::load(QString path) {
  QPointer<QtVoiceAudioOutput> self(this);
  _player->setSource(QUrl::fromLocalFile(path));
  // The status is checked again after each change, since a change need not be the end of loading.
  // `self` is tested first because the player is a child of this object and goes away with it.
  while (self && _player->mediaStatus() == QMediaPlayer::LoadingMedia) {
    auto changed = qCoro(_player, &QMediaPlayer::mediaStatusChanged);
    co_await std::move(changed);
  }
  if (!self) co_return;
  // Either sign of failure throws; the fixed text stands in when the player gives no description.
  if (_player->mediaStatus() == QMediaPlayer::InvalidMedia || _player->error() != QMediaPlayer::NoError)
    throw AppException(_player->errorString().isEmpty() ? QStringLiteral("Не удалось открыть аудиофайл")
                                                        : _player->errorString());
}

void QtVoiceAudioOutput::play() { _player->play(); }
void QtVoiceAudioOutput::pause() { _player->pause(); }
void QtVoiceAudioOutput::seek(std::chrono::milliseconds position) { _player->setPosition(position.count()); }
void QtVoiceAudioOutput::stop() { _player->stop(); }
bool QtVoiceAudioOutput::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

std::optional<std::chrono::milliseconds> QtVoiceAudioOutput::duration() const {
  const qint64 ms = _player->duration();
  if (ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace tamrix
