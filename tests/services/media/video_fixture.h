/*
 * Renders a short synthetic clip with libavcodec and muxes it into an MP4 at the caller's path.
 * The outer call owns the muxer context and the open file, an inner step sets up the encoders and
 * runs the frame loop, and a helper carries finished packets to the muxer. The libraries fix the
 * order: streams before the header, the header before packets, encoders emptied before the
 * trailer. One success flag runs through the steps, so a failure skips later work while the frees
 * still run.
 */
#pragma once
// Test videos made on the spot with the FFmpeg libraries: H.264 (or, without an H.264 encoder,
// MPEG-4) moving bars and, when asked, an AAC tone, in an MP4.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <QString>

#include <cmath>

namespace tamrix::testing {

struct VideoFixture {
  int width = 320;
  int height = 240;
  int fps = 25;
  double seconds = 1;
  bool audio = false;

  // Writes the video to `path`; false when the libraries cannot.
  bool write(const QString& path) const {
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* out = nullptr;
    const QByteArray name = path.toUtf8();
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", name.constData()) < 0) return false;
    bool ok = _write(out, name);
    // The file is open only if the inner step got as far as avio_open. avformat_free_context does
    // not close it, so it has to be closed first.
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
  }

private:
  // Sends one frame, or null to flush, then takes packets until the encoder wants more input
  // (EAGAIN) or is empty (EOF). One frame may yield no packet or several.
  static bool drain(AVFormatContext* out, AVCodecContext* enc, AVStream* st, AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) return false;
    AVPacket* pkt = av_packet_alloc();
    bool ok = true;
    while (true) {
      const int r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        ok = false;
        break;
      }
      // The header may have changed the stream's time base. At 25 fps, frame 5 has pts 5 in 1/25
      // s; in a stream of 1/12800 s that becomes 2560.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(out, pkt) < 0) ok = false;
    }
    av_packet_free(&pkt);
    return ok;
  }

  bool _write(AVFormatContext* out, const QByteArray& name) const {
    const AVCodec* vc = avcodec_find_encoder_by_name("libx264");
    if (!vc) vc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* venc = avcodec_alloc_context3(vc);
    venc->width = width;
    venc->height = height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = AVRational{1, fps};
    venc->framerate = AVRational{fps, 1};
    venc->gop_size = fps;
    venc->max_b_frames = 0;
    venc->bit_rate = 2'000'000;
    // Has to be set before the encoder opens, because it puts the codec's parameters in the header
    // instead of the packets.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc->priv_data, "preset", "ultrafast", 0);
    bool ok = avcodec_open2(venc, vc, nullptr) >= 0;
    AVStream* vs = avformat_new_stream(out, nullptr);
    ok = ok && avcodec_parameters_from_context(vs->codecpar, venc) >= 0;
    vs->time_base = venc->time_base;
    AVCodecContext* aenc = nullptr;
    AVStream* as = nullptr;
    if (ok && audio) {
      const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      aenc = avcodec_alloc_context3(ac);
      aenc->sample_rate = 44100;
      av_channel_layout_default(&aenc->ch_layout, 2);
      aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
      aenc->bit_rate = 128'000;
      aenc->time_base = AVRational{1, 44100};
      if (out->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      ok = avcodec_open2(aenc, ac, nullptr) >= 0;
      as = avformat_new_stream(out, nullptr);
      ok = ok && avcodec_parameters_from_context(as->codecpar, aenc) >= 0;
      if (as) as->time_base = aenc->time_base;
    }
    ok = ok && avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    const int frames = static_cast<int>(seconds * fps);
    int64_t samples = 0;
    for (int i = 0; ok && i < frames; ++i) {
      // The encoder may still hold a reference to the last picture's buffers; this copies them if
      // so, before the pixels are overwritten.
      ok = av_frame_make_writable(frame) >= 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t((x + i * 4) % 256);
      for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
          frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + y % 64);
          frame->data[2][y * frame->linesize[2] + x] = uint8_t(64 + x % 128);
        }
      frame->pts = i;
      ok = ok && drain(out, venc, vs, frame);
      // The tone keeps pace with the pictures.
      while (ok && aenc && samples * fps < int64_t(i + 1) * 44100) {
        // At 25 fps the first picture asks for 1764 samples. With AAC frames of 1024 that takes
        // two frames, 2048 samples; the second picture asks for 3528 and takes two more, 4096 in
        // all. Audio thus stays less than one frame ahead.
        AVFrame* a = av_frame_alloc();
        a->nb_samples = aenc->frame_size;
        a->format = aenc->sample_fmt;
        a->sample_rate = 44100;
        av_channel_layout_copy(&a->ch_layout, &aenc->ch_layout);
        ok = av_frame_get_buffer(a, 0) >= 0;
        for (int c = 0; ok && c < 2; ++c) {
          auto* data = reinterpret_cast<float*>(a->data[c]);
          for (int s = 0; s < a->nb_samples; ++s) data[s] = 0.2f * std::sin(2 * M_PI * 440 * (samples + s) / 44100.0);
        }
        a->pts = samples;
        samples += a->nb_samples;
        ok = ok && drain(out, aenc, as, a);
        av_frame_free(&a);
      }
    }
    // A null frame flushes the pictures the encoder still holds. The trailer writes the MP4's
    // index, so nothing may be added after it.
    ok = ok && drain(out, venc, vs, nullptr);
    if (aenc) ok = ok && drain(out, aenc, as, nullptr);
    ok = ok && av_write_trailer(out) >= 0;
    av_frame_free(&frame);
    avcodec_free_context(&venc);
    if (aenc) avcodec_free_context(&aenc);
    return ok;
  }
};

}  // namespace tamrix::testing
