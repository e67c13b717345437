// Menu commands from the host: the routes, the 400 ms repeat window on the test clock, and the
// calls that do nothing.
#include "services/host/native_menu_actions_service.h"

#include "core/clock.h"
#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::NativeMenuActionsService;
using tamrix::testing::runTask;

namespace {

struct Menu {
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  NativeMenuActionsService service{channel, clock};
  QStringList went;

  void press(const QVariant& arguments) { runTask(channel.invoke("menu_actions", "menuItemSelected", arguments)); }
  void press(const QString& id) { press(QVariantMap{{"id", id}}); }
};

TEST(NativeMenuActions, CommandsNavigateOnceWithinTheRepeatWindow) {
  Menu m;
  m.service.initialize([&](const QString& l) { m.went << l; });
  struct Step {
    std::chrono::milliseconds wait;
    const char* id;
  };
  const Step steps[] = {{0ms, "search"},    {399ms, "search"},   {1ms, "search"}, {10ms, "settings"},
                        {10ms, "new_chat"}, {400ms, "new_chat"}, {0ms, "unknown"}};
  for (const Step& s : steps) {
    m.clock.advance(s.wait);
    m.press(QString(s.id));
  }
  EXPECT_EQ(m.went, (QStringList{"/contacts", "/contacts", "/settings", "/?openAddChat=1", "/?openAddChat=1"}));
  // An unknown id counts as the last one accepted: the same id right after is dropped, another not.
  m.press(QString("search"));
  EXPECT_EQ(m.went.size(), 6);
}

TEST(NativeMenuActions, CallsWithoutAnIdOrARouterDoNothing) {
  Menu m;
  tamrix::testing::LogCapture log;
  EXPECT_FALSE(m.channel.hasHandler("menu_actions", "menuItemSelected"));
  m.service.initialize({});
  ASSERT_TRUE(m.service.handlerInstalled());
  m.press(QString("settings"));
  EXPECT_EQ(log.warningsWith("macOS menu action ignored — router not ready: settings").size(), 1);

  // Later calls only swap the navigation.
  m.service.initialize([&](const QString& l) { m.went << l; });
  for (const QVariant& bad : {QVariant(QVariantMap{{"id", ""}}), QVariant(QString("search")), QVariant()}) m.press(bad);
  EXPECT_TRUE(m.went.isEmpty());

  m.service.initialize([](const QString&) { throw std::runtime_error("no such route"); });
  EXPECT_NO_THROW(m.press(QString("settings")));
  EXPECT_EQ(log.errors().filter("macOS menu action failed: settings").size(), 1);
  // The host gets no value either way.
  EXPECT_FALSE(runTask(m.channel.invoke("menu_actions", "menuItemSelected", QVariantMap{{"id", "x"}})).isValid());
}

}  // namespace
