// Attachment processing over real files made in the test: photos through the image compressor,
// videos made with the FFmpeg libraries through the transcoder, stills, MIME types and sizes, and
// the pixel size of local pictures.
#include "services/media/media_attachment_processing_service.h"

#include "core/errors/app_exception.h"
#include "services/media/message_image_editor_service.h"
#include "services/media/video/video_compressor.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "utils/local_image_dimensions.h"
#include "video_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace media_attachment_processing_service_test {

using tamrix::MediaAttachmentProcessingService;
using tamrix::MediaAttachmentQuality;
using tamrix::VideoCompressor;
using tamrix::testing::runTask;

namespace {

// Counts the compressor calls and otherwise compresses as the service does.
class CountingProcessor : public MediaAttachmentProcessingService {
public:
  // Calls since the fixture was built, unless a test sets the counter back itself.
  int images = 0;
  int videos = 0;

protected:
  // Counts the attempt before the real work, so a call whose result is later thrown away counts
  // too. The qualified call below reaches the base version; an unqualified one would call this
  // override again without end.
  QCoro::Task<std::optional<QString>> _compressImage(QString file, MediaAttachmentQuality quality) override {
    ++images;
    return MediaAttachmentProcessingService::_compressImage(std::move(file), quality);
  }
  QCoro::Task<std::optional<QString>> _compressVideo(QString file, MediaAttachmentQuality quality) override {
    ++videos;
    return MediaAttachmentProcessingService::_compressVideo(std::move(file), quality);
  }
};

// A photo that JPEG cannot shrink to nothing: noise.
QString noisyPhoto(const QString& path, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  auto* random = QRandomGenerator::global();
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The OR sets the top byte, which Format_RGB32 expects to be 0xFF, and leaves the other three
    // random.
    for (int x = 0; x < size.width(); ++x) line[x] = random->generate() | 0xFF000000;
  }
  // Quality 100 keeps the file large, which leaves the compressor room to produce a smaller one.
  image.save(path, "JPEG", 100);
  return path;
}

// Asks the reader for the size instead of decoding the whole picture.
QSize pictureSize(const QString& path) { return QImageReader(path).size(); }

class Processing : public ::testing::Test {
protected:
  // Uses EXPECT because ASSERT returns without a value and does not compile in a function that
  // returns one. The file is closed when f goes out of scope, so the bytes are on disk before the
  // caller uses the path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  tamrix::testing::TempDir dir;
  CountingProcessor processor;
};

TEST_F(Processing, PhotosAreShrunkOnlyWhenThatMakesThemSmaller) {
  QImage tiny(8, 8, QImage::Format_RGB32);
  tiny.fill(Qt::red);
  const QString png = dir.file("tiny.png");
  ASSERT_TRUE(tiny.save(png));
  // The smaller side is 1600. Compact scales it to 1280, a factor of 0.8, so 2400 becomes 1920;
  // balanced has a limit of 2048, which 1600 does not reach, so the size stays.
  const QString photo = noisyPhoto(dir.file("photo.jpg"), {2400, 1600});
  struct Case {
    const char* label;
    QString file;
    MediaAttachmentQuality quality;
    bool compressed;
    QSize size;  // of the file sent
    QString mime;
    int compressorCalls;
  };
  const Case cases[] = {
      {"small PNG whose JPEG is larger", png, MediaAttachmentQuality::compact, false, {8, 8}, "image/png", 1},
      {"photo at compact: smaller side to 1280",
       photo,
       MediaAttachmentQuality::compact,
       true,
       {1920, 1280},
       "image/jpeg",
       1},
      {"photo at balanced: under 2048, never enlarged",
       photo,
       MediaAttachmentQuality::balanced,
       true,
       {2400, 1600},
       "image/jpeg",
       1},
      {"original: no compressor", photo, MediaAttachmentQuality::original, false, {2400, 1600}, "image/jpeg", 0},
  };
  for (const auto& c : cases) {
    // One processor serves the whole table, so the count starts again for each row.
    processor.images = 0;
    // The two flags say image and video; here the file is an image.
    const auto result = runTask(processor.prepareForUpload(c.file, true, false, c.quality, QString("/t/thumb.jpg")));
    EXPECT_EQ(processor.images, c.compressorCalls) << c.label;
    EXPECT_EQ(result.compressed, c.compressed) << c.label;
    // The path changes exactly when the compressed file is used. The tiny PNG does go through the
    // compressor once, but its larger JPEG is dropped and the source path comes back.
    EXPECT_EQ(result.file == c.file, !c.compressed) << c.label;
    EXPECT_EQ(pictureSize(result.file), c.size) << c.label;
    EXPECT_EQ(result.processedMime, c.mime) << c.label;
    EXPECT_EQ(result.processedSize, QFileInfo(result.file).size()) << c.label;
    // A photo's result carries no width, even after scaling; the video tests below do get one.
    EXPECT_EQ(result.width, std::nullopt) << c.label;
    EXPECT_EQ(result.localThumbnailPath, QString("/t/thumb.jpg")) << c.label;
    if (c.compressed) {
      EXPECT_LT(result.processedSize, QFileInfo(c.file).size()) << c.label;
      EXPECT_TRUE(QFileInfo(result.file).fileName().startsWith("tamrix_img_")) << c.label;
      EXPECT_TRUE(QFileInfo(result.file)
                      .fileName()
                      .endsWith(c.quality == MediaAttachmentQuality::compact ? "_compact.jpg" : "_mid.jpg"))
          << c.label;
    }
  }
}

