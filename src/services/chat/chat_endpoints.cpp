/*
 * Turns chat operations into single REST requests: a method builds the path, wraps its arguments
 * as a body or query, and returns the task that `_api` gives back. Paths under one chat grow from
 * `chatPath`, and those under one message from `messagePath`, which can fail because a message id
 * is free text. The request methods are plain functions that neither await nor catch, so replies
 * and request errors reach the caller as `_api` delivers them. Lists read through the coalesced
 * calls are held by `_api` under their path, not here.
 */
#include "services/chat/chat_endpoints.h"

#include "core/errors/app_exception.h"

#include <QUrl>

namespace tamrix {
namespace {

// Turns the missing path of `messagePath` into an exception, so a request method never posts to a
// half-built path. Its callers are not coroutines themselves, so the throw leaves at the call,
// before a task exists to await; a try block around the await alone would miss it.
QString requiredMessagePath(int64_t chatId, const QString& messageId) {
  const std::optional<QString> path = ChatEndpoints::messagePath(chatId, messageId);
  if (!path) throw AppException(QStringLiteral("Некорректный id сообщения"));
  return *path;
}

}  // namespace

// The id is written in decimal, so it needs no encoding: 42 gives `/chat/42`.
QString ChatEndpoints::chatPath(int64_t chatId) { return QStringLiteral("/chat/") + QString::number(chatId); }

// Empty when `encodePathSegment` refuses the id. With chat 7 and an id that encodes to `abc`, the
// result is `/chat/7/messages/abc`.
std::optional<QString> ChatEndpoints::messagePath(int64_t chatId, const QString& messageId) {
  const std::optional<QString> segment = ApiService::encodePathSegment(messageId);
  if (!segment) return std::nullopt;
  return chatPath(chatId) + QStringLiteral("/messages/") + *segment;
}

// Passes on the empty result of `messagePath` instead of throwing, for callers that want to skip a
// bad id.
std::optional<QString> ChatEndpoints::messageDeliveredPath(int64_t chatId, const QString& messageId) {
  const std::optional<QString> message = messagePath(chatId, messageId);
  if (!message) return std::nullopt;
  return *message + QStringLiteral("/delivered");
}

QString ChatEndpoints::chatDeliveredPath(int64_t chatId) { return chatPath(chatId) + QStringLiteral("/delivered"); }

QCoro::Task<Json> ChatEndpoints::chats() const { return _api.get(QStringLiteral("/chat")); }

// Uses the same `/chat` path as `chats`, but through the coalescing call with its `ttl`.
// `getCoalesced` takes the debug callback before the timeout, the reverse of the order here.
QCoro::Task<Json> ChatEndpoints::chatsCoalesced(std::chrono::milliseconds ttl,
                                                std::optional<std::chrono::milliseconds> timeout,
                                                ApiService::OnDebug onDebug) const {
  return _api.getCoalesced(QStringLiteral("/chat"), ttl, std::move(onDebug), timeout);
}

// Hands out the list as a shared pointer to const, so a caller that wants to change it has to copy
// it first.
QCoro::Task<std::shared_ptr<const Json>> ChatEndpoints::chatsCoalescedShared(
    std::chrono::milliseconds ttl, std::optional<std::chrono::milliseconds> timeout) const {
  return _api.getCoalescedShared(QStringLiteral("/chat"), ttl, timeout);
}

// The path must stay the same text as in `chatsCoalesced` and `chatsCoalescedShared`; if one
// changed alone, this would forget something other than what they load.
void ChatEndpoints::forgetKeptChats() const { _api.forgetCoalescedGet(QStringLiteral("/chat")); }

QCoro::Task<Json> ChatEndpoints::chat(int64_t chatId, ApiGetOptions options) const {
  return _api.get(chatPath(chatId), std::move(options));
}

// The chat id is part of the path, so requests for different chats are not merged. The empty
// braces stand for no debug callback.
QCoro::Task<Json> ChatEndpoints::chatCoalesced(int64_t chatId, std::chrono::milliseconds ttl,
                                               std::optional<std::chrono::milliseconds> timeout) const {
  return _api.getCoalesced(chatPath(chatId), ttl, {}, timeout);
}

QCoro::Task<Json> ChatEndpoints::createChat(Json body) const {
  return _api.post(QStringLiteral("/chat"), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::patchChat(int64_t chatId, Json body) const {
  return _api.patch(chatPath(chatId), std::move(body));
}

// The slot id travels in the body, so it needs no path encoding, unlike a message id.
QCoro::Task<Json> ChatEndpoints::chatBySlot(QString contactSlotId) const {
  return _api.post(QStringLiteral("/chat/by-slot"), Json{{"contact_slot_id", toStd(contactSlotId)}});
}

QCoro::Task<Json> ChatEndpoints::taskChats() const { return _api.get(QStringLiteral("/chat/tasks")); }

QCoro::Task<Json> ChatEndpoints::deleteChat(int64_t chatId) const { return _api.del(chatPath(chatId)); }

QCoro::Task<Json> ChatEndpoints::members(int64_t chatId) const {
  return _api.get(chatPath(chatId) + QStringLiteral("/members"));
}

QCoro::Task<Json> ChatEndpoints::addMembers(int64_t chatId, Json body) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/members"), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::removeMember(int64_t chatId, int64_t userId) const {
  return _api.del(chatPath(chatId) + QStringLiteral("/members/") + QString::number(userId));
}

QCoro::Task<Json> ChatEndpoints::messages(int64_t chatId, Json query) const {
  ApiGetOptions options;
  options.queryParams = std::move(query);
  return _api.get(chatPath(chatId) + QStringLiteral("/messages"), std::move(options));
}

QCoro::Task<Json> ChatEndpoints::postMessage(int64_t chatId, Json body, ApiPostOptions options) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/messages"), std::move(body), std::move(options));
}

// Starts from an empty object, so `q` is the only parameter sent. The search text stays out of the
// path and is given to `_api` as it is.
QCoro::Task<Json> ChatEndpoints::searchMessages(int64_t chatId, QString query) const {
  ApiGetOptions options;
  options.queryParams = Json::object();
  options.queryParams["q"] = toStd(query);
  return _api.get(chatPath(chatId) + QStringLiteral("/messages/search"), std::move(options));
}

QCoro::Task<Json> ChatEndpoints::typing(int64_t chatId, Json body) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/typing"), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::editMessage(int64_t chatId, QString messageId, Json body) const {
  return _api.patch(requiredMessagePath(chatId, messageId), std::move(body));
}

