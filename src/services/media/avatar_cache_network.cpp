// The avatar cache's lookups that go past memory: the disk read, shared downloads with their
// retry without the token, the background update checks and the silent refresh.
#include "core/one_shot_latch.h"
#include "core/single_flight.h"
#include "logging/logger.h"
#include "services/media/avatar_cache_service.h"
#include "services/urls/token_url_rule.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tamrix {

// Either error is set and status stays 0, or status holds the final HTTP answer. The body is
// filled only for status 200.
struct AvatarCacheService::Response {
  int status = 0;
  QByteArray body;
  std::optional<QString> etag;
  std::optional<QString> lastModified;
  // Set when no answer came at all (time-out, unparsable URL, network failure).
  std::optional<QString> error;
};

namespace {

// Keeps an absent header apart from an empty one, since the update check compares validators only
// when both sides have them.
std::optional<QString> headerOf(QNetworkReply* reply, const QByteArray& name) {
  if (!reply->hasRawHeader(name)) return std::nullopt;
  return QString::fromUtf8(reply->rawHeader(name));
}

}  // namespace

bool AvatarCacheService::_ownUrl(const QUrl& url) { return TokenUrlRule::mayCarryToken(url); }

// Runs one exchange and reports each failure in the response instead of throwing. It is static and
// takes a guarded pointer because the service may be destroyed while the request is pending; self
// has to be tested again after a wait.
QCoro::Task<AvatarCacheService::Response> AvatarCacheService::_send(QPointer<AvatarCacheService> self,
                                                                    QByteArray method, QString url, Headers headers,
                                                                    std::chrono::milliseconds limit) {
  Response out;
  QUrl current(url, QUrl::StrictMode);
  const QString scheme = current.scheme().toLower();
  if (!current.isValid() || current.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    out.error = QStringLiteral("Invalid URL: ") + url;
    co_return out;
  }
  if (!self) {
    out.error = QStringLiteral("cancelled");
    co_return out;
  }
  // One limit for the whole exchange, redirects included, on the service's clock.
  ClockTimer* timer = self->_clock->createTimer(nullptr);
  timer->setSingleShot(true);
  timer->start(limit);
  for (int hop = 0;; ++hop) {
    if (!self) {
      out.error = QStringLiteral("cancelled");
      break;
    }
    QNetworkRequest request(current);
    // Redirects are followed by the loop rather than by Qt, so that the headers can be chosen anew
    // for each target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The token is checked again at every hop: a redirect to another host never carries it.
    const bool own = self->_ownUrl(current);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
      if (!own && it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0) continue;
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    QPointer<QNetworkReply> reply = method == "HEAD" ? self->_network->head(request) : self->_network->get(request);
    auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
    // Three events can end the wait: the reply finishes, the reply is destroyed, or the time limit
    // runs out. The lambdas share ownership of the latch, so it stays valid for a signal that
    // arrives after the wait has ended.
    QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
    QObject::connect(reply, &QObject::destroyed, timer, [latch] { latch->release(); });
    QObject::connect(timer, &ClockTimer::timeout, reply, [latch] { latch->release(); });
    co_await latch->wait();
    // The checks go from destroyed to unfinished to finished, because the latch does not tell
    // which event released it. A reply that has finished by now is used even if the timer fired
    // too.
    if (!reply) {
      out.error = QStringLiteral("cancelled");
      break;
    }
    if (!reply->isFinished()) {
      reply->abort();
      reply->deleteLater();
      out.error = QStringLiteral("TimeoutException after %1 ms: %2").arg(limit.count()).arg(url);
      break;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply->rawHeader("Location");
    // No HTTP status means that no answer came. A 404 does have one and is returned as an ordinary
    // status for the caller to judge.
    if (status == 0) {
      out.error = reply->errorString();
      reply->deleteLater();
      break;
    }
    // With a limit of 2, the redirects at hops 0 and 1 are followed, and a third 3xx answer is
    // returned with its own status.
    if (status >= 300 && status < 400 && !location.isEmpty() && hop < kMaxRedirects) {
      // Resolving against the current address allows a relative Location: "/b.jpg" keeps the
      // scheme and host.
      current = current.resolved(QUrl::fromEncoded(location));
      reply->deleteLater();
      continue;
    }
    out.status = status;
    out.etag = headerOf(reply, "ETag");
    out.lastModified = headerOf(reply, "Last-Modified");
    if (status == 200) out.body = reply->readAll();
    reply->deleteLater();
    break;
  }
  // Each way out of the loop leads here, so the timer is released after an answer, a time-out and
  // a cancellation alike.
  timer->stop();
  timer->deleteLater();
  co_return out;
}

// Looks in memory, then on disk, then on the network. A cached picture is returned at once, while
// a background check may replace it later and announce that through avatarUpdated.
QCoro::Task<std::optional<AvatarImage>> AvatarCacheService::getAvatar(QString url, std::optional<QString> userId) {
  if (url.isEmpty()) co_return std::nullopt;
  const QString resolved = resolveUrl(url).value_or(url);
  if (!resolved.startsWith(QLatin1String("http"))) co_return std::nullopt;
  const QString key = cacheKey(resolved);
  if (const auto it = _memory.find(key); it != _memory.end()) {
    // Copied because co_return moves from a local; the cached entry has to keep its picture.
    std::optional<AvatarImage> image = it->second.image;
    _scheduleBackgroundCheck(key, resolved, userId);
    co_return image;
  }
  if (_cacheDir) {
    QFile file(*_cacheDir + QLatin1Char('/') + key + QStringLiteral(".jpg"));
    if (file.exists()) {
      // A file that cannot be opened or is empty does not end the lookup; it goes on to the
      // download.
      if (!file.open(QIODevice::ReadOnly)) {
        AppLogger::instance().w(QStringLiteral("Failed to load avatar from disk: ") + file.errorString());
      } else if (QByteArray bytes = file.readAll(); !bytes.isEmpty()) {
        // No validators: an entry read this way is never reported changed.
        Entry entry;
        entry.image = _imageOf(key, std::move(bytes));
        entry.timestamp = _clock->nowUtc();
        std::optional<AvatarImage> image = entry.image;
        _putEntry(key, std::move(entry));
        _scheduleBackgroundCheck(key, resolved, userId);
        co_return image;
      }
    }
  }
  auto load = _loadFromNetwork(QPointer<AvatarCacheService>(this), resolved, key);
  std::optional<AvatarImage> result = co_await load;
  co_return result;
}

// Lets simultaneous requests for one key share a single download. The first caller starts it and
// the others wait for the same result.
QCoro::Task<std::optional<AvatarImage>> AvatarCacheService::_loadFromNetwork(QPointer<AvatarCacheService> self,
                                                                             QString url, QString key) {
  if (!self) co_return std::nullopt;
  auto& slot = self->_inFlight[key];
  if (!slot) slot = std::make_shared<SingleFlight<std::optional<AvatarImage>>>();
  // This local reference keeps the flight alive through the wait, even if its map entry is removed
  // meanwhile.
  std::shared_ptr<SingleFlight<std::optional<AvatarImage>>> flight = slot;
  // Remembers the account scope in which the download starts; _download compares it before storing
  // anything.
  const quint64 epoch = self->_scopeEpoch;
  auto start = [self, url, key, epoch]() { return _download(self, url, key, epoch); };
  auto shared = flight->run(start);
  std::optional<AvatarImage> result = co_await shared;
  if (self && !flight->inFlight()) {
    const auto it = self->_inFlight.find(key);
    // Another flight may have taken this key during the wait, so the entry is erased only if it is
    // still this one.
    if (it != self->_inFlight.end() && it->second == flight) self->_inFlight.erase(it);
  }
  co_return result;
}

// Fetches the picture and, unless the scope has changed, stores it on disk and in memory. An
// answer other than 200 to a request with a token is tried once more without it; a time-out or
// network error is not retried.
QCoro::Task<std::optional<AvatarImage>> AvatarCacheService::_download(QPointer<AvatarCacheService> self, QString url,
                                                                      QString key, quint64 epoch) {
  if (!self) co_return std::nullopt;
  const Headers headers = self->_authHeaders(url);
  auto first = _send(self, "GET", url, headers, kGetTimeout);
  Response response = co_await first;
  if (!self) co_return std::nullopt;
  if (response.error) {
    AppLogger::instance().w(QStringLiteral("Failed to load avatar from network: ") + *response.error);
    co_return std::nullopt;
  }
  if (response.status != 200) {
    // Without headers the second request would be identical to the first, so there is none.
    if (headers.isEmpty()) {
      AppLogger::instance().w(QStringLiteral("Avatar load failed: %1 %2").arg(response.status).arg(url));
      co_return std::nullopt;
    }
    AppLogger::instance().w(
        QStringLiteral("Avatar load with auth failed: %1 %2, retrying without auth").arg(response.status).arg(url));
    auto retry = _send(self, "GET", url, Headers{}, kGetTimeout);
    response = co_await retry;
    if (!self) co_return std::nullopt;
    if (response.error) {
      AppLogger::instance().w(QStringLiteral("Avatar retry without auth threw: ") + *response.error);
      co_return std::nullopt;
    }
    if (response.status != 200) {
      AppLogger::instance().w(QStringLiteral("Avatar retry without auth failed: %1 %2").arg(response.status).arg(url));
      co_return std::nullopt;
    }
  }
  // Started for another account: its picture belongs neither in this account's folder nor in
  // its memory.
  if (self->_scopeEpoch != epoch) co_return std::nullopt;
  // Nothing is awaited between the scope check and the last store, so the account cannot change in
  // between on this thread.
  self->_saveToDisk(key, url, response.body, response.etag, response.lastModified);
  Entry entry;
  entry.image = self->_imageOf(key, response.body);
  entry.etag = response.etag;
  entry.lastModified = response.lastModified;
  entry.timestamp = self->_clock->nowUtc();
  // Taken before the entry is moved into the cache, and so still valid if eviction removes that
  // entry.
  std::optional<AvatarImage> image = entry.image;
  self->_putEntry(key, std::move(entry));
  self->_evictOldEntries();
  co_return image;
}

void AvatarCacheService::_scheduleBackgroundCheck(const QString& key, const QString& url,
                                                  std::optional<QString> userId) {
  const QDateTime now = _clock->nowUtc();
  const auto it = _lastCheck.constFind(key);
  const qint64 interval = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckInterval).count();
  // A key without a recorded check is checked at once; otherwise the full interval has to pass
  // first.
  if (it != _lastCheck.constEnd() && it->msecsTo(now) < interval) return;
  // Recorded before the request is sent, so repeated lookups do not start parallel checks and a
  // failed check also waits out the interval.
  _lastCheck.insert(key, now);
  // Not awaited, so the caller gets the cached picture without waiting for the server.
  _checkForUpdate(QPointer<AvatarCacheService>(this), url, key, std::move(userId));
}

