/*
 * Drives QuicCallSignalingService end to end against an in-process QUIC relay on loopback, with
 * time, DNS and network state under the test's control. The fixture builds channels through
 * party() or joined(), each inside a Party whose callbacks record what the channel reports, and
 * tests then compare those records with what the relay received and what was logged. Back-off,
 * cooldown and probe delays run on a manual clock, so a test moves them with advance() or
 * advanceWhenArmedFor(), while real network traffic is awaited with waitUntil(). Log lines and
 * queued remote entries serve as evidence where a decision leaves no other trace.
 */
#include "calls/signaling/quic_call_signaling_service.h"

#include "calls/keys/call_encryption_manager.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_endpoint.h"
#include "providers/network_link_source.h"
#include "services/api/api_service.h"
#include "services/network/dns_resolver_cache.h"
#include "support/clock_waits.h"
#include "support/fake_quic_service.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// The connectivity monitor as the test drives it.
class ScriptedLinks : public NetworkLinkSource {
public:
  // Wifi is what a new channel finds when it first asks, so the first scripted change is judged
  // against a LAN-class network.
  NetworkLinks current{NetworkType::wifi};
  QCoro::Task<NetworkLinks> checkLinks() override { return answer(current); }
  void startWatching() override {}
  void stopWatching() override {}
  void change(NetworkLinks links) {
    // Stored before the signal goes out, so a handler that calls checkLinks() from inside
    // linksChanged gets the new links and not the old ones.
    current = links;
    Q_EMIT linksChanged(links);
  }

private:
  // A static coroutine with a by-value parameter: its frame owns the copy, so the answer depends
  // neither on this object's lifetime nor on a later change() while the task is pending.
  static QCoro::Task<NetworkLinks> answer(NetworkLinks links) { co_return links; }
};

// Both closures hold the source by reference, so it must outlive every channel given this port.
// The fixture meets that by declaring links before parties, as members are destroyed in reverse
// order.
QuicCallSignalingService::Connectivity connectivityOf(NetworkLinkSource& links) {
  QuicCallSignalingService::Connectivity port;
  port.checkLinks = [&links] { return links.checkLinks(); };
  port.watch = [&links](QObject* context, std::function<void(const NetworkLinks&)> onChange) {
    // Passing context as the receiver ties the subscription to it: Qt drops the connection when
    // that object is destroyed, and the callback is not run afterwards.
    return QObject::connect(&links, &NetworkLinkSource::linksChanged, context, std::move(onChange));
  };
  return port;
}

// The result follows the object's iteration order and list equality compares positions, so an
// expectation built on this pins the order of the fields as well as their presence.
QStringList keysOf(const Json& object) {
  QStringList keys;
  for (const auto& [key, value] : object.items()) keys << QString::fromStdString(key);
  return keys;
}

// One channel with what it reported to its owner.
struct Party {
  std::unique_ptr<QuicCallSignalingService> channel;
  std::vector<Json> messages;
  QStringList errors;
  int disconnects = 0;
  int reconnects = 0;
  int fallbacks = 0;
  int connectionChanges = 0;
  // A subset of connectionChanges: the two are equal exactly when no usable connection was ever
  // handed to the owner.
  int nullConnections = 0;
  QStringList refreshReasons;

  // The is_object() check has to come first, because value() throws on JSON that is not an object,
  // and an array such as [1,2] does reach messages in one of the tests.
  bool hasMessageOfType(const std::string& type) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const Json& m) { return m.is_object() && m.value("type", "") == type; });
  }
};

class QuicCallSignalingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(ServerHostSettings{});
    // The run is pinned to the loopback server: its host is the relay's.
    AppConfig::setServerUrlOverride(QStringLiteral("http://127.0.0.1:8787"));
    ASSERT_TRUE(quic.start());
    // Each token maps to the user id the relay stamps on forwarded messages, which is why an offer
    // sent under t7 arrives with userId 7.
    quic.callRelay().acceptTokens({{"t7", 7}, {"t8", 8}});
    // Keeps only the lines logged under the channel's own logger name, so tests can count matches
    // in lines without noise from other loggers. The observer is process-wide and captures this,
    // so the earlier one is kept for TearDown to put back.
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level, const QString& name, const QString& line) {
          if (name == QLatin1String("QuicSignalingService")) lines.push_back(line);
        });
  }
  void TearDown() override {
    // Channels go first, while the relay, the links and the log observer they may still use are in
    // place. Only then is the observer that captures this fixture replaced.
    parties.clear();
    LeveledLogger::setObserver(previousObserver);
    ApiConfig::configure(ServerHostSettings{});
  }

  // Builds an unconnected channel with recording callbacks. A port of 0 selects the running relay
  // and a null api selects the fixture's own service. The returned reference stays valid when more
  // parties are added, because the vector holds pointers and its growth does not move the Party
  // objects that the callbacks refer to.
  Party& party(QuicClientConfig transport = FakeQuicService::trustingClientConfig(), bool withFallback = false,
               quint16 port = 0, const ApiService* api = nullptr) {
    auto p = std::make_unique<Party>();
    Party& self = *p;
    self.channel = std::make_unique<QuicCallSignalingService>(
        QuicCallSignalingService::Collaborators{api ? *api : *rest, clock, dns, connectivityOf(links),
                                                AppLifecycle::instance(), remote},
        std::move(transport), port ? port : quic.port());
    CallSignalingCallbacks callbacks;
    callbacks.onMessage = [&self](const Json& message) { self.messages.push_back(message); };
    callbacks.onError = [&self](const QString& error) { self.errors.push_back(error); };
    callbacks.onDisconnect = [&self] { ++self.disconnects; };
    callbacks.onReconnect = [&self] { ++self.reconnects; };
    callbacks.onRefreshToken = [&self](QString reason) -> QCoro::Task<std::optional<QString>> {
      self.refreshReasons.push_back(reason);
      // Offers no new token. The reconnect tests still succeed, which shows that the channel goes
      // on with the token it already holds; the recorded reason tells which path asked.
      co_return std::nullopt;
    };
    self.channel->setCallbacks(callbacks);
    self.channel->setOnConnectionChanged([&self](const QuicConnectionHandle& connection) {
      ++self.connectionChanges;
      if (connection.isNull()) ++self.nullConnections;
    });
    // Left unset unless asked for, since its presence changes the outcome: with it repeated
    // failures end in a fallback, without it the channel keeps retrying up to its limit.
    if (withFallback) self.channel->setOnFallbackToLegacy([&self] { ++self.fallbacks; });
    parties.push_back(std::move(p));
    return self;
  }

  // Returns once connect() has finished, which may be before the relay has handled the auth line.
  // Callers that need the relay's side wait for the welcome message or for memberCount(). The
  // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
  Party& joined(const QString& token, const QString& callId = QStringLiteral("c1")) {
    Party& p = party();
    p.channel->setCallContext(callId, token, std::nullopt);
    runTask(p.channel->connect());
    EXPECT_TRUE(p.channel->isConnected());
    return p;
  }

  // Searches from the newest member back, because the relay's list keeps growing across reconnects
  // and one token can appear several times. The latest connection wins; -1 means that the token
  // never joined.
  int relayIndexOf(const QString& token) const {
    for (int i = quic.callRelay().memberCount() - 1; i >= 0; --i)
      if (quic.callRelay().member(i).token == token) return i;
    return -1;
  }

  // Matches on the start of the message and skips entries without extra fields. An empty callId
  // accepts any call, which is needed for entries that carry no call_id. Prefixes that end in a
  // space stop a longer stage or event name from matching too.
  std::vector<LogEntry> remoteEntries(const QString& callId, const QString& prefix) const {
    std::vector<LogEntry> out;
    for (const LogEntry& entry : remote.queuedEntries()) {
      if (!entry.message.startsWith(prefix) || !entry.extra) continue;
      if (callId.isEmpty() || entry.extra->value("call_id", std::string()) == callId.toStdString())
        out.push_back(entry);
    }
    return out;
  }

  ManualClock clock;
  // Kept apart from clock so that the API service's time does not mix with the delays the tests
  // look for and advance on the channel's clock.
  ManualClock apiClock;
  TempDir dir;
  // Built from clock and dir, so it has to stay declared after both: default member initializers
  // run in declaration order.
  RemoteLoggerService remote{clock, dir.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>()};
  FakeQuicService quic;
  std::unique_ptr<ApiService> rest = std::make_unique<ApiService>(
      ApiServiceOptions{QStringLiteral("http://127.0.0.1:8787"), nullptr, std::nullopt, &apiClock});
  // Just two names resolve, both to loopback. Any other lookup throws, so a wrongly chosen host
  // shows up as a failed connect and no query leaves the machine.
  DnsResolverCache dns{[](QString host) -> QCoro::Task<QList<QHostAddress>> {
    if (host == QLatin1String("localhost") || host == QLatin1String("relay.test"))
      co_return QList<QHostAddress>{QHostAddress::LocalHost};
    throw AppException(QStringLiteral("Failed host lookup: '%1'").arg(host));
  }};
  ScriptedLinks links;
  // Declared after all the collaborators the channels are built from, so that channels still alive
  // at destruction go before them.
  std::vector<std::unique_ptr<Party>> parties;
  QStringList lines;
  LeveledLogger::Observer previousObserver;
};

