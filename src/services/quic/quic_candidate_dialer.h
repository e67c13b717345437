#pragma once

#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_stream.h"
#include "services/quic/quic_server_addressing.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class QuicEndpoint;

// Walks the candidate hosts of one server in order: resolves each and opens the caller's channel
// on its address, until one opens. Every stage is reported to the caller, which writes it into its
// own log lines; a failed candidate is reported with its error and the next one is tried.
class QuicCandidateDialer {
public:
  // `connected`: the endpoint of a stream of its own is connected (`dialOwnStream` only).
  enum class Stage { dnsStarted, dnsOk, connected, opened, failed };

  struct Attempt {
    QString candidate;
    int index = 0;
    // The candidate's address, from `dnsOk` on.
    std::optional<QString> resolved;
    // Why the candidate failed (`failed` only).
    std::exception_ptr error;
  };

  using StageLog = std::function<void(Stage, const Attempt&)>;

  template <typename Channel>
  using Open = std::function<QCoro::Task<Channel>(const Attempt&)>;

  template <typename Channel>
  struct Outcome {
    // None when every candidate failed.
    std::optional<Channel> channel;
    // The failure of the last candidate that failed; null when none did.
    std::exception_ptr lastError;
  };

  // `open` is called with the resolved attempt and may throw; its channel is let go when the
  // candidate fails after it.
  template <typename Channel>
  static QCoro::Task<Outcome<Channel>> dial(QStringList candidates, Open<Channel> open, StageLog log) {
    Outcome<Channel> outcome;
    for (int i = 0; i < candidates.size() && !outcome.channel; ++i) {
      Attempt attempt;
      attempt.candidate = candidates[i];
      attempt.index = i;
      std::exception_ptr failure;
      try {
        log(Stage::dnsStarted, attempt);
        auto lookup = QuicServerAddressing::resolve(attempt.candidate);
        const QString address = co_await lookup;
        attempt.resolved = address;
        log(Stage::dnsOk, attempt);
        auto opening = open(attempt);
        Channel channel = co_await opening;
        outcome.channel.emplace(std::move(channel));
        log(Stage::opened, attempt);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) break;
      outcome.channel.reset();
      outcome.lastError = failure;
      attempt.error = failure;
      log(Stage::failed, attempt);
    }
    co_return outcome;
  }

  // A stream of its own: a new endpoint and connection to the attempt's address.
  struct OwnStream {
    std::shared_ptr<QuicEndpoint> endpoint;
    QuicConnectionHandle connection;
    QuicStream stream;
  };

  // Dials a stream of its own to one of `candidates` (connecting with `serverName`, the QUIC
  // library loaded first when it is not ready) and reports the host that served for `service`.
  // Throws `QuicIoException` "<failurePrefix> connect failed (<last error>)" when none opens.
  static QCoro::Task<OwnStream> dialOwnStream(QStringList candidates, QString serverName,
                                              std::chrono::milliseconds timeout, StageLog log, QString service,
                                              QString failurePrefix);

private:
  static QCoro::Task<OwnStream> _openOwnStream(Attempt attempt, QString serverName, std::chrono::milliseconds timeout,
                                               StageLog log);
};

}  // namespace tamrix
