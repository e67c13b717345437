// The media datagram header and video fragmentation, read back by the assembler as a receiver
// of several senders would.
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using tamrix::FragmentResult;
using tamrix::ManualClock;
using tamrix::QuicFragmentAssembler;
using tamrix::QuicFragmentSender;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray pattern(qsizetype size, int seed = 1) {
  QByteArray out(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) out[i] = char((i * 31 + seed * 7) & 0xff);
  return out;
}

// A datagram written by hand: an independent writer of the header the assembler must read.
QByteArray datagram(uint8_t type, uint32_t seq, uint16_t sender, uint8_t index, uint8_t count, uint32_t frameId,
                    const QByteArray& payload, int64_t timestamp = 0x0102030405060708) {
  QByteArray d;
  d.append(char(type));
  for (int s = 24; s >= 0; s -= 8) d.append(char(seq >> s));
  for (int s = 56; s >= 0; s -= 8) d.append(char(uint64_t(timestamp) >> s));
  d.append(char(sender >> 8)).append(char(sender));
  d.append(char(index)).append(char(count));
  for (int s = 24; s >= 0; s -= 8) d.append(char(frameId >> s));
  return d + payload;
}

uint32_t seqOf(const QByteArray& d) {
  return uint32_t(QByteArray::fromRawData(d.constData() + 1, 4).toHex().toUInt(nullptr, 16));
}
uint32_t frameIdOf(const QByteArray& d) {
  return uint32_t(QByteArray::fromRawData(d.constData() + 17, 4).toHex().toUInt(nullptr, 16));
}

}  // namespace

TEST(QuicFragmentProtocol, WritesTheHeaderBigEndianWithCountersSharedByAudioAndVideo) {
  ManualClock clock(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC));
  QuicFragmentSender sender(0x1234, clock);
  const QByteArray first = sender.buildUnfragmented(2, "pq");
  // 1,700,000,000,123,000 µs.
  EXPECT_EQ(first.toHex(), QByteArray("02"
                                      "00000000"
                                      "00060a2418202078"
                                      "1234"
                                      "00"
                                      "01"
                                      "00000000") +
                               QByteArray("pq").toHex());

  // Audio, a video frame of three fragments, audio: frame ids 1, 2, 3 and one seq per datagram.
  const QByteArray audio1 = sender.buildUnfragmented(2, "a");
  const auto video = sender.fragment(21 + 10, pattern(25));
  const QByteArray audio2 = sender.buildUnfragmented(1, "b");
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(seqOf(audio1), 1u);
  EXPECT_EQ(frameIdOf(audio1), 1u);
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(uint8_t(video[i][0]), 3);
    EXPECT_EQ(seqOf(video[i]), 2u + i);
    EXPECT_EQ(frameIdOf(video[i]), 2u);
    EXPECT_EQ(uint8_t(video[i][15]), i);
    EXPECT_EQ(uint8_t(video[i][16]), 3);
    EXPECT_EQ(video[i].mid(5, 8), first.mid(5, 8)) << "one timestamp for every fragment";
  }
  EXPECT_EQ(seqOf(audio2), 5u);
  EXPECT_EQ(frameIdOf(audio2), 3u);
  EXPECT_EQ(sender.txSeq(), 6u);
}

// A user's sender field is the low 16 bits of its id; no id, or none above 0, is sender 0.
TEST(QuicFragmentProtocol, AUsersSenderFieldIsTheLowSixteenBitsOfItsId) {
  const std::pair<int64_t, uint16_t> cases[] = {{1, 1},      {65535, 65535}, {65536, 0}, {65537, 1},
                                                {131077, 5}, {0, 0},         {-5, 0}};
  for (const auto& [userId, sender] : cases) {
    SCOPED_TRACE(userId);
    EXPECT_EQ(tamrix::quic_media::senderIdOfUser(userId), sender);
  }
}

