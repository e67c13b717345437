/*
 * Checks how E2EEStateManager switches frame cryptors on and off from its record of which
 * participants have a key. Registration enables a cryptor at once if its participant is marked;
 * otherwise it stays off, and a receiver also starts an eight second wait that ends in the timeout
 * callback. Marking, rebinding, replacing and disposing act on the same FrameCryptor objects the
 * tests hold, so both the pointers and the registry are checked.
 */
#include "calls/webrtc/e2ee_state_manager.h"

#include "calls/webrtc/frame_cryptor.h"
#include "calls/webrtc/key_provider.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tamrix::E2EECryptorKind;
using tamrix::E2EEStateManager;
using tamrix::FrameCryptor;

class E2EEStateManagerTest : public ::testing::Test {
protected:
  E2EEStateManagerTest() {
    registry.setOnKeyWaitTimeout([this](const QString& participant, const QString& track, const QString& id) {
      timeouts.emplace_back(participant, track, id);
    });
  }

  // The registry and the test share ownership, so a test can still ask enabled() after the
  // registry has replaced or disposed of the cryptor.
  std::shared_ptr<FrameCryptor> add(const QString& id, E2EECryptorKind kind, const QString& participant,
                                    const QString& track = QStringLiteral("t")) {
    auto cryptor = std::make_shared<FrameCryptor>(
        keys, participant,
        kind == E2EECryptorKind::sender ? FrameCryptor::Direction::encrypt : FrameCryptor::Direction::decrypt,
        tamrix::frame_crypto::Codec::opus);
    registry.registerCryptor(cryptor, id, kind, participant, track);
    return cryptor;
  }

  tamrix::ManualClock clock;
  std::shared_ptr<tamrix::KeyProvider> keys = std::make_shared<tamrix::KeyProvider>(tamrix::KeyProvider::Options{});
  E2EEStateManager registry{clock, tamrix::remoteLogger()};
  std::vector<std::tuple<QString, QString, QString>> timeouts;
};

TEST_F(E2EEStateManagerTest, AReceiverWithoutKeyTimesOutOnceAfterEightSeconds) {
  auto waiting = add("recv:5:a", E2EECryptorKind::receiver, "5", "a");
  EXPECT_FALSE(waiting->enabled());
  ASSERT_EQ(clock.armedTimerDelays(), std::vector{8000ms});
  clock.advance(7999ms);
  EXPECT_TRUE(timeouts.empty());
  clock.advance(1ms);
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts.front(), std::make_tuple(QString("5"), QString("a"), QString("recv:5:a")));
  // The wait is not repeated, so another 20 s without a key adds no second report.
  clock.advance(20s);
  EXPECT_EQ(timeouts.size(), 1u);

  // A key within the wait: the firing does nothing.
  add("recv:6:b", E2EECryptorKind::receiver, "6", "b");
  // With the 5 s below this reaches the 8 s mark of the second receiver, the moment at which its
  // wait would have reported had no key come.
  clock.advance(3s);
  registry.markKeyAvailable("6");
  EXPECT_TRUE(registry.isEnabled("recv:6:b"));
  clock.advance(5s);
  EXPECT_EQ(timeouts.size(), 1u);
}

TEST_F(E2EEStateManagerTest, CryptorsOfAKeyedParticipantStartEnabledWithoutAWait) {
  registry.markKeyAvailable("5");  // nothing registered yet: only remembered
  auto receiver = add("recv:5:a", E2EECryptorKind::receiver, "5", "a");
  // The id contains 5 but the participant is "9", and the key mark is matched by participant, so
  // the sender stays off. A sender starts no wait, hence the timer count of zero.
  auto sender = add("send:5:mic", E2EECryptorKind::sender, "9");
  EXPECT_TRUE(receiver->enabled());
  EXPECT_FALSE(sender->enabled());
  EXPECT_EQ(clock.activeTimerCount(), 0);
  clock.advance(10s);
  EXPECT_TRUE(timeouts.empty());

  // Marking the same participant twice is harmless: the sender is simply enabled.
  registry.markKeyAvailable("9");
  registry.markKeyAvailable("9");
  EXPECT_TRUE(sender->enabled());
  // Falling back for one participant disables its senders and receivers alike.
  auto second = add("recv:9:v", E2EECryptorKind::receiver, "9", "v");
  EXPECT_TRUE(second->enabled());
  registry.markKeyMissing("9");
  EXPECT_FALSE(sender->enabled());
  EXPECT_FALSE(second->enabled());
  EXPECT_TRUE(receiver->enabled());
}

