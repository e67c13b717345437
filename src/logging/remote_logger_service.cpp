/*
 * Turns log calls into redacted entries, prints them, and keeps the accepted ones in a queue
 * mirrored by a file with one JSON entry per line. Log calls meet in _log, which hands work from
 * other threads to the object's own thread. A repeating timer and each kept error try to start
 * _sendLogs, which posts the whole queue and removes what the server accepted. A failed upload
 * opens a quiet period during which only errors enter the queue and nothing is uploaded. Sending
 * needs initialize() first, because it creates the network manager; earlier entries wait in the
 * queue.
 */
#include "logging/remote_logger_service.h"

#include "core/clock.h"
#include "core/reply_finished.h"
#include "core/wire_platform.h"
#include "logging/console_writer.h"
#include "logging/log_redactor.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {

// Above this size _passesRateLimit sweeps out expired counters; live ones stay, so the map may
// grow past it.
constexpr int kMaxRateCounters = 256;
// Every running instance of the program (each window is one) takes the first free slot, so two
// instances never append to or rewrite the same buffer; a slot left by a crashed instance is
// taken over, with its entries, by the next one that starts.
constexpr int kBufferSlots = 16;

const char* levelEmoji(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "🔍";
    case LogLevel::info:
      return "ℹ️";
    case LogLevel::warning:
      return "⚠️";
    case LogLevel::error:
      return "❌";
    case LogLevel::fatal:
      return "💀";
  }
  return "ℹ️";
}

// Slot 0 gives logs_buffer.jsonl and slot 1 gives logs_buffer_2.jsonl.
QString bufferFileName(int slot) {
  return slot == 0 ? QStringLiteral("logs_buffer.jsonl") : QStringLiteral("logs_buffer_%1.jsonl").arg(slot + 1);
}

// The newline ends the entry: _loadPersisted splits the file on it.
QByteArray entryLine(const LogEntry& entry) { return dumpJson(entry.toJson()) + "\n"; }

}  // namespace

RemoteLoggerService& RemoteLoggerService::instance() {
  // Lives until the process ends: every part of the program may log up to its last moment.
  static RemoteLoggerService* service =
      new RemoteLoggerService(Clock::system(), QString(), std::make_shared<StaticRemoteLoggerContext>());
  return *service;
}

RemoteLoggerService::RemoteLoggerService(Clock& clock, QString dataDir, std::shared_ptr<RemoteLoggerContext> context,
                                         QObject* parent)
    : QObject(parent), _clock(clock), _dataDir(std::move(dataDir)), _context(std::move(context)) {
  // The context is used without a null check later on, so it must never be null; setContext
  // ignores null for the same reason.
  if (!_context) _context = std::make_shared<StaticRemoteLoggerContext>();
}

RemoteLoggerService::~RemoteLoggerService() {
  // An upload or heartbeat still waiting for its reply would stay suspended for good once the
  // network manager deletes the reply: abort each, so its coroutine resumes now and ends.
  _closing = true;
  if (!_http) return;
  const QList<QNetworkReply*> inFlight = _http->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : inFlight) {
    // The coroutines' QPointer guards are still set here, since QObject clears them only in its
    // own destructor. It is _closing that makes the resumed coroutines leave before they touch the
    // queue or emit a signal.
    if (reply->isRunning()) reply->abort();
  }
}

// The next upload or heartbeat asks the new context for its server. The device facts already
// collected stay as they are.
void RemoteLoggerService::setContext(std::shared_ptr<RemoteLoggerContext> context) {
  if (context) _context = std::move(context);
}

// The wait doubles with each failure up to a ceiling: streak 1 gives 40 s, 2 gives 80 s, 3 gives
// 160 s, and 4 would give 320 s but is cut to 180 s. Limiting the streak to 6 keeps the shift
// small however long the failures go on.
std::chrono::seconds RemoteLoggerService::backoffFor(int streak) {
  const int s = std::clamp(streak, 0, 6);
  return std::chrono::seconds(std::clamp(20 * (1 << s), 20, 180));
}

