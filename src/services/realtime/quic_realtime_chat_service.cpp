/*
 * Runs the realtime chat channel over one bidirectional QUIC stream. A connect resolves the host,
 * dials the candidates in turn, opens the stream and writes the auth line; the channel counts as
 * connected only when the first server line other than a refusal arrives. From then on a read loop
 * delivers decoded lines to listeners while timers send pings and watch for pongs. Failures lead
 * through one teardown to a single fallback report. The work is asynchronous, so an attempt number
 * and a read generation tell a resumed coroutine whether its work still matters.
 */
#include "services/realtime/quic_realtime_chat_service.h"

#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "services/quic/quic_http_wire.h"
#include "services/realtime/realtime_addressing.h"
#include "services/realtime/realtime_routing.h"

#include <QUrl>

#include <exception>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

constexpr auto kAuthWriteTimeout = 10s;
constexpr auto kPingWriteTimeout = 10s;
constexpr auto kStreamOpenTimeout = 5s;
// Reads wait this long for data; the pong deadline watches the connection's health.
constexpr auto kReadWait = 3600s;

// Shared by the clients in the process. It is read when a ping interval is chosen, so a change
// does not alter a ping timer that is already running.
bool gCallInProgress = false;

// A connect that the client abandoned (disconnect at its wish) while it was waiting.
struct Abandoned {};

QString errorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Looks at the exception type first and then at the text, since the same condition can also arrive
// as another exception type that merely mentions it.
bool isDisposedError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicDisposedException&) {
    return true;
  } catch (...) {
  }
  const QString text = errorText(error).toLower();
  return text.contains(QLatin1String("after it has been disposed")) ||
         text.contains(QLatin1String("quicdisposederror")) ||
         text.contains(QLatin1String("used after it was disposed"));
}

// Strings appear without quotes, also inside arrays, so ["x",2] is shown as [x,2]. Objects keep
// their JSON form.
QString valueText(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>());
  if (value.is_array()) {
    QStringList items;
    for (const auto& item : value) items.append(valueText(item));
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
  }
  return QString::fromUtf8(dumpJson(value));
}

// Drops null members of the top level only; nulls deeper down stay.
Json withoutNulls(const Json& fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields.items()) {
    if (!value.is_null()) out[key] = value;
  }
  return out;
}

Json optionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

}  // namespace

QuicRealtimeChatService::Factory QuicRealtimeChatService::factory(RealtimeAddressing& addressing,
                                                                  RealtimeRouting& routing, Clock& clock) {
  // The addressing, the routing and the clock are captured by reference and must outlive both the
  // factory and the clients it makes. A client belongs to the parent it is given, by the usual
  // QObject rule.
  return [&addressing, &routing, &clock](const QString& baseUrl, const QString& debugSessionId,
                                         FallbackCallback fallback, const QString& token, QObject* parent) {
    return new QuicRealtimeChatService(baseUrl, debugSessionId, std::move(fallback), token, addressing, routing, clock,
                                       parent);
  };
}

bool QuicRealtimeChatService::callInProgress() { return gCallInProgress; }
void QuicRealtimeChatService::setCallInProgress(bool inProgress) { gCallInProgress = inProgress; }

QuicRealtimeChatService::QuicRealtimeChatService(QString baseUrl, QString debugSessionId, FallbackCallback fallback,
                                                 QString token, RealtimeAddressing& addressing,
                                                 RealtimeRouting& routing, Clock& clock, QObject* parent)
    : RealtimeTransportClient(parent),
      _baseUrl(std::move(baseUrl)),
      _debugSessionId(std::move(debugSessionId)),
      _fallback(std::move(fallback)),
      _token(std::move(token)),
      _addressing(addressing),
      _routing(routing),
      _clock(clock) {
  // The host is fixed here from the normalized URL; later attempts of this client reuse it.
  _host = QUrl(_addressing.normalizePublicBaseUrl(_baseUrl)).host();
  _pingTimer = _clock.createTimer(this);
  _pingTimer->setSingleShot(false);
  // This timer repeats. Each tick sends a ping and starts the wait for its pong afresh.
  QObject::connect(_pingTimer, &ClockTimer::timeout, this, [this] {
    _sendPing();
    _restartPongTimeout();
  });
  _pongTimer = _clock.createTimer(this);
  _pongTimer->setSingleShot(true);
  QObject::connect(_pongTimer, &ClockTimer::timeout, this, [this] {
    // The wait for a pong already runs while the first server line is outstanding. In that phase
    // the bootstrap timer is the one that decides, so this timeout is ignored.
    if (!isConnected()) return;
    remoteLogger().e(
        formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), withoutNulls(Json{{"event", "pong_timeout"},
                                                                            {"since_pong_ms", _sinceMs(_lastPong)},
                                                                            {"pings_sent", _pingsSent},
                                                                            {"pongs_received", _pongsReceived},
                                                                            {"uptime_ms", _uptimeMs()},
                                                                            {"lifecycle", toStd(_lifecycleName())}})));
    _handleDisconnect(QStringLiteral("pong_timeout"), std::nullopt);
  });
  _bootstrapTimer = _clock.createTimer(this);
  _bootstrapTimer->setSingleShot(true);
  QObject::connect(_bootstrapTimer, &ClockTimer::timeout, this, [this] {
    // A timeout that comes after the first server line, or after the stream has been given up, has
    // nothing left to report.
    if (_bootstrapReady || !_hasStream) return;
    const Json fields = withoutNulls(Json{{"event", "bootstrap_timeout"},
                                          {"timeout_ms", kBootstrapTimeout.count()},
                                          {"messages_read", _messagesRead},
                                          {"server_frames_read", _serverFramesRead},
                                          {"pings_sent", _pingsSent},
                                          {"pongs_received", _pongsReceived},
                                          {"host", toStd(_host)},
                                          {"resolved_host", optionalText(_resolvedHost)},
                                          {"endpoint_reused", _endpointReused}});
    remoteLogger().e(formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), fields), std::nullopt, std::nullopt, fields);
    _handleDisconnect(QStringLiteral("quic_bootstrap_timeout"), std::nullopt);
  });
}

