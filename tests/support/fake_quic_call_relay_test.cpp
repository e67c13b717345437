/*
 * Runs the call relay end to end: clients connect to the loopback listener over real QUIC, send an
 * auth line and check what comes back on their streams, as datagrams or as a close. The fixture
 * starts the listener with three known tokens, and each client opens an endpoint and a connection
 * of its own, because the relay passes datagrams between connections. Joining only writes the auth
 * line, so a test reads the welcome itself, or expects none when the relay is silent or refusing.
 * Reads by line and raw reads share the stream but not the buffer, so a raw read fits only where
 * no buffered bytes are left.
 */
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"

#include <gtest/gtest.h>

#include <memory>

namespace fake_quic_call_relay_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::QuicApplicationClosedException;
using tamrix::QuicConnectionHandle;
using tamrix::QuicEndpoint;
using tamrix::QuicException;
using tamrix::QuicStream;
using tamrix::testing::FakeQuicService;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// One client of the relay over real UDP, trusting the listener's test CA alone.
struct CallClient {
  std::shared_ptr<QuicEndpoint> endpoint;
  QuicConnectionHandle connection;
  QuicStream stream;
  // Bytes read past the last line handed out; nextLine starts from them before it reads again.
  QByteArray buffer;

  void join(FakeQuicService& relay, const QString& callId, const QString& token) {
    endpoint = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
    connection = runTask(QuicEndpoint::connect(endpoint, relay.address(), QStringLiteral("127.0.0.1"), 3000ms));
    stream = runTask(connection.openBidirectionalStream(3000ms));
    write(tamrix::dumpJson(Json{{"type", "auth"}, {"call_id", callId.toStdString()}, {"token", token.toStdString()}}) +
          '\n');
  }

  void write(const QByteArray& bytes) { runTask(stream.writeAll(bytes, 3000ms)); }
  void send(const Json& message) { write(tamrix::dumpJson(message) + '\n'); }

  // One read as the transport hands it over; none at the end of the stream.
  std::optional<QByteArray> readOnce() { return runTask(stream.read(262144, 3000ms)); }

  // Returns the next whole line, however the stream cut it: the pieces `{"a":1}` + line feed +
  // `{"b"` give the first object and leave `{"b"` in the buffer. A line that does not parse comes
  // back as a default Json, and a stream that ends before the line feed throws.
  Json nextLine() {
    while (buffer.indexOf('\n') < 0) {
      std::optional<QByteArray> piece = readOnce();
      if (!piece) throw QuicException(QStringLiteral("stream finished"));
      buffer += *piece;
    }
    const qsizetype lf = buffer.indexOf('\n');
    const QByteArray line = buffer.left(lf);
    buffer.remove(0, lf + 1);
    return tamrix::parseJson(line).value_or(Json());
  }
};

class FakeQuicCallRelayTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(quic.start());
    quic.callRelay().acceptTokens({{"t7", 7}, {"t8", 8}, {"t9", 9}});
  }

  FakeQuicService quic;
};

TEST_F(FakeQuicCallRelayTest, JoinsTheClientsOfOneCallAndStampsTheSender) {
  CallClient a, b, c, other;
  // Each welcome is read before the next client joins, which fixes the member order: a is 0, b is
  // 1, c is 2 and other is 3.
  a.join(quic, "c1", "t7");
  EXPECT_EQ(a.nextLine(), (Json{{"type", "welcome"}, {"call_id", "c1"}, {"userId", 7}, {"participants", {7}}}));
  b.join(quic, "c1", "t8");
  EXPECT_EQ(b.nextLine()["participants"], (Json{7, 8}));
  c.join(quic, "c1", "t9");
  c.nextLine();
  other.join(quic, "c2", "t9");
  other.nextLine();

  // A forged sender is overwritten; a line without a target reaches every other member of the call.
  a.send(Json{{"type", "offer"}, {"userId", 99}, {"sdp", "v=0"}});
  EXPECT_EQ(b.nextLine(), (Json{{"type", "offer"}, {"sdp", "v=0"}, {"userId", 7}}));
  EXPECT_EQ(c.nextLine()["userId"], 7);
  // A target reaches that member alone: c's next line is the one addressed to it.
  a.send(Json{{"type", "answer"}, {"target", 8}});
  // The target was a number above and is text here; both forms have to find their member.
  a.send(Json{{"type", "candidate"}, {"target", "9"}});
  EXPECT_EQ(b.nextLine()["type"], "answer");
  EXPECT_EQ(c.nextLine()["type"], "candidate");

  // Datagrams pass both ways between the call's connections, not to another call's.
  ASSERT_TRUE(a.connection.sendDatagram("audio-from-7"));
  EXPECT_EQ(runTask(b.connection.readDatagram(3000ms)), QByteArray("audio-from-7"));
  EXPECT_EQ(runTask(c.connection.readDatagram(3000ms)), QByteArray("audio-from-7"));
  ASSERT_TRUE(b.connection.sendDatagram("video-from-8"));
  EXPECT_EQ(runTask(a.connection.readDatagram(3000ms)), QByteArray("video-from-8"));
  // Both datagrams have reached their own call by now, so a zero for member 3 shows that neither
  // crossed into c2.
  EXPECT_EQ(quic.callRelay().member(3).datagramsDelivered, 0);
  EXPECT_EQ(quic.callRelay().member(0).authLineRaw, QByteArray(R"({"type":"auth","call_id":"c1","token":"t7"})"));
}

