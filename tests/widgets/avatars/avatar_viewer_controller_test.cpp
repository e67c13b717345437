// The avatar viewer's state without a window: start page, header, action buttons, the dismiss
// swipe, one action at a time with the opener's refresh, and pages from the avatar cache.
#include "widgets/avatars/avatar_viewer_controller.h"

#include "core/one_shot_latch.h"
#include "services/media/avatar_cache_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace avatar_viewer_controller_test {

using tamrix::AvatarItem;
using tamrix::AvatarViewerController;
using tamrix::testing::waitUntil;

// Cases name only the options they set; the others keep their defaults (GCC 12 warns about that).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// An empty file name leaves the optional unset instead of storing an empty string. item(2)
// therefore has neither a file nor an address.
AvatarItem item(std::optional<int64_t> id, bool main = false, QString file = {}) {
  AvatarItem a;
  a.id = id;
  a.isMain = main;
  if (!file.isEmpty()) a.file = file;
  return a;
}

// Ids run from 1 to 5 and the first is the main one, so index 2 holds id 3.
std::vector<AvatarItem> five() {
  std::vector<AvatarItem> list;
  for (int i = 1; i <= 5; ++i) list.push_back(item(i, i == 1, QString("/tmp/a%1.png").arg(i)));
  return list;
}

// An action that finishes without suspending. It is used where only the presence of a handler
// matters, or where the refresh after it is the point.
AvatarViewerController::ItemAction noop() {
  return [](AvatarItem) -> QCoro::Task<void> { co_return; };
}

TEST(AvatarViewerController, StartPageIsLimitedToTheList) {
  tamrix::AvatarCacheService cache;
  // Pairs of requested and resulting index. The last valid index of five items is 4, so 9 becomes
  // 4, and -3 becomes 0.
  const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {2, 2}, {9, 4}};
  for (const auto& [initial, expected] : cases) {
    AvatarViewerController viewer({.avatars = five(), .initialIndex = initial}, cache);
    EXPECT_EQ(viewer.currentIndex(), expected) << initial;
  }
  // With no avatars the index is still 0 although no item stands there. Callers have to test
  // currentAvatar() before using it.
  AvatarViewerController empty({.initialIndex = 3}, cache);
  EXPECT_EQ(empty.currentIndex(), 0);
  EXPECT_FALSE(empty.currentAvatar());
  EXPECT_FALSE(empty.actionsEnabled());
}

TEST(AvatarViewerController, CounterDotsAndActionButtonsFollowTheListAndTheItem) {
  tamrix::AvatarCacheService cache;
  AvatarViewerController one({.avatars = {item(1, true)}}, cache);
  EXPECT_EQ(one.counterText(), std::nullopt);
  EXPECT_FALSE(one.showsDots());

  AvatarViewerController many({.avatars = five(), .initialIndex = 1}, cache);
  // The index counts from 0 and the text from 1, so initialIndex 1 reads as 2.
  EXPECT_EQ(many.counterText(), "2 из 5");
  EXPECT_TRUE(many.showsDots());
  EXPECT_FALSE(many.showsActionButtons());  // read-only: the blank balances the close button

  struct Case {
    const char* label;
    AvatarItem shown;
    bool buttons, setMainEnabled, starFilled;
  };
  // The id decides whether the buttons appear, and the star's fill follows isMain alone. Setting
  // as main needs an id and an item that is not main yet: item 7 has buttons but a disabled star,
  // item 8 has both.
  const Case cases[] = {
      {"no id, actions given", item(std::nullopt, true), false, false, true},
      {"main avatar", item(7, true), true, false, true},
      {"other avatar", item(8, false), true, true, false},
  };
  for (const auto& c : cases) {
    // All three handlers are given in each case, so the differences come from the item and not
    // from the options.
    AvatarViewerController viewer({.avatars = {c.shown}, .onDelete = noop(), .onSetMain = noop(), .onEdit = noop()},
                                  cache);
    EXPECT_EQ(viewer.showsActionButtons(), c.buttons) << c.label;
    EXPECT_EQ(viewer.setMainEnabled(), c.setMainEnabled) << c.label;
    EXPECT_EQ(viewer.starFilled(), c.starFilled) << c.label;
  }
  // An action run on an item without id does nothing at all.
  int runs = 0;
  AvatarViewerController blank({.avatars = {item(std::nullopt)},
                                .onEdit = [&runs](AvatarItem) -> QCoro::Task<void> {
                                  ++runs;
                                  co_return;
                                }},
                               cache);
  // A QCoro task starts running as soon as it is called, so a handler reached from here would
  // already have raised the counter when edit() returns. No wait is needed before the check.
  blank.edit();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(blank.isProcessing());
}

