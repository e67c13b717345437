/*
 * Serves one GET path by script: each connection picks a plan, which either refuses it or opens a
 * stream whose chunks are written on a timer. An opened stream adds its socket and its bearer
 * token to two lists that share an index, and entries are never removed, so an index stays valid
 * after a stream closes. Scripted chunks and pushes from tests both go through `_write`, which
 * logs each frame with the service.
 */
#include "support/fake_sse_endpoint.h"

#include <QTimer>

namespace tamrix::testing {

FakeSseEndpoint::FakeSseEndpoint(FakeService& service, const QString& path) : QObject(&service), _service(service) {
  service.on(QStringLiteral("GET"), path, [this](const RecordedRequest& request) { return _answer(request); });
}

FakeResponse FakeSseEndpoint::_answer(const RecordedRequest& request) {
  // With the plans 503 then streaming, the first connection is refused and all later ones stream.
  // The counter is not reset by `setPlans`, so plans set after one connection start at the second
  // entry.
  const Plan plan =
      _plans.isEmpty() ? streaming() : (_connections < _plans.size() ? _plans[_connections] : _plans.last());
  ++_connections;
  if (plan.status != 200) return FakeResponse::json(Json{{"detail", "refused"}}, plan.status).after(plan.headDelayMs);
  FakeResponse response;
  response.status = 200;
  response.delayMs = plan.headDelayMs;
  response.withHeader("Content-Type", "text/event-stream").withHeader("Cache-Control", "no-cache");
  // The stream callback can run after the head's delay, by which time this endpoint may have been
  // destroyed.
  QPointer<FakeSseEndpoint> self(this);
  QString token = QString::fromUtf8(request.header("authorization")).trimmed();
  // "Bearer " is 7 characters long. A header with another scheme is kept whole as the token.
  if (token.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)) token = token.mid(7).trimmed();
  response.stream = [self, plan, token](QTcpSocket* socket) {
    if (!self) return;
    QPointer<QTcpSocket> guard(socket);
    // Both lists must be filled before the first chunk: `_writeSlowly` finds the stream by its
    // socket, and an unlisted socket gives index -1, for which `_write` does nothing.
    // `streamOpened` also comes first, so a handler can write ahead of the plan.
    self->_streams.append(guard);
    self->_streamTokens.append(token);
    Q_EMIT self->streamOpened();
    self->_writeSlowly(guard, plan.chunks, plan.intervalMs, plan.endAfterChunks);
  };
  return response;
}

void FakeSseEndpoint::_writeSlowly(QPointer<QTcpSocket> socket, QList<QByteArray> chunks, int intervalMs, bool end) {
  if (!socket) return;
  if (chunks.isEmpty()) {
    if (end) {
      socket->flush();
      socket->disconnectFromHost();
    }
    return;
  }
  const QByteArray next = chunks.takeFirst();
  _write(int(_streams.indexOf(socket)), next);
  QPointer<FakeSseEndpoint> self(this);
  // With chunks a and b, 50 ms apart and ending, a goes out at once, b after 50 ms and the close
  // follows without another interval.
  QTimer::singleShot(chunks.isEmpty() && end ? 0 : intervalMs, this, [self, socket, chunks, intervalMs, end] {
    if (self) self->_writeSlowly(socket, chunks, intervalMs, end);
  });
}

int FakeSseEndpoint::openStreamCount() const {
  int count = 0;
  for (const auto& socket : _streams) {
    if (socket && socket->state() == QAbstractSocket::ConnectedState) ++count;
  }
  return count;
}

int FakeSseEndpoint::openStreamCountOf(const QString& account) const {
  if (!_accountOfToken) return 0;
  int count = 0;
  for (int i = 0; i < _streams.size(); ++i) {
    const QPointer<QTcpSocket>& socket = _streams[i];
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) continue;
    // A token without an account never compares equal, not even to an empty `account`.
    if (_accountOfToken(_streamTokens.value(i)) == account) ++count;
  }
  return count;
}

void FakeSseEndpoint::_write(int index, const QByteArray& chunk) {
  const QPointer<QTcpSocket> socket = _streams.value(index);
  if (!socket) return;
  std::optional<QString> account;
  if (_accountOfToken) account = _accountOfToken(_streamTokens.value(index));
  // A stream whose token has no known account is logged with an empty one.
  _service.recordFrame({RecordedFrame::Channel::serverSentEvents, true, account.value_or(QString()), chunk});
  socket->write(chunk);
  socket->flush();
}

void FakeSseEndpoint::send(const QByteArray& chunk) {
  for (int i = 0; i < _streams.size(); ++i) {
    if (_streams[i] && _streams[i]->state() == QAbstractSocket::ConnectedState) _write(i, chunk);
  }
}

void FakeSseEndpoint::pushToAccounts(const std::set<QString>& accounts, const Json& event) {
  // Without a resolver no stream can be matched to an account, so nothing is sent.
  if (!_accountOfToken) return;
  const QByteArray chunk = "data: " + dumpJson(event) + "\n\n";
  for (int i = 0; i < _streams.size(); ++i) {
    const QPointer<QTcpSocket>& socket = _streams[i];
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) continue;
    const auto account = _accountOfToken(_streamTokens.value(i));
    if (!account || !accounts.count(*account)) continue;
    _write(i, chunk);
  }
}

void FakeSseEndpoint::endStreams() {
  for (const auto& socket : _streams) {
    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
      // Pending bytes are pushed out before the close. The entry stays in the list, but the open
      // counts skip it once it is no longer connected.
      socket->flush();
      socket->disconnectFromHost();
    }
  }
}

}  // namespace tamrix::testing
