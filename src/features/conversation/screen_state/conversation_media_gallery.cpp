/*
 * Turns the messages of a conversation into items for a media viewer and carries out what the
 * viewer asks for: show in chat, delete, forward. Plain media is collected from the controller's
 * timeline, while encrypted album images are first decrypted into temporary files, listed in
 * _decryptedCopies until viewerClosed removes them. Viewer actions start by mapping items back to
 * messages through resolveGalleryMessages. Screen effects go through the ports, which are tested
 * before use because they may be unset. The long operations are coroutines that hold the gallery
 * by QPointer and check it again after a wait before using it.
 */
#include "features/conversation/screen_state/conversation_media_gallery.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/media/conversation_media_rules.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_selection.h"
#include "platform/app_paths.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/media/media_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tamrix {

namespace {

// A null pointer, JSON null and a blank string count as missing. Other values pass, including 0,
// false and an empty object.
bool usable(const Json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_string()) return !QString::fromStdString(value->get<std::string>()).trimmed().isEmpty();
  return true;
}

QString mediaGalleryErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

std::optional<QString> trimmedText(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

}  // namespace

ConversationMediaGallery::ConversationMediaGallery(ChatController& controller, ChatConversationScreenState* state,
                                                   ConversationSelection* selection, Clock& clock, Ports ports,
                                                   QObject* parent)
    : QObject(parent),
      _controller(controller),
      _state(state),
      _selection(selection),
      _clock(clock),
      _ports(std::move(ports)) {}

// Decrypted copies are removed here too, in case the gallery goes away before the viewer reports
// that it closed.
ConversationMediaGallery::~ConversationMediaGallery() { viewerClosed(); }

namespace {

// The flat metadata keys that fill a missing or null entry of the "file" map, in order of preference.
const std::vector<std::pair<const char*, std::vector<const char*>>>& fileInfoFills() {
  // Built once and returned by reference, since albumImageOf walks the table for each photo. The
  // order inside a source list matters: "mac" is preferred to "auth_tag".
  static const std::vector<std::pair<const char*, std::vector<const char*>>> kFills = {
      {"id", {"file_id"}},
      {"url", {"file_url"}},
      {"download_url", {"file_download_url"}},
      {"public_url", {"public_url"}},
      {"encrypted_payload", {"encrypted_payload"}},
      {"nonce", {"nonce"}},
      {"mac", {"mac", "auth_tag"}},
      {"encrypted_keys", {"encrypted_keys"}},
      {"encrypted_keys_meta", {"encrypted_keys_meta"}},
      {"encrypted_keys_format", {"encrypted_keys_format"}},
  };
  return kFills;
}

// The flat source that fills `key` of `info`, or nullptr when `info` has it or no source is usable.
const Json* fillFor(const Json& meta, const Json& info, const char* key, const std::vector<const char*>& sources) {
  if (mapread::present(info, key)) return nullptr;
  // Blank sources are passed over, so a blank "mac" next to a filled "auth_tag" yields the latter.
  for (const char* source : sources) {
    const Json* value = mapread::present(meta, source);
    if (usable(value)) return value;
  }
  return nullptr;
}

}  // namespace

std::optional<Json> ConversationMediaGallery::messageFileInfo(const Message& message) {
  if (!message.metadata || !message.metadata->is_object()) return std::nullopt;
  return metadataFileInfo(*message.metadata);
}

// Entries of the "file" map win and flat keys only fill the gaps: {"file": {"id": 7}, "file_url":
// "a"} becomes {"id": 7, "url": "a"}. A "file" that is not an object is ignored, and flat keys
// alone can still build the map. When nothing is found the result is nullopt, not an empty object.
std::optional<Json> ConversationMediaGallery::metadataFileInfo(const Json& meta) {
  if (!meta.is_object()) return std::nullopt;
  Json info = Json::object();
  if (const Json* file = mapread::present(meta, "file"); file && file->is_object()) info = *file;
  for (const auto& [key, sources] : fileInfoFills()) {
    if (const Json* value = fillFor(meta, info, key, sources)) info[key] = *value;
  }
  if (info.empty()) return std::nullopt;
  return info;
}

