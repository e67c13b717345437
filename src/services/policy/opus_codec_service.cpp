#include "services/policy/opus_codec_service.h"

#include "logging/remote_logger_service.h"
#include "platform/preferences.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace tamrix {

namespace {

// Request numbers and values of the published libopus header.
constexpr int kSetBitrate = 4002;
constexpr int kSetComplexity = 4010;
constexpr int kSetSignal = 4024;
constexpr int kSignalVoice = 3001;
constexpr int kSetInbandFec = 4012;
constexpr int kSetPacketLossPerc = 4014;
constexpr int kSetDtx = 4016;
constexpr int kSetMaxBandwidth = 4004;
constexpr int kBandwidthWideband = 1103;
constexpr int kSetVbr = 4006;
constexpr int kSetVbrConstraint = 4020;
constexpr int kSetLsbDepth = 4036;

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }
QString boolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

bool isAligned(const char* data) { return reinterpret_cast<quintptr>(data) % alignof(int16_t) == 0; }

}  // namespace

OpusCodecService::OpusCodecService(std::shared_ptr<Library> library, RemoteLoggerService& remote)
    : _library(std::move(library)), _remote(remote) {}

OpusCodecService::~OpusCodecService() { _destroyCodecs(); }

void OpusCodecService::setOpusEnabledInPrefs(platform::Preferences& preferences, bool enabled) {
  preferences.setBool(QLatin1String(kOpusEnabledKey), enabled);
}

void OpusCodecService::setJitterBufferEnabledInPrefs(platform::Preferences& preferences, bool enabled) {
  preferences.setBool(QLatin1String(kJitterBufferEnabledKey), enabled);
}

bool OpusCodecService::opusEnabled(const platform::Preferences& preferences) {
  return preferences.getBool(QLatin1String(kOpusEnabledKey)).value_or(true);
}

bool OpusCodecService::jitterBufferEnabled(const platform::Preferences& preferences) {
  return preferences.getBool(QLatin1String(kJitterBufferEnabledKey)).value_or(true);
}

bool OpusCodecService::resolveSwitch(bool local, const QString& policyMode) {
  if (policyMode == QLatin1String("forceEnabled")) return true;
  if (policyMode == QLatin1String("forceDisabled")) return false;
  return local;
}

QString OpusCodecService::policyMode(const platform::Preferences& preferences, const char* key) {
  return preferences.getString(QLatin1String(key)).value_or(QStringLiteral("useLocal"));
}

bool OpusCodecService::init(bool enabled) {
  _enabled = enabled;
  const bool wasLoaded = _library && _library->isLoaded();
  _remote.i(QStringLiteral("OPUS_CODEC pref_enabled=%1 libLoaded=%2 platform=macos")
                .arg(boolText(enabled), boolText(wasLoaded)));
  if (!enabled) {
    _remote.i(QStringLiteral("OPUS_CODEC SKIPPED: disabled by preference"));
    return false;
  }
  try {
    if (!_library) throw std::runtime_error("no libopus binding");
    if (!_library->isLoaded()) {
      _remote.i(QStringLiteral("OPUS_CODEC loading libopus via ") + _library->loader().call);
      _library->load();
      _remote.i(QStringLiteral("OPUS_CODEC libopus loaded version=") + _library->version());
    }
    // An instance set up again gets fresh codecs; the old ones must not leak.
    _destroyCodecs();
    const Functions& f = _library->functions();
    int error = 0;
    _encoder = f.encoderCreate(kSampleRate, kChannels, kApplicationVoip, &error);
    if (error != 0 || !_encoder) {
      _encoder = nullptr;
      throw std::runtime_error("opus_encoder_create failed: " + std::to_string(error));
    }
    applyAdaptiveProfile(32000, 4, true, 8, true);
    _remote.i(QStringLiteral("OPUS_CODEC encoder configured: sampleRate=48000Hz bitrate=%1bps complexity=%2 "
                             "signal=voice fec=%3 pktLoss=%4% dtx=%5 frameSamples=960")
                  .arg(_bitrateBps)
                  .arg(_complexity)
                  .arg(onOff(_fecEnabled))
                  .arg(_expectedLossPct)
                  .arg(onOff(_dtxEnabled)));
    error = 0;
    _decoder = f.decoderCreate(kSampleRate, kChannels, &error);
    if (error != 0 || !_decoder) {
      _decoder = nullptr;
      throw std::runtime_error("opus_decoder_create failed: " + std::to_string(error));
    }
    _initialized = true;
    ++_generation;
    _remote.i(QStringLiteral("OPUS_CODEC FULLY INITIALIZED OK (raw FFI, 48000Hz, %1bps, gen=%2)")
                  .arg(_bitrateBps)
                  .arg(_generation));
    return true;
  } catch (const std::exception& failure) {
    const QString error = QString::fromUtf8(failure.what());
    _log.warning(QStringLiteral("Opus codec init failed: ") + error);
    _remote.i(QStringLiteral("OPUS_CODEC INIT FAILED: ") + error);
    _destroyCodecs();
    _enabled = false;
    _initialized = false;
    return false;
  }
}

