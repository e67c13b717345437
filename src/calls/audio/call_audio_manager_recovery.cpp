// How the call audio manager follows the host's device changes, repairs audio after reconnects
// and silent playout, and reports its state.
#include "calls/audio/call_audio_manager.h"
#include "calls/audio/call_audio_media_port.h"
#include "calls/audio/native_audio_bridge.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"

namespace tamrix {

namespace {

// Call it only inside a catch block, since current_exception is null elsewhere. The handlers here
// do no more than log, as C++ allows no co_await in a catch block.
QString recoveryErrorText() { return exceptionMessage(std::current_exception(), QStringLiteral("unknown error")); }

// Milliseconds on the monotonic clock. The checks use a strict less-than, so with 650 a loss
// handled at 1000 hides another at 1649 but not one at 1650.
constexpr int64_t kRouteLostQuietMs = 650;
constexpr int64_t kRecoverQuietMs = 1600;
constexpr int64_t kSilentPlayoutCooldownMs = 6000;
constexpr int64_t kPrimeCooldownMs = 700;

// Phases in which a Bluetooth arrival is put off rather than acted on. Idle counts too, so a call
// reported active before its first phase is set also waits.
bool isDialPhase(CallPhase phase) {
  return phase == CallPhase::preparing || phase == CallPhase::ringingOut || phase == CallPhase::ringingIn ||
         phase == CallPhase::idle;
}

QString recoveryNativeTypeName(NativeAudioDeviceType type) {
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

// An absent value becomes JSON null rather than an empty string, so a report can tell no selection
// from a selection with an empty label.
Json text(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }

}  // namespace

void CallAudioManager::_attachNativeRouteListener() {
  // The stored connection doubles as the attached mark; a second connect would run the handler
  // twice for each change.
  if (_nativeRouteListener) return;
  _nativeRouteListener =
      connect(&_routes, &NativeAudioRouteService::changed, this, [this] { _handleNativeDevicesChanged(false); });
  // Seeds the presence flag, so a headset that was connected before listening began does not count
  // as newly arrived at the first change.
  _bluetoothConnected = _routes.hasBluetoothConnected();
  _lastNativeSnapshot = _routes.lastSnapshot();
}

QCoro::Task<void> CallAudioManager::_handleNativeDevicesChanged(bool forceAppeared) {
  // One pass at a time: the awaits below return to the event loop, where another report may come
  // in, and two passes would both rewrite the outputs and the selection. A call made during a pass
  // returns at once.
  if (_handlingNativeDevices) co_return;
  _handlingNativeDevices = true;
  QPointer<CallAudioManager> self(this);
  try {
    const std::vector<NativeAudioDevice> devices = _routes.devices();
    _lastNativeSnapshot = _routes.lastSnapshot();
    // An empty list leaves the known outputs as they are instead of wiping them; the loss check
    // likewise draws no conclusion from it.
    if (!devices.empty()) {
      _outputs.clear();
      for (const NativeAudioDevice& device : devices) _outputs.push_back(optionFromNative(device));
    }
    // Runs after the outputs are rebuilt, so it can match against the new list, and before the
    // loss check. If the host has already moved from an unplugged headset to the speaker, the
    // speaker becomes the selection and the loss check finds it present.
    _syncSelectedOutputFromNativeCurrent();
    const bool hasBluetooth = std::any_of(devices.begin(), devices.end(),
                                          [](const auto& d) { return d.type == NativeAudioDeviceType::bluetooth; });
    // With the flag false and Bluetooth in the list this is an arrival; at the next report the
    // flag is already true and it is not. forceAppeared lets a deferred arrival through, since the
    // pass that deferred it has set the flag.
    const bool appeared = hasBluetooth && (forceAppeared || !_bluetoothConnected);
    _bluetoothConnected = hasBluetooth;
    auto checking = _maybeHandleSelectedDeviceLost(devices);
    co_await checking;
    if (!self) co_return;
    const bool active = _callbacks.hasActiveCall && _callbacks.hasActiveCall();
    if (active && appeared) {
      // The phase is read after the loss check has been awaited, so it is the current one and not
      // that of the moment the report came in.
      if (!isDialPhase(_phase)) {
        auto switching = _autoSwitchToBluetooth(devices);
        co_await switching;
        if (!self) co_return;
      } else if (!_btSwitchDeferred) {
        _btSwitchDeferred = true;
        _btSwitchDeferredAt = _clock.monotonicMs();
        _remote.i(QStringLiteral("CALL_TONE event=bt_switch_deferred"),
                  Json{{"phase", callPhaseName(_phase).toStdString()}, {"reason", "bt_appeared_in_dial_phase"}});
        _log(QStringLiteral("🎧 BT появился в фазе %1 — switch отложен до connecting").arg(callPhaseName(_phase)));
      }
    }
    Q_EMIT changed();
  } catch (...) {
    if (self)
      self->_log(
          QStringLiteral("⚠️ Ошибка обработки native audio events: %1").arg(recoveryErrorText()));
  }
  // Reached after success and after an exception alike, otherwise one failure would block all
  // later reports. The earlier returns skip it only when the manager, and the flag with it, is
  // gone.
  if (self) self->_handlingNativeDevices = false;
}

void CallAudioManager::setCurrentCallPhase(CallPhase phase) {
  if (phase == _phase) return;
  const CallPhase previous = _phase;
  // Stored before the handler is started below, because the handler reads _phase and would defer
  // the switch again if it still saw the dial phase.
  _phase = phase;
  // Only these phases release the deferred switch; a move from preparing to ringingOut keeps it
  // waiting.
  if (_btSwitchDeferred &&
      (phase == CallPhase::connecting || phase == CallPhase::connected || phase == CallPhase::reconnecting)) {
    _btSwitchDeferred = false;
    Json fields{{"phase_from", callPhaseName(previous).toStdString()},
                {"phase_to", callPhaseName(phase).toStdString()}};
    // For example, Bluetooth seen at 2000 and connecting reached at 5200 gives a deferred_ms of
    // 3200.
    if (_btSwitchDeferredAt) fields["deferred_ms"] = _clock.monotonicMs() - *_btSwitchDeferredAt;
    _btSwitchDeferredAt.reset();
    _remote.i(QStringLiteral("CALL_TONE event=bt_switch_apply_deferred"), fields);
    // Goes through the whole handler instead of switching directly, so the device list is read
    // afresh: a headset that has left in the meantime is no longer in it and nothing is switched.
    _handleNativeDevicesChanged(true);
  }
}

// Takes over the output that the host already uses and asks for no switch itself. True means that
// the selection or route changed and changed() was emitted.
bool CallAudioManager::_syncSelectedOutputFromNativeCurrent() {
  std::optional<NativeAudioDevice> current = _routes.currentDevice();
  // The service's current device comes first; the one in its last snapshot stands in when there is
  // none.
  if (!current && _routes.lastSnapshot()) current = _routes.lastSnapshot()->currentDevice;
  if (!current || !current->isConnected) return false;
  // The host reporting a switch the manager asked for itself: that output is committed by the switch.
  if (_ownSwitches > 0) return false;
  std::optional<CallAudioDevice> option;
  for (const CallAudioDevice& output : _outputs)
    if (!option && output.id == current->id) option = output;
  if (!option) option = optionFromNative(*current);
  // Both id and route must match to skip the update, so the same device under another route is
  // still taken over. This also keeps repeated reports from logging and emitting again.
  if (_selected && _selected->id == option->id && _route == option->route()) return false;
  _select(*option);
  const std::optional<QString>& reason = _routes.lastReason();
  // Only a switch the host labels manual during an active call counts as the user's choice. That
  // mark matters later, since the reconnect recovery then restores this output instead of the
  // default route.
  if (_callbacks.hasActiveCall && _callbacks.hasActiveCall() && reason && *reason == QLatin1String("manual"))
    _userSelectedRoute = true;
  QString line = QStringLiteral("🖥️ macOS native route observed: %1").arg(option->label);
  if (reason) line += QStringLiteral(" (reason=%1)").arg(*reason);
  _log(line);
  Q_EMIT changed();
  return true;
}

QCoro::Task<void> CallAudioManager::_autoSwitchToBluetooth(std::vector<NativeAudioDevice> devices) {
  // Either sign of Bluetooth is enough to stop here, so a second headset that arrives does not
  // pull the call away from the first.
  if ((_selected && _selected->type == CallAudioDeviceType::bluetooth) || _route == CallAudioRoute::bluetooth)
    co_return;
  const auto found = std::find_if(devices.begin(), devices.end(),
                                  [](const auto& d) { return d.type == NativeAudioDeviceType::bluetooth; });
  if (found == devices.end()) co_return;
  const NativeAudioDevice device = *found;
  _log(QStringLiteral("🎧 Bluetooth подключен во время звонка — переключаем аудио автоматически"));
  QPointer<CallAudioManager> self(this);
  // Raised before the request, so that a host report arriving while it is pending is not taken
  // over by the sync. It is a count, not a flag, because switches may overlap and the first to
  // finish must not unmask the other.
  ++_ownSwitches;
  auto switching = _routes.setAudioDevice(device.id);
  const bool ok = co_await switching;
  if (!self) co_return;
  --_ownSwitches;
  // A refused switch returns before the selection is touched, so the previous output and route
  // stay in force.
  if (!ok) {
    _log(QStringLiteral(
        "⚠️ Не удалось автоматически переключить звонок на Bluetooth"));
    co_return;
  }
  // Looks for the same id first, then for some Bluetooth output, since the list may have been
  // rebuilt during the await. The native record taken before the switch is the last resort, so an
  // option always exists.
  std::optional<CallAudioDevice> option;
  for (const CallAudioDevice& output : _outputs)
    if (!option && output.id == device.id) option = output;
  for (const CallAudioDevice& output : _outputs)
    if (!option && output.type == CallAudioDeviceType::bluetooth) option = output;
  if (!option) option = optionFromNative(device);
  // Set before the awaits below, so that code running meanwhile already sees Bluetooth as the
  // choice; a second automatic switch, for one, then stops at its first test.
  _selected = *option;
  _route = CallAudioRoute::bluetooth;
  _log(QStringLiteral("✅ Аудио автоматически переключено: %1").arg(option->label));
  auto snapshotting = _routes.getDebugSnapshot();
  const std::optional<NativeAudioRouteSnapshot> snapshot = co_await snapshotting;
  if (!self) co_return;
  _lastNativeSnapshot = snapshot;
  auto committing = _commit(*option, QStringLiteral("bluetooth_auto_switch"));
  co_await committing;
}

// Asks whether the selection can still be served, not whether the very same device is there.
// Generic ids and Bluetooth or wired selections match by type, the rest by exact id; a selected
// headset counts as present while another Bluetooth device is connected. Disconnected entries
// never count.
bool CallAudioManager::debugSelectedStillInNativeSnapshot(const CallAudioDevice& selected,
                                                          const std::vector<NativeAudioDevice>& devices) {
  auto any = [&](auto predicate) {
    return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.isConnected && predicate(d); });
  };
  const QString& id = selected.id;
  if (id == QLatin1String("earpiece"))
    return any([](const auto& d) { return d.type == NativeAudioDeviceType::earpiece; });
  if (id == QLatin1String("speakerphone") || id == QLatin1String("speaker"))
    return any([](const auto& d) { return d.type == NativeAudioDeviceType::speaker; });
  if (id == QLatin1String("bluetooth") || selected.type == CallAudioDeviceType::bluetooth)
    return any([](const auto& d) { return d.type == NativeAudioDeviceType::bluetooth; });
  // Wired and USB are one group here, so a wired selection still holds when only a USB device is
  // listed.
  if (id == QLatin1String("wired") || id == QLatin1String("usb") || selected.type == CallAudioDeviceType::wired)
    return any(
        [](const auto& d) { return d.type == NativeAudioDeviceType::wired || d.type == NativeAudioDeviceType::usb; });
  return any([&](const auto& d) { return d.id == id; });
}

