// A note's picture full screen in the image viewer, against the loopback service (127.0.0.1 one of
// our managed hosts): the zoom held to 0.7 … 4 times the fitted size whichever way it is asked, the
// file name in the top bar, the token only on the files route, Escape closing it, and screenshots.
#include "features/notes/screens/note_image_preview.h"

#include "config/api_config.h"
#include "design/glass_theme_host.h"
#include "features/media_viewer/screens/image_viewer.h"
#include "features/media_viewer/screens/viewer_page_images.h"
#include "platform/box_store.h"
#include "router/router.h"
#include "services/media/media_cache_service.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ImageViewer;
using tamrix::NoteImagePreview;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Makes a JPEG in memory: a plain ground with an ellipse half as wide and high as the image.
// Starting a quarter in from the left and top puts it in the centre.
QByteArray photo(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QPainter p(&image);
  p.setBrush(QColor(250, 200, 60));
  p.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
  // The painter lets go of the image before it is encoded.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes;
}

// Runs the preview on a real cache, store and router, with a local service answering the requests.
// A test makes a picture with localPhoto or served, passes it to open and then reads the state
// from viewer.
class NoteImagePreviewTest : public ::testing::Test {
protected:
  // The order matters. The hosts are configured first so that the service's address counts as
  // ours, the service is started before its base URL is read, and the store is opened before the
  // cache takes a pointer to it.
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    store = tamrix::platform::BoxStore::open(dir.file("hive"));
    ASSERT_TRUE(store);
    cache = std::make_unique<tamrix::MediaCacheService>(dir.path(), store.get(), clock);
    cache->setDefaultBaseUrl(own.baseUrl());
    // No session token in the cache: the header seen is the one the preview asks for.
    runTask(cache->initialize([] { return std::optional<QString>(); }));
    // The session is in place before the router is built on it.
    auth.set(tamrix::testing::FakeRouterAuth::signedIn());
    router = std::make_unique<tamrix::Router>(auth, "/");
    window(true);
  }
  // The viewer goes before the cache because its services hold a plain pointer to it. Closing only
  // schedules the deletion, so the posted deletes are delivered by hand before the cache is reset.
  void TearDown() override {
    if (viewer) viewer->closeViewer();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    cache.reset();
    // The host settings are global to the process; putting the defaults back keeps them out of
    // later tests.
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  // Replaces the current window, and the old one is destroyed with all its children, so an open
  // viewer has to be closed first. The size of 900 × 640 is what the zoom test computes its fitted
  // scale from.
  void window(bool dark) {
    tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
    // Reduced animations keep the checks from depending on how far a transition has got.
    style.reduceAnimations = true;
    themeHost = std::make_unique<tamrix::GlassThemeHost>(style);
    themeHost->resize(900, 640);
    themeHost->show();
  }
  // The callbacks capture the cache as a plain pointer, and the clock and router are passed by
  // address, so the result must not be used after TearDown has reset the cache.
  tamrix::ImageViewerServices services() {
    tamrix::ImageViewerServices s;
    tamrix::MediaCacheService* media = cache.get();
    s.cachedFile = [media](const QString& url) -> std::optional<QString> {
      const auto file = media->getCachedFileSync(url);
      if (!file) return std::nullopt;
      return file->absoluteFilePath();
    };
    // This lambda is not a coroutine itself; it passes everything on to one. A coroutine lambda
    // would reach its captures through the closure, which may be gone by the time it resumes.
    s.download = [media](QString url, tamrix::ImageViewerServices::Headers headers,
                         tamrix::ImageViewerServices::Progress progress) -> QCoro::Task<std::optional<QString>> {
      return download(media, std::move(url), std::move(headers), std::move(progress));
    };
    s.isOwnServer = [media](const QUrl& url) { return media->isOwnUrl(url); };
    s.tempDir = dir.file("copies");
    s.clock = &clock;
    s.router = router.get();
    return s;
  }
  // Takes its arguments by value so that they live in the coroutine's own frame while the download
  // is under way. A download without a file ends as an empty optional.
  static QCoro::Task<std::optional<QString>> download(tamrix::MediaCacheService* media, QString url,
                                                      tamrix::ImageViewerServices::Headers headers,
                                                      tamrix::ImageViewerServices::Progress progress) {
    auto downloading = media->downloadAndCacheWithProgress(url, QString(), headers, std::move(progress));
    const std::optional<QFileInfo> file = co_await std::move(downloading);
    if (!file) co_return std::nullopt;
    const QString path = file->absoluteFilePath();
    co_return path;
  }
  // Returns an empty path if the file cannot be opened. The preview opens nothing for an empty
  // path, so the test then stops at pictureShown.
  QString localPhoto(const QString& name, QSize size) {
    const QString path = dir.file(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(photo(size, Qt::darkCyan));
    return path;
  }
  // The handler holds its own copy of the bytes, because it runs when the request arrives, after
  // this function has returned. The result is the full address to open.
  QString served(const QString& path, QSize size) {
    const QByteArray bytes = photo(size, Qt::darkMagenta);
    own.on("GET", path,
           [bytes](const tamrix::testing::RecordedRequest&) { return FakeResponse::text(bytes, 200, "image/jpeg"); });
    return own.baseUrl() + path;
  }
  // The viewer is kept in a QPointer, which turns null when the viewer is deleted, so TearDown can
  // tell whether one is still there.
  ImageViewer* open(const QString& path, const QString& title, std::optional<QString> token = QString("T0K")) {
    viewer = NoteImagePreview::open(themeHost.get(), services(), path, title, token);
    return viewer;
  }
  // Loading takes its own time, so this waits up to five seconds for a decoded image on the first
  // page. A viewer that was not opened counts as not shown.
  bool pictureShown() {
    return waitUntil([&] { return viewer && !viewer->pages().page(0).image.isNull(); }, 5000ms);
  }
  bool routePushed() const {
    const auto& entries = router->entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const tamrix::NavigatorEntry& e) { return e.name == "fullscreen-media"; });
  }

  // Members are destroyed in reverse order: the window goes before the router, the cache before
  // the store and clock it was given, and the temporary folder last.
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService own;
  std::unique_ptr<tamrix::platform::BoxStore> store;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::MediaCacheService> cache;
  tamrix::testing::FakeRouterAuth auth;
  std::unique_ptr<tamrix::Router> router;
  std::unique_ptr<tamrix::GlassThemeHost> themeHost;
  QPointer<ImageViewer> viewer;
};

