/*
 * Drives the call-event gates, payload readers and suppression memory through the sequences of
 * events that must pass or be dropped. The gates consult the suppression memory, so a call marked
 * terminal there also blocks a later invite. Time comes from a manual clock that the tests
 * advance, which lets them stand just inside or just past each window without waiting. Preferences
 * live in a temporary directory and carry the stored suppressions from one memory object to the
 * next.
 */
#include "app_shell/notification_router/call_event_gates.h"

#include "app_shell/notification_router/call_event_readers.h"
#include "app_shell/notification_router/call_suppression_memory.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::CallEventGates;
using tamrix::CallEventReaders;
using tamrix::CallSuppressionMemory;
using tamrix::Json;

class CallEventGatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    memory = std::make_unique<CallSuppressionMemory>(prefs.get(), clock);
    gates = std::make_unique<CallEventGates>(*memory, clock);
  }

  // Sends one event through the ordering gate alone, without deduplication; the source label stays
  // fixed because these cases vary only payload and type.
  bool order(const Json& payload, const char* type = "call_cancel") {
    return gates->shouldApplyCallEventOrder(payload, type, "ws");
  }

  // Members are destroyed in reverse order, so the gates go before the memory they were built on,
  // and the memory goes before the preferences whose raw pointer it was given.
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<CallSuppressionMemory> memory;
  std::unique_ptr<CallEventGates> gates;
};

// A newer epoch outranks the sequence number: going from 7 to 12 passes although seq falls from 9
// to 1. Numeric epochs compare as numbers, since as text "12" would sort before "7". Within one
// epoch a lower seq is dropped, and an equal seq passes only for the same event type. An event
// without a usable seq is not ordered at all, so epoch 0 passes after epoch 1.
TEST_F(CallEventGatesTest, EpochsAndSequenceNumbersOrderTheEventsOfOneCall) {
  const struct {
    const char* name;
    Json first;
    const char* firstType;
    Json second;
    const char* secondType;
    bool secondPasses;
    // Epoch stored after both events; a dropped or unsequenced second event must leave the first
    // one's value in place.
    QString epochAfter;
  } cases[] = {
      {"7 then 12",
       {{"call_id", "c"}, {"session_epoch", "7"}, {"seq", 9}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "12"}, {"seq", 1}},
       "call_cancel",
       true,
       "12"},
      {"12 then 7",
       {{"call_id", "c"}, {"session_epoch", "12"}, {"seq", 1}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "7"}, {"seq", 9}},
       "call_cancel",
       false,
       "12"},
      {"a then b",
       {{"call_id", "c"}, {"session_epoch", "a"}, {"seq", 5}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "b"}, {"seq", 1}},
       "call_cancel",
       true,
       "b"},
      {"seq 3 after 5",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", "3"}},
       "call_cancel",
       false,
       "1"},
      {"same seq, other type",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_ended",
       false,
       "1"},
      {"same seq, same type",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_cancel",
       true,
       "1"},
      {"epoch without seq",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "0"}},
       "call_cancel",
       true,
       "1"},
      // The first non-null key decides: a text that is no number gives no seq.
      {"event_seq unusable, seq ignored",
       {{"call_id", "c"}, {"session_epoch", "1"}, {"seq", 5}},
       "call_cancel",
       {{"call_id", "c"}, {"session_epoch", "0"}, {"event_seq", "x"}, {"seq", 1}},
       "call_cancel",
       true,
       "1"},
  };
  for (const auto& c : cases) {
    // Every case uses call id "c", so the gates are rebuilt to keep the state of the previous case
    // from deciding the first event of the next. The clock and the directory carry on unchanged.
    SetUp();
    EXPECT_TRUE(order(c.first, c.firstType)) << c.name;
    EXPECT_EQ(order(c.second, c.secondType), c.secondPasses) << c.name;
    const auto state = gates->orderState("c");
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->epoch, c.epochAfter) << c.name;
  }
}

TEST_F(CallEventGatesTest, OrderStatesAreForgottenAfterHalfAnHour) {
  EXPECT_TRUE(order({{"call_id", "old"}, {"session_epoch", "12"}, {"seq", 1}}));
  // Exactly 1800 s is already enough for the state to expire.
  clock.advance(1800s);
  EXPECT_TRUE(order({{"call_id", "other"}, {"session_epoch", "1"}, {"seq", 1}}));
  EXPECT_FALSE(gates->orderState("old")) << "pruned at the next ordered event";
  // Epoch 7 would lose against the remembered 12, so passing here shows that the old state no
  // longer counts.
  EXPECT_TRUE(order({{"call_id", "old"}, {"session_epoch", "7"}, {"seq", 1}}));
}

