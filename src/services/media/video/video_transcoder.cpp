/*
 * Rewrites a video file as MP4 with H.264 video and, when the source has readable sound, AAC
 * audio. Job::run opens the input, the muxer and the encoders, then feeds packets one by one to
 * the matching decoder. Decoded pictures are scaled and given a slot in the target frame rate;
 * decoded sound is converted and collected in a FIFO until a full encoder frame is there. Both
 * paths end in _write, which encodes and muxes. Each path is emptied from decoder to encoder
 * before the trailer is written.
 */
#include "services/media/video/video_transcoder.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace tamrix {

namespace {

// One deleter type for the FFmpeg objects held by Owned. Its AVFormatContext form is for inputs
// only; a muxer context needs the steps in Output instead.
struct Deleters {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(SwsContext* s) const { sws_freeContext(s); }
  void operator()(SwrContext* s) const { swr_free(&s); }
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleters>;

// Owns the muxer context. avformat_free_context leaves the file handle in `pb` open, so that is
// closed first. The streams are freed with the context, so Job only borrows its stream pointers.
struct Output {
  AVFormatContext* context = nullptr;
  ~Output() {
    if (!context) return;
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

Owned<AVCodecContext> openDecoder(AVStream* stream) {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return nullptr;
  Owned<AVCodecContext> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return nullptr;
  codec->pkt_timebase = stream->time_base;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return nullptr;
  return codec;
}

// The work of one transcode: the input, the two decoders and encoders, and the muxer.
class Job {
public:
  Job(const QString& in, const VideoPreset& preset, const QString& out) : _in(in), _preset(preset), _out(out) {}
  bool run();

private:
  bool _openInput();
  bool _openVideoEncoder();
  bool _openAudioEncoder();
  bool _write(AVCodecContext* encoder, AVStream* stream, AVFrame* frame);
  bool _videoFrame(AVFrame* decoded);
  bool _audioFrame(AVFrame* decoded);
  bool _drainAudio(bool flush);
  bool _decode(AVCodecContext* decoder, AVPacket* packet, bool video);

  QString _in;
  VideoPreset _preset;
  QString _out;
  Owned<AVFormatContext> _input;
  Output _output;
  int _videoIndex = -1, _audioIndex = -1;
  Owned<AVCodecContext> _videoDecoder, _audioDecoder, _videoEncoder, _audioEncoder;
  AVStream* _videoStream = nullptr;
  AVStream* _audioStream = nullptr;
  Owned<SwsContext> _sws;
  Owned<SwrContext> _swr;
  Owned<AVAudioFifo> _fifo;
  Owned<AVFrame> _scaled;
  // Last frame slot used, in units of 1/fps; -1 lets the first frame take slot 0.
  int64_t _lastVideoPts = -1;
  // Samples handed to the encoder so far, which is also the next audio frame's timestamp, as the
  // time base is one sample.
  int64_t _audioPts = 0;
};

bool Job::_openInput() {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, _in.toUtf8().constData(), nullptr, nullptr) < 0) return false;
  _input.reset(raw);
  if (avformat_find_stream_info(_input.get(), nullptr) < 0) return false;
  _videoIndex = av_find_best_stream(_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (_videoIndex < 0) return false;
  _videoDecoder = openDecoder(_input->streams[_videoIndex]);
  if (!_videoDecoder) return false;
  _audioIndex = av_find_best_stream(_input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (_audioIndex >= 0) {
    _audioDecoder = openDecoder(_input->streams[_audioIndex]);
    // A sound track we cannot read is left out rather than failing the whole video.
    if (!_audioDecoder) _audioIndex = -1;
  }
  return true;
}

bool Job::_openVideoEncoder() {
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder) return false;
  _videoEncoder.reset(avcodec_alloc_context3(encoder));
  if (!_videoEncoder) return false;
  const auto [w, h] = VideoCompressor::fittedSize(_videoDecoder->width, _videoDecoder->height, _preset);
  _videoEncoder->width = w;
  _videoEncoder->height = h;
  _videoEncoder->pix_fmt = AV_PIX_FMT_YUV420P;
  _videoEncoder->time_base = AVRational{1, _preset.fps};
  _videoEncoder->framerate = AVRational{_preset.fps, 1};
  // At most two seconds between keyframes: 48 frames at 24 fps.
  _videoEncoder->gop_size = _preset.fps * 2;
  _videoEncoder->max_b_frames = 0;
  _videoEncoder->sample_aspect_ratio = AVRational{1, 1};
  // MP4 keeps the codec headers in the file's header, not in the stream. The flag must be set
  // before avcodec_open2, which produces those headers for the copy into codecpar below.
  if (_output.context->oformat->flags & AVFMT_GLOBALHEADER) _videoEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Options of libx264; another encoder may refuse them, and the ignored result then leaves it on
  // its own settings.
  av_opt_set(_videoEncoder->priv_data, "preset", "veryfast", 0);
  av_opt_set(_videoEncoder->priv_data, "crf", "26", 0);
  if (avcodec_open2(_videoEncoder.get(), encoder, nullptr) < 0) return false;
  _videoStream = avformat_new_stream(_output.context, nullptr);
  if (!_videoStream || avcodec_parameters_from_context(_videoStream->codecpar, _videoEncoder.get()) < 0) return false;
  _videoStream->time_base = _videoEncoder->time_base;
  _sws.reset(sws_getContext(_videoDecoder->width, _videoDecoder->height, _videoDecoder->pix_fmt, w, h,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  _scaled.reset(av_frame_alloc());
  if (!_sws || !_scaled) return false;
  // Format and size must be set before av_frame_get_buffer, which allocates from them. This one
  // frame is then reused for each picture.
  _scaled->format = AV_PIX_FMT_YUV420P;
  _scaled->width = w;
  _scaled->height = h;
  return av_frame_get_buffer(_scaled.get(), 0) >= 0;
}

bool Job::_openAudioEncoder() {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder) return false;
  _audioEncoder.reset(avcodec_alloc_context3(encoder));
  if (!_audioEncoder) return false;
  _audioEncoder->sample_rate = _audioDecoder->sample_rate > 0 ? _audioDecoder->sample_rate : 44100;
  // One or two channels: 6 become 2, and an unknown count of 0 becomes 1.
  av_channel_layout_default(&_audioEncoder->ch_layout, std::min(2, std::max(1, _audioDecoder->ch_layout.nb_channels)));
  _audioEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  _audioEncoder->bit_rate = 96'000;
  _audioEncoder->time_base = AVRational{1, _audioEncoder->sample_rate};
  if (_output.context->oformat->flags & AVFMT_GLOBALHEADER) _audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(_audioEncoder.get(), encoder, nullptr) < 0) return false;
  _audioStream = avformat_new_stream(_output.context, nullptr);
  if (!_audioStream || avcodec_parameters_from_context(_audioStream->codecpar, _audioEncoder.get()) < 0) return false;
  _audioStream->time_base = _audioEncoder->time_base;
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &_audioEncoder->ch_layout, _audioEncoder->sample_fmt, _audioEncoder->sample_rate,
                          &_audioDecoder->ch_layout, _audioDecoder->sample_fmt, _audioDecoder->sample_rate, 0,
                          nullptr) < 0)
    return false;
  _swr.reset(swr);
  if (swr_init(_swr.get()) < 0) return false;
  _fifo.reset(av_audio_fifo_alloc(_audioEncoder->sample_fmt, _audioEncoder->ch_layout.nb_channels, 4096));
  return _fifo != nullptr;
}

// Sends one frame, or null to flush, then takes out packets until the encoder wants more input.
// Stopping earlier could leave it full and make the next send fail.
bool Job::_write(AVCodecContext* encoder, AVStream* stream, AVFrame* frame) {
  if (avcodec_send_frame(encoder, frame) < 0) return false;
  Owned<AVPacket> packet(av_packet_alloc());
  while (true) {
    const int got = avcodec_receive_packet(encoder, packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    // The muxer may replace a stream's time base when the header is written, so packet times are
    // converted here: from 1/24 to 1/12288, pts 2 becomes 1024.
    av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // Takes over the packet's data and leaves the packet blank for the next turn.
    if (av_interleaved_write_frame(_output.context, packet.get()) < 0) return false;
  }
}

bool Job::_videoFrame(AVFrame* decoded) {
  const AVStream* in = _input->streams[_videoIndex];
  int64_t ts = decoded->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = decoded->pts;
  const int64_t start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
  const double seconds =
      ts == AV_NOPTS_VALUE ? double(_lastVideoPts + 1) / _preset.fps : double(ts - start) * av_q2d(in->time_base);
  // For 60 fps input at a preset of 24, frames at 0, 16.7, 33.3 and 50 ms give 0, 0.4, 0.8 and
  // 1.2, so slots 0, 0, 1 and 1: the second and fourth are dropped. Slower input leaves slots
  // empty instead of repeating frames.
  const int64_t pts = std::llround(seconds * _preset.fps);
  // A lower frame rate drops the frames that fall on an already written slot.
  if (pts <= _lastVideoPts) return true;
  _lastVideoPts = pts;
  // The encoder may still hold a reference to the last picture's buffer; in that case this gives
  // the frame a new one, so that scaling does not overwrite a picture in use.
  if (av_frame_make_writable(_scaled.get()) < 0) return false;
  sws_scale(_sws.get(), decoded->data, decoded->linesize, 0, decoded->height, _scaled->data, _scaled->linesize);
  _scaled->pts = pts;
  return _write(_videoEncoder.get(), _videoStream, _scaled.get());
}

// The encoder wants frames of exactly frame_size samples, except for the last. With a size of 1024
// and 2500 samples in the FIFO, two frames go out and 452 samples wait for more sound; with
// `flush` they go as a short last frame.
bool Job::_drainAudio(bool flush) {
  const int size = _audioEncoder->frame_size > 0 ? _audioEncoder->frame_size : 1024;
  while (av_audio_fifo_size(_fifo.get()) >= size || (flush && av_audio_fifo_size(_fifo.get()) > 0)) {
    const int count = std::min(size, av_audio_fifo_size(_fifo.get()));
    Owned<AVFrame> frame(av_frame_alloc());
    frame->nb_samples = count;
    frame->format = _audioEncoder->sample_fmt;
    frame->sample_rate = _audioEncoder->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &_audioEncoder->ch_layout) < 0) return false;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    if (av_audio_fifo_read(_fifo.get(), reinterpret_cast<void**>(frame->data), count) < count) return false;
    frame->pts = _audioPts;
    _audioPts += count;
    if (!_write(_audioEncoder.get(), _audioStream, frame.get())) return false;
  }
  return true;
}

