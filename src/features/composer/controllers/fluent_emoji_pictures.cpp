/*
 * Downloads pictures by address through one network manager that is created on the first fetch and
 * reused afterwards. A fetch returns at once; the bytes arrive later through the reply's finished
 * signal. The manager is a child of this object, so destroying the object also drops requests
 * still under way.
 */
#include "features/composer/controllers/fluent_emoji_pictures.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tamrix {

FluentEmojiPictures::FluentEmojiPictures(QString cacheDirectory, QObject* parent)
    : QObject(parent), _cacheDirectory(std::move(cacheDirectory)) {}

FluentEmojiPictures::~FluentEmojiPictures() = default;

void FluentEmojiPictures::fetch(const QString& url, QObject* context, std::function<void(QByteArray bytes)> done) {
  if (!_network) {
    _network = new QNetworkAccessManager(this);
    // Pictures of a public host: no cookies and no credentials ride along.
    _network->setCookieJar(nullptr);
    if (!_cacheDirectory.isEmpty()) {
      auto* cache = new QNetworkDiskCache(_network);
      cache->setCacheDirectory(_cacheDirectory);
      _network->setCache(cache);
    }
  }
  QNetworkRequest request{QUrl(url)};
  // Takes a stored copy even if it has expired, and goes to the network when there is none.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = _network->get(request);
  // Goes once finished, whether or not anyone still listens.
  connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
  // With `context` as receiver, its destruction disconnects this handler. The reply can still be
  // read here although deleteLater was connected first, since the deletion waits for the event
  // loop.
  connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
    if (reply->error() != QNetworkReply::NoError) return;
    done(reply->readAll());
  });
}

}  // namespace tamrix