bool OpusCodecService::initDecoder() {
  _enabled = true;
  try {
    if (!_library) throw std::runtime_error("no libopus binding");
    if (!_library->isLoaded()) _library->load();
    _destroyCodecs();
    int error = 0;
    _decoder = _library->functions().decoderCreate(kSampleRate, kChannels, &error);
    if (error != 0 || !_decoder) {
      _decoder = nullptr;
      throw std::runtime_error("opus_decoder_create failed: " + std::to_string(error));
    }
    _initialized = true;
    ++_generation;
    return true;
  } catch (const std::exception& failure) {
    _log.warning(QStringLiteral("Opus decoder init failed: ") + QString::fromUtf8(failure.what()));
    _destroyCodecs();
    _enabled = false;
    _initialized = false;
    return false;
  }
}

void OpusCodecService::applyAdaptiveProfile(int bitrateBps, int complexity, bool dtxEnabled, int expectedLossPct,
                                            bool fecEnabled) {
  _bitrateBps = std::clamp(bitrateBps, 12000, 128000);
  _complexity = std::clamp(complexity, 4, 10);
  _expectedLossPct = std::clamp(expectedLossPct, 0, 20);
  _dtxEnabled = dtxEnabled;
  _fecEnabled = fecEnabled;
  if (!_encoder) return;
  _setEncoderCtl(kSetBitrate, _bitrateBps);
  _setEncoderCtl(kSetComplexity, _complexity);
  _setEncoderCtl(kSetSignal, kSignalVoice);
  _setEncoderCtl(kSetInbandFec, _fecEnabled ? 1 : 0);
  _setEncoderCtl(kSetPacketLossPerc, _expectedLossPct);
  _setEncoderCtl(kSetDtx, _dtxEnabled ? 1 : 0);
  _setEncoderCtl(kSetMaxBandwidth, kBandwidthWideband);
  _setEncoderCtl(kSetVbr, 1);
  _setEncoderCtl(kSetVbrConstraint, 1);
  _setEncoderCtl(kSetLsbDepth, 16);
}

void OpusCodecService::_setEncoderCtl(int request, int value) {
  const int result = _library->functions().encoderCtl(_encoder, request, int32_t(value));
  if (result != 0) {
    _log.warning(QStringLiteral("opus_encoder_ctl(%1, %2) returned %3").arg(request).arg(value).arg(result));
  }
}

