/*
 * Puts two accounts, Anna and Boris, into one call and checks what each receives when the other
 * signals through a loopback relay. Each side has a WebSocket channel and a CallService on top of
 * it; enter() takes a side through token, join and connect, and messages the relay delivers
 * collect in `received`. Tests that leave one side unconnected exercise the pending queue. Since
 * arrival is asynchronous, a test for something that must not arrive sends a later marker message
 * and waits for that. The fallback test moves both sides to QUIC by probes timed on the manual
 * clock.
 */
#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/signaling/quic_call_signaling_service.h"
#include "config/quic_routing_config.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "models/connectivity_types.h"
#include "platform/app_lifecycle.h"
#include "services/network/dns_resolver_cache.h"
#include "support/fake_quic_service.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Two accounts' call services in one call, whose signaling meets through the loopback relay.
class CallSignalingSenderTest : public CallCoreFixture {
protected:
  // The service refers to the channel and is declared after it, so it is destroyed first. The
  // message callback holds a reference to the Side, which therefore must stay at one address.
  struct Side {
    CallParty* party = nullptr;
    std::unique_ptr<CallSignalingService> channel;
    std::unique_ptr<CallService> calls;
    std::vector<Json> received;
    int receivedOf(const char* type) const {
      return static_cast<int>(std::count_if(received.begin(), received.end(), [type](const Json& m) {
        return m.value("type", "") == std::string(type);
      }));
    }
  };

  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    anna.party = &addParty(0);
    boris.party = &addParty(1);
    chatId = chats.createChat(anna.party->slot, {boris.party->slot}, QStringLiteral("direct"));
    for (Side* side : {&anna, &boris}) build(*side);
    callId = callsHere.startCall(anna.party->slot, chatId);
    QuicRoutingConfig::resetForTests();
    ASSERT_TRUE(quic.start());
    callsHere.gateQuicRelay(quic.callRelay());
  }
  // Services go before the channels they use, and both before the base fixture takes down what
  // they were built on.
  void TearDown() override {
    for (Side* side : {&anna, &boris}) {
      side->calls.reset();
      side->channel.reset();
    }
    CallCoreFixture::TearDown();
  }
  // Can be called again on the same side to change the transport or sealing mode. `received` is
  // not cleared by it.
  void build(Side& side, CallSignalingSender::Transport transport = {}, bool sealed = false, bool strict = false) {
    CallParty* p = side.party;
    // The old service refers to the channel that the next line replaces, so it has to go first.
    side.calls.reset();
    side.channel = std::make_unique<CallSignalingService>(*p->api, channelClock);
    CallSignalingCallbacks callbacks;
    callbacks.onMessage = [&side](const Json& message) { side.received.push_back(message); };
    side.channel->setCallbacks(callbacks);
    // The token is read through this pointer at each request for it, so a token renewed later is
    // picked up.
    ApiService* api = p->api.get();
    side.calls = std::make_unique<CallService>(
        CallService::Collaborators{*p->api,
                                   *p->deviceIds,
                                   probe,
                                   clock,
                                   *side.channel,
                                   sealed ? p->manager.get() : nullptr,
                                   nullptr,
                                   CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                         [p] { return std::optional<QString>(p->slot); }},
                                   [api] { return api->token(); },
                                   CallMediaPorts{},
                                   transport,
                                   [sealed] { return sealed; },
                                   [strict] { return strict; },
                                   nullptr,
                                   {},
                                   {}});
  }
  // Token, join and the relay, as the start and the accept do them.
  void enter(Side& side) {
    side.calls->beginOutgoingCall(callId, chatId, false);
    side.calls->setPhase(CallPhase::connecting);
    runTask(side.calls->joinFlow().issueCallToken());
    runTask(side.calls->joinFlow().joinCall());
    runTask(side.calls->connectSignaling());
  }
  // Return probes that build the QUIC call signaling channel against the loopback QUIC relay;
  // while `*trusts` is false the channel is handed a CA other than the relay's.
  CallSignalingSender::Transport quicTransport(CallParty& party, int* probes, bool* trusts) {
    CallSignalingSender::Transport transport;
    // Runs once per probe and reads the trust flag each time, so a test can let one probe fail and
    // the next succeed. The count goes up before any connection is tried and so includes failed
    // probes.
    transport.quic = [this, &party, probes, trusts]() -> std::optional<CallSignalingSender::QuicChannel> {
      ++*probes;
      QuicClientConfig config = FakeQuicService::trustingClientConfig();
      if (!*trusts) config.trustedCaPem = TestCertificate::generate().caPem;
      QuicCallSignalingService::Connectivity connectivity;
      // Links are reported as Wi-Fi and the watcher never signals a change, so network events play
      // no part in these tests.
      connectivity.checkLinks = []() -> QCoro::Task<NetworkLinks> { co_return NetworkLinks{NetworkType::wifi}; };
      connectivity.watch = [](QObject*, std::function<void(const NetworkLinks&)>) { return QMetaObject::Connection(); };
      auto channel = std::make_shared<QuicCallSignalingService>(
          QuicCallSignalingService::Collaborators{*party.api, channelClock, dns, connectivity, AppLifecycle::instance(),
                                                  remote},
          config, quic.port());
      CallSignalingSender::QuicChannel made;
      made.channel = channel;
      // The hooks below use a raw pointer; the shared pointer stored beside them in `made` keeps
      // the channel alive.
      QuicCallSignalingService* raw = channel.get();
      made.established = [raw] { return raw->isConnected(); };
      // Reduces the connection handle to a flag: a null handle means the connection is gone.
      made.setConnectionChanged = [raw](std::function<void(bool present)> changed) {
        raw->setOnConnectionChanged(
            [changed](const QuicConnectionHandle& connection) { changed(!connection.isNull()); });
      };
      made.setFallback = [raw](std::function<void()> fallback) { raw->setOnFallbackToLegacy(std::move(fallback)); };
      made.dispose = [raw] { raw->dispose(); };
      return made;
    };
    return transport;
  }
  QCoro::Task<void> send(Side& from, const char* type, int64_t target) {
    return from.calls->signaling().sendSignaling(Json{{"type", type}, {"sdp", "v=0"}}, target);
  }

  // The channels run on this clock and the call services on the fixture's own, so advancing the
  // latter by many seconds does not set off the channels' timers.
  ManualClock channelClock;
  TempDir logs;
  RemoteLoggerService remote{channelClock, logs.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>()};
  // Lookups through this cache fail, so no test depends on a real resolver.
  DnsResolverCache dns{[](QString host) -> QCoro::Task<QList<QHostAddress>> {
    throw AppException(QStringLiteral("Failed host lookup: '%1'").arg(host));
  }};
  FakeQuicService quic{&service};
  int64_t chatId = 0;
  QString callId;
  Side anna;
  Side boris;
};

