/*
 * Drives real key exchanges against loopback key endpoints and checks what gets published, in
 * which format, and which frame cryptors end up with keys. The fixture wires each exchange to the
 * test through hooks: participant ids and the forward-secrecy flag are read from test state, while
 * refreshes, cancellations and log lines are recorded there. A test first fills the allowed ids,
 * then publishes, and fetches only once the bundles it needs are listed on the server.
 */
#include "calls/encryption/call_key_exchange.h"

#include "calls/call_keys_fixture.h"
#include "calls/webrtc/e2ee_state_manager.h"
#include "calls/webrtc/webrtc_service.h"
#include "logging/remote_logger_service.h"
#include "support/clock_waits.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// One member's key exchange for a call on the loopback key endpoints, installing into its own
// WebRTC service's frame cryptors.
struct Member {
  CallParty* party = nullptr;
  // Declared before keys, so it is destroyed after it: the key hooks hold a raw pointer to this
  // service.
  std::unique_ptr<WebRTCService> webrtc;
  std::unique_ptr<CallKeyExchange> keys;
  std::set<int64_t> allowed;
  int refreshes = 0;
  int cancels = 0;
  std::function<void(Member&)> onRefresh;
  QStringList lines;
  // Counts the lines that contain the text, so one line counts once however often the text occurs
  // in it.
  int said(const QString& part) const { return static_cast<int>(lines.filter(part).size()); }
};

class CallKeyExchangeTest : public CallKeysFixture {
protected:
  // The Member lives on the heap, so the pointers captured by the hooks and the reference returned
  // stay valid when the members vector grows.
  Member& member(int keyIndex) {
    auto m = std::make_unique<Member>();
    Member* self = m.get();
    self->party = &addParty(keyIndex);
    self->webrtc = std::make_unique<WebRTCService>(
        CallMediaSources{QStringLiteral("audiotestsrc is-live=true"), QStringLiteral("videotestsrc is-live=true"),
                         QStringLiteral("fakesink sync=false")},
        clock, remoteLogger());
    // The salt comes from the shared call id, so it is the same for every member.
    self->webrtc->initializeE2EE(true, CallKeyExchange::deriveRatchetSaltFromCallId(kCall));
    CallKeyExchange::Hooks h;
    h.callId = [] { return kCall; };
    h.chatId = [] { return Json(5); };
    h.withVideo = [] { return false; };
    h.currentUserId = [self] { return std::optional<int64_t>(self->party->userId); };
    h.mediaFrameE2ee = [] { return true; };
    // Reads the fixture's flag on each call, so a test can switch it after the member was built.
    h.pfs = [this] { return pfs; };
    h.quicFrameE2ee = [] { return true; };
    h.allowedParticipantIds = [self] { return self->allowed; };
    h.refreshAllowedParticipants = [self]() -> QCoro::Task<void> {
      ++self->refreshes;
      // Runs before the task completes, so ids added here are in place once the refresh has been
      // awaited. Without a callback a refresh is only counted and the allowed set stays as it was.
      if (self->onRefresh) self->onRefresh(*self);
      co_return;
    };
    h.cancelCall = [self]() -> QCoro::Task<void> {
      ++self->cancels;
      co_return;
    };
    WebRTCService* rtc = self->webrtc.get();
    h.setSenderKey = [rtc](QString id, QString audio, std::optional<QString> video) {
      rtc->setSenderKey(id, audio, video);
    };
    h.setReceiverKey = [rtc](QString id, QString audio, std::optional<QString> video) {
      rtc->setReceiverKey(id, audio, video);
    };
    h.log = [self](QString line) { self->lines.push_back(line); };
    self->keys = std::make_unique<CallKeyExchange>(*self->party->manager, clock, std::move(h));
    members.push_back(std::move(m));
    return *self;
  }
  bool hasKey(Member& at, const Member& of) {
    return at.webrtc->cryptorManager().hasKey(QString::number(of.party->userId));
  }
  // Publications run in the background: waits until the member's bundle is on the server.
  bool published(const Member& m) {
    return waitUntil([&] {
      for (const Json& entry : callKeys.bundlesOf(kCall))
        if (entry.value("user_id", int64_t(0)) == m.party->userId) return true;
      return false;
    });
  }
  // Reads the member's first listed bundle; the result is empty when the member has none or its
  // metadata has no format.
  QString formatOf(const Member& m) {
    for (const Json& entry : callKeys.bundlesOf(kCall))
      if (entry.value("user_id", int64_t(0)) == m.party->userId)
        return toQString(entry["metadata"].value("format", std::string()));
    return {};
  }

  static inline const QString kCall = QStringLiteral("call-g");
  bool pfs = true;
  std::vector<std::unique_ptr<Member>> members;
};

