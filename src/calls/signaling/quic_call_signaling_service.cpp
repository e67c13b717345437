/*
 * Drives one QUIC connection with one bidirectional stream that carries newline-terminated JSON in
 * both directions. An attempt resolves the relay, connects, opens the stream and writes the auth
 * line; success starts the read loop, while failure leads to a retry or to the legacy transport.
 * Waiting coroutines hold a QPointer and a number taken at their start: the session epoch for
 * attempts, a generation for the read loop and the send queue. Raising a number is how newer state
 * retires older work, so after each wait or owner callback the code checks both before it touches
 * members. setCallContext() must come before connect(), and it is also what allows reconnecting
 * again after disconnect().
 */
#include "calls/signaling/quic_call_signaling_service.h"

#include "calls/keys/call_encryption_manager.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "services/api/api_service.h"
#include "services/network/dns_resolver_cache.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

// The connection, the stream, reads, writes, reconnects and fallback of the QUIC call signaling
// channel; its diagnostics are in quic_call_signaling_diagnostics.cpp.

namespace tamrix {
namespace {

using namespace std::chrono_literals;

// The limits apply step by step: connecting, opening the stream and writing the auth line may take
// 5 + 5 + 10 = 20 s together, not counting name resolution and library start-up. The write limit
// also holds for each queued line.
constexpr auto kConnectTimeout = 5s;
constexpr auto kStreamOpenTimeout = 5s;
constexpr auto kWriteTimeout = 10s;
// Reads wait this long for data; the connection's idle time-out watches its health.
constexpr auto kReadWait = 3600s;

QString quicSignalingErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Looks at the type first and then at the text, so an error that has lost its type but kept its
// message is recognised too. The pointer must not be null, as rethrowing a null exception pointer
// is undefined.
bool isDisposedError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicDisposedException&) {
    return true;
  } catch (...) {
  }
  const QString text = quicSignalingErrorText(error).toLower();
  return text.contains(QLatin1String("quicdisposederror")) ||
         text.contains(QLatin1String("used after it was disposed"));
}

// A missing or null type gives no value, as does a message that is not an object. A type that is
// not a string is given as its JSON text, so {"type": 7} yields "7".
std::optional<QString> quicTypeOf(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("type");
  if (it == message.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? toQString(it->get<std::string>()) : QString::fromUtf8(dumpJson(*it));
}

Json quicOptionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

// Events leave out what has no value.
Json serviceWithoutNulls(const Json& fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields.items()) {
    if (!value.is_null()) out[key] = value;
  }
  return out;
}

// No value becomes an empty string, which relayHost() skips like any other empty candidate.
QString trimLower(const std::optional<QString>& text) { return text ? text->trimmed().toLower() : QString(); }

Json transportFields(const char* protocol, const char* route) {
  return Json{
      {"feature", "calls_signaling"}, {"protocol", protocol}, {"network_route", route}, {"call_transport", route}};
}

}  // namespace

QuicCallSignalingService::QuicCallSignalingService(Collaborators collaborators, QuicClientConfig transport,
                                                   quint16 port, QObject* parent)
    : QObject(parent),
      _api(collaborators.api),
      _clock(collaborators.clock),
      _dns(collaborators.dns),
      _connectivity(std::move(collaborators.connectivity)),
      _lifecycle(collaborators.lifecycle),
      _remote(collaborators.remote),
      _transport(std::move(transport)),
      _port(port) {
  _reconnectTimer = _clock.createTimer(this);
  _reconnectTimer->setSingleShot(true);
  // The timer callback starts a coroutine and does not wait for it. It gets a QPointer because it
  // goes on across a token refresh and a whole connect, during which the service may be destroyed.
  QObject::connect(_reconnectTimer, &ClockTimer::timeout, this,
                   [this] { _runScheduledReconnect(QPointer<QuicCallSignalingService>(this)); });
  _zeroFlowProbeTimer = _clock.createTimer(this);
  _zeroFlowProbeTimer->setSingleShot(true);
  QObject::connect(_zeroFlowProbeTimer, &ClockTimer::timeout, this, [this] { _onZeroFlowProbe(_zeroFlowProbeCallId); });
  // Comes last because attaching starts a connectivity check and opens the way for callbacks that
  // use the members set up above.
  _attachObservers();
}

QuicCallSignalingService::~QuicCallSignalingService() {
  _detachObservers();
  // A read still waiting would keep the stream, its connection and endpoint in its frame; it
  // ends at once on a generation that no longer matches.
  ++_readLoopGeneration;
  _recvStream.abandonRead();
}

// Both parts are needed: during an attempt the connection is stored before its stream is open, and
// in that gap the channel must not pass for usable.
bool QuicCallSignalingService::isConnected() const { return !_connection.isNull() && _hasStreams; }

bool QuicCallSignalingService::isReconnectScheduled() const { return _reconnectTimer->isActive(); }

// ---- rules ---------------------------------------------------------------------------------

QByteArray QuicCallSignalingService::authLine(const QString& callId, const QString& token,
                                              const std::optional<QString>& ownerHost) {
  // The newline is part of the protocol unit, since messages are split at it. An owner host that
  // is absent or empty is left out and not sent as an empty string.
  Json auth = Json::object();
  auth["type"] = "auth";
  auth["call_id"] = toStd(callId);
  auth["token"] = toStd(token);
  if (ownerHost && !ownerHost->isEmpty()) auth["owner_host"] = toStd(*ownerHost);
  return dumpJson(auth) + '\n';
}