QuicRealtimeChatService::~QuicRealtimeChatService() {
  _detachDiagnosticObservers();
  // A read still waiting would keep the stream, its connection and endpoint in its frame; it
  // ends at once on a generation that no longer matches.
  ++_readGeneration;
  _stream.abandonRead();
}

// An open stream is not enough: _connected is set by the first accepted server line, so a channel
// that has just written its auth line is still not connected.
bool QuicRealtimeChatService::isConnected() const { return _connected && !_connection.isNull() && _hasStream; }

std::chrono::milliseconds QuicRealtimeChatService::pingInterval() const {
  return _pingTimer->isActive() ? _pingTimer->remaining() : std::chrono::milliseconds(0);
}

QString QuicRealtimeChatService::formatDiagMessage(const QString& tag, const Json& fields) {
  QString out = tag;
  for (const auto& [key, value] : fields.items()) {
    if (value.is_null()) continue;
    QString text = valueText(value);
    // Long values are cut to 160 characters including the dots: a text of 200 keeps its first 157
    // and gains "...". Only the message is shortened, not the JSON fields logged beside it.
    if (text.size() > 160) text = text.left(157) + QStringLiteral("...");
    out += QLatin1Char(' ') + toQString(key) + QLatin1Char('=') + text;
  }
  return out;
}

bool QuicRealtimeChatService::isAuthRejectionError(const QString& error) {
  const QString text = error.toLower();
  return text.contains(QLatin1String("invalid or expired token")) || text.contains(QLatin1String("invalid token")) ||
         text.contains(QLatin1String("expired token")) || text.contains(QLatin1String("unauthorized"));
}

// Clear wording about the token counts at any time. A bare close by the peer is ambiguous, so it
// counts only early on and only when no message has been read.
bool QuicRealtimeChatService::isLikelyAuthRejection(const QString& error) const {
  if (isAuthRejectionError(error)) return true;
  // Early means before the first server line or within the window after it. The message counter is
  // set to zero when that line arrives, so the line itself does not rule out a refusal.
  const bool early = !_bootstrapReady || !_readySince || _clock.nowMs() - *_readySince < kEarlyAuthWindowMs;
  if (!early || _messagesRead != 0) return false;
  const QString text = error.toLower();
  // A close with application code 0 right after the auth line: the gateway's way of refusing a
  // token ("error_code: 0" in some gateways' words, "code=0 " in our transport's).
  return text.contains(QLatin1String("applicationclosed")) &&
         (text.contains(QLatin1String("error_code: 0")) || text.contains(QLatin1String("code=0 ")) ||
          text.contains(QLatin1String("backend_ws_closed")));
}

void QuicRealtimeChatService::connect() {
  // A second call while connected or connecting does nothing, which keeps one attempt running at a
  // time.
  if (_connected || _connecting) return;
  if (_token.isEmpty()) {
    // Without a token the server would have nothing to check, so the fallback is asked for without
    // touching the network.
    _triggerFallback(QStringLiteral("missing_token"), std::nullopt);
    return;
  }
  _manualDisconnect = false;
  // The number is raised before the coroutine starts and given to it, so an older attempt that
  // wakes up later sees that it has been replaced.
  _connectInternal(QPointer<QuicRealtimeChatService>(this), ++_connectAttempt);
}

