/*
 * Brings the different ways a raw message can describe its attachment to one map with fixed key
 * names. extractFileMetadata picks a source, fills its gaps and gets the addresses from
 * resolveFileUrl and then resolvePreviewUrl. Its result has the keys that hasEncryptedFilePayload,
 * buildFileEntry, buildAudioEntry and imageAttachment read from their file map. The
 * encrypted-payload decision is handed to the last step of a file or image entry as a plain flag.
 * Overloads that take the message as Json only wrap it in a MapIndex, so a caller making several
 * calls can build the index once and reuse it.
 */
#include "features/chat/data/mappers/message_file_metadata.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

using namespace mapread;

namespace {

// Only the text is lower-cased, so the endings must be given in lower case.
bool endsWithAny(const QString& text, std::initializer_list<const char*> endings) {
  const QString lower = text.toLower();
  for (const char* e : endings) {
    if (lower.endsWith(QLatin1String(e))) return true;
  }
  return false;
}

// No text becomes a JSON null, which keeps the key in the output map.
Json jsonText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }

bool textNotBlank(const Json* v) { return !isBlank(textForm(v)); }

const Json* fileField(const Json* file, const char* key) { return file ? present(*file, key) : nullptr; }

// Writes `value` under `key` when the current value is null, blank text or an empty collection.
void putIfMissing(Json& entry, const char* key, const Json* value) {
  if (!value || value->is_null()) return;
  auto it = entry.find(key);
  if (it != entry.end()) {
    const Json& cur = *it;
    // false and 0 are values and stay; only null, blank text and empty collections give way.
    const bool missing = cur.is_null() || (cur.is_string() && toQString(cur.get<std::string>()).trimmed().isEmpty()) ||
                         ((cur.is_array() || cur.is_object()) && cur.empty());
    if (!missing) return;
  }
  entry[key] = *value;
}

}  // namespace

// Works on names and addresses alike, but looks at the very end: "a.JPG" matches, "a.jpg?size=2"
// does not.
bool MessageFileMetadata::isImageByExtension(const QString& text) {
  return endsWithAny(text, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"});
}

bool MessageFileMetadata::isVideoByExtension(const QString& text) {
  return endsWithAny(text, {".mp4", ".mov", ".avi", ".mkv", ".webm", ".m4v", ".3gp", ".wmv"});
}

// Zero, negative and unreadable sizes all become "unknown", so a layout never receives a dimension
// below 1.
std::optional<int64_t> MessageFileMetadata::positivePixelDimension(const Json* value) {
  if (!value) return std::nullopt;
  auto v = safeInt(*value);
  if (v && *v >= 1) return v;
  return std::nullopt;
}

// Numbers and booleans are never empty, not even 0 or false.
bool MessageFileMetadata::encryptedValueLooksEmpty(const Json* value) {
  if (!value || value->is_null()) return true;
  if (value->is_string()) return toQString(value->get<std::string>()).trimmed().isEmpty();
  if (value->is_object() || value->is_array()) return value->empty();
  return false;
}

// Later maps win key by key. With a {"k1":"x"}, b {"k1":"y","k2":"z"} and c {"k1":""}, the result
// is {"k1":"y","k2":"z"}. Values are replaced whole, not merged further down.
Json MessageFileMetadata::mergeEncryptedKeyedMaps(const Json* a, const Json* b, const Json* c) {
  Json out = Json::object();
  for (const Json* src : {a, b, c}) {
    // Null pointers and non-objects are skipped, so callers can pass a source they may not have.
    if (!src || !src->is_object() || src->empty()) continue;
    for (auto it = src->begin(); it != src->end(); ++it) {
      // Tested before writing; otherwise a blank entry in a later map would erase a usable one
      // from an earlier map.
      if (encryptedValueLooksEmpty(&it.value())) continue;
      out[it.key()] = it.value();
    }
  }
  return out;
}

// Cuts a trailing API prefix off the base, because the paths joined to it can carry that prefix
// themselves and it would otherwise appear twice.
QString MessageFileMetadata::effectiveBase(const QString& baseUrl) {
  QString base = baseUrl.trimmed();
  // The longer ending is tested first, and 8 and 7 are the lengths of the two endings.
  if (base.endsWith(QLatin1String("/api/v1/")))
    base.chop(8);
  else if (base.endsWith(QLatin1String("/api/v1")))
    base.chop(7);
  return base;
}

QString MessageFileMetadata::resolveRelative(const QString& path, const QString& baseUrl) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return QString();
  const QString lower = trimmed.toLower();
  // The scheme is compared in lower case, but the address is returned in its own case, since paths
  // can be case-sensitive.
  if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) return trimmed;
  const QString base = effectiveBase(baseUrl);
  // Without a base the relative path is returned as it is, so the result is not guaranteed to be
  // absolute.
  if (base.isEmpty()) return trimmed;
  return trimmed.startsWith('/') ? base + trimmed : base + '/' + trimmed;
}

