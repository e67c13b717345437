/*
 * Checks how the key logic arms a QUIC media service. Settings, participants and audio keys are
 * set in the fixture's fields, a key object is built over hooks that read those fields, and
 * apply() is called. The checks then look at the service's encryption requirement, the captured
 * frames it queues and the lines logged. The fields must be set before apply(), because its
 * outcome is what gets compared. One test walks a table of key situations; the other follows a
 * keyed frame to the receiving end and checks its type.
 */
#include "calls/encryption/call_quic_frame_keys.h"

#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_media/media_datagram_format.h"
#include "services/crypto/crypto_primitives.h"

using namespace tamrix;
using namespace tamrix::testing;
using namespace tamrix::testing::quic_media_fixture;

namespace {

QString base64Key(int bytes) { return QString::fromLatin1(crypto::randomBytes(bytes).toBase64()); }

CallKeyRecord recordOf(int64_t userId, QString audioKey) {
  CallKeyRecord record;
  record.userId = userId;
  record.audioKey = std::move(audioKey);
  return record;
}

class CallQuicFrameKeysTest : public QuicMediaFixture {
protected:
  void SetUp() override {
    QuicMediaFixture::SetUp();
    media = service();
    media->attachConnection(call->near);
    startThroughBootstrap(*media);
  }
  void TearDown() override { runTask(media->stop()); }

  // The hooks capture this and read the fields when they are called, so a case can change keys or
  // settings without a new media service. The returned object must not outlive the fixture.
  std::unique_ptr<CallQuicFrameKeys> keysWith() {
    CallQuicFrameKeys::Hooks h;
    h.media = [this] { return media.get(); };
    h.mediaFrameE2ee = [this] { return frameE2ee; };
    h.quicFrameE2ee = [this] { return quicE2ee; };
    h.ownUserId = [] { return std::optional<int64_t>(1); };
    h.remoteParticipants = [this] { return remotes; };
    h.ownAudioKey = [this] { return own; };
    h.keyRecords = [this] { return records; };
    h.ownKeysPublished = [this] { return !own.isEmpty(); };
    h.isFallbackParticipant = [this](int64_t id) { return plainPeers.count(id) > 0; };
    h.keyUnusable = [this](int64_t id) { unusable.push_back(id); };
    h.log = [this](QString line) { lines.push_back(line); };
    return std::make_unique<CallQuicFrameKeys>(clock, std::move(h));
  }
  // Captured frames that went out, counted at the send queue.
  int sentOfOneFrame() {
    // The counter keeps growing across the cases of a test, so only the difference around one
    // pushed frame tells its fate: 1 when it was queued, 0 when it was held back.
    const int before = media->counters().audioSendEnqueueCount;
    host.push(QStringLiteral("quic_audio_capture"), speech(frames++));
    return media->counters().audioSendEnqueueCount - before;
  }

