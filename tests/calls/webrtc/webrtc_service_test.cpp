#include "calls/webrtc/webrtc_service.h"

#include "calls/webrtc/turn_credentials_service.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "platform/video_texture_registry.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "support/coturn_relay.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_turn_credentials.h"
#include "support/loopback_hosts.h"
#include "support/time_scale.h"

#include <QRegularExpression>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::WebRtcIceCandidate;
using tamrix::WebRTCService;
using tamrix::WebRtcSessionDescription;
using tamrix::testing::runTask;
using tamrix::testing::scaled;
using tamrix::testing::waitUntil;

tamrix::CallMediaSources testSources() {
  return {QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5"),
          QStringLiteral("videotestsrc is-live=true pattern=ball"), QStringLiteral("fakesink sync=false")};
}

// What went over the encoded frames of one element's source pad.
struct FrameTap {
  std::mutex mutex;
  std::atomic<int> frames{0};
  QByteArray last;
};

// Taps the source pad of the first element made by `factory` in `pipeline`.
bool tapFirst(GstElement* pipeline, const char* factory, FrameTap& tap) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool found = false;
  for (GstIteratorResult step = gst_iterator_next(it, &item);
       !found && step != GST_ITERATOR_DONE && step != GST_ITERATOR_ERROR; step = gst_iterator_next(it, &item)) {
    if (step == GST_ITERATOR_RESYNC) {  // the bin changed under the walk: again from its start
      gst_iterator_resync(it);
      continue;
    }
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(element);
    if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory) == 0) {
      GstPad* src = gst_element_get_static_pad(element, "src");
      gst_pad_add_probe(
          src, GST_PAD_PROBE_TYPE_BUFFER,
          [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* t = static_cast<FrameTap*>(data);
            GstMapInfo map;
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
              std::lock_guard lock(t->mutex);
              t->last = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
              gst_buffer_unmap(buffer, &map);
            }
            t->frames.fetch_add(1);
            return GST_PAD_PROBE_OK;
          },
          &tap, nullptr);
      gst_object_unref(src);
      found = true;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// The elements made by `factory` in `bin` and the bins in it.
std::vector<GstElement*> elementsOf(GstElement* bin, const char* factory) {
  std::vector<GstElement*> found;
  if (!bin) return found;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  // The call's bins change under the walk (webrtcbin adds its decoders from streaming threads): a
  // changed bin asks for the walk again from its start, or the elements after the change go unseen.
  for (GstIteratorResult step = gst_iterator_next(it, &item); step != GST_ITERATOR_DONE && step != GST_ITERATOR_ERROR;
       step = gst_iterator_next(it, &item)) {
    if (step == GST_ITERATOR_RESYNC) {
      found.clear();
      gst_iterator_resync(it);
      continue;
    }
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(element);
    if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory) == 0) found.push_back(element);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

const Json kDirect = Json{{"iceServers", Json::array()}, {"sdpSemantics", "unified-plan"}};

// The a=ice-ufrag and a=ice-pwd lines of a description.
QStringList iceCredentials(const QString& sdp) {
  static const QRegularExpression line(QStringLiteral(R"(a=ice-(?:ufrag|pwd):[^\r\n]*)"));
  QStringList found;
  for (auto it = line.globalMatch(sdp); it.hasNext();) found.append(it.next().captured(0));
  return found;
}

class TwoServices : public ::testing::Test {
protected:
  TwoServices() {
    a.initializeE2EE(true, QByteArray("per-call-salt-16"));
    b.initializeE2EE(true, QByteArray("per-call-salt-16"));
    c.initializeE2EE(true, QByteArray("per-call-salt-16"));
    a.callbacks().onIceCandidate = [this](int peer, const WebRtcIceCandidate& candidate) {
      candidatesOfA.push_back(candidate);
      if (deliverCandidates) (peer == 3 ? c : b).addCandidateForPeer(1, candidate);
    };
    b.callbacks().onIceCandidate = [this](int, const WebRtcIceCandidate& candidate) {
      candidatesOfB.push_back(candidate);
      a.addCandidateForPeer(2, candidate);
    };
    c.callbacks().onIceCandidate = [this](int, const WebRtcIceCandidate& candidate) {
      a.addCandidateForPeer(3, candidate);
    };
    b.cryptorManager().setOnKeyWaitTimeout([this](const QString& participant, const QString&, const QString& id) {
      timeouts.append(participant + "|" + id);
    });
  }

