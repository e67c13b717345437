#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "models/cached_media_item.h"
#include "services/account/active_slot.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace tamrix {

class LeveledLogger;
namespace platform {
class Box;
class BoxStore;
}  // namespace platform

// The disk cache of media files downloaded from the service, one folder and one metadata box per
// account slot: `<application support>/tamrix_data/cache/media_cache/u_<SLOT>` (or `global`).
//
// Every file is named `<key>.<extension>` whatever name a caller or a URL suggests, so no name can
// leave the folder or overwrite another source's file; the caller's name is kept only as the
// record's display "fileName". Downloads write `<file>.part` and rename it when complete. The
// access token goes only to the service's own servers, never to another host, not even through a
// redirect.
class MediaCacheService : public QObject {
  Q_OBJECT
public:
  using TokenGetter = std::function<std::optional<QString>()>;
  using Headers = QMap<QString, QString>;
  using ProgressCallback = std::function<void(int64_t received, std::optional<int64_t> total)>;

  static constexpr std::chrono::seconds kPlainLimit{30};
  static constexpr std::chrono::seconds kStreamStepLimit{15};
  static constexpr int kMaxRedirects = 5;
  static constexpr int64_t kMaxAgeMs = 30LL * 24 * 60 * 60 * 1000;
  // How long after start-up the age cleanup runs.
  static constexpr std::chrono::seconds kCleanupDelay{10};
  static constexpr const char* kLegacyMetaBox = "media_cache_meta";
  static constexpr const char* kSlotMetaBoxPrefix = "media_meta_";
  static constexpr const char* kAccountsMetaBox = "cache_meta";

  // The process-wide instance: the one the process services set, else a bare one that stays
  // uninitialised until `configure` gives it its folders, box store and clock.
  static MediaCacheService& instance();
  static void setInstance(MediaCacheService* service);

