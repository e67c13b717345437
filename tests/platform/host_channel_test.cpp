/*
 * Exercises the channel between app code and platform code in both directions. Calls go in through
 * invoke, which finds a handler by channel and method and returns a task that runTask drives to
 * its result or exception; events come out through publish as a signal on the object for their
 * channel. A channel may be named in short or with the com.tamrix.app/ prefix, and both forms
 * reach the same place.
 */
#include "platform/host_channel.h"

#include "support/event_loop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using tamrix::platform::HostChannel;
using tamrix::testing::runTask;

namespace {

TEST(HostChannel, RoutesCallsByChannelAndMethod) {
  HostChannel host;
  // Adding one shows that the argument went in and the answer came back: 4 gives 5, 1 gives 2.
  host.setHandler("dock_badge", "setBadge", [](QVariant args) -> QCoro::Task<QVariant> {
    co_return QVariant(args.toMap().value("count").toInt() + 1);
  });
  EXPECT_TRUE(host.hasHandler("com.tamrix.app/dock_badge", "setBadge"));
  EXPECT_EQ(runTask(host.invoke("dock_badge", "setBadge", QVariantMap{{"count", 4}})).toInt(), 5);
  EXPECT_EQ(runTask(host.invoke("com.tamrix.app/dock_badge", "setBadge", QVariantMap{{"count", 1}})).toInt(), 2);
}

TEST(HostChannel, UnansweredCallsAndHandlerErrorsReachTheCaller) {
  HostChannel host;
  try {
    runTask(host.invoke("quick_look", "preview"));
    FAIL() << "expected an exception";
  } catch (const tamrix::platform::HostChannelNotSupportedException& e) {
    EXPECT_EQ(e.message(), QString("com.tamrix.app/quick_look.preview is not supported on this platform"));
  }
  host.setHandler("active_slot", "set", [](QVariant) -> QCoro::Task<QVariant> {
    throw tamrix::platform::HostChannelException("denied", "not allowed");
    // Never reached, but this keyword makes the lambda a coroutine, so the exception travels in
    // the task.
    co_return QVariant();
  });
  EXPECT_THROW(runTask(host.invoke("active_slot", "set")), tamrix::platform::HostChannelException);
  host.removeHandler("active_slot", "set");
  EXPECT_THROW(runTask(host.invoke("active_slot", "set")), tamrix::platform::HostChannelNotSupportedException);
}

TEST(HostChannel, EventsArriveOnTheirOwnChannel) {
  HostChannel host;
  QSignalSpy routes(host.events("audio_route_events"), &tamrix::platform::HostEventChannel::published);
  QSignalSpy calls(host.events("call_events"), &tamrix::platform::HostEventChannel::published);
  host.publish("com.tamrix.app/audio_route_events", QVariantMap{{"route", "speaker"}});
  ASSERT_EQ(routes.count(), 1);
  EXPECT_EQ(calls.count(), 0);
  EXPECT_EQ(routes.at(0).at(0).toMap().value("route"), QVariant("speaker"));
  EXPECT_EQ(host.events("audio_route_events"), host.events("com.tamrix.app/audio_route_events"));
}

}  // namespace
