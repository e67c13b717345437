// Pictures from the server in the conversation's painted rows, against the loopback service on
// both hosts: a network image downloaded into the image cache and decoded off the UI thread, its
// frame learnt from the file's header, its caption (hidden for "📷 Фото"), the failure tile of a
// 404, the bearer token only for our own server (127.0.0.2 records the headers and never sees it);
// and encrypted pictures whose frame starts at 4 : 3 and takes the picture's 3 : 1, with the load
// generation that keeps a slow earlier load from bringing back a replaced payload's picture.
// Screenshots of every state in both themes.
#include "core/one_shot_latch.h"
#include "features/conversation/media/encrypted_image_loader.h"
#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/encrypted_image_row_preview.h"
#include "features/conversation/widgets/media/media_frame_painter.h"
#include "features/conversation/widgets/media/media_scene.h"
#include "features/conversation/widgets/media/network_image_row_preview.h"
#include "services/crypto/crypto_primitives.h"
#include "services/media/image_load_stats.h"
#include "services/media/network_image_cache.h"
#include "support/screenshot.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <deque>

namespace conversation_image_rows_test {

using namespace std::chrono_literals;
using tamrix::ConversationMediaContent;
using tamrix::EncryptedImageRowPreview;
using tamrix::Json;
using tamrix::Message;
using tamrix::MessageType;
using tamrix::NetworkImageRowPreview;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::RecordedRequest;
using tamrix::testing::waitUntil;

namespace {

QByteArray picture(int w, int h, QColor colour, const char* format = "PNG") {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// One pending decryption: released by the test with the bytes it gives (empty: a failure).
struct PendingDecrypt {
  QString url;
  Json info;
  std::shared_ptr<tamrix::OneShotLatch<QByteArray>> latch;
};

class ConversationImages : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    MediaScene& s = scene;
    network = std::make_unique<tamrix::NetworkImageCache>(
        s.dir.file("images"), [media = s.media.get()](const QUrl& url) { return media->isOwnUrl(url); });
  }
  void build(bool dark, std::vector<Message> media) {
    shown = std::make_unique<tamrix::testing::Shown>(dark);
    shown->host.resize(520, 900);
    auto& messages = shown->source.messages;
    messages.clear();
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    for (Message& m : media) {
      m.timestamp = base.addSecs(60 * int(messages.size())).toUTC();
      messages.push_back(m);
    }
    ConversationMediaContent::Services services;
    services.clock = &shown->clock;
    services.media = scene.media.get();
    services.positions = scene.positions.get();
    services.token = [] { return std::optional<QString>("T0K"); };
    services.devicePixelRatio = 1;
    services.dark = [dark] { return dark; };
    services.network = network.get();
    services.stats = &stats;
    services.decryptImage = [this](Message, QString url, Json info) -> QCoro::Task<QByteArray> {
      auto latch = std::make_shared<tamrix::OneShotLatch<QByteArray>>();
      pending.push_back({url, info, latch});
      co_await latch->wait();
      const QByteArray bytes = latch->outcome();
      if (bytes.isEmpty()) throw std::runtime_error("Не удалось расшифровать файл");
      co_return bytes;
    };
    services.views.presentImage = [this](tamrix::ImageViewerRequest request) { viewers.push_back(std::move(request)); };
    services.decryptedFiles = &decryptedFiles;
    content = std::make_unique<ConversationMediaContent>(services);
    shown->list->setMediaContent(content.get());
    shown->host.show();
    shown->list->timelineChanged();
    paint();
  }
  static Message imageMessage(int64_t id, bool mine, Json file, QString content = {}) {
    Message m;
    m.id = id;
    m.senderId = mine ? 1 : 2;
    m.type = MessageType::image;
    m.content = std::move(content);
    m.metadata = std::make_shared<const Json>(Json{{"file", std::move(file)}});
    return m;
  }
  // `keys` as the message carries them: the same keys in another order are the same payload.
  static Message encryptedMessage(int64_t id, const char* nonce, Json keys = Json{{"7:mac-1", "k"}, {"9", "k2"}}) {
    Message m = imageMessage(id, false,
                             Json{{"id", "E1"},
                                  {"name", "secret.jpg"},
                                  {"mime", "image/jpeg"},
                                  {"url", "https://h.example/api/v1/files/E1/download"},
                                  {"nonce", nonce},
                                  {"mac", "dGFn"},
                                  {"encrypted_keys", std::move(keys)},
                                  {"encrypted_payload", true}});
    return m;
  }
  void paint() {
    shown->list->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  QSizeF boxOf(const QString& id) {
    paint();
    const auto* g = shown->list->bubbleGeometry(id);
    return g ? g->mediaBox.size() : QSizeF();
  }
  void serve(FakeService& host, const QString& path, const QByteArray& bytes) {
    host.on("GET", path, [bytes](const RecordedRequest&) { return FakeResponse::text(bytes, 200, "image/png"); });
  }

  PendingDecrypt& pendingWith(const char* nonce) {
    for (PendingDecrypt& p : pending)
      if (p.info["nonce"] == nonce) return p;
    ADD_FAILURE() << "no load of " << nonce;
    return pending.front();
  }

  using MediaScene = tamrix::testing::MediaScene;
  MediaScene scene;
  FakeService foreign;
  std::unique_ptr<tamrix::NetworkImageCache> network;
  std::unique_ptr<tamrix::testing::Shown> shown;
  tamrix::ImageLoadStats stats{[](const QString&, const tamrix::Json&) {}};
  std::unique_ptr<ConversationMediaContent> content;
  std::deque<PendingDecrypt> pending;
  std::vector<tamrix::ImageViewerRequest> viewers;
  tamrix::DecryptedImageFiles decryptedFiles{scene.dir.file("decrypted")};
};

TEST_F(ConversationImages, ANetworkImageLearnsItsFrameFromTheHeaderAndCarriesTheTokenOnlyToUs) {
  serve(scene.own, "/api/v1/files/7/download", picture(3000, 1000, QColor(0xE0, 0x40, 0x20)));
  serve(foreign, "/api/v1/files/8/download", picture(1000, 1000, QColor(0x20, 0xA0, 0x40)));
  const QString ownUrl = scene.own.baseUrl() + "/api/v1/files/7/download";
  const QString foreignUrl = foreign.baseUrl() + "/api/v1/files/8/download";
  build(true,
        {imageMessage(700, false, Json{{"mime", "image/png"}, {"url", ownUrl.toStdString()}}, "Закат над рекой"),
         imageMessage(701, false, Json{{"mime", "image/png"}, {"url", foreignUrl.toStdString()}}, "📷 Фото от друга")});
  EXPECT_EQ(content->imageViewName("700"), "network_image_preview");
  EXPECT_EQ(content->imageViewName("701"), "network_image_preview");
  // Without a pixel size the frame starts at 4 : 3, the caption box below it.
  const QSize start = content->networkImage("700")->frameSize();
  EXPECT_NEAR(double(start.width()) / start.height(), 4.0 / 3.0, 0.02);
  EXPECT_EQ(content->imageCaption("700"), "Закат над рекой");
  EXPECT_TRUE(content->imageCaption("701").isEmpty());
  ASSERT_TRUE(waitUntil(
      [&] {
        paint();
        return content->networkImage("700")->state() == NetworkImageRowPreview::State::shown &&
               content->networkImage("701")->state() == NetworkImageRowPreview::State::shown;
      },
      10s));
  // The header's 3000 × 1000 gives the frame its 3 : 1; the picture was decoded at the frame's
  // size, not in full.
  const QSize learnt = content->networkImage("700")->frameSize();
  EXPECT_NEAR(double(learnt.width()) / learnt.height(), 3.0, 0.05);
  EXPECT_LE(content->networkImage("700")->image().width(), learnt.width());
  const QSizeF box = boxOf("700");
  EXPECT_EQ(box.width(), learnt.width());
  EXPECT_GT(box.height(), learnt.height() + 2 * tamrix::MediaFramePainter::kCaptionInsetY);
  EXPECT_EQ(boxOf("701"), QSizeF(content->networkImage("701")->frameSize()));

  ASSERT_EQ(scene.own.requestsTo("/api/v1/files/7/download").size(), 1u);
  EXPECT_EQ(scene.own.requestsTo("/api/v1/files/7/download")[0].header("Authorization"), "Bearer T0K");
  ASSERT_EQ(foreign.requestsTo("/api/v1/files/8/download").size(), 1u);
  EXPECT_FALSE(foreign.requestsTo("/api/v1/files/8/download")[0].hasHeader("Authorization"));

  // A new list over the same messages finds the pictures on disk: no second download.
  build(false, {imageMessage(700, false, Json{{"mime", "image/png"}, {"url", ownUrl.toStdString()}})});
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return content->networkImage("700")->state() == NetworkImageRowPreview::State::shown;
  }));
  EXPECT_EQ(scene.own.requestsTo("/api/v1/files/7/download").size(), 1u);
}

