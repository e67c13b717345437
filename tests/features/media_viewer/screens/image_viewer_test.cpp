// The full-screen image viewer over a window against the loopback service (127.0.0.1 ours,
// 127.0.0.2 foreign) and the fake host: its route, paging, the missing-file page, pictures through
// the media cache with the token only for our servers, saving through the host, encrypted items
// that never leave as ciphertext, QR codes read from a picture, edit mode, and screenshots.
#include "features/media_viewer/screens/image_viewer.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "design/glass_theme_host.h"
#include "features/media_viewer/screens/image_viewer_actions.h"
#include "features/media_viewer/screens/viewer_choice_sheet.h"
#include "features/media_viewer/screens/viewer_page_images.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "router/router.h"
#include "services/media/media_cache_service.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fake_router_auth.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/toast_recorder.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/qr_code_view.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ImageViewer;
using tamrix::Json;
using tamrix::MediaGalleryItem;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// PNG is the default because it is lossless, which the edit test needs when it compares a single
// pixel after the round trip.
QByteArray encoded(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QByteArray photo(QSize size, QColor color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QPainter p(&image);
  p.setBrush(QColor(250, 200, 60));
  p.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
  // The painter has to finish before the image is encoded, as it still works on it until then.
  p.end();
  return encoded(image, "JPG");
}

// The failure is thrown inside the coroutine, so it reaches the viewer when the task is awaited
// and not at the call. The bytes are taken by value and live in the coroutine's frame, independent
// of the lambda that started it.
QCoro::Task<QByteArray> decrypted(QByteArray plain, bool fail) {
  if (fail) throw tamrix::AppException(QStringLiteral("Не удалось расшифровать файл ни одним из доступных ключей"));
  co_return plain;
}

// A named coroutine, like the one below, so the lambdas that use it only return its task and never
// have their own captures read after a suspension.
QCoro::Task<bool> declined() { co_return false; }

QCoro::Task<bool> taken() { co_return true; }

// The chat id follows the message id: an item with a message belongs to chat 5, one without has
// chat 0. The edit test relies on the latter to reach the "unknown chat" answer.
MediaGalleryItem item(QString url, int64_t messageId = 0) {
  MediaGalleryItem i;
  i.url = std::move(url);
  i.messageId = messageId;
  i.chatId = messageId ? 5 : 0;
  return i;
}

// Joins a real cache, store and router with two loopback services and a fake host. SetUp builds
// them in the order of their dependencies and opens a dark window. A test then presents a viewer
// over it, drives it by keys, clicks or its actions, and waits for toasts, requests or decoded
// pages, since loading and saving finish later in the event loop.
class ImageViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The address where `foreign` listens appears in none of these fields, which is what makes it
    // somebody else's server for the token checks.
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    store = tamrix::platform::BoxStore::open(dir.file("hive"));
    ASSERT_TRUE(store);
    cache = std::make_unique<tamrix::MediaCacheService>(dir.path(), store.get(), clock);
    cache->setDefaultBaseUrl(own.baseUrl());
    // The cache's token provider returns the same token that open() puts into the viewer's
    // options, so the header expected by the paging test holds for both sources.
    runTask(cache->initialize([] { return std::optional<QString>("T0K"); }));
    auth.set(tamrix::testing::FakeRouterAuth::signedIn());
    router = std::make_unique<tamrix::Router>(auth, "/");
    window(true);
  }
  void TearDown() override {
    // The viewer goes first, and its deferred deletion is carried out here, because its services
    // hold a plain pointer to the cache that is destroyed next.
    if (viewer) viewer->closeViewer();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    cache.reset();
    // The host settings are shared by the whole process, so they are put back to the defaults for
    // the tests that follow.
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  // Replaces and destroys an earlier window, so a viewer over it must be closed first. The size of
  // 900 × 640 is the base of the scale and decoding limits checked below.
  void window(bool dark) {
    tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
    // Tests read control positions and take screenshots right after an action, without waiting for
    // a transition to end.
    style.reduceAnimations = true;
    themeHost = std::make_unique<tamrix::GlassThemeHost>(style);
    themeHost->resize(900, 640);
    themeHost->show();
  }
  // Connects the viewer to the fixture's objects. Decryption and the two QR callbacks stay unset
  // here, and the tests that use them add their own before presenting the viewer.
  tamrix::ImageViewerServices services() {
    tamrix::ImageViewerServices s;
    // The lambdas copy this plain pointer and do not own the cache, so they must not be called
    // after TearDown has destroyed it.
    tamrix::MediaCacheService* media = cache.get();
    s.cachedFile = [media](const QString& url) -> std::optional<QString> {
      const auto file = media->getCachedFileSync(url);
      if (!file) return std::nullopt;
      return file->absoluteFilePath();
    };
    // Only passes its arguments on to a static coroutine. As a coroutine itself, the lambda would
    // read its capture through an object that might be gone after a suspension.
    s.download = [media](QString url, tamrix::ImageViewerServices::Headers headers,
                         tamrix::ImageViewerServices::Progress progress) -> QCoro::Task<std::optional<QString>> {
      return download(media, std::move(url), std::move(headers), std::move(progress));
    };
    s.isOwnServer = [media](const QUrl& url) { return media->isOwnUrl(url); };
    s.host = &hostChannel;
    s.get = [this](QString url, tamrix::ImageViewerServices::Headers headers) {
      return plainGet(&network, std::move(url), std::move(headers));
    };
    s.tempDir = dir.file("copies");
    s.clock = &clock;
    s.router = router.get();
    return s;
  }
  // The URL and the headers are parameters taken by value, so they stay in this coroutine's frame
  // until the download has finished.
  static QCoro::Task<std::optional<QString>> download(tamrix::MediaCacheService* media, QString url,
                                                      tamrix::ImageViewerServices::Headers headers,
                                                      tamrix::ImageViewerServices::Progress progress) {
    auto downloading = media->downloadAndCacheWithProgress(url, QString(), headers, std::move(progress));
    const std::optional<QFileInfo> file = co_await std::move(downloading);
    // No file is passed on as an empty result and not as an exception, so the viewer chooses the
    // message for it.
    if (!file) co_return std::nullopt;
    const QString path = file->absoluteFilePath();
    co_return path;
  }
  static QCoro::Task<QByteArray> plainGet(QNetworkAccessManager* network, QString url,
                                          tamrix::ImageViewerServices::Headers headers) {
    QNetworkRequest request{QUrl(url)};
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply* reply = network->get(request);
    co_await reply;
    // Deletion waits for the event loop, and nothing below suspends, so the status and the body
    // can still be read from the reply.
    reply->deleteLater();
    // A request that never got an answer has no status attribute. It reads as 0 and takes the same
    // path as an HTTP error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) throw tamrix::AppException(QStringLiteral("HTTP %1").arg(status));
    QByteArray body = reply->readAll();
    co_return body;
  }
  // Presents the viewer over the current window and remembers it. A second call overwrites
  // `viewer`, and TearDown closes only the last one, so a test that opens twice closes the first
  // itself.
  ImageViewer* open(std::vector<MediaGalleryItem> items, int initial = 0, std::optional<QString> heroTag = {},
                    ImageViewer::Callbacks callbacks = {}) {
    ImageViewer::Options options;
    options.items = std::move(items);
    options.initialIndex = initial;
    options.authToken = QString("T0K");
    options.heroTag = heroTag;
    options.callbacks = std::move(callbacks);
    viewer = ImageViewer::present(themeHost.get(), router.get(), std::move(options), services());
    return viewer;
  }
  // Searches the whole stack by name, so the check does not depend on the route being on top.
  bool routePushed() const {
    const auto& entries = router->entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const tamrix::NavigatorEntry& e) { return e.name == "fullscreen-media"; });
  }
  // An empty rectangle means that the control is not shown. The assertion ends only this helper,
  // so the test continues and its later checks may fail as well.
  void click(const QRect& rect) {
    ASSERT_FALSE(rect.isEmpty());
    QTest::mouseClick(viewer, Qt::LeftButton, {}, rect.center());
  }
  // The handler keeps its own copy of the bytes and can answer repeatedly. The type is always
  // image/jpeg, also for the PNG files of the QR and edit tests.
  QString served(const QString& path, const QByteArray& bytes, tamrix::testing::FakeService& where) {
    where.on("GET", path,
             [bytes](const tamrix::testing::RecordedRequest&) { return FakeResponse::text(bytes, 200, "image/jpeg"); });
    return where.baseUrl() + path;
  }
  // The choice sheet open over the window, once it is there.
  tamrix::ViewerChoiceSheet* sheet() {
    tamrix::ViewerChoiceSheet* found = nullptr;
    // Runs the event loop for up to three seconds, because a sheet may appear only after a picture
    // has been loaded and read. The result is null if none shows up, so callers check it first.
    waitUntil(
        [&] {
          for (auto* s : themeHost->findChildren<tamrix::ViewerChoiceSheet*>()) {
            // A closed sheet can remain a child of the window for a while, so only a visible one
            // counts.
            if (s->isVisible()) found = s;
          }
          return found != nullptr;
        },
        3000ms);
    return found;
  }

  // Declared first and so destroyed last, after the store and the cache that keep their files in
  // it.
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService own;
  tamrix::testing::FakeService foreign;
  // Must stay above the cache, which holds a plain pointer to it and has to be destroyed first.
  std::unique_ptr<tamrix::platform::BoxStore> store;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::MediaCacheService> cache;
  tamrix::testing::FakeRouterAuth auth;
  std::unique_ptr<tamrix::Router> router;
  std::unique_ptr<tamrix::GlassThemeHost> themeHost;
  // Must stay above the fake host, which is constructed with a reference to it.
  tamrix::platform::HostChannel hostChannel;
  tamrix::testing::FakeHost host{hostChannel, clock};
  tamrix::testing::ToastRecorder toasts{clock};
  QNetworkAccessManager network;
  // Turns null when the viewer is deleted, so TearDown can tell whether a test has already closed
  // it.
  QPointer<ImageViewer> viewer;
};

