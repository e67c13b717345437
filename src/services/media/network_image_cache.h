#pragma once

#include "core/single_flight.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

// The pictures the cached image view downloads itself, when the media cache holds no file for a
// source: one file per cache key in a folder of our own cache directory, so that a picture asked
// for again (a retry under another request URL, a second view) is read from disk. Downloads of one
// key are shared; the "Authorization" header reaches only the service's own servers, also across
// a redirect.
class NetworkImageCache : public QObject {
  Q_OBJECT
public:
  using Headers = QMap<QString, QString>;
  using OwnUrlPredicate = std::function<bool(const QUrl& url)>;
  // Asked before every request of a fetch, each redirect hop included; a refused hop ends it.
  using HopCheck = std::function<QCoro::Task<bool>(QUrl url)>;
  static constexpr int kMaxRedirects = 5;
  static constexpr int kTransferTimeoutMs = 30'000;

  // The outcome of one fetch: the file, or the error text (with the HTTP status in it).
  struct Result {
    std::optional<QString> path;
    QString error;
  };

  NetworkImageCache(QString directory, OwnUrlPredicate isOwnUrl, QObject* parent = nullptr);
  ~NetworkImageCache() override;

  const QString& directory() const { return _dir; }
  // The file kept under `cacheKey`, when there is one.
  std::optional<QString> cachedPath(const QString& cacheKey) const;
  // The picture of `cacheKey`, from disk or downloaded from `requestUrl` with `headers`, every
  // hop let through by `allow` when one is given.
  QCoro::Task<Result> fetch(QString requestUrl, QString cacheKey, Headers headers, HopCheck allow = {});

private:
  QString _pathFor(const QString& cacheKey) const;
  static QCoro::Task<Result> _download(QPointer<NetworkImageCache> self, QString requestUrl, QString path,
                                       Headers headers, HopCheck allow);

  QString _dir;
  OwnUrlPredicate _isOwnUrl;
  std::unique_ptr<QNetworkAccessManager> _network;
  std::map<QString, std::shared_ptr<SingleFlight<Result>>> _inFlight;
};

}  // namespace tamrix
