/*
 * Chooses and applies the audio route of a call, and keeps the lists of outputs and inputs it
 * chooses from. A gate must be opened first: while it is closed, session set-up and route switches
 * are skipped. A remote-audio start sets up the audio session, tries to keep a route already in
 * use, and otherwise picks a default and asks the host to switch. Results meet in `_selected` and
 * `_route`, and `changed` tells the listeners. The methods are coroutines, so the object may be
 * gone after an await; a `QPointer` to it is tested before members are touched again.
 */
#include "calls/audio/call_audio_manager.h"

#include "calls/audio/call_audio_media_port.h"
#include "calls/audio/call_audio_session.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"

namespace tamrix {

namespace {

// Reads the exception being handled, so it gives a real message only when called inside a catch
// block.
QString errorText() { return exceptionMessage(std::current_exception(), QStringLiteral("unknown error")); }

// How long a successful session set-up is taken as still valid, in milliseconds.
constexpr int64_t kSessionQuietMs = 1200;

}  // namespace

CallAudioManager::CallAudioManager(Services services, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      _routes(services.routes),
      _media(services.media),
      _session(services.session),
      _remote(services.remote),
      _clock(services.clock),
      _players(std::move(services.players)),
      _callbacks(std::move(callbacks)) {
  // Attached in the body, after the initialiser list, so the services and callbacks are in place
  // before the listener exists.
  _attachNativeRouteListener();
}

CallAudioManager::~CallAudioManager() {
  if (!_disposed) dispose();
}

void CallAudioManager::_log(const QString& text) const {
  if (_callbacks.log) _callbacks.log(text);
}

// Wired and USB devices both become `wired`, so later code that looks for a wired output finds a
// USB headset too. The host's id is kept, as switching back to the device needs it.
CallAudioDevice CallAudioManager::optionFromNative(const NativeAudioDevice& device) {
  CallAudioDeviceType type = CallAudioDeviceType::unknown;
  switch (device.type) {
    case NativeAudioDeviceType::earpiece:
      type = CallAudioDeviceType::earpiece;
      break;
    case NativeAudioDeviceType::speaker:
      type = CallAudioDeviceType::speaker;
      break;
    case NativeAudioDeviceType::bluetooth:
      type = CallAudioDeviceType::bluetooth;
      break;
    case NativeAudioDeviceType::wired:
    case NativeAudioDeviceType::usb:
      type = CallAudioDeviceType::wired;
      break;
    case NativeAudioDeviceType::unknown:
      break;
  }
  return CallAudioDevice{device.id, device.name, true, false, type, std::nullopt};
}

// Takes the first option of the wanted type. When there is none, only the speaker route falls back
// to the speaker: with an empty list, `bluetooth` gives the default earpiece, not a Bluetooth
// device.
CallAudioDevice CallAudioManager::preferredRouteOptionFrom(const std::vector<CallAudioDevice>& options,
                                                           CallAudioRoute route) {
  const CallAudioDeviceType wanted = route == CallAudioRoute::speaker     ? CallAudioDeviceType::speaker
                                     : route == CallAudioRoute::bluetooth ? CallAudioDeviceType::bluetooth
                                                                          : CallAudioDeviceType::earpiece;
  for (const CallAudioDevice& option : options)
    if (option.type == wanted) return option;
  return route == CallAudioRoute::speaker ? CallAudioDevice::defaultSpeaker() : CallAudioDevice::defaultEarpiece();
}

CallAudioDevice CallAudioManager::_preferredRouteOption(CallAudioRoute route) const {
  return preferredRouteOptionFrom(_outputs, route);
}

// Never returns an empty list: before the first reading of the devices, or after a reset, the
// caller gets the default earpiece and speaker.
std::vector<CallAudioDevice> CallAudioManager::audioRouteOptions() const {
  if (!_outputs.empty()) return _outputs;
  return {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
}

// A selected device outranks `_route`, which answers only while nothing is selected.
bool CallAudioManager::isSpeakerOn() const {
  if (_selected) return _selected->type == CallAudioDeviceType::speaker;
  return _route == CallAudioRoute::speaker;
}

void CallAudioManager::setCallAudioRoutingAllowed(bool allowed, const QString& phase) {
  // A repeated call with the same value ends here, so the log holds one line for each real change
  // of the gate.
  if (allowed == _gateOpen) return;
  _gateOpen = allowed;
  QString line = QStringLiteral("🔐 Call audio routing gate: %1").arg(allowed ? "OPEN" : "CLOSED");
  if (!phase.isEmpty()) line += QStringLiteral(" (phase=%1)").arg(phase);
  _log(line);
}

QCoro::Task<bool> CallAudioManager::_configureAudioSession() {
  // A recent success is reused without asking the host. Configured at 5000 ms, a call at 6100
  // returns true at once (1100 < 1200), while one at 6200 runs again. With a run in flight the
  // shortcut is passed over and the call goes through `_sessionFlight`.
  if (!_sessionFlight.inFlight() && _lastSessionConfiguredAt &&
      _clock.monotonicMs() - *_lastSessionConfiguredAt < kSessionQuietMs)
    co_return true;
  QPointer<CallAudioManager> self(this);
  // The lambda holds the guarded pointer rather than `this`, so a run that begins after the
  // manager has gone returns false instead of reading freed memory.
  auto run = _sessionFlight.run([self]() { return _configureRun(self); });
  const bool active = co_await run;
  co_return active;
}

// Up to three rounds, each configuring the session once and then trying to activate it up to three
// times. If every activation is refused, the waits add up to 3 × (200 + 400) + 2 × 300 = 2400 ms
// before it answers false. The gate is tested once, at the start, and closing it later does not
// stop a run.
QCoro::Task<bool> CallAudioManager::_configureRun(QPointer<CallAudioManager> self) {
  if (!self) co_return false;
  if (!self->_gateOpen) {
    self->_log(QStringLiteral("🔇 Skip AudioSession configure: call audio gate is closed"));
    co_return false;
  }
  for (int attempt = 1; attempt <= 3; ++attempt) {
    bool active = false;
    try {
      auto configure = self->_session.configure();
      co_await configure;
      if (!self) co_return false;
      for (int n = 1; n <= 3 && !active; ++n) {
        auto activate = self->_session.setActive();
        const bool ok = co_await activate;
        if (!self) co_return false;
        if (ok) {
          active = true;
        } else if (n < 3) {
          self->_log(QStringLiteral("⚠️ AudioSession activation attempt %1/3 failed, retrying...").arg(n));
          // The pause grows with the try: 200 ms after the first refusal, 400 ms after the second.
          // After the third there is no pause here, as the round is over.
          co_await self->_clock.sleep(std::chrono::milliseconds(200 * n));
          if (!self) co_return false;
        }
      }
      if (active) {
        self->_log(QStringLiteral("🔊 AudioSession active & focused"));
        // Stamped only on success, so a failed set-up never starts the quiet period and the next
        // call tries again.
        self->_lastSessionConfiguredAt = self->_clock.monotonicMs();
        co_return true;
      }
      self->_log(QStringLiteral("⚠️ AudioSession activation failed after retries"));
    } catch (...) {
      if (self) self->_log(QStringLiteral("⚠️ Ошибка настройки AudioSession: %1").arg(errorText()));
    }
    // A refused activation and a thrown error both arrive here and share the same retry. The wait
    // has to stand outside the handler, since C++ does not allow `co_await` in a catch block.
    if (!self) co_return false;
    if (attempt < 3) {
      self->_log(QStringLiteral("🔄 Retry AudioSession setup (attempt %1/2)...").arg(attempt));
      co_await self->_clock.sleep(std::chrono::milliseconds(300));
      if (!self) co_return false;
    }
  }
  self->_log(QStringLiteral("❌ AudioSession setup failed after 2 retries"));
  co_return false;
}

// Reads the devices from the host, or from the media port's list when the host path throws. With
// `announce` false the summary log and the `changed` signal are left out, because
// `_tryKeepExternalAudioRoute` reads the lists in the middle of its own work and signals once it
// has chosen.
QCoro::Task<void> CallAudioManager::_readDevices(bool announce) {
  QPointer<CallAudioManager> self(this);
  // The handler only clears this flag; the fallback has to await, which a catch block cannot do.
  bool hostPath = true;
  try {
    auto listing = _routes.getAudioDevices();
    const std::vector<NativeAudioDevice> devices = co_await listing;
    if (!self) co_return;
    auto snapshotting = _routes.getDebugSnapshot();
    const std::optional<NativeAudioRouteSnapshot> snapshot = co_await snapshotting;
    if (!self) co_return;
    auto enumerating = _media.enumerateAudioDevices();
    const std::vector<CallMediaDeviceInfo> entries = co_await enumerating;
    if (!self) co_return;
    // Members are written only after all three answers have come, so an error in any of the
    // requests leaves the earlier lists whole for the fallback to deal with.
    _lastNativeSnapshot = snapshot;
    // The snapshot's list wins when there is one, even if it is empty; the plain listing serves
    // otherwise. The Bluetooth flag below is still taken from the plain listing.
    const std::vector<NativeAudioDevice>& source = snapshot ? snapshot->devices : devices;
    _outputs.clear();
    for (const NativeAudioDevice& device : source) _outputs.push_back(optionFromNative(device));
    _bluetoothConnected = std::any_of(devices.begin(), devices.end(),
                                      [](const auto& d) { return d.type == NativeAudioDeviceType::bluetooth; });
    // The host's devices fill only the outputs; microphones come from the media port's entries on
    // both paths.
    _inputs.clear();
    for (const CallMediaDeviceInfo& entry : entries)
      if (entry.kind == QLatin1String("audioinput")) _inputs.push_back(CallAudioDevice::fromMediaDevice(entry));
    _log(QStringLiteral("🔊 Native audio: %1 выходов").arg(_outputs.size()));
  } catch (...) {
    hostPath = false;
    if (self) self->_log(QStringLiteral("⚠️ Native audio failed, fallback to WebRTC: %1").arg(errorText()));
  }
  if (!self) co_return;
  if (!hostPath) {
    bool failed = false;
    try {
      auto enumerating = _media.enumerateAudioDevices();
      const std::vector<CallMediaDeviceInfo> entries = co_await enumerating;
      if (!self) co_return;
      // Cleared after the await, so if the enumeration throws, the earlier lists survive.
      _outputs.clear();
      _inputs.clear();
      for (const CallMediaDeviceInfo& entry : entries) {
        if (entry.kind == QLatin1String("audiooutput")) _outputs.push_back(CallAudioDevice::fromMediaDevice(entry));
        if (entry.kind == QLatin1String("audioinput")) _inputs.push_back(CallAudioDevice::fromMediaDevice(entry));
      }
      if (_outputs.empty()) _outputs = {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
    } catch (...) {
      failed = true;
      if (self && announce)
        self->_log(QStringLiteral("⚠️ Ошибка обновления аудиоустройств: %1")
                       .arg(errorText()));
    }
    if (!self) co_return;
    if (failed) {
      // With both sources failed, the outputs known before stay in use and the defaults are put in
      // only when there were none. Nothing is signalled in this case.
      if (_outputs.empty()) _outputs = {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
      co_return;
    }
  }
  if (!announce) co_return;
  if (std::any_of(_outputs.begin(), _outputs.end(),
                  [](const auto& o) { return o.type == CallAudioDeviceType::bluetooth; }))
    _log(QStringLiteral("🎧 Bluetooth устройство обнаружено"));
  _log(QStringLiteral("🔊 Аудиоустройств: %1 выходов, %2 входов").arg(_outputs.size()).arg(_inputs.size()));
  Q_EMIT changed();
}

QCoro::Task<void> CallAudioManager::refreshAudioDevices() {
  auto reading = _readDevices(true);
  co_await reading;
}

// Sets the device and its route together, so that the two agree.
void CallAudioManager::_select(const CallAudioDevice& option) {
  _selected = option;
  _route = option.route();
}

// Runs once a route has been taken: the media path is moved first, then the owner's callback is
// awaited. An error in the callback is logged and goes no further, so it does not undo the switch.
// `option` and `reason` are taken by value because they are used across the await.
QCoro::Task<void> CallAudioManager::_commit(CallAudioDevice option, QString reason) {
  // The call's own sinks (the media path's playback) follow the output the host now uses.
  _media.setAudioOutput(option);
  if (!_callbacks.onAudioRouteCommitted) co_return;
  QPointer<CallAudioManager> self(this);
  try {
    auto committing = _callbacks.onAudioRouteCommitted(option, reason);
    co_await committing;
  } catch (...) {
    if (self)
      self->_log(QStringLiteral("⚠️ Ошибка post-route audio commit (%1): %2").arg(reason, errorText()));
  }
}

// Asks the host for the switch and changes the manager's state only if the host confirms it. A
// closed gate or a missing confirmation ends quietly, while an error from the host is thrown again
// for the caller to log in its own words.
QCoro::Task<void> CallAudioManager::_applyAudioRouteOption(CallAudioDevice option, QString reason, bool markAsManual) {
  if (!_gateOpen) {
    _log(QStringLiteral("🔇 Skip audio route switch (%1): call audio gate is closed").arg(reason));
    co_return;
  }
  // Both ids stand for the speaker here, and the request to the host uses "speaker". The changed
  // id is also the one stored in `_selected`.
  if (option.id == QLatin1String("speakerphone")) option.id = QStringLiteral("speaker");
  QPointer<CallAudioManager> self(this);
  bool confirmed = false;
  std::exception_ptr failure;
  // Counts the switches this class has under way with the host. It is raised before the request,
  // so it already covers whatever the host reports during the switch.
  ++_ownSwitches;
  try {
    auto switching = _routes.setAudioDevice(option.id);
    confirmed = co_await switching;
    if (self) {
      self->_log(confirmed ? QStringLiteral("✅ Аудио переключено через native (%1): %2").arg(reason, option.label)
                           : QStringLiteral("⚠️ Native switch failed (%1): %2").arg(reason, option.label));
      // Read again even after a refused switch, so `_lastNativeSnapshot` shows the route the host
      // really has.
      auto snapshotting = self->_routes.getDebugSnapshot();
      const std::optional<NativeAudioRouteSnapshot> snapshot = co_await snapshotting;
      if (self) self->_lastNativeSnapshot = snapshot;
    }
  } catch (...) {
    // Kept rather than rethrown at once, so that the count is lowered on success and on failure
    // alike.
    failure = std::current_exception();
  }
  if (!self) co_return;
  --_ownSwitches;
  if (failure) {
    // The handler has ended, so the message is taken from the stored exception; `errorText` would
    // find no current one.
    _log(QStringLiteral("❌ Ошибка переключения аудио (%1): %2")
             .arg(reason, exceptionMessage(failure, QStringLiteral("unknown error"))));
    std::rethrow_exception(failure);
  }
  // With the earpiece selected and the speaker refused, `_selected`, `_route` and the manual flag
  // all stay as they were and no `changed` is sent.
  if (!confirmed) {
    _log(QStringLiteral("🔇 Audio route state unchanged: native did not confirm %1").arg(reason));
    co_return;
  }
  _select(option);
  // Set only after the confirmation, so a refused choice by the user does not block the default
  // route later.
  if (markAsManual) _userSelectedRoute = true;
  auto committing = _commit(option, reason);
  co_await committing;
  if (self) Q_EMIT self->changed();
}

QCoro::Task<void> CallAudioManager::setAudioRouteOption(CallAudioDevice option) {
  _log(QStringLiteral("🔊 Ручное переключение аудио: %1 (CallAudioDeviceType.%2)")
           .arg(option.label, callAudioDeviceTypeName(option.type)));
  QPointer<CallAudioManager> self(this);
  // Errors stop here: the caller awaits the end of the attempt and learns the outcome from the
  // state and `changed`, not from an exception.
  try {
    auto switching = _applyAudioRouteOption(option, QStringLiteral("manual_select"), true);
    co_await switching;
  } catch (...) {
    if (self) self->_log(QStringLiteral("❌ Ошибка переключения аудио: %1").arg(errorText()));
  }
}

QCoro::Task<void> CallAudioManager::setSpeakerphoneOn(bool on) {
  // Off asks for the earpiece, not for the route used before the speaker. Both directions are
  // passed as manual choices, so a confirmed toggle is kept by later default routing.
  const CallAudioDevice option = _preferredRouteOption(on ? CallAudioRoute::speaker : CallAudioRoute::earpiece);
  QPointer<CallAudioManager> self(this);
  try {
    auto switching = _applyAudioRouteOption(
        option, on ? QStringLiteral("speaker_toggle_on") : QStringLiteral("speaker_toggle_off"), true);
    co_await switching;
    if (self) self->_log(QStringLiteral("🔊 Спикерфон: %1").arg(on ? QStringLiteral("ВКЛ") : QStringLiteral("ВЫКЛ")));
  } catch (...) {
    if (self) self->_log(QStringLiteral("❌ Ошибка спикерфона: %1").arg(errorText()));
  }
}

namespace {

// Used for the log, where USB stays apart from wired, unlike in `optionFromNative`.
QString nativeTypeName(NativeAudioDeviceType type) {
  switch (type) {
    case NativeAudioDeviceType::earpiece:
      return QStringLiteral("earpiece");
    case NativeAudioDeviceType::speaker:
      return QStringLiteral("speaker");
    case NativeAudioDeviceType::bluetooth:
      return QStringLiteral("bluetooth");
    case NativeAudioDeviceType::wired:
      return QStringLiteral("wired");
    case NativeAudioDeviceType::usb:
      return QStringLiteral("usb");
    case NativeAudioDeviceType::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

}  // namespace

// Picks the route for starting playback, without switching anything. The order is the user's own
// choice, then a selected Bluetooth, wired or speaker output, then the host's current device of
// such a kind, then the default. `preferSpeaker` counts only in that last step.
CallAudioDevice CallAudioManager::_targetForPlayoutRoute(const QString& reason, bool preferSpeaker) {
  if (_userSelectedRoute && _selected) {
    _log(QStringLiteral("🔊 Preserve manual route for %1: %2").arg(reason, _selected->label));
    return *_selected;
  }
  // A selected earpiece is left out on purpose of this test: it falls through, so a headset the
  // host now uses, or the speaker of a video call, can replace it.
  if (_selected && (_selected->type == CallAudioDeviceType::bluetooth ||
                    _selected->type == CallAudioDeviceType::wired || _selected->type == CallAudioDeviceType::speaker)) {
    _log(QStringLiteral("🔊 Preserve selected route for %1: %2").arg(reason, _selected->label));
    return *_selected;
  }
  if (_lastNativeSnapshot && _lastNativeSnapshot->currentDevice && _lastNativeSnapshot->currentDevice->isConnected) {
    const NativeAudioDevice& current = *_lastNativeSnapshot->currentDevice;
    const NativeAudioDeviceType t = current.type;
    if (t == NativeAudioDeviceType::bluetooth || t == NativeAudioDeviceType::wired || t == NativeAudioDeviceType::usb ||
        t == NativeAudioDeviceType::speaker) {
      _log(QStringLiteral("🔊 Preserve native route for %1: %2 (%3)").arg(reason, current.name, nativeTypeName(t)));
      const CallAudioDevice mapped = optionFromNative(current);
      // An exact id is tried first, then the type, then the device itself. For a current USB
      // device whose id is not listed, the first `wired` output is taken, as USB maps to `wired`.
      for (const CallAudioDevice& output : _outputs)
        if (output.id == current.id) return output;
      for (const CallAudioDevice& output : _outputs)
        if (output.type == mapped.type) return output;
      return mapped;
    }
  }
  return _preferredRouteOption(preferSpeaker ? CallAudioRoute::speaker : CallAudioRoute::earpiece);
}

// Tries to settle the route from what is connected now. True means a route has been selected and
// the caller must not apply its default over it; false, also after an error, leaves the choice to
// the caller.
QCoro::Task<bool> CallAudioManager::_tryKeepExternalAudioRoute() {
  if (!_gateOpen) {
    _log(QStringLiteral("🔇 Skip external route restore: call audio gate is closed"));
    co_return false;
  }
  QPointer<CallAudioManager> self(this);
  try {
    // The order matters: the host refreshes first, then the lists are read, so the ids and types
    // searched below belong to the same fresh view as the current device.
    auto refreshing = _routes.refreshDevices();
    co_await refreshing;
    if (!self) co_return false;
    auto reading = _readDevices(false);
    co_await reading;
    if (!self) co_return false;
    auto asking = _routes.getCurrentDevice();
    const std::optional<NativeAudioDevice> current = co_await asking;
    if (!self) co_return false;
    if (current && current->isConnected) {
      ++_ownSwitches;
      auto switching = _routes.setAudioDevice(current->id);
      co_await switching;
      if (!self) co_return false;
      --_ownSwitches;
      std::optional<CallAudioDevice> option;
      for (const CallAudioDevice& output : _outputs)
        if (output.id == current->id) option = output;
      // Used only if no listed output has the current device's id.
      const CallAudioDeviceType fallbackType = current->type == NativeAudioDeviceType::bluetooth
                                                   ? CallAudioDeviceType::bluetooth
                                                   : CallAudioDeviceType::wired;
      if (!option)
        for (const CallAudioDevice& output : _outputs)
          if (!option && output.type == fallbackType) option = output;
      if (option) {
        _select(*option);
        _log(QStringLiteral("🎧 Сохраняем внешний аудиомаршрут: %1").arg(option->label));
      } else {
        _select(optionFromNative(*current));
        _log(QStringLiteral("🎧 Сохраняем внешний аудиомаршрут (native): %1").arg(current->name));
      }
      if (_selected->type == CallAudioDeviceType::bluetooth) {
        auto committing = _commit(*_selected, QStringLiteral("external_route_preserved"));
        co_await committing;
        if (!self) co_return false;
      }
      Q_EMIT changed();
      co_return true;
    }
    // Reached when the host names no connected current device. Bluetooth is asked about separately
    // and comes before a wired output.
    auto probing = _routes.isBluetoothConnected();
    const bool bluetooth = co_await probing;
    if (!self) co_return false;
    if (bluetooth) {
      std::optional<CallAudioDevice> option;
      for (const CallAudioDevice& output : _outputs)
        if (!option && output.type == CallAudioDeviceType::bluetooth) option = output;
      // The host may report Bluetooth before the output list holds it; the fallback entry gives
      // the switch an id to use meanwhile.
      const CallAudioDevice chosen = option ? *option : CallAudioDevice::bluetoothFallback();
      ++_ownSwitches;
      auto switching = _routes.setAudioDevice(chosen.id);
      co_await switching;
      if (!self) co_return false;
      --_ownSwitches;
      _selected = chosen;
      _route = CallAudioRoute::bluetooth;
      _log(QStringLiteral("🎧 Bluetooth подключен — speaker не включаем"));
      auto committing = _commit(chosen, QStringLiteral("external_bluetooth_detected"));
      co_await committing;
      if (!self) co_return false;
      Q_EMIT changed();
      co_return true;
    }
    for (const CallAudioDevice& output : _outputs) {
      if (output.type != CallAudioDeviceType::wired) continue;
      // A copy, because another reading may clear `_outputs` during the await and leave the
      // reference dangling. The loop always returns after this await, so its iterator is not used
      // again.
      const CallAudioDevice wired = output;
      ++_ownSwitches;
      auto switching = _routes.setAudioDevice(wired.id);
      co_await switching;
      if (!self) co_return false;
      --_ownSwitches;
      _selected = wired;
      // There is no wired route here, so the earpiece route is stored and `_selected` carries the
      // real type. `isSpeakerOn` then gives false either way.
      _route = CallAudioRoute::earpiece;
      _media.setAudioOutput(wired);
      _log(QStringLiteral("🎧 Проводная гарнитура подключена — speaker не включаем"));
      Q_EMIT changed();
      co_return true;
    }
    co_return false;
  } catch (...) {
    if (self) {
      self->_ownSwitches = 0;
      self->_log(QStringLiteral("⚠️ Ошибка проверки внешнего аудиомаршрута: %1")
                     .arg(errorText()));
    }
  }
  co_return false;
}

// Prepares playback when remote audio starts. The result of the session set-up is not looked at,
// so the route is still tried after a failed one.
QCoro::Task<void> CallAudioManager::enableSpeakerForRemoteAudio(bool videoCall) {
  if (!_gateOpen) {
    _log(QStringLiteral("🔇 Skip enableSpeakerForRemoteAudio: call audio gate is closed"));
    co_return;
  }
  QPointer<CallAudioManager> self(this);
  // A manual choice still needs an active session, so only that is set up and the route is left
  // alone.
  if (_userSelectedRoute && _selected) {
    _log(QStringLiteral("🔊 Пропускаем default route — пользователь выбрал: %1").arg(_selected->label));
    auto configuring = _configureAudioSession();
    co_await configuring;
    co_return;
  }
  try {
    auto configuring = _configureAudioSession();
    co_await configuring;
    if (!self) co_return;
    auto keeping = _tryKeepExternalAudioRoute();
    const bool kept = co_await keeping;
    if (!self || kept) co_return;
    const QString reason = videoCall ? QStringLiteral("default_video_call") : QStringLiteral("default_audio_call");
    // Chosen after the attempt above, which has read the devices again, so the target normally
    // rests on a fresh snapshot.
    const CallAudioDevice target = _targetForPlayoutRoute(reason, videoCall);
    auto switching = _applyAudioRouteOption(target, reason);
    co_await switching;
    if (!self) co_return;
    _log(videoCall ? QStringLiteral("🔊 Видеозвонок: громкая связь включена (default)")
                   : QStringLiteral("🎧 Аудиозвонок: route prepared: %1").arg(target.label));
  } catch (...) {
    if (self) self->_log(QStringLiteral("⚠️ Ошибка настройки audio route: %1").arg(errorText()));
  }
}

void CallAudioManager::resetState() {
  // A reset with nothing to clear returns without stopping sounds or logging, so repeated calls
  // cost nothing.
  const bool clean = !_reconnectCueActive && !_ringback.running && !_ringtone.running && !_userSelectedRoute &&
                     !_selected && _route == CallAudioRoute::earpiece && _outputs.empty() && _inputs.empty();
  if (clean) return;
  _reconnectCueActive = false;
  stopRingback();
  stopIncomingRingtone(QStringLiteral("reset_state"));
  _userSelectedRoute = false;
  _selected.reset();
  _route = CallAudioRoute::earpiece;
  _gateOpen = false;
  // With the lists empty, `audioRouteOptions` offers its two defaults until the devices are read
  // again.
  _outputs.clear();
  _inputs.clear();
  _phase = CallPhase::idle;
  _btSwitchDeferred = false;
  _btSwitchDeferredAt.reset();
  // Without this, a call begun within 1200 ms of the last set-up would take the old session as
  // configured and skip its own.
  _lastSessionConfiguredAt.reset();
  _lastRecoverAt.reset();
  _lastSilentPlayoutRecoveryAt.reset();
  _lastPlayoutPrimeAt.reset();
  _lastRouteLostAt.reset();
  _lastNativeSnapshot.reset();
  _log(QStringLiteral("🔊 AudioManager: состояние сброшено"));
}

// Ends the listeners and the sounds; a second call does nothing, so the owner may call it before
// the destructor does.
void CallAudioManager::dispose() {
  if (_disposed) return;
  _disposed = true;
  if (_nativeRouteListener) disconnect(*_nativeRouteListener);
  _nativeRouteListener.reset();
  if (_nativeQuicStateSubscription) disconnect(*_nativeQuicStateSubscription);
  _nativeQuicStateSubscription.reset();
  _reconnectCueActive = false;
  for (Loop* loop : {&_ringback, &_ringtone}) {
    if (loop->player) {
      // Disconnected before the stop, so that signals the player sends while stopping do not come
      // back into this object.
      loop->player->disconnect(this);
      loop->player->stop();
      loop->player.reset();
    }
    loop->running = false;
  }
  // A coroutine still waiting may resume between this call and the destruction; its `changed` then
  // reaches nobody.
  blockSignals(true);
}

}  // namespace tamrix
