/*
 * Gives painting code decoded square avatars without making it wait. A miss in picture starts a
 * decode on the background pool if the bytes are at hand, and otherwise a fetch; when that ends,
 * changed is emitted and the next paint asks again, now finding the bytes. The coroutines hold a
 * guarded pointer and the epoch they began in, and drop their result if the object is gone or the
 * cache was reset meanwhile.
 */
#include "widgets/avatars/avatar_pictures.h"

#include "core/background_pool.h"
#include "services/media/avatar_cache_service.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QtConcurrent>

namespace tamrix {

namespace {

QString keyOf(const QString& url, int pixels) { return url + QLatin1Char('@') + QString::number(pixels); }

// The picture scaled to cover the square and cut to it, as the avatar widget shows it.
QImage decodeSquare(const QByteArray& bytes, int pixels) {
  // Runs on a pool thread, so it uses nothing but its arguments. A 400x300 source at 96 pixels is
  // read as 128x96 and cut from x = 16. If the size isn't known beforehand the image is only
  // cropped, and the intersection keeps a smaller one from getting empty borders.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize source = reader.size();
  if (pixels >= 1 && source.isValid())
    reader.setScaledSize(source.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
  QImage image = reader.read();
  if (image.isNull()) return image;
  if (pixels >= 1 && image.size() != QSize(pixels, pixels)) {
    const QRect crop((image.width() - pixels) / 2, (image.height() - pixels) / 2, pixels, pixels);
    image = image.copy(crop.intersected(image.rect()));
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

AvatarPictures::AvatarPictures(AvatarCacheService& cache, QObject* parent) : QObject(parent), _cache(cache) {
  connect(&_cache, &AvatarCacheService::avatarUpdated, this, [this](const AvatarUpdateEvent& event) {
    // A changed picture: every size of it is decoded again from the new bytes.
    _forget(event.url);
    _bytes.insert(event.url, event.image.bytes);
    _announce();
  });
  connect(&_cache, &AvatarCacheService::cacheReset, this, [this] {
    // Work still running belongs to the old epoch and must not touch the sets cleared here, which
    // may soon hold new entries for the same addresses.
    ++_epoch;
    _pictures.clear();
    _decoding.clear();
    _fetching.clear();
    _missing.clear();
    _bytes.clear();
    _announce();
  });
}

QImage AvatarPictures::picture(const std::optional<QString>& reference, int pixels) {
  const std::optional<QString> url = _cache.resolveUrl(reference);
  if (!url || url->isEmpty() || pixels < 1) return QImage();
  const QString key = keyOf(*url, pixels);
  // A stored null image counts as a hit, so bytes that don't decode aren't tried again on every
  // paint.
  if (auto it = _pictures.constFind(key); it != _pictures.constEnd()) return *it;
  if (!_missing.contains(*url)) _start(*url, pixels);
  return QImage();
}

void AvatarPictures::_start(const QString& url, int pixels) {
  const QString key = keyOf(url, pixels);
  if (_decoding.contains(key)) return;
  QByteArray bytes = _bytes.value(url);
  if (bytes.isEmpty()) {
    if (const std::optional<AvatarImage> held = _cache.getCachedSync(url)) bytes = held->bytes;
  }
  if (!bytes.isEmpty()) {
    // Stored before decoding, because _decode compares these bytes with its own when it finishes.
    _bytes.insert(url, bytes);
    _decoding.insert(key);
    _decode(QPointer<AvatarPictures>(this), _epoch, url, bytes, pixels);
    return;
  }
  // One fetch serves all sizes of an address.
  if (_fetching.contains(url)) return;
  _fetching.insert(url);
  _fetch(QPointer<AvatarPictures>(this), _epoch, url);
}

QCoro::Task<void> AvatarPictures::_fetch(QPointer<AvatarPictures> self, uint64_t epoch, QString url) {
  std::optional<AvatarImage> image;
  try {
    auto loading = self->_cache.getAvatar(url);
    image = co_await loading;
  } catch (...) {
    // A failed load is treated like a missing picture.
    image.reset();
  }
  if (!self || self->_epoch != epoch) co_return;
  self->_fetching.remove(url);
  if (!image || image->bytes.isEmpty()) {
    // No picture there: the letters stay, and nothing is asked again until the cache resets.
    self->_missing.insert(url);
    co_return;
  }
  self->_bytes.insert(url, image->bytes);
  // The sizes asked for meanwhile come on the next paint.
  self->_announce();
}

QCoro::Task<void> AvatarPictures::_decode(QPointer<AvatarPictures> self, uint64_t epoch, QString url, QByteArray bytes,
                                          int pixels) {
  auto future = QtConcurrent::run(&backgroundPool(), [bytes, pixels] { return decodeSquare(bytes, pixels); });
  QImage decoded = co_await future;
  if (!self || self->_epoch != epoch) co_return;
  const QString key = keyOf(url, pixels);
  // A picture replaced meanwhile is decoded again from its new bytes.
  if (self->_bytes.value(url) != bytes) co_return;
  // Not done on the early returns: there the key was already dropped, and may now stand for a
  // newer decode.
  self->_decoding.remove(key);
  // When full, everything goes at once; the bytes stay, so pictures are decoded again without a
  // download.
  if (self->_pictures.size() >= kMaxPictures) self->_pictures.clear();
  self->_pictures.insert(key, decoded);
  if (!decoded.isNull()) self->_announce();
}

void AvatarPictures::_forget(const QString& url) {
  // The separator keeps "u/1" from also matching "u/12@48".
  const QString prefix = url + QLatin1Char('@');
  for (auto it = _pictures.begin(); it != _pictures.end();)
    it = it.key().startsWith(prefix) ? _pictures.erase(it) : ++it;
  for (auto it = _decoding.begin(); it != _decoding.end();) it = it->startsWith(prefix) ? _decoding.erase(it) : ++it;
  _missing.remove(url);
  _bytes.remove(url);
}

void AvatarPictures::_announce() {
  // Raised before the signal, so listeners already read the new number.
  ++_revision;
  Q_EMIT changed();
}

}  // namespace tamrix
