/*
 * Turns host call events into typed callbacks. Live events from the host channel and stored ones
 * drained by init both pass through _handleEvent, which converts the variant to JSON, and then
 * _dispatch, which drops quick repeats and picks the callback by the event's type. A known event
 * whose callback isn't set yet waits in a bounded queue, so whoever assigns callbacks must then
 * call flushEventsWaitingForCallbacks. The last event's key and time, the queue and the native
 * call state are shared by both routes.
 */
#include "app_shell/notification_router/native_call_notification_service.h"

#include "logging/logger.h"
#include "platform/host_channel.h"
#include "utils/tmx_identity_scope.h"

#include <QVariantList>
#include <QVariantMap>

#include <stdexcept>

namespace tamrix {
namespace {

// Distinguishes a missing key from an explicit null: the first gives the caller's default, the
// second the text "null". A value without a text form counts as missing.
QString textOf(const Json& event, const char* key, const QString& absent) {
  const auto it = event.find(key);
  if (it == event.end()) return absent;
  if (it->is_null()) return QStringLiteral("null");
  return TmxIdentityScope::textForm(*it).value_or(absent);
}

// A boolean or nothing; any other kind fails the event.
std::optional<bool> strictBool(const Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw std::invalid_argument(std::string(key) + " is not a boolean");
  return it->get<bool>();
}

}  // namespace

NativeCallNotificationService::NativeCallNotificationService(platform::HostChannel& host, Clock& clock, QObject* parent)
    : QObject(parent), _host(host), _clock(clock) {}

NativeCallNotificationService::~NativeCallNotificationService() = default;

// Converts recursively, so one unsupported value deep inside a map throws and the whole event is
// refused, not delivered with a gap.
Json NativeCallNotificationService::jsonFromVariant(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return nullptr;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
      return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
      // Unsigned kinds keep their own branch because a value above the signed 64-bit maximum would
      // change in toLongLong.
      return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QString:
      return toStd(value.toString());
    case QMetaType::QByteArray:
      return value.toByteArray().toStdString();
    case QMetaType::QVariantMap: {
      Json out = Json::object();
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) out[toStd(it.key())] = jsonFromVariant(it.value());
      return out;
    }
    case QMetaType::QVariantHash: {
      Json out = Json::object();
      const QVariantHash map = value.toHash();
      for (auto it = map.begin(); it != map.end(); ++it) out[toStd(it.key())] = jsonFromVariant(it.value());
      return out;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      Json out = Json::array();
      for (const QVariant& item : value.toList()) out.push_back(jsonFromVariant(item));
      return out;
    }
    default:
      break;
  }
  // Other kinds that Qt can express as text, such as a date, pass as strings; only the rest are
  // refused.
  if (value.canConvert<QString>()) return toStd(value.toString());
  throw std::invalid_argument("a host value of an unknown kind");
}

QString NativeCallNotificationService::lifecycleStateLabel() const {
  switch (_nativeState) {
    case LifecycleState::idle:
      return QStringLiteral("idle");
    case LifecycleState::answering:
      return QStringLiteral("answering");
    case LifecycleState::terminal:
      return QStringLiteral("terminal");
  }
  return QStringLiteral("idle");
}

QCoro::Task<void> NativeCallNotificationService::init() {
  if (_listenerStarted) co_return;
  QPointer<NativeCallNotificationService> self(this);
  try {
    // Subscription has its own flag because _listenerStarted is set only after draining. An init
    // repeated after a failure, or during the wait, drains again without connecting twice, which
    // would deliver every event double.
    if (!_subscribed) {
      _subscribed = true;
      QObject::connect(_host.events(QString::fromLatin1(kEventsChannel)), &platform::HostEventChannel::published, this,
                       [this](const QVariant& payload) { _handleEvent(payload, false); });
    }
    // Draining follows the subscription, so an event published meanwhile isn't lost. One that
    // arrives by both routes in direct succession is caught by the repeat check.
    co_await _checkPendingEvent();
    if (!self) co_return;
    _listenerStarted = true;
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ NativeCallNotificationService: Init failed"),
                            QString::fromUtf8(error.what()));
  }
}

