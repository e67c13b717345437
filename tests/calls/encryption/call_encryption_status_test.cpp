/*
 * Checks how CallEncryptionStatus derives one state and one description for the whole call, and
 * how it takes a request to go on unencrypted from question to answer. The fixture plays the rest
 * of the call: the hooks read its fields and record in disabled, sent, remote, lines and
 * endedAsFailed what the class asks for. A test changes the inputs or a flag, calls the class and
 * reads those records. A request opens locally or through a peer's notice, and the first of
 * confirmation, denial or the 15 s timer on the manual clock closes it.
 */
#include "calls/encryption/call_encryption_status.h"

#include "core/clock.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

class CallEncryptionStatusTest : public ::testing::Test {
protected:
  // Tests also call this midway to start over, so it drops the old object and clears the records.
  // The four setting flags and the clock keep their values; a test that changes them has to allow
  // for that.
  void SetUp() override {
    status.reset();
    in = {};
    disabled.clear();
    sent.clear();
    remote.clear();
    lines.clear();
    endedAsFailed = 0;
    // The starting point is a secure call of two: own id 1, peer 2, and a key record for each.
    // Tests and table rows change only what differs from it.
    in.mediaFrameE2ee = true;
    in.ownUserId = 1;
    in.remoteParticipants = 1;
    in.allowedCount = 2;
    in.keyRecordUserIds = {1, 2};
    // User 3 counts as a member although there is one remote participant, so that notices from a
    // second valid sender can be tried.
    members = {2, 3};
    CallEncryptionStatus::Hooks h;
    // Hands out a fresh copy at each call, so a change to the inputs is seen at the next query
    // without telling the class.
    h.inputs = [this] { return in; };
    h.e2eSignalingEnabled = [this] { return e2eSignaling; };
    h.strictE2eSignaling = [this] { return strictSignaling; };
    h.strictE2eeCalls = [this] { return strict; };
    h.allKeysQrVerified = [this] { return qrVerified; };
    h.isCurrentParticipant = [this](int64_t id) { return members.count(id) > 0; };
    // The call is only counted as ended, so whatever is found cleared afterwards was cleared by
    // the class itself.
    h.endCallAsFailed = [this]() -> QCoro::Task<void> {
      ++endedAsFailed;
      co_return;
    };
    // The id arrives as text here, unlike in the other hooks, which is why the checks compare with
    // "2".
    h.disableParticipantEncryption = [this](QString id) -> QCoro::Task<void> {
      disabled.push_back(id);
      co_return;
    };
    h.sendSignaling = [this](Json message, int64_t target) { sent.emplace_back(message, target); };
    // Calls back into the class while a confirmation is still running, so confirmFallbackToPlain
    // must tolerate its statuses changing under it.
    h.activatePendingTracksInFallback = [this](int64_t id) -> QCoro::Task<void> {
      status->setParticipantEncryptionStatus(id, EncryptionStatus::fallback);
      co_return;
    };
    h.remote = [this](QString message, Json, bool) { remote.push_back(message); };
    h.log = [this](QString line) { lines.push_back(line); };
    status = std::make_unique<CallEncryptionStatus>(clock, std::move(h));
  }
  // The id is the participant the notice is about, not its sender, who is passed separately to
  // handleE2EFallbackNotify.
  Json notice(int64_t participant, const char* reason = "key_decryption_failed") {
    return Json{{"type", "e2e_fallback_notify"}, {"participant_id", participant}, {"reason", reason}};
  }
  int said(const QString& part) const { return static_cast<int>(lines.filter(part).size()); }

  ManualClock clock;
  CallEncryptionStatus::Inputs in;
  std::set<int64_t> members;
  bool e2eSignaling = false;
  bool strictSignaling = false;
  bool strict = false;
  bool qrVerified = false;
  int endedAsFailed = 0;
  std::vector<QString> disabled;
  std::vector<std::pair<Json, int64_t>> sent;
  QStringList remote;
  QStringList lines;
  // Declared last so that it is destroyed first, while the clock and the fields its hooks use
  // still exist.
  std::unique_ptr<CallEncryptionStatus> status;
};

