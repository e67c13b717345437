#include "config/server_latency_probe.h"

#include "config/api_config.h"

#include <QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <memory>

namespace tamrix {

QCoro::Task<int> ServerLatencyProbe::measure(QString host, quint16 port, std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<QTcpSocket>();
  QElapsedTimer stopwatch;
  stopwatch.start();
  socket->connectToHost(host, port);
  const bool connected = co_await qCoro(socket.get()).waitForConnected(timeout);
  const int elapsed = static_cast<int>(stopwatch.elapsed());
  if (!connected) {
    socket->abort();
    co_return ApiConfig::kUnreachableLatency;
  }
  socket->disconnectFromHost();
  if (socket->state() != QAbstractSocket::UnconnectedState) {
    co_await qCoro(socket.get()).waitForDisconnected(std::chrono::milliseconds(1000));
  }
  co_return elapsed;
}

}  // namespace tamrix
