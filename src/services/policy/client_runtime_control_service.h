#pragma once

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "services/api/api_service.h"
#include "services/policy/client_runtime_control_snapshot.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class ClientNetworkPolicyService;
class DeviceIdHelper;
class RuntimeUpdateCoordinator;

struct ClientRuntimeControlRefreshResult {
  bool fetched = false;
  std::optional<int64_t> policyVersion;
  int pendingActionsHandled = 0;

  bool operator==(const ClientRuntimeControlRefreshResult&) const = default;
};

// An action that is not carried out; the message says why.
class RuntimeActionSkipped : public AppException {
public:
  using AppException::AppException;
};

// What the update-ready handler is told.
struct RuntimeUpdateReadyInfo {
  QString version;
  QString filePath;
  QString downloadUrl;
  std::optional<int64_t> fileSizeBytes;
  QString sha256;
};

// Lets the server switch client behaviour at run time and send one-off actions: fetches the
// runtime-control policy ("/client-config/runtime-control"), stores it, hands its `network` member
// to the network policy, and runs the pending actions and the action events, each acknowledged as
// received and then as applied, skipped or failed.
class ClientRuntimeControlService : public QObject {
  Q_OBJECT
public:
  static inline const QString kPolicyPath = QStringLiteral("/client-config/runtime-control");

  ClientRuntimeControlService(ClientNetworkPolicyService& networkPolicy, platform::Preferences& prefs,
                              Clock& clock = Clock::system(), QObject* parent = nullptr);

  void setApiService(ApiService* api) { _api = api; }
  void setDeviceIdHelper(DeviceIdHelper* deviceIds) { _deviceIds = deviceIds; }
  void setUpdateCoordinator(RuntimeUpdateCoordinator* updates) { _updates = updates; }

  // Handlers the notification router installs.
  std::function<QCoro::Task<void>(QString reason)> onReconnectNotifications;
  std::function<QCoro::Task<void>(RuntimeUpdateReadyInfo info)> onUpdateReadyNotification;
  std::function<QCoro::Task<void>(ClientRuntimeControlSnapshot snapshot, QString reason)> onPolicyApplied;

  // Never throws.
  QCoro::Task<ClientRuntimeControlRefreshResult> refreshIfDue(bool force, QString reason);
  QCoro::Task<ClientRuntimeControlRefreshResult> applyPolicyPayload(Json policy, QString reason);
  // Never throws because of the action.
  QCoro::Task<void> handleActionEvent(Json event, QString source);
  QCoro::Task<void> handlePolicyChangedEvent(Json event, QString source);

  bool isRefreshInProgress() const { return _refreshInProgress; }
  bool isActionInFlight(const QString& id) const { return _inFlightActionIds.contains(id); }

  // "/client-config/runtime-control/actions/<id>/ack", the id percent-encoded as one segment.
  static QString ackPath(const QString& actionId);

private:
  QCoro::Task<Json> _applyAction(Json action, QString source);
  QCoro::Task<void> _ackAction(QString id, Json metadata, QString status, std::optional<QString> error);
  QCoro::Task<ApiHeaders> _buildRuntimeHeaders();
  QCoro::Task<std::optional<QString>> _resolveCurrentDeviceId();
  QCoro::Task<Json> _forceUpdateCheck(bool showNotification);
  QCoro::Task<Json> _forceStartUpdateDownload(std::optional<int64_t> build, QString version, bool showNotification);
  QCoro::Task<Json> _forceResetUpdateDownload(QString version);
  QCoro::Task<Json> _forceShowUpdateReadyNotification(std::optional<int64_t> build, QString version);
  RuntimeUpdateCoordinator& _requireUpdates();

  ClientNetworkPolicyService& _networkPolicy;
  platform::Preferences& _prefs;
  Clock& _clock;
  QPointer<ApiService> _api;
  DeviceIdHelper* _deviceIds = nullptr;
  RuntimeUpdateCoordinator* _updates = nullptr;
  QSet<QString> _inFlightActionIds;
  bool _refreshInProgress = false;
};

}  // namespace tamrix