// A rejected token on our own API is asked once more under the retry nonce; a foreign host that
// never got a token is not asked again.
TEST_F(ConversationImages, ARejectedTokenIsRetriedOnceUnderANonceOnlyOnOurApi) {
  const QByteArray png = picture(400, 300, QColor(0x20, 0x90, 0xD0));
  int answered = 0;
  scene.own.on("GET", "/api/v1/files/11/download", [&answered, png](const RecordedRequest&) {
    return ++answered == 1 ? FakeResponse::text("", 401) : FakeResponse::text(png, 200, "image/png");
  });
  foreign.on("GET", "/api/v1/files/12/download", [](const RecordedRequest&) { return FakeResponse::text("", 401); });
  const QString ownUrl = scene.own.baseUrl() + "/api/v1/files/11/download";
  const QString foreignUrl = foreign.baseUrl() + "/api/v1/files/12/download";
  build(true, {imageMessage(740, false, Json{{"mime", "image/png"}, {"url", ownUrl.toStdString()}}),
               imageMessage(741, false, Json{{"mime", "image/png"}, {"url", foreignUrl.toStdString()}})});
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return content->networkImage("740")->state() == NetworkImageRowPreview::State::shown &&
           content->networkImage("741")->state() == NetworkImageRowPreview::State::failed;
  }));
  const auto asked = scene.own.requestsTo("/api/v1/files/11/download");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].query.queryItemValue("_tmx_retry"), "1");
  EXPECT_EQ(asked[1].header("Authorization"), "Bearer T0K");
  EXPECT_EQ(content->networkImage("740")->attempts(), 2);
  EXPECT_EQ(foreign.requestsTo("/api/v1/files/12/download").size(), 1u);
  EXPECT_EQ(content->networkImage("741")->attempts(), 1);
}

