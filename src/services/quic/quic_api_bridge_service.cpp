/*
 * Sends API requests as HTTP text over a QUIC connection that the whole process shares. A request
 * passes from request to _run to _requestImpl, which dials the host's candidates, opens a stream,
 * writes the auth line and request in one piece, and reads the header and body. The shared
 * endpoint and connection are set up under a first-in-first-out lock; writing and reading happen
 * outside it. A generation number rises whenever the shared state is thrown away, so a request can
 * tell whether its channel belongs to the present connection. Recovery is layered: a new endpoint
 * on connect, one new stream after a failed write, and one whole rerun after a disposed handle.
 */
#include "services/quic/quic_api_bridge_service.h"

#include "config/quic_routing_config.h"
#include "core/async_fifo_mutex.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "logging/logger_service.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "services/quic/quic_candidate_dialer.h"
#include "services/quic/quic_http_wire.h"
#include "services/quic/quic_server_addressing.h"

#include <QElapsedTimer>
#include <QUrl>

namespace tamrix {
namespace {

const QString kTag = QStringLiteral("QUIC_API_BOOTSTRAP");

// State used by all service objects in the process. The connection may be reused only for the host
// and resolvedHost stored beside it, so these three are set and cleared together. The endpoint can
// outlive a connection: dropSharedConnection leaves it in place.
struct SharedState {
  std::shared_ptr<QuicEndpoint> endpoint;
  QuicConnectionHandle connection;
  std::optional<QString> host;
  std::optional<QString> resolvedHost;
  // Starts at 1 and only goes up. Requests keep a copy and compare it for equality, so a jump of
  // two is as good as a jump of one.
  int64_t generation = 1;
};

// Allocated once and never deleted, so tasks that are still running while the program shuts down
// do not meet a destroyed static object.
SharedState& shared() {
  static SharedState* s = new SharedState();
  return *s;
}

// First-in-first-out lock over the set-up of the shared connection.
AsyncFifoMutex& opsLock() {
  static AsyncFifoMutex* lock = new AsyncFifoMutex();
  return *lock;
}

// An absent value becomes JSON null, but a present empty string stays an empty string. orNullText
// differs in that it turns the empty string into null as well.
Json orNull(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }
Json orNullText(const QString& v) { return v.isEmpty() ? Json(nullptr) : Json(v.toStdString()); }

QString errorTextOf(const std::exception_ptr& e) { return exceptionMessage(e, QStringLiteral("unknown_error")); }

}  // namespace

// Everything one request needs while it runs. It is held by shared_ptr because the coroutines and
// the dialer's callbacks use it across suspension points. The fields down to stageOut are filled
// by request or by _run for its second attempt; the rest are worked out on the way.
struct QuicApiBridgeService::Request {
  QString baseUrl;
  std::optional<QString> debugSessionId;
  QString token;
  std::optional<Json> body;
  QString endpoint;
  QString method;
  std::optional<Json> query;
  // Handed to each waiting step on its own (connect, stream open, write, header, body), so a
  // request as a whole can last longer than this value.
  std::chrono::milliseconds timeout{0};
  // Shares the string behind the service's lastStage, so the caller can still read how far the
  // request came after it has thrown.
  std::shared_ptr<QString> stageOut;

  QString host;
  QString path;
  QByteArray payload;
  QStringList candidates;
  QString candidate;
  int candidateIndex = -1;
  std::optional<QString> resolved;
  QString lastStage = QStringLiteral("connect_started");
  // The shared generation when the request began. It is not updated later, not even when the write
  // moves to a new channel, while channelGeneration follows the channel in use.
  int64_t requestGeneration = 0;
  int64_t channelGeneration = 0;
  bool retried = false;
  QElapsedTimer started;

