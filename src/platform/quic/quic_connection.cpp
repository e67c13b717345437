/*
 * Calls that queue stream bytes, a fin, a reset or a datagram change the state here, then flush
 * and re-arm the timer at once, because each of them can move ngtcp2's next deadline. An expired
 * timer goes through `_onTimer` to `_afterIo`, which sends what is due, emits the signals that
 * piled up and posts a wake. The ways to end meet in `_markClosed`, which keeps the first error
 * for `rethrowIfClosed` and leaves received data in place. `closed()` and the wake of the waiting
 * coroutines come from a queued call, so they do not run inside the call that caused them.
 */
#include "platform/quic/quic_connection.h"

#include "platform/quic/quic_connection_native.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"

#include <QPointer>
#include <QTimer>

#include <ngtcp2/ngtcp2.h>

#include <algorithm>

// The Qt-facing side of `QuicConnection`: streams, datagrams, the close and its reason (the peer's
// CONNECTION_CLOSE among them), the transport timer and the wake-ups of the coroutines that wait
// on the connection.

namespace tamrix {

using namespace quic_native;

QuicConnection::QuicConnection(QuicEndpoint* endpoint, Role role, std::chrono::milliseconds idleTimeout,
                               uint64_t maxDatagramFrameSize)
    : QObject(endpoint),
      _endpoint(endpoint),
      _role(role),
      _idleTimeout(idleTimeout),
      _maxDatagramFrameSize(maxDatagramFrameSize),
      _n(std::make_unique<Native>()) {
  _timer = new QTimer(this);
  _timer->setSingleShot(true);
  // Qt's default coarse timer may be off by 5 percent, too much for transport deadlines of a few
  // milliseconds.
  _timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(_timer, &QTimer::timeout, this, [this] { _onTimer(); });
  _n->bind(this);
}

// A handle's coroutine that resumes after this finds its `QPointer` null and ends with
// `QuicDisposedException`.
QuicConnection::~QuicConnection() { _waiters.wakeAllLater(); }

// Finds or creates: an unknown id gets a fresh state that stays in `_streams`, so a caller that
// only wants to look must use `find`, as `takeIncomingStream` does.
std::shared_ptr<QuicStreamState> QuicConnection::_stream(int64_t id) {
  auto& slot = _streams[id];
  if (!slot) {
    slot = std::make_shared<QuicStreamState>();
    slot->id = id;
  }
  return slot;
}

std::optional<QString> QuicConnection::closeReason() const {
  if (!_closed) return std::nullopt;
  return _closeReason;
}

void QuicConnection::rethrowIfClosed() const {
  if (_closed && _closeError) std::rethrow_exception(_closeError);
}

// The counters kept here stay readable without an ngtcp2 connection; the round-trip and congestion
// fields are then left at zero.
QuicConnectionStats QuicConnection::stats() const {
  QuicConnectionStats out;
  out.packetsSent = _packetsSent;
  out.packetsReceived = _packetsReceived;
  out.bytesSent = _bytesSent;
  out.bytesReceived = _bytesReceived;
  out.udpDatagramsSent = _packetsSent;
  out.udpDatagramsReceived = _packetsReceived;
  out.congestionEvents = _congestionEvents;
  out.resetStreamFramesReceived = _resetStreamReceived;
  out.connectionCloseFramesSent = _closeSent;
  out.connectionCloseFramesReceived = _closeReceived;
  if (!_n->conn) return out;
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(_n->conn, &st);
  auto us = [](ngtcp2_duration d) { return std::chrono::microseconds(d / NGTCP2_MICROSECONDS); };
  out.smoothedRtt = us(st.smoothed_rtt);
  // ngtcp2 holds UINT64_MAX until the first sample, which would otherwise be reported as an
  // enormous round trip.
  out.minRtt = st.min_rtt == UINT64_MAX ? std::chrono::microseconds(0) : us(st.min_rtt);
  out.latestRtt = us(st.latest_rtt);
  out.rttVariance = us(st.rttvar);
  out.congestionWindow = st.cwnd;
  out.bytesInFlight = st.bytes_in_flight;
  return out;
}

qsizetype QuicConnection::maxDatagramSize() const {
  if (!_n->conn || _closed || !_established) return 0;
  const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(_n->conn);
  if (!rp || rp->max_datagram_frame_size == 0) return 0;
  // Frame type and length (3 bytes) inside the frame limit; header, packet number and AEAD tag
  // (at most 48 bytes with our connection ids) inside the packet.
  const qsizetype byFrame = qsizetype(rp->max_datagram_frame_size) - 3;
  // The smaller limit wins: with a peer limit of 65535 and a path payload of 1200, `byFrame` is
  // 65532 and `byPacket` 1152, so 1152 is returned. A peer limit under 3 makes `byFrame` negative,
  // which the clamp turns into 0.
  const qsizetype byPacket = qsizetype(ngtcp2_conn_get_path_max_tx_udp_payload_size(_n->conn)) - 48;
  return std::max<qsizetype>(0, std::min(byFrame, byPacket));
}

qsizetype QuicConnection::datagramSendBufferSpace() const {
  if (_closed) return 0;
  return std::max<qsizetype>(0, kDatagramSendBuffer - _datagramsOutBytes);
}

// A payload above the current maximum throws, since waiting does not make it fit, while a full
// buffer returns false and may have room later. Before the handshake is done the maximum is 0, so
// a payload with bytes in it throws.
bool QuicConnection::sendDatagram(const QByteArray& payload) {
  rethrowIfClosed();
  const qsizetype max = maxDatagramSize();
  if (payload.size() > max) {
    throw QuicException(
        QStringLiteral("QUIC datagram of %1 bytes exceeds the maximum of %2").arg(payload.size()).arg(max));
  }
  // Stale datagrams go first, so that they do not take the room this one needs.
  _expireDatagrams();
  if (payload.size() > datagramSendBufferSpace()) return false;
  if (!_keepsAlive) {
    // See `kDatagramKeepAlive`: the connection's loss timer does not cover datagrams.
    _keepsAlive = true;
    ngtcp2_conn_set_keep_alive_timeout(
        _n->conn, ngtcp2_duration(std::chrono::nanoseconds(kDatagramKeepAlive).count()) * NGTCP2_NANOSECONDS);
  }
  _datagramsOut.push_back(payload);
  // Without a clock the stamp is 0, but it is still pushed: the two queues must stay the same
  // length, entry for entry.
  _datagramsOutAtMs.push_back(_datagramNowMs ? _datagramNowMs() : 0);
  _datagramsOutBytes += payload.size();
  _flush();
  _updateTimer();
  return true;
}

// Without a clock the age limit is forced to 0, which turns the expiry off whatever `maxAgeMs`
// says.
void QuicConnection::setDatagramExpiry(std::function<int64_t()> nowMs, int64_t maxAgeMs) {
  _datagramNowMs = std::move(nowMs);
  _datagramMaxAgeMs = _datagramNowMs ? maxAgeMs : 0;
  // Datagrams queued before carry no time of the new clock: they count from now.
  const int64_t now = _datagramNowMs ? _datagramNowMs() : 0;
  // An old stamp of 0 against a clock at 5000 with a limit of 200 would drop the whole queue at
  // the next check.
  for (int64_t& at : _datagramsOutAtMs) at = now;
}

// Needs a queued datagram. Payload, stamp and byte count change together here; dropping one by
// hand would skew the free space or shift the stamps.
void QuicConnection::_popDatagramOut() {
  _datagramsOutBytes -= _datagramsOut.front().size();
  _datagramsOut.pop_front();
  _datagramsOutAtMs.pop_front();
}

void QuicConnection::_expireDatagrams() {
  if (_datagramMaxAgeMs <= 0 || !_datagramNowMs || _datagramsOut.empty()) return;
  const int64_t now = _datagramNowMs();
  // The front was queued first, so the loop can stop at the first one young enough. The limit
  // itself still passes: with 200, an age of 200 stays and 201 is dropped.
  while (!_datagramsOut.empty() && now - _datagramsOutAtMs.front() > _datagramMaxAgeMs) {
    _popDatagramOut();
    ++_datagramsExpired;
  }
}

// Does not look at `_closed`: datagrams that arrived before the close can still be taken after it.
std::optional<QByteArray> QuicConnection::takeDatagram() {
  if (_datagramsIn.empty()) return std::nullopt;
  QByteArray d = std::move(_datagramsIn.front());
  _datagramsIn.pop_front();
  return d;
}

std::shared_ptr<QuicStreamState> QuicConnection::tryOpenBidiStream() {
  rethrowIfClosed();
  if (!_established) return nullptr;
  int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(_n->conn, &id, nullptr);
  // Not a failure: the peer may raise its stream limit later, so null tells the caller to wait.
  // Other errors throw.
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return nullptr;
  if (rv != 0)
    throw QuicException(QStringLiteral("QUIC stream open failed: %1").arg(QString::fromUtf8(ngtcp2_strerror(rv))));
  return _stream(id);
}

std::shared_ptr<QuicStreamState> QuicConnection::takeIncomingStream() {
  // Ids whose stream has left `_streams` since they were queued are passed over, so null means
  // that no usable stream is left.
  while (!_acceptQueue.empty()) {
    const int64_t id = _acceptQueue.front();
    _acceptQueue.pop_front();
    auto it = _streams.find(id);
    if (it != _streams.end()) return it->second;
  }
  return nullptr;
}

void QuicConnection::queueStreamData(const std::shared_ptr<QuicStreamState>& s, QByteArray data, bool fin) {
  rethrowIfClosed();
  if (s->finQueued) throw QuicStreamClosedException(QStringLiteral("send side already finished"));
  if (s->sendShut || s->closed)
    throw QuicStreamClosedException(QStringLiteral("send side stopped"), s->stopSendingCode);
  // An empty write without `fin` has nothing to send; with `fin` it must go on, as the end of the
  // stream is itself something to send.
  if (data.isEmpty() && !fin) return;
  if (!data.isEmpty()) {
    // `writeOffset` is the total ever queued, not the bytes waiting: writes of 100 and 50 bring it
    // to 150, and the stream wants to send while `sentOffset` is below that.
    s->writeOffset += uint64_t(data.size());
    s->chunks.push_back(std::move(data));
  }
  if (fin) s->finQueued = true;
  _flush();
  _updateTimer();
}

void QuicConnection::queueStreamFin(const std::shared_ptr<QuicStreamState>& s) {
  rethrowIfClosed();
  // A second fin is ignored, unlike data after a fin, which throws in `queueStreamData`.
  if (s->finQueued) return;
  if (s->sendShut || s->closed)
    throw QuicStreamClosedException(QStringLiteral("send side stopped"), s->stopSendingCode);
  s->finQueued = true;
  _flush();
  _updateTimer();
}

void QuicConnection::consumed(const std::shared_ptr<QuicStreamState>& s, qsizetype bytes) {
  if (bytes <= 0 || _closed || !_n->conn) return;
  // A closed stream has no window of its own left to extend, but its bytes were still charged to
  // the connection. Without the credit on the next line the peer would in time be blocked on all
  // its streams.
  if (!s->closed) ngtcp2_conn_extend_max_stream_offset(_n->conn, s->id, uint64_t(bytes));
  ngtcp2_conn_extend_max_offset(_n->conn, uint64_t(bytes));
  // Window updates ride on the next packet; batch them instead of one flush per read.
  _postFlush(false);
}

void QuicConnection::resetStream(const std::shared_ptr<QuicStreamState>& s, uint64_t code) {
  if (_closed || s->closed || !_n->conn) return;
  // Stops both directions: the peer gets a reset for what we send and is asked to stop sending.
  // `sendShut` then makes later writes throw and `_nextSendable` pass the stream over.
  ngtcp2_conn_shutdown_stream(_n->conn, s->id, code);
  s->sendShut = true;
  _flush();
  _updateTimer();
}

void QuicConnection::streamHandleReleased(const std::shared_ptr<QuicStreamState>& s) {
  if (_closed || s->closed || !_n->conn) return;
  // A send side that was finished properly is left alone, so its queued bytes and fin still go
  // out; an unfinished one is reset with code 0.
  if (!s->finQueued && !s->sendShut) {
    ngtcp2_conn_shutdown_stream_write(_n->conn, s->id, 0);
    s->sendShut = true;
  }
  // Once the peer's fin or reset has arrived there is nothing left to ask it to stop.
  if (!s->recvFin && !s->resetCode) {
    ngtcp2_conn_shutdown_stream_read(_n->conn, s->id, 0);
    s->stopSendingCode = 0;
  }
  // Unread bytes still count against the connection window: give them back.
  if (s->readable() > 0) ngtcp2_conn_extend_max_offset(_n->conn, uint64_t(s->readable()));
  s->recv.clear();
  s->recvPos = 0;
  _flush();
  _updateTimer();
}

// Only the last user gets past the count. The close runs before `_forget`, as it still sends and
// unregisters through the endpoint.
void QuicConnection::releaseUser() {
  if (--_users > 0) return;
  if (!_closed) close(0, {});
  _endpoint->_forget(this);
}

// Writes its packet straight to the endpoint instead of through `_flush`, and before `_markClosed`
// takes the connection off the endpoint. If no packet can be written, the connection still ends on
// this side.
void QuicConnection::close(uint64_t code, const QString& reason) {
  if (_closed) return;
  // In these periods a close has already been sent or received, so no new one is written.
  if (_n->conn && !ngtcp2_conn_is_in_closing_period(_n->conn) && !ngtcp2_conn_is_in_draining_period(_n->conn)) {
    // The error struct keeps a pointer into this text, so it must live until the packet is
    // written.
    const QByteArray text = reason.toUtf8();
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size()));
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(_n->conn, &ps.path, &pi, _n->tx, kMaxPacketSize, &ccerr, nowTs());
    if (n > 0) {
      _endpoint->_sendPacket(_remoteAddress, _remotePort, _n->tx, size_t(n));
      _endpoint->_sendPending();
      ++_packetsSent;
      _bytesSent += uint64_t(n);
      ++_closeSent;
    }
  }
  // The last argument tells the sides apart: false for a close made here, true in
  // `_closeFromPeer`.
  QuicApplicationClosedException error(code, reason, false);
  _markClosed(std::make_exception_ptr(error), error.message());
}