QCoro::Task<void> AvatarCacheService::_checkForUpdate(QPointer<AvatarCacheService> self, QString url, QString key,
                                                      std::optional<QString> userId) {
  if (!self) co_return;
  const auto it = self->_memory.find(key);
  if (it == self->_memory.end()) co_return;
  // Copied out because the entry may be replaced or evicted while the requests are pending, which
  // would invalidate the iterator.
  const std::optional<QString> etag = it->second.etag;
  const std::optional<QString> lastModified = it->second.lastModified;
  const Headers headers = self->_authHeaders(url);
  auto head = _send(self, "HEAD", url, headers, kHeadTimeout);
  Response response = co_await head;
  if (!self || response.error) co_return;
  if (response.status != 200) {
    if (headers.isEmpty()) co_return;
    auto again = _send(self, "HEAD", url, Headers{}, kHeadTimeout);
    response = co_await again;
    if (!self || response.error || response.status != 200) co_return;
  }
  bool changed = false;
  // ETags decide when both sides have one, even if the dates differ: "a" against "b" is a change,
  // "a" against "a" is not. Otherwise the dates are compared, and without a comparable pair the
  // picture counts as unchanged.
  if (response.etag && etag)
    changed = *response.etag != *etag;
  else
    changed = response.lastModified && lastModified && *response.lastModified != *lastModified;
  if (!changed) co_return;
  // Goes through the shared download, which replaces the cached entry. The signal follows only if
  // that yields a picture.
  auto load = _loadFromNetwork(self, url, key);
  std::optional<AvatarImage> image = co_await load;
  if (!self || !image) co_return;
  Q_EMIT self->avatarUpdated(AvatarUpdateEvent{url, userId, *image});
}

// Visits the addresses one after another with a pause between them. A cached picture is not
// downloaded again directly; getAvatar merely schedules its update check, subject to the interval.
QCoro::Task<void> AvatarCacheService::silentRefreshAll(QStringList urls) {
  QPointer<AvatarCacheService> self(this);
  for (const QString& url : urls) {
    if (!self) co_return;
    const QString resolved = url.isEmpty() ? QString() : resolveUrl(url).value_or(url);
    if (resolved.isEmpty() || !resolved.startsWith(QLatin1String("http"))) continue;
    auto load = getAvatar(resolved);
    co_await load;
    // The service may be gone after either wait, so self is tested here before _clock is used and
    // again at the top of the loop.
    if (!self) co_return;
    auto pause = _clock->sleep(kRefreshPause);
    co_await pause;
  }
}

}  // namespace tamrix
