/*
 * Translates between the host's loosely typed answers and typed audio devices, and caches what it
 * learns. State arrives in two ways: a caller awaits a host method and its answer updates the
 * cache, or the host publishes an event that _onEvent stores. Both ways write the same fields and
 * then emit changed, so a listener reads the accessors after the signal. Host channel errors are
 * logged and turned into a fallback value instead of reaching the caller.
 */
#include "services/host/native_audio_route_service.h"

#include "logging/leveled_logger.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_sound_server.h"

#include <QVariantList>

#include <algorithm>

namespace tamrix {

namespace {

const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("NativeAudioRouteService"));
  return logger;
}

// The type must match exactly; an invalid or null variant, as QVariantMap::value gives for a
// missing key, is not a map.
bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

// Entries that are not maps are skipped, and a value that is no list yields an empty vector, so a
// malformed answer reads as no devices.
std::vector<NativeAudioDevice> devicesFrom(const QVariant& value) {
  std::vector<NativeAudioDevice> out;
  for (const QVariant& item : value.toList()) {
    if (isMap(item)) out.push_back(NativeAudioDevice::fromMap(item.toMap()));
  }
  return out;
}

NativeAudioDevice builtIn(const char* id, const char* name, NativeAudioDeviceType type) {
  NativeAudioDevice d;
  d.id = QString::fromLatin1(id);
  // UTF-8 here because display names may hold non-Latin text, while the ids are plain ASCII.
  d.name = QString::fromUtf8(name);
  d.type = type;
  d.isConnected = true;
  return d;
}

}  // namespace

NativeAudioDevice NativeAudioDevice::fromMap(const QVariantMap& map) {
  // Starts from the struct's defaults, so an absent id or name stays "unknown" or "Unknown Device"
  // instead of becoming empty.
  NativeAudioDevice d;
  if (map.contains("id")) d.id = map.value("id").toString();
  if (map.contains("name")) d.name = map.value("name").toString();
  const QString type = map.value("type").toString().toLower();
  const std::pair<const char*, NativeAudioDeviceType> types[] = {{"earpiece", NativeAudioDeviceType::earpiece},
                                                                 {"speaker", NativeAudioDeviceType::speaker},
                                                                 {"bluetooth", NativeAudioDeviceType::bluetooth},
                                                                 {"wired", NativeAudioDeviceType::wired},
                                                                 {"usb", NativeAudioDeviceType::usb}};
  // The text was lowered above, so "Bluetooth" matches too; a text outside the table leaves the
  // type unknown.
  for (const auto& [text, value] : types) {
    if (type == QLatin1String(text)) d.type = value;
  }
  d.isConnected = map.value("isConnected").toBool();
  // A null address stays unset, which keeps it distinct from an address that is an empty string.
  if (map.contains("address") && !map.value("address").isNull()) d.address = map.value("address").toString();
  return d;
}

const NativeAudioDevice& NativeAudioDevice::earpiece() {
  // A desktop has no earpiece: the route stands for the system's own output.
  static const NativeAudioDevice d =
      builtIn("earpiece", platform::LinuxSoundServer::kSystemOutput, NativeAudioDeviceType::earpiece);
  return d;
}
const NativeAudioDevice& NativeAudioDevice::speaker() {
  static const NativeAudioDevice d = builtIn("speaker", "Громкая связь", NativeAudioDeviceType::speaker);
  return d;
}
const NativeAudioDevice& NativeAudioDevice::bluetooth() {
  static const NativeAudioDevice d = builtIn("bluetooth", "Bluetooth", NativeAudioDeviceType::bluetooth);
  return d;
}
std::vector<NativeAudioDevice> NativeAudioDevice::fallbackDevices() { return {earpiece(), speaker()}; }

NativeAudioRouteSnapshot NativeAudioRouteSnapshot::fromMap(const QVariantMap& map) {
  NativeAudioRouteSnapshot s;
  if (map.contains("mode")) s.mode = map.value("mode").toString();
  if (map.contains("modeRaw")) s.modeRaw = map.value("modeRaw").toInt();
  s.isSpeakerphoneOn = map.value("isSpeakerphoneOn").toBool();
  s.isBluetoothScoOn = map.value("isBluetoothScoOn").toBool();
  s.isMicrophoneMute = map.value("isMicrophoneMute").toBool();
  s.hasBluetoothConnected = map.value("hasBluetoothConnected").toBool();
  s.hasWiredHeadset = map.value("hasWiredHeadset").toBool();
  s.devices = devicesFrom(map.value("devices"));
  s.inputDevices = devicesFrom(map.value("inputDevices"));
  // Anything but a map leaves the optional empty, so no placeholder device named "unknown" appears
  // as the current one.
  if (isMap(map.value("currentDevice")))
    s.currentDevice = NativeAudioDevice::fromMap(map.value("currentDevice").toMap());
  if (isMap(map.value("currentInputDevice")))
    s.currentInputDevice = NativeAudioDevice::fromMap(map.value("currentInputDevice").toMap());
  // The host's own flag wins, even when it contradicts the list; without it, one listed input
  // device is enough for true.
  s.hasInputDevice = map.contains("hasInputDevice") ? map.value("hasInputDevice").toBool() : !s.inputDevices.empty();
  return s;
}

