// Whole QUIC media services meeting on one call through the loopback relay, on the test clock:
// the host feeds a tone as captured frames on one side, the other side's host records what it is
// given to play, and the recording must still carry the tone: through Opus, with every tenth
// datagram dropped by the relay (FEC and concealment), and mixed from two speakers in a
// three-party conference where each sender's own key opens its frames, set by hand or from the
// call's key records as a call installs them.
#include "calls/encryption/call_quic_frame_keys.h"
#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "services/crypto/crypto_primitives.h"
#include "support/fake_quic_call_relay.h"
#include "support/tone_strength.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace quic_media_loopback_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing::quic_media_fixture;
using tamrix::testing::FakeHost;
using tamrix::testing::FakeQuicCallRelay;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

constexpr int kFrames = 100;

QByteArray tone(int frame, double hz) {
  QByteArray pcm(OpusCodecService::kFrameBytes, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int i = 0; i < 960; ++i)
    s[i] = int16_t(std::lround(7000 * std::sin(2 * M_PI * hz * (frame * 960 + i) / 48000.0)));
  return pcm;
}

using tamrix::testing::toneStrength;

// One member of the call: its own host shell (which takes captured frames and records playback),
// its own audio bridge and media service, its key, and the keys of the others.
struct Peer {
  Peer(ManualClock& clock, int64_t userId, double hz) : userId(userId), hz(hz), host(channel, clock) {
    for (const char* method :
         {"startCapture", "stopCapture", "startPlayback", "stopPlayback", "writePlaybackBatch", "getPlaybackStats"})
      host.answer("quic_audio", method, QVariant());
  }

  int64_t userId;
  double hz;  // 0: listens only
  platform::HostChannel channel;
  FakeHost host;
  std::unique_ptr<NativeAudioBridge> bridge;
  RelayedCallMember member;
  QByteArray key = crypto::randomBytes(32);
  std::shared_ptr<QuicFrameDecryptorSet> opening;
  std::unique_ptr<QuicMediaService> media;
  std::unique_ptr<CallQuicFrameKeys> callKeys;

  std::vector<int16_t> played(int skipFrames) const {
    QByteArray pcm;
    for (const FakeHost::Call& call : host.callsTo("quic_audio", "writePlaybackBatch"))
      pcm += call.arguments.toMap().value("data").toByteArray();
    pcm = pcm.mid(qsizetype(skipFrames) * OpusCodecService::kFrameBytes);
    std::vector<int16_t> samples(size_t(pcm.size() / 2));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
  }
};

// How the peers' media get their keys: set on the service by hand, or installed from the call's
// key records (the own audio key and one record per other member) as a call does.
enum class Keying { byHand, fromCallKeyRecords, none };

class QuicMediaLoopbackTest : public QuicMediaFixture {
protected:
  // Joins every peer to one call on the relay, each sealing with its own key and opening the
  // others' frames with theirs, and starts their media.
  void joinAll(std::vector<std::unique_ptr<Peer>>& peers, bool conference, Keying keying = Keying::byHand) {
    firstMember = quic.callRelay().memberCount();
    std::map<QString, int64_t> tokens;
    for (const auto& peer : peers) tokens[QStringLiteral("token-%1").arg(peer->userId)] = peer->userId;
    quic.callRelay().acceptTokens(tokens);
    for (auto& peer : peers) {
      const QByteArray token = QStringLiteral("token-%1").arg(peer->userId).toUtf8();
      peer->member.join(quic, "call-tone", token.constData());
      peer->bridge = std::make_unique<NativeAudioBridge>(peer->channel, clock);
      peer->media = std::make_unique<QuicMediaService>(
          QuicMediaService::Services{*peer->bridge, clock, remoteLogger(), *prefs, opus}, conference,
          uint16_t(peer->userId & 0xFFFF));
      if (keying == Keying::byHand) {
        auto sealing = std::make_shared<QuicFrameEncryptor>(clock);
        sealing->setKey(peer->key);
        peer->media->setOutboundEncryptor(sealing);
        peer->opening = std::make_shared<QuicFrameDecryptorSet>(clock);
        for (const auto& other : peers) {
          if (other != peer) peer->opening->setKey(QString::number(other->userId), other->key);
        }
        peer->media->setInboundDecryptors(peer->opening);
        peer->media->setRequireEncryption(true);
      } else if (keying == Keying::fromCallKeyRecords) {
        keyFromRecords(*peer, peers);
      }
      peer->media->attachConnection(peer->member.connection.clone());
    }
    for (auto& peer : peers) startThroughBootstrap(*peer->media);
    for (auto& peer : peers) {
      if (peer->callKeys) {
        EXPECT_TRUE(peer->callKeys->isQuicE2EEActive());
      }
    }
  }

