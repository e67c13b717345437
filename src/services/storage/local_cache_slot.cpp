/*
 * Chooses between boxes of the active account's own and the older shared boxes, and maps plain
 * keys to the keys stored there. `initialize()` opens the meta box first, because its flag decides
 * the mode, then opens the data boxes, restores the stored user id and starts listening for slot
 * changes. A later change sets the active id and, per slot, also swaps the boxes. In shared mode
 * the boxes stay open and unprefixed keys are renamed under an account's prefix. Failures of the
 * store become exceptions, which `initialize()` and the slot change log and swallow.
 */
#include "services/storage/local_cache_slot.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"
#include "services/storage/multi_account_migration.h"

#include <QRegularExpression>

#include <stdexcept>

namespace tamrix {

using platform::Box;

namespace {

AppLogger& slotLogger() { return AppLogger::instance(); }

const QString kActiveUserIdKey = QStringLiteral("active_user_id");

}  // namespace

LocalCacheSlot::LocalCacheSlot(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock, Ports ports)
    : _store(store), _identity(identity), _clock(clock), _ports(std::move(ports)) {}

// Ids are compared with `==` and built into box names and key prefixes, so two spellings of one id
// would otherwise lead to two sets of data.
std::optional<QString> LocalCacheSlot::normalizeUserId(const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  const QString s = id->trimmed().toUpper();
  if (s.isEmpty()) return std::nullopt;
  return s;
}

Box* LocalCacheSlot::box(const QString& name) const { return name.isEmpty() ? nullptr : _store.box(name); }

// Gives nullptr until `initialize()` has opened the meta box; `_persistActiveUserId` relies on
// that to hold an id back.
Box* LocalCacheSlot::meta() const { return _metaOpen ? _store.box(QString::fromLatin1(kMetaBox)) : nullptr; }

// For user "AB12" in shared mode "chats_list" becomes "u:AB12:chats_list"; per slot it stays
// "chats_list". A blank `userId` gives the plain key and does not fall back to the active account.
QString LocalCacheSlot::scopedKey(const QString& key, const std::optional<QString>& userId) const {
  if (_perSlotMode) return key;
  const auto user = normalizeUserId(userId ? userId : _activeUserId);
  if (!user) return key;
  return QStringLiteral("u:") + *user + ':' + key;
}

std::optional<Json> LocalCacheSlot::readScopedOrLegacy(Box* box, const QString& key) const {
  if (!box) return std::nullopt;
  if (auto v = box->get(scopedKey(key))) return v;
  if (canUseLegacyGlobalKeys()) return box->get(key);
  return std::nullopt;
}

void LocalCacheSlot::ensureInitialized() {
  if (!_coreInitialized || !box(_chatsBox) || !meta()) initialize();
}

// `_coreInitialized` is set only after the data boxes have opened, so a start that fails earlier
// can be tried again. Nothing is thrown to the caller, who has to ask `isInitialized()`.
void LocalCacheSlot::initialize() {
  if (_coreInitialized) return;
  try {
    Box* meta = _store.openBox(QString::fromLatin1(kMetaBox));
    if (!meta) throw std::runtime_error(toStd(_store.lastError()));
    _metaOpen = true;
    _perSlotMode = MultiAccountMigration::isCompleted(*meta);
    const auto slot = normalizeUserId(_identity.activeSlotId());
    if (_perSlotMode && slot) {
      _openSlotBoxes(slot);
    } else if (!slot) {
      _openLegacyBoxes();
    } else {
      // The shared boxes are opened before the move, so they are already in use if it fails.
      _openLegacyBoxes();
      try {
        MultiAccountMigration::migrateIfNeeded(_store, *meta, slot, _clock);
      } catch (const std::exception& error) {
        slotLogger().e(QStringLiteral("❌ Stage B migration attempt failed — continuing с legacy boxes"),
                       QString::fromUtf8(error.what()));
      }
      // The stored flag is read again instead of using the outcome, which also covers a move that
      // threw.
      _perSlotMode = MultiAccountMigration::isCompleted(*meta);
      if (_perSlotMode) {
        // `_openSlotBoxes` overwrites the box names, so the shared boxes must be closed while
        // their names are still known.
        _closeSlotBoxes();
        _openSlotBoxes(slot);
      }
    }
    // Must be set before the listener is hooked: that may call `setActiveUserId`, whose key
    // migration calls `ensureInitialized()` and would otherwise enter this method again.
    _coreInitialized = true;

    try {
      const Json stored = meta->getOr(kActiveUserIdKey, nullptr);
      _persistedUserId =
          normalizeUserId(stored.is_string() ? std::optional(toQString(stored.get<std::string>())) : std::nullopt);
      // An account set before the start takes precedence over the stored one.
      if (!_activeUserId) _activeUserId = _persistedUserId;
      if (_pendingUserId) {
        // An id set while the meta box was closed is written now. It stops being pending only
        // after the write succeeded.
        if (!meta->put(kActiveUserIdKey, toStd(*_pendingUserId))) throw std::runtime_error(toStd(_store.lastError()));
        _persistedUserId = _pendingUserId;
        _pendingUserId.reset();
      }
    } catch (const std::exception& error) {
      slotLogger().w(QStringLiteral("⚠️ LocalCacheService: не удалось загрузить active_user_id"),
                     std::nullopt, QString::fromUtf8(error.what()));
    }

    _ports.cleanUpMessages();
    // May switch to the identity's current account, so the chat list's readers are told
    // afterwards.
    _hookActiveSlotListener();
    _ports.chatListChanged();
    if (Box* m = this->meta()) {
      try {
        MultiAccountMigration::cleanupOldBackupsIfNeeded(_store, *m, _clock);
      } catch (const std::exception& error) {
        slotLogger().w(QStringLiteral("⚠️ Stage B backup cleanup failed (non-fatal)"), std::nullopt,
                       QString::fromUtf8(error.what()));
      }
    }
  } catch (const std::exception& error) {
    slotLogger().e(QStringLiteral("❌ LocalCacheService: ошибка инициализации"), QString::fromUtf8(error.what()));
  }
}

void LocalCacheSlot::_openSlotBoxes(const std::optional<QString>& slotId) {
  const auto slot = normalizeUserId(slotId);
  if (!slot) {
    slotLogger().w(QStringLiteral("⚠️ _openSlotBoxes called с empty slot — skip"));
    return;
  }
  const QString names[] = {QStringLiteral("chats_") + *slot, QStringLiteral("messages_") + *slot,
                           QStringLiteral("contacts_") + *slot, QStringLiteral("files_") + *slot};
  // All four boxes, such as "chats_AB12", are opened before a name is assigned; a failed open
  // throws and leaves the names as they were.
  for (const QString& name : names) {
    if (!_store.openBox(name)) throw std::runtime_error(toStd(_store.lastError()));
  }
  _chatsBox = names[0];
  _messagesBox = names[1];
  _contactsBox = names[2];
  _filesBox = names[3];
  // There is no call history box per slot. The empty name makes `box()` give nullptr, so steps on
  // that box do nothing.
  _callHistoryBox.clear();
  _ports.messagesBoxOpened(_messagesBox);
}

void LocalCacheSlot::_openLegacyBoxes() {
  const QString names[] = {QStringLiteral("chats_cache"), QStringLiteral("messages_cache"),
                           QStringLiteral("contacts_cache"), QStringLiteral("call_history_cache"),
                           QStringLiteral("files_cache")};
  for (const QString& name : names) {
    if (!_store.openBox(name)) throw std::runtime_error(toStd(_store.lastError()));
  }
  _chatsBox = names[0];
  _messagesBox = names[1];
  _contactsBox = names[2];
  _callHistoryBox = names[3];
  _filesBox = names[4];
  _ports.messagesBoxOpened(_messagesBox);
}

// The meta box is left open: its flags and the active user id do not belong to a slot.
void LocalCacheSlot::_closeSlotBoxes() {
  for (QString* name : {&_chatsBox, &_messagesBox, &_contactsBox, &_callHistoryBox, &_filesBox}) {
    if (!name->isEmpty() && _store.isBoxOpen(*name)) _store.closeBox(*name);
    name->clear();
  }
}

void LocalCacheSlot::_hookActiveSlotListener() {
  if (!_hooked) {
    _hooked = true;
    connect(&_identity, &CurrentIdentity::activeSlotChanged, this, [this] {
      // Exceptions are stopped here because Qt does not support throwing out of a slot called by a
      // signal.
      try {
        _onActiveSlotChanged();
      } catch (const std::exception& error) {
        slotLogger().e(QStringLiteral("❌ _swapBoxesForSlotChange failed"), QString::fromUtf8(error.what()));
      }
    });
  }
  // The signal reports later changes only, so the slot active now is taken over by hand. With no
  // active slot the restored id stays.
  const auto current = normalizeUserId(_identity.activeSlotId());
  if (current && current != _activeUserId) setActiveUserId(current);
}

void LocalCacheSlot::_onActiveSlotChanged() {
  setActiveUserId(_identity.activeSlotId());
  // In shared mode the new prefix from `scopedKey` is enough, and the boxes stay open.
  if (_perSlotMode) _swapBoxesForSlotChange();
}

void LocalCacheSlot::_persistActiveUserId(const QString& id) {
  if (Box* meta = this->meta()) {
    if (!meta->put(kActiveUserIdKey, toStd(id)))
      slotLogger().w(QStringLiteral("⚠️ LocalCacheService: не удалось загрузить active_user_id"),
                     std::nullopt, _store.lastError());
  } else {
    // Kept until `initialize()` has the meta box open and can write it.
    _pendingUserId = id;
  }
}

void LocalCacheSlot::setActiveUserId(const std::optional<QString>& id) {
  const auto next = normalizeUserId(id);
  // Decides who receives the unprefixed keys, before the fields below change. With "AB12"
  // persisted and "CD34" coming in, they go to "AB12"; "CD34" gets them only if no account was
  // known.
  const auto owner = _persistedUserId ? _persistedUserId : (_activeUserId ? _activeUserId : next);
  if (next == _activeUserId) {
    if (next) _persistActiveUserId(*next);
  } else {
    // The id changes first because `scopedKey` builds on it; then the old account's names are
    // dropped before the new ones are read.
    _activeUserId = next;
    _ports.accountChanged();
    _persistedUserId = next;
    if (next) _persistActiveUserId(*next);
    _ports.loadNames();
  }
  if (owner) _migrateLegacyKeysToUser(*owner);
}

void LocalCacheSlot::_swapBoxesForSlotChange() {
  try {
    const auto slot = normalizeUserId(_identity.activeSlotId());
    // Closing comes first, so if opening fails the names are empty and the former account's boxes
    // are not used for the new one. Without a slot the data boxes simply stay closed.
    _closeSlotBoxes();
    if (slot) _openSlotBoxes(slot);
    _ports.accountChanged();
  } catch (const std::exception& error) {
    slotLogger().e(QStringLiteral("❌ _swapBoxesForSlotChange failed"), QString::fromUtf8(error.what()));
  }
}

void LocalCacheSlot::_migrateLegacyKeysToUser(const QString& userId) {
  const auto user = normalizeUserId(userId);
  if (!user) return;
  // Needed before the mode is tested, since `_perSlotMode` is known only after a start.
  ensureInitialized();
  // Per slot no key carries a prefix: every step below would leave the key where it is, so the
  // walk over every key of the boxes is skipped.
  if (_perSlotMode) return;
  // The first failure ends the walk. Keys already moved stay moved, and a later call finds the
  // remaining ones under their plain names.
  try {
    // Moves one key and tells whether it did. A value already under the target key wins and the
    // plain one is dropped. The write comes before the removal, so a failed write loses nothing.
    auto migrateBoxKey = [&](Box* box, const QString& key) {
      if (!box || !box->containsKey(key)) return false;
      const QString target = scopedKey(key, user);
      // Without this test the target would count as present and the removal below would delete the
      // only copy.
      if (target == key) return false;
      if (!box->containsKey(target)) {
        if (!box->put(target, *box->get(key))) throw std::runtime_error(toStd(_store.lastError()));
      }
      if (!box->remove(key)) throw std::runtime_error(toStd(_store.lastError()));
      return true;
    };
    // Each pattern is anchored at a plain prefix: thousands of keys (one per chat) are told apart
    // by it before any of them goes through the pattern.
    auto migrateByPattern = [&](Box* box, const QRegularExpression& pattern, QLatin1String prefix) {
      if (!box) return;
      // A list of the keys is taken first, because moving a key changes the box being walked.
      const QStringList keys = box->keys();
      for (const QString& key : keys) {
        if (key.startsWith(prefix) && pattern.match(key).hasMatch()) migrateBoxKey(box, key);
      }
    };
    if (migrateBoxKey(box(_chatsBox), QStringLiteral("chats_list"))) _ports.chatListChanged();
    migrateBoxKey(meta(), QStringLiteral("chats_timestamp"));
    migrateBoxKey(box(_contactsBox), QStringLiteral("contacts_list"));
    migrateBoxKey(box(_contactsBox), QStringLiteral("names_map"));
    migrateBoxKey(box(_contactsBox), QStringLiteral("avatars_map"));
    migrateBoxKey(meta(), QStringLiteral("contacts_timestamp"));
    migrateBoxKey(box(_callHistoryBox), QStringLiteral("call_history"));
    migrateBoxKey(meta(), QStringLiteral("call_history_timestamp"));
    // Matches "chat_42", "chat_42_ts" and "chat_42_members", but not "chat_42_old" or a key
    // already starting with "u:".
    static const QRegularExpression chatKeys(QStringLiteral(R"(^chat_\d+(?:_ts|_members)?$)"));
    migrateByPattern(box(_messagesBox), chatKeys, QLatin1String("chat_"));
    if (box(_messagesBox)) {
      // Message lists kept as rows move the same way: the scoped list wins.
      const QString boxName = _messagesBox;
      // Lists already under a user's scope are not visited: only unscoped ones can need a move.
      const auto lists = _store.rowLists(boxName, QStringLiteral("chat_"));
      // No value means the query failed; an empty list is a normal answer.
      if (!lists) throw std::runtime_error(toStd(_store.lastError()));
      for (const QString& list : *lists) {
        if (!list.startsWith(QLatin1String("chat_")) || !chatKeys.match(list).hasMatch()) continue;
        const QString target = scopedKey(list, user);
        if (target != list && !_store.renameRowList(boxName, list, target))
          throw std::runtime_error(toStd(_store.lastError()));
      }
    }
    migrateBoxKey(meta(), QStringLiteral("last_sync_timestamp"));
    static const QRegularExpression syncKeys(QStringLiteral(R"(^(?:messages_sync_|messages_full_sync_)\d+$)"));
    migrateByPattern(meta(), syncKeys, QLatin1String("messages_"));
  } catch (const std::exception& error) {
    slotLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка миграции legacy cache keys"),
                   std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheSlot::clearBoxes() {
  // Boxes without a name in the current mode are skipped. A failure throws at once, leaving the
  // boxes before it already cleared.
  for (const QString& name : {_chatsBox, _messagesBox, _callHistoryBox, _contactsBox, _filesBox}) {
    if (Box* b = box(name); b && !b->clear()) throw std::runtime_error(toStd(_store.lastError()));
  }
  if (Box* m = meta()) {
    // The migration and clean-up flags survive a clear: without them the next start would copy
    // the shared legacy boxes into this account again and bring the cleared data back.
    std::vector<std::pair<QString, Json>> kept;
    for (const auto& [key, value] : m->entries()) {
      // Other meta entries go, including the stored active user id and the timestamps.
      if (key.startsWith(QLatin1String("multi_account_stage_b_")) || key.startsWith(QLatin1String("cache_migration_")))
        kept.emplace_back(key, value);
    }
    // The kept entries are written back only if the clear succeeded.
    if (!m->clear() || !m->putAll(kept)) throw std::runtime_error(toStd(_store.lastError()));
  }
}

}  // namespace tamrix