  // Records progress in the request and in the service object. The names are more than log text:
  // isPreRequestStage and requestFullyWritten decide by comparing them, so a renamed stage must be
  // changed there too.
  void stage(const QString& s) {
    lastStage = s;
    if (stageOut) *stageOut = s;
  }
  // Gives 0 when the timer was not started.
  qint64 elapsedMs() const { return started.isValid() ? started.elapsed() : 0; }
  // Needs a resolved address: dereferencing the empty optional would be undefined behaviour. The
  // dnsOk callback in _requestImpl fills it.
  QString address() const { return *resolved + ':' + QString::number(QuicServerAddressing::port()); }
};

namespace {

// A stream together with the generation it was opened under. The reused flag feeds the
// stream_open_ok event and does not steer the request.
struct Channel {
  QuicStream stream;
  bool reused = false;
  int64_t generation = 0;
};

// The fields of an event, in the order given, from the request.
template <typename R>
Json pick(const R& r, std::initializer_list<const char*> keys) {
  // A key with no branch below is left out silently, so a new field name needs its own branch.
  // connection_generation is read from the shared state at the moment of the call, whereas the two
  // request generations are the stored copies.
  Json j = Json::object();
  for (const char* k : keys) {
    const std::string key(k);
    if (key == "host")
      j[key] = r.host.toStdString();
    else if (key == "candidate_host")
      j[key] = orNullText(r.candidate);
    else if (key == "resolved_host")
      j[key] = orNull(r.resolved);
    else if (key == "candidate_index")
      j[key] = r.candidateIndex < 0 ? Json(nullptr) : Json(r.candidateIndex);
    else if (key == "path")
      j[key] = r.path.toStdString();
    else if (key == "method")
      j[key] = r.method.toUpper().toStdString();
    else if (key == "port")
      j[key] = int(QuicServerAddressing::port());
    else if (key == "last_stage")
      j[key] = r.lastStage.toStdString();
    else if (key == "debug_session_id")
      j[key] = orNull(r.debugSessionId);
    else if (key == "connection_generation")
      j[key] = shared().generation;
    else if (key == "request_generation")
      j[key] = r.requestGeneration;
    else if (key == "request_channel_generation")
      j[key] = r.channelGeneration;
  }
  return j;
}

// The fields are built only when the remote log keeps the event: every request sends several,
// one tag for all, and past the rate limit they cost nothing but their console line.
using EventFields = std::function<Json()>;

// The builder passed to log holds references to stage and fields, so it has to run before this
// call returns. The error goes to log as its own argument, apart from the fields.
void event(LogLevel level, const QString& stage, const EventFields& fields,
           const std::optional<QString>& error = std::nullopt, const QString& tag = kTag) {
  remoteLogger().log(
      level, tag,
      [&stage, &fields] {
        Json j = Json::object();
        j["stage"] = stage.toStdString();
        const Json built = fields();
        for (const auto& [k, v] : built.items()) j[k] = v;
        return j;
      },
      error);
}

// For events whose fields are already built, for instance because they must be taken before the
// state changes or need keys that pick does not know.
void event(LogLevel level, const QString& stage, const Json& fields, const std::optional<QString>& error = std::nullopt,
           const QString& tag = kTag) {
  event(level, stage, EventFields([&fields] { return fields; }), error, tag);
}

// Moves the request to the stage before logging it, so lastStage is right even when the remote log
// drops the event.
template <typename R>
void stageEvent(R& r, const QString& stage) {
  r.stage(stage);
  event(LogLevel::info, stage, [&] {
    return pick(r, {"host", "candidate_host", "resolved_host", "path", "method", "debug_session_id"});
  });
}

// Like stageEvent, with the candidate index added, for the steps that belong to connecting to one
// particular candidate.
template <typename R>
void connectStageEvent(R& r, const QString& stage) {
  r.stage(stage);
  event(LogLevel::info, stage, [&] {
    return pick(r,
                {"host", "candidate_host", "resolved_host", "candidate_index", "path", "method", "debug_session_id"});
  });
}

// Throws away the endpoint, connection and both host names and raises the generation, so the next
// channel starts from a new endpoint. With generation 4, the event reports 4 as previous and 5 as
// next, and a request that started at 4 now counts as stale. The stage, method and path are
// separate parameters because some callers report fixed values instead of the request's own.
template <typename R>
void invalidate(const R& r, const std::exception_ptr& error, const QString& lastStage, const QString& method,
                const QString& path, const QString& sourceStage) {
  auto& s = shared();
  const int64_t prev = s.generation;
  s.generation += 1;
  s.endpoint.reset();
  s.connection = QuicConnectionHandle();
  s.host.reset();
  s.resolvedHost.reset();
  Json j = Json::object();
  j["source_stage"] = sourceStage.toStdString();
  j["host"] = r.host.toStdString();
  j["candidate_host"] = orNullText(r.candidate);
  j["resolved_host"] = orNull(r.resolved);
  j["method"] = method.toStdString();
  j["path"] = path.toStdString();
  j["last_stage"] = lastStage.toStdString();
  j["connection_generation_prev"] = prev;
  j["connection_generation_next"] = s.generation;
  j["debug_session_id"] = orNull(r.debugSessionId);
  event(LogLevel::warning, QStringLiteral("shared_state_generation_bump"), j, errorTextOf(error));
}

// The milder form of invalidate: the endpoint and the generation stay, so the next request
// connects again from the same endpoint and other running requests do not become stale.
void dropSharedConnection() {
  auto& s = shared();
  s.connection = QuicConnectionHandle();
  s.host.reset();
  s.resolvedHost.reset();
}

// Finds out by a harmless call: describe throws a QuicException when the endpoint can no longer be
// used. The pointer must not be null.
bool endpointLikelyDisposed(const std::shared_ptr<QuicEndpoint>& endpoint) {
  try {
    endpoint->describe();
    return false;
  } catch (const QuicException&) {
    return true;
  }
}

QCoro::Task<void> ensureLibrary() {
  if (QuicRoutingConfig::quicLibraryReady()) co_return;
  // The answer is not looked at: if the library stays unavailable, the next call fails.
  auto init = QuicRoutingConfig::ensureQuicLibraryInitialized();
  co_await init;
}

// Leaves a usable endpoint in the shared state or throws. A disposed endpoint is cleared first,
// because the pointer alone would still look valid and the early return would keep it.
QCoro::Task<void> ensureEndpoint() {
  auto& s = shared();
  if (s.endpoint && endpointLikelyDisposed(s.endpoint)) s.endpoint.reset();
  if (s.endpoint) co_return;
  auto init = ensureLibrary();
  co_await init;
  shared().endpoint = QuicEndpoint::createClient();
}

// The resolved address must match as well as the host: when the same host name now resolves
// elsewhere, the old connection is not reused.
bool reusableFor(const std::optional<QString>& host, const std::optional<QString>& resolved) {
  const auto& s = shared();
  return !s.connection.isNull() && s.host == host && s.resolvedHost == resolved;
}

}  // namespace

// Connects to the candidate's address; a disposed endpoint or a dead shared state is
// recovered once with a new endpoint.
template <typename R>
QCoro::Task<QuicConnectionHandle> connectWithRecovery(std::shared_ptr<R> r, QString fromStage) {
  // Holds the error beyond the handler, since C++ does not allow co_await inside a catch block.
  // The same pattern is used wherever recovery has to wait for something.
  std::exception_ptr failure;
  QElapsedTimer spent;
  spent.start();
  try {
    auto connect = QuicEndpoint::connect(shared().endpoint, r->address(), r->host, r->timeout);
    QuicConnectionHandle c = co_await connect;
    co_return c;
  } catch (...) {
    failure = std::current_exception();
  }
  const bool disposed = QuicApiBridgeService::isDisposedHandleError(failure);
  const bool invalidating = QuicApiBridgeService::isGenerationInvalidatingError(failure);
  // Other errors, such as a plain time-out, say nothing against the endpoint and go to the caller
  // unchanged.
  if (!disposed && !invalidating) std::rethrow_exception(failure);
  // The recovery shares the caller's time budget: a second full time-out would leave the HTTPS
  // fallback no time of its own.
  const auto remaining = r->timeout - std::chrono::milliseconds(spent.elapsed());
  if (remaining <= std::chrono::milliseconds(0)) std::rethrow_exception(failure);
  // An error recognised as disposed only by its text gets here without being an invalidating one.
  // Then the endpoint is still replaced below, but the generation does not change.
  if (invalidating) {
    invalidate(*r, failure, fromStage, QStringLiteral("GET"), QStringLiteral("/"),
               QStringLiteral("endpoint_connect_recovery"));
  }
  Json j = Json::object();
  j["from_stage"] = fromStage.toStdString();
  j["host"] = r->host.toStdString();
  j["candidate_host"] = orNullText(r->candidate);
  j["resolved_host"] = orNull(r->resolved);
  j["debug_session_id"] = orNull(r->debugSessionId);
  event(LogLevel::warning, QStringLiteral("endpoint_recreate"), j, errorTextOf(failure));
  auto init = ensureLibrary();
  co_await init;
  auto& s = shared();
  s.endpoint = QuicEndpoint::createClient();
  s.connection = QuicConnectionHandle();
  s.host.reset();
  s.resolvedHost.reset();
  // Runs outside the try block, so a second failure goes to the caller and cannot start another
  // recovery.
  auto connect = QuicEndpoint::connect(s.endpoint, r->address(), r->host, remaining);
  QuicConnectionHandle c = co_await connect;
  co_return c;
}

// Stores the connection with the pair of names it was made for. Leaving either name out would make
// reusableFor reject the connection or match it to the wrong host.
template <typename R>
void keepShared(const std::shared_ptr<R>& r, QuicConnectionHandle connection) {
  auto& s = shared();
  s.connection = std::move(connection);
  s.host = r->host;
  s.resolvedHost = r->resolved;
}

template <typename R>
QCoro::Task<QuicStream> openStream(std::shared_ptr<R> r) {
  // Works on its own copy of the handle, because the shared one may be replaced by another task
  // while the open is awaited. A missing connection is reported as a disposed one, so callers
  // handle both in the same way.
  QuicConnectionHandle c = shared().connection;
  if (c.isNull()) throw QuicDisposedException(QStringLiteral("connection"));
  auto open = c.openBidirectionalStream(r->timeout);
  QuicStream stream = co_await open;
  co_return stream;
}

// The first channel of a request, under the lock.
template <typename R>
QCoro::Task<Channel> openChannel(std::shared_ptr<R> r) {
  auto ready = ensureEndpoint();
  co_await ready;
  auto& s = shared();
  bool reuse = reusableFor(r->host, r->resolved);
  if (reuse) {
    try {
      // A stored handle can belong to a connection that has since been closed. A close reason, or
      // an exception while asking for one, turns the reuse into a normal connect before any time
      // is spent on opening a stream.
      if (auto reason = s.connection.closeReason()) {
        dropSharedConnection();
        Json j = Json::object();
        j["close_reason"] = reason->toStdString();
        j["host"] = r->host.toStdString();
        j["debug_session_id"] = orNull(r->debugSessionId);
        event(LogLevel::info, QStringLiteral("connection_reuse_stale"), j);
        reuse = false;
      }
    } catch (const QuicException&) {
      dropSharedConnection();
      reuse = false;
    }
  }
  if (reuse) {
    connectStageEvent(*r, QStringLiteral("connection_reuse_attempt"));
  } else {
    connectStageEvent(*r, QStringLiteral("endpoint_connect_started"));
    auto connect = connectWithRecovery(r, QStringLiteral("endpoint_connect_started"));
    QuicConnectionHandle c = co_await connect;
    keepShared(r, c);
    connectStageEvent(*r, QStringLiteral("endpoint_connect_ok"));
  }
  std::exception_ptr failure;
  try {
    auto open = openStream(r);
    QuicStream stream = co_await open;
    // Stamped with the generation in force now, which differs from requestGeneration if
    // connectWithRecovery or another request raised it in between.
    co_return Channel{stream, reuse, shared().generation};
  } catch (...) {
    failure = std::current_exception();
  }
  // The connection was made just now, so connecting once more has little to offer; the error goes
  // on to the dialer.
  if (!reuse) std::rethrow_exception(failure);
  // The reused connection turned out dead: one new connection for this request.
  if (QuicApiBridgeService::isGenerationInvalidatingError(failure)) {
    // Invalidation drops the endpoint too, which is why ensureEndpoint runs again below. In the
    // other branch the endpoint survives and that call usually returns at once.
    invalidate(*r, failure, r->lastStage, r->method.toUpper(), r->path, QStringLiteral("stream_open_failed"));
  } else {
    dropSharedConnection();
  }
  connectStageEvent(*r, QStringLiteral("connection_reuse_reconnect"));
  auto again = ensureEndpoint();
  co_await again;
  auto connect = connectWithRecovery(r, QStringLiteral("connection_reuse_reconnect"));
  QuicConnectionHandle c = co_await connect;
  keepShared(r, c);
  auto open = openStream(r);
  QuicStream stream = co_await open;
  r->stage(QStringLiteral("stream_open_retry_ok"));
  co_return Channel{stream, true, shared().generation};
}

// The first channel of a request on its resolved candidate, taken under the lock.
template <typename R>
QCoro::Task<Channel> openChannelLocked(std::shared_ptr<R> r) {
  // The guard takes over a lock that is already held, so the wait must come first. The lock covers
  // connecting and opening the stream, which lets a waiting request find and reuse the finished
  // connection. openChannel does not take the lock itself and relies on this.
  co_await opsLock().lock();
  AsyncFifoMutex::Guard guard(opsLock());
  auto open = openChannel(r);
  Channel opened = co_await open;
  co_return opened;
}

// A fresh channel after a failed write, under the lock.
template <typename R>
QCoro::Task<Channel> reopenForRetry(std::shared_ptr<R> r) {
  auto ready = ensureEndpoint();
  co_await ready;
  // After a stale failure the shared connection was left alone, so one that another request has
  // made meanwhile can serve here without connecting again.
  if (!reusableFor(r->host, r->resolved)) {
    auto connect = connectWithRecovery(r, QStringLiteral("request_write_retry_reopen"));
    QuicConnectionHandle c = co_await connect;
    keepShared(r, c);
  }
  std::exception_ptr failure;
  try {
    auto open = openStream(r);
    QuicStream stream = co_await open;
    co_return Channel{stream, true, shared().generation};
  } catch (...) {
    failure = std::current_exception();
  }
  // The connection gave no stream, so it is discarded and replaced once. A failure after this
  // point ends the retry.
  if (QuicApiBridgeService::isGenerationInvalidatingError(failure)) {
    invalidate(*r, failure, QStringLiteral("stream_reopen_open_stream"), QStringLiteral("RETRY"), QStringLiteral("/"),
               QStringLiteral("stream_reopen_open_stream_error"));
  } else {
    dropSharedConnection();
  }
  auto again = ensureEndpoint();
  co_await again;
  auto connect = connectWithRecovery(r, QStringLiteral("request_write_retry_reconnect"));
  QuicConnectionHandle c = co_await connect;
  keepShared(r, c);
  auto open = openStream(r);
  QuicStream stream = co_await open;
  co_return Channel{stream, false, shared().generation};
}

// One closing line per request, for success and failure alike. Either status or error is given and
// the other is logged as null; the error text is shortened by errorSummary.
template <typename R>
void summary(const R& r, bool success, std::optional<int> status, const std::optional<QString>& error) {
  remoteLogger().log(LogLevel::info, QStringLiteral("QUIC_API_SUMMARY"), [&] {
    Json j = Json::object();
    j["outcome"] = success ? "success" : "failure";
    j["host"] = r.host.toStdString();
    j["candidate_host"] = orNullText(r.candidate);
    j["resolved_host"] = orNull(r.resolved);
    j["method"] = r.method.toUpper().toStdString();
    j["path"] = r.path.toStdString();
    j["elapsed_ms"] = r.elapsedMs();
    j["last_stage"] = r.lastStage.toStdString();
    j["status_code"] = status ? Json(*status) : Json(nullptr);
    j["error"] = error ? Json(QuicApiBridgeService::errorSummary(*error).toStdString()) : Json(nullptr);
    j["debug_session_id"] = orNull(r.debugSessionId);
    j["connection_generation"] = shared().generation;
    return j;
  });
}

// A failure once the request held a channel: snapshot, invalidate when the connection is dead,
// end the span, log the summary, and pass the error on.
template <typename R>
[[noreturn]] void failAfterChannel(const R& r, const std::exception_ptr& failure) {
  auto& s = shared();
  // The close reason has to be read before invalidate clears the connection. If asking for it
  // throws, the snapshot is skipped, so that the original failure is the one that gets reported.
  if (!s.connection.isNull()) {
    try {
      if (auto reason = s.connection.closeReason()) {
        Json j = Json::object();
        j["source_stage"] = "request_failed";
        j["host"] = r.host.toStdString();
        j["candidate_host"] = orNullText(r.candidate);
        j["resolved_host"] = orNull(r.resolved);
        j["method"] = r.method.toUpper().toStdString();
        j["path"] = r.path.toStdString();
        j["close_reason"] = reason->toStdString();
        j["debug_session_id"] = orNull(r.debugSessionId);
        event(LogLevel::info, QStringLiteral("connection_close_reason_snapshot"), j);
      }
    } catch (const QuicException&) {
    }
  }
  // Wider than the test in the write loop: a closed stream also counts here and costs the shared
  // connection, even if the connection itself still stands.
  if (QuicApiBridgeService::isGenerationInvalidatingError(failure) ||
      QuicApiBridgeService::isConnectionClosedError(failure)) {
    invalidate(r, failure, r.lastStage, r.method.toUpper(), r.path, QStringLiteral("request_failed"));
  }
  const QString text = errorTextOf(failure);
  PerfTrace::end(QStringLiteral("quic_api_request"), Json{{"path", r.path.toStdString()},
                                                          {"method", r.method.toUpper().toStdString()},
                                                          {"error", text.toStdString()},
                                                          {"last_stage", r.lastStage.toStdString()},
                                                          {"elapsed_ms", r.elapsedMs()}});
  summary(r, false, std::nullopt, text);
  std::rethrow_exception(failure);
}

QuicApiBridgeService::QuicApiBridgeService(QString baseUrl, std::optional<QString> debugSessionId,
                                           std::optional<QString> token)
    : _baseUrl(std::move(baseUrl)), _debugSessionId(std::move(debugSessionId)), _token(std::move(token)) {}

// Checks the type first and then the message. The text test matters because _requestImpl reports a
// failed dial as a QuicIoException with the last error's text inside; by type alone, _run would
// not recognise the disposed handle in it.
bool QuicApiBridgeService::isDisposedHandleError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicDisposedException&) {
    return true;
  } catch (...) {
  }
  const QString t = errorTextOf(error).toLower();
  return t.contains(QStringLiteral("quicdisposederror")) || t.contains(QStringLiteral("used after it was disposed"));
}

