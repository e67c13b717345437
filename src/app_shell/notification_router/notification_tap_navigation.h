#pragma once

#include "app_shell/notification_router/session_event_hooks.h"
#include "core/clock.h"
#include "core/json.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class AccountProfilesService;
class ApiService;
class CallScreenNavigator;
class ContactsService;
class LocalCacheService;
class LocalNotificationsGateway;
class UnreadCountService;
class UpdateProvider;

// A tapped system notification: its payload, in its "chat:…" or JSON form, becomes a navigation to
// the chat (marked read at once) or to the call screen, in the account it was meant for (another
// saved account is switched to first); the "update_install" action installs the update the updater
// checked. What cannot be served yet is kept, one target at a time, for the main screen.
class NotificationTapNavigation : public QObject {
  Q_OBJECT
public:
  // One target kept under `pending_notification_nav_v1` (a new one replaces it), taken up by the main
  // screen after its first frame and dropped when older than 10 minutes.
  static constexpr const char* kPendingNavigationPref = "pending_notification_nav_v1";
  static constexpr std::chrono::seconds kPendingNavigationLife{600};

  struct Parts {
    platform::Preferences* prefs = nullptr;
    Clock& clock;
    // The gateway whose taps come here.
    LocalNotificationsGateway* notifications = nullptr;
    UnreadCountService* unreadCounts = nullptr;
    // The registry's contact book, read (never synced) to name the chat.
    ContactsService* contacts = nullptr;
    // Saved accounts: the account a tap names by its user id.
    AccountProfilesService* accountProfiles = nullptr;
    // The cached chat list and members that name a tapped notification's chat.
    LocalCacheService* localCache = nullptr;
    // The signed-in session and its account switch, as the window wired them.
    const SessionEventHooks& session;
    CallScreenNavigator& navigator;
    // The REST client as the router holds it now; none before the window set it.
    const QPointer<ApiService>& api;
  };

  explicit NotificationTapNavigation(Parts parts, QObject* parent = nullptr);

  // The gateway's one initialisation, with the tap callback that leads here; nothing without one.
  QCoro::Task<void> initializeLocalNotifications();
  // The self-updater that the "update_install" action installs through; none: the action does
  // nothing.
  void setUpdateProvider(QPointer<UpdateProvider> updates) { _updates = std::move(updates); }

  QCoro::Task<void> queueNavigationPayload(Json payload, QString reason);
  QCoro::Task<void> tryHandlePendingNavigation();
  QCoro::Task<void> clearPendingNavigation();
  std::optional<Json> pendingNavigationPayload() const { return _pendingNavigationPayload; }
  bool isNotificationAccountSwitching() const { return _isNotificationAccountSwitching; }

private:
  void _onNotificationTapped(const QString& actionId, const QString& payload);
  // An object whose `type` reads "app_update", from a text in braces; none otherwise.
  static std::optional<Json> _parseUpdatePayload(const QString& text);
  void _handleUpdateInstallAction(const QString& payload);
  std::optional<Json> _readStoredUpdatePayload() const;
  void _installUpdateFromPayload(const Json& payload);
  static QCoro::Task<void> _handleNavigationFromNotification(QPointer<NotificationTapNavigation> self, Json raw);
  static QCoro::Task<bool> _ensureNotificationAccountContext(QPointer<NotificationTapNavigation> self, Json payload);
  QCoro::Task<std::optional<QString>> _resolveNotificationTargetSlotId(Json payload);
  QCoro::Task<Json> _buildChatRouteExtra(int64_t chatId, std::optional<QString> slotId, std::optional<QString> userId);
  QCoro::Task<std::optional<QHash<QString, QString>>> _loadNotificationContactsMap();
  std::optional<Json> _loadPendingNavigation();
  void _logNavigationTelemetry(const QString& phase, const Json& payload, const QString& source,
                               std::optional<int64_t> chatId = std::nullopt, const QString& mode = QString(),
                               const QString& note = QString(), const QString& route = QString());

  platform::Preferences* _prefs;
  Clock& _clock;
  QPointer<LocalNotificationsGateway> _notifications;
  QPointer<UnreadCountService> _unreadCounts;
  QPointer<ContactsService> _contacts;
  AccountProfilesService* _accountProfiles;
  LocalCacheService* _localCache;
  const SessionEventHooks& _session;
  CallScreenNavigator& _navigator;
  const QPointer<ApiService>& _apiService;
  QPointer<UpdateProvider> _updates;
  std::optional<Json> _pendingNavigationPayload;
  bool _isConsumingPendingNavigation = false;
  bool _isNotificationAccountSwitching = false;
};

}  // namespace tamrix