// Setting the manual flag first keeps the teardown from being taken for a failure: no fallback is
// reported until connect clears it again.
void QuicRealtimeChatService::disconnect() {
  _manualDisconnect = true;
  _connecting = false;
  ++_connectAttempt;  // a connect still waiting abandons what it opens
  // Taken before the reset, which clears the connection and the times that the snapshot shows.
  _emitConnectionSnapshot(QStringLiteral("manual_disconnect"), _connection, QStringLiteral("manual_disconnect"),
                          std::nullopt);
  _resetTransportState(true);
  _notifyListeners(QStringLiteral("disconnected"), Json::object());
}

void QuicRealtimeChatService::on(const QString& type, RealtimeHandler handler) {
  _handlers.add(type, std::move(handler));
}

void QuicRealtimeChatService::off(const QString& type, const RealtimeHandler& handler) {
  _handlers.remove(type, handler, true);
}

void QuicRealtimeChatService::_notifyListeners(const QString& type, const Json& payload) {
  // A listener's error is reported through this callback and ends up as a warning in the log.
  _handlers.deliver(type, payload, [this](const QString& eventType, const QString& error) {
    _log.warning(QStringLiteral("QUIC realtime listener error (%1): %2").arg(eventType, error));
  });
}

// A static coroutine with a QPointer instead of a member function, because the client can be
// destroyed during a wait. After a co_await, self must be tested before it is used.
QCoro::Task<void> QuicRealtimeChatService::_connectInternal(QPointer<QuicRealtimeChatService> self, uint64_t attempt) {
  if (!self) co_return;
  self->_connecting = true;
  PerfTrace::start(QStringLiteral("quic_rt_connect"));
  const QString host = self->_host;
  self->_endpointReused = static_cast<bool>(self->_endpoint);
  self->_resolvedHost.reset();
  self->_emitBootstrapStage(QStringLiteral("connect_started"), std::nullopt, std::nullopt);
  // Run after a wait to see whether the attempt still counts. Suppose attempt 1 waits for DNS
  // while disconnect raises the counter to 2 and a new connect to 3: attempt 1 wakes, finds 1
  // instead of 3 and leaves through Abandoned without touching the newer attempt.
  auto check = [&self, attempt] {
    if (!self || self->_manualDisconnect || self->_connectAttempt != attempt) throw Abandoned{};
  };
  try {
    try {
      auto resolving = self->_addressing.resolveCandidates(host);
      const QStringList candidates = co_await resolving;
      check();
      self->_emitBootstrapStage(QStringLiteral("dns_resolved"),
                                candidates.isEmpty() ? std::nullopt : std::optional<QString>(candidates.first()),
                                std::nullopt, Json{{"candidate_count", candidates.size()}});
      // A kept endpoint is asked to describe itself merely to learn whether it still works. If
      // that throws it is dropped, and a new one is created below.
      if (self->_endpoint) {
        try {
          (void)self->_endpoint->describe();
        } catch (...) {
          self->_endpoint.reset();
        }
      }
      // The library matters only when a new endpoint has to be made, so a working one skips this
      // step.
      if (!self->_endpoint && !QuicLibrary::isInitialized()) {
        auto init = QuicRoutingConfig::ensureQuicLibraryInitialized();
        const bool ready = co_await init;
        check();
        if (!ready)
          throw QuicException(
              QStringLiteral("QUIC library re-initialization failed: the QUIC realtime transport is unavailable"));
      }
      if (!self->_endpoint) self->_endpoint = QuicEndpoint::createClient();
      self->_emitBootstrapStage(
          self->_endpointReused ? QStringLiteral("endpoint_reused") : QStringLiteral("endpoint_created"), std::nullopt,
          std::nullopt);
      self->_emitBootstrapStage(QStringLiteral("endpoint_connect_started"), std::nullopt, std::nullopt);
      const quint16 port = self->_addressing.quicPort();
      QuicConnectionHandle connection;
      std::optional<QString> lastError;
      // The candidates are dialled one after another, and the first that connects ends the loop.
      // For each of them the original host is passed along beside the address.
      for (int i = 0; i < candidates.size(); ++i) {
        const QString candidate = candidates[i];
        // This copy of the shared pointer keeps the endpoint alive during the wait, even if a
        // disconnect resets the member meanwhile.
        std::shared_ptr<QuicEndpoint> endpoint = self->_endpoint;
        try {
          auto connecting =
              QuicEndpoint::connect(endpoint, QStringLiteral("%1:%2").arg(candidate).arg(port), host, kConnectTimeout);
          QuicConnectionHandle made = co_await connecting;
          check();
          connection = made;
          self->_resolvedHost = candidate;
          break;
        } catch (const Abandoned&) {
          // Passed on unchanged, or the handler below would record an abandoned attempt as a
          // failed candidate and dial the next one.
          throw;
        } catch (...) {
          if (!self) co_return;
          lastError = errorText(std::current_exception());
          self->_emitBootstrapStage(QStringLiteral("endpoint_connect_candidate_failed"), candidate, lastError,
                                    Json{{"candidate_index", i},
                                         {"candidate_count", candidates.size()},
                                         {"timeout_ms", kConnectTimeout.count()}});
          self->_resetTransportState(true);
          check();
          if (i + 1 < candidates.size()) {
            // The reset above dropped the endpoint and cleared _connecting. The next candidate
            // needs a new endpoint, and the flag must be set again or a call to connect could
            // start a second attempt beside this one. After the last candidate neither is
            // restored.
            self->_endpoint = QuicEndpoint::createClient();
            self->_connecting = true;
          }
        }
      }
      // With no candidates at all the loop never ran and the general text is used; otherwise the
      // error of the last failed candidate is reported.
      if (connection.isNull()) throw QuicException(lastError.value_or(QStringLiteral("QUIC realtime connect failed")));
      self->_connection = connection;
      self->_emitBootstrapStage(QStringLiteral("endpoint_connect_ok"), self->_resolvedHost, std::nullopt);
      self->_emitBootstrapStage(QStringLiteral("stream_open_started"), self->_resolvedHost, std::nullopt);
      auto opening = connection.openBidirectionalStream(kStreamOpenTimeout);
      QuicStream stream = co_await opening;
      check();
      // The stream is stored before the auth line is written, so a teardown during that write can
      // reach it.
      self->_stream = stream;
      self->_hasStream = true;
      self->_emitBootstrapStage(QStringLiteral("stream_open_ok"), self->_resolvedHost, std::nullopt);
      const QByteArray auth =
          QuicHttpWire::authLine(QStringLiteral("realtime_chat"), self->_token, self->_debugSessionId);
      self->_emitBootstrapStage(QStringLiteral("auth_write_started"), self->_resolvedHost, std::nullopt);
      auto writing = stream.writeAll(auth, kAuthWriteTimeout);
      co_await writing;
      check();
      self->_lastWrite = self->_clock.nowMs();
      self->_bytesWritten += auth.size();
      self->_emitBootstrapStage(QStringLiteral("auth_write_ok"), self->_resolvedHost, std::nullopt);
      // From here a new failure may be reported again; a client that has reported a fallback stays
      // silent until a later connect gets this far.
      self->_fallbackReported = false;
      self->_bootstrapReady = false;
      // Reading starts before the first ping, so the loop is in place for whatever the server
      // answers to the auth line or to the ping.
      self->_startReadLoop();
      self->_startPing();
      self->_sendPing();
      self->_restartPongTimeout();
      self->_bootstrapTimer->stop();
      // Limits the wait for the first server line. Should that line already have been handled by
      // now, the timer finds the bootstrap ready and does nothing.
      self->_bootstrapTimer->start(kBootstrapTimeout);
    } catch (const Abandoned&) {
      throw;
    } catch (...) {
      if (!self) co_return;
      const QString error = errorText(std::current_exception());
      self->_log.warning(QStringLiteral("QUIC realtime connect failed: ") + error);
      PerfTrace::end(QStringLiteral("quic_rt_connect"), Json{{"error", toStd(error)}, {"host", toStd(host)}});
      self->_emitBootstrapStage(QStringLiteral("connect_failed"), self->_resolvedHost, error);
      remoteLogger().e(QStringLiteral("QUIC_RT: connect error"), error, std::nullopt,
                       Json{{"host", toStd(host)}, {"resolved_host", optionalText(self->_resolvedHost)}});
      // The state is torn down before the fallback is reported, so that code running in the
      // callback finds a client that is neither connected nor connecting.
      self->_resetTransportState(true);
      self->_connecting = false;
      self->_triggerFallback(QStringLiteral("quic_connect_failed"), error);
    }
  } catch (const Abandoned&) {
    // Disconnected at the client's wish meanwhile: what this connect opened is forgotten.
    if (self && self->_connectAttempt != attempt) PerfTrace::end(QStringLiteral("quic_rt_connect"));
  }
}

