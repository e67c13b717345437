#pragma once

#include "services/media/video/video_compressor.h"

#include <QString>

#include <optional>

namespace tamrix {

// What the video codec module gives the program: media information, stills and transcodes of
// video files. Blocking calls, safe from several pool threads at once.
class VideoCodecs {
public:
  virtual ~VideoCodecs() = default;

  virtual std::optional<VideoInfo> readInfo(const QString& path) = 0;
  // The frame at `atMs` (the last one before it, or the last of a shorter video) as a JPEG of
  // `quality` at `outPath`; false when it cannot.
  virtual bool writeStill(const QString& path, int atMs, int quality, const QString& outPath) = 0;
  virtual bool hasH264Encoder() = 0;
  // An MP4 of H.264 video fitted into the preset's box, audio in AAC; false (nothing left at
  // `outputPath`) when any step fails.
  virtual bool transcode(const QString& inputPath, const VideoPreset& preset, const QString& outputPath) = 0;

  // The module's codecs, loaded on the first call (from any thread); null when the module is
  // missing, with `error` saying where it was looked for.
  static VideoCodecs* load(QString* error = nullptr);
  static QString moduleName() { return QStringLiteral("video_codecs"); }
};

}  // namespace tamrix