// Parameters go in the query, not in a body; a bad message id throws before they are used.
QCoro::Task<Json> ChatEndpoints::deleteMessage(int64_t chatId, QString messageId, Json queryParams) const {
  return _api.del(requiredMessagePath(chatId, messageId), std::move(queryParams));
}

QCoro::Task<Json> ChatEndpoints::forwardMessage(int64_t chatId, QString messageId, Json body) const {
  return _api.post(requiredMessagePath(chatId, messageId) + QStringLiteral("/forward"), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::addReaction(int64_t chatId, QString messageId, Json body) const {
  return _api.post(requiredMessagePath(chatId, messageId) + QStringLiteral("/reactions"), std::move(body));
}

// The emoji is a path segment, so its UTF-8 bytes are percent-encoded: U+1F44D becomes
// `%F0%9F%91%8D`. The encoded form is pure ASCII, which is why `fromLatin1` loses nothing.
QCoro::Task<Json> ChatEndpoints::removeReaction(int64_t chatId, QString messageId, QString emoji) const {
  return _api.del(requiredMessagePath(chatId, messageId) + QStringLiteral("/reactions/") +
                  QString::fromLatin1(QUrl::toPercentEncoding(emoji)));
}

QCoro::Task<Json> ChatEndpoints::markChatDelivered(int64_t chatId) const {
  return _api.post(chatDeliveredPath(chatId), Json::object());
}

// Posts to the same path that `messageDeliveredPath` builds, but throws on a bad id where that one
// returns nothing.
QCoro::Task<Json> ChatEndpoints::markMessageDelivered(int64_t chatId, QString messageId) const {
  return _api.post(requiredMessagePath(chatId, messageId) + QStringLiteral("/delivered"), Json::object());
}

QCoro::Task<Json> ChatEndpoints::markRead(int64_t chatId) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/read"), Json::object());
}

QCoro::Task<Json> ChatEndpoints::preferences(int64_t chatId) const {
  return _api.get(chatPath(chatId) + QStringLiteral("/preferences"));
}

QCoro::Task<Json> ChatEndpoints::patchPreferences(int64_t chatId, Json body) const {
  return _api.patch(chatPath(chatId) + QStringLiteral("/preferences"), std::move(body));
}

// Folders live under their own root, `/chat-folders`, not below `/chat/`, so `chatPath` has no
// part in these four calls.
QCoro::Task<Json> ChatEndpoints::foldersCoalesced(std::chrono::milliseconds ttl,
                                                  std::optional<std::chrono::milliseconds> timeout) const {
  return _api.getCoalesced(QStringLiteral("/chat-folders"), ttl, {}, timeout);
}

QCoro::Task<Json> ChatEndpoints::createFolder(Json body) const {
  return _api.post(QStringLiteral("/chat-folders"), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::patchFolder(int64_t folderId, Json body) const {
  return _api.patch(QStringLiteral("/chat-folders/") + QString::number(folderId), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::deleteFolder(int64_t folderId) const {
  return _api.del(QStringLiteral("/chat-folders/") + QString::number(folderId));
}

QCoro::Task<Json> ChatEndpoints::invitesCoalesced(std::chrono::milliseconds ttl,
                                                  std::optional<std::chrono::milliseconds> timeout) const {
  return _api.getCoalesced(QStringLiteral("/chat/invites"), ttl, {}, timeout);
}

// An invite is answered by its chat id, on the chat's own path; the empty object is the whole
// body, here and in `declineInvite`.
QCoro::Task<Json> ChatEndpoints::acceptInvite(int64_t chatId) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/accept"), Json::object());
}

QCoro::Task<Json> ChatEndpoints::declineInvite(int64_t chatId) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/decline"), Json::object());
}

QCoro::Task<Json> ChatEndpoints::resolveTelegram(Json body) const {
  return _api.post(QStringLiteral("/chat/telegram/resolve"), std::move(body));
}

// Takes no chat id, unlike `importTelegram`, which puts an existing chat's id in its path.
QCoro::Task<Json> ChatEndpoints::createAndImportTelegram(Json body) const {
  return _api.post(QStringLiteral("/chat/external/telegram/create-and-import"), std::move(body));
}

QCoro::Task<Json> ChatEndpoints::importTelegram(int64_t chatId, Json body) const {
  return _api.post(chatPath(chatId) + QStringLiteral("/import/telegram"), std::move(body));
}

// The chat id comes last under the encryption root, so this path is built by hand rather than from
// `chatPath`; `verificationMatrix` extends the same prefix.
QCoro::Task<Json> ChatEndpoints::encryptionCoverage(int64_t chatId) const {
  return _api.get(QStringLiteral("/encryption/contacts/chat/") + QString::number(chatId));
}

QCoro::Task<Json> ChatEndpoints::verificationMatrix(int64_t chatId) const {
  return _api.get(QStringLiteral("/encryption/contacts/chat/") + QString::number(chatId) +
                  QStringLiteral("/verification-matrix"));
}

}  // namespace tamrix