QCoro::Task<void> CallAudioManager::_maybeHandleSelectedDeviceLost(std::vector<NativeAudioDevice> devices) {
  const bool active = _callbacks.hasActiveCall && _callbacks.hasActiveCall();
  if (!active || devices.empty() || !_selected || debugSelectedStillInNativeSnapshot(*_selected, devices)) co_return;
  const int64_t now = _clock.monotonicMs();
  // Unplugging can bring several reports in a row; the quiet time lets one fallback run instead of
  // one for each. The time is stamped before any await, so it already covers reports that come in
  // during the switch.
  if (_lastRouteLostAt && now - *_lastRouteLostAt < kRouteLostQuietMs) co_return;
  _lastRouteLostAt = now;
  const CallAudioDevice lost = *_selected;
  const bool video = _callbacks.isVideoCall && _callbacks.isVideoCall();
  _log(QStringLiteral("🔌 Активное аудиоустройство пропало из snapshot (%1) — сброс выбора и fallback").arg(lost.label));
  _remote.i(QStringLiteral("CALL_AUDIO_DIAG"), Json{{"event", "route_lost_fallback"},
                                                    {"previous_device_id", lost.id.toStdString()},
                                                    {"previous_manual", _userSelectedRoute},
                                                    {"phase", callPhaseName(_phase).toStdString()},
                                                    {"with_video", video}});
  // The user's choice ends with the device it was made for. If the mark stayed, a later reconnect
  // would treat the fallback output as chosen by hand. The log entry above reads the mark first
  // and so reports its old value.
  _userSelectedRoute = false;
  // With the gate closed the system output must not be touched, so only the selection is dropped
  // and listeners are told.
  if (!_gateOpen) {
    _selected.reset();
    Q_EMIT changed();
    co_return;
  }
  auto first = [&](auto predicate) -> std::optional<NativeAudioDevice> {
    for (const NativeAudioDevice& d : devices)
      if (d.isConnected && predicate(d)) return d;
    return std::nullopt;
  };
  auto ofType = [](NativeAudioDeviceType type) {
    return [type](const NativeAudioDevice& d) { return d.type == type; };
  };
  // Order of choice: Bluetooth, then wired or USB, then the built-in outputs. A video call tries
  // the speaker before the earpiece and a voice call the reverse; a voice call with only a speaker
  // left therefore gets the speaker.
  std::optional<NativeAudioDevice> choice = first(ofType(NativeAudioDeviceType::bluetooth));
  if (!choice)
    choice = first(
        [](const auto& d) { return d.type == NativeAudioDeviceType::wired || d.type == NativeAudioDeviceType::usb; });
  if (!choice) {
    const NativeAudioDeviceType preferred = video ? NativeAudioDeviceType::speaker : NativeAudioDeviceType::earpiece;
    const NativeAudioDeviceType other = video ? NativeAudioDeviceType::earpiece : NativeAudioDeviceType::speaker;
    choice = first(ofType(preferred));
    if (!choice) choice = first(ofType(other));
  }
  QPointer<CallAudioManager> self(this);
  if (choice) {
    // The converted native record is only the starting value; an entry with the same id in the
    // known outputs replaces it.
    CallAudioDevice option = optionFromNative(*choice);
    for (const CallAudioDevice& output : _outputs)
      if (output.id == choice->id) option = output;
    auto switching = _applyAudioRouteOption(option, QStringLiteral("selected_device_unplugged"));
    co_await switching;
  } else {
    // Reached when the list holds no connected device of a known type; the default routing then
    // decides.
    auto enabling = enableSpeakerForRemoteAudio(video);
    co_await enabling;
  }
}

