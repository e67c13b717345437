/*
 * Answers questions about the audio outputs on a host channel and publishes an event when they
 * change. The output list is not cached: each answer reads the source again and applies the chosen
 * id to it. A choice made through setAudioDevice is recorded and announced here, but no stream is
 * moved by this code. The handlers reach the object through a guarded pointer, so a call after its
 * end fails cleanly.
 */
#include "platform/linux/linux_audio_route_host.h"

#include "platform/host_channel.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>

namespace tamrix::platform {

namespace {

std::vector<LinuxAudioRouteHost::Output> multimediaOutputs() {
  std::vector<LinuxAudioRouteHost::Output> out;
  const QAudioDevice fallback = QMediaDevices::defaultAudioOutput();
  for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
    out.push_back({QString::fromUtf8(device.id()), device.description(), device.id() == fallback.id()});
  }
  return out;
}

}  // namespace

// The first match wins, so the order matters: "USB Headset" is "usb" and not "wired", and
// "Bluetooth Headset" is "bluetooth". A description with none of the words counts as a speaker.
QString LinuxAudioRouteHost::typeFor(const QString& description) {
  const QString text = description.toLower();
  if (text.contains(QLatin1String("bluetooth")) || text.contains(QLatin1String("bluez")) ||
      text.contains(QLatin1String("airpods")))
    return QStringLiteral("bluetooth");
  if (text.contains(QLatin1String("usb"))) return QStringLiteral("usb");
  if (text.contains(QLatin1String("headphone")) || text.contains(QLatin1String("headset")))
    return QStringLiteral("wired");
  return QStringLiteral("speaker");
}

QVariantMap LinuxAudioRouteHost::_deviceMap(const Output& output) const {
  return {
      {"id", output.id}, {"name", output.description}, {"type", typeFor(output.description)}, {"isConnected", true}};
}

QVariantList LinuxAudioRouteHost::devices() const {
  QVariantList list;
  for (const Output& output : _outputs()) list << _deviceMap(output);
  return list;
}

// The chosen output wins while it is present, then the first one marked default, then the first in
// the list; nullopt means there are no outputs. The choice is kept when its device is unplugged,
// so it takes effect again if that id comes back.
std::optional<QVariantMap> LinuxAudioRouteHost::currentDevice() const {
  // Held in a local because `fallback` points into it until the return.
  const auto outputs = _outputs();
  const Output* fallback = nullptr;
  for (const Output& output : outputs) {
    if (_chosen && output.id == *_chosen) return _deviceMap(output);
    if (output.isDefault && !fallback) fallback = &output;
  }
  if (!fallback && !outputs.empty()) fallback = &outputs.front();
  if (!fallback) return std::nullopt;
  return _deviceMap(*fallback);
}

void LinuxAudioRouteHost::publishChange(const QString& reason) {
  QVariantMap event{{"event", "devicesChanged"}, {"devices", devices()}, {"reason", reason}};
  // With no outputs the key is left out instead of holding a null.
  if (auto current = currentDevice()) event.insert(QStringLiteral("currentDevice"), *current);
  _channel.publish(QLatin1String(kEvents), event);
}

LinuxAudioRouteHost::LinuxAudioRouteHost(HostChannel& channel, OutputSource outputs, QObject* parent)
    : QObject(parent), _channel(channel), _outputs(std::move(outputs)) {
  // A caller that passes its own source gets no watcher, and has to call publishChange itself when
  // the outputs change.
  if (!_outputs) {
    // The multimedia devices are read, and watched, from the first question on: starting the
    // multimedia layer costs time that a run without calls should not pay.
    QPointer<LinuxAudioRouteHost> guard(this);
    _outputs = [guard] {
      // The watcher is made on the first read only and is connected before the list is taken, so a
      // later change is not missed.
      if (guard && !guard->_watching) {
        guard->_watching = true;
        auto* watcher = new QMediaDevices(guard.data());
        QObject::connect(watcher, &QMediaDevices::audioOutputsChanged, guard.data(), [guard] {
          if (guard) guard->publishChange(QStringLiteral("system"));
        });
      }
      return multimediaOutputs();
    };
  }
  const QString name = QLatin1String(kChannel);
  QPointer<LinuxAudioRouteHost> self(this);
  // The channel keeps these handlers when this object goes; a call then fails as unsupported
  // instead of reaching a deleted host.
  auto alive = [self] {
    if (!self) throw HostChannelNotSupportedException(QLatin1String(kChannel), QStringLiteral("audio route"));
    return self.data();
  };
  channel.setHandler(name, QStringLiteral("getAudioDevices"),
                     [alive](QVariant) -> QCoro::Task<QVariant> { co_return alive()->devices(); });
  channel.setHandler(name, QStringLiteral("getCurrentAudioDevice"), [alive](QVariant) -> QCoro::Task<QVariant> {
    const auto current = alive()->currentDevice();
    co_return current ? QVariant(*current) : QVariant();
  });
  channel.setHandler(name, QStringLiteral("setAudioDevice"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    LinuxAudioRouteHost* host = alive();
    const QString id = arguments.toMap().value(QStringLiteral("deviceId")).toString();
    // An id that is not among the present outputs changes nothing and answers false.
    for (const Output& output : host->_outputs()) {
      if (output.id == id) {
        host->_chosen = id;
        host->publishChange(QStringLiteral("manual"));
        co_return QVariant(true);
      }
    }
    co_return QVariant(false);
  });
  channel.setHandler(name, QStringLiteral("refreshDevices"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive()->publishChange(QStringLiteral("refresh"));
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("isBluetoothConnected"), [alive](QVariant) -> QCoro::Task<QVariant> {
    for (const Output& output : alive()->_outputs())
      if (typeFor(output.description) == QLatin1String("bluetooth")) co_return QVariant(true);
    co_return QVariant(false);
  });
  channel.setHandler(name, QStringLiteral("getDebugSnapshot"), [alive](QVariant) -> QCoro::Task<QVariant> {
    LinuxAudioRouteHost* host = alive();
    const QVariantList devices = host->devices();
    bool bluetooth = false;
    bool wired = false;
    for (const QVariant& d : devices) {
      const QString type = d.toMap().value(QStringLiteral("type")).toString();
      bluetooth = bluetooth || type == QLatin1String("bluetooth");
      // A USB output counts as a wired headset here, although typeFor keeps the two types apart.
      wired = wired || type == QLatin1String("wired") || type == QLatin1String("usb");
    }
    QVariantMap snapshot{{"mode", host->_callRouting ? QStringLiteral("call") : QStringLiteral("normal")},
                         {"modeRaw", host->_callRouting ? 1 : 0},
                         {"hasBluetoothConnected", bluetooth},
                         {"hasWiredHeadset", wired},
                         {"devices", devices}};
    if (auto current = host->currentDevice()) snapshot.insert(QStringLiteral("currentDevice"), *current);
    co_return snapshot;
  });
  channel.setHandler(name, QStringLiteral("setCallAudioRoutingEnabled"),
                     [alive](QVariant arguments) -> QCoro::Task<QVariant> {
                       LinuxAudioRouteHost* host = alive();
                       const QVariantMap map = arguments.toMap();
                       // Shows up as the snapshot's mode; a missing `enabled` reads as false.
                       host->_callRouting = map.value(QStringLiteral("enabled")).toBool();
                       host->_phase = map.value(QStringLiteral("phase")).toString();
                       co_return QVariant();
                     });
}

}  // namespace tamrix::platform
