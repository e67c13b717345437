#pragma once

#include "services/media/video/video_compressor.h"

#include <QString>

namespace tamrix {

// One blocking transcode of a video file into an MP4 of H.264 video fitted into a preset's box
// at its frame rate (frames are dropped, never made up), with the audio, when there is any, in
// AAC. Runs on a worker thread; false when any step fails (the partial output is removed).
class VideoTranscoder {
public:
  VideoTranscoder() = delete;
  static bool run(const QString& inputPath, const VideoPreset& preset, const QString& outputPath);
};

}  // namespace tamrix