TEST_F(ImageViewerTest, PushesItsRoutePagesByKeysAndClosesWithEscape) {
  const QString a = served("/api/v1/files/1/download", photo({1200, 800}, Qt::darkCyan), own);
  const QString b = served("/api/v1/files/2/download", photo({800, 1200}, Qt::darkMagenta), own);
  const QString c = served("/p/3.jpg", photo({640, 480}, Qt::darkGreen), foreign);
  // Starts in the middle so that one key press reaches the last page, and the second shows that
  // the index stops there.
  open({item(a, 1), item(b, 2), item(c, 3)}, 1);
  EXPECT_TRUE(routePushed());
  EXPECT_EQ(viewer->state().chipText(), "2 / 3");
  ASSERT_TRUE(waitUntil([&] { return !viewer->pages().page(1).image.isNull(); }, 5000ms));
  // Decoded at the view's size, not the picture's own.
  EXPECT_LE(std::max(viewer->pages().page(1).image.width(), viewer->pages().page(1).image.height()),
            int(900 * std::min(viewer->devicePixelRatioF(), 3.0)));
  // The decoded image is reduced, but the page still remembers the picture's own size.
  EXPECT_EQ(viewer->pages().page(1).natural, QSize(800, 1200));

  QTest::keyClick(viewer, Qt::Key_Right);
  EXPECT_EQ(viewer->state().currentIndex(), 2);
  EXPECT_TRUE(viewer->controlRect(ImageViewer::Control::next).isEmpty());
  QTest::keyClick(viewer, Qt::Key_Right);
  EXPECT_EQ(viewer->state().currentIndex(), 2);
  ASSERT_TRUE(waitUntil([&] { return !viewer->pages().page(2).image.isNull(); }, 5000ms));
  // The token went to our server only.
  for (const auto& r : own.requests()) EXPECT_EQ(r.header("authorization"), "Bearer T0K") << r.path.toStdString();
  // Without this check the loop below would pass on an empty list and prove nothing about the
  // foreign server.
  ASSERT_FALSE(foreign.requests().empty());
  for (const auto& r : foreign.requests()) EXPECT_FALSE(r.hasHeader("authorization"));

  click(viewer->controlRect(ImageViewer::Control::thumbnail, 0));
  EXPECT_EQ(viewer->state().currentIndex(), 0);
  QPointer<ImageViewer> guard(viewer);
  QTest::keyClick(viewer, Qt::Key_Escape);
  // Escape removes the route at once, while the widget itself goes by deferred deletion. The guard
  // turns null only after the posted events have been handled.
  EXPECT_FALSE(routePushed());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(ImageViewerTest, ZoomButtonsFollowTheStateAndAVanishedFileShowsItsPage) {
  const QString a = served("/api/v1/files/1/download", photo({400, 300}, Qt::darkCyan), own);
  // One item together with a hero tag gives the single view, so the arrows and thumbnails have no
  // rectangles.
  open({item(a, 1)}, 0, QString("image_1_") + a);
  EXPECT_TRUE(viewer->state().isSingleView());
  EXPECT_TRUE(viewer->controlRect(ImageViewer::Control::next).isEmpty());
  EXPECT_TRUE(viewer->controlRect(ImageViewer::Control::thumbnail, 0).isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !viewer->pages().page(0).image.isNull(); }, 5000ms));
  // 400 × 300 fitted into 900 × 640: 2.13; "+" adds 0.5 up to the view's limit.
  EXPECT_NEAR(viewer->displayedScale(), 640.0 / 300.0, 0.01);
  click(viewer->controlRect(ImageViewer::Control::zoomIn));
  EXPECT_NEAR(viewer->displayedScale(), 640.0 / 300.0 + 0.5, 0.01);
  // A click on the chip returns to the fitted scale, not to 1.0.
  click(viewer->controlRect(ImageViewer::Control::zoomChip));
  EXPECT_NEAR(viewer->displayedScale(), 640.0 / 300.0, 0.01);
  viewer->closeViewer();

  // The path lies in the temporary folder but nothing is written there, so the page must offer its
  // own close button, which also has to remove the route.
  open({item(dir.file("sent/gone.jpg"), 4)});
  EXPECT_EQ(viewer->state().pageKind(0), tamrix::ImageViewerState::PageKind::missingFile);
  QPointer<ImageViewer> guard(viewer);
  click(viewer->controlRect(ImageViewer::Control::missingClose));
  EXPECT_FALSE(routePushed());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(ImageViewerTest, SavingAGroupCountsWhatTheHostSaved) {
  std::vector<MediaGalleryItem> items;
  for (int k = 1; k <= 3; ++k)
    items.push_back(item(served(QString("/api/v1/files/%1/download").arg(k), photo({64, 48}, Qt::red), own), k));
  int answered = 0;
  // Refuses the second of three calls. The group goes on after a refusal, so the count ends at 2
  // of 3.
  host.answerWith("file_handler", "saveToDownloads", [&answered](const QVariant&) -> QVariant {
    return ++answered != 2 ? QVariant(true) : QVariant(false);
  });
  open(items);
  viewer->actions().saveItems(items);
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains("Сохранено 2 из 3"); }, 5000ms))
      << toasts.all().join("|").toStdString();
  // By the time the toast is shown the busy state must be over, or the overlay would stay on the
  // viewer.
  EXPECT_FALSE(viewer->state().anyBusy());
  // Each copy is the user's alone and carries its index and extension.
  const QStringList copies = QDir(dir.file("copies")).entryList(QDir::Files);
  ASSERT_EQ(copies.size(), 3);
  for (const QString& name : copies) {
    // The middle part is any number, the last is the item's index from 0 to 2. The URLs have no
    // extension, so the copies get the jpg of a picture.
    EXPECT_TRUE(QRegularExpression("^tamrix_\\d+_[0-2]\\.jpg$").match(name).hasMatch()) << name.toStdString();
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Only group and other rights are tested; none of these bits may be set.
    EXPECT_FALSE(QFile::permissions(dir.file("copies/" + name)) & others) << name.toStdString();
  }

  // A download answered 404 in the middle ends the group with the failure.
  own.on("GET", "/api/v1/files/2/download", [](const auto&) { return FakeResponse::text("gone", 404); });
  viewer->actions().saveItems(items);
  ASSERT_TRUE(
      waitUntil([&] { return toasts.all().contains("Ошибка сохранения: Не удалось загрузить изображение"); }, 5000ms))
      << toasts.all().join("|").toStdString();
}