TEST(QuicCallSignalingRules, AuthLineFallbackMarkersConnectivityAndDelays) {
  EXPECT_EQ(QuicCallSignalingService::authLine("c", "t", std::nullopt),
            QByteArray(R"({"type":"auth","call_id":"c","token":"t"})"
                       "\n"));
  // A null string counts the same as no owner at all: the owner_host key is left out and not sent
  // empty. The newline belongs to the expected bytes because it ends the line for the reader.
  EXPECT_EQ(QuicCallSignalingService::authLine("c", "t", QString()),
            QByteArray(R"({"type":"auth","call_id":"c","token":"t"})"
                       "\n"));
  EXPECT_EQ(QuicCallSignalingService::authLine("c", "t", QStringLiteral("api2.tamrix.app")),
            QByteArray(R"({"type":"auth","call_id":"c","token":"t","owner_host":"api2.tamrix.app"})"
                       "\n"));

  struct Marker {
    const char* error;
    bool fast;
  };
  // Fast errors mean that no relay could be reached in time or that the path broke. The last two
  // rows mean that a relay did answer and the handshake or the auth was turned down. As
  // "connection refused" is fast and "call auth refused" is not, matching on the bare word
  // "refused" would break the last row.
  for (const Marker& m :
       {Marker{"QUIC connect to 1.2.3.4:4433 timed out", true},
        Marker{"ConnectionLost: connection refused by 127.0.0.1:4433", true},
        Marker{"SocketException: Connection Reset by peer", true}, Marker{"TimeoutException after 0:00:05", true},
        Marker{"OS Error: Connection aborted, errno = 103", true},
        Marker{"SocketException: OS Error: errno = 110", true}, Marker{"operation was canceled", true},
        Marker{"QUIC TLS failure: The certificate is NOT trusted.", false},
        Marker{"ApplicationClosed: code=1 reason=call auth refused", false}}) {
    EXPECT_EQ(QuicCallSignalingService::shouldFastFallbackToLegacy(m.error), m.fast) << m.error;
  }

  struct Links {
    NetworkLinks links;
    QStringList names;
    const char* klass;
  };
  using T = NetworkType;
  // Names come out sorted and without duplicates: wifi, vpn, wifi gives vpn, wifi. A physical link
  // decides the class over a VPN beside it, so wifi with vpn is lan and mobile with vpn is mobile,
  // while vpn or bluetooth alone is overlay. No links at all reads the same as none.
  for (const Links& l :
       {Links{{}, {"none"}, "offline"}, Links{{T::none}, {"none"}, "offline"}, Links{{T::other}, {"other"}, "other"},
        Links{{T::wifi, T::vpn, T::wifi}, {"vpn", "wifi"}, "lan"},
        Links{{T::mobile, T::vpn}, {"mobile", "vpn"}, "mobile"}, Links{{T::vpn}, {"vpn"}, "overlay"},
        Links{{T::bluetooth}, {"bluetooth"}, "overlay"}}) {
    EXPECT_EQ(QuicCallSignalingService::connectivityNames(l.links), l.names);
    EXPECT_EQ(QuicCallSignalingService::connectivityClass(l.names), QString::fromLatin1(l.klass)) << l.klass;
  }
  EXPECT_EQ(QuicCallSignalingService::connectivityClass({"unknown", "none"}), "offline");
  // An overlay alone counts as offline here, although its class name differs. The network change
  // test depends on this for its steps into and out of vpn.
  EXPECT_TRUE(QuicCallSignalingService::isOfflineConnectivityClass("overlay"));
  EXPECT_FALSE(QuicCallSignalingService::isOfflineConnectivityClass("other"));

  // Attempts count from 1 and the delay doubles from 500 ms: the fourth waits 4000, and the fifth
  // would wait 8000 but is held at the 5000 ms cap.
  const std::vector<int64_t> delays = {500, 1000, 2000, 4000, 5000, 5000};
  for (size_t i = 0; i < delays.size(); ++i)
    EXPECT_EQ(QuicCallSignalingService::reconnectDelayMs(int(i) + 1), delays[i]);
}

TEST_F(QuicCallSignalingTest, TheRelayHostComesFromTheAllowListOrThePinnedServer) {
  // Drops the server override set in SetUp, which would otherwise take precedence and hide the
  // choice made from the allow-list.
  AppConfig::resetForTests();
  ServerHostSettings hosts;
  ApiConfig::configure(hosts);
  const ApiService managed(
      ApiServiceOptions{QStringLiteral("https://api2.tamrix.app"), nullptr, std::nullopt, &apiClock});
  const ApiService mirror(
      ApiServiceOptions{QStringLiteral("https://mirror.example.org"), nullptr, std::nullopt, &apiClock});
  Party& p = party(FakeQuicService::trustingClientConfig(), false, 0, &managed);
  struct Case {
    std::optional<QString> owner;
    const char* expected;
  };
  // The owner is trimmed and lower-cased before the lookup, so the first row matches. A host
  // outside the allow-list is ignored in favour of the API base URL's host, the same result as
  // having no owner, while the configured IP fallback host is accepted as it is.
  for (const Case& c : {Case{QStringLiteral(" API2.Tamrix.App "), "api2.tamrix.app"},
                        Case{QStringLiteral("evil.example.org"), "api2.tamrix.app"},
                        Case{hosts.ipFallbackHost, "203.0.113.10"}, Case{std::nullopt, "api2.tamrix.app"}}) {
    p.channel->setCallContext("c1", "t7", c.owner);
    EXPECT_EQ(p.channel->relayHost(), QString::fromLatin1(c.expected)) << c.owner.value_or("none").toStdString();
  }
  // A base URL outside the allow-list leaves the primary host.
  Party& q = party(FakeQuicService::trustingClientConfig(), false, 0, &mirror);
  q.channel->setCallContext("c1", "t7", std::nullopt);
  EXPECT_EQ(q.channel->relayHost(), hosts.primaryHost);
  // The host is worked out on each call: the override takes effect on the existing channel without
  // a new setCallContext().
  AppConfig::setServerUrlOverride(QStringLiteral("http://127.0.0.1:8787"));
  EXPECT_EQ(q.channel->relayHost(), QStringLiteral("127.0.0.1"));
  // The two ApiService objects are locals and are gone before TearDown runs, so the channels built
  // on them have to be dropped here.
  parties.clear();
}

