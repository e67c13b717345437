#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "macos_permissions". This desktop has no permission gate for media: the
// microphone and the camera read as granted when such a device is there and as "unavailable" when
// none is (nothing to grant, nothing refused); notifications likewise by the notification service
// on the session bus, running or started by the bus on demand. Requests ask nobody and answer the
// same statuses.
// There is no privacy pane to open, so "openSystemSettings" stays unanswered.
class LinuxPermissionsHost {
public:
  static constexpr const char* kChannel = "macos_permissions";
  using Presence = std::function<bool()>;

  struct Probes {
    Presence microphone;     // empty: the configured call microphone, else a sound card's capture device
    Presence camera;         // empty: the configured call camera, else a video capture device
    Presence notifications;  // empty: org.freedesktop.Notifications on the session bus (held or activatable)
  };

  // Registers the handlers on `channel`; they stay registered after this object is gone. The
  // environment names the call's media sources as the call code reads them (TAMRIX_CALL_MICROPHONE,
  // TAMRIX_CALL_CAMERA, GStreamer element descriptions).
  explicit LinuxPermissionsHost(HostChannel& channel, Probes probes = {},
                                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

  // Whether a call can capture from `configured` (a source description, blank for the desktop's
  // device): a source that reads no device (a test signal, a file) is always there; a device
  // source (pulsesrc, v4l2src and the like) is there when `device` finds one. A machine without a
  // microphone that is configured to call with a test tone must not read as one without media.
  static bool sourcePresent(const QString& configured, const Presence& device);

  // Read from the device nodes under `devices` (`/dev`): asking the multimedia devices instead
  // would load every GStreamer plugin (and through them the GL and Vulkan drivers) into the
  // process just to learn whether a microphone or a camera is plugged in.
  static bool hasAudioInput(const QString& devices = QStringLiteral("/dev"));
  static bool hasVideoInput(const QString& devices = QStringLiteral("/dev"));
  static bool hasNotificationService();
};

}  // namespace tamrix::platform
