/*
 * Keeps decrypted attachment bytes in two layers: a small least-recently-used list in memory and
 * one file per key in the active slot's folder. A read tries memory, then the file, and a file hit
 * is copied back into memory; a write fills memory first and then the file on the background pool.
 * A file hit and a file write both end by queueing a prune that deletes expired files. The folder
 * path is remembered once created, so a change of support folder or slot drops it. Without a
 * folder, reads and writes stop at the memory layer.
 */
#include "services/e2e/decrypted_media_cache_service.h"

#include "core/background_pool.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/crypto/crypto_primitives.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <algorithm>

namespace tamrix {
namespace {

// mkpath also succeeds for an existing folder, so the chmod tightens one that was created earlier
// with wider permissions. A failure of either step makes cacheDir return an empty path.
bool ownerOnlyDir(const QString& path) {
  if (!QDir().mkpath(path)) return false;
  return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

}  // namespace

// The object is not deleted at exit, so its destructor cannot run in the middle of static
// teardown.
DecryptedMediaCacheService& DecryptedMediaCacheService::instance() {
  static DecryptedMediaCacheService* service = new DecryptedMediaCacheService();
  return *service;
}

DecryptedMediaCacheService::DecryptedMediaCacheService(QString appSupportDir, Clock& clock, QObject* parent)
    : QObject(parent), _appSupport(std::move(appSupportDir)), _clock(&clock) {}

// The clock is kept as a pointer and must outlive the service or be replaced by another call.
void DecryptedMediaCacheService::configure(QString appSupportDir, Clock& clock) {
  _appSupport = std::move(appSupportDir);
  _clock = &clock;
  _resolvedDir.reset();
}

// May be called again: the old connections are cut first, so one signal does not run a handler
// twice. The current slot is applied directly instead of waiting for the next change.
void DecryptedMediaCacheService::attach(ActiveSlot& activeSlot, AccountProfilesService* profiles) {
  QObject::disconnect(_slotConnection);
  QObject::disconnect(_removalConnection);
  setSlot(activeSlot.current());
  _slotConnection =
      connect(&activeSlot, &ActiveSlot::changed, this, [this](const std::optional<QString>& slot) { setSlot(slot); });
  if (profiles) {
    _removalConnection = connect(profiles, &AccountProfilesService::accountRemoved, this,
                                 [this](const QString& slot) { removeSlot(slot); });
  }
}

void DecryptedMediaCacheService::setSlot(const std::optional<QString>& slotId) {
  std::optional<QString> normalized = ActiveSlot::normalize(slotId);
  // The normalized forms are compared, so a repeated signal for the same slot keeps the memory
  // entries and the folder.
  if (normalized == _slot) return;
  // Another account's decrypted media must not be served from memory.
  _slot = std::move(normalized);
  _memory.clear();
  _resolvedDir.reset();
}

QString DecryptedMediaCacheService::buildCacheKey(const std::optional<QString>& id, const QString& url,
                                                  const QString& nonce, const QString& mac) {
  // A missing id still leaves its separator: url "u", nonce "n" and mac "m" without an id hash
  // "|u|n|m". The hex digest is usable as a file name as it stands.
  const QString joined =
      id.value_or(QString()) + QLatin1Char('|') + url + QLatin1Char('|') + nonce + QLatin1Char('|') + mac;
  return QString::fromLatin1(crypto::sha256(joined.toUtf8()).toHex());
}

QString DecryptedMediaCacheService::_root() const { return _appSupport + QLatin1Char('/') + QLatin1String(kFolder); }

QString DecryptedMediaCacheService::cacheDir() {
  if (!_slot || _appSupport.isEmpty()) return {};
  // Remembered only after both folders were made and restricted, so a failed attempt is repeated
  // on the next call.
  if (_resolvedDir) return *_resolvedDir;
  const QString dir = _root() + QLatin1Char('/') + *_slot;
  if (!ownerOnlyDir(_root()) || !ownerOnlyDir(dir)) return {};
  _resolvedDir = dir;
  return dir;
}

void DecryptedMediaCacheService::_putMemory(const QString& key, const QByteArray& bytes) {
  // Removing the old entry first keeps a key unique and moves it to the newest end. With 40
  // entries held, a new key pushes out the front one.
  _memory.remove_if([&](const auto& entry) { return entry.first == key; });
  _memory.emplace_back(key, bytes);
  while (_memory.size() > static_cast<size_t>(kMemoryEntries)) _memory.pop_front();
}

std::optional<QByteArray> DecryptedMediaCacheService::_getMemory(const QString& key) {
  auto it = std::find_if(_memory.begin(), _memory.end(), [&](const auto& entry) { return entry.first == key; });
  if (it == _memory.end()) return std::nullopt;
  // Relinks the found node at the newest end without copying its bytes, so entries in use are
  // dropped last.
  _memory.splice(_memory.end(), _memory, it);
  return _memory.back().second;
}

bool DecryptedMediaCacheService::_expired(const QString& path) const {
  const QDateTime modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
  // The limit is 604,800,000 ms and the comparison is strict, so a file of exactly that age is
  // still valid.
  return modified.msecsTo(_clock->nowUtc()) > kLifetimeSeconds * 1000;
}

QCoro::Task<std::optional<QByteArray>> DecryptedMediaCacheService::get(QString key) {
  if (auto remembered = _getMemory(key)) co_return remembered;
  const QString dir = cacheDir();
  if (dir.isEmpty()) co_return std::nullopt;
  const QString path = dir + QLatin1Char('/') + key + QStringLiteral(".bin");
  if (!QFileInfo::exists(path)) co_return std::nullopt;
  // Checked on reading as well, because no prune may have run since the file expired.
  if (_expired(path)) {
    QFile::remove(path);
    co_return std::nullopt;
  }
  // A decrypted video can be a hundred megabytes: read it off the event loop.
  QPointer<DecryptedMediaCacheService> self(this);
  QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(&backgroundPool(), [path]() -> std::optional<QByteArray> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
  });
  std::optional<QByteArray> bytes = co_await std::move(reading);
  // The service may have been destroyed during the read; the bytes are then returned without
  // touching its members.
  if (!bytes || !self) co_return bytes;
  self->_putMemory(key, *bytes);
  self->_schedulePrune();
  co_return bytes;
}

QCoro::Task<void> DecryptedMediaCacheService::put(QString key, QByteArray bytes) {
  // Done before the first suspension, so a get that follows at once finds the bytes while the file
  // is still being written.
  _putMemory(key, bytes);
  const QString dir = cacheDir();
  if (dir.isEmpty()) co_return;
  // Written off the event loop, which would otherwise stall for the whole file.
  QPointer<DecryptedMediaCacheService> self(this);
  const QString path = dir + QLatin1Char('/') + key + QStringLiteral(".bin");
  QFuture<void> writing = QtConcurrent::run(&backgroundPool(), [path, bytes] {
    // QSaveFile replaces the target only on commit. After a short write it is dropped uncommitted,
    // so get does not meet a half-written file.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      if (file.write(bytes) == bytes.size()) file.commit();
    }
  });
  co_await std::move(writing);
  if (self) self->_schedulePrune();
}

