#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tamrix {

class ChatListRowSet;
class ChatListStore;
class Clock;
class CurrentIdentity;
class UnifiedDecryptService;

// The one-line preview of every row and the background decryption of encrypted last messages: a
// row keeps its last accepted preview while a newer message is still encrypted, a decrypted last
// message is kept for the server's next list, and only the rows whose preview was decrypted are
// built again.
class ChatListPreviews : public QObject {
  Q_OBJECT
public:
  struct Parts {
    ChatListStore& store;
    ChatListRowSet& rows;
    const ChatListLifetime& life;
    UnifiedDecryptService& decrypt;
    const CurrentIdentity& identity;
    Clock& clock;
  };
  struct Ports {
    // The first seconds of a start: a cached preview stands.
    std::function<bool()> startupFreezeActive;
    // While a call is in progress the decryption takes few chats and pauses between them.
    std::function<bool()> callInProgress;
    // The held list is to be stored after `delay`.
    std::function<void(std::chrono::milliseconds delay)> persist;
  };

  ChatListPreviews(Parts parts, Ports ports, QObject* parent = nullptr);

  // Writes `preview_text` and `preview_state` (and the cached preview) of the chat map;
  // `skipEncryptedStep` for a message known to be readable as it is (the user's own).
  void updatePreviewText(Json& chat, bool skipEncryptedStep);
  // The stable preview a stored map brings, unless the chat has one already.
  void hydratePreview(const Json& chat);
  // Decrypts the encrypted last messages of the first `maxChats` chats (all without), one by one.
  QCoro::Task<void> decryptInBackground(bool emitUiUpdate = true, std::optional<int> maxChats = {});
  // Decrypts a last message that just came, unless the chat has a newer one by then.
  void decryptIncoming(int64_t chatId, std::optional<QString> identity, Json message);
  // A new last message of the chat: the decrypted one kept for it goes unless it is that one.
  void forgetDecryptedUnless(int64_t chatId, const std::optional<QString>& identity);
  // The chat's last message went: neither its decrypted copy nor its accepted preview stands for
  // the message before it.
  void forgetLastMessage(int64_t chatId);
  // The server's map of a chat whose encrypted last message was decrypted here gets the
  // decrypted one back.
  void restoreDecrypted(Json& chat) const;
  // The stored list read after the server's list was shown: a held chat whose encrypted last
  // message is the one the stored map kept decrypted (or kept a preview for) takes it from there.
  // Gives the chats whose preview changed.
  std::vector<int64_t> adoptStored(const std::vector<Json>& stored);
  // How often a row's preview state changed.
  int previewFlips() const { return _previewFlips; }

  // What identifies a message across its forms: its id, else its time, sender, file and text.
  static std::optional<QString> messageIdentity(const Json& message);
  static bool isGenericListPreviewPlaceholder(const QString& text);
  static bool looksLikeFileName(const QString& text);
  static bool isImageByExtension(const Json* value);
  // Whether the server's last message (`next`) is a placeholder the held one (`previous`), unless
  // deleted, says more than.
  static bool shouldPreservePreviousLastMessage(const Json& next, const Json& previous);

  // The stable previews are forgotten; with `decrypted` the decrypted last messages too.
  void reset(bool decrypted);

private:
  bool applyDecryptedIfCurrent(int64_t chatId, const Json& decrypted, const std::optional<QString>& expectedIdentity);
  static QCoro::Task<void> decryptPass(QPointer<ChatListPreviews> self, int generation, bool emitUiUpdate,
                                       std::optional<int> maxChats);
  static QCoro::Task<void> decryptSingle(QPointer<ChatListPreviews> self, int generation, int64_t chatId,
                                         std::optional<QString> identity, Json message);
  bool callInProgress() const { return _ports.callInProgress && _ports.callInProgress(); }

  Parts _parts;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};
  std::map<int64_t, QString> _previewStates;
  std::map<int64_t, QString> _stablePreviews;
  std::map<int64_t, QString> _stablePreviewIdentities;
  std::map<int64_t, Json> _decryptedLastMessages;
  std::map<int64_t, QString> _decryptedLastMessageIdentities;
  int _previewFlips = 0;
};

}  // namespace tamrix
