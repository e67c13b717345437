// The write side: sending with its three 8 s budgets and the plaintext rule, the send-once body
// memory, editing, deleting, reactions, typing and search within the chat.
#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "features/chat/data/repositories/chat_repository_rules.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "services/api/api_service.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/search/search_service_binding.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"

#include <exception>
#include <unordered_map>

namespace tamrix {

using chat_rules::errorText;
using chat_rules::isEncryptedMap;
using chat_rules::listOf;

namespace {

Json plaintextBody(const QString& text, OutgoingEncryptionMode mode, const std::optional<QString>& reason) {
  Json body = Json::object();
  body["text"] = toStd(text);
  body["encrypted"] = false;
  body["encryption_mode"] = toStd(outgoingEncryptionModeWireText(mode));
  if (reason) body["encryption_fallback_reason"] = toStd(*reason);
  return body;
}

// Opens the next text's turn to post however this send ends: posted, refused or abandoned.
struct PostTurn {
  std::shared_ptr<OneShotLatch<void>> latch;
  void open() {
    if (latch) latch->release();
  }
  ~PostTurn() { open(); }
};

Json singleList(const Json& map) {
  Json list = Json::array();
  list.push_back(map);
  return list;
}

Json withText(Json map, const QString& text) {
  map["text"] = toStd(text);
  return map;
}

Json editChanges(const QString& text) {
  Json changes = Json::object();
  changes["text"] = toStd(text);
  changes["edited"] = true;
  return changes;
}

// The fields of an edit's PATCH: the new text alone, or its encrypted form and mode.
Json editBody(const Json& built) {
  Json body = Json::object();
  for (const char* key :
       {"text", "encrypted", "encrypted_text", "nonce", "mac", "encrypted_keys", "encrypted_keys_meta",
        "encrypted_keys_format", "encryption_mode", "encryption_fallback_reason"}) {
    if (built.contains(key)) body[key] = built[key];
  }
  return body;
}

}  // namespace

QCoro::Task<ChatEncryptionPolicyEntry> ChatRepositoryImpl::_textPolicyEntry(int64_t chatId) {
  // An unknown policy (no chat client, the chat could not be read) counts as the secure default.
  if (!_chatApi) co_return ChatEncryptionPolicyEntry{};
  try {
    auto task = _chatApi->getChat(chatId);
    const std::optional<Json> chat = co_await task;
    if (!chat || !chat->is_object()) co_return ChatEncryptionPolicyEntry{};
    const Json raw = chat->value("encryption_policy", Json());
    co_return ChatEncryptionPolicy::fromRaw(raw).forType(ChatPolicyMessageType::text);
  } catch (...) {
    co_return ChatEncryptionPolicyEntry{};
  }
}

// The policy is read into the preparation as soon as it is known, so a budget that runs out on the
// member lookup still knows the policy when it was read.
QCoro::Task<Json> ChatRepositoryImpl::_prepareForSend(int64_t chatId, std::shared_ptr<SendPreparation> preparation) {
  QPointer<ChatRepositoryImpl> self(this);
  auto policyTask = _textPolicyEntry(chatId);
  auto membersTask = _resolveMembersForOutgoingMessage(chatId);
  const ChatEncryptionPolicyEntry entry = co_await policyTask;
  preparation->entry = entry;
  if (!self) co_return Json::array();
  Json members = co_await membersTask;
  co_return members;
}

QCoro::Task<Json> ChatRepositoryImpl::_resolveMembersForOutgoingMessage(int64_t chatId) {
  QPointer<ChatRepositoryImpl> self(this);
  if (auto known = _membersCache.find(chatId); known != _membersCache.end() && !known->second.empty()) {
    Json members = known->second;  // the cached entry itself would be moved from
    co_return members;
  }
  const auto stored = _localCache.getCachedChatMembers(chatId);
  if (stored && !stored->empty()) {
    Json members = chat_rules::toJsonList(*stored);
    _membersCache[chatId] = members;
    co_return members;
  }
  auto task = remoteDataSource.getChatMembers(chatId);
  Json members = co_await task;
  // A late answer still fills the memory, so the next send finds the members at once.
  if (self && members.is_array() && !members.empty()) {
    _membersCache[chatId] = members;
    _localCache.cacheChatMembers(chatId, listOf(members));
  }
  co_return members;
}

QCoro::Task<OutgoingEncryptionDecision> ChatRepositoryImpl::_resolveModeForType(Json members) {
  auto task = decryptService.resolveEncryptionModeForSend(apiService, authProvider, std::move(members));
  OutgoingEncryptionDecision decision = co_await task;
  co_return decision;
}

QCoro::Task<Json> ChatRepositoryImpl::_buildOutgoingMessageBody(int64_t chatId, QString text, Json extra,
                                                                bool encryptText, std::optional<QString> fileId,
                                                                std::optional<QString> replyToMessageId,
                                                                bool plaintextConfirmed) {
  QPointer<ChatRepositoryImpl> self(this);
  auto preparation = std::make_shared<SendPreparation>();
  Json members = Json::array();
  OutgoingEncryptionDecision decision;
  std::optional<QString> prepError;
  try {
    std::function<QCoro::Task<Json>()> prepare = [this, chatId, preparation] {
      return _prepareForSend(chatId, preparation);
    };
    auto membersWithin = awaitWithin<Json>(_clock, kSendStepBudget, prepare);
    const std::optional<Json> resolved = co_await membersWithin;
    if (!self) throw AppException(QStringLiteral("repository closed"));
    if (!resolved) throw AppException(QStringLiteral("member lookup timed out"));
    members = resolved->is_array() ? *resolved : Json::array();
    std::function<QCoro::Task<OutgoingEncryptionDecision>()> decide = [this, members] {
      return _resolveModeForType(members);
    };
    auto decisionWithin = awaitWithin<OutgoingEncryptionDecision>(_clock, kSendStepBudget, decide);
    const std::optional<OutgoingEncryptionDecision> decided = co_await decisionWithin;
    if (!self) throw AppException(QStringLiteral("repository closed"));
    if (!decided) throw AppException(QStringLiteral("encryption decision timed out"));
    decision = *decided;
  } catch (...) {
    prepError = errorText(std::current_exception());
  }
  if (!self) throw AppException(QStringLiteral("repository closed"));
  const ChatEncryptionPolicyEntry entry = preparation->entry;
  if (prepError) {
    _logger.warning(QStringLiteral("⚠️ Encryption prep timeout/error, plaintext fallback: ") + *prepError);
    decision = OutgoingEncryptionDecision{};
    decision.mode = OutgoingEncryptionMode::plaintextFallback;
    decision.encryptionFallbackReason = QStringLiteral("encryption_prep_timeout");
    members = Json::array();
  }

  // Texts that are meant to be encrypted leave in plaintext only where the chat allows it.
  const bool wantsEncryption = encryptText && !text.trimmed().isEmpty();
  Json body;
  if (!wantsEncryption || !isEncryptedMode(decision.mode)) {
    if (wantsEncryption && !entry.allowsPlaintext() && !plaintextConfirmed)
      throw EncryptionRequiredException(decision.encryptionFallbackReason);
    const bool fallback = !isEncryptedMode(decision.mode);
    body = plaintextBody(text, decision.mode,
                         fallback ? std::optional<QString>(decision.encryptionFallbackReason) : std::nullopt);
  } else {
    std::optional<Json> encrypted;
    try {
      std::function<QCoro::Task<Json>()> encrypt = [this, text, members, entry, plaintextConfirmed] {
        return decryptService.encryptMessageForSending(text, members, authProvider, apiService, entry,
                                                       plaintextConfirmed);
      };
      auto encryptWithin = awaitWithin<Json>(_clock, kSendStepBudget, encrypt);
      encrypted = co_await encryptWithin;
    } catch (const EncryptionRequiredException&) {
      throw;
    } catch (...) {
      encrypted.reset();
    }
    if (!self) throw AppException(QStringLiteral("repository closed"));
    if (encrypted && encrypted->is_object()) {
      body = *encrypted;
    } else {
      if (!entry.allowsPlaintext() && !plaintextConfirmed)
        throw EncryptionRequiredException(QStringLiteral("encryption_exception"));
      body = plaintextBody(text, OutgoingEncryptionMode::plaintextFallback, QStringLiteral("encryption_exception"));
    }
  }
  if (replyToMessageId && !replyToMessageId->isEmpty()) body["reply_to_message_id"] = toStd(*replyToMessageId);
  if (fileId) body["file_id"] = toStd(*fileId);
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) body[key] = value;
  }
  // The quoted text of a reply is the replied message itself: beside a body the server cannot
  // read, or in a chat that requires encryption, it would hand the server that message in the
  // clear. The reply's ids stay; a receiving client shows its own copy of the replied message.
  if (body.value("encrypted", Json()) == Json(true) || entry.requireEncryption()) body.erase("reply_to_message_text");
  co_return body;
}

