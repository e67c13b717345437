#pragma once

#include "core/json.h"
#include "logging/logger.h"
#include "services/quic/quic_candidate_dialer.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tamrix {

// The event lines of a file transfer over QUIC (download or upload): "stage" first, then the
// fields asked for, in the order asked for. The transfer adds the fields of its own.
class QuicTransferLog {
public:
  explicit QuicTransferLog(QString tag) : _tag(std::move(tag)) {}
  virtual ~QuicTransferLog() = default;

  QString host, path, candidate;
  std::optional<QString> debugSessionId, resolved;
  int candidateIndex = 0;

  void log(const QString& stage, std::initializer_list<const char*> keys, LogLevel level = LogLevel::info,
           const std::optional<QString>& error = std::nullopt, std::optional<int> status = std::nullopt,
           std::optional<qint64> durationMs = std::nullopt) const;

  // The dial's stages as this transfer's lines ("dns_started", "dns_ok", "endpoint_connect_ok",
  // "candidate_failed"), with the transfer's `dialKeys` after "path". The log must outlive the
  // dial.
  QuicCandidateDialer::StageLog dialStages();

protected:
  // Writes the transfer's own field `key` into `line`; false for a key it does not know.
  virtual bool ownField(const std::string& key, Json& line) const = 0;
  // The transfer's own fields in its dial lines.
  virtual std::vector<const char*> dialKeys() const { return {}; }

private:
  void _log(const QString& stage, const std::vector<const char*>& keys, LogLevel level,
            const std::optional<QString>& error, std::optional<int> status, std::optional<qint64> durationMs) const;
  void _dialLine(const QString& stage, bool withResolved, LogLevel level = LogLevel::info,
                 const std::optional<QString>& error = std::nullopt) const;

  QString _tag;
};

}  // namespace tamrix
