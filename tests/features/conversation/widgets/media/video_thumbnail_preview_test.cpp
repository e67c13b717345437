// The still frame of a chat video over the real media cache and the loopback service: the frame of
// a test-made H.264 file at the remembered position (else half a second in), the reload rule for
// new inputs, and the cases that keep the placeholder (an encrypted source, a media cache not yet
// initialised, another sender's local path).
#include "features/conversation/widgets/media/video_thumbnail_preview.h"

#include "features/conversation/widgets/media/media_scene.h"
#include "services/crypto/crypto_primitives.h"
#include "services/media/video_fixture.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace video_thumbnail_preview_test {

using namespace std::chrono_literals;
using tamrix::VideoThumbnailPreview;
using tamrix::testing::MediaScene;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

using Headers = VideoThumbnailPreview::Headers;

QByteArray makeVideo(MediaScene& scene) {
  const QString path = scene.dir.file("fixture.mp4");
  EXPECT_TRUE((tamrix::testing::VideoFixture{160, 120, 25, 2.0, false}.write(path)));
  return scene.read(path);
}

bool settled(const VideoThumbnailPreview& preview) { return preview.isLoaded() || preview.isFailed(); }

// The colour the box shows at its centre, the placeholder filling it magenta.
QColor centreOf(const VideoThumbnailPreview& preview) {
  QImage canvas(40, 30, QImage::Format_ARGB32);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  preview.paint(p, QRectF(0, 0, 40, 30), [](QPainter& q, const QRectF& box) { q.fillRect(box, Qt::magenta); });
  p.end();
  return canvas.pixelColor(20, 15);
}

