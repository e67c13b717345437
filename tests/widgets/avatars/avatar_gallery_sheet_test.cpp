// The avatar gallery sheet as the user meets it: the dialog over a window at "/", previews from
// the avatar cache over the loopback service, the add tile and the row buttons, the delete
// dialog, a row tap that hands over to the viewer, and screenshots of 0, 3 and 5 avatars.
#include "widgets/avatars/avatar_gallery_sheet.h"

#include "app_shell/screens/main_screen.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "providers/chat_folder_provider.h"
#include "router/router.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/avatars/avatar_viewer_screen.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QBuffer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace avatar_gallery_sheet_test {

using namespace std::chrono_literals;
using tamrix::AvatarGalleryController;
using tamrix::AvatarGallerySheet;
using tamrix::AvatarItem;
using tamrix::AvatarViewerScreen;
using tamrix::testing::FakeResponse;
using tamrix::testing::waitUntil;
using RowButton = AvatarGallerySheet::RowButton;

namespace {

// Closed views go through deleteLater, which a wait outside an event loop must deliver itself.
template <typename T>
bool gone(const QPointer<T>& view) {
  // A null receiver delivers the pending deletions of every object in this thread. The pointer
  // turns null only when the view is really destroyed, so a view that is merely hidden doesn't
  // count as gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return !view;
}

QByteArray png(QColor color) {
  QImage image(96, 96, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class AvatarGallerySheetTest : public ::testing::Test {
protected:
  // The service starts first because the avatar urls are built from its base url, and the router
  // exists before `window()` because the main screen is given a pointer to it.
  void SetUp() override {
    ASSERT_TRUE(own.start());
    own.on("GET", "/avatars/*", [](const tamrix::testing::RecordedRequest& r) {
      // The number in the file name picks the colour: "/avatars/3.png" gives 3 and hue 201. The
      // remainder keeps the hue below 360, and avatars 1 to 5 get five different hues, which tells
      // them apart in the screenshots.
      const int n = r.path.section('/', -1).section('.', 0, 0).toInt();
      return FakeResponse::text(png(QColor::fromHsv((n * 67) % 360, 180, 220)), 200, "image/png");
    });
    tamrix::AppNotificationService::setInstance(&toasts);
    auth.set(tamrix::testing::FakeRouterAuth::signedIn());
    router = std::make_unique<tamrix::Router>(auth, "/");
    picked = dir.path() + "/picked.png";
    QImage(64, 64, QImage::Format_ARGB32).save(picked);
    window(true, {1000, 800});
  }
  void TearDown() override {
    // The window goes first, while the router, the cache, the clock and the toast service that its
    // widgets may use are all still alive.
    host.reset();
    tamrix::AppNotificationService::setInstance(nullptr);
  }
  // The window with the main screen at "/", as the own profile's opener sits over it.
  void window(bool dark, QSize size) {
    // Tests call this again to change size or theme. The old window and all its child widgets are
    // destroyed here, so pointers into it are dead afterwards.
    host.reset();
    tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<tamrix::GlassThemeHost>(style);
    host->resize(size);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    tamrix::PageSpec page;
    page.screen = tamrix::ScreenKind::main;
    page.pageKey = "main_screen";
    page.args = tamrix::MainScreenArgs{};
    tamrix::MainScreen::Services services;
    // These are plain pointers to members of the fixture, which must outlive the screen.
    services.clock = &clock;
    services.folders = &folders;
    services.router = router.get();
    layout->addWidget(new tamrix::MainScreen(page, std::move(services)));
    host->show();
  }
  AvatarItem item(std::optional<int64_t> id, bool main = false, std::optional<int> order = std::nullopt) {
    AvatarItem a;
    a.id = id;
    a.isMain = main;
    a.displayOrder = order;
    // An avatar without an id asks for 99.png. The url is always filled in, so a case that wants
    // no remote picture has to reset it.
    a.url = own.baseUrl() + QString("/avatars/%1.png").arg(id.value_or(99));
    return a;
  }
  // Each handler writes one line to `calls`, which is how the tests see what reached the opener
  // and in which order. A missing id is written as -1.
  AvatarGalleryController::Options options(std::vector<AvatarItem> avatars) {
    AvatarGalleryController::Options o;
    o.avatars = std::move(avatars);
    o.onAdd = [this](QString file) -> QCoro::Task<void> {
      calls << "add " + QFileInfo(file).fileName();
      // With `holdAdd` set the add is logged first and then waits, so a test can look at the busy
      // sheet before it calls `addLatch.release()`.
      if (holdAdd) co_await addLatch.wait();
    };
    o.onDelete = [this](std::optional<int64_t> id) -> QCoro::Task<void> {
      calls << QString("delete %1").arg(id.value_or(-1));
      co_return;
    };
    o.onSetMain = [this](std::optional<int64_t> id) -> QCoro::Task<void> {
      calls << QString("main %1").arg(id.value_or(-1));
      co_return;
    };
    o.onReplace = [this](AvatarItem a, QString file) -> QCoro::Task<void> {
      calls << QString("replace %1 %2").arg(a.id.value_or(-1)).arg(QFileInfo(file).fileName());
      co_return;
    };
    o.pick = [this]() -> QCoro::Task<std::optional<QString>> {
      ++picks;
      auto copy = picked;
      co_return copy;
    };
    return o;
  }
  // `guard` follows the sheet opened last and turns null once it is deleted, while the returned
  // raw pointer would dangle. After a close, check `guard` and leave the pointer alone.
  AvatarGallerySheet* open(AvatarGalleryController::Options o) {
    auto* sheet = AvatarGallerySheet::show(host.get(), router.get(), std::move(o), cache);
    guard = sheet;
    return sheet;
  }
  // The click goes to the sheet's body, so the rectangles passed in are in the body's coordinates
  // and not the window's.
  void tap(AvatarGallerySheet* sheet, QRect r) { QTest::mouseClick(sheet->body(), Qt::LeftButton, {}, r.center()); }
  bool viewerShown() const { return host->findChild<AvatarViewerScreen*>() != nullptr; }

  // Members are built in this order: the toast service and the cache take `clock`, and the cache
  // also takes the directory, so both come before them.
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::AppNotificationService toasts{clock};
  tamrix::ChatFolderProvider folders;
  tamrix::testing::FakeService own;
  tamrix::AvatarCacheService cache{dir.path(), clock};
  tamrix::testing::FakeRouterAuth auth;
  std::unique_ptr<tamrix::Router> router;
  std::unique_ptr<tamrix::GlassThemeHost> host;
  QPointer<AvatarGallerySheet> guard;
  QString picked;
  QStringList calls;
  int picks = 0;
  bool holdAdd = false;
  tamrix::OneShotLatch<void> addLatch;
};

TEST_F(AvatarGallerySheetTest, TheDialogIsSizedToTheWindow) {
  struct Case {
    QSize window;
    QSize dialog;
  };
  // 700x440 gives 700 - 32 = 668 and 440 - 24 = 416. At 440x600 the width would be 408, so the
  // minimum of 420 applies, and the height is 82 % of 600, which is 492.
  const Case cases[] = {{{1000, 800}, {820, 656}}, {{700, 440}, {668, 416}}, {{440, 600}, {420, 492}}};
  for (const auto& c : cases) {
    window(true, c.window);
    auto* sheet = open(options({item(1, true)}));
    EXPECT_EQ(sheet->size(), c.dialog) << c.window.width() << "x" << c.window.height();
    EXPECT_EQ(sheet->geometry().center(), host->rect().center());
    sheet->closeSheet();
    // The sheet has to be gone before the next round replaces the window under it.
    ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  }
}

TEST_F(AvatarGallerySheetTest, RowsButtonsAndPreviewsFollowTheItems) {
  // Orders 8 and 9 put the two avatars without an id last: the sorted rows are 1, 2, 3, `bare`,
  // `local`.
  AvatarItem local = item(std::nullopt, false, 9);
  local.url.reset();
  local.file = picked;
  AvatarItem bare = item(std::nullopt, false, 8);
  bare.url.reset();
  // Given out of order: the main one comes first, then by display order.
  auto* sheet = open(options({item(3, false, 2), local, item(1, true), bare, item(2, false, 1)}));
  const auto& rows = sheet->controller().rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[1].id, 2);
  struct Case {
    int row;
    bool star, edit, remove;
    bool file, cached;
  };
  // The last two columns tell where the preview comes from: a url gives a cached avatar, a local
  // file is shown directly, and with neither there is no picture. Edit is on in every row.
  const Case cases[] = {
      {0, false, true, true, false, true},  // the main one: its star is off
      {1, true, true, true, false, true},
      {3, false, true, false, false, false},  // no id, no picture
      {4, false, true, false, true, false},   // no id, a local file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sheet->rowButtonEnabled(c.row, RowButton::star), c.star) << c.row;
    EXPECT_EQ(sheet->rowButtonEnabled(c.row, RowButton::edit), c.edit) << c.row;
    EXPECT_EQ(sheet->rowButtonEnabled(c.row, RowButton::remove), c.remove) << c.row;
    EXPECT_EQ(sheet->previewShowsFile(c.row), c.file) << c.row;
    EXPECT_EQ(sheet->previewAvatar(c.row) != nullptr, c.cached) << c.row;
  }
  // The picture arrives over the loopback service, so it can't be checked right after opening.
  ASSERT_TRUE(waitUntil([&] { return sheet->previewAvatar(1)->showsPicture(); }));

  // Buttons that are off do nothing (and do not open the viewer); the others reach the opener.
  tap(sheet, sheet->rowButtonRect(0, RowButton::star));
  // The row without an id refuses the star and the delete but takes the edit below, which reaches
  // the opener as "replace -1".
  tap(sheet, sheet->rowButtonRect(3, RowButton::star));
  tap(sheet, sheet->rowButtonRect(3, RowButton::remove));
  tap(sheet, sheet->rowButtonRect(1, RowButton::star));
  tap(sheet, sheet->rowButtonRect(3, RowButton::edit));
  // Exactly two entries also prove that the three taps on disabled buttons left no call behind.
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 2 && !sheet->controller().isBusy(); }));
  EXPECT_EQ(calls, (QStringList{"main 2", "replace -1 picked.png"}));
  EXPECT_FALSE(viewerShown());
  EXPECT_TRUE(guard);
}

