/*
 * Turns PCM samples into an AAC file in step with the recording. The order is `open`, any number
 * of `write` calls, then `finish`. Each write pushes one frame into the filter graph,
 * `_pullFiltered` moves what comes out through the resampler into a sample queue, and
 * `_encodeAvailable` cuts the queue into encoder frames whose packets `_sendFrame` writes to the
 * file. The queue is needed because filter output and encoder frames differ in size. The first
 * error sets `_failed`, which blocks later writes and makes `finish` delete the file.
 */
#include "features/voice/ffmpeg_voice_aac_encoder.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tamrix {

// Owns every library object of one recording, so dropping it releases a half-built chain as well
// as a complete one. `stream` belongs to `format`, and `source` and `sink` belong to `graph`; they
// are freed with their owners and must not be freed separately.
struct FfmpegVoiceAacEncoder::Chain {
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* input = nullptr;
  AVFrame* filtered = nullptr;
  AVFrame* encoded = nullptr;
  AVPacket* packet = nullptr;
  // Both counters run in samples, that is in units of 1/48000 s: one for what went into the
  // filter, one for what went to the encoder.
  int64_t inputPts = 0;
  int64_t outputPts = 0;
  bool headerWritten = false;

  ~Chain() {
    av_packet_free(&packet);
    av_frame_free(&encoded);
    av_frame_free(&filtered);
    av_frame_free(&input);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avfilter_graph_free(&graph);
    avcodec_free_context(&codec);
    if (format) {
      // The file handle is reached through `format`, and freeing the format does not close it, so
      // it has to be closed first.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

namespace {

QString averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

}  // namespace

FfmpegVoiceAacEncoder::FfmpegVoiceAacEncoder() = default;

// A recording dropped before `finish` loses its partial file; after `finish` `_open` is false, so
// a completed file stays.
FfmpegVoiceAacEncoder::~FfmpegVoiceAacEncoder() { _close(_open); }

// Returns false so that callers can fail and return in one statement. Only a negative code gets
// the library's text appended; with 0 the message is the bare step.
bool FfmpegVoiceAacEncoder::_fail(const QString& step, int code) {
  _failed = true;
  _error = code < 0 ? QStringLiteral("%1: %2").arg(step, averror(code)) : step;
  return false;
}

bool FfmpegVoiceAacEncoder::open(const QString& path) {
  // The libraries' own chatter (the encoder's statistics at every close) is no news.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  _path = path;
  _chain = std::make_unique<Chain>();
  Chain& c = *_chain;
  const QByteArray file = QFile::encodeName(path);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;

  int rc = avformat_alloc_output_context2(&c.format, nullptr, "ipod", file.constData());
  // `_close` destroys the chain, so nothing may use `c` after it; `rc` is a local and survives for
  // the message. The argument is false until the output file has been opened here, which leaves a
  // file already at `path` alone.
  if (rc < 0 || !c.format) return _close(false), _fail(QStringLiteral("output"), rc);

  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) return _close(false), _fail(QStringLiteral("no aac encoder"), 0);
  c.codec = avcodec_alloc_context3(aac);
  c.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c.codec->sample_rate = kSampleRate;
  c.codec->bit_rate = kBitRate;
  c.codec->profile = FF_PROFILE_AAC_LOW;
  c.codec->time_base = AVRational{1, kSampleRate};
  av_channel_layout_copy(&c.codec->ch_layout, &mono);
  // The container keeps the codec setup in its header instead of in the stream, and the encoder
  // must know this before it is opened.
  if (c.format->oformat->flags & AVFMT_GLOBALHEADER) c.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(c.codec, aac, nullptr)) < 0) return _close(false), _fail(QStringLiteral("encoder"), rc);

  c.stream = avformat_new_stream(c.format, nullptr);
  if (!c.stream) return _close(false), _fail(QStringLiteral("stream"), AVERROR(ENOMEM));
  c.stream->time_base = c.codec->time_base;
  // Copied only after the encoder is open, because opening it fills in the setup data that the
  // header needs.
  avcodec_parameters_from_context(c.stream->codecpar, c.codec);

