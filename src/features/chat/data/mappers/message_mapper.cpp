/*
 * Reads a JSON message map into a Message and writes a Message back into a map for the cache. On
 * the way in, one index of the map feeds the private readers here and the MessageFileMetadata
 * helpers. The normalised file map comes early, because the metadata, the placeholder label and
 * the message type are all worked out from it. Content and type follow, and the emoji test needs
 * both; the chat id has to be known before the reply preview is built. On the way out, metadata is
 * spread over the top level so that the same readers find those keys again. Nothing is kept
 * between calls except constant values, and a field of the wrong shape can end the whole reading
 * with MessageMapError.
 */
#include "features/chat/data/mappers/message_mapper.h"

#include "features/chat/data/mappers/message_file_metadata.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace tamrix {

using namespace mapread;

namespace {

// These labels become the content of a message that has no text, and toCacheMap stores content as
// text. A cached row therefore keeps the wording it was saved with, even after a label here
// changes.
const QString kPhoto = QStringLiteral("📷 Фото");
const QString kVideo = QStringLiteral("🎬 Видео");
const QString kVoice = QStringLiteral("🎤 Голосовое сообщение");
const QString kFile = QStringLiteral("📎 Файл");
// toCacheMap recognises this text and kEncrypted by exact equality and keeps them out of the flat
// reply text. With a changed wording, replies that already carry the old one are treated as real
// text.
const QString kMessage = QStringLiteral("💬 Сообщение");
const QString kEncrypted = QStringLiteral("🔒 Зашифрованное сообщение");
const QString kDecrypting = QStringLiteral("Расшифровка…");

// Matches a whole text such as [call:{"result":"missed"}] and captures the braces with what they
// hold, here {"result":"missed"}, which fromMap then parses as JSON. Each square bracket is
// optional by itself, and the greedy group runs to the last closing brace.
const QRegularExpression& callPattern() {
  // The dot has to match line breaks too, or a call body written over several lines would not be
  // found.
  static const QRegularExpression re(QStringLiteral(R"(^(?:\[)?call:\s*(\{.*\})\s*(?:\])?\s*$)"),
                                     QRegularExpression::DotMatchesEverythingOption);
  return re;
}

// The code points counted as emoji: symbols and pictographs, emoticons, transport, regional
// indicators, the miscellaneous symbols and dingbats. Tested by hand, code point by code point:
// every text message is asked whether it is emoji only, and a regular expression costs more than
// the rest of reading the message.
bool isEmojiCodePoint(char32_t c) {
  // Skin tone modifiers (U+1F3FB to U+1F3FF) fall in the first range, so they pass as emoji in
  // their own right.
  return (c >= 0x1F300 && c <= 0x1F9FF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E0 && c <= 0x1F1FF) ||
         (c >= 0x1FA00 && c <= 0x1FAFF);
}

// What may stand between emoji: the zero-width joiner, the emoji presentation selector and
// ASCII white space.
bool isEmojiJoiner(char32_t c) { return c == 0x200D || c == 0xFE0F || c == ' ' || (c >= '\t' && c <= '\r'); }

// Calls `visit` with each code point of `text`; false at once for an unpaired surrogate.
template <typename Visit>
bool forEachCodePoint(QStringView text, Visit visit) {
  // An empty text never reaches `visit` and gives true, so a caller for whom empty means no has to
  // test that first.
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    char32_t code = c.unicode();
    if (c.isHighSurrogate()) {
      // The bound is tested before the next unit is read, because a high surrogate may be the last
      // unit of the text.
      if (i + 1 >= n || !text[i + 1].isLowSurrogate()) return false;
      // The increment consumes the low half here; otherwise the next turn of the loop would meet
      // it alone and reject a sound text.
      code = QChar::surrogateToUcs4(c, text[++i]);
    } else if (c.isLowSurrogate()) {
      return false;
    }
    // A refusal by the visitor ends the walk with the same false as a broken pair, so a caller
    // that must tell the two apart needs a visitor that never refuses.
    if (!visit(code)) return false;
  }
  return true;
}

// FNV-1a over the UTF-16 code units: fixed by definition, so ids derived from it are the same in
// every run and build (they reach the cache).
uint32_t stableTextHash(const QString& text) {
  uint32_t h = 2166136261u;
  for (QChar c : text) {
    // Each code unit goes in as two bytes, low byte first, whatever the byte order of the machine.
    // Swapping the two steps would change every hash, and with it the ids derived from text.
    h ^= c.unicode() & 0xFF;
    h *= 16777619u;
    h ^= c.unicode() >> 8;
    h *= 16777619u;
  }
  return h;
}

QString clean(const QString& text) { return MessageMapper::sanitizeMalformedUtf16(text); }

// A text that its trimmed text form would give back byte for byte: sound UTF-8 that begins and
// ends with a visible ASCII character. Such a value is copied as it is, with no round trip
// through UTF-16.
bool isTrimmedText(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // Bytes of multi-byte characters fail this test whether char is signed or not, so a text that
  // starts or ends outside ASCII takes the slower route through trimming.
  const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
  return !text.empty() && visible(text.front()) && visible(text.back()) && QByteArrayView(text).isValidUtf8();
}

// The map read in place of a missing one: one for the process, not a new one for each message.
const Json& emptyMapValue() {
  // Readers may keep references to this object for as long as they like, since it is never changed
  // and lives until the process ends.
  static const Json empty = Json::object();
  return empty;
}

// Key order is the order of preference. A value that safeInt cannot read does not end the search;
// the next key is tried, and nullopt means that none of them gave a number.
template <typename Map>
std::optional<int64_t> firstInt(const Map& map, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const Json* v = present(map, key)) {
      if (auto i = safeInt(*v)) return i;
    }
  }
  return std::nullopt;
}

// A value that must be a map when present.
template <typename Map>
const Json* requireMap(const Map& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return nullptr;
  // A missing map is a normal case and gives null, but one of the wrong kind stops the reading of
  // the whole message, since neither buildReplyMessage nor fromMap catches this.
  if (!v->is_object()) throw MessageMapError(std::string(key) + " is not a map");
  return v;
}