// Merges on the first call and keeps the result in _filled, so later calls cost nothing and return
// the same object. The reference may point into data this image holds, so keep the image alive
// while using it. An image without file data yields a null Json, not an empty object.
const Json& AlbumImage::info() const {
  static const Json kNone;
  if (fileInfo) return *fileInfo;
  if (!unfilledMetadata) return kNone;
  if (!_filled)
    _filled =
        std::make_shared<const Json>(ConversationMediaGallery::metadataFileInfo(*unfilledMetadata).value_or(Json()));
  return *_filled;
}

AlbumImage ConversationMediaGallery::albumImageOf(const Message& message, QString url, int index, bool encrypted) {
  const Json* file =
      message.metadata && message.metadata->is_object() ? mapread::present(*message.metadata, "file") : nullptr;
  return albumImageOf(message, std::move(url), index, encrypted, file);
}

// `file` must be null or point into message.metadata. The result may keep that raw address, and
// only the shared metadata keeps it alive.
AlbumImage ConversationMediaGallery::albumImageOf(const Message& message, QString url, int index, bool encrypted,
                                                  const Json* file) {
  AlbumImage image(std::move(url), message.id, index, encrypted, std::shared_ptr<const Json>());
  if (!message.metadata || !message.metadata->is_object()) return image;
  const Json& meta = *message.metadata;
  // Most photos carry a complete "file" map: point into the message's own metadata (kept alive by
  // the pointer) instead of copying it; only a map the flat keys must fill gets a copy of its own.
  if (file && file->is_object() && !file->empty()) {
    // Walk the metadata's few keys rather than probing it for every source name: a fill is due
    // only where a usable flat key is a source of an entry the map lacks.
    bool complete = true;
    for (const auto& [name, value] : meta.get_ref<const Json::object_t&>()) {
      if (!complete) break;
      if (name == "file") continue;
      for (const auto& [key, sources] : fileInfoFills()) {
        const bool isSource =
            std::any_of(sources.begin(), sources.end(), [&flatKey = name](const char* s) { return flatKey == s; });
        // Example: a map without "mac" beside a flat "auth_tag" is incomplete. If that flat value
        // is blank there is nothing to fill, and the map still counts as complete.
        if (isSource && !mapread::present(*file, key) && fillFor(meta, *file, key, sources)) {
          complete = false;
          break;
        }
      }
    }
    if (complete) {
      // The aliasing constructor shares ownership of the whole metadata while pointing at the
      // inner map, so the map lives as long as the image does.
      image.fileInfo = std::shared_ptr<const Json>(message.metadata, file);
      return image;
    }
  }
  // The merge is put off until info() is called, so images whose details nobody reads never pay
  // for it.
  image.unfilledMetadata = message.metadata;
  return image;
}

// Own albums sit on the right with 24 units behind them, others on the left with 40 in front. The
// grid width is computed from the full `maxWidth`; the spacers are not subtracted here.
ConversationMediaGallery::AlbumRowLayout ConversationMediaGallery::albumRowLayout(bool own, double maxWidth) {
  AlbumRowLayout layout;
  layout.leadingSpacer = own ? 0 : 40;
  layout.trailingSpacer = own ? 24 : 0;
  layout.gridWidth = ConversationMediaRules::albumGridWidth(maxWidth);
  layout.alignRight = own;
  return layout;
}

