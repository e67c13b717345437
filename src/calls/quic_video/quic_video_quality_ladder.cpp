/*
 * Judges a window by how far the running totals moved since the previous call, so the caller must
 * pass cumulative counts at a steady pace, and moves the level by at most one step per call.
 */
#include "calls/quic_video/quic_video_quality_ladder.h"

namespace tamrix {

void QuicVideoQualityLadder::reset() { *this = QuicVideoQualityLadder(); }

std::optional<int> QuicVideoQualityLadder::check(int64_t txBytes, int64_t rxBytes, int sendErrors) {
  const int64_t txDelta = txBytes - _lastTxBytes;
  const int64_t rxDelta = rxBytes - _lastRxBytes;
  const int newErrors = sendErrors - _lastSendErrors;
  _lastTxBytes = txBytes;
  _lastRxBytes = rxBytes;
  _lastSendErrors = sendErrors;
  // Nothing flowed either way: no evidence, the streaks stay as they were.
  if (txDelta == 0 && rxDelta == 0) return std::nullopt;

  const int target = level().bitrateKbps;
  // Bytes times 8 divided by milliseconds is already kbps: 300000 bytes over 3000 ms give 800, the
  // lowest level's target.
  const int64_t txKbps = txDelta * 8 / kCheckIntervalMs;
  const int64_t rxKbps = rxDelta * 8 / kCheckIntervalMs;
  const double ratio = txKbps < 1 ? 1.0 : double(rxKbps) / double(txKbps);
  const bool bad = ratio < 0.4 || newErrors >= 1 || double(txKbps) < 0.5 * target;
  const bool good = ratio > 0.7 && double(txKbps) > 0.8 * target;
  if (bad) {
    ++_badStreak;
    _goodStreak = 0;
    if (_badStreak >= 2 && _index > 0) {
      --_index;
      _badStreak = 0;
      return _index;
    }
  } else if (good) {
    ++_goodStreak;
    _badStreak = 0;
    if (_goodStreak >= 5 && _index < int(kLevels.size()) - 1) {
      ++_index;
      _goodStreak = 0;
      return _index;
    }
  } else {
    // A middling check, say 800 kbps sent and 480 received (ratio 0.6), breaks both streaks.
    _badStreak = 0;
    _goodStreak = 0;
  }
  return std::nullopt;
}

}  // namespace tamrix