// The flag folds a burst of reads and writes into one pending prune. It is cleared after the prune
// has ended, also when that threw, or no later prune could be queued.
void DecryptedMediaCacheService::_schedulePrune() {
  if (_pruneScheduled) return;
  _pruneScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The service is passed as a parameter because parameters are copied into the coroutine
        // frame, while captures would vanish with the temporary lambda at the first suspension.
        [](DecryptedMediaCacheService* self) -> QCoro::Task<void> {
          try {
            co_await self->pruneExpired();
          } catch (const std::exception&) {
          }
          self->_pruneScheduled = false;
        }(this);
      },
      Qt::QueuedConnection);
}

QCoro::Task<void> DecryptedMediaCacheService::pruneExpired() {
  const QString dir = cacheDir();
  if (dir.isEmpty()) co_return;
  QDir folder(dir);
  if (!folder.exists()) throw std::runtime_error("decrypted media cache folder is missing");
  // There is no filter on the ".bin" ending, so temporary files left by an interrupted write age
  // out too.
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
  for (const QFileInfo& entry : entries) {
    if (_expired(entry.filePath())) QFile::remove(entry.filePath());
  }
}

QCoro::Task<Json> DecryptedMediaCacheService::getCacheStats() {
  Json zero = Json::object();
  zero["count"] = 0;
  zero["size"] = 0;
  try {
    co_await pruneExpired();
  } catch (const std::exception&) {
    co_return zero;
  }
  const QString dir = cacheDir();
  if (dir.isEmpty()) co_return zero;
  int64_t count = 0;
  int64_t size = 0;
  for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
    ++count;
    size += entry.size();
  }
  Json stats = Json::object();
  stats["count"] = count;
  stats["size"] = size;
  co_return stats;
}

QCoro::Task<void> DecryptedMediaCacheService::clearCache() {
  _memory.clear();
  const QString dir = cacheDir();
  if (!dir.isEmpty()) QDir(dir).removeRecursively();
  // Without this reset cacheDir would return the remembered path and not create the deleted folder
  // again, and later writes would have no place to go.
  _resolvedDir.reset();
  cacheDir();
  co_return;
}

void DecryptedMediaCacheService::removeSlot(const QString& slotId) {
  const auto slot = ActiveSlot::normalize(slotId);
  if (!slot || _appSupport.isEmpty()) return;
  QDir(_root() + QLatin1Char('/') + *slot).removeRecursively();
  if (slot == _slot) {
    _memory.clear();
    _resolvedDir.reset();
  }
}

}  // namespace tamrix