// Id, URL and kind must all match, and the URL as an exact string. A differently written URL for
// the same picture gives nullopt.
std::optional<int> ConversationMediaGallery::initialIndexOf(const std::vector<MediaGalleryItem>& items,
                                                            const MediaGalleryItem& tapped) {
  for (size_t k = 0; k < items.size(); ++k) {
    const MediaGalleryItem& item = items[k];
    if (item.messageId == tapped.messageId && item.url == tapped.url && item.isVideo == tapped.isVideo)
      return static_cast<int>(k);
  }
  return std::nullopt;
}

// Without a screen state the message's own flag decides, and an unset flag counts as not mine.
// That default also denies the message the use of local paths.
bool ConversationMediaGallery::_isMine(const Message& message) const {
  if (_state) return _state->isMine(message);
  return message.isMine.value_or(false);
}

// Both sides are compared in canonical form, so ".." and symbolic links are resolved first, and a
// link inside a folder that leads outside does not match. The added slash keeps "/data/app2/x"
// from matching the root "/data/app". A folder that does not exist has an empty canonical path and
// must be skipped, or the bare "/" would match every absolute Unix path.
bool ConversationMediaGallery::_trustedLocal(const QString& path) const {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  const QString canonical = info.canonicalFilePath();
  for (const QString& folder : _ports.trustedFolders) {
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'))) return true;
  }
  return false;
}

// Tries the sender's local copy if asked to, then the file info, the message's file URL and the
// first attachment. The first candidate found is final: if it turns out blank after trimming, the
// result is nullopt and later sources are not tried.
std::optional<QString> ConversationMediaGallery::resolveGalleryMediaUrl(const Message& message,
                                                                        bool preferLocal) const {
  const Json info = messageFileInfo(message).value_or(Json::object());
  // A path on this computer is taken only from the user's own message and only inside the
  // program's folders: another sender must not make the viewer read any file here.
  const bool mayUseLocal = _isMine(message);
  if (preferLocal && mayUseLocal) {
    const QString local = mapread::textOr(mapread::present(info, "local_path")).trimmed();
    if (!local.isEmpty() && _trustedLocal(local)) return local;
  }
  std::optional<QString> candidate;
  if (const Json* v = mapread::firstPresent(info, {"url", "public_url"}); usable(v)) candidate = mapread::textOr(v);
  if (!candidate) candidate = message.meta().fileUrl;
  if (!candidate && !message.attachments.isEmpty()) candidate = message.attachments.first();
  if (!candidate) return std::nullopt;
  const QString url = candidate->trimmed();
  if (url.isEmpty()) return std::nullopt;
  if (url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))) return url;
  if (url.startsWith(QLatin1String("file://"))) {
    const QString path = QUrl::fromPercentEncoding(url.mid(7).toUtf8());
    if (mayUseLocal && _trustedLocal(path)) return path;
  } else if (mayUseLocal && _trustedLocal(url)) {
    return url;
  }
  // Relative server paths end here. So does a local path that was refused above: it goes to the
  // resolver instead of being returned as a file to open.
  return FileUrlResolver().resolveRelative(url);
}

std::optional<MediaGalleryItem> ConversationMediaGallery::buildMediaGalleryItem(const Message& message) const {
  const std::optional<Json> info = messageFileInfo(message);
  const Json fileInfo = info.value_or(Json::object());
  // Video takes precedence: a message that meets both tests becomes a video item.
  const bool video = ConversationMediaRules::isVideoGalleryMessage(message, fileInfo);
  const bool image = ConversationMediaRules::isImageGalleryMessage(message, fileInfo);
  if (!video && !image) return std::nullopt;
  // Encrypted images are left out because they need decrypting first, which _openEncrypted does
  // for albums. Encrypted videos stay in.
  if (ConversationMediaRules::isEncryptedFileInfo(fileInfo) && !video) return std::nullopt;
  // Videos skip the `local_path` shortcut, images prefer it.
  const std::optional<QString> url = resolveGalleryMediaUrl(message, !video);
  if (!url || url->isEmpty()) return std::nullopt;
  MediaGalleryItem item;
  item.url = *url;
  item.isVideo = video;
  item.messageId = message.id;
  item.chatId = message.chatId;
  // The token only for our own file and chat URLs on our own servers.
  const std::optional<QString> token = _ports.token ? _ports.token() : std::nullopt;
  if (token && !token->isEmpty() && FileUrlResolver::requiresAuth(FileUrlResolver().resolveRelative(*url)))
    item.authToken = token;
  item.caption = trimmedText(message.content);
  if (!video) item.heroTag = QStringLiteral("image_%1_%2").arg(message.id).arg(*url);
  if (const Json* name = mapread::present(fileInfo, "name"); name && !name->is_null())
    item.fileName = mapread::textOr(name);
  item.fileInfo = info ? *info : Json();
  return item;
}