QString RemoteLoggerService::_now() const { return LogEntry::formatTimestamp(_clock.nowUtc()); }

void RemoteLoggerService::_print(const QString& line, bool now) const {
  if (now)
    ConsoleWriter::lineNow(line);
  else
    ConsoleWriter::line(line);
}

// An expired time may stay in _quietUntil; the comparison makes it harmless until a successful
// upload clears it.
bool RemoteLoggerService::isQuiet() const { return _quietUntil && _clock.nowUtc() < *_quietUntil; }

std::vector<LogEntry> RemoteLoggerService::queuedEntries() const {
  std::vector<LogEntry> out;
  out.reserve(_queue.size());
  for (const Queued& q : _queue) out.push_back(q.entry);
  return out;
}

// ---- making entries ------------------------------------------------------------------------

void RemoteLoggerService::log(LogLevel level, const QString& message, const std::optional<Json>& extra,
                              const std::optional<QString>& error, const std::optional<QString>& stackTrace) {
  // Capturing by reference is enough, as _log calls the builder before it returns, also when it
  // passes the entry to another thread.
  _log(level, message, extra ? ExtraBuilder([&extra] { return *extra; }) : ExtraBuilder(), error, stackTrace);
}

void RemoteLoggerService::log(LogLevel level, const QString& message, const ExtraBuilder& extra,
                              const std::optional<QString>& error) {
  _log(level, message, extra, error, std::nullopt);
}

void RemoteLoggerService::_log(LogLevel level, const QString& message, const ExtraBuilder& extra,
                               const std::optional<QString>& error, const std::optional<QString>& stackTrace) {
  // A call's audio thread logs too (a decoder's first lines, its errors), and the queue, the rate
  // limit and the file belong to this object's thread: the entry is made there, in order. The
  // extra map is built here, while what it reads still lives.
  if (QThread::currentThread() != thread()) {
    std::optional<Json> built;
    if (extra) built = extra();
    // The second pass runs on the object's thread and takes the path below. The timestamp and the
    // rate limit are applied then, not at the moment of the original call. With this object as the
    // receiver, a call still pending when it is destroyed is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, level, message, built = std::move(built), error, stackTrace] {
          _log(level, message, built ? ExtraBuilder([&built] { return *built; }) : ExtraBuilder(), error,
               stackTrace);
        },
        Qt::QueuedConnection);
    return;
  }
  LogEntry entry;
  entry.timestamp = _clock.nowUtc();
  entry.level = level;
  // Redacted before anything else uses it: the rate limit key, the file, the console and the
  // signal all get this text.
  entry.message = LogRedactor::redactText(message);
  // What only the queued entry carries (the extra map, the stack) is made and redacted only when
  // the entry is kept: a flood cut by the rate limit costs its console line and nothing more.
  const bool kept = _passesRateLimit(entry) && !(isQuiet() && level < LogLevel::error);
  // The console shows the error text from warning level up even for a dropped entry, so it is
  // needed in that case too.
  if (error && (kept || level >= LogLevel::warning)) entry.error = LogRedactor::redactText(*error);
  if (kept) {
    if (stackTrace) entry.stackTrace = LogRedactor::redactText(*stackTrace);
    if (extra) {
      Json built = extra();
      // An extra value that is not a JSON object is left out of the entry.
      if (built.is_object()) entry.extra = LogRedactor::redactJson(built);
    }
    _enqueue(entry);
    // Errors do not wait for the timer. During a quiet period or a running upload this does
    // nothing, and the entry waits in the queue.
    if (level >= LogLevel::error) _startSend();
  }

  // An error may be the program's last word: its lines are out before the call returns.
  const bool now = level >= LogLevel::error;
  _print(QStringLiteral("%1 [%2] %3")
             .arg(QString::fromUtf8(levelEmoji(level)), logLevelName(level).toUpper(), entry.message),
         now);
  if (level >= LogLevel::warning && entry.error) _print(QStringLiteral("   Error: ") + *entry.error, now);
  // Emitted for entries that were not kept as well.
  Q_EMIT entryLogged(level, entry.message);
}