// Ends the connection on this side only: unlike `close`, it writes no CONNECTION_CLOSE to the
// peer.
void QuicConnection::_dispose(const QString& why) {
  if (_closed) return;
  QuicDisposedException error(why);
  _markClosed(std::make_exception_ptr(error), error.message());
}

// The first close wins; later ones return without touching the error or its text. Datagrams
// waiting to leave are dropped, while `_datagramsIn`, `_acceptQueue` and `_streams` stay, so what
// had arrived can still be read.
void QuicConnection::_markClosed(std::exception_ptr error, const QString& reasonText) {
  if (_closed) return;
  _closed = true;
  _closeError = std::move(error);
  _closeReason = reasonText;
  _timer->stop();
  _endpoint->_unregisterAll(this);
  _datagramsOut.clear();
  _datagramsOutAtMs.clear();
  _datagramsOutBytes = 0;
  _closedPending = true;
  _scheduleWake();
}

void QuicConnection::_refused(const QString& peer) {
  QuicConnectionLostException error(QStringLiteral("connection refused by %1").arg(peer));
  _markClosed(std::make_exception_ptr(error), error.message());
}

void QuicConnection::_closeFromPeer() {
  ++_closeReceived;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(_n->conn, &ccerr);
  const QString reason =
      ccerr.reason ? QString::fromUtf8(reinterpret_cast<const char*>(ccerr.reason), int(ccerr.reasonlen)) : QString();
  if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    QuicApplicationClosedException error(ccerr.error_code, reason, true);
    _markClosed(std::make_exception_ptr(error), error.message());
    return;
  }
  // QUIC carries a TLS alert in the low byte of this range: 0x12a is alert 42, a bad certificate.
  if (ccerr.error_code >= NGTCP2_CRYPTO_ERROR && ccerr.error_code <= NGTCP2_CRYPTO_ERROR + 0xff) {
    QuicTlsException error(QStringLiteral("peer sent TLS alert %1").arg(ccerr.error_code - NGTCP2_CRYPTO_ERROR));
    _markClosed(std::make_exception_ptr(error), error.message());
    return;
  }
  // The trim removes the space left at the end when the peer gave no reason.
  QuicConnectionLostException error(
      QStringLiteral("peer closed with transport error 0x%1 %2").arg(ccerr.error_code, 0, 16).arg(reason).trimmed());
  _markClosed(std::make_exception_ptr(error), error.message());
}

