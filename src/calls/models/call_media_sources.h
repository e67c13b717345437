#pragma once

#include <QString>

namespace tamrix {

// Where a call's media comes from and goes to, as GStreamer element descriptions (an element name
// with its properties, for example "pulsesrc device=alsa_input.usb"). The desktop's devices by
// default; tests and machines without devices name test sources and sinks instead
// ("audiotestsrc is-live=true wave=sine freq=440", "videotestsrc is-live=true", "fakesink").
// The WebRTC path and the call audio host read the same value, so a call never captures from one
// microphone and plays to a speaker the other path does not know.
struct CallMediaSources {
  QString microphone = QStringLiteral("pulsesrc");
  QString camera = QStringLiteral("v4l2src");
  QString speaker = QStringLiteral("pulsesink");

  bool operator==(const CallMediaSources&) const = default;
};

}  // namespace tamrix
