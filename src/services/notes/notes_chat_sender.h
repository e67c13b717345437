#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// How notes reach a chat through the window's chat service: a text (encrypted where the chat
// allows it) and an end-to-end encrypted file. The window fills it; without one the notes service
// keeps shares as local notes and copies legacy notes with plain bodies (`NotesMessagePost`).
class NotesChatSender {
public:
  virtual ~NotesChatSender() = default;
  // `extraFields` go into the message body as they are (forward fields, a client message id).
  virtual QCoro::Task<void> sendText(int64_t chatId, QString text, Json extraFields) = 0;
  virtual QCoro::Task<void> sendFile(int64_t chatId, QString caption, QString path, QString name, QString mime,
                                     QString clientMessageId) = 0;
};

}  // namespace tamrix