// Does nothing without a stream or while a loop is running. Otherwise it opens a new read
// generation and clears the decoder, so half a line from an earlier stream cannot run into the new
// data.
void QuicRealtimeChatService::_startReadLoop() {
  if (!_hasStream || _readLoopRunning) return;
  _readLoopRunning = true;
  ++_readGeneration;
  _lines.clear();
  _readLoop(QPointer<QuicRealtimeChatService>(this), _readGeneration, _stream);
}

// Keeps its own copy of the stream and the generation it was started for. Once the client's
// generation moves on, the loop belongs to a past connection and ends without reporting anything.
QCoro::Task<void> QuicRealtimeChatService::_readLoop(QPointer<QuicRealtimeChatService> self, uint64_t generation,
                                                     QuicStream stream) {
  while (self && self->_hasStream && generation == self->_readGeneration) {
    std::optional<QByteArray> chunk;
    try {
      auto reading = stream.read(kReadSize, kReadWait);
      chunk = co_await reading;
    } catch (const QuicTimeoutException&) {
      // A read that timed out only means that the server was quiet, so the loop waits again.
      continue;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // A teardown ends the pending read on purpose. The changed generation shows that, and
      // without this test the client would report a second disconnect for the same event.
      if (!self || generation != self->_readGeneration) co_return;
      const QString error = errorText(failure);
      // The order decides the reason: a disposed stream first, then a likely token refusal, and a
      // plain read error for the rest.
      if (isDisposedError(failure))
        self->_handleDisconnect(QStringLiteral("quic_stream_disposed"), error);
      else if (self->isLikelyAuthRejection(error))
        self->_handleDisconnect(QStringLiteral("auth_invalid"), error);
      else
        self->_handleDisconnect(QStringLiteral("quic_read_error"), error);
      co_return;
    }
    if (!self || generation != self->_readGeneration) co_return;
    // An empty optional is the end of the stream, unlike an empty chunk, which is skipped.
    if (!chunk) {
      self->_handleDisconnect(QStringLiteral("quic_stream_closed"), std::nullopt);
      co_return;
    }
    if (chunk->isEmpty()) continue;
    self->_lastRead = self->_clock.nowMs();
    self->_bytesRead += chunk->size();
    self->_lines.append(*chunk);
    // Checked before the lines are taken out, so complete lines that are still undecoded take part
    // in the measure as well. Passing the limit ends the connection rather than dropping data.
    if (self->_lines.bufferedSize() > kLineBufferLimit) {
      self->_handleDisconnect(QStringLiteral("quic_read_buffer_overflow"), std::nullopt);
      co_return;
    }
    // False means that a line or a listener ended this connection, and the teardown has already
    // been done.
    if (!self->_processLines(generation)) co_return;
  }
  // A loop of an older generation must not clear the flag, which by then may belong to its
  // successor.
  if (self && generation == self->_readGeneration) self->_readLoopRunning = false;
}

