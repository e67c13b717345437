// The desktop menu as the host of "menu_actions": its items reach the program's menu service and
// navigate.
#include "widgets/native_menu_bar.h"

#include "core/clock.h"
#include "platform/host_channel.h"
#include "services/host/native_menu_actions_service.h"
#include "support/event_loop.h"

#include <QAction>

#include <gtest/gtest.h>

namespace {

TEST(NativeMenuBar, ItemsNavigateThroughTheMenuService) {
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  tamrix::NativeMenuBar bar(channel);
  // Before the program listens, a command is dropped without harm.
  bar.findChild<QAction*>("settings")->trigger();
  tamrix::NativeMenuActionsService service(channel, clock);
  QStringList went;
  service.initialize([&](const QString& l) { went << l; });
  for (const char* id : {"new_chat", "search", "settings"}) {
    QAction* action = bar.findChild<QAction*>(id);
    ASSERT_TRUE(action) << id;
    EXPECT_FALSE(action->shortcut().isEmpty()) << id;
    action->trigger();
  }
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return went.size() == 3; }));
  EXPECT_EQ(went, (QStringList{"/?openAddChat=1", "/contacts", "/settings"}));
}

}  // namespace
