#pragma once

#include "calls/models/call_media_sources.h"

namespace tamrix {

// Whether a capture of the call's microphone and/or camera can be opened right now: the same
// sources the call would capture from are opened into a sink and released at once. A device that
// is missing, busy in another program or refused raises with the pipeline's reason.
class MediaCaptureProbe {
public:
  static void open(const CallMediaSources& sources, bool audio, bool video);
};

}  // namespace tamrix
