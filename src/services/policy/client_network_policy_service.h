#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/api/api_service.h"
#include "services/policy/client_network_policy.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class CallPolicyTarget;
class QuicRouteStore;
class RealtimeChannelControl;

// What a policy refresh or application did.
struct ClientNetworkPolicyRefreshResult {
  bool fetched = false;
  // The global QUIC switch or a service route mode was written.
  bool changed = false;
  // The realtime channel's route mode was written.
  bool realtimeTransportChanged = false;
  // A reload of call settings is owed and did not happen now (no call service, or a call runs).
  bool callTransportReloadDeferred = false;
  std::optional<int64_t> policyVersion;

  bool operator==(const ClientNetworkPolicyRefreshResult&) const = default;
};

// Fetches the server's network policy ("/client-config/network-policy"), writes every value whose
// stored form differs into the preferences the routing and the call subsystem read, reconnects the
// realtime channel when its route changed, and has the call service reload its settings, deferred
// while a call runs. Runtime control hands its `network` member here as well.
class ClientNetworkPolicyService : public QObject {
  Q_OBJECT
public:
  static inline const QString kCacheKey = QStringLiteral("client_network_policy_cache_v1");
  static inline const QString kFingerprintKey = QStringLiteral("client_network_policy_applied_fingerprint_v1");
  static inline const QString kNextRefreshAtKey = QStringLiteral("client_network_policy_next_refresh_at_v1");
  static inline const QString kPolicyPath = QStringLiteral("/client-config/network-policy");

  ClientNetworkPolicyService(platform::Preferences& prefs, QuicRouteStore& routes, Clock& clock = Clock::system(),
                             QObject* parent = nullptr);

  // Collaborators the notification router assigns; each may be none.
  void setApiService(ApiService* api) { _api = api; }
  void setRealtimeChannel(RealtimeChannelControl* channel) { _realtime = channel; }
  void setCallService(CallPolicyTarget* calls) { _calls = calls; }

  // Fetches and applies when signed in, no refresh runs and the stored due time has passed (or
  // `force`). Never throws: failures are logged and give the empty result.
  QCoro::Task<ClientNetworkPolicyRefreshResult> refreshIfDue(bool force, QString reason);
  // Applies a policy object handed over by another service; failures propagate.
  QCoro::Task<ClientNetworkPolicyRefreshResult> applyPolicyPayload(Json policy, QString reason);
  // When a call ended: the reload that a running call refused.
  QCoro::Task<void> tryApplyDeferredCallTransportReload();

  bool isRefreshInProgress() const { return _refreshInProgress; }
  bool isCallReloadDeferred() const { return _callReloadDeferred; }

  // Local wall time as stored for due times: ISO-8601 without a zone.
  static QString localIsoText(const QDateTime& time);
  static std::optional<QDateTime> parseLocalIsoText(const QString& text);

private:
  struct ApplyResult {
    bool changed = false;
    bool realtimeTransportChanged = false;
    bool callTransportReloadDeferred = false;
  };

  QCoro::Task<ClientNetworkPolicyRefreshResult> _applyPolicyPayloadInternal(Json map, QString reason);
  QCoro::Task<ApplyResult> _applyPolicyIfChanged(QString text, ClientNetworkPolicy policy,
                                                 std::optional<QString> storedFingerprint, QString reason);
  bool _applyConstraintPolicyMode(const QString& key, const QString& mode);
  bool _applyBoolPreference(const QString& key, bool value);
  bool _applyIntPreference(const QString& key, int64_t value);
  bool _applyStringListPreference(const QString& key, const QStringList& value);
  void _check(bool written);

  platform::Preferences& _prefs;
  QuicRouteStore& _routes;
  Clock& _clock;
  QPointer<ApiService> _api;
  RealtimeChannelControl* _realtime = nullptr;
  CallPolicyTarget* _calls = nullptr;
  bool _refreshInProgress = false;
  bool _callReloadDeferred = false;
};

}  // namespace tamrix