TEST_F(QuicCallSignalingTest, TwoChannelsOfACallMeetThroughTheRelayAndMediaClonesOutliveTheChannel) {
  Party& a = joined("t7");
  Party& b = joined("t8");
  // Both welcomes must be in before anything is sent, because the check below expects the offer at
  // index 1, right after the welcome.
  ASSERT_TRUE(waitUntil([&] { return a.hasMessageOfType("welcome") && b.hasMessageOfType("welcome"); }));
  EXPECT_EQ(quic.callRelay().member(relayIndexOf("t7")).authLineRaw,
            QByteArray(R"({"type":"auth","call_id":"c1","token":"t7"})"));
  // Up after the connect and again after the stream opened.
  EXPECT_GE(a.connectionChanges, 2);
  EXPECT_EQ(a.nullConnections, 0);

  a.channel->send(Json{{"type", "offer"}, {"sdp", "v=0"}});
  a.channel->send(Json{{"type", "candidate"}, {"n", 1}});
  ASSERT_TRUE(waitUntil([&] { return b.hasMessageOfType("candidate"); }));
  EXPECT_EQ(b.messages[1], (Json{{"type", "offer"}, {"sdp", "v=0"}, {"userId", 7}}));
  // The auth line is not counted, only the offer and the candidate.
  EXPECT_EQ(a.channel->messagesWritten(), 2);

  // The clone made after the auth line first, a fresh one next; both carry datagrams.
  QuicConnectionHandle prepared = a.channel->cloneConnectionForMedia();
  QuicConnectionHandle fresh = a.channel->cloneConnectionForMedia();
  QuicConnectionHandle peer = b.channel->cloneConnectionForMedia();
  ASSERT_FALSE(prepared.isNull());
  ASSERT_FALSE(fresh.isNull());
  ASSERT_TRUE(prepared.sendDatagram("audio"));
  EXPECT_EQ(runTask(peer.readDatagram(3000ms)), QByteArray("audio"));

  runTask(a.channel->disconnect());
  EXPECT_FALSE(a.channel->isConnected());
  EXPECT_EQ(a.nullConnections, 1);
  // With this clone released and the channel disconnected, prepared is the only handle left on a's
  // side, so the next datagram shows that one clone is enough to keep the connection open.
  fresh.release();
  // The channel let go of its connection; the media path's clone still holds it open.
  ASSERT_TRUE(prepared.sendDatagram("still"));
  EXPECT_EQ(runTask(peer.readDatagram(3000ms)), QByteArray("still"));
  EXPECT_EQ(a.disconnects, 0) << "a manual disconnect is not reported to the owner";
  EXPECT_TRUE(a.errors.isEmpty());
}

// The read loop waits an hour for the relay's next line. Letting go of the channel, by a
// disconnect or by destroying it, ends that wait, or its frame keeps the stream, the connection
// (open at the relay) and the endpoint; the ended read is no error to report.
TEST_F(QuicCallSignalingTest, LettingGoOfTheChannelEndsItsPendingReadAndClosesTheConnection) {
  struct Case {
    const char* name;
    const char* token;
    bool destroy;
  };
  for (const Case& c : {Case{"disconnected", "t7", false}, Case{"destroyed", "t8", true}}) {
    SCOPED_TRACE(c.name);
    Party& p = joined(c.token);
    ASSERT_TRUE(waitUntil([&] { return p.hasMessageOfType("welcome"); }));
    ASSERT_EQ(quic.liveConnections(), 1);
    // Held weakly so that the check does not keep the endpoint alive itself; the temporary clone
    // it is read from is destroyed at the end of this statement.
    std::weak_ptr<QuicEndpoint> endpoint = p.channel->cloneConnectionForMedia().endpoint();
    ASSERT_FALSE(endpoint.expired());
    if (c.destroy) {
      p.channel.reset();
    } else {
      runTask(p.channel->disconnect());
    }
    // Checked without waiting: the local side must be fully released by the time disconnect() or
    // the destructor returns. The relay only learns of the close over the network, so its count is
    // polled.
    EXPECT_TRUE(endpoint.expired()) << "nothing holds the endpoint once the channel let go";
    EXPECT_TRUE(waitUntil([&] { return quic.liveConnections() == 0; }, 5000ms));
    EXPECT_TRUE(p.errors.isEmpty());
    EXPECT_EQ(p.disconnects, 0);
  }
}

TEST_F(QuicCallSignalingTest, LinesAreCutFromBytesSoASplitCharacterArrivesWhole) {
  Party& a = joined("t7");
  ASSERT_TRUE(waitUntil([&] { return a.hasMessageOfType("welcome"); }));
  const int member = relayIndexOf("t7");
  const QByteArray cyrillic = QByteArray(R"({"type":"chat","text":"Привет"})");
  // The opening up to the text value is 23 bytes and each Cyrillic letter takes two in UTF-8, so
  // the first write is 24 bytes and ends with half a letter. Decoding each read on its own would
  // damage that letter.
  const qsizetype cut = cyrillic.indexOf("Привет") + 1;  // inside the first letter's two bytes
  // Half a line produces no message to wait for, so a further connection-changed callback serves
  // as the sign that the first part was read. Without that wait both parts could arrive in one
  // read and the split would go untested.
  const int readsBefore = a.connectionChanges;
  quic.callRelay().writeRaw(member, cyrillic.left(cut));
  ASSERT_TRUE(waitUntil([&] { return a.connectionChanges > readsBefore; }));
  quic.callRelay().writeRaw(member, cyrillic.mid(cut) + "\r\n\n   \n[1,2]\n{not json\n" + QByteArray("\xff\xfe\n") +
                                        R"({"type":"after"})"
                                        "\n");
  ASSERT_TRUE(waitUntil([&] { return a.hasMessageOfType("after"); }));
  // The four are welcome, chat, the array and after. Blank lines, including the one with spaces,
  // vanish silently, while the broken JSON and the invalid bytes make the two parse errors counted
  // below. Neither kind ends the connection.
  ASSERT_EQ(a.messages.size(), 4u);
  EXPECT_EQ(a.messages[1]["text"], "Привет");
  EXPECT_EQ(a.messages[2], (Json{1, 2})) << "a value that is not an object still reaches the owner";
  EXPECT_EQ(a.channel->messagesRead(), 3) << "but counts as no message";
  EXPECT_EQ(lines.filter("QUIC message parse error").size(), 2);
  EXPECT_TRUE(a.channel->isConnected());
  EXPECT_TRUE(a.errors.isEmpty());
}