// Counts equal entries in a window that opens with the first of them. _log asks this before it
// looks at the quiet period, so entries dropped for quiet still use up the allowance.
bool RemoteLoggerService::_passesRateLimit(const LogEntry& entry) {
  // Errors and fatal entries are neither limited nor counted.
  if (entry.level >= LogLevel::error) return true;
  const int64_t now = _clock.nowMs();
  const int64_t window = kRateWindow.count();
  if (static_cast<int>(_rateCounters.size()) > kMaxRateCounters) {
    std::erase_if(_rateCounters, [&](const auto& item) { return now - item.second.windowStartMs > window; });
  }
  // The level is part of the key, so the same text as info and as warning has two separate
  // allowances.
  const QString key = logLevelName(entry.level) + ":" + entry.message;
  auto [it, inserted] = _rateCounters.try_emplace(key, RateCounter{now, 0});
  RateCounter& counter = it->second;
  // An entry arriving exactly one window length after the start still belongs to the old window.
  if (now - counter.windowStartMs > window) counter = RateCounter{now, 0};
  // Refused entries do not raise the count or move the window, so a steady flood gets a new
  // allowance once the window has passed.
  if (counter.count >= kRateLimitPerWindow) return false;
  ++counter.count;
  return true;
}

void RemoteLoggerService::i(const QString& message, const std::optional<Json>& extra) {
  log(LogLevel::info, message, extra);
}

void RemoteLoggerService::i(const QString& message, const ExtraBuilder& extra) {
  _log(LogLevel::info, message, extra, std::nullopt, std::nullopt);
}

void RemoteLoggerService::w(const QString& message, const std::optional<QString>& error,
                            const std::optional<QString>& stackTrace, const std::optional<Json>& extra) {
  log(LogLevel::warning, message, extra, error, stackTrace);
}

void RemoteLoggerService::e(const QString& message, const std::optional<QString>& error,
                            const std::optional<QString>& stackTrace, const std::optional<Json>& extra) {
  log(LogLevel::error, message, extra, error, stackTrace);
}

void RemoteLoggerService::fatal(const QString& message, const std::optional<QString>& error,
                                const std::optional<QString>& stackTrace) {
  log(LogLevel::fatal, message, std::nullopt, error, stackTrace);
}

// Status 399 is still a debug line, while 400 is an error and so passes the rate limit and the
// quiet period.
void RemoteLoggerService::logHttp(const QString& method, const QString& url, int statusCode, int64_t durationMs) {
  log(statusCode < 400 ? LogLevel::debug : LogLevel::error, "HTTP " + method + " " + url,
      Json{{"status_code", statusCode}, {"duration_ms", durationMs}});
}

// ---- queue and buffer file -----------------------------------------------------------------

void RemoteLoggerService::_enqueue(LogEntry entry) {
  // The file comes first because the first call may load the old entries. Were the new entry
  // already queued, the load would write it out with the queue and the append would then write it
  // a second time. The sequence number is also taken after the load, so it is higher than those of
  // the restored entries.
  _persist(entry);
  _queue.push_back(Queued{_nextSequence++, std::move(entry)});
  while (static_cast<int>(_queue.size()) > kMaxQueue) _queue.pop_front();
  // Appends only lengthen the file while the queue drops its oldest entries. Rewriting at twice
  // the queue limit bounds the file without paying for a rewrite on each entry.
  if (_linesInFile > 2 * kMaxQueue) _rewriteBuffer();
}

void RemoteLoggerService::_persist(const LogEntry& entry) {
  if (!_ensureBufferFile()) return;
  // One handle for the appends: opening the file for every entry cost more than the entry.
  // Unbuffered, so a line is in the file when the call returns, as with a close after each.
  if (!_appendFile) {
    auto file = std::make_unique<QFile>(_bufferPath);
    // On failure _appendFile stays empty and the next entry tries to open the file again.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    _appendFile = std::move(file);
  }
  if (_appendFile->write(entryLine(entry)) > 0) {
    ++_linesInFile;
  } else {
    // The entry is still queued, and the next one opens a new handle.
    _appendFile.reset();
  }
}