std::optional<QByteArray> OpusCodecService::encode(const QByteArray& pcm) {
  if (!_enabled || !_initialized || !_encoder) {
    ++_encodeFailures;
    if (_encodeFailures <= 3 || _encodeFailures % 500 == 0) {
      _remote.w(QStringLiteral("OPUS_ENCODE_SKIP #%1 enabled=%2 init=%3 encoder=%4")
                    .arg(_encodeFailures)
                    .arg(boolText(_enabled), boolText(_initialized), boolText(_encoder != nullptr)));
    }
    return std::nullopt;
  }
  const QByteArray frame = normalizePcmFrame(pcm, true);
  std::array<int16_t, kFrameSamples> copy;
  const int16_t* samples;
  if (isAligned(frame.constData())) {
    samples = reinterpret_cast<const int16_t*>(frame.constData());
  } else {
    std::memcpy(copy.data(), frame.constData(), kFrameBytes);
    samples = copy.data();
  }
  QByteArray packet(kMaxPacketBytes, Qt::Uninitialized);
  const int32_t n = _library->functions().encode(_encoder, samples, kFrameSamples,
                                                 reinterpret_cast<unsigned char*>(packet.data()), kMaxPacketBytes);
  if (n < 0) {
    ++_encodeFailures;
    if (_encodeFailures <= 3 || _encodeFailures % 50 == 0) {
      const QString error = QStringLiteral("opus_encode returned %1").arg(n);
      _log.warning(QStringLiteral("Opus encode error #%1: %2").arg(_encodeFailures).arg(error));
      _remote.i(QStringLiteral("OPUS_ENCODE_ERROR #%1: %2").arg(_encodeFailures).arg(error));
    }
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  packet.truncate(n);
  return packet;
}

std::optional<QByteArray> OpusCodecService::_decode(const unsigned char* data, int32_t length, int decodeFec,
                                                    int* result) {
  QByteArray pcm(kFrameBytes, Qt::Uninitialized);
  const int n = _library->functions().decode(_decoder, data, length, reinterpret_cast<int16_t*>(pcm.data()),
                                             kFrameSamples, decodeFec);
  if (result) *result = n;
  if (n < 0) return std::nullopt;
  pcm.truncate(qsizetype(n) * 2);
  return pcm;
}

std::optional<QByteArray> OpusCodecService::decode(const QByteArray& packet) {
  if (!_enabled || !_initialized || !_decoder) return std::nullopt;
  int result = 0;
  std::optional<QByteArray> pcm =
      _decode(reinterpret_cast<const unsigned char*>(packet.constData()), int32_t(packet.size()), 0, &result);
  if (!pcm) {
    ++_decodeErrors;
    if (_decodeErrors <= 3 || _decodeErrors % 50 == 0) {
      const QString error = QStringLiteral("opus_decode returned %1").arg(result);
      _log.warning(QStringLiteral("Opus decode error #%1: %2").arg(_decodeErrors).arg(error));
      _remote.i(QStringLiteral("OPUS_DECODE_ERROR #%1: %2").arg(_decodeErrors).arg(error));
    }
  }
  return pcm;
}

std::optional<QByteArray> OpusCodecService::decodeFec(const QByteArray& packet) {
  if (!_enabled || !_initialized || !_decoder) return std::nullopt;
  return _decode(reinterpret_cast<const unsigned char*>(packet.constData()), int32_t(packet.size()), 1, nullptr);
}

std::optional<QByteArray> OpusCodecService::decodePlc() {
  if (!_enabled || !_initialized || !_decoder) return std::nullopt;
  return _decode(nullptr, 0, 0, nullptr);
}

void OpusCodecService::_destroyCodecs() {
  if (!_library || !_library->isLoaded()) return;
  const Functions& f = _library->functions();
  if (_encoder) f.encoderDestroy(_encoder);
  if (_decoder) f.decoderDestroy(_decoder);
  _encoder = nullptr;
  _decoder = nullptr;
}

void OpusCodecService::dispose() {
  _destroyCodecs();
  _initialized = false;
  ++_generation;
}

QByteArray OpusCodecService::normalizePcmFrame(const QByteArray& pcm, bool allowStereoDownmix) {
  if (pcm.size() == kFrameBytes && isAligned(pcm.constData())) return pcm;
  if (allowStereoDownmix && pcm.size() == 2 * kFrameBytes) {
    QByteArray mono(kFrameBytes, Qt::Uninitialized);
    auto* out = reinterpret_cast<int16_t*>(mono.data());
    const char* in = pcm.constData();
    for (int i = 0; i < kFrameSamples; ++i) {
      int16_t left, right;
      std::memcpy(&left, in + 4 * i, 2);
      std::memcpy(&right, in + 4 * i + 2, 2);
      const int sum = int(left) + int(right);
      // Halves away from zero: (3, 4) gives 4 and (-3, -4) gives -4.
      const int half = sum >= 0 ? (sum + 1) / 2 : -((-sum + 1) / 2);
      out[i] = int16_t(std::clamp(half, -32768, 32767));
    }
    return mono;
  }
  QByteArray frame(kFrameBytes, '\0');
  std::memcpy(frame.data(), pcm.constData(), size_t(std::min<qsizetype>(pcm.size(), kFrameBytes)));
  return frame;
}

}  // namespace tamrix