// True when the connection or its endpoint can no longer be used, which makes callers invalidate
// the shared state. A closed stream is not included, as it does not prove the connection dead.
bool QuicApiBridgeService::isGenerationInvalidatingError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicDisposedException&) {
    return true;
  } catch (const QuicApplicationClosedException&) {
    return true;
  } catch (const QuicConnectionLostException&) {
    return true;
  } catch (...) {
  }
  const QString t = errorTextOf(error).toLower();
  return t.contains(QStringLiteral("quicdisposederror")) || t.contains(QStringLiteral("applicationclosed")) ||
         t.contains(QStringLiteral("connectionlost")) || t.contains(QStringLiteral("transport reset")) ||
         t.contains(QStringLiteral("transport_reset"));
}

// Overlaps with isGenerationInvalidatingError but is not the same: closed streams and any message
// containing "reset" count here, while a QuicDisposedException does not count by its type.
bool QuicApiBridgeService::isConnectionClosedError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicApplicationClosedException&) {
    return true;
  } catch (const QuicConnectionLostException&) {
    return true;
  } catch (const QuicStreamClosedException&) {
    return true;
  } catch (...) {
  }
  const QString t = errorTextOf(error).toLower();
  return t.contains(QStringLiteral("applicationclosed")) || t.contains(QStringLiteral("connectionlost")) ||
         t.contains(QStringLiteral("stream closed")) || t.contains(QStringLiteral("reset"));
}

