/*
 * Parses incoming media datagrams and rebuilds frames from their fragments. Whole datagrams are
 * returned at once; fragments wait in a shared pending list until the last slot is filled. Stale
 * entries are removed only when another fragment arrives, as there is no timer.
 */
#include "calls/quic_media/quic_fragment_assembler.h"

#include "calls/quic_media/media_datagram_format.h"
#include "core/clock.h"

#include <algorithm>

namespace tamrix {

using namespace quic_media;

QuicFragmentAssembler::QuicFragmentAssembler(Clock& clock) : _clock(clock) {}

void QuicFragmentAssembler::reset() { _pending.clear(); }

void QuicFragmentAssembler::_dropStale(int64_t now) {
  const auto before = _pending.size();
  // A frame exactly 200 ms old is still kept. Age counts from its first fragment, so later ones
  // don't extend it.
  std::erase_if(_pending, [now](const Pending& p) { return now - p.createdAtMs > kStaleMs; });
  _dropped += before - _pending.size();
}

void QuicFragmentAssembler::_evictOldest() {
  if (_pending.empty()) return;
  auto oldest = _pending.begin();
  for (auto it = _pending.begin(); it != _pending.end(); ++it) {
    if (it->createdAtMs < oldest->createdAtMs) oldest = it;
  }
  _pending.erase(oldest);
  ++_dropped;
}

std::optional<FragmentResult> QuicFragmentAssembler::addDatagram(const QByteArray& datagram) {
  const qsizetype size = datagram.size();
  if (size < kLegacyHeaderSize) return std::nullopt;
  const char* d = datagram.constData();
  FragmentResult result;
  result.type = uint8_t(d[0]);
  result.seq = readU32(d + kSeqOffset);
  result.timestamp = readI64(d + kTimestampOffset);
  // For 13 to 20 bytes the sender stays 0 and the completed counter is not raised.
  if (size < kHeaderSize) {
    result.payload = datagram.sliced(kLegacyHeaderSize);
    return result;
  }
  result.senderId = readU16(d + kSenderOffset);
  const int index = uint8_t(d[kFragmentIndexOffset]);
  const int count = uint8_t(d[kFragmentCountOffset]);
  const uint32_t frameId = readU32(d + kFrameIdOffset);
  if (count <= 1) {
    ++_completed;
    result.payload = datagram.sliced(kHeaderSize);
    return result;
  }
  if (index >= count) return std::nullopt;

  const int64_t now = _clock.monotonicMs();
  _dropStale(now);
  auto it = std::find_if(_pending.begin(), _pending.end(),
                         [&](const Pending& p) { return p.senderId == result.senderId && p.frameId == frameId; });
  if (it == _pending.end()) {
    // Making room before the insert keeps the list at 24 entries at most.
    if (int(_pending.size()) >= kMaxPending) _evictOldest();
    Pending fresh{result.senderId, frameId, result.type, result.seq, now, 0, std::vector<QByteArray>(size_t(count))};
    _pending.push_back(std::move(fresh));
    // push_back may reallocate the vector, so the iterator is taken anew.
    it = _pending.end() - 1;
  }
  Pending& frame = *it;
  // The slots were sized by the first fragment to arrive, so an index valid for this datagram's
  // own count can still lie outside them. A duplicate is ignored and does not raise receivedCount.
  if (index >= int(frame.fragments.size()) || !frame.fragments[size_t(index)].isNull()) return std::nullopt;
  // A zero-length slice must still mark its slot as filled, hence never a null array.
  QByteArray slice = datagram.sliced(kHeaderSize);
  if (slice.isNull()) slice = QByteArray("", 0);
  frame.fragments[size_t(index)] = std::move(slice);
  if (++frame.receivedCount < int(frame.fragments.size())) return std::nullopt;

  qsizetype total = 0;
  for (const QByteArray& part : frame.fragments) total += part.size();
  QByteArray joined;
  joined.reserve(total);
  for (const QByteArray& part : frame.fragments) joined.append(part);
  // Type and seq come from the fragment that arrived first, whereas timestamp and sender are those
  // of the datagram that completed the frame.
  result.type = frame.type;
  result.seq = frame.seq;
  result.payload = std::move(joined);
  // Only now, since `frame` refers to this entry.
  _pending.erase(it);
  ++_completed;
  return result;
}

}  // namespace tamrix
