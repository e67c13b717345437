#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "logging/leveled_logger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class ChatSlaLog;
class ChatTimeline;
class Clock;

// How the server's copy of an own message finds the temporary row it confirms, and takes its
// place: by client message id first, else for media by kind, time and name (or duration), never
// across two sends with different client message ids; other temporary rows the copy stands for are
// pruned. It serves the pages the conversation pulls or the repository refreshes in the
// background, the realtime channel's new messages, the answer to a text send and the answer to a
// file or voice post. Rows are the conversation's timeline; what it needs of the rest of the
// conversation it reaches through `Ports`.
class ChatOutgoingReconcile {
public:
  static constexpr int64_t kCloseTimestampsMicros = 120'000'000;

  // What the other parts of the conversation answer. Every one is required.
  struct Ports {
    std::function<std::optional<int64_t>()> currentUserId;
    // Whether the signed-in account wrote the message (its slot, else its user id).
    std::function<bool(const Message&)> isOwn;
    // A server message map as the conversation reads messages.
    std::function<Message(const Json& map)> fromServerMap;
    // A file or voice row whose server answer could not be read is failed with the error.
    std::function<void(int64_t tempId, QString error)> failRow;
  };

  ChatOutgoingReconcile(Clock& clock, int64_t chatId, ChatTimeline& timeline, ChatSlaLog& sla, Ports ports);

  // Pages arriving later are left alone; safe to call more than once.
  void dispose() { _isDisposed = true; }

  // A page of `chatId` from the server merged row by row; another chat's page is ignored.
  void mergeServerPage(int64_t chatId, const QList<Message>& messages);
  // A message of the chat from the realtime channel: an own one takes the place of its temporary
  // row, anything else goes in at its ordered place.
  void acceptRealtimeMessage(const Message& message);
  // The server's copy of a sent text in the place of its temporary row `tempId`.
  Message placeConfirmedSend(const Message& tempRow, const Message& server, const QString& clientMessageId,
                             int64_t tempId);
  // A file or voice row replaced by the server's answer to its post; an answer that cannot be
  // read fails the row.
  void replaceWithServerResponse(const QString& clientMessageId, const Json& response, int64_t tempId);

  static bool timestampsAreClose(const QDateTime& a, const QDateTime& b);
  // A confirmed outgoing row: sent, its upload closed; the same message when nothing is left open.
  static Message finalizeReconciledOutgoingMessage(const Message& message);
  // The message without the marks of a send that waits for the server's copy.
  static Message clearPendingSendReconcileFlags(const Message& message);
  static Message attachClientMessageId(const Message& message, const QString& clientMessageId);
  // Whether a pending row and a realtime copy are one send.
  static bool contentMatches(const Message& temp, const Message& server);

private:
  int _findLikelyOutgoingTempIndex(const Message& server, const std::optional<QString>& clientMessageId) const;
  bool _isLikelyDuplicateTempForReal(const Message& row, const Message& server) const;
  bool _pruneDuplicateOutgoingTempsForReal(const Message& server, std::optional<int64_t> keepId);
  Message _merge(const Message& existing, const Message& incoming) const;

  Clock& _clock;
  const int64_t _chatId;
  ChatTimeline& _timeline;
  ChatSlaLog& _sla;
  const Ports _ports;
  LeveledLogger _logger{QStringLiteral("ChatController")};
  bool _isDisposed = false;
};

}  // namespace tamrix
