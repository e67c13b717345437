#pragma once

#include "features/composer/controllers/composer_conversation.h"

namespace tamrix {

class ChatController;

// The composer's view of one open conversation, over its controller and the controller's parts.
// A child of the controller: it goes with it, so a composer that outlives the conversation finds
// it gone instead of reaching a dead one.
class ChatComposerLink final : public ComposerConversation {
  Q_OBJECT
public:
  explicit ChatComposerLink(ChatController& controller);

  std::optional<Message> replyingTo() const override;
  std::optional<Message> editingMessage() const override;
  void setReplyingTo(const std::optional<Message>& message) override;
  void clearReply() override;
  void clearEditing() override;

  QList<Message> messages() const override;
  void removeLocalMessage(const Message& message) override;
  QString generateClientMessageId() override;

  OutgoingEncryptionMode composeEncryptionMode() const override;
  ChatEncryptionPolicyEntry policyForType(ChatPolicyMessageType type) const override;
  QCoro::Task<void> refreshComposeEncryptionMode() override;
  QCoro::Task<void> refreshGroupComposeSecuritySummary() override;
  QCoro::Task<OutgoingEncryptionDecision> resolveOutgoingEncryptionDecision() override;
  QCoro::Task<void> updateEncryptionPolicyForType(ChatPolicyMessageType type) override;

  void sendTyping(bool isTyping) override;
  QCoro::Task<bool> sendTypedText(QString text, bool plaintextConfirmed) override;
  QCoro::Task<void> retryMessage(Message message, bool plaintextConfirmed) override;
  QCoro::Task<std::optional<QString>> editMessageText(Message message, QString newText) override;

  int64_t addTempFileMessage(ComposerFileRow row) override;
  void updateTempFileDimensions(int64_t tempId, std::optional<int> width, std::optional<int> height) override;
  QCoro::Task<void> sendFileInBackground(ComposerFileSend send) override;

  int64_t addTempVoiceMessage(ComposerVoiceRow row) override;
  void updateTempVoiceProgress(int64_t tempId, double fraction) override;
  void markTempVoiceFailed(int64_t tempId, const QString& error) override;
  void replaceTempVoiceMessage(int64_t tempId, const Json& response, QString clientMessageId) override;

private:
  ChatController& _controller;
};

}  // namespace tamrix