  void keyFromRecords(Peer& peer, std::vector<std::unique_ptr<Peer>>& peers) {
    CallQuicFrameKeys::Hooks h;
    Peer* self = &peer;
    h.media = [self] { return self->media.get(); };
    h.mediaFrameE2ee = [] { return true; };
    h.quicFrameE2ee = [] { return true; };
    h.ownUserId = [self] { return std::optional<int64_t>(self->userId); };
    h.remoteParticipants = [self, &peers] {
      std::set<int64_t> ids;
      for (const auto& other : peers)
        if (other.get() != self) ids.insert(other->userId);
      return ids;
    };
    h.ownAudioKey = [self] { return QString::fromLatin1(self->key.toBase64()); };
    h.keyRecords = [self, &peers] {
      std::map<int64_t, CallKeyRecord> records;
      for (const auto& other : peers) {
        if (other.get() == self) continue;
        CallKeyRecord record;
        record.userId = other->userId;
        record.audioKey = QString::fromLatin1(other->key.toBase64());
        records[other->userId] = record;
      }
      return records;
    };
    h.ownKeysPublished = [] { return true; };
    peer.callKeys = std::make_unique<CallQuicFrameKeys>(clock, std::move(h));
    peer.callKeys->apply();
    EXPECT_TRUE(peer.media->requireEncryption());
  }

  // Every speaking peer captures one frame each 20 ms of the test clock; the clock moves a
  // millisecond at a time so that what the relay passed on is read by the next 8 ms poll.
  void talk(std::vector<std::unique_ptr<Peer>>& peers) {
    const FakeQuicCallRelay& relay = quic.callRelay();
    int speakers = 0;
    for (const auto& peer : peers) speakers += peer->hz > 0 ? 1 : 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      for (auto& peer : peers) {
        if (peer->hz > 0) peer->host.push(QStringLiteral("quic_audio_capture"), tone(frame, peer->hz));
      }
      const int arrived = (frame + 1) * speakers;
      ASSERT_TRUE(waitUntil([&] {
        int total = 0;
        for (size_t i = 0; i < peers.size(); ++i) total += relay.member(firstMember + int(i)).datagramsReceived;
        return total >= arrived;
      }));
      for (int ms = 0; ms < 20; ++ms) {
        clock.advance(1ms);
        QCoreApplication::processEvents();
      }
    }
    // Whatever the relay delivered has been read (or given up by a full receive queue) before
    // anyone looks.
    for (size_t i = 0; i < peers.size(); ++i) {
      const int delivered = relay.member(firstMember + int(i)).datagramsDelivered;
      QuicMediaService& media = *peers[i]->media;
      const QuicConnection& in = *peers[i]->member.connection.connection();
      ASSERT_TRUE(pumpUntil([&] {
        return media.counters().rxDatagrams + int(in.datagramsOverflowed()) >= delivered;
      })) << "member " << i;
    }
  }

  void stopAll(std::vector<std::unique_ptr<Peer>>& peers) {
    for (auto& peer : peers) runTask(peer->media->stop());
  }

  int firstMember = 0;
};