std::vector<MediaGalleryItem> ConversationMediaGallery::buildChatMediaGallery() const {
  std::vector<MediaGalleryItem> items;
  for (const Message& message : _controller.timeline().messages()) {
    if (std::optional<MediaGalleryItem> item = buildMediaGalleryItem(message)) items.push_back(std::move(*item));
  }
  return items;
}

// Rebuilds the gallery from the current timeline and looks the tapped item up in it. If the item
// is not there, nothing opens, rather than the viewer starting on another picture. The item's URL
// must therefore equal the one resolveGalleryMediaUrl produces.
void ConversationMediaGallery::openChatMediaGallery(const Message& tapped, const MediaGalleryItem& tappedItem) {
  std::vector<MediaGalleryItem> items = buildChatMediaGallery();
  if (items.empty()) return;
  MediaGalleryItem key = tappedItem;
  // The message is the authority on the id, so callers need not set it in the item.
  key.messageId = tapped.id;
  const std::optional<int> index = initialIndexOf(items, key);
  if (!index || !_ports.present) return;
  _ports.present(Presentation{std::move(items), *index, false});
}

const Message* ConversationMediaGallery::_messageAt(int index) const {
  const auto messages = _controller.timeline().messages();
  if (index < 0 || index >= messages.size()) return nullptr;
  return &messages[index];
}

// Outside selection mode a click starts a selection, even with Shift held. Inside it, Shift with
// an anchor selects the range and everything else toggles the one message. An index outside the
// timeline does nothing.
void ConversationMediaGallery::albumSelect(const AlbumImage& image, bool shiftHeld) {
  const Message* found = _messageAt(image.index);
  if (!found) return;
  const Message message = *found;
  if (!_controller.isSelectionMode()) {
    _controller.startSelection(message);
    return;
  }
  if (shiftHeld && _controller.selectionAnchor()) {
    // Copied so the argument stays intact if the controller moves its anchor during the call.
    const Message anchor = *_controller.selectionAnchor();
    _controller.selectRange(anchor, message);
    return;
  }
  _controller.toggleSelection(message);
}

// The tapped image alone decides the path. If it is encrypted, the whole album is prepared as a
// gallery of its own; otherwise the viewer gets the media of the whole chat.
void ConversationMediaGallery::albumOpen(const std::vector<AlbumImage>& images, int index) {
  if (index < 0 || index >= static_cast<int>(images.size())) return;
  const AlbumImage& image = images[static_cast<size_t>(index)];
  if (image.encrypted) {
    // The task is dropped on purpose: a QCoro coroutine starts at once and keeps running without
    // its Task object. The images are passed by value, so the caller's vector may go away
    // meanwhile.
    openEncryptedAlbumImageFullscreen(images, index);
    return;
  }
  const Message* message = _messageAt(image.index);
  if (!message) return;
  MediaGalleryItem tapped;
  tapped.url = image.url;
  tapped.messageId = image.messageId;
  tapped.isVideo = false;
  const Message copy = *message;
  openChatMediaGallery(copy, tapped);
}