std::optional<QString> MessageFileMetadata::resolveFileUrl(const Json& file, const Json& message,
                                                           const QString& baseUrl) {
  return resolveFileUrl(file, mapread::MapIndex(message), baseUrl);
}

std::optional<QString> MessageFileMetadata::resolveFileUrl(const Json& file, const mapread::MapIndex& message,
                                                           const QString& baseUrl) {
  // The file's own id comes first, then its _id, then the message's file_id; an empty string means
  // that none was found.
  const QString fileId =
      firstNonEmptyString({present(file, "id")})
          .value_or(firstNonEmptyString({present(file, "_id")})
                        .value_or(firstNonEmptyString({present(message, "file_id")}).value_or(QString())));
  const Json* messageUrl = present(message, "file_url");
  if (!messageUrl) messageUrl = present(message, "file_download_url");
  // The file's url outranks the address on the message, and public_url and download_url serve only
  // when both are empty.
  const QString candidate = firstNonEmptyString({present(file, "url"), messageUrl, present(file, "public_url"),
                                                 present(file, "download_url")})
                                .value_or(QString());
  // With an id and a base, a missing address or one containing "uploads/" is replaced by the
  // download endpoint: id 7 and "/uploads/a.png" give base + "/api/v1/files/7/download". Another
  // address, such as "/media/a.png", is only joined to the base.
  const QString base = effectiveBase(baseUrl);
  // Without a base there is no download URL to build; the candidate (if any) is all there is.
  if (!fileId.isEmpty() && !base.isEmpty() && (candidate.isEmpty() || candidate.contains(QLatin1String("uploads/"))))
    return base + QStringLiteral("/api/v1/files/") + fileId + QStringLiteral("/download");
  if (!candidate.isEmpty()) return resolveRelative(candidate, baseUrl);
  return std::nullopt;
}

std::optional<QString> MessageFileMetadata::resolvePreviewUrl(const Json& file, const std::optional<QString>& fileUrl,
                                                              const QString& baseUrl) {
  // Kept in a local because the list below holds a pointer to it. The file's own address is the
  // last choice, so a file without a thumbnail previews itself.
  const Json urlJson = jsonText(fileUrl);
  auto first = firstNonEmptyString({present(file, "preview_url"), present(file, "previewUrl"),
                                    present(file, "thumbnail_url"), present(file, "thumbnail"),
                                    present(file, "thumb_url"), present(file, "image_url"), &urlJson});
  if (!first) return std::nullopt;
  // A file address that is already absolute passes through unchanged, so resolving it a second
  // time does no harm.
  return resolveRelative(*first, baseUrl);
}

std::optional<Json> MessageFileMetadata::extractFileMetadata(const Json& message, const QString& baseUrl) {
  return extractFileMetadata(mapread::MapIndex(message), baseUrl);
}

