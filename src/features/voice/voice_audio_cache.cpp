/*
 * Looks a voice file up under a hashed key and, when no cache has it, downloads it through the
 * media cache. `getFile` and `isCached` share `_findOnDisk` and `_sharedCacheFile`, and both
 * record what these find in `_memory`, so a later lookup of that key can end there. Only `getFile`
 * considers local files named by the message and starts downloads. `_memory` holds file
 * references, not audio data.
 */
#include "features/voice/voice_audio_cache.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/media/media_cache_service.h"
#include "utils/local_media_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUrl>

namespace tamrix {

VoiceAudioCache::VoiceAudioCache(MediaCacheService& media, QString baseUrl, TokenGetter token, QString appSupportDir,
                                 QStringList programRoots)
    : _media(media),
      _baseUrl(std::move(baseUrl)),
      _token(std::move(token)),
      _appSupport(std::move(appSupportDir)),
      _roots(std::move(programRoots)) {}

void VoiceAudioCache::_log(const QString& text) {
  AppLogger::instance().console(QStringLiteral("[VoiceAudioCache] ") + text);
}

QString VoiceAudioCache::normalizeKey(const QString& cacheKey) {
  return QString::fromLatin1(QCryptographicHash::hash(cacheKey.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool VoiceAudioCache::isInside(const QString& path, const QStringList& roots) {
  const QString real = QFileInfo(path).canonicalFilePath();
  // `canonicalFilePath` is empty for a path that does not exist, so a missing file is inside
  // nothing, and a missing root is skipped below.
  if (real.isEmpty()) return false;
  for (const QString& root : roots) {
    const QString base = QFileInfo(root).canonicalFilePath();
    // The added slash keeps out siblings that share a prefix: `/data/app2/x.ogg` is not inside
    // `/data/app`.
    if (!base.isEmpty() && real.startsWith(base + QLatin1Char('/'))) return true;
  }
  return false;
}

// Creates the folder on first use and remembers it. A folder that cannot be made throws, so a
// normal return carries a value, which `_findOnDisk` relies on when it dereferences the result.
std::optional<QString> VoiceAudioCache::_cacheDir() {
  if (_dir) return _dir;
  const QString dir = QDir(_appSupport).filePath(QStringLiteral("voice_cache"));
  if (!QDir().mkpath(dir)) throw AppException(QStringLiteral("Не удалось создать папку ") + dir);
  _dir = dir;
  return _dir;
}

std::optional<QFileInfo> VoiceAudioCache::_findOnDisk(const QString& key, const std::optional<QString>& preferred) {
  QStringList extensions{QStringLiteral("ogg"), QStringLiteral("m4a"), QStringLiteral("mp3"),
                         QStringLiteral("wav"), QStringLiteral("dat"), QStringLiteral("bin")};
  // An extension outside the list is tried first; one already listed leaves the order as it is.
  if (preferred && !preferred->isEmpty() && !extensions.contains(*preferred)) extensions.prepend(*preferred);
  const QDir dir(*_cacheDir());
  for (const QString& ext : extensions) {
    const QFileInfo file(dir.filePath(key + QLatin1Char('.') + ext));
    // An empty file counts as absent, and the search goes on to the next extension.
    if (file.exists() && file.size() > 0) return file;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QFileInfo>> VoiceAudioCache::_sharedCacheFile(QString url) {
  // A media cache that is not ready is treated as a miss, not as an error.
  if (url.isEmpty() || !_media.isInitialized() || !_media.cacheDir()) co_return std::nullopt;
  const QString canonical = _media.canonicalizeUrl(url);
  std::optional<QFileInfo> found = _media.getCachedFileSync(canonical);
  // The synchronous lookup goes first, so the coroutine awaits the slower one only after a miss.
  if (!found) {
    auto looking = _media.getCachedFile(canonical);
    found = co_await std::move(looking);
  }
  co_return found;
}

QCoro::Task<QFileInfo> VoiceAudioCache::getFile(QString cacheKey, QString url,
                                                std::optional<QString> preferredExtension, bool ownMessage) {
  std::optional<QFileInfo> local;
  try {
    auto resolving = resolveExistingLocalMediaFile(url);
    local = co_await std::move(resolving);
  } catch (const AppException&) {
    // A failed resolution means no local file, and the lookup goes on to the caches.
    local.reset();
  }
  if (local && (ownMessage || isInside(local->filePath(), _roots))) {
    _log(QStringLiteral("📂 Using local voice file: ") + local->filePath());
    co_return *local;
  }
  // A local file that exists but is not allowed ends the lookup here, so its path never reaches
  // the caches or the download as a URL.
  if (local) throw AppException(QStringLiteral("Аудиофайл недоступен"));

  const QString key = normalizeKey(cacheKey);
  // The file may have been deleted since it was remembered, so its existence is checked; a stale
  // entry is replaced once a later step finds the file.
  if (const auto it = _memory.constFind(key); it != _memory.constEnd() && QFileInfo::exists(it->filePath())) {
    const QFileInfo hit = *it;
    co_return hit;
  }
  if (const auto onDisk = _findOnDisk(key, preferredExtension)) {
    _memory.insert(key, *onDisk);
    _log(QStringLiteral("💾 Voice loaded from persistent cache: ") + onDisk->filePath());
    co_return *onDisk;
  }
  auto sharing = _sharedCacheFile(url);
  const std::optional<QFileInfo> shared = co_await std::move(sharing);
  if (shared) {
    _memory.insert(key, *shared);
    _log(QStringLiteral("💾 Voice loaded from shared media cache: ") + shared->filePath());
    co_return *shared;
  }
  auto downloading = _download(key, url, preferredExtension);
  const QFileInfo fetched = co_await std::move(downloading);
  _memory.insert(key, fetched);
  co_return fetched;
}

QCoro::Task<QFileInfo> VoiceAudioCache::_download(QString key, QString url, std::optional<QString> preferred) {
  QString absolute = url;
  // Relative URLs are joined with a slash only where they lack one: `files/7` and `/files/7` both
  // become the base followed by `/files/7`.
  if (!url.startsWith(QLatin1String("http")))
    absolute = _baseUrl + (url.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + url;
  _log(QStringLiteral("📥 Downloading voice file: ") + absolute);
  const QString segment = QUrl(absolute).fileName();
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  QString ext;
  // The extension comes from the last path segment, without the query: `a.b.ogg` gives `ogg`. A
  // segment with no dot, such as `download`, or with only a trailing one falls back to the
  // preferred extension, then to `dat`.
  if (dot >= 0 && dot != segment.size() - 1)
    ext = segment.mid(dot + 1);
  else if (preferred && !preferred->trimmed().isEmpty())
    ext = preferred->trimmed().toLower();
  else
    ext = QStringLiteral("dat");
  std::optional<MediaCacheService::Headers> headers;
  // The token of this moment: it may have been refreshed since the cache was made.
  const std::optional<QString> token = _token ? _token() : std::nullopt;
  if (token && !token->isEmpty())
    headers = MediaCacheService::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
  auto fetching = _media.downloadAndCache(absolute, key + QLatin1Char('.') + ext, headers);
  const std::optional<QFileInfo> file = co_await std::move(fetching);
  // A returned entry is not enough: the file must also be on disk, or the download counts as
  // failed.
  if (!file || !QFileInfo::exists(file->filePath()))
    throw AppException(QStringLiteral("Failed to download voice message (%1)").arg(absolute));
  _log(QStringLiteral("✅ Voice cached at ") + file->filePath());
  const QFileInfo result = *file;
  co_return result;
}

// Goes through the same caches as `getFile` but starts no download, and it does not look at a
// local file the message may name.
QCoro::Task<bool> VoiceAudioCache::isCached(QString cacheKey, std::optional<QString> preferredExtension, QString url) {
  const QString key = normalizeKey(cacheKey);
  if (_memory.contains(key)) co_return true;
  if (const auto onDisk = _findOnDisk(key, preferredExtension)) {
    _memory.insert(key, *onDisk);
    co_return true;
  }
  auto sharing = _sharedCacheFile(url);
  const std::optional<QFileInfo> shared = co_await std::move(sharing);
  if (!shared) co_return false;
  _memory.insert(key, *shared);
  co_return true;
}

}  // namespace tamrix