// A group call: each member publishes for the two others and installs both of their keys as
// receiver keys, its own as the sender key.
TEST_F(CallKeyExchangeTest, AGroupCallInstallsEveryRemoteMembersReceiverKey) {
  Member& a = member(0);
  Member& b = member(1);
  Member& c = member(2);
  for (Member* m : {&a, &b, &c}) m->allowed = {a.party->userId, b.party->userId, c.party->userId};
  for (Member* m : {&a, &b, &c}) {
    // The own id is among the three allowed ones but is no target: 3 ids give 2.
    EXPECT_EQ(m->keys->participantsToEncryptFor().size(), 2u);
    m->keys->maybePublishCallKeys();
    ASSERT_TRUE(published(*m));
  }
  // Fetching starts only after all three publications are confirmed, so the first member to fetch
  // already finds the other two bundles.
  for (Member* m : {&a, &b, &c}) runTask(m->keys->fetchPeerCallKeys());
  for (Member* at : {&a, &b, &c}) {
    // Nine pairs, including each member with itself, which covers the sender key held under the
    // own id.
    for (Member* of : {&a, &b, &c}) EXPECT_TRUE(hasKey(*at, *of)) << at->party->userId << " of " << of->party->userId;
    EXPECT_EQ(at->said(QStringLiteral("🔐 Sender key установлен")), 1);
    EXPECT_EQ(at->keys->remoteParticipantIds().size(), 2u);
  }
  EXPECT_EQ(formatOf(a), QStringLiteral("e2e_call_pfs_v1")) << "nobody announced the v2 bundle";
  // A publication already made is not repeated unless forced.
  a.keys->maybePublishCallKeys();
  EXPECT_EQ(callKeys.bundlesOf(kCall).size(), 3u);
}

TEST_F(CallKeyExchangeTest, TheBundleFormatFollowsForwardSecrecyAndTheTargetsCapabilities) {
  Member& a = member(0);
  Member& b = member(1);
  a.allowed = {a.party->userId, b.party->userId};
  struct Case {
    const char* what;
    bool pfs;
    std::optional<bool> capable;
    const char* format;
  } cases[] = {
      {"plain", false, std::nullopt, "e2e_call_v1"},
      {"PFS, target never announced v2", true, std::nullopt, "e2e_call_pfs_v1"},
      {"PFS, target announced v2", true, true, "e2e_call_pfs_v2"},
  };
  // The cases share one exchange, and an empty capable makes no announcement rather than
  // withdrawing one. The case that announces v2 therefore has to stay last.
  for (const Case& c : cases) {
    pfs = c.pfs;
    if (c.capable) a.keys->setRemotePfsBundleV2Capable(b.party->userId, *c.capable);
    // Publishes directly, since maybePublishCallKeys would skip the second and third case as
    // already published.
    runTask(a.keys->publishCallKeyBundle(a.keys->participantsToEncryptFor()));
    EXPECT_EQ(formatOf(a), QString::fromUtf8(c.format)) << c.what;
  }
}

// Nobody to publish for: the allowed participants are asked for again once; still nobody ends the
// call, somebody gets the bundle.
TEST_F(CallKeyExchangeTest, AnEmptyTargetSetRefreshesOnceThenCancelsOrPublishes) {
  Member& a = member(0);
  Member& b = member(1);
  // Only the own id is allowed, so there are no targets although the log below reports
  // allowed_participants=1.
  a.allowed = {a.party->userId};
  a.keys->maybePublishCallKeys();
  ASSERT_TRUE(waitUntil([&] { return a.cancels == 1; }));
  EXPECT_EQ(a.refreshes, 1);
  EXPECT_EQ(a.said(QStringLiteral(
                "ℹ️ Нет получателей для публикации ключей (targets=empty)")),
            1);
  EXPECT_EQ(
      a.said(QStringLiteral(
          "❌ В звонке нет других участников (allowed_participants=1). Завершаем звонок, чтобы не зависать без звука.")),
      1);
  // Forcing overrides the check for an earlier publication, but does not allow a second refresh.
  a.keys->maybePublishCallKeys(true);
  EXPECT_EQ(a.refreshes, 1) << "once per call";
  EXPECT_TRUE(callKeys.bundlesOf(kCall).empty());

  // Reset makes the refresh available again. This time it adds the second member, so the targets
  // go from 0 to 1 and publication goes ahead.
  a.keys->reset();
  a.onRefresh = [&](Member& m) { m.allowed.insert(b.party->userId); };
  a.keys->maybePublishCallKeys();
  ASSERT_TRUE(published(a));
  // The counter runs through the whole test: the 1 is the cancellation from the first half, and
  // the second half added none.
  EXPECT_EQ(a.cancels, 1);
  EXPECT_EQ(a.said(QStringLiteral("✅ targets после refresh: 1 — публикуем ключи")), 1);
}

}  // namespace
