/*
 * Sends shared files and texts through the chat service under a client message id that survives a
 * failed attempt. Each send builds a key from the chat and the content, looks up or makes the id
 * for that key, and forgets it once the send succeeds. The map of pending ids lives in memory, so
 * it lasts as long as the sender.
 */
#include "features/chat_list/controllers/tab/chat_share_sender.h"

#include "core/clock.h"
#include "features/chat/chat_service.h"

#include <QRandomGenerator>

namespace tamrix {
namespace {

// What a share sends, as one text: the same content to the same chat is the same message. Built
// outside the coroutines, which keep no braced lists.
QString contentKey(int64_t chatId, std::initializer_list<QString> parts) {
  QString key = QString::number(chatId);
  // The separator keeps the parts apart: without it "ab" with "c" and "a" with "bc" would give one
  // key.
  for (const QString& part : parts) key += QChar(0x1f) + part;
  return key;
}

QString fileKey(int64_t chatId, const QString& text, const QString& path, const QString& name, const QString& mime) {
  return contentKey(chatId, {QStringLiteral("file"), path, name, mime, text});
}

QString textKey(int64_t chatId, const QString& text) { return contentKey(chatId, {QStringLiteral("text"), text}); }

}  // namespace

ChatShareSender::ChatShareSender(ChatService& chat, Clock& clock) : _chat(&chat), _clock(clock) {}

QString ChatShareSender::makeClientMessageId(int64_t chatId, int64_t nowMicros, quint32 random) {
  // The random part is padded to eight hex digits: chat 5, time 1000 and random 255 give
  // "share-5-1000-000000ff".
  return QStringLiteral("share-%1-%2-%3").arg(chatId).arg(nowMicros).arg(random, 8, 16, QLatin1Char('0'));
}

QString ChatShareSender::_clientIdFor(int64_t chatId, const QString& key) {
  auto found = _pending.find(key);
  if (found != _pending.end()) return found->second;
  // The clock gives milliseconds, so the random part is what tells apart two ids made for a chat
  // within the same one.
  const QString id =
      makeClientMessageId(chatId, _clock.nowUtc().toMSecsSinceEpoch() * 1000, QRandomGenerator::global()->generate());
  _pending.emplace(key, id);
  return id;
}

QCoro::Task<void> ChatShareSender::sendFile(int64_t chatId, QString text, QString path, QString name,
                                            QString mimeType) {
  QPointer<ChatService> chat(_chat);
  if (!chat) co_return;
  // Built before the arguments are moved into the send below, which may leave them empty.
  const QString key = fileKey(chatId, text, path, name, mimeType);
  const QString clientId = _clientIdFor(chatId, key);
  const std::shared_ptr<bool> alive = _alive;
  auto send = chat->sendFileMessageWithEncryption(chatId, std::move(text), std::move(path), std::move(name),
                                                  std::move(mimeType), clientId);
  co_await std::move(send);
  // An exception from the send skips this line, which keeps the id for the next try. The flag is
  // read through a local copy because the sender may be gone by now.
  if (*alive) _pending.erase(key);
}

QCoro::Task<void> ChatShareSender::sendText(int64_t chatId, QString text) {
  QPointer<ChatService> chat(_chat);
  if (!chat) co_return;
  const QString key = textKey(chatId, text);
  const std::shared_ptr<bool> alive = _alive;
  ChatSendOptions options;
  options.extraFields["client_message_id"] = toStd(_clientIdFor(chatId, key));
  auto send = chat->sendMessage(chatId, std::move(text), std::move(options));
  co_await std::move(send);
  if (*alive) _pending.erase(key);
}

}  // namespace tamrix
