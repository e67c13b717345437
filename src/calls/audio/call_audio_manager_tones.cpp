// The call's sounds: ringback, incoming ringtone, connection cue, reconnect cue and haptics.
#include "calls/audio/call_audio_manager.h"
#include "calls/audio/call_tone_synth.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/desktop/haptic_feedback.h"

namespace tamrix {

namespace {

// Reads the exception in flight, so it has to be called from inside a catch block.
QString tonesErrorText() { return exceptionMessage(std::current_exception(), QStringLiteral("unknown error")); }

// The recordings these sounds stand for; they are generated, and the names stay in the logs.
const QString kRingAsset = QStringLiteral("assets/audio/ringback_tone.m4a");
const QString kChirpAsset = QStringLiteral("assets/audio/connecting_chirp.m4a");
constexpr double kRingbackVolume = 0.42;
constexpr double kRingtoneVolume = 0.68;
constexpr double kChirpVolume = 0.45;

}  // namespace

// One body serves both looping sounds, and the flag picks which Loop state it works on. The
// running mark is set before the first wait, so a second call made while the first is still
// starting returns at once and no second player is made.
QCoro::Task<void> CallAudioManager::_playLoop(bool ringtone) {
  Loop& loop = _loop(ringtone);
  if (loop.running) co_return;
  loop.running = true;
  QPointer<CallAudioManager> self(this);
  try {
    // A player can still be here after a start that failed, because the catch below clears only
    // the running mark. It is disconnected before it is stopped, so nothing it emits on the way
    // out can reach _restartLoop.
    if (loop.player) {
      loop.player->disconnect(this);
      loop.player->stop();
      loop.player.reset();
    }
    if (!_players) throw AppException(QStringLiteral("no audio player"));
    std::unique_ptr<CallTonePlayer> player = _players();
    if (!player) throw AppException(QStringLiteral("no audio player"));
    // The buffer holds one whole cycle, 1 s of tone and 4 s of silence, so plain looping gives the
    // cadence and no timer is needed for the pause.
    player->load(kRingAsset, CallToneSynth::ringCycle());
    player->setVolume(ringtone ? kRingtoneVolume : kRingbackVolume);
    player->setLooping(true);
    // Ownership moves into the loop state on the next line. The raw pointer stays behind to start
    // the sound and to tell this player from a later one when it completes.
    CallTonePlayer* raw = player.get();
    loop.player = std::move(player);
    connect(raw, &CallTonePlayer::completed, this,
            [this, ringtone, raw] { _restartLoop(QPointer<CallAudioManager>(this), ringtone, raw); });
    auto playing = raw->play();
    co_await playing;
    // The manager may have been destroyed during the wait. Past this point neither this nor the
    // loop reference may be used unless self is still set.
    if (!self) co_return;
    _log(ringtone ? QStringLiteral("🔔 Incoming ringtone: started (macos, phase_ringingIn)")
                  : QStringLiteral("🔔 Ringback: modern asset started (macos)"));
  } catch (...) {
    if (self) {
      self->_log((ringtone ? QStringLiteral("⚠️ Ошибка воспроизведения incoming ringtone: %1")
                           : QStringLiteral("⚠️ Ошибка воспроизведения ringback: %1"))
                     .arg(tonesErrorText()));
      // Without this, the early return at the top would turn down every later attempt to play the
      // sound.
      self->_loop(ringtone).running = false;
    }
  }
}

// Plays the same player again after it reports completion. The pointer passed in is only compared
// until it is known to be the one the loop still owns, since a stop or a new start may have
// destroyed the player it named.
QCoro::Task<void> CallAudioManager::_restartLoop(QPointer<CallAudioManager> self, bool ringtone,
                                                 CallTonePlayer* player) {
  // A completion of a player that is no longer this sound's is ignored.
  if (!self || !self->_loop(ringtone).running || self->_loop(ringtone).player.get() != player) co_return;
  try {
    auto playing = player->play();
    co_await playing;
  } catch (...) {
    if (self)
      self->_log((ringtone ? QStringLiteral("⚠️ Ошибка перезапуска incoming ringtone loop: %1")
                           : QStringLiteral("⚠️ Ошибка перезапуска ringback loop: %1"))
                     .arg(tonesErrorText()));
  }
}

// Does nothing, and logs nothing, for a sound that is not running, so callers may stop without
// asking first. stopError must contain a %1 for the error text.
void CallAudioManager::_stopLoop(bool ringtone, const QString& stopLine, const QString& stopError) {
  Loop& loop = _loop(ringtone);
  if (!loop.running) return;
  try {
    if (loop.player) {
      // Disconnecting comes first so that a completion raised by stop() cannot start the sound
      // again.
      loop.player->disconnect(this);
      loop.player->stop();
      loop.player.reset();
    }
    _log(stopLine);
  } catch (...) {
    _log(stopError.arg(tonesErrorText()));
  }
  // Stands outside the try so that it runs after a failed stop too; a mark left set would block
  // the next _playLoop.
  loop.running = false;
}

QCoro::Task<void> CallAudioManager::playRingback() {
  auto playing = _playLoop(false);
  co_await playing;
}

QCoro::Task<void> CallAudioManager::stopRingback() {
  _stopLoop(false, QStringLiteral("🔔 Ringback: остановлен (macos)"),
            QStringLiteral("⚠️ Ошибка остановки ringback: %1"));
  co_return;
}

QCoro::Task<void> CallAudioManager::playIncomingRingtone() {
  auto playing = _playLoop(true);
  co_await playing;
}

// The reason only shapes the log line: " declined " ends it with "stopped (declined)", while a
// blank one adds no brackets.
QCoro::Task<void> CallAudioManager::stopIncomingRingtone(QString reason) {
  const QString trimmed = reason.trimmed();
  QString line = QStringLiteral("🔔 Incoming ringtone: stopped");
  if (!trimmed.isEmpty()) line += QStringLiteral(" (%1)").arg(trimmed);
  _stopLoop(true, line, QStringLiteral("⚠️ Ошибка остановки incoming ringtone: %1"));
  co_return;
}

// The player belongs to this coroutine and not to a Loop, so the chirp neither disturbs a running
// ring nor is ended by _stopLoop. Failing to get a player is logged and a failure to load or play
// is dropped; neither reaches the caller.
QCoro::Task<void> CallAudioManager::playConnectingChirp() {
  std::unique_ptr<CallTonePlayer> player;
  try {
    if (!_players) throw AppException(QStringLiteral("no audio player"));
    player = _players();
    if (!player) throw AppException(QStringLiteral("no audio player"));
  } catch (...) {
    _log(QStringLiteral("⚠️ Ошибка воспроизведения connecting chirp: %1")
             .arg(tonesErrorText()));
    co_return;
  }
  QPointer<CallAudioManager> self(this);
  bool played = false;
  try {
    player->load(kChirpAsset, CallToneSynth::connectionCue());
    player->setVolume(kChirpVolume);
    player->setLooping(false);
    auto playing = player->play();
    co_await playing;
    played = true;
  } catch (...) {
    played = false;
  }
  // On this path the player is destroyed together with the coroutine's own locals.
  if (!played || !self) co_return;
  // Not awaited, so the caller goes on as soon as the chirp has ended while the player lives a
  // little longer.
  _releaseLater(&self->_clock, std::move(player));
}

// Takes the player by value and the clock by pointer, so it needs nothing from the manager after
// the wait. The clock has to outlive the 400 ms.
QCoro::Task<void> CallAudioManager::_releaseLater(Clock* clock, std::unique_ptr<CallTonePlayer> player) {
  co_await clock->sleep(std::chrono::milliseconds(400));
  player.reset();
}

// The mark is set before the chirp and stays set after it, so repeated losses give one cue until
// stopReconnectingTone or playConnectionRestored clears it.
QCoro::Task<void> CallAudioManager::playConnectionLost() {
  if (_reconnectCueActive) co_return;
  _reconnectCueActive = true;
  QPointer<CallAudioManager> self(this);
  try {
    // playConnectingChirp keeps its failures to itself, so the haptic still follows when the sound
    // could not be played.
    auto playing = playConnectingChirp();
    co_await playing;
    if (!self) co_return;
    platform::HapticFeedback::mediumImpact();
    _log(QStringLiteral("🔔 Звук: reconnect cue"));
  } catch (...) {
    if (self)
      self->_log(
          QStringLiteral("⚠️ Ошибка воспроизведения звука потери связи: %1")
              .arg(tonesErrorText()));
  }
}

// Clearing the mark is what lets the next lost connection give its cue; with no cue pending,
// nothing is logged.
void CallAudioManager::stopReconnectingTone(const QString& reason) {
  if (!_reconnectCueActive) return;
  const QString trimmed = reason.trimmed();
  QString line = QStringLiteral("🔕 Reconnect cue: остановка");
  if (!trimmed.isEmpty()) line += QStringLiteral(" (%1)").arg(trimmed);
  _log(line);
  _reconnectCueActive = false;
}

// Gives a haptic and no sound. The mark is cleared first so that an error in the feedback cannot
// silence the cue for the next loss.
QCoro::Task<void> CallAudioManager::playConnectionRestored() {
  _reconnectCueActive = false;
  try {
    platform::HapticFeedback::lightImpact();
    _log(QStringLiteral("🔕 Reconnect cue: соединение восстановлено"));
  } catch (...) {
    _log(
        QStringLiteral("⚠️ Ошибка воспроизведения звука восстановления: %1")
            .arg(tonesErrorText()));
  }
  co_return;
}

}  // namespace tamrix