TEST_F(AvatarGallerySheetTest, AnAddKeepsEverythingElseOffUntilTheOpenerIsDone) {
  holdAdd = true;
  auto* sheet = open(options({item(1, true), item(2)}));
  tap(sheet, sheet->addRect());
  ASSERT_TRUE(waitUntil([&] { return sheet->controller().isBusy(); }));
  EXPECT_EQ(calls, (QStringList{"add picked.png"}));
  for (auto b : {RowButton::star, RowButton::edit, RowButton::remove}) EXPECT_FALSE(sheet->rowButtonEnabled(1, b));
  // These two taps land while the first add is held. They must be dropped and not queued: after
  // the release there is still one pick and one call.
  tap(sheet, sheet->addRect());
  tap(sheet, sheet->rowButtonRect(1, RowButton::edit));
  addLatch.release();
  ASSERT_TRUE(waitUntil([&] { return !sheet->controller().isBusy(); }));
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(calls.size(), 1);
}

TEST_F(AvatarGallerySheetTest, OnlyDeleteInTheDialogDeletes) {
  auto* sheet = open(options({item(1, true), item(2)}));
  // Opens the dialog anew for row 1, which is avatar 2, and returns it straight after the tap. A
  // dialog that was closed is deleted, so each answer needs a fresh one.
  auto ask = [&] {
    tap(sheet, sheet->rowButtonRect(1, RowButton::remove));
    return sheet->deleteDialog();
  };
  QPointer<tamrix::GlassOverlay> dialog = ask();
  ASSERT_TRUE(dialog);
  dialog->findChild<tamrix::AppButton*>("avatar_delete_cancel")->click();
  ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
  dialog = ask();
  ASSERT_TRUE(dialog);
  // The point lies in the overlay's corner, away from the buttons, and a click there closes the
  // dialog like a cancel.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, {4, 4});
  ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
  // The dialog gives its answer as it closes, and the sheet acts on it then: a delete would be
  // among the calls already.
  EXPECT_TRUE(calls.isEmpty());
  // The sheet is still open under it, and "Удалить" deletes the row's avatar.
  ASSERT_TRUE(guard);
  dialog = ask();
  ASSERT_TRUE(dialog);
  dialog->findChild<tamrix::AppButton*>("avatar_delete_confirm")->click();
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
  EXPECT_EQ(calls.front(), "delete 2");
}

