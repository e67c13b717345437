/*
 * Reads raw message JSON and extracts what a chat's media and link lists need. mediaItemOf() finds
 * a URL, settles on a kind and builds one flat item, using resolveMediaType() to refine the kind
 * and isEncryptedPayload() to decide whether decryption fields are added. collectLinks() works
 * separately on the message text and adds to a set owned by the caller. Nothing is kept between
 * calls.
 */
#include "features/chat_info/controllers/chat_info_media_scan.h"

#include "features/chat_info/controllers/chat_info_screen_support.h"
#include "services/urls/file_url_resolver.h"

#include <QRegularExpression>

namespace tamrix {

namespace {

using chat_info_detail::field;
using chat_info_detail::textOf;

// Only a JSON true counts; the number 1 or the string "true" does not.
bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

QString trimmed(const Json& value) { return textOf(value).value_or(QString()).trimmed(); }

const Json& firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json& value = field(map, key);
    if (!value.is_null()) return value;
  }
  return field(map, "");
}

}  // namespace

// All the conditions must hold: the encrypted flag, no encrypted_text, a nonce, a mac or auth_tag,
// and at least one of the two key fields. Blank strings count as missing.
bool ChatInfoMediaScan::isEncryptedPayload(const Json& m) {
  if (!isTrue(field(m, "encrypted"))) return false;
  if (!trimmed(field(m, "encrypted_text")).isEmpty()) return false;
  if (trimmed(field(m, "nonce")).isEmpty()) return false;
  if (trimmed(firstPresent(m, {"mac", "auth_tag"})).isEmpty()) return false;
  return !field(m, "encrypted_keys").is_null() || !field(m, "encrypted_keys_meta").is_null();
}

// A kind that is already image, video or audio is kept. Otherwise the name is tested by its ending
// and the URL by containing an extension anywhere, so a query string after ".png" does not matter.
// A document named "clip.MOV" becomes video, because both texts are lower-cased first. Images are
// tested first and win when both sets match.
QString ChatInfoMediaScan::resolveMediaType(const QString& kind, const QString& name, const QString& url) {
  if (kind == u"image" || kind == u"video" || kind == u"audio") return kind;
  const QString n = name.toLower();
  const QString u = url.toLower();
  const auto endsWithAny = [&](std::initializer_list<const char*> endings) {
    for (const char* e : endings) {
      if (n.endsWith(QLatin1String(e))) return true;
    }
    return false;
  };
  const auto containsAny = [&](std::initializer_list<const char*> parts) {
    for (const char* p : parts) {
      if (u.contains(QLatin1String(p))) return true;
    }
    return false;
  };
  if (endsWithAny({".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"}) ||
      containsAny({".jpg", ".png", ".webp"}))
    return QStringLiteral("image");
  if (endsWithAny({".mp4", ".mov", ".webm"}) || containsAny({".mp4", ".mov"})) return QStringLiteral("video");
  return kind;
}