TEST(QuicFragmentProtocol, SplitsAVideoFrameOnlyWhereItMustAndGivesUpWhatCannotBeSent) {
  ManualClock clock;
  struct Case {
    int maxDatagram;
    qsizetype payload;
    std::vector<qsizetype> sizes;  // empty: nothing can be sent
  };
  const std::vector<Case> cases = {
      {100, 79, {100}},                                                  // fits exactly
      {100, 80, {100, 22}},                                              // one byte more: a second fragment
      {21, 5, {}},                                                       // no room for a payload byte
      {-1, 0, {}},          {22, 255, std::vector<qsizetype>(255, 22)},  // 255 fragments of one byte
      {22, 256, {}},                                                     // 256 would be needed
      {1200, 0, {21}},                                                   // an empty frame still fits whole
  };
  for (const Case& c : cases) {
    QuicFragmentSender sender(7, clock);
    const auto out = sender.fragment(c.maxDatagram, pattern(c.payload));
    std::vector<qsizetype> sizes;
    for (const QByteArray& d : out) sizes.push_back(d.size());
    EXPECT_EQ(sizes, c.sizes) << c.maxDatagram << " / " << c.payload;
    if (c.sizes.size() == 1) {
      EXPECT_EQ(uint8_t(out[0][16]), 1) << "a frame that fits goes whole";
    }
  }

  QuicFragmentSender sender(7, clock);
  const QByteArray before = sender.buildUnfragmented(3, "x");
  EXPECT_TRUE(sender.fragment(22, pattern(256)).empty());
  const QByteArray after = sender.buildUnfragmented(3, "y");
  EXPECT_EQ(frameIdOf(after), frameIdOf(before) + 2) << "a frame given up still spends its id";
  EXPECT_EQ(seqOf(after), seqOf(before) + 1) << "but no datagram seq";
}

TEST(QuicFragmentProtocol, ReadsWholeFramesLegacyHeadersAndRefusesWhatIsNoMediaDatagram) {
  ManualClock clock;
  QuicFragmentAssembler assembler(clock);
  EXPECT_FALSE(assembler.addDatagram(QByteArray(12, '\x02')));

  // 13 to 20 bytes: the old header of type, seq and timestamp, sender 0, not counted.
  const QByteArray legacy = hex("02"
                                "0000002a"
                                "0000000000000063") +
                            QByteArray("1234567");
  for (qsizetype size : {13, 20}) {
    auto r = assembler.addDatagram(legacy.left(size));
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(*r, (FragmentResult{2, 42, 99, 0, legacy.mid(13, size - 13)}));
  }
  EXPECT_EQ(assembler.fragmentsCompleted(), 0u);

  const auto empty = assembler.addDatagram(datagram(1, 5, 0xbeef, 0, 1, 9, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->senderId, 0xbeef);
  EXPECT_TRUE(empty->payload.isEmpty());
  // A count of 1 means a whole frame, whatever the index says.
  const auto odd = assembler.addDatagram(datagram(2, 6, 1, 7, 1, 10, "whole"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->payload, "whole");
  EXPECT_EQ(assembler.fragmentsCompleted(), 2u);
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 7, 1, 3, 3, 11, "x"))) << "index beyond the count";
  EXPECT_EQ(assembler.pendingCount(), 0);
}