// Stages at which the end of the request has not been recorded as sent, so the write loop may try
// again. request_finish_ok is left out on purpose of that rule.
bool QuicApiBridgeService::isPreRequestStage(const QString& stage) {
  return stage == QStringLiteral("stream_open_ok") || stage == QStringLiteral("stream_open_retry_ok") ||
         stage == QStringLiteral("stream_reopen_ok") || stage == QStringLiteral("auth_write_ok") ||
         stage == QStringLiteral("request_write_ok");
}

// Cuts after 240 characters and adds three dots: a text of 300 characters comes back as 243, one
// of exactly 240 unchanged.
QString QuicApiBridgeService::errorSummary(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return QStringLiteral("unknown_error");
  if (t.size() <= 240) return t;
  return t.left(240) + QStringLiteral("...");
}

QString QuicApiBridgeService::errorText(const std::exception_ptr& error) { return errorTextOf(error); }

int64_t QuicApiBridgeService::connectionGeneration() { return shared().generation; }

bool QuicApiBridgeService::hasSharedConnection() { return !shared().connection.isNull(); }

// False when there is no connection, so combine it with hasSharedConnection to tell an open
// connection from a missing one.
bool QuicApiBridgeService::isSharedConnectionClosed() {
  const QuicConnectionHandle& connection = shared().connection;
  if (connection.isNull()) return false;
  try {
    return connection.isClosed();
  } catch (const QuicDisposedException&) {
    return true;  // its endpoint went away: as closed as it gets
  }
}

