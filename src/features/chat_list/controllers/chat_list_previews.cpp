// The one-line previews of chat rows and the background decryption of encrypted last messages.
#include "features/chat_list/controllers/chat_list_previews.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat_list/controllers/chat_list_row_set.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "services/crypto/e2e_payload_extractor.h"
#include "services/e2e/unified_decrypt_service.h"
#include "utils/map_readers.h"
#include "utils/safe_text.h"
#include "utils/type_helpers.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tamrix {

using namespace std::chrono_literals;

namespace {

// Stands in a row while an encrypted message has neither a matching cached preview nor a
// remembered one, and again when an encrypted message reaches the content step with no readable
// text and no known attachment.
const QString kEncrypted = QStringLiteral("🔒 Зашифрованное сообщение");

bool isTrueKey(const Json& map, const char* key) { return mapread::isTrue(map, key); }

bool isEncrypted(const Json& message) { return isTrueKey(message, "encrypted") || isTrueKey(message, "is_encrypted"); }

// The first present key's trimmed text; a present but blank value ends the search with none.
std::optional<QString> part(const Json& map, std::initializer_list<const char*> keys) {
  const std::optional<QString> value = mapread::textForm(mapread::firstPresent(map, keys));
  if (!value) return std::nullopt;
  const QString trimmed = value->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

QString previewsErrorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

// `Parts` holds references, so the store, row set, lifetime, decrypt service, identity and clock
// must all outlive this object; copying the struct copies none of them.
ChatListPreviews::ChatListPreviews(Parts parts, Ports ports, QObject* parent)
    : QObject(parent), _parts(parts), _ports(std::move(ports)) {}

// The flip counter keeps its value. The first state recorded for a chat after a reset has nothing
// to differ from, so it does not count as a flip.
void ChatListPreviews::reset(bool decrypted) {
  _previewStates.clear();
  _stablePreviews.clear();
  _stablePreviewIdentities.clear();
  // Without `decrypted` the decrypted copies stay, and restoreDecrypted can still put them into
  // maps that bring the same message again.
  if (!decrypted) return;
  _decryptedLastMessages.clear();
  _decryptedLastMessageIdentities.clear();
}

void ChatListPreviews::hydratePreview(const Json& chat) {
  const std::optional<int64_t> id = HeldChat::idOf(chat);
  if (!id) return;
  const QString preview = SafeText::sanitize(mapread::textOr(mapread::present(chat, "ui_cached_preview")).trimmed());
  const QString identity = mapread::textOr(mapread::present(chat, "ui_cached_preview_identity")).trimmed();
  // A preview without an identity is not taken, since nothing could tell later which message it
  // belongs to. An entry already held wins, so reading an old stored map cannot replace what was
  // accepted since.
  if (!preview.isEmpty() && !identity.isEmpty()) {
    if (!_stablePreviews.count(*id)) _stablePreviews[*id] = preview;
    if (!_stablePreviewIdentities.count(*id)) _stablePreviewIdentities[*id] = identity;
  }
}

// A missing identity also drops the copy, because such a message cannot be shown to be the same
// one. With "id:7" kept, "id:7" leaves it, while "id:8" or none erases it. The stable preview is
// left alone, so the row can go on showing it while the new message is encrypted.
void ChatListPreviews::forgetDecryptedUnless(int64_t chatId, const std::optional<QString>& identity) {
  if (const auto it = _decryptedLastMessageIdentities.find(chatId);
      it != _decryptedLastMessageIdentities.end() && (!identity || it->second != *identity)) {
    _decryptedLastMessages.erase(chatId);
    _decryptedLastMessageIdentities.erase(it);
  }
}

// Unlike forgetDecryptedUnless this drops the stable preview too: updatePreviewText would
// otherwise show the removed message's text for an encrypted message that takes its place.
void ChatListPreviews::forgetLastMessage(int64_t chatId) {
  _decryptedLastMessages.erase(chatId);
  _decryptedLastMessageIdentities.erase(chatId);
  _stablePreviews.erase(chatId);
  _stablePreviewIdentities.erase(chatId);
}

void ChatListPreviews::restoreDecrypted(Json& chat) const {
  const std::optional<int64_t> id = HeldChat::idOf(chat);
  const Json* last = mapread::present(chat, "last_message");
  // Only a message that is still encrypted gets replaced; one that came plain or already decrypted
  // stays as the server sent it.
  if (!id || !last || !last->is_object() || !isEncrypted(*last) || isTrueKey(*last, "decrypted")) return;
  const auto message = _decryptedLastMessages.find(*id);
  const auto identity = _decryptedLastMessageIdentities.find(*id);
  // A message without an identity gives an empty optional here, which equals no kept string, so it
  // is never swapped for another message. The preview fields are not rewritten; that takes a later
  // updatePreviewText.
  if (message != _decryptedLastMessages.end() && identity != _decryptedLastMessageIdentities.end() &&
      messageIdentity(*last) == identity->second) {
    chat["last_message"] = message->second;
  }
}

// The stored decrypted message is tried first, the stored preview second, and either needs the
// held message's identity. For a held "id:12", a stored decrypted "id:12" replaces the message; a
// stored decrypted "id:11" does not, but a cached preview marked "id:12" beside it is still taken.
std::vector<int64_t> ChatListPreviews::adoptStored(const std::vector<Json>& stored) {
  std::vector<int64_t> adopted;
  ChatListStore& store = _parts.store;
  const std::unordered_map<int64_t, size_t> held = store.positions();
  for (const Json& storedChat : stored) {
    const std::optional<int64_t> id = HeldChat::idOf(storedChat);
    const auto at = id ? held.find(*id) : held.end();
    // The positions were read once before the loop, so each is checked against the store's present
    // size before it is used.
    if (at == held.end() || at->second >= store.size()) continue;
    const Json& heldChat = store.at(at->second).map();
    const Json* current = mapread::present(heldChat, "last_message");
    // A held message that is already readable needs nothing from storage and is never overwritten
    // by it.
    if (!current || !current->is_object() || !isEncrypted(*current) || isTrueKey(*current, "decrypted")) continue;
    const std::optional<QString> identity = messageIdentity(*current);
    if (!identity) continue;
    const Json* kept = mapread::present(storedChat, "last_message");
    if (kept && kept->is_object() && isTrueKey(*kept, "decrypted") && messageIdentity(*kept) == identity) {
      // The chat is reported only if the message was really applied. Either way the preview path
      // below is skipped for it.
      if (applyDecryptedIfCurrent(*id, *kept, identity)) adopted.push_back(*id);
      continue;
    }
    const QString preview =
        SafeText::sanitize(mapread::textOr(mapread::present(storedChat, "ui_cached_preview")).trimmed());
    const QString previewIdentity =
        mapread::textOr(mapread::present(storedChat, "ui_cached_preview_identity")).trimmed();
    if (preview.isEmpty() || previewIdentity != *identity) continue;
    // The cached pair goes into a copy first, because updatePreviewText reads it from the map: its
    // encrypted step then finds the cached identity equal to the message's and shows that text.
    // The message itself stays encrypted, so a later decryption pass still picks it up.
    Json copy = heldChat;
    copy["ui_cached_preview"] = toStd(preview);
    copy["ui_cached_preview_identity"] = toStd(previewIdentity);
    updatePreviewText(copy, false);
    store.set(at->second, copy, true);
    adopted.push_back(*id);
  }
  return adopted;
}

// The returned task is not awaited, so the coroutine runs on by itself and may outlast this object
// or an account switch. That is why it gets a QPointer and the generation of this moment, and
// takes its arguments by value: references could dangle after the first suspension.
void ChatListPreviews::decryptIncoming(int64_t chatId, std::optional<QString> identity, Json message) {
  decryptSingle(QPointer<ChatListPreviews>(this), _parts.life.generation, chatId, std::move(identity),
                std::move(message));
}

bool ChatListPreviews::shouldPreservePreviousLastMessage(const Json& next, const Json& previous) {
  if (!next.is_object() || !previous.is_object()) return false;
  // A deleted message never stands for the one the server names instead.
  if (mapread::isTrue(previous, "deleted")) return false;
  auto body = [](const Json& m) { return mapread::textOr(mapread::firstPresent(m, {"text", "content"})).trimmed(); };
  auto preview = [](const Json& m) { return mapread::textOr(mapread::present(m, "preview")).trimmed(); };
  const QString nextPreview = preview(next);
  // The server's message must have no body and carry one of the generic labels. An empty preview
  // is not a label, so it keeps nothing of the held message.
  if (!body(next).isEmpty() || !isGenericListPreviewPlaceholder(nextPreview) || nextPreview.isEmpty()) return false;
  const QString prevPreview = preview(previous);
  // The held message must say more, by a body or by a preview of its own. A held "Hi" is preserved
  // against "💬 Сообщение"; a held message with only that same label is not.
  return !body(previous).isEmpty() || (!prevPreview.isEmpty() && !isGenericListPreviewPlaceholder(prevPreview));
}

// The whole trimmed text must match, so a real message that merely contains one of these words is
// not taken for a placeholder.
bool ChatListPreviews::isGenericListPreviewPlaceholder(const QString& text) {
  const QString t = text.trimmed();
  return t == QStringLiteral("💬 Сообщение") || t == QStringLiteral("Сообщение") ||
         t == QStringLiteral("Превью недоступно");
}

bool ChatListPreviews::isImageByExtension(const Json* value) {
  const std::optional<QString> text = mapread::textForm(value);
  if (!text) return false;
  const QString lower = text->toLower();
  for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"}) {
    if (lower.endsWith(QLatin1String(ext))) return true;
  }
  return false;
}

// Tells a picture's file name from its caption: "holiday.png" and "IMG_2041" count as names, and
// the row shows the picture label, while "Our holiday" is a caption and is shown itself.
bool ChatListPreviews::looksLikeFileName(const QString& text) {
  if (text.isEmpty()) return false;
  const QString t = text.trimmed().toLower();
  const Json asJson = toStd(t);
  return isImageByExtension(&asJson) || t.startsWith(QLatin1String("img_")) || t.startsWith(QLatin1String("image_"));
}

std::optional<QString> ChatListPreviews::messageIdentity(const Json& message) {
  // An id decides alone, so a changed text leaves the identity as it was: id "42" gives "id:42"
  // whatever the message says. If the first present id key is blank, the other id keys are not
  // tried and the parts below are used.
  if (const std::optional<QString> id =
          part(message, {"id", "message_id", "messageId", "uuid", "client_message_id", "clientMessageId"}))
    return QStringLiteral("id:") + *id;
  // Without an id the parts that exist are joined in a fixed order: created_at "T1", sender_id "7"
  // and text "Hi" give "ts:T1|sender:7|text:Hi". The labels keep a sender "7" from equalling a
  // file "7".
  QStringList parts;
  if (auto ts = part(message, {"created_at", "createdAt", "timestamp"})) parts << QStringLiteral("ts:") + *ts;
  if (auto sender = part(message, {"user_id", "sender_id", "senderId", "userId"}))
    parts << QStringLiteral("sender:") + *sender;
  std::optional<QString> file = part(message, {"file_id"});
  // The nested file map is asked only when `file_id` is not present; a blank `file_id` leaves the
  // file out.
  if (!file && !mapread::present(message, "file_id")) {
    const Json* fileMap = mapread::present(message, "file");
    if (fileMap && fileMap->is_object()) file = part(*fileMap, {"id"});
  }
  if (file) parts << QStringLiteral("file:") + *file;
  if (auto text = part(message, {"text", "content", "preview", "message"})) parts << QStringLiteral("text:") + *text;
  // With nothing to go by there is no identity, and the callers then keep neither a stable preview
  // nor a decrypted copy for the message.
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QLatin1Char('|'));
}