// The call-level state from its inputs, one row each.
TEST_F(CallEncryptionStatusTest, TheCallLevelStateFollowsItsInputs) {
  using S = CallEncryptionState;
  using P = EncryptionStatus;
  // The change is applied to the inputs first, then the statuses are set one by one. An empty map
  // means that no participant has a status yet.
  struct Case {
    const char* what;
    std::function<void(CallEncryptionStatus::Inputs&)> change;
    std::map<int64_t, P> statuses;
    S expected;
  } cases[] = {
      {"every key, every status secure", [](auto&) {}, {{2, P::secure}}, S::secure},
      {"frame encryption off",
       [](auto& i) {
         // The key records are emptied to show that they are not asked for when frame encryption
         // is off: the call is secure without one.
         i.mediaFrameE2ee = false;
         i.keyRecordUserIds.clear();
       },
       {},
       S::secure},
      {"one pending track with every status secure",
       [](auto& i) { i.pendingRemoteTracks = 1; },
       {{2, P::secure}},
       S::pending},
      {"a participant waits for its key", [](auto&) {}, {{2, P::pending}}, S::pending},
      {"a fallback beats pending",
       [](auto& i) { i.pendingRemoteTracks = 1; },
       {{2, P::fallback}, {3, P::pending}},
       S::fallback},
      {"three participants, keys of two",
       [](auto& i) {
         // Of the records {1, 2, 3} the own one does not count, which leaves two for three remote
         // participants.
         i.remoteParticipants = 3;
         i.keyRecordUserIds = {1, 2, 3};
       },
       {},
       S::partial},
      {"only the own key record", [](auto& i) { i.keyRecordUserIds = {1}; }, {}, S::partial},
      {"the peer's bundle came unsigned",
       [](auto& i) { i.unauthenticatedKeyUserIds = {2}; },
       {{2, P::secure}},
       S::partial},
      {"only the own bundle came unsigned",
       [](auto& i) { i.unauthenticatedKeyUserIds = {1}; },
       {{2, P::secure}},
       S::secure},
      {"the peer's bundle was refused",
       [](auto& i) {
         // A missing peer record alone reads as partial and a pending status alone as pending, as
         // other rows show; a refused bundle outweighs both.
         i.keyRecordUserIds = {1};
         i.refusedKeyUserIds = {2};
       },
       {{2, P::pending}},
       S::fallback},
      {"nobody else in the call", [](auto& i) { i.remoteParticipants = 0; }, {}, S::partial},
      {"QUIC media waiting for keys", [](auto& i) { i.quicMediaRunning = true; }, {{2, P::secure}}, S::pending},
      {"QUIC media keyed",
       [](auto& i) {
         // Running QUIC media needs its own active encryption: in the row above, the peer's secure
         // status did not lift the call out of pending.
         i.quicMediaRunning = true;
         i.quicE2eeActive = true;
       },
       {{2, P::secure}},
       S::secure},
      {"QUIC frame encryption switched off",
       [](auto& i) {
         // No keys are being waited for here, so the answer is fallback and not pending.
         i.quicMediaRunning = true;
         i.quicPlainBySettings = true;
       },
       {{2, P::secure}},
       S::fallback},
      // Nothing flows and no key was exchanged yet: whatever the settings, nothing is protected.
      {"a call that rings, frame encryption off",
       [](auto& i) {
         // But for notAnsweredYet this is the earlier row that reads as secure, so that flag has
         // to be weighed first. The next row does the same for an empty call, which otherwise
         // reads as partial.
         i.notAnsweredYet = true;
         i.mediaFrameE2ee = false;
         i.keyRecordUserIds.clear();
       },
       {},
       S::pending},
      {"a call that rings with the own keys ready",
       [](auto& i) {
         i.notAnsweredYet = true;
         i.remoteParticipants = 0;
         i.keyRecordUserIds = {1};
       },
       {},
       S::pending},
      {"QUIC media with frame encryption off",
       [](auto& i) {
         // Frame encryption off reads as secure in an earlier row; with QUIC media running plain
         // the same setting must read as fallback.
         i.mediaFrameE2ee = false;
         i.quicMediaRunning = true;
         i.quicPlainBySettings = true;
       },
       {},
       S::fallback},
  };
  for (const Case& c : cases) {
    // Gives each row a new object, since participant statuses set for one row would otherwise
    // count in the next.
    SetUp();
    c.change(in);
    for (const auto& [id, s] : c.statuses) status->setParticipantEncryptionStatus(id, s);
    EXPECT_EQ(callEncryptionStateName(status->encryptionStatusState()), callEncryptionStateName(c.expected)) << c.what;
  }
}