// Brings ids to one text form so that they can be compared whatever their JSON kind: the number 42
// and the text " 42 " both become "42". A blank text is no id, so two blank ids never count as the
// same sender.
std::optional<QString> normalizeId(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  // An id above the signed range keeps its own digits; a double that no integer holds is no id.
  if (value->is_number_unsigned()) return QString::number(value->get<uint64_t>());
  // The JSON library also answers yes here for unsigned numbers, which is why the unsigned case
  // has to be handled first.
  if (value->is_number_integer()) return QString::number(value->get<int64_t>());
  if (value->is_number_float()) {
    const std::optional<int64_t> n = safeInt(*value);
    if (!n) return std::nullopt;
    return QString::number(*n);
  }
  const QString t = textOr(value).trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// For a Telegram or connector import the time of publication at the source comes first, so that
// imported messages sort by when they were written. The creation time is read when the message is
// not an import or has no source time.
QDateTime resolvePrimaryTimestamp(const MapIndex& map) {
  const Json* kindValue = firstPresent(map, {"source_type", "sourceType"});
  const QString kind = kindValue ? textOr(kindValue).trimmed().toLower() : QString();
  const bool imported = isTrue(map, "imported_by_connector") || isTrue(map, "importedByConnector");
  if (kind == QLatin1String("telegram") || imported) {
    if (const Json* v = firstPresent(map, {"source_published_at", "sourcePublishedAt"}))
      return MessageMapper::parseTimestamp(v);
  }
  return MessageMapper::parseTimestamp(firstPresent(map, {"createdAt", "created_at"}));
}

// An empty result means that there is no file, and fromMap relies on that to fall back to its
// other placeholders. With a file the result is never empty: image, video and audio are tried in
// that order, then the file name, then the plain file label.
QString fileLabel(const Json* fileMap) {
  if (!fileMap) return QString();
  const QString mime = textOr(present(*fileMap, "mime"));
  const QString name = textOr(present(*fileMap, "name"));
  const QString url = textOr(present(*fileMap, "url"));
  if (mime.startsWith(QLatin1String("image/")) || MessageFileMetadata::isImageByExtension(name)) return kPhoto;
  if (mime.startsWith(QLatin1String("video/")) || MessageFileMetadata::isVideoByExtension(name) ||
      MessageFileMetadata::isVideoByExtension(url))
    return kVideo;
  if (mime.startsWith(QLatin1String("audio/"))) return kVoice;
  if (!name.isEmpty()) return QStringLiteral("📎 ") + name;
  return kFile;
}

// The order of the tests is the rule here. A call summary wins over everything, then any sign of
// audio, so that a voice message whose audio is also described as a file stays a voice message.
// Only after that is the file itself looked at.
MessageType parseMessageType(const MapIndex& map, const Json* fileMap, bool encryptedPayload) {
  const Json* textValue = present(map, "text");
  if (!textValue) textValue = present(map, "content");
  // Only the call service's summaries are call records: it always marks them, and a person may
  // well type "[call:{...}]" into a chat, which then stays their text.
  const Json* subtype = firstPresent(map, {"message_subtype", "messageSubtype"});
  const bool callSummary = subtype && textOr(subtype).trimmed().toLower() == u"call_summary";
  if (callSummary && callPattern().match(textOr(textValue).trimmed()).hasMatch()) return MessageType::call;
  if (const Json* v = map.entry("has_audio"); v && safeBool(*v)) return MessageType::voice;
  if (firstPresent(map, {"audio", "audio_duration_ms", "audioDurationMs"})) return MessageType::voice;
  // Without a file map the bare flags are all there is to go by, with the image flag ahead of the
  // more general file flag.
  if (!fileMap) {
    if (const Json* v = map.entry("has_image"); v && safeBool(*v)) return MessageType::image;
    if (const Json* v = map.entry("has_file"); v && safeBool(*v)) return MessageType::file;
    return MessageType::text;
  }
  const QString mime = textOr(present(*fileMap, "mime"));
  const QString name = textOr(present(*fileMap, "name"));
  const QString url = textOr(present(*fileMap, "url"));
  const bool imageExt = MessageFileMetadata::isImageByExtension(name) || MessageFileMetadata::isImageByExtension(url);
  // An encrypted payload is told apart only as image or file. One with the MIME type video/mp4 and
  // no image extension comes out as a file, not as a video.
  if (encryptedPayload) {
    return mime.startsWith(QLatin1String("image/")) || imageExt ? MessageType::image : MessageType::file;
  }
  // The MIME type is asked before any extension: video/mp4 with a file name that has an image
  // extension still gives a video.
  if (mime.startsWith(QLatin1String("image/"))) return MessageType::image;
  if (mime.startsWith(QLatin1String("video/"))) return MessageType::video;
  if (mime.startsWith(QLatin1String("audio/"))) return MessageType::voice;
  if (imageExt) return MessageType::image;
  if (MessageFileMetadata::isVideoByExtension(name) || MessageFileMetadata::isVideoByExtension(url))
    return MessageType::video;
  return MessageType::file;
}

// A call without a result is shown as missed, and a result that is not listed gets the neutral
// call label. The video mark matters for completed calls alone.
QString callLabel(const Json& call) {
  const QString result = textForm(present(call, "result")).value_or(QStringLiteral("missed"));
  if (result == QLatin1String("completed"))
    return isTrue(call, "is_video") ? QStringLiteral("📹 Видеозвонок") : QStringLiteral("📞 Звонок");
  if (result == QLatin1String("missed")) return QStringLiteral("📞 Пропущенный звонок");
  if (result == QLatin1String("cancelled")) return QStringLiteral("📞 Отменённый звонок");
  if (result == QLatin1String("declined")) return QStringLiteral("📞 Отклонённый звонок");
  if (result == QLatin1String("answered_elsewhere")) return QStringLiteral("📞 Звонок принят на другом устройстве");
  return QStringLiteral("📞 Звонок");
}

Reaction parseReaction(const Json& map) {
  Reaction r;
  r.messageId = textOr(present(map, "message_id"));
  r.userId = firstInt(map, {"user_id"}).value_or(0);
  // The two names are not kept in the reaction; the calls are made for the check that requireText
  // performs on the values.
  requireText(map, "user_name");
  requireText(map, "user_avatar");
  r.emoji = requireText(map, "emoji").value_or(QString());
  r.createdAt = MessageMapper::parseTimestamp(present(map, "created_at"));
  return r;
}

// A returned list is never empty: a value that is no list, an empty list and a list without one
// readable span all give nullopt. The list as received goes into the metadata separately,
// including spans that are left out here.
std::optional<QList<MessageEntity>> parseEntities(const MapIndex& map) {
  const Json* list = present(map, "entities");
  if (!list || !list->is_array()) return std::nullopt;
  QList<MessageEntity> out;
  for (const Json& item : *list) {
    if (!item.is_object()) continue;
    try {
      out.push_back(MessageEntity::fromJson(item));
    } catch (const std::exception&) {
      // A span that does not read is left out; the text still shows.
    }
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

// Builds the preview from up to three places: the `replyTo` map, the flat reply keys of the
// message and the nested `replyToMessage` map. Id, text, sender name and sender id are each looked
// up in that order, field by field, so one preview may combine all three.
std::shared_ptr<const Message> buildReplyMessage(const MapIndex& map, int64_t chatId) {
  const Json* replyTo = requireMap(map, "replyTo");
  if (!replyTo) replyTo = requireMap(map, "reply_to");
  const Json* replied = requireMap(map, "replyToMessage");
  if (!replied) replied = requireMap(map, "reply_to_message");
  const Json& emptyMap = emptyMapValue();
  // Missing maps are replaced by the shared empty one, so the lookups below need no null tests.
  const Json& obj = replyTo ? *replyTo : emptyMap;
  const Json& msg = replied ? *replied : emptyMap;

  const Json* replyId = present(obj, "id");
  if (!replyId) replyId = firstPresent(map, {"replyToMessageId", "reply_to_message_id"});
  if (!replyId) replyId = present(msg, "id");
  // The id alone decides whether there is a preview; a reply text without any id is dropped.
  if (!replyId) return nullptr;

  std::optional<QString> text;
  // An empty text in the first two places counts as absent, so that it does not hide a real one
  // further down.
  if (auto t = textForm(present(obj, "text")); t && !t->isEmpty()) text = t;
  if (!text) {
    if (auto t = textForm(firstPresent(map, {"replyToMessageText", "reply_to_message_text"})); t && !t->isEmpty())
      text = t;
  }
  if (!text) text = textForm(firstPresent(msg, {"text", "content"}));
  if (text) text = clean(*text);

  auto reply = std::make_shared<Message>();
  if (replyId->is_string()) reply->uuid = toQString(replyId->get<std::string>());
  // A text id is kept as uuid even when it also reads as a number. One that holds no number gets a
  // derived id; an empty map is enough for that, because a non-empty text needs no other fields.
  if (auto i = safeInt(*replyId)) {
    reply->id = *i;
  } else if (replyId->is_string()) {
    reply->id = MessageMapper::generateStableId(reply->uuid, Json::object());
  }

  const Json* senderName = firstPresent(obj, {"senderName", "sender_name"});
  if (!senderName) senderName = firstPresent(map, {"replyToMessageSenderName", "reply_to_message_sender_name"});
  if (!senderName) senderName = firstPresent(msg, {"senderName", "sender_name", "sender_full_name"});
  reply->senderName = clean(textOr(senderName));

  if (!text || text->isEmpty() || text->startsWith('[')) {
    const Json* file = requireMap(msg, "file");
    QString mime = file ? textOr(present(*file, "mime")) : QString();
    if (mime.isEmpty()) mime = textOr(firstPresent(msg, {"fileMime", "file_mime"}));
    QString name = file ? textOr(present(*file, "name")) : QString();
    if (name.isEmpty()) name = textOr(firstPresent(msg, {"fileName", "file_name"}));
    const bool hasFile = file || firstPresent(msg, {"fileId", "file_id"}) || present(obj, "file");
    const bool hasImage = isTrue(msg, "hasImage") || isTrue(msg, "has_image") || isTrue(obj, "hasImage") ||
                          isTrue(obj, "has_image") || mime.startsWith(QLatin1String("image/")) ||
                          MessageFileMetadata::isImageByExtension(name);
    const bool hasAudio = isTrue(msg, "hasAudio") || isTrue(msg, "has_audio") || isTrue(obj, "hasAudio") ||
                          isTrue(obj, "has_audio") || present(msg, "audio") || mime.startsWith(QLatin1String("audio/"));
    const bool isVideo = mime.startsWith(QLatin1String("video/")) || MessageFileMetadata::isVideoByExtension(name);
    // Image goes before video, and both before audio and the general file case, so the most
    // specific label that fits is used.
    if (hasImage)
      text = kPhoto;
    else if (isVideo)
      text = kVideo;
    else if (hasAudio)
      text = kVoice;
    else if (hasFile)
      text = name.isEmpty() ? kFile : QStringLiteral("📎 ") + name;
    else if (!text || text->isEmpty())
      text = kMessage;
  }
  // A value is certain by now: a missing text enters the block above, and its last branch fills in
  // the general placeholder.
  reply->content = *text;

  auto senderId = firstInt(obj, {"senderId", "sender_id"});
  if (!senderId) senderId = firstInt(map, {"replyToMessageSenderId", "reply_to_message_sender_id"});
  if (!senderId) senderId = firstInt(msg, {"senderId", "sender_id"});
  reply->senderId = senderId.value_or(0);

  // The creation time is sought in the first two places only; when neither has it, parseTimestamp
  // supplies the current time.
  const Json* created = firstPresent(obj, {"createdAt", "created_at"});
  if (!created) created = firstPresent(map, {"replyToMessageCreatedAt", "reply_to_message_created_at"});
  reply->timestamp = MessageMapper::parseTimestamp(created);
  reply->chatId = chatId;
  // These states are fixed, not read from the map, since the object stands for a quoted message
  // and not for a row of its own.
  reply->isRead = true;
  reply->isDelivered = false;
  reply->isSent = true;
  reply->sendStatus = MessageSendStatus::sent;
  return reply;
}

// Copied unchanged into the metadata, and only under these exact spellings. Since toCacheMap
// writes metadata entries back to the top level, a key listed here survives being cached and read
// again.
const char* const kCopiedMetadataKeys[] = {"message_subtype",
                                           "linked_task_id",
                                           "linked_task_comment_id",
                                           "linked_task_owner_host",
                                           "linked_task_owner_backend_id",
                                           "scheduled_for",
                                           "published_at",
                                           "source_type",
                                           "source_message_ref",
                                           "import_batch_id",
                                           "external_source_id",
                                           "source_author_name",
                                           "source_published_at",
                                           "source_url",
                                           "reply_markup",
                                           "sender_kind",
                                           "bot_id",
                                           "bot_username",
                                           "entities"};

}  // namespace

// Replaces each unpaired surrogate by U+FFFD, one unit for one unit, so the length and all
// positions in the text stay the same. For example "a", a lone U+D83D, "b" becomes "a", U+FFFD,
// "b", still three units.
QString MessageMapper::sanitizeMalformedUtf16(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
      if (i + 1 < n && text[i + 1].isLowSurrogate()) {
        ++i;
        continue;
      }
      break;
    }
    if (c.isLowSurrogate()) break;
  }
  // The first pass only looks for damage. Reaching the end means there is none, and the text is
  // returned without being rewritten, which is the usual case.
  if (i == n) return text;
  QString out = text;
  for (qsizetype j = 0; j < n; ++j) {
    const QChar c = out[j];
    if (c.isHighSurrogate()) {
      if (j + 1 < n && out[j + 1].isLowSurrogate()) {
        ++j;
        continue;
      }
      out[j] = QChar(0xFFFD);
    } else if (c.isLowSurrogate()) {
      out[j] = QChar(0xFFFD);
    }
  }
  return out;
}

