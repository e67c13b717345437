#pragma once

#include "core/json.h"
#include "services/api/api_service.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

// The chat family's REST endpoints, each path written once: the chat list and single chats,
// creation, updates and deletion, messages and their edits, forwards, reactions and search,
// typing, preferences, folders and invites, members, delivery and read marks, Telegram channels
// and the key coverage of a chat's members. Calls return the server's answer as it is; reading it
// is the caller's business.
// Holds only a reference to the REST client, so a temporary serves one call: the calls copy what
// they need into the client's own request.
class ChatEndpoints {
public:
  explicit ChatEndpoints(ApiService& api) : _api(api) {}

  // Paths, for callers that send with a client of their own. A message id goes in as one encoded
  // path segment; "." and ".." would climb the path however they are encoded, so they give none.
  static QString chatPath(int64_t chatId);
  static std::optional<QString> messagePath(int64_t chatId, const QString& messageId);
  static std::optional<QString> messageDeliveredPath(int64_t chatId, const QString& messageId);
  static QString chatDeliveredPath(int64_t chatId);

  QCoro::Task<Json> chats() const;
  // Shared while in flight and kept for `ttl`: every list on screen asks at once after a change.
  QCoro::Task<Json> chatsCoalesced(std::chrono::milliseconds ttl, std::optional<std::chrono::milliseconds> timeout,
                                   ApiService::OnDebug onDebug = {}) const;
  // The same list shared with the other callers, for one that only reads it (and lets it go
  // before it waits for anything).
  QCoro::Task<std::shared_ptr<const Json>> chatsCoalescedShared(std::chrono::milliseconds ttl,
                                                                std::optional<std::chrono::milliseconds> timeout) const;
  // After the server said the list changed: the next shared load asks the server again.
  void forgetKeptChats() const;
  QCoro::Task<Json> chat(int64_t chatId, ApiGetOptions options = {}) const;
  QCoro::Task<Json> chatCoalesced(int64_t chatId, std::chrono::milliseconds ttl,
                                  std::optional<std::chrono::milliseconds> timeout) const;
  QCoro::Task<Json> createChat(Json body) const;
  QCoro::Task<Json> patchChat(int64_t chatId, Json body) const;
  QCoro::Task<Json> chatBySlot(QString contactSlotId) const;
  QCoro::Task<Json> taskChats() const;
  QCoro::Task<Json> deleteChat(int64_t chatId) const;

  QCoro::Task<Json> members(int64_t chatId) const;
  QCoro::Task<Json> addMembers(int64_t chatId, Json body) const;
  QCoro::Task<Json> removeMember(int64_t chatId, int64_t userId) const;

  // A page of the chat's messages; `query` holds the page's `limit`, `offset` and `before` as texts.
  QCoro::Task<Json> messages(int64_t chatId, Json query) const;
  // `POST /chat/<id>/messages` with the body as it is. `ChatMessagePoster` is its one caller: every
  // message passes the account's one idempotent payload memory on its way here.
  QCoro::Task<Json> postMessage(int64_t chatId, Json body, ApiPostOptions options = {}) const;
  QCoro::Task<Json> searchMessages(int64_t chatId, QString query) const;
  QCoro::Task<Json> typing(int64_t chatId, Json body) const;

  // Each throws `AppException` for an id that makes no path.
  QCoro::Task<Json> editMessage(int64_t chatId, QString messageId, Json body) const;
  QCoro::Task<Json> deleteMessage(int64_t chatId, QString messageId, Json queryParams) const;
  QCoro::Task<Json> forwardMessage(int64_t chatId, QString messageId, Json body) const;
  QCoro::Task<Json> addReaction(int64_t chatId, QString messageId, Json body) const;
  // The emoji goes in as a percent-encoded path segment (UTF-8).
  QCoro::Task<Json> removeReaction(int64_t chatId, QString messageId, QString emoji) const;
  QCoro::Task<Json> markChatDelivered(int64_t chatId) const;
  QCoro::Task<Json> markMessageDelivered(int64_t chatId, QString messageId) const;
  QCoro::Task<Json> markRead(int64_t chatId) const;

  QCoro::Task<Json> preferences(int64_t chatId) const;
  QCoro::Task<Json> patchPreferences(int64_t chatId, Json body) const;
  // Shared while in flight and kept for `ttl`, as the chat list is.
  QCoro::Task<Json> foldersCoalesced(std::chrono::milliseconds ttl,
                                     std::optional<std::chrono::milliseconds> timeout) const;
  QCoro::Task<Json> createFolder(Json body) const;
  QCoro::Task<Json> patchFolder(int64_t folderId, Json body) const;
  QCoro::Task<Json> deleteFolder(int64_t folderId) const;
  QCoro::Task<Json> invitesCoalesced(std::chrono::milliseconds ttl,
                                     std::optional<std::chrono::milliseconds> timeout) const;
  QCoro::Task<Json> acceptInvite(int64_t chatId) const;
  QCoro::Task<Json> declineInvite(int64_t chatId) const;

  QCoro::Task<Json> resolveTelegram(Json body) const;
  QCoro::Task<Json> createAndImportTelegram(Json body) const;
  QCoro::Task<Json> importTelegram(int64_t chatId, Json body) const;

  // Which members' devices have keys, and the pairwise verification of a chat's members.
  QCoro::Task<Json> encryptionCoverage(int64_t chatId) const;
  QCoro::Task<Json> verificationMatrix(int64_t chatId) const;

private:
  ApiService& _api;
};

}  // namespace tamrix