NativeAudioRouteSnapshot NativeAudioRouteSnapshot::fallback(const std::optional<NativeAudioDevice>& current,
                                                            const std::vector<NativeAudioDevice>& devices) {
  // Derives the flags from what the caller knows. Fields with no source here keep their defaults,
  // such as modeRaw at -1 and empty input devices.
  NativeAudioRouteSnapshot s;
  s.mode = QStringLiteral("fallback");
  // Testing the optional first makes both flags false when there is no current device.
  s.isSpeakerphoneOn = current && current->type == NativeAudioDeviceType::speaker;
  s.isBluetoothScoOn = current && current->type == NativeAudioDeviceType::bluetooth;
  auto any = [&](auto pred) { return std::any_of(devices.begin(), devices.end(), pred); };
  s.hasBluetoothConnected = any([](const auto& d) { return d.type == NativeAudioDeviceType::bluetooth; });
  // A USB device counts as a wired headset here, so a list with only a usb entry sets this flag.
  s.hasWiredHeadset =
      any([](const auto& d) { return d.type == NativeAudioDeviceType::wired || d.type == NativeAudioDeviceType::usb; });
  s.devices = devices;
  s.currentDevice = current;
  return s;
}

NativeAudioRouteService::NativeAudioRouteService(platform::HostChannel& host, QObject* parent)
    : QObject(parent), _host(host) {
  // Passing this as the receiver ends the connection when the service is destroyed.
  connect(_host.events(QString::fromLatin1(kEvents)), &platform::HostEventChannel::published, this,
          &NativeAudioRouteService::_onEvent);
}

// Answers at once from the cached list, whereas isBluetoothConnected asks the host and leaves the
// cache as it is.
bool NativeAudioRouteService::hasBluetoothConnected() const {
  return std::any_of(_devices.begin(), _devices.end(),
                     [](const auto& d) { return d.type == NativeAudioDeviceType::bluetooth; });
}

QCoro::Task<std::vector<NativeAudioDevice>> NativeAudioRouteService::getAudioDevices() {
  try {
    auto call = _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("getAudioDevices"));
    const QVariant answer = co_await call;
    // A null answer keeps the cached list and emits nothing, but an empty list is a real answer
    // and clears it.
    if (answer.isValid() && !answer.isNull()) {
      _devices = devicesFrom(answer);
      Q_EMIT changed();
    }
    // A copy in a local: GCC 12 moves out of a member named in `co_return`.
    std::vector<NativeAudioDevice> known = _devices;
    co_return known;
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: getAudioDevices error: ") + QString::fromUtf8(e.what()));
    // The fallback goes only to this caller; devices() still returns the list known before the
    // error.
    co_return NativeAudioDevice::fallbackDevices();
  }
}

QCoro::Task<std::optional<NativeAudioDevice>> NativeAudioRouteService::getCurrentDevice() {
  try {
    auto call = _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("getCurrentAudioDevice"));
    const QVariant answer = co_await call;
    // Any other answer leaves the cached device in place, and that device is returned without a
    // signal.
    if (isMap(answer)) {
      _current = NativeAudioDevice::fromMap(answer.toMap());
      Q_EMIT changed();
    }
    std::optional<NativeAudioDevice> current = _current;
    co_return current;
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: getCurrentAudioDevice error: ") +
                  QString::fromUtf8(e.what()));
    // On an error the caller gets nothing, though currentDevice() keeps its earlier value.
    co_return std::nullopt;
  }
}