// Always returns a valid time in UTC. Anything that cannot be read, whether absent, null,
// malformed or out of range, becomes the current time, so callers cannot tell a missing time from
// the result and must test for presence beforehand where that matters.
QDateTime MessageMapper::parseTimestamp(const Json* value) {
  // Times are kept in UTC inside (local only for display): converting every message time to
  // local time would consult the system time zone once per value.
  const auto now = [] { return QDateTime::currentDateTimeUtc(); };
  if (!value || value->is_null()) return now();
  if (value->is_string()) {
    const QDateTime parsed = QDateTime::fromString(toQString(value->get<std::string>()).trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return now();
    // Qt reads an ISO text without a zone as local time, so such a value is converted; one that
    // ends in "Z" is UTC already and is returned as it is.
    return parsed.timeSpec() == Qt::UTC ? parsed : parsed.toUTC();
  }
  std::optional<int64_t> n;
  if (value->is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative when read as signed, so it is treated
    // as unreadable.
    n = value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX)
            ? std::nullopt
            : std::optional(value->get<int64_t>());
  } else if (value->is_number_float()) {
    const double d = value->get<double>();
    // The bound lies just below 2^63 (about 9.22e18), which keeps the cast defined, and isfinite
    // turns away NaN and the infinities before it.
    if (std::isfinite(d) && std::fabs(d) < 9.0e18) n = static_cast<int64_t>(std::trunc(d));
  }
  if (!n) return now();
  constexpr int64_t kSecondsLimit = 1'000'000'000'000;
  constexpr int64_t kMaxMs = 8'640'000'000'000'000;
  // The size of the number decides its unit. 1700000000 is not above the limit and is taken as
  // seconds, giving 1700000000000 ms, while 1700000000000 is above it and is already milliseconds.
  // The lower bound keeps the product within kMaxMs for negative seconds.
  if (*n <= kSecondsLimit && *n >= -kMaxMs / 1000) {
    return QDateTime::fromMSecsSinceEpoch(*n * 1000, Qt::UTC);
  }
  if (*n > kMaxMs || *n < -kMaxMs) return now();
  return QDateTime::fromMSecsSinceEpoch(*n, Qt::UTC);
}

