#pragma once

#include "calls/models/call_media_sources.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

typedef struct _GstElement GstElement;

namespace tamrix {

namespace platform {
class VideoTextureRegistry;
}

// The one GStreamer pipeline of a call: its playback (every peer's audio through one mixer, the
// echo probe that `webrtcdsp` cancels from the microphone, the speaker), the home of the captures
// and of the peers' bins, and the bus that brings what the streaming threads report to the main
// thread: errors and warnings logged with their peer, decoded audio levels to the owner.
class WebRtcCallPipeline : public QObject {
  Q_OBJECT
public:
  // A `level` window of a peer's decoded audio: its linear level (0..1) and how many seconds of
  // audio it measured (stream time). On the main thread.
  using LevelHandler = std::function<void(int peer, quint64 generation, double linear, double seconds)>;

  WebRtcCallPipeline(CallMediaSources sources, LevelHandler onLevel, QObject* parent = nullptr);
  ~WebRtcCallPipeline() override;

  static void ensureGstreamer();
  // A bin from a launch description, its unlinked pads ghosted; throws with the description.
  static GstElement* parsedBin(const QString& description);

  const CallMediaSources& sources() const { return _sources; }
  void setSources(CallMediaSources sources) { _sources = std::move(sources); }
  // Where video frames go (the registry the call screen's tiles read); none keeps them off the
  // screen.
  void setVideoTextures(platform::VideoTextureRegistry* textures);
  platform::VideoTextureRegistry* textures() const;
  // Gives the texture back to the registry and forgets it.
  void releaseTexture(std::optional<int>& id);

  // The pipeline, made and started on first use, with its playback in place before any capture:
  // `webrtcdsp` looks its probe up when it starts. A speaker that cannot start is replaced by a
  // silent sink (logged), so the call still connects.
  GstElement* started();
  // Null while no media runs.
  GstElement* pipeline() const { return _pipeline; }
  GstElement* mixer() const { return _mixer; }
  // The name of this call's echo probe, for the microphone's `webrtcdsp`.
  const QString& echoProbeName() const { return _echoProbeName; }
  // Stops `element` and takes it out of the pipeline; nothing while no pipeline runs.
  void remove(GstElement* element);
  void stop();

private:
  GstElement* _startedWith(const QString& speaker);
  void _onLevel(int peer, quint64 generation, double linear, double seconds);

  CallMediaSources _sources;
  LevelHandler _onLevelHandler;
  QPointer<platform::VideoTextureRegistry> _textures;
  GstElement* _pipeline = nullptr;
  GstElement* _mixer = nullptr;
  QString _echoProbeName;
};

}  // namespace tamrix
