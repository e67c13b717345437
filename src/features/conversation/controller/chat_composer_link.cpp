/*
 * Forwards the composer's calls to the open conversation's controller and to the part of it that
 * does the work: the sender for text, the file sender for files and voice, the chat members for
 * encryption. It keeps no state beyond the controller reference, so reads show the controller's
 * present state. Its own work is packing the composer's row and send structs into the options
 * those parts take. A file or voice message first gets a temporary row, and later calls name that
 * row by its id.
 */
#include "features/conversation/controller/chat_composer_link.h"

#include "features/conversation/controller/chat_controller.h"

namespace tamrix {

// The controller is both the QObject parent, which deletes this link when it goes, and the target
// of every call.
ChatComposerLink::ChatComposerLink(ChatController& controller)
    : ComposerConversation(&controller), _controller(controller) {
  // Signal joined to signal: each `changed` of the controller is emitted again as this object's
  // own, so the composer can listen here without knowing the controller.
  connect(&controller, &ChatController::changed, this, &ComposerConversation::changed);
}

std::optional<Message> ChatComposerLink::replyingTo() const { return _controller.replyingTo(); }
std::optional<Message> ChatComposerLink::editingMessage() const { return _controller.editingMessage(); }
void ChatComposerLink::setReplyingTo(const std::optional<Message>& message) { _controller.setReplyingTo(message); }
void ChatComposerLink::clearReply() { _controller.clearReply(); }
void ChatComposerLink::clearEditing() { _controller.clearEditing(); }

// Builds a new list on each call, in timeline order. It is a snapshot: rows added to the timeline
// afterwards do not appear in it, and changing it leaves the timeline alone. The whole timeline is
// copied, so the cost grows with its length.
QList<Message> ChatComposerLink::messages() const {
  QList<Message> rows;
  for (const Message& row : _controller.timeline().messages()) rows.append(row);
  return rows;
}

void ChatComposerLink::removeLocalMessage(const Message& message) { _controller.sender().removeLocalMessage(message); }
QString ChatComposerLink::generateClientMessageId() { return _controller.sender().generateClientMessageId(); }

OutgoingEncryptionMode ChatComposerLink::composeEncryptionMode() const {
  return _controller.chatMembers().composeEncryptionMode();
}

ChatEncryptionPolicyEntry ChatComposerLink::policyForType(ChatPolicyMessageType type) const {
  return _controller.chatMembers().policyForType(type);
}

// Like the other task methods here, this is a plain function that hands on the callee's task, not
// a coroutine of its own. The caller awaits the controller part's work directly, and its result or
// exception arrives unaltered.
QCoro::Task<void> ChatComposerLink::refreshComposeEncryptionMode() {
  return _controller.chatMembers().refreshComposeEncryptionMode();
}

QCoro::Task<void> ChatComposerLink::refreshGroupComposeSecuritySummary() {
  return _controller.chatMembers().refreshGroupComposeSecuritySummary();
}

QCoro::Task<OutgoingEncryptionDecision> ChatComposerLink::resolveOutgoingEncryptionDecision() {
  return _controller.chatMembers().resolveOutgoingEncryptionDecision();
}

QCoro::Task<void> ChatComposerLink::updateEncryptionPolicyForType(ChatPolicyMessageType type) {
  return _controller.chatMembers().updateEncryptionPolicyForType(type);
}

void ChatComposerLink::sendTyping(bool isTyping) { _controller.sendTyping(isTyping); }

QCoro::Task<bool> ChatComposerLink::sendTypedText(QString text, bool plaintextConfirmed) {
  ChatControllerSendOptions options;
  // The temporary row shows and the text is kept for its resend before this returns.
  options.dispatchInBackground = true;
  options.plaintextConfirmed = plaintextConfirmed;
  // The composer's own gate already stopped a second press: this is text typed for this send.
  options.typedForThisSend = true;
  // `options` is a local that ends when this function returns, while the task may still be
  // running, so it is moved into the call and not touched afterwards.
  return _controller.sender().send(std::move(text), std::move(options));
}

QCoro::Task<void> ChatComposerLink::retryMessage(Message message, bool plaintextConfirmed) {
  return _controller.sender().retry(std::move(message), plaintextConfirmed);
}

QCoro::Task<std::optional<QString>> ChatComposerLink::editMessageText(Message message, QString newText) {
  return _controller.editMessageText(std::move(message), std::move(newText));
}

// Adds the temporary row for a file and returns the id by which `updateTempFileDimensions` and the
// `tempId` of `sendFileInBackground` refer to it, so this has to come before both. The row is
// taken by value, which lets its strings be moved out instead of copied.
int64_t ChatComposerLink::addTempFileMessage(ComposerFileRow row) {
  ChatControllerTempFileOptions options;
  options.caption = std::move(row.caption);
  options.isVideoCircle = row.isVideoCircle;
  options.localThumbnailPath = std::move(row.localThumbnailPath);
  options.mediaQuality = std::move(row.mediaQuality);
  options.replyToMessage = std::move(row.replyToMessage);
  options.replyToMessageId = std::move(row.replyToMessageId);
  options.sendTapAtMs = row.sendTapAtMs;
  // The fields moved into `options` above are spent by now; this call takes only the ones still
  // untouched, and each may be moved from once.
  return _controller.fileSender().addTempFileMessage(std::move(row.clientMessageId), std::move(row.name), row.size,
                                                     row.isImage, std::move(row.path), std::move(row.mimeType),
                                                     std::move(options));
}

// Width and height are separately optional and passed on as they come, an unknown one as
// `nullopt`.
void ChatComposerLink::updateTempFileDimensions(int64_t tempId, std::optional<int> width, std::optional<int> height) {
  _controller.fileSender().updateTempFileDimensions(tempId, width, height);
}

// Sends the file for a row that already exists: `tempId` ties the send to that row, and
// `clientMessageId` goes along as it did when the row was added. The reply is given by id alone
// here, whereas the temporary row also carries the replied-to message.
QCoro::Task<void> ChatComposerLink::sendFileInBackground(ComposerFileSend send) {
  ChatControllerFileSendOptions options;
  options.isVideoCircle = send.isVideoCircle;
  options.localThumbnailPath = std::move(send.localThumbnailPath);
  options.mediaQuality = send.mediaQuality;
  options.replyToMessageId = std::move(send.replyToMessageId);
  options.plaintextConfirmed = send.plaintextConfirmed;
  return _controller.fileSender().sendFileInBackground(std::move(send.caption), std::move(send.clientMessageId),
                                                       std::move(send.path), send.isImage, send.tempId,
                                                       std::move(options));
}

// The voice counterpart of `addTempFileMessage`: the returned id is what the progress, failure and
// replacement calls below expect. The fields go as separate arguments, with no options struct
// between.
int64_t ChatComposerLink::addTempVoiceMessage(ComposerVoiceRow row) {
  return _controller.fileSender().addTempVoiceMessage(
      std::move(row.clientMessageId), std::move(row.codec), row.duration, std::move(row.path),
      std::move(row.replyToMessageId), row.sampleRate, std::move(row.waveform));
}

void ChatComposerLink::updateTempVoiceProgress(int64_t tempId, double fraction) {
  _controller.fileSender().updateTempVoiceProgress(tempId, fraction);
}

void ChatComposerLink::markTempVoiceFailed(int64_t tempId, const QString& error) {
  _controller.fileSender().markTempVoiceFailed(tempId, error);
}

// Unlike the other voice calls this one goes to the controller itself, not to its file sender. It
// puts the server's `response` in place of the temporary row, so `tempId` should not be used for
// progress or failure after it.
void ChatComposerLink::replaceTempVoiceMessage(int64_t tempId, const Json& response, QString clientMessageId) {
  _controller.replaceTempVoiceMessage(tempId, response, std::move(clientMessageId));
}

}  // namespace tamrix