TEST_F(QuicCallSignalingTest, AMessageAtTheLimitGoesOutAndOneCharacterMoreIsDropped) {
  Party& a = joined("t7");
  ASSERT_TRUE(waitUntil([&] { return a.hasMessageOfType("welcome"); }));
  // {"type":"big","p":"…"} is 21 characters around its payload; a Cyrillic letter is one character.
  const int payload = QuicCallSignalingService::kMaxOutgoingChars - 21;
  // One letter takes two bytes, so this payload fits the limit in characters while the line is one
  // byte over it in UTF-8. It would be dropped if the limit were measured in bytes.
  const QString atLimit = QString(payload - 1, QChar('x')) + QStringLiteral("ж");
  a.channel->send(Json{{"type", "big"}, {"p", atLimit.toStdString()}});
  a.channel->send(Json{{"type", "big"}, {"p", (atLimit + "x").toStdString()}});
  a.channel->send(Json{{"type", "after"}});
  const int member = relayIndexOf("t7");
  // Two lines, not three: the first big message and after. The last one proves that dropping a
  // message leaves the channel able to send.
  ASSERT_TRUE(waitUntil([&] { return quic.callRelay().member(member).linesReceived.size() == 2; }));
  EXPECT_EQ(QString::fromUtf8(quic.callRelay().member(member).linesReceived[0]).size(),
            QuicCallSignalingService::kMaxOutgoingChars);
  EXPECT_EQ(lines
                .filter(QStringLiteral("⚠️ QUIC message too large: %1 bytes")
                            .arg(QuicCallSignalingService::kMaxOutgoingChars + 1))
                .size(),
            1);
  EXPECT_TRUE(a.channel->isConnected());
}

TEST_F(QuicCallSignalingTest, AnOverflowingLineEndsTheConnectionAndTheReconnectKeepsTheCount) {
  Party& a = joined("t7");
  ASSERT_TRUE(waitUntil([&] { return a.hasMessageOfType("welcome"); }));
  // No newline is included, so no line can be cut from the buffer and it has to grow one byte past
  // the limit.
  quic.callRelay().writeRaw(relayIndexOf("t7"), QByteArray(QuicCallSignalingService::kReadBufferLimit + 1, 'x'));
  ASSERT_TRUE(waitUntil([&] { return !a.errors.isEmpty(); }));
  EXPECT_EQ(a.errors, QStringList{"QUIC read buffer overflow"});
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::callsSignaling).reason,
            QStringLiteral("QUIC signaling connection была разорвана."));
  // Waits until the channel has armed its first back-off delay and then moves the clock by it;
  // advancing earlier could pass before the timer exists.
  ASSERT_TRUE(advanceWhenArmedFor(clock, 500ms));
  ASSERT_TRUE(waitUntil([&] { return a.reconnects == 1 && a.channel->isConnected(); }));
  EXPECT_EQ(a.refreshReasons, QStringList{"quic_reconnect_attempt_1"});
  EXPECT_EQ(a.channel->reconnectAttempts(), 1) << "a reconnect that succeeds keeps the count";
  // Binding a call context is what resets the attempt count, even when the call and token are the
  // same as before.
  a.channel->setCallContext("c1", "t7", std::nullopt);
  EXPECT_EQ(a.channel->reconnectAttempts(), 0);
}

