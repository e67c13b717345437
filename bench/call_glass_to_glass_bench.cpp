// Glass-to-glass latency of a call's video over WebRTC: a `videotestsrc` camera of one call end
// turns from black to white at a moment taken on the steady clock, and the time runs until the
// other end's tile paints the white picture (webrtcbin on both ends over loopback ICE, VP8, the
// frame cryptors, the decoder's appsink, the conversion on the background pool, the tile's scale
// and its paint). The floor: the same camera through a bare GStreamer VP8 encode → decode
// pipeline into an appsink, timed to the first white frame decoded. The median of the rounds is
// printed as a ratio against the floor. The QUIC variant runs the same camera through the Linux
// video host (H.264), sealed QUIC datagrams through the loopback call relay, the other end's
// decoder texture and the same tile, against the same floor.
// Run by hand:
//   build/bench/call_glass_to_glass_bench
#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "calls/quic_video/quic_video_media_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/participant_video_tile.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_call_video_host.h"
#include "platform/preferences.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/video_texture_registry.h"
#include "services/crypto/crypto_primitives.h"
#include "services/policy/opus_codec_service.h"
#include "support/fake_quic_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Twelve sorted rounds put the median at index 6, the seventh value.
constexpr int kRounds = 12;
constexpr const char* kCamera = "videotestsrc is-live=true pattern=black";

// A platform already chosen in the environment is kept; otherwise the windows are drawn offscreen.
// `argc` and `argv` are static because `QApplication` refers to them for as long as it lives.
QApplication& app() {
  static int argc = 1;
  static char name[] = "call_glass_to_glass_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// The camera's turn and the white picture are both stamped with this clock, from whichever thread,
// so the two can be subtracted.
qint64 nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the event loop until `done` holds or `timeout` passes; false on the time-out.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The condition is tested before the time, so one that already holds returns true without
  // running the loop.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    // A nested loop of about 1 ms lets timers, paints and coroutine resumptions run between two
    // checks. The polling adds nothing to the latencies, because the white moment is stamped where
    // it happens and not here.
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Lets plain benchmark code wait for a coroutine: the runner stores the result in `value` while
// `spinUntil` turns the event loop. A time-out gives `nullopt`, so `!await(...)` tests for a
// missing result, not for a false one.
template <typename T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds timeout = 20s) {
  std::optional<T> value;
  // Task and target are passed as parameters because those are kept in the coroutine's frame,
  // while captures would belong to the lambda object.
  auto runner = [](QCoro::Task<T> t, std::optional<T>* out) -> QCoro::Task<void> { *out = co_await std::move(t); };
  auto running = runner(std::move(task), &value);
  if (!spinUntil([&] { return value.has_value(); }, timeout)) return std::nullopt;
  return value;
}
// A void task has no result to hand back, so the bool only says whether it finished in time.
bool await(QCoro::Task<void> task, std::chrono::milliseconds timeout = 20s) {
  bool done = false;
  auto runner = [](QCoro::Task<void> t, bool* out) -> QCoro::Task<void> {
    co_await std::move(t);
    *out = true;
  };
  auto running = runner(std::move(task), &done);
  return spinUntil([&] { return done; }, timeout);
}