  // Offer from a (user 1) to b (user 2), answered; a's candidates reach b as they come unless
  // held back.
  void connect(const Json& configuration, bool withVideo) {
    const auto streamA = a.createLocalStream(false, withVideo);
    const auto streamB = b.createLocalStream(false, withVideo);
    runTask(a.createPeerConnectionForPeer(2, configuration));
    a.attachLocalStreamForPeer("1", 2, streamA);
    runTask(b.createPeerConnectionForPeer(1, configuration));
    b.attachLocalStreamForPeer("2", 1, streamB);
    offer = runTask(a.createOfferForPeer(2, false), 20s);
    runTask(b.setRemoteDescriptionForPeer(1, offer), 20s);
    answer = runTask(b.createAnswerForPeer(1), 20s);
    runTask(a.setRemoteDescriptionForPeer(2, answer), 20s);
  }
  bool connected() {
    return waitUntil(
        [&] {
          const auto state = a.getConnectionStateForPeer(2);
          return state && state->endsWith("Connected");
        },
        30s);
  }
  // a (user 1) offers to `remote` (user `remoteId`) with a's stream, which it captured already.
  void connectFromA(WebRTCService& remote, int remoteId, const tamrix::WebRtcLocalStream& streamA) {
    const auto stream = remote.createLocalStream(false, streamA.hasVideo());
    runTask(a.createPeerConnectionForPeer(remoteId, kDirect));
    a.attachLocalStreamForPeer("1", remoteId, streamA);
    runTask(remote.createPeerConnectionForPeer(1, kDirect));
    remote.attachLocalStreamForPeer(QString::number(remoteId), 1, stream);
    const auto made = runTask(a.createOfferForPeer(remoteId, false), 20s);
    runTask(remote.setRemoteDescriptionForPeer(1, made), 20s);
    const auto reply = runTask(remote.createAnswerForPeer(1), 20s);
    runTask(a.setRemoteDescriptionForPeer(remoteId, reply), 20s);
  }
  static std::optional<double> levelAt(WebRTCService& service, int peer) {
    return runTask(service.getInboundAudioLevelForPeer(peer));
  }
  static qint64 videoFramesAt(WebRTCService& service, int peer) {
    for (const auto& r : runTask(service.statsReportsForPeer(peer))) {
      if (r.type == "inbound-rtp" && r.values.value("kind", std::string()) == "video") {
        return r.values.value("framesDecoded", qint64(0));
      }
    }
    return 0;
  }
  std::optional<double> levelAtB() { return levelAt(b, 1); }
  bool levelAbove(double threshold) {
    return waitUntil(
        [&] {
          const auto level = levelAtB();
          return level && *level > threshold;
        },
        30s);
  }
  qint64 videoFramesAtB() { return videoFramesAt(b, 1); }
  void keys(bool giveBTheKeyOfA, const QString& keyOfAAtB = {}) {
    a.setSenderKey("1", keyA);
    b.setSenderKey("2", keyB);
    a.setReceiverKey("2", keyB);
    if (giveBTheKeyOfA) b.setReceiverKey("1", keyOfAAtB.isEmpty() ? keyA : keyOfAAtB);
  }

  // Outlive the services, whose pipelines call into them until they stop.
  FrameTap depayloaded;
  FrameTap played;
  FrameTap decoded;
  tamrix::ManualClock clock;
  WebRTCService a{testSources(), clock, tamrix::remoteLogger()};
  WebRTCService b{testSources(), clock, tamrix::remoteLogger()};
  WebRTCService c{testSources(), clock, tamrix::remoteLogger()};
  const QString keyA = tamrix::crypto::encodeBase64(tamrix::crypto::randomBytes(32));
  const QString keyB = tamrix::crypto::encodeBase64(tamrix::crypto::randomBytes(32));
  std::vector<WebRtcIceCandidate> candidatesOfA, candidatesOfB;
  bool deliverCandidates = true;
  WebRtcSessionDescription offer, answer;
  QStringList timeouts;
};

// The telemetry summary's peers without inbound RTP, which the quality watch mends by restarting
// ICE: a connection whose offer is not answered yet is none of them; answered by a peer that sends
// nothing, it is one.
TEST_F(TwoServices, AConnectionAwaitingItsAnswerCountsAsNoPeerWithoutInboundRtp) {
  const auto streamA = a.createLocalStream(false, false);
  runTask(a.createPeerConnectionForPeer(2, kDirect));
  a.attachLocalStreamForPeer("1", 2, streamA);
  offer = runTask(a.createOfferForPeer(2, false), 20s);
  EXPECT_EQ(runTask(a.collectNetworkTelemetrySummary()).value("no_inbound_rtp_peers", -1), 0);

  runTask(b.createPeerConnectionForPeer(1, kDirect));
  runTask(b.setRemoteDescriptionForPeer(1, offer), 20s);
  answer = runTask(b.createAnswerForPeer(1), 20s);
  runTask(a.setRemoteDescriptionForPeer(2, answer), 20s);
  const Json summary = runTask(a.collectNetworkTelemetrySummary());
  EXPECT_EQ(summary.value("peer_count", -1), 1);
  EXPECT_EQ(summary.value("no_inbound_rtp_peers", -1), 1);
}

