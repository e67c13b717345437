// The media of a conversation's painted rows in a real message list: the list's visible fractions
// start and stop the inline video at 60 %, a PDF file row shows page 1 of a QPdfWriter file cropped
// into its 56 × 56 tile (letterboxed at 300 × 400), a PDF that cannot be had keeps its red PDF
// tile, and the full-screen button asks for the viewer. Screenshots of
// the rows in both themes.
#include "features/conversation/widgets/media/conversation_media_content.h"

#include "core/errors/app_exception.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/hold_to_preview_state.h"
#include "features/conversation/widgets/media/file_preview_expanded.h"
#include "features/conversation/widgets/media/file_row_view.h"
#include "features/conversation/widgets/media/inline_video_bubble.h"
#include "features/conversation/widgets/media/local_image_row_preview.h"
#include "features/conversation/widgets/media/media_scene.h"
#include "features/conversation/widgets/media/network_image_row_preview.h"
#include "features/conversation/widgets/media/pdf_row_thumbnail.h"
#include "features/conversation/widgets/media/video_thumbnail_preview.h"
#include "features/conversation/widgets/pdf_message_thumbnail.h"
#include "services/media/image_load_stats.h"
#include "services/media/network_image_cache.h"
#include "services/media/video_fixture.h"
#include "support/clock_waits.h"
#include "support/missing_ports.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace conversation_media_content_test {

using namespace std::chrono_literals;
using tamrix::ConversationMediaContent;
using tamrix::Json;
using tamrix::Message;
using tamrix::MessageType;
using tamrix::PdfThumbnailPreview;
using tamrix::testing::waitUntil;

