#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "audio_route" and "audio_route_events": the multimedia outputs as devices
// (their ids, descriptions and a type guessed from the description), the chosen output (the
// system default until one is chosen), and a "devicesChanged" event when the outputs change or a
// re-scan is asked. There is no earpiece and no speakerphone switch on a desktop.
class LinuxAudioRouteHost : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "audio_route";
  static constexpr const char* kEvents = "audio_route_events";

  struct Output {
    QString id;
    QString description;
    bool isDefault = false;
  };
  // The outputs now; empty reads the multimedia devices.
  using OutputSource = std::function<std::vector<Output>()>;

  explicit LinuxAudioRouteHost(HostChannel& channel, OutputSource outputs = {}, QObject* parent = nullptr);

  // "bluetooth", "usb", "wired" or "speaker", from an output's description.
  static QString typeFor(const QString& description);
  QVariantList devices() const;
  std::optional<QVariantMap> currentDevice() const;
  // Tells the program that the outputs changed.
  void publishChange(const QString& reason);

private:
  QVariantMap _deviceMap(const Output& output) const;

  HostChannel& _channel;
  OutputSource _outputs;
  std::optional<QString> _chosen;
  bool _watching = false;
  bool _callRouting = false;
  QString _phase;
};

}  // namespace tamrix::platform
