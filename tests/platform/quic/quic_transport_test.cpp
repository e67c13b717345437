#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "support/event_loop.h"
#include "support/test_certificate.h"
#include "support/udp_hold_proxy.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;
using tamrix::testing::scaled;
using tamrix::testing::TestCertificate;
using tamrix::testing::waitUntil;

namespace {

constexpr auto kAlpn = "tamrix-test/1";

QuicClientConfig trustingClient() {
  QuicClientConfig config;
  config.alpn = QString::fromLatin1(kAlpn);
  config.trustedCaPem = TestCertificate::loopback().caPem;
  return config;
}

QCoro::Task<QByteArray> readToEnd(QuicStream stream, std::chrono::milliseconds timeout = 5000ms) {
  QByteArray all;
  while (true) {
    auto pieceTask = stream.read(65536, timeout);
    std::optional<QByteArray> piece = co_await pieceTask;
    if (!piece) break;
    all += *piece;
  }
  co_return all;
}

// A server of the layer under test: echoes every stream back upper-cased, or answers the
// commands "close" (application close 7 "bye"), "reset" (stream reset 9) and "datagram" (echoes
// datagrams), so the client side is seen against real UDP.
class EchoServer : public QObject {
public:
  EchoServer() {
    QuicServerConfig config;
    config.alpn = QString::fromLatin1(kAlpn);
    config.certificatePem = TestCertificate::loopback().certificatePem;
    config.privateKeyPem = TestCertificate::loopback().privateKeyPem;
    endpoint = QuicEndpoint::createServer(config, QHostAddress::LocalHost);
    QObject::connect(endpoint.get(), &QuicEndpoint::incomingConnection, this, [this](QuicConnectionHandle c) {
      connections.push_back(c);
      serve(c, running);
      QObject::connect(c.connection(), &QuicConnection::datagramReceived, this, [c] {
        while (auto d = c.connection()->takeDatagram()) c.sendDatagram("echo:" + *d);
      });
    });
  }

  // Counts the server's coroutines while they run.
  struct Running {
    std::shared_ptr<int> count;
    explicit Running(std::shared_ptr<int> c) : count(std::move(c)) { ++*count; }
    ~Running() { --*count; }
  };

  static QCoro::Task<void> serve(QuicConnectionHandle c, std::shared_ptr<int> running) {
    const Running counted(running);
    try {
      while (true) {
        auto sTask = c.acceptStream(60s);
        QuicStream s = co_await sTask;
        answer(c, s, running);
      }
    } catch (const QuicException&) {
    }
  }

  static QCoro::Task<void> answer(QuicConnectionHandle c, QuicStream s, std::shared_ptr<int> running) {
    const Running counted(running);
    try {
      auto requestTask = readToEnd(s);
      QByteArray request = co_await requestTask;
      if (request == "close") {
        c.close(7, QStringLiteral("bye"));
        co_return;
      }
      if (request == "reset") {
        s.reset(9);
        co_return;
      }
      {
        auto step = s.writeAll(request.toUpper(), 5000ms);
        co_await step;
      }
      {
        auto step = s.finish(5000ms);
        co_await step;
      }
    } catch (const QuicException&) {
    }
  }

  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(endpoint->localPort()); }

  std::shared_ptr<QuicEndpoint> endpoint;
  std::vector<QuicConnectionHandle> connections;
  std::shared_ptr<int> running = std::make_shared<int>(0);
};