TEST_F(TwoServices, AudioAndVideoDecryptAtTheOtherEndWhileTheWireCarriesCiphertext) {
  connect(kDirect, true);
  keys(true);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(waitUntil([&] { return tapFirst(b.pipelineOfPeer(1), "rtpopusdepay", depayloaded); }, 20s));
  ASSERT_TRUE(levelAbove(0.05)) << "the sine arrives decrypted";
  ASSERT_TRUE(waitUntil([&] { return videoFramesAtB() > 5; }, 30s)) << "video decodes";
  ASSERT_TRUE(waitUntil([&] { return depayloaded.frames.load() > 10; }, 10s));
  {
    std::lock_guard lock(depayloaded.mutex);
    // Between the depayloader and the decryptor: a sealed frame with its trailer.
    ASSERT_GT(depayloaded.last.size(), 31);
    EXPECT_EQ(depayloaded.last.at(depayloaded.last.size() - 2), 12);
    EXPECT_EQ(depayloaded.last.at(depayloaded.last.size() - 1), 0);
  }
  EXPECT_TRUE(std::any_of(candidatesOfA.begin(), candidatesOfA.end(),
                          [](const auto& c) { return c.candidate.contains(" typ host"); }));
  // The sender muted: the level at the other end follows it down.
  a.setAudioEnabled(false);
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto level = levelAtB();
        return level && *level < 0.01;
      },
      20s));
  const Json summary = runTask(a.collectNetworkTelemetrySummary());
  EXPECT_EQ(summary["peer_count"], 1);
  EXPECT_EQ(summary["no_inbound_rtp_peers"], 0);
  EXPECT_EQ(runTask(a.getCallQualityScores()).size(), 1u);
}

// A speaker that cannot start (no sound server, no card) does not stop the call: it connects, and
// this side still decodes the other's voice, played to nothing.
TEST_F(TwoServices, ASpeakerThatCannotStartLeavesTheCallConnectedAndDecoding) {
  b.setMediaSources({testSources().microphone, testSources().camera, "fakesink state-error=null-to-ready"});
  connect(kDirect, false);
  keys(true);
  ASSERT_TRUE(connected());
  EXPECT_TRUE(levelAbove(0.05)) << "B decodes A's voice";
}

// A camera added to a running audio call reaches the peer once the owner renegotiates, sealed
// like the rest (both ends hold the keys, so the new cryptors start enabled).
TEST_F(TwoServices, AVideoTrackAddedMidCallDecodesAfterRenegotiation) {
  EXPECT_FALSE(a.addVideoTrack("1", false)) << "no local stream yet";
  connect(kDirect, false);
  keys(true);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(levelAbove(0.05));

  a.setMediaSources({testSources().microphone, "no_such_camera_element", testSources().speaker});
  EXPECT_FALSE(a.addVideoTrack("1", false));
  EXPECT_EQ(a.getVideoTrackState()["count"], 0);
  a.setMediaSources(testSources());

  const auto track = a.addVideoTrack("1", false);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->kind, "video");
  EXPECT_EQ(a.getVideoTrackState()["count"], 1);
  const QString sender = "send:2:" + track->id;
  ASSERT_TRUE(a.cryptorManager().cryptorIds().contains(sender));
  EXPECT_TRUE(a.cryptorManager().isEnabled(sender));

  const auto again = runTask(a.createOfferForPeer(2, false), 20s);
  EXPECT_EQ(again.sdp.count("\nm=video"), 1) << again.sdp.toStdString();
  runTask(b.setRemoteDescriptionForPeer(1, again), 20s);
  const auto reply = runTask(b.createAnswerForPeer(1), 20s);
  runTask(a.setRemoteDescriptionForPeer(2, reply), 20s);
  EXPECT_TRUE(waitUntil([&] { return videoFramesAtB() > 5; }, 30s)) << "the added camera decodes";
  EXPECT_TRUE(levelAbove(0.05)) << "audio goes on";
  EXPECT_EQ(b.cryptorManager().cryptorIds().filter("recv:1:").size(), 2);
}

// One camera and one microphone serve the whole call: a opens each once, and both of its peers
// see and hear them; one peer leaving does not stop the capture for the other.
// The call's camera is capped by dropping frames, never by a rate that holds each frame until the
// next one comes: a camera that has given one frame and no other has that frame shown.
TEST_F(TwoServices, TheCamerasFrameIsShownBeforeItsNextComes) {
  tamrix::platform::VideoTextureRegistry textures;
  tamrix::CallMediaSources sources = testSources();
  sources.camera = QStringLiteral(
      "appsrc name=camera is-live=true do-timestamp=true format=time "
      "caps=video/x-raw,format=I420,width=640,height=480,framerate=15/1");
  WebRTCService one{sources, clock, tamrix::remoteLogger()};
  one.setVideoTextures(&textures);
  one.createLocalStream(false, true);
  ASSERT_TRUE(one.localVideoTextureId().has_value());
  GstElement* camera = gst_bin_get_by_name(GST_BIN(one.callPipeline()), "camera");
  ASSERT_NE(camera, nullptr);
  GstBuffer* frame = gst_buffer_new_allocate(nullptr, 640 * 480 * 3 / 2, nullptr);
  gst_buffer_memset(frame, 0, 0x80, 640 * 480 * 3 / 2);
  GST_BUFFER_DURATION(frame) = GST_SECOND / 15;
  GstFlowReturn pushed = GST_FLOW_ERROR;
  g_signal_emit_by_name(camera, "push-buffer", frame, &pushed);
  gst_buffer_unref(frame);
  gst_object_unref(camera);
  EXPECT_EQ(pushed, GST_FLOW_OK);
  EXPECT_TRUE(waitUntil([&] { return textures.frameCount(*one.localVideoTextureId()) == 1; }, 10s));
  one.dispose();
}