TEST_F(CallSignalingSenderTest, TwoCallServicesMeetThroughTheRelay) {
  // Boris enters first, which fixes the roles: he is told that Anna joined, and her participant
  // list holds only him.
  enter(boris);
  enter(anna);
  ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("user-joined") == 1; }));
  EXPECT_EQ(boris.received.back()["userId"], anna.party->userId);
  // The joiner is told who is there: the relay writes it right behind the handshake.
  ASSERT_TRUE(waitUntil([&] { return anna.receivedOf("participants-list") == 1; }));
  const auto listed = std::find_if(anna.received.begin(), anna.received.end(), [](const Json& m) {
    return m.value("type", "") == std::string("participants-list");
  });
  EXPECT_EQ((*listed)["participants"], Json::array({boris.party->userId}));

  runTask(send(anna, "offer", boris.party->userId));
  ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("offer") == 1; }));
  const Json offer = boris.received.back();
  EXPECT_EQ(offer["target"], boris.party->userId);
  EXPECT_EQ(offer["userId"], anna.party->userId);

  // Whatever sender id a client writes, the relay says who sent it.
  boris.calls->signaling().sendSignalingMessage(Json{{"type", "hangup"}, {"userId", 999}});
  ASSERT_TRUE(waitUntil([&] { return anna.receivedOf("hangup") == 1; }));
  EXPECT_EQ(anna.received.back()["userId"], boris.party->userId);

  // Ending the call on one side closes its channel, and the relay reports the departure to the
  // other.
  runTask(boris.calls->cleanupInternal(CallPhase::ended));
  ASSERT_TRUE(waitUntil([&] { return anna.receivedOf("user-left") == 1; }));
  EXPECT_EQ(anna.received.back()["userId"], boris.party->userId);
}