TEST_F(ConversationImages, AMissingPictureShowsTheFailureTile) {
  scene.own.on("GET", "/api/v1/files/9/download", [](const RecordedRequest&) { return FakeResponse::text("", 404); });
  const QString url = scene.own.baseUrl() + "/api/v1/files/9/download";
  build(true, {imageMessage(702, false,
                            Json{{"mime", "image/png"}, {"url", url.toStdString()}, {"width", 800}, {"height", 600}})});
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return content->networkImage("702")->state() == NetworkImageRowPreview::State::failed;
  }));
  // The given size keeps the frame.
  EXPECT_EQ(boxOf("702"), QSizeF(content->networkImage("702")->frameSize()));
  EXPECT_TRUE(content->networkImage("702")->image().isNull());
}

// The peek of a held picture shows what the row decoded: nothing while it loads (the peek then
// draws the file card), the row's own decoded picture once shown (no second download, no second
// decode), and nothing for a picture that failed. The encrypted one is real AES-256-GCM
// ciphertext opened on the pool.
TEST_F(ConversationImages, TheHeldPictureIsTheOneTheRowDecoded) {
  serve(scene.own, "/api/v1/files/30/download", picture(1200, 400, QColor(0xE0, 0x40, 0x20)));
  scene.own.on("GET", "/api/v1/files/31/download", [](const RecordedRequest&) { return FakeResponse::text("", 404); });
  const QString shownUrl = scene.own.baseUrl() + "/api/v1/files/30/download";
  const QString missingUrl = scene.own.baseUrl() + "/api/v1/files/31/download";
  const QByteArray key(32, '\x5A');
  const QByteArray nonce = QByteArray::fromHex("0102030405060708090a0b0c");
  const tamrix::crypto::GcmSealed sealed =
      tamrix::crypto::aesGcmEncrypt(key, nonce, picture(900, 300, QColor(0x20, 0xC0, 0x40), "JPEG"));
  const QString nonceText = tamrix::crypto::encodeBase64(nonce);
  build(true, {imageMessage(740, false, Json{{"mime", "image/png"}, {"url", shownUrl.toStdString()}}),
               imageMessage(741, false, Json{{"mime", "image/png"}, {"url", missingUrl.toStdString()}}),
               encryptedMessage(742, nonceText.toUtf8().constData())});
  EXPECT_EQ(content->networkImage("740")->state(), NetworkImageRowPreview::State::loading);
  EXPECT_TRUE(content->heldPicture("740").isNull());
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  EXPECT_TRUE(content->heldPicture("742").isNull());
  const QByteArray opened = tamrix::testing::runTask(tamrix::EncryptedImageLoader::openOnPool(
      key, sealed.ciphertext, nonceText, tamrix::crypto::encodeBase64(sealed.tag)));
  pending[0].latch->release(opened);
  ASSERT_TRUE(waitUntil(
      [&] {
        paint();
        // A row counts as shown once its bytes are in; its picture is decoded on the pool after.
        return content->networkImage("740")->state() == NetworkImageRowPreview::State::shown &&
               content->networkImage("741")->state() == NetworkImageRowPreview::State::failed &&
               content->encryptedImage("742")->state() == EncryptedImageRowPreview::State::shown &&
               !content->networkImage("740")->image().isNull() && !content->encryptedImage("742")->image().isNull();
      },
      10s));
  const struct {
    const char* id;
    QImage decoded;
  } cases[] = {{"740", content->networkImage("740")->image()},
               {"741", QImage()},
               {"742", content->encryptedImage("742")->image()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const QImage held = content->heldPicture(c.id);
    EXPECT_EQ(held.isNull(), c.decoded.isNull());
    // The very picture the row paints, not a copy decoded anew.
    if (!c.decoded.isNull()) {
      EXPECT_EQ(held.cacheKey(), c.decoded.cacheKey());
    }
  }
  EXPECT_GT(content->heldPicture("742").pixelColor(5, 5).green(), 150);
  // Held at the frame's size the row decoded for, not the file's full size.
  EXPECT_LE(content->heldPicture("740").width(), content->networkImage("740")->frameSize().width());
  EXPECT_EQ(scene.own.requestsTo("/api/v1/files/30/download").size(), 1u);
  EXPECT_EQ(pending.size(), 1u);
}

TEST_F(ConversationImages, AnEncryptedFrameStartsAtFourThirdsAndRedrawsAtThePicturesThreeToOne) {
  build(true, {encryptedMessage(710, "bm9uY2U=")});
  EXPECT_EQ(content->imageViewName("710"), "encrypted_preview");
  const QSizeF start = boxOf("710");
  EXPECT_NEAR(start.width() / start.height(), 4.0 / 3.0, 0.02);
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  EXPECT_EQ(pending[0].url, "https://h.example/api/v1/files/E1/download");
  EXPECT_EQ(content->encryptedImage("710")->state(), EncryptedImageRowPreview::State::loading);
  pending[0].latch->release(picture(3000, 1000, QColor(0x30, 0x60, 0xF0), "JPEG"));
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return !content->encryptedImage("710")->image().isNull();
  }));
  const QSizeF learnt = boxOf("710");
  EXPECT_NEAR(learnt.width() / learnt.height(), 3.0, 0.05);
  EXPECT_EQ(content->encryptedImage("710")->state(), EncryptedImageRowPreview::State::shown);
  // Decoded at the frame's size, not at 3000 × 1000.
  EXPECT_LE(content->encryptedImage("710")->image().width(), int(learnt.width()));

  // A rebuilt row with an equal payload (its keys in another order, as a list) loads nothing again.
  Message same = encryptedMessage(710, "bm9uY2U=",
                                  Json::array({Json{{"userId", 9}, {"encrypted_key", "k2"}},
                                               Json{{"user_id", 7}, {"device_id", "mac-1"}, {"key", "k"}}}));
  shown->source.messages[0] = same;
  shown->source.revisions["710"]++;
  shown->list->timelineChanged();
  paint();
  EXPECT_EQ(pending.size(), 1u);
}