TEST_F(TwoServices, OneCaptureServesEveryPeer) {
  const auto streamA = a.createLocalStream(false, true);
  connectFromA(b, 2, streamA);
  connectFromA(c, 3, streamA);
  const QString keyC = tamrix::crypto::encodeBase64(tamrix::crypto::randomBytes(32));
  a.setSenderKey("1", keyA);
  b.setSenderKey("2", keyB);
  c.setSenderKey("3", keyC);
  a.setReceiverKey("2", keyB);
  a.setReceiverKey("3", keyC);
  b.setReceiverKey("1", keyA);
  c.setReceiverKey("1", keyA);
  EXPECT_EQ(elementsOf(a.callPipeline(), "videotestsrc").size(), 1u);
  EXPECT_EQ(elementsOf(a.callPipeline(), "audiotestsrc").size(), 1u);
  EXPECT_EQ(elementsOf(a.callPipeline(), "vp8enc").size(), 2u) << "an encoder per peer";
  for (auto* remote : {&b, &c}) {
    EXPECT_TRUE(waitUntil([&] { return videoFramesAt(*remote, 1) > 5; }, 30s));
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto level = levelAt(*remote, 1);
          return level && *level > 0.05;
        },
        30s));
  }
  a.closePeerConnection(2);
  const qint64 before = videoFramesAt(c, 1);
  EXPECT_TRUE(waitUntil([&] { return videoFramesAt(c, 1) > before + 10; }, 30s)) << "the capture goes on for c";
  EXPECT_EQ(elementsOf(a.callPipeline(), "vp8enc").size(), 1u);
}

// A member joining a running call gets its branch of the capture at once, while its connection
// still waits for the offer and answer: webrtcbin holds that branch's first packet until then. The
// capture goes on for the members already in the call meanwhile, and the newcomer hears it once
// negotiated.
TEST_F(TwoServices, APeerAwaitingNegotiationDoesNotHoldUpTheCaptureOfTheOthers) {
  connect(kDirect, false);
  keys(true);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(levelAbove(0.05));
  const auto packetsAtB = [&] {
    for (const auto& r : runTask(b.statsReportsForPeer(1)))
      if (r.type == "inbound-rtp" && r.values.value("kind", std::string()) == "audio")
        return r.values.value("packetsReceived", qint64(0));
    return qint64(0);
  };

  const auto streamC = c.createLocalStream(false, false);
  runTask(a.createPeerConnectionForPeer(3, kDirect));
  a.attachLocalStreamForPeer("1", 3, *a.localStream());
  // Two seconds of a's voice reach b while c's connection is not negotiated.
  const qint64 joined = packetsAtB();
  EXPECT_TRUE(waitUntil([&] { return packetsAtB() > joined + 100; }, 20s))
      << "b's packets from a stopped at " << packetsAtB() << " after c's branch was added at " << joined;

  runTask(c.createPeerConnectionForPeer(1, kDirect));
  c.attachLocalStreamForPeer("3", 1, streamC);
  const auto made = runTask(a.createOfferForPeer(3, false), 20s);
  runTask(c.setRemoteDescriptionForPeer(1, made), 20s);
  runTask(a.setRemoteDescriptionForPeer(3, runTask(c.createAnswerForPeer(1), 20s)), 20s);
  const QString keyC = tamrix::crypto::encodeBase64(tamrix::crypto::randomBytes(32));
  c.setSenderKey("3", keyC);
  c.setReceiverKey("1", keyA);
  a.setReceiverKey("3", keyC);
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto level = levelAt(c, 1);
        return level && *level > 0.05;
      },
      30s))
      << "c hears a once negotiated";
  const qint64 negotiated = packetsAtB();
  EXPECT_TRUE(waitUntil([&] { return packetsAtB() > negotiated + 100; }, 20s)) << "and b still does";
}

// A camera turned off goes on sending frames, black ones: a video stream that carries nothing for
// some seconds is timed out by the receiving end for good, and the picture would never come back.
TEST_F(TwoServices, ACameraTurnedOffSendsBlackFramesAndItsPictureComesBackWhenTurnedOn) {
  connect(kDirect, true);
  keys(true);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(waitUntil([&] { return videoFramesAtB() > 5; }, 30s));
  ASSERT_TRUE(tapFirst(b.callPipeline(), "vp8dec", decoded));
  // The brightest luma of the last decoded picture (I420: the first two thirds are luma). The
  // test picture's ball is white.
  const auto brightest = [&] {
    std::lock_guard lock(decoded.mutex);
    const qsizetype luma = decoded.last.size() * 2 / 3;
    int top = 0;
    for (qsizetype i = 0; i < luma; ++i) top = std::max(top, int(uchar(decoded.last[i])));
    return top;
  };
  const auto framesAfter = [&](int count) {
    const int from = decoded.frames.load();
    return waitUntil([&] { return decoded.frames.load() > from + count; }, scaled(20s));
  };
  ASSERT_TRUE(framesAfter(5));
  EXPECT_GT(brightest(), 200);

  a.setVideoEnabled(false);
  // The frames already on their way still carry the picture (under load more than a second of
  // them); the black ones follow, and keep coming.
  EXPECT_TRUE(waitUntil([&] { return brightest() < 40; }, scaled(20s)))
      << "a turned-off camera shows nothing of its picture";
  ASSERT_TRUE(framesAfter(30)) << "frames stopped when the camera was turned off";
  EXPECT_LT(brightest(), 40) << "the picture stays away while the camera is off";

  a.setVideoEnabled(true);
  EXPECT_TRUE(waitUntil([&] { return brightest() > 200; }, scaled(20s))) << "the picture comes back";
}

