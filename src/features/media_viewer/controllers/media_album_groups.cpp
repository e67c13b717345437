#include "features/media_viewer/controllers/media_album_groups.h"

#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace tamrix {

namespace {

using namespace std::string_view_literals;

std::optional<QString> nonBlank(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    // Trimmed before the conversion: this runs for every photo of a chat on each change of its list.
    std::string_view view = value->get_ref<const std::string&>();
    const size_t first = view.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) return std::nullopt;
    view = view.substr(first, view.find_last_not_of(" \t\n\r\v\f") - first + 1);
    const QString text = QString::fromUtf8(view.data(), qsizetype(view.size()));
    // Spaces outside ASCII at either end (a no-break space, say) are trimmed as well.
    if (static_cast<unsigned char>(view.front()) < 0x80 && static_cast<unsigned char>(view.back()) < 0x80) return text;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
  }
  const QString text = mapread::textOr(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

bool equalsAsciiNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    if (char(std::tolower(static_cast<unsigned char>(text[k]))) != lower[k]) return false;
  }
  return true;
}

Json stableEncodedMap(const Json& value) {
  Json sorted = Json::object();
  const Json normal = MediaAlbumGroups::normalizeEncryptedMapValue(value);
  if (!normal.is_object() || normal.empty()) return sorted;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, entry] : normal.items()) {
    const std::optional<QString> text = mapread::textForm(&entry);
    entries.emplace_back(key, text ? text->toStdString() : std::string());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [key, text] : entries) sorted[key] = text;
  return sorted;
}

// What the two rules below read of a file description, found in one walk over its entries: the
// grouping reads them for every photo of a chat.
struct FileFields {
  const Json* url = nullptr;
  const Json* publicUrl = nullptr;
  const Json* encryptedPayload = nullptr;
  const Json* mime = nullptr;
  const Json* name = nullptr;
};

FileFields fileFieldsOf(const Json& file) {
  FileFields out;
  if (!file.is_object()) return out;
  for (const auto& [key, value] : file.get_ref<const Json::object_t&>()) {
    if (value.is_null()) continue;
    // A repeated key keeps its first value, as a lookup finds it.
    const Json** slot = key == "url"sv                 ? &out.url
                        : key == "public_url"sv        ? &out.publicUrl
                        : key == "encrypted_payload"sv ? &out.encryptedPayload
                        : key == "mime"sv              ? &out.mime
                        : key == "name"sv              ? &out.name
                                                       : nullptr;
    if (slot && !*slot) *slot = &value;
  }
  return out;
}

// The same of a message's metadata, which the reading of it (`MessageMetadata`) reads alike: the
// map is at hand here, where the reading is one more pointer away.
struct PhotoFields {
  const Json* metadata = nullptr;  // an object, or none
  const Json* file = nullptr;      // its "file" map, or none
  const Json* encryptedPayload = nullptr;
  const Json* fileUrl = nullptr;
  const Json* fileUrlCamel = nullptr;
  FileFields inFile;
};

PhotoFields photoFieldsOf(const Message& message) {
  PhotoFields out;
  if (!message.metadata || !message.metadata->is_object()) return out;
  out.metadata = message.metadata.get();
  const Json* file = nullptr;
  for (const auto& [key, value] : out.metadata->get_ref<const Json::object_t&>()) {
    if (value.is_null()) continue;
    const Json** slot = key == "file"sv                ? &file
                        : key == "encrypted_payload"sv ? &out.encryptedPayload
                        : key == "file_url"sv          ? &out.fileUrl
                        : key == "fileUrl"sv           ? &out.fileUrlCamel
                                                       : nullptr;
    if (slot && !*slot) *slot = &value;
  }
  if (file && file->is_object()) {
    out.file = file;
    out.inFile = fileFieldsOf(*file);
  }
  return out;
}

std::optional<QString> imageUrlOf(const Message& message, const PhotoFields& fields) {
  for (const QString& attachment : message.attachments) {
    const QString text = attachment.trimmed();
    if (!text.isEmpty()) return text;
  }
  for (const Json* value : {fields.inFile.url, fields.inFile.publicUrl}) {
    if (std::optional<QString> text = nonBlank(value)) return text;
  }
  for (const Json* value : {fields.fileUrl, fields.fileUrlCamel}) {
    const std::optional<QString> text = mapread::textForm(value);
    if (text && !text->trimmed().isEmpty()) return text->trimmed();
  }
  return std::nullopt;
}

// A text value trimmed of ASCII white space, without a copy.
std::string_view trimmedTextView(const Json* value) {
  if (!value || !value->is_string()) return {};
  std::string_view text = value->get_ref<const std::string&>();
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool encryptedPayloadOf(const Message& message, const PhotoFields& fields, const Json& fileInfo,
                        const FileFields& info) {
  if (!fields.metadata) return false;
  const bool metaEncrypted = fields.encryptedPayload && safeBool(*fields.encryptedPayload);
  if (!fileInfo.is_object() || fileInfo.empty()) return metaEncrypted;
  if ((info.encryptedPayload && safeBool(*info.encryptedPayload)) || metaEncrypted) return true;
  const std::string_view mime = trimmedTextView(info.mime);
  if (!equalsAsciiNoCase(mime, "application/octet-stream") && !equalsAsciiNoCase(mime, "binary/octet-stream"))
    return false;
  std::string name(trimmedTextView(info.name));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("encrypted") != std::string::npos) return true;
  return message.isEncrypted;
}

}  // namespace

