#pragma once

#include <QCoroTask>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

namespace tamrix {

class MediaCacheService;

// Where an inline audio player gets the bytes of a file on the server: the media cache's copy
// (downloaded once), else a stream a player reads as it arrives. The token rides in a header to
// the service's own servers only, never in the address, and a redirect keeps a request that carries
// it to the same origin.
class AudioFileSource : public QObject {
  Q_OBJECT
public:
  using Token = std::function<std::optional<QString>()>;
  using IsOwnUrl = std::function<bool(const QUrl& url)>;

  // Without a cache there is no copy, only the stream.
  AudioFileSource(MediaCacheService* media, Token token, IsOwnUrl isOwnUrl, QObject* parent = nullptr);
  ~AudioFileSource() override;

  // The cached copy of `url` under `fileName`; none when it cannot be had (then it is streamed).
  QCoro::Task<std::optional<QFileInfo>> cachedCopy(QString url, QString fileName);
  // A device streaming `url`, a child of `owner`.
  QIODevice* stream(const QUrl& url, QObject* owner);

private:
  std::optional<QString> _tokenFor(const QUrl& url) const;

  MediaCacheService* _media;
  Token _token;
  IsOwnUrl _isOwnUrl;
  QNetworkAccessManager* _network = nullptr;
};

}  // namespace tamrix