TEST(AvatarViewerController, DismissSwipeClosesFarOrFastAndOtherwiseSpringsBack) {
  struct Case {
    double drag, velocity;
    double opacity;
    bool closes;
  };
  // Opacity is 1 - |drag| / 300 but not below 0.7: 30 px gives 0.9, while 101 px would give 0.663
  // and is held at 0.7. The sign of drag and speed makes no difference. A drag of 101 closes and
  // 90 does not; a speed of 501 closes and 100 does not.
  const Case cases[] = {
      {90, 100, 0.7, false},
      {-90, 0, 0.7, false},
      {30, 0, 0.9, false},
      {101, 0, 0.7, true},
      {20, 600, 1.0 - 20.0 / 300, true},
      {20, -501, 1.0 - 20.0 / 300, true},
  };
  tamrix::AvatarCacheService cache;
  for (const auto& c : cases) {
    AvatarViewerController viewer({.avatars = five()}, cache);
    QSignalSpy closed(&viewer, &AvatarViewerController::closeRequested);
    viewer.dragStart();
    // Updates are increments that add up, not positions: the 90 px case arrives as 45 + 45.
    viewer.dragUpdate(c.drag / 2);
    viewer.dragUpdate(c.drag / 2);
    EXPECT_NEAR(viewer.backgroundOpacity(), c.opacity, 1e-9) << c.drag;
    // The answer comes back twice, as the return value and as closeRequested, and the two have to
    // agree.
    EXPECT_EQ(viewer.dragEnd(c.velocity), c.closes) << c.drag;
    EXPECT_EQ(closed.size(), c.closes ? 1 : 0);
    if (!c.closes) {
      EXPECT_EQ(viewer.dragOffset(), 0);
      EXPECT_FALSE(viewer.isDragging());
    }
  }
}

TEST(AvatarViewerController, AnActionRunsAloneThenTheRefreshKeepsTheSameAvatarById) {
  // Holds the action open so that the state in the middle of it can be checked. The handler keeps
  // its own share of the latch.
  auto gate = std::make_shared<tamrix::OneShotLatch<>>();
  std::vector<AvatarItem> made;
  AvatarViewerController::Options options;
  options.avatars = {item(1, true, "/tmp/a.png"), item(2, false, "/tmp/b.png"), item(3, false, "/tmp/c.png")};
  options.initialIndex = 1;
  options.onSetMain = [gate, &made](AvatarItem a) -> QCoro::Task<void> {
    made.push_back(a);
    co_await gate->wait();
  };
  // The answer has a new order: the avatar shown at index 1, id 2, now stands at index 0 and is
  // the main one.
  options.onRefresh = []() -> QCoro::Task<std::vector<AvatarItem>> {
    co_return std::vector<AvatarItem>{item(2, true, "/tmp/b.png"), item(1, false, "/tmp/a.png"),
                                      item(3, false, "/tmp/c.png")};
  };
  tamrix::AvatarCacheService cache;
  AvatarViewerController viewer(options, cache);
  QSignalSpy jumps(&viewer, &AvatarViewerController::jumpRequested);
  // Returns once the handler suspends on the latch, so the processing state can be read straight
  // away.
  viewer.setMain();
  EXPECT_TRUE(viewer.isProcessing());
  EXPECT_FALSE(viewer.actionsEnabled());
  viewer.setMain();  // ignored while the first runs
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].id, 2);
  gate->release();
  // Processing covers the refresh as well as the action, which is why the new index can be checked
  // as soon as it ends.
  ASSERT_TRUE(waitUntil([&] { return !viewer.isProcessing(); }));
  EXPECT_EQ(viewer.currentIndex(), 0);
  EXPECT_EQ(viewer.currentAvatar()->id, 2);
  // The viewer moved from index 1 to 0 while showing the same avatar. The signal carries the new
  // index, and it must come only once.
  ASSERT_EQ(jumps.size(), 1);
  EXPECT_EQ(jumps.at(0).at(0).toInt(), 0);
  // Every page shows its own item's picture, not the one that stood at its index before.
  EXPECT_EQ(viewer.pageImage(0).file, "/tmp/b.png");
  EXPECT_EQ(viewer.pageImage(1).file, "/tmp/a.png");
}

