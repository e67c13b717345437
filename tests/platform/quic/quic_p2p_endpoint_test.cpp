/*
 * Checks the STUN message code against fixed bytes, then drives peer-to-peer QUIC endpoints over
 * loopback UDP. In the connection tests one endpoint waits in a coroutine that is started first,
 * the other dials its port, and the two resulting handles are compared and used for datagrams.
 * STUN probes go through the same endpoints, so the tests also cover both protocols sharing a
 * socket. The endpoint tests need the QUIC library initialised, which their fixture does once per
 * suite.
 */
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "platform/quic/stun_message.h"
#include "support/coturn_relay.h"
#include "support/event_loop.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Taking ints allows literals such as 0xfd, which would be a narrowing error in a braced list
// where char is signed.
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(char(v));
  return out;
}

// The sample IPv4 Binding success response of the STUN test vectors: a SOFTWARE attribute of 11
// bytes (padded) before XOR-MAPPED-ADDRESS 192.0.2.1:32853, then MESSAGE-INTEGRITY and FINGERPRINT.
const QByteArray kSampleIpv4Response = bytes({
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
});

// Borrows the array's buffer: the pointer is good only while the array lives unchanged.
const uint8_t* data(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

TEST(StunMessage, ReadsTheReflexiveAddressOfTheSampleResponse) {
  const auto response =
      StunMessage::parseBindingResponse(data(kSampleIpv4Response), size_t(kSampleIpv4Response.size()));
  // Must stop the test here, since the lines below dereference the optional.
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->address, QHostAddress(QStringLiteral("192.0.2.1")));
  EXPECT_EQ(response->port, 32853);
  // The ID follows two bytes of type, two of length and four of cookie, so it fills bytes 8 to 19.
  EXPECT_EQ(response->transactionId, kSampleIpv4Response.mid(8, 12));
}

TEST(StunMessage, TellsStunFromQuicOnOneSocket) {
  const QByteArray request = StunMessage::bindingRequest(StunMessage::newTransactionId());
  QByteArray wrongCookie = request;
  wrongCookie[4] = 0x22;
  // Cookie and length stay valid in both QUIC variants, so only the top bits of the first byte,
  // zero in STUN, can give them away.
  QByteArray quicLong = request;
  quicLong[0] = char(0xc0);  // long header: form bit and fixed bit
  QByteArray quicShort = request;
  quicShort[0] = 0x40;  // short header: fixed bit
  // The length case appends four bytes, keeping the size a multiple of four, so alignment alone
  // cannot reject it. A STUN header has 20 bytes, hence the cut to 19.
  struct Case {
    const char* name;
    QByteArray datagram;
    bool stun;
  } cases[] = {
      {"binding request", request, true},
      {"sample response", kSampleIpv4Response, true},
      {"wrong magic cookie", wrongCookie, false},
      {"QUIC long header", quicLong, false},
      {"QUIC short header", quicShort, false},
      {"length disagrees with the datagram", request + QByteArray(4, 0), false},
      {"shorter than a header", request.left(19), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StunMessage::looksLikeStun(data(c.datagram), size_t(c.datagram.size())), c.stun) << c.name;
  }
  // A request is not an answer, even though it looks like STUN.
  EXPECT_FALSE(StunMessage::parseBindingResponse(data(request), size_t(request.size())).has_value());
}

class QuicP2PEndpoint : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Initialisation is shared by the process, so a suite that ran earlier may already have done
    // it.
    if (!QuicLibrary::isInitialized()) QuicLibrary::initialize();
  }

  // The tests request no port, so the one in use has to be read back from the endpoint.
  static QString addressOf(const std::shared_ptr<QuicEndpoint>& e) {
    return QStringLiteral("127.0.0.1:%1").arg(e->localPort());
  }
};

TEST_F(QuicP2PEndpoint, BothSidesSeeTheFingerprintTheOtherAnnounces) {
  auto a = QuicEndpoint::createP2P({}, QHostAddress::LocalHost);
  auto b = QuicEndpoint::createP2P({}, QHostAddress::LocalHost);
  // A SHA-256 digest has 32 bytes: 31 pairs followed by a colon, then a last one without.
  static const QRegularExpression form(QStringLiteral("^sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}$"));
  EXPECT_TRUE(form.match(a->certificateFingerprint()).hasMatch()) << a->certificateFingerprint().toStdString();
  // Were the two equal, the crossed comparisons below could not tell a peer's fingerprint from the
  // endpoint's own.
  EXPECT_NE(a->certificateFingerprint(), b->certificateFingerprint());

  std::optional<QuicConnectionHandle> accepted;
  // Captures nothing on purpose: the lambda object dies with this statement while its coroutine is
  // still suspended, whereas parameters are kept in the coroutine frame. The pointer target must
  // outlive the wait. A QCoro task starts running at once, so the accept is pending before the
  // dial.
  auto acceptor = [](std::shared_ptr<QuicEndpoint> e, std::optional<QuicConnectionHandle>* out) -> QCoro::Task<void> {
    auto acceptTask = QuicEndpoint::accept(e, 5000ms);
    *out = co_await acceptTask;
  }(b, &accepted);
  QuicConnectionHandle dialled = runTask(QuicEndpoint::connect(a, addressOf(b), QStringLiteral("p2p"), 3000ms));
  // The dialling side can finish first, so the accepted handle may not be dereferenced until this
  // holds.
  ASSERT_TRUE(waitUntil([&] { return accepted.has_value(); }));

  EXPECT_EQ(dialled.peerCertificateFingerprint(), b->certificateFingerprint());
  EXPECT_EQ(accepted->peerCertificateFingerprint(), a->certificateFingerprint());
  // Zero is allowed because a loopback round trip can take less than a millisecond.
  EXPECT_GE(dialled.rttMillis(), 0);

  // Datagrams both ways over the direct connection.
  ASSERT_TRUE(dialled.sendDatagram("to b"));
  // QUIC does not retransmit datagrams, so the wait needs a limit.
  EXPECT_EQ(runTask(accepted->readDatagram(3000ms)), QByteArray("to b"));
  ASSERT_TRUE(accepted->sendDatagram("to a"));
  EXPECT_EQ(runTask(dialled.readDatagram(3000ms)), QByteArray("to a"));
}

