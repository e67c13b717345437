// The avatar gallery sheet's state without a window: sorting, texts, which buttons work, the
// limit, one add or replace at a time, and the viewer it opens after closing.
#include "widgets/avatars/avatar_gallery_controller.h"

#include "core/one_shot_latch.h"
#include "services/media/avatar_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace avatar_gallery_controller_test {

using tamrix::AvatarGalleryController;
using tamrix::AvatarItem;
using tamrix::AvatarViewerController;
using tamrix::testing::waitUntil;

// Cases name only the options they set; the others keep their defaults (GCC 12 warns about that).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// An item without an id still gets a url, ending in "0.png", so a row that lacks an id differs
// from the others by its id alone. `createdAt` stays unset unless seconds are given, which lets a
// case leave the date out of the sorting.
AvatarItem item(std::optional<int64_t> id, bool main, std::optional<int> order = std::nullopt,
                std::optional<qint64> createdSecs = std::nullopt) {
  AvatarItem a;
  a.id = id;
  a.isMain = main;
  a.displayOrder = order;
  if (createdSecs) a.createdAt = QDateTime::fromSecsSinceEpoch(*createdSecs, Qt::UTC);
  a.url = QString("https://h.example/%1.png").arg(id.value_or(0));
  return a;
}

// Stands in for the file dialog: `nullopt` plays a cancel, and `*calls` goes up as soon as the
// picker runs, whatever the answer. The closure keeps the bare pointer, so the counter has to
// outlive every controller or viewer that holds this picker.
AvatarGalleryController::Picker picking(std::optional<QString> file, int* calls) {
  return [file, calls]() -> QCoro::Task<std::optional<QString>> {
    ++*calls;
    auto copied = file;
    co_return copied;
  };
}

TEST(AvatarGalleryController, DialogSizeFollowsTheWindow) {
  // The sizes fit a width of the window less 32, held between 420 and 820, and a height of 82 % of
  // the window but at least 420. For 1000x800 that is 968 cut to 820, and 656. A 400 wide window
  // still gets 420, so the dialog may be wider than its window.
  const std::pair<QSize, QSize> cases[] = {
      {{1000, 800}, {820, 656}}, {{2000, 1200}, {820, 984}},
      {{400, 600}, {420, 492}},  {{600, 443}, {568, 419}},  // under 444 high: the window height less 24 wins over 420
      {{600, 300}, {568, 276}},
  };
  for (const auto& [window, expected] : cases)
    EXPECT_EQ(AvatarGalleryController::dialogSize(window), expected) << window.width() << "x" << window.height();
}

TEST(AvatarGalleryController, RowsAreSortedWithTheirTextsAndButtons) {
  AvatarGalleryController empty({.onAdd = {}});
  EXPECT_EQ(empty.countText(), "0 из 5");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.rows().empty());

  auto noop = [](std::optional<int64_t>) -> QCoro::Task<void> { co_return; };
  // The main avatar leads in spite of its order 9. The two with order 1 are then told apart by
  // creation time, 10 s before 50 s, and order 2 comes last, which gives 1, 4, no id, 3.
  AvatarGalleryController sheet(
      {.avatars = {item(3, false, 2), item(std::nullopt, false, 1, 50), item(1, true, 9), item(4, false, 1, 10)},
       .onDelete = noop,
       .onSetMain = noop});
  std::vector<std::optional<int64_t>> order;
  for (const auto& row : sheet.rows()) order.push_back(row.id);
  EXPECT_EQ(order, (std::vector<std::optional<int64_t>>{1, 4, std::nullopt, 3}));
  EXPECT_EQ(sheet.countText(), "4 из 5");
  EXPECT_EQ(sheet.rowTitle(0), "Основной аватар");
  EXPECT_EQ(sheet.rowSubtitle(0), "Показывается собеседникам");
  // The number is the row's place counted from one, not the avatar's id: this row has no id at
  // all.
  EXPECT_EQ(sheet.rowTitle(2), "Аватар 3");
  EXPECT_EQ(sheet.rowSubtitle(2), "Не основной");
  struct Buttons {
    bool star, edit, del;
  };
  // By sorted row: the main avatar can't be made main again, and the third row has no id to hand
  // to the opener, so its star and delete are off. Edit needs no id and stays on.
  const Buttons expected[] = {{false, true, true}, {true, true, true}, {false, true, false}, {true, true, true}};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(sheet.starEnabled(row), expected[row].star) << row;
    EXPECT_EQ(sheet.editEnabled(row), expected[row].edit) << row;
    EXPECT_EQ(sheet.deleteEnabled(row), expected[row].del) << row;
  }
  // Without the opener's delete no row can delete.
  AvatarGalleryController noDelete({.avatars = {item(5, false)}});
  // This avatar has an id, so the missing handler alone turns the button off.
  EXPECT_FALSE(noDelete.deleteEnabled(0));
}