TEST_F(FakeQuicCallRelayTest, RefusesTokensItDoesNotKnowOrWhenToldTo) {
  struct Case {
    const char* name;
    bool refusing;
    const char* token;
  };
  // The second case uses a known token, so there the refusal can come only from the flag. One
  // relay serves both passes, hence the flag is set in each.
  for (const Case& k : {Case{"unknown token", false, "nobody"}, Case{"refusing", true, "t7"}}) {
    SCOPED_TRACE(k.name);
    quic.callRelay().setRefusing(k.refusing);
    CallClient client;
    client.join(quic, "c1", k.token);
    EXPECT_EQ(client.nextLine(), (Json{{"type", "error"}, {"code", "auth_failed"}}));
    // The close is an event apart from the error line, so the test waits for the client to notice
    // it.
    ASSERT_TRUE(waitUntil([&] { return client.connection.isClosed(); }));
    EXPECT_NE(client.connection.closeReason().value_or(QString()).indexOf("call auth refused"), -1);
    EXPECT_EQ(quic.callRelay().activeMembers("c1"), 0);
  }
}

TEST_F(FakeQuicCallRelayTest, StaysSilentSplitsLinesFinishesAndCloses) {
  auto& relay = quic.callRelay();
  CallClient a, b;
  relay.setSilent(true);
  a.join(quic, "c1", "t7");
  b.join(quic, "c1", "t8");
  a.send(Json{{"type", "hello"}});
  // The hello must have arrived while the relay is still silent; otherwise it could be relayed
  // after the switch and become b's first line. Lines are summed over both members because,
  // without welcomes to wait for, nothing fixes which client is member 0.
  ASSERT_TRUE(waitUntil([&] {
    int lines = 0;
    for (int i = 0; i < relay.memberCount(); ++i) lines += int(relay.member(i).linesReceived.size());
    return relay.memberCount() == 2 && lines == 1;
  }));
  relay.setSilent(false);
  // Nothing was written while silent: b's first line is the one relayed after it.
  a.send(Json{{"type", "after"}});
  EXPECT_EQ(b.nextLine()["type"], "after");

  relay.setSplitLines(true);
  const QByteArray cyrillic = R"({"type":"chat","text":"Привет"})";
  a.write(cyrillic + '\n');
  // A raw read is needed here, since nextLine would join the two halves and hide the split.
  const std::optional<QByteArray> head = b.readOnce();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->indexOf('\n'), -1);
  // The halves are joined as bytes and parsed only when whole, as the cut may fall inside a
  // two-byte letter. An ended stream counts as a line feed, so the loop stops.
  QByteArray whole = *head;
  while (!whole.endsWith('\n')) whole += b.readOnce().value_or(QByteArray("\n"));
  EXPECT_EQ(tamrix::parseJson(whole.trimmed()).value_or(Json())["text"], "Привет");
  relay.setSplitLines(false);

  relay.finishAll();
  // Nothing was ever written to a: its join was silent and its lines went to b. Its first read is
  // therefore the end of the stream.
  EXPECT_FALSE(a.readOnce().has_value());
  relay.closeAll(0x101, QStringLiteral("closed by test"));
  ASSERT_TRUE(waitUntil([&] { return b.connection.isClosed(); }));
  EXPECT_THROW(runTask(b.connection.readDatagram(1000ms)), QuicApplicationClosedException);
}

}  // namespace

}  // namespace fake_quic_call_relay_test
