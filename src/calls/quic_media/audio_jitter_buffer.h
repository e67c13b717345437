#pragma once

#include "core/json.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// What `AudioJitterBuffer::pop` hands out: the frame to play and how many frames should have
// come between the previous one and it (for the caller to rebuild by FEC or conceal).
struct JitterPopResult {
  QByteArray payload;
  int missingBefore = 0;
};

// The received audio payloads of one remote stream ordered by their 32-bit datagram seq (wrap
// aware), handed to the 20 ms playback tick one at a time. Plays only once `targetDepth` frames
// are in (priming), drops duplicates and frames whose turn has passed, notices a sender that
// restarted its sequence, holds at most 7 frames and trims itself when it stays too deep.
class AudioJitterBuffer {
public:
  static constexpr int kMaxDepth = 7;
  static constexpr int kRePrimeAfterUnderruns = 5;
  static constexpr int kTrimAfterDeepPops = 4;

  explicit AudioJitterBuffer(int targetDepth);

  void push(QByteArray payload, uint32_t seq);
  std::optional<JitterPopResult> pop();
  // Target = ceil(delay / 40 ms), within 2..maxDepth; a delay of 0 or less changes nothing.
  void adaptToRtt(int delayMs);
  void reconfigure(int targetDepth);
  // Empties the buffer and forgets priming and the sequence; the counters stay.
  void reset();

  // "depth", "targetDepth", "maxDepth", "primed", then the counters, in this order.
  Json stats() const;

  int depth() const { return int(_entries.size()); }
  int targetDepth() const { return _targetDepth; }
  bool primed() const { return _primed; }

  // Wrap-aware order: -1 when `a` comes before `b`, 0 when equal, 1 after (a difference of
  // exactly 2^31 counts as before).
  static int compareSeq(uint32_t a, uint32_t b);

private:
  struct Entry {
    uint32_t seq;
    QByteArray payload;
  };

  bool _isRestart(uint32_t seq) const;

  int _targetDepth;
  int _maxDepth = kMaxDepth;
  std::vector<Entry> _entries;  // oldest first
  bool _primed = false;
  std::optional<uint32_t> _lastPoppedSeq;
  int _consecutiveUnderruns = 0;
  int _deepPops = 0;

  uint64_t _pushCount = 0;
  uint64_t _popCount = 0;
  uint64_t _underruns = 0;
  uint64_t _overflows = 0;
  uint64_t _trimDrops = 0;
  uint64_t _duplicates = 0;
  uint64_t _lateArrivals = 0;
  uint64_t _reorders = 0;
  uint64_t _sequenceRestarts = 0;
};

}  // namespace tamrix
