/*
 * Opens a dedicated QUIC stream to the first candidate host that accepts one. dialOwnStream hands
 * the candidate walk in dial a function that connects and opens the stream, and a stage callback
 * that also records the serving host. A failure inside either one counts against the current
 * candidate, and only when none is left does the caller see an exception.
 */
#include "services/quic/quic_candidate_dialer.h"

#include "config/quic_routing_config.h"
#include "core/errors/app_exception.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"

namespace tamrix {

QCoro::Task<QuicCandidateDialer::OwnStream> QuicCandidateDialer::_openOwnStream(Attempt attempt, QString serverName,
                                                                                std::chrono::milliseconds timeout,
                                                                                StageLog log) {
  // The library has to be ready before the endpoint below is created; later dials skip the wait.
  if (!QuicRoutingConfig::quicLibraryReady()) {
    auto init = QuicRoutingConfig::ensureQuicLibraryInitialized();
    co_await init;
  }
  OwnStream own;
  own.endpoint = QuicEndpoint::createClient();
  // Relies on dial having filled in resolved before calling open. The connection goes to that
  // address, while serverName is handed over separately and stays the same for each candidate.
  auto connect = QuicEndpoint::connect(
      own.endpoint, *attempt.resolved + ':' + QString::number(QuicServerAddressing::port()), serverName, timeout);
  QuicConnectionHandle made = co_await connect;
  own.connection = made;
  log(Stage::connected, attempt);
  // The time-out starts anew here: with 5 s, connecting and opening may together take nearly 10 s
  // for one candidate.
  auto open = own.connection.openBidirectionalStream(timeout);
  QuicStream opened = co_await open;
  own.stream = opened;
  co_return own;
}

QCoro::Task<QuicCandidateDialer::OwnStream> QuicCandidateDialer::dialOwnStream(QStringList candidates,
                                                                               QString serverName,
                                                                               std::chrono::milliseconds timeout,
                                                                               StageLog log, QString service,
                                                                               QString failurePrefix) {
  // The endpoint and connection made for a failed candidate are let go with its attempt.
  const Open<OwnStream> open = [serverName, timeout, log](const Attempt& attempt) {
    // The coroutine takes its parameters by value, so its frame holds copies that stay valid while
    // it is suspended, independent of this lambda's reference.
    return _openOwnStream(attempt, serverName, timeout, log);
  };
  const StageLog stages = [log, service](Stage stage, const Attempt& attempt) {
    // Recorded only once the stream is open, so a host that resolved or connected but then failed
    // is not named as the one serving.
    if (stage == Stage::opened) QuicServerAddressing::reportResolvedHost(attempt.candidate, service);
    log(stage, attempt);
  };
  auto dialing = dial<OwnStream>(std::move(candidates), open, stages);
  Outcome<OwnStream> dialed = co_await dialing;
  // An empty candidate list arrives here with a null lastError and gives, for an upload, "QUIC
  // file upload connect failed (unknown_error)". An error whose text is empty reads the same.
  if (!dialed.channel) {
    const QString lastError =
        dialed.lastError ? exceptionMessage(dialed.lastError, QStringLiteral("unknown_error")) : QString();
    throw QuicIoException(QStringLiteral("%1 connect failed (%2)")
                              .arg(failurePrefix, lastError.isEmpty() ? QStringLiteral("unknown_error") : lastError));
  }
  OwnStream own = *dialed.channel;
  co_return own;
}

}  // namespace tamrix
