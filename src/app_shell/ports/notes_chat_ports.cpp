/*
 * Forwards notes reads and actions to the notes service, and sends to the chat service. The two
 * absences are treated differently: without the notes service the answers are an unresolved id,
 * hidden and an empty list, while a send without the chat service fails with an AppException.
 */
#include "app_shell/ports/notes_chat_ports.h"

#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "services/notes/notes_chat_service.h"

namespace tamrix {

namespace {

// Gives the non-coroutine ensureServerBackedChatId a finished task to return when there is no
// notes service.
QCoro::Task<int64_t> unresolved() { co_return NotesChatService::kUnresolvedChatId; }

// A free coroutine taking its arguments by value: they live in its own frame, so a send under way
// does not depend on the NotesChatPorts object that started it.
QCoro::Task<void> sendTextThrough(QPointer<ChatService> chat, int64_t chatId, QString text, Json extraFields) {
  if (!chat) throw AppException(QStringLiteral("Чат недоступен"));
  ChatSendOptions options;
  // Anything but a JSON object, such as null or an array, is replaced by an empty object, so the
  // options always carry an object.
  options.extraFields = extraFields.is_object() ? std::move(extraFields) : Json::object();
  options.encryptText = true;
  auto sending = chat->sendMessage(chatId, std::move(text), std::move(options));
  co_await sending;
}

QCoro::Task<void> sendFileThrough(QPointer<ChatService> chat, int64_t chatId, QString caption, QString path,
                                  QString name, QString mime, QString clientMessageId) {
  if (!chat) throw AppException(QStringLiteral("Чат недоступен"));
  auto sending = chat->sendFileMessageWithEncryption(chatId, std::move(caption), std::move(path), std::move(name),
                                                     std::move(mime), std::move(clientMessageId));
  co_await sending;
}

}  // namespace

NotesChatPorts::NotesChatPorts(NotesChatService& notes, std::function<ChatService*()> chat, QObject* parent)
    : ChatListNotes(parent), _notes(&notes), _chat(std::move(chat)) {
  // Signal to signal: each change of the notes service is re-emitted as this object's own, so
  // listeners need to know only ChatListNotes.
  connect(&notes, &NotesChatService::changed, this, &ChatListNotes::changed);
}

int64_t NotesChatPorts::notesChatId() const {
  return _notes ? _notes->runtimeNotesChatId() : NotesChatService::kUnresolvedChatId;
}

bool NotesChatPorts::isVisible() const { return _notes && _notes->isVisible(); }

// The visibility is set without suspending; the task exists only to fit the interface.
QCoro::Task<void> NotesChatPorts::setVisible(bool visible) {
  if (_notes) _notes->setVisible(visible);
  co_return;
}

QCoro::Task<int64_t> NotesChatPorts::ensureServerBackedChatId(bool force) {
  if (!_notes) return unresolved();
  return _notes->ensureServerBackedChatId(force);
}

std::vector<NoteEntry> NotesChatPorts::entries() const { return _notes ? _notes->entries() : std::vector<NoteEntry>{}; }

void NotesChatPorts::deleteEntry(const QString& id) {
  if (_notes) _notes->deleteEntry(id);
}

QCoro::Task<void> NotesChatPorts::sendText(int64_t chatId, QString text, Json extraFields) {
  // The chat service is fetched anew for each send, which lets this object be built before it. The
  // fetch runs before the coroutine starts, so an exception from it leaves this call directly,
  // whereas a null service fails inside the task.
  return sendTextThrough(_chat(), chatId, std::move(text), std::move(extraFields));
}

QCoro::Task<void> NotesChatPorts::sendFile(int64_t chatId, QString caption, QString path, QString name, QString mime,
                                           QString clientMessageId) {
  return sendFileThrough(_chat(), chatId, std::move(caption), std::move(path), std::move(name), std::move(mime),
                         std::move(clientMessageId));
}

}  // namespace tamrix
