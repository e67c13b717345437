/*
 * Turns avatar references into canonical URLs, hashes them together with the current scope into
 * keys, and uses those keys for the memory map and for the picture and record files on disk.
 * init() and setActiveUserId() choose the folder of the scope and fill memory from it through
 * _prewarmFromDisk(), which reads the pairs that _saveToDisk() writes. _scope, _cacheDir and
 * _memory belong together: a scope change renews all three before cacheReset() tells the views.
 * While _cacheDir is empty the disk steps do nothing and memory goes on working.
 * setActiveSlotSource() has to come before init(), which makes the connection.
 */
#include "services/media/avatar_cache_service.h"

#include "core/json.h"
#include "core/single_flight.h"
#include "logging/logger.h"
#include "services/account/active_slot.h"
#include "services/media/media_cache_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tamrix {

namespace {

constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Any JSON value as text ("timestamp" may have been written by another build in another form).
std::optional<QString> anyTextOf(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // Numbers and booleans become their JSON text, so 5 gives "5"; whether that reads as a date is
  // left to parseLocalTime().
  return QString::fromStdString(it->dump());
}

Json optionalText(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }

// None covers a file that cannot be opened, text that is not JSON and JSON that is not an object,
// so callers can look up keys without checking the type again.
std::optional<Json> readRecord(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<Json> parsed = parseJson(file.readAll());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// QSaveFile writes to a temporary file and puts it in place of `path` only in commit(), so a
// reader finds the old content or the new, never half of it. `error` is set only when the result
// is false.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error = file.errorString();
    return false;
  }
  // Set before commit(), so the file already has owner-only permissions when it appears under its
  // final name.
  file.setPermissions(kFilePermissions);
  // A short write skips commit(), and the temporary file is then discarded with `file`.
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    *error = file.errorString();
    return false;
  }
  return true;
}

// "2026-12-27T09:15:02.123" and friends; a zone suffix, when another build wrote one, is honoured.
QDateTime parseLocalTime(const QString& text) {
  // Text without a zone is taken as local time, which matches what _timestampText() writes. The
  // result is invalid when neither form fits, and callers have to test for that.
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  return parsed;
}

}  // namespace

AvatarCacheService::AvatarCacheService(QString appSupportDir, Clock& clock, QObject* parent)
    : QObject(parent),
      _appSupport(std::move(appSupportDir)),
      _clock(&clock),
      _network(std::make_unique<QNetworkAccessManager>()) {
  // Lets avatarUpdated carry its event through queued connections.
  qRegisterMetaType<AvatarUpdateEvent>();
  // Qt hands redirect replies back instead of following them, so headers can be chosen anew for
  // each hop.
  _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
AvatarCacheService::~AvatarCacheService() = default;

void AvatarCacheService::setActiveSlotSource(ActiveSlot* activeSlot) { _activeSlot = activeSlot; }

// ---- references, keys and headers -----------------------------------------------------------

QString AvatarCacheService::canonicalize(const QString& url) {
  // The media cache's rule; for an absolute URL it does not depend on that cache's state.
  return MediaCacheService::instance().canonicalizeUrl(url);
}

std::optional<QString> AvatarCacheService::resolveUrl(const std::optional<QString>& reference) const {
  if (!reference) return std::nullopt;
  const QString trimmed = reference->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(QLatin1String("http"))) return canonicalize(trimmed);
  // A relative reference means nothing before updateBaseUrl() has run.
  if (!_baseUrl) return std::nullopt;
  // The stored base has no trailing slash, so with base B both "/a.png" and "a.png" give B/a.png
  // and share one key.
  const QString joined =
      trimmed.startsWith(QLatin1Char('/')) ? *_baseUrl + trimmed : *_baseUrl + QLatin1Char('/') + trimmed;
  return canonicalize(joined);
}