TEST_F(CallEncryptionStatusTest, TheDescriptionNamesWhatProtectsTheCall) {
  // With frame encryption off the text depends on the signaling flags alone. With it on the state
  // comes first, and only a secure call goes on to distinguish keys confirmed by QR code from keys
  // merely received from the server.
  struct Case {
    bool frame;
    bool signaling;
    bool strictSignaling;
    bool qr;
    int pendingTracks;
    const char* text;
  } cases[] = {
      {false, true, true, false, 0, "Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (strict, без plaintext fallback)."},
      {false, true, false, false, 0, "Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (возможен plaintext fallback)."},
      {false, false, false, false, 0, "Медиа: DTLS-SRTP (WebRTC). Signaling: обычный (TLS)."},
      {true, false, false, false, 1, "Устанавливаем защищённое соединение..."},
      {true, false, false, true, 0, "Ключи подтверждены QR-кодом — максимальная защита"},
      {true, false, false, false, 0, "Шифрование активно, ключи получены с сервера"},
  };
  // The rows share one object, so this also relies on changed inputs being noticed between
  // queries.
  for (const Case& c : cases) {
    in.mediaFrameE2ee = c.frame;
    e2eSignaling = c.signaling;
    strictSignaling = c.strictSignaling;
    qrVerified = c.qr;
    in.pendingRemoteTracks = c.pendingTracks;
    EXPECT_EQ(status->encryptionStatusDescription(), QString::fromUtf8(c.text));
  }
  in.pendingRemoteTracks = 0;
  // Two remote participants against one peer key record make the call partial.
  in.remoteParticipants = 2;
  EXPECT_EQ(status->encryptionStatusDescription(),
            QStringLiteral("Не все участники подключились к защищённому каналу"));
  // The missing key is still missing, so this also shows the fallback text winning over the
  // partial one.
  status->setParticipantEncryptionStatus(2, EncryptionStatus::fallback);
  EXPECT_EQ(status->encryptionStatusDescription(),
            QStringLiteral("Проверьте интернет-соединение или пересинхронизируйте ключи"));
}

// Repaints read the state over and over: it is evaluated, logged and reported once per change of
// its inputs.
TEST_F(CallEncryptionStatusTest, TheStateIsEvaluatedOnlyWhenAnInputChanged) {
  for (int i = 0; i < 100; ++i) status->encryptionStatusState();
  EXPECT_EQ(status->evaluations(), 1);
  EXPECT_EQ(remote.size(), 1);
  // The status map is empty and yet isE2EVerified is true: a participant without a status entry
  // does not hold the call back.
  EXPECT_TRUE(
      remote.front().startsWith(QStringLiteral("🔐 EncryptionStatus: fallback=false, pending=false, pendingTracks=0, "
                                               "allowed=2, connectedRemote=0, remote=1, verified=1, "
                                               "hasKeys=true, isE2EVerified=true, statusMap={}")));
  in.pendingRemoteTracks = 1;
  for (int i = 0; i < 100; ++i) status->encryptionStatusState();
  // The three evaluations are the first read, the added pending track and this new status. Setting
  // the same status again returns false and must not cause a fourth.
  status->setParticipantEncryptionStatus(2, EncryptionStatus::secure);
  EXPECT_FALSE(status->setParticipantEncryptionStatus(2, EncryptionStatus::secure));
  for (int i = 0; i < 100; ++i) status->encryptionStatusState();
  EXPECT_EQ(status->evaluations(), 3);
}

// A key that never came: the user is asked, agrees, the participant's cryptors stop, the
// participant is told and its tracks are released unencrypted.
TEST_F(CallEncryptionStatusTest, ALocalRequestConfirmedDisablesThatParticipantAndTellsIt) {
  status->requestFallbackConsent(2, QStringLiteral("key_decryption_failed"));
  EXPECT_TRUE(status->pendingFallbackConfirmation());
  EXPECT_EQ(status->pendingFallbackParticipantId(), 2);
  EXPECT_EQ(status->pendingFallbackReason(), QStringLiteral("key_decryption_failed"));
  // This one timer is the limit for the answer. It has to be gone after the confirmation, or it
  // would later end a call the user chose to keep.
  EXPECT_EQ(clock.activeTimerCount(), 1);
  runTask(status->confirmFallbackToPlain());
  EXPECT_FALSE(status->pendingFallbackConfirmation());
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_EQ(disabled, std::vector<QString>{QStringLiteral("2")});
  ASSERT_EQ(sent.size(), 1u);
  // The notice names 2, the receiver's own id. That is what the receiving side insists on, since
  // it opens no request for a notice about anyone else.
  EXPECT_EQ(sent[0].first,
            (Json{{"type", "e2e_fallback_notify"}, {"participant_id", 2}, {"reason", "key_decryption_failed"}}));
  EXPECT_EQ(sent[0].second, 2);
  EXPECT_EQ(status->participantEncryptionStatus().at(2), EncryptionStatus::fallback);
  EXPECT_EQ(status->encryptionStatusState(), CallEncryptionState::fallback);
  // A second answer has nothing to answer.
  runTask(status->denyFallbackAndEndCall());
  EXPECT_EQ(endedAsFailed, 0);
}

