/*
 * Carries out the chat calls of the client: it builds request bodies, sends them through
 * `ChatEndpoints` or `ChatMessagePoster`, and checks and reshapes the answers. Single chats pass
 * through a short-lived snapshot map and a map of running requests; sending a text uses the same
 * path to learn the members and the encryption policy before it encrypts. A coroutine can resume
 * after the service is destroyed, so those that touch members after an await hold their own share
 * of the `_alive` flag and test it first.
 */
#include "services/chat/chat_api_service.h"

#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "core/single_flight.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "services/chat/chat_message_poster.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/message_encryption_service.h"
#include "services/storage/current_identity.h"

#include <QElapsedTimer>
#include <QSet>

#include <exception>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

QString errorOf(const std::exception_ptr& error) { return ApiService::errorText(error); }

bool nonBlankText(const Json& map, const char* key) {
  // The key has to be tested first, because `operator[]` on a const JSON object requires that it
  // exists.
  if (!map.contains(key)) return false;
  const Json& value = map[key];
  if (value.is_null()) return false;
  // Values other than strings are judged by their JSON text, so 0 counts as filled; only a
  // missing, null or whitespace value is blank.
  const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString::fromUtf8(dumpJson(value));
  return !text.trimmed().isEmpty();
}

// Bodies are built outside the coroutines: GCC 12 cannot keep the string literals of a braced
// JSON initializer in a coroutine frame.
Json member(const char* key, Json value) {
  Json map = Json::object();
  map[key] = std::move(value);
  return map;
}

Json plainBody(const QString& text, bool encrypted, const char* mode, const char* reason) {
  Json body = Json::object();
  body["text"] = toStd(text);
  body["encrypted"] = encrypted;
  body["encryption_mode"] = mode;
  // A null `reason` leaves the key out of the body instead of sending a null.
  if (reason) body["encryption_fallback_reason"] = reason;
  return body;
}

Json pageQuery(int limit, int offset, const std::optional<QString>& before) {
  // The numbers are stored as text: a limit of 50 and an offset of 0 give
  // {"limit":"50","offset":"0"}. Without `before` that key is left out.
  Json query = member("limit", std::to_string(limit));
  query["offset"] = std::to_string(offset);
  if (before) query["before"] = toStd(*before);
  return query;
}

Json listOrEmpty(const Json& response, const char* key) {
  // A missing key, a null and a value that is no array all read as an empty list, so a caller that
  // must tell "none" from "no answer" has to test the response itself.
  if (response.is_object() && response.contains(key) && response[key].is_array()) return response[key];
  return Json::array();
}

// `listOrEmpty` for an answer read once: the list is moved out instead of copied (a long chat
// list would otherwise be held twice while it is handed on).
Json takeListOrEmpty(Json& response, const char* key) {
  if (response.is_object() && response.contains(key) && response[key].is_array()) return std::move(response[key]);
  return Json::array();
}

}  // namespace

ChatApiService::ChatApiService(ApiService& api, const CurrentIdentity& identity, MessageEncryptionService& encryption,
                               Clock& clock, IdempotentPayloadMemory& sent)
    : _api(api), _identity(identity), _encryption(encryption), _clock(clock), _payloads(sent) {}

// Suspended coroutines share the flag, so it outlives the service and they read false when they
// resume.
ChatApiService::~ChatApiService() { *_alive = false; }

bool ChatApiService::isVoicePayloadEncrypted(const Json& audio) {
  if (!audio.is_object()) return false;
  // An "encrypted" value of true, or the text "true", settles the question. Any other value does
  // not mean no: the payload still counts as encrypted when it carries a nonce, a MAC and keys.
  const Json encrypted = audio.value("encrypted", Json());
  if (encrypted.is_boolean() && encrypted.get<bool>()) return true;
  if (encrypted.is_string() && toQString(encrypted.get<std::string>()).trimmed().toLower() == QLatin1String("true"))
    return true;
  // "auth_tag" is read only when there is no "mac" key; a blank "mac" beside a filled "auth_tag"
  // therefore counts as no MAC.
  const bool hasMac = audio.contains("mac") ? nonBlankText(audio, "mac") : nonBlankText(audio, "auth_tag");
  bool hasKeys = false;
  if (audio.contains("encrypted_keys")) {
    const Json& keys = audio["encrypted_keys"];
    // The keys may come as a container or as text. An empty object or array holds no key and does
    // not count.
    hasKeys = ((keys.is_object() || keys.is_array()) && !keys.empty()) ||
              (keys.is_string() && !toQString(keys.get<std::string>()).trimmed().isEmpty());
  }
  return nonBlankText(audio, "nonce") && hasMac && hasKeys;
}

