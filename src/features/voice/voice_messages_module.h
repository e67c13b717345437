#pragma once

#include "features/composer/controllers/voice_compose_module.h"
#include "features/voice/voice_audio_cache.h"
#include "features/voice/voice_messages_controller.h"
#include "features/voice/voice_recorder_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace tamrix {

class ApiService;
class ChatService;
class Clock;
class CurrentIdentity;
class MediaCacheService;
class PermissionService;
class UnifiedDecryptService;
class VoiceAudioOutput;
class VoiceMessageApi;
class VoicePlayerService;

// The four voice services of one open chat: its recorder, its sending controller, its player and
// its voice file cache. They live exactly as long as the module; nothing else builds them.
class VoiceMessagesModule final : public QObject, public VoiceComposeModule {
  Q_OBJECT
public:
  // What a module is built from: the signed-in account's services as the screen's window has them.
  struct Services {
    Clock* clock = nullptr;
    ApiService* api = nullptr;
    ChatService* chats = nullptr;
    const CurrentIdentity* identity = nullptr;
    UnifiedDecryptService* decrypt = nullptr;
    MediaCacheService* media = nullptr;
    // Asked at every download, so a token refreshed later goes with the next one.
    VoiceAudioCache::TokenGetter accessToken;
    // The chat's `voice` encryption policy entry at the moment of a send.
    VoiceMessagesController::PolicyEntry voicePolicy;
    // The platform recorder; none: the default microphone behind `permissions`.
    VoiceRecorderService::RecorderFactory recorders;
    PermissionService* permissions = nullptr;
    // The audio output of the player; none: Qt's media player on the default device.
    std::function<std::unique_ptr<VoiceAudioOutput>()> output;
    // Recordings and ciphertexts; the application-support folder holding `voice_cache`; the
    // folders a message may name local files in.
    QString tempDir;
    QString appSupportDir;
    QStringList programRoots;
  };

  // Null when a service the module needs is missing.
  static std::unique_ptr<VoiceMessagesModule> attach(const Services& services, int64_t chatId);
  ~VoiceMessagesModule() override;

  VoiceRecorderService& recorder() const { return *_recorder; }
  VoiceMessagesController& controller() const { return *_controller; }
  VoicePlayerService& player() const { return *_player; }
  VoiceAudioCache& cache() const { return *_cache; }

  void setOnPlaybackListened(std::function<void(QString)> callback);
  void setOnPlaybackCompleted(std::function<void(QString)> callback);

  // Stops a running recording without sending it (its file stays), stops playback and empties
  // the cache's memory; the files on disk stay.
  QCoro::Task<void> dispose();
  bool isDisposed() const { return _disposed; }
  // For hosts that go before the dispose ends: the module deletes itself once it has.
  static void disposeAndDelete(std::unique_ptr<VoiceMessagesModule> module);

  // VoiceComposeModule
  QCoro::Task<std::optional<Json>> sendVoiceMessage(RecordedVoice voice, QString clientMessageId,
                                                    std::function<void(double)> onProgress,
                                                    std::optional<QString> replyTo, bool plaintextConfirmed) override;
  void resetSendState() override;
  QCoro::Task<void> cancelRecording() override;

private:
  VoiceMessagesModule() = default;
  static QCoro::Task<void> _dispose(QPointer<VoiceMessagesModule> self);

  // The voice calls of the service; the last to go.
  std::unique_ptr<VoiceMessageApi> _server;
  std::unique_ptr<VoiceRecorderService> _recorder;
  std::unique_ptr<VoiceMessagesController> _controller;
  std::unique_ptr<VoicePlayerService> _player;
  std::unique_ptr<VoiceAudioCache> _cache;
  bool _disposed = false;
};

}  // namespace tamrix