std::optional<Json> MessageFileMetadata::extractFileMetadata(const mapread::MapIndex& message, const QString& baseUrl) {
  const Json* metaValue = present(message, "metadata");
  const Json& meta = metaValue ? safeMapView(*metaValue) : safeMapView(Json());
  std::optional<Json> source;
  // The first match decides: the message's file object, then a non-empty one in the metadata. The
  // flat keys are a source of their own only when the metadata is empty; otherwise they just fill
  // gaps further down.
  if (const Json* f = present(message, "file"); f && f->is_object()) {
    source = *f;
  } else if (!meta.empty()) {
    if (const Json* mf = present(meta, "file"); mf && mf->is_object() && !mf->empty()) source = *mf;
  } else if (present(message, "file_id") || present(message, "file_url") || present(message, "file_name")) {
    Json flat = Json::object();
    // A key found under none of its names is still written, as null, so the flat map has all five
    // keys.
    auto copy = [&](const char* key, std::initializer_list<std::string_view> from) {
      const Json* v = firstPresent(message, from);
      flat[key] = v ? *v : Json(nullptr);
    };
    copy("id", {"file_id"});
    copy("name", {"file_name", "fileName"});
    copy("size", {"file_size"});
    copy("mime", {"file_mime"});
    copy("url", {"file_url", "file_download_url"});
    source = std::move(flat);
  }
  if (!source) return std::nullopt;
  Json& src = *source;

  // Takes the source as auto because it runs over both the metadata, a Json, and the message, a
  // MapIndex. It writes only keys the file map lacks and skips blank text, so the order of calls
  // sets the precedence.
  auto fillFrom = [&](const auto& flat, const char* key, std::initializer_list<std::string_view> from) {
    if (present(src, key)) return;
    const Json* v = firstPresent(flat, from);
    if (!v) return;
    if (v->is_string() && toQString(v->get<std::string>()).trimmed().isEmpty()) return;
    src[key] = *v;
  };
  // Metadata goes before the message: a file_name found in both is taken from the metadata, and
  // the file object's own name beats either.
  if (!meta.empty()) {
    auto fill = [&](const char* key, std::initializer_list<std::string_view> from) { fillFrom(meta, key, from); };
    fill("id", {"file_id"});
    fill("name", {"file_name"});
    fill("size", {"file_size"});
    fill("mime", {"file_mime"});
    fill("url", {"file_url", "file_download_url"});
    fill("public_url", {"public_url"});
    fill("width", {"width", "image_width"});
    fill("height", {"height", "image_height"});
  }
  // A sender's own row keeps the "file" map it was drawn with while uploading, and the server's
  // answer merged over it names the stored file only in its flat keys: without them the row has
  // neither id nor address once its local copy is gone, and groups into no album.
  fillFrom(message, "id", {"file_id"});
  fillFrom(message, "name", {"file_name"});
  fillFrom(message, "size", {"file_size"});
  fillFrom(message, "mime", {"file_mime"});
  fillFrom(message, "url", {"file_url", "file_download_url"});

  // The first place that has the key decides: file map, message, then metadata. Positivity is
  // checked once, on the chosen value, so a width of 0 in the file map gives no width instead of a
  // further search.
  auto dimension = [&](const char* a, const char* b) {
    const Json* v = firstPresent(src, {a, b});
    if (!v) v = firstPresent(message, {a, b});
    if (!v) v = firstPresent(meta, {a, b});
    return positivePixelDimension(v);
  };
  const auto width = dimension("width", "image_width");
  const auto height = dimension("height", "image_height");

  std::optional<QString> name = requireText(src, "name");
  if (!name) name = requireText(src, "file_name");
  if (isBlank(name)) {
    name.reset();
    // The message's own text can serve as the name, but only when it ends like an image or video:
    // "photo.jpg" is taken, "see you at five" is not.
    for (const char* key : {"file_name", "fileName", "text", "content", "preview"}) {
      const Json* v = present(message, key);
      if (!v || !v->is_string()) continue;
      const QString t = toQString(v->get<std::string>()).trimmed();
      if (!t.isEmpty() && (isImageByExtension(t) || isVideoByExtension(t))) {
        name = t;
        break;
      }
    }
  }

  // The file address has to be resolved first, because the preview falls back to it.
  const auto url = resolveFileUrl(src, message, baseUrl);
  const auto previewUrl = resolvePreviewUrl(src, url, baseUrl);
  // The flag may sit on the file, the message or the metadata. Without it, a name such as
  // "VideoCircle_12.mp4" is enough, compared in lower case.
  const bool videoCircle = isTrue(src, "video_circle") || isTrue(message, "video_circle") ||
                           isTrue(meta, "video_circle") ||
                           (name && name->toLower().startsWith(QLatin1String("videocircle_")));

  // Built from nothing, so only keys named here survive. The id, name, size, mime, url and
  // previewUrl keys are written in every case, null when unknown; the rest appear only when there
  // is a value.
  Json out = Json::object();
  out["id"] = src.contains("id") ? src["id"] : Json(nullptr);
  out["name"] = jsonText(name);
  const Json* size = firstPresent(src, {"size", "file_size"});
  out["size"] = size ? *size : Json(nullptr);
  const Json* mime = firstPresent(src, {"mime", "file_mime"});
  out["mime"] = mime ? *mime : Json(nullptr);
  out["url"] = jsonText(url);
  out["previewUrl"] = jsonText(previewUrl);
  if (width) out["width"] = *width;
  if (height) out["height"] = *height;
  if (videoCircle) out["video_circle"] = true;
  // Copied under their own names: auth_tag stays apart from mac here, and readers accept either.
  for (const char* key : {"encrypted", "encrypted_payload", "nonce", "mac", "auth_tag"}) {
    if (const Json* v = present(src, key)) out[key] = *v;
  }
  // From here on the key maps have one spelling, which is why buildFileEntry looks for just the
  // snake_case names in the file map.
  if (const Json* v = firstPresent(src, {"encrypted_keys", "encryptedKeys"})) out["encrypted_keys"] = *v;
  if (const Json* v = firstPresent(src, {"encrypted_keys_meta", "encryptedKeysMeta", "keys_meta"}))
    out["encrypted_keys_meta"] = *v;
  for (const char* key : {"encrypted_keys_format", "encryption_version"}) {
    if (const Json* v = present(src, key)) out[key] = *v;
  }
  return out;
}

