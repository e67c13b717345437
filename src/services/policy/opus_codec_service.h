#pragma once

#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class RemoteLoggerService;

namespace platform {
class Preferences;
}

// One Opus encoder and one Opus decoder for the QUIC call audio (48 kHz, mono, 20 ms frames), and
// the two codec choices read when that pipeline is set up: Opus (else raw PCM) and the playback
// jitter buffer, both on when unset, each of which the network policy may force. libopus is opened
// at run time, so a machine without it still starts and calls run on raw PCM.
class OpusCodecService {
public:
  static constexpr const char* kOpusEnabledKey = "calls_opus_codec_enabled";
  static constexpr const char* kJitterBufferEnabledKey = "calls_jitter_buffer_enabled";
  static constexpr const char* kOpusPolicyModeKey = "calls_force_opus_codec_policy_mode";
  static constexpr const char* kJitterBufferPolicyModeKey = "calls_adaptive_jitter_buffer_policy_mode";

  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 1;
  static constexpr int kFrameSamples = 960;
  static constexpr int kFrameBytes = 1920;
  static constexpr int kMaxPacketBytes = 512;
  static constexpr int kApplicationVoip = 2048;

  // The libopus entry points this service calls, as published by its C interface.
  struct Functions {
    const char* (*getVersionString)() = nullptr;
    void* (*encoderCreate)(int32_t sampleRate, int channels, int application, int* error) = nullptr;
    int32_t (*encode)(void* encoder, const int16_t* pcm, int frameSize, unsigned char* data,
                      int32_t maxDataBytes) = nullptr;
    int (*encoderCtl)(void* encoder, int request, ...) = nullptr;
    void (*encoderDestroy)(void* encoder) = nullptr;
    void* (*decoderCreate)(int32_t sampleRate, int channels, int* error) = nullptr;
    int (*decode)(void* decoder, const unsigned char* data, int32_t length, int16_t* pcm, int frameSize,
                  int decodeFec) = nullptr;
    void (*decoderDestroy)(void* decoder) = nullptr;
  };

  // How the library is reached: `open` answers a handle (or null, with the reason in `error`),
  // `resolve` one symbol of it (or null). Tests hand in a missing file or a recording wrapper.
  struct Loader {
    std::function<void*(QString* error)> open;
    std::function<void*(void* handle, const char* symbol)> resolve;
    // Named in the load log, such as `dlopen("libopus.so.0")`.
    QString call;

    // dlopen/dlsym of `fileName`: Debian's libopus0 by default.
    static Loader dynamic(const QString& fileName = QStringLiteral("libopus.so.0"));
  };

  // The opened library with its bound functions and version text, shared by every codec instance
  // of the process (the call services hold one and hand it to each). Bound by the first `init`
  // that finds it closed; a failed load leaves it closed, so the next `init` tries again.
  class Library {
  public:
    explicit Library(Loader loader = Loader::dynamic());
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool isLoaded() const { return _handle != nullptr; }
    const Loader& loader() const { return _loader; }
    // Opens and binds; throws `std::runtime_error` naming what failed.
    void load();
    const Functions& functions() const { return _functions; }
    const QString& version() const { return _version; }

  private:
    Loader _loader;
    void* _handle = nullptr;
    Functions _functions;
    QString _version;
  };

  OpusCodecService(std::shared_ptr<Library> library, RemoteLoggerService& remote);
  ~OpusCodecService();
  OpusCodecService(const OpusCodecService&) = delete;
  OpusCodecService& operator=(const OpusCodecService&) = delete;

  // Opens the library when needed, creates the encoder and the decoder and applies the default
  // profile; false (and disabled from then on) when anything fails or `enabled` is false.
  bool init(bool enabled);
  // A receiver's codec: the decoder alone, without the encoder or the remote log lines of `init`
  // (a call makes one per remote sender); false when the library or the decoder fails.
  bool initDecoder();
  // One 20 ms frame in, one packet out; nothing when not ready, on failure or for an empty packet.
  std::optional<QByteArray> encode(const QByteArray& pcm);
  std::optional<QByteArray> decode(const QByteArray& packet);
  // The frame before `packet`, rebuilt from the in-band FEC data it carries.
  std::optional<QByteArray> decodeFec(const QByteArray& packet);
  // One concealment frame for a frame that never arrived.
  std::optional<QByteArray> decodePlc();
  // Clamps (bitrate 12000..128000, complexity 4..10, loss 0..20), stores and pushes the profile.
  void applyAdaptiveProfile(int bitrateBps, int complexity, bool dtxEnabled, int expectedLossPct, bool fecEnabled);
  void dispose();

  // A 1920-byte mono frame: an aligned frame of that size as it is, a 3840-byte stereo frame folded
  // when allowed, anything else cut or padded with zeros.
  static QByteArray normalizePcmFrame(const QByteArray& pcm, bool allowStereoDownmix);

  bool enabled() const { return _enabled; }
  bool initialized() const { return _initialized; }
  bool ready() const { return _enabled && _initialized; }
  int generation() const { return _generation; }
  int bitrateBps() const { return _bitrateBps; }
  int complexity() const { return _complexity; }
  int expectedLossPct() const { return _expectedLossPct; }
  bool fecEnabled() const { return _fecEnabled; }
  bool dtxEnabled() const { return _dtxEnabled; }
  int encodeFailures() const { return _encodeFailures; }
  int decodeErrors() const { return _decodeErrors; }

  // The local switches of the call security settings.
  static void setOpusEnabledInPrefs(platform::Preferences& preferences, bool enabled);
  static void setJitterBufferEnabledInPrefs(platform::Preferences& preferences, bool enabled);
  static bool opusEnabled(const platform::Preferences& preferences);
  static bool jitterBufferEnabled(const platform::Preferences& preferences);
  // "forceEnabled" and "forceDisabled" win over the local switch; any other mode leaves it.
  static bool resolveSwitch(bool local, const QString& policyMode);
  static QString policyMode(const platform::Preferences& preferences, const char* key);

private:
  void _setEncoderCtl(int request, int value);
  std::optional<QByteArray> _decode(const unsigned char* data, int32_t length, int decodeFec, int* result);
  void _destroyCodecs();

  std::shared_ptr<Library> _library;
  RemoteLoggerService& _remote;
  LeveledLogger _log{QStringLiteral("OpusCodecService")};

  bool _enabled = true;
  bool _initialized = false;
  int _generation = 0;
  void* _encoder = nullptr;
  void* _decoder = nullptr;
  int _bitrateBps = 32000;
  int _complexity = 4;
  int _expectedLossPct = 8;
  bool _fecEnabled = true;
  bool _dtxEnabled = true;
  int _encodeFailures = 0;
  int _decodeErrors = 0;
};

}  // namespace tamrix