// Works through the cases in order and stops at the first that fits: no last message, an encrypted
// one still waiting, a bare placeholder that something better can stand in for, and at last the
// message's own content.
void ChatListPreviews::updatePreviewText(Json& chat, bool skipEncryptedStep) {
  const std::optional<int64_t> chatId = HeldChat::idOf(chat);
  auto record = [this, &chatId](const QString& state) {
    if (!chatId) return;
    const auto it = _previewStates.find(*chatId);
    // Only a change from a state already held counts: "empty", then "loading_encrypted", then
    // "decrypted_ready" makes two flips, not three.
    if (it != _previewStates.end() && it->second != state) ++_previewFlips;
    _previewStates[*chatId] = state;
  };
  auto set = [&chat](const QString& text, const QString& state) {
    chat["preview_text"] = toStd(SafeText::sanitize(text));
    chat["preview_state"] = toStd(state);
  };

  // The keys this pass may add get their room first: `message` below refers into the map, and
  // must stay where it is while they are written (copying it instead costs a copy per chat).
  if (chat.is_object()) {
    Json::object_t& fields = chat.get_ref<Json::object_t&>();
    size_t missing = 0;
    for (const char* key : {"preview_text", "preview_state", "ui_cached_preview", "ui_cached_preview_identity"}) {
      if (!chat.contains(key)) ++missing;
    }
    // Only keys not there yet need room, as overwriting an existing one moves nothing. With 20
    // fields, a capacity of 21 and two keys missing, room for 22 is reserved.
    if (fields.size() + missing > fields.capacity()) fields.reserve(fields.size() + missing);
  }
  // This pointer may be taken only after the reserve above, which can itself move the entries.
  const Json* last = mapread::present(chat, "last_message");
  if (!last || !last->is_object()) {
    const QString source =
        mapread::textOr(mapread::firstPresent(chat, {"source_type", "sourceType"})).trimmed().toLower();
    const QString sync =
        mapread::textOr(mapread::firstPresent(chat, {"sync_status", "syncStatus"})).trimmed().toLower();
    if (source == QLatin1String("telegram") && sync == QLatin1String("running")) {
      set(QStringLiteral("Синхронизация Telegram..."), QStringLiteral("syncing"));
      record(QStringLiteral("syncing"));
    } else {
      set(QStringLiteral("Нет сообщений"), QStringLiteral("empty"));
      record(QStringLiteral("empty"));
    }
    return;
  }
  const Json& message = *last;
  const bool encrypted = isEncrypted(message);
  const bool decrypted = isTrueKey(message, "decrypted");
  const Json* cachedValue = mapread::present(chat, "ui_cached_preview");
  // The cached values are copied into strings here, because the writes below replace those same
  // entries of the map.
  const QString cachedPreview = cachedValue ? mapread::textOr(cachedValue).trimmed() : QString();
  const QString cachedIdentity = mapread::textOr(mapread::present(chat, "ui_cached_preview_identity")).trimmed();
  // The remembered preview may belong to an earlier message. Its identity is not compared, which
  // is what lets a row keep its old text while a newer message is still encrypted.
  QString memoryPreview;
  if (chatId) {
    if (const auto it = _stablePreviews.find(*chatId); it != _stablePreviews.end()) memoryPreview = it->second;
  }
  const QString serverPreview = mapread::textOr(mapread::present(message, "preview"));
  auto nonBlankText = [&message](const char* key) {
    const Json* v = mapread::present(message, key);
    return v && v->is_string() && !toQString(v->get_ref<const std::string&>()).trimmed().isEmpty();
  };
  const bool placeholderOnly =
      !nonBlankText("text") && !nonBlankText("content") && isGenericListPreviewPlaceholder(serverPreview);
  const std::optional<QString> identity = messageIdentity(message);

  // An encrypted file is itself the encrypted part: no text will come out of a decryption, and
  // what it is shows at once.
  const bool filePayload =
      encrypted && !decrypted &&
      (isTrueKey(message, "file_encrypted_payload") || e2eLooksLikeBinaryEncryptedAttachment(message));
  // Only a message that still waits for decryption stops here. With `skipEncryptedStep` it goes on
  // to the content step, yet its state there is still "loading_encrypted" unless it is marked
  // decrypted or is an encrypted file.
  if (encrypted && !decrypted && !skipEncryptedStep && !filePayload) {
    // During the freeze a cached preview is shown even if its identity differs from the message's,
    // and it is remembered under its own identity. No state is recorded, so this cannot count as a
    // flip. An unset port means no freeze.
    if ((_ports.startupFreezeActive && _ports.startupFreezeActive()) && !cachedPreview.isEmpty()) {
      set(cachedPreview, QStringLiteral("content"));
      if (chatId) {
        _stablePreviews[*chatId] = cachedPreview;
        if (!cachedIdentity.isEmpty()) _stablePreviewIdentities[*chatId] = cachedIdentity;
      }
      return;
    }
    QString state = QStringLiteral("content");
    // Outside the freeze the cached text must belong to this very message. Cached "id:5" is shown
    // for message "id:5"; for "id:6" the remembered preview is tried next, and then the lock
    // label.
    if (!cachedPreview.isEmpty() && !cachedIdentity.isEmpty() && identity && cachedIdentity == *identity) {
      set(cachedPreview, state);
      if (chatId) {
        _stablePreviews[*chatId] = cachedPreview;
        _stablePreviewIdentities[*chatId] = cachedIdentity;
      }
    } else if (!memoryPreview.isEmpty()) {
      // The row keeps its last accepted preview until the new message is decrypted.
      set(memoryPreview, state);
    } else {
      state = QStringLiteral("loading_encrypted");
      set(kEncrypted, state);
    }
    record(state);
    return;
  }

  // The server sent only a generic label, so a cached or remembered preview is shown instead, the
  // cached one first and without comparing identities. With neither, the content step below makes
  // the best of the message.
  if (placeholderOnly) {
    const QString stand = !cachedPreview.isEmpty() ? cachedPreview : memoryPreview;
    if (!stand.isEmpty()) {
      set(stand, QStringLiteral("content"));
      // The state is written directly and not through `record`, so standing in for a placeholder
      // never counts as a flip.
      if (chatId) _previewStates[*chatId] = QStringLiteral("content");
      return;
    }
  }

  const QString text = mapread::textOr(mapread::firstPresent(message, {"text", "content", "preview"}));
  const Json* fileValue = mapread::present(message, "file");
  const Json* file = fileValue && fileValue->is_object() ? fileValue : nullptr;
  const bool hasFile = isTrueKey(message, "has_file") || mapread::present(message, "file_id") || file;
  // Without a file map the message's own file keys tell (an encrypted file's body names it so).
  const QString mime = mapread::textOr(file ? mapread::present(*file, "mime")
                                            : mapread::firstPresent(message, {"file_mime", "fileMime"}));
  const QString fileName = mapread::textOr(file ? mapread::present(*file, "name")
                                                : mapread::firstPresent(message, {"file_name", "fileName"}));
  const Json* fileUrl = file ? mapread::firstPresent(*file, {"url", "preview_url", "previewUrl"}) : nullptr;
  const Json fileNameJson = toStd(fileName);
  const bool image = isTrueKey(message, "has_image") || mime.startsWith(QLatin1String("image/")) ||
                     isImageByExtension(&fileNameJson) || isImageByExtension(fileUrl);
  const bool audio =
      isTrueKey(message, "has_audio") || mime.startsWith(QLatin1String("audio/")) || mapread::present(message, "audio");
  const bool video = mime.startsWith(QLatin1String("video/"));

  // The length is in UTF-16 units: a text of 50 stays whole, one of 51 becomes its first 50 and
  // three dots.
  auto cut = [](const QString& t) { return t.size() > 50 ? t.left(50) + QStringLiteral("...") : t; };
  QString preview;
  // A failed decryption is tested before anything else, so whatever text or attachment the message
  // still carries does not show.
  if (isTrueKey(message, "decryption_error")) {
    preview = mapread::textOr(mapread::present(message, "decryption_warning")) == QLatin1String("missing_user_key")
                  ? QStringLiteral("🔒 Нет ключа расшифровки")
                  : QStringLiteral("🔒 Ошибка расшифровки");
  } else if (text.startsWith(QLatin1String("[call:"))) {
    // This case has to come before the general "[" case below, which would show an attachment's
    // label or the raw marker instead.
    preview = QStringLiteral("📞 Звонок");
  } else if (image && (text.isEmpty() || looksLikeFileName(text))) {
    // A picture with a real caption does not end here: "Sunset" falls through to the last case and
    // is shown as text, while "img_12.jpg" gives way to the label.
    preview = QStringLiteral("📷 Изображение");
  } else if (text.isEmpty() || text == QLatin1String("preview") || text.startsWith(QLatin1Char('[')) ||
             text.startsWith(QStringLiteral("🔒"))) {
    // The text is missing or looks like a mere marker, so an attachment speaks for it, in the
    // order picture, video, audio, other file. Without an attachment a text such as "[note]" is
    // shown as it stands.
    if (image)
      preview = QStringLiteral("📷 Изображение");
    else if (video)
      preview = QStringLiteral("🎬 Видео");
    else if (audio)
      preview = QStringLiteral("🎤 Голосовое сообщение");
    else if (hasFile)
      preview = fileName.isEmpty() ? QStringLiteral("📎 Файл") : QStringLiteral("📎 ") + fileName;
    else if (text.isEmpty() || text.startsWith(QStringLiteral("🔒")))
      preview = encrypted && !decrypted ? kEncrypted : QStringLiteral("💬 Сообщение");
    else
      preview = cut(text);
  } else {
    preview = cut(text);
  }
  preview = SafeText::sanitize(preview);
  chat["preview_text"] = toStd(preview);
  // From here on this is the chat's accepted preview, kept in memory and in the map, from where
  // hydratePreview can read it back. A message without an identity is shown but not remembered.
  if (chatId && identity && !preview.isEmpty()) {
    _stablePreviews[*chatId] = preview;
    _stablePreviewIdentities[*chatId] = *identity;
    chat["ui_cached_preview"] = toStd(preview);
    chat["ui_cached_preview_identity"] = toStd(*identity);
  }
  // An encrypted file not yet decrypted counts as "content", since its label is final. Once it is
  // marked decrypted, `filePayload` is false and the state becomes "decrypted_ready".
  const QString state = encrypted && !filePayload
                            ? (decrypted ? QStringLiteral("decrypted_ready") : QStringLiteral("loading_encrypted"))
                            : QStringLiteral("content");
  chat["preview_state"] = toStd(state);
  record(state);
}

