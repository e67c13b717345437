#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
}

// The receiving end of the host shell's call user interface: host call events on
// `com.tamrix.app/call_events`, and the events the host stored while nobody listened, drained from
// `getPendingCallEvent` on `com.tamrix.app/call_notifications` (at most 32 a start). An immediate
// repeat of the same event (type and call id within 2 s) is dropped; events whose callback is not
// installed yet wait in a queue of 16 and are replayed in order when the callbacks come. The Linux
// host keeps no call UI: it answers the drain with null and pushes nothing.
class NativeCallNotificationService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kEventsChannel = "call_events";
  static constexpr const char* kMethodsChannel = "call_notifications";
  static constexpr int kMaxDrain = 32;
  static constexpr int kQueueLimit = 16;
  static constexpr std::chrono::milliseconds kRepeatWindow{2000};

  enum class LifecycleState { idle, answering, terminal };

  using CallIdCallback = std::function<void(const QString& callId)>;
  using EventCallback = std::function<void(const QString& callId, const Json& event)>;

  NativeCallNotificationService(platform::HostChannel& host, Clock& clock, QObject* parent = nullptr);
  ~NativeCallNotificationService() override;

  // Subscribes and drains the stored events once; a failure leaves it to a later call.
  QCoro::Task<void> init();
  bool listenerStarted() const { return _listenerStarted; }

  // Hands every queued event to its callback, in arrival order, without the repeat filter.
  void flushEventsWaitingForCallbacks();
  int queuedEventCount() const { return int(_queue.size()); }

  QString lifecycleStateLabel() const;
  std::optional<QString> lifecycleCallId() const { return _nativeStateCallId; }

  // The eleven callbacks, installed once by the notification service.
  std::function<void(const QString& callId, bool withVideo, const Json& callData)> onCallAnswered;
  EventCallback onCallbackRequested;
  EventCallback onOpenCallScreen;
  CallIdCallback onCallDeclined;
  CallIdCallback onMuteToggled;
  CallIdCallback onSpeakerToggled;
  CallIdCallback onCallHangup;
  EventCallback onCallkitEndRequested;
  std::function<void(const QString& callId, bool muted, const Json& event)> onCallkitMuteRequested;
  EventCallback onAudioSessionActivated;
  EventCallback onAudioSessionDeactivated;

  // A host value as JSON; throws for a map key or a value it cannot carry.
  static Json jsonFromVariant(const QVariant& value);

private:
  void _handleEvent(const QVariant& event, bool bypassDedup);
  void _dispatch(const Json& event, bool bypassDedup);
  bool _hasCallback(const QString& type) const;
  QCoro::Task<void> _checkPendingEvent();

  platform::HostChannel& _host;
  Clock& _clock;
  bool _listenerStarted = false;
  bool _subscribed = false;
  std::optional<QString> _lastEventKey;
  std::optional<int64_t> _lastEventAtMs;  // monotonic
  std::deque<Json> _queue;
  LifecycleState _nativeState = LifecycleState::idle;
  std::optional<QString> _nativeStateCallId;
};

}  // namespace tamrix
