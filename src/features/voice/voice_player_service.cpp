/*
 * Turns a voice message into sound and the output's signals into playback states. A play request
 * finds the file, decrypts it if needed, loads it into the output and starts it; from then on the
 * output's state, position and duration signals rewrite _state and publish it. Other calls can run
 * while play() is suspended, so it compares its request number and _currentId with the present
 * ones before it goes on, and _busy marks an opening in progress. _suppress mutes state and
 * position signals while the service itself stops or loads the output.
 */
#include "features/voice/voice_player_service.h"

#include "core/errors/app_exception.h"
#include "features/voice/data/voice_message_api.h"
#include "features/voice/voice_audio_cache.h"
#include "logging/logger.h"
#include "services/crypto/e2e_payload_extractor.h"
#include "services/e2e/unified_decrypt_service.h"
#include "utils/map_readers.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace tamrix {
namespace {

QString playerErrorText(std::exception_ptr error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

void log(const QString& text) { AppLogger::instance().console(QStringLiteral("[VoicePlayerService] ") + text); }

}  // namespace

VoicePlayerService::VoicePlayerService(std::unique_ptr<VoiceAudioOutput> output, VoiceAudioCache& cache,
                                       UnifiedDecryptService& decrypt, const CurrentIdentity& identity, VoiceMessageApi& server,
                                       QObject* parent)
    : QObject(parent), _output(std::move(output)), _cache(cache), _decrypt(decrypt), _identity(identity), _server(server) {
  // The output is reused for message after message, so the handlers know which message a signal
  // belongs to by _currentId alone.
  connect(_output.get(), &VoiceAudioOutput::stateChanged, this, &VoicePlayerService::_onOutputState);
  connect(_output.get(), &VoiceAudioOutput::positionChanged, this, &VoicePlayerService::_onPosition);
  connect(_output.get(), &VoiceAudioOutput::durationChanged, this, &VoicePlayerService::_onDuration);
}

VoicePlayerService::~VoicePlayerService() { dispose(); }

// Stores the state even after dispose() but no longer emits it then. Directly connected listeners
// run inside this call and may change the service before it returns.
void VoicePlayerService::_publish(VoicePlaybackState state) {
  _state = std::move(state);
  if (!_disposed) Q_EMIT stateChanged(_state);
}

std::optional<QFileInfo> VoicePlayerService::_localPlaybackFile(const VoiceMessageModel& model) const {
  QString path = model.localPath().value_or(QString()).trimmed();
  if (path.isEmpty()) return std::nullopt;
  if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
  const QFileInfo file(path);
  if (!file.exists() || file.size() <= 0) return std::nullopt;
  // A path another sender wrote into a message is no file of ours to read.
  if (!model.isOwnMessage() && !VoiceAudioCache::isInside(file.filePath(), _cache.programRoots())) return std::nullopt;
  return file;
}

bool VoicePlayerService::isMessageCached(const VoiceMessageModel& model) const {
  return _cache.isCachedInMemory(model.cacheKey()) || _localPlaybackFile(model).has_value();
}

// The model comes by value because the caller's object may be gone while the coroutine is
// suspended.
QCoro::Task<bool> VoicePlayerService::isMessageCachedOnDisk(VoiceMessageModel model) {
  auto check = _cache.isCached(model.cacheKey(), model.preferredFileExtension(), model.url());
  const bool cached = co_await std::move(check);
  co_return cached;
}

// An empty _currentId equals no id, so this is false after stop() as well.
bool VoicePlayerService::_isCurrent(int request, const QString& id) const {
  return !_disposed && _request == request && _currentId == id;
}

QCoro::Task<QFileInfo> VoicePlayerService::ensureCached(VoiceMessageModel model) {
  auto fetching = _cache.getFile(model.cacheKey(), model.url(), model.preferredFileExtension(), model.isOwnMessage());
  const QFileInfo file = co_await std::move(fetching);
  co_return file;
}

QCoro::Task<void> VoicePlayerService::toggle(VoiceMessageModel model) {
  if (_disposed) co_return;
  const bool current = _currentId == model.messageId();
  // A repeated call while the file is being fetched or loaded is ignored, since there is nothing
  // to pause yet.
  if (current && _busy &&
      (_state.status == VoicePlaybackStatus::loading || _state.status == VoicePlaybackStatus::downloading))
    co_return;
  // An error keeps _currentId, so the same message has to go through play() again rather than
  // resume().
  if (!current || _state.status == VoicePlaybackStatus::error) {
    auto playing = play(std::move(model));
    co_await std::move(playing);
    co_return;
  }
  // After completion the output is paused at zero, so resume() replays the message without loading
  // the file again.
  if (_output->isPlaying())
    pause();
  else
    resume();
}

QCoro::Task<void> VoicePlayerService::play(VoiceMessageModel model) {
  if (_disposed) co_return;
  const QString id = model.messageId();
  const std::optional<QFileInfo> local = _localPlaybackFile(model);
  // Emitted directly instead of through _publish(), so _state, _currentId and the request number
  // keep describing the current message.
  if (model.url().trimmed().isEmpty() && !local) {
    // Only this message's row shows it; the current one plays on.
    Q_EMIT stateChanged(VoicePlaybackState{VoicePlaybackStatus::error, id, std::chrono::milliseconds(0),
                                           model.duration(), 0, QStringLiteral("Аудиофайл недоступен")});
    co_return;
  }
  // A repeated call for a message being opened would start a second load. The error status is let
  // through because _fail() publishes it before _busy is cleared, and a listener may retry from
  // inside that signal.
  if (_busy && _currentId == id && _state.status != VoicePlaybackStatus::error) co_return;
  log(QStringLiteral("▶️ Play request for message ") + id);
  // The new number makes an earlier play() that is still suspended give up at its next check.
  const int request = ++_request;
  const std::optional<QString> previous = _currentId;
  _busy = true;
  _currentId = id;
  _currentModel = model;
  // Decides just the status shown while opening. For a message neither in memory nor local, an
  // https address gives downloading, while /tmp/a.ogg gives loading.
  const bool immediate = _cache.isCachedInMemory(model.cacheKey()) || local ||
                         model.url().trimmed().startsWith(QLatin1String("file://")) ||
                         model.url().trimmed().startsWith(QLatin1Char('/'));
  _publish(VoicePlaybackState{immediate ? VoicePlaybackStatus::loading : VoicePlaybackStatus::downloading, id,
                              std::chrono::milliseconds(0), model.duration(), 0, std::nullopt});
  // The service can be destroyed while this coroutine is suspended; self is then null and no
  // member may be touched, not even _busy.
  QPointer<VoicePlayerService> self(this);
  std::exception_ptr failure;
  try {
    // _currentId already names the new message, so an unmuted stop could publish a pause under the
    // wrong id.
    if (previous && *previous != id) _stopOutputQuietly();
    QFileInfo file;
    if (local) {
      file = *local;
    } else {
      auto fetching = ensureCached(model);
      file = co_await std::move(fetching);
      if (!self) co_return;
      if (!_isCurrent(request, id)) {
        // If a newer request exists, _busy belongs to it; clearing it here would let resume() act
        // on a file still being opened.
        if (_request == request) _busy = false;
        co_return;
      }
    }
    auto opening = _maybeDecrypt(file, model);
    const QFileInfo playable = co_await std::move(opening);
    if (!self) co_return;
    if (!_isCurrent(request, id)) {
      if (_request == request) _busy = false;
      co_return;
    }
    // Signals raised while the source is replaced would otherwise be read as pauses or positions
    // of this message. _onDuration() does not look at this flag, so a length found during loading
    // still gets through.
    _suppress = true;
    // The failure is held back so that _suppress is cleared on both paths before the outer handler
    // sees it.
    std::exception_ptr loadFailure;
    try {
      auto loading = _output->load(playable.filePath());
      co_await std::move(loading);
    } catch (...) {
      loadFailure = std::current_exception();
    }
    if (!self) co_return;
    _suppress = false;
    if (loadFailure) std::rethrow_exception(loadFailure);
    // Loading may end after another message was chosen; starting the output now would serve a
    // request that no longer counts.
    if (!_isCurrent(request, id)) {
      if (_request == request) _busy = false;
      co_return;
    }
    _output->play();
    VoicePlaybackState playing = _state;
    playing.status = VoicePlaybackStatus::playing;
    // The message's own length stands in until the output knows one.
    playing.duration = _output->duration().value_or(model.duration());
    playing.errorMessage.reset();
    _publish(playing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // The failure of a replaced request is dropped, so it cannot put an error on the message that
  // took its place.
  if (failure && _isCurrent(request, id)) _fail(model, playerErrorText(failure));
  if (_request == request) _busy = false;
}

void VoicePlayerService::_fail(const VoiceMessageModel& model, const QString& error) {
  AppLogger::instance().e(QStringLiteral("Failed to play voice message"), error);
  _publish(VoicePlaybackState{VoicePlaybackStatus::error, model.messageId(), std::chrono::milliseconds(0),
                              model.duration(), 0, error});
  _stopOutputQuietly();
}

// The flag is down again once stop() returns. An idle signal that comes later is ignored by
// _onOutputState() if the status is loading or error.
void VoicePlayerService::_stopOutputQuietly() {
  _suppress = true;
  _output->stop();
  _suppress = false;
}

// Returns a file the output can read: the one given, an earlier decrypted copy or a new one.
// Failures are thrown and become the error state in play().
QCoro::Task<QFileInfo> VoicePlayerService::_maybeDecrypt(QFileInfo file, VoiceMessageModel model) {
  if (!model.isEncrypted()) co_return file;
  const Json& source = model.source();
  QString codec = model.codec().value_or(QString());
  if (codec.isEmpty() && source.contains("audio") && source["audio"].is_object())
    codec = toQString(source["audio"].value("codec", std::string()));
  if (codec.isEmpty()) codec = QStringLiteral("opus/ogg");
  // aac/m4a gives m4a and opus/ogg gives ogg; a codec name with neither part falls to ogg.
  const QString ext = codec.contains(QLatin1String("ogg"))   ? QStringLiteral("ogg")
                      : codec.contains(QLatin1String("m4a")) ? QStringLiteral("m4a")
                                                             : QStringLiteral("ogg");
  const QString decSuffix = QStringLiteral("_dec.") + ext;
  if (file.filePath().endsWith(decSuffix)) co_return file;

  // The copy goes next to the file only inside the program's folders; else into the cache.
  static const QRegularExpression lastExtension(QStringLiteral("\\.[^/.]+$"));
  // The pattern stops at a slash, so a dot in a folder name is not cut: /c/ab.enc gives
  // /c/ab_dec.ogg, and /c.d/ab gives /c.d/ab_dec.ogg.
  QString base = file.filePath();
  base.remove(lastExtension);
  QString copyPath = base + decSuffix;
  const QStringList roots = _cache.programRoots();
  if (!VoiceAudioCache::isInside(file.filePath(), roots) && !roots.isEmpty())
    copyPath = QDir(roots.first()).filePath(VoiceAudioCache::normalizeKey(model.cacheKey()) + decSuffix);
  const QFileInfo copy(copyPath);
  // An earlier copy spares the key lookup and the decryption; an empty one is ignored and written
  // anew.
  if (copy.exists() && copy.size() > 0) {
    _cache.rememberFile(model.cacheKey(), copy);
    co_return copy;
  }

  const std::vector<Json> layers = layeredMapsVoiceAudioFirst(source);
  const std::optional<Json> keys =
      e2eFindEncryptedKeysBlobAcrossLayers(layers, {"encrypted_keys", "encryptedKeys", "keys", "audio_encrypted_keys"});
  const std::optional<Json> meta = e2eFindEncryptedKeysBlobAcrossLayers(
      layers, {"encrypted_keys_meta", "encryptedKeysMeta", "keys_meta", "audio_encrypted_keys_meta"});
  const std::optional<QString> nonce =
      e2eFirstFieldAcrossMaps(layers, {"nonce", "audio_nonce", "iv", "initialization_vector", "salt"}, false);
  const std::optional<QString> tag =
      e2eFirstFieldAcrossMaps(layers, {"mac", "audio_mac", "tag", "auth_tag", "authentication_tag"}, false);
  // Either key blob will do, but nonce and tag are both required.
  const bool complete = nonce && tag && ((keys && !keys->empty()) || (meta && !meta->empty()));
  const Json audio = source.value("audio", Json::object());
  const Json fileMap = source.value("file", Json::object());
  const bool flagged = mapread::isTrue(audio, "encrypted") || mapread::isTrue(fileMap, "encrypted") ||
                       mapread::isTrue(fileMap, "encrypted_payload") || mapread::isTrue(source, "encrypted");
  // There are three outcomes. Complete data is decrypted even when no flag is set; incomplete data
  // without a flag means the file is played as it is; incomplete data with a flag is an error,
  // since the file cannot be opened.
  if (!flagged && !complete) co_return file;
  if (!complete) {
    AppLogger::instance().w(
        QStringLiteral(
            "⚠️ Нет данных для расшифровки голосового сообщения ") +
        model.messageId());
    throw AppException(QStringLiteral("Нет данных для расшифровки голосового сообщения"));
  }
  QFile encrypted(file.filePath());
  if (!encrypted.open(QIODevice::ReadOnly)) throw AppException(encrypted.errorString());
  const QByteArray bytes = encrypted.readAll();
  encrypted.close();
  QPointer<VoicePlayerService> self(this);
  auto opening = _decrypt.decryptFileAttachmentWithKey(_identity, bytes, keys.value_or(Json::object()),
                                                       meta.value_or(Json::object()), *tag, *nonce);
  const DecryptFileAttachmentResult plain = co_await std::move(opening);
  // play() catches this, finds its own guard null and leaves without touching the service.
  if (!self) throw AppException(QStringLiteral("the voice player is gone"));
  // Written whole or not at all, and for this user only: a reused copy must never be a torn one.
  QSaveFile out(copyPath);
  // A short write counts as a failure. Without commit() QSaveFile discards what was written, so
  // the check for an earlier copy will not find a partial file.
  if (!out.open(QIODevice::WriteOnly) || out.write(plain.bytes) != plain.bytes.size())
    throw AppException(QStringLiteral("Не удалось записать файл: ") + out.errorString());
  // Narrowed before commit(), so the plain audio does not appear under its final name with wider
  // rights.
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (!out.commit()) throw AppException(QStringLiteral("Не удалось записать файл: ") + out.errorString());
  QFile::setPermissions(copyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QFileInfo written(copyPath);
  _cache.rememberFile(model.cacheKey(), written);
  log(QStringLiteral("🔓 Voice message %1 decrypted → %2").arg(model.messageId(), copyPath));
  // Not awaited: playback goes on without waiting for the key repair, and its result is not looked
  // at here.
  auto repairing = _server.repairFileKeys(plain.fileKey, source);
  Q_UNUSED(repairing);
  co_return written;
}

void VoicePlayerService::_onDuration(std::chrono::milliseconds duration) {
  // A length of zero or less would wipe the one taken from the message.
  if (!_currentId || duration.count() <= 0) return;
  VoicePlaybackState next = _state;
  next.duration = duration;
  _publish(next);
}

void VoicePlayerService::_onPosition(std::chrono::milliseconds position) {
  if (!_currentId || _suppress) return;
  const std::chrono::milliseconds duration = _output->duration().value_or(_state.duration);
  VoicePlaybackState next = _state;
  next.position = position;
  next.duration = duration;
  // 1500 of 6000 ms gives 0.25, and a position past the end is held at 1. A length under 1 ms
  // gives 0, which avoids dividing by zero.
  next.progress =
      duration.count() < 1 ? 0.0 : std::clamp(double(position.count()) / double(duration.count()), 0.0, 1.0);
  _publish(next);
  // stop() clears the model together with the id, so the model test also covers a listener that
  // stopped playback during the publish above.
  if (_currentModel && !_currentModel->isOwnMessage() && position >= kListenedAfter &&
      !_reported.contains(*_currentId)) {
    // Marked before the callback runs, so a position signal raised from within it cannot report
    // the message twice. The set is not cleared by stop(), so a replay is not reported again
    // either.
    _reported.insert(*_currentId);
    if (_onListened) _onListened(*_currentId);
  }
}

void VoicePlayerService::_onOutputState(bool playing, VoiceAudioOutput::Processing processing) {
  if (!_currentId || _suppress) return;
  // A copy, since a listener or callback below may call stop() and empty _currentId.
  const QString id = *_currentId;
  if (processing == VoiceAudioOutput::Processing::completed) {
    const std::chrono::milliseconds duration = _output->duration().value_or(_state.duration);
    // With a length of 249 ms the error branch below is taken; 250 ms counts as a real playback.
    if (duration >= kShortestPlayable) {
      log(QStringLiteral("Playback completed for message ") + id);
      _output->pause();
      _output->seek(std::chrono::milliseconds(0));
      // Copied after the pause and the seek, because signals they raise may already have changed
      // _state.
      VoicePlaybackState done = _state;
      done.status = VoicePlaybackStatus::completed;
      done.position = std::chrono::milliseconds(0);
      done.progress = 0;
      _publish(done);
      if (_onCompleted) _onCompleted(id);
      return;
    }
    AppLogger::instance().w(QStringLiteral("Voice playback completed instantly (likely bad file) msg=%1 durMs=%2")
                                .arg(id)
                                .arg(duration.count()));
    _publish(VoicePlaybackState{VoicePlaybackStatus::error, id, std::chrono::milliseconds(0), _state.duration, 0,
                                QStringLiteral("Не удалось воспроизвести файл (пустой или повреждённый)")});
    QPointer<VoicePlayerService> self(this);
    // Queued so that the output is not stopped from within its own signal.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->_stopOutputQuietly();
        },
        Qt::QueuedConnection);
    return;
  }
  if (playing && _state.status != VoicePlaybackStatus::playing) {
    VoicePlaybackState next = _state;
    next.status = VoicePlaybackStatus::playing;
    _publish(next);
  } else if (!playing && processing == VoiceAudioOutput::Processing::idle &&
             _state.status != VoicePlaybackStatus::loading && _state.status != VoicePlaybackStatus::error) {
    VoicePlaybackState next = _state;
    next.status = VoicePlaybackStatus::paused;
    _publish(next);
  } else if (!playing && processing == VoiceAudioOutput::Processing::ready &&
             _state.status == VoicePlaybackStatus::playing) {
    // Reached just from playing, so a ready signal that follows the rewind after completion leaves
    // the completed status in place.
    VoicePlaybackState next = _state;
    next.status = VoicePlaybackStatus::paused;
    _publish(next);
  }
}

void VoicePlayerService::pause() {
  if (!_output->isPlaying()) return;
  _output->pause();
  VoicePlaybackState next = _state;
  next.status = VoicePlaybackStatus::paused;
  _publish(next);
}

void VoicePlayerService::resume() {
  // While play() is opening a file there is nothing to resume; it starts the output itself at the
  // end.
  if (_disposed || _output->isPlaying() || !_currentId || _busy || _state.status == VoicePlaybackStatus::loading ||
      _state.status == VoicePlaybackStatus::downloading)
    return;
  _output->play();
  VoicePlaybackState next = _state;
  next.status = VoicePlaybackStatus::playing;
  _publish(next);
}

void VoicePlayerService::seek(std::chrono::milliseconds position) {
  // Publishes nothing itself; the state follows when the output reports the new position.
  if (_currentId) _output->seek(position);
}

void VoicePlayerService::stop() {
  // Raised first, so a suspended play() finds itself outdated when it continues.
  ++_request;
  _stopOutputQuietly();
  _currentId.reset();
  _currentModel.reset();
  _publish(VoicePlaybackState{});
}

void VoicePlayerService::dispose() {
  // The destructor calls this too, so a second run must do nothing.
  if (_disposed) return;
  log(QStringLiteral("Disposing VoicePlayerService"));
  ++_request;
  _disposed = true;
  _busy = false;
  _currentId.reset();
  _currentModel.reset();
  // Disconnected before the final stop, so signals from that stop no longer reach the handlers.
  if (_output) _output->disconnect(this);
  _stopOutputQuietly();
}

}  // namespace tamrix