// The microphone's echo canceller listens to what the call plays: its probe sits on the playback
// that carries every peer's audio, and the voice still gets through the canceller.
TEST_F(TwoServices, TheEchoCancellerHearsThePlaybackAndTheVoiceGoesThrough) {
  connect(kDirect, false);
  keys(true);
  ASSERT_TRUE(connected());
  const auto probes = elementsOf(a.callPipeline(), "webrtcechoprobe");
  const auto dsps = elementsOf(a.callPipeline(), "webrtcdsp");
  ASSERT_EQ(probes.size(), 1u);
  ASSERT_EQ(dsps.size(), 1u);
  gboolean echoCancel = FALSE;
  gchar* probeName = nullptr;
  g_object_get(dsps.front(), "echo-cancel", &echoCancel, "probe", &probeName, nullptr);
  EXPECT_TRUE(echoCancel);
  EXPECT_STREQ(probeName, GST_OBJECT_NAME(probes.front()));
  g_free(probeName);
  ASSERT_TRUE(tapFirst(a.callPipeline(), "webrtcechoprobe", played));
  EXPECT_TRUE(levelAbove(0.05)) << "a's voice reaches b through the canceller";
  EXPECT_TRUE(waitUntil([&] { return played.frames.load() > 20; }, 20s)) << "b's audio plays at a";
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto level = levelAt(a, 2);
        return level && *level > 0.05;
      },
      20s));
  a.dispose();
  EXPECT_EQ(a.callPipeline(), nullptr);
}

// An ICE restart goes out with new credentials, the peer answers with new ones of its own, and
// the call comes back over them; a renegotiation without a restart keeps them.
TEST_F(TwoServices, AnIceRestartNegotiatesNewCredentialsAndTheCallComesBack) {
  connect(kDirect, false);
  keys(true);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(levelAbove(0.05));
  const QStringList offered = iceCredentials(offer.sdp), answered = iceCredentials(answer.sdp);
  ASSERT_FALSE(offered.isEmpty());
  ASSERT_FALSE(answered.isEmpty());
  GstElement* const connectionAtB = b.pipelineOfPeer(1);
  const auto renegotiation = runTask(a.createOfferForPeer(2, false), 20s);
  EXPECT_EQ(iceCredentials(renegotiation.sdp), offered);
  runTask(b.setRemoteDescriptionForPeer(1, renegotiation), 20s);
  const auto renegotiated = runTask(b.createAnswerForPeer(1), 20s);
  runTask(a.setRemoteDescriptionForPeer(2, renegotiated), 20s);
  EXPECT_EQ(b.pipelineOfPeer(1), connectionAtB) << "no restart, no new connection";

  // a's new candidates reach b after the restart offer, as signaling carries them.
  deliverCandidates = false;
  candidatesOfA.clear();
  const auto restart = runTask(a.restartIceForPeer(2), 20s);
  ASSERT_TRUE(restart);
  const QStringList restarted = iceCredentials(restart->sdp);
  ASSERT_FALSE(restarted.isEmpty());
  for (const QString& line : restarted) EXPECT_FALSE(offered.contains(line)) << line.toStdString();
  runTask(b.setRemoteDescriptionForPeer(1, *restart), 20s);
  for (const auto& candidate : candidatesOfA) b.addCandidateForPeer(1, candidate);
  deliverCandidates = true;
  const auto reply = runTask(b.createAnswerForPeer(1), 20s);
  for (const QString& line : iceCredentials(reply.sdp)) EXPECT_FALSE(answered.contains(line)) << line.toStdString();
  runTask(a.setRemoteDescriptionForPeer(2, reply), 20s);
  keys(true);  // as the owner sets them again after a restart
  EXPECT_TRUE(connected());
  EXPECT_TRUE(levelAbove(0.05)) << "audio over the restarted connection";
}

