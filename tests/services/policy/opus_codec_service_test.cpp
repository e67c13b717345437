// The Opus codec service over the real libopus, opened at run time, and over loaders that miss
// the library or record what reaches it.
#include "services/policy/opus_codec_service.h"

#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"

#include <QTemporaryDir>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <set>

using tamrix::OpusCodecService;
using tamrix::remoteLogger;
using tamrix::RemoteLoggerService;

namespace {

// What the recording loader saw; reset by each fixture.
struct Recorder {
  // Request and value of each encoder control, in the order they were made, because the tests
  // compare the whole sequence.
  std::vector<std::pair<int, int>> ctls;
  int opens = 0;
  // When set, encode calls return this value without reaching libopus, so a test can produce
  // results that real audio would not give on demand.
  std::optional<int32_t> encodeResult;
};
// The hooks below have libopus's C signatures, which leave no room for a context pointer, so they
// find their recorder through this one static object.
Recorder& recorder() {
  static Recorder r;
  return r;
}

// Reads exactly one `int` after the request, which fits controls that set a value. A request that
// takes a pointer, as libopus's getters do, would be misread here. The real encoder still receives
// the control, so the codec keeps working while it is recorded.
int recordingCtl(void* encoder, int request, ...) {
  va_list args;
  va_start(args, request);
  const int value = va_arg(args, int);
  va_end(args);
  recorder().ctls.emplace_back(request, value);
  return opus_encoder_ctl(static_cast<OpusEncoder*>(encoder), request, value);
}

int32_t recordingEncode(void* encoder, const int16_t* pcm, int frameSize, unsigned char* data, int32_t max) {
  if (recorder().encodeResult) return *recorder().encodeResult;
  return opus_encode(static_cast<OpusEncoder*>(encoder), pcm, frameSize, data, max);
}

// The real library, with the encoder's controls and encode calls passing through a recorder;
// `missing` symbols are not found.
OpusCodecService::Loader recordingLoader(std::set<std::string> missing = {}) {
  // Captured by value in both lambdas, because they are called long after this function has
  // returned.
  OpusCodecService::Loader base = OpusCodecService::Loader::dynamic();
  OpusCodecService::Loader loader;
  loader.open = [base](QString* error) {
    ++recorder().opens;
    return base.open(error);
  };
  loader.resolve = [base, missing](void* handle, const char* symbol) -> void* {
    // Checked before the hooks, so the two recorded functions can be made missing as well.
    if (missing.count(symbol)) return nullptr;
    if (std::strcmp(symbol, "opus_encoder_ctl") == 0) return reinterpret_cast<void*>(&recordingCtl);
    if (std::strcmp(symbol, "opus_encode") == 0) return reinterpret_cast<void*>(&recordingEncode);
    return base.resolve(handle, symbol);
  };
  loader.call = QStringLiteral("recording");
  return loader;
}

// Remote log lines that begin with `prefix`, as they were made.
class RemoteLines {
public:
  // The lambda holds `this`, so the object must stay where it was built; a copy or move would
  // leave the connection pointing at the first one.
  explicit RemoteLines(QString prefix) : _prefix(std::move(prefix)) {
    _connection = QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged,
                                   [this](tamrix::LogLevel, const QString& message) {
                                     if (message.startsWith(_prefix)) lines.push_back(message.trimmed());
                                   });
  }
  // The connection has no receiver object that could end it, and the remote logger outlives the
  // test's locals. Without this, a later log line would write into a destroyed vector.
  ~RemoteLines() { QObject::disconnect(_connection); }
  std::vector<QString> lines;

private:
  QString _prefix;
  QMetaObject::Connection _connection;
};

// `frame` sets the phase, so consecutive frames join into one unbroken wave: frame 1 starts at
// sample 960, which is 0.02 seconds. Restarting each frame at zero would add jumps that spoil the
// frequency measurement.
QByteArray sine(double hz, int frame, double amplitude = 10000) {
  QByteArray out(OpusCodecService::kFrameBytes, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < OpusCodecService::kFrameSamples; ++i) {
    const double t = double(frame * OpusCodecService::kFrameSamples + i) / OpusCodecService::kSampleRate;
    s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
  }
  return out;
}