TEST_F(AvatarGallerySheetTest, ARowTapClosesTheSheetAndTheViewerStillReachesTheOpener) {
  auto* sheet = open(options({item(3, false, 2), item(1, true), item(2, false, 1)}));
  // Sorting gives 1, 2, 3, so this row is avatar 3 although it was passed in first.
  tap(sheet, sheet->rowRect(2));
  // Waits until the sheet is really deleted, so what follows shows the viewer working without it.
  ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  auto* viewer = host->findChild<AvatarViewerScreen*>();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(router->top().name, "fullscreen-media");
  // The third row of the sorted list is avatar 3.
  EXPECT_EQ(viewer->controller().currentIndex(), 2);
  EXPECT_EQ(viewer->controller().currentAvatar()->id, 3);
  EXPECT_FALSE(viewer->controller().options().userName);
  QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->controlRect(AvatarViewerScreen::Control::edit).center());
  // Processing must be over before the star is clicked, so that the second action doesn't meet a
  // viewer still busy with the first.
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 1 && !viewer->controller().isProcessing(); }));
  EXPECT_EQ(calls.front(), "replace 3 picked.png");
  QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->controlRect(AvatarViewerScreen::Control::star).center());
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls.back(), "main 3");
  // No refresh: the viewer keeps its list.
  EXPECT_EQ(viewer->controller().avatars().size(), 3u);
}

