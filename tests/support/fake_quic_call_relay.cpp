/*
 * Relays JSON lines and datagrams between the members of a call over QUIC. A connection is handed
 * over with its authentication line already read; it becomes a member, is welcomed or refused, and
 * is then read by a coroutine until its stream ends. Outgoing lines pass through one outbox per
 * member, drained by a single coroutine, which keeps them in order. Members are addressed by their
 * index and stay listed after leaving, so an index keeps its meaning. Coroutines hold the relay
 * weakly and check it after waiting, as it may be destroyed meanwhile.
 */
#include "support/fake_quic_call_relay.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_exception.h"

#include <QDeadlineTimer>

namespace tamrix::testing {

using namespace std::chrono_literals;

namespace {

// Takes an integer or a string holding one, so 42 and " 42 " both give 42. Anything else, a
// fraction included, gives no id.
std::optional<int64_t> userIdOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    bool ok = false;
    const qlonglong id = toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return id;
  }
  return std::nullopt;
}

}  // namespace

FakeQuicCallRelay::FakeQuicCallRelay(QObject* parent) : QObject(parent) {}

FakeQuicCallRelay::~FakeQuicCallRelay() = default;

// Looks up the token alone and ignores the call id, so a token is good for any call. Without a
// lookup installed, members are accepted with no user id.
void FakeQuicCallRelay::acceptTokens(std::map<QString, int64_t> userOfToken) {
  _userOfToken = [table = std::move(userOfToken)](const QString&, const QString& token) -> std::optional<int64_t> {
    const auto it = table.find(token);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

// Members that were refused or have left are still in the list, hence the check of `active`.
int FakeQuicCallRelay::activeMembers(const QString& callId) const {
  int n = 0;
  for (const auto& m : _members) n += (m->active && m->callId == callId) ? 1 : 0;
  return n;
}

// `received` starts with the authentication line and may already hold later lines. Those bytes go
// on to `_serve`, as they will not arrive again. Joining comes first, so the welcome is queued
// before any of those lines is answered.
void FakeQuicCallRelay::take(QuicConnectionHandle connection, QuicStream stream, QByteArray received) {
  auto member = std::make_unique<Member>();
  const qsizetype lf = received.indexOf('\n');
  member->authLineRaw = received.left(lf);
  // A line that does not parse leaves the call id and token empty; the member is still recorded
  // and goes through `_join` like the others.
  member->auth = parseJson(member->authLineRaw).value_or(Json());
  if (member->auth.is_object()) {
    member->callId = toQString(member->auth.value("call_id", std::string()));
    member->token = toQString(member->auth.value("token", std::string()));
  }
  member->connection = connection;
  member->stream = stream;
  _members.push_back(std::move(member));
  const int index = int(_members.size()) - 1;
  _join(index);
  _serve(QPointer<FakeQuicCallRelay>(this), index, received.mid(lf + 1));
}

// Emits `memberJoined` for refused members too, so a listener has to look at `active` to tell them
// apart.
void FakeQuicCallRelay::_join(int index) {
  Member& m = *_members[size_t(index)];
  std::optional<int64_t> user;
  bool accepted = !_refusing;
  if (accepted && _userOfToken) {
    user = _userOfToken(m.callId, m.token);
    accepted = user.has_value();
  }
  if (!accepted) {
    const QByteArray refusal = dumpJson(Json{{"type", "error"}, {"code", "auth_failed"}}) + '\n';
    // The lambda captures nothing and takes its arguments by value: the coroutine keeps running
    // after `_join` returns and must own what it uses.
    auto refuse = [](QuicStream stream, QuicConnectionHandle connection, QByteArray line) -> QCoro::Task<void> {
      try {
        {
          auto step = stream.writeAll(line, 5s);
          co_await step;
        }
        // The transport paces its packets: the refusal must be out before the close overtakes it.
        QDeadlineTimer deadline(5s);
        // The five seconds cover the whole loop: after a wake-up at two seconds, the next wait
        // lasts three at most.
        while (stream.bytesAcknowledged() < stream.bytesQueued() && !deadline.hasExpired()) {
          co_await connection.connection()->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
        }
        connection.close(0x1, QStringLiteral("call auth refused"));
      } catch (const QuicException&) {
      }
    };
    refuse(m.stream, m.connection, refusal);
    Q_EMIT memberJoined(index);
    return;
  }
  m.userId = user;
  // Set before the lists below are built, so the welcome counts the new member among its
  // participants.
  m.active = true;
  QPointer<FakeQuicCallRelay> self(this);
  try {
    QObject::connect(m.connection.connection(), &QuicConnection::datagramReceived, this, [self, index] {
      if (self) self->_relayDatagrams(index);
    });
  } catch (const QuicException&) {
    m.active = false;
  }
  Json participants = Json::array();
  for (const auto& other : _members) {
    if (other->active && other->callId == m.callId && other->userId) participants.push_back(*other->userId);
  }
  Json welcome{{"type", "welcome"}, {"call_id", toStd(m.callId)}};
  if (m.userId) welcome["userId"] = *m.userId;
  welcome["participants"] = participants;
  _queueLine(index, dumpJson(welcome) + '\n');
  // If user 7 joins user 5, the welcome lists both 5 and 7, the participants-list sent to 7 holds
  // only 5, and 5 is told that 7 joined. A member without a user id is not announced.
  if (_announces && m.userId && !_silent) {
    Json present = Json::array();
    for (size_t i = 0; i < _members.size(); ++i) {
      const Member& other = *_members[i];
      if (int(i) == index || !other.active || other.callId != m.callId || !other.userId) continue;
      present.push_back(*other.userId);
      _queueLine(int(i), dumpJson(Json{{"type", "user-joined"}, {"userId", *m.userId}, {"call_id", toStd(m.callId)}}) + '\n');
    }
    _queueLine(index,
               dumpJson(Json{{"type", "participants-list"}, {"participants", present}, {"call_id", toStd(m.callId)}}) + '\n');
  }
  Q_EMIT memberJoined(index);
}

// Static, with a weak pointer to the relay, because a read can outlast the relay. `rest` is
// handled before the first read.
QCoro::Task<void> FakeQuicCallRelay::_serve(QPointer<FakeQuicCallRelay> self, int index, QByteArray rest) {
  if (!self) co_return;
  QuicStream stream = self->_members[size_t(index)]->stream;
  QByteArray buffer = rest;
  try {
    while (self) {
      qsizetype end;
      // One read may bring several lines or part of one; an unfinished tail waits in `buffer` for
      // the next piece. The relay is checked for each line because a slot run by `_onLine` might
      // delete it.
      while (self && (end = buffer.indexOf('\n')) >= 0) {
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        self->_onLine(index, line);
      }
      if (!self) co_return;
      auto reading = stream.read(65536, 600s);
      std::optional<QByteArray> piece = co_await reading;
      if (!self) co_return;
      // No value means that the client finished its side of the stream, which is recorded apart
      // from a broken connection.
      if (!piece) {
        self->_members[size_t(index)]->peerFinished = true;
        break;
      }
      buffer += *piece;
    }
  } catch (const QuicException&) {
    // The client went away or reset the stream.
  }
  if (self) self->_leave(index);
}

// Each line that is not blank is recorded and signalled before anything else, even from a member
// that is not active. Only active members get answers or have their lines relayed.
void FakeQuicCallRelay::_onLine(int index, const QByteArray& raw) {
  Member& m = *_members[size_t(index)];
  const QByteArray line = raw.trimmed();
  if (line.isEmpty()) return;
  m.linesReceived.push_back(line);
  Q_EMIT lineArrived(index);
  if (!m.active) return;
  std::optional<Json> parsed = parseJson(line);
  if (!parsed || !parsed->is_object()) return;
  Json message = *parsed;
  // A ping is answered to its sender and goes no further.
  if (message.value("type", std::string()) == "ping") {
    _queueLine(index, QByteArray("{\"type\":\"pong\"}\n"));
    return;
  }
  // The relay, not the sender, says who spoke.
  message.erase("userId");
  if (m.userId) message["userId"] = *m.userId;
  // Without a readable target id the line goes to everyone else in the call. With one, only
  // members of that user id get it, and a member without an id never matches.
  const std::optional<int64_t> target = message.contains("target") ? userIdOf(message["target"]) : std::nullopt;
  const QByteArray out = dumpJson(message) + '\n';
  for (size_t i = 0; i < _members.size(); ++i) {
    const Member& other = *_members[i];
    if (int(i) == index || !other.active || other.callId != m.callId) continue;
    if (target && other.userId != target) continue;
    _queueLine(int(i), out);
  }
}

void FakeQuicCallRelay::_relayDatagrams(int index) {
  Member& m = *_members[size_t(index)];
  // Left alone once this member left: a later member on the same connection takes them.
  if (!m.active) return;
  QuicConnection* connection = nullptr;
  try {
    connection = m.connection.connection();
  } catch (const QuicException&) {
    return;
  }
  int arrived = 0;
  // One signal may stand for several datagrams, so the queue is emptied each time.
  while (std::optional<QByteArray> datagram = connection->takeDatagram()) {
    ++m.datagramsReceived;
    ++arrived;
    const bool held = !_heldCall.isEmpty() && m.callId == _heldCall;
    // The count is shared by all members and calls: with `_dropEvery` at 3, the 3rd, 6th and 9th
    // arrivals are lost. Datagrams of the held call are dropped before they reach the count and so
    // do not shift it.
    if (held || (_dropEvery > 0 && ++_datagramsArrived % _dropEvery == 0)) {
      ++_datagramsDropped;
      continue;
    }
    for (size_t i = 0; i < _members.size(); ++i) {
      Member& other = *_members[i];
      if (int(i) == index || !other.active || other.callId != m.callId) continue;
      try {
        // Counts deliveries, not arrivals: one datagram in a call of three members adds two when
        // both sends succeed.
        if (other.connection.sendDatagram(*datagram)) {
          ++other.datagramsDelivered;
          ++_datagramsRelayed;
        }
      } catch (const QuicException&) {
        // Too large for that member's path, or its connection is gone: datagrams may be lost.
      }
    }
  }
  if (arrived > 0) Q_EMIT datagramArrived(index);
}

// With splitting on, the 16 bytes of a pong line go out as `{"type":` and then the other eight,
// the second half only once the first is acknowledged. This makes a client put a line together
// from two reads.
void FakeQuicCallRelay::_queueLine(int index, const QByteArray& line) {
  if (_silent) return;
  if (_splitLines && line.size() > 1) {
    const qsizetype cut = line.size() / 2;
    _queue(index, {line.left(cut), false, false});
    _queue(index, {line.mid(cut), true, false});
    return;
  }
  _queue(index, {line, false, false});
}

// Goes past the silence and splitting switches, so a test controls exactly which bytes are
// written.
void FakeQuicCallRelay::writeRaw(int index, const QByteArray& bytes) { _queue(index, {bytes, false, false}); }

void FakeQuicCallRelay::writeLine(int index, const Json& message) { _queueLine(index, dumpJson(message) + '\n'); }

// The end of the stream is queued like a line, so lines already waiting go out before it.
void FakeQuicCallRelay::finishAll() {
  for (size_t i = 0; i < _members.size(); ++i) {
    if (_members[i]->active) _queue(int(i), {QByteArray(), false, true});
  }
}

// Closes at once without waiting for the outboxes. Exceptions are caught per member, so one dead
// connection does not keep the others open.
void FakeQuicCallRelay::closeAll(uint64_t code, const QString& reason) {
  for (const auto& m : _members) {
    m->active = false;
    try {
      m->connection.close(code, reason);
    } catch (const QuicException&) {
    }
  }
}

// Starts a drain only if none is running; otherwise the running one picks the item up. Two at once
// could mix their writes on the stream.
void FakeQuicCallRelay::_queue(int index, Outgoing item) {
  Outbox& box = _outboxes[index];
  box.queue.push_back(std::move(item));
  if (!box.draining) _drain(QPointer<FakeQuicCallRelay>(this), index);
}

QCoro::Task<void> FakeQuicCallRelay::_drain(QPointer<FakeQuicCallRelay> self, int index) {
  if (!self) co_return;
  self->_outboxes[index].draining = true;
  QuicStream stream = self->_members[size_t(index)]->stream;
  QuicConnectionHandle connection = self->_members[size_t(index)]->connection;
  try {
    while (self && !self->_outboxes[index].queue.empty()) {
      // The item is taken out before any waiting, since the queue may grow or vanish with the
      // relay meanwhile.
      Outgoing item = self->_outboxes[index].queue.front();
      self->_outboxes[index].queue.pop_front();
      if (item.afterAck) {
        // The client must have taken the first part in a read of its own before the rest comes.
        QDeadlineTimer deadline(5s);
        while (stream.bytesAcknowledged() < stream.bytesQueued() && !deadline.hasExpired()) {
          co_await connection.connection()->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
          if (!self) co_return;
        }
      }
      if (item.fin) {
        auto step = stream.finish(5s);
        co_await step;
      } else {
        auto step = stream.writeAll(item.bytes, 5s);
        co_await step;
      }
    }
  } catch (const QuicException&) {
    // After a failed write the rest of the queue is dropped, as it was meant for the same stream.
    if (self) self->_outboxes[index].queue.clear();
  }
  if (self) self->_outboxes[index].draining = false;
}

// Only clears the flag: the entry keeps its index and its counters, and the other members are not
// told.
void FakeQuicCallRelay::_leave(int index) { _members[size_t(index)]->active = false; }

}  // namespace tamrix::testing
