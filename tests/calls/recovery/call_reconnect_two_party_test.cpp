// A direct audio call between two whole call services on real WebRTC media: Anna's machine moves
// from Wi-Fi to mobile under the call (a scripted link source under her connectivity provider),
// her side opens a hand-over epoch and restarts ICE on a fresh connection, Boris answers the
// restart offer, and audio flows both ways again. When her signaling goes deaf at the switch,
// the fallbacks of the hand-over reconnect it, and the lost offer goes again when Boris rejoins.
#include "calls/call_log_tally.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/recovery/call_network_handover.h"
#include "calls/webrtc_session/call_two_party_fixture.h"
#include "providers/connectivity_provider.h"
#include "providers/network_link_source.h"

#include <algorithm>

namespace call_reconnect_two_party_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ScriptedNetwork : public NetworkLinkSource {
public:
  NetworkLinks current{NetworkType::wifi};
  QCoro::Task<NetworkLinks> checkLinks() override { return answer(current); }
  void startWatching() override {}
  void stopWatching() override {}
  void change(NetworkLinks links) {
    current = links;
    Q_EMIT linksChanged(links);
  }

private:
  static QCoro::Task<NetworkLinks> answer(NetworkLinks links) { co_return links; }
};

class CallReconnectTwoPartyTest : public CallTwoPartyFixture {
protected:
  bool audioBothWays(int64_t sinceAnna, int64_t sinceBoris) {
    const auto a = inbound(anna, boris.party->userId);
    const auto b = inbound(boris, anna.party->userId);
    return a && b && a->packetsReceived > sinceAnna && b->packetsReceived > sinceBoris &&
           a->audioLevel.value_or(0) >= 0.02 && b->audioLevel.value_or(0) >= 0.02;
  }
};

TEST_F(CallReconnectTwoPartyTest, ANetworkSwitchRestartsIceAndTheAudioComesBackAtBothEnds) {
  ScriptedNetwork links;
  ConnectivityProvider provider(Clock::system(), &links);
  provider.setServerRecovery([]() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); });
  runTask(provider.initialize());
  anna.calls->webrtcPath().attachConnectivity(&provider);
  const CallLogTally annaLog(anna.calls->log());
  const CallLogTally borisLog(boris.calls->log());

  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString();
  ASSERT_TRUE(waitUntil([&] { return audioBothWays(0, 0); }, 10s));

  links.change({NetworkType::mobile});
  EXPECT_EQ(anna.calls->webrtcPath().handover()->handoverEpoch(), 1);
  EXPECT_GE(annaLog.count(QStringLiteral("🌐 Network switch detected: wifi -> mobile")), 1);
  ASSERT_TRUE(waitUntil([&] { return annaLog.count(QStringLiteral("✅ ICE restart offer отправлен для")) == 1; }, 10s))
      << annaLog.text();
  // The restart is a new connection on both sides: its inbound counters start again from zero.
  ASSERT_TRUE(waitUntil([&] { return borisLog.count(QStringLiteral("✅ Answer отправлен пользователю")) >= 2; }, 10s))
      << borisLog.text();
  ASSERT_TRUE(waitUntil([&] { return audioBothWays(0, 0); }, 20s))
      << anna.calls->log().lines().join('\n').toStdString() << "\n---\n"
      << boris.calls->log().lines().join('\n').toStdString();
  EXPECT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 10s));
  // The path change that follows the switch meets the shared cooldown: the epoch rose once.
  EXPECT_EQ(anna.calls->webrtcPath().handover()->handoverEpoch(), 1);

  runTask(anna.calls->hangup(), 10s);
  EXPECT_TRUE(waitUntil([&] { return boris.calls->state().phase == CallPhase::ended; }, 5s));
}

TEST_F(CallReconnectTwoPartyTest, SignalingDeafAtASwitchIsReconnectedAfter6sAndTheLostOfferGoesAgain) {
  ScriptedNetwork links;
  ConnectivityProvider provider(Clock::system(), &links);
  provider.setServerRecovery([]() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); });
  runTask(provider.initialize());
  anna.calls->webrtcPath().attachConnectivity(&provider);
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s));
  ASSERT_TRUE(waitUntil([&] { return audioBothWays(0, 0); }, 10s));
  const CallLogTally annaLog(anna.calls->log());
  const auto fallbacks = [&annaLog] {
    return annaLog.count(QStringLiteral("📡 Handover fallback: forcing signaling reconnect after delayed ICE recovery"));
  };

  // Anna's relay connection stays open but carries nothing from the moment her network changes:
  // her restart offer is lost on the way.
  const int64_t annaId = anna.party->userId;
  callsHere.deafenSignalingOf(callId, annaId);
  ASSERT_EQ(callsHere.servedRelayPeersOf(callId, annaId), 0);
  links.change({NetworkType::mobile});
  CallNetworkHandover* handover = anna.calls->webrtcPath().handover();
  EXPECT_TRUE(handover->signalingFallbackArmed());
  ASSERT_TRUE(waitUntil([&] { return fallbacks() == 1; }, 15s)) << annaLog.text();
  // The forced reconnect opens a new connection the relay serves.
  EXPECT_TRUE(waitUntil([&] { return callsHere.servedRelayPeersOf(callId, annaId) == 1; }, 10s));
  ASSERT_TRUE(waitUntil([&] { return audioBothWays(0, 0) && connected(anna) && connected(boris); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString() << "\n---\n"
      << boris.calls->log().lines().join('\n').toStdString();
  EXPECT_EQ(fallbacks(), 1);
  // The restart offer the deaf channel lost goes again by whichever comes first. Her old
  // connection closing, Boris reconnects too and joins again while it still waits in
  // have-local-offer: it goes to him once more. Where his rejoin takes longer than the 8 s rebuild
  // (a loaded machine: his token and his new connection), the rebuild offers anew first and the
  // call comes back on that; his rejoin then finds no offer waiting. The rebuild runs once at most.
  const int64_t borisId = boris.party->userId;
  const QString reoffer = QStringLiteral("👋 user-joined: повторяем initial-offer для %1").arg(borisId);
  const QString rebuild = QStringLiteral("🛠️ Handover fallback: controlled rebuild for peer=%1").arg(borisId);
  const QString offerSent = QStringLiteral("✅ Offer отправлен пользователю %1").arg(borisId);
  const auto lineWith = [&annaLog](const QString& part, qsizetype from = 0) {
    const QStringList& lines = annaLog.lines();
    for (qsizetype i = from; i < lines.size(); ++i)
      if (lines[i].contains(part)) return i;
    return qsizetype(-1);
  };
  const qsizetype reoffered = lineWith(reoffer);
  const qsizetype rebuilt = lineWith(rebuild);
  const qsizetype first = reoffered < 0 || rebuilt < 0 ? std::max(reoffered, rebuilt) : std::min(reoffered, rebuilt);
  ASSERT_GE(first, 0) << "neither the rejoin nor the rebuild offered again\n" << annaLog.text();
  EXPECT_GT(lineWith(offerSent, first + 1), first) << annaLog.text();
  EXPECT_LE(annaLog.count(rebuild), 1);
  EXPECT_EQ(handover->handoverEpoch(), 1);

  runTask(anna.calls->hangup(), 10s);
  EXPECT_TRUE(waitUntil([&] { return boris.calls->state().phase == CallPhase::ended; }, 5s));
}

}  // namespace

}  // namespace call_reconnect_two_party_test
