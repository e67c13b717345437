// Lookups and downloads of the media cache: one download per key however many callers ask.
#include "core/one_shot_latch.h"
#include "core/single_flight.h"
#include "logging/leveled_logger.h"
#include "platform/box_store.h"
#include "services/media/file_not_found_cache.h"
#include "services/media/media_cache_service.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tamrix {

// Held through shared_ptr by the `_inFlight` map and by each caller waiting in _runDownload, so it
// lives until the last of them is done, even after the map entry is gone.
struct MediaCacheService::InFlight {
  SingleFlight<std::optional<QFileInfo>> flight;
};

// One download as it goes: what was asked, and what the response brought.
struct MediaCacheService::Fetch {
  // The address that the key, the not-found cache and the stored record are all based on;
  // redirects do not change it.
  QString canonical;
  QString key;
  std::optional<QString> scope;  // the scope the key was computed in
  std::optional<QString> displayName;
  std::optional<Headers> headers;
  // Selects progress reports and a time limit per step; a plain download has one limit for the
  // whole of it.
  bool streamed = false;

  // Stays 0 until a response head arrives, which is how a request that got no answer is
  // recognised.
  int status = 0;
  QString finalUrl;
  std::optional<QString> contentType;
  // Set only from a Content-Length of at least 1; without it listeners get the received bytes and
  // no total.
  std::optional<int64_t> total;
  int64_t received = 0;
  QString partPath;
  // Opened when the head of a 200 response arrives, so null for every other status.
  std::unique_ptr<QFile> file;
  // Once set, the download has failed whatever the status says, and _fileDownload drops the part
  // file.
  std::optional<QString> error;
};

