#pragma once

#include "services/notifications/in_app_notification_payload.h"

#include <QObject>

#include <map>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

namespace platform {
class Box;
class BoxStore;
}  // namespace platform

// The queue of persistent in-app banners: which are active and in which order, their display
// timers, the cooldown after a dismissal by the user, and the important banners that survive a
// restart. Everything runs on the main loop; the box store is synchronous, so an `enqueue` or
// `dismiss` is complete when it returns.
class InAppNotificationService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::seconds kRecentDismissGuard{30};
  static constexpr std::chrono::hours kDismissalRecordLifetime{24 * 30};
  static inline const QString kStateBox = QStringLiteral("in_app_notification_state");
  static inline const QString kActiveBox = QStringLiteral("in_app_notification_active");

  InAppNotificationService(platform::BoxStore& store, Clock& clock, QObject* parent = nullptr);
  ~InAppNotificationService() override;

  // The process-wide queue the application root installed; nullptr before that.
  static InAppNotificationService* instance();
  static void setInstance(InAppNotificationService* service);

  // Opens the two boxes, prunes old records and restores the persisted banners; once. When a box
  // cannot be opened the queue works in memory and the next `enqueue` tries again.
  void initialize();
  bool isInitialized() const { return _initialized; }

  // True when the banner became active.
  bool enqueue(const InAppNotificationPayload& payload);
  // Removes an active banner; a dismissal by the user starts the banner's cooldown.
  void dismiss(const QString& id, bool dueToTimeout = false);

  const std::vector<InAppNotificationPayload>& active() const { return _active; }

  // The display time a banner gets: its own, else its type's (none for warnings and errors).
  static std::optional<std::chrono::milliseconds> displayTimeOf(const InAppNotificationPayload& payload);

Q_SIGNALS:
  void changed();

private:
  void _pruneExpired();
  void _pruneActiveExpired();
  void _rehydrateActiveQueue();
  bool _shouldSuppress(const InAppNotificationPayload& payload) const;
  void _sortActive();
  void _startTimer(const QString& id, std::chrono::milliseconds after);
  void _persistActive(const InAppNotificationPayload& payload);
  void _removePersistedActive(const QString& id);
  void _recordDismissal(const QString& id);
  static bool _shouldPersist(const InAppNotificationPayload& payload);

  platform::BoxStore& _store;
  Clock& _clock;
  platform::Box* _stateBox = nullptr;
  platform::Box* _activeBox = nullptr;
  bool _initialized = false;

  std::vector<InAppNotificationPayload> _active;
  std::map<QString, ClockTimer*> _timers;
  std::map<QString, int64_t> _recentDismissalsMs;
};

}  // namespace tamrix
