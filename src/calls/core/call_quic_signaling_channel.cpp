/*
 * Wraps a QUIC signaling service into the struct of callbacks the sender works with; the factory
 * asks `make` for a service on each call and returns an empty optional if it gets none.
 */
#include "calls/core/call_quic_signaling_channel.h"

#include "calls/keys/call_encryption_manager.h"
#include "platform/quic/quic_connection_handle.h"

#include <QPointer>

namespace tamrix {

CallSignalingSender::QuicChannel CallQuicSignalingChannel::wrap(std::shared_ptr<QuicCallSignalingService> channel) {
  CallSignalingSender::QuicChannel quic;
  // The callbacks watch the service through a QPointer and leave ownership to `quic.channel`. One
  // kept longer than the service does nothing, or reports not connected.
  QPointer<QuicCallSignalingService> guard(channel.get());
  quic.channel = channel;
  quic.established = [guard] { return guard && guard->isConnected(); };
  quic.setConnectionChanged = [guard](std::function<void(bool present)> changed) {
    if (!guard) return;
    guard->setOnConnectionChanged([changed](const QuicConnectionHandle& connection) {
      if (changed) changed(!connection.isNull());
    });
  };
  quic.setFallback = [guard](std::function<void()> fallback) {
    if (guard) guard->setOnFallbackToLegacy(std::move(fallback));
  };
  quic.dispose = [guard] {
    if (guard) guard->dispose();
  };
  return quic;
}

std::function<std::optional<CallSignalingSender::QuicChannel>()> CallQuicSignalingChannel::factory(Make make) {
  return [make]() -> std::optional<CallSignalingSender::QuicChannel> {
    std::shared_ptr<QuicCallSignalingService> channel = make ? make() : nullptr;
    if (!channel) return std::nullopt;
    return wrap(std::move(channel));
  };
}

}  // namespace tamrix
