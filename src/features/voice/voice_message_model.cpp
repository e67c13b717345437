/*
 * Builds a voice message model from a message's JSON and derives the cache key, file extension and
 * encryption state from it. For the URL, duration, waveform and codec, `fromMessage` prefers the
 * nested `audio` map and then falls back to other places in the message. A wrong container or text
 * type throws `AppException`, while an unreadable number falls back to a default. The raw message
 * is kept in `_source`, because the later check for encryption data reads it again.
 */
#include "features/voice/voice_message_model.h"

#include "core/errors/app_exception.h"
#include "utils/type_helpers.h"

#include <initializer_list>

namespace tamrix {
namespace {

// Lives as long as the program, so `mapOrEmpty` can return a reference to it.
const Json kEmpty = Json::object();

// The first of `keys` in `map` whose value is not null.
const Json* firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  if (!map.is_object()) return nullptr;
  for (const char* key : keys) {
    const auto it = map.find(key);
    // The result points into `map` and is valid only while that object lives unchanged.
    if (it != map.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Values that are not strings become their JSON text: the number 42 gives `42`, so ids may arrive
// as numbers or as strings.
QString textForm(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>());
  return toQString(value.dump());
}

bool hasText(const Json* value) { return value && !value->is_null() && !textForm(*value).trimmed().isEmpty(); }

bool hasContent(const Json* value) {
  if (!value || value->is_null()) return false;
  // Containers are judged by their size, since the JSON text of an empty one, `{}` or `[]`, would
  // pass `hasText` as content.
  if (value->is_object() || value->is_array()) return !value->empty();
  return hasText(value);
}

// `strict` decides what a value of the wrong type means: an exception while a message is parsed,
// an empty map when the stored one is examined again. The reference points into `message` or to
// `kEmpty`.
const Json& mapOrEmpty(const Json& message, const char* key, bool strict) {
  const auto it = message.find(key);
  if (it == message.end() || it->is_null()) return kEmpty;
  if (!it->is_object()) {
    if (strict) throw AppException(QStringLiteral("voice %1 is not a map").arg(QString::fromUtf8(key)));
    return kEmpty;
  }
  return *it;
}

bool isTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// Unlike `textForm`, this converts nothing: a missing value gives none, and a value that is not a
// string throws.
std::optional<QString> textField(const Json* value, const char* what) {
  if (!value) return std::nullopt;
  if (!value->is_string()) throw AppException(QStringLiteral("voice %1 is not text").arg(QString::fromUtf8(what)));
  return toQString(value->get<std::string>());
}

// FNV-1a over the UTF-8 bytes: the same number for the same text in every run.
int64_t stableHash(const QString& text) {
  uint32_t hash = 2166136261u;
  for (const char byte : text.toUtf8()) {
    hash ^= static_cast<uint8_t>(byte);
    hash *= 16777619u;
  }
  // The 32-bit hash is widened to 64 bits, so the result is never negative.
  return hash;
}

}  // namespace

// The payload needs a nonce, a tag and keys, but they may be spread out: a nonce in `audio`, a
// `mac` in `file` and keys in the message itself are enough together.
bool VoiceMessageModel::hasEncryptedVoicePayload(const Json& audio, const Json& file, const Json& message) {
  auto textIn = [](const Json& map, const char* key) { return hasText(firstPresent(map, {key})); };
  const bool nonce = textIn(audio, "nonce") || textIn(file, "nonce") || textIn(message, "nonce");
  auto tagIn = [&](const Json& map) { return textIn(map, "mac") || textIn(map, "auth_tag"); };
  const bool tag = tagIn(audio) || tagIn(file) || tagIn(message);
  auto keysIn = [](const Json& map) {
    if (!map.is_object()) return false;
    for (const char* key :
         {"encrypted_keys", "encrypted_keys_meta", "encryptedKeys", "encryptedKeysMeta", "keys_meta"}) {
      // Each name is tested for content, not just for presence, so an empty `encrypted_keys` does
      // not hide a filled `keys_meta`.
      const auto it = map.find(key);
      if (it != map.end() && hasContent(&*it)) return true;
    }
    return false;
  };
  return nonce && tag && (keysIn(audio) || keysIn(file) || keysIn(message));
}

VoiceMessageModel VoiceMessageModel::fromMessage(const Json& message, bool isOwnMessage) {
  const Json& m = message.is_object() ? message : kEmpty;
  const Json& audio = mapOrEmpty(m, "audio", true);
  const Json& file = mapOrEmpty(m, "file", true);
  VoiceMessageModel model;
  model._own = isOwnMessage;
  model._source = m;

  const Json* fileIdValue = firstPresent(audio, {"file_id"});
  if (!fileIdValue) fileIdValue = firstPresent(file, {"id"});
  const QString fileIdText = fileIdValue ? textForm(*fileIdValue).trimmed() : QString();
  bool whole = false;
  const qlonglong parsed = fileIdText.toLongLong(&whole);
  // Only text that is wholly an integer becomes the numeric id. Other text, such as `abc`, leaves
  // `_fileId` unset but still serves for the download path below.
  if (whole) model._fileId = parsed;

  const Json* url = firstPresent(audio, {"url", "download_url", "public_url"});
  if (!url) url = firstPresent(file, {"download_url", "public_url", "url"});
  if (!url) url = firstPresent(m, {"file_download_url", "file_url"});
  // A URL given in the message wins; the path is built from the file id only when none of the keys
  // holds a value. An id of 42 gives `/api/v1/files/42/download`.
  if (url)
    model._url = textForm(*url);
  else if (!fileIdText.isEmpty())
    model._url = QStringLiteral("/api/v1/files/%1/download").arg(fileIdText);

  // Milliseconds first, wherever they are: a present `duration_ms` of the audio map decides even
  // when a flat one says otherwise.
  const Json* ms = firstPresent(audio, {"duration_ms"});
  if (!ms) ms = firstPresent(m, {"audio_duration_ms", "duration_ms"});
  // A value that cannot be read counts as 0 and so leads to the plain duration fields, as a zero
  // or negative one does.
  const int64_t msValue = ms ? safeInt(*ms).value_or(0) : 0;
  if (msValue > 0) {
    model._duration = std::chrono::milliseconds(msValue);
  } else {
    const Json* plain = firstPresent(audio, {"duration"});
    if (!plain) plain = firstPresent(m, {"audio_duration", "duration"});
    const int64_t value = plain ? safeInt(*plain).value_or(0) : 0;
    // The plain field has no stated unit, so its size decides: above 999 it is milliseconds,
    // otherwise seconds. 12 and 12000 both mean 12 seconds; 999 is 999 seconds, but 1000 is one
    // second.
    if (value > 999)
      model._duration = std::chrono::milliseconds(value);
    else if (value > 0)
      model._duration = std::chrono::seconds(value);
  }

  const Json* waveform = firstPresent(audio, {"waveform"});
  if (!waveform) waveform = firstPresent(m, {"audio_waveform"});
  if (waveform) {
    if (!waveform->is_array()) throw AppException(QStringLiteral("voice waveform is not a list"));
    for (const Json& v : *waveform) {
      if (v.is_number_integer()) {
        model._waveform.push_back(int(v.get<int64_t>()));
        continue;
      }
      // Numeric text such as `"7"` is accepted; a fraction like 0.5 or other text becomes 0.
      // Adding 0 instead of skipping the element keeps the later bars in their places.
      bool ok = false;
      const int read = textForm(v).trimmed().toInt(&ok);
      model._waveform.push_back(ok ? read : 0);
    }
  }

  const Json* local = firstPresent(audio, {"local_path", "localPath"});
  if (!local) local = firstPresent(m, {"local_path", "localPath"});
  if (local && !textForm(*local).trimmed().isEmpty()) model._localPath = textForm(*local).trimmed();

  if (const Json* id = firstPresent(m, {"id"})) model._messageId = textForm(*id);

  const Json* codec = firstPresent(audio, {"codec"});
  if (!codec) codec = firstPresent(m, {"audio_codec"});
  model._codec = textField(codec, "codec");
  const Json* mime = firstPresent(audio, {"mime"});
  if (!mime) mime = firstPresent(file, {"mime", "mime_type"});
  model._mime = textField(mime, "mime");

  // Only a JSON `true` counts, not 1 or `"true"`, and one such flag in any of the three places is
  // enough.
  model._listened = isTrue(firstPresent(m, {"listened"})) || isTrue(firstPresent(audio, {"listened"})) ||
                    isTrue(firstPresent(m, {"is_listened"}));
  // The flag alone also marks the message as encrypted, even without nonce, tag or keys;
  // `needsCryptoMetadataRefresh` looks for that case.
  model._encrypted = hasEncryptedVoicePayload(audio, file, m) || isTrue(firstPresent(audio, {"encrypted"})) ||
                     isTrue(firstPresent(m, {"encrypted"}));
  return model;
}

// Message `15` with file id 42 gives `15_42`. Without a numeric file id the hash of the URL takes
// its place, so the key then changes whenever the URL does.
QString VoiceMessageModel::cacheKey() const {
  const int64_t n = _fileId ? *_fileId : stableHash(_url);
  return QStringLiteral("%1_%2").arg(_messageId).arg(n);
}

// The codec is asked first, then the MIME type, then the URL; a codec that matches nothing falls
// through to the next source. With no codec, `audio/mp4` gives `m4a`.
std::optional<QString> VoiceMessageModel::preferredFileExtension() const {
  const QString codec = _codec.value_or(QString()).trimmed().toLower();
  if (!codec.isEmpty()) {
    if (codec.contains(QLatin1String("ogg")) || codec.contains(QLatin1String("opus"))) return QStringLiteral("ogg");
    if (codec.contains(QLatin1String("aac")) || codec.contains(QLatin1String("m4a"))) return QStringLiteral("m4a");
    if (codec.contains(QLatin1String("mpeg")) || codec.contains(QLatin1String("mp3"))) return QStringLiteral("mp3");
    if (codec.contains(QLatin1String("wav")) || codec.contains(QLatin1String("pcm"))) return QStringLiteral("wav");
  }
  const QString mime = _mime.value_or(QString()).trimmed().toLower();
  if (!mime.isEmpty()) {
    if (mime.contains(QLatin1String("ogg")) || mime.contains(QLatin1String("opus"))) return QStringLiteral("ogg");
    if (mime.contains(QLatin1String("mp4")) || mime.contains(QLatin1String("aac")) ||
        mime.contains(QLatin1String("m4a")))
      return QStringLiteral("m4a");
    if (mime.contains(QLatin1String("mpeg")) || mime.contains(QLatin1String("mp3"))) return QStringLiteral("mp3");
    if (mime.contains(QLatin1String("wav"))) return QStringLiteral("wav");
  }
  const QString url = _url.toLower();
  // Searches the whole URL, not just its end, so a query does not get in the way: `/a.m4a?x=1`
  // gives `m4a`. The `+ 1` skips the dot.
  for (const char* ext : {".ogg", ".m4a", ".mp3", ".wav", ".aac"})
    if (url.contains(QLatin1String(ext))) return QString::fromLatin1(ext + 1);
  return std::nullopt;
}

bool VoiceMessageModel::hasRecoverableEncryptedPayload() const {
  // Reads the maps without `strict`, so a value of the wrong type counts as empty and does not
  // throw.
  return hasEncryptedVoicePayload(mapOrEmpty(_source, "audio", false), mapOrEmpty(_source, "file", false), _source);
}

// True for a message marked as encrypted whose nonce, tag or keys are missing, provided it has a
// URL that is not blank.
bool VoiceMessageModel::needsCryptoMetadataRefresh() const {
  return _encrypted && !hasRecoverableEncryptedPayload() && !_url.trimmed().isEmpty();
}

}  // namespace tamrix