// Does the same to the shared state as invalidate, but without a request and without logging an
// event. Requests already running become stale through the new generation.
void QuicApiBridgeService::resetSharedState() {
  auto& s = shared();
  s.generation += 1;
  s.connection = QuicConnectionHandle();
  s.endpoint.reset();
  s.host.reset();
  s.resolvedHost.reset();
}

QCoro::Task<QuicHttpResponse> QuicApiBridgeService::request(std::optional<Json> body, QString endpoint, QString method,
                                                            std::optional<Json> queryParams,
                                                            std::chrono::milliseconds timeout) const {
  // Copies all that the request needs out of the service object. _run and _requestImpl then work
  // from this structure alone, so the service object need not outlive the returned task.
  auto r = std::make_shared<Request>();
  r->baseUrl = _baseUrl;
  r->debugSessionId = _debugSessionId;
  r->token = _token.value_or(QString());
  r->body = std::move(body);
  r->endpoint = std::move(endpoint);
  r->method = std::move(method);
  r->query = std::move(queryParams);
  r->timeout = timeout;
  r->stageOut = _lastStage;
  return _run(std::move(r));
}

QString QuicApiBridgeService::lastStage() const { return *_lastStage; }

// True for the stages set after writeAllAndFinish has returned, when the server may already be
// acting on the request. After a failure this tells the caller whether sending it again could
// carry it out twice.
bool QuicApiBridgeService::requestFullyWritten() const {
  const QString& s = *_lastStage;
  return s == QStringLiteral("request_finish_ok") || s == QStringLiteral("response_header_ok") ||
         s == QStringLiteral("response_body_ok");
}

