#pragma once

#include "calls/core/state/call_session_state.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class CallRestClient;
class Clock;
class DeviceIdHelper;

// The two requests each device makes once a call exists on the server: the call token (the
// signaling credential, which also names the call's owner host) and the join (the device is
// present; the server's view of the call type and participants comes back). Both refuse a call
// that is no longer the current one or has ended, and, for a call this device did not create, an
// active account that is not the accepted invite's recipient.
class CallJoinFlow : public QObject {
  Q_OBJECT
public:
  // The signed-in account as the guards read it.
  struct Account {
    std::function<std::optional<int64_t>()> userId;
    std::function<std::optional<QString>()> slotId;
  };

  CallJoinFlow(CallSessionState& state, CallRestClient& rest, DeviceIdHelper& deviceIds, Clock& clock, CallLog& log,
               Account account, QObject* parent = nullptr);

  void setDisposed(std::function<bool()> disposed) { _disposed = std::move(disposed); }

  // Completes once the token is stored; raises a call error text otherwise.
  QCoro::Task<void> issueCallToken(std::optional<QString> callId = std::nullopt,
                                   QString reason = QStringLiteral("bootstrap"),
                                   std::optional<int> reconnectAttempt = std::nullopt);
  // Completes when the device is joined or the conflict is a soft success; raises otherwise.
  QCoro::Task<void> joinCall(std::optional<QString> callId = std::nullopt);

  // Raise "[409] Call already ended" / "[409] Incoming call recipient mismatch".
  void ensureCallSessionActiveOrThrow(const QString& callId, const QString& stage);
  void ensureBoundInviteAccountContextOrThrow(const QString& callId, const QString& stage);
  bool doesCurrentAccountMatchInviteRecipient(const std::optional<QString>& slotId,
                                              const std::optional<int64_t>& userId) const;

  static std::optional<int> extractReconnectAttempt(const QString& reason);
  static std::optional<QString> extractFirstNonEmptyValue(const Json& map);
  static std::optional<QString> extractCallToken(const Json& answer);

private:
  void _takeServerView(const Json& answer);

  CallSessionState& _state;
  CallRestClient& _rest;
  DeviceIdHelper& _deviceIds;
  Clock& _clock;
  CallLog& _log;
  Account _account;
  std::function<bool()> _disposed;
};

}  // namespace tamrix