class QuicTransport : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!QuicLibrary::isInitialized()) QuicLibrary::initialize();
  }
  // The server's coroutines wait on its connections for a minute: closing them ends each, or their
  // frames would keep the connections and the endpoint to the end of the process.
  void TearDown() override {
    server.endpoint->dispose();
    EXPECT_TRUE(waitUntil([&] { return *server.running == 0; }, 3000ms)) << *server.running << " still running";
  }

  QuicConnectionHandle connect(const QString& serverName = QStringLiteral("127.0.0.1"),
                               QuicClientConfig config = trustingClient()) {
    client = QuicEndpoint::createClient(config);
    return runTask(QuicEndpoint::connect(client, server.address(), serverName, 3000ms));
  }

  QByteArray exchange(const QuicConnectionHandle& c, const QByteArray& payload) {
    return runTask([](QuicConnectionHandle c, QByteArray payload) -> QCoro::Task<QByteArray> {
      auto sTask = c.openBidirectionalStream(3000ms);
      QuicStream s = co_await sTask;
      {
        auto step = s.writeAll(payload, 3000ms);
        co_await step;
      }
      {
        auto step = s.finish(3000ms);
        co_await step;
      }
      auto answerTask = readToEnd(s);
      QByteArray answer = co_await answerTask;
      co_return answer;
    }(c, payload));
  }

  EchoServer server;
  std::shared_ptr<QuicEndpoint> client;
};

TEST_F(QuicTransport, ExchangesStreamsOverOneVerifiedConnection) {
  QuicConnectionHandle c = connect();
  EXPECT_EQ(c.negotiatedAlpn(), QString::fromLatin1(kAlpn));
  EXPECT_FALSE(c.closeReason().has_value());
  EXPECT_EQ(exchange(c, "hello"), QByteArray("HELLO"));
  EXPECT_EQ(exchange(c, "second"), QByteArray("SECOND"));
  // More streams than the initial stream limit: closed streams give the credit back.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(exchange(c, "n"), QByteArray("N")) << i;
  ASSERT_EQ(server.connections.size(), 1u);

  // Several streams in flight at once, one of them larger than every flow-control window.
  QByteArray big(6 * 1024 * 1024 + 17, 'q');
  auto results = runTask(
      [](QuicConnectionHandle c, QByteArray big) -> QCoro::Task<std::vector<QByteArray>> {
        auto one = [](QuicConnectionHandle c, QByteArray data) -> QCoro::Task<QByteArray> {
          auto sTask = c.openBidirectionalStream(3000ms);
          QuicStream s = co_await sTask;
          {
            auto step = s.writeAll(data, 5000ms);
            co_await step;
          }
          {
            auto step = s.finish(5000ms);
            co_await step;
          }
          auto answerTask = readToEnd(s);
          QByteArray answer = co_await answerTask;
          co_return answer;
        };
        auto a = one(c, big);
        auto b = one(c, "small");
        std::vector<QByteArray> out;
        QByteArray first = co_await a;
        QByteArray second = co_await b;
        out.push_back(first);
        out.push_back(second);
        co_return out;
      }(c, big),
      20000ms);
  EXPECT_EQ(results[0], big.toUpper());
  EXPECT_EQ(results[1], QByteArray("SMALL"));

  const QuicConnectionStats stats = c.stats();
  EXPECT_GT(stats.smoothedRtt.count(), 0);
  EXPECT_GT(stats.congestionWindow, 0u);
  EXPECT_GT(stats.packetsSent, 10u);
  EXPECT_GT(stats.packetsReceived, 10u);
  EXPECT_GT(stats.bytesReceived, uint64_t(big.size()));
}

// Data written together with its end goes out with the FIN on its last packet: a small request
// is one packet, not one and another for the FIN, and a larger one arrives whole and ended. A
// stream so ended takes no more data.
TEST_F(QuicTransport, WritesDataAndItsEndInOneGo) {
  QuicConnectionHandle c = connect();
  ASSERT_EQ(exchange(c, "warm"), QByteArray("WARM"));
  const QByteArray big(20000, 'b');
  struct Outcome {
    uint64_t smallPackets = 0;
    QByteArray smallAnswer, bigAnswer;
    bool refusedMore = false;
  };
  const Outcome out = runTask(
      [](QuicConnectionHandle c, QByteArray big) -> QCoro::Task<Outcome> {
        Outcome o;
        auto sTask = c.openBidirectionalStream(3000ms);
        QuicStream s = co_await sTask;
        const uint64_t before = c.stats().packetsSent;
        {
          auto step = s.writeAllAndFinish("ping", 3000ms);
          co_await step;
        }
        o.smallPackets = c.stats().packetsSent - before;
        try {
          auto more = s.writeAll("more", 3000ms);
          co_await more;
        } catch (const QuicStreamClosedException&) {
          o.refusedMore = true;
        }
        auto smallTask = readToEnd(s);
        o.smallAnswer = co_await smallTask;
        auto bTask = c.openBidirectionalStream(3000ms);
        QuicStream b = co_await bTask;
        {
          auto step = b.writeAllAndFinish(big, 5000ms);
          co_await step;
        }
        auto bigTask = readToEnd(b);
        o.bigAnswer = co_await bigTask;
        co_return o;
      }(c, big),
      10000ms);
  EXPECT_EQ(out.smallPackets, 1u);
  EXPECT_TRUE(out.refusedMore);
  EXPECT_EQ(out.smallAnswer, QByteArray("PING"));
  EXPECT_EQ(out.bigAnswer, big.toUpper());
}