TEST_F(TwoServices, AWrongKeyGivesNoAudio) {
  connect(kDirect, false);
  keys(true, tamrix::crypto::encodeBase64(tamrix::crypto::randomBytes(32)));
  ASSERT_TRUE(connected());
  ASSERT_TRUE(waitUntil([&] { return tapFirst(b.pipelineOfPeer(1), "rtpopusdepay", depayloaded); }, 20s));
  // The first frame sealed with a key b does not hold walks the whole ratchet window on b's
  // streaming thread before it is dropped: a tenth of a second of key derivations here, over ten
  // seconds in the sanitized build, where each of their allocations unwinds its stack. The frames
  // behind it arrive after.
  ASSERT_TRUE(waitUntil([&] { return depayloaded.frames.load() > 40; }, scaled(20s)));
  // What decoded before the cryptors were in place fades: no current level follows.
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto level = levelAtB();
        return !level || *level < 0.01;
      },
      10s));
  const int before = depayloaded.frames.load();
  ASSERT_TRUE(waitUntil([&] { return depayloaded.frames.load() > before + 25; }, 10s));
  const auto level = levelAtB();
  EXPECT_TRUE(!level || *level < 0.01) << level.value_or(-1);
  EXPECT_TRUE(timeouts.isEmpty());
}

TEST_F(TwoServices, FallingBackForOnePeerSendsItClearFramesAndKeepsTheOthersSealed) {
  connect(kDirect, false);
  keys(true);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(levelAbove(0.05));
  // Towards b only: a's sender cryptors for b and b's receivers of a switch off together.
  a.disableParticipantEncryption("2");
  b.disableParticipantEncryption("1");
  for (const QString& id : a.cryptorManager().cryptorIds()) {
    EXPECT_EQ(a.cryptorManager().isEnabled(id), false) << id.toStdString();
  }
  ASSERT_TRUE(waitUntil([&] { return tapFirst(b.pipelineOfPeer(1), "rtpopusdepay", depayloaded); }, 20s));
  // A clear Opus packet: short, without the sealed frame's trailer.
  auto lastIsClear = [&] {
    std::lock_guard lock(depayloaded.mutex);
    const QByteArray& frame = depayloaded.last;
    return frame.size() < 200 &&
           !(frame.size() > 31 && frame.at(frame.size() - 2) == 12 && frame.at(frame.size() - 1) == 0);
  };
  // Frames sealed before the switch may still be on their way in a slow build; once the clear ones
  // arrive, every later one is clear too.
  ASSERT_TRUE(waitUntil([&] { return depayloaded.frames.load() > 20 && lastIsClear(); }, scaled(20s)));
  const int clearFrom = depayloaded.frames.load();
  ASSERT_TRUE(waitUntil([&] { return depayloaded.frames.load() > clearFrom + 20; }, scaled(20s)));
  EXPECT_TRUE(lastIsClear()) << "a clear Opus packet, no trailer";
  EXPECT_TRUE(levelAbove(0.05)) << "the clear audio plays";
  // A key that comes again enables b's receivers; a's senders towards b stay clear until the
  // connection is made anew.
  b.setReceiverKey("1", keyA);
  EXPECT_FALSE(b.cryptorManager().cryptorIds().filter("recv:1:").isEmpty());
  for (const QString& id : b.cryptorManager().cryptorIds().filter("recv:1:")) {
    EXPECT_TRUE(b.cryptorManager().isEnabled(id)) << id.toStdString();
  }
}

TEST_F(TwoServices, AReceiverWithoutKeyIsReportedAfterEightSecondsOfTheTestClock) {
  connect(kDirect, false);
  a.setSenderKey("1", keyA);  // b is never given it
  ASSERT_TRUE(connected());
  ASSERT_TRUE(waitUntil([&] { return !b.cryptorManager().cryptorIds().filter("recv:1:").isEmpty(); }, 20s));
  clock.advance(7999ms);
  EXPECT_TRUE(timeouts.isEmpty());
  clock.advance(1ms);
  ASSERT_EQ(timeouts.size(), 1);
  EXPECT_TRUE(timeouts.first().startsWith("1|recv:1:")) << timeouts.first().toStdString();
}

TEST_F(TwoServices, EarlyCandidatesAreAddedAfterTheRemoteDescriptionPastAMalformedOne) {
  deliverCandidates = false;
  const auto streamA = a.createLocalStream(false, false);
  const auto streamB = b.createLocalStream(false, false);
  runTask(a.createPeerConnectionForPeer(2, kDirect));
  a.attachLocalStreamForPeer("1", 2, streamA);
  runTask(b.createPeerConnectionForPeer(1, kDirect));
  b.attachLocalStreamForPeer("2", 1, streamB);
  offer = runTask(a.createOfferForPeer(2, false), 20s);
  ASSERT_TRUE(waitUntil([&] { return !candidatesOfA.empty(); }, 20s));
  QStringList lines;
  auto previous = tamrix::LeveledLogger::setObserver(
      [&](tamrix::LeveledLogger::Level, const QString&, const QString& line) { lines.append(line); });
  b.addCandidateForPeer(1, {QStringLiteral("candidate:broken"), "0", 0});
  for (const auto& c : candidatesOfA) b.addCandidateForPeer(1, c);
  deliverCandidates = true;
  runTask(b.setRemoteDescriptionForPeer(1, offer), 20s);
  tamrix::LeveledLogger::setObserver(previous);
  answer = runTask(b.createAnswerForPeer(1), 20s);
  runTask(a.setRemoteDescriptionForPeer(2, answer), 20s);
  EXPECT_FALSE(
      lines.filter(QStringLiteral("🚿[1] Flushing %1 buffered ICE candidates").arg(candidatesOfA.size() + 1)).isEmpty())
      << lines.join('\n').toStdString();
  EXPECT_FALSE(lines.filter("addCandidate failed during flush").isEmpty());
  keys(true);
  EXPECT_TRUE(connected());
  EXPECT_TRUE(levelAbove(0.05));
}

