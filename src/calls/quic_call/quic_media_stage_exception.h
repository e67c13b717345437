#pragma once

#include "core/errors/app_exception.h"

#include <QString>

namespace tamrix {

// A QUIC media start that could not complete one of its stages. The call session core answers it
// by stopping the media service and moving the call's peers to WebRTC; the stage tells the call's
// diagnostics where it broke.
class QuicMediaStageException : public AppException {
public:
  QuicMediaStageException(QString stage, const QString& error)
      : AppException(QStringLiteral("QUIC media stage %1 failed: %2").arg(stage, error)), _stage(std::move(stage)) {}

  const QString& stage() const { return _stage; }

private:
  QString _stage;
};

}  // namespace tamrix