bool MessageFileMetadata::hasEncryptedFilePayload(const Json& message, const Json* fileMap) {
  return hasEncryptedFilePayload(mapread::MapIndex(message), fileMap);
}

bool MessageFileMetadata::hasEncryptedFilePayload(const mapread::MapIndex& message, const Json* fileMap) {
  // Only the message's flag counts; an "encrypted" key in the file map alone does not make the
  // answer true.
  if (const Json* encrypted = message.entry("encrypted"); !encrypted || !safeBool(*encrypted)) return false;
  if (!fileMap) return false;
  // A message carrying encrypted text is ruled out, so the nonce and mac beside that text are not
  // taken for the file's.
  if (textNotBlank(present(message, "encrypted_text"))) return false;
  // The nonce and the mac are looked up separately, each on the message first and then on the
  // file, so the two may come from different places.
  const Json* nonce = present(message, "nonce");
  if (!nonce) nonce = fileField(fileMap, "nonce");
  if (!textNotBlank(nonce)) return false;
  const Json* mac = firstPresent(message, {"mac", "auth_tag"});
  if (!mac) mac = firstPresent(*fileMap, {"mac", "auth_tag"});
  if (!textNotBlank(mac)) return false;
  // Either the keys or their meta will do, on the message or on the file.
  return firstPresent(message, {"encrypted_keys", "encryptedKeys", "encrypted_keys_meta", "encryptedKeysMeta"}) ||
         firstPresent(*fileMap, {"encrypted_keys", "encryptedKeys", "encrypted_keys_meta", "encryptedKeysMeta"});
}

std::optional<Json> MessageFileMetadata::buildAudioEntry(const Json& message, const Json* fileMap) {
  return buildAudioEntry(mapread::MapIndex(message), fileMap);
}

