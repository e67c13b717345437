#pragma once

#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class ChatService;
class UnreadCountService;

// The unread count of every row: the counters' own where they have one (the chat map's before
// they are read), less a call summary that is not a missed call, at least one for a chat marked
// unread by hand; and the counting of a message that reaches the list while the chat facade does
// not count it itself.
class ChatListUnread : public QObject {
  Q_OBJECT
public:
  struct Ports {
    // A count changed: the rows whose count it is are built again.
    std::function<void()> countsChanged;
  };

  // `unread` none: only the chat maps' counts.
  ChatListUnread(UnreadCountService* unread, ChatService& chat, Ports ports, QObject* parent = nullptr);

  int countOf(const Json& chat, int64_t chatId, const QString& preview) const;
  // The counters hear of a new message of `chatId`, unless the chat facade counts it already or
  // it is the user's own while the user is unknown.
  void countIncoming(int64_t chatId, const Json& message, std::optional<int64_t> currentUserId,
                     std::optional<int64_t> senderId, bool isMine);

  // A message of `chatId` was deleted: when the counters counted it unread, they count it no more.
  void forgetDeleted(int64_t chatId, const QStringList& messageIds);

  // From now on a change of the counters reaches the rows; `stop` ends that.
  void listen();
  void stop();

  // The call summary rules: a call summary is not counted unless it tells of a missed call.
  static bool isCallSummaryMessage(const Json& message);
  // "missed", "cancelled", "declined", "answered_elsewhere" or "completed", from the summary's
  // JSON, else from words of `fallback`.
  static std::optional<QString> extractCallSummaryResult(const QString& text, const QString& fallback);
  static int adjustForCallSummary(const Json* lastMessage, const QString& preview, int count);

private:
  QPointer<UnreadCountService> _unread;
  ChatService& _chat;
  Ports _ports;
  QMetaObject::Connection _listener;
};

}  // namespace tamrix