// Copies the two bytes because the array's data need not be aligned for a 16-bit read. The index
// is not checked, so it must lie within the frame.
int16_t sampleAt(const QByteArray& pcm, int i) {
  int16_t v;
  std::memcpy(&v, pcm.constData() + 2 * i, 2);
  return v;
}

class OpusCodecServiceTest : public ::testing::Test {
protected:
  // The recorder is static and would otherwise carry controls, the open count and a forced encode
  // result from one test into the next.
  void SetUp() override { recorder() = Recorder{}; }
  // Each call makes a separate library that has not been opened yet. Services share a loaded
  // library only when a test passes them the same pointer.
  std::shared_ptr<OpusCodecService::Library> recording(std::set<std::string> missing = {}) {
    return std::make_shared<OpusCodecService::Library>(recordingLoader(std::move(missing)));
  }
};

TEST_F(OpusCodecServiceTest, NormalisesEveryFrameToNineHundredSixtyMonoSamples) {
  const QByteArray mono = sine(440, 0);
  // Equal addresses show that a mono frame of the right size and alignment is handed back without
  // copying its samples.
  EXPECT_EQ(OpusCodecService::normalizePcmFrame(mono, true).constData(), mono.constData()) << "aligned: no copy";

  QByteArray padded = QByteArray(1, 'x') + mono;
  // `fromRawData` copies nothing, so this frame starts one byte into `padded`, at an odd address,
  // and is valid only while `padded` lives. Normalising has to move it to an even address with the
  // same contents.
  const QByteArray odd = QByteArray::fromRawData(padded.constData() + 1, mono.size());
  const QByteArray aligned = OpusCodecService::normalizePcmFrame(odd, true);
  EXPECT_EQ(reinterpret_cast<quintptr>(aligned.constData()) % 2, 0u);
  EXPECT_EQ(aligned, mono);

  struct Pair {
    int16_t left, right, mono;
  };
  // Halves round away from zero: 3 and 4 average 3.5 and give 4, -3 and -4 give -4, and -1 and 0
  // give -1. The extreme pairs need a sum wider than 16 bits, or they would wrap.
  const std::vector<Pair> pairs = {{3, 4, 4},        {-3, -4, -4}, {32767, 32767, 32767}, {-32768, -32768, -32768},
                                   {1000, -1000, 0}, {-1, 0, -1}};
  QByteArray stereo(2 * OpusCodecService::kFrameBytes, '\0');
  auto* s = reinterpret_cast<int16_t*>(stereo.data());
  for (size_t i = 0; i < pairs.size(); ++i) {
    s[2 * i] = pairs[i].left;
    s[2 * i + 1] = pairs[i].right;
  }
  const QByteArray folded = OpusCodecService::normalizePcmFrame(stereo, true);
  ASSERT_EQ(folded.size(), OpusCodecService::kFrameBytes);
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(sampleAt(folded, int(i)), pairs[i].mono) << i;
  // With the second argument false, a frame of double size is not folded but cut to its first 1920
  // bytes, left and right samples still interleaved.
  EXPECT_EQ(OpusCodecService::normalizePcmFrame(stereo, false), stereo.left(OpusCodecService::kFrameBytes));

  const QByteArray hundred(100, '\x11');
  // A short frame is filled up with silence: 100 bytes of input and 1820 zero bytes make the full
  // 1920.
  EXPECT_EQ(OpusCodecService::normalizePcmFrame(hundred, true), hundred + QByteArray(1820, '\0'));
}