// Two shapes lead to an entry. An audio object on the message is copied and completed; without
// one, the entry is assembled from the flat audio keys. A message with neither gives nullopt.
std::optional<Json> MessageFileMetadata::buildAudioEntry(const mapread::MapIndex& message, const Json* fileMap) {
  // A message without a file (nearly every one) reads an empty map kept for the process.
  static const Json emptyFile = Json::object();
  const Json& file = fileMap ? *fileMap : emptyFile;
  const Json* messageKeys = firstPresent(message, {"encrypted_keys", "encryptedKeys"});
  const Json* messageKeysMeta = firstPresent(message, {"encrypted_keys_meta", "encryptedKeysMeta"});

  if (const Json* audio = present(message, "audio"); audio && audio->is_object()) {
    Json entry = *audio;
    const Json falseValue = false;
    const Json* enc = present(message, "encrypted");
    if (!enc) enc = present(file, "encrypted");
    // The audio object's own flag stays if it has one; then the message, the file and finally
    // false are used.
    putIfMissing(entry, "encrypted", enc ? enc : &falseValue);

    const Json ownNonce = entry.value("nonce", Json());
    // Here the audio object's own nonce comes last: with "A" on the message and "B" in the audio
    // object, the entry ends up with "A".
    if (auto nonce =
            firstNonEmptyString({present(message, "nonce"), present(message, "salt"), present(message, "iv"),
                                 present(message, "initialization_vector"), present(file, "nonce"), &ownNonce})) {
      entry["nonce"] = toStd(*nonce);
    } else if (!entry.contains("nonce")) {
      // The key is made to exist, so a reader finds null instead of a missing entry.
      entry["nonce"] = nullptr;
    }
    const Json ownMac = entry.value("mac", Json());
    const Json ownTag = entry.value("auth_tag", Json());
    if (auto mac = firstNonEmptyString({present(message, "mac"), present(message, "auth_tag"), present(message, "tag"),
                                        present(file, "mac"), present(file, "auth_tag"), &ownMac, &ownTag})) {
      entry["mac"] = toStd(*mac);
    } else if (!entry.contains("mac")) {
      entry["mac"] = nullptr;
    }
    const Json ownKeys = entry.value("encrypted_keys", Json());
    // The order sets precedence: the audio object's own keys, overlaid by the file's and then by
    // the message's.
    Json keys = mergeEncryptedKeyedMaps(&ownKeys, present(file, "encrypted_keys"), messageKeys);
    if (!keys.empty()) entry["encrypted_keys"] = std::move(keys);
    const Json ownKeysMeta = entry.value("encrypted_keys_meta", Json());
    Json keysMeta = mergeEncryptedKeyedMaps(&ownKeysMeta, present(file, "encrypted_keys_meta"), messageKeysMeta);
    if (!keysMeta.empty()) entry["encrypted_keys_meta"] = std::move(keysMeta);
    const Json ownFormat = entry.value("encrypted_keys_format", Json());
    if (auto format =
            firstNonEmptyString({present(message, "encrypted_keys_format"), present(message, "encryptedKeysFormat"),
                                 present(file, "encrypted_keys_format"), &ownFormat})) {
      const Json f = toStd(*format);
      // A format already in the entry stays unless it is blank, although it stands last in the
      // list above; the message and the file only fill a gap.
      putIfMissing(entry, "encrypted_keys_format", &f);
    }
    // The id and the address also fill gaps only, with the message asked before the file.
    const Json* fileId = present(message, "file_id");
    if (!fileId) fileId = present(file, "id");
    putIfMissing(entry, "file_id", fileId);
    const Json* url = present(message, "file_url");
    if (!url) url = present(file, "url");
    putIfMissing(entry, "url", url);
    return entry;
  }

  // A duration alone marks a voice message, even when has_audio is absent or false.
  if (!isTrue(message, "has_audio") && !present(message, "audio_duration_ms")) return std::nullopt;
  Json entry = Json::object();
  // Writes the key in every case, with the fallback when the message has neither spelling: null
  // for the sound's properties, false for listened.
  auto pick = [&](const char* key, std::initializer_list<std::string_view> from, Json fallback) {
    const Json* v = firstPresent(message, from);
    entry[key] = v ? *v : std::move(fallback);
  };
  pick("duration_ms", {"audio_duration_ms", "audioDurationMs"}, nullptr);
  pick("waveform", {"audio_waveform", "audioWaveform"}, nullptr);
  pick("codec", {"audio_codec", "audioCodec"}, nullptr);
  pick("sample_rate", {"audio_sample_rate", "audioSampleRate"}, nullptr);
  pick("listened", {"audio_listened", "audioListened"}, false);
  const Json* enc = present(message, "encrypted");
  if (!enc) enc = present(file, "encrypted");
  entry["encrypted"] = enc ? *enc : Json(false);
  const Json* fileId = present(message, "file_id");
  if (!fileId) fileId = present(file, "id");
  entry["file_id"] = fileId ? *fileId : Json(nullptr);
  const Json* url = present(message, "file_url");
  if (!url) url = present(file, "url");
  entry["url"] = url ? *url : Json(nullptr);
  // Unlike the branch for an audio object, a nonce or mac that is not found leaves its key out of
  // the entry.
  if (auto nonce = firstNonEmptyString({present(message, "nonce"), present(message, "salt"), present(file, "nonce")}))
    entry["nonce"] = toStd(*nonce);
  if (auto mac = firstNonEmptyString(
          {present(message, "mac"), present(message, "auth_tag"), present(file, "mac"), present(file, "auth_tag")}))
    entry["mac"] = toStd(*mac);
  // The message's keys come after the file's and so win where both have the same key; there is no
  // third source in this shape.
  Json keys = mergeEncryptedKeyedMaps(present(file, "encrypted_keys"), messageKeys, nullptr);
  if (!keys.empty()) entry["encrypted_keys"] = std::move(keys);
  Json keysMeta = mergeEncryptedKeyedMaps(present(file, "encrypted_keys_meta"), messageKeysMeta, nullptr);
  if (!keysMeta.empty()) entry["encrypted_keys_meta"] = std::move(keysMeta);
  return entry;
}