TEST_F(TwoServices, FingerprintsOfTheRealDescriptionsVerifyAndASwappedOneWarns) {
  connect(kDirect, false);
  const auto own = a.getLocalCertificateFingerprintForPeer(2);
  ASSERT_TRUE(own);
  b.setExpectedRemoteFingerprintForPeer(1, *own, std::nullopt);
  QStringList warnings;
  b.callbacks().onSecurityWarning = [&](const QString& who, const QString& reason) {
    warnings.append(who + ": " + reason);
  };
  EXPECT_TRUE(b.verifyRemoteCertificateFingerprintForPeer(1, offer.sdp, std::nullopt));
  QString forged = offer.sdp;
  const qsizetype media = forged.indexOf("a=fingerprint:", forged.indexOf("\nm="));
  ASSERT_GT(media, 0) << "webrtcbin writes the fingerprint per media section";
  forged.insert(media, "a=fingerprint:sha-256 00:11:22:33\r\n");
  EXPECT_FALSE(b.verifyRemoteCertificateFingerprintForPeer(1, forged, std::nullopt));
  EXPECT_EQ(warnings, QStringList{"1: Certificate fingerprint mismatch - possible MITM attack"});
  // The offer went out tuned, webrtcbin's own parameters kept.
  const auto fmtp = QRegularExpression(QStringLiteral(R"(a=fmtp:111 ([^\r\n]*))")).match(offer.sdp);
  ASSERT_TRUE(fmtp.hasMatch()) << offer.sdp.toStdString();
  const auto params = tamrix::OpusFmtpTuner::parseFmtpParams(fmtp.captured(1));
  const tamrix::OpusFmtpTuner::Params wanted = {{"minptime", "10"},
                                                {"useinbandfec", "1"},
                                                {"usedtx", "1"},
                                                {"maxaveragebitrate", "24000"},
                                                {"stereo", "0"},
                                                {"sprop-stereo", "0"},
                                                {"sprop-maxcapturerate", "48000"}};
  for (const auto& param : wanted) {
    EXPECT_NE(std::find(params.begin(), params.end(), param), params.end())
        << param.first.toStdString() << " in " << fmtp.captured(0).toStdString();
  }
  EXPECT_TRUE(offer.sdp.contains("a=rtpmap:111 opus/48000/2"));
}

TEST_F(TwoServices, IceRestartsKeepTheirCooldownAcrossARecreatedConnection) {
  const auto stream = a.createLocalStream(false, false);
  runTask(a.createPeerConnectionForPeer(2, kDirect));
  a.attachLocalStreamForPeer("1", 2, stream);
  EXPECT_TRUE(runTask(a.restartIceForPeer(2), 20s));
  runTask(a.createPeerConnectionForPeer(2, kDirect));
  a.attachLocalStreamForPeer("1", 2, stream);
  EXPECT_FALSE(runTask(a.restartIceForPeer(2), 20s));
  clock.advance(3s);
  EXPECT_TRUE(runTask(a.restartIceForPeer(2), 20s));
  EXPECT_FALSE(runTask(a.restartIceForPeer(7)));
  // Glare: webrtcbin 1.22 cannot roll its local offer back, so the connection is made anew with
  // its local tracks, stable and ready for the remote offer.
  EXPECT_TRUE(a.getSignalingStateForPeer(2).value_or("").contains("HaveLocalOffer"));
  EXPECT_TRUE(runTask(a.rollbackLocalDescriptionForPeer(2), 20s));
  EXPECT_FALSE(a.getSignalingStateForPeer(2).value_or("").contains("HaveLocalOffer"));
  ASSERT_TRUE(a.pipelineOfPeer(2));
  EXPECT_FALSE(runTask(a.rollbackLocalDescriptionForPeer(7)));
  EXPECT_EQ(a.peerUserIds(), std::vector{2});
  a.dispose();
  EXPECT_TRUE(a.peerUserIds().empty());
}