TEST_F(ConversationImages, OnlyTheNewestEncryptedLoadSetsThePicture) {
  build(true, {encryptedMessage(711, "bm9uY2UtMQ==")});
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  // A new payload (another nonce) while the first load still runs: a second load starts.
  shown->source.messages[0] = encryptedMessage(711, "bm9uY2UtMg==");
  shown->source.revisions["711"]++;
  shown->list->timelineChanged();
  paint();
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 2; }));
  EXPECT_EQ(content->encryptedImage("711")->loadsStarted(), 2);
  const QByteArray newer = picture(400, 300, QColor(0x20, 0xC0, 0x60));
  pending[1].latch->release(newer);
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return !content->encryptedImage("711")->image().isNull();
  }));
  EXPECT_EQ(content->encryptedImage("711")->bytes(), newer);
  // The old load ends late, even as a failure: the newer picture stays, and so does its state.
  pending[0].latch->release(picture(400, 300, QColor(0xC0, 0x20, 0x20)));
  QCoreApplication::processEvents();
  paint();
  EXPECT_EQ(content->encryptedImage("711")->bytes(), newer);
  EXPECT_EQ(content->encryptedImage("711")->state(), EncryptedImageRowPreview::State::shown);
  EXPECT_GT(content->encryptedImage("711")->image().pixelColor(10, 10).green(), 150);
}

