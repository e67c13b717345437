/*
 * Turns the image entries of a media list into viewer items and looks after the decrypted files
 * this leaves on disk. prepare() walks the list in order: plain images go through plainItem(),
 * encrypted ones through loadEncryptedMediaBytes() and then into a file of their own. The work is
 * done in coroutines that can outlive the gallery, so they hold a QPointer to it and check it
 * after waiting, before touching its members. Paths of finished copies end up in _copies, which
 * viewerClosed() and the destructor empty.
 */
#include "features/chat_info/controllers/chat_info_gallery.h"

#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "platform/app_paths.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <memory>

namespace tamrix {

namespace {

// Treats a key holding JSON null like a missing key, so callers test a single pointer.
const Json* mapOrNone(const Json& map, const char* key) {
  const Json* value = mapread::present(map, key);
  return value && !value->is_null() ? value : nullptr;
}

}  // namespace

ChatInfoGallery::ChatInfoGallery(int64_t chatId, Ports ports, QObject* parent)
    : QObject(parent), _chatId(chatId), _ports(std::move(ports)) {
  if (!_ports.cache) throw AppException(QStringLiteral("ChatInfoGallery: не передан cache"));
}

ChatInfoGallery::~ChatInfoGallery() { viewerClosed(); }

std::optional<QString> ChatInfoGallery::tokenFor(const QString& url, const std::optional<QString>& token) {
  if (!token || token->isEmpty() || !FileUrlResolver::requiresAuth(url)) return std::nullopt;
  return token;
}

ChatInfoGallery::Headers ChatInfoGallery::authHeaders(const QString& url, const std::optional<QString>& token) {
  Headers headers;
  if (const auto own = tokenFor(url, token)) headers.append({"Authorization", "Bearer " + own->toUtf8()});
  return headers;
}

// Characters other than ASCII letters, digits, '.', '_' and '-' become '_', path separators
// included, so the name cannot point into another folder. With stamp 1700000000000 and sequence 1,
// "my photo.png" gives "tamrix_chat_info_1700000000000_1_my_photo.png" under kCopyPrefix.
QString ChatInfoGallery::copyName(const QString& prefix, int64_t stampMs, int sequence,
                                  const std::optional<QString>& name) {
  QString safe = name.value_or(QString()).trimmed();
  if (safe.isEmpty()) safe = QStringLiteral("image.png");
  for (QChar& c : safe) {
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                         c == u'.' || c == u'_' || c == u'-';
    if (!allowed) c = u'_';
  }
  return QStringLiteral("%1_%2_%3_%4").arg(prefix).arg(stampMs).arg(sequence).arg(safe);
}

std::optional<MediaGalleryItem> ChatInfoGallery::plainItem(const Json& item) const {
  const QString url = mapread::textOrEmpty(item, "url");
  if (url.isEmpty()) return std::nullopt;
  MediaGalleryItem out;
  out.url = url;
  out.messageId =
      safeInt(mapread::present(item, "messageId") ? *mapread::present(item, "messageId") : Json()).value_or(0);
  out.chatId = _chatId;
  out.authToken = tokenFor(url, _ports.token ? _ports.token() : std::nullopt);
  if (const Json* name = mapOrNone(item, "name")) out.fileName = mapread::textForm(name);
  out.fileInfo = item;
  return out;
}

// Returns whatever HTTP status arrived and throws only when there was none. The arguments are
// taken by value because the coroutine goes on using them after it has been suspended.
QCoro::Task<ChatInfoGallery::Download> ChatInfoGallery::_get(QString url, Headers headers) {
  if (_ports.get) {
    auto fetching = _ports.get(url, headers);
    auto result = co_await fetching;
    co_return result;
  }
  if (!_network) _network = new QNetworkAccessManager(this);
  QNetworkRequest request{QUrl(url)};
  // A redirect is not followed: the token never travels to where it was not meant for.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(30000);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  QPointer<QNetworkReply> reply = _network->get(request);
  // The latch opens on finished or on destruction of the reply. The reply goes with the gallery's
  // network manager, and without the second connection the coroutine could then wait forever. The
  // lambdas share ownership, so the latch outlives whichever side ends first.
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  QObject::connect(reply, &QObject::destroyed, reply, [latch] { latch->release(); });
  co_await latch->wait();
  Download out;
  // A null pointer means the reply was destroyed during the wait, and the gallery may be gone with
  // it, so no member is used from here on.
  if (!reply) throw AppException(QStringLiteral("cancelled"));
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Status 0 means that no HTTP response came, as on a timeout or a refused connection. A 404 also
  // sets error(), but it has a status and is returned; the caller rejects anything except 200,
  // unfollowed redirects included.
  if (out.status == 0 && reply->error() != QNetworkReply::NoError) {
    const QString error = reply->errorString();
    reply->deleteLater();
    throw AppException(error);
  }
  out.body = reply->readAll();
  reply->deleteLater();
  co_return out;
}

QCoro::Task<QByteArray> ChatInfoGallery::loadEncryptedMediaBytes(Json item) {
  QPointer<ChatInfoGallery> self(this);
  const QString url = mapread::textOrEmpty(item, "url");
  if (url.isEmpty()) throw AppException(QStringLiteral("URL изображения отсутствует"));
  const QString nonce = mapread::textOrEmpty(item, "nonce");
  const QString mac = mapread::textOrEmpty(item, "mac");
  const QString fileId = mapread::textOrEmpty(item, "fileId");
  // Both pointers lead into item, which is the coroutine's own copy, so they stay valid across the
  // waits below. One of the two is enough to go on.
  const Json* keys = mapOrNone(item, "encrypted_keys");
  const Json* meta = mapOrNone(item, "encrypted_keys_meta");
  if (nonce.isEmpty() || mac.isEmpty() || (!keys && !meta))
    throw AppException(QStringLiteral("Нет данных для расшифровки изображения"));
  // Copied to a local so that storing the result does not go through a gallery that was deleted
  // during decryption. The cache itself has to outlive the call.
  DecryptedMediaCacheService* cache = _ports.cache;
  const QString key = DecryptedMediaCacheService::buildCacheKey(fileId, url, nonce, mac);
  auto lookup = cache->get(key);
  const std::optional<QByteArray> cached = co_await lookup;
  if (cached) co_return *cached;
  if (!self) throw AppException(QStringLiteral("cancelled"));
  const Headers headers = authHeaders(url, _ports.token ? _ports.token() : std::nullopt);
  auto fetching = self->_get(url, headers);
  const Download download = co_await fetching;
  if (download.status != 200) throw AppException(QStringLiteral("HTTP ") + QString::number(download.status));
  if (!self || !self->_ports.decrypt) throw AppException(QStringLiteral("cancelled"));
  // Key data that is present but not a JSON object is passed on as null.
  auto decrypting = self->_ports.decrypt(download.body, keys && keys->is_object() ? *keys : Json(),
                                         meta && meta->is_object() ? *meta : Json(), mac, nonce);
  const QByteArray plain = co_await decrypting;
  auto storing = cache->put(key, plain);
  co_await storing;
  co_return plain;
}

QCoro::Task<ChatInfoGallery::Presentation> ChatInfoGallery::prepare(std::vector<Json> mediaItems, Json tapped) {
  QPointer<ChatInfoGallery> self(this);
  const QString tappedId = mapread::textOrEmpty(tapped, "messageId");
  const QString tappedUrl = mapread::textOrEmpty(tapped, "url");
  const QString dir = _ports.tempDir.isEmpty() ? platform::AppPaths::privateTempDir() : _ports.tempDir;
  Presentation out;
  std::optional<int> initial;
  QStringList written;
  try {
    for (const Json& item : mediaItems) {
      const QString type =
          mapread::present(item, "type") ? mapread::textOrEmpty(item, "type") : QStringLiteral("document");
      if (type != u"image") continue;
      std::optional<MediaGalleryItem> entry;
      if (!mapread::isTrue(item, "encrypted_payload")) {
        if (!self) break;
        entry = self->plainItem(item);
      } else {
        if (!self) break;
        auto loading = self->loadEncryptedMediaBytes(item);
        const QByteArray bytes = co_await loading;
        if (!self) break;
        const Json* name = mapOrNone(item, "name");
        QDir().mkpath(dir);
        // The sequence number keeps two copies apart even when they are written in the same
        // millisecond under the same name.
        const QString path =
            QDir(dir).filePath(copyName(kCopyPrefix, QDateTime::currentMSecsSinceEpoch(), ++self->_sequence,
                                        name ? mapread::textForm(name) : std::nullopt));
        // QSaveFile writes to a temporary file and renames it on commit(), so a failed or short
        // write leaves no partial picture under the final path.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
          throw AppException(file.errorString());
        // Only the user may read a decrypted picture.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        written << path;
        MediaGalleryItem copy;
        copy.url = path;
        copy.messageId =
            safeInt(mapread::present(item, "messageId") ? *mapread::present(item, "messageId") : Json()).value_or(0);
        copy.chatId = self->_chatId;
        if (name) copy.fileName = mapread::textForm(name);
        copy.fileInfo = item;
        entry = std::move(copy);
      }
      // A plain image without a URL is left out rather than treated as a failure.
      if (!entry) continue;
      // The index counts the items kept so far, not the positions in mediaItems: for a document,
      // an image without a URL and then the tapped image, it is 0. If several entries match, the
      // first one wins.
      if (!initial && mapread::textOrEmpty(item, "messageId") == tappedId &&
          mapread::textOrEmpty(item, "url") == tappedUrl)
        initial = static_cast<int>(out.items.size());
      out.items.push_back(std::move(*entry));
    }
  } catch (...) {
    for (const QString& path : written) QFile::remove(path);
    throw;
  }
  // The gallery went away during the loop, so nobody is left to delete the copies later; they are
  // removed here and the result is empty.
  if (!self) {
    for (const QString& path : written) QFile::remove(path);
    co_return Presentation{};
  }
  // Appended rather than assigned, so copies from an earlier prepare() are still deleted on close.
  self->_copies << written;
  if (!out.items.empty()) out.initialIndex = std::clamp(initial.value_or(0), 0, static_cast<int>(out.items.size()) - 1);
  co_return out;
}

// The list is emptied as it is taken, so a second call, such as the destructor's after the viewer
// closed, finds nothing to remove.
void ChatInfoGallery::viewerClosed() {
  for (const QString& path : std::exchange(_copies, {})) QFile::remove(path);
}

}  // namespace tamrix