TEST(AvatarGalleryController, TheSixthAvatarIsRefusedBeforeThePicker) {
  tamrix::ManualClock clock;
  tamrix::AppNotificationService toasts(clock);
  tamrix::AppNotificationService::setInstance(&toasts);
  int picks = 0;
  std::vector<AvatarItem> full;
  for (int i = 1; i <= 5; ++i) full.push_back(item(i, i == 1));
  // The limit has to be checked before the picker runs, otherwise the user would choose a file
  // only to have it refused. `picks` staying at 0 proves that order, and the toast is already
  // there when `add()` returns.
  AvatarGalleryController sheet({.avatars = full, .onAdd = {}, .pick = picking(QString("/tmp/x.png"), &picks)});
  sheet.add();
  EXPECT_EQ(picks, 0);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, "Максимум 5 аватаров");
  EXPECT_EQ(toasts.current()->type, tamrix::AppNotifyType::warning);
  // The registered pointer refers to a local object, so it is cleared before `toasts` goes out of
  // scope.
  tamrix::AppNotificationService::setInstance(nullptr);
}

TEST(AvatarGalleryController, AddAndReplaceRunOneAtATimeAndCancelChangesNothing) {
  auto gate = std::make_shared<tamrix::OneShotLatch<>>();
  std::vector<QString> added;
  std::vector<std::pair<std::optional<int64_t>, QString>> replaced;
  int picks = 0;
  AvatarGalleryController::Options options;
  options.avatars = {item(1, true), item(2, false)};
  // The add stays unfinished until the gate is released, which holds the controller busy for as
  // long as the checks below need. `file` is taken by value so that the coroutine keeps its own
  // copy while suspended.
  options.onAdd = [gate, &added](QString file) -> QCoro::Task<void> {
    added.push_back(file);
    co_await gate->wait();
  };
  options.onReplace = [&replaced](AvatarItem a, QString file) -> QCoro::Task<void> {
    replaced.emplace_back(a.id, file);
    co_return;
  };
  options.pick = picking(QString("/tmp/new.png"), &picks);
  AvatarGalleryController sheet(options);
  sheet.add();
  ASSERT_TRUE(waitUntil([&] { return sheet.isBusy(); }));
  EXPECT_EQ(added, std::vector<QString>{"/tmp/new.png"});
  EXPECT_FALSE(sheet.addEnabled());
  EXPECT_FALSE(sheet.editEnabled(1));
  // Both calls must return before they reach the picker: `picks` stays at 1, the count from the
  // first add.
  sheet.edit(1);
  sheet.add();
  EXPECT_EQ(picks, 1);
  gate->release();
  ASSERT_TRUE(waitUntil([&] { return !sheet.isBusy(); }));
  // Once the add is done the same row works again; row 1 is avatar 2, since the main one is row 0.
  sheet.edit(1);
  ASSERT_TRUE(waitUntil([&] { return replaced.size() == 1; }));
  EXPECT_EQ(replaced[0], (std::pair<std::optional<int64_t>, QString>{2, "/tmp/new.png"}));
  EXPECT_EQ(sheet.rows().size(), 2u);  // the sheet's rows never change

  int cancelledPicks = 0;
  options.pick = picking(std::nullopt, &cancelledPicks);
  AvatarGalleryController cancelled(options);
  // A cancelled pick must not even emit `changed`, so listeners never see a busy state come and
  // go.
  QSignalSpy changed(&cancelled, &AvatarGalleryController::changed);
  cancelled.add();
  ASSERT_TRUE(waitUntil([&] { return cancelledPicks == 1; }));
  EXPECT_TRUE(changed.isEmpty());
  // The copied options still write to the same `added`, so the one entry is from the first sheet.
  EXPECT_EQ(added.size(), 1u);

  options.onAdd = [](QString) -> QCoro::Task<void> {
    throw std::runtime_error("Ошибка загрузки");
    // Never reached, but it makes the lambda a coroutine. The exception is then stored in the task
    // and surfaces where the task is awaited, instead of being thrown by the call itself.
    co_return;
  };
  options.pick = picking(QString("/tmp/y.png"), &picks);
  AvatarGalleryController failing(options);
  QSignalSpy failed(&failing, &AvatarGalleryController::actionFailed);
  failing.add();
  ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
  // A failed add has to give the busy state back, or no button would work again.
  EXPECT_FALSE(failing.isBusy());
}