TEST_F(QuicTransport, RefusesServersItCannotVerify) {
  struct Case {
    const char* name;
    QString serverName;
    QuicClientConfig config;
  };
  QuicClientConfig otherCa = trustingClient();
  otherCa.trustedCaPem = TestCertificate::generate().caPem;
  QuicClientConfig otherAlpn = trustingClient();
  otherAlpn.alpn = QStringLiteral("something-else");
  const std::vector<Case> cases = {
      {"untrusted root", QStringLiteral("127.0.0.1"), otherCa},
      {"name not in the certificate", QStringLiteral("api.example.org"), trustingClient()},
      {"no common ALPN", QStringLiteral("127.0.0.1"), otherAlpn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(connect(c.serverName, c.config), QuicTlsException);
  }
  EXPECT_NO_THROW(connect(QStringLiteral("localhost")));
}

TEST_F(QuicTransport, TimesOutAgainstABlackHole) {
  QUdpSocket hole;
  ASSERT_TRUE(hole.bind(QHostAddress::LocalHost, 0));
  client = QuicEndpoint::createClient(trustingClient());
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_THROW(runTask(QuicEndpoint::connect(client, QStringLiteral("127.0.0.1:%1").arg(hole.localPort()),
                                             QStringLiteral("127.0.0.1"), 300ms)),
               QuicTimeoutException);
  EXPECT_LT(elapsed.elapsed(), 2000);
}

TEST_F(QuicTransport, FailsAtOnceWhereNothingListens) {
  QUdpSocket probe;
  ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
  const quint16 port = probe.localPort();
  probe.close();
  client = QuicEndpoint::createClient(trustingClient());
  // The handshake time-out is far beyond the task's own limit: only the ICMP refusal ends it in time.
  try {
    runTask(QuicEndpoint::connect(client, QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("127.0.0.1"), 60s),
            5000ms);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const QuicConnectionLostException& e) {
    EXPECT_TRUE(e.message().toLower().contains(QStringLiteral("connection refused"))) << e.message().toStdString();
  }
  // The endpoint stays usable for a server that is there.
  EXPECT_EQ(
      exchange(runTask(QuicEndpoint::connect(client, server.address(), QStringLiteral("127.0.0.1"), 3000ms)), "still"),
      QByteArray("STILL"));
}

TEST_F(QuicTransport, ReportsHowTheConnectionOrStreamEnded) {
  QuicConnectionHandle c = connect();
  // A reset stream fails its reader with the peer's code.
  try {
    exchange(c, "reset");
    ADD_FAILURE() << "reset stream read to its end";
  } catch (const QuicStreamClosedException& e) {
    EXPECT_EQ(e.code(), std::optional<uint64_t>(9));
  }
  EXPECT_EQ(c.stats().resetStreamFramesReceived, 1u);
  EXPECT_EQ(c.stats().connectionCloseFramesReceived, 0u);
  // The peer's CONNECTION_CLOSE reaches every user with its code and reason.
  QuicConnectionHandle other = c.clone();
  EXPECT_THROW(exchange(c, "close"), QuicApplicationClosedException);
  ASSERT_TRUE(waitUntil([&] { return other.isClosed(); }, 3000ms));
  EXPECT_TRUE(other.closeReason()->contains("ApplicationClosed: code=7 reason=bye"));
  // Each side counted the one close frame: sent by the server, received here.
  EXPECT_EQ(other.stats().connectionCloseFramesReceived, 1u);
  EXPECT_EQ(other.stats().connectionCloseFramesSent, 0u);
  ASSERT_EQ(server.connections.size(), 1u);
  EXPECT_EQ(server.connections[0].stats().connectionCloseFramesSent, 1u);
  try {
    runTask(other.openBidirectionalStream(1000ms));
    ADD_FAILURE() << "stream opened on a closed connection";
  } catch (const QuicApplicationClosedException& e) {
    EXPECT_EQ(e.code(), 7u);
    EXPECT_EQ(e.reason(), QStringLiteral("bye"));
    EXPECT_TRUE(e.byPeer());
  }
}

TEST_F(QuicTransport, ClosesWhenTheLastUserLetsGoAndFailsDisposedHandles) {
  QuicConnectionHandle c = connect();
  ASSERT_EQ(exchange(c, "x"), QByteArray("X"));
  ASSERT_EQ(server.connections.size(), 1u);
  QuicConnectionHandle serverSide = server.connections[0];
  QuicConnectionHandle clone = c.clone();
  c.release();
  // A round trip on the clone after the release: a close that release had sent would come first.
  ASSERT_EQ(exchange(clone, "y"), QByteArray("Y"));
  EXPECT_FALSE(serverSide.isClosed());  // the clone still uses it
  clone.release();
  ASSERT_TRUE(waitUntil([&] { return serverSide.isClosed(); }, 3000ms));
  EXPECT_TRUE(serverSide.closeReason()->contains("ApplicationClosed: code=0"));
  EXPECT_THROW(clone.stats(), QuicDisposedException);

  QuicConnectionHandle again = connect();
  EXPECT_NO_THROW(client->describe());
  client->dispose();
  EXPECT_THROW(client->describe(), QuicDisposedException);
  EXPECT_THROW(runTask(again.openBidirectionalStream(1000ms)), QuicDisposedException);
}

// An owner letting go of a stream ends its own hour-long read there and then: the wait would
// otherwise keep the stream, its connection and endpoint. Other waits of the connection go on, and
// the peer sees nothing of it.
TEST_F(QuicTransport, AnAbandonedReadEndsAtOnceAndLeavesTheRestOfTheConnectionAlone) {
  QuicConnectionHandle c = connect();
  QuicStream abandoned = runTask(c.openBidirectionalStream(3000ms));
  QuicStream other = runTask(c.openBidirectionalStream(3000ms));
  struct Read {
    bool ended = false;
    bool closed = false;
    std::optional<QByteArray> data;
  };
  auto readOnce = [](QuicStream s, Read* out) -> QCoro::Task<void> {
    try {
      auto reading = s.read(65536, 3600s);
      out->data = co_await reading;
    } catch (const QuicStreamClosedException&) {
      out->closed = true;
    }
    out->ended = true;
  };
  Read first, sibling;
  auto firstTask = readOnce(abandoned, &first);
  auto siblingTask = readOnce(other, &sibling);
  // A round trip on a third stream of the connection: whatever the peer had sent before it is in.
  ASSERT_EQ(exchange(c, "z"), QByteArray("Z"));
  ASSERT_FALSE(first.ended);

  abandoned.abandonRead();
  EXPECT_TRUE(first.ended) << "resumed inside the call, not at its deadline";
  EXPECT_TRUE(first.closed);
  EXPECT_FALSE(sibling.ended) << "another stream's read keeps waiting";
  EXPECT_THROW(runTask(abandoned.read(65536, 3600s), 1000ms), QuicStreamClosedException)
      << "and so does every later read";

  // Its send side is untouched, and the connection carries on.
  EXPECT_NO_THROW(runTask(abandoned.writeAll("late", 3000ms)));
  EXPECT_NO_THROW(runTask(abandoned.finish(3000ms)));
  runTask(other.writeAll("sibling", 3000ms));
  runTask(other.finish(3000ms));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return sibling.ended; }, 3000ms));
  EXPECT_EQ(sibling.data, std::optional<QByteArray>("SIBLING"));
  EXPECT_EQ(exchange(c, "after"), QByteArray("AFTER"));
  ASSERT_EQ(server.connections.size(), 1u);
  EXPECT_EQ(server.connections[0].stats().resetStreamFramesReceived, 0u);
}

