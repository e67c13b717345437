/*
 * Checks a memory that gives back the first body sent under a client message id, so a repeat goes
 * out with the content of the first send. One test pins the signature text, which takes key order
 * out of a comparison; the other two drive reuseOrRemember and read its outcome together with the
 * returned body. A manual clock sets the age of entries, and the calls in a test build on what
 * earlier ones stored, so their order matters.
 */
#include "services/chat/idempotent_payload_memory.h"

#include "core/clock.h"
#include "services/storage/current_identity.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::IdempotentPayloadMemory;
using tamrix::Json;
using Outcome = tamrix::IdempotentPayloadMemory::Outcome;

namespace {

TEST(IdempotentPayloadMemory, SignaturesIgnoreKeyOrderAtEveryDepthButNotListOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"y":[1,{"q":1,"p":2}],"x":2}})", R"({"b":{"x":2,"y":[1,{"p":2,"q":1}]},"a":1})", true},
      {R"({"l":[1,2]})", R"({"l":[2,1]})", false},
      {R"({"n":1})", R"({"n":1.0})", false},
      // UTF-16 order: U+FF5E (one unit, 0xFF5E) after U+1F600 (surrogates 0xD83D…), unlike UTF-8 bytes.
      {R"({"～":1,"😀":2})", R"({"😀":2,"～":1})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        IdempotentPayloadMemory::signature(Json::parse(c.a)) == IdempotentPayloadMemory::signature(Json::parse(c.b)),
        c.same)
        << c.a << " / " << c.b;
  }
  // The comparisons above hold for any consistent key order, so this line pins the order itself. 😀
  // starts with the unit 0xD83D, below 0xFF5E, and comes first; sorted by UTF-8 bytes it would
  // come last, as its lead byte 0xF0 is above 0xEF.
  EXPECT_EQ(IdempotentPayloadMemory::signature(Json::parse(R"({"～":1,"😀":2})")), QStringLiteral(R"({"😀":2,"～":1})"));
}

TEST(IdempotentPayloadMemory, OneBodyPerChatAndTrimmedIdForTwentyMinutes) {
  tamrix::ManualClock clock;
  IdempotentPayloadMemory memory(clock);
  const Json first{{"text", "one"}, {"client_message_id", " c1 "}};
  EXPECT_EQ(memory.reuseOrRemember(first, 5).outcome, Outcome::stored);

  const auto repeat = memory.reuseOrRemember(Json{{"text", "two"}, {"client_message_id", "c1"}}, 5);
  EXPECT_EQ(repeat.outcome, Outcome::reusedDifferent);
  // The key is trimmed but the body is not: it comes back as stored, with " c1 " still padded,
  // while clientMessageId carries the trimmed form.
  EXPECT_EQ(repeat.body, first);
  EXPECT_EQ(repeat.clientMessageId, "c1");
  EXPECT_EQ(memory.reuseOrRemember(Json{{"client_message_id", " c1 "}, {"text", "one"}}, 5).outcome,
            Outcome::reusedSame);
  EXPECT_EQ(memory.reuseOrRemember(Json{{"text", "six"}, {"client_message_id", "c1"}}, 6).outcome, Outcome::stored);

  // A number is its decimal text; blank and missing ids are never remembered.
  EXPECT_EQ(memory.reuseOrRemember(Json{{"client_message_id", 7}}, 5).outcome, Outcome::stored);
  EXPECT_EQ(memory.reuseOrRemember(Json{{"client_message_id", "7"}, {"x", 1}}, 5).outcome, Outcome::reusedDifferent);
  EXPECT_EQ(memory.reuseOrRemember(Json{{"client_message_id", "  "}}, 5).outcome, Outcome::notRemembered);
  EXPECT_EQ(memory.reuseOrRemember(Json{{"text", "x"}}, 5).outcome, Outcome::notRemembered);

  // Exactly 1,200 s old still counts; one second more and a new body is taken.
  clock.advance(1200s);
  // This hit does not renew the entry. Its age runs from the first store, so the call one second
  // later sees 1,201 s and stores anew; a renewed entry would be 1 s old there and still return
  // the first body.
  EXPECT_EQ(memory.reuseOrRemember(Json{{"text", "two"}, {"client_message_id", "c1"}}, 5).body, first);
  clock.advance(1s);
  const auto fresh = memory.reuseOrRemember(Json{{"text", "two"}, {"client_message_id", "c1"}}, 5);
  EXPECT_EQ(fresh.outcome, Outcome::stored);
  EXPECT_EQ(fresh.body["text"], "two");
}

// The account's one memory: bodies of every kind, plaintext ones too, under the active slot; a
// switch or a sign-out forgets them, so no account ever posts another's body.
TEST(IdempotentPayloadMemory, TheAccountsBodiesStayUnderItsSlotUntilItChanges) {
  tamrix::ManualClock clock;
  tamrix::ManualIdentity identity;
  identity.setActiveSlot(QStringLiteral("SLOTA"));
  IdempotentPayloadMemory memory(clock, &identity);
  const Json encrypted{{"encrypted", true}, {"nonce", "n1"}, {"client_message_id", "c1"}};
  const Json plain{{"text", "hello"}, {"encrypted", false}, {"client_message_id", "c2"}};
  EXPECT_EQ(memory.reuseOrRemember(encrypted, 5).outcome, Outcome::stored);
  EXPECT_EQ(memory.reuseOrRemember(plain, 5).outcome, Outcome::stored);
  EXPECT_EQ(memory.reuseOrRemember(Json{{"text", "edited"}, {"client_message_id", "c2"}}, 5).body, plain);

  identity.setActiveSlot(QStringLiteral("SLOTB"));
  EXPECT_EQ(memory.size(), 0u);
  // Same chat and id as account A's encrypted body but another nonce, so a body left over from A
  // would show up in the comparison.
  const Json other{{"encrypted", true}, {"nonce", "n2"}, {"client_message_id", "c1"}};
  EXPECT_EQ(memory.reuseOrRemember(other, 5).body, other) << "another account's first body never goes";
  identity.setActiveSlot(QStringLiteral("SLOTA"));
  // The outcome rules out both accounts' leftovers: A's old body would give reusedDifferent, and
  // the one just stored under B reusedSame.
  EXPECT_EQ(memory.reuseOrRemember(other, 5).outcome, Outcome::stored) << "switching back does not bring it back";

  identity.setActiveSlot(std::nullopt);
  EXPECT_EQ(memory.size(), 0u);
  EXPECT_EQ(memory.reuseOrRemember(encrypted, 5).outcome, Outcome::notRemembered)
      << "nothing is kept without a signed-in account";
  EXPECT_EQ(memory.size(), 0u);
}

}  // namespace
