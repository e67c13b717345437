#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class DecryptedMediaCacheService;
class LocalCacheService;
class MediaCacheService;
class NativeDocumentThumbnailService;
class NetworkImageCache;
class UploadQueueService;

// The `storage` section of the split view: what the cache holds, the media library shortcut and
// "Очистить кэш" behind a confirmation.
class StoragePane : public QWidget {
  Q_OBJECT
public:
  struct Services {
    LocalCacheService* localCache = nullptr;
    MediaCacheService* mediaCache = nullptr;
    QString tempDir;  // the program's temporary files
    std::function<void()> openMediaLibrary;
    DecryptedMediaCacheService* decryptedMedia = nullptr;
    NetworkImageCache* networkImages = nullptr;
    NativeDocumentThumbnailService* documentThumbnails = nullptr;
    UploadQueueService* uploads = nullptr;  // its unfinished uploads keep their files
    // The active account's decrypted video copies; none without an account.
    std::function<std::optional<QString>()> videoPlaybackCopies = {};
  };

  explicit StoragePane(Services services, QWidget* parent = nullptr);

  // What the media library card opens (the view that shows the pane sets it).
  void setOpenMediaLibrary(std::function<void()> open) { _services.openMediaLibrary = std::move(open); }

  // The clear-cache flow: asks first; only a confirmed answer clears, and only while the pane is shown.
  static QCoro::Task<void> clearCache(QPointer<StoragePane> pane);
  // Clears begun on a confirmed answer: the files go on a worker, some time after the answer.
  int clearsBegun() const { return _clearsBegun; }

private:
  Services _services;
  int _clearsBegun = 0;
};

}  // namespace tamrix
