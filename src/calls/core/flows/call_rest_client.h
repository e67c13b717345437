#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class ApiService;
class CallLog;
class Clock;
class DeviceIdHelper;
class HealthProbe;

// Every REST request of one call goes through here to the call's owner backend: while the call
// routing session of `ApiConfig` is active, the base URL's host is replaced by the owner host.
// It also owns what learns or moves that host on the client's side (the routing preflight and
// the one guarded re-point after a wrong-backend conflict) and the bounded retry of the two
// set-up requests.
class CallRestClient : public QObject {
  Q_OBJECT
public:
  using Request = std::function<QCoro::Task<Json>()>;
  // The signed-in session's current token (the auth provider's), or none.
  using AuthToken = std::function<std::optional<QString>()>;
  // The call id and phase name of the call in hand, for routing diagnostics.
  using CallContext = std::function<std::pair<QString, QString>()>;

  static constexpr std::chrono::milliseconds kPreflightRequestTimeout{2000};
  static constexpr std::chrono::milliseconds kPreflightLimit{3000};
  static constexpr std::chrono::milliseconds kPingLimit{500};
  static constexpr std::chrono::milliseconds kBootstrapRetryStep{250};
  static constexpr int kBootstrapAttempts = 2;

  CallRestClient(ApiService& api, DeviceIdHelper& deviceIds, AuthToken authToken, HealthProbe& probe, Clock& clock,
                 CallLog& log, QObject* parent = nullptr);

  // POST to the call's owner host; the body gets the installation's `device_id` unless it names
  // one itself. A 409 under "/webrtc/calls/" comes back as the conflict map.
  QCoro::Task<Json> post(QString path, Json body, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  QCoro::Task<Json> get(QString path, bool allowReauth = true);
  QString scopedBaseUrl() const;
  void syncAuthTokenBestEffort();

  // Before a direct call is created: asks the routing service where the call should live and
  // moves the routing session there when it names an enabled host. Never raises.
  QCoro::Task<void> preflightRoutingDecide(int64_t chatId, int64_t targetUserId);
  // After a wrong-backend conflict: one re-point to the owner host the conflict names, guarded by
  // the retry memory, the enabled hosts and a reachability ping, then `retry` once. Its answer, or
  // none when no re-point was made or the repeat raised.
  QCoro::Task<std::optional<Json>> handleWrongBackendAndRetry(QString callId, Json response, Request retry,
                                                              QString stage);
  // GET /health on `host` with the base URL's scheme and port: the round trip in ms, or none.
  QCoro::Task<std::optional<int>> pingHostReachable(QString host);
  // `action`, repeated once after 250 ms when its error may pass.
  QCoro::Task<Json> withBootstrapRetry(Request action, QString label);

  // The deployment's backend ids of the routing service, as managed hosts.
  static std::optional<QString> backendIdToHost(const QString& id);

  bool forceRelay() const { return _forceRelay; }
  void setContext(CallContext context) { _context = std::move(context); }
  // What lives and dies with one call.
  void clearRetryMemory() { _wrongBackendRetries.clear(); }
  void clearForceRelay() { _forceRelay = false; }
  const QSet<QString>& wrongBackendRetries() const { return _wrongBackendRetries; }
  // The remote routing diagnosis of a call at `stage` (the owner host an invite named, the
  // routing session, the enabled hosts, the REST client's host).
  void logRoutingDiag(const QString& callId, const QString& stage, const QString& cause,
                      const std::optional<QString>& ownerHost) {
    _routingDiag(callId, stage, cause, ownerHost);
  }

  // Why a call's requests go where they go: the owner host an invite or answer named against the
  // enabled hosts and the routing session's host.
  static QString classifyRoutingDiagCause(const QStringList& enabledHosts, const QString& parsedOwnerHost,
                                          const QString& routingHost);
  // The diagnosis with the cause classified from the hosts as they stand now.
  void logClassifiedRoutingDiag(const QString& callId, const QString& stage, const std::optional<QString>& ownerHost);

private:
  void _routingDiag(const QString& callId, const QString& stage, const QString& cause,
                    const std::optional<QString>& ownerHost);
  QCoro::Task<Json> _withDeviceId(Json body);

  ApiService& _api;
  DeviceIdHelper& _deviceIds;
  AuthToken _authToken;
  HealthProbe& _probe;
  Clock& _clock;
  CallLog& _log;
  CallContext _context;
  QSet<QString> _wrongBackendRetries;
  bool _forceRelay = false;
};

}  // namespace tamrix
