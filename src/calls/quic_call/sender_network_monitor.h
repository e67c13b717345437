#pragma once

#include "core/json.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

// The receive quality of one remote audio stream, from the seq and the sender timestamp of every
// frame that arrives: loss and the longest burst of it, frames that came out of order (duplicates
// included) and the smoothed inter-arrival jitter (the RFC 3550 estimator on the header's
// microsecond timestamps against local arrival times). Video frames are not recorded.
class SenderNetworkMonitor {
public:
  // Wall time in microseconds; the media service hands in its clock.
  using NowUs = std::function<int64_t()>;
  // A step backwards by more than this is taken as a wrap of the 32-bit seq, not a reorder.
  static constexpr int64_t kMaxReorderDistance = 512;

  explicit SenderNetworkMonitor(NowUs nowUs);

  void recordArrival(uint32_t seq, int64_t senderTimestampUs);
  void reset();

  struct Snapshot {
    double lossPct = 0;
    double jitterMs = 0;
    int reorderedPackets = 0;
    int maxBurstLoss = 0;
  };
  // Loss and jitter rounded to two decimals.
  Snapshot snapshot() const;
  // "lossPct", "jitterMs", "reorderedPackets", "maxBurstLoss", in this order.
  Json toStatsMap() const;

  int receivedPackets() const { return _receivedPackets; }
  int lostPackets() const { return _lostPackets; }
  std::optional<uint32_t> lastSeq() const { return _lastSeq; }

  static double roundTo2(double value);

private:
  NowUs _nowUs;
  std::optional<uint32_t> _lastSeq;
  std::optional<int64_t> _lastSenderTimestampUs;
  std::optional<int64_t> _lastArrivalUs;
  int _receivedPackets = 0;
  int _lostPackets = 0;
  int _reorderedPackets = 0;
  int _maxBurstLoss = 0;
  double _jitterMs = 0;
};

}  // namespace tamrix
