/*
 * Copies the shared boxes into the boxes of one account and records in the meta box that this is
 * done. `migrateIfNeeded` takes the pairs from `boxPairs` through two passes, first backups and
 * then copies, and writes the flag only when both passed without an error. The shared boxes are
 * read but not emptied, so a failed run can be repeated from the same data.
 * `cleanupOldBackupsIfNeeded` is a separate, later step that relies on the completion time stored
 * by the move and finds the backups by their name prefix.
 */
#include "services/storage/multi_account_migration.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace tamrix {

using platform::Box;
using platform::BoxStore;

namespace {

AppLogger& accountMigrationLogger() { return AppLogger::instance(); }

// Turns a refused write into an exception, so the caller cannot go on as if the flag were stored.
void putOrThrow(Box& meta, const char* key, const Json& value) {
  if (!meta.put(QString::fromLatin1(key), value))
    throw std::runtime_error("cache_meta write failed: " + toStd(meta.name()));
}

// The text carries no UTC offset; `QDateTime::fromString` reads such text as local time, which
// matches how the clean-up parses it.
QString localIso(const QDateTime& utc) { return utc.toLocalTime().toString(Qt::ISODateWithMs); }

}  // namespace

QString MultiAccountMigration::Stats::toString() const {
  return QStringLiteral("scoped=%1 global=%2 foreign=%3 null=%4").arg(scoped).arg(global).arg(foreign).arg(nulls);
}

// For slot "AB12", "chats_cache" is paired with "chats_AB12". The names must agree with those
// `LocalCacheSlot` opens, and `slot` must already be trimmed and in upper case. Call history has
// no pair, so it is not copied.
std::vector<std::pair<QString, QString>> MultiAccountMigration::boxPairs(const QString& slot) {
  return {{QStringLiteral("chats_cache"), QStringLiteral("chats_") + slot},
          {QStringLiteral("messages_cache"), QStringLiteral("messages_") + slot},
          {QStringLiteral("contacts_cache"), QStringLiteral("contacts_") + slot},
          {QStringLiteral("files_cache"), QStringLiteral("files_") + slot},
          {QStringLiteral("media_cache_meta"), QStringLiteral("media_meta_") + slot}};
}

bool MultiAccountMigration::isCompleted(const Box& meta) {
  const Json v = meta.getOr(QString::fromLatin1(kAppliedKey), false);
  // The type is tested first because `get<bool>()` throws on another type; a missing or
  // non-boolean value counts as not done.
  return v.is_boolean() && v.get<bool>();
}

void MultiAccountMigration::_backupBox(BoxStore& store, const QString& name, const QString& backupName) {
  Box* shared = store.openBox(name);
  if (!shared) throw std::runtime_error(toStd(store.lastError()));
  const auto lists = store.rowLists(name);
  if (!lists) throw std::runtime_error(toStd(store.lastError()));
  // Row lists are kept apart from the entries, so a box with no entries may still hold messages
  // and need a backup.
  if (shared->isEmpty() && lists->isEmpty()) {
    accountMigrationLogger().d(QStringLiteral("🚀 Backup skip %1: empty box").arg(name));
    return;
  }
  Box* backup = store.openBox(backupName);
  if (!backup) throw std::runtime_error(toStd(store.lastError()));
  std::vector<std::pair<QString, Json>> entries;
  for (const auto& [key, value] : shared->entries()) {
    // Null values are left out here, as they are in the move itself.
    if (!value.is_null()) entries.emplace_back(key, value);
  }
  bool ok = backup->putAll(entries);
  // Once one step has failed `ok` stays false and the remaining copies are skipped; the backup box
  // is still closed before the throw.
  for (const QString& list : *lists) ok = ok && store.copyRowList(name, list, backupName, list);
  store.closeBox(backupName);
  if (!ok) throw std::runtime_error(toStd(store.lastError()));
  accountMigrationLogger().d(
      QStringLiteral("💾 Stage B backup: %1 → %2 (%3 entries)").arg(name, backupName).arg(entries.size()));
}

