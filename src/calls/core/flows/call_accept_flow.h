#pragma once

#include "calls/core/state/call_session_state.h"
#include "services/call_events/call_invite.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace tamrix {

class CallIncomingFlow;
class CallJoinFlow;
class CallLog;
class CallMediaAccess;
class CallRestClient;
class CallSignalingDispatcher;
class CallSignalingSender;
class Clock;

// An invite accepted on this device becomes the running call: under the invite's account, after
// the previous call's state is cleared, joined on the call's owner, with its signaling connected
// and its media prepared, and only then with the media signaling the caller sent meanwhile played
// in arrival order. Two surfaces may accept the same call at once; the in-flight record and the
// 25 s committed markers make the second a no-op. The signaling channel's token refresh lives
// here too: it rides out short trouble in an active call for 20 s and falls back to the held
// token while that one still has time.
class CallAcceptFlow : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kInFlightWindow{12000};
  static constexpr std::chrono::milliseconds kCommittedWindow{25000};
  static constexpr std::chrono::milliseconds kTokenGrace{20000};
  static constexpr std::chrono::seconds kTokenReuseMargin{25};

  struct Hooks {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<void(CallPhase, QString reason)> setPhase;
    std::function<void(std::optional<QString>)> setDetailStatus;
    std::function<QCoro::Task<void>()> softCleanup;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    std::function<void(QString callId, int64_t chatId, bool isGroupCall, int64_t callerUserId)> beginAcceptedCall;
    std::function<void(QString callId)> markPanelAcceptTransition;
    std::function<void(QString callId)> clearPanelAcceptTransition;
    std::function<QString()> baseUrlHost;
    std::function<void()> resetHistoryCapture;
    std::function<void()> clearUiLog;
    std::function<bool()> mediaFrameE2ee;
    // With frame encryption on: the call's ratchet salt, the key sync, publication and fetch.
    std::function<QCoro::Task<void>(QString callId)> prepareCallKeys;
    std::function<bool()> e2eSignalingEnabled;
    std::function<void(QString reason)> syncDisplayWakelock;
    // The accepted call's media is ready: QUIC media starts when it serves the call.
    std::function<void(QString reason)> mediaReady;
    std::function<void(const QString& callId, const QString& reason)> markTerminalSuppressed;
    std::function<std::optional<QString>(const QString& slot)> contactAvatarBySlot;
    std::function<std::optional<QString>(int64_t userId)> contactAvatarByUserId;
    std::function<std::optional<QString>(const QString& slot)> cachedAvatarForSlot;
    std::function<QHash<QString, QString>()> contactNames;
    std::function<void(const QString& callId, const QString& stage, const QString& cause,
                       const std::optional<QString>& ownerHost)>
        logRoutingDiag;
    std::function<void()> notifyListeners;
    // The call's ICE servers and peer connection configuration, before any peer connection.
    std::function<QCoro::Task<void>()> prepareIceConfiguration;
    // The call's QoS: the start-up window and its mode, the policy bootstrap awaited beside the
    // media preparation, and the one started once signaling is connected (not awaited; the hybrid
    // routing follows its end).
    std::function<void(QString entry)> startStartupWindow;
    std::function<void(QString reason)> refreshStartupMode;
    std::function<QCoro::Task<void>(QString source, bool fatalOnAuthFailure)> bootstrapQos;
    std::function<void()> bootstrapQosAfterSignaling;
  };

  CallAcceptFlow(CallSessionState& state, CallIncomingFlow& incoming, CallRestClient& rest, CallJoinFlow& join,
                 CallMediaAccess& media,
                 CallSignalingSender& sender, CallSignalingDispatcher& dispatcher, Clock& clock, CallLog& log,
                 Hooks hooks, QObject* parent = nullptr);

  // Raises for an empty call id and when the invite's account cannot be made the active one; a
  // failure after that ends the call as ended or failed and does not reach the caller.
  QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo);

  bool isLocalAcceptInFlightForCall(const std::optional<QString>& callId,
                                    std::chrono::milliseconds within = kInFlightWindow) const;
  bool isAcceptRecentlyCommitted(const QString& callId);
  void markAcceptCommitted(const QString& callId, const QString& reason);
  void ensureConnectingPhase(const QString& reason);
  // The call's clean-up forgets the accept in flight (the committed markers age out alone).
  void forgetAcceptInFlight();

  // Connects the call's signaling for the accepted call, over WebSocket; raises when it cannot.
  QCoro::Task<void> connectCallSignaling(QString callId);
  // The channel's token refresh before a reconnect: a token, or none (it keeps its own). Never raises.
  QCoro::Task<std::optional<QString>> refreshCallTokenForSignalingReconnect(QString reason);
  bool canReuseCurrentCallTokenForReconnect() const;
  std::optional<std::chrono::milliseconds> currentCallTokenRemaining() const;
  // The start-up window begins and ends a retry streak.
  void clearTokenGrace() { _graceDeadlineMs.reset(); }
  void resetShortRetryCycles() { _shortRetryCyclesStarted = _shortRetryCyclesRestored = 0; }
  int shortRetryCyclesStarted() const { return _shortRetryCyclesStarted; }
  int shortRetryCyclesRestored() const { return _shortRetryCyclesRestored; }

private:
  QCoro::Task<void> _prepare(QString callId, CallInvite invite, bool withVideo);
  QCoro::Task<void> _fail(QString callId, QString error);
  void _pruneCommitted();
  void _takePresentation(const CallInvite& invite);
  static QCoro::Task<Json> _tokenOnce(QPointer<CallJoinFlow> join, QString callId);

  CallSessionState& _state;
  CallIncomingFlow& _incoming;
  CallRestClient& _rest;
  CallJoinFlow& _join;
  CallMediaAccess& _media;
  CallSignalingSender& _sender;
  CallSignalingDispatcher& _dispatcher;
  Clock& _clock;
  CallLog& _log;
  Hooks _h;
  std::optional<QString> _inFlightCallId;
  std::optional<int64_t> _inFlightStartedMs;
  std::map<QString, int64_t> _committedAtMs;
  std::optional<int64_t> _graceDeadlineMs;
  int _shortRetryCyclesStarted = 0;
  int _shortRetryCyclesRestored = 0;
};

}  // namespace tamrix