TEST_F(Processing, FilesOfNeitherKindGoAsTheyAreWithTheirExtensionsType) {
  struct Case {
    QString name;
    QString mime;
  };
  const Case cases[] = {{"notes.qqzz", "application/octet-stream"},
                        {"no_extension", "application/octet-stream"},
                        {"report.pdf", "application/pdf"}};
  for (const auto& c : cases) {
    const QString file = write(c.name, "some bytes");
    // Both flags are false, so the compact quality has nothing to act on.
    const auto result = runTask(processor.prepareForUpload(file, false, false, MediaAttachmentQuality::compact));
    EXPECT_EQ(result.file, file) << c.name.toStdString();
    EXPECT_EQ(result.processedMime, c.mime) << c.name.toStdString();
    // "some bytes" is ten bytes long.
    EXPECT_EQ(result.processedSize, 10);
    EXPECT_EQ(result.width, std::nullopt);
    EXPECT_EQ(result.height, std::nullopt);
    EXPECT_FALSE(result.compressed);
  }
  // The fixture is new for each test and the counters are not reset here, so zero covers all the
  // rows above.
  EXPECT_EQ(processor.images + processor.videos, 0);
  // The desktop's crop step gives the file back.
  EXPECT_EQ(runTask(tamrix::MessageImageEditorService::edit(nullptr, "/p/x.jpg")), QString("/p/x.jpg"));
}

TEST_F(Processing, VideosAreTranscodedToThePresetOneAtATime) {
  if (!VideoCompressor::hasH264Encoder()) GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
  const QString source = dir.file("clip.mp4");
  // A 1280x960 clip of three seconds with sound. The extra parentheses keep the macro from
  // splitting its argument at the commas inside the braces.
  ASSERT_TRUE((tamrix::testing::VideoFixture{1280, 960, 25, 3.0, true}.write(source)));
  const auto sourceInfo = VideoCompressor::readInfo(source);
  ASSERT_TRUE(sourceInfo);
  EXPECT_EQ(sourceInfo->width, 1280);
  EXPECT_TRUE(sourceInfo->hasAudio);

  // Original sends the video as it is, without asking the compressor.
  auto original = runTask(processor.prepareForUpload(source, false, true, MediaAttachmentQuality::original));
  // The size below is still filled in, so it is read from the source and does not depend on a
  // transcode.
  EXPECT_EQ(processor.videos, 0);
  EXPECT_EQ(original.file, source);
  EXPECT_EQ(original.width, 1280);
  EXPECT_EQ(original.height, 960);

  // A second transcode while one runs fails to its caller; the first goes on.
  bool firstDone = false;
  std::optional<tamrix::MediaProcessingResult> compact;
  // Arguments by value: a coroutine must not reach its caller through a lambda's captures.
  auto transcode = [](CountingProcessor* on, QString file, std::optional<tamrix::MediaProcessingResult>* out,
                      bool* done) -> QCoro::Task<void> {
    *out = co_await on->prepareForUpload(file, false, true, MediaAttachmentQuality::compact);
    *done = true;
  };
  // The coroutine runs up to its first suspension right here, so the transcode is already under
  // way when the next call asks for another. The task object and the locals it writes to stay
  // alive until the wait below ends.
  auto first = transcode(&processor, source, &compact, &firstDone);
  // Balanced differs from the running compact job and is refused all the same: the limit is on
  // transcodes, not on equal requests. The exception passes through runTask to this line.
  EXPECT_THROW(runTask(processor.prepareForUpload(source, false, true, MediaAttachmentQuality::balanced)),
               tamrix::AppException);
  // The time limit is generous because this is real encoding work, whose speed depends on the
  // machine.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return firstDone; }, std::chrono::seconds(120)));
  ASSERT_TRUE(compact);
  EXPECT_TRUE(compact->compressed);
  // 1280x960 has the same shape as the 640x480 box, so both sides are halved.
  EXPECT_EQ(compact->width, 640);
  EXPECT_EQ(compact->height, 480);
  EXPECT_EQ(compact->processedMime, "video/mp4");
  const auto out = VideoCompressor::readInfo(compact->file);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->videoCodec, "h264");
  EXPECT_TRUE(out->hasAudio);
  // The length may differ a little from three seconds, since frames and audio packets have lengths
  // of their own.
  EXPECT_NEAR(out->durationMs, 3000, 200);

  // A portrait video fits the turned box; a small one is never enlarged.
  EXPECT_EQ(VideoCompressor::fittedSize(960, 1280, tamrix::VideoPreset::compact()), std::make_pair(480, 640));
  EXPECT_EQ(VideoCompressor::fittedSize(320, 240, tamrix::VideoPreset::balanced()), std::make_pair(320, 240));
  // The width decides here: 1920 to 640 is a third, and a third of 1080 is 360, under the 480 the
  // box allows.
  EXPECT_EQ(VideoCompressor::fittedSize(1920, 1080, tamrix::VideoPreset::compact()), std::make_pair(640, 360));
}

