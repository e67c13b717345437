#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
class Preferences;
}  // namespace platform
class SecureStorageService;

// Which saved account the installation uses right now: its slot id, or none. The one source of
// the active account; everything that keeps state per account follows `changed`.
//
// Besides memory the slot is kept in the authoritative preference, told to the host shell, and
// mirrored to the places older versions and other components read (a preference and the secure
// item "user_slot_id", which clearing leaves in place).
class ActiveSlot : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kActiveSlotPref = "account_profiles_active_slot_v1";
  static constexpr const char* kLegacySlotPref = "current_user_slot_id";
  static constexpr const char* kSecureSlotKey = "user_slot_id";
  static constexpr const char* kHostChannel = "active_slot";
  static constexpr const char* kHostMethod = "setActiveSlot";

  ActiveSlot(platform::Preferences& preferences, SecureStorageService& storage, platform::HostChannel& host,
             QObject* parent = nullptr);

  // The slot in memory (no storage is read).
  const std::optional<QString>& current() const { return _current; }

  // Makes `slotId` (trimmed, upper-cased; blank counts as none) the active slot and completes
  // when every place holds it. Throws `AppException` when a preference cannot be written.
  QCoro::Task<void> setActive(std::optional<QString> slotId);
  // Reads the slot stored by an earlier run (once per object; later calls return at once).
  QCoro::Task<void> restore();

  // The stored form of a slot id: trimmed and upper-cased, none for blank.
  static std::optional<QString> normalize(const std::optional<QString>& slotId);

Q_SIGNALS:
  // The active slot changed (never emitted for a write of the same value).
  void changed(const std::optional<QString>& slotId);

private:
  void _persistAuthoritative(const std::optional<QString>& slot);
  void _setCurrent(const std::optional<QString>& slot);
  QCoro::Task<void> _propagateToNative(std::optional<QString> slot);
  QCoro::Task<void> _mirrorToLegacyStorages(std::optional<QString> slot);

  platform::Preferences& _preferences;
  SecureStorageService& _storage;
  platform::HostChannel& _host;
  std::optional<QString> _current;
  bool _restored = false;
};

}  // namespace tamrix