QCoro::Task<void> ConversationMediaGallery::openEncryptedAlbumImageFullscreen(std::vector<AlbumImage> images,
                                                                              int index) {
  return _openEncrypted(QPointer<ConversationMediaGallery>(this), std::move(images), index);
}

// The loader stays up while all images are prepared, then either the viewer opens or an error is
// shown. Failures are kept as text and reported only after the loader is hidden.
QCoro::Task<void> ConversationMediaGallery::_openEncrypted(QPointer<ConversationMediaGallery> self,
                                                           std::vector<AlbumImage> images, int index) {
  if (!self) co_return;
  bool loaderShown = true;
  // Can be called repeatedly; only the first call reaches the port. It runs right after loading,
  // so the loader is gone before the viewer appears, and again after the catch to cover a failed
  // load.
  auto hideLoader = [&self, &loaderShown] {
    if (!loaderShown) return;
    loaderShown = false;
    if (self && self->_ports.setLoader) self->_ports.setLoader(false);
  };
  if (self->_ports.setLoader) self->_ports.setLoader(true);
  std::optional<QString> failure;
  try {
    auto building = _encryptedItems(self, images);
    std::vector<MediaGalleryItem> items = co_await std::move(building);
    hideLoader();
    if (!self || !self->_alive()) co_return;
    if (items.empty()) {
      AppNotificationService::error(QStringLiteral("Не удалось подготовить изображения"));
      co_return;
    }
    // Items match the images one to one, because a failed image throws instead of being skipped,
    // so the index carries over. The clamp covers an index out of range: 5 with three items
    // becomes 2.
    const int initial = std::clamp(index, 0, static_cast<int>(items.size()) - 1);
    if (self->_ports.present) self->_ports.present(Presentation{std::move(items), initial, true});
  } catch (...) {
    failure = mediaGalleryErrorText(std::current_exception());
  }
  hideLoader();
  if (failure && self && self->_alive())
    AppNotificationService::error(QStringLiteral("Не удалось открыть зашифрованное изображение: ") + *failure);
}

QCoro::Task<std::vector<MediaGalleryItem>> ConversationMediaGallery::buildEncryptedGalleryItems(
    std::vector<AlbumImage> images) {
  return _encryptedItems(QPointer<ConversationMediaGallery>(this), std::move(images));
}

// Loads the images one after another, in album order. The first failure throws and no items are
// returned, but files already written stay listed in _decryptedCopies for viewerClosed to remove.
QCoro::Task<std::vector<MediaGalleryItem>> ConversationMediaGallery::_encryptedItems(
    QPointer<ConversationMediaGallery> self, std::vector<AlbumImage> images) {
  std::vector<MediaGalleryItem> items;
  if (!self) co_return items;
  const QString dir = self->_ports.tempDir.isEmpty() ? platform::AppPaths::privateTempDir() : self->_ports.tempDir;
  if (dir.isEmpty() || !QDir().mkpath(dir)) throw std::runtime_error("no private temporary folder");
  const int64_t stamp = self->_clock.nowMs();
  const int64_t chatId = self->_controller.chatId;
  for (size_t position = 0; position < images.size(); ++position) {
    const AlbumImage image = images[position];
    if (!self->_ports.loadEncryptedImage) throw AppException(QStringLiteral("Недостаточно данных для расшифровки"));
    auto loading = self->_ports.loadEncryptedImage(image.info(), image.url);
    const QByteArray bytes = co_await std::move(loading);
    if (!self) co_return items;
    QString name = mapread::textOr(mapread::present(image.info(), "name")).trimmed();
    // The name comes from message metadata. Replacing separators keeps the file in `dir`:
    // "../../a.png" turns into ".._.._a.png". A name without a dot gives way to a generated one
    // ending in ".png".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (name.isEmpty() || !name.contains(QLatin1Char('.')))
      name = QStringLiteral("encrypted-image-%1.png").arg(image.messageId);
    // Chat 5, stamp 1700, position 0 and "cat.png" give "tamrix_enc_5_1700_0_cat.png". The
    // position keeps images with equal names apart. The name is inserted last, so a "%1" inside it
    // is not taken for a placeholder.
    const QString path =
        QDir(dir).filePath(QStringLiteral("tamrix_enc_%1_%2_%3_%4").arg(chatId).arg(stamp).arg(position).arg(name));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial picture under `path`.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
      throw std::runtime_error(file.errorString().toStdString());
    // Only the user may read a decrypted picture.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Noted as soon as the file exists, so it is also cleaned up when a later image fails.
    self->_decryptedCopies << path;
    // Looked up only after the wait, as the timeline may have changed. Without a message the item
    // keeps the controller's chat id and has no caption.
    const Message* message = self->_messageAt(image.index);
    MediaGalleryItem item;
    item.url = path;
    item.isVideo = false;
    item.messageId = image.messageId;
    item.chatId = message ? message->chatId : chatId;
    if (message) item.caption = trimmedText(message->content);
    item.fileName = name;
    item.fileInfo = image.info();
    items.push_back(std::move(item));
  }
  co_return items;
}

