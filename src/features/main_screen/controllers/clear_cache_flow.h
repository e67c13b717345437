#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tamrix {

class DecryptedMediaCacheService;
class LocalCacheService;
class MediaCacheService;
class NativeDocumentThumbnailService;
class NetworkImageCache;
class UploadQueueService;

// "Очистить кэш" of the storage pane: what the confirmation promises ("временные файлы, медиа-кэш и
// превью"): the message cache, the slot's media cache and decrypted media, the pictures of the
// image views and preview cards, the document thumbnails, the remembered link previews and our
// temporary files and the decrypted copies the video player plays, each step tried. The file of an
// upload that has not finished stays, so the upload does, and so does the copy of a video playing
// now. Reports "Кэш очищен" only when every step succeeded.
class ClearCacheFlow {
public:
  struct Outcome {
    bool ok = true;
    QString error;  // the first failure, when one step failed
  };

  // What is cleared; a missing part is skipped.
  struct Targets {
    LocalCacheService* local = nullptr;
    MediaCacheService* media = nullptr;
    DecryptedMediaCacheService* decryptedMedia = nullptr;
    NetworkImageCache* networkImages = nullptr;
    NativeDocumentThumbnailService* documentThumbnails = nullptr;
    // Whose unfinished uploads keep their files.
    UploadQueueService* uploads = nullptr;
    // The folder whose contents are the program's temporary files (the folder stays).
    QString tempDir;
    // The account's folder of decrypted video copies (the folder stays).
    QString videoPlaybackCopies;
    // The files in use now, which stay; the process's open files when not given.
    std::function<QStringList()> filesInUse;
  };

  static QCoro::Task<Outcome> run(Targets targets);
  // The toast of an outcome: info "Кэш очищен" or error "Ошибка: <error>".
  static void report(const Outcome& outcome);
  // Removes everything inside `folder` except the files of `keep` (and the folders that hold
  // them); the first entry that would not go, else none.
  static std::optional<QString> emptyFolder(const QString& folder, const QStringList& keep = {});
};

}  // namespace tamrix