QuicStreamState* QuicConnection::_nextSendable() {
  if (_streams.empty()) return nullptr;
  // Round robin over the streams with something to send, so one bulk stream cannot starve the rest.
  const size_t count = _streams.size();
  auto it = _streams.begin();
  // The modulo keeps the start valid after streams were removed: a stored 4 with 3 streams starts
  // at index 1.
  std::advance(it, _roundRobin % count);
  for (size_t i = 0; i < count; ++i, ++it) {
    if (it == _streams.end()) it = _streams.begin();
    auto& s = *it->second;
    // A fin alone counts as work, for a stream whose bytes have all been sent.
    const bool wants = s.sentOffset < s.writeOffset || (s.finQueued && !s.finSent);
    if (!wants || s.sendShut || s.closed) continue;
    if (std::find(_blocked.begin(), _blocked.end(), s.id) != _blocked.end()) continue;
    // Stores the index of the stream returned, not of the next one: starting at 2 of 3 and finding
    // work one step on gives (2 + 1) % 3 = 0.
    _roundRobin = (_roundRobin + i) % count;
    return &s;
  }
  return nullptr;
}

void QuicConnection::_postFlush(bool wakeWaiters) {
  if (_flushPosted) return;
  _flushPosted = true;
  QMetaObject::invokeMethod(
      this,
      [this, wakeWaiters] {
        // Cleared before the flush, so that work arising during it can post another one.
        _flushPosted = false;
        if (_closed) return;
        _flush();
        _updateTimer();
        if (wakeWaiters) _scheduleWake();
      },
      Qt::QueuedConnection);
}