TEST_F(OpusCodecServiceTest, ConfiguresTheEncoderWithTheTenControlsInOrderAndClampsTheProfile) {
  OpusCodecService unready(recording(), remoteLogger());
  // Values below or above the range are pulled to its edge and not rejected: 5000 becomes 12000, 2
  // becomes 4 and a loss of 50 becomes 20. The next call meets the opposite edges. The values are
  // kept although no encoder exists yet.
  unready.applyAdaptiveProfile(5000, 2, false, 50, false);
  EXPECT_EQ(unready.bitrateBps(), 12000);
  EXPECT_EQ(unready.complexity(), 4);
  EXPECT_EQ(unready.expectedLossPct(), 20);
  EXPECT_TRUE(recorder().ctls.empty()) << "no encoder, no control";
  unready.applyAdaptiveProfile(500000, 11, true, -1, true);
  EXPECT_EQ(unready.bitrateBps(), 128000);
  EXPECT_EQ(unready.complexity(), 10);
  EXPECT_EQ(unready.expectedLossPct(), 0);

  auto library = recording();
  OpusCodecService codec(library, remoteLogger());
  ASSERT_TRUE(codec.init(true));
  using Ctls = std::vector<std::pair<int, int>>;
  EXPECT_EQ(recorder().ctls, (Ctls{{4002, 32000},
                                   {4010, 4},
                                   {4024, 3001},
                                   {4012, 1},
                                   {4014, 8},
                                   {4016, 1},
                                   {4004, 1103},
                                   {4006, 1},
                                   {4020, 1},
                                   {4036, 16}}));
  // Emptied so that the next comparison holds just what the profile change sends. It sends all ten
  // controls again, though only 4002, 4010, 4012, 4014 and 4016 carry new values.
  recorder().ctls.clear();
  codec.applyAdaptiveProfile(24000, 8, false, 5, false);
  EXPECT_EQ(recorder().ctls, (Ctls{{4002, 24000},
                                   {4010, 8},
                                   {4024, 3001},
                                   {4012, 0},
                                   {4014, 5},
                                   {4016, 0},
                                   {4004, 1103},
                                   {4006, 1},
                                   {4020, 1},
                                   {4036, 16}}));

  // A second instance on the same library does not open it again.
  OpusCodecService decoding(library, remoteLogger());
  ASSERT_TRUE(decoding.init(true));
  EXPECT_EQ(recorder().opens, 1);
  // The generation moves on both init and dispose, from 1 to 2 here, so a holder of an older
  // number can tell that the codec's state has changed.
  EXPECT_EQ(decoding.generation(), 1);
  decoding.dispose();
  EXPECT_FALSE(decoding.initialized());
  EXPECT_EQ(decoding.generation(), 2);
  // The packet comes from `codec`, which still encodes on the shared library after `decoding` was
  // disposed. The missing result is therefore due to the disposed decoder and not to a bad packet.
  EXPECT_FALSE(decoding.decode(*codec.encode(sine(440, 0))));
}

