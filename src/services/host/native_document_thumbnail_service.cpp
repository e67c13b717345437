/*
 * Produces thumbnail bytes for a document and size, from a disk cache when possible and otherwise
 * from the host. generate joins requests with the same key in one shared flight, and _generation
 * does the work: it reads the cached file, asks the host if there is none, and leaves the writing
 * to a background thread. Finished flights are removed from the map so that it holds only work in
 * progress.
 */
#include "services/host/native_document_thumbnail_service.h"

#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "logging/leveled_logger.h"
#include "platform/host_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <QtConcurrent>

namespace tamrix {

namespace {

const LeveledLogger& documentThumbnailLog() {
  static const LeveledLogger logger(QStringLiteral("NativeDocumentThumbnailService"));
  return logger;
}

}  // namespace

NativeDocumentThumbnailService::NativeDocumentThumbnailService(platform::HostChannel& host, QString cacheRoot)
    : _host(host), _cacheDir(cacheRoot + QLatin1Char('/') + QLatin1String(kFolder)) {}

// The size is part of the key, so "/a.pdf|64x64" and "/a.pdf|128x128" get separate files. Hashing
// turns a path of whatever length and characters into 64 hex digits that can serve as a file name.
QString NativeDocumentThumbnailService::cacheKey(const QString& path, int width, int height) {
  const QString text = path + QLatin1Char('|') + QString::number(width) + QLatin1Char('x') + QString::number(height);
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<std::optional<QByteArray>> NativeDocumentThumbnailService::generate(QString path, QSizeF size) {
  if (path.isEmpty() || !QFileInfo::exists(path)) co_return std::nullopt;
  // Fractions are cut off, so widths 99.2 and 99.9 share one key and one thumbnail.
  const int width = static_cast<int>(size.width());
  const int height = static_cast<int>(size.height());
  const QString key = cacheKey(path, width, height);
  auto& slot = _inFlight[key];
  if (!slot) slot = std::make_shared<Flight>();
  // An own shared pointer keeps the flight alive across the await, even if another waiter erases
  // the map entry first.
  std::shared_ptr<Flight> flight = slot;
  platform::HostChannel* host = &_host;
  const QString dir = _cacheDir;
  // Captures values and the host pointer but not this, so the generation itself uses no member of
  // the service.
  auto start = [host, dir, path, key, width, height]() { return _generation(host, dir, path, key, width, height); };
  auto shared = flight->run(start);
  std::optional<QByteArray> result;
  try {
    result = co_await shared;
  } catch (...) {
    if (!flight->inFlight() && _inFlight[key] == flight) _inFlight.erase(key);
    throw;
  }
  if (!flight->inFlight()) {
    auto it = _inFlight.find(key);
    // Comparing the pointers keeps a late waiter from erasing a newer flight stored under the same
    // key.
    if (it != _inFlight.end() && it->second == flight) _inFlight.erase(it);
  }
  co_return result;
}

QCoro::Task<std::optional<QByteArray>> NativeDocumentThumbnailService::_generation(platform::HostChannel* host,
                                                                                   QString dir, QString path,
                                                                                   QString key, int width, int height) {
  // A folder that cannot be created throws to the caller, unlike a host failure, which gives an
  // empty result.
  if (!QDir().mkpath(dir)) throw AppException(QStringLiteral("Cannot create the thumbnail folder ") + dir);
  const QString file = dir + QLatin1Char('/') + key + QStringLiteral(".png");
  {
    QFile kept(file);
    if (kept.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = kept.readAll();
      // An empty file counts as no cached thumbnail, and the host is asked.
      if (!bytes.isEmpty()) co_return bytes;
    }
  }
  QByteArray bytes;
  try {
    auto call = host->invoke(QLatin1String(kChannel), QStringLiteral("generate"),
                             QVariantMap{{"path", path}, {"maxWidth", width}, {"maxHeight", height}});
    const QVariant answer = co_await call;
    bytes = answer.toByteArray();
  } catch (const std::exception& e) {
    documentThumbnailLog().warning(QStringLiteral("generate failed: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
  // Nothing is written for an empty answer, so a later request asks the host again.
  if (bytes.isEmpty()) co_return std::nullopt;
  // Written off the main loop and not waited for; a failed write only means asking again later.
  (void)QtConcurrent::run(&backgroundPool(), [file, bytes] {
    // Written under a temporary name and renamed only when complete, so the cache lookup never
    // reads a half-written thumbnail.
    const QString part = file + QStringLiteral(".part");
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    // Access is limited to the owner before the first byte is written.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = out.write(bytes) == bytes.size();
    out.close();
    if (!written || !QFile::rename(part, file)) QFile::remove(part);
  });
  co_return bytes;
}

}  // namespace tamrix