TEST_F(CallSignalingSenderTest, OfflineSendsQueueByPeerAndTypeAndFlushInPriorityOrder) {
  // Only Boris connects. Anna has a call in the connecting phase but no channel, so her sends
  // below take the offline path.
  enter(boris);
  CallSignalingSender& out = anna.calls->signaling();
  anna.calls->beginOutgoingCall(callId, chatId, false);
  anna.calls->setPhase(CallPhase::connecting);
  const int64_t peer = boris.party->userId;

  runTask(send(anna, "answer", peer));  // 25 s old at the flush
  EXPECT_EQ(anna.calls->log().linesWith("🔁 Signaling reconnect requested (source=answer)"), 1);
  clock.advance(std::chrono::seconds(6));
  out.sendSignalingMessage(Json{{"type", "transport-selected"}, {"transport", "quic"}}, peer);  // 19 s old
  clock.advance(std::chrono::seconds(14));
  // Twenty seconds have passed since the answer was queued. The queue holds one entry per peer and
  // type, so the second offer does not add another.
  runTask(send(anna, "offer", peer));
  runTask(send(anna, "offer", peer));  // replaces the first in its place
  out.sendSignalingMessage(Json{{"type", "transport-capabilities"}}, peer);
  runTask(send(anna, "ice-candidate", peer));
  EXPECT_EQ(anna.calls->log().linesWith("⚠️ Signaling drop (offline): type=ice-candidate target=" +
                                        QString::number(peer)),
            1);
  // Reconnects are asked for at most every 1.5 s, and never for a candidate.
  EXPECT_EQ(anna.calls->log().linesWith("🔁 Signaling reconnect requested"), 3);
  // Left are the answer, transport-selected, one offer and transport-capabilities; the candidate
  // was dropped, not queued. The three reconnect requests came at 0 s, 6 s and 20 s, and the later
  // sends at 20 s fell within the 1.5 s limit.
  EXPECT_EQ(out.pending().size(), 4u);
  clock.advance(std::chrono::seconds(5));

  runTask(anna.calls->joinFlow().issueCallToken());
  runTask(anna.calls->joinFlow().joinCall());
  runTask(anna.calls->connectSignaling());
  // At 25 s the answer is too old and is discarded, while transport-selected at 19 s and the two
  // entries aged 5 s are still sent.
  EXPECT_EQ(anna.calls->log().linesWith("🧹 Pending signaling drop stale: 1 item(s)"), 1);
  EXPECT_EQ(anna.calls->log().linesWith("📨 Flushing pending signaling: 3 item(s)"), 1);
  ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("offer") == 1; }));
  std::vector<std::string> order;
  // The relay's own notices are skipped, so that `order` holds just what Anna queued.
  // Transport-selected was queued first but leaves second, which shows that priority decides and
  // not age.
  for (const Json& message : boris.received) {
    const std::string type = message.value("type", "");
    if (type != "user-joined" && type != "participants-list") order.push_back(type);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"transport-capabilities", "transport-selected", "offer"}));
  EXPECT_TRUE(out.pending().empty());
}

TEST_F(CallSignalingSenderTest, AFullQueueEvictsTheOldestOnlyForANewKey) {
  CallSignalingSender& out = anna.calls->signaling();
  // Fills the queue to its 24 places with one offer per target, each stamped 1 ms after the one
  // before, so target 1 is the oldest.
  for (int64_t target = 1; target <= CallSignalingSender::kQueueCapacity; ++target) {
    out.enqueuePendingSignaling({Json{{"type", "offer"}, {"n", target}}, target, false, clock.nowMs() + target});
  }
  // An offer for target 5 is already queued, so it is replaced where it stands, at index 4, and
  // nothing is evicted.
  out.enqueuePendingSignaling({Json{{"type", "offer"}, {"n", 99}}, 5, false, clock.nowMs() + 99});
  EXPECT_EQ(anna.calls->log().linesWith("🧹 Pending signaling capacity reached"), 0);
  auto queued = out.pending();
  ASSERT_EQ(queued.size(), 24u);
  EXPECT_EQ(queued[4].message["n"], 99);

  // The type is part of the key: an answer for target 1 is new although an offer for 1 is queued.
  // The oldest entry, that very offer, makes room, so target 2 moves to the front.
  out.enqueuePendingSignaling({Json{{"type", "answer"}}, 1, false, clock.nowMs() + 100});
  EXPECT_EQ(anna.calls->log().linesWith("🧹 Pending signaling capacity reached, evict oldest item"), 1);
  queued = out.pending();
  ASSERT_EQ(queued.size(), 24u);
  EXPECT_EQ(queued.front().targetUserId, 2);
  EXPECT_EQ(queued.back().type(), QStringLiteral("answer"));
}

