#pragma once

#include "services/host/share_intent_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

namespace tamrix {

class ChatService;
class Clock;

// How a share reaches a chat from the chat list: the chat service's encrypted file and text
// messages. Each file and text of a share carries a client message id, kept for that chat until it
// went: a send that failed after the server took it (its answer lost) goes again under the same
// id, so the account's one memory of first bodies posts the same body again and the server keeps
// one message of it. Once sent, the same content shared again later is a new message.
class ChatShareSender : public ShareIntentService::Sender {
public:
  ChatShareSender(ChatService& chat, Clock& clock);

  QCoro::Task<void> sendFile(int64_t chatId, QString text, QString path, QString name, QString mimeType) override;
  QCoro::Task<void> sendText(int64_t chatId, QString text) override;

  // "share-<chat>-<micros>-<random>".
  static QString makeClientMessageId(int64_t chatId, int64_t nowMicros, quint32 random);

private:
  // The id of what `key` names in `chatId`, made on its first send.
  QString _clientIdFor(int64_t chatId, const QString& key);

  QPointer<ChatService> _chat;
  Clock& _clock;
  std::map<QString, QString> _pending;  // what did not go yet, by chat and content, to its id
  // False once the sender is gone: a send resumed later touches nothing of it.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
  ~ChatShareSender() override { *_alive = false; }
};

}  // namespace tamrix