namespace {

// A one-page landscape PDF, all blue.
QString landscapePdf(const QString& path) {
  QPdfWriter writer(path);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
  writer.setResolution(72);
  QPainter painter(&writer);
  painter.fillRect(painter.viewport(), Qt::blue);
  painter.end();
  return path;
}

// A portrait letter: a white A4 page whose only ink is a dark title band near its top, as a
// typed document has.
QString letterPdf(const QString& path) {
  QPdfWriter writer(path);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
  writer.setResolution(72);
  QPainter painter(&writer);
  painter.fillRect(QRectF(60, 40, 475, 40), QColor(20, 20, 60));
  painter.end();
  return path;
}

bool blueish(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }

class ConversationMedia : public ::testing::Test {
protected:
  void SetUp() override {
    PdfThumbnailPreview::clearCache();
    video = scene.dir.file("clip.mp4");
    ASSERT_TRUE((tamrix::testing::VideoFixture{320, 240, 25, 3.0, false}.write(video)));
    pdf = landscapePdf(scene.dir.file("plan.pdf"));
    letter = letterPdf(scene.dir.file("letter.pdf"));
  }
  // `count` text rows, then the given media rows, newest last.
  void build(bool dark, std::vector<Message> media, int count = 30) {
    shown = std::make_unique<tamrix::testing::Shown>(dark);
    shown->host.resize(480, 640);
    auto& messages = shown->source.messages;
    messages.clear();
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    for (int i = 0; i < count; ++i) {
      Message m;
      m.id = 500 + i;
      m.senderId = i % 2 ? 1 : 2;
      m.content = QStringLiteral("Строка переписки %1").arg(i);
      m.timestamp = base.addSecs(60 * i).toUTC();
      messages.push_back(m);
    }
    for (Message& m : media) {
      m.timestamp = base.addSecs(60 * int(messages.size())).toUTC();
      messages.push_back(m);
    }
    ConversationMediaContent::Services services;
    services.clock = &shown->clock;
    services.media = scene.media.get();
    services.positions = scene.positions.get();
    services.resolve = [this](tamrix::ChatVideoPlaybackService::Request request) -> QCoro::Task<QString> {
      requests.push_back(request);
      const QString url = request.url;
      if (url.contains("missing")) throw tamrix::AppException("Не удалось загрузить видео");
      const QString path = url.contains("letter") ? letter : url.contains("pdf") ? pdf : video;
      co_return path;
    };
    services.token = [] { return std::optional<QString>("T0K"); };
    services.devicePixelRatio = 2;
    services.dark = [dark] { return dark; };
    services.stats = &stats;
    if (configure) configure(services);
    content = std::make_unique<ConversationMediaContent>(services);
    shown->list->setMediaContent(content.get());
    shown->host.show();
    shown->list->timelineChanged();
    paint();
  }
  static Message videoMessage(int64_t id, bool mine, Json file) {
    Message m;
    m.id = id;
    m.senderId = mine ? 1 : 2;
    m.type = MessageType::video;
    m.metadata = std::make_shared<const Json>(Json{{"file", std::move(file)}});
    return m;
  }
  static Message fileMessage(int64_t id, const char* name, const char* url) {
    Message m;
    m.id = id;
    m.senderId = 2;
    m.type = MessageType::file;
    m.metadata = std::make_shared<const Json>(Json{{"file", Json{{"name", name}, {"size", 52000}, {"url", url}}}});
    return m;
  }
  void paint() {
    shown->list->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  QImage grabbed() { return shown->list->viewport()->grab().toImage(); }
  // The media box of the row in the viewport, found from where the list placed the row.
  QRectF boxInViewport(const QString& id) {
    const auto* g = shown->list->bubbleGeometry(id);
    if (!g) return {};
    const int n = int(shown->source.messages.size());
    for (const auto& p : shown->list->layoutWindow()) {
      if (p.row >= n || shown->source.messages[size_t(n - 1 - p.row)].stableMessageId() != id) continue;
      const double bottom = shown->list->viewport()->height() - (p.bottom - shown->list->pixels());
      return g->mediaBox.translated(0, bottom - g->height);
    }
    return {};
  }

  tamrix::testing::MediaScene scene;
  QString video, pdf, letter;
  std::unique_ptr<tamrix::testing::Shown> shown;
  tamrix::ImageLoadStats stats{[](const QString&, const tamrix::Json&) {}};
  std::unique_ptr<ConversationMediaContent> content;
  std::vector<tamrix::ChatVideoPlaybackService::Request> requests;
  std::function<void(ConversationMediaContent::Services&)> configure;
};

TEST_F(ConversationMedia, RefusesToBeBuiltWithoutThePicturesCounters) {
  using Services = ConversationMediaContent::Services;
  tamrix::testing::expectEachMissingPortNamed<Services>(
      {{"stats", [](Services& s) { s.stats = nullptr; }}},
      [this] {
        Services services;
        services.clock = &scene.clock;
        services.stats = &stats;
        return services;
      },
      [](Services services) { ConversationMediaContent built(std::move(services)); });
}

TEST_F(ConversationMedia, TheListsVisibleFractionsStartTheInlineVideoAtSixtyPercent) {
  build(
      false,
      {videoMessage(
          900, false,
          Json{{"name", "clip.mp4"}, {"url", "https://h/api/v1/files/9/download"}, {"width", 320}, {"height", 240}})});
  const QString id = "900";
  const auto* g = shown->list->bubbleGeometry(id);
  ASSERT_NE(g, nullptr);
  // The adaptive video frame: the file's 4 : 3 at the widest a video gets (320).
  EXPECT_EQ(g->mediaBox.size(), QSizeF(320, 240));
  tamrix::InlineVideoBubble* inlineVideo = content->inlineVideo(id);
  ASSERT_NE(inlineVideo, nullptr);
  EXPECT_TRUE(inlineVideo->isVisible());
  // A page over the conversation hides the list: as if scrolled away; shown again, visible again.
  shown->host.hide();
  EXPECT_FALSE(inlineVideo->isVisible());
  shown->host.show();
  paint();
  EXPECT_TRUE(inlineVideo->isVisible());

  // Scrolled down until the box's lower part leaves the viewport: 60 % shown plays, 59 % not.
  const double viewBottom = shown->list->viewport()->height();
  auto scrollToShown = [&](double fraction) {
    const QRectF now = boxInViewport(id);
    const double target = now.top() + now.height() * fraction;  // the box's line at the bottom edge
    shown->list->scrollToPixels(shown->list->pixels() - (target - viewBottom));
    paint();
  };
  scrollToShown(0.59);
  EXPECT_NEAR((viewBottom - boxInViewport(id).top()) / 240.0, 0.59, 0.006);
  EXPECT_FALSE(inlineVideo->isVisible());
  scrollToShown(0.6);
  EXPECT_TRUE(inlineVideo->isVisible());
  scrollToShown(0.0);
  EXPECT_FALSE(inlineVideo->isVisible());
  // Another sender's video: the playback service is asked with the session token and is told the
  // message is not the user's, so its local paths are not read.
  scrollToShown(1.0);
  EXPECT_TRUE(inlineVideo->isVisible());
  ASSERT_TRUE(waitUntil([&] { return !requests.empty(); }));
  EXPECT_FALSE(requests.front().ownMessage);
  EXPECT_EQ(requests.front().token, QString("T0K"));
}

TEST_F(ConversationMedia, TheFullScreenButtonAsksForTheViewerAtTheShownPosition) {
  build(false, {videoMessage(901, true, Json{{"name", "clip.mp4"}, {"url", "https://h/api/v1/files/9/download"}})});
  QSignalSpy opened(content.get(), &ConversationMediaContent::openVideoRequested);
  const QRectF box = boxInViewport("901");
  const QPointF button = tamrix::InlineVideoBubble::fullScreenRect(box.size()).center() + box.topLeft();
  QTest::mouseClick(shown->list->viewport(), Qt::LeftButton, {}, button.toPoint());
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0).at(0).toString(), "901");
  const auto options = opened.at(0).at(1).value<tamrix::VideoViewerController::Options>();
  EXPECT_EQ(options.url, "https://h/api/v1/files/9/download");
  EXPECT_EQ(options.fileName, QString("clip.mp4"));
  EXPECT_EQ(options.startAt, std::chrono::milliseconds(0));
  EXPECT_TRUE(opened.at(0).at(2).toBool());
  // Not one of our servers: the viewer gets no token.
  EXPECT_EQ(options.token, std::nullopt);
}

