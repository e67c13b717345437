// The four ways of a forward and the rules that choose between them; the re-upload lives in
// message_forwarder_reupload.cpp.
#include "features/chat/data/repositories/message_forwarder.h"

#include "core/errors/app_exception.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "logging/leveled_logger.h"
#include "services/api/api_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/search/search_service_binding.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QDateTime>
#include <QNetworkAccessManager>

namespace tamrix {
namespace {

// Contents that stand for a text not readable here. They count only for messages flagged
// encrypted: _resolveForwardText then gives no text, and _sendAnew refuses the forward instead of
// sending the label as if someone had typed it.
const QStringList kTextPlaceholders = {QStringLiteral("💬 Сообщение"), QStringLiteral("🔒 Зашифрованное сообщение")};
// Labels that are never a caption, whether or not the message is encrypted. The comparison is
// exact after trimming, so a caption that merely begins with one of these labels is kept.
const QStringList kCaptionPlaceholders = {
    QStringLiteral("💬 Сообщение"), QStringLiteral("🔒 Зашифрованное сообщение"), QStringLiteral("📷 Фото"),
    QStringLiteral("🎬 Видео"),     QStringLiteral("🎤 Голосовое сообщение"),     QStringLiteral("📎 Файл")};

// Takes an exception_ptr so that catch (...) blocks can report whatever was thrown, including
// things not derived from std::exception.
QString forwarderErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// The value's text form, trimmed: texts as they are, numbers in their JSON form; empty otherwise.
QString trimmedText(const Json* value) {
  // A missing member and a JSON null both read as empty, so the result of messageForwarderMember
  // can be passed in unchecked.
  if (!value || value->is_null()) return {};
  if (value->is_string()) return toQString(value->get<std::string>()).trimmed();
  // Ids may arrive as numbers or as strings: 42 and " 42 " both become "42". Objects and arrays
  // fall through to the empty text at the end.
  if (value->is_number()) return QString::fromUtf8(dumpJson(*value)).trimmed();
  if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// Looks a key up without inserting it or throwing, even when `map` is not an object. The pointer
// refers into `map`, so it is valid only while that value lives and is not restructured.
const Json* messageForwarderMember(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// Only a string can be blank. A number such as 0 or an empty object counts as a value, so
// _extractForwardFileInfo does not replace it.
bool blankText(const Json& value) {
  return value.is_string() && toQString(value.get<std::string>()).trimmed().isEmpty();
}

// The name of a JSON value's kind, as the skip line reports it.
QString typeName(const Json* value) {
  if (!value || value->is_null()) return QStringLiteral("Null");
  if (value->is_object()) return QStringLiteral("Map");
  if (value->is_array()) return QStringLiteral("List");
  if (value->is_string()) return QStringLiteral("String");
  if (value->is_boolean()) return QStringLiteral("bool");
  if (value->is_number_integer()) return QStringLiteral("int");
  return QStringLiteral("double");
}

// A value that exists, even an empty one.
bool present(const Json* value) { return value && !value->is_null(); }
QString yesNo(bool yes) { return yes ? QStringLiteral("yes") : QStringLiteral("no"); }

}  // namespace

// The collaborators are held as references and a plain cache pointer, none of them owned, so they
// must outlive the forwarder and any forward still running.
MessageForwarder::MessageForwarder(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _log(std::make_unique<LeveledLogger>(QStringLiteral("ChatRepositoryImpl"))),
      _http(std::make_unique<QNetworkAccessManager>()) {}

// Defined here, not in the header, because the header only forward-declares the logger and network
// manager types, and unique_ptr needs them complete to destroy them.
MessageForwarder::~MessageForwarder() = default;

// --- rules -----------------------------------------------------------------------------------

std::optional<Json> MessageForwarder::_extractForwardFileInfo(const Message& message) {
  // Builds one description of the file from two places: the nested file object of the parsed
  // metadata, and the flat file_* fields beside it. The other rules read the merged result, so
  // they need not know which form a message used.
  if (!message.metadata || !message.metadata->is_object() || message.metadata->empty()) return std::nullopt;
  const Json& metadata = *message.metadata;
  Json info = Json::object();
  if (const std::shared_ptr<const Json> file = message.meta().file) info = *file;
  // Left is the key in the merged description, right the flat metadata field that can fill it.
  // Keys absent from this table, such as size or video_circle, come from the nested object alone.
  static const std::pair<const char*, const char*> kPairs[] = {
      {"id", "file_id"},
      {"url", "file_url"},
      {"download_url", "file_download_url"},
      {"name", "file_name"},
      {"mime", "file_mime"},
      {"encrypted_payload", "encrypted_payload"},
      {"nonce", "nonce"},
      {"mac", "mac"},
      {"encrypted_keys", "encrypted_keys"},
      {"encrypted_keys_meta", "encrypted_keys_meta"},
      {"encrypted_keys_format", "encrypted_keys_format"},
  };
  for (const auto& [key, source] : kPairs) {
    const Json* value = messageForwarderMember(metadata, source);
    if (!value || value->is_null()) continue;
    const Json* current = messageForwarderMember(info, key);
    // The nested object wins, and a flat field only fills a gap: missing, null or a blank string.
    // With a nested {"id": "", "name": "a.png"} and flat file_id 7 and file_name "b.png", the
    // result has id 7 and keeps the name "a.png".
    if (!current || current->is_null() || blankText(*current)) info[key] = *value;
  }
  // Metadata that says nothing about a file gives no description, so callers can take a returned
  // value to mean that at least one file field exists.
  if (info.empty()) return std::nullopt;
  return info;
}

std::optional<QString> MessageForwarder::_resolveForwardFileUrl(const Message& message, const Json& info) const {
  const Json metadata = message.metadata ? *message.metadata : Json::object();
  // Candidates in order of preference: the merged description before the raw metadata, and a
  // download address before the general one. The first that is not empty is used, with no check
  // that it can be reached.
  std::vector<QString> candidates{trimmedText(messageForwarderMember(info, "download_url")),
                                  trimmedText(messageForwarderMember(info, "url")),
                                  trimmedText(messageForwarderMember(metadata, "file_download_url")),
                                  trimmedText(messageForwarderMember(metadata, "file_url"))};
  // The first attachment is the last resort; the emptiness check is required before first().
  if (!message.attachments.isEmpty()) candidates.push_back(message.attachments.first().trimmed());
  for (const QString& candidate : candidates) {
    if (candidate.isEmpty()) continue;
    if (!candidate.startsWith(QLatin1Char('/'))) return candidate;
    // A path on the server is completed with the API base. One trailing slash is cut from the
    // base, so a base ending in "/" joined to "/files/7" has a single slash between them. With no
    // base configured the bare path is returned.
    QString base = _c.api.baseUrl().trimmed();
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base.isEmpty() ? candidate : base + candidate;
  }
  return std::nullopt;
}

// Separates what a person wrote from text that only labels the file. For a file named "a.pdf", the
// contents "a.pdf" and "📎 a.pdf" give no caption, while "a.pdf, second draft" is returned.
std::optional<QString> MessageForwarder::_resolveForwardMediaCaption(const Message& message) {
  const QString text = message.content.trimmed();
  if (text.isEmpty() || kCaptionPlaceholders.contains(text)) return std::nullopt;
  if (const auto info = _extractForwardFileInfo(message)) {
    const QString name = trimmedText(messageForwarderMember(*info, "name"));
    if (!name.isEmpty() && (text == name || text == QStringLiteral("📎 ") + name)) return std::nullopt;
  }
  return text;
}

// Fields that tell the receiving side where the message came from. Parts that are unknown are left
// out, not written as null; only the source chat id is present in every result.
Json MessageForwarder::_buildForwardMetadata(int64_t sourceChatId, const Message& message) {
  Json metadata{{"forwarded_from_chat_id", sourceChatId}};
  if (message.uuid && !message.uuid->isEmpty()) metadata["forwarded_from_message_id"] = toStd(*message.uuid);
  // Forwarding a message that was itself forwarded keeps its first sender: with
  // forwardedFromSenderId 5 and senderId 9 the result is 5. Ids below 1 count as unknown, and if
  // both are, the field is omitted.
  if (message.forwardedFromSenderId && *message.forwardedFromSenderId >= 1) {
    metadata["forwarded_from_sender_id"] = *message.forwardedFromSenderId;
  } else if (message.senderId >= 1) {
    metadata["forwarded_from_sender_id"] = message.senderId;
  }
  QString name = message.forwardedFromSenderName.value_or(QString());
  // The direct sender's name is used only when no forwarded name is set at all. One that is set
  // but blank does not fall back; it leaves the name field out.
  if (!message.forwardedFromSenderName) name = message.senderName.value_or(QString());
  name = name.trimmed();
  if (!name.isEmpty()) metadata["forwarded_from_sender_name"] = toStd(name);
  return metadata;
}

// Gives no text for empty content or for an encrypted message that still shows a placeholder. An
// unencrypted message with the very same words passes, since there they are its real content.
std::optional<QString> MessageForwarder::_resolveForwardText(const Message& message) {
  const QString text = message.content.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (message.isEncrypted && kTextPlaceholders.contains(text)) return std::nullopt;
  return text;
}

// The id is returned as the JSON value it was found as, so a numeric id stays a number in the
// outgoing body; its trimmed text serves only to rule out blank ones.
std::optional<Json> MessageForwarder::_resolveForwardFileId(const Message& message) {
  if (const auto info = _extractForwardFileInfo(message)) {
    if (const Json* id = messageForwarderMember(*info, "id"); id && !trimmedText(id).isEmpty()) return *id;
  }
  // Voice messages may keep their file id in the audio metadata instead, under either spelling. It
  // is consulted only after the file description gave no id.
  if (const std::shared_ptr<const Json> audio = message.meta().audio) {
    for (const char* key : {"file_id", "fileId"}) {
      if (const Json* id = messageForwarderMember(*audio, key); id && !trimmedText(id).isEmpty()) return *id;
    }
  }
  return std::nullopt;
}

// The declared message type decides first, then the MIME type, lowercased so that "IMAGE/PNG"
// matches too. Everything else, video and audio included, falls under the file policy.
ChatPolicyMessageType MessageForwarder::_resolveForwardMediaPolicyType(const Message& message, const Json& info) {
  if (message.type == MessageType::image) return ChatPolicyMessageType::image;
  if (trimmedText(messageForwarderMember(info, "mime")).toLower().startsWith(QLatin1String("image/"))) {
    return ChatPolicyMessageType::image;
  }
  return ChatPolicyMessageType::file;
}

// --- the ways of a forward -------------------------------------------------------------------

QCoro::Task<Result<Message>> MessageForwarder::forwardMessageFromSource(int64_t sourceChatId, Message message,
                                                                        int64_t targetChatId) {
  // Everything below may throw, and the catch turns it into a ServerFailure, so the private steps
  // can report trouble by throwing while the caller gets a Result.
  try {
    const auto info = _extractForwardFileInfo(message);
    // The file can be encrypted while the message itself is not flagged so. The two are tested
    // separately, and either one rules out the server-side copy.
    const bool encryptedFile = info && safeBool(info->value("encrypted_payload", Json()));
    const QString uuid = message.uuid.value_or(QString());
    // Checked ahead of all the branches, so a message with no id or a "temp-" id is refused even
    // where the id would only have been recorded as the forward's origin.
    if (uuid.isEmpty() || uuid.startsWith(QLatin1String("temp-"))) {
      co_return ServerFailure(QStringLiteral("Нельзя переслать сообщение без корректного UUID"));
    }
    if (!message.isEncrypted && !encryptedFile) {
      auto forwarding = forwardMessage(sourceChatId, uuid, targetChatId);
      Result<Message> forwarded = co_await forwarding;
      co_return forwarded;
    }
    // Voice messages, calls and files with no address to fetch go on to _sendAnew. The resolved
    // address is only tested for existence here and then dropped.
    if (encryptedFile && message.type != MessageType::voice && message.type != MessageType::call &&
        _resolveForwardFileUrl(message, *info)) {
      auto media = _forwardEncryptedMediaMessage(sourceChatId, message, targetChatId);
      Message sent = co_await media;
      co_return sent;
    }
    auto anew = _sendAnew(sourceChatId, message, targetChatId);
    Message sent = co_await anew;
    co_return sent;
  } catch (...) {
    co_return ServerFailure(forwarderErrorText(std::current_exception()));
  }
}

// The server does the copying, so the reply is only mapped: this step neither caches nor indexes
// it.
QCoro::Task<Result<Message>> MessageForwarder::forwardMessage(int64_t sourceChatId, QString messageId,
                                                              int64_t targetChatId) {
  try {
    auto posting = _c.remote.forwardMessage(sourceChatId, messageId, targetChatId);
    const Json reply = co_await posting;
    co_return _map(reply);
  } catch (...) {
    co_return ServerFailure(forwarderErrorText(std::current_exception()));
  }
}

QCoro::Task<Message> MessageForwarder::_sendAnew(int64_t sourceChatId, Message message, int64_t targetChatId) {
  const auto text = _resolveForwardText(message);
  // Thrown before anything is sent; forwardMessageFromSource hands it to the caller as the failure
  // text.
  if (!text) throw AppException(QStringLiteral("Не удалось переслать: сообщение не расшифровано на этом устройстве"));
  const auto fileId = _resolveForwardFileId(message);
  // Text encryption is requested here, and the origin fields travel as the body's extra fields.
  // The file id, if found, is passed on unchanged, so the new message points at the stored file.
  auto building = _c.buildOutgoingMessageBody(targetChatId, *text, _buildForwardMetadata(sourceChatId, message), true,
                                              fileId, std::nullopt);
  Json body = co_await building;
  auto posting = _c.remote.sendMessage(targetChatId, std::move(body));
  ChatMessagePoster::Posted posted = co_await posting;
  Json echo = std::move(posted.message);
  // The server echoes the message in its encrypted form. It is decrypted before being indexed,
  // cached and mapped, so that those steps see readable text.
  if (echo.is_object() && safeBool(echo.value("encrypted", Json()))) {
    try {
      auto decrypting = _c.decrypt.decryptMessages(Json::array({echo}), _c.identity);
      const Json decrypted = co_await decrypting;
      // An empty or unexpected answer leaves the echo as it came.
      if (decrypted.is_array() && !decrypted.empty()) echo = decrypted[0];
    } catch (...) {
      // The message has already been sent, so a decryption error must not fail the forward; the
      // text just sent is known and is put in directly.
      echo["text"] = toStd(*text);
    }
  }
  auto indexing = _indexForSearch(targetChatId, echo);
  co_await indexing;
  _cache(targetChatId, echo,
         QStringLiteral("⚠️ Ошибка кэширования пересланного сообщения: "));
  co_return _map(echo);
}

QCoro::Task<Message> MessageForwarder::_forwardEncryptedMediaMessage(int64_t sourceChatId, Message message,
                                                                     int64_t targetChatId) {
  const auto found = _extractForwardFileInfo(message);
  if (!found || found->empty()) throw AppException(QStringLiteral("Не удалось переслать: metadata файла отсутствует"));
  const Json info = *found;
  QString fileId = trimmedText(messageForwarderMember(info, "id"));
  // Both spellings of the id are accepted, as are "mac" and "auth_tag" below. The "_id" and
  // "auth_tag" forms are seen only if the nested file object carried them, because
  // _extractForwardFileInfo does not fill them from flat fields.
  if (fileId.isEmpty()) fileId = trimmedText(messageForwarderMember(info, "_id"));
  const QString nonce = trimmedText(messageForwarderMember(info, "nonce"));
  QString mac = trimmedText(messageForwarderMember(info, "mac"));
  if (mac.isEmpty()) mac = trimmedText(messageForwarderMember(info, "auth_tag"));
  const Json* keys = messageForwarderMember(info, "encrypted_keys");
  const Json* keysMeta = messageForwarderMember(info, "encrypted_keys_meta");
  // Wrapped keys are usable only as objects; a list or a string in either field is treated as
  // missing.
  const bool keysAreMap = keys && keys->is_object();
  const bool metaIsMap = keysMeta && keysMeta->is_object();

  // Rewrapping needs the id, the nonce, the mac and at least one of the two key maps. With a list
  // in encrypted_keys but an object in encrypted_keys_meta it goes ahead, passing null for the
  // first.
  if (fileId.isEmpty() || nonce.isEmpty() || mac.isEmpty() || !(keysAreMap || metaIsMap)) {
    // Reports presence and JSON kinds, not the values of the nonce, mac or keys. Presence is
    // looser than the test above: a nonce of blanks prints "yes" and still leads here.
    _log->warning(
        QStringLiteral(
            "⚠️ FORWARD_REWRAP_SKIP: нет полной crypto-meta для rewrap, fallback на legacy upload. "
            "fileId=%1, nonce=%2, mac=%3, encrypted_keys=%4, encrypted_keys_meta=%5")
            .arg(fileId, yesNo(present(messageForwarderMember(info, "nonce"))),
                 yesNo(present(messageForwarderMember(info, "mac")) ||
                       present(messageForwarderMember(info, "auth_tag"))),
                 typeName(keys), typeName(keysMeta)));
    auto reupload = _legacyForwardEncryptedMediaWithReupload(sourceChatId, message, targetChatId);
    Message sent = co_await reupload;
    co_return sent;
  }

  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the fallback has to be awaited.
  std::exception_ptr failure;
  try {
    _log->info(QStringLiteral("🚀 FORWARD_REWRAP_START: fileId=%1, targetChat=%2").arg(fileId).arg(targetChatId));
    // Only the file key is opened and then wrapped for the target chat's members; the stored file
    // is neither downloaded nor changed.
    auto unwrapping = _c.decrypt.unwrapFileKeyFromMetadata(_c.identity, keysAreMap ? *keys : Json(nullptr),
                                                           metaIsMap ? *keysMeta : Json(nullptr));
    const QByteArray fileKey = co_await unwrapping;
    auto resolving = _c.resolveMembersForOutgoingMessage(targetChatId);
    const Json members = co_await resolving;
    auto wrapping = _c.decrypt.wrapFileKeyForRecipients(fileKey, _c.api, _c.identity, members);
    const FileKeyWrapResult wrapped = co_await wrapping;
    // Without a wrapped key no recipient could open the file, so nothing is posted and the throw
    // leads to the re-upload.
    if (!wrapped.encryptedKeys.is_object() || wrapped.encryptedKeys.empty()) {
      throw AppException(QStringLiteral("Не удалось wrap key для получателей target chat"));
    }
    Json extra = Json::object();
    extra["client_message_id"] =
        toStd(QStringLiteral("forward_") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000));
    extra["encryption_mode"] = "e2e_server";
    // Name and MIME type are written even when unknown, as null, whereas the size and the
    // video_circle flag are left out unless they are set.
    extra["file_name"] = info.value("name", Json());
    extra["file_mime"] = info.value("mime", Json());
    if (const Json* size = messageForwarderMember(info, "size"); size && !size->is_null()) extra["file_size"] = *size;
    if (safeBool(info.value("video_circle", Json()))) extra["video_circle"] = true;
    extra["encrypted"] = true;
    // The original nonce and mac are reused because the new message refers to the same encrypted
    // bytes; only the wrapped keys differ.
    extra["nonce"] = toStd(nonce);
    extra["mac"] = toStd(mac);
    extra["encrypted_keys"] = wrapped.encryptedKeys;
    extra["encrypted_keys_meta"] = wrapped.encryptedKeysMeta;
    extra["encrypted_keys_format"] = "v2";
    const Json forward = _buildForwardMetadata(sourceChatId, message);
    // Laid on last, so the origin fields win over any equal key set above. They are also passed on
    // separately, since _postMedia needs them alone for the caption message.
    for (const auto& [key, value] : forward.items()) extra[key] = value;
    auto posting =
        _postMedia(targetChatId, extra, Json(toStd(fileId)), _resolveForwardMediaCaption(message), true, forward);
    Message sent = co_await posting;
    co_return sent;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached when any step of the rewrap throws. A caption that fails does not come here, because
  // _postMedia catches it, so it cannot cause the file to be sent a second time.
  _log->warning(QStringLiteral("⚠️ FORWARD_REWRAP_FAILED, fallback на re-upload: ") +
                forwarderErrorText(failure));
  auto reupload = _legacyForwardEncryptedMediaWithReupload(sourceChatId, message, targetChatId);
  Message sent = co_await reupload;
  co_return sent;
}

QCoro::Task<Message> MessageForwarder::_postMedia(int64_t targetChatId, Json extra, std::optional<Json> fileId,
                                                  std::optional<QString> caption, bool fileEncrypted,
                                                  Json forwardMetadata) {
  // An encrypted file carries no plain caption: the caption goes as its own encrypted message.
  const QString inline_ = fileEncrypted ? QString() : caption.value_or(QString());
  // Text encryption is off because the text is either empty or the caption of a file that is
  // itself not encrypted.
  auto building = _c.buildOutgoingMessageBody(targetChatId, inline_, extra, false, fileId, std::nullopt);
  Json body = co_await building;
  auto posting = _c.remote.sendMessage(targetChatId, std::move(body));
  ChatMessagePoster::Posted posted = co_await posting;
  const Json reply = std::move(posted.message);
  // Cached straight after posting, before the caption is tried, so the file message is stored
  // whatever happens to the caption.
  _cache(
      targetChatId, reply,
      QStringLiteral("⚠️ Ошибка кэширования пересланного media-сообщения: "));
  const Message sent = _map(reply);
  if (fileEncrypted && caption) {
    try {
      // Sent as a message of its own with text encryption on. It gets the origin fields but not
      // `extra` or a file id, so the file's keys and nonce do not end up in a text message.
      auto captionBody =
          _c.buildOutgoingMessageBody(targetChatId, *caption, forwardMetadata, true, std::nullopt, std::nullopt);
      Json text = co_await captionBody;
      auto captionPost = _c.remote.sendMessage(targetChatId, std::move(text));
      ChatMessagePoster::Posted captioned = co_await captionPost;
      Json echo = std::move(captioned.message);
      // The caption is known here, so an encrypted echo needs no decryption before it is indexed
      // and cached.
      if (echo.is_object() && safeBool(echo.value("encrypted", Json()))) echo["text"] = toStd(*caption);
      auto indexing = _indexForSearch(targetChatId, echo);
      co_await indexing;
      _cache(
          targetChatId, echo,
          QStringLiteral("⚠️ Ошибка кэширования пересланного сообщения: "));
    } catch (...) {
      // The file is in the target chat already; its caption alone is lost.
      _log->warning(QStringLiteral("⚠️ FORWARD_CAPTION_FAILED: ") + forwarderErrorText(std::current_exception()));
    }
  }
  // The caller gets the file message; the caption's own message is not returned.
  co_return sent;
}

// --- shared steps ----------------------------------------------------------------------------

QCoro::Task<void> MessageForwarder::_indexForSearch(int64_t chatId, Json message) {
  SearchService* search = _c.search.current();
  // With no search service bound, or a reply that is not an object, there is nothing to do, and
  // that is not an error.
  if (!search || !message.is_object()) co_return;
  try {
    const QString id = trimmedText(messageForwarderMember(message, "id"));
    const QString text = trimmedText(messageForwarderMember(message, "text"));
    // A text still starting with the lock sign was not decrypted, and indexing it would only make
    // the placeholder searchable. Messages without an id or text, such as files without a caption,
    // are skipped as well.
    if (id.isEmpty() || text.isEmpty() || text.startsWith(QStringLiteral("🔒"))) co_return;
    const QString sender = trimmedText(messageForwarderMember(message, "sender_id"));
    auto indexing = search->indexMessage(chatId, id, text, sender.isEmpty() ? std::nullopt : std::optional(sender),
                                         mapread::messageTimeMs(message));
    co_await indexing;
  } catch (...) {
    // The index is a convenience; a forward never fails for it.
  }
}

void MessageForwarder::_cache(int64_t chatId, const Json& message, const QString& label) {
  // A forwarder without a cache is a valid setup, so this does nothing then. A failed write is
  // logged under the caller's label and goes no further, because the message is already in the
  // target chat.
  if (!_c.cache) return;
  try {
    _c.cache->cacheNewMessage(chatId, message);
  } catch (...) {
    _log->warning(label + forwarderErrorText(std::current_exception()));
  }
}

// The base URL and the identity are read at each call, so a reply is mapped with the values
// current when it arrives, not those from the start of the forward.
Message MessageForwarder::_map(const Json& message) const {
  return MessageMapper::fromMap(message, _c.api.baseUrl(), _c.identity.currentUser(), _c.identity.currentUserId());
}

}  // namespace tamrix
