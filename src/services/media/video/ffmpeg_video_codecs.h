#pragma once

#include "services/media/video/video_codecs.h"

namespace tamrix {

// The video facilities over the FFmpeg libraries, built into the video codec module with them.
class FfmpegVideoCodecs : public VideoCodecs {
public:
  std::optional<VideoInfo> readInfo(const QString& path) override;
  bool writeStill(const QString& path, int atMs, int quality, const QString& outPath) override;
  bool hasH264Encoder() override;
  bool transcode(const QString& inputPath, const VideoPreset& preset, const QString& outputPath) override;
};

}  // namespace tamrix
