#pragma once

#include "support/fake_service.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <optional>
#include <set>

namespace tamrix::testing {

// A server-sent event endpoint on the loopback service. Each connection follows the next plan
// (the last one repeats): answer a status, or open a stream that writes its chunks slowly and may
// end. Tests can also write to and end the open streams themselves.
class FakeSseEndpoint : public QObject {
  Q_OBJECT
public:
  struct Plan {
    int status = 200;
    QList<QByteArray> chunks;
    int intervalMs = 0;
    bool endAfterChunks = false;
    int headDelayMs = 0;  // the answer's head waits this long
  };
  static Plan streaming(QList<QByteArray> chunks = {}, int intervalMs = 0, bool endAfterChunks = false) {
    return Plan{200, std::move(chunks), intervalMs, endAfterChunks};
  }
  static Plan ending() { return Plan{200, {}, 0, true}; }
  static Plan answering(int status) { return Plan{status, {}, 0, false}; }
  static Plan delayed(int headDelayMs) { return Plan{200, {}, 0, false, headDelayMs}; }

  explicit FakeSseEndpoint(FakeService& service, const QString& path = QStringLiteral("/api/v1/notifications/stream"));

  void setPlans(QList<Plan> plans) { _plans = std::move(plans); }
  // Connections that reached the endpoint, answered or streamed.
  int connections() const { return _connections; }
  int openStreamCount() const;
  // The open streams of one account (by the resolver of `setAccountOfToken`).
  int openStreamCountOf(const QString& account) const;
  // Writes to every open stream.
  void send(const QByteArray& chunk);
  // Closes every open stream cleanly.
  void endStreams();
  // Which account a stream's bearer token belongs to (none: no account).
  using AccountOfToken = std::function<std::optional<QString>(const QString& token)>;
  void setAccountOfToken(AccountOfToken resolver) { _accountOfToken = std::move(resolver); }
  // Writes the event as one "data:" line to the open streams of these accounts only.
  void pushToAccounts(const std::set<QString>& accounts, const Json& event);

Q_SIGNALS:
  void streamOpened();

private:
  FakeResponse _answer(const RecordedRequest& request);
  void _writeSlowly(QPointer<QTcpSocket> socket, QList<QByteArray> chunks, int intervalMs, bool end);
  // Writes and records a chunk on the stream at `index` of `_streams`.
  void _write(int index, const QByteArray& chunk);

  FakeService& _service;

  QList<Plan> _plans{streaming()};
  int _connections = 0;
  QList<QPointer<QTcpSocket>> _streams;
  QList<QString> _streamTokens;  // the bearer token of each stream, in the same order
  AccountOfToken _accountOfToken;
};

}  // namespace tamrix::testing