bool RemoteLoggerService::_ensureBufferFile() {
  // The set-up is decided once: an empty path here means it failed, and entries then live in
  // memory only.
  if (_bufferSetUp) return !_bufferPath.isEmpty();
  QString dataDir = _dataDir;
  if (dataDir.isEmpty()) {
    // The standard folders are known only once the application object names the program.
    if (!QCoreApplication::instance()) return false;
    dataDir = platform::AppPaths().dataDir();
  }
  // Set only after the check for the application object, so that calls made too early can be
  // repeated.
  _bufferSetUp = true;
  const QString logsDir = dataDir + "/logs";
  if (dataDir.isEmpty() || !platform::AppPaths::ensureDir(logsDir)) {
    _print(QStringLiteral("❌ Failed to init log file: cannot create ") + logsDir);
    return false;
  }
  for (int slot = 0; slot < kBufferSlots; ++slot) {
    const QString path = logsDir + "/" + bufferFileName(slot);
    auto lock = std::make_unique<QLockFile>(path + ".lock");
    lock->setStaleLockTime(0);  // only a lock whose process is gone is stale
    // Does not wait for a lock: when another instance holds slot 0, this one goes straight on to
    // slot 1.
    if (!lock->tryLock(0)) continue;
    // The lock is held as long as this member lives, which keeps other instances out of the slot.
    _bufferLock = std::move(lock);
    _bufferPath = path;
    break;
  }
  if (_bufferPath.isEmpty()) {
    _print(QStringLiteral("❌ Failed to init log file: every buffer slot in ") + logsDir + " is in use");
    return false;
  }
  _loadPersisted();
  return true;
}

void RemoteLoggerService::_loadPersisted() {
  QFile file(_bufferPath);
  if (!file.exists()) {
    // Entries logged before the path was known get their first copy on disk here.
    if (!_queue.empty()) _rewriteBuffer();
    return;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    _print(QStringLiteral("❌ Error loading persisted logs: ") + file.errorString());
    QFile::remove(_bufferPath);
    return;
  }
  const QList<QByteArray> lines = file.readAll().split('\n');
  file.close();
  // Counts lines that fail to parse below as well, because the number stands for the length of the
  // file, not for usable entries.
  _linesInFile = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) {
    return !line.isEmpty();
  }));
  std::deque<Queued> restored;
  for (const QByteArray& line : lines) {
    if (line.trimmed().isEmpty()) continue;
    auto json = parseJson(line);
    // A damaged line, such as one cut short by a crash, costs only itself; the rest is still
    // restored.
    if (!json) continue;
    auto entry = LogEntry::fromJson(*json);
    if (!entry) continue;
    // The 0 is a placeholder until the whole queue is numbered below.
    restored.push_back(Queued{0, std::move(*entry)});
  }
  if (restored.empty() && _queue.empty()) return;
  // Entries made before the buffer existed (before the application object) were never written:
  // they follow the restored ones, and the file is brought level with the queue.
  const bool hadUnwritten = !_queue.empty();
  for (Queued& q : _queue) restored.push_back(std::move(q));
  _queue = std::move(restored);
  while (static_cast<int>(_queue.size()) > kMaxQueue) _queue.pop_front();
  // Numbers must rise from front to back, because _sendLogs removes sent entries from the front by
  // comparing them. With _nextSequence at 7, two restored entries and an early one become 7, 8 and
  // 9.
  for (Queued& q : _queue) q.sequence = _nextSequence++;
  const int count = static_cast<int>(_queue.size());
  if (hadUnwritten) _rewriteBuffer();
  _print(QStringLiteral("📡 Restored %1 logs from disk").arg(count));
}

