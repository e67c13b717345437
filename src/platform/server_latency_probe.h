#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace tamrix {

// Measures how fast a server can be reached: the time from the start of a plain TCP connect
// (name lookup included) to the established connection. No TLS, no request.
class ServerLatencyProbe {
public:
  static constexpr int kUnreachable = 9999;

  // Whole milliseconds, or `kUnreachable` when no connection was made within the time-out.
  static QCoro::Task<int> measure(QString host, quint16 port, std::chrono::milliseconds timeout);
};

}  // namespace tamrix