TEST_F(ImageViewerTest, EncryptedItemsLeaveOnlyAsPlaintextAndAFailureWritesNothing) {
  Json info{{"encrypted_payload", "true"}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", {{"7", "k"}}}};
  // The service offers recognisable bytes that are no picture, so a copy made from them would
  // differ from the plain photo expected below.
  MediaGalleryItem secret = item(served("/api/v1/files/9/download", "CIPHERTEXT", own), 9);
  secret.fileInfo = info;
  secret.fileName = QString("photo.jpg");
  const QByteArray plain = photo({32, 32}, Qt::blue);
  bool fail = false;
  tamrix::ImageViewerServices s = services();
  // The photo is copied into the lambda, but `fail` is captured by reference and read at each
  // call. Setting it later makes the second save fail with the same viewer.
  s.decrypt = [plain, &fail](Json, QString, bool) -> QCoro::Task<QByteArray> { return decrypted(plain, fail); };
  QByteArray saved;
  host.answerWith("file_handler", "saveToDownloads", [&saved](const QVariant& args) -> QVariant {
    saved = args.toMap().value("data").toByteArray();
    return true;
  });
  ImageViewer::Options options;
  options.items = {secret};
  viewer = ImageViewer::present(themeHost.get(), router.get(), std::move(options), s);
  viewer->actions().saveItems({secret});
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains("Файл сохранён"); }, 5000ms))
      << toasts.all().join("|").toStdString();
  EXPECT_EQ(saved, plain);
  // The decrypt callback delivers the content, so the viewer must not fetch the encrypted file on
  // its own.
  EXPECT_EQ(own.countOf("GET", "/api/v1/files/9/download"), 0);

  fail = true;
  // Removes the copy left by the successful save, so that the last check sees only what the
  // failing one wrote.
  QDir(dir.file("copies")).removeRecursively();
  viewer->actions().saveItems({secret});
  ASSERT_TRUE(waitUntil(
      [&] {
        return toasts.all().contains("Ошибка сохранения: Не удалось расшифровать файл ни одним из доступных ключей");
      },
      5000ms))
      << toasts.all().join("|").toStdString();
  // The list is also empty if the folder was never created again, which counts as nothing written
  // just as well.
  EXPECT_TRUE(QDir(dir.file("copies")).entryList(QDir::Files).isEmpty());
}