// Full screen while the video is still on its way opens nothing and says why: the status label,
// or "Видео ещё подготавливается" without one; our own server's URL takes the token along.
TEST_F(ConversationMedia, FullScreenDuringTheTransferToastsInsteadOfOpening) {
  tamrix::testing::ToastRecorder toasts(scene.clock);
  const std::string own = (scene.own.baseUrl() + "/api/v1/files/9/download").toStdString();
  // Uploading without a stage has no status label; compressing says "Адаптация".
  Message uploading = videoMessage(903, true, Json{{"name", "clip.mp4"}, {"url", own}, {"uploading", true}});
  Message compressing =
      videoMessage(904, true, Json{{"name", "clip.mp4"}, {"url", own}, {"pipeline_stage", "compressing"}});
  Message ready = videoMessage(905, true, Json{{"name", "clip.mp4"}, {"url", own}});
  build(false, {uploading, compressing, ready}, 0);
  QSignalSpy opened(content.get(), &ConversationMediaContent::openVideoRequested);
  const struct {
    const char* id;
    QStringList toasts;
  } cases[] = {{"903", {"Видео ещё подготавливается"}}, {"904", {"Адаптация"}}, {"905", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_NE(content->inlineVideo(c.id), nullptr);
    Q_EMIT content->inlineVideo(c.id)->openRequested(std::chrono::milliseconds(1500));
    EXPECT_EQ(toasts.take(), c.toasts);
  }
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0).at(0).toString(), "905");
  EXPECT_EQ(opened.at(0).at(1).value<tamrix::VideoViewerController::Options>().token, std::optional<QString>("T0K"));
}

TEST_F(ConversationMedia, ADoubleClickOnTheVideoUnmutesItAndItsFirstClickDoesNotPause) {
  build(false, {videoMessage(902, true, Json{{"name", "clip.mp4"}, {"url", "https://h/api/v1/files/9/download"}})});
  tamrix::InlineVideoBubble* bubble = content->inlineVideo("902");
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, tamrix::InlineVideoBubble::kFirstCheck));
  waitUntil([&] { return bubble->isReady() || !bubble->isInitStarted(); }, 15s);
  if (!bubble->isReady()) GTEST_SKIP() << "no multimedia backend plays H.264 here";
  ASSERT_TRUE(waitUntil([&] { return bubble->isPlaying(); }, 10s));
  const QPoint centre = boxInViewport("902").center().toPoint();
  QTest::mouseClick(shown->list->viewport(), Qt::LeftButton, {}, centre);
  QTest::mouseDClick(shown->list->viewport(), Qt::LeftButton, {}, centre);
  EXPECT_FALSE(bubble->isMuted());
  shown->clock.advance(tamrix::InlineVideoBubble::kDoubleTapWindow);
  EXPECT_FALSE(bubble->isPausedByUser());
  EXPECT_TRUE(bubble->isPlaying());
  // A single click pauses once the window for a second one has passed.
  QTest::mouseClick(shown->list->viewport(), Qt::LeftButton, {}, centre);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, tamrix::InlineVideoBubble::kDoubleTapWindow));
  EXPECT_TRUE(bubble->isPausedByUser());
}

TEST_F(ConversationMedia, AnEncryptedVideoComingAsAFileMessagePlaysInlineWithoutAStill) {
  // The message mapper types an encrypted attachment that is no picture as a file.
  Message sealed = fileMessage(905, "secret.mp4", "https://h/api/v1/files/3/download");
  sealed.metadata = std::make_shared<const Json>(
      Json{{"file", Json{{"name", "secret.mp4"}, {"url", "https://h/api/v1/files/3/download"}}},
           {"encrypted_payload", true},
           {"nonce", "bm9uY2U="},
           {"mac", "dGFn"}});
  build(false, {sealed, fileMessage(906, "notes.txt", "https://h/files/notes.txt")});
  const auto* g = shown->list->bubbleGeometry("905");
  ASSERT_NE(g, nullptr);
  // Without sides a video's frame is 16 : 9 at 320 wide.
  EXPECT_EQ(g->mediaBox.size(), QSizeF(320, 180));
  EXPECT_TRUE(g->body.isEmpty());
  ASSERT_NE(content->inlineVideo("905"), nullptr);
  EXPECT_EQ(content->videoPreview("905"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !requests.empty(); }));
  EXPECT_TRUE(tamrix::ChatVideoPlaybackService::isEncryptedPayload(requests.front().file));
  // Any other file is drawn as its file row, not as a video.
  EXPECT_EQ(content->inlineVideo("906"), nullptr);
  ASSERT_NE(content->fileRow("906"), nullptr);
  EXPECT_EQ(shown->list->bubbleGeometry("906")->mediaBox.size(), content->fileRow("906")->size());
}

