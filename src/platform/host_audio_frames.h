#pragma once

#include <QByteArray>

#include <functional>
#include <mutex>

namespace tamrix::platform {

// A call's PCM frames exchanged with the host on any thread. The host channel carries them
// through the main loop (captured frames as events, played ones in batches); a host that can take
// and give frames on threads of its own offers this side door as well, so the host's capture
// thread and the call's audio thread meet without waiting for a turn of the main loop or a paint.
//
// Either end is set and cleared from any thread. A sink or a writer runs under its own lock: once
// a set or a clear returns, the one it replaced runs no more, so what it captured may go. A sink
// or a writer must not set or clear either end itself.
class HostAudioFrames {
public:
  using FrameFunction = std::function<void(const QByteArray& frame)>;

  // The program's end: takes each captured 20 ms frame, on the host's capture thread, in place of
  // the sink before it. The ticket clears this sink only, so a call that goes after the next one
  // came does not take the next one's frames away.
  quint64 setCaptureSink(FrameFunction sink);
  void clearCaptureSink(quint64 ticket);
  // The host's end: false when no sink takes frames, and the host then publishes the frame on
  // its event channel.
  bool deliverCaptured(const QByteArray& frame) const;

  // The host's end: plays one frame, installed while its playback runs.
  void setPlaybackWriter(FrameFunction writer);
  // The program's end: false when the host plays nothing this way now.
  bool writePlayback(const QByteArray& frame) const;

private:
  mutable std::mutex _captureMutex;
  FrameFunction _captureSink;
  quint64 _captureTicket = 0;
  mutable std::mutex _playbackMutex;
  FrameFunction _playbackWriter;
};

}  // namespace tamrix::platform
