/*
 * Builds outgoing media datagrams and cuts large video frames into pieces. Both public builders go
 * through _datagram, which spends one seq per datagram, while a frame id is spent once per frame
 * and shared by its fragments.
 */
#include "calls/quic_media/quic_fragment_sender.h"

#include "calls/quic_media/media_datagram_format.h"
#include "core/clock.h"

#include <cstring>

namespace tamrix {

using namespace quic_media;

QuicFragmentSender::QuicFragmentSender(uint16_t senderId, Clock& clock) : _senderId(senderId), _clock(clock) {}

int64_t QuicFragmentSender::_nowMicros() const { return _clock.nowMs() * 1000; }

QByteArray QuicFragmentSender::_datagram(uint8_t type, int64_t timestamp, uint8_t index, uint8_t count,
                                         uint32_t frameId, const char* payload, qsizetype length) {
  QByteArray out(kHeaderSize + length, Qt::Uninitialized);
  char* d = out.data();
  d[0] = char(type);
  writeU32(d + kSeqOffset, uint32_t(_txSeq++));
  writeI64(d + kTimestampOffset, timestamp);
  writeU16(d + kSenderOffset, _senderId);
  d[kFragmentIndexOffset] = char(index);
  d[kFragmentCountOffset] = char(count);
  writeU32(d + kFrameIdOffset, frameId);
  // An empty payload yields a datagram of just the 21 header bytes.
  if (length > 0) std::memcpy(d + kHeaderSize, payload, size_t(length));
  return out;
}

QByteArray QuicFragmentSender::buildUnfragmented(uint8_t type, const QByteArray& payload) {
  const int64_t now = _nowMicros();
  const auto frameId = uint32_t(_nextFrameId++);
  return _datagram(type, now, 0, 1, frameId, payload.constData(), payload.size());
}

std::vector<QByteArray> QuicFragmentSender::fragment(int maxDatagramSize, const QByteArray& payload) {
  const qsizetype chunk = qsizetype(maxDatagramSize) - kHeaderSize;
  // Returns before any counter moves, so neither a seq nor a frame id is spent.
  if (chunk <= 0) return {};
  if (payload.size() <= chunk) return {buildUnfragmented(kTypeVideo, payload)};
  // Read once, so that all fragments carry the same timestamp.
  const int64_t now = _nowMicros();
  // The id is spent even when the frame is given up below, as the receiver never sees it.
  const auto frameId = uint32_t(_nextFrameId++);
  // Rounds up. With 1200-byte datagrams a chunk is 1179 bytes, so 3000 payload bytes give (3000 +
  // 1178) / 1179 = 3 fragments of 1179, 1179 and 642 bytes.
  const qsizetype count = (payload.size() + chunk - 1) / chunk;
  // Index and count are one byte each in the header; beyond 255 the casts below would wrap.
  if (count > kMaxFragments) return {};
  std::vector<QByteArray> out;
  out.reserve(size_t(count));
  for (qsizetype i = 0; i < count; ++i) {
    const qsizetype from = i * chunk;
    const qsizetype length = std::min(chunk, payload.size() - from);
    out.push_back(_datagram(kTypeVideo, now, uint8_t(i), uint8_t(count), frameId, payload.constData() + from, length));
  }
  return out;
}

}  // namespace tamrix