TEST_F(ConversationMedia, APdfRowShowsPageOneCroppedAndAnUnresolvableOneItsTile) {
  build(false, {fileMessage(910, "План.pdf", "https://h/files/plan.pdf"),
                fileMessage(911, "Пропал.pdf", "https://h/files/missing.pdf"),
                fileMessage(912, "архив.zip", "https://h/files/a.zip")});
  EXPECT_EQ(content->pdfThumbnail("912"), nullptr);
  ASSERT_TRUE(waitUntil(
      [&] {
        paint();
        return !content->pdfThumbnail("910")->image().isNull() && content->pdfThumbnail("911")->isFailed();
      },
      10s));
  paint();
  // The PDF is its file row; the landscape page fills the row's 56 × 56 tile: cropped at its
  // sides, blue to every edge.
  ASSERT_NE(content->fileRow("910"), nullptr);
  EXPECT_EQ(shown->list->bubbleGeometry("910")->mediaBox.size(), content->fileRow("910")->size());
  const QRectF box = content->fileRow("910")->leadingBox().translated(boxInViewport("910").topLeft());
  ASSERT_EQ(box.size(), QSizeF(56, 56));
  EXPECT_EQ(content->pdfThumbnail("910")->image().width(), 112);
  const QImage shot = grabbed();
  const double dpr = shot.devicePixelRatio();
  for (const QPointF& at : {box.center(), QPointF(box.center().x(), box.top() + 2),
                            QPointF(box.center().x(), box.bottom() - 2), QPointF(box.left() + 3, box.center().y())})
    EXPECT_TRUE(blueish(shot.pixelColor((at * dpr).toPoint()))) << at.x() << "," << at.y();
  // The one that cannot be had keeps its file row with the red PDF tile in the page's place.
  ASSERT_NE(content->fileRow("911"), nullptr);
  EXPECT_EQ(shown->list->bubbleGeometry("911")->mediaBox.size(), content->fileRow("911")->size());
  const QPointF tile =
      content->fileRow("911")->leadingBox().translated(boxInViewport("911").topLeft()).topLeft() + QPointF(10, 10);
  const QColor red = shot.pixelColor((tile * dpr).toPoint());
  EXPECT_GT(red.red(), 180) << red.name().toStdString();
  EXPECT_LT(red.blue(), 120) << red.name().toStdString();

  // In the 300 × 400 card the same page is letterboxed: the card's top and bottom stay clear.
  tamrix::PdfRowThumbnail expanded(
      [this]() -> QCoro::Task<QString> {
        auto copied = pdf;
        co_return copied;
      },
      QSizeF(300, 400), PdfThumbnailPreview::Fit::contain, 1);
  expanded.firstFrameShown();
  ASSERT_TRUE(waitUntil([&] { return !expanded.image().isNull(); }));
  QImage card(300, 400, QImage::Format_ARGB32);
  card.fill(Qt::black);
  QPainter p(&card);
  expanded.paint(p, QRectF(0, 0, 300, 400), {});
  p.end();
  EXPECT_TRUE(blueish(card.pixelColor(150, 200)));
  EXPECT_FALSE(blueish(card.pixelColor(150, 20)));
  EXPECT_FALSE(blueish(card.pixelColor(150, 380)));
}

// A typed letter's page 1 in the tile shows its top, where its title is: the middle of the page
// is margin, and a tile of it reads as a blank sheet.
TEST_F(ConversationMedia, APortraitPagesTileShowsTheTopOfThePage) {
  for (bool dark : {false, true}) {
    build(dark, {fileMessage(920, "Письмо.pdf", "https://h/files/letter.pdf")});
    ASSERT_TRUE(waitUntil(
        [&] {
          paint();
          return !content->pdfThumbnail("920")->image().isNull();
        },
        10s));
    paint();
    const QRectF box = content->fileRow("920")->leadingBox().translated(boxInViewport("920").topLeft());
    const QImage shot = grabbed();
    const double dpr = shot.devicePixelRatio();
    int ink = 0;
    for (double y = box.top() + 1; y < box.top() + 12; y += 0.5) {
      const QColor c = shot.pixelColor((QPointF(box.center().x(), y) * dpr).toPoint());
      if (c.lightness() < 90) ++ink;
    }
    EXPECT_GT(ink, 0) << "the title band is cut off";
    // Below it the sheet stays white.
    EXPECT_GT(shot.pixelColor((QPointF(box.center().x(), box.bottom() - 6) * dpr).toPoint()).lightness(), 240);
    tamrix::testing::saveScreenshot(shown->list->viewport(),
                                    QStringLiteral("conversation_pdf_letter_tile_") + (dark ? "dark" : "light"));
  }
}