TEST_F(ImageViewerTest, AQrCodeThatNamesNoContactIsOnlyShown) {
  QStringList added;
  tamrix::ImageViewerServices s = services();
  // Answers that the text was not handled as a special code, so the viewer goes on to decide
  // between adding a contact and showing the text.
  s.routeSpecialQr = [](QString) -> QCoro::Task<bool> { return declined(); };
  // Records each text before reporting success, so the list shows whether a code was used without
  // a question.
  s.addContact = [&added](QString text) -> QCoro::Task<bool> {
    added << text;
    return taken();
  };
  const QByteArray invoice = encoded(tamrix::QrCodeView::renderImage("https://example.org/pay?invoice=ABC123", 400));
  const QByteArray contact = encoded(tamrix::QrCodeView::renderImage("tamrix://contact/AB12CD", 400));
  const QByteArray blank = encoded(QImage(QSize(200, 200), QImage::Format_RGB32));
  ImageViewer::Options options;
  options.items = {item(served("/q/1.png", invoice, own)), item(served("/q/2.png", contact, own)),
                   item(served("/q/3.png", blank, own))};
  viewer = ImageViewer::present(themeHost.get(), router.get(), std::move(options), s);

  viewer->actions().scanQr();
  tamrix::ViewerChoiceSheet* shown = sheet();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->choices().title, "QR распознан");
  EXPECT_EQ(shown->choices().message, "https://example.org/pay?invoice=ABC123");
  // Checked while the sheet is open: a text that names no contact must not have been passed on by
  // then.
  EXPECT_TRUE(added.isEmpty());
  // The first choice copies the text, which the toast confirms.
  shown->choose(0);
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains("QR содержимое скопировано"); }, 5000ms));

  // The scan works on the current page, so changing the index is enough to select the next code.
  viewer->state().setCurrentIndex(1);
  viewer->actions().scanQr();
  ASSERT_TRUE(waitUntil([&] { return !added.isEmpty(); }, 5000ms));
  EXPECT_EQ(added, QStringList{"tamrix://contact/AB12CD"});

  viewer->state().setCurrentIndex(2);
  viewer->actions().scanQr();
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains("QR-код не найден на изображении"); }, 8000ms));
}

