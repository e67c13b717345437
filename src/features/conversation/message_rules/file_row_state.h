#pragma once

#include "features/chat/domain/entities/message.h"

#include <QString>

#include <optional>

namespace tamrix {

// The transfer part of a file row, from the message alone: the error icon or retry button, the
// error and status lines, and the pipeline block (its bar's value, none for an indeterminate bar,
// and its text). The pipeline text rounds its percentage while the status label cuts it, so the
// two may differ by one.
struct FileRowState {
  bool errorIcon = false;
  bool retryButton = false;
  QString errorLine;
  QString statusLabel;
  bool pipeline = false;
  std::optional<double> pipelineValue;
  QString pipelineLabel;

  bool operator==(const FileRowState&) const = default;

  static FileRowState forMessage(const Message& message, bool canRetry);
};

}  // namespace tamrix