namespace {

// Checks the key data, then tries the cache of decrypted files, and only on a miss downloads,
// decrypts and stores the result. `info` and `url` are taken by value because the coroutine
// outlives the call, and `keys` and `meta` point into its own copy of `info`.
QCoro::Task<QByteArray> loadEncryptedImage(ConversationMediaGallery::EncryptedImageServices services, Json info,
                                           QString url) {
  const QString nonce = mapread::textOr(mapread::present(info, "nonce")).trimmed();
  const QString mac = mapread::textOr(mapread::present(info, "mac")).trimmed();
  const Json* keys = mapread::present(info, "encrypted_keys");
  const Json* meta = mapread::present(info, "encrypted_keys_meta");
  const bool hasKeys = keys && keys->is_object();
  const bool hasMeta = meta && meta->is_object();
  // Either key map is enough, but nonce and mac are both required. Failing here avoids a download
  // that could not be decrypted.
  if (nonce.isEmpty() || mac.isEmpty() || (!hasKeys && !hasMeta) || !services.decrypt)
    throw AppException(QStringLiteral("Недостаточно данных для расшифровки"));
  const QString absolute = FileUrlResolver().resolveRelative(url);
  std::optional<QString> id;
  if (const Json* v = mapread::present(info, "id"); usable(v)) id = mapread::textOr(v);
  const QString key = DecryptedMediaCacheService::buildCacheKey(id, absolute, nonce, mac);
  // Asked before the media service is tested, so a cached picture opens without one and without a
  // download.
  auto lookup = services.decrypted->get(key);
  const std::optional<QByteArray> cached = co_await std::move(lookup);
  if (cached) co_return *cached;
  if (!services.media) throw AppException(QStringLiteral("Ошибка загрузки файла: Media cache download failed"));
  std::optional<MediaCacheService::Headers> headers;
  const std::optional<QString> token = services.token ? services.token() : std::nullopt;
  // The sign-in token goes only to addresses that require it; for others no headers are passed.
  if (token && !token->isEmpty() && FileUrlResolver::requiresAuth(absolute))
    headers = MediaCacheService::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
  auto fetching = services.media->downloadAndCache(absolute, std::nullopt, headers);
  const std::optional<QFileInfo> file = co_await std::move(fetching);
  if (!file) throw AppException(QStringLiteral("Ошибка загрузки файла: Media cache download failed"));
  QFile encrypted(file->absoluteFilePath());
  if (!encrypted.open(QIODevice::ReadOnly))
    throw AppException(QStringLiteral("Ошибка загрузки файла: ") + encrypted.errorString());
  const QByteArray sealed = encrypted.readAll();
  // A key map that is absent or not an object is passed as a null Json.
  auto decrypting = services.decrypt(sealed, hasKeys ? *keys : Json(), hasMeta ? *meta : Json(), mac, nonce);
  const QByteArray plain = co_await std::move(decrypting);
  auto storing = services.decrypted->put(key, plain);
  co_await std::move(storing);
  co_return plain;
}

}  // namespace

