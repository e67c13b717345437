#include "calls/webrtc/webrtc_video_frame_sink.h"

#include "platform/video_texture_registry.h"
#include "support/event_loop.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tamrix::WebRtcVideoFrameSink;

TEST(WebRtcVideoFrameSink, I420ColoursBecomeTheirRgbAndEachPlaneKeepsItsStride) {
  struct Case {
    const char* name;
    uint8_t y, u, v;
    QColor expected;
  };
  // Limited-range BT.601 values of the colour bars a camera or a decoder gives.
  const Case cases[] = {
      {"black", 16, 128, 128, QColor(0, 0, 0)},  {"white", 235, 128, 128, QColor(255, 255, 255)},
      {"red", 81, 90, 240, QColor(255, 0, 0)},   {"green", 145, 54, 34, QColor(0, 255, 0)},
      {"blue", 41, 240, 110, QColor(0, 0, 255)},
  };
  for (const Case& c : cases) {
    // A 4×2 picture whose rows are padded to 8 bytes and chroma rows to 4: the padding holds
    // values that would show if a stride were read as the width.
    std::vector<uint8_t> y(8 * 2, 0), u(4, 0), v(4, 255);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 4; ++col) y[size_t(row * 8 + col)] = c.y;
    u[0] = u[1] = c.u;
    v[0] = v[1] = c.v;
    const QImage image = WebRtcVideoFrameSink::imageFromI420(y.data(), 8, u.data(), 4, v.data(), 4, 4, 2);
    ASSERT_EQ(image.size(), QSize(4, 2)) << c.name;
    for (const QPoint at : {QPoint(0, 0), QPoint(3, 1)}) {
      const QColor got = image.pixelColor(at);
      EXPECT_NEAR(got.red(), c.expected.red(), 3) << c.name;
      EXPECT_NEAR(got.green(), c.expected.green(), 3) << c.name;
      EXPECT_NEAR(got.blue(), c.expected.blue(), 3) << c.name;
    }
  }
  EXPECT_TRUE(WebRtcVideoFrameSink::imageFromI420(nullptr, 0, nullptr, 0, nullptr, 0, 4, 2).isNull());
}

// A live pipeline's frames reach the texture the sink names, the picture as the source drew it;
// before a texture is named nothing is delivered.
TEST(WebRtcVideoFrameSink, AnAppsinksFramesBecomeTheNamedTexturesPicture) {
  gst_init(nullptr, nullptr);
  tamrix::platform::VideoTextureRegistry textures;
  const int id = textures.create();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc is-live=true pattern=red ! video/x-raw,format=I420,width=66,height=50,framerate=30/1 ! "
      "appsink name=frames sync=false max-buffers=1 drop=true",
      &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  GstElement* appsink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  const auto sink = WebRtcVideoFrameSink::attach(appsink, &textures, 0);
  // The frames the appsink was handed, counted at its pad.
  std::atomic<int> arrived{0};
  GstPad* pad = gst_element_get_static_pad(appsink, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        static_cast<std::atomic<int>*>(data)->fetch_add(1);
        return GST_PAD_PROBE_OK;
      },
      &arrived, nullptr);
  gst_object_unref(pad);
  gst_object_unref(appsink);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // Unnamed: frames come and go without reaching any texture.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return arrived.load() >= 5; }, 5s));
  EXPECT_EQ(textures.frameCount(id), 0);
  sink->setTextureId(id);
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return textures.frameCount(id) >= 3; }, 5s));
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  const QImage frame = textures.frame(id);
  ASSERT_EQ(frame.size(), QSize(66, 50));
  const QColor centre = frame.pixelColor(33, 25);
  EXPECT_GT(centre.red(), 240);
  EXPECT_LT(centre.green(), 15);
  EXPECT_LT(centre.blue(), 15);
  EXPECT_EQ(sink->framesDelivered(), quint64(textures.frameCount(id)));
}

}  // namespace