Json ChatApiService::withNormalisedPolicy(Json map) {
  if (!map.is_object()) return map;
  const Json raw = map.value("encryption_policy", Json());
  // A policy that is missing or no object is handed on as null, so the map leaves here with an
  // "encryption_policy" in the one form that `toJson` writes, whatever came in.
  map["encryption_policy"] = ChatEncryptionPolicy::fromRaw(raw.is_object() ? raw : Json()).toJson();
  return map;
}

Json ChatApiService::_normalisePreferencesResponse(Json response) {
  // Only a "preferences" object is changed; any other answer passes through as it came.
  if (response.is_object() && response.contains("preferences") && response["preferences"].is_object()) {
    response["preferences"] = withNormalisedPolicy(response["preferences"]);
  }
  return response;
}

Json ChatApiService::preferencesBody(const ChatPreferencesUpdate& update) {
  // Only what the update sets gets a key, so fields that are left out of the body are distinct
  // from fields sent as null.
  Json body = Json::object();
  if (update.pinned) body["pinned"] = *update.pinned;
  if (update.archived) body["archived"] = *update.archived;
  if (update.manualUnread) body["manual_unread"] = *update.manualUnread;
  // Two members are needed to tell three cases apart: without `setFolderId` the key is left out,
  // with it and no `folderId` a null is sent, and with both the id is sent.
  if (update.setFolderId) body["folder_id"] = update.folderId ? Json(*update.folderId) : Json(nullptr);
  if (update.setMutedUntil) {
    // Converted to UTC first, so the text ends in "Z" and does not depend on the time zone of this
    // device.
    body["muted_until"] =
        update.mutedUntil ? Json(toStd(update.mutedUntil->toUTC().toString(Qt::ISODateWithMs))) : Json(nullptr);
  }
  if (update.clearHistory) {
    body["clear_history"] = true;
    // The scope is sent only along with "clear_history"; set without it, it is ignored.
    if (update.clearScope) body["clear_scope"] = toStd(*update.clearScope);
  }
  if (update.encryptionPolicy) body["encryption_policy"] = update.encryptionPolicy->toJson();
  return body;
}

Json ChatApiService::memberSlotIdsBody(const QStringList& slotIds) {
  // The list keeps the order of first appearance, which the set alone would lose. [" ab1", "AB1",
  // "", "c2"] gives {"member_slot_ids": ["AB1", "C2"]}.
  QStringList kept;
  QSet<QString> seen;
  for (const QString& slot : slotIds) {
    const QString normal = slot.trimmed().toUpper();
    if (normal.isEmpty() || seen.contains(normal)) continue;
    seen.insert(normal);
    kept.push_back(normal);
  }
  // With no usable id left the key is absent, not an empty array.
  if (kept.isEmpty()) return Json::object();
  Json ids = Json::array();
  for (const QString& slot : kept) ids.push_back(toStd(slot));
  return Json{{"member_slot_ids", ids}};
}

void ChatApiService::forgetKeptChatList() { ChatEndpoints(_api).forgetKeptChats(); }