// Looks the chat up by id and not by an earlier position, since the list may have changed while
// the decryption ran. It gives false if the chat is gone, has no last message or has moved on, and
// the callers then mark no row for it.
bool ChatListPreviews::applyDecryptedIfCurrent(int64_t chatId, const Json& decrypted,
                                               const std::optional<QString>& expectedIdentity) {
  ChatListStore& store = _parts.store;
  for (size_t position = 0; position < store.size(); ++position) {
    if (store.at(position).id() != chatId) continue;
    Json copy = store.at(position).map();
    const Json* last = mapread::present(copy, "last_message");
    if (!last || !last->is_object()) return false;
    // The result is refused only when both identities are known and differ; if either is missing,
    // it is applied.
    const std::optional<QString> current = messageIdentity(*last);
    // The chat has a newer last message by now.
    if (expectedIdentity && current && *expectedIdentity != *current) return false;
    // `last` must not be read after this, as the assignment replaces what it points to. The
    // preview is made afterwards because it is built from the decrypted message.
    copy["last_message"] = decrypted;
    updatePreviewText(copy, true);
    // What the server's next list completes this map to, while its last message is this one.
    store.set(position, copy, true);
    // The copy is filed under the decrypted form's own identity. Without one nothing is kept,
    // since restoreDecrypted could not match it to a server message.
    if (const std::optional<QString> key = messageIdentity(decrypted)) {
      _decryptedLastMessages[chatId] = decrypted;
      _decryptedLastMessageIdentities[chatId] = *key;
    }
    return true;
  }
  return false;
}