namespace {

// The id arithmetic wraps as two's-complement integers do, so that a derived id is defined (and
// the same in every run) for any input; the absolute value of the smallest integer is itself.
int64_t wrappingAbs(int64_t value) {
  return value < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}

}  // namespace

namespace {

// Gives a message without a numeric id a number. A text id is the better source and is used alone
// when there is one; otherwise creation time, sender and chat are combined. It is a template so
// that the index and a bare map go through the same arithmetic.
template <typename Map>
int64_t stableId(const std::optional<QString>& textId, const Map& map) {
  if (textId && !textId->isEmpty()) {
    QString stripped = *textId;
    stripped.remove('-');
    int64_t start = 0;
    bool hex = false;
    // For "12345678-9abc" the dashes go first, then "12345678" is read as hexadecimal, giving
    // 305419896. A text with fewer than eight characters left, or whose first eight are not
    // hexadecimal, leaves `hex` false and is hashed whole, as "temp-42" is.
    if (stripped.size() >= 8) start = static_cast<int64_t>(stripped.left(8).toUInt(&hex, 16));
    if (!hex) start = static_cast<int64_t>(stableTextHash(*textId));
    // The rest of the id is mixed in, so that ids which share their first eight digits do not
    // simply receive the same number.
    if (stripped.size() > 8) start ^= static_cast<int64_t>(stableTextHash(stripped.mid(8)));
    // The mask keeps the result between 0 and 2147483647. It must not be negative, because fromMap
    // takes a negative id as the mark of a local row.
    return wrappingAbs(start) & 0x7FFFFFFF;
  }
  const Json* created = firstPresent(map, {"created_at", "createdAt"});
  const int64_t ms = MessageMapper::parseTimestamp(created).toMSecsSinceEpoch();
  const int64_t sender = firstInt(map, {"sender_id"}).value_or(0);
  const int64_t chat = firstInt(map, {"chat_id"}).value_or(0);
  // With time 1700000000000, sender 5 and chat 7 this gives 1700000000000 + 5000000 + 7000 =
  // 1700005007000.
  const uint64_t sum =
      static_cast<uint64_t>(ms) + static_cast<uint64_t>(sender) * 1'000'000u + static_cast<uint64_t>(chat) * 1'000u;
  return wrappingAbs(static_cast<int64_t>(sum));
}

}  // namespace

