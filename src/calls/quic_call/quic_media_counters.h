#pragma once

#include <cstdint>

namespace tamrix {

// What the statistics of a call's QUIC media report under these names. The parts that do the work
// count into one copy the service owns: the capture, the send path, the receive path and the
// playback. `start` sets the first thirteen (down to `queuedFrames`) back to 0; the others count
// for the life of the service.
struct QuicMediaCounters {
  int captureCount = 0;
  int64_t captureBytes = 0;
  int txCount = 0;
  int64_t txBytes = 0;
  int rxCount = 0;
  int64_t rxBytes = 0;
  int rxDatagrams = 0;
  int playbackWrites = 0;
  int invalidDatagrams = 0;
  int pingFrames = 0;
  int sendAttempts = 0;
  int sendErrors = 0;
  // Captured audio frames and video frames not yet sent; an indicator, not an exact backlog.
  int queuedFrames = 0;
  int videoTxFrames = 0;
  int videoRxFrames = 0;
  int audioSendEnqueueCount = 0;
  int videoSendEnqueueCount = 0;
  int audioSentTotal = 0;
  int videoSentTotal = 0;
  int audioQueuePeakDepth = 0;
  int videoQueuePeakDepth = 0;
  int opusTxFrames = 0;
  int pcmFallbackFrames = 0;

  // What a new run of the pipeline counts afresh.
  void resetForStart() {
    captureCount = 0;
    captureBytes = 0;
    txCount = 0;
    txBytes = 0;
    rxCount = 0;
    rxBytes = 0;
    rxDatagrams = 0;
    playbackWrites = 0;
    invalidDatagrams = 0;
    pingFrames = 0;
    sendAttempts = 0;
    sendErrors = 0;
    queuedFrames = 0;
  }
};

}  // namespace tamrix
