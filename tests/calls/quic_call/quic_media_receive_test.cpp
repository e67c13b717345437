// The receive and playback sides of the QUIC media service over real UDP on the test clock: what
// the read loop does with bad, ping, video and encrypted datagrams, a read woken by the arrivals
// and not by its poll, the host's own QUIC audio path, a loop that ends with its connection, one
// receive state per participant key in a conference with local mute, and the sender-id collision
// report.
#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "services/crypto/crypto_primitives.h"
#include "support/log_capture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quic_media_receive_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing::quic_media_fixture;
using tamrix::testing::LogCapture;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Half a frame of a loud tone; the receiver pads it to 20 ms, and it still passes the mixer's gate.
QByteArray shortPcm(int frame) { return speech(frame).left(960); }

class QuicMediaReceiveTest : public QuicMediaFixture {
protected:
  std::unique_ptr<QuicMediaService> started(bool conference = false) {
    auto media = service(opus, 0x2a, conference);
    media->attachConnection(call->near);
    startThroughBootstrap(*media);
    return media;
  }

  QuicFragmentSender far{0x33, clock};
};

TEST_F(QuicMediaReceiveTest, BadDatagramsAreCountedPingsGoBackAsTheyCameAndKeysOpenWhatTheySealed) {
  auto media = started();
  LocalLines local(QStringLiteral("QuicMediaService"));
  const QByteArray key = crypto::randomBytes(32);
  const QByteArray sealed = QuicFrameEncryptor::seal(key, far.buildUnfragmented(quic_media::kTypeOpus, "opus"));
  QByteArray ping(40, Qt::Uninitialized);
  for (int i = 0; i < ping.size(); ++i) ping[i] = char(i * 3);
  ping[0] = char(quic_media::kTypePing);

  ASSERT_TRUE(call->sendFromFar(QByteArray(12, 'x')));
  ASSERT_TRUE(call->sendFromFar(ping));
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(9, "abcde")));
  ASSERT_TRUE(call->sendFromFar(sealed));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxDatagrams == 4; }));
  const QuicMediaService::Counters& c = media->counters();
  EXPECT_EQ(c.invalidDatagrams, 3);
  EXPECT_EQ(c.pingFrames, 1);
  EXPECT_EQ(c.rxCount, 0);
  EXPECT_EQ(local.warnings, (QStringList{"Datagram too short: len=12", "Unknown reassembled frame type: type=9 len=5",
                                         "Encrypted QUIC frame received but no inbound decryptor set"}));
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 1; }));
  EXPECT_EQ(call->received[0], ping);

  // With the sealing participant's key the same frame is taken, and so is a plain one.
  auto decryptors = std::make_shared<QuicFrameDecryptorSet>(clock);
  decryptors->setKey(QStringLiteral("77"), key);
  media->setInboundDecryptors(decryptors);
  ASSERT_TRUE(call->sendFromFar(sealed));
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypeOpus, "plain")));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxDatagrams == 6; }));
  EXPECT_EQ(c.rxCount, 2);
  EXPECT_EQ(c.invalidDatagrams, 3);

  // Required keys: plain media is no longer taken; pings still are.
  media->setRequireEncryption(true);
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypeOpus, "plain")));
  ASSERT_TRUE(call->sendFromFar(ping));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxDatagrams == 8; }));
  EXPECT_EQ(c.rxCount, 2);
  EXPECT_EQ(c.invalidDatagrams, 4);
  EXPECT_EQ(c.pingFrames, 2);
  runTask(media->stop());
}

TEST_F(QuicMediaReceiveTest, VideoFramesCountWithoutACallbackAndReachItWithTheirSender) {
  auto media = started();
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypeVideo, videoFrame(300, 'v'))));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().videoRxFrames == 1; }));
  EXPECT_EQ(media->counters().rxCount, 1);
  EXPECT_EQ(media->counters().rxBytes, 300);

  std::vector<QuicMediaService::VideoFrame> got;
  media->setVideoFrameCallback([&](const QuicMediaService::VideoFrame& frame) { got.push_back(frame); });
  const QByteArray big = videoFrame(2500, 'w');
  for (const QByteArray& fragment : far.fragment(900, big)) ASSERT_TRUE(call->sendFromFar(fragment));
  const QByteArray key = crypto::randomBytes(32);
  auto decryptors = std::make_shared<QuicFrameDecryptorSet>(clock);
  decryptors->setKey(QStringLiteral("4242"), key);
  media->setInboundDecryptors(decryptors);
  for (const QByteArray& fragment : far.fragment(900 - QuicFrameEncryptor::kOverhead, big))
    ASSERT_TRUE(call->sendFromFar(QuicFrameEncryptor::seal(key, fragment)));
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; }));
  for (const QuicMediaService::VideoFrame& frame : got) {
    EXPECT_EQ(frame.senderId, 0x33);
    EXPECT_EQ(frame.type, quic_media::kTypeVideo);
    EXPECT_EQ(frame.frame, big);
  }
  EXPECT_EQ(got[0].participantId, "");
  EXPECT_EQ(got[1].participantId, "4242");
  EXPECT_EQ(media->counters().videoRxFrames, 3);
  runTask(media->stop());
}