std::optional<QString> AvatarCacheService::_resolveOrRaw(const QString& url) const {
  if (url.isEmpty()) return std::nullopt;
  // A relative reference without a base keeps its raw text, so a key can still be computed for it.
  return resolveUrl(url).value_or(url);
}

QString AvatarCacheService::cacheKey(const QString& canonicalUrl) const {
  // The scope is part of the hashed text: one URL gives different keys for "global|URL" and
  // "A1|URL", so accounts never share an entry. The hex digest also serves as the file name,
  // whatever characters the URL holds.
  const QString text = _scope.value_or(QStringLiteral("global")) + QLatin1Char('|') + canonicalUrl;
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

AvatarCacheService::Headers AvatarCacheService::_authHeaders(const QString& canonicalUrl) const {
  // The host test comes first, so the getter is not even called for a URL that may not receive the
  // token.
  if (!_ownUrl(QUrl(canonicalUrl)) || !FileUrlResolver::requiresAuth(canonicalUrl) || !_tokenGetter) return {};
  // Asked for on every call rather than taken from _lastToken, which only serves to notice
  // changes.
  const std::optional<QString> token = _tokenGetter();
  if (!token || token->isEmpty()) return {};
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
}

AvatarCacheService::Headers AvatarCacheService::authHeadersForUrl(const QString& url) const {
  const auto resolved = _resolveOrRaw(url);
  if (!resolved) return {};
  return _authHeaders(*resolved);
}

AvatarImage AvatarCacheService::_imageOf(const QString& key, QByteArray bytes) {
  // The serial goes up with every image made, so a reload under the same key moves from, say,
  // "K#7" to "K#8" even if the bytes are equal.
  return AvatarImage{std::move(bytes), key + QLatin1Char('#') + QString::number(++_serial)};
}

std::optional<AvatarImage> AvatarCacheService::getCachedSync(const QString& url) const {
  const auto resolved = _resolveOrRaw(url);
  if (!resolved) return std::nullopt;
  // A plain lookup: it starts no load and leaves the entry's timestamp, and with it the eviction
  // order, as it was.
  const auto it = _memory.find(cacheKey(*resolved));
  if (it == _memory.end()) return std::nullopt;
  return it->second.image;
}

// ---- scope, base URL and token --------------------------------------------------------------

QString AvatarCacheService::_resolveDirectory(const std::optional<QString>& scope) const {
  // Failures are thrown, so both callers, init() and setActiveUserId(), need their try block.
  if (_appSupport.isEmpty()) throw std::runtime_error("no application support folder");
  // The "u_" prefix keeps a slot that is itself called "global" apart from the folder used without
  // a slot.
  const QString dir = _appSupport + QStringLiteral("/tamrix_data/cache/avatar_cache/") +
                      (scope ? QStringLiteral("u_") + *scope : QStringLiteral("global"));
  if (!QDir().mkpath(dir)) throw std::runtime_error(("cannot create " + dir).toStdString());
  // Whose contacts an account has is nobody else's business on a shared machine.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

QCoro::Task<void> AvatarCacheService::init() {
  try {
    _cacheDir = _resolveDirectory(_scope);
    // No earlier build for this platform kept avatars in the documents folder, so there is no
    // legacy folder to move (and nothing of the user's documents is ever deleted).
    _prewarmFromDisk();
    QPointer<AvatarCacheService> self(this);
    // Queued, so the cleanup runs from the event loop after this call and works on whichever
    // folder is current by then.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->_cleanupOldEntries();
        },
        Qt::QueuedConnection);
    if (_activeSlot) {
      // Drops the connection of an earlier init(), otherwise one slot change would be handled
      // twice.
      disconnect(_slotConnection);
      _slotConnection = connect(_activeSlot, &ActiveSlot::changed, this,
                                [this](const std::optional<QString>& slot) { setActiveUserId(slot); });
      const auto slot = ActiveSlot::normalize(_activeSlot->current());
      // A source without a slot leaves the scope as it is; only a different slot causes a switch
      // here.
      if (slot && slot != _scope) setActiveUserId(slot);
    }
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("AvatarCacheService init failed: ") + QString::fromUtf8(e.what()));
  }
  co_return;
}

