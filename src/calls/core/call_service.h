#pragma once

#include "calls/core/call_join_flow.h"
#include "calls/core/call_log.h"
#include "calls/core/call_media_ports.h"
#include "calls/core/call_phase_runner.h"
#include "calls/core/call_rest_client.h"
#include "calls/core/call_session_readout.h"
#include "calls/core/call_session_state.h"
#include "calls/core/call_signaling_sender.h"
#include "calls/core/call_status_poller.h"
#include "features/chat_list/controllers/chat_list_ports.h"

#include <QObject>

#include <memory>

namespace tamrix {

class ApiService;
class CallEncryptionManager;
class Clock;
class DeviceIdHelper;
class HealthProbe;
class ICallSignalingService;
class RemoteLoggerService;

// The call stream the chat list follows: whether a call is under way and the clean-ups of calls
// that had an id (`clearActiveCall`).
class CallChatSyncStream final : public ChatListCallState {
  Q_OBJECT
public:
  using ChatListCallState::ChatListCallState;
  bool callInProgress() const override { return _inProgress; }
  void setCallInProgress(bool inProgress) { _inProgress = inProgress; }

private:
  bool _inProgress = false;
};

// The one call of the process: it holds the call's state and composes the parts that act on it,
// the call REST helpers, token and join, the status poll, the phase change and clean-ups, and the
// signaling send path.
class CallService : public QObject {
  Q_OBJECT
public:
  struct Collaborators {
    ApiService& api;
    DeviceIdHelper& deviceIds;
    HealthProbe& healthProbe;
    Clock& clock;
    // The WebSocket channel built with the service; every call starts on it.
    ICallSignalingService& webSocketSignaling;
    CallEncryptionManager* encryption = nullptr;  // the call key manager of the signed-in account
    RemoteLoggerService* remote = nullptr;
    CallJoinFlow::Account account;
    CallRestClient::AuthToken authToken;
    CallMediaPorts media;
    CallSignalingSender::Transport transport;
    // The call security settings in force: end-to-end signaling (on when unset) and its strict
    // form (off when unset).
    std::function<bool()> e2eSignalingEnabled;
    std::function<bool()> strictE2eSignaling;
  };

  explicit CallService(Collaborators collaborators, QObject* parent = nullptr);
  ~CallService() override;

  const CallSessionState& state() const { return _state; }
  CallLog& log() { return *_log; }
  CallRestClient& rest() { return *_rest; }
  CallJoinFlow& joinFlow() { return *_joinFlow; }
  CallStatusPoller& statusPoller() { return *_poller; }
  CallPhaseRunner& phases() { return *_phases; }
  CallSignalingSender& signaling() { return *_sender; }
  CallChatSyncStream& chatSyncEvents() { return *_chatSync; }
  // What the call screen and the panel read of the call, and the audio route snapshot.
  CallSessionReadout& readout() { return *_readout; }

  // The call-session facts the start and the invite intake set (their flows are elsewhere).
  void beginOutgoingCall(const QString& callId, int64_t chatId, bool isGroupCall);
  void setPhase(CallPhase target, const QString& reason = {}) { _phases->setPhase(target, reason); }
  QCoro::Task<void> cleanupInternal(CallPhase setPhaseTo = CallPhase::idle);
  QCoro::Task<void> softCleanup();
  // The call's signaling channel joins the call's relay.
  QCoro::Task<void> connectSignaling();

  bool hasActiveCall() const;
  void dispose();

Q_SIGNALS:
  void changed();

private:
  Json _standardEventFields() const;

  Collaborators _c;
  CallSessionState _state;
  bool _disposed = false;
  std::unique_ptr<CallLog> _log;
  std::unique_ptr<CallRestClient> _rest;
  std::unique_ptr<CallJoinFlow> _joinFlow;
  std::unique_ptr<CallStatusPoller> _poller;
  std::unique_ptr<CallPhaseRunner> _phases;
  std::unique_ptr<CallSignalingSender> _sender;
  std::unique_ptr<CallChatSyncStream> _chatSync;
  std::unique_ptr<CallSessionReadout> _readout;
};

}  // namespace tamrix