// A peer's notice: asks only about what this user sends to that peer, from a member of the call;
// a notice while a request is pending changes nothing; confirming sends nothing back.
TEST_F(CallEncryptionStatusTest, ARemoteNoticeOpensARequestOnlyForTheSenderAndOnlyOnce) {
  // Each row breaks a single condition and keeps the others: 2 is a member and 1 is the own id, so
  // notice(3) fails by its participant and sender 9 by membership.
  struct Refused {
    const char* what;
    Json payload;
    std::optional<int64_t> sender;
  } refused[] = {
      {"names another participant", notice(3), 2},
      {"from someone outside the call", notice(1), 9},
      {"without a sender", notice(1), std::nullopt},
      {"without a participant", Json{{"reason", "x"}}, 2},
  };
  for (const Refused& r : refused) {
    runTask(status->handleE2EFallbackNotify(r.payload, r.sender));
    EXPECT_FALSE(status->pendingFallbackConfirmation()) << r.what;
  }
  // Refused notices are still reported to the remote log, one entry for each of the four rows.
  EXPECT_EQ(remote.filter(QStringLiteral("E2E: Remote participant entered fallback mode")).size(), 4);

  runTask(status->handleE2EFallbackNotify(notice(1), 2));
  ASSERT_TRUE(status->pendingFallbackConfirmation());
  EXPECT_EQ(status->pendingFallbackParticipantId(), 2) << "the sender, whose cryptors stop on consent";
  // The peer already knows, as the request came from it, so confirming must not send it a notice
  // in return.
  EXPECT_FALSE(status->fallbackNotifyPeerOnConfirm());
  clock.advance(10s);
  // Valid taken by itself, since 3 is a member and the notice is about the own id; only the
  // request already open keeps it out. It must not restart the timer either: 10 s + 5 s reaches
  // the limit of 15 s, while a restarted timer would fire at 25 s.
  runTask(status->handleE2EFallbackNotify(notice(1, "unknown"), 3));
  EXPECT_EQ(status->pendingFallbackParticipantId(), 2);
  EXPECT_EQ(status->pendingFallbackReason(), QStringLiteral("key_decryption_failed"));
  clock.advance(5s);
  EXPECT_EQ(endedAsFailed, 1) << "the 15 s ran from the first notice";
  EXPECT_EQ(said(QStringLiteral("⏳ Fallback confirm timeout — завершаем звонок")), 1);

  SetUp();
  runTask(status->handleE2EFallbackNotify(notice(1), 2));
  runTask(status->confirmFallbackToPlain());
  EXPECT_EQ(disabled, std::vector<QString>{QStringLiteral("2")}) << "towards the sender only, never the own id";
  EXPECT_TRUE(sent.empty());
}

TEST_F(CallEncryptionStatusTest, StrictCallsEndOnANoticeAndDenialEndsTheCall) {
  // Read through a hook, so it can be switched within the test without building a new object.
  strict = true;
  runTask(status->handleE2EFallbackNotify(notice(1), 2));
  EXPECT_FALSE(status->pendingFallbackConfirmation()) << "no dialog";
  EXPECT_EQ(endedAsFailed, 1);
  EXPECT_EQ(said(QStringLiteral("❌ E2EE strict: удалённая сторона запросила fallback — завершаем звонок")), 1);

  strict = false;
  status->requestFallbackConsent(3, QStringLiteral("key_decryption_failed"));
  runTask(status->denyFallbackAndEndCall());
  EXPECT_EQ(endedAsFailed, 2);
  EXPECT_FALSE(status->pendingFallbackConfirmation());
  EXPECT_TRUE(disabled.empty());
  // Longer than the 15 s limit, so a timer left over from the denied request would have fired and
  // raised the count to 3.
  clock.advance(20s);
  EXPECT_EQ(endedAsFailed, 2) << "the answered request's timer is gone";

  // Frame encryption off: a notice is not read at all.
  in.mediaFrameE2ee = false;
  // The strict flag is off by now, so with frame encryption on this same notice would open a
  // request.
  runTask(status->handleE2EFallbackNotify(notice(1), 2));
  EXPECT_FALSE(status->pendingFallbackConfirmation());
}

}  // namespace