TEST_F(ImageViewerTest, EditModeTurnsTheCopyAndAsksForAChatItDoesNotKnow) {
  QImage wide(40, 30, QImage::Format_RGB32);
  wide.fill(Qt::gray);
  // One green pixel in the upper right corner makes the direction of the turn visible. A quarter
  // turn to the left moves (39, 0) to (0, 0) and changes 40 × 30 into 30 × 40.
  wide.setPixel(39, 0, qRgb(0, 255, 0));
  MediaGalleryItem lone = item(served("/api/v1/files/1/download", encoded(wide), own));
  lone.caption = QString("закат");
  QByteArray sent;
  host.answerWith("file_handler", "saveToDownloads", [&sent](const QVariant& args) -> QVariant {
    sent = args.toMap().value("data").toByteArray();
    return true;
  });
  open({lone});
  ASSERT_TRUE(waitUntil([&] { return !viewer->pages().page(0).image.isNull(); }, 5000ms));
  viewer->state().setEditMode(true);
  EXPECT_EQ(viewer->captionField()->toPlainText(), "закат");
  click(viewer->controlRect(ImageViewer::Control::turnLeft));
  // One turn to the left counts as three to the right.
  EXPECT_EQ(viewer->state().effectiveTurns(), 3);

  // Not from a chat: "В этот чат" cannot know where to send.
  click(viewer->controlRect(ImageViewer::Control::editSendHere));
  EXPECT_TRUE(toasts.all().contains("Не удалось определить текущий чат"));

  click(viewer->controlRect(ImageViewer::Control::editSave));
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains("Изменённая версия сохранена"); }, 5000ms))
      << toasts.all().join("|").toStdString();
  // Naming the format makes the read fail unless the edited copy was sent as PNG, and PNG keeps
  // the colour exact for the comparison below.
  const QImage turned = QImage::fromData(sent, "PNG");
  EXPECT_EQ(turned.size(), QSize(30, 40));
  // The mask drops the alpha byte, so only red, green and blue are compared.
  EXPECT_EQ(turned.pixel(0, 0) & 0xFFFFFF, qRgb(0, 255, 0) & 0xFFFFFF);
  // Saving does not leave the edit mode, so the user can go on and send the same version.
  EXPECT_TRUE(viewer->state().isEditMode());
}

