/*
 * Clears the message cache, the media cache and the temporary folder in that order, and gathers
 * the result in one outcome. A failing step does not stop the ones after it. The outcome is logged
 * here when it failed, and shown to the user only through `report`.
 */
#include "app_shell/clear_cache_flow.h"

#include "core/errors/app_exception.h"
#include "services/logging/logger.h"
#include "services/media/media_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/storage/local_cache_service.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace tamrix {

std::optional<QString> ClearCacheFlow::emptyFolder(const QString& folder) {
  // An empty path must stop here: QDir reads it as the current directory, whose contents would
  // then be deleted.
  if (folder.isEmpty()) return std::nullopt;
  QDir dir(folder);
  if (!dir.exists()) return std::nullopt;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // A link to a folder is removed as a link; removing it recursively would delete the contents
    // of the folder it points to.
    const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                             : QFile::remove(entry.absoluteFilePath());
    // The first failure ends the loop, so entries after it stay in the folder.
    if (!removed) return QStringLiteral("не удалось удалить ") + entry.fileName();
  }
  return std::nullopt;
}

QCoro::Task<ClearCacheFlow::Outcome> ClearCacheFlow::run(LocalCacheService* local, MediaCacheService* media,
                                                         QString tempDir) {
  Outcome outcome;
  auto fail = [&outcome](const QString& error) {
    // Only the first error is kept: if the media cache and then the folder fail, the outcome
    // carries the media cache's message.
    if (outcome.ok) outcome.error = error;
    outcome.ok = false;
  };
  try {
    if (local) local->clearAll();
  } catch (...) {
    fail(exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
  }
  if (media) {
    std::exception_ptr failure;
    try {
      auto clearing = media->clearCache();
      co_await clearing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) fail(exceptionMessage(failure, QStringLiteral("unknown error")));
  }
  if (const auto error = emptyFolder(tempDir)) fail(*error);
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
