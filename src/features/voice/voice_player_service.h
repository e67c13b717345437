#pragma once

#include "features/voice/voice_audio_output.h"
#include "features/voice/voice_message_model.h"
#include "features/voice/voice_playback_state.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class VoiceMessageApi;
class CurrentIdentity;
class UnifiedDecryptService;
class VoiceAudioCache;

// Plays the voice messages of one chat screen, one at a time: finds the audio (a local file, the
// cache, or a download), decrypts an end-to-end encrypted file into a copy inside the cache, and
// turns the output's events into states. A message counts as listened after 700 ms of it played.
// Every play, stop and dispose starts a new request; what an older one finds later is dropped.
class VoicePlayerService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kListenedAfter{700};
  static constexpr std::chrono::milliseconds kShortestPlayable{250};

  VoicePlayerService(std::unique_ptr<VoiceAudioOutput> output, VoiceAudioCache& cache, UnifiedDecryptService& decrypt,
                     const CurrentIdentity& identity, VoiceMessageApi& server, QObject* parent = nullptr);
  ~VoicePlayerService() override;

  VoicePlaybackState state() const { return _state; }
  void setOnPlaybackCompleted(std::function<void(QString)> callback) { _onCompleted = std::move(callback); }
  void setOnPlaybackListened(std::function<void(QString)> callback) { _onListened = std::move(callback); }

  QCoro::Task<void> toggle(VoiceMessageModel model);
  QCoro::Task<void> play(VoiceMessageModel model);
  void pause();
  void resume();
  void seek(std::chrono::milliseconds position);
  void stop();
  void dispose();

  // The audio file, fetched when needed; it may still be encrypted.
  QCoro::Task<QFileInfo> ensureCached(VoiceMessageModel model);
  bool isMessageCached(const VoiceMessageModel& model) const;
  // Whether the audio is on disk in the cache, without fetching it.
  QCoro::Task<bool> isMessageCachedOnDisk(VoiceMessageModel model);

Q_SIGNALS:
  void stateChanged(tamrix::VoicePlaybackState state);

private:
  void _publish(VoicePlaybackState state);
  std::optional<QFileInfo> _localPlaybackFile(const VoiceMessageModel& model) const;
  bool _isCurrent(int request, const QString& id) const;
  QCoro::Task<QFileInfo> _maybeDecrypt(QFileInfo file, VoiceMessageModel model);
  void _fail(const VoiceMessageModel& model, const QString& error);
  void _onOutputState(bool playing, VoiceAudioOutput::Processing processing);
  void _onPosition(std::chrono::milliseconds position);
  void _onDuration(std::chrono::milliseconds duration);
  void _stopOutputQuietly();

  std::unique_ptr<VoiceAudioOutput> _output;
  VoiceAudioCache& _cache;
  UnifiedDecryptService& _decrypt;
  const CurrentIdentity& _identity;
  VoiceMessageApi& _server;
  std::function<void(QString)> _onCompleted;
  std::function<void(QString)> _onListened;
  VoicePlaybackState _state;
  std::optional<QString> _currentId;
  std::optional<VoiceMessageModel> _currentModel;
  QSet<QString> _reported;
  int _request = 0;
  bool _busy = false;
  bool _disposed = false;
  bool _suppress = false;
};

}  // namespace tamrix
