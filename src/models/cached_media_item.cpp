/*
 * Turns stored media-cache records into `CachedMediaItem` values and back, and supplies the type
 * names, sizes and file names that go with them. Reading goes through `textOf` and `intOf`, which
 * skip missing or null entries and throw on a wrong kind. What a record lacks is then derived: the
 * file name from the URL or local path, the media type from the MIME type, the time from the
 * caller's `now`. `toJson` writes one fixed set of names, which `fromJson` reads back.
 */
#include "models/cached_media_item.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace tamrix {

namespace {

struct TypeNames {
  MediaType type;
  const char* name;
  const char* display;
};

// The middle column is written into stored records. Renaming one makes older records miss in
// `mediaTypeFromName` and fall back to their MIME type.
constexpr TypeNames kNames[] = {
    {MediaType::image, "image", "Изображения"}, {MediaType::video, "video", "Видео"},
    {MediaType::audio, "audio", "Аудио"},       {MediaType::document, "document", "Документы"},
    {MediaType::link, "link", "Ссылки"},        {MediaType::other, "other", "Другое"},
};

// A null entry counts as missing, so the callers go on to the next name or their default.
const Json* entry(const Json& map, const char* name) {
  auto it = map.find(name);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongKind(const char* name) {
  throw std::runtime_error(std::string("entry \"") + name + "\" has the wrong kind");
}

// Names are tried in order and the first one present decides. With {"localPath", "path"}, a number
// under "localPath" throws even if "path" holds a good text.
std::optional<QString> textOf(const Json& map, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const Json* value = entry(map, name)) {
      if (!value->is_string()) wrongKind(name);
      return toQString(value->get<std::string>());
    }
  }
  return std::nullopt;
}

// Same order of names as `textOf`. A number stored as floating point, such as 12.0, is the wrong
// kind and throws too.
std::optional<int64_t> intOf(const Json& map, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const Json* value = entry(map, name)) {
      if (!value->is_number_integer()) wrongKind(name);
      return value->get<int64_t>();
    }
  }
  return std::nullopt;
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }
Json intOrNull(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

QString mediaTypeName(MediaType type) {
  for (const auto& n : kNames) {
    if (n.type == type) return QString::fromLatin1(n.name);
  }
  return QStringLiteral("other");
}

QString mediaTypeDisplayName(MediaType type) {
  for (const auto& n : kNames) {
    if (n.type == type) return QString::fromUtf8(n.display);
  }
  return QStringLiteral("Другое");
}

// The match is exact, case included; no match gives none rather than `other`, so that `fromJson`
// can still try the MIME type.
std::optional<MediaType> mediaTypeFromName(const QString& name) {
  for (const auto& n : kNames) {
    if (name == QLatin1String(n.name)) return n.type;
  }
  return std::nullopt;
}

MediaType mediaTypeFromExtension(const QString& extension) {
  // Every dot goes, not just a leading one: ".JPG" becomes "jpg" and is an image, while "tar.gz"
  // becomes "targz" and ends as `other`.
  const QString ext = extension.toLower().remove(QLatin1Char('.'));
  static const QStringList images = {"jpg", "jpeg", "png", "gif", "webp", "bmp", "svg"};
  static const QStringList videos = {"mp4", "mov", "avi", "mkv", "webm", "3gp", "wmv"};
  static const QStringList audios = {"mp3", "wav", "ogg", "aac", "m4a", "flac", "wma"};
  static const QStringList documents = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "csv"};
  if (images.contains(ext)) return MediaType::image;
  if (videos.contains(ext)) return MediaType::video;
  if (audios.contains(ext)) return MediaType::audio;
  if (documents.contains(ext)) return MediaType::document;
  return MediaType::other;
}

MediaType mediaTypeFromMimeType(const std::optional<QString>& mimeType) {
  if (!mimeType) return MediaType::other;
  const QString m = mimeType->toLower();
  if (m.startsWith(QLatin1String("image/"))) return MediaType::image;
  if (m.startsWith(QLatin1String("video/"))) return MediaType::video;
  if (m.startsWith(QLatin1String("audio/"))) return MediaType::audio;
  // These parts may stand anywhere in the type, as office types are long:
  // "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" already matches on the
  // "doc" in "officedocument". The three prefix tests above come first, so an image, video or
  // audio type never gets here.
  for (const char* part : {"pdf", "doc", "xls", "ppt", "text/", "application/msword", "spreadsheet", "presentation"}) {
    if (m.contains(QLatin1String(part))) return MediaType::document;
  }
  return MediaType::other;
}