// Decides by the error text, without regard to case, whether to give up QUIC at once and not go
// through the retries. "Connection refused by peer" matches; a text about a rejected certificate
// matches no marker and takes the ordinary retry path. The wording of transport errors is thus
// part of the behaviour.
bool QuicCallSignalingService::shouldFastFallbackToLegacy(const QString& error) {
  const QString text = error.toLower();
  static const char* const kMarkers[] = {"timed out",          "timeout",          "operation was canceled",
                                         "connection refused", "connection reset", "connection aborted",
                                         "socketexception",    "errno = 110"};
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](const char* marker) { return text.contains(QLatin1String(marker)); });
}

// Doubles from the base delay and stops at the maximum: attempts 1, 2 and 3 give 1, 2 and 4 times
// the base while that is below the limit. The loop ends as soon as the limit is reached, so a
// large attempt number cannot overflow, and the clamp cuts the last doubling back. An attempt of 0
// or less gives the base.
int64_t QuicCallSignalingService::reconnectDelayMs(int attempt) {
  int64_t delay = kReconnectBaseDelayMs;
  for (int i = 1; i < attempt && delay < kReconnectMaxDelayMs; ++i) delay *= 2;
  return std::clamp(delay, kReconnectBaseDelayMs, kReconnectMaxDelayMs);
}

QString QuicCallSignalingService::relayHost() const {
  // A run pinned to one server has no other: its relay is that server too.
  if (const std::optional<QString> pinned = AppConfig::serverUrlOverride()) {
    const QString host = ApiConfig::hostOf(*pinned);
    if (!host.isEmpty()) return host;
  }
  // The owner host may come from call data, so a candidate counts just when it is one of the three
  // configured hosts; an unknown name is passed over and the next one tried. The order is the
  // call's own owner, then the owner of the active routing session, then the host of the
  // call-scoped API address. If none fits, the primary host is used. The comparison is in lower
  // case.
  const ServerHostSettings& hosts = ApiConfig::hosts();
  const QStringList allowed{hosts.primaryHost.toLower(), hosts.secondaryHost.toLower(), hosts.ipFallbackHost.toLower()};
  const std::optional<QString> sessionHost =
      ApiConfig::callRoutingSessionActive() ? ApiConfig::callOwnerHost() : std::nullopt;
  const QString scoped = QUrl(ApiConfig::buildCallScopedBaseUrl(_api.baseUrl())).host();
  for (const QString& candidate : {trimLower(_ownerHost), trimLower(sessionHost), trimLower(scoped)}) {
    if (!candidate.isEmpty() && allowed.contains(candidate)) return candidate;
  }
  return hosts.primaryHost;
}

// ---- context ---------------------------------------------------------------------------------

void QuicCallSignalingService::setCallContext(QString callId, QString token, std::optional<QString> ownerHost) {
  // Raising the epoch makes an attempt for the previous call stop at its next check, and clearing
  // _connecting lets a new one start without waiting for that. An open connection is left alone,
  // and connect() returns early while there is one, so a caller changing calls has to disconnect
  // first.
  ++_sessionEpoch;
  _callId = std::move(callId);
  _token = std::move(token);
  _ownerHost = std::move(ownerHost);
  _shouldReconnect = true;
  _reconnectAttempts = 0;
  _connecting = false;
  _plainFallbackPeers.clear();
}

// Forgets the call, its token, the encryption state and the queued messages, and turns
// reconnecting off. The stream and connection handles are not touched here; dropping them is the
// work of disconnect(). The epoch moves first, so an attempt still waiting finds itself outdated
// and does not use the emptied token.
void QuicCallSignalingService::clearContext() {
  ++_sessionEpoch;
  _callId.reset();
  _token.reset();
  _ownerHost.reset();
  _shouldReconnect = false;
  _forceReconnectInFlight = false;
  _connecting = false;
  _e2eSignalingEnabled = false;
  _strictE2E = false;
  _lastForceReconnectAtMs.reset();
  _releasePreparedClone();
  _encryptionManager = nullptr;
  _plainFallbackPeers.clear();
  _stopReconnectTimer();
  _endpoint.reset();
  _resetSendQueue();
  _resetConnectionDiagnostics();
  _cancelZeroFlowProbe();
}

// ---- connect ---------------------------------------------------------------------------------

QCoro::Task<void> QuicCallSignalingService::connect(bool isReconnect) {
  // Returns without an error when there is nothing to do: disposed, no call or token, already
  // connecting or connected. A normal return therefore does not prove that the channel is up;
  // isConnected() does. An exception comes out just when the attempt failed and neither a retry
  // nor the fallback took over.
  if (_disposed) co_return;
  if (!_callId || !_token || _callId->isEmpty() || _token->isEmpty()) {
    _log.warning(QStringLiteral("⚠️ QUIC connect: no callId or token"));
    co_return;
  }
  if (_connecting || isConnected()) co_return;
  auto attempt = _connectAttempt(QPointer<QuicCallSignalingService>(this), isReconnect);
  co_await attempt;
}