TEST_F(CallSignalingSenderTest, AFlushAfterTheCallEndedSendsNothing) {
  enter(boris);
  anna.calls->beginOutgoingCall(callId, chatId, false);
  // Anna is not connected yet, so this offer goes into the queue.
  runTask(send(anna, "offer", boris.party->userId));
  runTask(anna.calls->joinFlow().issueCallToken());
  runTask(anna.calls->joinFlow().joinCall());
  // The call ends after the join but before the channel connects, so the connection still opens
  // and its flush finds an ended call. The queue must then be emptied without sending.
  anna.calls->setPhase(CallPhase::ended);
  runTask(anna.calls->connectSignaling());
  EXPECT_TRUE(anna.calls->signaling().pending().empty());
  // A message written after the flush on the same channel: the relay hands Boris a flushed offer
  // before it.
  ASSERT_TRUE(anna.channel->isConnected());
  anna.channel->send(Json{{"type", "hangup"}});
  ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("hangup") == 1; }));
  EXPECT_EQ(boris.receivedOf("offer"), 0);
}

TEST_F(CallSignalingSenderTest, InStrictModeAnOfferThatCannotBeSealedIsNotSentInPlain) {
  struct Case {
    bool strict;
    int offersArriving;
  };
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    SCOPED_TRACE(c.strict);
    // A new call in each pass, so the relay starts with no members from the previous one.
    callId = callsHere.startCall(anna.party->slot, chatId);
    // Rebuilding keeps the messages already received, and a hangup from the first pass would
    // satisfy the wait of the second at once.
    boris.received.clear();
    build(boris);
    // Only Anna is given a manager to seal with, and strict mode applies to her sending.
    build(anna, {}, true, c.strict);
    enter(boris);
    enter(anna);
    ASSERT_TRUE(anna.channel->isE2ESignalingEnabled());
    // No device key is left on the server: nothing can seal the offer.
    for (Side* side : {&anna, &boris}) auth.account(side->party->slot)->encryptionKeys.clear();
    runTask(send(anna, "offer", boris.party->userId));
    // The marker: it is sent after the offer and arrives in both modes, so once it is there an
    // offer still missing was not sent.
    anna.calls->signaling().sendSignalingMessage(Json{{"type", "hangup"}}, boris.party->userId);
    ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("hangup") == 1; }));
    EXPECT_EQ(boris.receivedOf("offer"), c.offersArriving);
    EXPECT_EQ(boris.receivedOf("e2e_signaling"), 0);
    // The rebuild gave Anna a new service and log, so the count covers this pass alone.
    EXPECT_EQ(anna.calls->log().linesWith("🛑 E2E signaling (strict): не отправлено (type=offer"),
              c.strict ? 1 : 0);
  }
}