TEST(AvatarViewerController, AnEmptyRefreshClosesAndAFailureIsPassedOn) {
  AvatarViewerController::Options emptied;
  emptied.avatars = {item(1, true)};
  emptied.onDelete = noop();
  // An empty answer leaves nothing to show, so the viewer asks to be closed.
  emptied.onRefresh = []() -> QCoro::Task<std::vector<AvatarItem>> { co_return std::vector<AvatarItem>{}; };
  tamrix::AvatarCacheService cache;
  AvatarViewerController viewer(emptied, cache);
  QSignalSpy closed(&viewer, &AvatarViewerController::closeRequested);
  viewer.deleteConfirmed();
  ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));

  AvatarViewerController::Options failing;
  failing.avatars = {item(1, true), item(2)};
  failing.onEdit = [](AvatarItem) -> QCoro::Task<void> {
    throw std::runtime_error("upload refused");
    // Never reached, but it makes the lambda a coroutine. The exception is then kept in the task
    // and rethrown where the task is awaited, instead of leaving the call itself.
    co_return;
  };
  AvatarViewerController broken(failing, cache);
  QSignalSpy failed(&broken, &AvatarViewerController::actionFailed);
  broken.edit();
  ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
  EXPECT_EQ(failed.at(0).at(0).toString(), "upload refused");
  // A failure ends the processing state too, and the list keeps both avatars.
  EXPECT_FALSE(broken.isProcessing());
  EXPECT_EQ(broken.avatars().size(), 2u);
}

TEST(AvatarViewerController, PagesComeFromTheAvatarCacheAndOnlyNeighboursAreAskedAhead) {
  tamrix::testing::FakeService server;
  ASSERT_TRUE(server.start());
  // The body is the request's own path, so the bytes tell which page they belong to. They are no
  // real picture, which is enough here because only bytes are compared.
  server.on("GET", "/p/*", [](const tamrix::testing::RecordedRequest& r) {
    return tamrix::testing::FakeResponse::text(r.path.toUtf8(), 200, "image/png");
  });
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::AvatarCacheService cache(dir.path(), clock);
  std::vector<AvatarItem> list;
  for (int i = 0; i < 5; ++i) {
    AvatarItem a = item(i + 1);
    // The path carries the index and not the id: page 2 has id 3 and loads /p/2.
    a.url = server.baseUrl() + QString("/p/%1").arg(i);
    list.push_back(a);
  }
  AvatarViewerController viewer({.avatars = list, .initialIndex = 2}, cache);
  // The constructor already asks for the start page and one page on each side. With index 2 these
  // are 1, 2 and 3, while 0 and 4 stay untouched.
  EXPECT_TRUE(viewer.isLoading(1) && viewer.isLoading(2) && viewer.isLoading(3));
  EXPECT_FALSE(viewer.isLoading(0) || viewer.isLoading(4));
  ASSERT_TRUE(waitUntil([&] { return !viewer.isLoading(1) && !viewer.isLoading(2) && !viewer.isLoading(3); }));
  EXPECT_EQ(viewer.pageImage(2).image->bytes, "/p/2");
  EXPECT_EQ(server.countOf("GET", "/p/0"), 0);
  // A page built later asks for itself; a cached one shows at once without a request.
  viewer.setCurrentIndex(3);
  ASSERT_TRUE(waitUntil([&] { return viewer.pageImage(4).image.has_value(); }));
  EXPECT_EQ(viewer.pageImage(4).image->bytes, "/p/4");
  // A second viewer on the same cache finds page 2 there already: it is not loading even for a
  // moment, and the service still counts one request.
  AvatarViewerController again({.avatars = list, .initialIndex = 2}, cache);
  EXPECT_FALSE(again.isLoading(2));
  EXPECT_EQ(again.pageImage(2).image->bytes, "/p/2");
  EXPECT_EQ(server.countOf("GET", "/p/2"), 1);
}

}  // namespace

}  // namespace avatar_viewer_controller_test
