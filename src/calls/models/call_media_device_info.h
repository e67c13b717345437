#pragma once

#include <QString>

namespace tamrix {

// One entry of the media device enumeration: an input or output the media stack can open.
struct CallMediaDeviceInfo {
  QString deviceId;
  QString label;
  QString kind;  // "audioinput", "audiooutput", "videoinput"

  bool operator==(const CallMediaDeviceInfo&) const = default;
};

}  // namespace tamrix
