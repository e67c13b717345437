/*
 * Writes the log lines of a file transfer, taking the values from the transfer's current state and
 * the fields from a list of keys. The dial reports its progress through the callback from
 * dialStages, which first copies the attempt into that state and then writes the line. Lines
 * logged afterwards therefore name the candidate that was dialled last.
 */
#include "services/quic/quic_transfer_log.h"

#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"

namespace tamrix {
namespace {

Json logTextOrNull(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

}  // namespace

void QuicTransferLog::log(const QString& stage, std::initializer_list<const char*> keys, LogLevel level,
                          const std::optional<QString>& error, std::optional<int> status,
                          std::optional<qint64> durationMs) const {
  _log(stage, std::vector<const char*>(keys), level, error, status, durationMs);
}

void QuicTransferLog::_log(const QString& stage, const std::vector<const char*>& keys, LogLevel level,
                           const std::optional<QString>& error, std::optional<int> status,
                           std::optional<qint64> durationMs) const {
  Json j = Json::object();
  j["stage"] = stage.toStdString();
  // The keys are compared as text, and one that is not known here is offered to the derived
  // transfer through ownField. Status, duration, resolved host and session are written as null
  // when asked for but absent, so the key still shows up in the line.
  for (const char* k : keys) {
    const std::string key(k);
    if (key == "host")
      j[key] = host.toStdString();
    else if (key == "path")
      j[key] = path.toStdString();
    else if (key == "candidate_host")
      j[key] = candidate.toStdString();
    else if (key == "candidate_index")
      j[key] = candidateIndex;
    else if (key == "resolved_host")
      j[key] = logTextOrNull(resolved);
    else if (key == "status")
      j[key] = status ? Json(*status) : Json(nullptr);
    else if (key == "duration_ms")
      j[key] = durationMs ? Json(*durationMs) : Json(nullptr);
    else if (key == "debug_session_id")
      j[key] = logTextOrNull(debugSessionId);
    else
      ownField(key, j);
  }
  remoteLogger().log(level, _tag, j, error);
}

// Puts the dial fields in a fixed order: the candidate, the address if wanted, the path, the
// transfer's own keys and last the session.
void QuicTransferLog::_dialLine(const QString& stage, bool withResolved, LogLevel level,
                                const std::optional<QString>& error) const {
  std::vector<const char*> keys{"host", "candidate_host", "candidate_index"};
  if (withResolved) keys.push_back("resolved_host");
  keys.push_back("path");
  for (const char* key : dialKeys()) keys.push_back(key);
  keys.push_back("debug_session_id");
  _log(stage, keys, level, error, std::nullopt, std::nullopt);
}

QuicCandidateDialer::StageLog QuicTransferLog::dialStages() {
  using Dialer = QuicCandidateDialer;
  // The callback holds a plain pointer to this log and changes its fields, so it must not be
  // called after the log is gone.
  return [self = this](Dialer::Stage stage, const Dialer::Attempt& attempt) {
    self->candidate = attempt.candidate;
    self->candidateIndex = attempt.index;
    // A candidate that fails before its lookup keeps the address of the one before.
    if (attempt.resolved) self->resolved = attempt.resolved;
    switch (stage) {
      case Dialer::Stage::dnsStarted:
        self->_dialLine(QStringLiteral("dns_started"), false);
        break;
      case Dialer::Stage::dnsOk:
        self->_dialLine(QStringLiteral("dns_ok"), true);
        break;
      case Dialer::Stage::connected:
        self->_dialLine(QStringLiteral("endpoint_connect_ok"), true);
        break;
      // No line is written for this stage, but the candidate fields above have been updated.
      case Dialer::Stage::opened:
        break;
      case Dialer::Stage::failed:
        // The failure line leaves out the address, which may belong to the candidate before.
        self->_dialLine(QStringLiteral("candidate_failed"), false, LogLevel::error,
                        exceptionMessage(attempt.error, QStringLiteral("unknown_error")));
        break;
    }
  };
}

}  // namespace tamrix