TEST_F(E2EEStateManagerTest, ASecondCryptorUnderOneIdDisposesTheFirstAndCancelsItsWait) {
  auto first = add("recv:5:a", E2EECryptorKind::receiver, "5", "a");
  // With "x" marked beforehand the second cryptor needs no wait, so a timer count of zero shows
  // that the wait of the first was cancelled.
  registry.markKeyAvailable("x");
  auto second = add("recv:5:a", E2EECryptorKind::receiver, "x", "a");
  EXPECT_EQ(registry.cryptorIds(), QStringList{"recv:5:a"});
  EXPECT_EQ(registry.cryptor("recv:5:a"), second);
  EXPECT_TRUE(second->enabled());
  EXPECT_FALSE(first->enabled());
  EXPECT_EQ(clock.activeTimerCount(), 0);
  clock.advance(9s);
  EXPECT_TRUE(timeouts.empty());
}

TEST_F(E2EEStateManagerTest, ProvisionalReceiversGoOnlyToTheParticipantOfTheirOwnConnection) {
  // The participant is still provisional, but the middle part of the id names the connection:
  // recv:5:a belongs to peer 5 and recv:6:b to peer 6.
  auto own = add("recv:5:a", E2EECryptorKind::receiver, "pending_a", "a");
  auto otherPeer = add("recv:6:b", E2EECryptorKind::receiver, "pending_b", "b");
  EXPECT_EQ(registry.forceEnableForParticipant("7"), 0);
  EXPECT_FALSE(own->enabled());

  keys->setKey("5", 0, QByteArray(32, 'k'));
  registry.markKeyAvailable("5");
  // Returns how many cryptors were enabled. The call rebinds recv:5:a from pending_a to "5" in the
  // registry and in the cryptor, and leaves recv:6:b alone.
  EXPECT_EQ(registry.forceEnableForParticipant("5"), 1);
  EXPECT_TRUE(own->enabled());
  EXPECT_EQ(own->participantId(), "5");
  EXPECT_EQ(registry.participantOf("recv:5:a"), "5");
  EXPECT_FALSE(otherPeer->enabled()) << "another peer's frames never get this participant's key";
  EXPECT_EQ(otherPeer->participantId(), "pending_b");
  // Both receivers were registered at the same time, but only the one still without a key reports.
  clock.advance(8s);
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(std::get<2>(timeouts.front()), "recv:6:b");
}

TEST_F(E2EEStateManagerTest, RebindingFollowsTheNewParticipantsKeyAndForgetsAnUnusedProvisionalId) {
  registry.markKeyAvailable("pending_a");
  auto cryptor = add("recv:5:a", E2EECryptorKind::receiver, "pending_a", "a");
  EXPECT_TRUE(cryptor->enabled());
  // Participant "5" has no key yet, so the cryptor goes off although pending_a had one. No other
  // cryptor uses pending_a, so its mark is dropped too.
  registry.updateParticipantBinding("recv:5:a", "5");
  EXPECT_FALSE(cryptor->enabled());
  EXPECT_EQ(cryptor->participantId(), "5");
  EXPECT_FALSE(registry.hasKey("pending_a"));
  // An id that is not registered is ignored, without creating an entry.
  registry.updateParticipantBinding("recv:unknown", "5");
  registry.markKeyAvailable("5");
  EXPECT_TRUE(cryptor->enabled());

  // Clears the key marks along with the cryptors; a mark left for "5" would enable the next call's
  // cryptor before its key had arrived.
  registry.disposeAll();
  EXPECT_TRUE(registry.cryptorIds().isEmpty());
  EXPECT_FALSE(cryptor->enabled());
  EXPECT_FALSE(registry.hasKey("5"));
  auto later = add("recv:5:a", E2EECryptorKind::receiver, "5", "a");
  EXPECT_FALSE(later->enabled()) << "a new call starts from an empty participant set";
}

}  // namespace