TEST_F(TwoServices, RelayOnlyThroughCoturn) {
  if (!tamrix::testing::CoturnRelay::available()) GTEST_SKIP() << "turnserver is not installed (scripts/install-deps)";
  tamrix::testing::CoturnRelay relay;
  ASSERT_TRUE(relay.start()) << relay.output().toStdString();
  tamrix::testing::FakeService fake;
  ASSERT_TRUE(fake.start());
  tamrix::testing::FakeTurnCredentials turn;
  turn.setRelay({"127.0.0.1", relay.port(), relay.secret(), 600});
  turn.install(fake, [](const tamrix::testing::RecordedRequest&) { return QStringLiteral("1"); });
  tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
  tamrix::ApiService api(tamrix::ApiServiceOptions{fake.baseUrl(), nullptr, QString("tok"), nullptr});
  tamrix::TurnCredentialsService credentials(api, clock);
  const auto bundle = runTask(credentials.getCredentials(5));
  tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  Json urls = Json::array();
  for (const QString& url : bundle.urls) urls.push_back(tamrix::toStd(url));
  const Json relayed{{"iceServers", Json::array({Json{{"urls", urls},
                                                      {"username", tamrix::toStd(bundle.username)},
                                                      {"credential", tamrix::toStd(bundle.credential)}}})},
                     {"sdpSemantics", "unified-plan"},
                     {"iceTransportPolicy", "relay"}};
  connect(relayed, true);
  keys(true);
  ASSERT_TRUE(connected()) << relay.output().toStdString();
  EXPECT_TRUE(levelAbove(0.05));
  EXPECT_TRUE(waitUntil([&] { return videoFramesAtB() > 5; }, 30s));
  ASSERT_FALSE(candidatesOfA.empty());
  for (const auto& c : candidatesOfA) EXPECT_TRUE(c.candidate.contains(" typ relay")) << c.candidate.toStdString();
}

// The statistics name the pair the ICE transport selected: none at b while its answer has not
// reached a and a's candidates are held (webrtcbin reports b's transport's pair all the same,
// without candidates), then the one pair a's transport names, whose candidates are reports of
// their own; the statistics log describes it.
TEST_F(TwoServices, TheSelectedCandidatePairIsTheOneTheTransportSelected) {
  const auto selectedPairs = [](const tamrix::WebRtcStatsReports& reports) {
    std::vector<tamrix::WebRtcStatsReport> out;
    for (const auto& r : reports)
      if (r.type == "candidate-pair" && r.values.value("selected", false)) out.push_back(r);
    return out;
  };
  const auto streamA = a.createLocalStream(false, false);
  const auto streamB = b.createLocalStream(false, false);
  deliverCandidates = false;
  runTask(a.createPeerConnectionForPeer(2, kDirect));
  a.attachLocalStreamForPeer("1", 2, streamA);
  offer = runTask(a.createOfferForPeer(2, false), 20s);
  runTask(b.createPeerConnectionForPeer(1, kDirect));
  b.attachLocalStreamForPeer("2", 1, streamB);
  runTask(b.setRemoteDescriptionForPeer(1, offer), 20s);
  answer = runTask(b.createAnswerForPeer(1), 20s);
  const tamrix::WebRtcStatsReports waiting = runTask(b.statsReportsForPeer(1));
  EXPECT_TRUE(std::any_of(waiting.begin(), waiting.end(), [](const auto& r) { return r.type == "candidate-pair"; }));
  EXPECT_TRUE(selectedPairs(waiting).empty());
  for (const auto& candidate : candidatesOfA) b.addCandidateForPeer(1, candidate);
  deliverCandidates = true;
  runTask(a.setRemoteDescriptionForPeer(2, answer), 20s);
  keys(true);
  ASSERT_TRUE(connected());
  const tamrix::WebRtcStatsReports reports = runTask(a.statsReportsForPeer(2));
  const auto selected = selectedPairs(reports);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].values.value("state", std::string()), "succeeded");
  const auto named = std::find_if(reports.begin(), reports.end(), [](const auto& r) { return r.type == "transport"; });
  ASSERT_NE(named, reports.end());
  EXPECT_EQ(named->values.value("selectedCandidatePairId", std::string()), tamrix::toStd(selected[0].id));
  for (const char* end : {"localCandidateId", "remoteCandidateId"}) {
    const std::string id = selected[0].values.value(end, std::string());
    const auto candidate = std::find_if(reports.begin(), reports.end(), [&](const auto& r) {
      return r.type.endsWith("-candidate") && tamrix::toStd(r.id) == id;
    });
    ASSERT_NE(candidate, reports.end()) << end << " " << id;
    EXPECT_EQ(candidate->values.value("candidateType", std::string()), "host");
    EXPECT_GT(candidate->values.value("port", 0), 0);
  }
  a.enableStatsLogging(true);
  ASSERT_TRUE(waitUntil([&] { return clock.activeTimerCount() > 0; }));
  clock.advance(4s);
  EXPECT_TRUE(waitUntil([&] { return a.lastSelectedCandidatePairSignature(2).has_value(); }));
  EXPECT_EQ(a.lastSelectedCandidatePairSignature(2).value_or(QString()), QStringLiteral("host->host/udp/unknown"));
  a.enableStatsLogging(false);
}

// The owner may end a connection from inside its news of a remote track (a peer that left while its
// track came in): the service then lets go of the connection's record and carries on.
TEST_F(TwoServices, AConnectionClosedFromInsideItsRemoteTrackNewsIsLetGo) {
  int closed = 0;
  b.callbacks().onRemoteStream = [&](int peer, const QString&, const QString&) {
    ++closed;
    b.closePeerConnection(peer);
  };
  keys(true);
  connect(kDirect, false);
  ASSERT_TRUE(waitUntil([&] { return closed > 0; }, 30s));
  EXPECT_FALSE(b.getConnectionStateForPeer(1).has_value());
}

}  // namespace