TEST_F(OpusCodecServiceTest, EncodesLikeBareLibopusAndASineKeepsItsFrequency) {
  OpusCodecService encoding(std::make_shared<OpusCodecService::Library>(), remoteLogger());
  OpusCodecService decoding(std::make_shared<OpusCodecService::Library>(), remoteLogger());
  ASSERT_TRUE(encoding.init(true));
  ASSERT_TRUE(decoding.init(true));

  int error = 0;
  OpusEncoder* bare = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_EQ(error, 0);
  // These are the same ten controls, in the same order, that the service sends on init. If its
  // defaults change, this list must change too, or the packets below stop matching.
  for (auto [request, value] : std::vector<std::pair<int, int>>{{4002, 32000},
                                                                {4010, 4},
                                                                {4024, 3001},
                                                                {4012, 1},
                                                                {4014, 8},
                                                                {4016, 1},
                                                                {4004, 1103},
                                                                {4006, 1},
                                                                {4020, 1},
                                                                {4036, 16}}) {
    ASSERT_EQ(opus_encoder_ctl(bare, request, value), 0);
  }

  constexpr int kFrames = 50;
  std::vector<int16_t> played;
  for (int f = 0; f < kFrames; ++f) {
    const QByteArray pcm = sine(440, f);
    const auto packet = encoding.encode(pcm);
    ASSERT_TRUE(packet) << f;
    unsigned char expected[512];
    const int n = opus_encode(bare, reinterpret_cast<const int16_t*>(pcm.constData()), 960, expected, 512);
    // The match is byte for byte. An encoder's output depends on the frames before it, so both
    // encoders must be fed the same frames in the same order from the start.
    ASSERT_EQ(*packet, QByteArray(reinterpret_cast<const char*>(expected), n)) << "frame " << f;
    const auto decoded = decoding.decode(*packet);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1920);
    for (int i = 0; i < 960; ++i) played.push_back(sampleAt(*decoded, i));
  }
  opus_encoder_destroy(bare);

  // Past the codec's start-up, count the rising zero crossings of 0.8 s: 440 Hz gives 352.
  int crossings = 0;
  // Skips 10 of the 50 frames, leaving 40 × 960 = 38400 samples, or 0.8 seconds. The tolerance of
  // 5 Hz then allows about four crossings too many or too few.
  const size_t from = 10 * 960;
  for (size_t i = from + 1; i < played.size(); ++i) crossings += (played[i - 1] < 0 && played[i] >= 0);
  const double seconds = double(played.size() - from) / 48000;
  EXPECT_NEAR(crossings / seconds, 440.0, 5.0);
  double energy = 0;
  for (size_t i = from; i < played.size(); ++i) energy += double(played[i]) * played[i];
  // A sine of amplitude 10000 has an effective level of about 7071, so the decoded sound must keep
  // more than about 3536. Crossings alone would also be counted in a very faint signal.
  EXPECT_GT(std::sqrt(energy / double(played.size() - from)), 0.5 * 10000 / std::sqrt(2.0)) << "not concealment";

  const auto plc = decoding.decodePlc();
  ASSERT_TRUE(plc);
  EXPECT_EQ(plc->size(), 1920);
  // Encodes frame 50, the one that follows the last frame of the loop, so the wave continues. Both
  // recovery calls give a full frame and leave the error count at 0.
  const auto fec = decoding.decodeFec(*encoding.encode(sine(440, kFrames)));
  ASSERT_TRUE(fec);
  EXPECT_EQ(fec->size(), 1920);
  EXPECT_EQ(decoding.decodeErrors(), 0);
  // Bytes that are no valid packet give no audio and count as one decode error; the decoder does
  // not throw.
  EXPECT_FALSE(decoding.decode(QByteArray("\xff\xff\xff", 3)));
  EXPECT_EQ(decoding.decodeErrors(), 1);
}

TEST_F(OpusCodecServiceTest, ThrottlesTheLogsOfEncodeCallsItCannotServe) {
  RemoteLines skips(QStringLiteral("OPUS_ENCODE_SKIP #"));
  RemoteLines skipped(QStringLiteral("OPUS_CODEC SKIPPED"));
  OpusCodecService codec(recording(), remoteLogger());
  EXPECT_FALSE(codec.init(false));
  EXPECT_EQ(skipped.lines, std::vector<QString>{QStringLiteral("OPUS_CODEC SKIPPED: disabled by preference")});
  EXPECT_EQ(recorder().opens, 0) << "a disabled codec never opens the library";
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(codec.encode(sine(440, 0)));
  std::vector<int> counts;
  // Takes the text between `#` and the next space, so `OPUS_ENCODE_SKIP #500 enabled=...` yields
  // 500. The first three skips are logged and after that each 500th.
  for (const QString& line : skips.lines)
    counts.push_back(line.section(QLatin1Char('#'), 1).section(QLatin1Char(' '), 0, 0).toInt());
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 500, 1000}));
  ASSERT_FALSE(skips.lines.empty());
  EXPECT_EQ(skips.lines[0], QLatin1String("OPUS_ENCODE_SKIP #1 enabled=false init=false encoder=false"));
  // Throttling affects just the log lines; the failure counter still rises with each refused call.
  EXPECT_EQ(codec.encodeFailures(), 1000);

  // An empty packet from libopus (DTX) is no failure; a negative result is.
  OpusCodecService live(recording(), remoteLogger());
  ASSERT_TRUE(live.init(true));
  // The hook reads this on each encode call, so it takes effect on the service that is already
  // running.
  recorder().encodeResult = 0;
  EXPECT_FALSE(live.encode(sine(440, 0)));
  EXPECT_EQ(live.encodeFailures(), 0);
  RemoteLines errors(QStringLiteral("OPUS_ENCODE_ERROR #"));
  recorder().encodeResult = -3;
  EXPECT_FALSE(live.encode(sine(440, 0)));
  EXPECT_EQ(live.encodeFailures(), 1);
  EXPECT_EQ(errors.lines, std::vector<QString>{QStringLiteral("OPUS_ENCODE_ERROR #1: opus_encode returned -3")});
}

