/*
 * Gathers file counts and sizes for two cache folders and keeps the last result. request compares
 * the folder times and the media count with those of the last run; if something differs, _gather
 * prunes, takes a new stamp, walks both folders on a worker thread and publishes the figures. One
 * gathering runs at a time, and calls made meanwhile collapse into a single further request.
 */
#include "features/settings/storage_stats_source.h"

#include "features/settings/settings_list_rules.h"
#include "strings/tr.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace tamrix {

namespace {

struct Walk {
  int64_t count = 0;
  int64_t size = 0;
};

Walk walk(const QString& dir) {
  Walk w;
  if (dir.isEmpty()) return w;
  // Only files directly in the folder count: subfolders are not entered, symbolic links are
  // skipped and hidden files are included.
  for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
    ++w.count;
    w.size += entry.size();
  }
  return w;
}

QDateTime modified(const QString& dir) { return dir.isEmpty() ? QDateTime() : QFileInfo(dir).lastModified(); }

}  // namespace

StorageStatsSource::StorageStatsSource(Ports ports, QObject* parent) : QObject(parent), _ports(std::move(ports)) {}

StorageStatsSource::Stamp StorageStatsSource::_stamp() const {
  Stamp stamp;
  if (_ports.mediaDir) stamp.media = modified(_ports.mediaDir().value_or(QString()));
  if (_ports.decryptedDir) stamp.decrypted = modified(_ports.decryptedDir());
  return stamp;
}

void StorageStatsSource::request() {
  if (_gathering) {
    _again = true;
    return;
  }
  // The media count is the metadata box's, in memory: it can change without a new file.
  std::optional<Stamp> now;
  int64_t count = -1;
  try {
    count = _ports.mediaCount ? _ports.mediaCount() : 0;
    now = _stamp();
  } catch (...) {
    // An unreadable cache is gathered (and shown as zeros) rather than kept.
  }
  if (_gathered && now && *_gathered == *now && count == _stats.mediaCount) return;
  _gathering = true;
  _gather(QPointer<StorageStatsSource>(this));
}

QCoro::Task<void> StorageStatsSource::_gather(QPointer<StorageStatsSource> self) {
  Stats stats;
  Stamp stamp;
  try {
    if (self->_ports.pruneDecrypted) {
      auto prune = self->_ports.pruneDecrypted();
      co_await prune;
    }
    if (!self) co_return;
    // Taken after pruning, which can delete files and so change the folder time, and before the
    // walk, so that a file arriving during the walk makes the next request gather again.
    stamp = self->_stamp();
    const QString media = self->_ports.mediaDir ? self->_ports.mediaDir().value_or(QString()) : QString();
    const QString decrypted = self->_ports.decryptedDir ? self->_ports.decryptedDir() : QString();
    const int64_t mediaCount = self->_ports.mediaCount ? self->_ports.mediaCount() : 0;
    // The worker gets copies of the paths and does not touch this object, which may be deleted
    // during the walk.
    auto work = QtConcurrent::run([media, decrypted] { return std::make_pair(walk(media), walk(decrypted)); });
    const std::pair<Walk, Walk> walked = co_await work;
    stats.mediaCount = mediaCount;
    stats.decryptedCount = walked.second.count;
    stats.decryptedSize = walked.second.size;
    stats.totalSize = walked.first.size + walked.second.size;
  } catch (...) {
    // Any failure shows every figure as 0.
    stats = Stats{};
  }
  if (!self) co_return;
  // Cleared before changed is emitted, so a listener's own request is handled at once instead of
  // being queued.
  self->_gathering = false;
  ++self->_gatherings;
  self->_gathered = stamp;
  const bool changed = !(stats == self->_stats);
  self->_stats = stats;
  if (changed) Q_EMIT self->changed();
  // Goes through request, so a second run starts only if the stamp or the count differs by now.
  if (self->_again) {
    self->_again = false;
    self->request();
  }
}

QString StorageStatsSource::subtitle(const Stats& s) {
  return tamrix::tr(QStringLiteral("storage_files_count"),
                    {{QStringLiteral("count"), QString::number(s.mediaCount)},
                     {QStringLiteral("size"), SettingsListRules::formatSize(s.totalSize)}}) +
         QStringLiteral(" • decrypt preview: ") + QString::number(s.decryptedCount) + QStringLiteral(" (") +
         SettingsListRules::formatSize(s.decryptedSize) + QLatin1Char(')');
}

}  // namespace tamrix