// The id is taken by value because the coroutine can suspend, and a reference to a caller's
// temporary could be gone when it resumes.
QCoro::Task<bool> NativeAudioRouteService::setAudioDevice(QString deviceId) {
  QString id = deviceId.trimmed();
  // The host is sent one spelling only, and the lookups below compare against that same id.
  if (id == QLatin1String("speakerphone")) id = QStringLiteral("speaker");
  try {
    auto call =
        _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("setAudioDevice"), QVariantMap{{"deviceId", id}});
    const QVariant answer = co_await call;
    // Only a boolean true confirms the switch; a number 1 or the text "true" would convert to true
    // but is refused by the type check.
    const bool switched = answer.typeId() == QMetaType::Bool && answer.toBool();
    if (!switched) co_return false;
    // Searched after the await, so the lookup sees a list that an event may have replaced
    // meanwhile. A listed entry is preferred since it carries the host's name and address; the
    // built-in devices serve only ids missing from the list.
    auto known = std::find_if(_devices.begin(), _devices.end(), [&](const auto& d) { return d.id == id; });
    if (known != _devices.end()) {
      _current = *known;
    } else {
      for (const NativeAudioDevice* d :
           {&NativeAudioDevice::speaker(), &NativeAudioDevice::earpiece(), &NativeAudioDevice::bluetooth()}) {
        if (d->id == id) _current = *d;
      }
    }
    // An id the host confirmed but nobody knows keeps the current device.
    Q_EMIT changed();
    co_return true;
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: setAudioDevice error: ") + QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    // Other standard exceptions also become false here, while the remaining host calls catch only
    // HostChannelException and pass the rest to whoever awaits them.
    log().warning(QStringLiteral("NativeAudioRouteService: setAudioDevice unexpected error: ") +
                  QString::fromUtf8(e.what()));
  }
  co_return false;
}

// Takes nothing from the answer: the cached list changes only through getAudioDevices or a
// devicesChanged event.
QCoro::Task<void> NativeAudioRouteService::refreshDevices() {
  try {
    auto call = _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("refreshDevices"));
    co_await call;
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: refreshDevices error: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<bool> NativeAudioRouteService::isBluetoothConnected() {
  try {
    auto call = _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("isBluetoothConnected"));
    const QVariant answer = co_await call;
    co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: isBluetoothConnected error: ") +
                  QString::fromUtf8(e.what()));
    co_return false;
  }
}

QCoro::Task<std::optional<NativeAudioRouteSnapshot>> NativeAudioRouteService::getDebugSnapshot() {
  try {
    auto call = _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("getDebugSnapshot"));
    const QVariant answer = co_await call;
    if (isMap(answer)) {
      _snapshot = NativeAudioRouteSnapshot::fromMap(answer.toMap());
      Q_EMIT changed();
    }
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: getDebugSnapshot error: ") + QString::fromUtf8(e.what()));
  }
  // Reached after an error or an unusable answer as well, so the caller may get an earlier
  // snapshot, or none if there has not been one.
  std::optional<NativeAudioRouteSnapshot> last = _snapshot;
  co_return last;
}

// A failure is only logged, so the caller cannot tell whether the host applied the setting.
QCoro::Task<void> NativeAudioRouteService::setCallAudioRoutingEnabled(bool enabled, QString phase) {
  try {
    auto call = _host.invoke(QString::fromLatin1(kChannel), QStringLiteral("setCallAudioRoutingEnabled"),
                             QVariantMap{{"enabled", enabled}, {"phase", phase}});
    co_await call;
  } catch (const platform::HostChannelException& e) {
    log().warning(QStringLiteral("NativeAudioRouteService: setCallAudioRoutingEnabled error: ") +
                  QString::fromUtf8(e.what()));
  }
}

void NativeAudioRouteService::_onEvent(const QVariant& payload) {
  if (!isMap(payload)) return;
  const QVariantMap map = payload.toMap();
  if (map.value("event").toString() != QLatin1String("devicesChanged")) return;
  // The keys are treated differently: an event without "devices" keeps the known list, but one
  // without a "currentDevice" map clears the current device.
  if (map.contains("devices")) _devices = devicesFrom(map.value("devices"));
  _current = isMap(map.value("currentDevice"))
                 ? std::optional(NativeAudioDevice::fromMap(map.value("currentDevice").toMap()))
                 : std::nullopt;
  if (isMap(map.value("snapshot"))) _snapshot = NativeAudioRouteSnapshot::fromMap(map.value("snapshot").toMap());
  const bool hasReason = map.contains("reason") && !map.value("reason").isNull();
  // An event without a reason keeps the previous one, so lastReason() can be older than the latest
  // event.
  if (hasReason) _reason = map.value("reason").toString();
  // All fields are stored before either signal, so listeners see one consistent state. An event
  // without a reason emits changed alone.
  Q_EMIT changed();
  if (hasReason) Q_EMIT routeChanged();
  log().info(QStringLiteral("NativeAudioRouteService: Devices updated (%1 devices, reason=%2)")
                 .arg(_devices.size())
                 .arg(_reason.value_or(QStringLiteral("null"))));
}

}  // namespace tamrix
