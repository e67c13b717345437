#pragma once

#include "calls/controls/call_controls.h"
#include "calls/core/call_membership.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_signaling_sender.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}
class CallLog;
class CallService;
class CallServiceEncryption;
class CallTransport;
class Clock;
class NativeAudioBridge;
class QuicMediaService;
class RemoteLoggerService;
class WebRTCService;
struct CallSessionState;

// The call service's side of its media transport: it builds `CallTransport` over the call's state
// and its WebRTC path, and hands its operations to the signaling channel, the dispatcher, the
// controls and the membership.
class CallServiceTransport : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    WebRTCService* webrtc = nullptr;
    platform::Preferences* preferences = nullptr;
    RemoteLoggerService* remote = nullptr;
    std::function<std::unique_ptr<QuicMediaService>(bool conference, uint16_t senderId)> makeQuicMedia{};
    NativeAudioBridge* quicAudioBridge = nullptr;
    std::function<bool()> vpnInPath{};
    // The call's signaling send path and in-call controls; none until they are built.
    std::function<CallSignalingSender*()> sender{};
    std::function<CallControls*()> controls{};
  };

  explicit CallServiceTransport(Services services, QObject* parent = nullptr);
  ~CallServiceTransport() override;

  CallTransport& transport() { return *_transport; }
  const CallTransport& transport() const { return *_transport; }

  // What the signaling channel asks of the transport choice, unless the channel's owner answers.
  void fillSignalingTransport(CallSignalingSender::Transport& transport);
  void fillDispatch(CallSignalingDispatcher::Hooks& dispatch);
  void fillControls(CallControls::Ports& controls);
  void fillMembership(CallMembership::Hooks& members);

  // The QUIC signaling connection came (or went) while the call connects.
  void onQuicConnectionChanged(const QString& state);
  // An accepted call's media may start: QUIC media where it serves the peer.
  void onAcceptedMediaReady(const QString& reason);

Q_SIGNALS:
  void mediaTransportChanged(bool quicMediaActive);
  void micRecoveryUserHintChanged();

private:
  Services _s;
  std::unique_ptr<CallTransport> _transport;
};

}  // namespace tamrix
