/*
 * Supplies audio bytes in two ways: a copy fetched through the media cache, or a network reply
 * read as it arrives. Both put the token in a header after the same private check, so an address
 * that fails it is still requested, just without the header. A failed copy gives an empty result
 * instead of an exception, and the caller then turns to the stream.
 */
#include "services/playback/audio_file_source.h"

#include "services/media/media_cache_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tamrix {

AudioFileSource::AudioFileSource(MediaCacheService* media, Token token, IsOwnUrl isOwnUrl, QObject* parent)
    : QObject(parent), _media(media), _token(std::move(token)), _isOwnUrl(std::move(isOwnUrl)) {}

AudioFileSource::~AudioFileSource() = default;

std::optional<QString> AudioFileSource::_tokenFor(const QUrl& url) const {
  // Never to a link that only looks like ours.
  if (!_isOwnUrl || !_isOwnUrl(url)) return std::nullopt;
  // Asked for again at each request and not stored here; a missing provider, no token and an empty
  // token all mean no header.
  std::optional<QString> token = _token ? _token() : std::nullopt;
  if (!token || token->isEmpty()) return std::nullopt;
  return token;
}

QCoro::Task<std::optional<QFileInfo>> AudioFileSource::cachedCopy(QString url, QString fileName) {
  if (!_media) co_return std::nullopt;
  std::optional<MediaCacheService::Headers> headers;
  if (const std::optional<QString> token = _tokenFor(QUrl(url)))
    headers = MediaCacheService::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
  std::optional<QFileInfo> cached;
  try {
    auto downloading = _media->downloadAndCache(std::move(url), std::move(fileName), std::move(headers));
    cached = co_await downloading;
  } catch (...) {
    cached.reset();  // not an error: the audio is streamed instead
  }
  co_return cached;
}

QIODevice* AudioFileSource::stream(const QUrl& url, QObject* owner) {
  QNetworkRequest request(url);
  if (const std::optional<QString> token = _tokenFor(url)) {
    request.setRawHeader("Authorization", ("Bearer " + *token).toUtf8());
    // A redirect to another place would carry the header along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  }
  if (!_network) _network = new QNetworkAccessManager(this);
  QNetworkReply* reply = _network->get(request);
  // A reply starts as a child of its network manager; the new parent ties its life to the player
  // that reads it.
  reply->setParent(owner);
  return reply;
}

}  // namespace tamrix
