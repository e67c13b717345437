#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "features/chat_list/controllers/chat_list_timer.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class ChatListStore;
class ChatService;
class Clock;

// The user's chat folders and the invitations to chats: read from the server, created, renamed
// and deleted there (a deleted folder's chats leave it at once), invitations accepted or declined
// and the list read again after.
class ChatListFolders : public QObject {
  Q_OBJECT
public:
  struct Parts {
    ChatListStore& store;
    const ChatListLifetime& life;
    ChatService& chat;
    Clock& clock;
  };
  struct Ports {
    std::function<void()> notify;
    // Every row is built again (a folder's chats left it).
    std::function<void()> rebuildRows;
    // The chat list is read again from the server.
    std::function<QCoro::Task<void>()> refreshList;
    // While the on-screen keyboard is up or moving, server work waits.
    std::function<bool()> keyboardOpen;
  };

  ChatListFolders(Parts parts, Ports ports, QObject* parent = nullptr);

  const std::vector<Json>& folders() const { return _folders; }
  // The name of the folder, as the server has it.
  std::optional<QString> folderName(int64_t folderId) const;
  void setFolders(std::vector<Json> folders) { _folders = std::move(folders); }
  const std::vector<Json>& invites() const { return _invites; }
  int inviteCount() const { return _inviteCount; }

  // A failure empties the folders (or the invites) and is logged.
  QCoro::Task<void> refreshFolders();
  QCoro::Task<void> refreshInvites();
  QCoro::Task<Json> createFolder(QString name);
  QCoro::Task<Json> renameFolder(int64_t folderId, QString name);
  QCoro::Task<void> deleteFolder(int64_t folderId);
  QCoro::Task<void> acceptInvite(int64_t chatId);
  QCoro::Task<void> declineInvite(int64_t chatId);

  void reset();
  void cancelTimers() { _invitesDeferTimer.cancel(); }

private:
  static QCoro::Task<void> invitesRun(QPointer<ChatListFolders> self, int generation);
  static QCoro::Task<void> reloadAfterInvite(QPointer<ChatListFolders> self);

  Parts _parts;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};
  std::vector<Json> _folders;
  std::vector<Json> _invites;
  int _inviteCount = 0;
  ChatListTimer _invitesDeferTimer;
};

}  // namespace tamrix