QCoro::Task<Json> ChatApiService::getChats() {
  const std::shared_ptr<bool> alive = _alive;
  try {
    _log.info(QStringLiteral("📥 Загрузка чатов..."));
    QElapsedTimer wall;
    wall.start();
    // Shared with the callback, which may run after this frame is gone. It stays empty if the
    // callback never runs.
    auto info = std::make_shared<std::optional<CoalescedRequestDebugInfo>>();
    // The callback and the task are locals: GCC 12 destroys a capturing closure made inside an
    // awaited expression twice, which released `info` twice and corrupted the heap.
    ApiService::OnDebug onDebug = [info](const CoalescedRequestDebugInfo& d) { *info = d; };
    auto fetching = ChatEndpoints(_api).chatsCoalesced(3s, 12s, std::move(onDebug));
    Json response = co_await std::move(fetching);
    if (!*alive) throw ApiServiceOfflineException();
    const int64_t total = wall.elapsed();
    if (!response.is_object() || !response.contains("chats") || response["chats"].is_null()) {
      // Not an empty list: the answer says nothing about the chats, and taking it for "none"
      // would empty the list and purge every chat's cached messages.
      const QString line =
          QStringLiteral("⚠️ Чаты пусты, response: ") + QString::fromUtf8(dumpJson(response));
      _log.warning(line);
      throw AppException(line);
    }
    Json chats = takeListOrEmpty(response, "chats");
    // Without debug information the source is "unknown", and the line below reports the total time
    // as the wait.
    const QString source = *info ? (*info)->source : QStringLiteral("unknown");
    QString line =
        QStringLiteral("📊 /chat client_fetch chats=%1 source=%2 real_network=%3 coalesced_wait_ms=%4")
            .arg(chats.size())
            .arg(source, source == QLatin1String("network") ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(*info ? (*info)->waitMs : total);
    if (*info && (*info)->cacheAgeMs) line += QStringLiteral(" cache_age_ms=%1").arg(*(*info)->cacheAgeMs);
    if (*info && (*info)->cacheTtlLeftMs) line += QStringLiteral(" cache_ttl_left_ms=%1").arg(*(*info)->cacheTtlLeftMs);
    line += QStringLiteral(" total_ms=%1").arg(total);
    _log.info(line);
    _log.info(QStringLiteral("✅ Загружено %1 чатов").arg(chats.size()));
    co_return chats;
  } catch (...) {
    // The logger is a member as well, so once the service is gone the error goes on unlogged. The
    // offline exception thrown above takes this way out.
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка загрузки чатов"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<std::optional<Json>> ChatApiService::getChat(int64_t chatId, bool forceRefresh) {
  // An unforced call is served by a fresh snapshot, else by joining the running request, else by
  // its own request. A forced one skips the first two but still registers its flight, so later
  // unforced callers can join it. The result is none when the answer is no JSON object.
  const std::shared_ptr<bool> alive = _alive;
  std::optional<Json> result;
  std::exception_ptr failure;
  try {
    bool answered = false;
    if (!forceRefresh) {
      const QDateTime now = _clock.nowUtc();
      // Drops the outdated snapshots of all chats, not just this one, so the map does not keep
      // chats nobody asks for, and the lookup below needs no age test of its own.
      for (auto it = _snapshots.begin(); it != _snapshots.end();) {
        it = it->second.fetchedAt.msecsTo(now) > kSnapshotLifetimeMs ? _snapshots.erase(it) : std::next(it);
      }
      if (auto hit = _snapshots.find(chatId); hit != _snapshots.end()) {
        result = hit->second.chat;
        answered = true;
      } else if (auto running = _inFlight.find(chatId); running != _inFlight.end()) {
        // A copy of the pointer, so the flight stays alive during the await even if another caller
        // removes it from the map.
        std::shared_ptr<ChatFlight> flight = running->second;
        auto fetch = [this, chatId] { return _fetchChat(chatId, false); };
        auto joining = flight->run(std::move(fetch));
        const Json joined = co_await joining;
        if (joined.is_object()) result = joined;
        answered = true;
      }
    }
    if (!answered) {
      auto flight = std::make_shared<ChatFlight>();
      // Entered before the await, so calls that arrive while the request runs find it.
      _inFlight[chatId] = flight;
      auto fetch = [this, chatId, forceRefresh] { return _fetchChat(chatId, forceRefresh); };
      auto fetching = flight->run(std::move(fetch));
      const Json own = co_await fetching;
      if (own.is_object()) result = own;
    }
  } catch (...) {
    // Kept instead of handled here, so success and failure go through the same `_alive` test and
    // the same clean-up below.
    failure = std::current_exception();
  }
  // Resumed after this service went (its requests end when the REST service goes): nothing of it is left to touch.
  if (!*alive) {
    if (failure) std::rethrow_exception(failure);
    co_return result;
  }
  _inFlight.erase(chatId);
  if (failure) {
    _log.severe(QStringLiteral("❌ Ошибка загрузки чата %1").arg(chatId), errorOf(failure));
    std::rethrow_exception(failure);
  }
  co_return result;
}

QCoro::Task<Json> ChatApiService::_fetchChat(int64_t chatId, bool forceRefresh) {
  // The forced and the coalesced path both end in a stored snapshot, so a forced refresh also
  // serves the `getChat` calls after it.
  const std::shared_ptr<bool> alive = _alive;
  _log.info(QStringLiteral("📥 Загрузка чата %1...").arg(chatId));
  Json response;
  if (forceRefresh) {
    ApiGetOptions options;
    options.timeout = 12s;
    auto fetching = ChatEndpoints(_api).chat(chatId, options);
    response = co_await fetching;
  } else {
    auto fetching = ChatEndpoints(_api).chatCoalesced(chatId, 2s, 12s);
    response = co_await fetching;
  }
  if (!*alive) throw ApiServiceOfflineException();
  // Null stands for "no chat": `getChat` turns it into none, and no snapshot is stored for it.
  if (!response.is_object()) co_return Json();
  Json normalised = withNormalisedPolicy(response);
  // The age counts from the arrival of the answer, not from the start of the request. The policy
  // is normalised before storing, so snapshot hits and fresh answers have the same form.
  _snapshots[chatId] = Snapshot{normalised, _clock.nowUtc()};
  co_return normalised;
}

QCoro::Task<Json> ChatApiService::getMessages(int64_t chatId, int limit, std::optional<QString> before, int offset) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    _log.info(QStringLiteral("📥 Загрузка сообщений чата %1...").arg(chatId));
    auto fetching = ChatEndpoints(_api).messages(chatId, pageQuery(limit, offset, before));
    const Json response = co_await fetching;
    if (!*alive) throw ApiServiceOfflineException();
    // Unlike in `getChats`, an answer without a list is logged and read as an empty page, not
    // raised as an error.
    if (!response.is_object() || !response.contains("messages") || response["messages"].is_null()) {
      _log.warning(QStringLiteral("⚠️ Сообщения пусты, response: ") +
                   QString::fromUtf8(dumpJson(response)));
      co_return Json::array();
    }
    const Json messages = listOrEmpty(response, "messages");
    _log.info(QStringLiteral("✅ Загружено %1 сообщений").arg(messages.size()));
    for (const Json& message : messages) {
      // `value()` throws on anything but an object, and one odd entry must not fail the whole
      // page. The loop only writes log lines; the entry stays in the list.
      if (!message.is_object()) continue;
      const Json fileId = message.value("file_id", Json());
      const Json file = message.value("file", Json());
      if (fileId.is_null() && file.is_null()) continue;
      auto text = [](const Json& v) {
        // Strings are logged bare and other values as JSON, so an absent field shows up as null.
        return v.is_string() ? toQString(v.get<std::string>()) : QString::fromUtf8(dumpJson(v));
      };
      _log.info(QStringLiteral("🖼️ API msg %1: file_id=%2 file=%3 file_url=%4")
                    .arg(text(message.value("id", Json())), text(fileId), text(file),
                         text(message.value("file_url", Json()))));
    }
    // An error in decryption ends in the handler below like a failed request; the caller then gets
    // no page at all.
    auto task1 = _encryption.decryptMessages(messages, _identity);
    Json result1 = co_await task1;
    co_return result1;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка загрузки сообщений чата %1").arg(chatId), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::_encryptionPart(int64_t chatId, QString text) {
  // An unknown policy (the chat could not be read) counts as the secure default.
  const std::shared_ptr<bool> alive = _alive;
  // Declared outside the `try` because the failure path below decides by it. If reading the chat
  // fails, it still has its default value there.
  ChatEncryptionPolicyEntry entry;
  std::exception_ptr failure;
  try {
    const std::optional<Json> chat = co_await getChat(chatId);
    if (!*alive) throw ApiServiceOfflineException();
    // Without a chat the encryption gets an empty member list and the default policy entry.
    Json members = chat ? listOrEmpty(*chat, "members") : Json::array();
    if (chat)
      entry =
          ChatEncryptionPolicy::fromRaw(chat->value("encryption_policy", Json())).forType(ChatPolicyMessageType::text);
    auto task2 = _encryption.encryptMessageForSending(text, members, _identity, _api, entry, false);
    Json result2 = co_await task2;
    co_return result2;
  } catch (const EncryptionRequiredException&) {
    // Must come before the general handler, which could otherwise turn a refusal to send plain
    // text into a plain body.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // If the service has gone, the error goes out as it is and no plain body is made.
  if (!*alive) std::rethrow_exception(failure);
  // The plain body further down is for chats whose policy allows plain text. For example, when the
  // chat was read and allows it but encryption then throws, the text goes out with "encrypted"
  // false and the fallback reason; if the entry does not allow it, the send fails here.
  if (!entry.allowsPlaintext()) throw EncryptionRequiredException(QStringLiteral("encryption_exception"));
  _log.warning(
      QStringLiteral(
          "⚠️ Ошибка при проверке E2E, отправляю без шифрования: ") +
      errorOf(failure));
  co_return plainBody(text, false, "plaintext_fallback", "encryption_exception");
}

std::function<void(const IdempotentPayloadMemory::Decision&)> ChatApiService::_logRepeat() {
  return [this](const IdempotentPayloadMemory::Decision& decision) {
    // Only the two kinds of reuse are logged. A differing payload is a warning because the body
    // sent first goes out again in place of the new one.
    if (decision.outcome == IdempotentPayloadMemory::Outcome::reusedSame) {
      _log.fine(QStringLiteral("♻️ Reusing cached payload for client_message_id=") + decision.clientMessageId);
    } else if (decision.outcome == IdempotentPayloadMemory::Outcome::reusedDifferent) {
      _log.warning(QStringLiteral("⚠️ Reusing original payload for client_message_id=%1 (new payload signature "
                                  "differs, preventing 409 conflict)")
                       .arg(decision.clientMessageId));
    }
  };
}

QCoro::Task<Json> ChatApiService::sendMessage(int64_t chatId, QString text, ChatSendOptions options) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    _log.info(QStringLiteral("📤 Отправка сообщения в чат %1...").arg(chatId));
    // An `audio` that holds a JSON null counts as no voice message.
    const bool voice = options.audio && !options.audio->is_null();
    Json body;
    // A text is encrypted only if the caller asks for it, it is not blank and there is no audio. A
    // file without a caption has nothing to encrypt and takes the other branch.
    if (options.encryptText && !text.trimmed().isEmpty() && !voice) {
      body = co_await _encryptionPart(chatId, text);
      if (!*alive) throw ApiServiceOfflineException();
    } else {
      // Voice data is not encrypted here, only labelled by what it already contains: "e2e_server"
      // if it is recognised as encrypted, else "plaintext_fallback". No fallback reason is added,
      // since nothing failed.
      const bool encrypted = voice && isVoicePayloadEncrypted(*options.audio);
      body = plainBody(text, encrypted, encrypted ? "e2e_server" : "plaintext_fallback", nullptr);
    }
    // A blank reply id means no reply and adds no key.
    if (options.replyToMessageId && !options.replyToMessageId->trimmed().isEmpty())
      body["reply_to_message_id"] = toStd(options.replyToMessageId->trimmed());
    if (options.fileId) body["file_id"] = toStd(*options.fileId);
    if (voice) body["audio"] = *options.audio;
    if (options.extraFields.is_object()) {
      // Merged last, so an extra field replaces a field of the same name set above.
      for (const auto& [key, value] : options.extraFields.items()) body[key] = value;
    }

    ApiPostOptions post;
    // Only a message that names a file gets the 45 s limit and a retry after a timeout; others
    // keep the defaults of `ApiPostOptions`.
    if (options.fileId) {
      post.timeout = 45s;
      post.retryOnTimeout = true;
    }
    auto sending = ChatMessagePoster(_api, _payloads).post(chatId, std::move(body), post, _logRepeat());
    ChatMessagePoster::Posted posted = co_await sending;
    Json response = std::move(posted.message);
    // The post has already succeeded at this point, so the offline error raised here does not mean
    // that the message was not sent.
    if (!*alive) throw ApiServiceOfflineException();
    _log.info(QStringLiteral("✅ Сообщение отправлено"));
    co_return response;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка отправки сообщения"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::sendPreparedBody(int64_t chatId, Json body) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    _log.info(QStringLiteral("📤 Отправка сообщения в чат %1...").arg(chatId));
    // The body goes out as the caller built it: no encryption, no policy check and default post
    // options, even if it names a file. The payload memory is the one `sendMessage` uses.
    auto task = ChatMessagePoster(_api, _payloads).post(chatId, std::move(body), ApiPostOptions(), _logRepeat());
    ChatMessagePoster::Posted posted = co_await task;
    Json response = std::move(posted.message);
    if (!*alive) throw ApiServiceOfflineException();
    _log.info(QStringLiteral("✅ Сообщение отправлено"));
    co_return response;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка отправки сообщения"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::updateChatPreferences(int64_t chatId, ChatPreferencesUpdate update) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    auto patching = ChatEndpoints(_api).patchPreferences(chatId, preferencesBody(update));
    const Json response = co_await patching;
    // Works on the response alone, so this path needs no `_alive` test; only the logging in the
    // handler does.
    co_return _normalisePreferencesResponse(response);
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка обновления настроек чата %1").arg(chatId), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::getChatPreferences(int64_t chatId) {
  // No handler here: an error reaches the caller unlogged. Nothing of the service is used after
  // the await, so the flag is not needed.
  auto fetching = ChatEndpoints(_api).preferences(chatId);
  const Json response = co_await fetching;
  co_return _normalisePreferencesResponse(response);
}

QCoro::Task<Json> ChatApiService::getChatFolders() {
  const std::shared_ptr<bool> alive = _alive;
  try {
    auto fetching = ChatEndpoints(_api).foldersCoalesced(10s, 12s);
    const Json response = co_await fetching;
    // An answer without a folder list reads as no folders and raises no error.
    co_return listOrEmpty(response, "folders");
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка загрузки папок"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::createChatFolder(QString name) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    // The name is sent as given, neither trimmed nor tested for being empty.
    auto task3 = ChatEndpoints(_api).createFolder(member("name", toStd(name)));
    Json result3 = co_await task3;
    co_return result3;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка создания папки"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::updateChatFolder(int64_t folderId, QString name) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    // The patch holds the name and nothing else.
    auto task4 = ChatEndpoints(_api).patchFolder(folderId, member("name", toStd(name)));
    Json result4 = co_await task4;
    co_return result4;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка обновления папки"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<void> ChatApiService::deleteChatFolder(int64_t folderId) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    auto deleting = ChatEndpoints(_api).deleteFolder(folderId);
    // There is no result to return; a failure shows only as an exception.
    co_await deleting;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка удаления папки"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::getChatInvites() {
  const std::shared_ptr<bool> alive = _alive;
  try {
    _log.info(QStringLiteral("📥 Загрузка запросов на переписку..."));
    auto fetching = ChatEndpoints(_api).invitesCoalesced(5s, 12s);
    const Json response = co_await fetching;
    // Needed for the log line below, not for the answer, which is a local.
    if (!*alive) throw ApiServiceOfflineException();
    const Json invites = listOrEmpty(response, "invites");
    _log.info(QStringLiteral("✅ Загружено %1 запросов").arg(invites.size()));
    co_return invites;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка загрузки запросов"), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<void> ChatApiService::acceptChatInvite(int64_t chatId) {
  // Like `declineChatInvite`, this leaves errors to the caller without logging them and touches no
  // member after the await.
  auto accepting = ChatEndpoints(_api).acceptInvite(chatId);
  co_await accepting;
}

QCoro::Task<void> ChatApiService::declineChatInvite(int64_t chatId) {
  auto declining = ChatEndpoints(_api).declineInvite(chatId);
  co_await declining;
}

QCoro::Task<void> ChatApiService::deleteChat(int64_t chatId) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    _log.info(QStringLiteral("🗑️ Удаление чата %1...").arg(chatId));
    auto deleting = ChatEndpoints(_api).deleteChat(chatId);
    co_await deleting;
    if (!*alive) throw ApiServiceOfflineException();
    _log.info(QStringLiteral("✅ Чат %1 удалён").arg(chatId));
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка удаления чата %1").arg(chatId), errorOf(std::current_exception()));
    throw;
  }
}

QCoro::Task<Json> ChatApiService::addChatMembers(int64_t chatId, QStringList slotIds) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    // Slot ids are cleaned and deduplicated first. If none is usable, the request is still made,
    // with {} as its body.
    auto adding = ChatEndpoints(_api).addMembers(chatId, memberSlotIdsBody(slotIds));
    Json added = co_await adding;
    co_return added;
  } catch (...) {
    if (!*alive) throw;
    _log.severe(QStringLiteral("❌ Ошибка добавления участников в чат %1").arg(chatId),
                errorOf(std::current_exception()));
    throw;
  }
}

}  // namespace tamrix