std::optional<Json> ChatInfoMediaScan::mediaItemOf(const Json& m, const FileUrlResolver& resolver) {
  const Json& file = field(m, "file");
  const bool hasFile = file.is_object();
  const Json& fileMime = field(file, "mime");
  const QString mimeNorm = textOf(!fileMime.is_null() ? fileMime : field(m, "file_mime")).value_or(QString()).toLower();
  const bool isImage = isTrue(field(m, "has_image")) || mimeNorm.startsWith(u"image/");
  const bool isVideo = isTrue(field(m, "has_video")) || mimeNorm.startsWith(u"video/");
  const bool carriesFile = isTrue(field(m, "has_file")) || isImage || isVideo || !field(m, "file_id").is_null() ||
                           !trimmed(field(m, "file_url")).isEmpty();
  // The file object's "id" comes first, then its "_id", then the message's own file_id.
  const QString fileId =
      trimmed(!firstPresent(file, {"id", "_id"}).is_null() ? firstPresent(file, {"id", "_id"}) : field(m, "file_id"));
  const QString rawUrl = trimmed(!field(file, "url").is_null() ? field(file, "url") : field(m, "file_url"));
  std::optional<QString> url = resolver.resolveFileUrl(hasFile ? file : Json(), m);
  // With no URL from the file or the message, the first attachment is tried, but only for a
  // message that shows some sign of carrying a file. An attachment given as bare text is wrapped
  // as an object with a "url" so the resolver gets the same shape.
  if (!url && carriesFile) {
    const Json& attachments = field(m, "attachments");
    if (attachments.is_array() && !attachments.empty() && !attachments[0].is_null()) {
      const Json first = attachments[0].is_object() ? attachments[0] : Json{{"url", toStd(trimmed(attachments[0]))}};
      url = resolver.resolveFileUrl(first, m);
    }
  }
  std::optional<QString> kind;
  std::optional<QString> mime;
  std::optional<QString> name;
  if (hasFile && (!rawUrl.isEmpty() || url)) {
    mime = textOf(field(file, "mime")).value_or(QString());
    name = textOf(field(file, "name")).value_or(QString());
    // With url unset, the condition above guarantees that rawUrl is not empty here.
    if (!url) url = resolver.resolveRelative(rawUrl);
    const auto rawHas = [&](std::initializer_list<const char*> parts) {
      for (const char* p : parts) {
        if (rawUrl.contains(QLatin1String(p))) return true;
      }
      return false;
    };
    // MIME type and URL are weighed together, kind by kind: "application/octet-stream" with a URL
    // containing ".mp4" becomes video. If neither the MIME type nor the raw URL says anything,
    // kind stays unset and the message gives no item.
    if (mime->startsWith(u"image/") || rawHas({".jpg", ".png", ".webp", ".gif"}))
      kind = QStringLiteral("image");
    else if (mime->startsWith(u"video/") || rawHas({".mp4"}))
      kind = QStringLiteral("video");
    else if (mime->startsWith(u"audio/") || rawHas({".mp3"}))
      kind = QStringLiteral("audio");
    else if (!mime->isEmpty() || !rawUrl.isEmpty())
      kind = QStringLiteral("document");
  } else if (url && carriesFile) {
    // Here the file is described by fields of the message itself. Its MIME type outranks the
    // flags, so has_image with "video/mp4" gives video. mime and name stay unset, which leaves the
    // item with an empty MIME type and the default name.
    if (mimeNorm.startsWith(u"image/"))
      kind = QStringLiteral("image");
    else if (mimeNorm.startsWith(u"video/"))
      kind = QStringLiteral("video");
    else if (mimeNorm.startsWith(u"audio/"))
      kind = QStringLiteral("audio");
    else if (isImage)
      kind = QStringLiteral("image");
    else if (isVideo)
      kind = QStringLiteral("video");
    else
      kind = QStringLiteral("document");
  }
  if (!kind || !url || url->isEmpty()) return std::nullopt;
  const bool encrypted = isEncryptedPayload(m);
  Json item{{"url", toStd(*url)},
            {"mime", toStd(mime.value_or(QString()))},
            {"name", toStd(name.value_or(QStringLiteral("Файл")))},
            {"type", toStd(resolveMediaType(*kind, name.value_or(QString()), *url))},
            {"messageId", !field(m, "id").is_null() ? field(m, "id") : field(m, "message_id")},
            {"fileId", toStd(fileId)},
            {"encrypted_payload", encrypted}};
  // ChatInfoGallery::loadEncryptedMediaBytes() reads these same key names. The authentication tag
  // is stored as "mac" whichever of the two fields it came from, so the reader needs to know one
  // name only.
  if (encrypted) {
    item["nonce"] = field(m, "nonce");
    item["mac"] = firstPresent(m, {"mac", "auth_tag"});
    item["encrypted_keys"] = field(m, "encrypted_keys");
    item["encrypted_keys_meta"] = field(m, "encrypted_keys_meta");
  }
  return item;
}

// The set drops repeated links, within a message and across calls that pass the same set.
// "content" is read only when "text" is null or missing; an empty "text" still takes precedence
// and yields no links.
void ChatInfoMediaScan::collectLinks(const Json& m, std::set<QString>& links) {
  static const QRegularExpression pattern(QStringLiteral(R"(https?://[^\s<>"{}|\\^`\[\]]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const Json& text = !field(m, "text").is_null() ? field(m, "text") : field(m, "content");
  const QString body = textOf(text).value_or(QString());
  if (body.isEmpty()) return;
  for (auto it = pattern.globalMatch(body); it.hasNext();) {
    const QString link = it.next().captured(0);
    if (!link.isEmpty()) links.insert(link);
  }
}

}  // namespace tamrix