// Static with a QPointer, because the service may be destroyed during a wait. _connecting is set
// before the first wait so that a second connect() call turns back, and the epoch taken here ties
// the attempt to the session it began in.
QCoro::Task<void> QuicCallSignalingService::_connectAttempt(QPointer<QuicCallSignalingService> self, bool isReconnect) {
  self->_connecting = true;
  const uint64_t epoch = self->_sessionEpoch;
  const QString host = self->relayHost();
  self->_attemptHost = host;
  self->_attemptResolvedHost.reset();
  self->_attemptEndpointReused = static_cast<bool>(self->_endpoint);
  self->_attemptIsReconnect = isReconnect;
  self->_emitBootstrapStage(QStringLiteral("connect_started"));
  // Run after each wait and after each owner callback, since both give other code the chance to
  // destroy the service or change the session. Throwing leaves the long sequence from any step at
  // once and keeps an abandoned attempt apart from a failed one.
  auto check = [&self, epoch] {
    if (!self || !self->_isSessionEpochCurrent(epoch)) throw Abandoned{};
  };
  std::exception_ptr failure;
  try {
    auto resolving = self->_dns.resolve(host);
    const QString address = co_await resolving;
    check();
    self->_attemptResolvedHost = address;
    self->_emitBootstrapStage(QStringLiteral("dns_resolved"));
    self->_log.info(isReconnect
                        ? QStringLiteral("🔁 QUIC reconnecting...")
                        : QStringLiteral("🔌 QUIC connecting to %1 (%2):%3").arg(host, address).arg(self->_port));
    // describe() is called for its exception alone: an endpoint that can no longer answer is
    // dropped, and a new one is created further down.
    if (self->_endpoint) {
      try {
        (void)self->_endpoint->describe();
      } catch (...) {
        self->_endpoint.reset();
      }
    }
    // An existing endpoint makes this step unnecessary. If the library does not come up, the
    // exception takes the same failure path as a network error. Its text matches no fast-fallback
    // marker, so it goes through the retries.
    if (!self->_endpoint && !QuicLibrary::isInitialized()) {
      auto initializing = QuicRoutingConfig::ensureQuicLibraryInitialized();
      const bool ready = co_await initializing;
      check();
      if (!ready)
        throw QuicStateException(QStringLiteral(
            "QUIC library re-initialization failed: the QUIC transport is unavailable for the rest of this run"));
    }
    if (!self->_endpoint) self->_endpoint = QuicEndpoint::createClient(self->_transport);
    self->_emitBootstrapStage(self->_attemptEndpointReused ? QStringLiteral("endpoint_reused")
                                                           : QStringLiteral("endpoint_created"));
    self->_emitBootstrapStage(QStringLiteral("endpoint_connect_started"));
    // The local shared pointer keeps the endpoint alive during the wait, even if a disconnect
    // resets the member meanwhile. The resolved address is what gets dialled, while the host name
    // is passed along separately.
    std::shared_ptr<QuicEndpoint> endpoint = self->_endpoint;
    auto connecting =
        QuicEndpoint::connect(endpoint, QStringLiteral("%1:%2").arg(address).arg(self->_port), host, kConnectTimeout);
    QuicConnectionHandle connection = co_await connecting;
    check();
    // The owner hears of the connection before the stream exists, and once more when the channel
    // counts as connected. Each call may end the session, hence the check that follows it.
    self->_connection = connection;
    self->_notifyConnectionChanged(connection);
    check();
    self->_emitBootstrapStage(QStringLiteral("endpoint_connect_ok"));
    self->_emitBootstrapStage(QStringLiteral("stream_open_started"));
    auto opening = connection.openBidirectionalStream(kStreamOpenTimeout);
    QuicStream stream = co_await opening;
    check();
    // Both members refer to the same bidirectional stream; they are separate so that reading and
    // writing each have their own handle.
    self->_sendStream = stream;
    self->_recvStream = stream;
    self->_hasStreams = true;
    self->_notifyConnectionChanged(connection);
    check();
    self->_emitBootstrapStage(QStringLiteral("stream_open_ok"));
    // Call id and token can be dereferenced here because clearContext() raises the epoch when it
    // empties them, and check() has just passed. They are read this late on purpose of the order:
    // the values sent are those of the moment of writing.
    const QByteArray auth = authLine(*self->_callId, *self->_token, self->_ownerHost);
    self->_emitBootstrapStage(QStringLiteral("auth_write_started"));
    auto writing = stream.writeAll(auth, kWriteTimeout);
    co_await writing;
    check();
    self->_emitBootstrapStage(QStringLiteral("auth_write_ok"));
    // Taken while the connection is known to work, so that media can be given a handle later
    // without a clone having to succeed at that moment.
    self->_prepareMediaConnectionClone();
  } catch (const Abandoned&) {
    if (self) self->_connecting = false;
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // An error can be the mere result of a disconnect or a newer session pulling the connection
    // away. Such a failure is dropped without a report, a fallback or a retry, which would
    // otherwise act on the new session.
    if (!self->_isSessionEpochCurrent(epoch)) {
      self->_connecting = false;
      co_return;
    }
    if (self->_failConnect(quicSignalingErrorText(failure), isReconnect)) std::rethrow_exception(failure);
    co_return;
  }
  self->_succeedConnect(isReconnect);
}

void QuicCallSignalingService::_succeedConnect(bool isReconnect) {
  QPointer<QuicCallSignalingService> self(this);
  _connecting = false;
  // A mark left by a forced reconnect belongs to the old connection. Kept any longer, it would
  // make a real loss of the new one look intended and suppress its reconnect.
  _expectedDisconnect.reset();
  // A successful reconnect keeps the count, so losses add up within a session: connect, lose,
  // reconnect, lose, reconnect leaves it at 2. Setting a new context, a forced reconnect or a stop
  // of the timer brings it back to 0.
  if (!isReconnect) _reconnectAttempts = 0;
  // Must come before the read loop starts: the loop runs at once up to its first wait, and
  // anything it had already counted would be reset here.
  _markConnectionUp();
  _startReadLoop();
  if (isReconnect && _callbacks.onReconnect) {
    _callbacks.onReconnect();
    if (!self) return;
  }
  QuicRuntimeStatus::Changes changes;
  changes.clearFallback = changes.clearReason = changes.clearLastError = true;
  QuicRoutingConfig::reportRuntimeStatus(
      QuicServiceKind::callsSignaling, QuicTransportKind::quic,
      isReconnect ? QStringLiteral("QUIC reconnected") : QStringLiteral("QUIC connected"), changes);
  _log.info(QStringLiteral("✅ QUIC connected (connection migration enabled)"));
  Json fields = transportFields("quic", "quic");
  fields["host"] = toStd(_attemptHost);
  fields["resolved_host"] = quicOptionalText(_attemptResolvedHost);
  fields["port"] = _port;
  fields["reconnect"] = isReconnect;
  fields["call_session_host"] = quicOptionalText(ApiConfig::callOwnerHost());
  fields["owner_host"] = quicOptionalText(_ownerHost);
  fields["call_id"] = _callIdJson();
  _remote.i(QStringLiteral("CALL_QUIC: Connected"), serviceWithoutNulls(fields));
  _emitConnectionSnapshot(isReconnect ? QStringLiteral("reconnected") : QStringLiteral("connected"), _connection,
                          std::nullopt, std::nullopt);
}