namespace {

const QString kPartSuffix = QStringLiteral(".part");

// Files we write hold data, never programs.
constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

std::optional<QString> MediaCacheService::_recordPath(const QString& key) const {
  if (!_metaBox) return std::nullopt;
  // Read in place: copying the record on every synchronous lookup costs more than the lookup.
  const auto& entries = _metaBox->entries();
  const auto found = entries.find(key);
  // A damaged record reads as "no path" here, without a log line and without being removed.
  if (found == entries.end() || !found->second.is_object()) return std::nullopt;
  const Json& record = found->second;
  auto it = record.find("path");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return toQString(it->get_ref<const std::string&>());
}

QCoro::Task<std::optional<QFileInfo>> MediaCacheService::getCachedFile(QString url) {
  if (!_ready()) co_return std::nullopt;
  try {
    const QString key = urlToKey(url);
    if (!_metaBox) co_return std::nullopt;
    const std::optional<Json> record = _metaBox->get(key);
    if (!record) co_return std::nullopt;
    // A record of the wrong shape is thrown to the handler below and logged, while a missing or
    // null path is an ordinary miss.
    if (!record->is_object()) throw std::runtime_error("record is not a map");
    auto it = record->find("path");
    if (it == record->end() || it->is_null()) co_return std::nullopt;
    if (!it->is_string()) throw std::runtime_error("\"path\" is not text");
    const QString path = toQString(it->get<std::string>());
    const QFileInfo file(path);
    if (!path.isEmpty() && file.isFile()) {
      _log->fine(QStringLiteral("📦 Файл из кэша: ") + url);
      co_return file;
    }
    // The file has gone from disk, so its record goes too and later lookups miss at once.
    _metaBox->remove(key);
    co_return std::nullopt;
  } catch (const std::exception& e) {
    _log->warning(QStringLiteral("⚠️ Ошибка чтения кэша: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

// The const counterpart of getCachedFile: a record whose file is gone is reported as a miss but
// left in place, and nothing is logged.
std::optional<QFileInfo> MediaCacheService::getCachedFileSync(const QString& url) const {
  if (!_ready() || !_metaBox) return std::nullopt;
  const std::optional<QString> path = _recordPath(urlToKey(url));
  if (!path || path->isEmpty()) return std::nullopt;
  QFileInfo file(*path);
  if (!file.isFile()) return std::nullopt;
  return file;
}

QCoro::Task<std::optional<QFileInfo>> MediaCacheService::downloadAndCache(QString url, std::optional<QString> filename,
                                                                          std::optional<Headers> headers) {
  if (!_ready()) {
    _log->warning(QStringLiteral("⚠️ MediaCacheService не инициализирован"));
    co_return std::nullopt;
  }
  const QString canonical = canonicalizeUrl(url);
  // Built from the canonical address, so different spellings that canonicalise alike share one
  // file and one download.
  const QString key = urlToKey(canonical);
  std::optional<QFileInfo> cached = co_await getCachedFile(canonical);
  if (cached) co_return cached;
  // The download can outlast the service; the guarded pointer lets each later step notice that.
  QPointer<MediaCacheService> self(this);
  std::optional<QFileInfo> downloaded =
      co_await _runDownload(self, canonical, key, std::move(filename), std::move(headers), false);
  co_return downloaded;
}

QCoro::Task<std::optional<QFileInfo>> MediaCacheService::downloadAndCacheWithProgress(QString url, QString fileName,
                                                                                      std::optional<Headers> headers,
                                                                                      ProgressCallback onProgress) {
  if (!_ready()) {
    _log->warning(QStringLiteral("⚠️ MediaCacheService не инициализирован"));
    co_return std::nullopt;
  }
  const QString canonical = canonicalizeUrl(url);
  const QString key = urlToKey(canonical);
  std::optional<QFileInfo> cached = co_await getCachedFile(canonical);
  if (cached) co_return cached;
  // The listener has to be registered before _runDownload, or the first chunks could go
  // unreported. With a download under way it joins the others; otherwise the list is replaced, so
  // listeners left from an earlier run do not hear this one.
  auto running = _inFlight.find(key);
  if (running != _inFlight.end() && running->second->flight.inFlight()) {
    if (onProgress) _listeners[key].push_back(std::move(onProgress));
  } else if (onProgress) {
    _listeners[key] = {std::move(onProgress)};
  }
  QPointer<MediaCacheService> self(this);
  std::optional<QFileInfo> downloaded =
      co_await _runDownload(self, canonical, key, std::move(fileName), std::move(headers), true);
  co_return downloaded;
}

// Works through `self` instead of `this` because the service may be destroyed during the wait. The
// caller must pass a live one: it is used unchecked up to the wait.
QCoro::Task<std::optional<QFileInfo>> MediaCacheService::_runDownload(QPointer<MediaCacheService> self,
                                                                      QString canonical, QString key,
                                                                      std::optional<QString> displayName,
                                                                      std::optional<Headers> headers, bool streamed) {
  auto& slot = self->_inFlight[key];
  if (!slot) slot = std::make_shared<InFlight>();
  // An own reference keeps the flight alive across the wait. `slot` points into the map, which
  // other callers may change meanwhile, and is not used after it.
  std::shared_ptr<InFlight> inFlight = slot;
  auto fetch = std::make_shared<Fetch>();
  fetch->canonical = canonical;
  fetch->key = key;
  // Taken before the request starts, so that _fileDownload can tell whether the scope changed
  // during the transfer.
  fetch->scope = self->_scopeId;
  fetch->displayName = std::move(displayName);
  fetch->headers = std::move(headers);
  fetch->streamed = streamed;
  // Built as a local: a temporary inside the awaited expression is destroyed twice by GCC 12.
  std::function<QCoro::Task<std::optional<QFileInfo>>()> start = [self, fetch] { return _downloadOnce(self, fetch); };
  QCoro::Task<std::optional<QFileInfo>> shared = inFlight->flight.run(std::move(start));
  std::optional<QFileInfo> result = co_await shared;
  if (self && !inFlight->flight.inFlight()) {
    auto it = self->_inFlight.find(key);
    // Every waiter passes here. An earlier one may have erased the entry already and a new
    // download put another InFlight under the same key; comparing the pointers keeps that one in
    // the map.
    if (it != self->_inFlight.end() && it->second == inFlight) self->_inFlight.erase(it);
    if (streamed) self->_listeners.erase(key);
  }
  co_return result;
}

QCoro::Task<std::optional<QFileInfo>> MediaCacheService::_downloadOnce(QPointer<MediaCacheService> self,
                                                                       std::shared_ptr<Fetch> fetch) {
  // An address remembered as missing is answered with none, without a request.
  if (FileNotFoundCache::instance().isMissing(fetch->canonical)) co_return std::nullopt;
  co_await _fetch(self, fetch);
  // Filing needs the cache folder, box and log of the service, so nothing can be stored once it
  // has gone.
  if (!self) co_return std::nullopt;
  std::optional<QFileInfo> stored = self->_fileDownload(*fetch);
  co_return stored;
}

void MediaCacheService::_notifyProgress(const QString& key, int64_t received, std::optional<int64_t> total) {
  auto it = _listeners.find(key);
  if (it == _listeners.end() || it->second.empty()) return;
  // Works on a copy: a listener may call back into the service and change `_listeners` while the
  // loop runs.
  const std::vector<ProgressCallback> listeners = it->second;
  for (const auto& listener : listeners) {
    try {
      listener(received, total);
    } catch (...) {
      // A listener's failure is its own; the others still hear the report.
    }
  }
}

// Sends the GET, following redirects by hand so that the headers are chosen again for every host,
// and streams a 200 body into `<key>.<ext>.part`. Time limits run on the service's clock: the whole
// plain download, or each step (head, every gap between chunks) of a streamed one.
QCoro::Task<void> MediaCacheService::_fetch(QPointer<MediaCacheService> self, std::shared_ptr<Fetch> f) {
  if (!self) co_return;
  LeveledLogger& log = *self->_log;
  log.info(QStringLiteral("📥 Скачивание: ") + f->canonical);
  Clock& clock = *self->_clock;
  // Created outside the hop loop, so a plain download's limit covers all its redirects together
  // and does not start afresh at each one.
  std::unique_ptr<ClockTimer> overall(clock.createTimer(nullptr));
  overall->setSingleShot(true);
  if (!f->streamed) overall->start(kPlainLimit);
  QUrl current(f->canonical);
  for (int hop = 0;; ++hop) {
    if (!self) co_return;
    QNetworkRequest request(current);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const Headers headers = self->headersFor(current.toString(), f->headers);
    for (auto it = headers.begin(); it != headers.end(); ++it)
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply* reply = self->_network->get(request);
    // Released by the reply's finished signal. Since abort() emits that signal too, a time limit
    // or a disk error ends the wait in the same way as a normal end.
    auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
    // Tells an abort by the clock from other aborts, because the reply's own error would only say
    // that the operation was cancelled.
    auto timedOut = std::make_shared<bool>(false);
    std::unique_ptr<ClockTimer> step(clock.createTimer(nullptr));
    step->setSingleShot(true);
    auto onLimit = [reply, timedOut] {
      *timedOut = true;
      reply->abort();
    };
    // The reply is the context object of both connections, so they end with it and a late tick
    // cannot reach a deleted reply.
    QObject::connect(step.get(), &ClockTimer::timeout, reply, onLimit);
    QObject::connect(overall.get(), &ClockTimer::timeout, reply, onLimit);
    // Started again by the head and by each chunk, so a large file may take as long as it likes
    // while data keeps coming.
    if (f->streamed) step->start(kStreamStepLimit);
    ClockTimer* stepTimer = step.get();
    QPointer<MediaCacheService> guard = self;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, f, stepTimer, guard] {
      if (f->streamed) stepTimer->start(kStreamStepLimit);
      f->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // Bodies of redirects and error pages never reach the disk. The signal can come more than
      // once for a reply, and the check on `f->file` keeps a second one from truncating what was
      // written.
      if (f->status != 200 || f->file || !guard || !guard->_cacheDir) return;
      const QVariant type = reply->header(QNetworkRequest::ContentTypeHeader);
      if (type.isValid()) {
        const QString value = QString::fromLatin1(reply->rawHeader("Content-Type"));
        // For a streamed download "image/png; name=a" is kept as "image/png"; a plain one keeps
        // the whole value.
        f->contentType = f->streamed ? value.section(QLatin1Char(';'), 0, 0).trimmed() : value;
      }
      const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
      // A missing header reads as 0 and leaves the total unknown.
      if (length >= 1) f->total = length;
      // Named by the key alone, as the final extension is chosen only in _fileDownload. Truncating
      // on open discards what an interrupted run left under the same name.
      f->partPath = *guard->_cacheDir + QLatin1Char('/') + f->key + kPartSuffix;
      f->file = std::make_unique<QFile>(f->partPath);
      if (!f->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f->error = f->file->errorString();
        f->file.reset();
        reply->abort();
        return;
      }
      f->file->setPermissions(kFilePermissions);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, f, stepTimer, guard] {
      if (f->status != 200 || !f->file) return;
      const QByteArray chunk = reply->readAll();
      if (chunk.isEmpty()) return;
      // A short write, as on a full disk, stops the transfer. The disk's own message is stored
      // first, so it is the one that gets logged.
      if (f->file->write(chunk) != chunk.size()) {
        f->error = f->file->errorString();
        reply->abort();
        return;
      }
      f->received += chunk.size();
      if (f->streamed) {
        stepTimer->start(kStreamStepLimit);
        if (guard) guard->_notifyProgress(f->key, f->received, f->total);
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
    // The wait resumes from the event loop: a service that went in between took its network and
    // the reply with it.
    QPointer<QNetworkReply> alive(reply);
    co_await latch->wait();
    // The reply was deleted during the wait, so neither it nor the service may be touched.
    if (!alive) co_return;
    step->stop();
    f->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray location = reply->rawHeader("Location");
    if (f->status == 200 && f->file && error == QNetworkReply::NoError) {
      const QByteArray rest = reply->readAll();
      if (!rest.isEmpty() && f->file->write(rest) == rest.size()) f->received += rest.size();
    }
    reply->deleteLater();
    if (!self) co_return;
    // Checked before the other outcomes, since the abort also leaves a network error on the reply.
    if (*timedOut) {
      f->error = QStringLiteral("time limit exceeded");
      co_return;
    }
    if (f->error) co_return;
    // A relative Location is resolved against the current address: "/b" keeps the host and
    // replaces the path. When the hops are used up the 3xx status stays, and _fileDownload turns
    // it down as not 200.
    if (f->status >= 300 && f->status < 400 && !location.isEmpty() && hop < kMaxRedirects) {
      current = current.resolved(QUrl::fromEncoded(location));
      continue;
    }
    // A 200 that broke off counts as an error, so a partial body is never filed. A 404 sets no
    // error: _fileDownload must see its status to remember the address as missing.
    if (f->status == 0 || (f->status == 200 && error != QNetworkReply::NoError)) f->error = errorText;
    f->finalUrl = current.toString();
    co_return;
  }
}

std::optional<QFileInfo> MediaCacheService::_fileDownload(Fetch& f) {
  // Closes before removing, because Windows does not delete an open file. Does nothing when no
  // part file was begun.
  auto dropPart = [&f] {
    if (f.file) f.file->close();
    if (!f.partPath.isEmpty()) QFile::remove(f.partPath);
  };
  if (f.error) {
    _log->severe(QStringLiteral("❌ Ошибка скачивания: ") + *f.error);
    dropPart();
    return std::nullopt;
  }
  if (f.status != 200) {
    _log->warning(QStringLiteral("❌ Ошибка скачивания: ") + QString::number(f.status) + QStringLiteral(" url=") +
                  f.canonical);
    // Only these two say that the file is gone. Other statuses, such as 403 or 500, may pass, so
    // the address can be tried again.
    if (f.status == 404 || f.status == 410) FileNotFoundCache::instance().markMissing(f.canonical);
    dropPart();
    return std::nullopt;
  }
  try {
    if (!f.file) throw std::runtime_error("no file was written");
    // Writes are buffered, so a disk error may show only now; it has to be caught before the file
    // is given its final name.
    if (!f.file->flush()) throw std::runtime_error(f.file->errorString().toStdString());
    f.file->close();
    // The key belongs to the scope it was computed in: a file fetched for one account is never
    // filed under the next one.
    if (f.scope != _scopeId || !_cacheDir) {
      _log->warning(QStringLiteral("⚠️ Скачивание отброшено: слот сменился url=") +
                    f.canonical);
      dropPart();
      return std::nullopt;
    }
    const QString extension = extensionFor(f.canonical, f.contentType);
    const QString name = f.key + QLatin1Char('.') + extension;
    const QString path = *_cacheDir + QLatin1Char('/') + name;
    // QFile::rename does not overwrite, so an older file of this name has to go first. Readers see
    // the final name only after the body is complete.
    if (QFile::exists(path) && !QFile::remove(path)) throw std::runtime_error(("cannot replace " + path).toStdString());
    if (!QFile::rename(f.partPath, path)) throw std::runtime_error(("cannot rename to " + path).toStdString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MediaType type = mediaTypeFromMimeType(f.contentType);
    // The server's type comes first; the extension decides only when that type says nothing
    // useful.
    if (type == MediaType::other) type = mediaTypeFromExtension(extension);
    if (_metaBox) {
      Json record = Json::object();
      const Json contentType = f.contentType ? Json(toStd(*f.contentType)) : Json(nullptr);
      record["key"] = toStd(f.key);
      record["url"] = toStd(f.canonical);
      record["path"] = toStd(path);
      record["localPath"] = toStd(path);
      // An absent or empty display name falls back to the file's name in the cache.
      record["fileName"] = toStd(f.displayName && !f.displayName->isEmpty() ? *f.displayName : name);
      record["size"] = f.received;
      record["sizeBytes"] = f.received;
      record["contentType"] = contentType;
      record["mimeType"] = contentType;
      record["mediaType"] = toStd(mediaTypeName(type));
      record["cachedAt"] = toStd(CachedMediaItem::formatCachedAt(_clock->nowUtc()));
      if (!_metaBox->put(f.key, record)) throw std::runtime_error(_store->lastError().toStdString());
    }
    _log->info(QStringLiteral("💾 Файл закэширован: ") + path + QStringLiteral(" (") + QString::number(f.received) +
               QStringLiteral(" bytes, type=") + mediaTypeName(type) + QStringLiteral(")"));
    return QFileInfo(path);
  } catch (const std::exception& e) {
    _log->severe(QStringLiteral("❌ Ошибка скачивания: ") + QString::fromUtf8(e.what()));
    dropPart();
    return std::nullopt;
  }
}

QCoro::Task<void> MediaCacheService::removeCachedFile(QString url) {
  if (!_ready() || !_metaBox) co_return;
  const QString key = urlToKey(url);
  if (const auto path = _recordPath(key); path && !path->isEmpty() && QFile::exists(*path)) QFile::remove(*path);
  // Throws when the store refuses, unlike deleteItem, which reports the same failure as false.
  if (!_metaBox->remove(key)) throw std::runtime_error(_store->lastError().toStdString());
}

}  // namespace tamrix