// The first `videotestsrc` of a pipeline, to turn its picture.
GstElement* cameraOf(GstElement* pipeline) {
  // The recursive iterator also enters nested bins, where a camera built from a description may
  // sit.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    // Matched by the factory's name, since an element's own name can be anything.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "videotestsrc") == 0)
      found = GST_ELEMENT(gst_object_ref(element));
    // The reset drops the iterator's reference to the element, which is why a match takes its own
    // above. The caller must unref the result; it is null when no element matches.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// videotestsrc's patterns: 2 black, 3 white.
void turn(GstElement* camera, bool white) { g_object_set(camera, "pattern", white ? 3 : 2, nullptr); }

// Judges the centre pixel alone. White is above 200 and black below 50, so a grey of 120, as from
// a half-changed picture, counts as neither.
bool whiteAt(const QImage& image) {
  if (image.isNull()) return false;
  return qGray(image.pixel(image.width() / 2, image.height() / 2)) > 200;
}
bool blackAt(const QImage& image) {
  if (image.isNull()) return false;
  return qGray(image.pixel(image.width() / 2, image.height() / 2)) < 50;
}

// Returns 0 when no round was finished, and the upper middle value for an even count.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each is written by its own benchmark and read by `BM_Summary`, which is registered last. One
// that didn't run stays 0.
double gWebRtcMs = 0;
double gQuicMs = 0;
double gFloorMs = 0;

// A tile over a video texture, with the steady times of its paints that drew white.
struct WatchedTile {
  // Owns the tile through Qt's parent relation, so `tile` is a plain pointer that must not be
  // deleted separately.
  GlassThemeHost root{GlassStyle::forDark(true)};
  ParticipantVideoTile* tile = nullptr;
  std::vector<qint64> whitePaints;
  bool blackShown = false;
  bool grabbing = false;

  // Stamps a paint when its event arrives, then looks at the pixels a turn later to decide whether
  // that stamp counts as white. The check's own cost therefore stays out of the stamp.
  struct PaintWatch : QObject {
    WatchedTile* owner;
    explicit PaintWatch(WatchedTile* o) : owner(o) {}
    bool eventFilter(QObject*, QEvent* event) override {
      // `grab` makes the tile paint again, and that paint passes through this filter too. Without
      // the flag each check would schedule another one without end.
      if (event->type() != QEvent::Paint || owner->grabbing) return false;
      const qint64 at = nowUs();
      // The tile is the timer's context object, so a check still waiting is dropped if the tile
      // goes away.
      QTimer::singleShot(0, owner->tile, [owner = owner, at] {
        owner->grabbing = true;
        const QImage drawn = owner->tile->grab().toImage();
        owner->grabbing = false;
        if (whiteAt(drawn)) owner->whitePaints.push_back(at);
        if (blackAt(drawn)) owner->blackShown = true;
      });
      // False lets the event continue to the tile, which then paints as usual.
      return false;
    }
  } watch{this};

  void show(platform::VideoTextureRegistry* textures, const ParticipantVideoTile::Inputs& inputs) {
    root.resize(640, 480);
    tile = new ParticipantVideoTile(textures, &root);
    tile->setGeometry(root.rect());
    tile->setInputs(inputs);
    // Installed before the window is shown, so the first paint is seen too.
    tile->installEventFilter(&watch);
    root.show();
  }
};

// Two call ends in one process, the tile of the second painting the first's camera.
struct Call {
  // The clock and the textures are declared ahead of the services and the tile that refer to them;
  // members are destroyed in reverse order, so they go last.
  ManualClock clock;
  CallMediaSources sources{QStringLiteral("audiotestsrc is-live=true wave=silence"), QString::fromLatin1(kCamera),
                           QStringLiteral("fakesink sync=false")};
  platform::VideoTextureRegistry textures;
  WebRTCService a{sources, clock, remoteLogger()};
  WebRTCService b{sources, clock, remoteLogger()};
  WatchedTile shown;

  // Brings the call up step by step and gives up at the first step that fails. True means the
  // second end's tile has already painted black, which is the state a round must start from.
  bool connect() {
    const QString keyA = crypto::encodeBase64(crypto::randomBytes(32));
    const QString keyB = crypto::encodeBase64(crypto::randomBytes(32));
    // Both ends get the same salt, as the keys they exchange below have to work out alike on each
    // side.
    a.initializeE2EE(true, QByteArray("per-call-salt-16"));
    b.initializeE2EE(true, QByteArray("per-call-salt-16"));
    // Only `b` shows a picture, so only `b` is given somewhere to put it.
    b.setVideoTextures(&textures);
    // `a` is peer 1 and `b` is peer 2 throughout: candidates from `a` are added at `b` under 1,
    // and the reverse under 2.
    a.callbacks().onIceCandidate = [this](int, const WebRtcIceCandidate& c) { b.addCandidateForPeer(1, c); };
    b.callbacks().onIceCandidate = [this](int, const WebRtcIceCandidate& c) { a.addCandidateForPeer(2, c); };
    const Json direct{{"iceServers", Json::array()}, {"sdpSemantics", "unified-plan"}};
    // The flags are audio and video: `a` sends only its camera, `b` sends nothing.
    const auto streamA = a.createLocalStream(false, true);
    const auto streamB = b.createLocalStream(false, false);
    if (!await(a.createPeerConnectionForPeer(2, direct))) return false;
    a.attachLocalStreamForPeer("1", 2, streamA);
    if (!await(b.createPeerConnectionForPeer(1, direct))) return false;
    b.attachLocalStreamForPeer("2", 1, streamB);
    // Each end seals with its own key and holds the other's under the other's id. All four are set
    // before negotiation, so the keys are in place when the first frames flow.
    a.setSenderKey("1", keyA);
    b.setSenderKey("2", keyB);
    a.setReceiverKey("2", keyB);
    b.setReceiverKey("1", keyA);
    const auto offer = await(a.createOfferForPeer(2, false));
    if (!offer || !await(b.setRemoteDescriptionForPeer(1, *offer))) return false;
    const auto answer = await(b.createAnswerForPeer(1));
    if (!answer || !await(a.setRemoteDescriptionForPeer(2, *answer))) return false;
    // The texture id is known only some time after the answer is applied, and the tile can't be
    // given its inputs without it.
    if (!spinUntil([&] { return b.videoTextureIdForPeer(1).has_value(); }, 30s)) return false;
    ParticipantVideoTile::Inputs inputs;
    inputs.streamTextureId = b.videoTextureIdForPeer(1);
    inputs.streamHasEnabledVideo = true;
    inputs.videoEnabled = true;
    inputs.displayName = QStringLiteral("A");
    shown.show(&textures, inputs);
    return spinUntil([&] { return shown.blackShown; }, 30s);
  }
};

void BM_WebRtcGlassToGlass(benchmark::State& state) {
  app();
  gst_init(nullptr, nullptr);
  for (auto _ : state) {
    auto call = std::make_unique<Call>();
    if (!call->connect()) {
      state.SkipWithError("the call's video never reached the other end's tile");
      return;
    }
    // Taken from the sending end's pipeline, so the turn happens at the very start of the path
    // being timed.
    GstElement* camera = cameraOf(call->a.callPipeline());
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
      // Emptied before the turn, so `front()` is the first white paint after it and not one of an
      // earlier round.
      call->shown.whitePaints.clear();
      const qint64 turned = nowUs();
      turn(camera, true);
      if (!spinUntil([&] { return !call->shown.whitePaints.empty(); }, 10s)) {
        state.SkipWithError("no white picture painted");
        break;
      }
      // Microseconds to milliseconds: turned at 1,000,000 and painted at 1,045,000 gives 45.0.
      rounds.push_back(double(call->shown.whitePaints.front() - turned) / 1000.0);
      // The flag is lowered before the camera turns back, then awaited. The next round thus begins
      // only after a black picture has been seen again.
      call->shown.blackShown = false;
      turn(camera, false);
      spinUntil([&] { return call->shown.blackShown; }, 10s);
    }
    gst_object_unref(camera);
    gWebRtcMs = median(rounds);
    state.counters["median_ms"] = gWebRtcMs;
    call->a.dispose();
    call->b.dispose();
  }
}
// One iteration holds the connection and all rounds, so the time the library prints is not the
// latency; `median_ms` is.
BENCHMARK(BM_WebRtcGlassToGlass)->Unit(benchmark::kMillisecond)->Iterations(1);