  explicit MediaCacheService(QString appSupportDir = {}, platform::BoxStore* store = nullptr,
                             Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~MediaCacheService() override;

  void configure(QString appSupportDir, platform::BoxStore* store, Clock& clock);
  // The active slot that scopes folders, boxes and keys (followed from `initialize` on).
  void setActiveSlotSource(ActiveSlot* activeSlot) { _activeSlot = activeSlot; }
  // The origin `initialize` starts from (the primary server's HTTPS origin by default).
  void setDefaultBaseUrl(QString base) { _defaultBase = std::move(base); }

  // --- Store, scope and keys ---------------------------------------------------------------
  QCoro::Task<void> initialize(TokenGetter tokenGetter);
  QCoro::Task<void> setActiveUserId(std::optional<QString> id);
  void updateTokenProvider(TokenGetter getter);
  void updateBaseUrl(const QString& url);

  bool isInitialized() const { return _initialized; }
  const std::optional<QString>& cacheDir() const { return _cacheDir; }
  const std::optional<QString>& serverBase() const { return _serverBase; }
  const std::optional<QString>& activeScopeId() const { return _scopeId; }
  bool migrationCompleted() const { return _migrationCompleted; }
  QString metaBoxName() const;

  QString canonicalizeUrl(const QString& url) const;
  QString urlToKey(const QString& url) const;
  // The extension a cached file gets: the URL's when it is 1–10 letters and digits, else one
  // derived from the content type, else "dat".
  static QString extensionFor(const QString& url, const std::optional<QString>& contentType);

  // --- Lookups and downloads ---------------------------------------------------------------
  QCoro::Task<std::optional<QFileInfo>> getCachedFile(QString url);
  std::optional<QFileInfo> getCachedFileSync(const QString& url) const;
  QCoro::Task<std::optional<QFileInfo>> downloadAndCache(QString url, std::optional<QString> filename = std::nullopt,
                                                         std::optional<Headers> headers = std::nullopt);
  QCoro::Task<std::optional<QFileInfo>> downloadAndCacheWithProgress(QString url, QString fileName,
                                                                     std::optional<Headers> headers,
                                                                     ProgressCallback onProgress);
  QCoro::Task<void> removeCachedFile(QString url);
  // The caller's headers for `url` with the token added when neither form of "Authorization" is
  // there; without any "Authorization" for a host that is not ours.
  Headers headersFor(const QString& url, const std::optional<Headers>& callerHeaders) const;
  bool isDownloading(const QString& url) const { return _inFlight.contains(urlToKey(url)); }
  // Whether the token may go to `url` (`TokenUrlRule`: our own servers, never in the clear).
  bool isOwnUrl(const QUrl& url) const { return _isOwnUrl(url); }

  // --- Inventory, statistics and cleanup ----------------------------------------------------
  QCoro::Task<std::vector<CachedMediaItem>> getAllItems();
  QCoro::Task<std::vector<CachedMediaItem>> getItemsByType(MediaType type);
  QCoro::Task<std::vector<std::pair<MediaType, std::vector<CachedMediaItem>>>> getItemsGroupedByType();
  QCoro::Task<std::vector<std::pair<MediaType, CacheStats>>> getCacheStats();
  QCoro::Task<bool> deleteItem(QString keyOrUrl);
  QCoro::Task<int> clearByType(MediaType type);
  int getCacheCount() const;
  // Arms the one age cleanup of this run, `kCleanupDelay` from now on the service's clock.
  void scheduleCleanup();
  bool cleanupScheduled() const { return _cleanupTimer != nullptr; }
  QCoro::Task<int64_t> getCacheSize();
  QCoro::Task<void> clearCache();
  QCoro::Task<int> cleanupOldFiles();

private:
  struct InFlight;
  struct Fetch;

  bool _ready() const { return _initialized && _cacheDir.has_value(); }
  platform::Box* _openMetaBox(const std::optional<QString>& slot);
  bool _readMigrationFlag();
  QString _resolveCacheDir();
  QString _scopeFolder() const;
  bool _isOwnUrl(const QUrl& url) const;
  Headers _tokenHeaders() const;
  std::optional<QString> _recordPath(const QString& key) const;
  void _notifyProgress(const QString& key, int64_t received, std::optional<int64_t> total);

  static QCoro::Task<std::optional<QFileInfo>> _runDownload(QPointer<MediaCacheService> self, QString canonical,
                                                            QString key, std::optional<QString> displayName,
                                                            std::optional<Headers> headers, bool streamed);
  static QCoro::Task<std::optional<QFileInfo>> _downloadOnce(QPointer<MediaCacheService> self,
                                                             std::shared_ptr<Fetch> fetch);
  static QCoro::Task<void> _fetch(QPointer<MediaCacheService> self, std::shared_ptr<Fetch> fetch);
  std::optional<QFileInfo> _fileDownload(Fetch& fetch);

  QString _appSupport;
  platform::BoxStore* _store;
  Clock* _clock;
  QPointer<ActiveSlot> _activeSlot;
  QString _defaultBase;
  std::unique_ptr<LeveledLogger> _log;
  std::unique_ptr<QNetworkAccessManager> _network;

  platform::Box* _metaBox = nullptr;
  std::optional<QString> _cacheDir;
  std::optional<QString> _serverBase;
  TokenGetter _tokenGetter;
  std::optional<QString> _scopeId;
  std::map<QString, std::shared_ptr<InFlight>> _inFlight;
  std::map<QString, std::vector<ProgressCallback>> _listeners;
  bool _migrationCompleted = false;
  bool _boxSwap = false;
  bool _initialized = false;
  bool _tokenFromSession = false;
  QMetaObject::Connection _slotConnection;
  ClockTimer* _cleanupTimer = nullptr;
  // "<scope>|<url as given>" -> key; cleared when it reaches its limit.
  static constexpr qsizetype kKeyMemoLimit = 50'000;
  mutable QHash<QString, QString> _keyMemo;
};

}  // namespace tamrix