void ChatRepositoryImpl::_openTurnWithin(const std::shared_ptr<OneShotLatch<void>>& turn,
                                         std::chrono::milliseconds hold) {
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [timer, turn] {
    timer->deleteLater();
    turn->release();
  });
  timer->start(hold);
}

void ChatRepositoryImpl::_rememberRecentOutgoingPlaintext(int64_t chatId, const QString& clientMessageId,
                                                          const QString& text) {
  const auto key = _recentOutgoingPlaintextKey(chatId, clientMessageId);
  if (!key || text.trimmed().isEmpty()) return;
  _pruneRealtimeOptimizationCaches();
  _recentOutgoingPlaintexts[*key] = RecentOutgoingPlaintextEntry{text, _clock.nowUtc()};
}

QCoro::Task<Json> ChatRepositoryImpl::_decryptEchoOr(Json echo, QString plaintext) {
  if (!echo.is_object() || echo.value("encrypted", Json()) != Json(true)) co_return echo;
  try {
    auto task = decryptService.decryptMessages(singleList(echo), authProvider);
    const Json decrypted = co_await task;
    if (decrypted.is_array() && !decrypted.empty()) co_return decrypted[0];
    co_return echo;
  } catch (...) {
  }
  co_return withText(echo, plaintext);
}

QCoro::Task<Result<Message>> ChatRepositoryImpl::sendMessage(int64_t chatId, QString text, QString clientMessageId,
                                                             Json extra, std::optional<QString> replyToMessageId,
                                                             bool plaintextConfirmed) {
  QPointer<ChatRepositoryImpl> self(this);
  try {
    const QString clientId = clientMessageId.trimmed();
    // Before any network work, so an echo that beats the reply finds the plaintext.
    if (!clientId.isEmpty()) _rememberRecentOutgoingPlaintext(chatId, clientId, text);
    Json fields = extra.is_object() ? extra : Json::object();
    if (!clientId.isEmpty()) fields["client_message_id"] = toStd(clientId);
    // The bodies are built side by side (member lookups, encryption on the pool); each post leaves
    // once the chat's earlier text is answered, in the order the texts were sent: two posts in
    // flight at once may go over two connections and reach the server the other way round.
    auto myTurn = std::make_shared<OneShotLatch<void>>(LatchResumption::fromEventLoop);
    const std::shared_ptr<OneShotLatch<void>> earlierTurn = std::exchange(_postTurns[chatId], myTurn);
    PostTurn turn{myTurn};

    auto buildTask = _buildOutgoingMessageBody(chatId, text, fields, true, std::nullopt, replyToMessageId,
                                                plaintextConfirmed);
    const Json built = co_await buildTask;
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    if (earlierTurn) {
      if (!earlierTurn->isReleased())
        _logger.fine(QStringLiteral("⏳ client_message_id=%1 waits for the chat's earlier text to post").arg(clientId));
      co_await earlierTurn->wait();
      if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    }
    ChatMessagePoster::Posted posted;
    std::exception_ptr postError;
    try {
      // The account's one memory of first bodies: a repeat of the id, from this conversation or
      // from any other send, posts the body that went first.
      ChatMessagePoster::OnDecision onDecision = [this](const IdempotentPayloadMemory::Decision& decision) {
        if (decision.outcome != IdempotentPayloadMemory::Outcome::reusedDifferent) return;
        _logger.warning(
            QStringLiteral(
                "⚠️ Повторная отправка с тем же client_message_id=%1 получила "
                "другой "
                "payload — использую первый payload для защиты от 409")
                .arg(decision.clientMessageId));
      };
      auto postTask = remoteDataSource.sendMessage(chatId, built, onDecision);
      _openTurnWithin(myTurn, kPostTurnHold);
      posted = co_await postTask;
    } catch (...) {
      postError = std::current_exception();
    }
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    turn.open();
    if (postError) std::rethrow_exception(postError);
    // A conflict on a known client message id: the server already held a message under it.
    if (posted.alreadyHeld)
      _logger.info(QStringLiteral("♻️ 409 for client_message_id=%1: the server already holds it").arg(clientId));
    const Json reply = std::move(posted.message);
    auto echoTask = _decryptEchoOr(reply, text);
    const Json echo = co_await echoTask;
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    _indexDecryptedForSearch(chatId, singleList(echo));
    const Json members = _membersCache.count(chatId) ? _membersCache[chatId] : Json::array();
    Message message = _toMessage(echo, members);
    _cacheNewMessageNormalizedBestEffort(chatId, echo, QStringLiteral("нового сообщения"));
    co_return message;
  } catch (...) {
    co_return ServerFailure(errorText(std::current_exception()));
  }
}

