#include "services/quic/quic_candidate_dialer.h"

#include "config/quic_routing_config.h"
#include "platform/quic/quic_endpoint.h"

namespace tamrix {

QCoro::Task<QuicCandidateDialer::OwnStream> QuicCandidateDialer::openOwnStream(Attempt attempt, QString serverName,
                                                                               std::chrono::milliseconds timeout,
                                                                               std::function<void()> connected) {
  if (!QuicRoutingConfig::quicLibraryReady()) {
    auto init = QuicRoutingConfig::ensureQuicLibraryInitialized();
    co_await init;
  }
  OwnStream own;
  own.endpoint = QuicEndpoint::createClient();
  auto connect = QuicEndpoint::connect(
      own.endpoint, *attempt.resolved + ':' + QString::number(QuicServerAddressing::port()), serverName, timeout);
  QuicConnectionHandle made = co_await connect;
  own.connection = made;
  if (connected) connected();
  auto open = own.connection.openBidirectionalStream(timeout);
  QuicStream opened = co_await open;
  own.stream = opened;
  co_return own;
}

}  // namespace tamrix
