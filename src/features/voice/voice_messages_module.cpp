/*
 * Builds the recorder, cache, sending controller and player of one chat and takes them down in a
 * fixed order. The controller and player share one `VoiceMessageApi`, and the player reads through
 * the cache, so construction and destruction follow these dependencies. Disposal is asynchronous
 * because the recorder is stopped first; a host can await it or hand the module over and leave.
 */
#include "features/voice/voice_messages_module.h"

#include "features/voice/data/voice_message_api.h"
#include "features/voice/microphone_pcm_source.h"
#include "features/voice/pcm_voice_recorder.h"
#include "features/voice/qt_voice_audio_output.h"
#include "features/voice/voice_player_service.h"

namespace tamrix {

namespace {

// Owns the module for as long as its dispose runs.
QCoro::Task<void> disposeOwned(std::unique_ptr<VoiceMessagesModule> module) {
  // `module` is a parameter of this coroutine, so it is destroyed only when the coroutine ends,
  // after the awaited dispose.
  auto dispose = module->dispose();
  co_await std::move(dispose);
}

}  // namespace

std::unique_ptr<VoiceMessagesModule> VoiceMessagesModule::attach(const Services& s, int64_t chatId) {
  // `permissions` is checked further down, as it is needed only when no recorder factory is given.
  if (!s.clock || !s.api || !s.chats || !s.identity || !s.decrypt || !s.media) return nullptr;
  VoiceRecorderService::RecorderFactory recorders = s.recorders;
  if (!recorders) {
    if (!s.permissions) return nullptr;
    // Copied out so that the lambda holds the pointer and not the caller's `s`. The permission
    // service must outlive the recorder.
    PermissionService* permissions = s.permissions;
    recorders = [permissions]() -> std::unique_ptr<VoiceAudioRecorder> {
      return std::make_unique<PcmVoiceRecorder>(*permissions, [] { return std::make_unique<MicrophonePcmSource>(); });
    };
  }
  std::unique_ptr<VoiceAudioOutput> output = s.output ? s.output() : std::make_unique<QtVoiceAudioOutput>();

  std::unique_ptr<VoiceMessagesModule> module(new VoiceMessagesModule);
  module->_server = std::make_unique<VoiceMessageApi>(*s.api, *s.decrypt, *s.identity);
  module->_recorder = std::make_unique<VoiceRecorderService>(*s.clock, std::move(recorders), s.tempDir);
  module->_cache = std::make_unique<VoiceAudioCache>(*s.media, module->_server->baseUrl(), s.accessToken,
                                                     s.appSupportDir, s.programRoots);
  module->_controller =
      std::make_unique<VoiceMessagesController>(*module->_server, *s.chats, chatId, s.voicePolicy, s.tempDir);
  // Comes last because it takes the finished cache and server by reference.
  module->_player =
      std::make_unique<VoicePlayerService>(std::move(output), *module->_cache, *s.decrypt, *s.identity, *module->_server);
  return module;
}

// Members are destroyed in reverse order of declaration and `_cache` is declared after `_player`,
// so without this reset the cache would go first.
VoiceMessagesModule::~VoiceMessagesModule() {
  // The player goes before the cache it reads.
  _player.reset();
}

void VoiceMessagesModule::setOnPlaybackListened(std::function<void(QString)> callback) {
  _player->setOnPlaybackListened(std::move(callback));
}

void VoiceMessagesModule::setOnPlaybackCompleted(std::function<void(QString)> callback) {
  _player->setOnPlaybackCompleted(std::move(callback));
}

QCoro::Task<void> VoiceMessagesModule::dispose() { return _dispose(QPointer<VoiceMessagesModule>(this)); }

// Static with a guarded pointer, as the module may be deleted while the recorder stops; the
// remaining steps are then skipped.
QCoro::Task<void> VoiceMessagesModule::_dispose(QPointer<VoiceMessagesModule> self) {
  if (!self || self->_disposed) co_return;
  // Set before the await, so a second dispose during the first returns at once, without waiting
  // for it.
  self->_disposed = true;
  // The recorder's own dispose stops a running recording and publishes no finished one.
  auto recorder = self->_recorder->dispose();
  co_await std::move(recorder);
  if (!self) co_return;
  self->_controller->resetSendState();
  self->_player->dispose();
  self->_cache->clear();
}

void VoiceMessagesModule::disposeAndDelete(std::unique_ptr<VoiceMessagesModule> module) {
  if (!module) return;
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on detached.
  disposeOwned(std::move(module));
}

QCoro::Task<std::optional<Json>> VoiceMessagesModule::sendVoiceMessage(RecordedVoice voice, QString clientMessageId,
                                                                       std::function<void(double)> onProgress,
                                                                       std::optional<QString> replyTo,
                                                                       bool plaintextConfirmed) {
  return _controller->sendVoiceMessage(std::move(voice), std::move(clientMessageId), std::move(onProgress),
                                       std::move(replyTo), plaintextConfirmed);
}

void VoiceMessagesModule::resetSendState() { _controller->resetSendState(); }

QCoro::Task<void> VoiceMessagesModule::cancelRecording() { return _recorder->cancelRecording(); }

}  // namespace tamrix