// Returns true when nobody else will deal with the error, which tells the attempt to rethrow it to
// its caller. False means that the fallback took over or the retry path was entered. The endpoint
// is dropped along with the connection, so the next attempt begins with a fresh one.
bool QuicCallSignalingService::_failConnect(const QString& error, bool isReconnect) {
  QPointer<QuicCallSignalingService> self(this);
  _connecting = false;
  _releasePreparedClone();
  _sendStream = QuicStream();
  _recvStream = QuicStream();
  _hasStreams = false;
  _connection = QuicConnectionHandle();
  _endpoint.reset();
  _emitBootstrapStage(QStringLiteral("connect_failed"), error);
  _log.severe(QStringLiteral("❌ QUIC connect error: ") + error);
  Json fields = transportFields("quic", "quic");
  fields["error_code"] = "quic_connect_error";
  fields["call_id"] = _callIdJson();
  fields["host"] = toStd(_attemptHost);
  fields["resolved_host"] = quicOptionalText(_attemptResolvedHost);
  _remote.e(QStringLiteral("CALL_QUIC: connect error"), error, std::nullopt, serviceWithoutNulls(fields));
  QuicRuntimeStatus::Changes changes;
  changes.fallbackTransport = QuicTransportKind::legacy;
  changes.reason = QStringLiteral("Не удалось инициировать QUIC signaling connection.");
  changes.lastError = error;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::callsSignaling, QuicTransportKind::legacy,
                                         QStringLiteral("QUIC connect failed"), changes);
  if (shouldFastFallbackToLegacy(error) && _onFallbackToLegacy) {
    _log.warning(QStringLiteral("⚠️ QUIC fast fallback to WebSocket: ") + error);
    Json fallback = transportFields("quic", "legacy");
    fallback["error_code"] = "quic_fast_fallback";
    fallback["call_id"] = _callIdJson();
    fallback["host"] = toStd(_attemptHost);
    fallback["resolved_host"] = quicOptionalText(_attemptResolvedHost);
    fallback["reconnect"] = isReconnect;
    fallback["error"] = toStd(error);
    _remote.w(QStringLiteral("CALL_QUIC: fast fallback to WS signaling"), std::nullopt, std::nullopt,
              serviceWithoutNulls(fallback));
    // Reconnecting is switched off before the owner is told, so that no timer revives QUIC beside
    // the legacy transport.
    _shouldReconnect = false;
    _stopReconnectTimer();
    // The callback is copied because it may replace itself or destroy this service while it runs;
    // nothing after it touches a member.
    const auto onFallback = _onFallbackToLegacy;
    onFallback();
    return false;
  }
  if (isReconnect || _shouldReconnect) {
    _scheduleReconnect();
    return false;
  }
  return true;
}

// Runs a copy, so the owner may change the callback or destroy the service from inside it. Code
// that goes on afterwards has to test its QPointer first.
void QuicCallSignalingService::_notifyConnectionChanged(const QuicConnectionHandle& connection) {
  if (_onConnectionChanged) {
    const auto callback = _onConnectionChanged;
    callback(connection);
  }
}

// ---- read loop -------------------------------------------------------------------------------

void QuicCallSignalingService::_startReadLoop() {
  // One loop at a time. The new generation retires a loop that is still waiting on an older
  // stream, and the buffer is emptied so that half a line from the previous connection is not
  // joined to the first line of this one.
  if (!_hasStreams || _disposed || _readLoopActive) return;
  _readLoopActive = true;
  ++_readLoopGeneration;
  _readBuffer.clear();
  _readLoop(QPointer<QuicCallSignalingService>(this), _readLoopGeneration, _recvStream);
}

// The stream is the loop's own copy, so replacing the member does not pull it away during a read.
// After a wait a different generation means that someone else has already cleaned up: the loop
// leaves without a report and without touching the state. A read time-out merely means silence,
// and the loop asks again.
QCoro::Task<void> QuicCallSignalingService::_readLoop(QPointer<QuicCallSignalingService> self, uint64_t generation,
                                                      QuicStream stream) {
  while (self && self->_hasStreams && !self->_disposed && generation == self->_readLoopGeneration) {
    std::optional<QByteArray> chunk;
    std::exception_ptr failure;
    try {
      auto reading = stream.read(kReadSize, kReadWait);
      chunk = co_await reading;
    } catch (const QuicTimeoutException&) {
      continue;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self || generation != self->_readLoopGeneration) co_return;
    if (failure) {
      self->_disconnectAfter(failure, QStringLiteral("⚠️ QUIC read error: "), false);
      co_return;
    }
    self->_notifyConnectionChanged(self->_connection);
    if (!self || generation != self->_readLoopGeneration) co_return;
    // No chunk means that the peer ended the stream, which counts as a disconnect without an
    // error; an empty chunk is different and is simply skipped by _takeChunk().
    if (!chunk) {
      self->_handleDisconnect(std::nullopt);
      co_return;
    }
    if (!self->_takeChunk(generation, *chunk)) co_return;
  }
  // The flag belongs to the current loop. An outdated one that cleared it would allow a second
  // loop to be started beside the running one.
  if (self && generation == self->_readLoopGeneration) self->_readLoopActive = false;
}

