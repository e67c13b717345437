// The outgoing road of a message inside the conversation: the temporary row, its cache entry,
// the delivery through the repository, the wording of send errors, the polls after an ambiguous
// error, and retry.
#include "features/conversation/controller/chat_sender.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/conversation/controller/chat_cache_writes.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/chat_timeline.h"
#include "features/conversation/controller/message_cache_form.h"
#include "services/storage/local_cache_service.h"

#include <QRandomGenerator>

#include <exception>

namespace tamrix {
namespace {

// Returns a copy, so callers may edit it without touching the row's shared metadata. Metadata that
// is missing or not an object becomes an empty object, which lets callers add keys or iterate
// without a null check.
Json metadataOf(const Message& message) {
  return message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
}

// Metadata with nothing in it is stored as a null pointer, so an empty object and a non-object
// both read as "no metadata" on the row.
std::shared_ptr<const Json> metadataPointer(Json map) {
  if (!map.is_object() || map.empty()) return nullptr;
  return std::make_shared<const Json>(std::move(map));
}

// Milliseconds are kept in the text. A UTC time, such as the clock's nowUtc() used for new rows,
// ends in "Z", so whoever reads it back needs no knowledge of the local zone.
QString isoOf(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

// A temporary row is recognised by its uuid prefix, which _send writes as "temp-" plus the
// negative id. A row with no uuid does not count as temporary here.
bool senderStartsTemp(const Message& message) { return message.uuid && message.uuid->startsWith(QLatin1String("temp-")); }

// An empty std::function tests false, so a port left unset fails with its name when the sender is
// built instead of throwing std::bad_function_call in the middle of a send.
template <typename F>
F required(F port, const char* name) {
  if (!port) throw AppException(QStringLiteral("ChatSender: не передан %1").arg(QLatin1String(name)));
  return port;
}

// Runs while the constructor's last member is being initialised: a missing port throws and no
// ChatSender comes into being. The functions of OfflineQueue are not checked here, which is why
// each use of them tests for an empty function first.
ChatSender::Ports checked(ChatSender::Ports ports) {
  required(ports.currentUserId, "currentUserId");
  required(ports.currentUserName, "currentUserName");
  required(ports.replyTarget, "replyTarget");
  required(ports.dropReplyTarget, "dropReplyTarget");
  required(ports.suppressTyping, "suppressTyping");
  required(ports.composeMode, "composeMode");
  required(ports.plainFallbackReason, "plainFallbackReason");
  required(ports.policyRequiresEncryption, "policyRequiresEncryption");
  required(ports.placeConfirmed, "placeConfirmed");
  required(ports.replaceWithServerResponse, "replaceWithServerResponse");
  required(ports.refreshLatest, "refreshLatest");
  required(ports.retryFile, "retryFile");
  return ports;
}

}  // namespace

ChatSender::ChatSender(Clock& clock, int64_t chatId, ChatTimeline& timeline, ChatCacheWrites& cacheWrites,
                       LocalCacheService& cache, ChatRepository& repository, ChatService* chatService,
                       OfflineQueue offline, Ports ports, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _chatId(chatId),
      _timeline(timeline),
      _cacheWrites(cacheWrites),
      _cache(cache),
      _repository(repository),
      _chatService(chatService),
      _offline(std::move(offline)),
      _ports(checked(std::move(ports))) {}

// The waits between polls, not offsets from the start: 0.8 + 2 + 5 + 10 + 20 gives 37.8 seconds of
// waiting, plus the time the refreshes take, before an unconfirmed row is declared failed.
const std::vector<std::chrono::milliseconds>& ChatSender::reconcileDelays() {
  static const std::vector<std::chrono::milliseconds> delays{std::chrono::milliseconds(800), std::chrono::seconds(2),
                                                             std::chrono::seconds(5), std::chrono::seconds(10),
                                                             std::chrono::seconds(20)};
  return delays;
}

// --- Rules ------------------------------------------------------------------------------------

SendFailureKind ChatSender::classifySendFailure(const QString& error) {
  // The markers are written in lower case, so the error has to be lowered before the search. An
  // ambiguous result means the text may have reached the server even though no answer came back,
  // so it is polled for rather than failed at once. An error that matches no marker is definite.
  const QString lower = error.toLower();
  for (const char* marker :
       {"request timeout budget exhausted after transport fallback", "future not completed",
        "connection closed before full header", "[502]", "сервер временно недоступен", "socketexception",
        "connection failed", "connection refused", "software caused connection abort"}) {
    // The list contains Cyrillic text, so the markers are decoded as UTF-8; reading them as
    // Latin-1 would garble those entries and they would stop matching.
    if (lower.contains(QString::fromUtf8(marker))) return SendFailureKind::ambiguous;
  }
  return SendFailureKind::definite;
}

// Chooses the wording only and is independent of classifySendFailure, whose list differs: "[503]"
// and "[504]" get the "server unavailable" text here, yet count there as definite failures.
QString ChatSender::presentSendFailureMessage(const QString& error) {
  const QString trimmed = error.trimmed();
  const QString lower = trimmed.toLower();
  for (const char* marker :
       {"сервер недоступен", "request timeout budget exhausted after transport fallback", "future not completed",
        "socketexception", "connection failed", "connection refused", "[502]", "[503]", "[504]"}) {
    if (lower.contains(QString::fromUtf8(marker))) return QStringLiteral("Сервер недоступен. Нажмите \"Повторить\".");
  }
  if (lower.contains(QLatin1String("[413]")) || lower.contains(QLatin1String("too large")))
    return QStringLiteral("Файл слишком большой.");
  // The limit covers the dots as well: an error of 160 characters passes whole, while one of 200
  // is cut to 157 plus "...", again 160.
  if (trimmed.size() <= 160) return trimmed;
  return trimmed.left(157) + QStringLiteral("...");
}

// Two sends are the same when file, reply target and trimmed text all agree. "hi" without a file
// in reply to 42 gives "text|42|hi", and without a reply "text|-|hi". The result contains the
// message text, so it must not be logged.
QString ChatSender::buildTextSendFingerprint(const QString& trimmedText, const std::optional<QString>& fileId,
                                             const std::optional<QString>& replyToId) {
  return QStringList{fileId ? *fileId : QStringLiteral("text"), replyToId ? *replyToId : QStringLiteral("-"),
                     trimmedText}
      .join(QLatin1Char('|'));
}

// Sends what is known of the quoted message along with the request. A placeholder text, a blank
// sender name and a sender id of zero or less are left out rather than sent as if they were real
// values. Without a preview the result is an empty object.
Json ChatSender::buildReplyPreviewRequestExtra(const std::optional<Message>& preview) {
  Json extra = Json::object();
  if (!preview) return extra;
  const QString text = preview->content.trimmed();
  if (!ChatMessageMerge::isReplyPreviewPlaceholderText(text)) extra["reply_to_message_text"] = toStd(text);
  const QString sender = preview->senderName.value_or(QString()).trimmed();
  if (!sender.isEmpty()) extra["reply_to_message_sender_name"] = toStd(sender);
  if (preview->senderId > 0) extra["reply_to_message_sender_id"] = preview->senderId;
  return extra;
}

Json ChatSender::buildTempCacheEntry(const Message& row, const QString& clientMessageId) {
  Json entry = Json::object();
  entry["id"] = row.id;
  // An absent uuid or sender name is written as an explicit null, so the key exists in the entry
  // either way.
  entry["uuid"] = row.uuid ? Json(toStd(*row.uuid)) : Json();
  entry["chat_id"] = row.chatId;
  entry["sender_id"] = row.senderId;
  entry["sender_name"] = row.senderName ? Json(toStd(*row.senderName)) : Json();
  // The text and the time are each stored under two keys with equal values; a change to one of a
  // pair belongs in the other too.
  entry["text"] = toStd(row.content);
  entry["content"] = toStd(row.content);
  entry["timestamp"] = toStd(isoOf(row.timestamp));
  entry["created_at"] = toStd(isoOf(row.timestamp));
  entry["type"] = toStd(messageTypeName(row.type));
  entry["is_read"] = false;
  entry["is_sent"] = false;
  entry["send_status"] = "sending";
  entry["client_message_id"] = toStd(clientMessageId);
  // The copy needs a name of its own: items() refers to the object it is called on, and a
  // temporary returned by metadataOf would be gone before the loop body runs. The keys land on top
  // of the fields above, so metadata with the same key wins, while the reply fields below are
  // written later and win over metadata.
  const Json metadata = metadataOf(row);
  for (const auto& [key, value] : metadata.items()) entry[key] = value;
  if (row.replyToId) entry["reply_to_id"] = *row.replyToId;
  if (const auto& preview = row.replyToMessage) {
    QString id = preview->uuid.value_or(QString()).trimmed();
    // A preview without a uuid is identified by the row's numeric reply id instead, so the quote
    // can still be tied to a message.
    if (id.isEmpty() && row.replyToId) id = QString::number(*row.replyToId);
    const QString text = preview->content.trimmed();
    const bool placeholder = ChatMessageMerge::isReplyPreviewPlaceholderText(text);
    const QString sender = preview->senderName.value_or(QString()).trimmed();
    if (!id.isEmpty()) entry["reply_to_message_id"] = toStd(id);
    if (!placeholder) entry["reply_to_message_text"] = toStd(text);
    if (!sender.isEmpty()) entry["reply_to_message_sender_name"] = toStd(sender);
    // The nested object is written when at least one of id, real text or sender name is known. A
    // sender id alone does not justify it and is added only beside one of those.
    if (!(id.isEmpty() && placeholder && sender.isEmpty())) {
      Json reply = Json::object();
      if (!id.isEmpty()) reply["id"] = toStd(id);
      if (!placeholder) reply["text"] = toStd(text);
      if (!sender.isEmpty()) reply["sender_full_name"] = toStd(sender);
      if (preview->senderId > 0) reply["sender_id"] = preview->senderId;
      entry["reply_to_message"] = reply;
    }
  }
  return entry;
}

// --- Identifiers and the repeat guard -----------------------------------------------------------

QString ChatSender::generateClientMessageId() {
  const int64_t micros = _clock.nowMs() * 1000;
  const quint32 random = QRandomGenerator::global()->bounded(1u << 20);
  return QStringLiteral("cmsg-%1-%2-%3").arg(_chatId).arg(micros).arg(random);
}

// An id supplied by the caller is kept, trimmed, which lets a retry go out under the id of its
// first attempt. A blank one counts as absent.
QString ChatSender::resolveOrCreateClientMessageId(const std::optional<QString>& given) {
  if (given && !given->trimmed().isEmpty()) return given->trimmed();
  return generateClientMessageId();
}

// Temporary ids are negative, which keeps them apart from positive ids. The time is shifted by
// 1024 to make room for the counter: at 1000 ms with counter 1 the id is -(1000000 * 1024 + 1) =
// -1024000001. The counter wraps after 1024 values, so ids stay distinct as long as fewer than
// 1025 are taken in one millisecond.
int64_t ChatSender::nextTempMessageId() {
  _tempMessageCounter = (_tempMessageCounter + 1) % 1024;
  const int64_t micros = _clock.nowMs() * 1000;
  return -(micros * 1024 + _tempMessageCounter);
}

// Checks and records in one step, so a call that returns true has already claimed the fingerprint.
// A refused call leaves the stored time alone, so the window runs from the last accepted send and
// repeated attempts do not extend it.
bool ChatSender::_canSendFingerprint(const QString& fingerprint, bool typedAgain) {
  const QDateTime now = _clock.nowUtc();
  for (auto it = _recentSendFingerprints.begin(); it != _recentSendFingerprints.end();) {
    // Expired entries are dropped on each call, which keeps the map small and lets the lookup
    // below treat presence as "recent". An entry exactly as old as the window still blocks.
    if (it.value().msecsTo(now) > kRepeatGuardWindow.count()) {
      it = _recentSendFingerprints.erase(it);
    } else {
      ++it;
    }
  }
  // Text typed anew passes even when it equals the previous one, but it is still recorded, so an
  // automatic repeat right after it is stopped.
  if (!typedAgain && _recentSendFingerprints.contains(fingerprint)) return false;
  _recentSendFingerprints.insert(fingerprint, now);
  return true;
}

// --- sendMessage --------------------------------------------------------------------------------

QCoro::Task<bool> ChatSender::send(QString text, SendOptions options) {
  // The coroutine is static and receives a QPointer because it can outlast this object: the
  // pointer turns null when the sender is destroyed, whereas a captured `this` would dangle after
  // a co_await.
  return _send(QPointer<ChatSender>(this), std::move(text), std::move(options));
}

QCoro::Task<bool> ChatSender::_send(QPointer<ChatSender> self, QString text, SendOptions options) {
  if (!self || self->_isDisposed) co_return false;
  try {
    // Lengths and ids only: the text itself stays out of the log.
    self->_logger.info(QStringLiteral("📤 sendMessage START: text=%1 chars, fileId=%2")
                           .arg(text.size())
                           .arg(options.fileId.value_or(QStringLiteral("null"))));
    // A preview given by the caller wins over the composer's reply target. With keepReplyTarget
    // the composer's target is neither read here nor dropped later, so a reply the user is still
    // preparing stays untouched.
    std::optional<Message> preview = options.replyPreviewMessage
                                         ? options.replyPreviewMessage
                                         : (options.keepReplyTarget ? std::nullopt : self->_ports.replyTarget());
    std::optional<QString> replyToId = options.replyToMessageId;
    // An explicit reply id has priority; the preview's uuid only fills the gap. A preview without
    // a uuid therefore leaves the request with no reply id, although the row still shows the
    // quote.
    if (!replyToId && preview && preview->uuid) replyToId = preview->uuid;
    const QString trimmed = text.trimmed();
    // Blank text is allowed when a file id is present, since the file itself is the content. This
    // exit comes before the fingerprint is recorded, so an empty attempt blocks nothing.
    if (trimmed.isEmpty() && !options.fileId) co_return false;
    self->_ports.suppressTyping();
    const QString fingerprint = buildTextSendFingerprint(trimmed, options.fileId, replyToId);
    if (!self->_canSendFingerprint(fingerprint, options.typedForThisSend)) {
      // The fingerprint holds the text: the log gets its length and ids only.
      self->_logger.info(
          QStringLiteral("🔁 sendMessage suppressed by re-entry guard: text=%1 chars, fileId=%2, replyTo=%3")
              .arg(trimmed.size())
              .arg(options.fileId.value_or(QStringLiteral("null")), replyToId.value_or(QStringLiteral("-"))));
      co_return false;
    }
    const QString clientMessageId = self->resolveOrCreateClientMessageId(options.clientMessageId);

    if (!options.fileId) {
      const int64_t tempId = self->nextTempMessageId();
      const int64_t myId = self->_ports.currentUserId().value_or(0);
      self->_logger.info(QStringLiteral("📤 Creating tempMessage: id=%1, myId=%2, content.length=%3, replyToUuid=%4")
                             .arg(tempId)
                             .arg(myId)
                             .arg(text.size())
                             .arg(replyToId.value_or(QStringLiteral("null"))));
      Message row;
      row.id = tempId;
      row.uuid = QStringLiteral("temp-%1").arg(tempId);
      row.chatId = self->_chatId;
      row.senderId = myId;
      row.senderName = self->_ports.currentUserName();
      row.content = text;
      row.timestamp = self->_clock.nowUtc();
      row.type = MessageType::text;
      row.isRead = false;
      row.isDelivered = false;
      row.isSent = false;
      row.sendStatus = MessageSendStatus::sending;
      if (preview) {
        // The row takes the numeric id from the preview, while the request carries replyToId,
        // which is a string.
        row.replyToId = preview->id;
        row.replyToMessage = std::make_shared<const Message>(*preview);
      }
      // The client message id is kept in the row's metadata because that is how a pending row is
      // found again when its numeric id no longer helps. Caller fields are added after it and
      // replace a key of the same name.
      Json metadata{{"client_message_id", toStd(clientMessageId)}};
      if (options.extraFields.is_object()) {
        for (const auto& [key, value] : options.extraFields.items()) metadata[key] = value;
      }
      row.setMetadata(metadataPointer(std::move(metadata)));
      self->_logger.info(QStringLiteral("📤 tempMessage created: content=%1 chars, status=%2")
                             .arg(text.size())
                             .arg(messageSendStatusName(row.sendStatus)));
      if (!options.keepReplyTarget) self->_ports.dropReplyTarget();
      // The queue gets its copy before delivery starts, so the text is already held if the
      // conversation closes or the application ends while the request is under way.
      self->_holdForResend(clientMessageId, text, replyToId);
      self->_timeline.upsert(row);
      self->persistTempMessage(row, clientMessageId);
      if (options.dispatchInBackground) {
        // QCoro tasks start running when called, so dropping the returned task leaves the delivery
        // going. The true that follows means "accepted": how the send ended shows later in the
        // row's status, not in this result.
        _deliverTextMessage(self, clientMessageId, preview, replyToId, tempId, row, text, options.plaintextConfirmed);
        co_return true;
      }
      auto delivery =
          _deliverTextMessage(self, clientMessageId, preview, replyToId, tempId, row, text, options.plaintextConfirmed);
      const bool delivered = co_await std::move(delivery);
      co_return delivered;
    }

    // The file branch: the upload is done, the message that carries it goes out now.
    // The conversation's current decision; the members' own resolution replaces it once the
    // members and encryption stages land.
    const OutgoingEncryptionMode mode = self->_ports.composeMode();
    Json extras = buildReplyPreviewRequestExtra(preview);
    // The replied message's text rides in the clear only beside a plain file in a chat whose
    // policy lets this kind go plain: not beside an encrypted one (the composer's mode or the
    // file pipeline's own decision), and not where the policy requires encryption whatever the
    // composer reads.
    if (self->_replyTextMustStayOut(mode, options)) extras.erase("reply_to_message_text");
    extras["client_message_id"] = toStd(clientMessageId);
    extras["encryption_mode"] = toStd(outgoingEncryptionModeWireText(mode));
    // The file pipeline gives its own decision; the summary's reason must not ride along with it.
    const bool decided = options.extraFields.is_object() && options.extraFields.contains("encryption_mode");
    // The summary's reason is asked for only when the message goes plain by the composer's mode
    // and the file pipeline has brought no encryption_mode of its own.
    const QString fallbackReason = decided || isEncryptedMode(mode) ? QString() : self->_ports.plainFallbackReason();
    if (!fallbackReason.isEmpty()) extras["encryption_fallback_reason"] = toStd(fallbackReason);
    // Applied last on purpose: an encryption_mode from the file pipeline has to replace the
    // composer's value written above.
    if (options.extraFields.is_object()) {
      for (const auto& [key, value] : options.extraFields.items()) extras[key] = value;
    }
    ChatService* chat = self->_chatService;
    // Only the file branch needs the chat service; a text goes through the repository. The throw
    // is caught at the end of this method and turns into a logged false.
    if (!chat) throw std::runtime_error("no chat service");
    ChatSendOptions send;
    send.extraFields = extras;
    send.replyToMessageId = replyToId;
    send.fileId = options.fileId;
    send.encryptText = false;
    auto post = chat->sendMessage(self->_chatId, text, send);
    const Json response = co_await std::move(post);
    // The post has been answered, so the result is true even though the conversation has gone.
    // Nothing of the sender may be touched past this point, since self can be null.
    if (!self || self->_isDisposed) co_return true;
    // The reply target is dropped only after the post has succeeded; when it throws, the user's
    // choice of quoted message stays in the composer.
    if (!options.keepReplyTarget) {
      self->_ports.dropReplyTarget();
      self->_timeline.notifyListeners();
    }
    // Zero stands for "no optimistic row". Ids made by nextTempMessageId are negative, so it
    // cannot be mistaken for one of them.
    self->_ports.replaceWithServerResponse(clientMessageId, response, options.optimisticTempId.value_or(0));
    self->_notifyChatListPreviewFromMap(response);
    co_return true;
  } catch (const std::exception& e) {
    // The exception may arrive after a co_await during which the sender was destroyed, so even
    // logging has to check self first.
    if (self) self->_logger.severe(QStringLiteral("Failed to send message"), QString::fromUtf8(e.what()));
  } catch (...) {
    if (self) self->_logger.severe(QStringLiteral("Failed to send message"), QStringLiteral("unknown error"));
  }
  co_return false;
}

// Any one ground is enough to keep the quoted text out: an encrypted composer mode, an end-to-end
// mode chosen by the file pipeline, or a policy that requires encryption for this kind. A plain
// mode in the pipeline's fields does not settle it, because the policy is still asked.
bool ChatSender::_replyTextMustStayOut(OutgoingEncryptionMode mode, const SendOptions& options) const {
  if (isEncryptedMode(mode)) return true;
  const Json& fields = options.extraFields;
  if (fields.is_object()) {
    const auto decided = fields.find("encryption_mode");
    if (decided != fields.end() && decided->is_string()) {
      const QString wire = toQString(decided->get<std::string>());
      if (wire == outgoingEncryptionModeWireText(OutgoingEncryptionMode::e2eLocalVerified) ||
          wire == outgoingEncryptionModeWireText(OutgoingEncryptionMode::e2eServer))
        return true;
    }
  }
  const int at = options.optimisticTempId ? _timeline.indexOfId(*options.optimisticTempId) : -1;
  // Without a row the kind is unknown, so the stricter reading applies: a policy on files or on
  // images alone already keeps the text out.
  if (at < 0) {
    return _ports.policyRequiresEncryption(ChatPolicyMessageType::file) ||
           _ports.policyRequiresEncryption(ChatPolicyMessageType::image);
  }
  // The policy is asked about two kinds here, so a row that is not an image, a video for instance,
  // is judged by the rule for files.
  const bool image = _timeline.rows()[static_cast<size_t>(at)].message->type == MessageType::image;
  return _ports.policyRequiresEncryption(image ? ChatPolicyMessageType::image : ChatPolicyMessageType::file);
}

void ChatSender::persistTempMessage(const Message& row, const QString& clientMessageId) {
  // The entry is built now and captured by value, since the caller's row may no longer exist when
  // the timer fires. The timer belongs to this object, so destroying the sender also cancels the
  // write.
  const Json entry = buildTempCacheEntry(row, clientMessageId);
  const int64_t tempId = row.id;
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [this, timer, entry, tempId] {
    timer->deleteLater();
    // A row removed meanwhile (a rolled-back or retried attachment) must not come back from the
    // cache on the next opening.
    if (_isDisposed || !_timeline.containsId(tempId)) return;
    try {
      _cache.cacheNewMessage(_chatId, entry);
    } catch (const std::exception& e) {
      _logger.warning(QStringLiteral("⚠️ Failed to persist temp message: %1").arg(QString::fromUtf8(e.what())));
    }
  });
  timer->start(kTempCacheDelay);
}

QCoro::Task<bool> ChatSender::_deliverTextMessage(QPointer<ChatSender> self, QString clientMessageId,
                                                  std::optional<Message> replyPreview, std::optional<QString> replyToId,
                                                  int64_t tempId, Message tempRow, QString text,
                                                  bool plaintextConfirmed) {
  // Callers must pass a live self: it is read here without a check, before the first suspension.
  // What is needed after the sender is gone, such as the queue functions below, is copied into
  // locals for the same reason.
  ChatRepository& repository = self->_repository;
  const int64_t chatId = self->_chatId;
  const Json extra = buildReplyPreviewRequestExtra(replyPreview);
  // The queue outlives a conversation closed meanwhile: it still hears how the send ended.
  const std::function<void(QString)> sentToQueue = self->_offline.remove;
  const std::function<void(QString)> releaseToQueue = self->_offline.release;
  auto post = repository.sendMessage(chatId, text, clientMessageId, extra, replyToId, plaintextConfirmed);
  const Result<Message> result = co_await std::move(post);
  // With the sender destroyed there is no timeline left to update, so the queue alone learns the
  // outcome: the held text is removed after success and released after a failure.
  if (!self) {
    const std::function<void(QString)>& tell = result.ok() ? sentToQueue : releaseToQueue;
    if (tell) tell(clientMessageId);
    co_return result.ok();
  }
  if (result.ok()) {
    // The merged row, not the raw server answer, feeds the chat list preview, so the list is built
    // from the same message the conversation placed.
    const Message merged = self->_ports.placeConfirmed(tempRow, result.value(), clientMessageId, tempId);
    self->notifyChatListPreview(merged);
    if (self->_offline.remove) self->_offline.remove(clientMessageId);
    co_return true;
  }
  const QString error = result.failure().message();
  const QString userText = presentSendFailureMessage(error);
  // The outcome is unknown, so the row stays in "sending" and true is returned. The held copy
  // remains in the queue until the polls find the server's message or give up.
  if (classifySendFailure(error) == SendFailureKind::ambiguous) {
    self->_logger.warning(QStringLiteral("⚠️ Ambiguous send result, waiting for reconcile: %1").arg(error));
    self->_markTempMessageAwaitingReconcile(clientMessageId, userText, tempId);
    _reconcileAmbiguousOutgoingSend(self, clientMessageId, userText, tempId);
    co_return true;
  }
  self->_logger.severe(QStringLiteral("Failed to send message: %1").arg(error));
  // The failed row is built from tempRow as it was at the start, with the client message id
  // written back in, so a later retry can reuse that id.
  Json metadata = metadataOf(tempRow);
  metadata["client_message_id"] = toStd(clientMessageId);
  Message failed = tempRow.copyWith(MessageChanges{.sendStatus = MessageSendStatus::failed, .errorMessage = userText});
  failed.setMetadata(metadataPointer(std::move(metadata)));
  self->_timeline.upsert(failed);
  self->_enqueueFailedForRetry(clientMessageId, replyToId, text);
  co_return false;
}

void ChatSender::_holdForResend(const QString& clientMessageId, const QString& text,
                                const std::optional<QString>& replyToId) {
  // Keeping a copy is a precaution: an error in the queue is logged and swallowed so that it
  // cannot stop the send itself.
  try {
    if (_offline.hold) _offline.hold(_chatId, clientMessageId, text, replyToId);
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("⚠️ Failed to keep the pending send: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatSender::_enqueueFailedForRetry(const QString& clientMessageId, const std::optional<QString>& replyToId,
                                        const QString& text) {
  try {
    // A text held at the start of the send is normally in the queue already; it is then released
    // rather than added a second time under the same client id. Enqueueing covers the case where
    // holding it did not work.
    if (_offline.isEnqueued && _offline.isEnqueued(clientMessageId)) {
      if (_offline.release) _offline.release(clientMessageId);
      return;
    }
    if (_offline.enqueue) _offline.enqueue(_chatId, clientMessageId, text, replyToId);
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("⚠️ Failed to enqueue for retry: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatSender::notifyChatListPreview(const Message& message) {
  ChatService* chat = _chatService;
  if (!chat) return;
  // Errors stop here because the message is already delivered by now: one escaping would make the
  // caller skip the queue removal that follows, leaving a delivered text waiting to be sent again.
  try {
    const QString id = message.uuid ? *message.uuid : QString::number(message.id);
    Json inner{{"text", toStd(message.content)},
               {"content", toStd(message.content)},
               {"user_id", message.senderId},
               {"sender_id", message.senderId},
               {"is_mine", true},
               {"created_at", toStd(isoOf(message.timestamp))},
               {"message_id", toStd(id)},
               {"id", toStd(id)}};
    if (message.type == MessageType::image) inner["has_image"] = true;
    if (message.type == MessageType::voice) inner["has_audio"] = true;
    if (message.type == MessageType::file) {
      if (const std::shared_ptr<const Json> file = message.meta().file) inner["file"] = *file;
    }
    if (!message.attachments.isEmpty()) inner["has_file"] = true;
    chat->onNewMessage(Json{{"chatId", _chatId}, {"message", inner}});
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("_notifyChatListPreview error: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatSender::_notifyChatListPreviewFromMap(const Json& response) {
  ChatService* chat = _chatService;
  if (!chat) return;
  try {
    // Works on a copy, as the response is const and is also used by the caller. An answer that is
    // not an object still yields a preview holding just is_mine and the current time.
    Json copy = response.is_object() ? response : Json::object();
    copy["is_mine"] = true;
    if (!copy.contains("created_at") || copy["created_at"].is_null())
      copy["created_at"] = toStd(isoOf(_clock.nowUtc()));
    chat->onNewMessage(Json{{"chatId", _chatId}, {"message", copy}});
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("_notifyChatListPreviewFromMap error: %1").arg(QString::fromUtf8(e.what())));
  }
}

// --- Ambiguous sends ----------------------------------------------------------------------------

void ChatSender::awaitServerCopy(QString clientMessageId, QString userText, int64_t tempId) {
  // Returns at the first wait; the polls go on by themselves and hold only a QPointer, so the
  // sender may be destroyed meanwhile.
  _reconcileAmbiguousOutgoingSend(QPointer<ChatSender>(this), std::move(clientMessageId), std::move(userText), tempId);
}

// Finds the row still waiting for confirmation. The client id counts only together with a "temp-"
// uuid, because the server's copy can carry the same client id and must not look pending. A row
// re-created by a retry has a new numeric id but is still found by its client id. The result -1 is
// what the polls read as "resolved".
int ChatSender::_findPendingTempMessageIndex(int64_t tempId, const QString& clientMessageId) const {
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if (row.id == tempId) return static_cast<int>(i);
    if (senderStartsTemp(row) && ChatMessageMerge::normalizedClientMessageId(row) == clientMessageId)
      return static_cast<int>(i);
  }
  return -1;
}

void ChatSender::_markTempMessageAwaitingReconcile(const QString& clientMessageId, const QString& userText,
                                                   int64_t tempId) {
  const int index = _findPendingTempMessageIndex(tempId, clientMessageId);
  // The row may have been confirmed or removed before this call; then there is nothing to mark.
  if (index < 0) return;
  const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
  Json metadata = metadataOf(row);
  metadata["client_message_id"] = toStd(clientMessageId);
  metadata["pending_server_reconcile"] = true;
  metadata["pending_server_reconcile_error"] = toStd(userText);
  // `row` refers into the timeline, so the new version is completed as a separate message before
  // replaceAt puts it in that place.
  Message waiting = row.copyWith(MessageChanges{.sendStatus = MessageSendStatus::sending});
  waiting.setMetadata(metadataPointer(std::move(metadata)));
  _timeline.replaceAt(index, std::move(waiting));
  _timeline.touchTimeline();
  _timeline.notifyListeners();
}

QCoro::Task<void> ChatSender::_reconcileAmbiguousOutgoingSend(QPointer<ChatSender> self, QString clientMessageId,
                                                              QString userText, int64_t tempId) {
  const auto delays = reconcileDelays();
  for (const std::chrono::milliseconds delay : delays) {
    if (!self || self->_isDisposed) co_return;
    Clock* clock = &self->_clock;
    auto wait = clock->sleep(delay);
    // Each co_await may outlast the sender, hence the check of self after it and before the next
    // member access.
    co_await std::move(wait);
    if (!self || self->_isDisposed) co_return;
    try {
      auto refresh = self->_ports.refreshLatest();
      co_await std::move(refresh);
    } catch (...) {
    }
    if (!self || self->_isDisposed) co_return;
    // The row is looked up after the refresh, so a copy that came by another route during the wait
    // is noticed as well. A row the user removed also counts as gone.
    if (self->_findPendingTempMessageIndex(tempId, clientMessageId) < 0) {
      // The server's copy took the row's place: nothing is left to send again.
      if (self->_offline.remove) self->_offline.remove(clientMessageId);
      co_return;
    }
  }
  if (!self || self->_isDisposed) co_return;
  self->_markTempMessageReconcileFailed(clientMessageId, userText, tempId);
  // The failed row waits for the user's retry: the copy kept for a resend after a restart goes,
  // so the queue never sends on its own a text the row shows as not sent.
  if (self->_offline.remove) self->_offline.remove(clientMessageId);
}

void ChatSender::_markTempMessageReconcileFailed(const QString& clientMessageId, const QString& userText,
                                                 int64_t tempId) {
  const int index = _findPendingTempMessageIndex(tempId, clientMessageId);
  if (index < 0) return;
  const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
  Json metadata = metadataOf(row);
  metadata["client_message_id"] = toStd(clientMessageId);
  metadata.erase("pending_server_reconcile");
  metadata["last_ambiguous_send_error"] = toStd(userText);
  // Records when the send was given up, which is later than the moment the ambiguous error arrived
  // by the whole polling time.
  metadata["sla_failed_at_ms"] = _clock.nowMs();
  Message failed = row.copyWith(MessageChanges{.sendStatus = MessageSendStatus::failed, .errorMessage = userText});
  failed.setMetadata(metadataPointer(std::move(metadata)));
  // Uses the id of the row found, not tempId, because the lookup may have matched by client id. It
  // is read before the message is moved into the timeline on the next line.
  _timeline.markFailed(failed.id);
  _timeline.replaceAt(index, std::move(failed));
  _timeline.touchTimeline();
  _timeline.notifyListeners();
}

// --- Retry --------------------------------------------------------------------------------------

void ChatSender::removeLocalMessage(const Message& listed) {
  // A copy: the caller may hand in a row of this very list, which the removal frees.
  const Message message = listed;
  bool removed = false;
  // Goes from the end, so removing a row does not shift those still to be visited. It does not
  // stop at the first hit: duplicates sharing the id or uuid all go.
  for (size_t i = _timeline.rows().size(); i-- > 0;) {
    const Message& row = *_timeline.rows()[i].message;
    // The uuid is compared only when the message has one; otherwise two absent uuids would be
    // equal and unrelated rows would be removed.
    if (row.id == message.id || (message.uuid && row.uuid == message.uuid)) {
      // The id is read before removeAt, since `row` refers to the element that call frees.
      _timeline.forgetId(row.id);
      _timeline.removeAt(static_cast<int>(i));
      removed = true;
    }
  }
  QStringList ids = MessageCacheForm::buildCacheCandidateIds(message.id, message.uuid);
  if (auto clientId = ChatMessageMerge::normalizedClientMessageId(message); clientId && !ids.contains(*clientId))
    ids << *clientId;
  // The cache is cleaned even when the timeline held no such row, so an entry left there does not
  // bring the message back. Listeners are told only about a visible change.
  _cacheWrites.deleteByIds(ids);
  if (!removed) return;
  _timeline.touchTimeline();
  _timeline.notifyListeners();
}

QCoro::Task<void> ChatSender::retry(Message message, bool plaintextConfirmed) {
  return _retry(QPointer<ChatSender>(this), std::move(message), plaintextConfirmed);
}

QCoro::Task<void> ChatSender::_retry(QPointer<ChatSender> self, Message message, bool plaintextConfirmed) {
  if (!self || self->_isDisposed) co_return;
  std::optional<QString> clientMessageId = message.meta().clientMessageId;
  QString text = message.content;
  if (message.type == MessageType::file || message.type == MessageType::image || message.type == MessageType::video) {
    auto file = self->_ports.retryFile(message, clientMessageId);
    // True means the port has taken over the retry of the attachment, so the row is left alone
    // here. False continues below, where only text can be sent.
    const bool taken = co_await std::move(file);
    if (!self || taken) co_return;
    // Without its file only the typed caption can go again; a document's row shows its file
    // name, which the user never wrote.
    const std::shared_ptr<const Json> fileMap = message.meta().file;
    const Json* name = fileMap && fileMap->contains("name") ? &(*fileMap)["name"] : nullptr;
    // Both sides are trimmed before comparing: a row whose text is " report.pdf" with the file
    // name "report.pdf" has no caption, so its text is cleared and the row is kept instead of
    // sending the name as a message.
    if (name && name->is_string() && toQString(name->get<std::string>()).trimmed() == text.trimmed()) text.clear();
    if (text.trimmed().isEmpty()) {
      self->_logger.warning(
          QStringLiteral("⚠️ retryMessage: file row %1 has neither its file nor a caption, kept").arg(message.id));
      co_return;
    }
  }
  // The old row goes before the new send, which creates a row with a fresh temporary id; otherwise
  // the same text would stand in the list twice.
  self->removeLocalMessage(message);
  SendOptions options;
  if (message.replyToMessage) {
    options.replyToMessageId = message.replyToMessage->uuid;
    options.replyPreviewMessage = *message.replyToMessage;
  }
  // Reusing the client id keeps the retry tied to the first attempt, so a late server copy of that
  // attempt can be matched with the new row.
  if (clientMessageId && !clientMessageId->trimmed().isEmpty()) options.clientMessageId = clientMessageId;
  options.dispatchInBackground = true;
  options.plaintextConfirmed = plaintextConfirmed;
  auto send = self->send(text, std::move(options));
  // With dispatchInBackground set, this wait ends once the new row is in place and its delivery
  // has started, not when the server has answered.
  co_await std::move(send);
}

}  // namespace tamrix
