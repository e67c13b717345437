#pragma once

#include "calls/core/flows/call_signaling_sender.h"
#include "calls/signaling/quic_call_signaling_service.h"

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

// The QUIC signaling channel as the call's send path holds it: a new `QuicCallSignalingService`
// for each call that asks, with the hooks only that channel has (its connection changes, its
// fallback to WebSocket, its disposal).
class CallQuicSignalingChannel {
public:
  using Make = std::function<std::shared_ptr<QuicCallSignalingService>()>;

  static CallSignalingSender::QuicChannel wrap(std::shared_ptr<QuicCallSignalingService> channel);
  // The send path's QUIC factory over `make`.
  static std::function<std::optional<CallSignalingSender::QuicChannel>()> factory(Make make);
};

}  // namespace tamrix