void QuicConnection::_updateTimer() {
  if (_closed || !_n->conn) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(_n->conn);
  if (expiry == UINT64_MAX) {
    _timer->stop();
    return;
  }
  const ngtcp2_tstamp now = nowTs();
  // Rounded up, since a timer that fires before the expiry finds nothing due and must be set
  // again: 1.2 ms left gives 2 ms. An expiry already past gives 0, which fires on the next turn of
  // the loop.
  const int ms = expiry <= now ? 0
                               : int(std::min<uint64_t>((expiry - now + NGTCP2_MILLISECONDS - 1) / NGTCP2_MILLISECONDS,
                                                        uint64_t(INT32_MAX)));
  _timer->start(ms);
}

void QuicConnection::_onTimer() {
  if (_closed || !_n->conn) return;
  int rv = ngtcp2_conn_handle_expiry(_n->conn, nowTs());
  // After an error `_afterIo` still runs; it skips the flush on a closed connection but delivers
  // pending signals and the wake.
  if (rv != 0) _handleLibError(rv);
  _noteCongestion();
  _afterIo();
}

void QuicConnection::_noteCongestion() {
  if (_closed || !_n->conn) return;
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(_n->conn, &st);
  const uint64_t start = st.congestion_recovery_start_ts;
  // A recovery period is known by its start time: seeing the same start again adds nothing, a new
  // start adds one, and UINT64_MAX means that no period is on.
  if (start != UINT64_MAX && start != _congestionRecoveryStart) ++_congestionEvents;
  _congestionRecoveryStart = start;
}