// A member's QUIC connection to the loopback relay, joined with the auth line its call signaling
// sends first; the signaling stream stays open for the call.
QCoro::Task<bool> joinRelay(std::shared_ptr<QuicEndpoint> endpoint, QString address, QString token,
                            QuicConnectionHandle* out, QuicStream* signaling) {
  auto connecting = QuicEndpoint::connect(endpoint, address, QStringLiteral("localhost"), 3000ms);
  QuicConnectionHandle connection = co_await connecting;
  auto opening = connection.openBidirectionalStream(3000ms);
  QuicStream stream = co_await opening;
  // The line break ends the message, and the reply is read in the same way.
  const QByteArray auth =
      dumpJson(Json{{"type", "auth"}, {"call_id", "g2g"}, {"token", token.toStdString()}}) + '\n';
  auto writing = stream.writeAll(auth, 3000ms);
  co_await writing;
  QByteArray welcome;
  // A stream keeps no message borders, so a read may bring only part of the line; pieces are
  // joined until a line break appears. An empty optional means the stream ended first, and the
  // join fails.
  while (!welcome.contains('\n')) {
    auto reading = stream.read(65536, 3000ms);
    const std::optional<QByteArray> piece = co_await reading;
    if (!piece) co_return false;
    welcome += *piece;
  }
  *out = connection;
  *signaling = stream;
  co_return true;
}

// Two ends of a one-to-one call whose media runs over QUIC: each with its own host shell running
// the Linux video host, a QUIC media service on the relay and a QUIC video service; A's frames
// are sealed with its key and opened at B. B's camera is off, as only A's picture is timed.
struct QuicCall {
  // Declared in order of dependence: the host and the audio bridge use the channel, the media
  // service uses the bridge, and the video service uses the media service. Destruction in reverse
  // order keeps each one's base alive.
  struct Side {
    platform::HostChannel channel;
    platform::VideoTextureRegistry textures;
    std::unique_ptr<platform::LinuxCallVideoHost> host;
    std::unique_ptr<NativeAudioBridge> audio;
    QuicConnectionHandle connection;
    QuicStream signaling;
    std::unique_ptr<QuicMediaService> media;
    std::unique_ptr<QuicVideoMediaService> video;
  };

  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  testing::FakeQuicService quic;
  Side a;
  Side b;
  WatchedTile shown;