// The line must contain %1, which is filled with the track id. Tracks already enabled are skipped,
// so a log entry means that the recovery really changed something.
void CallAudioManager::_enableRemoteTracks(const QString& line) {
  for (const CallAudioMediaPort::Track& track : _media.remoteAudioTracks()) {
    if (track.enabled) continue;
    _media.setRemoteAudioTrackEnabled(track.id, true);
    _log(line.arg(track.id));
  }
}

QCoro::Task<void> CallAudioManager::recoverAfterReconnect(bool microphoneEnabled, bool videoCall) {
  // Quiet time runs from the end of the last recovery: one that finished at 10000 turns away calls
  // until 11600. A call made while a run is in flight is handed to the flight instead.
  if (!_recoverFlight.inFlight() && _lastRecoverAt && _clock.monotonicMs() - *_lastRecoverAt < kRecoverQuietMs)
    co_return;
  QPointer<CallAudioManager> self(this);
  auto run = _recoverFlight.run(
      [self, microphoneEnabled, videoCall]() { return _recoverRun(self, microphoneEnabled, videoCall); });
  co_await run;
}

QCoro::Task<void> CallAudioManager::_recoverRun(QPointer<CallAudioManager> self, bool microphoneEnabled,
                                                bool videoCall) {
  if (!self) co_return;
  if (!self->_gateOpen) {
    self->_log(QStringLiteral("🔇 Skip recoverAfterReconnect: call audio gate is closed"));
    // A skipped run is stamped too, so repeated reconnects with a closed gate do not log the skip
    // each time.
    self->_lastRecoverAt = self->_clock.monotonicMs();
    co_return;
  }
  try {
    co_await self->_clock.sleep(std::chrono::milliseconds(500));
    if (!self) co_return;
    // Read after the pause, so a choice that the user made or lost during those 500 ms decides
    // which way the recovery goes.
    if (self->_userSelectedRoute && self->_selected) {
      self->_log(QStringLiteral("🔊 Восстановление РУЧНОГО выбора: %1").arg(self->_selected->label));
      auto restoring = self->_restoreUserSelectedRoute();
      co_await restoring;
      if (!self) co_return;
      self->_log(QStringLiteral("✅ Ручной выбор аудио восстановлен"));
    } else {
      self->_log(QStringLiteral("🔊 Восстановление AudioSession (default route)..."));
      auto enabling = self->enableSpeakerForRemoteAudio(videoCall);
      co_await enabling;
      if (!self) co_return;
      self->_log(QStringLiteral("✅ AudioSession восстановлен"));
    }
    CallAudioMediaPort& media = self->_media;
    const bool local = media.hasLocalStream();
    // The caller's microphoneEnabled guards the user's mute: when it is false, local tracks stay
    // untouched and the recovery cannot switch the microphone back on.
    if (local && microphoneEnabled) {
      const std::vector<CallAudioMediaPort::Track> tracks = media.localAudioTracks();
      const bool live = std::any_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.enabled && !t.muted; });
      // One enabled, unmuted track is enough to leave all local tracks alone; only when none is
      // live are they all enabled.
      if (!live && !tracks.empty()) {
        self->_log(QStringLiteral("🔊 Восстановление локального аудио после reconnect..."));
        for (const CallAudioMediaPort::Track& track : tracks) media.setLocalAudioTrackEnabled(track.id, true);
      }
    }
    self->_enableRemoteTracks(QStringLiteral("🎧 Force enabled remote audio after reconnect: %1"));
    // Read again after the tracks were enabled, so the logged remote state shows the result and
    // not the state before the repair.
    const std::vector<CallAudioMediaPort::Track> remote = media.remoteAudioTracks();
    const bool healthy = std::any_of(remote.begin(), remote.end(), [](const auto& t) { return t.enabled && !t.muted; });
    self->_log(QStringLiteral("✅ Проверка аудио завершена (local: %1, remote: %2)")
                   .arg(local ? "true" : "false", healthy ? "true" : "false"));
  } catch (...) {
    if (self)
      self->_log(QStringLiteral("⚠️ Ошибка проверки аудио после reconnect: %1")
                     .arg(recoveryErrorText()));
  }
  // Stamped after a failure as well, so a failing recovery also waits out the quiet time before
  // the next attempt.
  if (self) self->_lastRecoverAt = self->_clock.monotonicMs();
}

