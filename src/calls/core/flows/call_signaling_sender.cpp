/*
 * Sends the call's outgoing signaling over one active channel, which is either a WebSocket service
 * or a QUIC channel, and moves between the two while the call runs. Messages pass a check of their
 * target, then go out sealed or plain; while the channel is offline, some types wait in a queue
 * that a later flush sends in negotiation order. Swapping the channel carries the callbacks over
 * to the new one, and its encryption mode is set separately. After a fallback from QUIC, a timer
 * probes for QUIC again with growing delays until a probe succeeds or the call no longer
 * qualifies. Sends, flushes and probes are coroutines, so they check that the sender still exists
 * after they resume.
 */
#include "calls/core/flows/call_signaling_sender.h"

#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "core/clock.h"

#include <algorithm>

namespace tamrix {

namespace {

// Gives an empty string for a message that is no object, or whose `type` is absent or not text, so
// callers can compare types without checking first.
QString typeOf(const Json& message) {
  if (!message.is_object()) return {};
  const auto it = message.find("type");
  return it != message.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

bool isMediaNegotiation(const QString& type) {
  return type == QLatin1String("offer") || type == QLatin1String("answer") || type == QLatin1String("ice-candidate");
}

}  // namespace

QString CallSignalingSender::Pending::type() const { return typeOf(message); }

// Starts on the WebSocket service, which is held by reference and so must outlive the sender.
// `_owned` stays empty until a channel that came as a shared pointer becomes active.
CallSignalingSender::CallSignalingSender(ICallSignalingService& webSocket, Transport transport, Call call, Clock& clock,
                                         CallLog& log, QObject* parent)
    : QObject(parent),
      _webSocket(webSocket),
      _active(&webSocket),
      _transport(std::move(transport)),
      _call(std::move(call)),
      _clock(clock),
      _log(log) {}

CallSignalingSender::~CallSignalingSender() = default;

// An `ice-candidate` is not in this set, so sendSignaling drops it while the channel is offline.
bool CallSignalingSender::canQueueOfflineSignalingType(const QString& type) {
  return type == QLatin1String("offer") || type == QLatin1String("answer") ||
         type == QLatin1String("transport-capabilities") || type == QLatin1String("transport-selected");
}

// The lower number is sent first on a flush, so a peer's transport messages go ahead of the offer
// or answer. The types that may be queued offline have ranks of their own; anything else shares
// 10.
int CallSignalingSender::signalingTypePriority(const QString& type) {
  if (type == QLatin1String("transport-capabilities")) return 0;
  if (type == QLatin1String("transport-selected")) return 1;
  if (type == QLatin1String("offer")) return 2;
  if (type == QLatin1String("answer")) return 3;
  return 10;
}

std::vector<CallSignalingSender::Pending> CallSignalingSender::pending() const {
  std::vector<Pending> entries;
  for (const auto& [key, entry] : _queue) entries.push_back(entry);
  return entries;
}

int CallSignalingSender::dropPendingOfTypes(const std::set<QString>& types) {
  const size_t before = _queue.size();
  std::erase_if(_queue, [&types](const std::pair<QString, Pending>& item) { return types.count(item.second.type()) > 0; });
  return int(before - _queue.size());
}

// Without a `mayAddress` hook every target passes. With one, a refusal is logged and the message
// is dropped, not queued.
bool CallSignalingSender::mayAddress(int64_t target, const QString& type) const {
  if (!_call.mayAddress || _call.mayAddress(target)) return true;
  _log.add(QStringLiteral("🛑 Signaling не отправлено: user %1 не подтверждён сервером (type=%2)")
               .arg(QString::number(target), type));
  return false;
}

// Checks the target before the connection, so nothing is queued for a peer who may not be
// addressed. An offline message of a queueable type is stored and a reconnect requested; other
// types are logged and lost. Online, the message goes out sealed where that applies, else through
// sendSignalingMessage.
QCoro::Task<void> CallSignalingSender::sendSignaling(Json message, int64_t targetUserId, bool forcePlain) {
  QPointer<CallSignalingSender> self(this);
  const QString type = typeOf(message);
  const QString target = QString::number(targetUserId);
  if (!mayAddress(targetUserId, type)) co_return;
  if (!_active->isConnected()) {
    if (canQueueOfflineSignalingType(type)) {
      enqueuePendingSignaling(Pending{message, targetUserId, forcePlain, _clock.nowMs()});
      _log.add(QStringLiteral("📨 Signaling queued: type=%1 target=%2 (signaling offline)").arg(type, target));
      requestSignalingForceReconnect(QStringLiteral("outgoing_signaling_") + type, type);
    } else {
      _log.add(QStringLiteral("⚠️ Signaling drop (offline): type=%1 target=%2").arg(type, target));
    }
    co_return;
  }
  if (!forcePlain && isMediaNegotiation(type) && _active->isE2ESignalingEnabled()) {
    // A catch block cannot contain `co_await`, and the sender may be gone after the sealed send,
    // so the failure is just noted here and dealt with below, once `self` has been checked.
    bool sealedFailed = false;
    try {
      co_await _active->sendE2E(message, targetUserId);
    } catch (...) {
      sealedFailed = true;
    }
    if (!self) co_return;
    if (!sealedFailed) co_return;
    // Strict mode turns a failed seal into no send at all. Otherwise control runs on to the plain
    // send below.
    if (_call.strictE2eSignaling && _call.strictE2eSignaling()) {
      _log.add(QStringLiteral("🛑 E2E signaling (strict): не отправлено (type=%1, target=%2)")
                   .arg(type, target));
      co_return;
    }
    _log.add(
        QStringLiteral("⚠️ E2E signaling: исключение, отправка в plain (type=%1, target=%2)")
            .arg(type, target));
  }
  sendSignalingMessage(std::move(message), targetUserId);
}

void CallSignalingSender::sendSignalingMessage(Json message, std::optional<int64_t> targetUserId) {
  // Setting a key on an array or a string throws, so a message that is no object is replaced with
  // an empty one before `target` is written.
  if (!message.is_object()) message = Json::object();
  if (targetUserId) message["target"] = *targetUserId;
  const QString type = typeOf(message);
  // Checked again although sendSignaling has done so: this method can be entered directly, and the
  // answer may have changed while a sealed send was awaited. A message without a target skips both
  // this check and the queue.
  if (targetUserId && !mayAddress(*targetUserId, type)) return;
  if (!_active->isConnected() && targetUserId &&
      (type == QLatin1String("transport-capabilities") || type == QLatin1String("transport-selected"))) {
    // Queued with `forcePlain` set, so the later flush does not try to seal it.
    enqueuePendingSignaling(Pending{message, *targetUserId, true, _clock.nowMs()});
    _log.add(QStringLiteral("📨 Transport signaling queued: type=%1 target=%2 (offline)")
                 .arg(type, QString::number(*targetUserId)));
    requestSignalingForceReconnect(QStringLiteral("outgoing_signaling_") + type, type);
    return;
  }
  _active->send(message);
}

void CallSignalingSender::requestSignalingForceReconnect(const QString& reason, const QString& source) {
  const int64_t now = _clock.monotonicMs();
  // A request inside the throttle window is dropped, not postponed. The first one passes because
  // no time is stored yet, and the monotonic clock keeps changes of the wall clock from stretching
  // or shortening the window.
  if (_lastForcedReconnectMs && now - *_lastForcedReconnectMs < kReconnectThrottle.count()) return;
  _lastForcedReconnectMs = now;
  _log.add(QStringLiteral("🔁 Signaling reconnect requested (source=%1)").arg(source));
  _active->forceReconnect(reason);
}

void CallSignalingSender::enqueuePendingSignaling(Pending entry) {
  // One slot per peer and type: an offer to user 7 has the key `7|offer`, so a second offer to 7
  // replaces the first, while an answer to 7 gets its own slot. The replacement brings its own
  // `queuedAtMs`, so its age counts from the newer message.
  const QString key = QString::number(entry.targetUserId) + QLatin1Char('|') + entry.type();
  auto existing = std::find_if(_queue.begin(), _queue.end(), [&](const auto& item) { return item.first == key; });
  if (existing != _queue.end()) {
    // Same peer and type: the newer message takes the older one's place.
    existing->second = std::move(entry);
    return;
  }
  // Reached just for a new key, so replacing an entry in a full queue evicts nothing. The entry
  // with the smallest `queuedAtMs` makes room.
  if (static_cast<int>(_queue.size()) >= kQueueCapacity) {
    auto oldest = std::min_element(_queue.begin(), _queue.end(), [](const auto& a, const auto& b) {
      return a.second.queuedAtMs < b.second.queuedAtMs;
    });
    _queue.erase(oldest);
    _log.add(QStringLiteral("🧹 Pending signaling capacity reached, evict oldest item"));
  }
  _queue.emplace_back(key, std::move(entry));
}

// Sends what was queued, oldest rank first by signalingTypePriority. `_flushInProgress` makes a
// second call return at once while one is suspended in a send.
QCoro::Task<void> CallSignalingSender::flushPendingSignaling() {
  QPointer<CallSignalingSender> self(this);
  if ((_call.disposed && _call.disposed()) || _flushInProgress || !_active->isConnected() || _queue.empty()) co_return;
  _flushInProgress = true;
  const int64_t now = _clock.nowMs();
  std::vector<Pending> kept;
  int stale = 0;
  for (auto& [key, entry] : _queue) {
    // An entry exactly `kQueueMaxAge` old is still sent; one millisecond more and it counts as
    // stale.
    if (now - entry.queuedAtMs <= kQueueMaxAge.count())
      kept.push_back(std::move(entry));
    else
      ++stale;
  }
  // The queue is emptied before the first send because sendSignaling may put an entry back if the
  // channel drops again. Such an entry lands in the fresh queue with a new time and waits for the
  // next flush.
  _queue.clear();
  // The stable sort keeps queue order within a rank: offer to 7, `transport-selected` to 7, offer
  // to 9 goes out as `transport-selected` to 7, offer to 7, offer to 9.
  std::stable_sort(kept.begin(), kept.end(), [](const Pending& a, const Pending& b) {
    return signalingTypePriority(a.type()) < signalingTypePriority(b.type());
  });
  if (stale > 0) _log.add(QStringLiteral("🧹 Pending signaling drop stale: %1 item(s)").arg(stale));
  _log.add(QStringLiteral("📨 Flushing pending signaling: %1 item(s)").arg(kept.size()));
  std::exception_ptr failure;
  for (size_t i = 0; i < kept.size(); ++i) {
    // Asked anew before each entry, since the call can end during the previous send. Entries left
    // when the loop breaks are discarded with `kept`.
    const bool live = _call.hasActiveCall && _call.hasActiveCall();
    const CallPhase phase = _call.phase ? _call.phase() : CallPhase::idle;
    if (!live || phase == CallPhase::ended || phase == CallPhase::failed) break;
    try {
      co_await sendSignaling(kept[i].message, kept[i].targetUserId, kept[i].forcePlain);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) break;
  }
  // The flag must be cleared before the rethrow, or every later flush would return at its first
  // check.
  _flushInProgress = false;
  if (failure) std::rethrow_exception(failure);
}

// Sealing needs a key manager; a missing `e2eSignalingEnabled` hook counts as yes and a missing
// `strictE2eSignaling` hook as no. The mode belongs to the channel, so this runs for a channel
// that is being put into use.
void CallSignalingSender::configureSignalingEncryptionMode(ICallSignalingService& channel) {
  CallEncryptionManager* manager = _call.encryption ? _call.encryption() : nullptr;
  const bool enabled = manager && (!_call.e2eSignalingEnabled || _call.e2eSignalingEnabled());
  if (enabled) {
    channel.enableE2ESignaling(manager);
    channel.setStrictE2E(_call.strictE2eSignaling && _call.strictE2eSignaling());
  } else {
    channel.disableE2ESignaling();
  }
}

// A null `channel` means the WebSocket service given at construction.
void CallSignalingSender::_makeActive(std::shared_ptr<ICallSignalingService> channel, std::optional<QuicChannel> quic) {
  ICallSignalingService* next = channel ? channel.get() : &_webSocket;
  // The callbacks are read from the old channel, so this has to come before `_active` changes.
  next->setCallbacks(_active->callbacks());
  // A replaced channel may still be finishing a send or a disconnect: it stays alive with us.
  if (_owned) _retired.push_back(_owned);
  _owned = std::move(channel);
  _active = next;
  _activeQuic = std::move(quic);
}

bool CallSignalingSender::adoptQuicChannel(const QString& reason) {
  if (_activeQuic) return true;
  std::optional<QuicChannel> quic = _transport.quic ? _transport.quic() : std::nullopt;
  if (!quic || !quic->channel) return false;
  std::shared_ptr<ICallSignalingService> channel = quic->channel;
  _makeActive(std::move(channel), std::move(quic));
  _log.add(QStringLiteral("🔀 Signaling transport → QUIC (%1)").arg(reason));
  configureSignalingEncryptionMode(*_active);
  _configureQuicConnectionSync();
  return true;
}

// Acts when the active channel and `keepQuic` disagree; a missing hook counts as QUIC not wanted.
// Unlike fallbackToWebSocketSignaling, the way back to WebSocket here neither disconnects the old
// channel nor connects the new one.
void CallSignalingSender::ensureSignalingServiceMatchesTransport(const QString& reason) {
  const bool quicWanted = _transport.keepQuic && _transport.keepQuic();
  if (!_activeQuic) {
    if (quicWanted) adoptQuicChannel(reason);
    return;
  }
  if (quicWanted) return;
  QString line = QStringLiteral("♻️ Rebuild signaling (%1): QUIC → WebSocket").arg(reason);
  if (const auto restriction = _transport.quicRestriction ? _transport.quicRestriction() : std::nullopt)
    line += QStringLiteral(" (") + *restriction + QLatin1Char(')');
  _log.add(line);
  // Every rebuild lands on the WebSocket channel; the replaced one is left as it is.
  _makeActive(_transport.webSocket ? _transport.webSocket() : nullptr, std::nullopt);
  _log.add(QStringLiteral("🔀 Signaling transport → WebSocket"));
  configureSignalingEncryptionMode(*_active);
  _configureQuicConnectionSync();
}

// Must run after _makeActive, because it reads `_activeQuic`. The handlers hold a QPointer since
// the channel is shared and may outlive the sender.
void CallSignalingSender::_configureQuicConnectionSync() {
  if (!_activeQuic) return;
  QPointer<CallSignalingSender> self(this);
  if (_activeQuic->setConnectionChanged) {
    _activeQuic->setConnectionChanged([self](bool present) {
      if (self && self->_call.quicConnectionChanged)
        self->_call.quicConnectionChanged(present ? QStringLiteral("present") : QStringLiteral("gone"));
    });
  }
  if (_activeQuic->setFallback) {
    _activeQuic->setFallback([self] {
      if (self) self->fallbackToWebSocketSignaling();
    });
  }
}

// Callers do not await this, so exceptions end here. `keepAlive` sits in the coroutine frame and
// holds a shared channel until its disconnect is over; `dispose` then runs whether or not that
// succeeded.
QCoro::Task<void> CallSignalingSender::_disconnectInBackground(
    ICallSignalingService* channel, [[maybe_unused]] std::shared_ptr<ICallSignalingService> keepAlive,
    std::function<void()> dispose) {
  if (!channel) co_return;
  try {
    co_await channel->disconnect();
  } catch (...) {
  }
  if (dispose) dispose();
}

// Does nothing without a call id and a token, which the new channel needs as its context before it
// connects.
void CallSignalingSender::fallbackToWebSocketSignaling() {
  const QString callId = _call.callId ? _call.callId() : QString();
  const auto token = _call.token ? _call.token() : std::nullopt;
  if (callId.isEmpty() || !token) return;
  const bool quicAllowed = !(_transport.quicRestriction && _transport.quicRestriction());
  _log.add(QStringLiteral("🔀 QUIC→WS fallback: signaling переключён на WebSocket"));
  ICallSignalingService* oldChannel = _active;
  std::shared_ptr<ICallSignalingService> old = _owned;
  // Taken now because _makeActive clears `_activeQuic`.
  std::function<void()> dispose = _activeQuic ? _activeQuic->dispose : std::function<void()>();
  _makeActive(_transport.webSocket ? _transport.webSocket() : nullptr, std::nullopt);
  // If the same service stays active, disconnecting it would close the channel that is about to be
  // connected.
  if (oldChannel != _active) _disconnectInBackground(oldChannel, std::move(old), std::move(dispose));
  _active->setCallContext(callId, *token, _call.ownerHost ? _call.ownerHost() : std::nullopt);
  configureSignalingEncryptionMode(*_active);
  // The channel is a parameter, not a capture: parameters are kept in the coroutine frame, while
  // captures would die with this temporary lambda at the first suspension.
  [](ICallSignalingService* channel) -> QCoro::Task<void> {
    try {
      co_await channel->connect();
    } catch (...) {
    }
  }(_active);
  if (_transport.reportRuntimeStatus) {
    _transport.reportRuntimeStatus(
        quicAllowed ? Json{{"active_transport", "legacy"},
                           {"label", "QUIC fallback: WebSocket active"},
                           {"fallback_transport", "legacy"},
                           {"reason", "QUIC signaling временно недоступен; будет выполнен background return-probe."}}
                    : Json{{"active_transport", "legacy"},
                           {"label", "WebSocket active"},
                           {"fallback_transport", nullptr},
                           {"reason", nullptr}});
  }
  if (quicAllowed) {
    // Set before scheduling, since _canProbe refuses while no promotion is pending.
    _promotionPending = true;
    _promotionAttempts = 0;
    scheduleQuicSignalingPromotionProbe(QStringLiteral("fallback_to_websocket"));
  }
}

// Gives 8 s for the first attempt, then 10 s, 15 s, 20 s, 25 s, and 30 s from the sixth on.
std::chrono::seconds CallSignalingSender::promotionDelay(int attempt) {
  if (attempt <= 1) return std::chrono::seconds(8);
  return std::chrono::seconds(std::min(5 * attempt, 30));
}

// Checked when a probe is scheduled and again when it starts. It also proves that `callId` and
// `token` are set, which tryPromoteSignalingBackToQuic relies on when it calls them unchecked.
bool CallSignalingSender::_canProbe() const {
  return _promotionPending && !(_transport.quicRestriction && _transport.quicRestriction()) && _call.callId &&
         !_call.callId().isEmpty() && _call.token && _call.token() && _call.hasActiveCall && _call.hasActiveCall();
}

// With the pending mark cleared, a probe still under way that fails will not schedule another.
void CallSignalingSender::resetPromotion() {
  _promotionPending = false;
  _promotionAttempts = 0;
  if (_promotionTimer) {
    _promotionTimer->stop();
    _promotionTimer->deleteLater();
    _promotionTimer = nullptr;
  }
}

void CallSignalingSender::scheduleQuicSignalingPromotionProbe(const QString& reason) {
  if (!_canProbe()) return;
  if (_promotionTimer) {
    _promotionTimer->stop();
    _promotionTimer->deleteLater();
  }
  // The number of the coming attempt; the counter itself goes up when the probe runs.
  const int attempt = _promotionAttempts + 1;
  const auto delay = promotionDelay(attempt);
  _promotionTimer = _clock.createTimer(this);
  _promotionTimer->setSingleShot(true);
  QPointer<CallSignalingSender> self(this);
  ClockTimer* timer = _promotionTimer;
  connect(_promotionTimer, &ClockTimer::timeout, this, [self, timer, reason] {
    // A timeout from a timer that has since been replaced or reset is ignored.
    if (!self || self->_promotionTimer != timer) return;
    // Cleared before the probe starts, as a failed probe schedules the next timer and must not
    // find this one.
    self->_promotionTimer = nullptr;
    timer->deleteLater();
    _runProbe(self, reason);
  });
  _promotionTimer->start(delay);
  _log.add(QStringLiteral("📡 QUIC return-probe запланирован через %1s (attempt=%2, reason=%3)")
               .arg(QString::number(delay.count()), QString::number(attempt), reason));
}

// Takes its arguments by value, so they survive in the coroutine frame after the timer and its
// lambda are deleted.
QCoro::Task<void> CallSignalingSender::_runProbe(QPointer<CallSignalingSender> self, QString reason) {
  if (!self) co_return;
  co_await self->tryPromoteSignalingBackToQuic(reason);
}

QCoro::Task<void> CallSignalingSender::tryPromoteSignalingBackToQuic(QString reason) {
  QPointer<CallSignalingSender> self(this);
  if (!_canProbe()) co_return;
  if (_activeQuic && _active->isConnected()) {
    _promotionPending = false;
    _promotionAttempts = 0;
    co_return;
  }
  ++_promotionAttempts;
  const int attempt = _promotionAttempts;
  std::optional<QuicChannel> probe = _transport.quic ? _transport.quic() : std::nullopt;
  const QString callId = _call.callId();
  QString failure;
  if (!probe || !probe->channel) {
    failure = QStringLiteral("QUIC signaling channel unavailable");
  } else {
    probe->channel->setCallbacks(_active->callbacks());
    // While the probe connects, its own fallback request must not touch the active channel. On
    // success _configureQuicConnectionSync installs the real handler.
    if (probe->setFallback) probe->setFallback([] {});
    probe->channel->setCallContext(callId, *_call.token(), _call.ownerHost ? _call.ownerHost() : std::nullopt);
    configureSignalingEncryptionMode(*probe->channel);
    _log.add(
        QStringLiteral("📡 QUIC return-probe стартовал (attempt=%1, reason=%2)").arg(QString::number(attempt), reason));
    try {
      co_await probe->channel->connect(true);
    } catch (...) {
      failure = call_errors::errorText(std::current_exception());
    }
    if (!self) co_return;
    // Returning from `connect` without an exception is not enough: `established` has to confirm,
    // and a missing hook counts as failure.
    if (failure.isEmpty() && !(probe->established && probe->established()))
      failure = QStringLiteral("QUIC return-probe did not establish connection");
  }
  if (failure.isEmpty()) {
    // The call may have ended or changed during the connect; the new connection then is closed,
    // not adopted, and no retry follows.
    if (_call.callId() != callId || !(_call.hasActiveCall && _call.hasActiveCall())) {
      _disconnectInBackground(probe->channel.get(), probe->channel, probe->dispose);
      co_return;
    }
    ICallSignalingService* oldChannel = _active;
    std::shared_ptr<ICallSignalingService> old = _owned;
    _makeActive(probe->channel, *probe);
    _promotionPending = false;
    _promotionAttempts = 0;
    _configureQuicConnectionSync();
    _log.add(QStringLiteral("✅ QUIC signaling восстановлен после fallback"));
    if (_transport.reportRuntimeStatus) {
      _transport.reportRuntimeStatus(Json{{"active_transport", "quic"},
                                          {"label", "QUIC restored"},
                                          {"fallback_transport", nullptr},
                                          {"reason", nullptr},
                                          {"last_error", nullptr}});
    }
    // The probe is already active here, so queued messages go out over QUIC before negotiation
    // restarts. The old channel is closed last.
    co_await flushPendingSignaling();
    if (!self) co_return;
    if (_call.restartPeerNegotiation) _call.restartPeerNegotiation(reason);
    _disconnectInBackground(oldChannel, std::move(old), {});
    co_return;
  }
  if (probe && probe->channel) _disconnectInBackground(probe->channel.get(), probe->channel, probe->dispose);
  _log.add(QStringLiteral("⚠️ QUIC return-probe не удался (attempt=%1): %2")
               .arg(QString::number(attempt), failure));
  if (_transport.reportRuntimeStatus) {
    _transport.reportRuntimeStatus(Json{{"active_transport", "legacy"},
                                        {"label", "QUIC fallback: WebSocket active"},
                                        {"fallback_transport", "legacy"},
                                        {"reason", toStd(QStringLiteral("QUIC return-probe failed: ") + failure)},
                                        {"last_error", toStd(failure)}});
  }
  // Runs after `_promotionAttempts` went up, so a failed first probe is followed by the second
  // after 10 s. The chain stops once _canProbe says no.
  scheduleQuicSignalingPromotionProbe(QStringLiteral("return_probe_retry"));
}

}  // namespace tamrix