  bool connect() {
    testing::ensureQuicLibrary();
    prefs = platform::Preferences::open(dir.path());
    if (!prefs || !quic.start()) return false;
    // The numbers the relay ties to the tokens are used again below: 7 and 8 go to the media
    // services, and "7" names A's key at B.
    quic.callRelay().acceptTokens({{QStringLiteral("token-a"), 7}, {QStringLiteral("token-b"), 8}});
    // One key for both ends: A seals with it and B opens with it.
    const QByteArray key = crypto::randomBytes(32);
    for (Side* side : {&a, &b}) {
      const bool isA = side == &a;
      side->host = std::make_unique<platform::LinuxCallVideoHost>(side->channel, side->textures,
                                                                  QString::fromLatin1(kCamera));
      side->audio = std::make_unique<NativeAudioBridge>(side->channel, Clock::system());
      auto endpoint = QuicEndpoint::createClient(testing::FakeQuicService::trustingClientConfig());
      const std::optional<bool> joined =
          await(joinRelay(endpoint, quic.address(), isA ? QStringLiteral("token-a") : QStringLiteral("token-b"),
                          &side->connection, &side->signaling));
      if (!joined || !*joined) return false;
      side->media = std::make_unique<QuicMediaService>(
          QuicMediaService::Services{*side->audio, Clock::system(), remoteLogger(), *prefs,
                                     std::make_shared<OpusCodecService::Library>(), nullptr, true},
          false, uint16_t(isA ? 7 : 8));
      // Sealing goes on A and opening on B, as only A's pictures are watched. Both are installed
      // before the connection is attached and the media started, so no frame passes without them.
      if (isA) {
        auto sealing = std::make_shared<QuicFrameEncryptor>(Clock::system());
        sealing->setKey(key);
        side->media->setOutboundEncryptor(sealing);
      } else {
        auto opening = std::make_shared<QuicFrameDecryptorSet>(Clock::system());
        opening->setKey(QStringLiteral("7"), key);
        side->media->setInboundDecryptors(opening);
      }
      // The media service gets a clone, and the side keeps its own handle next to the signaling
      // stream.
      side->media->attachConnection(side->connection.clone());
      if (!await(side->media->start(false))) return false;
      side->video = std::make_unique<QuicVideoMediaService>(
          QuicVideoMediaService::Services{side->channel, Clock::system(), remoteLogger()}, *side->media);
      // Switched off before `start`, so B doesn't begin by sending pictures of its own.
      if (!isA && !await(side->video->setCameraEnabled(false))) return false;
    }
    // Started only after the loop, when both ends have joined the relay and their media is
    // running.
    if (!await(a.video->start()) || !await(b.video->start())) return false;
    const std::optional<int> remote = b.video->remoteTextureId();
    if (!remote) return false;
    ParticipantVideoTile::Inputs inputs;
    // The tile takes a QUIC picture through its own input, where the WebRTC call fills
    // `streamTextureId`. The id belongs to B's registry, so that registry is the one handed to
    // `show`.
    inputs.quicTextureId = remote;
    inputs.videoEnabled = true;
    inputs.displayName = QStringLiteral("A");
    shown.show(&b.textures, inputs);
    return spinUntil([&] { return shown.blackShown; }, 30s);
  }

  // Video first, because it was built on the media service that is stopped after it.
  void stop() {
    for (Side* side : {&a, &b}) {
      await(side->video->dispose());
      await(side->media->stop());
    }
  }
};