TEST_F(QuicP2PEndpoint, AcceptEndsAtItsLimitWhenNobodyDials) {
  auto e = QuicEndpoint::createP2P({}, QHostAddress::LocalHost);
  EXPECT_THROW(runTask(QuicEndpoint::accept(e, 150ms)), QuicTimeoutException);
}

TEST_F(QuicP2PEndpoint, StunProbeWithoutAnAnswerTimesOut) {
  QUdpSocket silent;  // bound, never answers
  ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
  auto e = QuicEndpoint::createP2P({}, QHostAddress::LocalHost);
  const QString server = QStringLiteral("stun:127.0.0.1:%1").arg(silent.localPort());
  EXPECT_THROW(runTask(QuicEndpoint::stunProbe(e, server, 700ms)), QuicTimeoutException);
  // It kept asking while it waited, every request a Binding request.
  int requests = 0;
  // The requests queued up in the socket during the probe, as nothing read them until now.
  while (silent.hasPendingDatagrams()) {
    const QByteArray datagram = silent.receiveDatagram().data();
    EXPECT_TRUE(StunMessage::looksLikeStun(data(datagram), size_t(datagram.size())));
    ++requests;
  }
  // Two requests prove at least one repeat within the 700 ms, without fixing the interval.
  EXPECT_GE(requests, 2);
  EXPECT_THROW(runTask(QuicEndpoint::stunProbe(e, QStringLiteral("stun:127.0.0.1:notaport"), 100ms)), QuicException);
}

TEST_F(QuicP2PEndpoint, CoturnAnswersTheProbeBesideALiveConnection) {
  // The skip returns from the test body, so nothing below runs without the server.
  if (!tamrix::testing::CoturnRelay::available()) GTEST_SKIP() << "turnserver is not installed (scripts/install-deps)";
  tamrix::testing::CoturnRelay coturn;
  ASSERT_TRUE(coturn.start()) << coturn.output().toStdString();
  const QString server = QStringLiteral("stun:127.0.0.1:%1").arg(coturn.port());

  auto a = QuicEndpoint::createP2P({}, QHostAddress::LocalHost);
  auto b = QuicEndpoint::createP2P({}, QHostAddress::LocalHost);
  std::optional<QuicConnectionHandle> accepted;
  auto acceptor = [](std::shared_ptr<QuicEndpoint> e, std::optional<QuicConnectionHandle>* out) -> QCoro::Task<void> {
    auto acceptTask = QuicEndpoint::accept(e, 5000ms);
    *out = co_await acceptTask;
  }(b, &accepted);
  // Connecting before the probe means the STUN answer arrives on a socket that already carries
  // QUIC.
  QuicConnectionHandle dialled = runTask(QuicEndpoint::connect(a, addressOf(b), QStringLiteral("p2p"), 3000ms));
  ASSERT_TRUE(waitUntil([&] { return accepted.has_value(); }));

  // The probe goes out of and comes back to the socket the connection uses.
  const auto mapping = runTask(QuicEndpoint::stunProbe(a, server, 3000ms));
  EXPECT_EQ(mapping.address, QHostAddress(QHostAddress::LocalHost));
  // No NAT sits on loopback, so the mapped port equals the local one only if the probe left
  // through the endpoint's own socket.
  EXPECT_EQ(mapping.port, a->localPort());

  // A peer's NAT-opening request lands on the other endpoint and leaves its connection alone.
  b->sendStunBindingRequest(QHostAddress::LocalHost, a->localPort());
  // Sent after the STUN request and read on the side that received it, so its arrival shows the
  // connection still works there.
  ASSERT_TRUE(accepted->sendDatagram("after stun"));
  EXPECT_EQ(runTask(dialled.readDatagram(3000ms)), QByteArray("after stun"));
  EXPECT_FALSE(dialled.isClosed());
}

}  // namespace