void RemoteLoggerService::_rewriteBuffer() {
  if (_bufferPath.isEmpty()) return;
  // The file is replaced or removed: appends go to the new one.
  _appendFile.reset();
  if (_queue.empty()) {
    QFile::remove(_bufferPath);
    _linesInFile = 0;
    return;
  }
  // The new content goes to a temporary file that replaces the old one on commit, so an
  // interrupted rewrite leaves the previous buffer whole.
  QSaveFile file(_bufferPath);
  if (!file.open(QIODevice::WriteOnly)) return;
  for (const Queued& q : _queue) file.write(entryLine(q.entry));
  // After a failed commit the old count stays, so a file that is too long is tried again at the
  // next entry.
  if (file.commit()) _linesInFile = static_cast<int>(_queue.size());
}

// ---- set-up ---------------------------------------------------------------------------------

QCoro::Task<void> RemoteLoggerService::initialize() {
  // A second call returns at once and does not wait for the first. An attempt that ends in an
  // exception clears _initializing, so a later call may try again.
  if (_initialized || _initializing) co_return;
  _initializing = true;
  QPointer<RemoteLoggerService> guard(this);
  try {
    co_await _collectDeviceInfo();
    if (!guard) co_return;
    // Done before the timer starts, so restored entries are in the queue for the first upload.
    _ensureBufferFile();
    if (!_http) _http = new QNetworkAccessManager(this);
    // The cast gives null in a program without a GUI application, which then sends no heartbeat on
    // resume.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      connect(app, &QGuiApplication::applicationStateChanged, this, &RemoteLoggerService::didChangeAppLifecycleState,
              Qt::UniqueConnection);
    }
    if (_sendTimer) _sendTimer->deleteLater();
    _sendTimer = _clock.createTimer(this);
    _sendTimer->setSingleShot(false);
    connect(_sendTimer, &ClockTimer::timeout, this, [this] { _startSend(); });
    _sendTimer->start(kSendInterval);
    // Has to precede syncClientDevice, which returns at once while this is false.
    _initialized = true;
    _print(QStringLiteral("📡 RemoteLogger initialized with persistence"));
    syncClientDevice(QStringLiteral("remote_logger_init"));
  } catch (const std::exception& error) {
    _print(QStringLiteral("❌ RemoteLogger init error: ") + QString::fromUtf8(error.what()));
  }
  if (guard) _initializing = false;
}

QCoro::Task<void> RemoteLoggerService::_collectDeviceInfo() {
  // This copy keeps the context alive during the wait, even if setContext replaces it meanwhile.
  std::shared_ptr<RemoteLoggerContext> context = _context;
  QPointer<RemoteLoggerService> guard(this);
  RemoteLoggerDeviceFacts facts;
  try {
    facts = co_await context->deviceFacts();
  } catch (const std::exception& error) {
    if (guard) _print(QStringLiteral("⚠️ RemoteLogger device info failed: ") + QString::fromUtf8(error.what()));
  }
  if (!guard) co_return;
  _appVersion = facts.appVersion;
  _buildNumber.reset();
  if (facts.buildNumber) {
    bool ok = false;
    const qlonglong n = facts.buildNumber->toLongLong(&ok);
    if (ok) _buildNumber = n;
  }
  // Version "1.4.0" with build "57" gives "1.4.0+57". Without a build it is the version alone, and
  // without a version it is empty. A build that is not a number still appears here, though
  // _buildNumber stays unset.
  _clientVersion = facts.appVersion && facts.buildNumber ? *facts.appVersion + "+" + *facts.buildNumber
                                                         : facts.appVersion.value_or(QString());
  _deviceId = facts.deviceId;
  _deviceName = facts.deviceName;
}

Json RemoteLoggerService::_deviceMap() const {
  Json device = Json::object();
  device["device_id"] = _deviceId ? Json(toStd(*_deviceId)) : Json(nullptr);
  device["device_name"] = _deviceName ? Json(toStd(*_deviceName)) : Json(nullptr);
  device["device_type"] = toStd(_deviceType);
  device["platform"] = wire::kClientPlatform;
  return device;
}

