#pragma once

#include "core/json.h"
#include "core/wire_platform.h"
#include "logging/log_entry.h"
#include "logging/logger.h"
#include "logging/remote_logger_context.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QFile;
class QLockFile;
class QNetworkAccessManager;

namespace tamrix {

class Clock;
class ClockTimer;

// Collects diagnostic entries from every part of the program, prints each on the console, keeps
// the ones worth sending in a bounded queue mirrored to a JSON-lines file, and uploads them in
// batches to the server's client-log endpoint: every 10 s, and at once for errors. Failed uploads
// make it quiet for a while (40, 80, 160, then 180 s); floods of one message are cut to 12 per
// 30 s; a heartbeat keeps the server's record of this device fresh. Secrets never reach an entry.
class RemoteLoggerService : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxQueue = 200;
  static constexpr int kRateLimitPerWindow = 12;
  static constexpr std::chrono::milliseconds kRateWindow{30'000};
  static constexpr std::chrono::milliseconds kSendInterval{10'000};
  static constexpr std::chrono::milliseconds kHeartbeatInterval{120'000};
  static constexpr std::chrono::milliseconds kUploadTimeout{15'000};
  static constexpr std::chrono::milliseconds kHeartbeatTimeout{10'000};

  // The process-wide instance: system clock, the application's own data folder.
  static RemoteLoggerService& instance();

  // `dataDir` is `<application-support>/tamrix_data`; the buffer goes under `<dataDir>/logs`.
  RemoteLoggerService(Clock& clock, QString dataDir, std::shared_ptr<RemoteLoggerContext> context,
                      QObject* parent = nullptr);
  ~RemoteLoggerService() override;

  // Replaces the collaborators (the service graph does this once it knows the server).
  void setContext(std::shared_ptr<RemoteLoggerContext> context);

  // One-time set-up: device facts, buffer restore, HTTP client, send timer, first heartbeat.
  QCoro::Task<void> initialize();

  void log(LogLevel level, const QString& message, const std::optional<Json>& extra = std::nullopt,
           const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stackTrace = std::nullopt);
  void i(const QString& message, const std::optional<Json>& extra = std::nullopt);
  // For hot paths: the extra map is built only when the entry is kept (not cut by the rate
  // limit or the quiet time).
  using ExtraBuilder = std::function<Json()>;
  void log(LogLevel level, const QString& message, const ExtraBuilder& extra,
           const std::optional<QString>& error = std::nullopt);
  void i(const QString& message, const ExtraBuilder& extra);
  void w(const QString& message, const std::optional<QString>& error = std::nullopt,
         const std::optional<QString>& stackTrace = std::nullopt, const std::optional<Json>& extra = std::nullopt);
  void e(const QString& message, const std::optional<QString>& error = std::nullopt,
         const std::optional<QString>& stackTrace = std::nullopt, const std::optional<Json>& extra = std::nullopt);
  void fatal(const QString& message, const std::optional<QString>& error = std::nullopt,
             const std::optional<QString>& stackTrace = std::nullopt);
  // "HTTP <method> <url>" with status and duration: debug below 400, error otherwise.
  void logHttp(const QString& method, const QString& url, int statusCode, int64_t durationMs);

  void setAuthToken(const std::optional<QString>& token);
  void setUserId(const std::optional<QString>& userId);
  QCoro::Task<void> syncClientDevice(QString reason, bool force = false);
public Q_SLOTS:
  // On `Qt::ApplicationActive` (resumed) a heartbeat, unless one succeeded within 120 s.
  void didChangeAppLifecycleState(Qt::ApplicationState state);

public:
  // State, for diagnostics and tests.
  std::vector<LogEntry> queuedEntries() const;
  bool isInitialized() const { return _initialized; }
  bool isSending() const { return _sending; }
  bool isQuiet() const;
  std::optional<QDateTime> quietUntil() const { return _quietUntil; }
  int failureStreak() const { return _failureStreak; }
  // Empty until the buffer is set up, and when no file could be had.
  QString bufferFilePath() const { return _bufferPath; }
  QString clientVersion() const { return _clientVersion; }

  // The quiet time after `streak` failures in a row: 20·2^streak s, within 20 to 180 s.
  static std::chrono::seconds backoffFor(int streak);

Q_SIGNALS:
  // Every entry as it was made (after redaction), dropped ones included: what the console shows.
  void entryLogged(tamrix::LogLevel level, const QString& message);
  // An upload or heartbeat finished (for diagnostics and tests): `ok` when the server took it.
  void sendFinished(bool ok);
  void heartbeatFinished(bool ok);

private:
  struct Queued {
    uint64_t sequence;
    LogEntry entry;
  };
  struct RateCounter {
    int64_t windowStartMs;
    int count;
  };

  void _log(LogLevel level, const QString& message, const ExtraBuilder& extra, const std::optional<QString>& error,
            const std::optional<QString>& stackTrace);
  bool _passesRateLimit(const LogEntry& entry);
  void _persist(const LogEntry& entry);
  bool _ensureBufferFile();
  void _loadPersisted();
  void _rewriteBuffer();
  void _enqueue(LogEntry entry);
  void _startSend();
  QCoro::Task<void> _sendLogs();
  void _enterQuiet();
  QCoro::Task<void> _collectDeviceInfo();
  Json _deviceMap() const;
  QString _now() const;
  // `now`: written before the call returns (see `ConsoleWriter::lineNow`).
  void _print(const QString& line, bool now = false) const;

  Clock& _clock;
  QString _dataDir;
  std::shared_ptr<RemoteLoggerContext> _context;

  std::deque<Queued> _queue;
  uint64_t _nextSequence = 1;
  QString _clientVersion;
  std::optional<QString> _appVersion;
  std::optional<int64_t> _buildNumber;
  std::optional<QString> _userId;
  std::optional<QString> _token;
  std::optional<QString> _deviceId;
  std::optional<QString> _deviceName;
  QString _deviceType = wire::clientPlatform();
  ClockTimer* _sendTimer = nullptr;
  bool _initialized = false;
  bool _initializing = false;
  bool _sending = false;
  // Set by the destructor: a request its aborts resume ends there.
  bool _closing = false;
  bool _heartbeatInFlight = false;
  bool _bufferSetUp = false;
  QString _bufferPath;
  // Lines the buffer file holds; it is brought back to the queue once it passes twice the queue's
  // size, so that a long run without a successful upload cannot grow it without end.
  int _linesInFile = 0;
  std::unique_ptr<QLockFile> _bufferLock;
  std::unique_ptr<QFile> _appendFile;
  std::optional<int64_t> _lastHeartbeatMs;
  QNetworkAccessManager* _http = nullptr;
  std::map<QString, RateCounter> _rateCounters;
  std::optional<QDateTime> _quietUntil;
  int _failureStreak = 0;
};

// The process-wide remote logger.
inline RemoteLoggerService& remoteLogger() { return RemoteLoggerService::instance(); }

}  // namespace tamrix
