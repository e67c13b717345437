#pragma once

#include "core/json.h"
#include "features/composer/controllers/voice_compose_module.h"
#include "features/voice/voice_send_state.h"
#include "services/crypto/chat_encryption_policy.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class ChatService;
class VoiceMessageApi;

// Sends the recorded voice messages of one chat: encrypts the recording for the chat's members
// when they can read it, uploads it with its encryption fields, and posts the message whose audio
// map points at the file. A voice goes in the clear only where the chat's `voice` policy allows it
// or the user confirmed it. Also reports, once per message, that a received voice was heard.
class VoiceMessagesController : public QObject {
  Q_OBJECT
public:
  using PolicyEntry = std::function<ChatEncryptionPolicyEntry()>;

  static constexpr const char* kVoiceText = "🎤 Голосовое сообщение";

  // `tempRoot` holds the `encrypted_voice_` folders of the ciphertexts.
  VoiceMessagesController(VoiceMessageApi& server, ChatService& chats, int64_t chatId, PolicyEntry voicePolicy,
                          QString tempRoot, QObject* parent = nullptr);

  // The name a ciphertext is uploaded under: "encrypted_payload" and the recording's own short
  // lower-case suffix, else "encrypted_payload.bin".
  static QString encryptedUploadName(const QString& fileName);
  // An id as the server gave it: integers (and whole reals) as integers, number texts as
  // integers, other texts as they are.
  static Json normalizeFileId(const Json& id);
  static QString mimeTypeFor(const QString& path, const QString& codec);

  // The server's message, or none after any failure (then `sendState` is `error` with its text).
  QCoro::Task<std::optional<Json>> sendVoiceMessage(RecordedVoice voice, QString clientMessageId,
                                                    std::function<void(double)> onProgress,
                                                    std::optional<QString> replyToMessageId,
                                                    bool plaintextConfirmed = false);
  QCoro::Task<void> markVoiceMessageListened(QString messageId);

  VoiceSendState sendState() const { return _sendState; }
  void resetSendState();

Q_SIGNALS:
  void sendStateChanged(tamrix::VoiceSendState state);

private:
  enum class Level { info, warning, error };
  void _log(Level level, const QString& text, const QString& error = {});
  void _setState(VoiceSendState state);

  VoiceMessageApi& _server;
  ChatService& _chats;
  int64_t _chatId;
  PolicyEntry _voicePolicy;
  QString _tempRoot;
  VoiceSendState _sendState;
  QSet<QString> _reported;
};

}  // namespace tamrix