Json MessageFileMetadata::buildFileEntry(const Json& message, const Json& fileMap, bool encryptedPayload) {
  return buildFileEntry(mapread::MapIndex(message), fileMap, encryptedPayload);
}

Json MessageFileMetadata::buildFileEntry(const mapread::MapIndex& message, const Json& fileMap, bool encryptedPayload) {
  Json entry = fileMap;
  // An unencrypted file is a plain copy of its map, and the message is not consulted.
  if (!encryptedPayload) return entry;
  entry["encrypted_payload"] = true;
  // Message values replace those copied from the file map, and the file's serve as fallback. All
  // five keys below end up in the entry, null when neither side has them, and an auth_tag on its
  // own is stored as mac.
  auto set = [&](const char* key, std::initializer_list<std::string_view> messageKeys,
                 std::initializer_list<std::string_view> fileKeys) {
    const Json* v = firstPresent(message, messageKeys);
    if (!v) v = firstPresent(fileMap, fileKeys);
    entry[key] = v ? *v : Json(nullptr);
  };
  set("nonce", {"nonce"}, {"nonce"});
  set("mac", {"mac", "auth_tag"}, {"mac", "auth_tag"});
  set("encrypted_keys", {"encrypted_keys", "encryptedKeys"}, {"encrypted_keys"});
  set("encrypted_keys_meta", {"encrypted_keys_meta", "encryptedKeysMeta"}, {"encrypted_keys_meta"});
  set("encrypted_keys_format", {"encrypted_keys_format", "encryptedKeysFormat"}, {"encrypted_keys_format"});
  return entry;
}

std::optional<QString> MessageFileMetadata::imageAttachment(const Json& fileMap, bool encryptedPayload,
                                                            const QString& baseUrl) {
  // The preview is preferred to the full file, which serves only when there is no preview text.
  const QString candidate = textOr(present(fileMap, "previewUrl"), textOr(present(fileMap, "url")));
  // An encrypted payload gives no image address, whatever its type or name says.
  if (candidate.isEmpty() || encryptedPayload) return std::nullopt;
  const QString mime = textOr(present(fileMap, "mime"));
  const QString name = textOr(present(fileMap, "name"));
  // One sign is enough. The download endpoint built by resolveFileUrl has no extension, so for
  // such an address the mime type or the name has to tell.
  const bool image =
      mime.startsWith(QLatin1String("image/")) || isImageByExtension(name) || isImageByExtension(candidate);
  if (!image) return std::nullopt;
  // Only a path with a leading slash is joined to the base; any other candidate is returned as it
  // stands.
  return candidate.startsWith('/') ? resolveRelative(candidate, baseUrl) : candidate;
}

}  // namespace tamrix
