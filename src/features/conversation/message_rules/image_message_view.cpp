/*
 * Decides how an image message is drawn by collecting candidate sources and then ranking them.
 * `choose` finds the server's file URL, then the network source named by the attachment, then a
 * local file, then the preview; later steps read earlier results, so their order matters. The
 * ranking is an encrypted URL, an own local file, a network preview, an accepted local file of
 * someone else's message, and last the placeholder or plain text. `showsReceivingPlaceholder`
 * settles that last choice.
 */
#include "features/conversation/message_rules/image_message_view.h"

#include "features/chat/data/mappers/message_file_facts.h"
#include "services/urls/file_url_resolver.h"
#include "utils/type_helpers.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// A missing map, a missing key and a value that is no string all come out as an empty text, so
// callers need only one test.
QString text(const std::optional<Json>& map, const char* key) {
  if (!map || !map->is_object()) return {};
  const auto it = map->find(key);
  if (it == map->end() || !it->is_string()) return {};
  return toQString(it->get<std::string>()).trimmed();
}

// The pointer points into `map` and is valid only while that map lives unchanged; null counts as
// absent.
const Json* member(const std::optional<Json>& map, const char* key) {
  if (!map || !map->is_object()) return nullptr;
  const auto it = map->find(key);
  return it == map->end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> nonEmpty(const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); }

// Blank entries are skipped rather than ending the search, and the result is trimmed so that the
// prefix tests in `choose` can rely on its first character.
std::optional<QString> firstAttachmentUrl(const Message& m) {
  for (const QString& url : m.attachments) {
    if (!url.trimmed().isEmpty()) return url.trimmed();
  }
  return std::nullopt;
}

bool hasImageExtension(const QString& name) {
  static const char* const kExtensions[] = {".jpg",  ".jpeg", ".png", ".webp", ".gif",
                                            ".heic", ".heif", ".bmp", ".avif"};
  const QString lower = name.toLower();
  // The dot belongs to the ending, so "photojpg" is no match, and neither is "photo.jpg?w=200",
  // whose end is the query.
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* ext) { return lower.endsWith(QLatin1String(ext)); });
}

}  // namespace

QString ImageMessageView::name() const {
  switch (kind) {
    case Kind::encryptedPreview:
      return QStringLiteral("encrypted_preview");
    case Kind::receivingPlaceholder:
      return QStringLiteral("receiving_placeholder");
    case Kind::fallbackText:
      return QStringLiteral("fallback_text");
    case Kind::localPendingPreview:
      // One kind has two names, so the log shows whether the local file displaced a usable server
      // preview or was the only picture at hand.
      return ownLocalPreferred ? QStringLiteral("own_local_preferred") : QStringLiteral("local_pending_preview");
    case Kind::networkImage:
      return QStringLiteral("network_image_preview");
  }
  return {};
}

bool ImageMessageView::looksLikeImage(const std::optional<Json>& info) {
  if (!info || !info->is_object()) return false;
  if (text(info, "mime").toLower().startsWith(QStringLiteral("image/"))) return true;
  const QString name = text(info, "name");
  // A name settles the question by itself: for "scan" without an image type the URL's extension is
  // no longer looked at.
  if (!name.isEmpty()) return hasImageExtension(name);
  const QString url = member(info, "url") ? text(info, "url") : text(info, "public_url");
  return hasImageExtension(url);
}

bool ImageMessageView::showsReceivingPlaceholder(const Message& message, bool isMine, const std::optional<Json>& info) {
  if (!looksLikeImage(info)) return false;
  if (!isMine) return true;
  // Either sign alone means that the server knows an own message: an id from 1 up, or a uuid
  // without the "temp-" prefix.
  if (message.id >= 1) return false;
  if (message.uuid && !message.uuid->startsWith(QStringLiteral("temp-"))) return false;
  const QString stage = text(info, "pipeline_stage").toLower();
  if (stage == u"sent" || stage == u"uploaded" || stage == u"sending") return false;
  const Json* p = member(info, "upload_progress");
  if (!p) p = member(info, "uploadProgress");
  double progress = p ? safeDoubleOr(*p, 0) : 0;
  // A non-finite number is treated as no progress, since clamping would let NaN through.
  progress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0;
  const Json* flag = member(info, "uploading");
  const bool uploading = (flag && safeBool(*flag)) || (progress > 0 && progress < 1);
  // A full progress without the `uploading` flag counts as finished. This has to come before the
  // send status test, which would otherwise keep the placeholder for a message still being sent.
  if (!uploading && progress == 1) return false;
  if (message.sendStatus == MessageSendStatus::sending) return true;
  return uploading;
}

std::optional<QString> ImageMessageView::notReadyToast(const Message& message) {
  if (!MessageFileFacts::isTransferInProgress(message)) return std::nullopt;
  const QString label = MessageFileFacts::transferStatusLabel(message).value_or(QString());
  if (label.isEmpty()) return QStringLiteral("Изображение ещё подготавливается");
  return QStringLiteral("Изображение ещё не готово: ") + label;
}