QCoro::Task<QuicHttpResponse> QuicApiBridgeService::_run(std::shared_ptr<Request> r) {
  std::exception_ptr failure;
  QuicHttpResponse response;
  try {
    auto first = _requestImpl(r);
    response = co_await first;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return response;
  // Only a disposed handle leads to a second run; other errors leave here as they came.
  if (!isDisposedHandleError(failure)) std::rethrow_exception(failure);

  // A copy without candidate and address, so the event describes the request as a whole and not
  // the last candidate tried. If failAfterChannel has already invalidated for this error, the
  // generation rises a second time, for example from 1 to 2 and then to 3.
  Request top = *r;
  top.candidate.clear();
  top.resolved.reset();
  invalidate(top, failure, QStringLiteral("request"), r->method.toUpper(), QStringLiteral("/api/v1") + r->endpoint,
             QStringLiteral("top_level_disposed_retry"));
  // A new object instead of a reset one: the candidate, resolved address, retried flag and timer
  // all begin afresh. The second run also gets the full timeout, and its failure goes straight to
  // the caller.
  auto again = std::make_shared<Request>();
  again->baseUrl = r->baseUrl;
  again->debugSessionId = r->debugSessionId;
  again->token = r->token;
  again->body = r->body;
  again->endpoint = r->endpoint;
  again->method = r->method;
  again->query = r->query;
  again->timeout = r->timeout;
  again->stageOut = r->stageOut;
  auto second = _requestImpl(again);
  QuicHttpResponse retried = co_await second;
  co_return retried;
}

QCoro::Task<QuicHttpResponse> QuicApiBridgeService::_requestImpl(std::shared_ptr<Request> r) {
  // Checked before the timer and the trace are started, so a missing token leaves no open span
  // behind.
  if (r->token.isEmpty()) throw QuicStateException(QStringLiteral("QUIC API bridge requires bearer token"));
  // QUrl finds a host only when the base URL has a scheme; without one the text is read as a path
  // and the host is empty.
  r->host = QUrl(r->baseUrl).host();
  r->path = QuicHttpWire::apiPath(r->endpoint, r->query);
  // An unencodable body fails here, before anything is logged.
  const QByteArray requestLine = QuicHttpWire::apiRequestLine(r->method, r->path, r->body);
  r->started.start();
  // Must be taken before dialing, because the dial may itself raise the generation and the later
  // staleness test compares against this starting value.
  r->requestGeneration = shared().generation;
  r->stage(QStringLiteral("connect_started"));
  const std::string method = r->method.toUpper().toStdString();
  PerfTrace::start(QStringLiteral("quic_api_request"), Json{{"path", r->path.toStdString()}, {"method", method}});
  {
    Json j = Json::object();
    j["host"] = r->host.toStdString();
    j["path"] = r->path.toStdString();
    j["method"] = method;
    j["port"] = int(QuicServerAddressing::port());
    j["debug_session_id"] = orNull(r->debugSessionId);
    j["connection_generation"] = r->requestGeneration;
    event(LogLevel::info, QStringLiteral("connect_started"), j);
  }

  r->candidates = QuicServerAddressing::candidates(r->host, r->baseUrl);
  using Dialer = QuicCandidateDialer;
  // Ignores the attempt it is given: openChannel reads the candidate's address from the request,
  // where the stage callback below has put it. The dnsOk stage therefore has to be reported before
  // a channel is opened.
  const Dialer::Open<Channel> open = [r](const Dialer::Attempt&) { return openChannelLocked(r); };
  const Dialer::StageLog stages = [r](Dialer::Stage stage, const Dialer::Attempt& attempt) {
    switch (stage) {
      case Dialer::Stage::dnsStarted:
        r->candidate = attempt.candidate;
        r->candidateIndex = attempt.index;
        r->stage(QStringLiteral("dns_started"));
        event(LogLevel::info, QStringLiteral("dns_started"), [&] {
          return pick(*r, {"host", "candidate_host", "candidate_index", "path", "method", "debug_session_id"});
        });
        break;
      case Dialer::Stage::dnsOk:
        r->resolved = attempt.resolved;
        r->stage(QStringLiteral("dns_ok"));
        event(LogLevel::info, QStringLiteral("dns_ok"), [&] {
          return pick(
              *r, {"host", "candidate_host", "resolved_host", "candidate_index", "path", "method", "debug_session_id"});
        });
        break;
      // Nothing to log here: openChannel sends its own connect events, and stream_open_ok follows
      // once the dial is over.
      case Dialer::Stage::connected:
      case Dialer::Stage::opened:
        break;
      case Dialer::Stage::failed: {
        const std::exception_ptr& failure = attempt.error;
        // Done before the fields are picked, so connection_generation in the event already shows
        // the raised number.
        if (isGenerationInvalidatingError(failure) || isConnectionClosedError(failure)) {
          invalidate(*r, failure, r->lastStage, r->method.toUpper(), r->path, QStringLiteral("candidate_failed"));
        }
        // Logged as a warning and not an error, since _run can still save the request with its
        // second attempt.
        const bool disposed = isDisposedHandleError(failure);
        Json j = pick(*r, {"host", "candidate_host", "resolved_host", "candidate_index", "path", "method", "last_stage",
                           "connection_generation", "debug_session_id"});
        if (disposed) j["expected_recovery"] = true;
        event(disposed ? LogLevel::warning : LogLevel::error, QStringLiteral("candidate_failed"), j,
              errorTextOf(failure));
        break;
      }
    }
  };
  auto dialing = Dialer::dial<Channel>(r->candidates, open, stages);
  Dialer::Outcome<Channel> dialed = co_await dialing;
  std::optional<Channel> channel = dialed.channel;
  const QString lastError = dialed.lastError ? errorTextOf(dialed.lastError) : QString();
  if (channel) {
    r->stage(QStringLiteral("stream_open_ok"));
    // Picked in two parts so that connection_reused is added between the candidate fields and the
    // path.
    Json j = pick(*r, {"host", "candidate_host", "resolved_host", "candidate_index"});
    j["connection_reused"] = channel->reused;
    const Json tail = pick(*r, {"path", "method", "debug_session_id"});
    for (const auto& [k, v] : tail.items()) j[k] = v;
    event(LogLevel::info, QStringLiteral("stream_open_ok"), j);
    // Reported only after a stream was opened on the candidate, so a name that resolves but does
    // not connect is not passed on.
    QuicServerAddressing::reportResolvedHost(r->candidate, QStringLiteral("quic_api"));
    r->channelGeneration = channel->generation;
  }

  if (!channel) {
    const QString na = QStringLiteral("n/a");
    const QString candidate = r->candidate.isEmpty() ? na : r->candidate;
    const QString resolved = r->resolved.value_or(na);
    // This text goes into the thrown message, where isDisposedHandleError looks for it. Dropping
    // it would stop _run from retrying after a dial that failed on a disposed handle.
    const QString error = lastError.isEmpty() ? QStringLiteral("unknown_error") : lastError;
    // All five values go into one arg call, which replaces the markers in a single pass; a percent
    // sign in the path or error is then not mistaken for a marker.
    const QString message =
        QStringLiteral("QUIC API connect failed for %1 (stage=%2, candidate=%3, resolved=%4, error=%5)")
            .arg(r->path, r->lastStage, candidate, resolved, error);
    const QString line = QStringLiteral(
                             "[QUIC_API_BOOTSTRAP_FAILURE] debug_session_id=%1 method=%2 path=%3 stage=%4 "
                             "candidate=%5 resolved=%6 error=%7")
                             .arg(r->debugSessionId.value_or(na), r->method.toUpper(), r->path, r->lastStage, candidate,
                                  resolved, error);
    AppLogger::instance().console(line);
    // This exit closes the span and writes the summary itself instead of calling failAfterChannel,
    // because the dialer's failed stage has already dealt with the shared state.
    PerfTrace::end(QStringLiteral("quic_api_request"), Json{{"path", r->path.toStdString()},
                                                            {"method", method},
                                                            {"error", message.toStdString()},
                                                            {"last_stage", r->lastStage.toStdString()},
                                                            {"elapsed_ms", r->elapsedMs()}});
    summary(*r, false, std::nullopt, message);
    throw QuicIoException(message);
  }

  // The auth line must come first on the stream. The bytes are built once, outside the loop, so a
  // retry sends exactly the same payload.
  const QByteArray payload = QuicHttpWire::authLine(QStringLiteral("api"), r->token, r->debugSessionId) + requestLine;
  // Writing, with one retry on a fresh stream: every failure here comes before the send side
  // was finished, so the server has not got a whole request.
  while (true) {
    std::exception_ptr failure;
    try {
      // Set before the write begins, so a write that throws leaves lastStage at auth_write_ok, a
      // stage that isPreRequestStage accepts for the retry.
      stageEvent(*r, QStringLiteral("auth_write_ok"));
      // The request and its end in one go: a small request is one packet, not one and a FIN.
      auto write = channel->stream.writeAllAndFinish(payload, r->timeout);
      co_await write;
      stageEvent(*r, QStringLiteral("request_write_ok"));
      stageEvent(*r, QStringLiteral("request_finish_ok"));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;

    // Taken before invalidate can raise the generation, or the request's own invalidation would
    // make it look stale. Example: the request starts at 1, another one invalidates and reconnects
    // at 2, then this write fails. The failure concerns the old connection, so the new one must be
    // neither invalidated nor dropped.
    const bool stale = r->channelGeneration != r->requestGeneration || shared().generation != r->requestGeneration;
    const QString errorString = errorTextOf(failure);
    if (isGenerationInvalidatingError(failure)) {
      if (stale) {
        event(
            LogLevel::warning, QStringLiteral("request_write_error_stale"),
            [&] {
              return pick(*r, {"host", "candidate_host", "resolved_host", "path", "method", "request_generation",
                               "request_channel_generation", "connection_generation", "debug_session_id"});
            },
            errorString);
      } else {
        invalidate(*r, failure, r->lastStage, r->method.toUpper(), r->path, QStringLiteral("request_write_error"));
      }
    }
    // The retried flag limits the loop to two writes. The candidate and address are needed because
    // the reopening goes to the same address and does not resolve again.
    const bool canRetry = !r->retried && !r->candidate.isEmpty() && r->resolved &&
                          (isConnectionClosedError(failure) || isPreRequestStage(r->lastStage));
    if (!canRetry) failAfterChannel(*r, failure);
    if (stale) {
      event(
          LogLevel::warning, QStringLiteral("request_write_retry_stale_skip_reset"),
          [&] {
            return pick(*r, {"host", "candidate_host", "resolved_host", "path", "method", "request_generation",
                             "request_channel_generation", "connection_generation", "debug_session_id"});
          },
          errorString);
    } else {
      dropSharedConnection();
    }
    event(
        LogLevel::warning, QStringLiteral("request_write_retry_reopen"),
        [&] {
          return pick(*r,
                      {"host", "candidate_host", "resolved_host", "path", "method", "last_stage", "debug_session_id"});
        },
        errorString);
    std::exception_ptr reopenFailure;
    // The guard lives in this block, so the lock is released before failAfterChannel runs or the
    // payload is written again.
    try {
      co_await opsLock().lock();
      AsyncFifoMutex::Guard guard(opsLock());
      auto reopen = reopenForRetry(r);
      Channel fresh = co_await reopen;
      channel = fresh;
    } catch (...) {
      reopenFailure = std::current_exception();
    }
    if (reopenFailure) failAfterChannel(*r, reopenFailure);
    if (channel->generation != r->requestGeneration) {
      Json j = pick(*r, {"host", "candidate_host", "resolved_host", "path", "method", "request_generation"});
      j["reopen_generation"] = channel->generation;
      j["connection_generation"] = shared().generation;
      j["debug_session_id"] = orNull(r->debugSessionId);
      event(LogLevel::warning, QStringLiteral("stream_generation_change"), j);
    }
    stageEvent(*r, QStringLiteral("stream_reopen_ok"));
    // Updated together with the new channel, so a second write failure is judged by the channel it
    // happened on.
    r->channelGeneration = channel->generation;
    r->retried = true;
  }

  // The request is complete on the server's side of the stream from here on, so this method does
  // not retry a failed read but hands it to failAfterChannel.
  std::exception_ptr failure;
  QuicHttpResponse response;
  try {
    auto readHeader = QuicHttpWire::readResponseHeader(channel->stream, r->timeout, QuicHttpWire::apiMessages);
    QuicHttpWire::ResponseHeader header = co_await readHeader;
    stageEvent(*r, QStringLiteral("response_header_ok"));
    // Continues from the stream and the first body bytes that the header read returned. Those
    // bytes have already been taken off the stream, so leaving them out would lose the start of
    // the body.
    auto readBody = QuicHttpWire::readResponseBody(header.stream, header.firstBodyBytes, QuicHttpWire::kApiBodyLimit,
                                                   r->timeout, QuicHttpWire::apiMessages);
    QByteArray body = co_await readBody;
    stageEvent(*r, QStringLiteral("response_body_ok"));
    response.statusCode = header.status;
    response.headers = header.headers;
    response.body = body;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) failAfterChannel(*r, failure);

  // Read once, so the log line, the HTTP record and the trace show the same duration; summary
  // measures again by itself.
  const qint64 elapsed = r->elapsedMs();
  LoggerService::instance().info(QStringLiteral("[QuicApiBridgeService] QUIC API %1 %2 → %3 (%4ms)")
                                     .arg(r->method.toUpper(), r->path)
                                     .arg(response.statusCode)
                                     .arg(elapsed));
  remoteLogger().logHttp(r->method.toUpper() + QStringLiteral("[QUIC]"), r->path, response.statusCode, elapsed);
  summary(*r, true, response.statusCode, std::nullopt);
  PerfTrace::end(QStringLiteral("quic_api_request"), Json{{"path", r->path.toStdString()},
                                                          {"method", method},
                                                          {"status", response.statusCode},
                                                          {"elapsed_ms", elapsed}});
  co_return response;
}

}  // namespace tamrix