bool Job::_audioFrame(AVFrame* decoded) {
  // Room for the samples the resampler still holds back plus the new ones, rounded up so that none
  // is cut off.
  const int capacity =
      static_cast<int>(av_rescale_rnd(swr_get_delay(_swr.get(), _audioDecoder->sample_rate) + decoded->nb_samples,
                                      _audioEncoder->sample_rate, _audioDecoder->sample_rate, AV_ROUND_UP));
  uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, _audioEncoder->ch_layout.nb_channels, capacity,
                                         _audioEncoder->sample_fmt, 0) < 0)
    return false;
  const int got = swr_convert(_swr.get(), converted, capacity, const_cast<const uint8_t**>(decoded->extended_data),
                              decoded->nb_samples);
  bool ok = got >= 0 && av_audio_fifo_write(_fifo.get(), reinterpret_cast<void**>(converted), got) >= got;
  // The sample planes share one allocation, held by converted[0], and the pointer array is
  // another, so both are freed, the planes first.
  av_freep(&converted[0]);
  av_freep(&converted);
  return ok && _drainAudio(false);
}

// Feeds one packet, or null to flush, and passes on each frame that comes out. False means that
// receiving a frame or a later step failed, and it ends the job.
bool Job::_decode(AVCodecContext* decoder, AVPacket* packet, bool video) {
  if (avcodec_send_packet(decoder, packet) < 0 && packet) return true;  // a broken packet is skipped
  Owned<AVFrame> frame(av_frame_alloc());
  while (true) {
    const int got = avcodec_receive_frame(decoder, frame.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    const bool ok = video ? _videoFrame(frame.get()) : _audioFrame(frame.get());
    av_frame_unref(frame.get());
    if (!ok) return false;
  }
}

bool Job::run() {
  if (!_openInput()) return false;
  // The context comes before the encoders, which read its format flags and add their streams to
  // it; the streams must exist before the header is written.
  if (avformat_alloc_output_context2(&_output.context, nullptr, "mp4", _out.toUtf8().constData()) < 0) return false;
  if (!_openVideoEncoder()) return false;
  if (_audioIndex >= 0 && !_openAudioEncoder()) return false;
  if (avio_open(&_output.context->pb, _out.toUtf8().constData(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(_output.context, nullptr) < 0) return false;
  Owned<AVPacket> packet(av_packet_alloc());
  while (av_read_frame(_input.get(), packet.get()) >= 0) {
    bool ok = true;
    if (packet->stream_index == _videoIndex) ok = _decode(_videoDecoder.get(), packet.get(), true);
    if (packet->stream_index == _audioIndex && _audioIndex >= 0) ok = _decode(_audioDecoder.get(), packet.get(), false);
    av_packet_unref(packet.get());
    if (!ok) return false;
  }
  // The decoder is flushed first because its last frames still have to reach the encoder, which
  // accepts no frame after its own null.
  if (!_decode(_videoDecoder.get(), nullptr, true)) return false;
  if (!_write(_videoEncoder.get(), _videoStream, nullptr)) return false;
  if (_audioIndex >= 0) {
    if (!_decode(_audioDecoder.get(), nullptr, false) || !_drainAudio(true)) return false;
    if (!_write(_audioEncoder.get(), _audioStream, nullptr)) return false;
  }
  return av_write_trailer(_output.context) >= 0;
}

}  // namespace

bool VideoTranscoder::run(const QString& inputPath, const VideoPreset& preset, const QString& outputPath) {
  bool ok = false;
  {
    // The inner scope destroys the job, and so closes the output file, before the file may be
    // removed. Removal follows a failure at any step, even one before the file was opened, so a
    // file already at that path goes too.
    Job job(inputPath, preset, outputPath);
    ok = job.run();
  }
  if (!ok) QFile::remove(outputPath);
  return ok;
}

}  // namespace tamrix
