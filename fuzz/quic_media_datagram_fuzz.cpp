// QUIC media datagrams as a relay or a peer sends them (`QuicFragmentAssembler`): the input is a
// run of datagrams, each a length byte and its bytes, with the receiver's clock moving between
// them. Whatever arrives, at most 24 frames wait, a frame comes back only with bytes the datagrams
// carried, and a frame of our own sender, its fragments delivered out of order, with repeats and
// with a stranger's datagrams between them, is joined back to exactly its payload.

#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "core/clock.h"
#include "fuzz_support.h"

#include <algorithm>

namespace {

using tamrix::FragmentResult;
using tamrix::ManualClock;
using tamrix::QuicFragmentAssembler;
using tamrix::QuicFragmentSender;
namespace qm = tamrix::quic_media;

// Datagrams read from the stream: a length byte, then that many bytes (fewer at the end). A length
// byte with its top bit set also moves the clock by its low bits in milliseconds * 8, so stale
// frames are given up on the way.
struct Step {
  QByteArray datagram;
  int advanceMs = 0;
};

std::vector<Step> stepsOf(const QByteArray& input) {
  std::vector<Step> steps;
  qsizetype at = 0;
  while (at < input.size()) {
    const auto head = uint8_t(input[at++]);
    Step step;
    if (head & 0x80) step.advanceMs = (head & 0x7f) * 8;
    const qsizetype length = std::min<qsizetype>(head & 0x7f ? qsizetype(head & 0x3f) + qm::kLegacyHeaderSize : 0,
                                                 input.size() - at);
    step.datagram = input.mid(at, length);
    at += length;
    steps.push_back(std::move(step));
  }
  return steps;
}

void readStrangers(const QByteArray& input) {
  ManualClock clock;
  QuicFragmentAssembler assembler(clock);
  qsizetype carried = 0;
  for (const Step& step : stepsOf(input)) {
    clock.advance(std::chrono::milliseconds(step.advanceMs));
    carried += std::max<qsizetype>(0, step.datagram.size() - qm::kLegacyHeaderSize);
    const std::optional<FragmentResult> frame = assembler.addDatagram(step.datagram);
    TAMRIX_FUZZ_CHECK(assembler.pendingCount() <= QuicFragmentAssembler::kMaxPending);
    if (!frame) continue;
    TAMRIX_FUZZ_CHECK(step.datagram.size() >= qm::kLegacyHeaderSize);
    TAMRIX_FUZZ_CHECK(frame->payload.size() <= carried);
  }
  assembler.reset();
  TAMRIX_FUZZ_CHECK(assembler.pendingCount() == 0);
}

// Our own frame, cut for a datagram size the input picks, arrives out of order beside the input's
// datagrams under another sender id.
void roundTrip(const QByteArray& input) {
  if (input.size() < 2) return;
  ManualClock clock;
  QuicFragmentSender sender(0x0a0b, clock);
  QuicFragmentAssembler assembler(clock);
  const int maxDatagram = qm::kHeaderSize + 1 + uint8_t(input[0]) % 96;
  const QByteArray payload = input.mid(2);
  const std::vector<QByteArray> datagrams = sender.fragment(maxDatagram, payload);
  const qsizetype chunk = maxDatagram - qm::kHeaderSize;
  if ((payload.size() + chunk - 1) / chunk > qm::kMaxFragments) {
    TAMRIX_FUZZ_CHECK(datagrams.empty());
    return;
  }
  TAMRIX_FUZZ_CHECK(!datagrams.empty());
  for (const QByteArray& d : datagrams) TAMRIX_FUZZ_CHECK(d.size() <= maxDatagram);

  // A fixed shuffle from the input's second byte, each fragment once and the first one twice.
  std::vector<size_t> order(datagrams.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  uint32_t state = 0x9e3779b9u ^ uint8_t(input[1]);
  for (size_t i = order.size(); i > 1; --i) {
    state = state * 1664525u + 1013904223u;
    std::swap(order[i - 1], order[state % i]);
  }
  std::optional<FragmentResult> joined;
  int completions = 0;
  auto feed = [&](const QByteArray& d) {
    if (std::optional<FragmentResult> frame = assembler.addDatagram(d); frame && frame->senderId == 0x0a0b) {
      joined = std::move(frame);
      ++completions;
    }
  };
  for (size_t n = 0; n < order.size(); ++n) {
    feed(datagrams[order[n]]);
    if (n == 0 && datagrams.size() > 1) feed(datagrams[order[0]]);
    // A stranger's datagram of the same frame id and index: it must not fill our slots.
    QByteArray stranger = datagrams[order[n]];
    stranger[qm::kSenderOffset] = char(0x0b);
    stranger[qm::kSenderOffset + 1] = char(0x0a);
    if (stranger.size() > qm::kHeaderSize) stranger[qm::kHeaderSize] = char(~stranger[qm::kHeaderSize]);
    (void)assembler.addDatagram(stranger);
  }
  TAMRIX_FUZZ_CHECK(completions == 1);
  TAMRIX_FUZZ_CHECK(joined && joined->payload == payload);
  TAMRIX_FUZZ_CHECK(joined->type == qm::kTypeVideo);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  readStrangers(input);
  roundTrip(input);
  return 0;
}
