#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tamrix {

// What a video file holds, as its container and first video stream say.
struct VideoInfo {
  int width = 0;
  int height = 0;
  int64_t durationMs = 0;
  bool hasAudio = false;
  QString videoCodec;  // the decoder's short name ("h264")
  bool operator==(const VideoInfo&) const = default;
};

// The frame box and rate a transcode aims at; the picture is fitted into the box (turned for a
// portrait video), never enlarged.
struct VideoPreset {
  int width = 0;
  int height = 0;
  int fps = 0;
  static VideoPreset compact() { return {640, 480, 24}; }
  static VideoPreset balanced() { return {1280, 720, 30}; }
};

// The platform's video facilities: media information, a still frame as JPEG, and H.264 + AAC
// transcodes. The codecs live in the video codec module (`VideoCodecs`), loaded the first time one
// is needed, so that a start maps none of their libraries; without it every form answers "cannot".
// The work runs on the background pool; transcodes run one at a time, and a second one asked for
// meanwhile fails to its caller.
class VideoCompressor {
public:
  VideoCompressor() = default;

  // Blocking forms, for the pool (and tests).
  static std::optional<VideoInfo> readInfo(const QString& path);
  // Decodes the frame at `atMs` (the last one before it, or the last of a shorter video) and writes
  // it to `outPath` as JPEG of `quality`; false when it cannot.
  static bool writeStill(const QString& path, int atMs, int quality, const QString& outPath);
  // The frame size a preset gives a video of `width` × `height` (even sides).
  static std::pair<int, int> fittedSize(int width, int height, const VideoPreset& preset);
  // Whether this process can encode H.264 (the library may be built without it).
  static bool hasH264Encoder();

  QCoro::Task<std::optional<VideoInfo>> mediaInfo(QString path);
  // A JPEG still at `atMs` in the private temporary folder; none when it cannot be made.
  QCoro::Task<std::optional<QString>> thumbnail(QString path, int atMs, int quality);
  // The transcoded copy in the private temporary folder; none when it cannot be made (no H.264
  // encoder, an unreadable input). Throws `AppException` when another transcode is running.
  QCoro::Task<std::optional<QString>> compress(QString path, VideoPreset preset);
  bool isCompressing() const { return *_compressing; }

private:
  // Shared with a running transcode, which may end after this object went away.
  std::shared_ptr<bool> _compressing = std::make_shared<bool>(false);
};

}  // namespace tamrix