TEST_F(NoteImagePreviewTest, ZoomStaysWithinItsRangeOfTheFittedSizeWhicheverWayItIsAsked) {
  // 1600 × 1000 fitted into 900 × 640: 900 / 1600, small enough that the viewer's own bounds
  // (0.8 and 6 as plain scales) would cut the range off at both ends.
  const double fit = 900.0 / 1600.0;
  struct Case {
    const char* name;
    std::function<void(tamrix::ImageViewerState&)> step;
    double factor;
  };
  // A positive wheel delta zooms out and a negative one zooms in, hence the bounds the two wheel
  // cases expect.
  const std::vector<Case> cases = {
      {"minus steps", [](tamrix::ImageViewerState& s) { s.zoomOut(); }, NoteImagePreview::kMinZoom},
      {"plus steps", [](tamrix::ImageViewerState& s) { s.zoomIn(); }, NoteImagePreview::kMaxZoom},
      {"wheel down", [](tamrix::ImageViewerState& s) { s.wheel(400); }, NoteImagePreview::kMinZoom},
      {"wheel up", [](tamrix::ImageViewerState& s) { s.wheel(-400); }, NoteImagePreview::kMaxZoom},
  };
  open(localPhoto("big.jpg", {1600, 1000}), "big.jpg");
  ASSERT_TRUE(pictureShown());
  for (const Case& c : cases) {
    // Each case starts again from the fitted size; without this it would start at the bound where
    // the previous one ended.
    viewer->state().resetZoom();
    EXPECT_NEAR(viewer->displayedScale(), fit, 0.01) << c.name;
    // Thirty steps are meant to run well past the bound, so what is measured afterwards is the
    // limit and not the size of a step.
    for (int k = 0; k < 30; ++k) c.step(viewer->state());
    EXPECT_NEAR(viewer->displayedScale(), c.factor * fit, 0.01) << c.name;
    // The state holds what the view applied, so the way back starts at the bound.
    EXPECT_NEAR(viewer->state().scale(), viewer->displayedScale(), 0.011) << c.name;
  }
  viewer->state().resetZoom();
  // If the state went on counting below the bound, the single step back would be swallowed. It has
  // to show at once, as the minimum plus one zoom step.
  for (int k = 0; k < 30; ++k) viewer->state().zoomOut();
  viewer->state().zoomIn();
  EXPECT_NEAR(viewer->displayedScale(), NoteImagePreview::kMinZoom * fit + tamrix::ImageViewerState::kZoomStep, 0.01);
}

