#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

class Clock;
namespace platform {
class Box;
class BoxStore;
}  // namespace platform

// The one-time move of the shared local boxes (entries told apart by a "u:<SLOT>:" key prefix)
// into the boxes of the active slot, with backups that are deleted 30 days later.
class MultiAccountMigration {
public:
  static constexpr const char* kAppliedKey = "multi_account_stage_b_migration_v1_applied";
  static constexpr const char* kCompletedAtKey = "multi_account_stage_b_migration_v1_completed_at";
  static constexpr const char* kOwnerSlotKey = "multi_account_stage_b_migration_v1_owner_slot";
  static constexpr const char* kBackupTsKey = "multi_account_stage_b_migration_v1_backup_ts";
  static constexpr const char* kBackupCleanedAtKey = "multi_account_stage_b_backup_cleaned_at";
  static constexpr int kRetentionDays = 30;

  struct Stats {
    int scoped = 0;
    int global = 0;
    int foreign = 0;
    int nulls = 0;
    QString toString() const;
    bool operator==(const Stats&) const = default;
  };

  struct Outcome {
    bool applied = false;                          // the flag is set after this call
    std::vector<std::pair<QString, Stats>> stats;  // by shared box, in table order
    QStringList errors;
  };

  // The (shared box, per-slot box) pairs for a slot, in migration order.
  static std::vector<std::pair<QString, QString>> boxPairs(const QString& slot);

  // Runs the move unless the meta box says it is done. Throws `std::runtime_error` when the meta
  // box cannot be written.
  static Outcome migrateIfNeeded(platform::BoxStore& store, platform::Box& meta,
                                 const std::optional<QString>& activeSlot, const Clock& clock);
  // Deletes the backup boxes once the retention has passed; gives how many were deleted.
  static int cleanupOldBackupsIfNeeded(platform::BoxStore& store, platform::Box& meta, const Clock& clock);
  static bool isCompleted(const platform::Box& meta);

private:
  static void _backupBox(platform::BoxStore& store, const QString& name, const QString& backupName);
  static Stats _migrateBox(platform::BoxStore& store, const QString& ownerPrefix, const QString& shared,
                           const QString& slotBox);
};

}  // namespace tamrix
