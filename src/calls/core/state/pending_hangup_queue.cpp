/*
 * Keeps hang-up requests and posts them again until the server accepts one, says the call is
 * already over, or the attempts run out. The records live in memory and are mirrored to the
 * preferences as a JSON array, so they survive a restart. Binding the API, a new record with a
 * known owner, a restored network and the retry timer all lead to `flush`, which walks over a copy
 * of the list. Stored records have to be read before the list is used, hence the `ensureRestored`
 * calls.
 */
#include "calls/core/state/pending_hangup_queue.h"

#include "calls/core/state/call_error_model.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"

#include <QRandomGenerator>
#include <QUrl>

namespace tamrix {

namespace {

// A missing or null key throws when required and gives an empty text otherwise. A value of another
// type throws even for an optional key.
QString textOf(const Json& json, const char* key, bool required) {
  if (!json.contains(key) || json[key].is_null()) {
    if (required) throw AppException(QStringLiteral("missing %1").arg(QLatin1String(key)));
    return {};
  }
  if (!json[key].is_string()) throw AppException(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
  return QString::fromStdString(json[key].get<std::string>());
}

}  // namespace

// `repointedTo` is not stored, so after a restart a record may follow a host it has already tried.
// The attempts are stored and go on counting.
Json PendingHangupQueue::Record::toJson() const {
  Json json{{"call_id", toStd(callId)},
            {"endpoint", toStd(endpoint)},
            {"enqueued_at", toStd(enqueuedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))},
            {"client_hangup_id", toStd(clientHangupId)},
            {"attempts", attempts}};
  if (ownerHost) json["owner_host"] = toStd(*ownerHost);
  return json;
}

PendingHangupQueue::Record PendingHangupQueue::Record::fromJson(const Json& json) {
  if (!json.is_object()) throw AppException(QStringLiteral("not a map"));
  Record record;
  record.callId = textOf(json, "call_id", true);
  record.endpoint = textOf(json, "endpoint", true);
  const QString at = textOf(json, "enqueued_at", true);
  // The stored text has no zone offset and is read back as local time, matching the `toLocalTime`
  // in `toJson`.
  record.enqueuedAt = QDateTime::fromString(at, Qt::ISODateWithMs);
  if (!record.enqueuedAt.isValid()) record.enqueuedAt = QDateTime::fromString(at, Qt::ISODate);
  if (!record.enqueuedAt.isValid()) throw AppException(QStringLiteral("unreadable enqueued_at: ") + at);
  record.clientHangupId = textOf(json, "client_hangup_id", false);
  // An id is needed because records are found and removed by id and endpoint together.
  if (record.clientHangupId.isEmpty()) record.clientHangupId = newClientHangupId();
  if (json.contains("attempts") && !json["attempts"].is_null()) {
    if (!json["attempts"].is_number_integer()) throw AppException(QStringLiteral("attempts is not a number"));
    record.attempts = json["attempts"].get<int>();
  }
  // Entries written before the owner host was kept have none: they go to the regular base URL.
  const QString owner = textOf(json, "owner_host", false).trimmed();
  if (!owner.isEmpty()) record.ownerHost = owner;
  return record;
}

PendingHangupQueue::PendingHangupQueue(platform::Preferences* preferences, Clock& clock, QObject* parent)
    : QObject(parent), _preferences(preferences), _clock(clock) {}

// A waiting pass checks this flag along with its pointer, which is cleared only later, in the
// QObject destructor.
PendingHangupQueue::~PendingHangupQueue() { _disposed = true; }

// Builds a random UUID of version 4: groups of 8, 4, 4, 4 and 12 hex digits, the third starting
// with 4 and the fourth with 8, 9, a or b.
QString PendingHangupQueue::newClientHangupId() {
  static const char* digits = "0123456789abcdef";
  QRandomGenerator* random = QRandomGenerator::system();
  auto hex = [random](int count) {
    QString out;
    for (int i = 0; i < count; ++i) out += QLatin1Char(digits[random->bounded(16)]);
    return out;
  };
  const QString variant = QString(QLatin1Char("89ab"[random->bounded(4)]));
  return hex(8) + QLatin1Char('-') + hex(4) + QStringLiteral("-4") + hex(3) + QLatin1Char('-') + variant + hex(3) +
         QLatin1Char('-') + hex(12);
}

void PendingHangupQueue::bindApiService(ApiService* api) {
  _api = api;
  ensureRestored();
  if (!_records.empty()) {
    _ensureRetryTimer();
    // QCoro tasks start running when called, so the pass goes on although the returned task is
    // dropped.
    flush();
  }
}

void PendingHangupQueue::ensureRestored() {
  if (_restored) return;
  _restoreFromDisk();
}

void PendingHangupQueue::_restoreFromDisk() {
  try {
    const QString stored =
        _preferences ? _preferences->getString(QLatin1String(kPreferenceKey)).value_or(QString()) : QString();
    if (!stored.trimmed().isEmpty()) {
      // With exceptions turned off, unreadable text gives a discarded value that is no array, and
      // the queue starts empty.
      const Json entries = Json::parse(stored.toStdString(), nullptr, false);
      if (entries.is_array()) {
        const QDateTime now = _clock.nowUtc();
        int stale = 0;
        for (const Json& entry : entries) {
          if (!entry.is_object()) continue;
          Record record;
          // The inner try limits the damage to one entry; the others are still restored.
          try {
            record = Record::fromJson(entry);
          } catch (const std::exception& error) {
            _log.warning(QStringLiteral("Skip corrupt persisted entry: ") + QString::fromUtf8(error.what()));
            continue;
          }
          const int64_t age = record.enqueuedAt.secsTo(now);
          // Entries older than a day go without being counted, those past `kMaxRestoredAge` are
          // counted for the log. A time in the future gives a negative age and is kept.
          if (age > 24 * 3600) continue;
          if (age > kMaxRestoredAge.count()) {
            ++stale;
            continue;
          }
          _records.push_back(std::move(record));
        }
        if (stale > 0)
          _log.info(QStringLiteral("Dropped %1 stale pending hangups (older than %2s)")
                        .arg(stale)
                        .arg(kMaxRestoredAge.count()));
      }
    }
  } catch (const std::exception& error) {
    _log.warning(QStringLiteral("restoreFromDisk failed: ") + QString::fromUtf8(error.what()));
  }
  // Set after a failure too, so the disk is read once. Skipped entries stay in the preferences
  // until the next `_persist`.
  _restored = true;
  _log.info(QStringLiteral("Restored %1 pending hangups from disk").arg(_records.size()));
  if (!_records.empty() && _api) _ensureRetryTimer();
}

// One record per call id and endpoint. For a duplicate the id of the queued record comes back, not
// the one passed in, so the caller has to go on with the returned id.
QString PendingHangupQueue::enqueue(ApiService* api, const QString& callId, const QString& clientHangupId,
                                    const QString& endpoint, std::optional<QString> ownerHost) {
  ensureRestored();
  // An API that is already bound stays; the given one only fills the gap.
  if (!_api) _api = api;
  for (const Record& record : _records) {
    if (record.callId == callId && record.endpoint == endpoint) {
      _log.info(QStringLiteral("Already queued: %1 (%2)").arg(callId, endpoint));
      return record.clientHangupId;
    }
  }
  Record record;
  record.callId = callId;
  record.endpoint = endpoint;
  record.enqueuedAt = _clock.nowUtc().toLocalTime();
  record.clientHangupId = clientHangupId;
  record.ownerHost = ownerHost;
  // The known owner counts as already followed, so a server naming the same host again cannot send
  // the record round in circles.
  if (ownerHost) record.repointedTo.insert(*ownerHost);
  _records.push_back(std::move(record));
  _log.info(QStringLiteral("Enqueued hangup for %1 (%2, hid=%3), queue=%4")
                .arg(callId, endpoint, clientHangupId)
                .arg(_records.size()));
  // Stored before anything is sent, so the hang-up is not lost if the program stops during the
  // post.
  _persist();
  _ensureRetryTimer();
  // A record that already knows its owner need not wait for the next tick.
  if (ownerHost) flush();
  return clientHangupId;
}

void PendingHangupQueue::onNetworkRestored() {
  if (!_records.empty()) flush();
}

// Removes the call's records for all endpoints. A pass waiting for the answer to one of them no
// longer finds it and ignores the answer.
int PendingHangupQueue::dropForCall(const QString& callId) {
  const auto before = _records.size();
  std::erase_if(_records, [&](const Record& record) { return record.callId == callId; });
  const int removed = static_cast<int>(before - _records.size());
  if (removed > 0) _persist();
  return removed;
}

// Clears the memory only; what is stored stays there for a later queue to restore.
void PendingHangupQueue::dispose() {
  _disposed = true;
  _stopRetryTimer();
  _records.clear();
}

bool PendingHangupQueue::retryTimerActive() const { return _timer && _timer->isActive(); }

// Replaces a running timer, so the next tick comes a full period after the latest call.
void PendingHangupQueue::_ensureRetryTimer() {
  if (_disposed) return;
  _stopRetryTimer();
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(false);
  connect(_timer, &ClockTimer::timeout, this, [this] { flush(); });
  _timer->start(kRetryPeriod);
}

void PendingHangupQueue::_stopRetryTimer() {
  if (!_timer) return;
  _timer->stop();
  // Deleted later because this can run inside the timer's own timeout handler, through `flush`.
  _timer->deleteLater();
  _timer = nullptr;
}

void PendingHangupQueue::_persist() {
  if (!_preferences) return;
  try {
    bool written = true;
    if (_records.empty()) {
      // A failed removal is fine when the key is not there anyway.
      written = _preferences->remove(QLatin1String(kPreferenceKey)) || !_preferences->containsKey(kPreferenceKey);
    } else {
      Json entries = Json::array();
      for (const Record& record : _records) entries.push_back(record.toJson());
      written = _preferences->setString(QLatin1String(kPreferenceKey), QString::fromStdString(entries.dump()));
    }
    if (!written) _log.warning(QStringLiteral("persist failed: the preferences did not take it"));
  } catch (const std::exception& error) {
    _log.warning(QStringLiteral("persist failed: ") + QString::fromUtf8(error.what()));
  }
}

// The pointer goes into the vector and is valid only until `_records` changes; use it before the
// next wait or erase.
PendingHangupQueue::Record* PendingHangupQueue::_find(const QString& clientHangupId, const QString& endpoint) {
  for (Record& record : _records)
    if (record.clientHangupId == clientHangupId && record.endpoint == endpoint) return &record;
  return nullptr;
}

// Only the host is exchanged; scheme, port and path of the regular base URL stay.
QString PendingHangupQueue::_baseUrlFor(const Record& record) const {
  const QString base = _api ? _api->baseUrl() : QString();
  if (!record.ownerHost) return base;
  QUrl url(base);
  url.setHost(*record.ownerHost);
  return url.toString();
}

// The pointer travels as a parameter, so it lives in the coroutine's own frame and can be checked
// even when the queue is gone.
QCoro::Task<void> PendingHangupQueue::flush() { return _flushPass(QPointer<PendingHangupQueue>(this)); }

QCoro::Task<void> PendingHangupQueue::_flushPass(QPointer<PendingHangupQueue> self) {
  if (!self || self->_disposed) co_return;
  self->ensureRestored();
  if (self->_records.empty()) {
    self->_stopRetryTimer();
    co_return;
  }
  if (!self->_api) {
    self->_log.fine(QStringLiteral("Flush skipped: ApiService not bound yet"));
    co_return;
  }
  // A copy, because `_records` can change during each wait. Records added meanwhile are left to a
  // later pass.
  const std::vector<Record> pass = self->_records;
  bool handled = false;
  bool repointed = false;
  for (size_t i = 0; i < pass.size(); ++i) {
    const Record sent = pass[i];
    ApiPostOptions options;
    options.timeout = kRetryTimeout;
    options.baseUrlOverride = self->_baseUrlFor(sent);
    QString failure;
    Json answer;
    try {
      ApiService* api = self->_api.data();
      Json body = Json::object();
      body["client_hangup_id"] = toStd(sent.clientHangupId);
      answer = co_await api->post(sent.endpoint, body, options);
    } catch (...) {
      // A thrown error becomes a text, so it is counted below just like an error answer.
      failure = call_errors::errorText(std::current_exception());
    }
    // Must follow the wait directly: nothing of the queue may be touched before it is known to
    // exist.
    if (!self || self->_disposed) co_return;
    // Looked up afresh, since the vector may have moved or lost records during the wait.
    Record* record = self->_find(sent.clientHangupId, sent.endpoint);
    if (!record) continue;  // delivered by an overlapping pass
    handled = true;
    if (failure.isEmpty() && call_errors::isWrongBackendConflict(answer)) {
      // The call lives elsewhere: the record follows its owner, once per host the server names.
      const std::optional<QString> owner = call_errors::extractWrongBackendOwnerHost(answer);
      // Following an owner costs no attempt. If enabled hosts A, B and A are named in turn, the
      // first two are followed; the third is already in the set and counts as a failed attempt.
      if (owner && ApiConfig::isHostEnabled(*owner) && !record->repointedTo.count(*owner)) {
        record->repointedTo.insert(*owner);
        record->ownerHost = *owner;
        repointed = true;
        self->_log.info(QStringLiteral("Hangup re-pointed to owner %1: %2").arg(*owner, sent.callId));
        continue;
      }
      failure = call_errors::buildConflictExceptionMessage(answer);
    } else if (failure.isEmpty() && call_errors::isConflictResponseMap(answer)) {
      // Only a conflict that says the call is over is as good as a delivery, by the same words
      // that keep a first hang-up out of the queue ("already cancelled" among them).
      if (!call_errors::isTerminalConflictResponse(answer) && !call_errors::isCallTerminalLifecycleError(answer))
        failure = call_errors::buildConflictExceptionMessage(answer);
    } else if (failure.isEmpty() && call_errors::isErrorResponseMap(answer)) {
      failure = call_errors::buildErrorExceptionMessage(answer);
    }
    // No failure text by now means delivered. The erase makes `record` invalid, so the loop moves
    // on at once.
    if (failure.isEmpty()) {
      std::erase_if(self->_records, [&](const Record& r) {
        return r.clientHangupId == sent.clientHangupId && r.endpoint == sent.endpoint;
      });
      self->_log.info(QStringLiteral("Hangup delivered: %1 (%2)").arg(sent.callId, sent.endpoint));
      continue;
    }
    // The limit is checked after sending, so a restored record gets at least one more try whatever
    // its stored count.
    record->attempts += 1;
    if (record->attempts < kMaxAttempts) {
      self->_log.fine(QStringLiteral("Hangup retry %1/%2: %3: %4")
                          .arg(record->attempts)
                          .arg(kMaxAttempts)
                          .arg(sent.callId, failure));
    } else {
      std::erase_if(self->_records, [&](const Record& r) {
        return r.clientHangupId == sent.clientHangupId && r.endpoint == sent.endpoint;
      });
      self->_log.warning(QStringLiteral("Hangup dropped after %1 attempts: %2 (%3)")
                             .arg(kMaxAttempts)
                             .arg(sent.callId, sent.endpoint));
    }
  }
  // One write covers the deliveries, attempts and new owners of the whole pass.
  if (handled) self->_persist();
  if (self->_records.empty()) self->_stopRetryTimer();
  // A record that learnt its owner goes there at once.
  if (repointed) self->flush();
}

}  // namespace tamrix