TEST_F(ImageViewerTest, Screenshots) {
  for (bool dark : {true, false}) {
    // Replaces the window from SetUp, then the one of the first round. The viewer of each round is
    // already deleted by then.
    window(dark);
    const QString theme = dark ? "dark" : "light";
    std::vector<MediaGalleryItem> items;
    for (int k = 1; k <= 5; ++k) {
      MediaGalleryItem i = item(served(QString("/api/v1/files/%1/download").arg(k),
                                       photo({1600, 1000}, QColor::fromHsv(k * 60, 160, 180)), own),
                                k);
      if (k == 2) i.caption = QString("Вечер на набережной");
      items.push_back(i);
    }
    // The video is last, at index 5, and its name gives it a visible title and extension.
    MediaGalleryItem clip = item(own.baseUrl() + "/api/v1/files/6/download", 6);
    clip.isVideo = true;
    clip.fileName = QString("clip.mov");
    items.push_back(clip);
    open(items, 1);
    ASSERT_TRUE(waitUntil([&] { return !viewer->pages().page(1).image.isNull(); }, 5000ms));
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_pager_" + theme);
    viewer->state().setCurrentIndex(5);
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_video_" + theme);
    viewer->state().setCurrentIndex(1);
    // The busy state is set directly, which shows the overlay for as long as the screenshot needs
    // without a real save.
    viewer->state().begin(tamrix::ImageViewerState::Busy::saving);
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_busy_" + theme);
    viewer->state().end(tamrix::ImageViewerState::Busy::saving);
    viewer->actions().showMenu();
    ASSERT_NE(sheet(), nullptr);
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_menu_" + theme);
    // The menu is closed before the save question opens, since sheet() would otherwise find the
    // menu and return it.
    for (auto* overlay : themeHost->findChildren<tamrix::GlassOverlay*>()) overlay->close();
    viewer->actions().saveButton();
    tamrix::ViewerChoiceSheet* scope = sheet();
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->choices().title, "Сохранить или Сохранить?");
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_scope_" + theme);
    // The index −1 picks none of the choices, so the question goes away before the edit mode is
    // shown.
    scope->choose(-1);
    viewer->state().setEditMode(true);
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_edit_" + theme);
    viewer->closeViewer();
    // Carries out the deferred deletion now, so the old viewer is gone from the window before the
    // next one opens over it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open({item(dir.file("sent/gone.jpg"), 4)});
    tamrix::testing::saveScreenshot(themeHost.get(), "image_viewer_missing_" + theme);
    viewer->closeViewer();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
