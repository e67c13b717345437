// Albums in the message list: which rows draw a grid and which take none, taps that open or
// select, the tiles' pictures from the loopback service (the token only for our own server),
// local paths read only where they may be, encrypted tiles that share one load and reload only for
// other key material, and screenshots of albums of one to four images and of seven selected.
#include "features/media_viewer/widgets/media_album_content.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/media_viewer/controllers/encrypted_album_loads.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::AlbumImage;
using tamrix::Json;
using tamrix::MediaAlbumContent;
using tamrix::MediaAlbumGrid;
using tamrix::Message;
using tamrix::testing::FakeResponse;
using tamrix::testing::waitUntil;

namespace {

// Encodes a plain 60 by 40 picture in memory. The same colour has to give the same bytes each
// time, because a later test compares a decrypted file with a fresh call of this function.
QByteArray png(QColor color) {
  QImage image(60, 40, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Inverting twice gives back the input, so one function serves as both encryption and decryption:
// 0x89 becomes 0x76 and then 0x89 again.
QByteArray flipped(QByteArray bytes) {
  for (char& c : bytes) c = char(~c);
  return bytes;
}

// Seconds are counted from one fixed moment, so two images with 0 and 30 are half a minute apart
// whenever the test runs. The metadata is shared and const, so a test changes it by building a new
// message.
Message image(int64_t id, int64_t sender, int seconds, Json meta) {
  Message m;
  m.id = id;
  m.senderId = sender;
  m.type = tamrix::MessageType::image;
  m.timestamp = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).addSecs(seconds);
  m.metadata = std::make_shared<const Json>(std::move(meta));
  return m;
}

// Stands in for a full-screen view that asks the shared loader directly. The output stays empty
// until the bytes arrive, so has_value() marks the end, and a load that throws leaves it empty.
// Both pointers must stay valid until then.
QCoro::Task<void> loadInto(tamrix::EncryptedAlbumLoads* loads, Json info, QString url, std::optional<QByteArray>* out) {
  auto loading = loads->load(std::move(info), std::move(url));
  QByteArray bytes = co_await std::move(loading);
  *out = bytes;
}

tamrix::MessageBubbleRow rowOf(const Message& message) {
  tamrix::MessageBubbleRow row;
  row.message = message;
  row.maxWidth = 320;
  return row;
}

// The "decryption" of the loopback files: their bytes inverted.
QCoro::Task<QByteArray> fetchAndOpen(QPointer<QNetworkAccessManager> network, Json info, QString url) {
  // Fails before any request is made. The check looks at whether the fields are present, not at
  // what they hold, so an empty key list passes it.
  if (!info.contains("nonce") || !info.contains("encrypted_keys"))
    throw tamrix::AppException(QStringLiteral("Недостаточно данных для расшифровки"));
  QNetworkReply* reply = network->get(QNetworkRequest(QUrl(url)));
  co_await reply;
  // The deletion waits for the event loop, and nothing below suspends, so the reply can still be
  // read here.
  reply->deleteLater();
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
    throw tamrix::AppException(QStringLiteral("Ошибка загрузки файла: HTTP 404"));
  QByteArray plain = flipped(reply->readAll());
  co_return plain;
}

class MediaAlbumContentTest : public ::testing::Test {
protected:
  // Both services run on loopback but at different addresses, so the second counts as a foreign
  // server although it is on the same machine. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    tamrix::ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    tamrix::ApiConfig::configure(hosts);
    ASSERT_TRUE(own.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress("127.0.0.2")));
    // The loader's callback holds a guarded pointer, which turns null if the manager is destroyed
    // first.
    QPointer<QNetworkAccessManager> net(&network);
    loads = std::make_unique<tamrix::EncryptedAlbumLoads>(
        [net](Json info, QString url) { return fetchAndOpen(net, std::move(info), std::move(url)); });
  }
  // The host settings are shared by the whole program, so they are put back to defaults for the
  // tests that follow.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }
  QString serve(tamrix::testing::FakeService& where, const QString& path, const QByteArray& bytes) {
    where.on("GET", path, [bytes](const auto&) { return FakeResponse::text(bytes, 200, "image/png"); });
    return where.baseUrl() + path;
  }
  // Each call makes a separate content over the same loader, messages and selection. The list is
  // read through a lambda, so a test edits messages and then calls refresh() to have it grouped
  // again.
  std::unique_ptr<MediaAlbumContent> content(bool mine = false) {
    MediaAlbumContent::Services s;
    s.messages = [this] { return messages; };
    s.isMine = [mine](const Message&) { return mine; };
    s.selectionMode = [this] { return selecting; };
    s.isSelected = [this](int64_t id) { return selected.contains(id); };
    s.open = [this](std::vector<AlbumImage> images, int index) { opened.emplace_back(images, index); };
    s.select = [this](const AlbumImage& image) { selected.insert(image.messageId); };
    s.encrypted = loads.get();
    // The lambda is not a coroutine itself: it hands its arguments to a static one that keeps
    // copies in its frame, so nothing in the download depends on the lambda's lifetime.
    s.download = [this](QString url, QMap<QString, QString> headers) {
      return download(&network, url, headers, dir.path());
    };
    s.token = [] { return std::optional<QString>("T0K"); };
    // Host and port both have to match, so another service on the same host would still be foreign
    // and get no token.
    s.isOwnServer = [this](const QUrl& url) {
      return url.port() == QUrl(own.baseUrl()).port() && url.host() == "127.0.0.1";
    };
    // Downloads are written to the parent of this folder, so they lie outside the listed one.
    s.trustedFolders = {dir.file("ours")};
    return std::make_unique<MediaAlbumContent>(nullptr, std::move(s));
  }
  static QCoro::Task<std::optional<QString>> download(QNetworkAccessManager* network, QString url,
                                                      QMap<QString, QString> headers, QString folder) {
    QNetworkRequest request{QUrl(url)};
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply* reply = network->get(request);
    co_await reply;
    reply->deleteLater();
    // A status other than 200 gives no path, and no file is written.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) co_return std::nullopt;
    // The name comes from the address, so fetching the same address again overwrites the same
    // file.
    const QString path = folder + "/" + QString::number(qHash(url)) + ".png";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(reply->readAll());
    // Closing writes out what is buffered, so the picture is complete on disk before its path is
    // handed back.
    file.close();
    co_return path;
  }
  // Asking for a tile is also what starts its load, so the polling both triggers and watches it.
  // The second check tells a picture from a broken or locked end state. The parameter own hides
  // the service of the same name.
  bool pictured(MediaAlbumContent& albums, const AlbumImage& image, bool own = false) {
    return waitUntil([&] { return albums.tileOf(image, own).kind != MediaAlbumGrid::Tile::Kind::loading; }, 5000ms) &&
           albums.tileOf(image, own).kind == MediaAlbumGrid::Tile::Kind::picture;
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService own;
  tamrix::testing::FakeService foreign;
  QNetworkAccessManager network;
  // Declared after the network manager, so it is destroyed before the manager its callback uses.
  std::unique_ptr<tamrix::EncryptedAlbumLoads> loads;
  QList<Message> messages;
  bool selecting = false;
  QSet<int64_t> selected;
  std::vector<std::pair<std::vector<AlbumImage>, int>> opened;
};

TEST_F(MediaAlbumContentTest, TheFirstRowDrawsTheAlbumAndTheOthersTakeNoRow) {
  const QString a = serve(own, "/api/v1/files/1/download", png(Qt::red));
  const QString b = serve(foreign, "/pics/2.png", png(Qt::green));
  // Same sender and 30 seconds apart, so the two form one album even though their files lie on
  // different servers.
  messages = {image(1, 7, 0, {{"file_url", a.toStdString()}}), image(2, 7, 30, {{"file_url", b.toStdString()}})};
  Message text;
  text.id = 3;
  text.senderId = 7;
  messages << text;
  auto albums = content();
  const tamrix::MessageBubbleRow first = rowOf(messages[0]);
  ASSERT_TRUE(albums->boxFor(first));
  // Two tiles with a 2 pixel gap are each (280 - 2) / 2 = 139 wide, so the second starts at 141.
  // The taps at x = 210 therefore hit image 2, and those at x = 20 hit image 1.
  EXPECT_EQ(albums->boxFor(first)->size, QSizeF(280, 200));
  EXPECT_TRUE(albums->hidesRow(messages[1].stableMessageId()));
  EXPECT_FALSE(albums->hidesRow(messages[2].stableMessageId()));
  EXPECT_FALSE(albums->boxFor(rowOf(messages[2])));

  // A tap opens the tapped tile; a right click selects even outside selection mode; in selection
  // mode a tap selects, and so does a long press.
  EXPECT_TRUE(albums->tap(messages[0].stableMessageId(), QPointF(210, 100)));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].second, 1);
  // Selection mode is still off here, so the selection comes from the right click alone.
  EXPECT_TRUE(albums->secondaryTap(messages[0].stableMessageId(), QPointF(210, 100)));
  EXPECT_EQ(selected, QSet<int64_t>{2});
  selected.clear();
  selecting = true;
  EXPECT_TRUE(albums->takesLongPress(messages[0].stableMessageId(), QPointF(20, 20)));
  albums->longPress(messages[0].stableMessageId(), QPointF(20, 20));
  EXPECT_TRUE(selected.contains(1));
  albums->tap(messages[0].stableMessageId(), QPointF(210, 100));
  EXPECT_TRUE(selected.contains(2));
  // Still the one opening from the first tap: in selection mode the tap did not open anything.
  EXPECT_EQ(opened.size(), 1u);

  // The tiles' pictures: the token reached our server and not the other one.
  const auto& images = albums->albumAt(messages[0].stableMessageId())->images;
  ASSERT_TRUE(pictured(*albums, images[0]));
  ASSERT_TRUE(pictured(*albums, images[1]));
  EXPECT_EQ(own.requests().back().header("authorization"), "Bearer T0K");
  EXPECT_FALSE(foreign.requests().back().hasHeader("authorization"));

  // A changed list regroups: the text message between two images breaks the run.
  messages.insert(1, text);
  // The original text message is still at the end of the list, so the inserted copy needs an id of
  // its own.
  messages[1].id = 9;
  albums->refresh();
  // Each image now stands alone, and a single image makes no album, so the second one gets its row
  // back.
  EXPECT_TRUE(albums->groups().empty());
  EXPECT_FALSE(albums->hidesRow(messages[2].stableMessageId()));

  // A photo being sent has no address yet; the server's copy that takes its place (the same
  // length and count of images, the same first image) joins the album at once.
  messages = {image(1, 7, 0, {{"file_url", a.toStdString()}}), image(-7, 7, 30, Json::object())};
  albums->refresh();
  EXPECT_TRUE(albums->groups().empty());
  messages[1] = image(2, 7, 30, {{"file_url", b.toStdString()}});
  albums->refresh();
  EXPECT_TRUE(albums->hidesRow(messages[1].stableMessageId()));
}