// Takes the complete lines out of the decoder one by one. A listener may disconnect in the middle,
// so the generation is tested before the next line is taken. Returns true only if the connection
// is still the one the call began with.
bool QuicRealtimeChatService::_processLines(uint64_t generation) {
  try {
    while (generation == _readGeneration) {
      const std::optional<RealtimeLineDecoder::Line> decoded = _lines.next();
      if (!decoded) break;
      const Json& line = decoded->object;
      const QString& type = decoded->type;
      ++_messagesRead;
      ++_serverFramesRead;
      // Handled before the channel is marked ready, so a refused token never shows up as a short
      // connection. A missing or non-text reason becomes "auth_failed".
      if (type == QLatin1String("auth_failed")) {
        const auto reasonIt = line.find("reason");
        const QString reason = reasonIt != line.end() && reasonIt->is_string() ? toQString(reasonIt->get<std::string>())
                                                                               : QStringLiteral("auth_failed");
        const Json fields{{"event", "server_auth_failed"},
                          {"reason", toStd(reason)},
                          {"request_reauth", line.contains("request_reauth") ? line["request_reauth"] : Json()}};
        remoteLogger().w(formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), fields), std::nullopt, std::nullopt,
                         withoutNulls(fields));
        _handleDisconnect(QStringLiteral("auth_invalid"), QStringLiteral("server_auth_failed:") + reason);
        return false;
      }
      // The first line of another type proves that the token was accepted, whatever the type is.
      _markBootstrapReady(type);
      // Marking ready notifies the "connected" listeners, and one of them may have disconnected.
      // The line then belongs to a past connection and is dropped.
      if (generation != _readGeneration) return false;
      if (type == QLatin1String("pong")) {
        _lastPong = _clock.nowMs();
        ++_pongsReceived;
        // The answer has come, so the deadline is lifted until the next ping sets it again.
        _pongTimer->stop();
        const Json fields = withoutNulls(Json{{"event", "pong"},
                                              {"messages_read", _messagesRead},
                                              {"messages_written", _messagesWritten},
                                              {"uptime_ms", _uptimeMs()},
                                              {"since_ping_ms", _sinceMs(_lastPing)},
                                              {"since_write_ms", _sinceMs(_lastWrite)}});
        remoteLogger().i(formatDiagMessage(QStringLiteral("QUIC_RT_HEARTBEAT"), fields), fields);
        continue;
      }
      const Json payload = RealtimeLineDecoder::payloadOf(line);
      _notifyListeners(type, payload);
    }
  } catch (...) {
    // The failure may come from a connection that was given up during the processing; then there
    // is nothing to report for the current one.
    if (generation != _readGeneration) return false;
    const std::exception_ptr failure = std::current_exception();
    const QString error = errorText(failure);
    if (isLikelyAuthRejection(error))
      _handleDisconnect(QStringLiteral("auth_invalid"), error);
    else
      _handleDisconnect(QStringLiteral("quic_read_error"), error);
    return false;
  }
  return generation == _readGeneration;
}

