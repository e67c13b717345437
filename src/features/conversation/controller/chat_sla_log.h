#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class Clock;
class RemoteLoggerService;

// The conversation's send-timing lines ("CHAT_SLA: …" on the remote log): how long an attachment
// took from the tap to its row, its upload, its post and the server's copy. The stamps ride on the
// temporary row's metadata; this only reads them and writes the line.
class ChatSlaLog {
public:
  ChatSlaLog(RemoteLoggerService& remote, Clock& clock, int64_t chatId);

  // One line: the chat, the temporary row, the client message id when known, and `fields`.
  void log(const QString& event, const std::optional<QString>& clientMessageId, const Json& fields, int64_t tempId);
  // "media_reconciled": the times from the stamps of `temp` to now; `source` names who brought the
  // server's copy ("ws_event", "http_response").
  void mediaReconciled(const Message& reconciled, const QString& source, const Message& temp);

private:
  RemoteLoggerService& _remote;
  Clock& _clock;
  const int64_t _chatId;
};

}  // namespace tamrix
