#pragma once

#include "calls/core/flows/call_media_access.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_media_ports.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class ApiService;
class CallAcceptFlow;
class CallAudioManager;
class CallIncomingFlow;
class CallIncomingPoller;
class CallLog;
class CallService;
class CallServiceEncryption;
class CallServicePhases;
class CallServiceTransport;
class Clock;
class ICallSignalingService;
struct CallSessionState;

// The calls that come in: the intake of invites with their ring timer and the account they are
// addressed to, their acceptance up to the call's media, and the poll of the server for invites
// the realtime channel did not bring, which follows the application's lifecycle.
class CallServiceIncoming : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    CallServicePhases& phases;
    CallServiceTransport& transport;
    ApiService& api;
    // The WebSocket channel, whose reconnects ask the accept for a fresh call token.
    ICallSignalingService& webSocket;
    // Read on each use, as the phase change reads them.
    const CallMediaPorts& media;
    CallMediaAccess::Ports localMedia{};
    CallRestClient::AuthToken authToken{};
    CallAudioManager* audio = nullptr;
    std::function<QCoro::Task<std::optional<QString>>(int64_t userId)> resolveActiveSlotByUserId{};
    std::function<QCoro::Task<bool>(QString slotId)> switchToAccount{};
    std::function<std::optional<QString>(const QString& slot)> cachedAvatarForSlot{};
    std::function<QCoro::Task<std::optional<Json>>(int64_t chatId)> cachedChat{};
    // The override of the end-to-end signaling setting; none: the loaded setting.
    std::function<bool()> e2eSignalingEnabled{};
    // The QoS policy read again once an accepted call's signaling is up.
    std::function<void()> bootstrapQosAfterSignaling{};
  };

  explicit CallServiceIncoming(Services services, QObject* parent = nullptr);
  ~CallServiceIncoming() override;

  CallIncomingFlow& incoming() { return *_incoming; }
  const CallIncomingFlow& incoming() const { return *_incoming; }
  CallAcceptFlow& accepts() { return *_accept; }
  const CallAcceptFlow& accepts() const { return *_accept; }
  CallIncomingPoller& poller() { return *_poll; }
  // False while the accept is not built yet.
  bool isLocalAcceptInFlightForCall(const QString& callId) const;

private:
  void _buildIntake();
  void _buildAccept();
  void _buildPoller();
  static QCoro::Task<void> _askMicrophone(std::function<QCoro::Task<PermissionStatuses>(bool)> request);
  static QCoro::Task<std::optional<QString>> _refreshToken(QPointer<CallAcceptFlow> accepts, QString reason);

  Services _s;
  std::unique_ptr<CallIncomingFlow> _incoming;
  std::unique_ptr<CallAcceptFlow> _accept;
  std::unique_ptr<CallIncomingPoller> _poll;
};

}  // namespace tamrix