void RemoteLoggerService::setAuthToken(const std::optional<QString>& token) {
  _token = token;
  // A new token forces a heartbeat regardless of the interval. With the token cleared, the call
  // stops at the token check.
  syncClientDevice(QStringLiteral("set_auth"), token.has_value());
}

void RemoteLoggerService::setUserId(const std::optional<QString>& userId) {
  _userId = userId;
  syncClientDevice(QStringLiteral("set_user"), userId.has_value());
}

void RemoteLoggerService::didChangeAppLifecycleState(Qt::ApplicationState state) {
  // Not forced, so switching between windows often does not send a heartbeat each time.
  if (state == Qt::ApplicationActive) syncClientDevice(QStringLiteral("app_resumed"));
}

// ---- upload ---------------------------------------------------------------------------------

void RemoteLoggerService::_startSend() {
  if (_sending || _queue.empty() || !_http || isQuiet()) return;
  _sendLogs();  // runs on its own; it owns its state through `this` and re-checks it after waiting
}

// Callers raise _failureStreak first, so the first failure already means 40 s.
void RemoteLoggerService::_enterQuiet() {
  const auto quiet = backoffFor(_failureStreak);
  _quietUntil = _clock.nowUtc().addSecs(quiet.count());
}

QCoro::Task<void> RemoteLoggerService::_sendLogs() {
  if (_sending || _queue.empty() || !_http || isQuiet()) co_return;
  const QString base = _context->publicBaseUrl();
  if (base.isEmpty()) co_return;  // no server known yet: the entries wait in the queue
  QPointer<RemoteLoggerService> guard(this);
  // Set before the wait, so that neither the timer nor a new error can start a second upload of
  // the same entries.
  _sending = true;
  const int count = static_cast<int>(_queue.size());
  // Entries that arrive during the request keep their later sequence numbers and stay queued.
  const uint64_t lastSent = _queue.back().sequence;
  Json logs = Json::array();
  for (const Queued& q : _queue) logs.push_back(q.entry.toJson());

  Json body = Json::object();
  body["app_version"] = toStd(_clientVersion);
  body["device"] = _deviceMap();
  body["user_id"] = _userId ? Json(toStd(*_userId)) : Json(nullptr);
  body["logs"] = std::move(logs);
  body["sent_at"] = toStd(_now());

  const QString url = base + QStringLiteral("/api/v1/logs/client");
  // Progress goes straight to the console: through log() each upload would queue new entries for
  // the next one.
  _print(QStringLiteral("📡 RemoteLogger: Sending %1 logs to %2").arg(count).arg(LogRedactor::redactText(url)));

  QNetworkRequest request{QUrl(url)};
  request.setRawHeader("Content-Type", "application/json; charset=utf-8");
  request.setRawHeader("X-Client-Version", _clientVersion.isEmpty() ? QByteArray("unknown") : _clientVersion.toUtf8());
  if (_token && !_token->isEmpty()) request.setRawHeader("Authorization", "Bearer " + _token->toUtf8());
  request.setTransferTimeout(static_cast<int>(kUploadTimeout.count()));

  QNetworkReply* reply = _http->post(request, dumpJson(body));
  ReplyFinished finishing{reply};
  co_await finishing;
  // After the wait the object may be gone or in its destructor, so no member may be touched before
  // this check.
  if (!guard || guard->_closing) co_return;
  reply->deleteLater();
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  reply->readAll();
  bool ok = false;
  // Without a status no HTTP answer arrived, as when the connection fails.
  if (statusAttribute.isValid()) {
    const int status = statusAttribute.toInt();
    if (status == 200 || status == 201) {
      ok = true;
      _failureStreak = 0;
      _quietUntil.reset();
      while (!_queue.empty() && _queue.front().sequence <= lastSent) _queue.pop_front();
      // Brings the file level with the queue, so sent entries are not restored and sent again at
      // the next start.
      _rewriteBuffer();
      _print(QStringLiteral("📤 RemoteLogger: Sent %1 logs OK").arg(count));
    } else {
      // Any status other than 200 or 201 lands here; the entries stay queued for a later attempt.
      ++_failureStreak;
      _enterQuiet();
      _print(QStringLiteral("📡 RemoteLogger: Server returned %1").arg(status));
      _print(QStringLiteral("📡 RemoteLogger: quiet mode for %1s (status failure streak=%2)")
                 .arg(backoffFor(_failureStreak).count())
                 .arg(_failureStreak));
    }
  } else {
    ++_failureStreak;
    _enterQuiet();
    _print(QStringLiteral("📡 RemoteLogger: Send failed: ") + LogRedactor::redactText(reply->errorString()));
    _print(QStringLiteral("📡 RemoteLogger: quiet mode for %1s (failure streak=%2)")
               .arg(backoffFor(_failureStreak).count())
               .arg(_failureStreak));
  }
  // Cleared before the signal, so a slot connected to it can start the next upload.
  _sending = false;
  Q_EMIT sendFinished(ok);
}