std::optional<Json> ChatRepositoryImpl::_cachedMapById(int64_t chatId, const QString& messageId) const {
  for (const Json& map : _cachedMaps(chatId)) {
    if (MessageMapRules::messageKey(map) == std::optional<QString>(messageId)) return map;
    if (map.is_object() && chat_rules::firstText(map, {"uuid"}) == std::optional<QString>(messageId)) return map;
  }
  return std::nullopt;
}

QCoro::Task<Result<Message>> ChatRepositoryImpl::editMessage(int64_t chatId, QString messageId, QString text) {
  QPointer<ChatRepositoryImpl> self(this);
  try {
    // The new text of an encrypted message, or of one this device does not know, goes out the
    // way a send would: encrypted where the keys allow, in plaintext only where the chat allows.
    const std::optional<Json> cached = _cachedMapById(chatId, messageId);
    bool plainEdit = cached && !isEncryptedMap(*cached);
    if (plainEdit) {
      // A plain original keeps plaintext only while the chat still allows it: a policy that
      // has since come to forbid plaintext sends the new text the way a send would.
      auto policyTask = _textPolicyEntry(chatId);
      const ChatEncryptionPolicyEntry entry = co_await policyTask;
      if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
      plainEdit = entry.allowsPlaintext();
    }
    Json reply;
    if (plainEdit) {
      auto task = remoteDataSource.editMessage(chatId, messageId, text);
      reply = co_await task;
    } else {
      auto buildTask = _buildOutgoingMessageBody(chatId, text, Json::object());
      const Json built = co_await buildTask;
      if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
      auto task = remoteDataSource.editMessageBody(chatId, messageId, editBody(built));
      reply = co_await task;
    }
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    auto echoTask = _decryptEchoOr(reply, text);
    const Json edited = co_await echoTask;
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    _indexDecryptedForSearch(chatId, singleList(edited));
    try {
      _localCache.updateCachedMessage(chatId, messageId, editChanges(text));
    } catch (...) {
      _logger.warning(QStringLiteral("⚠️ Ошибка обновления кэша: ") +
                      errorText(std::current_exception()));
    }
    const Json members = _membersCache.count(chatId) ? _membersCache[chatId] : Json::array();
    co_return _toMessage(edited, members);
  } catch (...) {
    co_return ServerFailure(errorText(std::current_exception()));
  }
}

