#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "logging/leveled_logger.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/keys/contact_keys_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>

namespace tamrix {

class ChatListServer;
class ChatListStore;
class CurrentIdentity;
class E2eSecretStore;
class UnifiedDecryptService;

// The encryption badge of every row: how a message written into the chat would be sent now, from
// the members' keys stored on this device and one batched query of their registered devices; and
// the members' key, online and avatar states the rows fall back on.
class ChatListBadges : public QObject {
  Q_OBJECT
public:
  struct Parts {
    ChatListStore& store;
    const ChatListLifetime& life;
    ChatListServer& server;
    UnifiedDecryptService& decrypt;
    const CurrentIdentity& identity;
    // Required: where the contact keys stored on this device live.
    E2eSecretStore& keyStore;
  };
  struct Ports {
    // The modes of these chats were decided anew.
    std::function<void(const std::unordered_set<int64_t>& chatIds)> rowsChanged;
  };

  ChatListBadges(Parts parts, Ports ports, QObject* parent = nullptr);

  // Decides the mode of every held chat; only the newest run writes its result, and with
  // `emitUiUpdate` the rows whose mode changed are built again.
  QCoro::Task<void> resolveModes(bool emitUiUpdate = true);
  // The members' online and avatar states from the held chats, and their stored keys' trust.
  QCoro::Task<void> loadMemberStatuses();

  std::optional<OutgoingEncryptionMode> encryptionMode(int64_t chatId) const;
  bool hasModes() const { return !_modes.empty(); }
  // Whether the member's stored key is verified; none without a stored key.
  std::optional<bool> keyVerified(int64_t userId) const;
  bool hasKeyStates() const { return !_keyVerified.empty(); }
  // What a presence event or the member maps said of the user; none when nothing did.
  std::optional<bool> onlineState(int64_t userId) const;
  void setOnline(int64_t userId, std::optional<bool> online) { _online[userId] = online; }
  std::optional<QString> avatarOf(int64_t userId) const;

  // What the rows read of the badges, in the form the stored list keeps beside its chats.
  Json storedForm() const;
  // A stored form taken into the maps that hold nothing yet: the stored rows are drawn with the
  // badges they had when the list was stored, until this device's own runs replace them.
  void adoptStored(const Json& stored);

  void reset();

private:
  static QCoro::Task<void> resolveRun(QPointer<ChatListBadges> self, int generation, int run, bool emitUiUpdate);

  Parts _parts;
  Ports _ports;
  ContactKeysService _contactKeys;
  LeveledLogger _log{QStringLiteral("ChatListController")};
  std::map<int64_t, bool> _keyVerified;
  std::map<int64_t, OutgoingEncryptionMode> _modes;
  int _modesRun = 0;
  std::map<int64_t, std::optional<bool>> _online;
  std::map<int64_t, std::optional<QString>> _avatars;
};

}  // namespace tamrix