QCoro::Task<void> NativeCallNotificationService::_checkPendingEvent() {
  QPointer<NativeCallNotificationService> self(this);
  // One stored event is asked for per turn until the host has none. The limit keeps a host that
  // always answers with an event from holding init forever.
  for (int i = 0; i < kMaxDrain; ++i) {
    QVariant stored;
    try {
      const QString channel = QString::fromLatin1(kMethodsChannel);
      const QString method = QStringLiteral("getPendingCallEvent");
      auto asking = _host.invoke(channel, method);
      stored = co_await asking;
    } catch (...) {
      // A host without the method has nothing stored.
      co_return;
    }
    if (!self) co_return;
    if (!stored.isValid() || stored.isNull()) co_return;
    // A reply that isn't a map ends the draining instead of being skipped.
    if (stored.typeId() != QMetaType::QVariantMap && stored.typeId() != QMetaType::QVariantHash) co_return;
    _handleEvent(stored, false);
  }
}

// Must agree with the known list and the branches in _dispatch. A type listed there but missing
// here would be queued at every attempt and never delivered.
bool NativeCallNotificationService::_hasCallback(const QString& type) const {
  if (type == QLatin1String("answered")) return bool(onCallAnswered);
  if (type == QLatin1String("callback")) return bool(onCallbackRequested);
  if (type == QLatin1String("open_call_screen")) return bool(onOpenCallScreen);
  if (type == QLatin1String("declined")) return bool(onCallDeclined);
  if (type == QLatin1String("mute_toggled")) return bool(onMuteToggled);
  if (type == QLatin1String("speaker_toggled")) return bool(onSpeakerToggled);
  if (type == QLatin1String("hangup")) return bool(onCallHangup);
  if (type == QLatin1String("callkit_end_requested")) return bool(onCallkitEndRequested);
  if (type == QLatin1String("callkit_mute_requested")) return bool(onCallkitMuteRequested);
  if (type == QLatin1String("audio_session_activated")) return bool(onAudioSessionActivated);
  if (type == QLatin1String("audio_session_deactivated")) return bool(onAudioSessionDeactivated);
  return false;
}

void NativeCallNotificationService::_handleEvent(const QVariant& event, bool bypassDedup) {
  if (!event.isValid() || event.isNull()) return;
  try {
    if (event.typeId() != QMetaType::QVariantMap && event.typeId() != QMetaType::QVariantHash)
      throw std::invalid_argument("a host call event that is not a map");
    // Conversion errors, wrongly typed fields and standard exceptions thrown directly by a
    // callback end here as a log entry, so one bad event doesn't stop later ones.
    _dispatch(jsonFromVariant(event), bypassDedup);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ NativeCallNotificationService: Event handling failed"),
                            QString::fromUtf8(error.what()));
  }
}

void NativeCallNotificationService::flushEventsWaitingForCallbacks() {
  if (_queue.empty()) return;
  std::deque<Json> events;
  // The queue is emptied before replay because _dispatch puts back events whose callback is still
  // unset. Working on the swapped-out copy avoids changing the container during iteration and
  // gives each event one attempt per flush, in arrival order.
  events.swap(_queue);
  for (const Json& event : events) {
    try {
      // The repeat check is bypassed because queued events have already passed it. A lone queued
      // "answered:7" flushed at once would otherwise match its own stored key and be dropped.
      _dispatch(event, true);
    } catch (const std::exception& error) {
      AppLogger::instance().e(QStringLiteral("❌ NativeCallNotificationService: Event handling failed"),
                              QString::fromUtf8(error.what()));
    }
  }
}