// Returns false when the loop must end. Chunks need not match lines: after {"type":"po the buffer
// waits, and a following ng"} with a newline and {"ty completes one line and leaves {"ty for the
// next read.
bool QuicCallSignalingService::_takeChunk(uint64_t generation, const QByteArray& chunk) {
  if (chunk.isEmpty()) return true;
  QPointer<QuicCallSignalingService> self(this);
  _lastReadAt = _clock.nowMs();
  _bytesRead += chunk.size();
  // Bytes wait here until their line is whole: a character cut between two reads is decoded once.
  _readBuffer += chunk;
  qsizetype lf;
  while (generation == _readLoopGeneration && (lf = _readBuffer.indexOf('\n')) >= 0) {
    const QByteArray line = _readBuffer.left(lf);
    // The line is taken out before it is handled, because the handler may drop the connection,
    // which clears the buffer and raises the generation tested by the loop condition.
    _readBuffer.remove(0, lf + 1);
    _handleLine(line);
    // The owner may let go of the channel from inside `onMessage`.
    if (!self) return false;
  }
  if (generation != _readLoopGeneration) return false;
  // Only an unfinished line is left: the limit holds the bytes of one line.
  if (_readBuffer.size() > kReadBufferLimit) {
    _handleDisconnect(QStringLiteral("QUIC read buffer overflow"));
    return false;
  }
  return true;
}

// A blank line gives no value and is not an error; bad UTF-8 or bad JSON throws. Decoding is
// stateless because a line is whole by now, and trimming also removes the carriage return of a
// CRLF ending.
std::optional<Json> QuicCallSignalingService::readLine(const QByteArray& line) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(line);
  if (utf8.hasError()) throw AppException(QStringLiteral("FormatException: Unexpected extension byte"));
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  std::optional<Json> decoded = parseJson(trimmed.toUtf8());
  if (!decoded) throw AppException(QStringLiteral("FormatException: Unexpected character"));
  return decoded;
}

// A bad line costs only itself: the error is logged and reading goes on with the next one. The
// same handler also catches what onMessage throws. JSON that is not an object still reaches the
// owner, but it is not counted and does not stop the zero-flow probe.
void QuicCallSignalingService::_handleLine(const QByteArray& raw) {
  try {
    const std::optional<Json> decoded = readLine(raw);
    if (!decoded) return;
    if (decoded->is_object()) {
      ++_messagesRead;
      _lastInboundType = quicTypeOf(*decoded);
      _cancelZeroFlowProbe();
      if (_lastInboundType == QLatin1String("pong") || _lastInboundType == QLatin1String("welcome")) {
        _emitMessageEvent(true, *_lastInboundType);
      }
    }
    if (_callbacks.onMessage) {
      const auto onMessage = _callbacks.onMessage;
      onMessage(*decoded);
    }
  } catch (...) {
    _log.warning(QStringLiteral("⚠️ QUIC message parse error: ") +
                 quicSignalingErrorText(std::current_exception()));
  }
}

// ---- send queue ------------------------------------------------------------------------------

void QuicCallSignalingService::send(const Json& message) {
  // Without a stream the message is dropped, not kept for the next connection. The caller gets no
  // result either way, so anything that must arrive has to be sent again after a reconnect.
  if (!_hasStreams) {
    _log.warning(QStringLiteral("⚠️ QUIC send: no active stream"));
    return;
  }
  try {
    const QByteArray json = dumpJson(message);
    // The limit counts UTF-16 units and not bytes, and does so before the newline is added. Six
    // Cyrillic letters are 6 here but 12 bytes on the wire. A message exactly at the limit is
    // still sent.
    const qsizetype length = QString::fromUtf8(json).size();
    if (length > kMaxOutgoingChars) {
      _log.warning(QStringLiteral("⚠️ QUIC message too large: %1 bytes").arg(length));
      return;
    }
    _enqueueSend(json + '\n');
  } catch (...) {
    _log.severe(QStringLiteral("❌ QUIC send error: ") + quicSignalingErrorText(std::current_exception()));
  }
}

// Starts a drain just when none is running for this generation, which keeps writes one after
// another. If the drain of generation 4 is still waiting when the queue moves to 5, the next
// message sees 4 and 5 differ and starts its own; the old one leaves when it wakes.
void QuicCallSignalingService::_enqueueSend(const QByteArray& line) {
  _sendQueue.push_back(line);
  if (_drainingGeneration != _sendQueueGeneration) {
    _drainSendQueue(QPointer<QuicCallSignalingService>(this), _sendQueueGeneration);
  }
}

// Unsent lines are discarded. The raised generation also reaches the write in progress, whose
// result is then ignored, so the error of an old connection cannot bring down the new one.
void QuicCallSignalingService::_resetSendQueue() {
  ++_sendQueueGeneration;
  _sendQueue.clear();
}

QCoro::Task<void> QuicCallSignalingService::_drainSendQueue(QPointer<QuicCallSignalingService> self,
                                                            uint64_t generation) {
  self->_drainingGeneration = generation;
  while (self && generation == self->_sendQueueGeneration && !self->_sendQueue.empty()) {
    const QByteArray line = self->_sendQueue.front();
    // Removed before the write begins, so a line that fails is not tried again, and a reset during
    // the wait cannot leave `line` pointing into an emptied queue.
    self->_sendQueue.pop_front();
    if (self->_disposed || !self->_hasStreams) continue;
    auto writing = _doSend(self, generation, line);
    co_await writing;
  }
  // Cleared by its own drain alone; a newer one may already have put its generation here.
  if (self && self->_drainingGeneration == generation) self->_drainingGeneration.reset();
}