QCoro::Task<void> CallAudioManager::_restoreUserSelectedRoute() {
  if (!_selected) co_return;
  if (!_gateOpen) {
    _log(QStringLiteral("🔇 Skip restoreUserSelectedRoute: call audio gate is closed"));
    co_return;
  }
  QPointer<CallAudioManager> self(this);
  try {
    auto configuring = _configureAudioSession();
    co_await configuring;
    // The selection is tested again because the device can be lost while the session is being
    // configured, and reading an empty optional would be undefined.
    if (!self || !self->_selected) co_return;
    auto switching = self->_applyAudioRouteOption(*self->_selected, QStringLiteral("restore_manual_selection"));
    co_await switching;
    if (self) self->_log(QStringLiteral("🔊 Восстановлен маршрут (ручной выбор)"));
  } catch (...) {
    if (self)
      self->_log(QStringLiteral("⚠️ Ошибка восстановления ручного выбора: %1")
                     .arg(recoveryErrorText()));
  }
}

QCoro::Task<bool> CallAudioManager::recoverSilentPlayout(bool, QString reason, bool videoCall) {
  const int64_t now = _clock.monotonicMs();
  if (_lastSilentPlayoutRecoveryAt && now - *_lastSilentPlayoutRecoveryAt < kSilentPlayoutCooldownMs) {
    _log(QStringLiteral("ℹ️ Silent playout recovery cooldown active (%1)").arg(reason));
    co_return false;
  }
  // Stamped at the start, so the 6000 ms cover the run itself and a failed attempt uses up the
  // cooldown too.
  _lastSilentPlayoutRecoveryAt = now;
  _log(QStringLiteral("🛠️ Silent playout recovery started (%1)").arg(reason));
  QPointer<CallAudioManager> self(this);
  bool ok = false;
  try {
    // The order matters: the host refreshes its devices, the manager rereads them, the session is
    // configured, and only then is the target picked, so that it comes from the current list.
    auto refreshing = _routes.refreshDevices();
    co_await refreshing;
    if (!self) co_return false;
    auto reading = self->refreshAudioDevices();
    co_await reading;
    if (!self) co_return false;
    auto configuring = self->_configureAudioSession();
    co_await configuring;
    if (!self) co_return false;
    const QString targetReason = QStringLiteral("silent_playout_target");
    auto switching = self->_applyAudioRouteOption(self->_targetForPlayoutRoute(targetReason, videoCall), targetReason);
    co_await switching;
    if (!self) co_return false;
    self->_enableRemoteTracks(QStringLiteral("🎧 Force enabled remote audio during playout recovery: %1"));
    self->_log(QStringLiteral("✅ Silent playout recovery finished (%1)").arg(reason));
    ok = true;
  } catch (...) {
    if (self)
      self->_log(QStringLiteral("⚠️ Silent playout recovery failed (%1): %2").arg(reason, recoveryErrorText()));
  }
  co_return ok;
}

