// The voice personas: each effect on small frames with exact samples, the chains, the selection
// and its fallback, the mini app's answer, and the hook the capture path calls.
#include "calls/audio/voice_ai_engine.h"
#include "calls/audio/voice_dsp_presets.h"
#include "calls/audio/voice_pcm_processor.h"
#include "calls/audio/voice_persona_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using namespace tamrix;

namespace {

// Packs samples as 16-bit PCM, low byte first: 1000 is 0x03E8 and becomes the bytes E8 03. The
// cast would wrap a value outside -32768..32767, so samples have to stay inside that range.
QByteArray frameOf(const std::vector<int>& samples) {
  QByteArray frame;
  for (int s : samples) {
    const auto v = uint16_t(int16_t(s));
    frame.append(char(v & 0xFF));
    frame.append(char(v >> 8));
  }
  return frame;
}

std::vector<int> samplesOf(const QByteArray& frame) {
  std::vector<int> out;
  // Stops at the last whole pair, so a trailing odd byte is left out and an empty frame gives no
  // samples. The uint8_t casts keep a byte such as 0xE8 from being sign-extended where char is
  // signed.
  for (qsizetype i = 0; i + 1 < frame.size(); i += 2)
    out.push_back(int16_t(uint16_t(uint8_t(frame[i])) | uint16_t(uint8_t(frame[i + 1]) << 8)));
  return out;
}

TEST(VoiceDspPresetsTest, EachEffectGivesTheExpectedSamples) {
  // 33 silent samples, one more than the sawtooth's period of 32, so that the wrap shows: n = 31
  // gives (31 - 16) * 4 = 60 and n = 32 starts again at (0 - 16) * 4 = -64.
  std::vector<int> zeros32(33, 0);
  std::vector<int> sawtooth;
  for (int n = 0; n < 33; ++n) sawtooth.push_back(((n & 31) - 16) * 4);
  // dsp_radio turns a first sample of 1000 into 720, and in the chain it turns 860 into 619: the
  // same ratio of 0.72. dsp_robot answers silence with -3200 and 5200, and an input of 16 raises
  // both by 11, to -3189 and 5211. An id without an effect returns its input.
  struct Case {
    const char* persona;
    std::vector<int> in;
    std::vector<int> out;
  } cases[] = {
      {"dsp_deep", {1000, 1000}, {860, 1000}},
      {"dsp_radio", {1000, 1000}, {720, 40}},
      {"dsp_radio", {-32768, 32767}, {-23593, 32767}},
      {"dsp_robot", {0, 0}, {-3200, 5200}},
      {"dsp_robot", {16, 16}, {-3189, 5211}},
      {"dsp_anonymous", zeros32, sawtooth},
      // deep then radio: [860, 1000] -> [619, 135].
      {"ai_neutral", {1000, 1000}, {619, 135}},
      {"off", {1000, 1000}, {1000, 1000}},
      {"someone_elses", {1000, 1000}, {1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.persona);
    const QByteArray in = frameOf(c.in);
    const QByteArray copy = in;
    EXPECT_EQ(samplesOf(VoiceDspPresets::apply(QString::fromLatin1(c.persona), in)), c.out);
    EXPECT_EQ(in, copy);
  }
  EXPECT_EQ(sawtooth.front(), -64);
  EXPECT_EQ(sawtooth[31], 60);

  // A trailing odd byte is left as it was; an empty frame comes back as it is.
  QByteArray odd = frameOf({1000, 1000});
  odd.append(char(0x7f));
  EXPECT_EQ(VoiceDspPresets::apply(QStringLiteral("dsp_deep"), odd).back(), char(0x7f));
  EXPECT_TRUE(VoiceDspPresets::apply(QStringLiteral("ai_dark"), QByteArray()).isEmpty());
}

TEST(VoicePersonaServiceTest, SelectionsAnswersAndTheCallEnd) {
  VoicePersonaService personas;
  // Connected before the first call, so the count at the end covers the whole test: three
  // selections, one accepted answer, one fallback, one clear and the call end make 7. The two
  // rejected answers and the fallback from off add nothing.
  QSignalSpy changed(&personas, &VoicePersonaService::changed);
  VoicePcmProcessor processor(personas);
  const QByteArray frame = frameOf({1000, 1000});
  EXPECT_FALSE(personas.shouldProcess());
  EXPECT_EQ(processor.processOutboundMonoPcm(frame), frame);

  // The persona id outweighs the engine passed with it: AI is given, but dsp_deep makes the engine
  // dsp. With no label given, the id serves as the label.
  personas.applySelection(QStringLiteral("AI"), std::nullopt, QStringLiteral("dsp_deep"));
  EXPECT_EQ(personas.engine(), "dsp");
  EXPECT_EQ(personas.label(), "dsp_deep");
  EXPECT_EQ(personas.uiMode(), VoicePersonaUiMode::active);
  EXPECT_EQ(samplesOf(processor.processOutboundMonoPcm(frame)), (std::vector<int>{860, 1000}));
  EXPECT_TRUE(processor.processOutboundMonoPcm(QByteArray()).isEmpty());

  // An unknown AI persona still counts as a selection to process, yet its frames come back
  // unchanged, so the call keeps the plain voice.
  personas.applySelection(QStringLiteral("ai"), QStringLiteral("Тёмный"), QStringLiteral("ai_unknown"));
  EXPECT_TRUE(personas.shouldProcess());
  EXPECT_EQ(personas.engine(), "ai");
  EXPECT_EQ(personas.label(), "Тёмный");
  EXPECT_EQ(processor.processOutboundMonoPcm(frame), frame);

  struct Answer {
    const char* what;
    Json answer;
    const char* personaAfter;
  } answers[] = {
      {"empty id", Json{{"data", {{"persona_id", ""}}}}, "ai_unknown"},
      {"data not a map", Json{{"data", "dsp_robot"}}, "ai_unknown"},
      {"only the id", Json{{"data", {{"persona_id", "dsp_robot"}}}}, "dsp_robot"},
  };
  // The rows share one service and depend on their order: the first two must leave the ai_unknown
  // selected above, and the third replaces it.
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.what);
    personas.applyFromHostCapabilityResponse(a.answer);
    EXPECT_EQ(personas.personaId(), QString::fromLatin1(a.personaAfter));
  }
  EXPECT_EQ(personas.label(), "dsp_robot");
  EXPECT_EQ(personas.engine(), "dsp");

  personas.setFallbackMode();
  EXPECT_EQ(personas.uiMode(), VoicePersonaUiMode::fallback);
  personas.clearToOff();
  EXPECT_EQ(personas.uiMode(), VoicePersonaUiMode::off);
  EXPECT_FALSE(personas.label());
  // With nothing selected there is nothing to fall back from, so the mode stays off and no change
  // is signalled.
  personas.setFallbackMode();
  EXPECT_EQ(personas.uiMode(), VoicePersonaUiMode::off);

  personas.applySelection(std::nullopt, std::nullopt, QStringLiteral("dsp_radio"));
  personas.resetForCallEnd();
  EXPECT_FALSE(personas.personaId());
  EXPECT_FALSE(personas.shouldProcess());
  EXPECT_EQ(processor.processOutboundMonoPcm(frame), frame);
  // Every change was told, the fallback that changed nothing excepted.
  EXPECT_EQ(changed.count(), 7);
}

}  // namespace