TEST_F(QuicCallSignalingTest, FailedConnectsBackOffAndTheFourthFallsBackOrTheThirtyFirstIsRefused) {
  // A relay whose certificate this client does not trust: every attempt fails, none fast.
  QuicClientConfig untrusting = FakeQuicService::trustingClientConfig();
  // The CA comes from a newly generated certificate unrelated to the relay's, so the handshake
  // fails on trust. That error is not a fast fallback marker, which forces the full back-off path.
  untrusting.trustedCaPem = TestCertificate::generate().caPem;
  Party& withFallback = party(untrusting, true);
  withFallback.channel->setCallContext("c1", "t7", std::nullopt);
  runTask(withFallback.channel->connect());
  // The connect above is the first failure, and these three delays lead to the second, third and
  // fourth. The fourth failure triggers the fallback, which also clears the count and leaves
  // nothing scheduled.
  for (auto delay : {500ms, 1000ms, 2000ms}) ASSERT_TRUE(advanceWhenArmedFor(clock, delay));
  ASSERT_TRUE(waitUntil([&] { return withFallback.fallbacks == 1; }));
  EXPECT_FALSE(withFallback.channel->isReconnectScheduled());
  EXPECT_EQ(withFallback.channel->reconnectAttempts(), 0);
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::callsSignaling).reason,
            QStringLiteral("QUIC signaling недоступен после 4 попыток."));
  // Both channels run on the same manual clock, so this one is shut down before the delays of the
  // next are matched and advanced.
  withFallback.channel->dispose();

  Party& alone = party(untrusting, false);
  alone.channel->setCallContext("c2", "t7", std::nullopt);
  runTask(alone.channel->connect());
  // The initial connect is not a reconnect, so every permitted attempt gets its own delay here and
  // the error comes only after the last one has failed too. From the fifth attempt on each delay
  // is 5000 ms.
  for (int attempt = 1; attempt <= QuicCallSignalingService::kMaxReconnectAttempts; ++attempt) {
    ASSERT_TRUE(
        advanceWhenArmedFor(clock, std::chrono::milliseconds(QuicCallSignalingService::reconnectDelayMs(attempt))))
        << attempt;
  }
  ASSERT_TRUE(waitUntil([&] { return !alone.errors.isEmpty(); }));
  EXPECT_EQ(alone.errors, QStringList{"QUIC: max reconnect attempts exceeded"});
  EXPECT_FALSE(alone.channel->isReconnectScheduled());
  EXPECT_EQ(alone.fallbacks, 0);

  // Without a call bound nothing is attempted.
  Party& unarmed = party(untrusting, false);
  unarmed.channel->setCallContext("c3", "t7", std::nullopt);
  unarmed.channel->clearContext();
  runTask(unarmed.channel->connect());
  EXPECT_EQ(lines.filter("QUIC connect: no callId or token").size(), 1);
}

TEST_F(QuicCallSignalingTest, TheRelayIsVerifiedForItsHostName) {
  // Pinned to "localhost": the name the relay's certificate carries.
  AppConfig::setServerUrlOverride(QStringLiteral("http://localhost:8787"));
  Party& named = joined("t7");
  EXPECT_EQ(named.channel->relayHost(), QStringLiteral("localhost"));

  // A managed host that resolves to the same relay but is not in its certificate is refused.
  AppConfig::resetForTests();
  ServerHostSettings hosts;
  // The fixture's resolver maps this name to loopback, so the connection reaches the very same
  // relay and only the name check can make the result differ from the localhost case.
  hosts.primaryHost = QStringLiteral("relay.test");
  ApiConfig::configure(hosts);
  const ApiService managed(ApiServiceOptions{QStringLiteral("https://relay.test"), nullptr, std::nullopt, &apiClock});
  Party& other = party(FakeQuicService::trustingClientConfig(), false, 0, &managed);
  other.channel->setCallContext("c1", "t8", std::nullopt);
  runTask(other.channel->connect());
  EXPECT_FALSE(other.channel->isConnected());
  EXPECT_EQ(lines.filter("❌ QUIC connect error: QUIC TLS failure").size(), 1);
  // A refused certificate takes the ordinary retry path: connect() returns without throwing and a
  // new attempt is scheduled.
  EXPECT_TRUE(other.channel->isReconnectScheduled());
  // Drops the channel built on the local ApiService before that object goes out of scope.
  parties.clear();
}

TEST_F(QuicCallSignalingTest, NobodyListeningFallsBackAtOnce) {
  QUdpSocket probe;
  // Binding to port 0 lets the system pick a free port; closing the socket then leaves a port
  // number on which nothing listens.
  ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
  const quint16 closed = probe.localPort();
  probe.close();
  Party& p = party(FakeQuicService::trustingClientConfig(), true, closed);
  p.channel->setCallContext("c1", "t7", std::nullopt);
  runTask(p.channel->connect(), 4000ms);
  // The fallback comes after a single failed attempt, whereas an untrusted certificate takes four,
  // because this error matches a fast marker.
  EXPECT_EQ(p.fallbacks, 1);
  EXPECT_FALSE(p.channel->isReconnectScheduled());
  EXPECT_EQ(lines.filter("QUIC fast fallback to WebSocket").size(), 1);

  // Without the fallback callback, a first connect after `disconnect` (the call still bound,
  // reconnection disarmed) fails to its caller and schedules nothing.
  Party& q = party(FakeQuicService::trustingClientConfig(), false, closed);
  q.channel->setCallContext("c1", "t7", std::nullopt);
  runTask(q.channel->disconnect());
  EXPECT_THROW(runTask(q.channel->connect(), 4000ms), AppException);
  EXPECT_FALSE(q.channel->isReconnectScheduled());
}