TEST_F(QuicMediaReceiveTest, AFrameIsTakenAsItsDatagramsArriveNotAtTheNextPoll) {
  auto media = started();
  std::vector<QuicMediaService::VideoFrame> got;
  media->setVideoFrameCallback([&](const QuicMediaService::VideoFrame& frame) { got.push_back(frame); });
  const QByteArray big = videoFrame(2500, 'w');
  const int64_t sent = clock.monotonicMs();
  for (const QByteArray& fragment : far.fragment(900, big)) ASSERT_TRUE(call->sendFromFar(fragment));
  // The test clock stands still, so the poll never comes round: only the arrivals can wake the
  // read.
  ASSERT_TRUE(waitUntil([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0].frame, big);
  EXPECT_EQ(clock.monotonicMs(), sent);
  runTask(media->stop());
}

TEST_F(QuicMediaReceiveTest, WhileTheHostPlaysItsOwnQuicAudioReceivedPcmIsCountedButNotWritten) {
  auto media = started();
  auto hostSays = [&](int state) {
    runTask(channel.invoke("quic_audio", "onNativeQuicStateChange", QVariantMap{{"state", state}}));
  };
  hostSays(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypePcm, shortPcm(i))));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxCount == 3; }));
  EXPECT_EQ(media->counters().playbackWrites, 0);

  hostSays(1);
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypePcm, shortPcm(3))));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxCount == 4; }));
  EXPECT_EQ(media->counters().playbackWrites, 1);
  runTask(media->stop());
}

TEST_F(QuicMediaReceiveTest, TheReadLoopEndsWithItsConnectionAndOnlyTheNextStartRunsItAgain) {
  auto media = started();
  const int armed = clock.activeTimerCount();
  media->updateConnection(QuicConnectionHandle());
  ASSERT_TRUE(pumpUntil([&] { return clock.activeTimerCount() == armed - 1; }));

  media->updateConnection(call->near);
  const int arrivals = call->nearArrivals();
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypeOpus, "late")));
  ASSERT_TRUE(waitUntil([&] { return call->nearArrivals() > arrivals; }));
  clock.advance(100ms);
  EXPECT_EQ(media->counters().rxDatagrams, 0);

  runTask(media->stop());
  startThroughBootstrap(*media);
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxDatagrams == 1; }));
  runTask(media->stop());
}