TEST_F(Processing, AnUnreadableVideoIsSentAsItIsWithoutSize) {
  // 4096 times the letter x is no video container, but the name still ends in .mp4, and the MIME
  // type expected below is that of a video.
  const QString broken = write("broken.mp4", QByteArray(4096, 'x'));
  const auto result = runTask(processor.prepareForUpload(broken, false, true, MediaAttachmentQuality::compact));
  EXPECT_EQ(result.file, broken);
  // The failure to read the video does not reach the caller as an exception: the source is sent
  // and the size stays unset.
  EXPECT_FALSE(result.compressed);
  EXPECT_EQ(result.width, std::nullopt);
  EXPECT_EQ(result.processedMime, "video/mp4");
  // The still reports the same failure as an empty optional.
  EXPECT_EQ(runTask(processor.generateVideoThumbnail(broken)), std::nullopt);
}

TEST_F(Processing, TheStillIsAJpegOfTheVideosSize) {
  const QString source = dir.file("still.mp4");
  ASSERT_TRUE((tamrix::testing::VideoFixture{320, 240, 25, 1.0, false}.write(source)));
  const auto still = runTask(processor.generateVideoThumbnail(source));
  ASSERT_TRUE(still);
  QImageReader reader(*still);
  EXPECT_EQ(reader.format(), "jpeg");
  EXPECT_EQ(reader.size(), QSize(320, 240));
  // A video shorter than 500 ms gives its last frame.
  const QString shortClip = dir.file("short.mp4");
  // At 0.2 seconds the clip ends well before the 500 ms mark, so a seek to that point alone would
  // find no frame.
  ASSERT_TRUE((tamrix::testing::VideoFixture{160, 120, 25, 0.2, false}.write(shortClip)));
  EXPECT_TRUE(runTask(processor.generateVideoThumbnail(shortClip)));
}

TEST(LocalImageDimensions, OnlyDecodablePicturesUpTo20MiBGiveASize) {
  tamrix::testing::TempDir dir;
  QImage picture(33, 21, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const QString png = dir.file("p.png");
  ASSERT_TRUE(picture.save(png));
  QFile pngFile(png);
  ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly));
  const QByteArray bytes = pngFile.readAll();
  // A picture padded to exactly 20 MiB still decodes; one byte more is not read at all.
  auto padded = [&](const QString& name, int64_t size) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // The zeros follow the end of the PNG data, where the decoder has already stopped, so padding
    // changes the file's size and not its picture. The size asked for must be at least that of the
    // picture.
    f.write(QByteArray(size - bytes.size(), '\0'));
    return dir.file(name);
  };
  auto plain = [&](const QString& name, const QByteArray& content) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return dir.file(name);
  };
  struct Case {
    const char* label;
    QString path;
    std::optional<tamrix::ImagePixelDimensions> expected;
  };
  // The table creates its files while it is being built, so they exist before the loop below reads
  // them.
  const Case cases[] = {
      {"picture", png, tamrix::ImagePixelDimensions{33, 21}},
      {"exactly 20 MiB", padded("big.png", tamrix::kMaxDimensionsFileBytes), tamrix::ImagePixelDimensions{33, 21}},
      {"20 MiB and a byte", padded("bigger.png", tamrix::kMaxDimensionsFileBytes + 1), std::nullopt},
      {"empty", plain("empty.png", {}), std::nullopt},
      {"not a picture", plain("text.png", "hello"), std::nullopt},
      {"missing", dir.file("missing.png"), std::nullopt},
  };
  // An empty, broken or missing file gives nullopt just as an oversized one does; none of them
  // throws.
  for (const auto& c : cases) EXPECT_EQ(runTask(tamrix::readLocalImagePixelDimensions(c.path)), c.expected) << c.label;
}

}  // namespace

}  // namespace media_attachment_processing_service_test
