#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class ActiveSlot;
template <typename T>
class SingleFlight;

// One cached profile picture: the bytes exactly as the server sent them (decoded by whoever draws
// them, at the size they are drawn at) and an identity that changes whenever the picture does, so
// that views can keep decoded copies under it.
struct AvatarImage {
  QByteArray bytes;
  QString identity;
  bool operator==(const AvatarImage&) const = default;
};

// A picture that the background check found changed and loaded again.
struct AvatarUpdateEvent {
  QString url;                    // canonical URL
  std::optional<QString> userId;  // of the `getAvatar` call that scheduled the check
  AvatarImage image;
};

// The one cache of profile pictures of the process (users, contacts, groups, bots): memory first,
// then a folder per account slot (`<application support>/tamrix_data/cache/avatar_cache/` and
// `global` or `u_<SLOT>`) holding `<key>.jpg` (the body as received) and `<key>.meta` (its
// record), then the network. Downloads of one key are shared, pictures are re-checked with HEAD
// at most every 20 minutes per key, and changed ones are announced on `avatarUpdated`.
//
// The token goes only to our own servers and only for the file and chat API, never to another
// host, not even through a redirect.
class AvatarCacheService : public QObject {
  Q_OBJECT
public:
  using TokenGetter = std::function<std::optional<QString>()>;
  using Headers = QMap<QString, QString>;

  static constexpr int kMaxCacheSize = 500;
  static constexpr int kPrewarmLimit = 500;
  static constexpr std::chrono::seconds kGetTimeout{10};
  static constexpr std::chrono::seconds kHeadTimeout{5};
  static constexpr std::chrono::minutes kCheckInterval{20};
  static constexpr std::chrono::hours kMaxAge{7 * 24};
  static constexpr std::chrono::milliseconds kRefreshPause{50};
  static constexpr int kMaxRedirects = 5;

  explicit AvatarCacheService(QString appSupportDir = {}, Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~AvatarCacheService() override;

  // The active slot that scopes folder and keys (followed from `init` on).
  void setActiveSlotSource(ActiveSlot* activeSlot);

  // Start-up: the folder of the current scope, the prewarm, the cleanup (started, not awaited)
  // and the active slot followed from here on. Never fails.
  QCoro::Task<void> init();
  QCoro::Task<void> setActiveUserId(std::optional<QString> slot);
  void updateBaseUrl(const QString& url);
  void updateTokenProvider(TokenGetter getter);

  QCoro::Task<std::optional<AvatarImage>> getAvatar(QString url, std::optional<QString> userId = std::nullopt);
  std::optional<AvatarImage> getCachedSync(const QString& url) const;
  Headers authHeadersForUrl(const QString& url) const;
  QCoro::Task<void> silentRefreshAll(QStringList urls);

  // An avatar reference made absolute and canonical, or none (blank, or relative before a base).
  std::optional<QString> resolveUrl(const std::optional<QString>& reference) const;
  static QString canonicalize(const QString& url);
  QString cacheKey(const QString& canonicalUrl) const;

  const std::optional<QString>& cacheDir() const { return _cacheDir; }
  const std::optional<QString>& scope() const { return _scope; }
  const std::optional<QString>& baseUrl() const { return _baseUrl; }
  int memoryCount() const { return static_cast<int>(_memory.size()); }
  bool isLoading(const QString& key) const { return _inFlight.contains(key); }

Q_SIGNALS:
  void avatarUpdated(const tamrix::AvatarUpdateEvent& event);
  // Scope, base URL or token changed: views load their pictures again.
  void cacheReset();

private:
  struct Entry {
    AvatarImage image;
    std::optional<QString> etag;
    std::optional<QString> lastModified;
    QDateTime timestamp;
  };
  struct Response;

  // Whether the token may go to `url` (and to each redirect hop): the service's own hosts only.
  static bool _ownUrl(const QUrl& url);
  QString _resolveDirectory(const std::optional<QString>& scope) const;
  std::optional<QString> _resolveOrRaw(const QString& url) const;
  Headers _authHeaders(const QString& canonicalUrl) const;
  AvatarImage _imageOf(const QString& key, QByteArray bytes);
  void _putEntry(const QString& key, Entry entry) { _memory.insert_or_assign(key, std::move(entry)); }
  void _evictOldEntries();
  void _prewarmFromDisk();
  void _cleanupOldEntries();
  bool _saveToDisk(const QString& key, const QString& url, const QByteArray& body, const std::optional<QString>& etag,
                   const std::optional<QString>& lastModified);
  void _scheduleBackgroundCheck(const QString& key, const QString& url, std::optional<QString> userId);
  QString _timestampText() const;

  static QCoro::Task<Response> _send(QPointer<AvatarCacheService> self, QByteArray method, QString url, Headers headers,
                                     std::chrono::milliseconds limit);
  static QCoro::Task<std::optional<AvatarImage>> _loadFromNetwork(QPointer<AvatarCacheService> self, QString url,
                                                                  QString key);
  static QCoro::Task<std::optional<AvatarImage>> _download(QPointer<AvatarCacheService> self, QString url, QString key,
                                                           quint64 epoch);
  static QCoro::Task<void> _checkForUpdate(QPointer<AvatarCacheService> self, QString url, QString key,
                                           std::optional<QString> userId);

  QString _appSupport;
  Clock* _clock;
  QPointer<ActiveSlot> _activeSlot;
  std::unique_ptr<QNetworkAccessManager> _network;

  std::optional<QString> _cacheDir;
  std::optional<QString> _scope;
  TokenGetter _tokenGetter;
  std::optional<QString> _lastToken;
  std::optional<QString> _baseUrl;
  std::map<QString, Entry> _memory;
  QHash<QString, QDateTime> _lastCheck;
  std::map<QString, std::shared_ptr<SingleFlight<std::optional<AvatarImage>>>> _inFlight;
  // Goes up with every scope change: a download that ends in another scope is dropped.
  quint64 _scopeEpoch = 0;
  quint64 _serial = 0;
  QMetaObject::Connection _slotConnection;
};

}  // namespace tamrix

Q_DECLARE_METATYPE(tamrix::AvatarUpdateEvent)
