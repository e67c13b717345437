/*
 * Reads facts from a video file, cuts one JPEG still out of it, and hands transcodes on to
 * VideoTranscoder, all through the FFmpeg libraries. Reading and still-making each open their own
 * input and share nothing but the process-wide log level. Smart pointers own the FFmpeg objects,
 * so an early return frees whatever was made until then. The exported function at the end hands
 * out the one object behind these calls.
 */
#include "services/media/video/ffmpeg_video_codecs.h"

#include "services/media/video/video_transcoder.h"

#include <QImage>
#include <QImageWriter>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <mutex>

namespace tamrix {

namespace {

// The libraries print their own progress lines on the standard error; only their errors are of use.
void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Null when the file cannot be opened or its streams cannot be probed. avformat_open_input frees
// the context itself on failure, so the raw pointer gets an owner only after success.
std::unique_ptr<AVFormatContext, InputCloser> openInput(const QString& path) {
  AVFormatContext* raw = nullptr;
  const QByteArray name = path.toUtf8();
  if (avformat_open_input(&raw, name.constData(), nullptr, nullptr) < 0) return nullptr;
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
  return input;
}

// A QImage copy of a decoded frame.
QImage toImage(const AVFrame* frame) {
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return {};
  QImage image(frame->width, frame->height, QImage::Format_RGB888);
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  // QImage pads each row to a multiple of four bytes, so the real row length must be passed: 101
  // pixels take 303 bytes but a stride of 304.
  int stride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
  sws_freeContext(sws);
  return image;
}

}  // namespace

std::optional<VideoInfo> FfmpegVideoCodecs::readInfo(const QString& path) {
  quietLibraries();
  auto input = openInput(path);
  if (!input) return std::nullopt;
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return std::nullopt;
  const AVCodecParameters* params = input->streams[video]->codecpar;
  if (params->width < 1 || params->height < 1) return std::nullopt;
  VideoInfo info;
  info.width = params->width;
  info.height = params->height;
  // The container's duration is in microseconds, so the divisor is 1000: 12,345,678 becomes 12,345
  // ms. An unknown duration is a negative marker, fails the test and leaves 0.
  if (input->duration > 0) info.durationMs = input->duration / (AV_TIME_BASE / 1000);
  info.hasAudio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  if (const AVCodecDescriptor* d = avcodec_descriptor_get(params->codec_id))
    info.videoCodec = QString::fromLatin1(d->name);
  return info;
}

bool FfmpegVideoCodecs::writeStill(const QString& path, int atMs, int quality, const QString& outPath) {
  quietLibraries();
  auto input = openInput(path);
  if (!input) return false;
  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return false;
  AVStream* stream = input->streams[index];
  std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return false;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
  // Times count in the stream's own time base: with 1/90000, 1500 ms becomes 135000. The backward
  // seek aims at a keyframe no later than the target, as decoding has to start from one; if it
  // fails, decoding goes on from where the input stands.
  const int64_t target = av_rescale_q(atMs, AVRational{1, 1000}, stream->time_base);
  av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  QImage still;
  bool reached = false;
  // Overwrites `still` with each frame the decoder has ready and stops at the first one timed at
  // or past the target: for 1010 ms with frames at 1000 and 1040, the one at 1040. A frame without
  // a timestamp never ends the search.
  auto drain = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      still = toImage(frame.get());
      const int64_t pts = frame->best_effort_timestamp;
      av_frame_unref(frame.get());
      if (pts != AV_NOPTS_VALUE && pts >= target) {
        reached = true;
        return;
      }
    }
  };
  while (!reached && av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(codec.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  if (!reached) {
    // A null packet makes the decoder release the frames it still holds back, so a video shorter
    // than `atMs` ends up with its last frame.
    avcodec_send_packet(codec.get(), nullptr);
    drain();
  }
  if (still.isNull()) return false;
  QImageWriter writer(outPath, "jpeg");
  writer.setQuality(quality);
  return writer.write(still);
}

bool FfmpegVideoCodecs::hasH264Encoder() {
  // The same two lookups, in the same order, as the transcoder makes, so a yes here means it finds
  // an encoder too.
  return avcodec_find_encoder_by_name("libx264") != nullptr || avcodec_find_encoder(AV_CODEC_ID_H264) != nullptr;
}

bool FfmpegVideoCodecs::transcode(const QString& inputPath, const VideoPreset& preset, const QString& outputPath) {
  quietLibraries();
  return VideoTranscoder::run(inputPath, preset, outputPath);
}

}  // namespace tamrix

// The video codec module's entry: its one set of codecs, for the rest of the process.
extern "C" __attribute__((visibility("default"))) tamrix::VideoCodecs* tamrix_video_codecs() {
  // Callers only borrow this object and must not delete it. C linkage keeps the exported name as
  // VideoCodecs::load looks it up.
  static tamrix::FfmpegVideoCodecs codecs;
  return &codecs;
}
