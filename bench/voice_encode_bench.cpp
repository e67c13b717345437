// 60 s of 48 kHz mono speech-like PCM through the voice recorder's chain (noise filter, resampler,
// AAC-LC encoder and MP4 muxer) against libavcodec's `aac` encoder alone on the same samples (the
// floor): the chain must stay within 1.3 × the floor. The stop of a recording, draining the filter
// and encoder and writing the trailer, must give a complete file within 200 ms. Figures are
// printed at the end. Run by hand:
//   build/bench/voice_encode_bench
#include "features/voice/voice_aac_encoder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace tamrix;

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
// The recorder's capture chunks: 80 ms.
constexpr int kChunk = kRate * 80 / 1000;

double gChainMs = 0, gFloorMs = 0, gStopMs = 0;

// A voice-like signal: a few harmonics swinging in pitch and loudness, with a little noise.
const std::vector<int16_t>& samples() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> out(size_t(kRate) * kSeconds);
    uint32_t noise = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
      const double t = double(i) / kRate;
      const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
      const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2.5 * t);
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
      noise = noise * 1664525u + 1013904223u;
      v = 0.25 * envelope * v + 0.01 * (double(noise >> 16) / 32768.0 - 1);
      out[i] = int16_t(std::clamp(v, -1.0, 1.0) * 32767);
    }
    return out;
  }();
  return pcm;
}

void BM_VoiceChain60s(benchmark::State& state) {
  const std::vector<int16_t>& pcm = samples();
  double best = 1e12, bestStop = 1e12;
  for (auto _ : state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("voice.m4a"));
    QElapsedTimer timer;
    timer.start();
    VoiceAacEncoder encoder;
    if (!encoder.open(path)) {
      state.SkipWithError("the chain did not open");
      return;
    }
    for (size_t at = 0; at < pcm.size(); at += kChunk)
      encoder.write(std::span<const int16_t>(pcm.data() + at, std::min<size_t>(kChunk, pcm.size() - at)));
    QElapsedTimer stop;
    stop.start();
    const bool whole = encoder.finish();
    bestStop = std::min(bestStop, stop.nsecsElapsed() / 1e6);
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    if (!whole || QFileInfo(path).size() == 0) state.SkipWithError("the file is not complete");
  }
  gChainMs = best;
  gStopMs = bestStop;
}
BENCHMARK(BM_VoiceChain60s)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AacAlone60s(benchmark::State& state) {
  const std::vector<int16_t>& pcm = samples();
  double best = 1e12;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = kRate;
    context->bit_rate = VoiceAacEncoder::kBitRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, 1);
    if (avcodec_open2(context, codec, nullptr) < 0) {
      state.SkipWithError("aac did not open");
      avcodec_free_context(&context);
      return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = context->frame_size;
    frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    int64_t pts = 0;
    auto drain = [&] {
      while (avcodec_receive_packet(context, packet) == 0) av_packet_unref(packet);
    };
    // The floor converts the same 16-bit samples to the encoder's float, nothing more.
    for (size_t at = 0; at + size_t(context->frame_size) <= pcm.size(); at += size_t(context->frame_size)) {
      av_frame_make_writable(frame);
      auto* out = reinterpret_cast<float*>(frame->data[0]);
      for (int i = 0; i < context->frame_size; ++i) out[i] = pcm[at + size_t(i)] / 32768.0f;
      frame->pts = pts;
      pts += context->frame_size;
      avcodec_send_frame(context, frame);
      drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    best = std::min(best, timer.nsecsElapsed() / 1e6);
  }
  gFloorMs = best;
  std::printf(
      "60 s of voice through filter, resampler, encoder and muxer: %.1f ms; libavcodec aac alone: %.1f ms; "
      "ratio %.2f x the floor (target <= 1.30); stop to a complete file %.1f ms (target <= 200 ms)\n",
      gChainMs, gFloorMs, gFloorMs > 0 ? gChainMs / gFloorMs : 0.0, gStopMs);
}
BENCHMARK(BM_AacAlone60s)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