// A missing cache of decrypted files is reported here, when the loader is built; the other
// services are tested when an image is loaded. The lambda holds its own copy of `services` and
// does not refer to a gallery.
ConversationMediaGallery::EncryptedImageLoader ConversationMediaGallery::encryptedImageLoader(
    EncryptedImageServices services) {
  if (!services.decrypted) throw AppException(QStringLiteral("ConversationMediaGallery: не передан decrypted"));
  return [services](Json info, QString url) { return loadEncryptedImage(services, std::move(info), std::move(url)); };
}

// The list is emptied by the exchange before any file is removed, so a second call, or the
// destructor afterwards, finds nothing to do.
void ConversationMediaGallery::viewerClosed() {
  for (const QString& path : std::exchange(_decryptedCopies, {})) QFile::remove(path);
}

// Results follow the order of the items. Items whose message is no longer in the timeline are
// dropped silently, so the list can be shorter than the input, even empty. A chat id of 0 matches
// any chat.
QList<Message> ConversationMediaGallery::resolveGalleryMessages(const std::vector<MediaGalleryItem>& items) const {
  QList<Message> found;
  const auto messages = _controller.timeline().messages();
  for (const MediaGalleryItem& item : items) {
    for (const Message& message : messages) {
      if (message.id != item.messageId) continue;
      if (item.chatId != 0 && message.chatId != item.chatId) continue;
      found << message;
      break;
    }
  }
  return found;
}

QCoro::Task<void> ConversationMediaGallery::showGalleryItemInChat(MediaGalleryItem item) {
  return _showInChat(QPointer<ConversationMediaGallery>(this), std::move(item));
}

// The viewer is closed even for an item without a message id; only the highlight is skipped then.
// After the pause both the gallery and the screen state are checked again, since the user may have
// left the conversation.
QCoro::Task<void> ConversationMediaGallery::_showInChat(QPointer<ConversationMediaGallery> self,
                                                        MediaGalleryItem item) {
  if (!self) co_return;
  if (self->_ports.closeViewer) self->_ports.closeViewer();
  const QString target = item.messageId != 0 ? QString::number(item.messageId) : QString();
  if (target.isEmpty()) co_return;
  auto waiting = self->_clock.sleep(kShowInChatDelay);
  co_await std::move(waiting);
  if (!self || !self->_alive() || !self->_state) co_return;
  self->_state->highlightMessage(target);
}

QCoro::Task<void> ConversationMediaGallery::deleteGalleryItems(std::vector<MediaGalleryItem> items) {
  return _delete(QPointer<ConversationMediaGallery>(this), std::move(items));
}

