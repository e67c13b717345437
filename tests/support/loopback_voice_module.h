#pragma once

#include "core/json.h"
#include "features/composer/controllers/voice_compose_module.h"
#include "services/api/api_service.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace tamrix::testing {

// Sends as the conversation's voice controller would: the message goes to the chat with its audio
// map, and the server's message is the answer.
class LoopbackVoiceModule : public VoiceComposeModule {
public:
  LoopbackVoiceModule(ApiService& api, int64_t chatId) : _api(api), _chatId(chatId) {}
  std::vector<RecordedVoice> sent;
  std::vector<bool> confirmations;  // the plaintext answer each send came with
  int resets = 0;

  QCoro::Task<std::optional<Json>> sendVoiceMessage(RecordedVoice voice, QString clientMessageId,
                                                    std::function<void(double)> onProgress,
                                                    std::optional<QString> replyTo, bool plaintextConfirmed) override {
    sent.push_back(voice);
    confirmations.push_back(plaintextConfirmed);
    onProgress(0.0);
    Json body{
        {"content", ""},
        {"message_type", "voice"},
        {"client_message_id", toStd(clientMessageId)},
        {"encrypted", false},
        {"audio",
         {{"duration_ms", voice.duration.count()}, {"codec", toStd(voice.codec)}, {"sample_rate", voice.sampleRate}}}};
    if (replyTo) body["reply_to_message_id"] = toStd(*replyTo);
    auto post = _api.post(QStringLiteral("/chat/%1/messages").arg(_chatId), body);
    Json answer = co_await std::move(post);
    onProgress(1.0);
    co_return answer;
  }
  void resetSendState() override { ++resets; }
  QCoro::Task<void> cancelRecording() override {
    ++cancels;
    if (cancelFailure) throw std::runtime_error(cancelFailure->toStdString());
    co_return;
  }
  int cancels = 0;
  // When set, cancelling a recording fails with this text.
  std::optional<QString> cancelFailure;

private:
  ApiService& _api;
  int64_t _chatId;
};

}  // namespace tamrix::testing
