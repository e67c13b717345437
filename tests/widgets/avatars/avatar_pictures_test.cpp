// The pictures of painted avatars against the loopback service and the avatar cache: fetched once
// per address and decoded off the main loop, then painted in place of the letters by the chat
// list's rows, the message list's sender avatars, the sheets' contact avatars and the calls tab's
// details sheet.
#include "widgets/avatars/avatar_pictures.h"

#include "design/glass_theme_host.h"
#include "features/calls/screens/history/call_details_sheet.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "services/media/avatar_cache_service.h"
#include "support/event_loop.h"
#include "support/fake_avatar_host.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/avatars/chat_avatar_with_indicators.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace avatar_pictures_test {

using namespace tamrix;
using tamrix::testing::waitUntil;

namespace {

// The one colour served as the avatar. A small distance to it means the picture was painted at
// that point, and a distance above 60 means something else is there, such as the letters.
const QColor kPicture(200, 30, 40);

// Encodes a plain 120x80 PNG in memory. The source is deliberately not square, so a 48x48 result
// can't come from keeping its proportions.
QByteArray png(QColor color) {
  QImage image(120, 80, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// How far two colours are apart, channel by channel.
int distance(QColor a, QColor b) {
  // The sum runs from 0 to 765. For example (200, 30, 40) against (198, 33, 41) gives 2 + 3 + 1 =
  // 6, just inside the limit of the decode check below.
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

class AvatarPicturesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The picture is registered before the service starts, and the cache gets the base address
    // once it runs. The relative reference in the first test resolves only because of that last
    // step.
    avatars.install(service);
    avatars.put(QStringLiteral("/avatars/anna.png"), png(kPicture));
    ASSERT_TRUE(service.start());
    cache.updateBaseUrl(service.baseUrl());
  }
  QString anna() const { return service.baseUrl() + QStringLiteral("/avatars/anna.png"); }
  // The colour `widget` shows at `point` (its own coordinates).
  static QColor shownAt(QWidget* widget, QPointF point) {
    // The grab is in device pixels while the point is in widget coordinates, so the point is
    // scaled first: at a ratio of 2, point (180, 36) reads pixel (360, 72).
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor((point * shot.devicePixelRatio()).toPoint());
  }

  // Members are built in this order and destroyed in reverse. The cache needs the directory and
  // the clock, and the pictures need the cache, so keep each one below what it uses.
  tamrix::testing::TempDir dir;
  ManualClock clock;
  tamrix::testing::FakeService service;
  tamrix::testing::FakeAvatarHost avatars;
  AvatarCacheService cache{dir.path(), clock};
  AvatarPictures pictures{cache};
};

TEST_F(AvatarPicturesTest, APictureIsFetchedOnceDecodedPerSizeAndAMissingOneKeepsTheLetters) {
  QSignalSpy changed(&pictures, &AvatarPictures::changed);
  // The lookup is also the request: the first call starts the fetch and returns null at once. The
  // second call falls into the same fetch, which the download count further down confirms.
  EXPECT_TRUE(pictures.picture(anna(), 48).isNull()) << "never a wait inside a paint";
  EXPECT_TRUE(pictures.picture(anna(), 48).isNull());
  ASSERT_TRUE(waitUntil([&] { return !pictures.picture(anna(), 48).isNull(); }));
  const QImage shown = pictures.picture(anna(), 48);
  EXPECT_EQ(shown.size(), QSize(48, 48)) << "the square the avatar covers";
  // The tolerance leaves room for rounding while the picture is scaled and cropped to the square.
  EXPECT_LE(distance(shown.pixelColor(24, 24), kPicture), 6);
  EXPECT_GE(changed.count(), 1);
  // Another size is decoded from the bytes it has: no second download.
  ASSERT_TRUE(waitUntil([&] { return !pictures.picture(anna(), 100).isNull(); }));
  EXPECT_EQ(pictures.picture(anna(), 100).size(), QSize(100, 100));
  // Checked after both sizes exist, so a download started for the 100 px version would show up
  // here as 2.
  EXPECT_EQ(avatars.fetches(QStringLiteral("/avatars/anna.png")), 1);

  // Relative references resolve against the API base; an address without a picture stays null.
  EXPECT_FALSE(pictures.picture(QStringLiteral("/avatars/anna.png"), 48).isNull());
  // Nothing is registered at this path. A null result looks the same before and after the request,
  // so the test waits for the service to see the request before asking again.
  const QString gone = service.baseUrl() + QStringLiteral("/avatars/gone.png");
  EXPECT_TRUE(pictures.picture(gone, 48).isNull());
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/avatars/gone.png") == 1; }));
  EXPECT_TRUE(pictures.picture(gone, 48).isNull());
  EXPECT_TRUE(pictures.picture(std::nullopt, 48).isNull());
}

TEST_F(AvatarPicturesTest, PaintedRowsAndSheetAvatarsShowThePictureOnceItCame) {
  // The cache and the pictures belong to the fixture and live through both turns. The light turn
  // therefore starts with the picture already fetched, and the download count must still be 1 at
  // its end.
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The chat list's row.
    GlassThemeHost host(GlassStyle::forDark(dark));
    host.resize(360, 200);
    auto* rows = new ChatListRowsView(clock, &host);
    rows->setGeometry(0, 0, 360, 200);
    ChatListItemVM item;
    item.chatId = 1;
    item.type = QStringLiteral("direct");
    item.title = QStringLiteral("Анна");
    item.preview = QStringLiteral("Привет!");
    item.avatarRef = anna();
    rows->setRows(std::make_shared<const std::vector<ChatListRow>>(
        std::vector<ChatListRow>{{item, ChatListTile::optionsFor(item)}}));
    rows->setAvatarPictures(&pictures);
    host.show();
    // The layout gives the avatar relative to its row, so the row's own corner is added to get a
    // point in the view.
    const QPointF rowAvatar = rows->rowRect(0).topLeft() + rows->layoutOf(0).avatar.center();

    // The sheet's contact avatar.
    GlassThemeHost sheetHost(GlassStyle::forDark(dark));
    auto* sheetAvatar = new ChatAvatarWithIndicators(QStringLiteral("Анна"), true, ChatEncryptionType::none, anna(),
                                                     false, QString(), &sheetHost, &pictures);
    sheetHost.resize(sheetAvatar->sizeHint());
    sheetHost.show();

    // The details sheet of a finished call, by the call's peer picture.
    GlassThemeHost detailsHost(GlassStyle::forDark(dark));
    calls::CallHistoryEntry call;
    call.id = call.callId = QStringLiteral("c-1");
    call.peerName = QStringLiteral("Анна");
    call.peerAvatarUrl = anna();
    call.startedAt = QDateTime::currentDateTimeUtc();
    // Built without a picture source on purpose, so that the letters can be measured first and the
    // later call to setAvatarPictures has a visible effect.
    auto* details = new CallDetailsSheet(call, QStringLiteral("Анна"), std::nullopt, {}, {}, &detailsHost);
    details->resize(details->sizeHint());
    detailsHost.resize(details->sizeHint());
    detailsHost.show();
    // The probe sits on the sheet's vertical middle line, 36 px below its top edge. A change to
    // the sheet's top padding or avatar size can move the avatar away from it.
    const QPointF detailsAvatar(details->width() / 2.0, 36);
    details->repaint();
    EXPECT_GT(distance(shownAt(details, detailsAvatar), kPicture), 60) << "its letters before it has pictures";
    details->setAvatarPictures(&pictures);

    // The message list's sender avatar, by the address the message carries.
    tamrix::testing::Shown list(dark);
    // Messages from sender 1 get no address. The row probed below has to be one of the others, or
    // it would keep its letters and the wait would run out.
    for (Message& m : list.source.messages)
      if (m.senderId != 1) m.senderAvatarUrl = anna();
    list.list->setAvatarPictures(&pictures);
    list.host.show();
    const int other = list.source.indexOf(MessageType::text, false);
    const QString otherId = list.source.messages[size_t(other)].stableMessageId();
    // Finds the probed message's avatar centre in viewport coordinates. The bubble geometry is
    // relative to the row's band, hence the added corner. It is looked up afresh on each call, and
    // is empty while the row is not among the shown ones.
    auto bubbleAvatar = [&]() -> std::optional<QPointF> {
      list.list->viewport()->repaint();
      for (const MessageListView::ShownRow& r : list.list->shownRows()) {
        if (r.id != otherId) continue;
        return list.list->bubbleGeometry(otherId)->avatar.center() + r.band.topLeft();
      }
      return std::nullopt;
    };

    // The four views may repaint at different moments, so they are polled together. The check on
    // `at` comes first because the last comparison dereferences it. The result is kept instead of
    // asserted here, so that the failure message can name the colour found in each view.
    const bool shown = waitUntil([&] {
      const std::optional<QPointF> at = bubbleAvatar();
      return at && distance(shownAt(rows, rowAvatar), kPicture) <= 12 &&
             distance(shownAt(sheetAvatar, sheetAvatar->avatarRect().center()), kPicture) <= 12 &&
             distance(shownAt(details, detailsAvatar), kPicture) <= 12 &&
             distance(shownAt(list.list->viewport(), *at), kPicture) <= 12;
    });
    const std::optional<QPointF> at = bubbleAvatar();
    ASSERT_TRUE(shown) << "the picture in place of the letters: row " << shownAt(rows, rowAvatar).name().toStdString()
                       << ", sheet " << shownAt(sheetAvatar, sheetAvatar->avatarRect().center()).name().toStdString()
                       << ", call details " << shownAt(details, detailsAvatar).name().toStdString()
                       << ", bubble " << (at ? shownAt(list.list->viewport(), *at).name().toStdString() : "none");
    EXPECT_FALSE(sheetAvatar->shownPicture().isNull());
    // Four views asked for the same address, three of them at the same avatar-sized scale or
    // another, and in the second turn they ask again. The count covers the whole test, not one
    // turn.
    EXPECT_EQ(avatars.fetches(QStringLiteral("/avatars/anna.png")), 1) << "one download for all of them";
    EXPECT_FALSE(tamrix::testing::saveScreenshot(
                     &host, QStringLiteral("chat_row_avatar_picture_%1").arg(dark ? "dark" : "light"))
                     .isEmpty());
    EXPECT_FALSE(tamrix::testing::saveScreenshot(
                     &detailsHost, QStringLiteral("call_details_avatar_picture_%1").arg(dark ? "dark" : "light"))
                     .isEmpty());
    EXPECT_FALSE(tamrix::testing::saveScreenshot(
                     &list.host, QStringLiteral("message_list_avatar_picture_%1").arg(dark ? "dark" : "light"))
                     .isEmpty());

    // Without pictures the letters stay: the same row shows no trace of it.
    rows->setAvatarPictures(nullptr);
    // The picture is still held by the cache at this point, so the letters return only because the
    // row no longer has a source to ask.
    rows->repaint();
    EXPECT_GT(distance(shownAt(rows, rowAvatar), kPicture), 60);
  }
}

}  // namespace

}  // namespace avatar_pictures_test