TEST(AvatarGalleryController, DeleteAndMakeMainReachTheOpenerOnlyForRowsWithAnId) {
  std::vector<std::optional<int64_t>> deleted, made;
  // Sorted, these are avatar 1, the one without an id, then avatar 2, so row 1 is the one that
  // must be refused.
  AvatarGalleryController sheet({.avatars = {item(1, true), item(std::nullopt, false, 1), item(2, false, 2)},
                                 .onDelete = [&deleted](std::optional<int64_t> id) -> QCoro::Task<void> {
                                   deleted.push_back(id);
                                   co_return;
                                 },
                                 .onSetMain = [&made](std::optional<int64_t> id) -> QCoro::Task<void> {
                                   made.push_back(id);
                                   co_return;
                                 }});
  sheet.deleteConfirmed(1);
  sheet.setMain(1);
  sheet.setMain(0);  // already main
  EXPECT_TRUE(deleted.empty());
  EXPECT_TRUE(made.empty());
  sheet.deleteConfirmed(2);
  sheet.setMain(2);
  // The handlers finish without suspending, so their results can be checked without a wait.
  EXPECT_EQ(deleted, (std::vector<std::optional<int64_t>>{2}));
  EXPECT_EQ(made, (std::vector<std::optional<int64_t>>{2}));
}

TEST(AvatarGalleryController, ARowTapClosesTheSheetAndItsViewerStillReachesReplace) {
  std::vector<std::pair<std::optional<int64_t>, QString>> replaced;
  std::optional<AvatarViewerController::Options> opened;
  int picks = 0;
  auto sheet = std::make_unique<AvatarGalleryController>(AvatarGalleryController::Options{
      .avatars = {item(3, false, 2), item(1, true), item(2, false, 1)},
      .onAdd = {},
      .onReplace = [&replaced](AvatarItem a, QString file) -> QCoro::Task<void> {
        replaced.emplace_back(a.id, file);
        co_return;
      },
      .pick = picking(QString("/tmp/r.png"), &picks),
      .openViewer = [&opened](AvatarViewerController::Options options) { opened = std::move(options); }});
  QSignalSpy closed(sheet.get(), &AvatarGalleryController::closeRequested);
  // Row 2 counts in the sorted list 1, 2, 3, not in the order given, where index 2 would be avatar
  // 2.
  sheet->open(2);
  EXPECT_EQ(closed.size(), 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->initialIndex, 2);
  EXPECT_EQ(opened->avatars[2].id, 3);  // its place in the sorted order
  EXPECT_FALSE(opened->onDelete);
  EXPECT_FALSE(opened->onSetMain);
  EXPECT_FALSE(opened->onRefresh);
  EXPECT_FALSE(opened->userName);
  // The sheet's controller is destroyed before the viewer is used, so the callbacks handed over in
  // `opened` must not depend on it.
  sheet.reset();

  tamrix::AvatarCacheService cache;
  AvatarViewerController viewer(*opened, cache);
  EXPECT_EQ(viewer.currentAvatar()->id, 3);
  viewer.edit();
  // `replaced` fills while the viewer's edit is still running, so the wait also covers the end of
  // processing.
  ASSERT_TRUE(waitUntil([&] { return replaced.size() == 1 && !viewer.isProcessing(); }));
  EXPECT_EQ(replaced[0], (std::pair<std::optional<int64_t>, QString>{3, "/tmp/r.png"}));
  EXPECT_EQ(viewer.avatars().size(), 3u);  // no refresh: the viewer keeps its list
}

}  // namespace

}  // namespace avatar_gallery_controller_test
