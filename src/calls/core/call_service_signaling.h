#pragma once

#include "calls/core/flows/call_signaling_sender.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tamrix {

class CallEncryptionManager;
class CallLog;
class CallService;
class CallServiceEncryption;
class CallServiceTransport;
class CallSignalingDispatcher;
class Clock;
class ICallSignalingService;
struct CallSessionState;

// The call's signaling: the send path with its channel choice and sealing, and the dispatcher of
// what arrives, with the WebSocket channel's callbacks that feed them. Built with the call service
// after its keys and its transport, whose operations the dispatcher reaches.
class CallServiceSignaling : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    CallServiceTransport& transport;
    // The WebSocket channel every call starts on; its callbacks not already set are ours.
    ICallSignalingService& webSocket;
    CallSignalingSender::Transport channels{};
    CallEncryptionManager* encryption = nullptr;
    // Overrides of the loaded end-to-end signaling settings; none: the loaded settings.
    std::function<bool()> e2eSignalingEnabled{};
    std::function<bool()> strictE2eSignaling{};
    // The detail status follows the channel going and coming back.
    std::function<void()> syncDetailStatus{};
  };

  explicit CallServiceSignaling(Services services, QObject* parent = nullptr);
  ~CallServiceSignaling() override;

  CallSignalingSender& sender() { return *_sender; }
  // None while the send path is being built.
  CallSignalingSender* senderIfBuilt() const { return _sender.get(); }
  CallSignalingDispatcher& dispatcher() { return *_dispatcher; }

private:
  bool _strictE2eSignaling() const;
  void _buildDispatcher();
  void _listenToChannel();

  Services _s;
  std::unique_ptr<CallSignalingSender> _sender;
  std::unique_ptr<CallSignalingDispatcher> _dispatcher;
};

}  // namespace tamrix