// Every step is synchronous, so a caller that does not wait sees the new scope at once.
QCoro::Task<void> AvatarCacheService::setActiveUserId(std::optional<QString> slot) {
  const auto normalized = ActiveSlot::normalize(slot);
  // The same slot is let through again while there is no folder, which gives a failed
  // _resolveDirectory() another try.
  if (normalized == _scope && _cacheDir) co_return;
  _scope = normalized;
  ++_scopeEpoch;
  // These keys contain the former scope, so lookups in the new one would never hit them; they
  // would only take up room.
  _memory.clear();
  _lastCheck.clear();
  try {
    _cacheDir = _resolveDirectory(_scope);
  } catch (const std::exception&) {
    // Memory and the network go on working; nothing is read or written until a folder exists.
    _cacheDir.reset();
  }
  _prewarmFromDisk();
  // Sent last, so views that reload at once already find the new scope's prewarmed pictures.
  Q_EMIT cacheReset();
}

void AvatarCacheService::updateBaseUrl(const QString& url) {
  QString base = url;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // Compared after the trailing slashes are cut, so "B" and "B/" count as the same base and cause
  // no reload.
  if (_baseUrl == base) return;
  _baseUrl = base;
  Q_EMIT cacheReset();
}

void AvatarCacheService::updateTokenProvider(TokenGetter getter) {
  _tokenGetter = std::move(getter);
  const std::optional<QString> token = _tokenGetter ? _tokenGetter() : std::nullopt;
  // The new getter is kept either way; views reload only when the token it returns differs. No
  // getter counts as no token.
  if (token == _lastToken) return;
  _lastToken = token;
  Q_EMIT cacheReset();
}

// ---- disk -----------------------------------------------------------------------------------