std::optional<QString> MediaAlbumGroups::resolveImageUrl(const Message& message) {
  return imageUrlOf(message, photoFieldsOf(message));
}

bool MediaAlbumGroups::isEncryptedImagePayload(const Message& message, const Json& fileInfo) {
  return encryptedPayloadOf(message, photoFieldsOf(message), fileInfo, fileFieldsOf(fileInfo));
}

Json MediaAlbumGroups::normalizeEncryptedMapValue(const Json& value) {
  if (value.is_object()) return value;
  if (value.is_array()) {
    Json map = Json::object();
    for (const Json& entry : value) {
      if (!entry.is_object()) continue;
      const Json* user = mapread::firstPresent(entry, {"user_id", "userId"});
      const Json* device = mapread::firstPresent(entry, {"device_id", "deviceId"});
      const Json* key = mapread::firstPresent(entry, {"key", "encrypted_key"});
      if (!user || !key) continue;
      QString name = mapread::textOr(user);
      const QString deviceText = mapread::textOr(device);
      if (!deviceText.isEmpty()) name += QLatin1Char(':') + deviceText;
      map[name.toStdString()] = *key;
    }
    if (map.empty()) return nullptr;
    return map;
  }
  if (value.is_string()) {
    const std::string text = QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
    if (text.empty()) return nullptr;
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || parsed.is_string()) return nullptr;
    return normalizeEncryptedMapValue(parsed);
  }
  return nullptr;
}

QString MediaAlbumGroups::payloadSignature(const Json& fileInfo) {
  Json signature = Json::object();
  for (const char* key : {"id", "nonce", "mac"}) {
    const Json* value = mapread::present(fileInfo, key);
    signature[key] = mapread::textOr(value).toStdString();
  }
  const Json* keys = mapread::present(fileInfo, "encrypted_keys");
  const Json* meta = mapread::present(fileInfo, "encrypted_keys_meta");
  signature["keys"] = stableEncodedMap(keys ? *keys : Json());
  signature["keys_meta"] = stableEncodedMap(meta ? *meta : Json());
  return QString::fromStdString(signature.dump());
}

MediaGroupResult MediaAlbumGroups::computeMediaGroups(const QList<Message>& messages) {
  MediaGroupResult result;
  const int count = static_cast<int>(messages.size());
  if (count < 2) return result;
  // This runs on every change of a chat's list: an image's file description is shared with its
  // message, never copied, and a stretch builds its album in place.
  static const Json kNoInfo = Json::object();
  AlbumGroupData album;
  auto flush = [&] {
    if (album.images.size() >= 2) {
      const int start = album.images.front().index;
      result.groupStarts.push_back(start);
      for (size_t k = 1; k < album.images.size(); ++k) result.hiddenIndexes.push_back(album.images[k].index);
      result.groups.push_back(std::move(album));
      album = AlbumGroupData();
    }
    album.images.clear();
  };
  // A run is consumed whole: the scan resumes after its last member.
  for (int i = 0; i < count;) {
    const Message& first = messages[i];
    if (first.type != MessageType::image) {
      ++i;
      continue;
    }
    int end = i + 1;
    int64_t previous = first.timestamp.toMSecsSinceEpoch();
    for (; end < count; ++end) {
      const Message& next = messages[end];
      if (next.type != MessageType::image || next.senderId != first.senderId) break;
      const int64_t at = next.timestamp.toMSecsSinceEpoch();
      // Whole minutes between neighbours, truncated toward zero as the grouping counts them.
      const int64_t gap = (at - previous) / 60'000;
      if (gap > 2 || gap < -2) break;
      previous = at;
    }
    if (end - i < 2) {
      ++i;
      continue;
    }
    album.images.reserve(size_t(end - i));
    for (int index = i; index < end; ++index) {
      const Message& member = messages[index];
      const PhotoFields fields = photoFieldsOf(member);
      std::optional<QString> url = imageUrlOf(member, fields);
      if (!url) {
        flush();
        continue;
      }
      // The flat keys only ever fill the flag the metadata's own "encrypted_payload" already
      // answers, so the "file" map alone decides the rest of the verdict.
      const bool encrypted = encryptedPayloadOf(member, fields, fields.file ? *fields.file : kNoInfo, fields.inFile);
      album.images.push_back(
          ConversationMediaGallery::albumImageOf(member, std::move(*url), index, encrypted, fields.file));
    }
    flush();
    i = end;
  }
  return result;
}

}  // namespace tamrix