TEST_F(QuicCallSignalingTest, ForcedReconnectsWaitOutTheCooldownAndNoneFollowsADisconnect) {
  Party& a = joined("t7");
  // Each connection is let go of at the next reconnect: it counts once the relay took its auth line.
  ASSERT_TRUE(waitUntil([&] { return quic.callRelay().memberCount() == 1; }));
  a.channel->forceReconnect("first");
  ASSERT_TRUE(
      waitUntil([&] { return a.reconnects == 1 && a.channel->isConnected() && quic.callRelay().memberCount() == 2; }));
  EXPECT_EQ(a.refreshReasons, QStringList{"force_reconnect_first"});
  EXPECT_EQ(a.disconnects, 0);
  // Time moves only by hand, so 7000 ms after the first forced reconnect is still inside the
  // cooldown, and the further 1000 ms brings it to 8000, where the next one is let through.
  clock.advance(7000ms);
  a.channel->forceReconnect("early");
  EXPECT_EQ(lines.filter("⏭️ QUIC forceReconnect skip: cooldown [early]").size(), 1);
  clock.advance(1000ms);
  a.channel->forceReconnect("later");
  ASSERT_TRUE(waitUntil([&] { return a.reconnects == 2 && quic.callRelay().memberCount() == 3; }));

  runTask(a.channel->disconnect());
  // Moves well past the cooldown, so the refusal that follows can only come from the disconnect.
  // The two refresh reasons are those of "first" and "later".
  clock.advance(9000ms);
  a.channel->forceReconnect("after_disconnect");
  EXPECT_FALSE(a.channel->isConnecting());
  EXPECT_EQ(a.refreshReasons.size(), 2);
}

TEST_F(QuicCallSignalingTest, ADisconnectDuringTheConnectEndsItQuietly) {
  Party& p = party();
  p.channel->setCallContext("c1", "t7", std::nullopt);
  // The task starts running at once and is kept without being awaited, so disconnect() lands while
  // the connect is still in progress. It is awaited afterwards to show that it ends without an
  // exception.
  auto connecting = p.channel->connect();
  runTask(p.channel->disconnect());
  runTask(std::move(connecting));
  EXPECT_FALSE(p.channel->isConnected());
  EXPECT_EQ(p.connectionChanges, p.nullConnections) << "no connection was handed out";
  EXPECT_TRUE(p.errors.isEmpty());
  EXPECT_FALSE(p.channel->isReconnectScheduled());
  EXPECT_EQ(quic.callRelay().memberCount(), 0);
}

TEST_F(QuicCallSignalingTest, TheZeroFlowProbeFiresOnlyWhenNothingButTheAuthLineFlowed) {
  struct Case {
    const char* name;
    bool silent;
    bool writeLine;
    bool expectProbe;
  };
  int n = 0;
  // A probe needs silence in both directions: one inbound welcome or one written line is enough to
  // suppress it. The auth line does not count as traffic, or the first case could never fire.
  for (const Case& c : {Case{"silent relay", true, false, true}, Case{"welcome in time", false, false, false},
                        Case{"a line written", true, true, false}}) {
    SCOPED_TRACE(c.name);
    // Queued remote entries pile up over the passes, so a call id of its own keeps each count
    // limited to the current pass.
    const QString callId = QStringLiteral("zero-%1").arg(++n);
    quic.callRelay().setSilent(c.silent);
    Party& p = party();
    p.channel->setCallContext(callId, "t7", std::nullopt);
    runTask(p.channel->connect());
    if (!c.silent) {
      // The welcome must be in before the clock moves, or the probe could fire on a relay that was
      // merely slow to answer.
      ASSERT_TRUE(waitUntil([&] { return p.hasMessageOfType("welcome"); }));
    }
    if (c.writeLine) {
      p.channel->send(Json{{"type", "join_call"}});
      ASSERT_TRUE(waitUntil([&] { return p.channel->messagesWritten() == 1; }));
    }
    clock.advance(3000ms);
    EXPECT_EQ(remoteEntries(callId, "CALL_QUIC_ZERO_FLOW_BOOTSTRAP").size(), c.expectProbe ? 1u : 0u);
    EXPECT_EQ(remoteEntries(callId, "CALL_QUIC_DIAG event=zero_flow_bootstrap").size(), c.expectProbe ? 1u : 0u);
    runTask(p.channel->disconnect());
  }
}

TEST_F(QuicCallSignalingTest, AChangeOfNetworkClassWhileConnectedForcesAReconnect) {
  Party& a = joined("t7", "net");
  struct Step {
    NetworkLinks links;
    bool forces;
  };
  using T = NetworkType;
  int forced = 0;
  // Ethernet stays in the same class as wifi, and wifi to mobile is the one change that forces a
  // reconnect. The rest each have an offline class on one side: none, then wifi coming from none,
  // then vpn as an overlay, then other coming from that overlay.
  for (const Step& s : {Step{{T::ethernet}, false}, Step{{T::mobile}, true}, Step{{T::none}, false},
                        Step{{T::wifi}, false}, Step{{T::vpn}, false}, Step{{T::other}, false}}) {
    links.change(s.links);
    if (s.forces) {
      ++forced;
      ASSERT_TRUE(waitUntil([&] { return a.reconnects == forced && a.channel->isConnected(); }));
      // Clears the forced-reconnect cooldown, so the later steps that force nothing are decided by
      // the class rule and not by the cooldown.
      clock.advance(9000ms);
    }
    EXPECT_EQ(remoteEntries("net", "CALL_QUIC: force reconnect").size(), size_t(forced))
        << QuicCallSignalingService::connectivityNames(s.links).join(',').toStdString();
  }
  EXPECT_EQ(a.channel->lastConnectivity(), QStringList{"other"});
  // The last entry belongs to the final step from vpn to other, which is why the previous class
  // checked below is overlay.
  const auto kept = remoteEntries("net", "CALL_QUIC_DIAG event=connectivity_changed_no_force_reconnect ");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(keysOf(*kept.back().extra),
            (QStringList{"event", "connectivity", "previous_connectivity", "connectivity_class",
                         "previous_connectivity_class", "class_changed", "call_id"}));
  EXPECT_EQ((*kept.back().extra)["previous_connectivity_class"], "overlay");
}