TEST_F(ConversationMedia, ScreenshotsOfTheRowsInBothThemes) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? "dark" : "light";
    PdfThumbnailPreview::clearCache();
    requests.clear();
    // Placeholders: an encrypted video and a remote one whose still is on its way, a PDF resolving.
    Json encrypted{{"name", "secret.mp4"},
                   {"url", "https://h/api/v1/files/3/download"},
                   {"encrypted_payload", true},
                   {"nonce", "bm9uY2U="},
                   {"mac", "dGFn"}};
    Json own{{"name", "clip.mp4"},
             {"url", "https://h/api/v1/files/4/download"},
             {"local_path", video.toStdString()},
             {"width", 320},
             {"height", 240}};
    build(dark,
          {videoMessage(920, false, encrypted), fileMessage(921, "План.pdf", "https://h/files/plan.pdf"),
           videoMessage(922, true, own)},
          4);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&shown->host, "conversation_media_placeholders_" + theme).isEmpty());

    // The still frame of the own video from its local copy, the PDF's page.
    ASSERT_TRUE(waitUntil(
        [&] {
          paint();
          return content->videoPreview("922")->isLoaded() && !content->pdfThumbnail("921")->image().isNull();
        },
        15s));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&shown->host, "conversation_media_frame_pdf_" + theme).isEmpty());

    // Inline states: playing muted, then paused by a tap.
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, tamrix::InlineVideoBubble::kFirstCheck));
    tamrix::InlineVideoBubble* own922 = content->inlineVideo("922");
    waitUntil([&] { return own922->isReady() || !own922->isInitStarted(); }, 15s);
    if (own922->isReady()) {
      ASSERT_TRUE(waitUntil([&] { return !own922->frame().isNull(); }, 10s));
      paint();
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&shown->host, "conversation_media_inline_" + theme).isEmpty());
      own922->tap(QPointF(100, 100), QSizeF(320, 240));
      ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, tamrix::InlineVideoBubble::kDoubleTapWindow));
      paint();
      EXPECT_FALSE(
          tamrix::testing::saveScreenshot(&shown->host, "conversation_media_inline_paused_" + theme).isEmpty());
    }

    // The expanded PDF card, page 1 letterboxed.
    tamrix::GlassThemeHost host(tamrix::GlassStyle::forDark(dark));
    auto* layout = new QHBoxLayout(&host);
    auto* expanded = new tamrix::PdfMessageThumbnail(
        {"https://h/files/plan.pdf", std::nullopt, std::nullopt, QString("План.pdf"), QSizeF(300, 400),
         PdfThumbnailPreview::Fit::contain},
        [] {
          auto* label = new QLabel("PDF");
          label->setFixedSize(300, 400);
          return label;
        },
        [this](QString, std::optional<Json>, std::optional<QString>, std::optional<QString>) -> QCoro::Task<QString> {
          const QString path = pdf;
          co_return path;
        });
    layout->addWidget(expanded);
    host.resize(340, 440);
    host.show();
    ASSERT_TRUE(waitUntil([&] {
      expanded->repaint();
      return expanded->preview() && !expanded->preview()->image().isNull();
    }));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&host, "conversation_media_pdf_expanded_" + theme).isEmpty());
  }
}

// Image rows: an own photo still uploading shows its local file (its frame taking the file's
// proportions from the header) under the transfer ring; someone else's image without a URL shows
// the receiving placeholder, even when it names a file of this computer outside our folders.
TEST_F(ConversationMedia, ImageRowsShowTheLocalPreviewOrTheReceivingPlaceholder) {
  QImage panorama(2000, 500, QImage::Format_RGB32);
  panorama.fill(QColor(0xF9, 0xA8, 0x25));
  const QString photo = scene.dir.file("photo.png");
  ASSERT_TRUE(panorama.save(photo));
  for (bool dark : {true, false}) {
    Message own;
    own.uuid = QStringLiteral("temp-1");
    own.senderId = 1;
    own.type = MessageType::image;
    own.sendStatus = tamrix::MessageSendStatus::sending;
    own.metadata = std::make_shared<const Json>(Json{{"file", Json{{"mime", "image/png"},
                                                                   {"local_path", photo.toStdString()},
                                                                   {"upload_progress", 0.6},
                                                                   {"pipeline_stage", "uploading"}}}});
    Message theirs;
    theirs.id = 931;
    theirs.senderId = 2;
    theirs.type = MessageType::image;
    theirs.metadata =
        std::make_shared<const Json>(Json{{"file", Json{{"mime", "image/png"}, {"local_path", photo.toStdString()}}}});
    build(dark, {theirs, own}, 4);
    EXPECT_EQ(content->imageViewName("temp-1"), QStringLiteral("local_pending_preview"));
    EXPECT_EQ(content->imageViewName("931"), QStringLiteral("receiving_placeholder"));
    ASSERT_NE(content->localImage("temp-1"), nullptr);
    EXPECT_EQ(content->localImage("931"), nullptr);
    EXPECT_EQ(boxInViewport("931").size(), QSizeF(240, 180));

    // The header gives 4 : 1; the list measures the row again at the new frame.
    ASSERT_TRUE(waitUntil([&] {
      paint();
      return !content->localImage("temp-1")->image().isNull() && boxInViewport("temp-1").size() == QSizeF(288, 72);
    }));

    // Unchanged rows are painted again without a single existence test.
    int probes = 0;
    tamrix::MessageFileFacts::setExistsProbe([&probes](const QString& path) {
      ++probes;
      return QFileInfo(path).isFile();
    });
    paint();
    paint();
    tamrix::MessageFileFacts::setExistsProbe(nullptr);
    EXPECT_EQ(probes, 0);

    const QImage image = grabbed();
    const QRectF box = boxInViewport("temp-1");
    // The picture under the overlay's dim: orange darkened, not the bubble's colour.
    const QColor under = image.pixelColor(box.topLeft().toPoint() + QPoint(12, 36));
    EXPECT_GT(under.red(), under.blue() + 40) << dark;
    EXPECT_FALSE(tamrix::testing::saveScreenshot(
                     &shown->host, QStringLiteral("conversation_media_images_%1").arg(dark ? "dark" : "light"))
                     .isEmpty());
  }
}