// The recipient part is "u" plus the user id, "s" plus the trimmed, upper-cased slot id, or
// "legacy" when the payload has neither. The number 7 and the text "7" give the same key, and a
// blank instance counts as absent.
TEST_F(CallEventGatesTest, DeduplicationKeysNameTheRecipientInstanceAndEpoch) {
  const struct {
    Json payload;
    QString key;
  } cases[] = {
      {{{"call_id", "c1"}, {"recipient_user_id", 7}}, "call_invite:u7:c1:no_epoch"},
      {{{"call_id", "c1"}, {"recipient_user_id", "7"}, {"invite_instance", "b"}}, "call_invite:u7:c1#b:no_epoch"},
      {{{"call_id", "c1"}, {"invite_instance", " "}}, "call_invite:legacy:c1:no_epoch"},
      {{{"call_id", "c1"}, {"recipient_slot_id", " ab12cd "}, {"session_epoch", 3}}, "call_invite:sAB12CD:c1:3"},
  };
  for (const auto& c : cases) EXPECT_EQ(gates->inviteDedupKey("c1", c.payload), c.key) << c.payload.dump();
  // Without an epoch of its own an event takes the call's stored one.
  ASSERT_TRUE(order({{"call_id", "c1"}, {"session_epoch", "9"}, {"seq", 1}}));
  // A terminal key also carries the event type, so different endings of one call do not suppress
  // each other. The 9 comes from the ordered event just before.
  EXPECT_EQ(gates->terminalDedupKey("c1", "call_ended", {{"call_id", "c1"}}), "call_terminal:legacy:call_ended:c1:9");
}

TEST_F(CallEventGatesTest, AnInviteRepeatedWithin12SecondsIsDroppedAndPassesAfter) {
  const Json invite{{"type", "call_invite"}, {"call_id", "c1"}, {"chat_id", 5}, {"recipient_user_id", 7}};
  EXPECT_TRUE(gates->shouldProcessCallInvite(invite, "sse"));
  // The source is not part of the key, so the same invite arriving over a second transport counts
  // as a repeat.
  EXPECT_FALSE(gates->shouldProcessCallInvite(invite, "ws"));
  Json other = invite;
  other["invite_instance"] = "b";
  EXPECT_TRUE(gates->shouldProcessCallInvite(other, "ws")) << "another instance of the call is a new invite";
  Json otherAccount = invite;
  otherAccount["recipient_user_id"] = 8;
  EXPECT_TRUE(gates->shouldProcessCallInvite(otherAccount, "ws")) << "one key per addressed account";
  clock.advance(13s);
  EXPECT_TRUE(gates->shouldProcessCallInvite(invite, "ws"));
  EXPECT_TRUE(gates->shouldProcessCallInvite(Json{{"chat_id", 5}}, "ws")) << "no call id: the parser decides";

  memory->markTerminal("c9", "call_ended:sse");
  // No invite for c9 was seen before; the terminal mark alone is enough to refuse it.
  EXPECT_FALSE(gates->shouldProcessCallInvite({{"call_id", "c9"}, {"chat_id", 5}}, "sse"));
}

TEST_F(CallEventGatesTest, TerminalRepeatsAreDroppedFor120Seconds) {
  const Json cancel{{"type", "call_cancel"}, {"call_id", "c1"}};
  EXPECT_TRUE(gates->shouldProcessCallTerminalEvent(cancel, "sse"));
  EXPECT_FALSE(gates->shouldProcessCallTerminalEvent(cancel, "ws"));
  EXPECT_TRUE(gates->shouldProcessCallTerminalEvent({{"type", "call_ended"}, {"call_id", "c1"}}, "ws"));
  clock.advance(119s);
  EXPECT_FALSE(gates->shouldProcessCallTerminalEvent(cancel, "ws"));
  // This is 121 s after the first cancel. The repeat dropped at 119 s did not restart the window,
  // or it would last until 239 s.
  clock.advance(2s);
  EXPECT_TRUE(gates->shouldProcessCallTerminalEvent(cancel, "ws"));
}

TEST(CallEventReaders, SelfOriginatedTerminalEvents) {
  const struct {
    const char* name;
    Json payload;
    // An empty optional means the id is not known.
    std::optional<int64_t> own, heldCaller;
    bool ringing, expected;
  } cases[] = {
      {"own id as actor and initiator", {{"ended_by", 7}, {"caller_id", "7"}}, 7, std::nullopt, false, true},
      {"actor only", {{"ended_by", 7}, {"caller_id", 3}}, 7, std::nullopt, false, false},
      {"actor is the recipient", {{"ended_by", 4}, {"recipient_user_id", 4}}, 7, std::nullopt, false, true},
      {"outgoing by someone else",
       {{"direction", "OUTGOING"}, {"ended_by", 3}, {"caller_id", 3}},
       7,
       std::nullopt,
       false,
       false},
      {"outgoing, actor unknown", {{"direction", "outgoing"}}, 7, std::nullopt, false, true},
      {"ringing: held caller is us", {{"ended_by", 3}}, 7, 7, true, true},
      {"ringing: caller ends", {{"ended_by", 3}, {"caller_id", 3}}, 7, 3, true, false},
      {"nothing known", Json::object(), std::nullopt, std::nullopt, false, false},
  };
  // Being the actor is not enough: with own id 7, ended_by 7 and caller_id 3 give false. An
  // outgoing direction decides only while no actor contradicts it, and while ringing a held caller
  // equal to the own id gives true even if ended_by is 3.
  for (const auto& c : cases)
    EXPECT_EQ(CallEventReaders::isSelfOriginatedOutgoingTerminal(c.payload, c.own, c.heldCaller, c.ringing), c.expected)
        << c.name;
}