TEST_F(AvatarGallerySheetTest, ScreenshotsOverTheMainScreenInBothThemes) {
  for (bool dark : {true, false}) {
    const QString theme = dark ? "_dark" : "_light";
    for (int count : {0, 3, 5}) {
      // Each picture gets a new window, so nothing from the previous theme or count is left in it.
      window(dark, {1000, 800});
      std::vector<AvatarItem> avatars;
      // The display order repeats the id, so avatar `i` sits in row `i - 1`.
      for (int i = 1; i <= count; ++i) avatars.push_back(item(i, i == 1, i));
      auto* sheet = open(options(avatars));
      EXPECT_EQ(sheet->controller().countText(), QString("%1 из 5").arg(count));
      EXPECT_EQ(sheet->rowRect(0).isEmpty(), count == 0);
      // Waits for every preview, so that no placeholder gets into the screenshot. With no avatars
      // the loop has nothing to check and the wait ends at once.
      ASSERT_TRUE(waitUntil([&] {
        for (int row = 0; row < count; ++row)
          if (!sheet->previewAvatar(row) || !sheet->previewAvatar(row)->showsPicture()) return false;
        return true;
      }));
      // An empty result counts as a screenshot that wasn't saved.
      EXPECT_FALSE(
          tamrix::testing::saveScreenshot(host.get(), QString("avatar_gallery_sheet_%1").arg(count) + theme).isEmpty());
      sheet->closeSheet();
      ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
    }
  }
}

}  // namespace

}  // namespace avatar_gallery_sheet_test