QCoro::Task<void> QuicCallSignalingService::_doSend(QPointer<QuicCallSignalingService> self, uint64_t generation,
                                                    QByteArray line) {
  QuicStream stream = self->_sendStream;
  const std::optional<Json> decoded = parseJson(line.trimmed());
  std::exception_ptr failure;
  try {
    auto writing = stream.writeAll(line, kWriteTimeout);
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Covers the time of the write: if the queue was reset meanwhile, neither the counters nor the
  // failure concern the present connection.
  if (!self || generation != self->_sendQueueGeneration) co_return;
  if (failure) {
    self->_disconnectAfter(failure, QStringLiteral("❌ QUIC write error: "), true);
    co_return;
  }
  self->_lastWriteAt = self->_clock.nowMs();
  ++self->_messagesWritten;
  // Counts UTF-16 units including the newline, whereas _bytesRead counts raw bytes; the two differ
  // in scale as soon as the text is not plain ASCII.
  self->_bytesWritten += QString::fromUtf8(line).size();
  // The last outbound type is updated for any object, but an event goes out for three types alone,
  // which keeps ordinary signaling traffic out of the log. A message that is not an object leaves
  // the type as it was.
  if (decoded && decoded->is_object()) {
    self->_lastOutboundType = quicTypeOf(*decoded);
    const QString type = self->_lastOutboundType.value_or(QString());
    if (type == QLatin1String("ping") || type == QLatin1String("auth") || type == QLatin1String("join_call")) {
      self->_emitMessageEvent(false, type);
    }
  }
}

// ---- disconnects -----------------------------------------------------------------------------

void QuicCallSignalingService::_dropConnection() {
  // The generation has to rise before the read is abandoned: the loop may wake at once, and it
  // must already find itself outdated or it would report a disconnect of its own. The owner is
  // told with an empty handle and may destroy the service in that call, so callers test their
  // QPointer on return.
  ++_readLoopGeneration;
  _readLoopActive = false;
  _readBuffer.clear();
  // The read loop's wait (an hour long) holds the stream, the connection and the endpoint: ended
  // here, it returns on the generation above.
  _recvStream.abandonRead();
  _sendStream = QuicStream();
  _recvStream = QuicStream();
  _hasStreams = false;
  _connection = QuicConnectionHandle();
  _notifyConnectionChanged(QuicConnectionHandle());
  _endpoint.reset();
}

// `severe` changes the log level and nothing else; reads pass false and writes pass true. With an
// error, the disconnect that follows informs the owner through onError and not through
// onDisconnect.
void QuicCallSignalingService::_disconnectAfter(const std::exception_ptr& failure, const QString& logPrefix,
                                                bool severe) {
  // A disposed connection went away on purpose (a disconnect or a newer attempt): no error to report.
  if (isDisposedError(failure)) {
    _handleDisconnect(std::nullopt);
    return;
  }
  const QString error = quicSignalingErrorText(failure);
  if (severe) {
    _log.severe(logPrefix + error);
  } else {
    _log.warning(logPrefix + error);
  }
  _handleDisconnect(error);
}

// Ends a connection in one of three ways. An expected loss calls onDisconnect and schedules
// nothing, since whoever announced it decides what follows. An unexpected one without an error
// calls onDisconnect and reconnects. One with an error calls onError, reports the legacy transport
// in the runtime status and reconnects.
void QuicCallSignalingService::_handleDisconnect(const std::optional<QString>& error) {
  QPointer<QuicCallSignalingService> self(this);
  // The handle is kept because _dropConnection() empties the member, while the snapshot further
  // down still wants the transport's counters.
  const QuicConnectionHandle kept = _connection;
  std::optional<ExpectedDisconnect> expected;
  // A mark counts for a limited time: one older than the window is thrown away and the loss is
  // treated as a real one.
  if (_expectedDisconnect && _clock.nowMs() - _expectedDisconnect->markedAtMs <= kExpectedDisconnectWindowMs) {
    expected = _expectedDisconnect;
  }
  _expectedDisconnect.reset();
  _resetSendQueue();
  _dropConnection();
  if (!self) return;
  _releasePreparedClone();
  _connecting = false;
  _emitBootstrapStage(QStringLiteral("disconnect"), error);
  const QString reason =
      expected ? expected->reason : (error ? QStringLiteral("error") : QStringLiteral("stream_closed"));
  _emitConnectionSnapshot(QStringLiteral("disconnected"), kept, reason, error);
  _cancelZeroFlowProbe();
  // Comes after the snapshot, which would otherwise report zero counters and no ages.
  _resetConnectionDiagnostics();
  if (!expected) {
    if (!error) {
      if (_callbacks.onDisconnect) _callbacks.onDisconnect();
    } else {
      if (_callbacks.onError) _callbacks.onError(*error);
      if (!self) return;
      QuicRuntimeStatus::Changes changes;
      changes.fallbackTransport = QuicTransportKind::legacy;
      changes.reason = QStringLiteral("QUIC signaling connection была разорвана.");
      changes.lastError = *error;
      QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::callsSignaling, QuicTransportKind::legacy,
                                             QStringLiteral("QUIC disconnected"), changes);
    }
  } else {
    Json fields = transportFields("quic", "quic");
    fields["call_id"] = _callIdJson();
    fields["reason"] = toStd(expected->reason);
    if (error) fields["error"] = toStd(*error);
    _remote.i(QStringLiteral("CALL_QUIC: expected disconnect suppressed"), serviceWithoutNulls(fields));
    if (_callbacks.onDisconnect) _callbacks.onDisconnect();
  }
  if (!self) return;
  if (_shouldReconnect && _callId && !expected) _scheduleReconnect();
}