QString AvatarCacheService::_timestampText() const {
  // Local time without a zone suffix, in the form parseLocalTime() reads back.
  return _clock->nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

bool AvatarCacheService::_saveToDisk(const QString& key, const QString& url, const QByteArray& body,
                                     const std::optional<QString>& etag, const std::optional<QString>& lastModified) {
  if (!_cacheDir) return false;
  const Json record{{"url", url.toStdString()},
                    {"etag", optionalText(etag)},
                    {"lastModified", optionalText(lastModified)},
                    {"timestamp", _timestampText().toStdString()}};
  QString error;
  // The picture first: a record is never left pointing at a picture that is not there.
  const QString base = *_cacheDir + QLatin1Char('/') + key;
  if (!writeAtomically(base + QStringLiteral(".jpg"), body, &error) ||
      !writeAtomically(base + QStringLiteral(".meta"), dumpJson(record), &error)) {
    AppLogger::instance().w(QStringLiteral("Failed to save avatar to disk: ") + error);
    return false;
  }
  return true;
}

void AvatarCacheService::_prewarmFromDisk() {
  if (!_cacheDir || !QFileInfo(*_cacheDir).isDir()) return;
  QStringList records;
  {
    QDir dir(*_cacheDir);
    if (!dir.isReadable()) {
      AppLogger::instance().w(QStringLiteral("AvatarCacheService prewarm failed: ") + *_cacheDir +
                              QStringLiteral(" is not readable"));
      return;
    }
    records = dir.entryList({QStringLiteral("*.meta")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
  }
  int loaded = 0;
  for (const QString& name : records) {
    // Counts loaded pictures only, so records skipped below do not use up the limit.
    if (loaded >= kPrewarmLimit) break;
    const QString path = *_cacheDir + QLatin1Char('/') + name;
    std::optional<Json> record = readRecord(path);
    if (!record) continue;
    const auto url = mapread::stringAt(*record, "url");
    if (!url || url->isEmpty()) continue;
    const QString resolved = resolveUrl(*url).value_or(*url);
    // A relative URL stays relative while no base is set; such a record is passed over and its
    // files remain.
    if (!resolved.startsWith(QLatin1String("http"))) continue;
    const QString key = cacheKey(resolved);
    // When two records resolve to one key, the first one listed wins.
    if (_memory.contains(key)) continue;
    const QString stem = name.chopped(5);
    // Only the suffix names the picture: a ".meta" elsewhere in the path is part of a folder name.
    const QString imagePath = path.chopped(5) + QStringLiteral(".jpg");
    QFile image(imagePath);
    if (!image.open(QIODevice::ReadOnly)) continue;
    QByteArray bytes = image.readAll();
    image.close();
    if (bytes.isEmpty()) continue;
    if (stem != key) {
      // Written under another canonical form or scope: filed again under the key it has now.
      const QString target = *_cacheDir + QLatin1Char('/') + key;
      (*record)["url"] = resolved.toStdString();
      QString error;
      // QFile::rename() refuses to overwrite, so a picture already under the new key has to go
      // first. The old record is removed only once the new one is written.
      QFile::remove(target + QStringLiteral(".jpg"));
      if (QFile::rename(imagePath, target + QStringLiteral(".jpg")) &&
          writeAtomically(target + QStringLiteral(".meta"), dumpJson(*record), &error)) {
        QFile::remove(path);
      }
    }
    Entry entry;
    entry.image = _imageOf(key, std::move(bytes));
    entry.etag = mapread::stringAt(*record, "etag");
    entry.lastModified = mapread::stringAt(*record, "lastModified");
    if (!entry.lastModified) entry.lastModified = mapread::stringAt(*record, "last-modified");
    const auto stamp = anyTextOf(*record, "timestamp");
    const QDateTime parsed = stamp ? parseLocalTime(*stamp) : QDateTime();
    // An unreadable date counts as now, which puts the entry among the last to be evicted.
    entry.timestamp = parsed.isValid() ? parsed : _clock->nowUtc();
    _putEntry(key, std::move(entry));
    ++loaded;
  }
}

// Works on files only: a picture already prewarmed stays in _memory after its files are gone.
void AvatarCacheService::_cleanupOldEntries() {
  if (!_cacheDir) return;
  const QString dir = *_cacheDir;
  const QDateTime now = _clock->nowUtc();
  const QStringList records =
      QDir(dir).entryList({QStringLiteral("*.meta")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
  for (const QString& name : records) {
    const QString stem = dir + QLatin1Char('/') + name.chopped(5);
    const std::optional<Json> record = readRecord(dir + QLatin1Char('/') + name);
    const auto stamp = record ? mapread::stringAt(*record, "timestamp") : std::nullopt;
    const QDateTime saved = stamp ? parseLocalTime(*stamp) : QDateTime();
    // A record that cannot say when it was saved can never age out: it goes now, with its
    // picture, instead of keeping an orphan forever.
    const bool expired =
        !saved.isValid() || saved.msecsTo(now) > std::chrono::duration_cast<std::chrono::milliseconds>(kMaxAge).count();
    if (!expired) continue;
    QFile::remove(stem + QStringLiteral(".jpg"));
    QFile::remove(stem + QStringLiteral(".meta"));
  }
}

void AvatarCacheService::_evictOldEntries() {
  if (static_cast<int>(_memory.size()) <= kMaxCacheSize) return;
  // Sorted in a copy, because the map is ordered by key and not by age.
  std::vector<std::pair<QDateTime, QString>> order;
  order.reserve(_memory.size());
  for (const auto& [key, entry] : _memory) order.emplace_back(entry.timestamp, key);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The check at the top keeps this unsigned subtraction from wrapping; 503 entries give 3, and
  // the three oldest go.
  const size_t excess = _memory.size() - kMaxCacheSize;
  for (size_t i = 0; i < excess; ++i) _memory.erase(order[i].second);
}

}  // namespace tamrix