QCoro::Task<VoidResult> ChatRepositoryImpl::deleteMessage(int64_t chatId, QString messageId, QString scope) {
  QPointer<ChatRepositoryImpl> self(this);
  try {
    auto task = remoteDataSource.deleteMessage(chatId, messageId, scope);
    co_await task;
  } catch (...) {
    // A refused deletion leaves the cached message and its search entry in place.
    co_return ServerFailure(errorText(std::current_exception()));
  }
  if (!self) co_return Unit{};
  try {
    _localCache.deleteCachedMessage(chatId, messageId);
  } catch (...) {
    _logger.warning(QStringLiteral("⚠️ Ошибка удаления из кэша: ") +
                    errorText(std::current_exception()));
  }
  if (SearchService* search = _search.current()) {
    try {
      auto removal = search->removeMessage(messageId);
      co_await removal;
    } catch (...) {
    }
  }
  co_return Unit{};
}

QCoro::Task<Result<Reaction>> ChatRepositoryImpl::addReaction(int64_t chatId, QString messageId, QString emoji) {
  try {
    auto task = remoteDataSource.addReaction(chatId, messageId, emoji);
    co_await task;
  } catch (...) {
    co_return ServerFailure(errorText(std::current_exception()));
  }
  Reaction reaction;
  reaction.messageId = messageId;
  const auto userId = authProvider.currentUserId();
  reaction.userId = userId && *userId >= 1 ? *userId : 0;
  reaction.emoji = emoji;
  reaction.createdAt = _clock.nowUtc().toLocalTime();
  co_return reaction;
}