TEST_F(ConversationImages, AFailedDecryptionShowsTheLockTile) {
  build(true, {encryptedMessage(712, "bm9uY2U=")});
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  pending[0].latch->release(QByteArray());
  ASSERT_TRUE(
      waitUntil([&] { return content->encryptedImage("712")->state() == EncryptedImageRowPreview::State::failed; }));
  EXPECT_EQ(EncryptedImageRowPreview::fullscreenName(Json{{"name", "  "}}), "encrypted-image");
  EXPECT_EQ(EncryptedImageRowPreview::fullscreenName(Json{{"name", " a.jpg "}}), "a.jpg");
}

// Full screen: a network picture opens its URL (the token only for our own server), an encrypted
// one opens a decrypted copy in the private folder that goes when the viewer closes, and one still
// loading opens nothing.
TEST_F(ConversationImages, TapsOpenTheViewerWithTheRightSourceAndADecryptedCopyThatGoesWithIt) {
  serve(scene.own, "/api/v1/files/7/download", picture(400, 300, QColor(0xE0, 0x40, 0x20)));
  const QString ownUrl = scene.own.baseUrl() + "/api/v1/files/7/download";
  const QString foreignUrl = foreign.baseUrl() + "/api/v1/files/8/download";
  build(true, {imageMessage(730, false, Json{{"mime", "image/png"}, {"url", ownUrl.toStdString()}}, "Подпись"),
               imageMessage(731, false, Json{{"mime", "image/png"}, {"url", foreignUrl.toStdString()}}),
               encryptedMessage(732, "bm9uY2U=")});
  EXPECT_TRUE(content->tap("730", QPointF(10, 10)));
  EXPECT_TRUE(content->tap("731", QPointF(10, 10)));
  ASSERT_EQ(viewers.size(), 2u);
  EXPECT_EQ(viewers[0].items.at(0).url, ownUrl);
  EXPECT_EQ(viewers[0].items.at(0).authToken, std::optional<QString>("T0K"));
  EXPECT_EQ(viewers[0].items.at(0).heroTag, std::optional<QString>("image_730_" + ownUrl));
  EXPECT_EQ(viewers[0].items.at(0).caption, std::optional<QString>("Подпись"));
  EXPECT_EQ(viewers[1].items.at(0).authToken, std::nullopt);

  // Still loading: nothing opens.
  EXPECT_TRUE(content->tap("732", QPointF(10, 10)));
  EXPECT_EQ(viewers.size(), 2u);
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1; }));
  const QByteArray bytes = picture(300, 200, QColor(0x30, 0x60, 0xF0), "JPEG");
  pending[0].latch->release(bytes);
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return content->encryptedImage("732")->state() == EncryptedImageRowPreview::State::shown;
  }));
  EXPECT_TRUE(content->tap("732", QPointF(10, 10)));
  ASSERT_EQ(viewers.size(), 3u);
  const tamrix::MediaGalleryItem& item = viewers[2].items.at(0);
  EXPECT_TRUE(item.url.startsWith(scene.dir.file("decrypted") + "/tamrix_decrypted_")) << item.url.toStdString();
  EXPECT_EQ(item.fileName, std::optional<QString>("secret.jpg"));
  EXPECT_EQ(item.authToken, std::nullopt);
  EXPECT_EQ(scene.read(item.url), bytes);
  ASSERT_TRUE(viewers[2].closed);
  viewers[2].closed();
  EXPECT_FALSE(QFileInfo::exists(item.url));
}

