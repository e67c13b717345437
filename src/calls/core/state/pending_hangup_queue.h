#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class Clock;
class ClockTimer;

// The hang-ups and cancels the server has not confirmed, kept in the preferences and posted again
// every 10 s for about five minutes, across restarts, so a call the user left does not stay open
// on its owner. A record is delivered by a 2xx answer or a conflict that says the call is over;
// a wrong-backend answer points it at the owner host it names (once per host) and it goes there
// at once.
class PendingHangupQueue : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kPreferenceKey = "pending_hangup_queue_v1";
  static constexpr std::chrono::seconds kRetryPeriod{10};
  static constexpr std::chrono::seconds kRetryTimeout{5};
  static constexpr int kMaxAttempts = 30;
  static constexpr std::chrono::seconds kMaxRestoredAge{300};

  struct Record {
    QString callId;
    QString endpoint;
    QDateTime enqueuedAt;  // local time
    QString clientHangupId;
    int attempts = 0;
    // The call's owner backend, once an answer named it; none: the regular base URL.
    std::optional<QString> ownerHost;
    std::set<QString> repointedTo;  // hosts a wrong-backend answer already sent it to (not stored)

    Json toJson() const;
    // Raises on a wrong type or an unreadable date.
    static Record fromJson(const Json& json);
  };

  // `preferences` may be null: the queue then lives in memory only.
  PendingHangupQueue(platform::Preferences* preferences, Clock& clock, QObject* parent = nullptr);
  ~PendingHangupQueue() override;

  // A random version-4 identifier from the system's secure source.
  static QString newClientHangupId();

  void bindApiService(ApiService* api);
  void ensureRestored();
  // The client hang-up id that will be sent (the first one when the request is already queued).
  // `ownerHost`: where the call lives, when the first answer named it.
  QString enqueue(ApiService* api, const QString& callId, const QString& clientHangupId, const QString& endpoint,
                  std::optional<QString> ownerHost = std::nullopt);
  void onNetworkRestored();
  int dropForCall(const QString& callId);
  void dispose();

  QCoro::Task<void> flush();
  const std::vector<Record>& records() const { return _records; }
  bool retryTimerActive() const;

private:
  static QCoro::Task<void> _flushPass(QPointer<PendingHangupQueue> self);
  void _ensureRetryTimer();
  void _stopRetryTimer();
  void _persist();
  void _restoreFromDisk();
  Record* _find(const QString& clientHangupId, const QString& endpoint);
  QString _baseUrlFor(const Record& record) const;

  platform::Preferences* _preferences;
  Clock& _clock;
  QPointer<ApiService> _api;
  std::vector<Record> _records;
  ClockTimer* _timer = nullptr;
  bool _restored = false;
  bool _disposed = false;
  LeveledLogger _log{QStringLiteral("PendingHangupQueue")};
};

}  // namespace tamrix