// The work is in a static coroutine that gets a QPointer and the generation of this moment, so
// nothing here touches `this` after the wait.
QCoro::Task<void> ChatListPreviews::decryptInBackground(bool emitUiUpdate, std::optional<int> maxChats) {
  QPointer<ChatListPreviews> self(this);
  const int generation = _parts.life.generation;
  co_await decryptPass(self, generation, emitUiUpdate, maxChats);
}

QCoro::Task<void> ChatListPreviews::decryptPass(QPointer<ChatListPreviews> self, int generation, bool emitUiUpdate,
                                                std::optional<int> maxChats) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  std::optional<int> limit = maxChats;
  // During a call at most 3 chats are taken: no limit or 10 becomes 3, while 2 stays 2. This is
  // settled once, so a call that begins later does not shorten the pass but only adds the pauses
  // below.
  if (self->callInProgress()) limit = std::min(limit.value_or(3), 3);
  // A negative limit is raised to 0 before the conversion; as an unsigned size -1 would otherwise
  // become a huge number and take in the whole list.
  const size_t end = limit ? std::min<size_t>(self->_parts.store.size(), static_cast<size_t>(std::max(0, *limit)))
                           : self->_parts.store.size();
  // Successes among the first 14 positions ask for the earlier row commit at the end.
  const size_t visible = std::min<size_t>(end, 14);
  int decryptedCount = 0;
  int visibleCount = 0;
  std::vector<int64_t> decrypted;
  for (size_t i = 0; i < end; ++i) {
    if (!self || !self->_parts.life.current(generation)) co_return;
    // The first success is never delayed. After it, the pause comes before every further position
    // while a call lasts, even one that turns out to need no decryption.
    if (self->callInProgress() && decryptedCount > 0) {
      co_await self->_parts.clock.sleep(24ms);
      if (!self || !self->_parts.life.current(generation)) co_return;
    }
    // The list may have changed, or shrunk, during the waits.
    if (i >= self->_parts.store.size()) break;
    // Nothing of the list is read after the await below, which may change it.
    const Json chat = self->_parts.store.at(i).map();
    const Json* rawId = mapread::present(chat, "id");
    std::optional<int64_t> chatId;
    if (rawId) {
      if (rawId->is_number_float()) {
        const double d = rawId->get<double>();
        // A fractional id is cut toward zero, 12.7 to 12. NaN and infinity are left out first,
        // because converting them to an integer is undefined.
        if (std::isfinite(d)) chatId = static_cast<int64_t>(std::trunc(d));
      } else {
        chatId = safeInt(*rawId);
      }
    }
    if (!chatId) continue;
    const Json* last = mapread::present(chat, "last_message");
    if (!last || !last->is_object() || isTrueKey(*last, "decrypted") || !isEncrypted(*last)) continue;
    // Taken before the wait, so that applyDecryptedIfCurrent can compare it with whatever last
    // message the chat has afterwards.
    const std::optional<QString> identity = messageIdentity(*last);
    const QString idText = mapread::textOr(rawId);
    Json batch = Json::array();
    // Each message travels as a batch of one, so `result[0]` is its answer and a failure touches
    // no other chat.
    batch.push_back(*last);
    try {
      Json result = co_await self->_parts.decrypt.decryptMessages(std::move(batch), self->_parts.identity);
      if (!self || !self->_parts.life.current(generation)) co_return;
      if (!result.is_array() || result.empty() || !isTrueKey(result[0], "decrypted")) continue;
      if (!self->applyDecryptedIfCurrent(*chatId, result[0], identity)) continue;
    } catch (...) {
      const QString error = previewsErrorText(std::current_exception());
      // The exception may arrive after the wait, when this object can already be gone. The
      // generation needs no test here, as the next turn of the loop makes it.
      if (!self) co_return;
      self->_log.fine(
          QStringLiteral("⚠️ Не удалось расшифровать last_message для чата %1: %2")
              .arg(idText, error));
      continue;
    }
    // Only an applied result gets this far, so the counters and the list name just the chats whose
    // held map was changed.
    ++decryptedCount;
    decrypted.push_back(*chatId);
    if (i < visible) ++visibleCount;
  }
  // Without `emitUiUpdate` the store already has the new previews, but this pass asks for neither
  // a row commit nor a save.
  if (!self || !self->_parts.life.current(generation) || !emitUiUpdate) co_return;
  // Only the rows whose preview was decrypted are built again; the order does not change.
  ChatListRowSet& rows = self->_parts.rows;
  for (const int64_t chatId : decrypted) rows.markDirty(chatId);
  // Successes at positions 2 and 20 ask for both commits, after 10 ms and 40 ms; one at position
  // 20 alone asks only for the second.
  if (visibleCount > 0) rows.scheduleDirtyCommit(QStringLiteral("visible_first_decrypt"), 10ms, false);
  if (decryptedCount > 0) {
    rows.scheduleDirtyCommit(QStringLiteral("background_decrypt_batch"), 40ms, false);
    self->_log.info(QStringLiteral("🔓 Расшифровано превью в фоне: %1").arg(decryptedCount));
    self->_ports.persist(120ms);
    self->_log.fine(QStringLiteral("💾 Кэш чатов обновлён с расшифрованными превью"));
  }
}

