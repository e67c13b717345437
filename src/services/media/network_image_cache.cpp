/*
 * Serves a picture from disk when its key is already stored, and otherwise downloads it and stores
 * it under a name derived from the key. fetch joins callers of one key on a shared flight kept in
 * _inFlight, and _download does the work: it follows redirects by hand, so that the hop check and
 * the header filter run again for each address. The coroutines can outlive the cache, so they hold
 * it through a QPointer and test that after a suspension before touching members.
 */
#include "services/media/network_image_cache.h"

#include "core/one_shot_latch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tamrix {

namespace {

// Owner read and write only: a downloaded file is never executable.
constexpr QFileDevice::Permissions kNetworkImageFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

NetworkImageCache::NetworkImageCache(QString directory, OwnUrlPredicate isOwnUrl, QObject* parent)
    : QObject(parent),
      _dir(std::move(directory)),
      _isOwnUrl(std::move(isOwnUrl)),
      _network(std::make_unique<QNetworkAccessManager>()) {}

NetworkImageCache::~NetworkImageCache() {
  // Replies in flight go first, while everything else still stands: their downloads end as
  // cancelled now instead of waiting for good.
  _network.reset();
}


// Hashing gives every key a valid file name of fixed length, 64 hex digits plus ".img", whatever
// slashes or query characters the key contains. The request URL plays no part in it.
QString NetworkImageCache::_pathFor(const QString& cacheKey) const {
  const QByteArray digest = QCryptographicHash::hash(cacheKey.toUtf8(), QCryptographicHash::Sha256).toHex();
  return _dir + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".img");
}

std::optional<QString> NetworkImageCache::cachedPath(const QString& cacheKey) const {
  const QString path = _pathFor(cacheKey);
  const QFileInfo info(path);
  // An empty file counts as a miss, so it is downloaded again instead of being shown as a picture.
  if (info.isFile() && info.size() > 0) return path;
  return std::nullopt;
}

QCoro::Task<NetworkImageCache::Result> NetworkImageCache::fetch(QString requestUrl, QString cacheKey, Headers headers,
                                                                HopCheck allow) {
  if (auto kept = cachedPath(cacheKey)) co_return Result{kept, {}};
  auto& slot = _inFlight[cacheKey];
  if (!slot) slot = std::make_shared<SingleFlight<Result>>();
  // This copy keeps the flight alive across the await, even if the map entry or the whole cache
  // goes away meanwhile.
  std::shared_ptr<SingleFlight<Result>> flight = slot;
  QPointer<NetworkImageCache> self(this);
  const QString path = _pathFor(cacheKey);
  // The task gets its values as parameters of a static coroutine, so it depends neither on this
  // lambda's captures nor on a live cache object.
  auto start = [self, requestUrl, path, headers, allow]() { return _download(self, requestUrl, path, headers, allow); };
  auto shared = flight->run(start);
  Result result = co_await shared;
  // Several callers may wake from the same flight. The entry is erased only if it still holds this
  // very flight, because a newer fetch may have put another one under the key.
  if (self && !flight->inFlight()) {
    auto it = self->_inFlight.find(cacheKey);
    if (it != self->_inFlight.end() && it->second == flight) self->_inFlight.erase(it);
  }
  co_return result;
}

QCoro::Task<NetworkImageCache::Result> NetworkImageCache::_download(QPointer<NetworkImageCache> self,
                                                                    QString requestUrl, QString path, Headers headers,
                                                                    HopCheck allow) {
  if (!self) co_return Result{std::nullopt, QStringLiteral("cancelled")};
  if (!QDir().mkpath(self->_dir)) co_return Result{std::nullopt, QStringLiteral("cannot create ") + self->_dir};
  QUrl current(requestUrl);
  // Each round is one request. Hops 0 to 4 may follow a redirect and hop 5 may not, so at most six
  // requests are sent, and a redirect answered to the sixth ends as an "HTTP 3xx" error.
  for (int hop = 0;; ++hop) {
    if (!self) co_return Result{std::nullopt, QStringLiteral("cancelled")};
    if (allow) {
      auto checking = allow(current);
      const bool permitted = co_await std::move(checking);
      // The cache may have been destroyed while the check was pending, so this test comes before
      // any further use of its members.
      if (!self) co_return Result{std::nullopt, QStringLiteral("cancelled")};
      if (!permitted) co_return Result{std::nullopt, QStringLiteral("address not allowed")};
    }
    QNetworkRequest request(current);
    // With automatic redirects Qt would go to the next address itself, past both the hop check
    // above and the header filter below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Worked out from the current address, not the first one, so the header is dropped as soon as
    // a redirect leaves the own servers. Without a predicate no address counts as own.
    const bool own = self->_isOwnUrl && self->_isOwnUrl(current);
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (!own && it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0) continue;
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    QPointer<QNetworkReply> reply = self->_network->get(request);
    auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::direct);
    // From the event loop on finishing, so that the reply may be closed here; at once when the
    // reply goes with its manager (the cache going away), which never finishes it.
    QObject::connect(reply, &QNetworkReply::finished, reply, [latch] {
      if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [latch] { latch->release(); }, Qt::QueuedConnection);
      else
        latch->release();
    });
    QObject::connect(reply, &QObject::destroyed, [latch] { latch->release(); });
    co_await latch->wait();
    // A reply destroyed together with its manager also releases the latch, and by then its
    // QPointer is null.
    if (!self || !reply) co_return Result{std::nullopt, QStringLiteral("cancelled")};
    // Everything needed is copied out of the reply before deleteLater. The status is 0 when no
    // HTTP response arrived at all.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray location = reply->rawHeader("Location");
    const QByteArray body = status == 200 && error == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    if (!self) co_return Result{std::nullopt, QStringLiteral("cancelled")};
    if (status >= 300 && status < 400 && !location.isEmpty() && hop < kMaxRedirects) {
      current = current.resolved(QUrl::fromEncoded(location));
      continue;
    }
    if (status != 200 || error != QNetworkReply::NoError) {
      // Without a status, as when the connection failed, the network error's text is the reason.
      const QString reason = status > 0 ? QStringLiteral("HTTP %1").arg(status) : errorText;
      co_return Result{std::nullopt, reason};
    }
    if (body.isEmpty()) co_return Result{std::nullopt, QStringLiteral("empty body")};
    // The bytes go to a neighbouring ".part" file first, so cachedPath never finds a half-written
    // picture under the final name.
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) co_return Result{std::nullopt, file.errorString()};
    file.setPermissions(kNetworkImageFilePermissions);
    const bool written = file.write(body) == body.size();
    file.close();
    // QFile::rename does not overwrite, so an old file, for example an empty one that counted as a
    // miss, has to go first.
    QFile::remove(path);
    if (!written || !QFile::rename(part, path)) {
      QFile::remove(part);
      co_return Result{std::nullopt, QStringLiteral("cannot write ") + path};
    }
    co_return Result{path, {}};
  }
}

}  // namespace tamrix