TEST_F(QuicMediaReceiveTest, EachParticipantKeyKeepsItsOwnConferenceStateAndMutesByUserId) {
  struct Case {
    const char* what;
    bool encrypted;
  } cases[] = {{"sealed: told apart by key", true}, {"plain: one state per 16-bit sender", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto media = started(true);
    // Users 5 and 65541 write the same 16-bit sender field.
    const QByteArray keys[2] = {crypto::randomBytes(32), crypto::randomBytes(32)};
    const QString users[2] = {QStringLiteral("5"), QStringLiteral("65541")};
    QuicFragmentSender senders[2] = {{5, clock}, {5, clock}};
    auto decryptors = std::make_shared<QuicFrameDecryptorSet>(clock);
    for (int i = 0; i < 2; ++i) decryptors->setKey(users[i], keys[i]);
    if (c.encrypted) media->setInboundDecryptors(decryptors);
    const int rxBefore = media->counters().rxCount;
    for (int frame = 0; frame < 6; ++frame) {
      for (int i = 0; i < 2; ++i) {
        const QByteArray datagram = senders[i].buildUnfragmented(quic_media::kTypePcm, shortPcm(frame));
        ASSERT_TRUE(call->sendFromFar(c.encrypted ? QuicFrameEncryptor::seal(keys[i], datagram) : datagram));
      }
    }
    // All of them are read as they arrive, before the test clock moves: the playback runs on that
    // clock, and a loaded machine that spread the arrivals over many turns of a pump moving it
    // would have played the first frames out before the ticks below count them.
    ASSERT_TRUE(waitUntil([&] { return media->counters().rxCount == rxBefore + 12; }));
    const Json senderStats = media->stats().senderStats;
    ASSERT_EQ(senderStats.size(), c.encrypted ? 2u : 1u);
    if (c.encrypted) {
      EXPECT_EQ(senderStats[0]["participantId"], "5");
      EXPECT_EQ(senderStats[1]["participantId"], "65541");
    }
    for (const Json& sender : senderStats) EXPECT_EQ(sender["senderId"], 5);

    auto tick = [&] {
      const QuicMediaStats before = media->stats();
      clock.advance(20ms);
      const QuicMediaStats after = media->stats();
      return std::pair{after.conferenceMixedContributorFrames - before.conferenceMixedContributorFrames,
                       after.conferenceSenderPlayedFrames - before.conferenceSenderPlayedFrames};
    };
    const int sendersNow = int(senderStats.size());
    EXPECT_EQ(tick(), std::pair(sendersNow, sendersNow));
    // Muting a user id above 65535 works: by its key when sealed, by its low 16 bits when plain.
    // The muted sender's frame is still taken from its buffer.
    media->setRemoteSenderMuted(65541, true);
    EXPECT_EQ(tick(), std::pair(sendersNow - 1, sendersNow));
    media->setRemoteSenderMuted(65541, false);
    EXPECT_EQ(tick(), std::pair(sendersNow, sendersNow));
    media->setRemoteSenderMuted(0, true);
    EXPECT_EQ(tick(), std::pair(sendersNow, sendersNow));
    runTask(media->stop());
    EXPECT_EQ(media->remoteSenderCount(), 0);
  }
}

// Senders that come before the call's first list of participants are strangers: a flood of made-up
// sender fields then takes only the places a stranger may, and each member the list names takes
// one of them back at its first frame, where the flood had held every place as known ones.
TEST_F(QuicMediaReceiveTest, BeforeTheParticipantListNoSenderIsKnown) {
  auto media = started(true);
  EXPECT_FALSE(media->isKnownRemoteSender(41, QString()));
  EXPECT_FALSE(media->isKnownRemoteSender(41, QStringLiteral("41")));
  const auto send = [&](uint16_t senderId, int frame) {
    QuicFragmentSender sender(senderId, clock);
    ASSERT_TRUE(call->sendFromFar(sender.buildUnfragmented(quic_media::kTypePcm, shortPcm(frame))));
  };
  const int rxBefore = media->counters().rxCount;
  for (int i = 0; i < 20; ++i) send(uint16_t(1000 + i), 0);
  ASSERT_TRUE(waitUntil([&] { return media->counters().rxCount == rxBefore + 20; }));
  EXPECT_EQ(media->remoteSenderCount(), media->remoteSenderCapacity());

  media->setParticipants(43, {41, 42});
  EXPECT_TRUE(media->isKnownRemoteSender(41, QString()));
  EXPECT_TRUE(media->isKnownRemoteSender(42, QStringLiteral("42")));
  EXPECT_FALSE(media->isKnownRemoteSender(1000, QString()));
  EXPECT_FALSE(media->isKnownRemoteSender(41, QStringLiteral("self")));
  for (int frame = 0; frame < 3; ++frame) {
    send(41, frame);
    send(42, frame);
  }
  ASSERT_TRUE(waitUntil([&] { return media->counters().rxCount == rxBefore + 26; }));
  std::set<int> heard;
  for (const Json& sender : media->stats().senderStats) heard.insert(sender["senderId"].get<int>());
  EXPECT_TRUE(heard.count(41) && heard.count(42)) << media->stats().senderStats.dump();
  EXPECT_LE(media->remoteSenderCount(), media->remoteSenderCapacity());
  runTask(media->stop());
}

TEST_F(QuicMediaReceiveTest, UsersSharingTheLowSixteenBitsAreReportedOnceWithoutKeys) {
  struct Case {
    const char* what;
    int64_t self;
    std::vector<int64_t> remotes;
    bool keyed;
    QStringList reports;
  } cases[] = {
      {"two remotes", 1, {5, 65541}, false, {"QUIC_MEDIA_SENDER_ID_COLLISION sender_id=5 user_ids=5,65541"}},
      {"a remote and this user", 65541, {7, 5}, false, {"QUIC_MEDIA_SENDER_ID_COLLISION sender_id=5 user_ids=5,65541"}},
      {"keys tell them apart", 1, {5, 65541}, true, {}},
      {"nothing shared", 1, {5, 6, 65536}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto media = service();
    if (c.keyed) {
      auto decryptors = std::make_shared<QuicFrameDecryptorSet>(clock);
      decryptors->setKey(QStringLiteral("5"), crypto::randomBytes(32));
      media->setInboundDecryptors(decryptors);
    }
    LogCapture remote;
    QSignalSpy reported(media.get(), &QuicMediaService::senderIdCollision);
    media->setParticipants(c.self, c.remotes);
    media->setParticipants(c.self, c.remotes);
    EXPECT_EQ(remote.warningsWith(QStringLiteral("QUIC_MEDIA_SENDER_ID_COLLISION")), c.reports);
    ASSERT_EQ(reported.count(), c.reports.size());
    if (!c.reports.isEmpty()) {
      EXPECT_EQ(reported[0][0].value<quint16>(), 5);
      EXPECT_EQ(reported[0][1].value<QList<qint64>>(), (QList<qint64>{5, 65541}));
    }
  }
}

}  // namespace

}  // namespace quic_media_receive_test