void NativeCallNotificationService::_dispatch(const Json& event, bool bypassDedup) {
  const QString type = textOf(event, "type", QStringLiteral("null"));
  const QString callId = textOf(event, "callId", QString());
  const QString key = type + QLatin1Char(':') + callId;
  const int64_t now = _clock.monotonicMs();
  // Only the directly preceding event is compared: "hangup:7" twice within the window is dropped
  // once, but with another event in between both pass. A dropped repeat doesn't renew the time, so
  // the window runs from the last accepted event. The monotonic clock keeps it independent of
  // wall-clock changes.
  if (!bypassDedup && _lastEventKey == key && _lastEventAtMs && now - *_lastEventAtMs < kRepeatWindow.count()) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ NativeCallNotificationService: Duplicate event ignored: %1, callId=%2")
            .arg(type, callId));
    return;
  }
  // Stored before the type and callback checks, so unknown and queued events also count as the
  // previous event.
  _lastEventKey = key;
  _lastEventAtMs = now;

  static const QStringList known = {QStringLiteral("answered"),
                                    QStringLiteral("callback"),
                                    QStringLiteral("open_call_screen"),
                                    QStringLiteral("declined"),
                                    QStringLiteral("mute_toggled"),
                                    QStringLiteral("speaker_toggled"),
                                    QStringLiteral("hangup"),
                                    QStringLiteral("callkit_end_requested"),
                                    QStringLiteral("callkit_mute_requested"),
                                    QStringLiteral("audio_session_activated"),
                                    QStringLiteral("audio_session_deactivated")};
  // Unknown types are discarded, not queued, since no callback could ever release them.
  if (!known.contains(type)) {
    AppLogger::instance().w(QStringLiteral("⚠️ NativeCallNotificationService: Unknown event type: ") + type);
    return;
  }
  if (!_hasCallback(type)) {
    // Beyond the limit the oldest events go first, keeping the most recent user actions.
    _queue.push_back(event);
    while (int(_queue.size()) > kQueueLimit) _queue.pop_front();
    return;
  }

  if (type == QLatin1String("answered")) {
    // Read before the state changes, so a value that isn't a boolean rejects the answer and leaves
    // the native state as it was.
    const bool withVideo = strictBool(event, "withVideo").value_or(false);
    Json callData = Json::object();
    // The call data is parsed from JSON text. Broken text, or text such as "null" or "[]", leaves
    // the empty object, and the answer still goes through.
    const QString raw = textOf(event, "callData", QString());
    if (!raw.isEmpty()) {
      const auto parsed = parseJson(raw.toUtf8());
      if (parsed && parsed->is_object()) callData = *parsed;
    }
    // The event's own fields override those inside the call data, and a missing one is written as
    // null, so the receiver finds all three keys present.
    for (const char* field : {"callerName", "callerId", "chatId"}) {
      const auto it = event.find(field);
      callData[field] = it == event.end() ? Json(nullptr) : *it;
    }
    // State and call id are set before the callback, so code it runs already sees "answering" as
    // the label.
    _nativeState = LifecycleState::answering;
    _nativeStateCallId = callId;
    onCallAnswered(callId, withVideo, callData);
  } else if (type == QLatin1String("callback")) {
    onCallbackRequested(callId, event);
  } else if (type == QLatin1String("open_call_screen")) {
    onOpenCallScreen(callId, event);
  } else if (type == QLatin1String("declined")) {
    // Declining and hanging up both move the state to terminal before their callbacks; the callkit
    // requests below leave it unchanged.
    _nativeState = LifecycleState::terminal;
    _nativeStateCallId = callId;
    onCallDeclined(callId);
  } else if (type == QLatin1String("mute_toggled")) {
    onMuteToggled(callId);
  } else if (type == QLatin1String("speaker_toggled")) {
    onSpeakerToggled(callId);
  } else if (type == QLatin1String("hangup")) {
    _nativeState = LifecycleState::terminal;
    _nativeStateCallId = callId;
    onCallHangup(callId);
  } else if (type == QLatin1String("callkit_end_requested")) {
    onCallkitEndRequested(callId, event);
  } else if (type == QLatin1String("callkit_mute_requested")) {
    std::optional<bool> muted;
    for (const char* field : {"isMuted", "muted", "is_muted"}) {
      // The first spelling present decides, even when its value is null: "isMuted" null beside
      // "muted" true gives false. A value of another kind throws and the request isn't delivered.
      if (event.contains(field)) {
        muted = strictBool(event, field);
        break;
      }
    }
    onCallkitMuteRequested(callId, muted.value_or(false), event);
  } else if (type == QLatin1String("audio_session_activated")) {
    onAudioSessionActivated(callId, event);
  } else {
    // Only "audio_session_deactivated" can reach this branch, because the known list has filtered
    // out everything else; a newly listed type needs its own branch above.
    onAudioSessionDeactivated(callId, event);
  }
}

}  // namespace tamrix