// With owner prefix "u:AB12:", "u:AB12:chats_list" is copied as "chats_list", "u:CD34:chats_list"
// is left alone as foreign, and a plain "chats_list" is copied unchanged. The shared box itself is
// not altered.
MultiAccountMigration::Stats MultiAccountMigration::_migrateBox(BoxStore& store, const QString& ownerPrefix,
                                                                const QString& sharedName, const QString& slotName) {
  Box* shared = store.openBox(sharedName);
  if (!shared) throw std::runtime_error(toStd(store.lastError()));
  Box* target = store.openBox(slotName);
  if (!target) throw std::runtime_error(toStd(store.lastError()));
  Stats stats;
  // Visited in the store's key order; a later key landing on the same target key wins.
  std::vector<std::pair<QString, Json>> puts;
  for (const auto& [key, value] : shared->entries()) {
    if (key.startsWith(ownerPrefix)) {
      if (value.is_null()) {
        ++stats.nulls;
        continue;
      }
      puts.emplace_back(key.mid(ownerPrefix.size()), value);
      ++stats.scoped;
    } else if (key.startsWith(QLatin1String("u:"))) {
      // Tested before the null check, so another account's null entry counts as foreign.
      ++stats.foreign;
    } else if (value.is_null()) {
      ++stats.nulls;
    } else {
      puts.emplace_back(key, value);
      ++stats.global;
    }
  }
  bool ok = target->putAll(puts);
  // Row lists (message lists kept a row per message) follow the same rules as keys, in the same
  // order, so the owner's list wins over an unprefixed one.
  const auto lists = store.rowLists(sharedName);
  if (!lists) throw std::runtime_error(toStd(store.lastError()));
  for (const QString& list : *lists) {
    // A failed write of the entries or of an earlier list ends the copying; the error is thrown
    // after the box is closed.
    if (!ok) break;
    if (list.startsWith(ownerPrefix)) {
      ok = store.copyRowList(sharedName, list, slotName, list.mid(ownerPrefix.size()));
      ++stats.scoped;
    } else if (list.startsWith(QLatin1String("u:"))) {
      ++stats.foreign;
    } else {
      ok = store.copyRowList(sharedName, list, slotName, list);
      ++stats.global;
    }
  }
  // Closed on success and on failure alike. `LocalCacheSlot` opens the slot's boxes itself once it
  // finds the flag set.
  store.closeBox(slotName);
  if (!ok) throw std::runtime_error(toStd(store.lastError()));
  accountMigrationLogger().d(
      QStringLiteral("🚀 Stage B migrate %1 → %2: scoped=%3 global=%4 skipped_foreign=%5 skipped_null=%6")
          .arg(sharedName, slotName)
          .arg(stats.scoped)
          .arg(stats.global)
          .arg(stats.foreign)
          .arg(stats.nulls));
  return stats;
}

MultiAccountMigration::Outcome MultiAccountMigration::migrateIfNeeded(BoxStore& store, Box& meta,
                                                                      const std::optional<QString>& activeSlot,
                                                                      const Clock& clock) {
  Outcome outcome;
  // A finished move reports `applied` with empty stats, so a repeated call is cheap and copies
  // nothing.
  if (isCompleted(meta)) {
    outcome.applied = true;
    return outcome;
  }
  const QString slot = activeSlot.value_or(QString()).trimmed().toUpper();
  if (slot.isEmpty()) {
    // An installation without an account has nothing to move.
    putOrThrow(meta, kAppliedKey, true);
    putOrThrow(meta, kCompletedAtKey, toStd(localIso(clock.nowUtc())));
    outcome.applied = true;
    return outcome;
  }
  // One start time serves the backup names, the stored backup timestamp and the completion time.
  const QDateTime started = clock.nowUtc();
  const int64_t backupTs = started.toMSecsSinceEpoch();
  // Measures the duration for the log apart from `clock`, which supplies the stored times.
  QElapsedTimer elapsed;
  elapsed.start();
  const auto pairs = boxPairs(slot);

  QStringList backupErrors;
  for (const auto& [shared, slotBox] : pairs) {
    // Gives "_legacy_chats_cache_" followed by the start in milliseconds. A repeated attempt at a
    // later time thus gets backups of its own, and the clean-up recognises them by "_legacy_".
    const QString backupName = QStringLiteral("_legacy_") + shared + '_' + QString::number(backupTs);
    // Errors are caught per box, so the remaining boxes are still tried and the outcome names each
    // one that failed.
    try {
      _backupBox(store, shared, backupName);
    } catch (const std::exception& error) {
      accountMigrationLogger().e(QStringLiteral("⚠️ Stage B backup failed для %1 ").arg(shared),
                                 QString::fromUtf8(error.what()));
      backupErrors << shared + QStringLiteral(": ") + QString::fromUtf8(error.what());
    }
  }
  // One missing backup is enough to stop, before anything has been written to a slot's box.
  if (!backupErrors.isEmpty()) {
    accountMigrationLogger().w(
        QStringLiteral("⚠️ Stage B: %1 backup(s) failed, aborting migration для safety. Errors: %2")
            .arg(backupErrors.size())
            .arg(backupErrors.join(QStringLiteral(", "))));
    outcome.errors = backupErrors;
    return outcome;
  }

  // Must have the same form as the prefix built by `LocalCacheSlot::scopedKey`, or the owner's
  // entries would be counted as foreign and left behind.
  const QString ownerPrefix = QStringLiteral("u:") + slot + ':';
  QStringList migrateErrors;
  for (const auto& [shared, slotBox] : pairs) {
    try {
      outcome.stats.emplace_back(shared, _migrateBox(store, ownerPrefix, shared, slotBox));
    } catch (const std::exception& error) {
      accountMigrationLogger().e(QStringLiteral("⚠️ Stage B migrate failed для %1 → %2 ").arg(shared, slotBox),
                                 QString::fromUtf8(error.what()));
      migrateErrors << shared + QStringLiteral(" → ") + slotBox + QStringLiteral(": ") +
                           QString::fromUtf8(error.what());
    }
  }
  // Boxes copied before the failure keep their content. The next run writes the same keys again
  // from the unchanged shared boxes.
  if (!migrateErrors.isEmpty()) {
    accountMigrationLogger().w(
        QStringLiteral("⚠️ Stage B: %1 migration(s) failed: %2. Flag NOT set → re-tried на next launch.")
            .arg(migrateErrors.size())
            .arg(migrateErrors.join(QStringLiteral(", "))));
    outcome.errors = migrateErrors;
    return outcome;
  }

  putOrThrow(meta, kAppliedKey, true);
  // The start is stored, not the present moment, so the retention counts from when the backups
  // were begun.
  putOrThrow(meta, kCompletedAtKey, toStd(localIso(started)));
  putOrThrow(meta, kOwnerSlotKey, toStd(slot));
  putOrThrow(meta, kBackupTsKey, backupTs);
  QStringList statsText;
  for (const auto& [shared, stats] : outcome.stats) statsText << shared + '=' + stats.toString();
  accountMigrationLogger().d(
      QStringLiteral("✅ Stage B migration COMPLETE — slot=%1 duration=%2ms backup_ts=%3 stats=%4")
          .arg(slot)
          .arg(elapsed.elapsed())
          .arg(backupTs)
          .arg(statsText.join(QStringLiteral(", "))));
  outcome.applied = true;
  return outcome;
}

