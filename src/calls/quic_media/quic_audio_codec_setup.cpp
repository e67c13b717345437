/*
 * Prepares the Opus encoder and decoder for a call and decides whether a jitter buffer exists.
 * loadProfile fills the shared adaptive values, initOpusAndJitter resolves the switches and
 * initialises both codecs, and applyProfile hands the values to the encoder. Since all of them
 * work on the same adaptive struct, a profile has to be loaded before initialisation if it is to
 * reach the encoder.
 */
#include "calls/quic_media/quic_audio_codec_setup.h"

#include "calls/quic_media/audio_jitter_buffer.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "services/policy/opus_codec_service.h"

#include <algorithm>

namespace tamrix {

namespace {
QString boolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

QuicAudioCodecSetup::QuicAudioCodecSetup(Clock& clock, RemoteLoggerService& remote) : _clock(clock), _remote(remote) {}

QuicAudioCodecSetup::~QuicAudioCodecSetup() = default;

// Overwrites FEC and expected loss too, so a load after enterConferenceMode undoes that override.
// The jitter switch is left alone, as initOpusAndJitter decides it.
void QuicAudioCodecSetup::loadProfile(const platform::Preferences& preferences) {
  _profile = AudioProfilePolicy::loadFromPrefs(preferences);
  _adaptive.bitrateBps = _profile.bitrateDefault;
  _adaptive.complexity = _profile.complexity;
  _adaptive.expectedLossPct = _profile.expectedPacketLossPerc;
  _adaptive.fecEnabled = _profile.fecEnabled;
  _adaptive.jitterTargetFrames = _profile.jitterBufferTarget;
}

bool QuicAudioCodecSetup::opusEnabled(const OpusCodecService& encoding, const OpusCodecService& decoding) {
  return encoding.ready() && decoding.ready();
}

void QuicAudioCodecSetup::enterConferenceMode() {
  _adaptive.fecEnabled = true;
  // Raises but never lowers: a profile with 5 % goes to 15, one with 20 % stays at 20.
  _adaptive.expectedLossPct = std::max(15, _adaptive.expectedLossPct);
}

void QuicAudioCodecSetup::applyProfile(OpusCodecService& encoding, bool conference) const {
  // DTX is read from the profile because the adaptive values don't carry it.
  const bool dtx = _profile.dtxEnabled && !conference;
  encoding.applyAdaptiveProfile(_adaptive.bitrateBps, _adaptive.complexity, dtx, _adaptive.expectedLossPct,
                                _adaptive.fecEnabled);
}

QuicAudioCodecSetup::Outcome QuicAudioCodecSetup::initOpusAndJitter(OpusCodecService& encoding,
                                                                    OpusCodecService& decoding,
                                                                    const platform::Preferences& preferences,
                                                                    bool conference) {
  const int64_t started = _clock.monotonicMs();
  const bool localOpus = OpusCodecService::opusEnabled(preferences);
  const bool localJitter = OpusCodecService::jitterBufferEnabled(preferences);
  const QString opusMode = OpusCodecService::policyMode(preferences, OpusCodecService::kOpusPolicyModeKey);
  const QString jitterMode = OpusCodecService::policyMode(preferences, OpusCodecService::kJitterBufferPolicyModeKey);
  const bool resolvedOpus = OpusCodecService::resolveSwitch(localOpus, opusMode);
  const bool resolvedJitter = OpusCodecService::resolveSwitch(localJitter, jitterMode);
  _adaptive.jitterEnabled = resolvedJitter;
  _remote.i(QStringLiteral("OPUS_INIT_START local_opus=%1 policy_opus=%2 resolved_opus=%3 local_jitter=%4 "
                           "policy_jitter=%5 resolved_jitter=%6")
                .arg(boolText(localOpus), opusMode, boolText(resolvedOpus), boolText(localJitter), jitterMode,
                     boolText(resolvedJitter)));

  Outcome outcome;
  QString error;
  bool encInit = false;
  bool decInit = false;
  // A throw from the encoder skips the decoder, and one from the decoder leaves encInit true.
  // Either way the two flags are not both true, so no profile is applied and no buffer is made;
  // the error text only joins the log line.
  try {
    encInit = encoding.init(resolvedOpus);
    decInit = decoding.init(resolvedOpus);
  } catch (const std::exception& failure) {
    error = QString::fromUtf8(failure.what());
  }
  const bool both = encInit && decInit;
  if (both && _adaptive.jitterEnabled && !conference) {
    outcome.jitterBuffer = std::make_unique<AudioJitterBuffer>(_adaptive.jitterTargetFrames);
  }
  // Has to run before applyProfile, which would otherwise push the loss and FEC values from before
  // the override.
  if (both && conference) enterConferenceMode();
  if (both) applyProfile(encoding, conference);
  // Asks the codecs themselves rather than the init flags.
  outcome.opusEnabled = opusEnabled(encoding, decoding);

  QString line = QStringLiteral("OPUS_INIT encoder=%1 decoder=%2 enc_init=%3 dec_init=%4 jitter=%5 jitterBuffer=%6")
                     .arg(boolText(encoding.ready()), boolText(decoding.ready()), boolText(encInit), boolText(decInit),
                          boolText(_adaptive.jitterEnabled), boolText(outcome.jitterBuffer != nullptr));
  // One line serves all three sinks, so success and failure read alike apart from the suffix.
  if (!error.isEmpty()) line += QStringLiteral(" ERROR=") + error;
  _log.info(line);
  AppLogger::instance().console(QStringLiteral("[QuicMedia] ") + line);
  _remote.i(line);
  // The measured time includes the logging above.
  _initOpusMs = _clock.monotonicMs() - started;
  return outcome;
}

}  // namespace tamrix
