#pragma once

#include "app_shell/notification_router/session_event_hooks.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class AccountProfilesService;
class ApiService;
class ClientRuntimeControlService;
class DeviceIdHelper;

// The server events that are not about calls or chat messages, from either channel: a revoked
// session (its saved account marked revoked, and the signed-in one signed out to the splash), the
// runtime-control policy change and action (each action performed once across both channels and
// restarts), the service announcement; and the sign-out request that tells the server this device
// no longer takes notifications.
class SessionEventHandlers : public QObject {
  Q_OBJECT
public:
  struct Parts {
    platform::Preferences* prefs = nullptr;
    ClientRuntimeControlService* runtimeControl = nullptr;
    AccountProfilesService* accountProfiles = nullptr;
    DeviceIdHelper* deviceIds = nullptr;
    // The root navigator and the session, as the window wired them.
    const SessionEventHooks& session;
    // The REST client as the router holds it now; none before the window set it.
    const QPointer<ApiService>& api;
  };

  explicit SessionEventHandlers(Parts parts, QObject* parent = nullptr);

  // `source` is the channel ("sse" or "ws"); `data` the stream's event or the realtime event's data.
  QCoro::Task<void> handleSessionRevokedPayload(Json data, QString source);
  QCoro::Task<void> handleRuntimePolicyEvent(Json data, QString source);
  QCoro::Task<void> handleRuntimeActionEnvelope(Json data, QString source);
  void handleServiceAnnouncement(const Json& data);
  // POST "/users/unregister-fcm-token" for this device; a failure is logged and swallowed.
  QCoro::Task<void> unregisterCurrentSessionDeviceToken();

private:
  static QCoro::Task<void> _handleSessionRevokedPayload(QPointer<SessionEventHandlers> self, Json data, QString source);
  static QCoro::Task<void> _handleRuntimePolicyEvent(QPointer<SessionEventHandlers> self, Json data, QString source);
  static QCoro::Task<void> _handleRuntimeActionEnvelope(QPointer<SessionEventHandlers> self, Json data, QString source);
  static std::optional<QString> _extractRuntimeActionId(const Json& data);
  bool _wasRuntimeActionHandled(const QString& id) const;
  void _markRuntimeActionHandled(const QString& id);

  platform::Preferences* _prefs;
  ClientRuntimeControlService* _runtimeControl;
  AccountProfilesService* _accountProfiles;
  DeviceIdHelper* _deviceIds;
  const SessionEventHooks& _session;
  const QPointer<ApiService>& _apiService;
  QSet<QString> _runtimeActionsInFlight;
};

}  // namespace tamrix