// The count rises when a retry is scheduled, not when it runs. With a fallback callback set, the
// retries up to kFallbackAfterAttempts still use QUIC and the next call here switches over.
// Without one they go on to kMaxReconnectAttempts, after which onError is called. If reconnecting
// is off, no timer is started.
void QuicCallSignalingService::_scheduleReconnect() {
  if (_shouldReconnect && _reconnectAttempts < kMaxReconnectAttempts) {
    const int attempt = _reconnectAttempts + 1;
    _reconnectAttempts = attempt;
    if (attempt > kFallbackAfterAttempts && _onFallbackToLegacy) {
      _log.info(QStringLiteral("🔀 QUIC→WS fallback after %1 failed attempts").arg(attempt));
      Json fields = transportFields("quic", "legacy");
      fields["error_code"] = "quic_fallback_after_retries";
      fields["call_id"] = _callIdJson();
      fields["reconnect_attempts"] = attempt;
      fields["threshold"] = kFallbackAfterAttempts;
      _remote.i(QStringLiteral("CALL_QUIC: fallback to WS signaling"), fields);
      _shouldReconnect = false;
      // Also sets the count to 0, which is why the texts below use the local `attempt`.
      _stopReconnectTimer();
      QuicRuntimeStatus::Changes changes;
      changes.fallbackTransport = QuicTransportKind::legacy;
      changes.reason = QStringLiteral("QUIC signaling недоступен после %1 попыток.").arg(attempt);
      changes.lastError = QStringLiteral("quic_fallback_triggered");
      QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::callsSignaling, QuicTransportKind::legacy,
                                             QStringLiteral("Fallback to WebSocket"), changes);
      const auto onFallback = _onFallbackToLegacy;
      onFallback();
      return;
    }
    _reconnectTimer->stop();
    _reconnectTimer->start(std::chrono::milliseconds(reconnectDelayMs(attempt)));
    return;
  }
  if (_reconnectAttempts >= kMaxReconnectAttempts) {
    _log.severe(QStringLiteral("🚫 QUIC max reconnect attempts exceeded"));
    if (_callbacks.onError) _callbacks.onError(QStringLiteral("QUIC: max reconnect attempts exceeded"));
  }
}

// Stops the timer and forgets the past attempts as well. It is not a pause: whatever is scheduled
// next begins again with the shortest delay.
void QuicCallSignalingService::_stopReconnectTimer() {
  _reconnectTimer->stop();
  _reconnectAttempts = 0;
}

// Asks for a fresh token first, as the old one may have expired while the channel was down. No
// answer or a blank one keeps the present token. Surrounding spaces are removed before it is
// stored.
QCoro::Task<void> QuicCallSignalingService::_runScheduledReconnect(QPointer<QuicCallSignalingService> self) {
  if (!self || self->_disposed) co_return;
  if (self->_callbacks.onRefreshToken) {
    const auto refresh = self->_callbacks.onRefreshToken;
    auto asking = refresh(QStringLiteral("quic_reconnect_attempt_%1").arg(self->_reconnectAttempts));
    const std::optional<QString> fresh = co_await asking;
    if (!self) co_return;
    if (fresh && !fresh->trimmed().isEmpty()) self->_token = fresh->trimmed();
  }
  try {
    // A failed attempt schedules the next one from its own failure path.
    auto connecting = self->connect(true);
    co_await connecting;
  } catch (...) {
  }
}

// Replaces the connection at once and does not wait for the timer. Calls are ignored without a
// call to serve, after reconnecting was switched off, while an earlier forced reconnect runs, and
// during the cooldown.
void QuicCallSignalingService::forceReconnect(QString reason) {
  if (!_shouldReconnect || !_callId) return;
  if (_forceReconnectInFlight) {
    _log.fine(QStringLiteral("⏭️ QUIC forceReconnect skip: in-flight [%1]").arg(reason));
    return;
  }
  // The cooldown is measured with monotonicMs(), while the mark set below uses nowMs() because
  // _handleDisconnect() compares it with that clock. The two values must not be mixed.
  const int64_t now = _clock.monotonicMs();
  if (_lastForceReconnectAtMs && now - *_lastForceReconnectAtMs < kForceReconnectCooldownMs) {
    _log.fine(QStringLiteral("⏭️ QUIC forceReconnect skip: cooldown [%1]").arg(reason));
    return;
  }
  QPointer<QuicCallSignalingService> self(this);
  _lastForceReconnectAtMs = now;
  _forceReconnectInFlight = true;
  // The steps from here retire all older work before anything new begins: the epoch stops an
  // attempt under way, the queue reset drops unsent lines, and the mark declares the loss as
  // intended. The snapshot has to come before _dropConnection(), while the handle still has
  // counters to show.
  ++_sessionEpoch;
  _resetSendQueue();
  _releasePreparedClone();
  _expectedDisconnect = ExpectedDisconnect{QStringLiteral("force_reconnect_") + reason, _clock.nowMs()};
  _remote.i(QStringLiteral("CALL_QUIC: force reconnect"), Json{{"reason", toStd(reason)}, {"call_id", _callIdJson()}});
  _emitConnectionSnapshot(QStringLiteral("force_reconnect"), _connection, reason, std::nullopt);
  _reconnectAttempts = 0;
  _connecting = false;
  _stopReconnectTimer();
  _dropConnection();
  if (!self) return;
  _resetConnectionDiagnostics();
  _runForceReconnect(self, reason);
}

