#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The notes preferences of one account slot: every key carries the suffix "_<SLOT>", so one
// account's notes never reach another's document or chat. Keys an older version kept without a
// suffix are moved, once, to the first slot bound. Without a slot nothing is read or kept.
class NotesSlotStore {
public:
  static constexpr const char* kChatIdKey = "tamrix_notes_chat_id_v1";
  static constexpr const char* kEntriesKey = "tamrix_notes_entries_v1";
  static constexpr const char* kVisibleKey = "tamrix_notes_visible_v1";
  // The ids and flag of the last completed pass: the base of the next pass's merge.
  static constexpr const char* kSyncBaseKey = "tamrix_notes_sync_base_v1";
  static constexpr const char* kMigrationStateKey = "tamrix_notes_legacy_migration_v1_state";
  static constexpr const char* kMigrationErrorKey = "tamrix_notes_legacy_migration_v1_error";
  static constexpr const char* kMigratedIdsKey = "tamrix_notes_legacy_migrated_entry_ids_v1";

  explicit NotesSlotStore(platform::Preferences& preferences);

  // Binds the store to `slot` (normalised: trimmed, upper-cased; blank is none), moving the
  // unsuffixed keys to it when it is the first.
  void bind(const std::optional<QString>& slot);
  const std::optional<QString>& slot() const { return _slot; }
  std::optional<QString> keyFor(const char* base) const;

  std::optional<int64_t> chatId() const;
  std::optional<QString> entriesText() const;
  bool visible() const;
  std::optional<QString> syncBaseText() const;
  std::optional<QString> migrationState() const;
  std::optional<QStringList> migratedIds() const;

  // Each answers false when nothing was written (no slot, or the store refused).
  bool setChatId(int64_t id);
  // The list's JSON text, in UTF-8 (as the memo makes it): stored as it is.
  bool setEntriesText(const QByteArray& utf8);
  bool setVisible(bool visible);
  bool setSyncBaseText(const QString& text);
  bool setMigrationState(const QString& state);
  bool setMigrationError(const QString& text);
  bool setMigratedIds(const QStringList& ids);
  bool removeMigrationError();
  bool removeMigratedIds();

private:
  void _moveUnsuffixedKeys(const QString& slot);

  platform::Preferences& _prefs;
  std::optional<QString> _slot;
};

}  // namespace tamrix