  std::unique_ptr<QuicMediaService> media;
  bool frameE2ee = true;
  bool quicE2ee = true;
  std::set<int64_t> remotes{2, 3};
  QString own = base64Key(32);
  std::map<int64_t, CallKeyRecord> records;
  std::set<int64_t> plainPeers;
  std::vector<int64_t> unusable;
  QStringList lines;
  int frames = 0;
};

// Which key sets seal and open QUIC media, and which hold it back: media never leaves in the clear
// while frame encryption is on, and every remote participant's key opens its own frames.
TEST_F(CallQuicFrameKeysTest, KeysForEveryRemoteParticipantOrNothingLeaves) {
  const QString key2 = base64Key(32);
  const QString key3 = base64Key(32);
  // active and required are separate answers. With QUIC encryption off neither holds and the frame
  // still goes out; with a peer heard unencrypted by consent the keys are active, yet the service
  // does not insist on encryption.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool active;
    int sent;
    bool required;
    const char* line;
  } cases[] = {
      {"both remote keys",
       [&] {
         records = {{2, recordOf(2, key2)}, {3, recordOf(3, key3)}};
       },
       true, 1, true, "🔐 QUIC E2EE: outbound=local inbound=peer(2,3) enabled"},
      {"one remote key still missing",
       [&] {
         records = {{2, recordOf(2, key2)}};
       },
       false, 0, true, "ℹ️ QUIC E2EE: remote audioKey ещё не готов, media удерживается"},
      {"a 16-byte remote key",
       [&] {
         records = {{2, recordOf(2, key2)}, {3, recordOf(3, base64Key(16))}};
       },
       false, 0, true, "⚠️ QUIC E2EE: remote audioKey имеет длину 16B, нужен 32B ключ"},
      {"own keys not published",
       [&] {
         own.clear();
         records = {{2, recordOf(2, key2)}, {3, recordOf(3, key3)}};
       },
       false, 0, true, "ℹ️ QUIC E2EE: keys not published yet, media withheld"},
      {"nobody else known", [&] { remotes.clear(); }, false, 0, true,
       "ℹ️ QUIC E2EE: remote participant ещё не определён, media удерживается"},
      {"QUIC frame encryption off",
       [&] {
         quicE2ee = false;
         records = {{2, recordOf(2, key2)}};
       },
       false, 1, false, "ℹ️ QUIC E2EE: disabled by settings/policy"},
      {"the missing one heard unencrypted by consent",
       [&] {
         records = {{2, recordOf(2, key2)}};
         plainPeers = {3};
       },
       true, 1, false, "🔐 QUIC E2EE: outbound=local inbound=peer(2) enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The service and these fields outlive a pass, so whatever a case may alter is put back before
    // arrange() runs.
    quicE2ee = true;
    remotes = {2, 3};
    own = base64Key(32);
    records.clear();
    plainPeers.clear();
    unusable.clear();
    lines.clear();
    c.arrange();
    auto keys = keysWith();
    keys->apply();
    EXPECT_EQ(keys->isQuicE2EEActive(), c.active);
    EXPECT_EQ(media->requireEncryption(), c.required);
    EXPECT_EQ(sentOfOneFrame(), c.sent);
    // filter() matches substrings, and "disabled" does not contain "enabled", so the count below
    // stays 0 for the switched-off case.
    EXPECT_EQ(lines.filter(QString::fromUtf8(c.line)).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("enabled")).size(), c.active ? 1 : 0);
    EXPECT_EQ(keys->plainBySettings(), !quicE2ee);
  }
  // Each pass clears the list, so this holds what the last case left: a peer accepted without
  // encryption is not reported as having an unusable key.
  EXPECT_TRUE(unusable.empty());
  // Only the 16-byte key asks the user.
  plainPeers.clear();
  // Peer 3 has a key again, but of 16 bytes instead of 32, and no consent covers it any more, so
  // its id alone is reported.
  records = {{2, recordOf(2, key2)}, {3, recordOf(3, base64Key(16))}};
  keysWith()->apply();
  EXPECT_EQ(unusable, std::vector<int64_t>{3});
}

// The frames that leave once keyed are sealed (their type moved into the encrypted range).
TEST_F(CallQuicFrameKeysTest, KeyedMediaLeavesSealed) {
  records = {{2, recordOf(2, base64Key(32))}, {3, recordOf(3, base64Key(32))}};
  auto keys = keysWith();
  keys->apply();
  ASSERT_TRUE(keys->isQuicE2EEActive());
  ASSERT_EQ(sentOfOneFrame(), 1);
  // The frame crosses the connection asynchronously, so the loop is pumped until the far side has
  // it.
  ASSERT_TRUE(pumpUntil([&] { return !call->received.empty(); }));
  EXPECT_EQ(typeOf(call->received.back()), quic_media::kTypeOpus + quic_media::kEncryptedTypeOffset);
}

}  // namespace
