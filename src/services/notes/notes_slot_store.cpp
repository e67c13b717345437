/*
 * Keeps one account slot's notes preferences, under keys formed as base, underscore and slot. bind
 * chooses the slot and must come first: until then keyFor yields no key, so getters answer empty
 * or false and setters write nothing. All access goes through the Preferences object passed in,
 * which is held by reference and must outlive the store.
 */
#include "services/notes/notes_slot_store.h"

#include "platform/preferences.h"

#include <array>

namespace tamrix {

NotesSlotStore::NotesSlotStore(platform::Preferences& preferences) : _prefs(preferences) {}

void NotesSlotStore::bind(const std::optional<QString>& slot) {
  std::optional<QString> normalized;
  // Normalising makes " ab1 " and "AB1" the same slot, so both reach
  // "tamrix_notes_visible_v1_AB1". A blank slot unbinds the store.
  if (slot && !slot->trimmed().isEmpty()) normalized = slot->trimmed().toUpper();
  _slot = normalized;
  if (_slot) _moveUnsuffixedKeys(*_slot);
}

// Runs on each bind to a slot; once the unsuffixed keys are gone it finds nothing to move.
void NotesSlotStore::_moveUnsuffixedKeys(const QString& slot) {
  // A key missing from this list would keep its unsuffixed value, which none of the getters reads.
  static constexpr std::array<const char*, 7> kKeys = {
      kChatIdKey, kEntriesKey, kVisibleKey, kSyncBaseKey, kMigrationStateKey, kMigrationErrorKey, kMigratedIdsKey};
  for (const char* base : kKeys) {
    const QString bare = QLatin1String(base);
    const std::optional<platform::Preferences::Value> value = _prefs.get(bare);
    if (!value) continue;
    // The value is written under the new key before the old one is removed. If that write fails,
    // the old key stays and the next bind tries again.
    const QString suffixed = bare + QLatin1Char('_') + slot;
    // A slot that already has its own value keeps it; the unsuffixed one is dropped all the same,
    // so it is moved to one slot only.
    if (!_prefs.containsKey(suffixed) && !_prefs.set(suffixed, *value)) continue;
    _prefs.remove(bare);
  }
}

std::optional<QString> NotesSlotStore::keyFor(const char* base) const {
  if (!_slot) return std::nullopt;
  return QLatin1String(base) + QLatin1Char('_') + *_slot;
}

std::optional<int64_t> NotesSlotStore::chatId() const {
  const auto key = keyFor(kChatIdKey);
  return key ? _prefs.getInt(*key) : std::nullopt;
}

std::optional<QString> NotesSlotStore::entriesText() const {
  const auto key = keyFor(kEntriesKey);
  return key ? _prefs.getString(*key) : std::nullopt;
}

bool NotesSlotStore::visible() const {
  const auto key = keyFor(kVisibleKey);
  // A flag that was never stored reads as hidden, the same as a stored false.
  return key && _prefs.getBool(*key).value_or(false);
}

std::optional<QString> NotesSlotStore::syncBaseText() const {
  const auto key = keyFor(kSyncBaseKey);
  return key ? _prefs.getString(*key) : std::nullopt;
}

std::optional<QString> NotesSlotStore::migrationState() const {
  const auto key = keyFor(kMigrationStateKey);
  // Empty until a first pass has stored a state; runPass compares the value with "done" to decide
  // whether to start.
  return key ? _prefs.getString(*key) : std::nullopt;
}

std::optional<QStringList> NotesSlotStore::migratedIds() const {
  const auto key = keyFor(kMigratedIdsKey);
  return key ? _prefs.getStringList(*key) : std::nullopt;
}

bool NotesSlotStore::setChatId(int64_t id) {
  const auto key = keyFor(kChatIdKey);
  // The key is tested first, so without a slot it is not dereferenced and nothing is written.
  return key && _prefs.setInt(*key, id);
}

bool NotesSlotStore::setEntriesText(const QByteArray& utf8) {
  const auto key = keyFor(kEntriesKey);
  return key && _prefs.setUtf8String(*key, utf8);
}

bool NotesSlotStore::setVisible(bool visible) {
  const auto key = keyFor(kVisibleKey);
  return key && _prefs.setBool(*key, visible);
}

bool NotesSlotStore::setSyncBaseText(const QString& text) {
  const auto key = keyFor(kSyncBaseKey);
  return key && _prefs.setString(*key, text);
}

bool NotesSlotStore::setMigrationState(const QString& state) {
  const auto key = keyFor(kMigrationStateKey);
  return key && _prefs.setString(*key, state);
}

bool NotesSlotStore::setMigrationError(const QString& text) {
  const auto key = keyFor(kMigrationErrorKey);
  return key && _prefs.setString(*key, text);
}

bool NotesSlotStore::setMigratedIds(const QStringList& ids) {
  const auto key = keyFor(kMigratedIdsKey);
  return key && _prefs.setStringList(*key, ids);
}

bool NotesSlotStore::removeMigrationError() {
  const auto key = keyFor(kMigrationErrorKey);
  // A key that is not there counts as removed. False therefore means no slot or a removal that did
  // not succeed.
  return key && (!_prefs.containsKey(*key) || _prefs.remove(*key));
}

bool NotesSlotStore::removeMigratedIds() {
  const auto key = keyFor(kMigratedIdsKey);
  // Afterwards migratedIds answers empty, which runPass reads as nothing copied yet, so the ids
  // may go only once the state "done" is stored.
  return key && (!_prefs.containsKey(*key) || _prefs.remove(*key));
}

}  // namespace tamrix
