#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class ChatListStore;
class ChatService;
class Clock;
class LocalCacheService;
struct ChatPreferencesUpdate;

// What the screens change of the chats through the list: the chat preferences (the server first,
// then the row), deleting a chat (at once, put back when the server refuses), clearing a chat's
// history and the shell of a chat just created.
class ChatListEdits : public QObject {
  Q_OBJECT
public:
  struct Parts {
    ChatListStore& store;
    const ChatListLifetime& life;
    ChatService& chat;
    LocalCacheService& cache;
    Clock& clock;
  };
  struct Ports {
    // Completes a chat map the list did not have this way (stable title and preview).
    std::function<void(Json& chat)> prepare;
    // The chats changed: sorted, their rows built again, the listeners told and the list stored
    // after `persistDelay`.
    std::function<void(std::chrono::milliseconds persistDelay)> commit;
  };

  ChatListEdits(Parts parts, Ports ports, QObject* parent = nullptr);

  // Writes `fields` into the chat's map here only.
  void updateChatPrefsLocal(int64_t chatId, const Json& fields);
  // A refusal goes to the caller and leaves the row as it was.
  QCoro::Task<void> setChatPinned(int64_t chatId, bool pinned);
  QCoro::Task<void> setChatArchived(int64_t chatId, bool archived);
  QCoro::Task<void> setChatMutedUntil(int64_t chatId, std::optional<QDateTime> until);
  QCoro::Task<void> setChatManualUnread(int64_t chatId, bool manualUnread);
  QCoro::Task<void> setChatFolder(int64_t chatId, std::optional<int64_t> folderId);
  // The row goes at once and comes back in its place when the server refuses (false).
  QCoro::Task<bool> deleteChat(int64_t chatId);
  // `scope` "self" or "all".
  QCoro::Task<void> clearChatHistory(int64_t chatId, QString scope);
  // A chat just created on the server, shown before the server's list has it.
  void upsertOptimisticChatShell(const Json& chat);

private:
  QCoro::Task<void> applyPreference(int64_t chatId, ChatPreferencesUpdate update, Json local);
  QString nowIsoText() const;

  Parts _parts;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};
};

}  // namespace tamrix
