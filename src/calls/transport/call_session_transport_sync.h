#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class CallQuicPermission;
struct CallSessionState;

// The synchronisation side of the server's two-phase switch of a call's media transport
// (`session_transport_prepare`, `session_transport_commit`, `session_transport_abort`): each
// message is checked, the latest epoch kept, and the server told whether this client is ready and
// whether the call already runs on the target. This client never switches during a call, so a
// prepare or a commit that would need a switch is answered with an abort.
class CallSessionTransportSync {
public:
  CallSessionTransportSync(CallSessionState& state, CallLog& log, CallQuicPermission& permission,
                           std::function<bool()> hasActiveCall, std::function<void(Json message)> send)
      : _state(state),
        _log(log),
        _permission(permission),
        _hasActiveCall(std::move(hasActiveCall)),
        _send(std::move(send)) {}

  void handleSessionTransportPrepare(const Json& payload);
  void handleSessionTransportCommit(const Json& payload);
  void handleSessionTransportAbort(const Json& payload);

  std::optional<QString> extractSessionTransportSessionId(const Json& payload) const;
  static std::optional<int64_t> extractSessionTransportEpoch(const Json& value);
  bool isSessionTransportTargetSupported(const QString& target);

  int64_t epoch() const { return _epoch; }
  const std::optional<QString>& reason() const { return _reason; }
  void resetCall() {
    _epoch = 0;
    _reason.reset();
  }

private:
  struct Accepted {
    QString sessionId;
    int64_t epoch = 0;
  };
  std::optional<Accepted> _accept(const QString& type, const Json& payload, const std::optional<QString>& reason);
  void _reply(const QString& type, const Accepted& request, const QString& target, const QString& note,
              const QString& reason, std::optional<int64_t> switchAtMs);
  bool _callActive() const;

  CallSessionState& _state;
  CallLog& _log;
  CallQuicPermission& _permission;
  std::function<bool()> _hasActiveCall;
  std::function<void(Json message)> _send;
  int64_t _epoch = 0;
  std::optional<QString> _reason;
};

}  // namespace tamrix
