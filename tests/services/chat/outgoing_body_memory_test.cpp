/*
 * Checks a memory that keeps the first encrypted body of each chat and client message id for a
 * limited time and for one signed-in account. Bodies go in through remember, which reports nothing
 * back, so the tests learn what was kept from bodyFor and size. The fixture signs an account in
 * before each test, since nothing is kept without one, and a manual clock decides when entries run
 * out.
 */
#include "services/chat/outgoing_body_memory.h"

#include "core/clock.h"
#include "services/storage/current_identity.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::ManualClock;
using tamrix::ManualIdentity;
using tamrix::OutgoingBodyMemory;

namespace {

Json encryptedBody(const char* clientId, const char* nonce) {
  return Json{{"encrypted", true},
              {"encrypted_text", "Y2lwaGVy"},
              {"nonce", nonce},
              {"encryption_mode", "e2e_local_verified"},
              {"client_message_id", clientId}};
}

class OutgoingBodyMemoryTest : public ::testing::Test {
protected:
  void SetUp() override { identity.setActiveSlot(QStringLiteral("SLOTA")); }
  ManualClock clock;
  ManualIdentity identity;
  // Declared last because it is built from the two members above; it is also destroyed first,
  // while both still exist. SetUp signs in after this construction, so the memory has to follow
  // later changes of the identity.
  OutgoingBodyMemory memory{identity, clock};
};

TEST_F(OutgoingBodyMemoryTest, KeepsTheFirstEncryptedBodyPerChatAndIdForTwentyMinutes) {
  memory.remember(5, encryptedBody(" c1 ", "n1"));
  memory.remember(5, encryptedBody("c1", "n2"));  // a repeat never replaces the first
  memory.remember(6, encryptedBody("c1", "n3"));
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c1")), encryptedBody(" c1 ", "n1"));
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral(" c1 ")), encryptedBody(" c1 ", "n1"));
  EXPECT_EQ(memory.bodyFor(6, QStringLiteral("c1")), encryptedBody("c1", "n3"));
  EXPECT_EQ(memory.bodyFor(7, QStringLiteral("c1")), std::nullopt);
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c2")), std::nullopt);

  clock.advance(1200s);
  EXPECT_TRUE(memory.bodyFor(5, QStringLiteral("c1"))) << "exactly twenty minutes old is still kept";
  // The lookup at exactly 1,200 s did not renew the entry, so one more millisecond ends it. The
  // size is back to 0 after the failed lookup, and the id is free for a new first body.
  clock.advance(1ms);
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c1")), std::nullopt);
  EXPECT_EQ(memory.size(), 0u);
  memory.remember(5, encryptedBody("c1", "n4"));
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c1")), encryptedBody("c1", "n4")) << "a new first body after expiry";
}

TEST_F(OutgoingBodyMemoryTest, NeverKeepsPlaintextOrBodiesWithoutAClientId) {
  // The flag has to be the boolean true: the text "true" is refused like false or a missing flag.
  // An id of blanks counts as no id, and a body that is not an object is passed over without an
  // exception.
  const std::vector<Json> refused = {
      Json{{"text", "hello"}, {"encrypted", false}, {"client_message_id", "c1"}},
      Json{{"text", "hello"}, {"client_message_id", "c2"}},
      Json{{"encrypted", "true"}, {"text", "hello"}, {"client_message_id", "c3"}},
      Json{{"encrypted", true}, {"nonce", "n"}},
      Json{{"encrypted", true}, {"nonce", "n"}, {"client_message_id", "  "}},
      Json::array(),
  };
  for (const Json& body : refused) memory.remember(5, body);
  EXPECT_EQ(memory.size(), 0u);
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c1")), std::nullopt);
}

TEST_F(OutgoingBodyMemoryTest, AnAccountSwitchOrASignOutForgetsEverything) {
  memory.remember(5, encryptedBody("c1", "n1"));
  identity.setActiveSlot(QStringLiteral("SLOTB"));
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c1")), std::nullopt);
  identity.setActiveSlot(QStringLiteral("SLOTA"));
  EXPECT_EQ(memory.bodyFor(5, QStringLiteral("c1")), std::nullopt) << "switching back does not bring it back";

  memory.remember(5, encryptedBody("c1", "n2"));
  identity.setActiveSlot(std::nullopt);
  EXPECT_EQ(memory.size(), 0u);
  memory.remember(5, encryptedBody("c1", "n3"));
  EXPECT_EQ(memory.size(), 0u) << "nothing is kept without a signed-in account";
}

}  // namespace