// The call meets over the WebSocket relay, falls back, and probes its way back to QUIC: the
// channel the probe builds is the QUIC call signaling channel against the loopback QUIC relay,
// which admits only the call's own tokens. Anna's first probe does not trust the relay's
// certificate and fails; once both are back on QUIC their WebSocket channels are gone, so what
// still arrives crossed the QUIC relay.
TEST_F(CallSignalingSenderTest, AFallbackProbesItsWayBackAndTheCallMeetsAgainOverQuic) {
  int annaProbes = 0;
  // False makes the first probe use a foreign CA, so its handshake with the relay fails.
  bool annaTrusts = false;
  std::vector<Json> statuses;
  CallSignalingSender::Transport annaTransport = quicTransport(*anna.party, &annaProbes, &annaTrusts);
  annaTransport.reportRuntimeStatus = [&statuses](Json status) { statuses.push_back(std::move(status)); };
  int borisProbes = 0;
  bool borisTrusts = true;
  build(anna, annaTransport);
  build(boris, quicTransport(*boris.party, &borisProbes, &borisTrusts));
  enter(boris);
  enter(anna);
  runTask(send(anna, "offer", boris.party->userId));
  ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("offer") == 1; }));
  CallSignalingSender& out = anna.calls->signaling();

  // Signaling stays on the WebSocket while a timer for the first return probe is armed, which is
  // what makes a promotion pending.
  out.fallbackToWebSocketSignaling();
  EXPECT_EQ(anna.calls->log().linesWith("🔀 QUIC→WS fallback: signaling переключён на WebSocket"), 1);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["label"], "QUIC fallback: WebSocket active");
  EXPECT_TRUE(out.promotionPending());

  // The first probe fails and the next one is due 10 s later.
  ASSERT_TRUE(advanceWhenArmed(clock, std::chrono::seconds(8)));
  ASSERT_TRUE(waitUntil(
      [&] { return anna.calls->log().linesWith("⚠️ QUIC return-probe не удался (attempt=1)") == 1; },
      std::chrono::seconds(10)));
  EXPECT_EQ(statuses.back()["active_transport"], "legacy");
  ASSERT_TRUE(waitForArmedTimer(clock, std::chrono::seconds(10)));
  EXPECT_EQ(
      anna.calls->log().linesWith("📡 QUIC return-probe запланирован через 10s (attempt=2, reason=return_probe_retry)"),
      1);
  EXPECT_FALSE(out.activeIsQuic());

  // Set before the clock moves, because the second probe builds its channel configuration when its
  // timer fires.
  annaTrusts = true;
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(waitUntil([&] { return out.activeIsQuic(); }, std::chrono::seconds(10)));
  EXPECT_EQ(annaProbes, 2);
  EXPECT_FALSE(out.promotionPending());
  EXPECT_EQ(anna.calls->log().linesWith("✅ QUIC signaling восстановлен после fallback"), 1);
  EXPECT_EQ(statuses.back()["label"], "QUIC restored");

  // Anna is on QUIC and Boris still on the WebSocket relay, so he has to fall back and probe in
  // turn before the two can meet again.
  boris.calls->signaling().fallbackToWebSocketSignaling();
  ASSERT_TRUE(advanceWhenArmed(clock, std::chrono::seconds(8)));
  ASSERT_TRUE(waitUntil([&] { return boris.calls->signaling().activeIsQuic(); }, std::chrono::seconds(10)));
  EXPECT_EQ(borisProbes, 1);
  // Each came in with its own call token, and the channels they left go.
  ASSERT_TRUE(waitUntil([&] { return quic.callRelay().activeMembers(callId) == 2; }));
  // With both WebSocket channels closed, a message that arrives from here on can only have crossed
  // the QUIC relay.
  ASSERT_TRUE(waitUntil([&] { return !anna.channel->isConnected() && !boris.channel->isConnected(); }));

  runTask(send(anna, "offer", boris.party->userId));
  // Two in total: the first offer came over the WebSocket before the fallback. The sender id check
  // below shows that the QUIC relay also replaces a written id of 999.
  ASSERT_TRUE(waitUntil([&] { return boris.receivedOf("offer") == 2; }));
  EXPECT_EQ(boris.received.back()["userId"], anna.party->userId);
  EXPECT_EQ(boris.received.back()["target"], boris.party->userId);
  boris.calls->signaling().sendSignalingMessage(Json{{"type", "hangup"}, {"userId", 999}});
  ASSERT_TRUE(waitUntil([&] { return anna.receivedOf("hangup") == 1; }));
  EXPECT_EQ(anna.received.back()["userId"], boris.party->userId);
}

TEST(CallSignalingPromotion, ReturnProbeDelaysGrowToThirtySeconds) {
  std::vector<int64_t> delays;
  // Attempts count from 1. The delay grows from 8 s to 30 s at attempt 6 and stays there, so
  // attempt 7 gives 30 again; the first two values are the ones the fallback test waits for.
  for (int attempt = 1; attempt <= 7; ++attempt) delays.push_back(CallSignalingSender::promotionDelay(attempt).count());
  EXPECT_EQ(delays, (std::vector<int64_t>{8, 10, 15, 20, 25, 30, 30}));
}

}  // namespace