QCoro::Task<VoidResult> ChatRepositoryImpl::removeReaction(int64_t chatId, QString messageId, QString emoji) {
  try {
    auto task = remoteDataSource.removeReaction(chatId, messageId, emoji);
    co_await task;
  } catch (...) {
    co_return ServerFailure(errorText(std::current_exception()));
  }
  co_return Unit{};
}

QCoro::Task<VoidResult> ChatRepositoryImpl::sendTypingIndicator(int64_t chatId, bool isTyping) {
  try {
    auto task = remoteDataSource.sendTypingIndicator(chatId, isTyping);
    co_await task;
  } catch (...) {
    co_return ServerFailure(errorText(std::current_exception()));
  }
  co_return Unit{};
}

QCoro::Task<Result<QList<Message>>> ChatRepositoryImpl::searchMessages(int64_t chatId, QString query) {
  QPointer<ChatRepositoryImpl> self(this);
  try {
    if (SearchService* search = _search.current()) {
      const std::vector<SearchHit> hits = search->searchInChat(chatId, query);
      if (!hits.empty()) {
        std::unordered_map<QString, Json> byId;
        for (const Json& map : _cachedMaps(chatId)) {
          const auto key = chat_rules::firstText(map, {"id"});
          const auto fallback = chat_rules::firstText(map, {"client_message_id"});
          if (key)
            byId[*key] = map;
          else if (fallback)
            byId[*fallback] = map;
        }
        const Json members = _membersCache.count(chatId) ? _membersCache[chatId] : Json::array();
        QList<Message> found;
        for (const SearchHit& hit : hits) {
          auto it = byId.find(hit.document.id);
          if (it == byId.end()) continue;
          try {
            found.push_back(_toMessage(it->second, members));
          } catch (const std::exception&) {
          }
        }
        if (!found.isEmpty()) co_return found;
      }
    }
    auto task = remoteDataSource.searchMessages(chatId, query);
    const Json maps = co_await task;
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    const Json members = _membersCache.count(chatId) ? _membersCache[chatId] : Json::array();
    QList<Message> messages;
    for (const Json& map : maps) messages.push_back(_toMessage(map, members));
    co_return messages;
  } catch (...) {
    co_return ServerFailure(errorText(std::current_exception()));
  }
}

}  // namespace tamrix