TEST_F(QuicCallSignalingTest, DiagnosticsCarryTheirFieldsAndNoCounterTheTransportCannotSee) {
  // The lifecycle object is shared by the whole process, so it is put into a known state before
  // the channel is made. The later move to paused and back then produces exactly one paused entry
  // and leaves resumed for the snapshot.
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  Party& a = joined("t7", "diag");
  ASSERT_TRUE(waitUntil([&] { return a.hasMessageOfType("welcome"); }));
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  const auto paused = remoteEntries("diag", "CALL_QUIC_DIAG event=lifecycle_changed state=paused ");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(keysOf(*paused[0].extra),
            (QStringList{"event", "state", "call_id", "connected", "connecting", "uptime_ms", "connectivity"}));
  // The disconnect writes the manual_disconnect snapshot examined further down, so it has to
  // happen before the entries are collected.
  runTask(a.channel->disconnect());
  const auto connected = remoteEntries("diag", "CALL_QUIC: Connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(keysOf(*connected[0].extra), (QStringList{"feature", "protocol", "network_route", "call_transport", "host",
                                                      "resolved_host", "port", "reconnect", "call_id"}))
      << "none-valued hosts are left out";

  struct Stage {
    const char* stage;
    QStringList keys;
  };
  const QStringList withReuse{"stage", "host", "resolved_host", "endpoint_reused", "port", "call_id", "reconnect"};
  const QStringList withoutReuse{"stage", "host", "resolved_host", "port", "call_id", "reconnect"};
  // The fields follow the progress of the connect: resolved_host is missing until DNS has
  // answered, and endpoint_reused is reported up to the endpoint connect but not for the stream
  // and auth stages.
  for (const Stage& s : {Stage{"connect_started", {"stage", "host", "endpoint_reused", "port", "call_id", "reconnect"}},
                         Stage{"dns_resolved", withReuse}, Stage{"endpoint_connect_ok", withReuse},
                         Stage{"stream_open_ok", withoutReuse}, Stage{"auth_write_ok", withoutReuse}}) {
    const auto entries = remoteEntries("diag", QStringLiteral("CALL_QUIC_BOOTSTRAP stage=%1 ").arg(s.stage));
    ASSERT_EQ(entries.size(), 1u) << s.stage;
    EXPECT_EQ(keysOf(*entries[0].extra), s.keys) << s.stage;
  }

  const QStringList channelFields{"event",
                                  "reason",
                                  "call_id",
                                  "connected",
                                  "connecting",
                                  "reconnect_attempts",
                                  "uptime_ms",
                                  "since_read_ms",
                                  "since_write_ms",
                                  "messages_read",
                                  "messages_written",
                                  "bytes_read",
                                  "bytes_written",
                                  "last_inbound_type",
                                  "last_outbound_type",
                                  "connectivity",
                                  "lifecycle"};
  const QStringList transportFields{"rtt_ms",
                                    "cwnd",
                                    "sent_packets",
                                    "congestion_events",
                                    "udp_tx_datagrams",
                                    "udp_tx_bytes",
                                    "udp_rx_datagrams",
                                    "udp_rx_bytes",
                                    "frame_rx_reset_stream",
                                    "frame_tx_connection_close",
                                    "frame_rx_connection_close"};
  const auto snapshots = remoteEntries("diag", "CALL_QUIC_DIAG event=manual_disconnect ");
  ASSERT_EQ(snapshots.size(), 1u);
  const Json& snapshot = *snapshots[0].extra;
  // Joining the two lists also fixes their order: the channel's own fields come first and the
  // transport counters after them, with nothing in between or behind.
  EXPECT_EQ(keysOf(snapshot), channelFields + transportFields);
  EXPECT_EQ(snapshot["last_inbound_type"], "welcome");
  EXPECT_EQ(snapshot["lifecycle"], "resumed");
  EXPECT_EQ(snapshot["connectivity"], (Json{"wifi"}));
  // The counters are stored as strings in the JSON, hence the parse before comparing.
  EXPECT_GT(std::stoll(snapshot["udp_rx_datagrams"].get<std::string>()), 0);
  // Values the transport does not provide must be absent; a zero would read as a real measurement.
  for (const char* unseen : {"lost_packets", "lost_bytes", "frame_tx_ping", "frame_rx_ping"})
    EXPECT_FALSE(snapshot.contains(unseen)) << unseen;

  // Inbound entries have no call_id, as the key list below shows, so the search accepts any call
  // and relies on the long prefix alone.
  const auto inbound = remoteEntries(QString(),
                                     "CALL_QUIC_DIAG feature=calls_signaling protocol=quic network_route=quic "
                                     "call_transport=quic event=inbound_message type=welcome");
  ASSERT_FALSE(inbound.empty());
  EXPECT_EQ(keysOf(*inbound.back().extra),
            (QStringList{"feature", "protocol", "network_route", "call_transport", "event", "type", "uptime_ms",
                         "since_write_ms", "connectivity", "lifecycle"}));
}

}  // namespace
