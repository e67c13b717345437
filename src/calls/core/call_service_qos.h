#pragma once

#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tamrix {

class ApiService;
class CallEncryptionManager;
class CallLog;
class CallQosController;
class CallService;
class CallServiceEncryption;
class Clock;
class ConnectivityProvider;
class QuicMediaService;
class WebRTCService;
struct CallSessionState;

// The call's QoS policy, quality reports and snapshots, and its start-up window: built last with
// the call service over the call's state, its REST helpers, signaling channel and media services.
// It also reports the call's security events to the server.
class CallServiceQos : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    ApiService& api;
    WebRTCService* webrtc = nullptr;
    CallEncryptionManager* encryption = nullptr;
    // The network the call's QoS reads (its type, a VPN in the path); none: "other", no VPN.
    ConnectivityProvider* connectivity = nullptr;
    std::function<QuicMediaService*()> quicMedia{};
  };

  explicit CallServiceQos(Services services, QObject* parent = nullptr);
  ~CallServiceQos() override;

  CallQosController& controller() { return *_qos; }

  // The snapshots run from connected to the call's end.
  void syncTelemetry(CallPhase phase);
  // An accepted call's signaling is up: the policy is read again, not fatally.
  void bootstrapAfterSignaling();

private:
  static QCoro::Task<void> _bootstrapAfterSignaling(QPointer<CallServiceQos> self);

  Services _s;
  std::unique_ptr<CallQosController> _qos;
};

}  // namespace tamrix
