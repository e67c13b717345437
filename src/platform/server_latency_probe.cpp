#include "platform/server_latency_probe.h"

#include <QCoroAbstractSocket>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tamrix {
namespace {

// Wakes the measuring coroutine on the first of: connected, failed, timed out.
class ConnectOutcome : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
Q_SIGNALS:
  void settled();
};

}  // namespace

QCoro::Task<int> ServerLatencyProbe::measure(QString host, quint16 port, std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<QTcpSocket>();
  auto outcome = std::make_unique<ConnectOutcome>();
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(socket.get(), &QTcpSocket::connected, outcome.get(), &ConnectOutcome::settled);
  QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, outcome.get(), &ConnectOutcome::settled);
  QObject::connect(&deadline, &QTimer::timeout, outcome.get(), &ConnectOutcome::settled);

  QElapsedTimer stopwatch;
  stopwatch.start();
  deadline.start(timeout);
  socket->connectToHost(host, port);
  // An address the kernel refuses at once (no route, no network) fails inside `connectToHost`,
  // before anything awaits the signal: waiting then would cost the whole time-out.
  if (socket->state() != QAbstractSocket::UnconnectedState && socket->state() != QAbstractSocket::ConnectedState) {
    auto settled = qCoro(outcome.get(), &ConnectOutcome::settled);
    co_await settled;
  }
  const int elapsed = static_cast<int>(stopwatch.elapsed());
  deadline.stop();
  if (socket->state() != QAbstractSocket::ConnectedState) {
    socket->abort();
    co_return kUnreachable;
  }
  socket->disconnectFromHost();
  if (socket->state() != QAbstractSocket::UnconnectedState) {
    auto watched = qCoro(socket.get());
    auto disconnected = watched.waitForDisconnected(std::chrono::milliseconds(1000));
    co_await disconnected;
  }
  co_return elapsed;
}

}  // namespace tamrix

#include "server_latency_probe.moc"