TEST_F(ConversationImages, ScreenshotsInBothThemes) {
  serve(scene.own, "/api/v1/files/7/download", picture(1200, 800, QColor(0xE0, 0x90, 0x30)));
  scene.own.on("GET", "/api/v1/files/9/download", [](const RecordedRequest&) { return FakeResponse::text("", 404); });
  const std::string ok = (scene.own.baseUrl() + "/api/v1/files/7/download").toStdString();
  const std::string gone = (scene.own.baseUrl() + "/api/v1/files/9/download").toStdString();
  for (const bool dark : {true, false}) {
    const QString theme = dark ? "dark" : "light";
    pending.clear();
    build(dark, {imageMessage(720, false, Json{{"mime", "image/png"}, {"url", ok}}, "Подпись под снимком"),
                 imageMessage(721, true, Json{{"mime", "image/png"}, {"url", gone}, {"width", 640}, {"height", 480}}),
                 encryptedMessage(722, "bm9uY2U="), encryptedMessage(723, "bm9uY2UtMg=="),
                 encryptedMessage(724, "bm9uY2UtMw==")});
    ASSERT_TRUE(waitUntil([&] {
      paint();
      return pending.size() == 3 && content->networkImage("720")->state() == NetworkImageRowPreview::State::shown &&
             content->networkImage("721")->state() == NetworkImageRowPreview::State::failed;
    }));
    // 722 stays loading; 723 fails; 724 shows its picture.
    pendingWith("bm9uY2UtMg==").latch->release(QByteArray());
    pendingWith("bm9uY2UtMw==").latch->release(picture(900, 600, QColor(0x40, 0x70, 0xE0), "JPEG"));
    ASSERT_TRUE(waitUntil([&] {
      paint();
      return content->encryptedImage("723")->state() == EncryptedImageRowPreview::State::failed &&
             !content->encryptedImage("724")->image().isNull();
    }));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&shown->host, "conversation_images_" + theme).isEmpty());
    pendingWith("bm9uY2U=").latch->release(QByteArray());
    QCoreApplication::processEvents();
  }
}

}  // namespace

}  // namespace conversation_image_rows_test