  // The graph takes what the capture gives and hands back interleaved float for the resampler.
  c.graph = avfilter_graph_alloc();
  // Both `%1` are replaced by the rate, giving `sample_rate=48000` and `time_base=1/48000`, so a
  // timestamp is simply a sample count.
  const QByteArray args =
      QStringLiteral("sample_rate=%1:sample_fmt=s16:channel_layout=mono:time_base=1/%1").arg(kSampleRate).toUtf8();
  AVFilterContext* denoise = nullptr;
  if ((rc = avfilter_graph_create_filter(&c.source, avfilter_get_by_name("abuffer"), "in", args.constData(), nullptr,
                                         c.graph)) < 0 ||
      (rc = avfilter_graph_create_filter(&denoise, avfilter_get_by_name("afftdn"), "denoise", nullptr, nullptr,
                                         c.graph)) < 0 ||
      (rc = avfilter_graph_create_filter(&c.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         c.graph)) < 0)
    return _close(false), _fail(QStringLiteral("filter"), rc);
  const AVSampleFormat sinkFormats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
  // Must come before the graph is configured, as that is when the formats between the filters are
  // settled.
  av_opt_set_int_list(c.sink, "sample_fmts", sinkFormats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if ((rc = avfilter_link(c.source, 0, denoise, 0)) < 0 || (rc = avfilter_link(denoise, 0, c.sink, 0)) < 0 ||
      (rc = avfilter_graph_config(c.graph, nullptr)) < 0)
    return _close(false), _fail(QStringLiteral("filter graph"), rc);

  // Rate and layout are the same on both sides; only interleaved float becomes planar float.
  if ((rc = swr_alloc_set_opts2(&c.resampler, &mono, AV_SAMPLE_FMT_FLTP, kSampleRate, &mono, AV_SAMPLE_FMT_FLT,
                                kSampleRate, 0, nullptr)) < 0 ||
      (rc = swr_init(c.resampler)) < 0)
    return _close(false), _fail(QStringLiteral("resampler"), rc);

  // The frame size is known only once the encoder is open; for AAC-LC it is 1024, so there is room
  // for 4096 samples at first. The queue grows by itself when more is written.
  c.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, c.codec->frame_size * 4);
  c.input = av_frame_alloc();
  c.filtered = av_frame_alloc();
  c.encoded = av_frame_alloc();
  c.packet = av_packet_alloc();
  if (!c.fifo || !c.input || !c.filtered || !c.encoded || !c.packet)
    return _close(false), _fail(QStringLiteral("buffers"), AVERROR(ENOMEM));

