#pragma once

#include "calls/quic_media/fragment_result.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;

// Reads media datagrams (the 21-byte header, and the 13-byte header of older senders) and joins
// video fragments back into frames. Frames under reassembly are kept per sender and frame id:
// in a group call every sender counts its frames from 0, so the frame id alone would merge two
// senders' fragments into one corrupt frame.
class QuicFragmentAssembler {
public:
  static constexpr int kMaxPending = 24;
  static constexpr int64_t kStaleMs = 200;

  explicit QuicFragmentAssembler(Clock& clock);

  // The frame this datagram completes or carries whole; nothing for a fragment that leaves its
  // frame incomplete and for anything malformed or surplus. Never throws.
  std::optional<FragmentResult> addDatagram(const QByteArray& datagram);
  // Forgets every pending frame; the counters keep their values.
  void reset();

  // Frames delivered from datagrams with the full header, whole ones included.
  uint64_t fragmentsCompleted() const { return _completed; }
  // Pending frames given up, stale or evicted.
  uint64_t fragmentsDropped() const { return _dropped; }
  int pendingCount() const { return int(_pending.size()); }

private:
  struct Pending {
    uint16_t senderId;
    uint32_t frameId;
    uint8_t type;
    uint32_t seq;
    int64_t createdAtMs;
    int receivedCount = 0;
    std::vector<QByteArray> fragments;  // one slot per announced fragment, null while missing
  };

  void _dropStale(int64_t now);
  void _evictOldest();

  Clock& _clock;
  // In insertion order; at most 24, so a scan is cheaper than a map.
  std::vector<Pending> _pending;
  uint64_t _completed = 0;
  uint64_t _dropped = 0;
};

}  // namespace tamrix