int64_t MessageMapper::generateStableId(const std::optional<QString>& textId, const Json& map) {
  return stableId(textId, map);
}

// Two thumbs-up signs with a space between them pass, while one followed by "!" does not. Empty
// text has to be turned away first, since the walk over no code points succeeds.
bool MessageMapper::isEmojiOnly(const QString& content) {
  const QStringView text = QStringView(content).trimmed();
  if (text.isEmpty()) return false;
  return forEachCodePoint(text, [](char32_t c) { return isEmojiCodePoint(c) || isEmojiJoiner(c); });
}

// Counts code points, not visible pictures: a thumbs-up with a skin tone counts as two, a flag
// made of two regional indicators also as two, and three people linked by zero-width joiners as
// three.
int64_t MessageMapper::countEmojis(const QString& content) {
  int64_t count = 0;
  // A text with an unpaired surrogate counts none, as a text that is no valid UTF-16 matches no
  // pattern: the mapper's texts are mended before they are counted.
  const bool valid = forEachCodePoint(content, [&count](char32_t c) {
    if (isEmojiCodePoint(c)) ++count;
    // Never refuses, so a false result of the walk can only mean an unpaired surrogate.
    return true;
  });
  return valid ? count : 0;
}

namespace {

// Two JSON integers, signed or not, hold the same number.
bool sameInteger(const Json& a, const Json& b) {
  const bool aUnsigned = a.is_number_unsigned();
  const bool bUnsigned = b.is_number_unsigned();
  if (aUnsigned && bUnsigned) return a.get<uint64_t>() == b.get<uint64_t>();
  if (!aUnsigned && !bUnsigned) return a.get<int64_t>() == b.get<int64_t>();
  const int64_t signedValue = aUnsigned ? b.get<int64_t>() : a.get<int64_t>();
  const uint64_t unsignedValue = aUnsigned ? a.get<uint64_t>() : b.get<uint64_t>();
  // The sign is tested before the cast; without that, -1 would equal 18446744073709551615.
  return signedValue >= 0 && static_cast<uint64_t>(signedValue) == unsignedValue;
}

// Decides by the strongest evidence available: sender id against own id, then slot against slot,
// then the explicit flag, and last a sender id of 0. The first comparison that has both sides is
// final, so differing ids are not overruled by equal slots or by a stored `is_mine`.
template <typename Map>
bool ownMessage(const Map& map, const Json& currentUser, std::optional<int64_t> currentUserId) {
  const Json* explicitFlag = firstPresent(map, {"is_mine", "isMine", "is_sent_by_me"});
  const Json* sender = present(map, "sender");
  if (sender && !sender->is_object()) sender = nullptr;
  const Json& emptyMap = emptyMapValue();
  const Json& senderMap = sender ? *sender : emptyMap;

  const Json* senderIdValue = firstPresent(
      map, {"sender_id", "senderId", "user_id", "userId", "member_id", "memberId", "owner_id", "author_id"});
  if (!senderIdValue) senderIdValue = firstPresent(senderMap, {"id", "user_id", "userId"});
  const Json* senderSlotValue = firstPresent(map, {"sender_slot_id", "senderSlotId", "slot_id", "slotId"});
  if (!senderSlotValue) senderSlotValue = firstPresent(senderMap, {"slot_id", "slotId"});

  // Ids that are both JSON integers compare as numbers: their decimal texts are equal exactly
  // when they are, and no text need be written for each message of a page.
  const Json* ownIdValue = firstPresent(currentUser, {"id", "user_id", "userId"});
  if (senderIdValue && senderIdValue->is_number_integer()) {
    if (ownIdValue && ownIdValue->is_number_integer()) return sameInteger(*senderIdValue, *ownIdValue);
    // The separate user id is used only when the user map names none. It is wrapped as a signed
    // JSON integer, and sameInteger copes with a sender id that is unsigned.
    if (!ownIdValue && currentUserId) return sameInteger(*senderIdValue, Json(*currentUserId));
  }
  std::optional<QString> ownId = normalizeId(ownIdValue);
  // This also covers a user map whose id is present but blank or unreadable, a case the numeric
  // shortcut above does not take.
  if (!ownId && currentUserId) ownId = QString::number(*currentUserId);
  const std::optional<QString> ownSlot =
      normalizeId(firstPresent(currentUser, {"slot_id", "slotId", "user_slot_id", "userSlotId"}));
  const std::optional<QString> senderId = normalizeId(senderIdValue);
  const std::optional<QString> senderSlot = normalizeId(senderSlotValue);

  if (senderId && ownId) return *senderId == *ownId;
  if (senderSlot && ownSlot) return *senderSlot == *ownSlot;
  if (explicitFlag) return safeBool(*explicitFlag);
  if (!senderIdValue) return false;
  // With nothing to compare and no flag, a sender id of 0 counts as our own message; any other
  // value does not.
  return safeInt(*senderIdValue) == std::optional<int64_t>(0);
}

}  // namespace

// The form for callers that hold a bare map; fromMap goes to ownMessage directly with the index it
// already has.
bool MessageMapper::isOwnMessage(const Json& map, const Json& currentUser, std::optional<int64_t> currentUserId) {
  return ownMessage(map, currentUser, currentUserId);
}

