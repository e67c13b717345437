/*
 * Passes frames between threads by calling the installed function directly on the deliverer's
 * thread, with capture and playback each under a mutex of their own so that neither holds up the
 * other.
 */
#include "platform/host_audio_frames.h"

#include <utility>

namespace tamrix::platform {

// The one replaced is destroyed after the lock is let go: the lock guard goes first.
quint64 HostAudioFrames::setCaptureSink(FrameFunction sink) {
  FrameFunction replaced;
  std::lock_guard lock(_captureMutex);
  replaced = std::exchange(_captureSink, std::move(sink));
  return ++_captureTicket;
}

void HostAudioFrames::clearCaptureSink(quint64 ticket) {
  FrameFunction replaced;
  std::lock_guard lock(_captureMutex);
  // The first sink gets ticket 1 and the next 2; clearing 1 then does nothing, as the sink in
  // place belongs to 2.
  if (ticket == _captureTicket) replaced = std::exchange(_captureSink, {});
}

bool HostAudioFrames::deliverCaptured(const QByteArray& frame) const {
  std::lock_guard lock(_captureMutex);
  if (!_captureSink) return false;
  _captureSink(frame);
  return true;
}

void HostAudioFrames::setPlaybackWriter(FrameFunction writer) {
  FrameFunction replaced;
  std::lock_guard lock(_playbackMutex);
  replaced = std::exchange(_playbackWriter, std::move(writer));
}

bool HostAudioFrames::writePlayback(const QByteArray& frame) const {
  std::lock_guard lock(_playbackMutex);
  if (!_playbackWriter) return false;
  _playbackWriter(frame);
  return true;
}

}  // namespace tamrix::platform
