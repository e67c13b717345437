/*
 * Turns the arrivals of one stream into loss, reorder and jitter figures. Each arrival is measured
 * against the last frame that moved the stream forward, and only such a frame replaces the
 * remembered seq, sender timestamp and arrival time. The counters build up until a reset, and
 * taking a snapshot changes none of them.
 */
#include "calls/quic_call/sender_network_monitor.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamrix {

SenderNetworkMonitor::SenderNetworkMonitor(NowUs nowUs) : _nowUs(std::move(nowUs)) {}

double SenderNetworkMonitor::roundTo2(double value) {
  // Formatted and read back, so 33.333 reads 33.33 exactly as the wire shows it.
  return QString::number(value, 'f', 2).toDouble();
}

void SenderNetworkMonitor::recordArrival(uint32_t seq, int64_t senderTimestampUs) {
  const int64_t now = _nowUs();
  ++_receivedPackets;
  int64_t distance = 1;
  if (_lastSeq) {
    const int64_t last = *_lastSeq;
    const int64_t current = seq;
    if (current == last) {
      distance = 0;
    } else if (current > last) {
      distance = current - last;
    } else {
      // Adding 2^32 gives the forward distance across a wrap: from 4294967290 to 3 it is 9, so 8
      // frames are lost. From 100 to 98 it is far above the limit, so that frame is late.
      distance = current - last + 4294967296LL;
      if (distance > kMaxReorderDistance) distance = 0;
    }
  }
  if (distance == 0) {
    // Late or repeated: it says nothing about the spacing of the stream, so the timing stays.
    ++_reorderedPackets;
    return;
  }
  if (distance > 1) {
    const int64_t gap = distance - 1;
    // The total stops at INT32_MAX instead of overflowing, and a late frame does not lower it
    // again.
    _lostPackets += int(std::min<int64_t>(gap, INT32_MAX - int64_t(_lostPackets)));
    _maxBurstLoss = int(std::max<int64_t>(_maxBurstLoss, std::min<int64_t>(gap, INT32_MAX)));
  }
  _lastSeq = seq;
  if (_lastSenderTimestampUs && _lastArrivalUs) {
    const double arrivalMs = double(std::llabs(now - *_lastArrivalUs)) / 1000.0;
    const double senderMs = double(std::llabs(senderTimestampUs - *_lastSenderTimestampUs)) / 1000.0;
    const double d = std::abs(arrivalMs - senderMs);
    // Spacings of 25 ms here and 20 ms at the sender give d = 5, which moves an estimate of 0 to
    // 0.3125.
    _jitterMs += (d - _jitterMs) / 16.0;
  }
  _lastSenderTimestampUs = senderTimestampUs;
  _lastArrivalUs = now;
}

void SenderNetworkMonitor::reset() {
  _lastSeq.reset();
  _lastSenderTimestampUs.reset();
  _lastArrivalUs.reset();
  _receivedPackets = 0;
  _lostPackets = 0;
  _reorderedPackets = 0;
  _maxBurstLoss = 0;
  _jitterMs = 0;
}

SenderNetworkMonitor::Snapshot SenderNetworkMonitor::snapshot() const {
  Snapshot s;
  const int64_t total = int64_t(_receivedPackets) + _lostPackets;
  s.lossPct = total > 0 ? roundTo2(double(_lostPackets) * 100.0 / double(total)) : 0.0;
  s.jitterMs = roundTo2(_jitterMs);
  s.reorderedPackets = _reorderedPackets;
  s.maxBurstLoss = _maxBurstLoss;
  return s;
}

Json SenderNetworkMonitor::toStatsMap() const {
  const Snapshot s = snapshot();
  Json map = Json::object();
  map["lossPct"] = s.lossPct;
  map["jitterMs"] = s.jitterMs;
  map["reorderedPackets"] = s.reorderedPackets;
  map["maxBurstLoss"] = s.maxBurstLoss;
  return map;
}

}  // namespace tamrix
