/*
 * Plays the server end of a realtime channel for tests, over WebSockets at "/ws" and, once
 * attached, over QUIC streams of the "realtime_chat" service. Both kinds answer pings and refuse a
 * wrong token, and each client is tied to an account when its token resolves to one. WebSocket
 * clients live in parallel lists under one index, QUIC clients in a list of records. Some pushes
 * reach both kinds and others WebSockets alone. QUIC traffic is recorded with the HTTP service in
 * both directions.
 */
#include "support/fake_realtime_endpoint.h"

#include "platform/quic/quic_exception.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"

#include <QUrlQuery>

#include <chrono>

namespace tamrix::testing {

FakeRealtimeEndpoint::FakeRealtimeEndpoint(FakeService& http, QObject* parent) : QObject(parent), _http(http) {
  connect(&http, &FakeService::webSocketConnected, this, [this](QWebSocket* socket, const QUrl& url) {
    if (url.path() != QLatin1String("/ws")) return;
    // The URL, socket and account of a client share this index. Entries stay when a socket goes,
    // so an index keeps naming the same connection, and code that walks the sockets has to check
    // for null and for the state.
    const int index = static_cast<int>(_urls.size());
    _urls.append(url);
    _clients.emplace_back(socket);
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    _clientAccounts.push_back(_accountOf(token));
    const size_t client = _clients.size() - 1;
    // A refusal is sent even in silent mode, which holds back only the welcome and the pong. The
    // socket stays open afterwards.
    if (_acceptedToken && token != *_acceptedToken) {
      _send(client, QString::fromUtf8(dumpJson(
                        Json{{"type", "auth_failed"}, {"reason", toStd(_rejectReason)}, {"request_reauth", true}})));
    } else if (!_silent) {
      _send(client, QString::fromUtf8(dumpJson(Json{{"type", "welcome"}, {"message", "hello"}})));
    }
    connect(socket, &QWebSocket::textMessageReceived, this, [this, client](const QString& message) {
      const auto frame = parseJson(message.toUtf8());
      if (!frame || !frame->is_object() || frame->value("type", "") != "ping") return;
      // Counted and signalled before the silent check, so a test can see that the client keeps
      // pinging while it gets no answer.
      ++_pings;
      Q_EMIT pingReceived();
      if (!_silent) _send(client, QString::fromUtf8(dumpJson(Json{{"type", "pong"}, {"data", Json::object()}})));
    });
    if (const auto account = _clientAccounts.back()) {
      // Only the first open connection of an account announces it, and only the last to close
      // takes it back. With a phone and a desktop connected, closing one says nothing. The socket
      // itself is left out of the count because it is already in the list.
      if (_announcesPresence && _openConnectionsOf(*account, socket) == 0) _announcePresence(*account, true);
      connect(socket, &QWebSocket::disconnected, this, [this, socket, account = *account] {
        if (_announcesPresence && _openConnectionsOf(account, socket) == 0) _announcePresence(account, false);
      });
    }
    Q_EMIT clientConnected(index);
    if (const std::optional<QString> account = _clientAccounts.back()) {
      // Unlike presence, this fires for every connection of the account that closes, even when
      // others remain open. It was connected later, so the offline announcement goes out first.
      connect(socket, &QWebSocket::disconnected, this, [this, account = *account]() { Q_EMIT accountLeft(account); });
      Q_EMIT accountConnected(*account);
    }
  });
}

// Counts WebSockets alone; the QUIC streams of an account do not keep it present.
int FakeRealtimeEndpoint::_openConnectionsOf(const QString& account, const QWebSocket* except) const {
  int n = 0;
  for (size_t i = 0; i < _clients.size(); ++i) {
    const QWebSocket* client = _clients[i].data();
    if (client && client != except && _clientAccounts[i] == account &&
        client->state() == QAbstractSocket::ConnectedState)
      ++n;
  }
  return n;
}

// The set drops repeats, so an account with two sockets is named once. Accounts that have left may
// still be in it; pushToAccounts skips their closed sockets.
void FakeRealtimeEndpoint::_announcePresence(const QString& account, bool online) {
  std::set<QString> others;
  for (const auto& other : _clientAccounts) {
    if (other && *other != account) others.insert(*other);
  }
  pushToAccounts(others, QStringLiteral("presence_updated"), Json{{"slot_id", toStd(account)}, {"is_online", online}});
}

void FakeRealtimeEndpoint::attachQuic(FakeQuicService& quic) {
  // The taker stays registered with the QUIC service, which may outlive this object, so it
  // captures a guarded pointer rather than this.
  QPointer<FakeRealtimeEndpoint> self(this);
  quic.takeStreams(QStringLiteral("realtime_chat"),
                   [self](const Json&, QuicConnectionHandle connection, QuicStream stream, QByteArray rest) {
                     if (self) _serveQuic(self, connection, stream, rest);
                   });
}

QCoro::Task<void> FakeRealtimeEndpoint::_serveQuic(QPointer<FakeRealtimeEndpoint> self, QuicConnectionHandle connection,
                                                   QuicStream stream, QByteArray rest) {
  using namespace std::chrono_literals;
  if (!self) co_return;
  // `rest` starts with the auth line (the listener hands the stream over once it has it).
  const qsizetype lf = rest.indexOf('\n');
  const Json auth = parseJson(rest.left(lf)).value_or(Json());
  // Lines that arrived together with the auth line are kept and handled before the first read.
  QByteArray buffer = rest.mid(lf + 1);
  self->_quicAuth.push_back(auth);
  const QString token = toQString(auth.value("token", std::string()));
  const std::optional<QString> account = self->_accountOf(token);
  self->_quicClients.push_back({connection, stream, account});
  self->_http.recordFrame({RecordedFrame::Channel::quicStream, false, account.value_or(QString()), rest});
  // Taken from the auth list, which dropAll leaves alone, so the numbering goes on after a drop
  // although the client list starts again from empty.
  const int index = static_cast<int>(self->_quicAuth.size()) - 1;
  // A refused stream is kept and still read. An accepted one gets no welcome, in contrast to a
  // WebSocket.
  if (self->_acceptedToken && token != *self->_acceptedToken) {
    self->_writeQuic(
        stream,
        dumpJson(Json{{"type", "auth_failed"}, {"reason", toStd(self->_rejectReason)}, {"request_reauth", true}}) +
            '\n');
  }
  // Emitted once the client is in the list, so a slot can already push to it.
  Q_EMIT self->quicStreamOpened(index);
  try {
    while (self) {
      qsizetype end;
      // Takes out whole lines only; a line cut by a read waits in the buffer for its remaining
      // bytes.
      while ((end = buffer.indexOf('\n')) >= 0) {
        const auto line = parseJson(buffer.left(end));
        buffer.remove(0, end + 1);
        if (line && line->is_object() && line->value("type", "") == "ping") {
          ++self->_quicPings;
          Q_EMIT self->pingReceived();
          if (!self->_silent) self->_writeQuic(stream, QByteArray("{\"type\":\"pong\"}\n"));
        }
      }
      auto reading = stream.read(65536, 600s);
      std::optional<QByteArray> piece = co_await reading;
      // The endpoint may have been destroyed while the read was pending, so self is tested before
      // the frame is recorded.
      if (!piece || !self) break;
      self->_http.recordFrame({RecordedFrame::Channel::quicStream, false, account.value_or(QString()), *piece});
      buffer += *piece;
    }
  } catch (const QuicException&) {
    // The client went away.
  }
}

void FakeRealtimeEndpoint::_send(size_t index, const QString& text) {
  if (index >= _clients.size()) return;
  _http.sendFrame(_clients[index].data(), text, _clientAccounts[index].value_or(QString()));
}

// Records the bytes and starts the write without waiting for it. What is recorded is therefore
// what was meant to go out; a write that fails is ignored.
void FakeRealtimeEndpoint::_writeQuic(const QuicStream& stream, const QByteArray& bytes,
                                      const std::optional<QString>& account) {
  _http.recordFrame({RecordedFrame::Channel::quicStream, true, account.value_or(QString()), bytes});
  // The stream and the bytes are passed by value because the coroutine goes on after this function
  // has returned, when references to the arguments could dangle.
  auto write = [](QuicStream s, QByteArray data) -> QCoro::Task<void> {
    try {
      co_await s.writeAll(data, std::chrono::seconds(5));
    } catch (const QuicException&) {
    }
  };
  write(stream, bytes);
}

// No line feed is added, so a test can send half a line or several at once.
void FakeRealtimeEndpoint::pushBytes(const QByteArray& bytes) {
  for (const auto& client : _quicClients) _writeQuic(client.stream, bytes, client.account);
}

// Null data leaves the key out: the frame is then just {"type":…}. The QUIC copy needs a line feed
// to end it, while a WebSocket message has its own bounds.
void FakeRealtimeEndpoint::push(const QString& type, const Json& data) {
  Json frame{{"type", toStd(type)}};
  if (!data.is_null()) frame["data"] = data;
  pushRaw(QString::fromUtf8(dumpJson(frame)));
  pushBytes(dumpJson(frame) + '\n');
}

// A token that would be refused resolves to no account, which keeps such a client out of presence
// and of pushes to accounts.
std::optional<QString> FakeRealtimeEndpoint::_accountOf(const QString& token) const {
  if (!_accountOfToken) return std::nullopt;
  if (_acceptedToken && token != *_acceptedToken) return std::nullopt;
  return _accountOfToken(token);
}

// Reaches each open connection of the named accounts, so an account with a socket and a stream
// gets the frame twice. Clients without an account are passed over.
void FakeRealtimeEndpoint::pushToAccounts(const std::set<QString>& accounts, const QString& type, const Json& data) {
  Json frame{{"type", toStd(type)}};
  if (!data.is_null()) frame["data"] = data;
  const QByteArray text = dumpJson(frame);
  for (size_t i = 0; i < _clients.size(); ++i) {
    const auto& client = _clients[i];
    const auto& account = _clientAccounts[i];
    if (!client || client->state() != QAbstractSocket::ConnectedState || !account || !accounts.count(*account))
      continue;
    _send(i, QString::fromUtf8(text));
  }
  for (const auto& client : _quicClients) {
    if (client.account && accounts.count(*client.account)) _writeQuic(client.stream, text + '\n', client.account);
  }
}

// Selects by the token in the URL instead of the account, so it works without a resolver. QUIC
// clients are not asked.
void FakeRealtimeEndpoint::pushWhere(const std::function<bool(const QString&)>& accepts, const QString& type,
                                     const Json& data) {
  Json frame{{"type", toStd(type)}};
  if (!data.is_null()) frame["data"] = data;
  const QString text = QString::fromUtf8(dumpJson(frame));
  for (size_t i = 0; i < _clients.size(); ++i) {
    const auto& client = _clients[i];
    if (client && client->state() == QAbstractSocket::ConnectedState && accepts(tokenOf(int(i)))) _send(i, text);
  }
}

// Sends the text unchecked to WebSockets only, which allows frames that are not valid JSON.
void FakeRealtimeEndpoint::pushRaw(const QString& frame) {
  for (size_t i = 0; i < _clients.size(); ++i) {
    if (_clients[i] && _clients[i]->state() == QAbstractSocket::ConnectedState) _send(i, frame);
  }
}

// Cuts the sockets off without a closing handshake, as a lost network would. The QUIC records are
// cleared so that later pushes do not write to dead streams.
void FakeRealtimeEndpoint::dropAll() {
  for (const auto& client : _clients) {
    if (client) client->abort();
  }
  for (const auto& client : _quicClients) {
    try {
      client.connection.close(0x101, QStringLiteral("dropped by test"));
    } catch (const QuicException&) {
    }
  }
  _quicClients.clear();
}

// The orderly counterpart of dropAll: WebSockets go through the closing handshake and QUIC clients
// are left connected.
void FakeRealtimeEndpoint::closeAll() {
  for (const auto& client : _clients) {
    if (client) client->close();
  }
}

int FakeRealtimeEndpoint::openConnections() const {
  int n = 0;
  for (const auto& client : _clients) {
    if (client && client->state() == QAbstractSocket::ConnectedState) ++n;
  }
  return n;
}

// An index out of range gives an empty string. Closed clients still have their token here, since
// the URLs are kept.
QString FakeRealtimeEndpoint::tokenOf(int index) const {
  if (index < 0 || index >= _urls.size()) return {};
  return QUrlQuery(_urls[index]).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

}  // namespace tamrix::testing