ImageMessageView ImageMessageView::choose(const Message& message, bool isMine, const FileUrlResolver& resolver,
                                          const TrustedPath& trustedForOthers) {
  ImageMessageView view;
  const std::optional<Json> info = MessageFileFacts::fileInfo(message);
  // The conditional yields a temporary, whose life the reference extends to the end of the
  // function.
  const Json& metadata = message.metadata ? *message.metadata : Json::object();
  const Json fileMap = info ? *info : Json::object();
  const Json* flag = member(info, "encrypted_payload");
  view.encrypted = flag && safeBool(*flag);
  const std::optional<QString> attachment = firstAttachmentUrl(message);

  // F: the server's own file URL, else a server path among the attachments.
  std::optional<QString> fileUrl;
  if (const std::optional<QString> resolved = resolver.resolveFileUrl(fileMap, metadata);
      resolved && !resolved->isEmpty()) {
    fileUrl = resolved;
  } else if (attachment && !attachment->startsWith(QStringLiteral("file://")) &&
             (!attachment->startsWith(QLatin1Char('/')) || attachment->startsWith(QStringLiteral("/uploads/")) ||
              attachment->startsWith(QStringLiteral("/api/")))) {
    // Reached for full URLs, relative paths and the two server prefixes. Another path starting
    // with "/", such as "/home/u/a.png", may name a file on this computer and is not taken as a
    // server URL here.
    fileUrl = nonEmpty(resolver.resolveRelative(*attachment));
  }

  // C: the network source the attachment names.
  std::optional<QString> source;
  // Without an attachment, or with one that names a local file, the network source falls back on
  // the server's file URL found above.
  if (!attachment) {
    source = fileUrl;
  } else {
    const QString lower = attachment->toLower();
    if (lower.startsWith(QStringLiteral("file://"))) {
      source = fileUrl;
    } else if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"))) {
      source = attachment;
    } else if (attachment->startsWith(QStringLiteral("/uploads/")) || attachment->startsWith(QStringLiteral("/api/")) ||
               lower.startsWith(QStringLiteral("uploads/"))) {
      source = resolver.resolveRelative(*attachment);
    } else if (attachment->startsWith(QLatin1Char('/'))) {
      // An absolute path outside the server prefixes is ambiguous, so the disk decides: if the
      // file exists here the path is local and the file URL is used, otherwise the path is
      // resolved against the server.
      source = MessageFileFacts::existingLocalFilePath(attachment) ? fileUrl : resolver.resolveRelative(*attachment);
    } else {
      source = resolver.resolveRelative(*attachment);
    }
  }

  view.networkUrl = safeHttpUrl(source);
  // Prefers the file URL to the attachment's source, while `networkUrl` comes from the source
  // alone; the two can therefore differ for one message.
  if (view.encrypted) view.encryptedUrl = safeHttpUrl(fileUrl) ? safeHttpUrl(fileUrl) : safeHttpUrl(source);

  // L: a local file, trusted only for own messages or inside the program's folders.
  for (const std::optional<QString>& candidate : {nonEmpty(text(info, "local_path")), attachment, source}) {
    const std::optional<QString> found = MessageFileFacts::existingLocalFilePath(candidate);
    if (!found) continue;
    // A refused path does not end the search; the next candidate is still tried. With an empty
    // callback no local file is accepted for someone else's message.
    if (!isMine && !(trustedForOthers && trustedForOthers(*found))) continue;
    view.localPath = found;
    break;
  }

  const std::optional<QString> preview = resolver.resolvePreviewUrl(fileMap, view.networkUrl);
  // A missing or empty preview falls back on the network URL, so `previewUrl` may be the full
  // image.
  view.previewUrl = preview && !preview->isEmpty() ? safeHttpUrl(preview) : safeHttpUrl(view.networkUrl);
  const bool ownLocal = isMine && view.localPath;

  // Comes first, so even an own local file does not replace the encrypted view. An encrypted
  // message without a usable URL is ranked like the others below.
  if (view.encryptedUrl && !view.encryptedUrl->isEmpty()) {
    view.kind = Kind::encryptedPreview;
  } else if (!view.previewUrl || view.previewUrl->isEmpty() || ownLocal) {
    if (!view.localPath) {
      view.kind = showsReceivingPlaceholder(message, isMine, info) ? Kind::receivingPlaceholder : Kind::fallbackText;
    } else {
      view.kind = Kind::localPendingPreview;
      // Set only if a preview was there to be passed over; an own file with no preview leaves it
      // false.
      view.ownLocalPreferred = ownLocal && view.previewUrl && !view.previewUrl->isEmpty();
    }
  } else {
    view.kind = Kind::networkImage;
  }
  return view;
}

}  // namespace tamrix
