#pragma once

#include <atomic>

namespace tamrix {

// Whether a call's QUIC media runs: the service sets it at `start` and `stop`, its parts read it.
struct QuicMediaRunState {
  // The main thread's view.
  bool active = false;
  // `active` as the capture and audio threads read it.
  std::atomic<bool> running{false};

  void set(bool on) {
    active = on;
    running = on;
  }
};

}  // namespace tamrix
