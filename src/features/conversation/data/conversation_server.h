#pragma once

#include "core/json.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/uploads/upload_queue_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;

// The open conversation's own calls of the service: its delivery receipts and key coverage, the
// end-to-end decisions and file seals that look up the members' device keys, the uploads of its
// files; the group's title, photo and members, the contacts a group may add, the notes' deletes,
// the Telegram channel's lookups and copy, the bots' button callbacks and the files' share links
// (the task sheet goes through the tasks area's service, the channel import sheet through the
// creation service). Answers come back as the server sent them and a failure of the REST client
// passes through unchanged; once the client is gone (the session ended) every call fails with
// "Сервер недоступен".
class ConversationServer {
public:
  explicit ConversationServer(ApiService* api);

  // Whether the session's client is still there; the callers stop quietly when it went while
  // they waited.
  bool reachable() const { return !_api.isNull(); }
  // The server the uploaded files' relative addresses resolve against; empty once unreachable.
  QString baseUrl() const;

  // Every message of the chat, or the one message, delivered to this device.
  QCoro::Task<Json> markChatDelivered(int64_t chatId);
  QCoro::Task<Json> markMessageDelivered(int64_t chatId, QString messageId);
  // Which members have no key this account's contact keys cover.
  QCoro::Task<Json> encryptionCoverage(int64_t chatId);

  // The end-to-end work of `decrypt` that asks the server for the members' device keys.
  QCoro::Task<OutgoingEncryptionDecision> encryptionModeForSend(UnifiedDecryptService& decrypt,
                                                                const CurrentIdentity& identity, Json members);
  QCoro::Task<GroupComposeSecuritySummary> groupComposeSecurity(UnifiedDecryptService& decrypt,
                                                                const CurrentIdentity& identity, Json members);
  QCoro::Task<std::optional<Json>> encryptFile(UnifiedDecryptService& decrypt, QByteArray bytes, Json members,
                                               const CurrentIdentity& identity, ChatEncryptionPolicyEntry entry,
                                               bool plaintextConfirmed);
  // The same for a file too large for memory, sealed chunk by chunk into `tempDir`.
  QCoro::Task<std::optional<EncryptedFileOnDisk>> encryptFileOnDisk(UnifiedDecryptService& decrypt, QString path,
                                                                    Json members, const CurrentIdentity& identity,
                                                                    ChatEncryptionPolicyEntry entry,
                                                                    bool plaintextConfirmed, QString tempDir);
  // The upload queue's runner over this client (its uploads fail as offline once it is gone).
  UploadRunner uploadRunner();

  // `GET /chat/<id>`.
  QCoro::Task<Json> chat(int64_t chatId);
  // `PATCH /chat/<id>` with the changed fields (title, avatar_url).
  QCoro::Task<Json> patchChat(int64_t chatId, Json body);
  QCoro::Task<Json> addMembers(int64_t chatId, Json body);
  QCoro::Task<Json> removeMember(int64_t chatId, int64_t userId);
  // `GET /contacts`: the account's contacts as the server lists them.
  QCoro::Task<Json> contacts();
  // The file at `path` onto the upload endpoint.
  QCoro::Task<Json> uploadFile(QString path);
  QCoro::Task<Json> deleteMessage(int64_t chatId, QString messageId, Json queryParams);
  // `POST /chat/telegram/resolve`.
  QCoro::Task<Json> resolveTelegram(Json body);
  // The copy of a Telegram channel's posts into the chat.
  QCoro::Task<Json> importTelegram(int64_t chatId, Json body);
  // `POST /bot-callbacks/send`: a bot button's callback data for its message.
  QCoro::Task<void> sendBotCallback(Json body);
  // A public link to the file; none when the server gives none.
  QCoro::Task<std::optional<QString>> fileShareLink(QString fileId);
  // The share links asked for whose answer (or failure) came back: an answer to a caller gone
  // meanwhile shows nowhere else.
  int shareLinkAnswers() const { return _shareLinkAnswers; }

private:
  ApiService& _client() const;

  QPointer<ApiService> _api;
  int _shareLinkAnswers = 0;
};

}  // namespace tamrix
