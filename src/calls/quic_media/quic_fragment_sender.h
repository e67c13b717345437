#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace tamrix {

class Clock;

// Writes the 21-byte media datagram header and splits video frames that do not fit into one
// datagram. One per media service, living as long as it: its counters run from 0 and are never
// reset, so a restarted pipeline of the same call keeps counting.
class QuicFragmentSender {
public:
  QuicFragmentSender(uint16_t senderId, Clock& clock);

  // One datagram carrying the whole payload (audio, and video frames that fit).
  QByteArray buildUnfragmented(uint8_t type, const QByteArray& payload);
  // The datagrams of one video frame in fragment order, each at most `maxDatagramSize` bytes;
  // empty when no payload byte fits or more than 255 fragments would be needed.
  std::vector<QByteArray> fragment(int maxDatagramSize, const QByteArray& payload);

  uint16_t senderId() const { return _senderId; }
  // Datagrams and frames built so far (the next seq and frame id, before the 32-bit wrap).
  uint64_t txSeq() const { return _txSeq; }
  uint64_t nextFrameId() const { return _nextFrameId; }

private:
  int64_t _nowMicros() const;
  QByteArray _datagram(uint8_t type, int64_t timestamp, uint8_t index, uint8_t count, uint32_t frameId,
                       const char* payload, qsizetype length);

  uint16_t _senderId;
  Clock& _clock;
  uint64_t _txSeq = 0;
  uint64_t _nextFrameId = 0;
};

}  // namespace tamrix