TEST(VideoThumbnailHeaders, NamesAreComparedTrimmedAndInLowerCaseValuesTrimmed) {
  const Headers bearer{{"Authorization", "Bearer T"}};
  struct Case {
    const char* label;
    Headers before, now;
    bool changed;
  };
  const Case cases[] = {
      {"same", bearer, bearer, false},
      {"name in another case and blanks", bearer, Headers{{" authorization ", "Bearer T "}}, false},
      {"none and empty", Headers{}, Headers{}, false},
      {"a new token", bearer, Headers{{"Authorization", "Bearer U"}}, true},
      {"a header more", bearer, Headers{{"Authorization", "Bearer T"}, {"X-Trace", "1"}}, true},
      {"a header less", bearer, Headers{}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoThumbnailPreview::headersChanged(c.before, c.now), c.changed) << c.label;
  // Of two names that meet, the one the map holds later wins.
  EXPECT_EQ(VideoThumbnailPreview::normalizedHeaders(Headers{{"A", "1"}, {"a ", " 2 "}}), (Headers{{"a", "2"}}));
}

TEST(VideoThumbnailPreview, FrameFromTheCachedVideoAtTheRememberedPositionElseHalfASecondIn) {
  MediaScene scene;
  scene.serve("/api/v1/files/5/download", makeVideo(scene));
  const QString url = scene.own.baseUrl() + "/api/v1/files/5/download";
  const QString key = tamrix::VideoPlaybackPositionStore::keyFor(tamrix::Json{{"id", 5}}, url);
  runTask(scene.positions->save(key, 1300ms, 2000ms, true));

  VideoThumbnailPreview remembered({url, Headers{{"Authorization", "Bearer T0K"}}, key, false},
                                   {scene.media.get(), scene.positions.get()});
  ASSERT_TRUE(waitUntil([&] { return settled(remembered); }, 15s));
  ASSERT_TRUE(remembered.isLoaded());
  EXPECT_EQ(remembered.previewPositionMs(), 1300);
  EXPECT_FALSE(remembered.frame().isNull());
  EXPECT_NE(centreOf(remembered), QColor(Qt::magenta));
  EXPECT_EQ(scene.own.requestsTo("/api/v1/files/5/download").at(0).header("Authorization"), "Bearer T0K");

  // Without a key: half a second in, from the file the media cache keeps (no second download).
  VideoThumbnailPreview plain({url, {}, std::nullopt, false}, {scene.media.get(), scene.positions.get()});
  ASSERT_TRUE(waitUntil([&] { return settled(plain); }, 15s));
  EXPECT_TRUE(plain.isLoaded());
  EXPECT_EQ(plain.previewPositionMs(), 500);
  EXPECT_EQ(scene.own.countOf("GET", "/api/v1/files/5/download"), 1);
}

TEST(VideoThumbnailPreview, AFrameOfALargeVideoIsKeptNoLargerThanABubbleNeeds) {
  MediaScene scene;
  const QString path = scene.dir.file("wide.mp4");
  ASSERT_TRUE((tamrix::testing::VideoFixture{1920, 1080, 25, 1.0, false}.write(path)));
  VideoThumbnailPreview preview({path, {}, std::nullopt, true}, {scene.media.get(), scene.positions.get()});
  ASSERT_TRUE(waitUntil([&] { return settled(preview); }, 15s));
  ASSERT_TRUE(preview.isLoaded());
  EXPECT_EQ(preview.frame().size(), QSize(720, 405));
}

TEST(VideoThumbnailPreview, HeadersDifferingOnlyInCaseOrBlanksKeepTheFrameANewTokenLoadsAgain) {
  MediaScene scene;
  scene.serve("/api/v1/files/6/download", makeVideo(scene));
  const QString url = scene.own.baseUrl() + "/api/v1/files/6/download";
  VideoThumbnailPreview preview({url, Headers{{"Authorization", "Bearer T0K"}}, std::nullopt, false},
                                {scene.media.get(), scene.positions.get()});
  ASSERT_TRUE(waitUntil([&] { return settled(preview); }, 15s));
  ASSERT_TRUE(preview.isLoaded());
  const quint64 first = preview.generation();

  preview.setInputs({url + "  ", Headers{{" AUTHORIZATION", "Bearer T0K "}}, std::nullopt, false});
  EXPECT_EQ(preview.generation(), first);
  EXPECT_TRUE(preview.isLoaded());

  preview.setInputs({url, Headers{{"Authorization", "Bearer N3W"}}, std::nullopt, false});
  EXPECT_EQ(preview.generation(), first + 1);
  EXPECT_FALSE(preview.isLoaded());
  EXPECT_EQ(centreOf(preview), QColor(Qt::magenta));
  ASSERT_TRUE(waitUntil([&] { return settled(preview); }, 15s));
  EXPECT_TRUE(preview.isLoaded());
}

TEST(VideoThumbnailPreview, WhatYieldsNoFrameKeepsThePlaceholder) {
  // An end-to-end encrypted video: the preview does not decrypt, its source is the sealed bytes.
  {
    MediaScene scene;
    const auto sealed = tamrix::crypto::aesGcmEncrypt(tamrix::crypto::randomBytes(32), tamrix::crypto::randomBytes(12),
                                                      makeVideo(scene));
    scene.serve("/api/v1/files/7/download", sealed.ciphertext, "application/octet-stream");
    VideoThumbnailPreview preview({scene.own.baseUrl() + "/api/v1/files/7/download", {}, std::nullopt, false},
                                  {scene.media.get(), scene.positions.get()});
    ASSERT_TRUE(waitUntil([&] { return settled(preview); }, 15s));
    EXPECT_TRUE(preview.isFailed());
    EXPECT_EQ(centreOf(preview), QColor(Qt::magenta));
  }
  // A media cache not initialised yet neither finds nor downloads anything.
  {
    MediaScene scene(false);
    scene.serve("/api/v1/files/8/download", makeVideo(scene));
    VideoThumbnailPreview preview({scene.own.baseUrl() + "/api/v1/files/8/download", {}, std::nullopt, false},
                                  {scene.media.get(), scene.positions.get()});
    ASSERT_TRUE(waitUntil([&] { return settled(preview); }, 15s));
    EXPECT_TRUE(preview.isFailed());
    EXPECT_EQ(scene.own.countOf("GET", "/api/v1/files/8/download"), 0);
  }
  // A local path is read for the user's own messages only.
  {
    MediaScene scene;
    makeVideo(scene);
    const QString local = scene.dir.file("fixture.mp4");
    VideoThumbnailPreview foreign({local, {}, std::nullopt, false}, {scene.media.get(), scene.positions.get()});
    VideoThumbnailPreview mine({local, {}, std::nullopt, true}, {scene.media.get(), scene.positions.get()});
    ASSERT_TRUE(waitUntil([&] { return settled(foreign) && settled(mine); }, 15s));
    EXPECT_TRUE(foreign.isFailed());
    EXPECT_TRUE(mine.isLoaded());
  }
}

}  // namespace

}  // namespace video_thumbnail_preview_test
