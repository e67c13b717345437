#pragma once

#include "calls/models/call_media_sources.h"

#include <QProcessEnvironment>

namespace tamrix {

// The running program's media sources and sinks: the desktop's devices unless the environment
// names others, each as a GStreamer element description — TAMRIX_CALL_MICROPHONE,
// TAMRIX_CALL_CAMERA and TAMRIX_CALL_SPEAKER (for example "audiotestsrc is-live=true" on a
// machine without a microphone). A blank value keeps the device.
CallMediaSources callMediaSourcesFromEnvironment(const QProcessEnvironment& environment);

}  // namespace tamrix