// The in-flight flag stays set through the token refresh and the connect, so further requests in
// that time are skipped. It is cleared after a failed attempt too; by then the failure path has
// already chosen between a retry and the fallback.
QCoro::Task<void> QuicCallSignalingService::_runForceReconnect(QPointer<QuicCallSignalingService> self,
                                                               QString reason) {
  if (!self) co_return;
  if (self->_callbacks.onRefreshToken) {
    const auto refresh = self->_callbacks.onRefreshToken;
    auto asking = refresh(QStringLiteral("force_reconnect_") + reason);
    const std::optional<QString> fresh = co_await asking;
    if (!self) co_return;
    if (fresh && !fresh->trimmed().isEmpty()) self->_token = fresh->trimmed();
  }
  try {
    auto connecting = self->connect(true);
    co_await connecting;
  } catch (...) {
  }
  if (self) self->_forceReconnectInFlight = false;
}

// Has no wait inside, and QCoro tasks start running when they are called, so everything is done by
// the time the caller receives the task. Switching reconnecting off is lasting: a later connect()
// without a new context gets no automatic retries.
QCoro::Task<void> QuicCallSignalingService::disconnect() {
  QPointer<QuicCallSignalingService> self(this);
  ++_sessionEpoch;
  _shouldReconnect = false;
  _stopReconnectTimer();
  _resetSendQueue();
  _releasePreparedClone();
  _expectedDisconnect = ExpectedDisconnect{QStringLiteral("client_manual_disconnect"), _clock.nowMs()};
  _emitConnectionSnapshot(QStringLiteral("manual_disconnect"), _connection, QStringLiteral("manual_disconnect"),
                          std::nullopt);
  // The stream is not finished nor the connection closed: its clones may still carry media.
  _dropConnection();
  if (!self) co_return;
  _resetConnectionDiagnostics();
  _log.info(QStringLiteral("🔌 QUIC disconnected"));
  co_return;
}

// Can be called repeatedly. The task of disconnect() may be ignored because its body has already
// run. _disposed is set before it, so an owner callback that calls connect() from inside finds the
// channel closed for good.
void QuicCallSignalingService::dispose() {
  if (_disposed) return;
  _disposed = true;
  auto disconnecting = disconnect();
  (void)disconnecting;
  _detachObservers();
  _endpoint.reset();
}

// ---- media clones ----------------------------------------------------------------------------

void QuicCallSignalingService::_prepareMediaConnectionClone() {
  // Keeps one spare handle at most. A failure here does not spoil the connect:
  // cloneConnectionForMedia() tries again when media asks.
  if (!_preparedMediaConnection.isNull() || _connection.isNull()) return;
  try {
    _preparedMediaConnection = _connection.clone();
  } catch (...) {
    const QString error = quicSignalingErrorText(std::current_exception());
    _log.warning(QStringLiteral("⚠️ QUIC _prepareMediaConnectionClone failed: ") + error);
    _remote.e(QStringLiteral("CALL_QUIC: prepareMediaConnectionClone failed"), error, std::nullopt,
              Json{{"call_id", _callIdJson()}});
  }
}

// The prepared clone is handed out once and then belongs to the caller; later calls clone the live
// connection. A null handle means that there is none, so the caller must test the result before
// using it.
QuicConnectionHandle QuicCallSignalingService::cloneConnectionForMedia() {
  if (!_preparedMediaConnection.isNull()) {
    QuicConnectionHandle prepared = _preparedMediaConnection;
    _preparedMediaConnection = QuicConnectionHandle();
    return prepared;
  }
  if (_connection.isNull()) return {};
  try {
    return _connection.clone();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!isDisposedError(failure)) {
      const QString error = quicSignalingErrorText(failure);
      _log.warning(QStringLiteral("⚠️ QUIC cloneConnectionForMedia failed: ") + error);
      _remote.e(QStringLiteral("CALL_QUIC: connectionClone for media failed"), error, std::nullopt,
                Json{{"call_id", _callIdJson()}});
    }
    // Without the connection the owner's next send finds the channel down and reconnects.
    _connection = QuicConnectionHandle();
    // Tells the owner that the stored connection is gone. A clone that fails because the
    // connection was disposed gets here as well, but without an error in the log.
    _notifyConnectionChanged(QuicConnectionHandle());
    return {};
  }
}

// ---- end-to-end wrapping ---------------------------------------------------------------------

QCoro::Task<std::optional<Json>> QuicCallSignalingService::decryptIncomingE2E(Json payload,
                                                                              std::optional<int64_t> outerSenderId) {
  // No value stands for three cases the caller cannot tell apart: no encryption manager, a failed
  // decryption, or a service that was destroyed during the wait. In the last case nothing may be
  // logged, hence the test of `self` before the logger is used.
  QPointer<CallEncryptionManager> manager = _encryptionManager;
  if (!manager) co_return std::nullopt;
  QPointer<QuicCallSignalingService> self(this);
  try {
    auto opening = manager->decryptSignaling(std::move(payload), outerSenderId);
    std::optional<Json> inner = co_await opening;
    if (!self) co_return std::nullopt;
    co_return inner;
  } catch (...) {
    if (!self) co_return std::nullopt;
    _log.warning(QStringLiteral("⚠️ E2E signaling decrypt error: ") +
                 quicSignalingErrorText(std::current_exception()));
    co_return std::nullopt;
  }
}

// The base class does the actual switching; this override adds the log line for the QUIC channel,
// as does its counterpart below.
void QuicCallSignalingService::enableE2ESignaling(CallEncryptionManager* manager) {
  ICallSignalingService::enableE2ESignaling(manager);
  _log.info(QStringLiteral("🔐 E2E Signaling enabled (QUIC)"));
}

void QuicCallSignalingService::disableE2ESignaling() {
  ICallSignalingService::disableE2ESignaling();
  _log.info(QStringLiteral("🔓 E2E Signaling disabled (QUIC)"));
}

// Outcomes of the wrapping are accepted and ignored on this channel.
void QuicCallSignalingService::_onWrapOutcome(WrapOutcome, const QString&, int64_t, bool, const QString&) {}

}  // namespace tamrix