TEST_F(QuicMediaLoopbackTest, AToneKeepsItsFrequencyThroughOpusAndThroughALossyRelay) {
  struct Case {
    const char* what;
    int dropEvery;
  } cases[] = {{"clean path", 0}, {"every tenth datagram dropped", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quic.callRelay().setDropEveryNthDatagram(c.dropEvery);
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(std::make_unique<Peer>(clock, 21 + 10 * c.dropEvery, 440.0));
    peers.push_back(std::make_unique<Peer>(clock, 22 + 10 * c.dropEvery, 0.0));
    joinAll(peers, false);
    talk(peers);

    const Peer& listener = *peers[1];
    const QuicMediaStats stats = listener.media->stats();
    EXPECT_EQ(stats.invalidDatagrams, 0);
    EXPECT_EQ(peers[0]->media->counters().opusTxFrames, kFrames);
    const std::vector<int16_t> samples = listener.played(10);
    ASSERT_GE(samples.size(), size_t(70 * 960));
    const double at = toneStrength(samples, 440);
    // A 7000 tone reads about 3500.
    EXPECT_GT(at, 2000.0);
    for (double off : {220.0, 330.0, 660.0, 1000.0}) EXPECT_GT(at, 20 * toneStrength(samples, off)) << off << " Hz";
    if (c.dropEvery > 0) {
      EXPECT_EQ(quic.callRelay().datagramsDropped(), kFrames / c.dropEvery);
      // The last frame's loss shows only once a later one arrives: 9 of 99.
      EXPECT_DOUBLE_EQ(stats.rxLossPct, 9.09);
      EXPECT_GT(stats.fecRecoveredFrames, 0);
    } else {
      EXPECT_EQ(stats.rxLossPct, 0.0);
    }
    stopAll(peers);
  }
}

TEST_F(QuicMediaLoopbackTest, AThreePartyConferenceMixesEachSpeakersToneOpenedWithTheirOwnKey) {
  for (const Keying keying : {Keying::byHand, Keying::fromCallKeyRecords}) {
    SCOPED_TRACE(keying == Keying::byHand ? "keys by hand" : "keys from the call's key records");
    const int64_t base = keying == Keying::byHand ? 10 : 20;
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back(std::make_unique<Peer>(clock, base + 1, 440.0));
    peers.push_back(std::make_unique<Peer>(clock, base + 2, 660.0));
    peers.push_back(std::make_unique<Peer>(clock, base + 3, 0.0));
    joinAll(peers, true, keying);
    talk(peers);

    const Peer& listener = *peers[2];
    const QuicMediaStats stats = listener.media->stats();
    EXPECT_EQ(stats.invalidDatagrams, 0);
    ASSERT_EQ(stats.senderCount, 2);
    EXPECT_EQ(stats.senderStats[0]["participantId"], std::to_string(base + 1));
    EXPECT_EQ(stats.senderStats[1]["participantId"], std::to_string(base + 2));
    EXPECT_GT(stats.conferenceMixedFrames, 70);
    const std::vector<int16_t> samples = listener.played(10);
    const double a = toneStrength(samples, 440);
    const double b = toneStrength(samples, 660);
    EXPECT_GT(a, 1800.0);
    EXPECT_GT(b, 1800.0);
    for (double off : {330.0, 550.0, 880.0, 1000.0}) {
      EXPECT_GT(a, 20 * toneStrength(samples, off)) << off << " Hz";
      EXPECT_GT(b, 20 * toneStrength(samples, off)) << off << " Hz";
    }
    // Each speaker hears the other one only.
    for (int i = 0; i < 2; ++i) {
      const std::vector<int16_t> heard = peers[size_t(i)]->played(10);
      const double other = toneStrength(heard, peers[size_t(1 - i)]->hz);
      EXPECT_GT(other, 2500.0);
      EXPECT_GT(other, 20 * toneStrength(heard, peers[size_t(i)]->hz)) << "speaker " << i;
    }
    stopAll(peers);
  }
}

// A member of the relay makes up a thousand sender fields, one Opus datagram each, in a
// conference whose frames go unsealed: the listener gives the two speakers their receive states
// and the strangers no more than the places the call has beside them, and still hears both tones.
TEST_F(QuicMediaLoopbackTest, AThousandMadeUpSendersGetNoReceiveStatesAndTheSpeakersStayHeard) {
  std::vector<std::unique_ptr<Peer>> peers;
  peers.push_back(std::make_unique<Peer>(clock, 41, 440.0));
  peers.push_back(std::make_unique<Peer>(clock, 42, 660.0));
  peers.push_back(std::make_unique<Peer>(clock, 43, 0.0));
  joinAll(peers, true, Keying::none);
  QuicMediaService& listener = *peers[2]->media;
  listener.setParticipants(43, {41, 42});
  quic.callRelay().acceptTokens({{"token-41", 41}, {"token-42", 42}, {"token-43", 43}, {"token-66", 66}});
  RelayedCallMember flood;
  flood.join(quic, "call-tone", "token-66");
  constexpr int kMadeUp = 1000;
  const QByteArray garbage(60, '\x5a');
  for (int i = 0; i < kMadeUp; ++i) {
    QuicFragmentSender forged(uint16_t(1000 + i), clock);
    ASSERT_TRUE(flood.connection.sendDatagram(forged.buildUnfragmented(quic_media::kTypeOpus, garbage)));
  }
  const FakeQuicCallRelay& relay = quic.callRelay();
  ASSERT_TRUE(waitUntil([&] { return relay.member(relay.memberCount() - 1).datagramsReceived == kMadeUp; }));
  // The connection keeps a bounded queue of datagrams not yet read, so some of the burst may go
  // before the read loop: most of it reaches the receive states' door.
  const QuicConnection& in = *peers[2]->member.connection.connection();
  ASSERT_TRUE(pumpUntil([&] {
    return listener.counters().rxDatagrams + int(in.datagramsOverflowed()) >= kMadeUp;
  }));
  EXPECT_LE(listener.remoteSenderCount(), listener.remoteSenderCapacity());
  EXPECT_GE(listener.refusedAudioSenderFrames(), listener.counters().rxDatagrams - listener.remoteSenderCapacity());

  talk(peers);
  EXPECT_LE(listener.remoteSenderCount(), listener.remoteSenderCapacity());
  EXPECT_EQ(listener.remoteSenderCapacity(), 2 + RemoteSenderGate::kMargin);
  const std::vector<int16_t> samples = peers[2]->played(10);
  EXPECT_GT(toneStrength(samples, 440), 1800.0);
  EXPECT_GT(toneStrength(samples, 660), 1800.0);
  stopAll(peers);
}

}  // namespace

}  // namespace quic_media_loopback_test
