/*
 * Empties the program's caches one after another and condenses the results into a single outcome.
 * Services with their own clearing call are asked to clear themselves; the other caches are
 * folders whose contents are deleted here. A reported failure does not stop the later steps, so
 * one locked file does not keep the remaining caches full. Files still needed by uploads or open
 * in the process are collected just before their folder is emptied and passed along as a keep
 * list.
 */
#include "features/main_screen/controllers/clear_cache_flow.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/process/open_files.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "services/notifications/app_notification_service.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/upload_queue_service.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

// Canonical paths, so that a kept file is recognised whatever form its path was given in.
QStringList canonical(const QStringList& paths) {
  QStringList out;
  for (const QString& path : paths) {
    const QString c = QFileInfo(path).canonicalFilePath();
    // A file that does not exist has an empty canonical path; it needs no protection and is left
    // out.
    if (!c.isEmpty()) out << c;
  }
  return out;
}

// Expects `keep` in canonical form and calls itself for folders that hold kept files. A missing
// folder counts as already empty. The first failure ends the pass, so entries after it stay on
// disk.
std::optional<QString> emptyCanonical(const QString& folder, const QStringList& keep) {
  QDir dir(folder);
  if (!dir.exists()) return std::nullopt;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    const QString path = entry.absoluteFilePath();
    // A link is judged by its own path, not its target's. It is therefore removed even when it
    // points to a kept file, while the target remains untouched.
    const QString real = entry.isSymLink() ? path : entry.canonicalFilePath();
    if (keep.contains(real)) continue;
    const bool folderOfKept =
        entry.isDir() && !entry.isSymLink() && std::any_of(keep.begin(), keep.end(), [&real](const QString& kept) {
          // The slash keeps sibling names apart: a kept "/t/ab/x" protects "/t/ab" but not "/t/a".
          return kept.startsWith(real + QLatin1Char('/'));
        });
    if (folderOfKept) {
      if (auto error = emptyCanonical(path, keep)) return error;
      continue;
    }
    // Only real folders are removed recursively; a link to a folder goes through the file branch,
    // which deletes the link and not what lies behind it.
    const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed) return QStringLiteral("не удалось удалить ") + entry.fileName();
  }
  return std::nullopt;
}

// The files of uploads that have not reached a final state.
QStringList filesInFlight(const UploadQueueService* uploads) {
  QStringList files;
  if (!uploads) return files;
  for (const PendingUpload& entry : uploads->items()) {
    if (!isFinalUploadStatus(entry.status) && !entry.filePath.isEmpty()) files << entry.filePath;
  }
  return files;
}

}  // namespace

std::optional<QString> ClearCacheFlow::emptyFolder(const QString& folder, const QStringList& keep) {
  // An empty path would make QDir refer to the working directory, whose contents would then be
  // deleted.
  if (folder.isEmpty()) return std::nullopt;
  return emptyCanonical(folder, canonical(keep));
}

// `targets` is taken by value so that it lives in the coroutine across the awaits. The services it
// points to must stay alive until the task finishes, since later steps use them after earlier ones
// have suspended.
QCoro::Task<ClearCacheFlow::Outcome> ClearCacheFlow::run(Targets targets) {
  Outcome outcome;
  auto fail = [&outcome](const QString& error) {
    // Only the first error text is stored; later failures leave it as it is.
    if (outcome.ok) outcome.error = error;
    outcome.ok = false;
  };
  try {
    if (targets.local) targets.local->clearAll();
  } catch (...) {
    fail(exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
  }
  if (targets.media) {
    std::exception_ptr failure;
    try {
      auto clearing = targets.media->clearCache();
      co_await clearing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) fail(exceptionMessage(failure, QStringLiteral("unknown error")));
  }
  // The plaintext of encrypted attachments.
  if (targets.decryptedMedia) {
    std::exception_ptr failure;
    try {
      auto clearing = targets.decryptedMedia->clearCache();
      co_await clearing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) fail(exceptionMessage(failure, QStringLiteral("unknown error")));
    // Runs whether or not the service's own clearing succeeded and passes no keep list, so
    // whatever is left in the folder goes too.
    const QString left = targets.decryptedMedia->cacheDir();
    if (const auto error = emptyFolder(left)) fail(*error);
  }
  if (targets.networkImages) {
    if (const auto error = emptyFolder(targets.networkImages->directory())) fail(*error);
  }
  if (targets.documentThumbnails) {
    if (const auto error = emptyFolder(targets.documentThumbnails->cacheDir())) fail(*error);
  }
  // Decrypted plaintext too: only the copy a player has open now stays.
  if (!targets.videoPlaybackCopies.isEmpty()) {
    // Asked here, after the awaits above, so that the list reflects the files in use now and not
    // those at the start of the run.
    const QStringList inUse = targets.filesInUse ? targets.filesInUse() : platform::OpenFiles::ofThisProcess();
    if (const auto error = emptyFolder(targets.videoPlaybackCopies, inUse)) fail(*error);
  }
  LinkPreviewService::forgetRemembered();
  if (const auto error = emptyFolder(targets.tempDir, filesInFlight(targets.uploads))) fail(*error);
  if (!outcome.ok) AppLogger::instance().w(QStringLiteral("⚠️ clear cache: ") + outcome.error);
  co_return outcome;
}

void ClearCacheFlow::report(const Outcome& outcome) {
  if (outcome.ok)
    AppNotificationService::info(QStringLiteral("Кэш очищен"));
  else
    AppNotificationService::error(QStringLiteral("Ошибка: ") + outcome.error);
}

}  // namespace tamrix