TEST_F(NoteImagePreviewTest, TheTokenGoesOnlyToTheFilesRouteOfOurHosts) {
  struct Case {
    QString path;
    std::optional<QString> token;
    QByteArray header;
  };
  // The second case is on the same host but off the files route, so its token is held back. An
  // empty token and an absent one both send no header. The paths all differ, so a picture cached
  // by one case cannot answer for the next.
  const std::vector<Case> cases = {
      {"/api/v1/files/7/download", QString("T0K"), "Bearer T0K"},
      {"/uploads/x.jpg", QString("T0K"), ""},
      {"/api/v1/files/8/download", QString(), ""},
      {"/api/v1/files/9/download", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const QString url = served(c.path, {640, 480});
    open(url, "x.jpg", c.token);
    ASSERT_TRUE(pictureShown()) << c.path.toStdString();
    const auto requests = own.requestsTo(c.path);
    // Without a request the loop below would have nothing to check and would pass.
    ASSERT_FALSE(requests.empty()) << c.path.toStdString();
    for (const auto& r : requests) EXPECT_EQ(r.header("authorization"), c.header) << c.path.toStdString();
    viewer->closeViewer();
    // Delivers the deferred deletion so that the old viewer is gone before the next one opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(NoteImagePreviewTest, OpensOnItsRouteAndEscapeClosesIt) {
  open(localPhoto("a.jpg", {800, 600}), "a.jpg");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(routePushed());
  EXPECT_EQ(viewer->state().count(), 1);
  // With a single picture there is nowhere to go, so the control for the next one takes up no
  // space.
  EXPECT_TRUE(viewer->controlRect(ImageViewer::Control::next).isEmpty());
  // A separate guard shows that the object itself is deleted. The route has to be gone as soon as
  // Escape is handled, the viewer only after the deferred delete has run.
  QPointer<ImageViewer> guard(viewer);
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_FALSE(routePushed());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  // Nothing to show opens nothing.
  EXPECT_EQ(NoteImagePreview::open(themeHost.get(), services(), QString(), "x.jpg", std::nullopt), nullptr);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesNoteImagePreviewTest = NoteImagePreviewTest;
TEST_F(PicturesNoteImagePreviewTest, Screenshots) {
  // The long name tests the room in the top bar, and the upright format shows a picture limited by
  // the height of the window.
  const QString path = localPhoto("Снимок экрана с очень длинным именем файла из заметки.jpg", {1000, 1400});
  for (bool dark : {true, false}) {
    // Replaces the window that SetUp made; the viewer of the previous turn was closed and deleted
    // at the end of the loop, before its window goes.
    window(dark);
    open(path, QFileInfo(path).fileName());
    ASSERT_TRUE(pictureShown());
    tamrix::testing::saveScreenshot(themeHost.get(), QString("note_image_preview_") + (dark ? "dark" : "light"));
    viewer->closeViewer();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