TEST_F(MediaAlbumContentTest, AForeignLocalPathIsReadOnlyInsideTheProgramsFolders) {
  QDir().mkpath(dir.file("ours"));
  const QByteArray bytes = png(Qt::blue);
  // Both files hold the same bytes, so only their folder can explain a different result.
  for (const QString& name : {QString("ours/a.png"), QString("elsewhere.png")}) {
    QFile file(dir.file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  AlbumImage inside{dir.file("ours/a.png"), 1, 0, false, Json::object()};
  AlbumImage outside{dir.file("elsewhere.png"), 2, 1, false, Json::object()};
  auto albums = content();
  EXPECT_TRUE(albums->localPathOf(inside, false));
  EXPECT_FALSE(albums->localPathOf(outside, false));
  // Broken on the first call, without a loading state: the path is refused before any load begins.
  EXPECT_EQ(albums->tileOf(outside, false).kind, MediaAlbumGrid::Tile::Kind::broken);
  // For the user's own message the folder does not matter. The same image that was broken a moment
  // ago now gets its picture, so the earlier refusal must not stick.
  EXPECT_TRUE(albums->localPathOf(outside, true));
  EXPECT_TRUE(pictured(*albums, outside, true));
}

TEST_F(MediaAlbumContentTest, EncryptedTilesShareOneLoadAndReloadOnlyForOtherKeyMaterial) {
  // The service holds the inverted file, and fetchAndOpen inverts it back to the magenta picture.
  const QString url = serve(own, "/api/v1/files/5/download", flipped(png(Qt::magenta)));
  Json info{{"id", 5},
            {"nonce", "n1"},
            {"mac", "m1"},
            {"encrypted_payload", true},
            {"encrypted_keys", R"([{"user_id":7,"device_id":"d","key":"K"},{"user_id":8,"key":"L"}])"}};
  auto albums = content();
  auto second = content();
  AlbumImage secret{url, 5, 0, true, info};
  // Two tiles and the full-screen path at once: one download.
  albums->tileOf(secret, false);
  second->tileOf(secret, false);
  std::optional<QByteArray> fullScreen;
  auto task = loadInto(loads.get(), info, url, &fullScreen);
  ASSERT_TRUE(pictured(*albums, secret));
  ASSERT_TRUE(pictured(*second, secret));
  ASSERT_TRUE(waitUntil([&] { return fullScreen.has_value(); }, 5000ms));
  EXPECT_EQ(*fullScreen, png(Qt::magenta));
  EXPECT_EQ(own.countOf("GET", "/api/v1/files/5/download"), 1);

  // The same keys in another order: the tile keeps its picture.
  Json reordered = info;
  // The same keys as an object instead of a string holding a list: user 7 with device "d" becomes
  // "7:d", and user 8 without a device becomes "8". Comparing the raw values would see a change
  // and load again.
  reordered["encrypted_keys"] = Json{{"8", "L"}, {"7:d", "K"}};
  AlbumImage same{url, 5, 0, true, reordered};
  const int before = albums->loadsStarted();
  EXPECT_EQ(albums->tileOf(same, false).kind, MediaAlbumGrid::Tile::Kind::picture);
  EXPECT_EQ(albums->loadsStarted(), before);
  // Another mac loads again.
  Json other = info;
  other["mac"] = "m2";
  AlbumImage changed{url, 5, 0, true, other};
  // The old picture is dropped at once instead of staying up during the reload. fetchAndOpen does
  // not check the mac, so the file opens again under "m2".
  EXPECT_EQ(albums->tileOf(changed, false).kind, MediaAlbumGrid::Tile::Kind::loading);
  EXPECT_EQ(albums->loadsStarted(), before + 1);
  ASSERT_TRUE(pictured(*albums, changed));

  // Key material missing: the padlock, for good.
  AlbumImage bare{url, 6, 1, true, Json{{"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", Json::array()}}};
  albums->tileOf(bare, false);
  ASSERT_TRUE(
      waitUntil([&] { return albums->tileOf(bare, false).kind != MediaAlbumGrid::Tile::Kind::loading; }, 5000ms));
  EXPECT_EQ(albums->tileOf(bare, false).kind, MediaAlbumGrid::Tile::Kind::locked);
}

TEST(MediaAlbumGrid, LayoutsOfOneToFourAndTheCountOfTheRest) {
  struct Case {
    int count;
    std::vector<QRectF> rects;
  };
  // All widths follow from 240 and a 2 pixel gap. Two tiles get 238 / 2 = 119 each. Three give the
  // left tile two thirds of 238, or 158.67, and stack the others at (200 - 2) / 2 = 99 high. Seven
  // images draw as four tiles.
  for (const Case& c :
       {Case{1, {QRectF(0, 0, 240, 200)}}, Case{2, {QRectF(0, 0, 119, 200), QRectF(121, 0, 119, 200)}},
        Case{3, {QRectF(0, 0, 158.666, 200), QRectF(160.666, 0, 79.333, 99), QRectF(160.666, 101, 79.333, 99)}},
        Case{7,
             {QRectF(0, 0, 119, 99), QRectF(121, 0, 119, 99), QRectF(0, 101, 119, 99), QRectF(121, 101, 119, 99)}}}) {
    const std::vector<QRectF> rects = MediaAlbumGrid::tileRects(c.count, 240);
    // Stops here on a wrong count, since the loop below indexes both lists together.
    ASSERT_EQ(rects.size(), c.rects.size()) << c.count;
    for (size_t k = 0; k < rects.size(); ++k) {
      EXPECT_NEAR(rects[k].left(), c.rects[k].left(), 0.01) << c.count << " tile " << k;
      EXPECT_NEAR(rects[k].width(), c.rects[k].width(), 0.01) << c.count << " tile " << k;
      EXPECT_NEAR(rects[k].height(), c.rects[k].height(), 0.01) << c.count << " tile " << k;
    }
  }
  // Four tiles are drawn, so 7 - 4 = 3 images are left over, and with four nothing is hidden.
  EXPECT_EQ(MediaAlbumGrid::hiddenCount(7), 3);
  EXPECT_EQ(MediaAlbumGrid::hiddenCount(4), 0);
  // The point lies right of 121 and below 101, which is the last tile of the two by two grid,
  // index 3.
  EXPECT_EQ(MediaAlbumGrid::tileAt(7, 240, QPointF(200, 150)), 3);
}

TEST(MediaAlbumGrid, Screenshots) {
  const QString folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../screenshots");
  QDir().mkpath(folder);
  for (bool dark : {true, false}) {
    QImage canvas(5 * 260 + 20, 240, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(dark ? QColor(18, 18, 26) : QColor(240, 242, 246));
    QPainter painter(&canvas);
    for (int count = 1; count <= 5; ++count) {
      // The fifth column stands for an album of seven; the other four match their number.
      const int shown = count == 5 ? 7 : count;
      MediaAlbumGrid::Inputs inputs;
      for (int k = 0; k < shown; ++k) inputs.images.push_back(AlbumImage{QString(), k + 1, k, false, Json()});
      inputs.isOwn = count % 2 == 0;
      inputs.width = 240;
      inputs.selectionMode = count == 5;
      // Ids start at 1, so in the seven-image column the first and third tiles are selected and
      // the second and fourth are not.
      inputs.isSelected = [](const AlbumImage& image) { return image.messageId % 2 == 1; };
      inputs.tile = [](int index) {
        MediaAlbumGrid::Tile tile;
        // The third tile shows the padlock, so it appears in the columns with three, four and
        // seven images.
        if (index == 2) return MediaAlbumGrid::Tile{MediaAlbumGrid::Tile::Kind::locked, {}};
        QImage picture(120, 90, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(index * 70 % 360, 150, 200));
        return MediaAlbumGrid::Tile{MediaAlbumGrid::Tile::Kind::picture, picture};
      };
      // Columns are 240 wide and start every 260 pixels from 10, so the fifth covers 1050 to 1290
      // on a canvas 1320 wide.
      MediaAlbumGrid::paint(painter, QRectF(10 + (count - 1) * 260, 20, 240, 200), inputs, dark);
    }
    // Painting is finished before the image is saved.
    painter.end();
    EXPECT_TRUE(canvas.save(folder + (dark ? "/media_album_grid_dark.png" : "/media_album_grid_light.png")));
  }
}

}  // namespace
