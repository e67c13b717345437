#pragma once

namespace tamrix {

// The part of the chat facade that owns the realtime channel which network policy needs: taking
// the channel down and up again so that it comes back over a newly chosen transport.
class RealtimeChannelControl {
public:
  virtual ~RealtimeChannelControl() = default;

  // Does nothing while the channel is connected or connecting; returns at once.
  virtual void connectWebSocket() = 0;
  virtual void disconnectWebSocket() = 0;
};

}  // namespace tamrix
