#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace tamrix {

class ChatListServer;
class ChatListStore;
class Clock;

// The call going on in a chat, on its row: kept as the chat map's `active_call` from the realtime
// call events and the server's lists of incoming and rejoinable calls, removed when the call ends,
// is answered elsewhere or is cleaned up by the call session, pruned when stale and carried across
// a refresh for a while.
class ChatListActiveCalls : public QObject {
  Q_OBJECT
public:
  struct Parts {
    ChatListStore& store;
    const ChatListLifetime& life;
    ChatListServer& server;
    Clock& clock;
  };
  struct Ports {
    // An event named a chat or call the list does not hold: the list is read again soon.
    std::function<void()> requestRefresh;
    // Calls on the rows changed: the rows are built again and the list stored.
    std::function<void()> changed;
  };

  ChatListActiveCalls(Parts parts, Ports ports, QObject* parent = nullptr);

  // One of the seven call events (its `data`).
  void onCallEvent(const QString& type, const Json& event);
  // A call the call session cleaned up leaves its row.
  void onCallChatSync(const CallChatSyncEvent& event);
  // The server's incoming and rejoinable calls on their rows; the calls of neither list go once
  // stale.
  QCoro::Task<void> mergeFromServer();
  // Removes the calls of the rows not in `ids` that ended or are older than a few seconds.
  bool pruneNotIn(const std::set<QString>& ids);
  // The calls of the rows that a refresh keeps, by chat id.
  std::map<int64_t, Json> snapshot() const;
  // The chat map from the server gets its call back from `snapshot`, unless it has one.
  void restoreTo(Json& chat, const std::map<int64_t, Json>& snapshot) const;

  static bool isTerminalCallStatus(const QString& status);
  static std::optional<QString> normalizeCallType(const Json* value);
  static std::optional<Json> activeCallOf(const Json& chat);
  // Stores the entry under both keys, or removes both without one.
  static void setActiveCallOnChat(Json& chat, const std::optional<Json>& entry);

private:
  std::optional<Json> heldCallAt(size_t position) const;
  std::optional<size_t> findChatIndexByCallId(const QString& callId) const;
  void replaceActiveCall(size_t position, const std::optional<Json>& entry);
  static Json callEntryFromEvent(const Json& event, const QString& callId, const Json& previous, bool invitation);
  bool upsertFromEvent(const Json& event);
  static bool shouldKeepOnAnsweredElsewhere(const Json& chat, const Json& event);
  bool clearLocally(const QString& callId, std::optional<int64_t> chatId);
  std::optional<int64_t> callAgeMs(const Json& entry) const;
  bool canPersist(const Json& entry) const;
  static QCoro::Task<std::set<QString>> mergeList(QPointer<ChatListActiveCalls> self, int generation, bool rejoinable,
                                                  QString failureLine);

  Parts _parts;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};
};

}  // namespace tamrix