TEST_F(QuicTransport, CarriesDatagrams) {
  QuicConnectionHandle c = connect();
  const qsizetype max = c.maxDatagramSize();
  EXPECT_GT(max, 1000);
  EXPECT_LT(max, 1452);
  EXPECT_GT(c.datagramSendBufferSpace(), max);
  EXPECT_THROW(c.sendDatagram(QByteArray(max + 1, 'x')), QuicException);
  ASSERT_TRUE(c.sendDatagram("ping"));
  EXPECT_EQ(runTask(c.readDatagram(3000ms)), QByteArray("echo:ping"));
  EXPECT_THROW(runTask(c.readDatagram(100ms)), QuicTimeoutException);
}

// The path stalls one way or both until the client's congestion window is full of datagrams, and
// comes back: what the client sends then is echoed within two seconds. The transport arms no
// loss timer for packets of datagrams alone, so a window full of them, with nothing acknowledged,
// once kept the connection silent until it timed out.
TEST_F(QuicTransport, DatagramsFlowAgainSoonAfterAStalledPathComesBack) {
  struct Case {
    const char* name;
    bool towardsServer;
    bool towardsClient;
  } cases[] = {{"both ways", true, true}, {"towards the server", true, false}, {"towards the client", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamrix::testing::UdpHoldProxy hop(server.address());
    QElapsedTimer wall;
    wall.start();
    client = QuicEndpoint::createClient(trustingClient());
    QuicConnectionHandle handle =
        runTask(QuicEndpoint::connect(client, hop.address(), QStringLiteral("127.0.0.1"), 3000ms));
    QuicConnection& near = *handle.connection();
    // As a call sends media: nothing waits longer than 200 ms to leave.
    near.setDatagramExpiry([&wall] { return int64_t(wall.elapsed()); }, 200);
    // A live source: a numbered datagram every 5 ms; each echo names the one it answers.
    int sent = 0;
    int newestEcho = -1;
    QObject context;
    QObject::connect(&near, &QuicConnection::datagramReceived, &context, [&] {
      while (std::optional<QByteArray> d = near.takeDatagram()) {
        const QByteArray number = d->mid(5, d->indexOf(' ') - 5);
        newestEcho = std::max(newestEcho, number.toInt());
      }
    });
    QTimer source;
    source.setTimerType(Qt::PreciseTimer);
    QObject::connect(&source, &QTimer::timeout, &context,
                     [&] { near.sendDatagram(QByteArray::number(sent++) + ' ' + QByteArray(800, 'm')); });
    source.start(5);
    ASSERT_TRUE(waitUntil([&] { return newestEcho >= 10; }));

    hop.setHolding(c.towardsServer, c.towardsClient);
    ASSERT_TRUE(waitUntil([&] { return near.outgoingDatagramCount() > 0; })) << "the window filled";
    const int droppedWhenFull = hop.dropped();
    ASSERT_TRUE(waitUntil([&] { return hop.dropped() >= droppedWhenFull + 3; }))
        << "the connection still tries the stalled path";

    hop.setHolding(false);
    const int firstAfter = sent;
    const qint64 restoredAt = wall.elapsed();
    EXPECT_TRUE(waitUntil([&] { return newestEcho >= firstAfter; }, scaled(2000ms)))
        << "nothing sent after the path came back was echoed in " << wall.elapsed() - restoredAt << " ms";
  }
}

}  // namespace