void BM_QuicGlassToGlass(benchmark::State& state) {
  app();
  gst_init(nullptr, nullptr);
  for (auto _ : state) {
    auto call = std::make_unique<QuicCall>();
    if (!call->connect()) {
      state.SkipWithError("the call's QUIC video never reached the other end's tile");
      return;
    }
    // Here the camera sits in the host's capture pipeline. The rounds then run exactly as in the
    // WebRTC benchmark, so the two medians can be compared.
    GstElement* camera = cameraOf(call->a.host->capturePipeline());
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
      call->shown.whitePaints.clear();
      const qint64 turned = nowUs();
      turn(camera, true);
      if (!spinUntil([&] { return !call->shown.whitePaints.empty(); }, 10s)) {
        state.SkipWithError("no white picture painted");
        break;
      }
      rounds.push_back(double(call->shown.whitePaints.front() - turned) / 1000.0);
      call->shown.blackShown = false;
      turn(camera, false);
      spinUntil([&] { return call->shown.blackShown; }, 10s);
    }
    gst_object_unref(camera);
    gQuicMs = median(rounds);
    state.counters["median_ms"] = gQuicMs;
    // Read before `stop`, while A's video service is still running.
    state.counters["frames_sent"] = call->a.video->txVideoFrames();
    call->stop();
  }
}
BENCHMARK(BM_QuicGlassToGlass)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor: encode and decode with GStreamer alone, timed to the decoded white frame.
void BM_FloorGstEncodeDecode(benchmark::State& state) {
  app();
  gst_init(nullptr, nullptr);
  for (auto _ : state) {
    GError* error = nullptr;
    // The caps fix I420 at 640 × 480, which the sample callback's pixel position depends on.
    // `sync=false` hands a frame over once it is decoded instead of at its timestamp, and a queue
    // of one that drops old frames keeps waiting frames from piling up.
    const QString description =
        QStringLiteral(
            "%1 ! videoconvert ! videoscale ! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! "
            "vp8enc deadline=1 cpu-used=8 target-bitrate=1500000 keyframe-max-dist=60 ! vp8dec ! "
            "appsink name=out sync=false max-buffers=1 drop=true")
            .arg(QLatin1String(kCamera));
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
      state.SkipWithError(error ? error->message : "no pipeline");
      return;
    }
    // Written by the callback on a GStreamer streaming thread and read by the waits on the main
    // thread, hence the atomics.
    struct Seen {
      std::atomic<qint64> whiteAt{0};
      std::atomic<bool> black{false};
    } seen;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
      auto* s = static_cast<Seen*>(data);
      GstSample* sample = gst_app_sink_pull_sample(sink);
      if (!sample) return GST_FLOW_OK;
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The luma plane's middle: 640 × 480, rows of 640.
        const int y = map.data[size_t(240) * 640 + 320];
        // Only the first white frame after a reset is stamped; 0 means none yet, so later white
        // frames don't move the time. The pixel is at 240 × 640 + 320 = 153,920, in the luma plane
        // at the start of the buffer.
        if (y > 200 && s->whiteAt.load() == 0) s->whiteAt.store(nowUs());
        if (y < 50) s->black.store(true);
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    // Set before the pipeline plays, so the first black frame isn't missed.
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, &seen, nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstElement* camera = cameraOf(pipeline);
    // As in the calls, the first turn waits until black has come through the decoder.
    spinUntil([&] { return seen.black.load(); }, 10s);
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
      // Cleared before the turn; the camera is black at this point, so no white frame can slip in
      // between.
      seen.whiteAt.store(0);
      const qint64 turned = nowUs();
      turn(camera, true);
      if (!spinUntil([&] { return seen.whiteAt.load() != 0; }, 10s)) {
        state.SkipWithError("no white frame decoded");
        break;
      }
      rounds.push_back(double(seen.whiteAt.load() - turned) / 1000.0);
      seen.black.store(false);
      turn(camera, false);
      spinUntil([&] { return seen.black.load(); }, 10s);
    }
    gst_object_unref(camera);
    // Stopping the pipeline ends its streaming threads, so the callback can't touch `seen` after
    // it goes out of scope. GStreamer also requires the NULL state before the last reference is
    // dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    gFloorMs = median(rounds);
    state.counters["median_ms"] = gFloorMs;
  }
}
BENCHMARK(BM_FloorGstEncodeDecode)->Unit(benchmark::kMillisecond)->Iterations(1);

// Registered last so that it runs after the three medians are set. The empty loop is there because
// the library expects the state to be iterated. A floor of 0 prints a ratio of 0 instead of
// dividing by it.
void BM_Summary(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::printf(
      "glass to glass over WebRTC: %.1f ms median of %d rounds, against the bare encode → decode floor of %.1f ms: "
      "%.2fx the floor\n",
      gWebRtcMs, kRounds, gFloorMs, gFloorMs > 0 ? gWebRtcMs / gFloorMs : 0.0);
  std::printf("glass to glass over QUIC media: %.1f ms median of %d rounds, against the same floor: %.2fx the floor\n",
              gQuicMs, kRounds, gFloorMs > 0 ? gQuicMs / gFloorMs : 0.0);
}
BENCHMARK(BM_Summary)->Iterations(1);

}  // namespace