// Reads one message. The numbered steps keep their order because later ones use earlier results,
// and the chat id is moved ahead of the reply preview for that reason. `members` is consulted only
// for a sender whose name is missing. Throws MessageMapError for a value that is no map, and for
// some fields of the wrong kind, such as reactions that are no list.
Message MessageMapper::fromMap(const Json& raw, const QString& baseUrl, const Json& currentUser,
                               std::optional<int64_t> currentUserId, const Json& members) {
  if (!raw.is_object()) throw MessageMapError("message is not a map");
  // The map is walked once, into an index its readers below share: a search for each of the
  // hundred-odd keys they ask for would walk the whole map every time.
  const MapIndex map(raw);
  Message m;

  // 1. Ids.
  m.uuid = textForm(firstPresent(map, {"id", "message_id"}));
  // The number comes from `id` alone, while the text id may also come from `message_id`. An `id`
  // without a readable number stays as text, and a number is derived from it.
  if (const Json* id = present(map, "id"); id && safeInt(*id)) {
    m.id = *safeInt(*id);
  } else {
    m.id = stableId(m.uuid, map);
  }
  // A row of ours the server has not answered yet, as the cache keeps it: its local number and
  // its "temp-" id, whichever of the two the stored map leads with, so it reads back unsent.
  static const QString kTemp = QStringLiteral("temp-");
  // The stored "uuid" is read only for a local number: a confirmed row's is never looked at.
  std::optional<QString> temp;
  if (m.id < 0) temp = textForm(present(map, "uuid"));
  if (temp && temp->startsWith(kTemp)) {
    m.uuid = temp;
  } else if (m.uuid && m.uuid->startsWith(kTemp)) {
    bool number = false;
    const int64_t local = m.uuid->mid(kTemp.size()).toLongLong(&number);
    // The id text carries the sign of the local number: "temp--17" leaves "-17" after the prefix
    // and restores -17, whereas "temp-17" is not negative and leaves the derived id in place.
    if (number && local < 0) m.id = local;
  }

  // 2. Sender.
  const Json* sender = present(map, "sender");
  // A sender that is not a map is ignored, unlike a reply of the wrong kind, which throws.
  if (sender && !sender->is_object()) sender = nullptr;
  const Json& emptyMap = emptyMapValue();
  const Json& senderMap = sender ? *sender : emptyMap;
  std::optional<QString> senderSlot = textForm(firstPresent(map, {"sender_slot_id", "senderSlotId"}));
  if (!senderSlot) senderSlot = textForm(firstPresent(senderMap, {"slot_id", "slotId"}));
  auto senderId =
      firstInt(map, {"senderId", "sender_id", "user_id", "userId", "member_id", "memberId", "owner_id", "author_id"});
  if (!senderId) senderId = firstInt(senderMap, {"id", "user_id", "userId"});
  m.senderId = senderId.value_or(0);
  std::optional<QString> senderName = textForm(firstPresent(map, {"senderName", "sender_name"}));
  // A server that names the sender only in its sender map, or as its display name, still names it.
  if (!senderName) senderName = textForm(firstPresent(map, {"sender_display_name", "senderDisplayName"}));
  if (!senderName) senderName = textForm(firstPresent(senderMap, {"displayName", "display_name", "name", "username"}));
  std::optional<QString> avatar = firstNonEmptyString(
      {present(map, "senderAvatarUrl"), present(map, "sender_avatar_url"), present(map, "senderAvatar"),
       present(map, "sender_avatar"), present(senderMap, "avatarUrl"), present(senderMap, "avatar_url"),
       present(senderMap, "avatar"), present(map, "avatar_url"), present(map, "avatarUrl"), present(map, "avatar")});
  // The bare word "user" in any letter case is treated as a filler and not as a name, so the
  // member list gets a chance to supply the real one.
  const bool nameMissing =
      !senderName || senderName->isEmpty() || senderName->compare(QLatin1String("user"), Qt::CaseInsensitive) == 0;
  // Sender 0 means unknown and must not be looked up, as it could match a member whose id is 0.
  if (nameMissing && m.senderId != 0 && members.is_array() && !members.empty()) {
    for (const Json& member : members) {
      if (firstInt(member, {"userId", "user_id", "id"}) != std::optional<int64_t>(m.senderId)) continue;
      senderName = textOr(firstPresent(member, {"displayName", "display_name", "name", "username"}));
      // An avatar that came with the message is kept; the member's own only fills a gap.
      if (!avatar)
        avatar = firstNonEmptyString(
            {present(member, "avatarUrl"), present(member, "avatar_url"), present(member, "avatar")});
      break;
    }
    // Applies only inside the member lookup: if that still gives no name, the slot id is shown,
    // and failing that a general word for a user. Without a member list the name stays as it was
    // received.
    if (!senderName || senderName->isEmpty())
      senderName =
          textForm(firstPresent(map, {"sender_slot_id", "senderSlotId"})).value_or(QStringLiteral("Пользователь"));
  }
  if (senderName) m.senderName = clean(*senderName);
  if (avatar)
    m.senderAvatarUrl = avatar->startsWith('/') ? MessageFileMetadata::resolveRelative(*avatar, baseUrl) : *avatar;

  // 3-7. File, metadata, encrypted payload, audio, attachments.
  const std::optional<Json> fileMap = MessageFileMetadata::extractFileMetadata(map, baseUrl);
  // Points into `fileMap`, which lives until the end of this method; null stands for no file in
  // all the steps below.
  const Json* file = fileMap ? &*fileMap : nullptr;
  Json metadata = Json::object();
  if (const Json* id = firstPresent(map, {"client_message_id", "clientMessageId"}); id && isTrimmedText(*id)) {
    metadata["client_message_id"] = *id;
  } else if (const std::optional<QString> clientMessageId = firstNonEmptyString({id})) {
    metadata["client_message_id"] = toStd(*clientMessageId);
  }
  if (senderSlot && !senderSlot->trimmed().isEmpty()) metadata["sender_slot_id"] = toStd(senderSlot->trimmed());
  m.decryptionPending = isTrue(map, "decryption_pending") || isTrue(map, "decryptionPending");
  if (m.decryptionPending) metadata["decryption_pending"] = true;
  m.decryptionError = textForm(firstPresent(map, {"decryption_error", "decryptionError"}));
  if (!isBlank(m.decryptionError)) metadata["decryption_error"] = toStd(m.decryptionError->trimmed());
  // Copied before the audio, file and call entries are written, so those win where a name occurs
  // twice.
  for (const char* key : kCopiedMetadataKeys) {
    if (const Json* v = present(map, key)) metadata[key] = *v;
  }
  // Stored as a plain boolean, and also when it is false, as long as the message carries the key
  // at all.
  if (has(map, "imported_by_connector")) metadata["imported_by_connector"] = isTrue(map, "imported_by_connector");
  // Worked out once and passed on, so that the attachment, the file entry and the message type
  // agree on whether the payload is encrypted.
  const bool encryptedPayload = MessageFileMetadata::hasEncryptedFilePayload(map, file);
  if (auto audio = MessageFileMetadata::buildAudioEntry(map, file)) metadata["audio"] = std::move(*audio);
  if (file) {
    if (auto attachment = MessageFileMetadata::imageAttachment(*file, encryptedPayload, baseUrl))
      m.attachments.push_back(*attachment);
    metadata["file"] = MessageFileMetadata::buildFileEntry(map, *file, encryptedPayload);
  }

  // 8. Content.
  m.isEncrypted = isTrue(map, "isEncrypted") || isTrue(map, "encrypted");
  QString text;
  // A blank value does not end the search: with "text" holding only spaces and "content" holding
  // "hi", the content is "hi".
  for (const char* key : {"text", "content", "preview"}) {
    if (auto t = textForm(present(map, key)); t && !t->trimmed().isEmpty()) {
      text = clean(*t);
      break;
    }
  }
  const QString label = fileLabel(file);
  QString candidate = !text.isEmpty() ? text : (!label.isEmpty() ? label : kMessage);
  // The lock placeholder is for an encrypted message with nothing else to show; a readable text or
  // a file label goes before it.
  if (m.isEncrypted && text.isEmpty() && label.isEmpty()) candidate = kEncrypted;
  // The text was mended above and the placeholders are sound; only a label made of a file name
  // is mended here.
  if (m.decryptionPending)
    m.content = kDecrypting;
  else
    m.content = !text.isEmpty() ? candidate : clean(candidate);

  // 9-10. Type and call details.
  m.type = parseMessageType(map, file, encryptedPayload);
  if (m.type == MessageType::call) {
    // Matches the text itself and not m.content, which may hold the decryption placeholder at this
    // point. The match is repeated because the captured JSON is needed now.
    const auto match = callPattern().match(text.trimmed());
    if (match.hasMatch()) {
      auto call = parseJson(toStd(match.captured(1)));
      if (call && call->is_object()) {
        // The call's fields become metadata entries and replace earlier ones of the same name. If
        // the JSON does not parse, the type stays call and the content stays as it was.
        for (auto it = call->begin(); it != call->end(); ++it) metadata[it.key()] = it.value();
        m.content = callLabel(*call);
      }
    }
  }

  // 11. Reactions.
  if (const Json* reactions = present(map, "reactions")) {
    if (!reactions->is_array()) throw MessageMapError("reactions is not a list");
    for (const Json& r : *reactions) {
      // Entries that are no maps are skipped, while a reaction that throws ends the reading of the
      // message.
      if (r.is_object()) m.reactions.push_back(parseReaction(r));
    }
  }

  // 12. Send flags and read state.
  const bool confirmed = m.uuid && !m.uuid->isEmpty() && !m.uuid->startsWith(QLatin1String("temp-"));
  // Send state is derived from the ids each time. The "send_status" and "is_sent" that toCacheMap
  // writes are not read here, so a row with a "temp-" id always comes back as sending.
  m.sendStatus = confirmed ? MessageSendStatus::sent : MessageSendStatus::sending;
  m.isSent = confirmed || m.id > 0;
  m.isRead = isTrue(map, "isRead") || isTrue(map, "is_read") || isTrue(map, "read");
  // A read message is delivered by definition, which is why isRead has to be set first.
  m.isDelivered = isTrue(map, "isDelivered") || isTrue(map, "is_delivered") || isTrue(map, "delivered") || m.isRead;

  // 16 (chat id first: the reply preview carries it).
  m.chatId = firstInt(map, {"chatId", "chat_id"}).value_or(0);

  // 13. Reply preview.
  m.replyToMessage = buildReplyMessage(map, m.chatId);

  // 14. Emoji.
  if (m.type == MessageType::text && isEmojiOnly(m.content)) {
    m.isEmojiOnly = true;
    m.emojiCount = countEmojis(m.content);
  }

  // 15. Ownership.
  const bool callerKnowsUser = currentUserId.has_value() || (currentUser.is_object() && !currentUser.empty());
  const bool hasSenderId = firstPresent(map, {"sender_id", "senderId", "user_id", "userId", "member_id", "memberId",
                                              "owner_id", "author_id"}) ||
                           firstPresent(senderMap, {"id", "user_id", "userId"});
  const bool hasSenderSlot =
      !isBlank(textForm(firstPresent(map, {"sender_slot_id", "senderSlotId", "slot_id", "slotId"}))) ||
      !isBlank(textForm(firstPresent(senderMap, {"slot_id", "slotId"})));
  if (callerKnowsUser && (hasSenderId || hasSenderSlot)) m.isMine = ownMessage(map, currentUser, currentUserId);

  // 16-17. Time, reply id, forward, edit, notes, entities.
  m.timestamp = resolvePrimaryTimestamp(map);
  m.replyToId = firstInt(map, {"replyToId", "reply_to_id"});
  // The id of the source chat is enough to mark a message as forwarded, even without the flag.
  m.isForwarded = isTrue(map, "isForwarded") || present(map, "forwarded_from_chat_id");
  m.forwardedFromChatId = firstInt(map, {"forwardedFromChatId", "forwarded_from_chat_id"});
  m.forwardedFromMessageId = textForm(firstPresent(map, {"forwardedFromMessageId", "forwarded_from_message_id"}));
  m.forwardedFromSenderId = firstInt(map, {"forwardedFromSenderId", "forwarded_from_sender_id"});
  {
    // Both spellings are read before one is chosen, so the check in requireText covers each of
    // them; the first one wins.
    auto a = requireText(map, "forwardedFromSenderName");
    auto b = requireText(map, "forwarded_from_sender_name");
    m.forwardedFromSenderName = a ? a : b;
  }
  // The server marks an edited message `edited` (its answers, pages and events, and the cache patch
  // of an edit): without that key every page read back from it would drop the mark again.
  m.isEdited = isTrue(map, "isEdited") || isTrue(map, "is_edited") || isTrue(map, "edited");
  // parseTimestamp would turn a missing value into the current time, so the edit time is set only
  // when the key is there.
  if (const Json* edited = firstPresent(map, {"editedAt", "edited_at"})) m.editedAt = parseTimestamp(edited);
  m.isInNotes = isTrue(map, "is_in_notes") || isTrue(map, "isInNotes");
  m.notesEntryId = textForm(firstPresent(map, {"notes_entry_id", "notesEntryId"}));
  for (const char* key : {"notes_source_ref", "notesSourceRef"}) {
    if (const Json* ref = present(map, key); ref && ref->is_object()) {
      // Makes its own copy, so the message does not depend on the lifetime of the map it was read
      // from.
      m.notesSourceRef = std::make_shared<const Json>(*ref);
      break;
    }
  }
  m.entities = parseEntities(map);
  // An empty object is not attached, so messages without metadata carry none. The value is moved
  // out here, so `metadata` must not be used after this.
  if (!metadata.empty()) m.setMetadata(std::make_shared<const Json>(std::move(metadata)));
  return m;
}