QCoro::Task<void> ChatListPreviews::decryptSingle(QPointer<ChatListPreviews> self, int generation, int64_t chatId,
                                                  std::optional<QString> identity, Json message) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  try {
    Json batch = Json::array();
    batch.push_back(message);
    Json result = co_await self->_parts.decrypt.decryptMessages(std::move(batch), self->_parts.identity);
    if (!self || !self->_parts.life.current(generation)) co_return;
    // applyDecryptedIfCurrent stands last because it changes the store, and must run only for a
    // result marked decrypted.
    if (result.is_array() && !result.empty() && isTrueKey(result[0], "decrypted") &&
        self->applyDecryptedIfCurrent(chatId, result[0], identity)) {
      self->_parts.rows.markDirty(chatId);
      self->_parts.rows.scheduleDirtyCommit(QStringLiteral("single_message_decrypt"), 45ms, true);
      self->_ports.persist(std::chrono::milliseconds(450));
    }
  } catch (...) {
    // decryptIncoming does not await this task, so nobody there could catch the exception; it ends
    // here as a log line, or silently if this object is gone.
    const QString error = previewsErrorText(std::current_exception());
    if (self)
      self->_log.fine(
          QStringLiteral("⚠️ Не удалось расшифровать входящее сообщение: %1")
              .arg(error));
  }
}

}  // namespace tamrix
