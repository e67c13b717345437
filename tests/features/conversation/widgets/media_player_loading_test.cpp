// The wait every conversation player makes for its media: it must end when the player goes first,
// or its frame, and whatever awaits it, stays for the life of the process.
#include "features/conversation/widgets/media_player_loading.h"

#include "support/event_loop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using namespace tamrix;

namespace media_player_loading_test {

QCoro::Task<void> waitInto(QPointer<QMediaPlayer> player, std::optional<bool>* outcome) {
  const bool loaded = co_await MediaPlayerLoading::waitLoaded(player);
  *outcome = loaded;
}

TEST(MediaPlayerLoading, AWaitEndsWithFalseWhenThePlayerGoesBeforeItsMediaLoads) {
  auto* player = new QMediaPlayer;
  std::optional<bool> outcome;
  QCoro::Task<void> waiting = waitInto(player, &outcome);
  // No source: nothing loads, so the wait holds.
  QCoreApplication::processEvents();
  ASSERT_FALSE(outcome.has_value());
  delete player;
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return outcome.has_value(); }, 5s));
  EXPECT_FALSE(*outcome);
}

}  // namespace media_player_loading_test