// Writes the map that fromMap reads again from the cache, often under two spellings of a key.
// Fields without a value are left out, since their absence reads back as unset.
Json MessageMapper::toCacheMap(const Message& message) {
  Json out = Json::object();
  if (message.metadata && message.metadata->is_object()) {
    // Metadata goes to the top level first, so that the message's own fields written below replace
    // entries of the same name, such as "type". fromMap looks for these keys at the top level.
    for (auto it = message.metadata->begin(); it != message.metadata->end(); ++it) out[it.key()] = it.value();
  }
  const auto iso = [](const QDateTime& t) { return toStd(t.toUTC().toString(Qt::ISODateWithMs)); };
  // A text id (a temporary row's "temp-…", a server UUID) is kept as the id itself: the numeric id
  // is derived from it again on reading, and the row stays what it was (temporary rows stay
  // unconfirmed) instead of turning into a confirmed row under its derived number.
  if (message.uuid && !message.uuid->isEmpty() && *message.uuid != QString::number(message.id)) {
    out["id"] = toStd(*message.uuid);
  } else {
    out["id"] = message.id;
  }
  if (message.uuid && !message.uuid->trimmed().isEmpty()) {
    out["uuid"] = toStd(*message.uuid);
    out["message_id"] = toStd(*message.uuid);
  }
  out["chat_id"] = message.chatId;
  out["sender_id"] = message.senderId;
  if (message.senderName) {
    out["sender_full_name"] = toStd(*message.senderName);
    out["sender_name"] = toStd(*message.senderName);
  }
  if (message.senderAvatarUrl) out["sender_avatar_url"] = toStd(*message.senderAvatarUrl);
  // Written only when known. On reading it serves as the explicit flag, which ownMessage consults
  // after ids and slots.
  if (message.isMine) out["is_mine"] = *message.isMine;
  out["text"] = toStd(message.content);
  out["content"] = toStd(message.content);
  out["created_at"] = iso(message.timestamp);
  out["timestamp"] = iso(message.timestamp);
  out["type"] = toStd(messageTypeName(message.type));
  out["is_read"] = message.isRead;
  out["isRead"] = message.isRead;
  out["is_delivered"] = message.isDelivered;
  out["isDelivered"] = message.isDelivered;
  out["is_sent"] = message.isSent;
  out["isSent"] = message.isSent;
  out["send_status"] = toStd(messageSendStatusName(message.sendStatus));
  out["encrypted"] = message.isEncrypted;
  if (!message.attachments.isEmpty()) {
    Json list = Json::array();
    // fromMap itself does not read this list; it builds the attachments anew from the file map.
    for (const QString& a : message.attachments) list.push_back(toStd(a));
    out["attachments"] = std::move(list);
    out["has_file"] = true;
  }
  if (message.metadata && !message.metadata->empty()) out["metadata"] = *message.metadata;
  if (const Json* cmid = message.metadataValue("client_message_id")) out["client_message_id"] = *cmid;
  // An unedited message gets no edit keys at all, and their absence reads as not edited.
  if (message.isEdited) {
    out["edited"] = true;
    out["is_edited"] = true;
    if (message.editedAt) out["edited_at"] = iso(*message.editedAt);
  }
  const Message* reply = message.replyToMessage.get();
  if (message.replyToId) {
    // The text id of the quoted message is preferred to its number. buildReplyMessage takes this
    // flat key ahead of the id in the nested map, so both should name the same message.
    const std::string replyId = reply && reply->uuid ? toStd(*reply->uuid) : std::to_string(*message.replyToId);
    out["reply_to_id"] = replyId;
    out["reply_to_message_id"] = replyId;
  } else if (reply) {
    out["reply_to_message_id"] = toStd(reply->stableMessageId());
  }
  if (reply) {
    // The flat text outranks the nested one on reading, so a mere placeholder is not put there; it
    // remains in the nested map as the last resort.
    const bool placeholder = reply->content == kMessage || reply->content == kEncrypted;
    if (!placeholder) out["reply_to_message_text"] = toStd(reply->content);
    if (reply->senderName && !reply->senderName->trimmed().isEmpty())
      out["reply_to_message_sender_name"] = toStd(*reply->senderName);
    Json nested = Json::object();
    // The nested keys are those buildReplyMessage looks for in `reply_to_message`. A sender id of
    // 0 is left out, because a missing one reads back as 0 anyway.
    nested["id"] = toStd(reply->stableMessageId());
    nested["text"] = toStd(reply->content);
    if (reply->senderName) nested["sender_full_name"] = toStd(*reply->senderName);
    if (reply->senderId != 0) nested["sender_id"] = reply->senderId;
    out["reply_to_message"] = std::move(nested);
  }
  return out;
}

}  // namespace tamrix