// Turns an opened stream into a connected channel, once per connection; later lines return at the
// first test.
void QuicRealtimeChatService::_markBootstrapReady(const QString& type) {
  if (_bootstrapReady) return;
  _bootstrapReady = true;
  _bootstrapTimer->stop();
  _connected = true;
  _connecting = false;
  _attachDiagnosticObservers();
  const int64_t now = _clock.nowMs();
  _readySince = _lastRead = _lastWrite = now;
  // The figures count from this moment, so the ping sent by the connect is wiped. If the first
  // line is itself the pong, its heartbeat entry shows one message read less and carries no time
  // since a ping.
  _lastPing.reset();
  _lastPong.reset();
  _messagesRead = _messagesWritten = _pingsSent = _pongsReceived = _serverFramesRead = 0;
  _bytesRead = _bytesWritten = 0;
  _routing.reportQuicRuntime(true, std::nullopt);
  PerfTrace::end(QStringLiteral("quic_rt_connect"),
                 Json{{"first_server_event", toStd(type)}, {"messages_read", 0}, {"pongs_received", 0}});
  remoteLogger().i(QStringLiteral("QUIC_RT: connected"), Json{{"host", toStd(_host)},
                                                              {"resolved_host", nullptr},
                                                              {"port", _addressing.quicPort()},
                                                              {"debug_session_id", toStd(_debugSessionId)},
                                                              {"first_server_event", toStd(type)}});
  _emitConnectionSnapshot(QStringLiteral("connected"), QuicConnectionHandle(), std::nullopt, std::nullopt);
  // Comes last, so listeners find the state, the counters and the reported runtime already in
  // place.
  _notifyListeners(QStringLiteral("connected"), Json{{"first_server_event", toStd(type)}});
}

// An interval given by the caller wins. Otherwise a paused or inactive app gets the background
// interval, except during a call, when the normal one is kept. An unknown lifecycle counts as
// foreground.
void QuicRealtimeChatService::_startPing(std::optional<std::chrono::milliseconds> interval) {
  _pingTimer->stop();
  const bool background =
      _lifecycle && (*_lifecycle == AppLifecycleState::paused || *_lifecycle == AppLifecycleState::inactive);
  const auto chosen = interval ? *interval : (background && !gCallInProgress ? kBackgroundPingInterval : kPingInterval);
  _pingTimer->start(chosen);
  if (chosen == kBackgroundPingInterval) {
    const Json fields{{"event", "ping_start_background_interval"},
                      {"lifecycle", toStd(_lifecycleName())},
                      {"interval_ms", chosen.count()}};
    remoteLogger().i(formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), fields), fields);
  }
}

void QuicRealtimeChatService::_sendPing() {
  if (!_hasStream) return;
  static const QByteArray kPing = QByteArray("{\"type\":\"ping\"}\n");
  // The time and the counters are taken when the write is started, not when it completes, so a
  // ping whose write fails is counted too.
  _lastWrite = _lastPing = _clock.nowMs();
  ++_messagesWritten;
  _bytesWritten += kPing.size();
  ++_pingsSent;
  const Json fields = withoutNulls(Json{{"event", "ping"},
                                        {"messages_written", _messagesWritten},
                                        {"bytes_written", _bytesWritten},
                                        {"uptime_ms", _uptimeMs()},
                                        {"lifecycle", toStd(_lifecycleName())}});
  remoteLogger().i(formatDiagMessage(QStringLiteral("QUIC_RT_HEARTBEAT"), fields), fields);
  // Not awaited: a slow write holds up neither the timer nor the caller, and a failure is dealt
  // with inside the coroutine.
  _writePing(QPointer<QuicRealtimeChatService>(this), _stream);
}

QCoro::Task<void> QuicRealtimeChatService::_writePing(QPointer<QuicRealtimeChatService> self, QuicStream stream) {
  // Noted before the wait. If the connection has been replaced by the time the write fails, the
  // numbers differ and the old failure does not tear down the new connection.
  const uint64_t generation = self ? self->_readGeneration : 0;
  try {
    auto writing = stream.writeAll(QByteArray("{\"type\":\"ping\"}\n"), kPingWriteTimeout);
    co_await writing;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!self || generation != self->_readGeneration || !self->_hasStream) co_return;
    const QString error = errorText(failure);
    if (isDisposedError(failure))
      self->_handleDisconnect(QStringLiteral("quic_stream_disposed"), error);
    else
      self->_handleDisconnect(QStringLiteral("quic_write_error"), error);
  }
}

void QuicRealtimeChatService::_restartPongTimeout() {
  _pongTimer->stop();
  _pongTimer->start(kPongTimeout);
}