// The unit is chosen from the exact count before rounding to one decimal: 1536 gives "1.5 KB", and
// 1048575, one byte short of a megabyte, gives "1024.0 KB".
QString formattedByteSize(int64_t n) {
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  if (n < 1048576) return QString::number(static_cast<double>(n) / 1024.0, 'f', 1) + QStringLiteral(" KB");
  if (n < 1073741824) return QString::number(static_cast<double>(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(static_cast<double>(n) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

// The text has no offset, so the time must be made local first: `parseCachedAt` takes a text
// without zone as local time.
QString CachedMediaItem::formatCachedAt(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> CachedMediaItem::parseCachedAt(const Json& value) {
  if (value.is_string()) {
    QString text = toQString(value.get<std::string>());
    // Stored times may carry microseconds, which QDateTime does not read.
    static const QRegularExpression micros(QStringLiteral("(\\.\\d{3})\\d+"));
    // Keeps the first three decimals and drops the rest, without rounding: "12:00:00.123987"
    // becomes "12:00:00.123". Text with three decimals or fewer does not match and stays as it is.
    text.replace(micros, QStringLiteral("\\1"));
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (parsed.isValid()) return parsed;
  }
  // Text that did not parse also comes past here, fails this test and ends as none.
  if (value.is_number_integer()) return QDateTime::fromMSecsSinceEpoch(value.get<int64_t>(), Qt::LocalTime);
  return std::nullopt;
}

QString CachedMediaItem::extractFileName(const QString& text) {
  const QUrl uri(text);
  if (uri.isValid()) {
    const QString path = uri.path();
    QString trimmed = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    if (!trimmed.isEmpty()) return trimmed.section(QLatin1Char('/'), -1);
  }
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0 && slash < text.size() - 1) return text.mid(slash + 1);
  return QStringLiteral("file");
}

CachedMediaItem CachedMediaItem::fromJson(const Json& map, const QDateTime& now) {
  if (!map.is_object()) throw std::runtime_error("record is not a map");
  CachedMediaItem item;
  item.key = textOf(map, {"key"}).value_or(QString());
  item.url = textOf(map, {"url"}).value_or(QString());
  item.localPath = textOf(map, {"localPath", "path"}).value_or(QString());
  // A stored name is kept even when empty; a name is derived just where the entry is missing or
  // null.
  if (auto name = textOf(map, {"fileName"})) {
    item.fileName = *name;
  } else {
    item.fileName = extractFileName(!item.url.isEmpty() ? item.url : item.localPath);
  }
  item.sizeBytes = intOf(map, {"sizeBytes", "size"}).value_or(0);
  item.mimeType = textOf(map, {"mimeType", "contentType"});
  const std::optional<QString> typeName = textOf(map, {"mediaType"});
  // An unknown type name is treated like a missing one, so the MIME type decides. `link` can come
  // from a stored name alone, since the MIME lookup never returns it.
  const std::optional<MediaType> named = typeName ? mediaTypeFromName(*typeName) : std::nullopt;
  item.mediaType = named ? *named : mediaTypeFromMimeType(item.mimeType);
  const Json* cachedAt = entry(map, "cachedAt");
  // Unlike the other entries, a "cachedAt" of the wrong kind does not throw: `true`, say, reads as
  // none and takes `now`.
  item.cachedAt = (cachedAt ? parseCachedAt(*cachedAt) : std::nullopt).value_or(now.toLocalTime());
  item.chatId = intOf(map, {"chatId"});
  item.chatName = textOf(map, {"chatName"});
  item.messageId = textOf(map, {"messageId"});
  item.senderId = intOf(map, {"senderId"});
  item.senderName = textOf(map, {"senderName"});
  return item;
}

// Unset optional fields are written as null, which `entry` reads back as missing. The alternative
// names "path", "size" and "contentType" are accepted on reading but not written.
Json CachedMediaItem::toJson() const {
  Json out = Json::object();
  out["key"] = toStd(key);
  out["url"] = toStd(url);
  out["localPath"] = toStd(localPath);
  out["fileName"] = toStd(fileName);
  out["sizeBytes"] = sizeBytes;
  out["mimeType"] = textOrNull(mimeType);
  out["mediaType"] = toStd(mediaTypeName(mediaType));
  out["cachedAt"] = toStd(formatCachedAt(cachedAt));
  out["chatId"] = intOrNull(chatId);
  out["chatName"] = textOrNull(chatName);
  out["messageId"] = textOrNull(messageId);
  out["senderId"] = intOrNull(senderId);
  out["senderName"] = textOrNull(senderName);
  return out;
}

QString CachedMediaItem::sourceDescription() const {
  if (chatName) return QStringLiteral("Чат: ") + *chatName;
  if (senderName) return QStringLiteral("От: ") + *senderName;
  return {};
}

}  // namespace tamrix