// What stands for a video until it plays: a frame of the video where it was watched before (even
// with a still URL, unencrypted only), else the message's own still picture, else a frame of the
// video, and for an encrypted video without a still picture the placeholder.
TEST_F(ConversationMedia, TheStillOfAVideoFollowsTheRememberedPositionAndItsOwnStillPicture) {
  QImage still(320, 180, QImage::Format_RGB32);
  still.fill(QColor(0x20, 0xB0, 0x50));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  still.save(&buffer, "PNG");
  scene.serve("/stills/s.png", png, "image/png");
  const std::string stillUrl = (scene.own.baseUrl() + "/stills/s.png").toStdString();
  auto video = [&](int64_t id, const char* url, bool encrypted, bool withStill) {
    Json file{{"name", "clip.mp4"}, {"url", url}};
    if (withStill) file["thumbnail_url"] = stillUrl;
    if (encrypted) file["encrypted_payload"] = true;
    return videoMessage(id, false, file);
  };
  // Watched before: positions kept under the videos' keys.
  for (const char* url : {"https://h/api/v1/files/61/download", "https://h/api/v1/files/63/download"}) {
    const QString key = tamrix::VideoPlaybackPositionStore::keyFor(Json{{"name", "clip.mp4"}, {"url", url}}, url);
    tamrix::testing::runTask(scene.positions->save(key, std::chrono::seconds(2), std::chrono::seconds(10), true));
  }
  const struct {
    const char* id;
    Message message;
    bool still, framePreview;
  } cases[] = {
      {"960", video(960, "https://h/api/v1/files/60/download", false, true), true, false},
      {"961", video(961, "https://h/api/v1/files/61/download", false, true), false, true},
      {"962", video(962, "https://h/api/v1/files/62/download", true, false), false, false},
      {"963", video(963, "https://h/api/v1/files/63/download", true, false), false, false},
      {"964", video(964, "https://h/api/v1/files/64/download", true, true), true, false},
  };
  std::vector<Message> rows;
  for (const auto& c : cases) rows.push_back(c.message);
  tamrix::NetworkImageCache images(scene.dir.file("images"), [](const QUrl&) { return false; });
  configure = [&images](ConversationMediaContent::Services& services) { services.network = &images; };
  build(false, rows, 0);
  shown->host.resize(480, 1800);
  QCoreApplication::processEvents();
  paint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_NE(content->inlineVideo(c.id), nullptr);
    EXPECT_EQ(content->videoStill(c.id) != nullptr, c.still);
    EXPECT_EQ(content->videoPreview(c.id) != nullptr, c.framePreview);
  }
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return content->videoStill("960")->state() == tamrix::NetworkImageRowPreview::State::shown;
  }));
  EXPECT_GE(scene.own.countOf("GET", "/stills/s.png"), 1);
  // The image cache of this test goes before the fixture's list and media.
  shown.reset();
  content.reset();
}

// An uploading picture shows the cancel button only when the conversation can cancel; its tap asks
// for the cancel, and without the button the same spot only says the picture is not ready.
TEST_F(ConversationMedia, TheCancelButtonOfAnUploadingPictureAsksToCancel) {
  tamrix::testing::ToastRecorder toasts(scene.clock);
  QImage square(800, 800, QImage::Format_RGB32);
  square.fill(QColor(0x40, 0xA0, 0x60));
  const QString photo = scene.dir.file("square.png");
  ASSERT_TRUE(square.save(photo));
  Message own;
  own.uuid = QStringLiteral("temp-2");
  own.senderId = 1;
  own.type = MessageType::image;
  own.sendStatus = tamrix::MessageSendStatus::sending;
  own.metadata = std::make_shared<const Json>(Json{{"file", Json{{"mime", "image/png"},
                                                                 {"local_path", photo.toStdString()},
                                                                 {"width", 800},
                                                                 {"height", 800},
                                                                 {"upload_progress", 0.42},
                                                                 {"pipeline_stage", "uploading"}}}});
  for (const bool cancellable : {true, false}) {
    SCOPED_TRACE(cancellable);
    build(!cancellable, {own}, 0);
    shown->source.actions.hasCancelUpload = cancellable;
    shown->source.revisions["temp-2"]++;
    shown->list->timelineChanged();
    paint();
    ASSERT_NE(content->localImage("temp-2"), nullptr);
    ASSERT_TRUE(waitUntil([&] {
      paint();
      return !content->localImage("temp-2")->image().isNull();
    }));
    QSignalSpy cancels(content.get(), &ConversationMediaContent::cancelUploadRequested);
    const QSizeF box = shown->list->bubbleGeometry("temp-2")->mediaBox.size();
    const QPointF button(box.width() - 6 - 16, 6 + 16);
    EXPECT_TRUE(content->tap("temp-2", button));
    EXPECT_EQ(cancels.size(), cancellable ? 1 : 0);
    EXPECT_EQ(toasts.take(), cancellable ? QStringList() : QStringList({"Изображение ещё не готово: Загрузка 42%"}));
    if (cancellable) {
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&shown->host, "conversation_media_local_cancel_light").isEmpty());
    }
  }
}

// A video circle's player as the voice module would give it: paints red, records what reaches it.
class RecordingCircle : public tamrix::RowMediaView {
public:
  void paint(QPainter& painter, const QRectF& box) override { painter.fillRect(box, QColor(0xE0, 0x30, 0x30)); }
  bool tap(const QPointF& point) override {
    taps.push_back(point);
    return true;
  }
  void setVisibleFraction(double f) override { fraction = f; }
  std::vector<QPointF> taps;
  double fraction = -1;
};