QCoro::Task<bool> CallAudioManager::primeRemoteAudioPlayout(QString reason, bool videoCall) {
  // Tested before the cooldown is stamped, so a prime refused by the closed gate does not delay
  // the first one after it opens.
  if (!_gateOpen) {
    _log(QStringLiteral("🔇 Skip remote audio playout prime (%1): gate is closed").arg(reason));
    co_return false;
  }
  const int64_t now = _clock.monotonicMs();
  if (_lastPlayoutPrimeAt && now - *_lastPlayoutPrimeAt < kPrimeCooldownMs) co_return false;
  _lastPlayoutPrimeAt = now;
  _log(QStringLiteral("⚡ Remote audio playout prime started (%1)").arg(reason));
  QPointer<CallAudioManager> self(this);
  bool ok = false;
  try {
    auto configuring = _configureAudioSession();
    co_await configuring;
    if (!self) co_return false;
    auto reading = self->refreshAudioDevices();
    co_await reading;
    if (!self) co_return false;
    const QString targetReason = QStringLiteral("startup_playout_prime");
    // The target is worked out only here, after the device lists were read again; a video call
    // asks for the speaker to be preferred.
    auto switching = self->_applyAudioRouteOption(self->_targetForPlayoutRoute(targetReason, videoCall), targetReason);
    co_await switching;
    if (!self) co_return false;
    self->_enableRemoteTracks(QStringLiteral("🎧 Force enabled remote audio during startup prime: %1"));
    self->_log(QStringLiteral("✅ Remote audio playout prime finished (%1)").arg(reason));
    ok = true;
  } catch (...) {
    if (self)
      self->_log(QStringLiteral("⚠️ Remote audio playout prime failed (%1): %2").arg(reason, recoveryErrorText()));
  }
  co_return ok;
}