int MultiAccountMigration::cleanupOldBackupsIfNeeded(BoxStore& store, Box& meta, const Clock& clock) {
  const Json completedValue = meta.getOr(QString::fromLatin1(kCompletedAtKey), nullptr);
  // A missing or non-string value becomes empty text, which means no completed move and nothing to
  // clean up.
  const QString completedText = completedValue.is_string() ? toQString(completedValue.get<std::string>()) : QString();
  if (completedText.isEmpty()) return 0;
  const QDateTime completed = QDateTime::fromString(completedText, Qt::ISODateWithMs);
  if (!completed.isValid()) {
    accountMigrationLogger().w(
        QStringLiteral("🗑️ Stage B cleanup: invalid completed_at \"%1\"").arg(completedText));
    return 0;
  }
  // Whole days, rounded down: 29 days and 23 hours give 29 and keep the backups, while exactly 30
  // days let the clean-up run. A clock set back gives zero or a negative number and also keeps
  // them.
  const int64_t days = completed.msecsTo(clock.nowUtc()) / (24LL * 3600 * 1000);
  if (days < kRetentionDays) {
    accountMigrationLogger().d(
        QStringLiteral("🗑️ Stage B cleanup: %1 days since completion (< 30 day retention)").arg(days));
    return 0;
  }
  // Once the clean-up time is stored, later starts stop here and do not go through the box names.
  if (meta.containsKey(QString::fromLatin1(kBackupCleanedAtKey))) return 0;

  // Backup boxes live in the store's one database; each is deleted as a whole box.
  int deleted = 0;
  int errors = 0;
  for (const QString& name : store.boxNames()) {
    // Matching by prefix instead of the stored timestamp also catches backups left by attempts
    // that were aborted.
    if (!name.startsWith(QLatin1String("_legacy_"))) continue;
    // A box that cannot be deleted is counted and logged, and the walk goes on; the returned
    // number covers successful deletions only.
    if (store.deleteBoxFromDisk(name)) {
      ++deleted;
    } else {
      ++errors;
      accountMigrationLogger().w(
          QStringLiteral("🗑️ Stage B cleanup: failed delete %1: %2").arg(name, store.lastError()));
    }
  }
  putOrThrow(meta, kBackupCleanedAtKey, toStd(localIso(clock.nowUtc())));
  accountMigrationLogger().d(
      QStringLiteral("🗑️ Stage B cleanup: deleted %1 backup boxes (%2 errors), days_since_migration=%3")
          .arg(deleted)
          .arg(errors)
          .arg(days));
  return deleted;
}

}  // namespace tamrix