// Video circles: by subtype (any case) or a "videocircle_" name, 240 in a bare 288 box over the
// hexagon shadow, the player of the voice module given its source, size and shadow radius (S 8 at
// corner factor 0, 20 at 1), the token only for our own server and never for a local file; without
// a player the dark film tile. Screenshots in both themes.
TEST_F(ConversationMedia, VideoCirclesSitInTheirBareBoxOverTheShadowAndReachTheirPlayer) {
  std::vector<tamrix::VideoCircleInputs> made;
  std::map<QString, RecordingCircle*> players;
  double factor = 0;
  const QString ownUrl = scene.own.baseUrl() + "/api/v1/files/40/download";
  configure = [&](ConversationMediaContent::Services& services) {
    services.cornerFactor = [&factor] { return factor; };
    services.views.videoCircle = [&](const tamrix::VideoCircleInputs& inputs) -> std::unique_ptr<tamrix::RowMediaView> {
      made.push_back(inputs);
      if (inputs.visibilityKey.endsWith("943")) return nullptr;  // a player that could not be made
      auto player = std::make_unique<RecordingCircle>();
      players[inputs.visibilityKey] = player.get();
      return player;
    };
  };
  auto circle = [&](int64_t id, bool mine, Json file, bool bySubtype) {
    Message m = videoMessage(id, mine, std::move(file));
    Json meta = *m.metadata;
    if (bySubtype) meta["message_subtype"] = "VIDEO_CIRCLE";
    m.metadata = std::make_shared<const Json>(meta);
    return m;
  };
  const std::vector<Message> rows = {
      circle(940, false, Json{{"name", "c.mp4"}, {"url", ownUrl.toStdString()}}, true),
      circle(941, false, Json{{"name", "VideoCircle_2.mp4"}, {"url", "http://127.0.0.2:9/api/v1/files/41/download"}},
             false),
      circle(942, true, Json{{"name", "c.mp4"}, {"url", ownUrl.toStdString()}, {"local_path", video.toStdString()}},
             true),
      circle(943, false, Json{{"name", "c.mp4"}, {"url", ownUrl.toStdString()}}, true)};
  auto buildTall = [&](bool dark, std::vector<Message> media) {
    build(dark, std::move(media), 0);
    shown->host.resize(480, 1400);
    QCoreApplication::processEvents();
    paint();
  };
  buildTall(true, rows);
  ASSERT_EQ(made.size(), 4u);
  for (const char* id : {"940", "941", "942", "943"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(content->isVideoCircle(id));
    ASSERT_NE(shown->list->bubbleGeometry(id), nullptr);
    EXPECT_EQ(shown->list->bubbleGeometry(id)->mediaBox.size(), QSizeF(288, 288));
  }
  std::map<QString, tamrix::VideoCircleInputs> byKey;
  for (const auto& inputs : made) byKey[inputs.visibilityKey] = inputs;
  EXPECT_EQ(byKey["video_circle_940"].size, 240);
  EXPECT_EQ(byKey["video_circle_940"].cornerRadius, 8);
  EXPECT_EQ(byKey["video_circle_940"].token, std::optional<QString>("T0K"));
  EXPECT_EQ(byKey["video_circle_941"].token, std::nullopt);
  EXPECT_EQ(byKey["video_circle_942"].source, video);
  EXPECT_EQ(byKey["video_circle_942"].token, std::nullopt);

  // A tap in the middle of the box reaches the player in its own coordinates.
  ASSERT_NE(content->circleView("940"), nullptr);
  EXPECT_TRUE(content->tap("940", QPointF(144, 144)));
  ASSERT_EQ(players["video_circle_940"]->taps.size(), 1u);
  EXPECT_EQ(players["video_circle_940"]->taps[0], QPointF(120, 120));
  EXPECT_FALSE(content->tap("943", QPointF(144, 144)));
  for (const bool dark : {true, false}) {
    buildTall(dark, rows);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&shown->host,
                                                 QString("conversation_media_circles_") + (dark ? "dark" : "light"))
                     .isEmpty());
  }

  // At corner factor 1 the shadow's radius is 20.
  factor = 1;
  made.clear();
  buildTall(false, {rows[0]});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].cornerRadius, 20);
}

