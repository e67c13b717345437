#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class CurrentIdentity;
namespace platform {
class Box;
class BoxStore;
}  // namespace platform

// Which boxes of the local store are open, and under which keys the active account's data lies in
// them. Per slot, every account has boxes of its own and keys carry no prefix; in the older shared
// boxes (legacy mode) keys carry "u:<SLOT>:". The mode is decided once, at the start: a start with
// an account moves the shared boxes into that account's (`MultiAccountMigration`). It follows the
// active slot (boxes swapped per slot, keys rescoped in legacy mode), moves keys stored before any
// account was active into the account that signs in, and clears every box it has open.
class LocalCacheSlot : public QObject {
  Q_OBJECT
public:
  struct Ports {
    // The messages box `name` was opened: lists still stored whole become rows.
    std::function<void(const QString& name)> messagesBoxOpened;
    // Once the boxes of the start are open: the stored messages' one-time clean-ups.
    std::function<void()> cleanUpMessages;
    // Another account's data is in force (a new active account, or another slot's boxes): what was
    // read of the names and avatars is dropped, and the chat list's readers told.
    std::function<void()> accountChanged;
    // The names and avatars of the account just made active are read.
    std::function<void()> loadNames;
    // What the stored chat list gives may have changed.
    std::function<void()> chatListChanged;
  };

  static constexpr const char* kMetaBox = "cache_meta";

  LocalCacheSlot(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock, Ports ports);

  // "AB12CD" from " ab12cd "; nullopt for none or blank.
  static std::optional<QString> normalizeUserId(const std::optional<QString>& id);

  void initialize();
  // Initialises again when a start failed or its boxes are gone.
  void ensureInitialized();
  void setActiveUserId(const std::optional<QString>& id);
  // Empties every open box; the meta box keeps the migration and clean-up flags. Throws when a
  // box cannot be cleared.
  void clearBoxes();

  bool isInitialized() const { return _coreInitialized; }
  bool isPerSlotMode() const { return _perSlotMode; }
  std::optional<QString> activeUserId() const { return _activeUserId; }
  QString scopedKey(const QString& key, const std::optional<QString>& userId = std::nullopt) const;
  // Keys stored before any account was active are read only while none is.
  bool canUseLegacyGlobalKeys() const { return !_activeUserId.has_value(); }
  // The value under the scoped key, else under the plain one while no account is active.
  std::optional<Json> readScopedOrLegacy(platform::Box* box, const QString& key) const;

  platform::BoxStore& store() const { return _store; }
  // The open box `name`, nullptr for none or a box closed underneath.
  platform::Box* box(const QString& name) const;
  platform::Box* meta() const;
  // Names of the open data boxes (empty when absent); each is looked up in the store at every use,
  // so a box closed underneath reads as absent instead of dangling.
  const QString& chatsBoxName() const { return _chatsBox; }
  const QString& messagesBoxName() const { return _messagesBox; }
  const QString& contactsBoxName() const { return _contactsBox; }
  platform::Box* chatsBox() const { return box(_chatsBox); }
  platform::Box* messagesBox() const { return box(_messagesBox); }
  platform::Box* contactsBox() const { return box(_contactsBox); }

private:
  void _openSlotBoxes(const std::optional<QString>& slot);
  void _openLegacyBoxes();
  void _closeSlotBoxes();
  void _hookActiveSlotListener();
  void _onActiveSlotChanged();
  void _swapBoxesForSlotChange();
  void _persistActiveUserId(const QString& id);
  void _migrateLegacyKeysToUser(const QString& userId);

  platform::BoxStore& _store;
  CurrentIdentity& _identity;
  Clock& _clock;
  Ports _ports;

  std::optional<QString> _activeUserId;
  std::optional<QString> _persistedUserId;
  std::optional<QString> _pendingUserId;
  bool _perSlotMode = false;
  bool _coreInitialized = false;
  bool _hooked = false;
  QString _chatsBox, _messagesBox, _callHistoryBox, _contactsBox, _filesBox;
  bool _metaOpen = false;
};

}  // namespace tamrix