  if ((rc = avio_open(&c.format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
    return _close(false), _fail(QStringLiteral("open file"), rc);
  // From here the file exists, so a failure removes it. Writing the header may also change the
  // stream's time base, which is why `_sendFrame` rescales each packet.
  if ((rc = avformat_write_header(c.format, nullptr)) < 0) return _close(true), _fail(QStringLiteral("header"), rc);
  c.headerWritten = true;
  _open = true;
  return true;
}

bool FfmpegVoiceAacEncoder::write(std::span<const int16_t> samples) {
  if (!_open || _failed) return false;
  if (samples.empty()) return true;
  Chain& c = *_chain;
  // Each call gets a fresh buffer, since the graph may still hold the one from the call before.
  av_frame_unref(c.input);
  c.input->format = AV_SAMPLE_FMT_S16;
  c.input->sample_rate = kSampleRate;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_copy(&c.input->ch_layout, &mono);
  c.input->nb_samples = static_cast<int>(samples.size());
  c.input->pts = c.inputPts;
  int rc = av_frame_get_buffer(c.input, 0);
  if (rc < 0) return _fail(QStringLiteral("frame"), rc);
  std::memcpy(c.input->data[0], samples.data(), samples.size_bytes());
  // Blocks of 480 samples get the timestamps 0, 480 and 960, 10 ms apart.
  c.inputPts += static_cast<int64_t>(samples.size());
  if ((rc = av_buffersrc_add_frame(c.source, c.input)) < 0) return _fail(QStringLiteral("filter input"), rc);
  return _pullFiltered() && _encodeAvailable(false);
}

bool FfmpegVoiceAacEncoder::_pullFiltered() {
  Chain& c = *_chain;
  for (;;) {
    av_frame_unref(c.filtered);
    const int rc = av_buffersink_get_frame(c.sink, c.filtered);
    // Neither code is an error: the filter wants more input, or it has been drained after the end
    // of input. A write may therefore yield no output at all.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return _fail(QStringLiteral("filter output"), rc);
    const int room = swr_get_out_samples(c.resampler, c.filtered->nb_samples);
    uint8_t* planes[1] = {nullptr};
    if (av_samples_alloc(planes, nullptr, 1, room, AV_SAMPLE_FMT_FLTP, 0) < 0)
      return _fail(QStringLiteral("resample buffer"), AVERROR(ENOMEM));
    const int converted = swr_convert(c.resampler, planes, room, const_cast<const uint8_t**>(c.filtered->extended_data),
                                      c.filtered->nb_samples);
    // The temporary planes are freed before either error is reported, so no path leaks them. A
    // failed conversion skips the queue and counts as stored, so it is reported as a resampling
    // error.
    const bool stored = converted < 0 || av_audio_fifo_write(c.fifo, reinterpret_cast<void**>(planes), converted) >= 0;
    av_freep(&planes[0]);
    if (converted < 0) return _fail(QStringLiteral("resample"), converted);
    if (!stored) return _fail(QStringLiteral("sample queue"), AVERROR(ENOMEM));
  }
}

// With 2500 samples queued and frames of 1024, two frames go out and 452 samples wait for the next
// write. With `flush` those 452 go as a last short frame, and then the encoder itself is drained.
bool FfmpegVoiceAacEncoder::_encodeAvailable(bool flush) {
  Chain& c = *_chain;
  const int frameSize = c.codec->frame_size;
  while (av_audio_fifo_size(c.fifo) >= frameSize || (flush && av_audio_fifo_size(c.fifo) > 0)) {
    if (!_sendFrame(false)) return false;
  }
  return !flush || _sendFrame(true);
}

bool FfmpegVoiceAacEncoder::_sendFrame(bool flush) {
  Chain& c = *_chain;
  int rc = 0;
  if (flush) {
    // A null frame tells the encoder that the input has ended; it then hands out its delayed
    // packets and accepts no more frames.
    rc = avcodec_send_frame(c.codec, nullptr);
  } else {
    const int count = std::min(av_audio_fifo_size(c.fifo), c.codec->frame_size);
    av_frame_unref(c.encoded);
    c.encoded->format = AV_SAMPLE_FMT_FLTP;
    c.encoded->sample_rate = kSampleRate;
    av_channel_layout_copy(&c.encoded->ch_layout, &c.codec->ch_layout);
    c.encoded->nb_samples = count;
    if ((rc = av_frame_get_buffer(c.encoded, 0)) < 0) return _fail(QStringLiteral("frame"), rc);
    av_audio_fifo_read(c.fifo, reinterpret_cast<void**>(c.encoded->data), count);
    // Timestamps are counted anew because the queue keeps none: full frames get 0, 1024, 2048.
    c.encoded->pts = c.outputPts;
    c.outputPts += count;
    rc = avcodec_send_frame(c.codec, c.encoded);
  }
  if (rc < 0) return _fail(QStringLiteral("encode"), rc);
  // One frame may give no packet or several. Taking all of them each time leaves the encoder ready
  // for the next frame.
  for (;;) {
    rc = avcodec_receive_packet(c.codec, c.packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return _fail(QStringLiteral("encode"), rc);
    av_packet_rescale_ts(c.packet, c.codec->time_base, c.stream->time_base);
    c.packet->stream_index = c.stream->index;
    rc = av_interleaved_write_frame(c.format, c.packet);
    av_packet_unref(c.packet);
    if (rc < 0) return _fail(QStringLiteral("write"), rc);
  }
}

// Ends the recording either way, so a second call finds `_open` false and returns false.
bool FfmpegVoiceAacEncoder::finish() {
  if (!_open) return false;
  Chain& c = *_chain;
  bool ok = !_failed;
  if (ok) {
    // The null frame ends the filter's input and makes it release the samples it still holds; this
    // has to happen before the encoder is flushed, or the end of the recording would be missing.
    const int rc = av_buffersrc_add_frame(c.source, nullptr);
    ok = rc >= 0 ? (_pullFiltered() && _encodeAvailable(true)) : _fail(QStringLiteral("filter drain"), rc);
  }
  if (ok) {
    // The trailer holds the index that makes the file playable and needs the output still open, so
    // it comes before `_close`.
    const int rc = av_write_trailer(c.format);
    if (rc < 0) ok = _fail(QStringLiteral("trailer"), rc);
  }
  _close(!ok);
  return ok;
}

void FfmpegVoiceAacEncoder::_close(bool removeFile) {
  _open = false;
  // Dropping the chain closes the file, so it is no longer open when it is removed.
  _chain.reset();
  if (removeFile && !_path.isEmpty()) QFile::remove(_path);
}

}  // namespace tamrix

// The voice codec module's entry: a new encoder the caller owns.
extern "C" __attribute__((visibility("default"))) tamrix::VoiceAudioEncoder* tamrix_voice_codec_create_encoder() {
  // The base class has a virtual destructor, so the caller can delete the encoder through this
  // pointer.
  return new tamrix::FfmpegVoiceAacEncoder();
}
