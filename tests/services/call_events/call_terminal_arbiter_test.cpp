/*
 * Checks which call-ending events are applied on this device and which are skipped, given the
 * local state of the call. A decision takes the call id, several flags and the phase, and returns
 * an action with its reason. The arbiter also remembers, by call id, whether a call was accepted
 * here and whether it ever connected, so earlier decisions in a test affect later ones. Time comes
 * from a ManualClock, which lets the 35-second hold run out without waiting.
 */
#include "services/call_events/call_terminal_arbiter.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::CallPhase;
using tamrix::CallTerminalArbiter;
using tamrix::CallTerminalDecision;

TEST(CallTerminalArbiter, RemoteTerminalDecisions) {
  const struct {
    const char* name;
    // Five neighbouring values of the same type: a swapped pair would still compile. Their order
    // has to match the arguments in the loop below.
    bool current, answeredHere, ringing, inFlight, suppressed;
    std::optional<CallPhase> phase;
    bool connectedBefore;
    CallTerminalDecision expected;
  } cases[] = {
      {"suppressed", false, false, false, false, true, std::nullopt, false,
       CallTerminalDecision::skip("terminal_suppressed")},
      {"preparing, never connected", true, false, false, false, false, CallPhase::preparing, false,
       CallTerminalDecision::skip("early_terminal_during_local_accept")},
      // The peer's decline of an own call that still rings out ends it here.
      {"ringing out, never connected", true, false, false, false, false, CallPhase::ringingOut, false,
       CallTerminalDecision::applyWith("apply_call_ended")},
      {"ringing out, accepted here", true, true, false, false, false, CallPhase::ringingOut, false,
       CallTerminalDecision::skip("early_terminal_during_local_accept")},
      {"ringing out, another call", false, false, false, false, false, CallPhase::ringingOut, false,
       CallTerminalDecision::applyWith("apply_call_ended")},
      {"accept in flight while ringing", true, false, true, true, false, CallPhase::ringingIn, false,
       CallTerminalDecision::skip("early_terminal_during_local_accept")},
      {"answered here", false, true, false, false, false, std::nullopt, false,
       CallTerminalDecision::skip("early_terminal_during_local_accept")},
      {"connected once", true, false, false, false, false, CallPhase::connected, true,
       CallTerminalDecision::applyWith("apply_call_ended")},
      {"ringing here", true, false, true, false, false, CallPhase::ringingIn, false,
       CallTerminalDecision::applyWith("apply_call_ended", true)},
      {"another call", false, false, false, false, false, CallPhase::connected, false,
       CallTerminalDecision::applyWith("apply_call_ended")},
  };
  for (const auto& c : cases) {
    // All rows use the id c1, so a new arbiter for each row keeps an earlier mark from changing
    // the next result.
    tamrix::ManualClock clock;
    CallTerminalArbiter arbiter(clock);
    // Sets the remembered connection before the decision. It is separate from the phase argument,
    // which describes only the present moment.
    if (c.connectedBefore) arbiter.markCallPhase("c1", CallPhase::connected);
    EXPECT_EQ(arbiter.decideRemoteTerminal("c1", "call_ended", c.current, c.answeredHere, c.ringing, c.inFlight,
                                           c.suppressed, c.phase),
              c.expected)
        << c.name;
  }
  CallTerminalArbiter arbiter;
  // The suppressed flag is set too, yet the reason is the missing id, so a blank id is checked
  // first.
  EXPECT_EQ(arbiter.decideRemoteTerminal("  ", "call_ended", true, false, false, false, true, CallPhase::idle),
            CallTerminalDecision::skip("missing_call_id"));
}

TEST(CallTerminalArbiter, AnAnswerHereHoldsOffTerminalEventsFor35Seconds) {
  tamrix::ManualClock clock;
  CallTerminalArbiter arbiter(clock);
  // Besides being skipped, an answer by this very device marks c1 as accepted here, and the 35
  // seconds start now.
  EXPECT_EQ(arbiter.decideAnsweredElsewhere(true, "c1", true, false, false, false, false, CallPhase::idle),
            CallTerminalDecision::skip("answered_device_match"));
  // After 34 s the mark alone holds off both kinds of event, although the flags are all false. One
  // more second makes 35 and the mark is gone, so the limit itself is already outside. The
  // decisions made at 34 s do not renew it.
  clock.advance(34s);
  EXPECT_EQ(arbiter.decideRemoteTerminal("c1", "call_ended", false, false, false, false, false, CallPhase::idle),
            CallTerminalDecision::skip("early_terminal_during_local_accept"));
  EXPECT_EQ(arbiter.decideAnsweredElsewhere(false, "c1", false, false, false, false, false, CallPhase::idle),
            CallTerminalDecision::skip("answered_here_suppressed"));
  clock.advance(1s);
  EXPECT_FALSE(arbiter.isLocalAccepted("c1"));
  EXPECT_EQ(arbiter.decideRemoteTerminal("c1", "call_ended", false, false, false, false, false, CallPhase::idle),
            CallTerminalDecision::applyWith("apply_call_ended"));
}

TEST(CallTerminalArbiter, AnsweredElsewhereDecisions) {
  tamrix::ManualClock clock;
  CallTerminalArbiter arbiter(clock);
  // Here too the missing id wins, this time over an active connected call.
  EXPECT_EQ(arbiter.decideAnsweredElsewhere(false, "", false, true, false, false, false, CallPhase::connected),
            CallTerminalDecision::skip("missing_call_id"));
  // Suppression is tested before the device match: with both set, the reason is
  // terminal_suppressed.
  EXPECT_EQ(arbiter.decideAnsweredElsewhere(true, "c1", true, false, false, false, true, CallPhase::idle),
            CallTerminalDecision::skip("terminal_suppressed"));
  // The calls for c2 and c3 pass the same flags and differ only in phase. Connecting counts as an
  // active call here and is protected; ringingIn does not, so an answer on another device ends the
  // ringing.
  EXPECT_EQ(arbiter.decideAnsweredElsewhere(false, "c2", false, true, false, false, false, CallPhase::connecting),
            CallTerminalDecision::skip("local_active_call"));
  EXPECT_TRUE(arbiter.isLocalAccepted("c2")) << "an active call here counts as accepted here";
  EXPECT_EQ(arbiter.decideAnsweredElsewhere(false, "c3", false, true, false, false, false, CallPhase::ringingIn),
            CallTerminalDecision::applyWith("apply_answered_elsewhere"));
  // Reconnecting implies an earlier connection, so it leaves the same mark as connected. resetCall
  // removes it.
  arbiter.markCallPhase("c4", CallPhase::reconnecting);
  EXPECT_TRUE(arbiter.wasEverConnected("c4"));
  arbiter.resetCall("c4");
  EXPECT_FALSE(arbiter.wasEverConnected("c4"));
}

}  // namespace