TEST(QuicFragmentProtocol, JoinsFragmentsInAnyOrderAndIgnoresDuplicatesAndSurplus) {
  ManualClock clock;
  QuicFragmentAssembler assembler(clock);
  // Arriving in reverse order: the result carries the seq of the fragment that came first.
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 12, 5, 2, 3, 40, "CC")));
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 11, 5, 1, 3, 40, "BB")));
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 11, 5, 1, 3, 40, "XX"))) << "duplicate";
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 13, 5, 3, 4, 40, "DD"))) << "a later, larger count";
  const auto r = assembler.addDatagram(datagram(3, 10, 5, 0, 3, 40, "AA"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, "AABBCC");
  EXPECT_EQ(r->seq, 12u);
  EXPECT_EQ(r->senderId, 5);
  EXPECT_EQ(r->timestamp, 0x0102030405060708);
  EXPECT_EQ(assembler.pendingCount(), 0);

  // A whole video frame fragmented by the sender and shuffled comes back byte for byte.
  QuicFragmentSender sender(9, clock);
  const QByteArray frame = pattern(20'000, 3);
  auto parts = sender.fragment(1200, frame);
  ASSERT_EQ(parts.size(), 17u);
  std::shuffle(parts.begin(), parts.end(), std::mt19937(4));
  std::optional<FragmentResult> done;
  for (size_t i = 0; i < parts.size(); ++i) {
    done = assembler.addDatagram(parts[i]);
    EXPECT_EQ(done.has_value(), i + 1 == parts.size());
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(done->payload, frame);
  EXPECT_EQ(done->senderId, 9);
}

TEST(QuicFragmentProtocol, KeepsTwoSendersFramesWithTheSameIdApart) {
  ManualClock clock;
  QuicFragmentAssembler assembler(clock);
  QuicFragmentSender alice(0x0a11, clock);
  QuicFragmentSender bob(0x0b0b, clock);
  const QByteArray aliceFrame = pattern(3000, 1);
  const QByteArray bobFrame = pattern(3000, 2);
  const auto a = alice.fragment(1000, aliceFrame);
  const auto b = bob.fragment(1000, bobFrame);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(frameIdOf(a[0]), frameIdOf(b[0])) << "both count their frames from 0";
  std::vector<FragmentResult> out;
  for (size_t i = 0; i < a.size(); ++i) {
    for (const QByteArray* d : {&a[i], &b[i]}) {
      if (auto r = assembler.addDatagram(*d)) out.push_back(*r);
    }
  }
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].senderId, 0x0a11);
  EXPECT_EQ(out[0].payload, aliceFrame);
  EXPECT_EQ(out[1].senderId, 0x0b0b);
  EXPECT_EQ(out[1].payload, bobFrame);
}

TEST(QuicFragmentProtocol, DropsStaleFramesAndEvictsTheOldestBeyondTwentyFour) {
  ManualClock clock;
  QuicFragmentAssembler assembler(clock);
  assembler.addDatagram(datagram(3, 0, 1, 0, 2, 100, "a"));
  clock.advance(std::chrono::milliseconds(200));
  assembler.addDatagram(datagram(3, 1, 1, 0, 2, 101, "b"));
  EXPECT_EQ(assembler.pendingCount(), 2) << "exactly 200 ms old stays";
  clock.advance(std::chrono::milliseconds(1));
  assembler.addDatagram(datagram(3, 2, 1, 0, 2, 102, "c"));
  EXPECT_EQ(assembler.pendingCount(), 2);
  EXPECT_EQ(assembler.fragmentsDropped(), 1u);
  // Its late second half starts a new pending frame instead of completing anything.
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 3, 1, 1, 2, 100, "A")));

  assembler.reset();
  EXPECT_EQ(assembler.pendingCount(), 0);
  EXPECT_EQ(assembler.fragmentsDropped(), 1u) << "reset keeps the counters";

  for (uint32_t id = 0; id < 24; ++id) {
    assembler.addDatagram(datagram(3, id, 2, 0, 2, id, "x"));
    if (id == 0) clock.advance(std::chrono::milliseconds(1));  // the rest share one, later time
  }
  EXPECT_EQ(assembler.pendingCount(), 24);
  assembler.addDatagram(datagram(3, 99, 2, 0, 2, 24, "x"));
  EXPECT_EQ(assembler.pendingCount(), 24);
  EXPECT_EQ(assembler.fragmentsDropped(), 2u);
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 100, 2, 1, 2, 0, "y"))) << "frame 0 was the one evicted";
  // Among equal times the first inserted goes: frame 1 is evicted by the next newcomer, and frame
  // 2 still completes.
  EXPECT_TRUE(assembler.addDatagram(datagram(3, 101, 2, 1, 2, 2, "y")));
  EXPECT_EQ(assembler.fragmentsDropped(), 3u);
  EXPECT_FALSE(assembler.addDatagram(datagram(3, 102, 2, 1, 2, 1, "y")));
}