// One message is handed to the selection's own dialog. Several get a single question about scope
// and are then deleted one by one. The first error ends the loop: earlier messages stay deleted,
// later ones are untouched, and no success notice appears.
QCoro::Task<void> ConversationMediaGallery::_delete(QPointer<ConversationMediaGallery> self,
                                                    std::vector<MediaGalleryItem> items) {
  if (!self) co_return;
  const QList<Message> messages = self->resolveGalleryMessages(items);
  if (messages.isEmpty()) {
    if (self->_alive()) AppNotificationService::error(QStringLiteral("Не удалось найти сообщения для удаления"));
    co_return;
  }
  if (!self->_selection) co_return;
  if (messages.size() == 1) {
    // The single sheet deletes and reports a failure itself.
    auto asking = self->_selection->showDeleteScopeDialog(messages.first(), self->_isMine(messages.first()));
    co_await std::move(asking);
    co_return;
  }
  bool hasMine = false, hasOthers = false;
  // The conditional picks which flag to set, so a selection with both own and others' messages
  // sets both.
  for (const Message& m : messages) (self->_isMine(m) ? hasMine : hasOthers) = true;
  auto asking = self->_selection->pickDeleteScopeForBatch(static_cast<int>(messages.size()), hasOthers, hasMine);
  const std::optional<QString> answer = co_await std::move(asking);
  if (!self || !answer) co_return;
  // Each deletion is a wait during which the controller may be destroyed, so the loop watches it
  // separately from the gallery.
  QPointer<ChatController> controller(&self->_controller);
  for (const Message& message : messages) {
    if (!controller) co_return;
    QString scope = *answer;
    // A mixed answer is split per message: own ones are deleted for everyone, the rest only for
    // this user.
    if (scope == ConversationSelection::kMixed)
      scope = self && self->_isMine(message) ? ConversationSelection::kForEveryone : ConversationSelection::kForMe;
    auto deleting = controller->deleteMessage(message, scope);
    const std::optional<QString> error = co_await std::move(deleting);
    if (!self) co_return;
    if (error) {
      if (self->_alive()) AppNotificationService::error(QStringLiteral("Ошибка удаления: ") + *error);
      co_return;
    }
  }
  if (self && self->_alive())
    AppNotificationService::success(QStringLiteral("Удалено %1 сообщений").arg(messages.size()));
}

QCoro::Task<void> ConversationMediaGallery::forwardGalleryItems(std::vector<MediaGalleryItem> items) {
  return _forward(QPointer<ConversationMediaGallery>(this), std::move(items));
}

// A single message goes through the screen's usual forward flow. Several go to one chosen chat,
// and no choice ends the call before the progress notice is shown. Unlike in _delete, a returned
// error does not stop the loop.
QCoro::Task<void> ConversationMediaGallery::_forward(QPointer<ConversationMediaGallery> self,
                                                     std::vector<MediaGalleryItem> items) {
  if (!self) co_return;
  const QList<Message> messages = self->resolveGalleryMessages(items);
  if (messages.isEmpty()) {
    if (self->_alive()) AppNotificationService::error(QStringLiteral("Не удалось найти сообщения для пересылки"));
    co_return;
  }
  if (messages.size() == 1) {
    if (!self->_state) co_return;
    auto forwarding = self->_state->handleForward(messages.first());
    co_await std::move(forwarding);
    co_return;
  }
  if (!self->_ports.pickTargetChat) co_return;
  auto picking = self->_ports.pickTargetChat();
  const std::optional<int64_t> target = co_await std::move(picking);
  if (!self || !target) co_return;
  const int count = static_cast<int>(messages.size());
  AppNotificationService::loading(QStringLiteral("Пересылка %1 сообщений...").arg(count));
  std::optional<QString> firstError;
  std::optional<QString> thrown;
  try {
    QPointer<ChatController> controller(&self->_controller);
    for (const Message& message : messages) {
      if (!controller) break;
      auto forwarding = controller->forwardSingleMessage(message, *target);
      const std::optional<QString> error = co_await std::move(forwarding);
      // Only the first error is kept for the final notice. If the third of five messages fails,
      // the fourth and fifth are still attempted.
      if (error && !firstError) firstError = error;
    }
  } catch (...) {
    thrown = mediaGalleryErrorText(std::current_exception());
  }
  // Placed after the catch and before the check of `self`, so the progress notice goes away after
  // an exception and also when the gallery no longer exists.
  AppNotificationService::dismiss();
  if (!self || !self->_alive()) co_return;
  // An exception outranks a returned error, and success is announced only when neither occurred.
  if (thrown)
    AppNotificationService::error(QStringLiteral("Ошибка пересылки: ") + *thrown);
  else if (!firstError)
    AppNotificationService::success(QStringLiteral("Переслано %1 сообщений").arg(count));
  else
    AppNotificationService::error(*firstError);
}

}  // namespace tamrix