void QuicConnection::_afterIo() {
  // A slot may delete this connection, so each signal is followed by a check before a member is
  // touched again.
  QPointer<QuicConnection> guard(this);
  if (!_closed) {
    _flush();
    _updateTimer();
  }
  if (_establishedPending && !_closed) {
    _establishedPending = false;
    // Set before the signal, so that a slot can already open streams or send datagrams.
    _established = true;
    if (_role == Role::server) _endpoint->_connectionEstablished(this);
    if (!guard) return;
    Q_EMIT established();
    if (!guard) return;
  }
  if (!_incoming.empty()) {
    // Taken out of the member first: a slot may lead to new ids being added, which would break a
    // loop over `_incoming` itself.
    auto incoming = std::move(_incoming);
    _incoming.clear();
    for (int64_t id : incoming) {
      Q_EMIT incomingStream(qint64(id));
      if (!guard) return;
    }
  }
  if (_datagramPending) {
    // A flag, not a count: one signal may stand for several datagrams, so a reader takes them
    // until `takeDatagram` gives none.
    _datagramPending = false;
    Q_EMIT datagramReceived();
    if (!guard) return;
  }
  _scheduleWake();
}

void QuicConnection::_scheduleWake() {
  if (_wakePosted) return;
  _wakePosted = true;
  QMetaObject::invokeMethod(
      this, [this] { _wakeNow(); }, Qt::QueuedConnection);
}

void QuicConnection::_wakeNow() {
  // Cleared first, so that a wake asked for by a slot or a resumed coroutine is posted anew and
  // not lost.
  _wakePosted = false;
  QPointer<QuicConnection> guard(this);
  if (_closedPending) {
    _closedPending = false;
    Q_EMIT closed();
    if (!guard) return;
  }
  _waiters.wakeAll();
  // Covers a connection that closed with no handle on it, such as a failed handshake; with users
  // left, the last `releaseUser` does this.
  if (guard && _closed && _users <= 0) _endpoint->_forget(this);
}

}  // namespace tamrix