// ---- heartbeat ------------------------------------------------------------------------------

QCoro::Task<void> RemoteLoggerService::syncClientDevice(QString reason, bool force) {
  // These conditions hold for forced calls too. A request made while another heartbeat is under
  // way is dropped, not queued.
  if (!_initialized || !_http || !_token || _heartbeatInFlight) co_return;
  const int64_t startedMs = _clock.nowMs();
  // Before the first success there is no earlier time to compare with, so the heartbeat goes out.
  if (!force && _lastHeartbeatMs && startedMs - *_lastHeartbeatMs < kHeartbeatInterval.count()) co_return;
  const QString base = _context->publicBaseUrl();
  if (base.isEmpty()) co_return;
  QPointer<RemoteLoggerService> guard(this);
  _heartbeatInFlight = true;

  Json session = Json::object();
  session["reason"] = toStd(reason);
  // An unknown user is left out here, whereas the upload body sends null.
  if (_userId) session["user_id"] = toStd(*_userId);
  Json device = _deviceMap();
  if (_deviceId) device["device_id"] = toStd(*_deviceId);
  if (_deviceName) device["device_name"] = toStd(*_deviceName);
  device["device_type"] = toStd(_deviceType);
  if (_appVersion) device["app_version"] = toStd(*_appVersion);
  if (_buildNumber) device["build_number"] = *_buildNumber;

  Json body = Json::object();
  body["app_version"] = toStd(_clientVersion);
  body["build_number"] = _buildNumber ? Json(*_buildNumber) : Json(nullptr);
  body["heartbeat_at"] = toStd(LogEntry::formatTimestamp(QDateTime::fromMSecsSinceEpoch(startedMs, Qt::UTC)));
  body["session"] = std::move(session);
  body["device"] = std::move(device);

  QNetworkRequest request{QUrl(base + QStringLiteral("/api/v1/users/client-devices/heartbeat"))};
  request.setRawHeader("Content-Type", "application/json; charset=utf-8");
  request.setRawHeader("Authorization", "Bearer " + _token->toUtf8());
  request.setTransferTimeout(static_cast<int>(kHeartbeatTimeout.count()));

  QNetworkReply* reply = _http->post(request, dumpJson(body));
  ReplyFinished finishing{reply};
  co_await finishing;
  if (!guard || guard->_closing) co_return;
  reply->deleteLater();
  reply->readAll();
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  bool ok = false;
  if (statusAttribute.isValid()) {
    const int status = statusAttribute.toInt();
    ok = status == 200 || status == 201;
    // Only a success starts the interval, counted from when the request began. After a failure the
    // next trigger may send at once, and the upload's failure streak is not affected.
    if (ok) _lastHeartbeatMs = startedMs;
  } else {
    _print(QStringLiteral("⚠️ RemoteLogger heartbeat failed: ") + LogRedactor::redactText(reply->errorString()));
  }
  _heartbeatInFlight = false;
  Q_EMIT heartbeatFinished(ok);
}

}  // namespace tamrix
