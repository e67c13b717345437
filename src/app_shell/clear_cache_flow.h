#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

class LocalCacheService;
class MediaCacheService;

// "Очистить кэш" of the storage pane: what the confirmation promises, the message cache, the
// slot's media cache and our temporary files, each step tried. Reports "Кэш очищен" only when
// every step succeeded.
class ClearCacheFlow {
public:
  struct Outcome {
    bool ok = true;
    QString error;  // the first failure, when one step failed
  };

  // `tempDir`: the folder whose contents are the program's temporary files (the folder stays).
  static QCoro::Task<Outcome> run(LocalCacheService* local, MediaCacheService* media, QString tempDir);
  // The toast of an outcome: info "Кэш очищен" or error "Ошибка: <error>".
  static void report(const Outcome& outcome);
  // Removes everything inside `folder`; the first entry that would not go, else none.
  static std::optional<QString> emptyFolder(const QString& folder);
};

}  // namespace tamrix
