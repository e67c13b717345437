/*
 * Passes a conversation's server calls on to the endpoint classes, the decrypt service or the API
 * service itself, all through one nullable `ApiService` pointer. Nearly every method is a
 * coroutine of the same shape: take the client, which throws when there is none, keep the returned
 * task in a local, await it and hand the answer back unchanged. Inside a coroutine that throw
 * reaches the caller when it awaits the task, not at the call.
 */
#include "features/conversation/data/conversation_server.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "services/contacts/contacts_endpoints.h"
#include "services/uploads/api_upload_runner.h"
#include "services/uploads/file_upload_endpoint.h"

namespace tamrix {

ConversationServer::ConversationServer(ApiService* api) : _api(api) {}

// Empty without an `ApiService`, where the requests throw, so reading the address needs no error
// handling for that case.
QString ConversationServer::baseUrl() const { return _api ? _api->baseUrl() : QString(); }

// The one place where requests test the pointer: they get a reference, and a missing service fails
// each of them with the same `AppException`.
ApiService& ConversationServer::_client() const {
  if (!_api) throw AppException(QStringLiteral("Сервер недоступен"));
  return *_api;
}

QCoro::Task<Json> ConversationServer::markChatDelivered(int64_t chatId) {
  // The endpoints object is a temporary that is gone at the end of this statement, before the
  // await, so the task must not depend on it. The same holds for the other endpoint calls below.
  auto posting = ChatEndpoints(_client()).markChatDelivered(chatId);
  Json answer = co_await std::move(posting);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::markMessageDelivered(int64_t chatId, QString messageId) {
  auto posting = ChatEndpoints(_client()).markMessageDelivered(chatId, std::move(messageId));
  Json answer = co_await std::move(posting);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::encryptionCoverage(int64_t chatId) {
  auto fetching = ChatEndpoints(_client()).encryptionCoverage(chatId);
  Json answer = co_await std::move(fetching);
  co_return answer;
}

// `decrypt` and `identity` are references, and the coroutine frame keeps only the reference, so
// the caller keeps both alive until the task ends; `members` is held by value. With no API the
// argument `_client()` throws before the decrypt service is entered.
QCoro::Task<OutgoingEncryptionDecision> ConversationServer::encryptionModeForSend(UnifiedDecryptService& decrypt,
                                                                                  const CurrentIdentity& identity,
                                                                                  Json members) {
  auto deciding = decrypt.resolveEncryptionModeForSend(_client(), identity, std::move(members));
  OutgoingEncryptionDecision decision = co_await std::move(deciding);
  co_return decision;
}

QCoro::Task<GroupComposeSecuritySummary> ConversationServer::groupComposeSecurity(UnifiedDecryptService& decrypt,
                                                                                  const CurrentIdentity& identity,
                                                                                  Json members) {
  auto resolving = decrypt.resolveGroupComposeSecuritySummary(_client(), identity, std::move(members));
  GroupComposeSecuritySummary summary = co_await std::move(resolving);
  co_return summary;
}

// The bytes are taken by value and moved on, so a caller that moves them in pays for no copy here.
// An empty optional is passed back as it is, not turned into an error.
QCoro::Task<std::optional<Json>> ConversationServer::encryptFile(UnifiedDecryptService& decrypt, QByteArray bytes,
                                                                 Json members, const CurrentIdentity& identity,
                                                                 ChatEncryptionPolicyEntry entry,
                                                                 bool plaintextConfirmed) {
  auto sealing = decrypt.encryptFileForSending(std::move(bytes), std::move(members), identity, _client(),
                                               std::move(entry), plaintextConfirmed);
  std::optional<Json> sealed = co_await std::move(sealing);
  co_return sealed;
}

// Works from a path instead of bytes and passes `tempDir` along; the argument types pick the other
// `encryptFileForSending` overload.
QCoro::Task<std::optional<EncryptedFileOnDisk>> ConversationServer::encryptFileOnDisk(
    UnifiedDecryptService& decrypt, QString path, Json members, const CurrentIdentity& identity,
    ChatEncryptionPolicyEntry entry, bool plaintextConfirmed, QString tempDir) {
  auto sealing = decrypt.encryptFileForSending(std::move(path), std::move(members), identity, _client(),
                                               std::move(entry), plaintextConfirmed, std::move(tempDir));
  std::optional<EncryptedFileOnDisk> sealed = co_await std::move(sealing);
  co_return sealed;
}

// Not a coroutine: with no API this throws right at the call, before a runner exists.
UploadRunner ConversationServer::uploadRunner() { return createApiUploadRunner(_client()); }

QCoro::Task<Json> ConversationServer::chat(int64_t chatId) {
  auto getting = ChatEndpoints(_client()).chat(chatId);
  Json answer = co_await std::move(getting);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::patchChat(int64_t chatId, Json body) {
  auto patching = ChatEndpoints(_client()).patchChat(chatId, std::move(body));
  Json answer = co_await std::move(patching);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::addMembers(int64_t chatId, Json body) {
  auto adding = ChatEndpoints(_client()).addMembers(chatId, std::move(body));
  Json answer = co_await std::move(adding);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::removeMember(int64_t chatId, int64_t userId) {
  auto removing = ChatEndpoints(_client()).removeMember(chatId, userId);
  Json answer = co_await std::move(removing);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::contacts() {
  auto fetching = ContactsEndpoints(_client()).list();
  Json answer = co_await std::move(fetching);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::uploadFile(QString path) {
  auto uploading = FileUploadEndpoint(_client()).upload(std::move(path));
  Json answer = co_await std::move(uploading);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::deleteMessage(int64_t chatId, QString messageId, Json queryParams) {
  auto deleting = ChatEndpoints(_client()).deleteMessage(chatId, std::move(messageId), std::move(queryParams));
  Json answer = co_await std::move(deleting);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::resolveTelegram(Json body) {
  auto resolving = ChatEndpoints(_client()).resolveTelegram(std::move(body));
  Json answer = co_await std::move(resolving);
  co_return answer;
}

QCoro::Task<Json> ConversationServer::importTelegram(int64_t chatId, Json body) {
  auto importing = ChatEndpoints(_client()).importTelegram(chatId, std::move(body));
  Json answer = co_await std::move(importing);
  co_return answer;
}

QCoro::Task<void> ConversationServer::sendBotCallback(Json body) {
  // The answer is dropped, but a failure still reaches the caller, since awaiting rethrows it.
  auto sending = _client().post(QStringLiteral("/bot-callbacks/send"), std::move(body));
  (void)co_await std::move(sending);
}

QCoro::Task<std::optional<QString>> ConversationServer::fileShareLink(QString fileId) {
  auto asking = _client().createFileShareLink(std::move(fileId));
  std::optional<QString> link = co_await std::move(asking);
  // Counts finished requests, an answer without a link included; an exception skips it. This
  // touches the object after the await, so the object must outlive the request, whereas the other
  // coroutines use only locals by then.
  ++_shareLinkAnswers;
  co_return link;
}

}  // namespace tamrix