TEST(CallEventReaders, EventTypesComeFromThePayloadOrTheSourceLabel) {
  // The payload type is trimmed and lower-cased, and it wins over a label that names another
  // event.
  EXPECT_EQ(CallEventReaders::eventType({{"type", " Call_Ended "}}, "ws_call_cancel"), "call_ended");
  EXPECT_EQ(CallEventReaders::eventType({{"call_id", "c"}}, "WS_CALL_INVITE"), "call_invite");
  // A label that names no call event yields an empty type.
  EXPECT_EQ(CallEventReaders::eventType({{"call_id", "c"}}, "sse_new_message"), "");
  // A blank reason is skipped in favour of end_reason.
  EXPECT_EQ(CallEventReaders::terminalReason({{"reason", "  "}, {"end_reason", " busy "}}), "busy");
}

TEST(CallSuppressionMemory, TheStoredCopyKeepsTheLast300SecondsAndAtMost256Calls) {
  tamrix::testing::TempDir dir;
  auto prefs = tamrix::platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  tamrix::ManualClock clock;
  const int64_t now = clock.nowUtc().toMSecsSinceEpoch();
  // Seeds the store directly, as call ids mapped to mark times in milliseconds. Numeric text is
  // accepted and comes back as a number, while expired and unreadable entries are left out.
  prefs->setString(
      CallSuppressionMemory::kStoredKey,
      QString::fromUtf8(tamrix::dumpJson(Json{
          {"recent", now - 299'000}, {"old", now - 301'000}, {"text", std::to_string(now - 10'000)}, {"bad", "x"}})));
  CallSuppressionMemory memory(prefs.get(), clock);
  // Must run before the full check below, which brings the entry into memory and would make this
  // one true.
  EXPECT_FALSE(memory.isTerminalSuppressedSync("recent")) << "the synchronous check never reads the stored copy";
  EXPECT_TRUE(memory.isTerminalSuppressed("recent"));
  EXPECT_FALSE(memory.isTerminalSuppressed("old"));
  EXPECT_EQ(memory.storedCopy(), (Json{{"recent", now - 299'000}, {"text", now - 10'000}}));
  // The original mark is now 598 s old; it still holds because the lookup started a new period in
  // memory, while the stored time stayed as it was.
  clock.advance(299s);
  EXPECT_TRUE(memory.isTerminalSuppressedSync("recent")) << "back in memory for a further 300 s";

  for (int i = 0; i < 257; ++i) {
    memory.markTerminal(QStringLiteral("call-%1").arg(i), "test");
    // Gives each call its own mark time, so the oldest is well defined. All 257 marks span under 3
    // s, so the size limit removes call-0, not its age.
    clock.advance(10ms);
  }
  const Json stored = memory.storedCopy();
  EXPECT_EQ(stored.size(), 256u);
  EXPECT_FALSE(stored.contains("call-0")) << "the oldest goes first";
  EXPECT_TRUE(stored.contains("call-256"));
}

TEST(CallSuppressionMemory, RestoringTakesTheStoredCallsBackForWhatIsLeftOfTheirTime) {
  tamrix::testing::TempDir dir;
  auto prefs = tamrix::platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  tamrix::ManualClock clock;
  {
    // The inner scope ends this object, so the second one can learn of c1 only through the
    // preferences.
    CallSuppressionMemory before(prefs.get(), clock);
    before.markTerminal("c1", "call_ended:sse");
  }
  clock.advance(100s);
  CallSuppressionMemory after(prefs.get(), clock);
  EXPECT_EQ(after.restoreStored(), 1);
  EXPECT_TRUE(after.isTerminalSuppressedSync("c1"));
  // Now 299 s after the mark, and two seconds later 301 s. Restoring keeps the original mark time;
  // a fresh period from the restore would have lasted until 400 s.
  clock.advance(199s);
  EXPECT_TRUE(after.isTerminalSuppressedSync("c1"));
  clock.advance(2s);
  EXPECT_FALSE(after.isTerminalSuppressedSync("c1"));

  after.markAnsweredHere("c2", "test");
  clock.advance(24s);
  EXPECT_TRUE(after.isAnsweredHereSuppressed("c2"));
  // The answered-here mark is much shorter and has already lapsed at exactly 25 s.
  clock.advance(1s);
  EXPECT_FALSE(after.isAnsweredHereSuppressed("c2"));
}

}  // namespace