void CallAudioManager::wireNativeQuicStateListener(NativeAudioBridge& bridge) {
  // Drops the earlier connection first, so that after a second call only the latest bridge drives
  // the flag. With this as the context object, Qt also ends the connection when the manager is
  // destroyed.
  if (_nativeQuicStateSubscription) disconnect(*_nativeQuicStateSubscription);
  _nativeQuicStateSubscription = connect(&bridge, &NativeAudioBridge::nativeQuicStateChanged, this,
                                         [this](int state) { setNativePipeActive(state == 2); });
  _log(QStringLiteral("🟦 D2.5b native QUIC state listener wired"));
}

void CallAudioManager::setNativePipeActive(bool active) {
  if (active == _nativePipeActive) return;
  _nativePipeActive = active;
  _log(QStringLiteral("🟦 nativePipeActive=%1 (in-app capture stays on, QUIC observer mode)")
           .arg(active ? "true" : "false"));
  Q_EMIT changed();
}

// Without refresh a cached snapshot is reported as it is, and the host is asked only if there is
// none. An empty object means that the manager was destroyed during an await.
QCoro::Task<Json> CallAudioManager::collectDebugSnapshot(bool refresh) {
  QPointer<CallAudioManager> self(this);
  std::optional<NativeAudioRouteSnapshot> snapshot = _lastNativeSnapshot;
  if (refresh) {
    auto refreshing = _routes.refreshDevices();
    co_await refreshing;
    if (!self) co_return Json::object();
  }
  if (refresh || !snapshot) {
    auto snapshotting = self->_routes.getDebugSnapshot();
    snapshot = co_await snapshotting;
    if (!self) co_return Json::object();
  }
  self->_lastNativeSnapshot = snapshot;
  // A reference is enough here, as nothing below suspends and the selection cannot change while
  // the map is filled.
  const std::optional<CallAudioDevice>& selected = self->_selected;
  QStringList outputTypes;
  for (const CallAudioDevice& output : self->_outputs) outputTypes << callAudioDeviceTypeName(output.type);
  auto deviceList = [](const std::vector<NativeAudioDevice>& devices) {
    QStringList entries;
    // Entries read id:type joined by commas, so a speaker a1 and a headset b2 give
    // a1:speaker,b2:bluetooth.
    for (const NativeAudioDevice& d : devices) entries << d.id + QLatin1Char(':') + recoveryNativeTypeName(d.type);
    return entries.join(QLatin1Char(','));
  };
  // With no snapshot each native field is still written, as null, so the set of keys stays the
  // same for whoever reads the report.
  auto orNull = [&](auto read) -> Json { return snapshot ? read(*snapshot) : Json(nullptr); };
  Json map = Json::object();
  map["selected_output_id"] = text(selected ? std::optional(selected->id) : std::nullopt);
  map["selected_output_label"] = text(selected ? std::optional(selected->label) : std::nullopt);
  map["selected_output_type"] = text(selected ? std::optional(callAudioDeviceTypeName(selected->type)) : std::nullopt);
  map["audio_route"] = callAudioRouteName(self->_route).toStdString();
  map["speaker_on"] = self->isSpeakerOn();
  map["user_selected_route"] = self->_userSelectedRoute;
  map["available_outputs"] = outputTypes.join(QLatin1Char(',')).toStdString();
  map["available_output_count"] = self->_outputs.size();
  map["available_input_count"] = self->_inputs.size();
  map["native_audio_mode"] = orNull([](const auto& s) { return Json(s.mode.toStdString()); });
  map["native_audio_mode_raw"] = orNull([](const auto& s) { return Json(s.modeRaw); });
  map["native_speakerphone_on"] = orNull([](const auto& s) { return Json(s.isSpeakerphoneOn); });
  map["native_bluetooth_sco_on"] = orNull([](const auto& s) { return Json(s.isBluetoothScoOn); });
  map["native_microphone_mute"] = orNull([](const auto& s) { return Json(s.isMicrophoneMute); });
  map["native_has_bluetooth_connected"] = orNull([](const auto& s) { return Json(s.hasBluetoothConnected); });
  map["native_has_wired_headset"] = orNull([](const auto& s) { return Json(s.hasWiredHeadset); });
  map["native_current_device_id"] =
      orNull([](const auto& s) { return s.currentDevice ? Json(s.currentDevice->id.toStdString()) : Json(nullptr); });
  map["native_current_device_type"] = orNull([](const auto& s) {
    return s.currentDevice ? Json(recoveryNativeTypeName(s.currentDevice->type).toStdString()) : Json(nullptr);
  });
  map["native_has_input_device"] = orNull([](const auto& s) { return Json(s.hasInputDevice); });
  map["native_current_input_device_id"] = orNull([](const auto& s) {
    return s.currentInputDevice ? Json(s.currentInputDevice->id.toStdString()) : Json(nullptr);
  });
  map["native_current_input_device_type"] = orNull([](const auto& s) {
    return s.currentInputDevice ? Json(recoveryNativeTypeName(s.currentInputDevice->type).toStdString())
                                : Json(nullptr);
  });
  map["native_devices"] = orNull([&](const auto& s) { return Json(deviceList(s.devices).toStdString()); });
  map["native_input_devices"] = orNull([&](const auto& s) { return Json(deviceList(s.inputDevices).toStdString()); });
  co_return map;
}

}  // namespace tamrix