TEST_F(OpusCodecServiceTest, AMissingLibraryOrSymbolFailsInitAndTheNextInitTriesAgain) {
  RemoteLines failures(QStringLiteral("OPUS_CODEC INIT FAILED: "));
  // The observer is shared by the whole process, so the one in place is kept here and put back at
  // the end of the test.
  tamrix::LeveledLogger::Observer previous = tamrix::LeveledLogger::setObserver({});

  // The library itself opens, but one symbol is not found. A partly resolved library must count as
  // not loaded, since a later call through the missing function would crash.
  auto partial = recording({"opus_decode"});
  OpusCodecService first(partial, remoteLogger());
  EXPECT_FALSE(first.init(true));
  EXPECT_FALSE(first.enabled());
  EXPECT_FALSE(partial->isLoaded());
  EXPECT_FALSE(first.encode(sine(440, 0)));
  ASSERT_EQ(failures.lines.size(), 1u);
  EXPECT_EQ(failures.lines[0], QLatin1String("OPUS_CODEC INIT FAILED: libopus has no symbol opus_decode"));
  // A new service on the same library object: the second open shows that the library does not
  // remember the failure.
  OpusCodecService second(partial, remoteLogger());
  EXPECT_FALSE(second.init(true));
  EXPECT_EQ(recorder().opens, 2) << "nothing was kept of the failed load";

  // The file appears between two media starts: the second start opens it.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("libopus.so.0"));
  auto library = std::make_shared<OpusCodecService::Library>(OpusCodecService::Loader::dynamic(path));
  OpusCodecService beforeInstall(library, remoteLogger());
  EXPECT_FALSE(beforeInstall.init(true));
  // Two failures came from the missing symbol and the third from the path that does not exist yet.
  ASSERT_EQ(failures.lines.size(), 3u);
  EXPECT_TRUE(failures.lines[2].contains(QLatin1String("cannot open libopus"))) << failures.lines[2].toStdString();
  Dl_info info{};
  // Finds the file from which this process loaded libopus. Unlike most C calls, `dladdr` returns 0
  // on failure. The link then makes that file appear under the path the loader was given.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&opus_get_version_string), &info), 0);
  ASSERT_EQ(::symlink(info.dli_fname, path.toLocal8Bit().constData()), 0);
  RemoteLines loaded(QStringLiteral("OPUS_CODEC libopus loaded version="));
  OpusCodecService afterInstall(library, remoteLogger());
  EXPECT_TRUE(afterInstall.init(true));
  EXPECT_TRUE(library->isLoaded());
  ASSERT_EQ(loaded.lines.size(), 1u);
  // The link leads to the libopus this test is linked with, so the version logged must equal the
  // one the test reads directly.
  EXPECT_TRUE(loaded.lines[0].endsWith(QString::fromLatin1(opus_get_version_string())));
  EXPECT_TRUE(afterInstall.encode(sine(440, 0)));
  tamrix::LeveledLogger::setObserver(std::move(previous));
}

}  // namespace