// A long press on a video circle is the circle's own: at the standard 500 ms it opens the video
// viewer from the start (no position, no transfer check, the token only for our own server, a
// local file as itself), neither the bubble's 350 ms long press nor the peek fires, and letting go
// taps nothing; a short tap still reaches the player. A rectangular video keeps the peek's hold.
TEST_F(ConversationMedia, ALongPressOnACircleOpensTheViewerWhereTheBubblesMenuAndThePeekGiveWay) {
  std::map<QString, RecordingCircle*> players;
  configure = [&](ConversationMediaContent::Services& services) {
    services.views.videoCircle = [&](const tamrix::VideoCircleInputs& inputs) -> std::unique_ptr<tamrix::RowMediaView> {
      auto player = std::make_unique<RecordingCircle>();
      players[inputs.visibilityKey] = player.get();
      return player;
    };
  };
  auto circle = [](int64_t id, bool mine, Json file) {
    Message m = videoMessage(id, mine, std::move(file));
    Json meta = *m.metadata;
    meta["message_subtype"] = "video_circle";
    m.metadata = std::make_shared<const Json>(meta);
    return m;
  };
  const std::string ownUrl = (scene.own.baseUrl() + "/api/v1/files/40/download").toStdString();
  const std::string foreignUrl = "http://127.0.0.2:9/api/v1/files/41/download";
  build(false,
        {circle(950, false, Json{{"name", "c.mp4"}, {"url", ownUrl}}),
         circle(951, false, Json{{"name", "VideoCircle_2.mp4"}, {"url", foreignUrl}}),
         // The user's own circle still uploading, without a status label.
         circle(952, true,
                Json{{"name", "c.mp4"}, {"url", ownUrl}, {"local_path", video.toStdString()}, {"uploading", true}}),
         videoMessage(953, true, Json{{"name", "clip.mp4"}, {"url", ownUrl}})},
        0);
  shown->host.resize(480, 1400);
  QCoreApplication::processEvents();
  paint();
  bool selecting = false;
  int toggled = 0;
  tamrix::HoldToPreviewState hold(shown->clock, {{}, [&] { return selecting; }, [&] { ++toggled; }});
  shown->list->setMediaHold(&hold);
  QSignalSpy opened(content.get(), &ConversationMediaContent::openVideoRequested);
  QSignalSpy longPressed(shown->list, &tamrix::MessageListView::bubbleLongPressed);
  QSignalSpy held(shown->list, &tamrix::MessageListView::bubbleMediaPressed);

  const struct {
    const char* id;
    QString url;
    std::optional<QString> token;
  } cases[] = {{"950", QString::fromStdString(ownUrl), QString("T0K")},
               {"951", QString::fromStdString(foreignUrl), std::nullopt},
               {"952", video, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    opened.clear();
    const QString key = QStringLiteral("video_circle_") + c.id;
    ASSERT_NE(players[key], nullptr);
    const QPoint at = boxInViewport(c.id).center().toPoint();
    QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, at);
    shown->clock.advance(350ms);
    EXPECT_TRUE(longPressed.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, 150ms));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), c.id);
    const auto options = opened.at(0).at(1).value<tamrix::VideoViewerController::Options>();
    EXPECT_EQ(options.url, c.url);
    EXPECT_EQ(options.token, c.token);
    EXPECT_EQ(options.startAt, std::nullopt);
    QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, at);
    shown->clock.advance(1000ms);
    EXPECT_TRUE(players[key]->taps.empty());
    EXPECT_TRUE(longPressed.isEmpty());
    EXPECT_TRUE(held.isEmpty());
    EXPECT_TRUE(hold.previews().empty());
  }

  // A short tap plays and pauses: it reaches the player and opens nothing.
  opened.clear();
  const QPoint at = boxInViewport("950").center().toPoint();
  QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, at);
  shown->clock.advance(200ms);
  QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(players["video_circle_950"]->taps.size(), 1u);
  shown->clock.advance(1000ms);
  EXPECT_TRUE(opened.isEmpty());

  // While messages are being selected the hold toggles the circle's row and opens nothing.
  selecting = true;
  QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, 500ms));
  QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(toggled, 1);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(hold.previews().empty());
  selecting = false;
  held.clear();

  // The rectangular video's box is still the peek's.
  const QPoint inVideo = boxInViewport("953").center().toPoint();
  QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, inVideo);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(shown->clock, 500ms));
  EXPECT_EQ(held.size(), 1);
  EXPECT_EQ(hold.previews().size(), 1u);
  QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, inVideo);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(longPressed.isEmpty());
}

// The peek of a held file row is its enlarged preview for the values of the press: the full name,
// the size and the body of its kind (a PDF's large card until a page is given, "GZ" for
// archive.tar.gz, a bare card for a name without a dot), drawn exactly as the preview draws them.
TEST_F(ConversationMedia, AHeldFileRowPeeksAsItsEnlargedPreview) {
  using Inputs = tamrix::FilePreviewExpanded::Inputs;
  build(true,
        {fileMessage(960, "Report.PDF", "https://h/api/v1/files/60/report.pdf"),
         fileMessage(961, "archive.tar.gz", "https://h/api/v1/files/61/download"),
         fileMessage(962, "README", "https://h/api/v1/files/62/download")},
        0);
  const struct {
    const char* id;
    Inputs expected;
    const char* body;
  } cases[] = {
      {"960", Inputs{"Report.PDF", "50.8 KB", "pdf", std::nullopt, QString("https://h/api/v1/files/60/report.pdf")},
       "pdf"},
      {"961", Inputs{"archive.tar.gz", "50.8 KB", "gz", std::nullopt, std::nullopt}, "card"},
      {"962", Inputs{"README", "50.8 KB", "", std::nullopt, std::nullopt}, "card"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    tamrix::FilePreviewExpanded expected(c.expected, nullptr);
    EXPECT_EQ(expected.bodyKind(), c.body);
    expected.resize(expected.sizeHint());
    QImage drawn(expected.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    expected.render(&drawn);
    const QImage held = content->heldPicture(c.id);
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ(held.size(), drawn.size());
    EXPECT_TRUE(held == drawn);
  }
  // Other rows have nothing of their own to peek: the screen shows its file card.
  EXPECT_TRUE(content->heldPicture("no-such-row").isNull());
}

}  // namespace

}  // namespace conversation_media_content_test