void QuicRealtimeChatService::didChangeAppLifecycleState(AppLifecycleState state) {
  _lifecycle = state;
  const Json fields = withoutNulls(Json{{"event", "lifecycle_changed"},
                                        {"state", toStd(appLifecycleStateName(state))},
                                        {"connected", isConnected()},
                                        {"connecting", _connecting},
                                        {"uptime_ms", _uptimeMs()},
                                        {"since_pong_ms", _sinceMs(_lastPong)}});
  remoteLogger().i(formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), fields), fields);
  // The change is logged and stored in any case, but pings are touched only on a connected
  // channel.
  if (!isConnected()) return;
  if (state == AppLifecycleState::resumed) {
    // A last pong that is too old suggests that the connection died while the app was away, so it
    // is given up at once instead of waiting for another ping to fail. Without any pong so far
    // there is nothing to measure and the channel goes on.
    if (_lastPong && _clock.nowMs() - *_lastPong > kStalePongMs) {
      const Json stale{
          {"event", "resume_stale_connection"}, {"since_pong_ms", _sinceMs(_lastPong)}, {"threshold_ms", kStalePongMs}};
      remoteLogger().e(formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), stale), std::nullopt, std::nullopt, stale);
      _handleDisconnect(QStringLiteral("resume_stale_pong"), std::nullopt);
      return;
    }
    // A ping goes out immediately, as the timer alone would first wait a full interval; the pong
    // deadline then tests whether the connection survived.
    _sendPing();
    _restartPongTimeout();
    _startPing(kPingInterval);
  } else if (state == AppLifecycleState::paused || state == AppLifecycleState::inactive) {
    // During a call the normal interval stays in force in the background. It is passed on
    // explicitly, so _startPing does not choose again.
    const auto interval = gCallInProgress ? kPingInterval : kBackgroundPingInterval;
    _sendPing();
    _restartPongTimeout();
    _startPing(interval);
    if (gCallInProgress) {
      const Json keep{{"event", "lifecycle_keep_foreground_ping"},
                      {"state", toStd(appLifecycleStateName(state))},
                      {"reason", "call_active"},
                      {"interval_ms", interval.count()}};
      remoteLogger().i(formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), keep), keep);
    }
  }
}

// The common way out for a failed connection. The stage and the snapshot are logged first because
// the reset clears the connection and the start time they show, and the fallback comes last.
void QuicRealtimeChatService::_handleDisconnect(const QString& reason, const std::optional<QString>& error) {
  if (_manualDisconnect) {
    // The client asked for this end, so neither an error nor a fallback is reported, and the
    // endpoint may stay for a later connect.
    _resetTransportState(false);
    return;
  }
  _emitBootstrapStage(QStringLiteral("disconnect"), _resolvedHost, error, Json{{"reason", toStd(reason)}});
  _emitConnectionSnapshot(QStringLiteral("disconnected"), _connection, reason, error);
  remoteLogger().e(QStringLiteral("QUIC_RT: disconnected"), error, std::nullopt, Json{{"reason", toStd(reason)}});
  _resetTransportState(true);
  _triggerFallback(reason, error);
}

void QuicRealtimeChatService::_triggerFallback(const QString& reason, const std::optional<QString>& error) {
  // Several failures can follow from one broken connection, such as a failed ping write and a
  // failed read. The flag lets only the first through.
  if (_fallbackReported || _manualDisconnect) return;
  _fallbackReported = true;
  // Without an error text the reason itself is recorded as the last error.
  _routing.reportQuicRuntime(false, error.value_or(reason));
  Json payload{{"reason", toStd(reason)}, {"debug_session_id", toStd(_debugSessionId)}};
  if (error) payload["error"] = toStd(*error);
  QPointer<QuicRealtimeChatService> guard(this);
  // Copied before the listeners run, so the call below does not depend on a member that a
  // listener's action may have changed.
  FallbackCallback fallback = _fallback;
  _notifyListeners(QStringLiteral("fallback_required"), payload);
  if (fallback) fallback(reason, error);
}

void QuicRealtimeChatService::_resetTransportState(bool dropEndpoint) {
  _pingTimer->stop();
  _bootstrapTimer->stop();
  _pongTimer->stop();
  // Raised before the pending read is abandoned. In the other order a loop that resumes at once
  // would still match its generation and report the ended read as a new failure.
  ++_readGeneration;
  _readLoopRunning = false;
  _lines.clear();
  // The read loop's wait (an hour long) holds the stream, the connection and the endpoint: ended
  // here, it returns on the generation above.
  _stream.abandonRead();
  _stream = QuicStream();
  _hasStream = false;
  _connection = QuicConnectionHandle();
  _connected = false;
  _connecting = false;
  _bootstrapReady = false;
  _readySince.reset();
  // Keeping the endpoint lets a later connect reuse it; dropping it forces a new one.
  if (dropEndpoint) _endpoint.reset();
  _detachDiagnosticObservers();
}

void QuicRealtimeChatService::_emitBootstrapStage(const QString& stage, const std::optional<QString>& resolvedHost,
                                                  const std::optional<QString>& error, const Json& extra) {
  Json fields{{"stage", toStd(stage)},
              {"host", toStd(_host)},
              {"resolved_host", optionalText(resolvedHost)},
              {"endpoint_reused", _endpointReused},
              {"port", _addressing.quicPort()},
              {"debug_session_id", toStd(_debugSessionId)}};
  // A key in the extra fields replaces a standard field of the same name. Nulls are removed after
  // the merge, so this holds for both sources.
  for (const auto& [key, value] : extra.items()) fields[key] = value;
  fields = withoutNulls(fields);
  const QString message = formatDiagMessage(QStringLiteral("QUIC_RT_BOOTSTRAP"), fields);
  if (error)
    remoteLogger().e(message, error, std::nullopt, fields);
  else
    remoteLogger().i(message, fields);
}

void QuicRealtimeChatService::_emitConnectionSnapshot(const QString& event, const QuicConnectionHandle& connection,
                                                      const std::optional<QString>& reason,
                                                      const std::optional<QString>& error) {
  Json fields{{"event", toStd(event)},
              {"reason", optionalText(reason)},
              {"debug_session_id", toStd(_debugSessionId)},
              {"connected", isConnected()},
              {"connecting", _connecting},
              {"uptime_ms", _uptimeMs()},
              {"since_read_ms", _sinceMs(_lastRead)},
              {"since_write_ms", _sinceMs(_lastWrite)},
              {"since_ping_ms", _sinceMs(_lastPing)},
              {"since_pong_ms", _sinceMs(_lastPong)},
              {"messages_read", _messagesRead},
              {"messages_written", _messagesWritten},
              {"bytes_read", _bytesRead},
              {"bytes_written", _bytesWritten},
              {"pings_sent", _pingsSent},
              {"pongs_received", _pongsReceived},
              {"lifecycle", _lifecycle ? Json(toStd(appLifecycleStateName(*_lifecycle))) : Json()}};
  fields = withoutNulls(fields);
  // A null handle is allowed, and the snapshot then carries just the client's own figures.
  if (!connection.isNull()) {
    try {
      const QuicConnectionStats stats = connection.stats();
      fields["rtt_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(stats.smoothedRtt).count();
      fields["cwnd"] = std::to_string(stats.congestionWindow);
      fields["sent_packets"] = std::to_string(stats.packetsSent);
      fields["udp_tx_bytes"] = std::to_string(stats.bytesSent);
      fields["udp_rx_bytes"] = std::to_string(stats.bytesReceived);
      // Has its own handler, so a failing close reason leaves the statistics gathered above in the
      // entry. Either failure is noted as a field and does not stop the teardown that asked for
      // the snapshot.
      try {
        if (const auto closeReason = connection.closeReason()) fields["close_reason"] = toStd(*closeReason);
      } catch (...) {
        fields["close_reason_error"] = toStd(errorText(std::current_exception()));
      }
    } catch (...) {
      fields["stats_error"] = toStd(errorText(std::current_exception()));
    }
  }
  const QString message = formatDiagMessage(QStringLiteral("QUIC_RT_DIAG"), fields);
  if (error)
    remoteLogger().e(message, error, std::nullopt, fields);
  else
    remoteLogger().i(message, fields);
}

void QuicRealtimeChatService::_attachDiagnosticObservers() {
  if (_observersAttached) return;
  _observersAttached = true;
  // Read once directly, since connecting to the signal brings no value until it is next emitted,
  // and the ping interval depends on the state.
  _lifecycle = AppLifecycle::instance().state();
  _lifecycleConnection = QObject::connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                          &QuicRealtimeChatService::didChangeAppLifecycleState);
}

void QuicRealtimeChatService::_detachDiagnosticObservers() {
  // The teardown can run more than once or before the channel was ever ready; then there is no
  // signal connection to undo.
  if (!_observersAttached) return;
  _observersAttached = false;
  QObject::disconnect(_lifecycleConnection);
}

// A time that was never set gives null, which withoutNulls later removes, so the log shows no
// figure instead of a false zero.
Json QuicRealtimeChatService::_sinceMs(const std::optional<int64_t>& at) const {
  return at ? Json(_clock.nowMs() - *at) : Json();
}

// Counted from the first accepted server line, not from the start of the dial, and null while
// there is none.
Json QuicRealtimeChatService::_uptimeMs() const { return _sinceMs(_readySince); }

QString QuicRealtimeChatService::_lifecycleName() const {
  return _lifecycle ? appLifecycleStateName(*_lifecycle) : QStringLiteral("unknown");
}

}  // namespace tamrix
